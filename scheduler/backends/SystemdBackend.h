#pragma once
// The systemd backend: per task a oneshot service that starts the task's program and a timer
// with the trigger calendars (OnCalendar=, Persistent= for missed starts, RandomizedDelaySec=,
// OnStartupSec= for logon triggers), in the user's unit folder. Units are named
// "kelvane-task-<escaped path>" and carry the line "X-Kelvane-Task="; no other unit is touched.
// Where a calendar is wider than its trigger, the service runs the gate first (ExecCondition=).
#include "scheduler/backends/TaskBackend.h"

namespace kv::sched {

// The unit name stem of a task path ("\Backup daily" gives "kelvane-task-Backup\x20daily").
[[nodiscard]] QString systemdUnitStem(const QString &taskPath);
// Quotes one argument of an Exec line ("%" and "$" doubled, quotes where needed).
[[nodiscard]] QString systemdQuote(const QString &argument);
// The text of the two units.
[[nodiscard]] QString systemdServiceText(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                                         const BackendConfig &config);
[[nodiscard]] QString systemdTimerText(const QString &taskPath, const TaskDefinitionData &task);

} // namespace kv::sched
