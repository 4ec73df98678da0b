/*
 * Registers, runs or removes the scheduled task of the current mail profile. The checks come in a
 * fixed order: a task file name, a destination, an available wizard, then the written task file,
 * and the first one that fails ends the call with false. A profile whose task is found gets a
 * choice first; Edit and a profile without a task both end in the wizard, whose result becomes the
 * return value.
 */
#include "mailsafe/widgets/ProfileSchedule.h"

#include "foundation/run/DialogService.h"
#include "scheduler/dialogs/TaskSchedDlg.h"

namespace kv {

bool ScheduleBackupTask(TMailSafe &ASafe)
{
    if (ASafe.BuTaskName.isEmpty())
        return false;
    if (ASafe.RealDir.isEmpty()) {
        ASafe.ShowError(NoDestinationText());
        return false;
    }
    TTaskScheduleDialog *wizard = ProgramScheduleWizard();
    if (!wizard || !wizard->IsAvailable()) {
        ASafe.ShowError(GetTaskSchedulerError(ASafe.TaskSchedStatus));
        return false;
    }
    if (!ASafe.WriteTaskForLaterRuns())
        return false;
    // Tasks registered since the last look (by the wizard or by hand) count as well.
    wizard->TaskSchedule->Refresh();
    // Above 0 means a task was found; the same index then goes to the wizard's own calls.
    const int index = sched::GetUserTask(*wizard->TaskSchedule->TaskFolder(), sched::paKvMailSafe, ASafe.MailProfile);
    int choice = 1;  // Edit
    if (index > 0) {
        choice = SelectOptionAt(ASafe.DialogPos, QStringLiteral("Scheduled task for mail profile: ") + ASafe.MailProfile,
                                wizard->GetStatus(index), mtConfirmation, 0,
                                {QStringLiteral("Run"), QStringLiteral("Edit"), QStringLiteral("Remove")}, QString(), 0, -1);
        if (choice == 0) {
            wizard->RunTask(index);
            return true;
        }
        if (choice == 2) {
            wizard->DeleteTask(index);
            return true;
        }
        // Edit goes on to the wizard, while another answer such as -1 for Cancel leaves the task
        // alone.
        if (choice != 1)
            return false;
    }
    int taskNr = -1;
    int trgNr = 0;
    // Starting at mrRetry lets the loop run a first time, with retry still false.
    TModalResult result = mrRetry;
    // A failed logon of the account shows the wizard again, with the options built anew.
    for (bool retry = false; result == mrRetry; retry = true)
        result = wizard->Execute(index > 0 ? index : -1, 0, sched::paKvMailSafe, QString(), ASafe.MailProfile,
                                 ASafe.TaskArguments(ASafe.RunOptions(false)), taskNr, trgNr, retry);
    return result == mrOk;
}

} // namespace kv
