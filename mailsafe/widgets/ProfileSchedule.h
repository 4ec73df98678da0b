#pragma once
// The scheduled task that backs a profile up unattended, through the program's scheduled-task
// wizard (Qt Widgets, hence here and not in TMailSafe, which the console program runs).
#include "mailsafe/MailSafe.h"

namespace kv {

// The profile's scheduled task through the program's wizard (ProgramScheduleWizard): a profile
// without one goes straight to the wizard, one with a task offers Run, Edit and Remove. True
// when the wizard registered the task or the chosen operation ran.
bool ScheduleBackupTask(TMailSafe &ASafe);

} // namespace kv
