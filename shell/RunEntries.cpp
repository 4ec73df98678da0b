/*
 * Answers each request for a run with a refusal, in which the exit code goes into the caller's end
 * state, the error text to its messages object and brError back as the result.
 */
#include "shell/RunEntries.h"

#include "shell/ExitCode.h"

#include <QFileInfo>

namespace kv {

TBuResult TUnavailableRunEntries::unavailable(const QString &AWhat, const QString &ATasks, TInteraction AInterAct)
{
    m_unavailableEnd.ExitCode = ecAborted;
    // The two-argument arg() fills both places in one pass, so a percent sign followed by a digit
    // in a task name stays as it is.
    m_messages.ShowError(QStringLiteral("%1 runs are not available in this version of Kelvex: %2 was not run.")
                             .arg(AWhat, ATasks),
                         AInterAct);
    return brError;
}

TBuResult TUnavailableRunEntries::DoBackupJob(int, TInteraction InterAct, QThread::Priority, const QString &ATaskPath,
                                              TAutoRunInfo *)
{
    // Checked first, so a mistyped path ends with ecTaskNotFound instead of the ecAborted that
    // unavailable() sets.
    if (!QFileInfo::exists(ATaskPath)) {
        m_unavailableEnd.ExitCode = ecTaskNotFound;
        m_messages.ShowError(QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(ATaskPath), InterAct);
        return brError;
    }
    return unavailable(QStringLiteral("Backup"), ATaskPath, InterAct);
}

TBuResult TUnavailableRunEntries::RunRestoreTaskList(const QString &ATasks, int, TInteraction IaMode)
{
    return unavailable(QStringLiteral("Restore"), ATasks, IaMode);
}

TBuResult TUnavailableRunEntries::RunVerifyTaskList(const QString &ATasks, int, TInteraction IaMode)
{
    return unavailable(QStringLiteral("Verify"), ATasks, IaMode);
}

TBuResult TUnavailableRunEntries::RunCleanupTaskList(const QString &ATasks, int, TInteraction IaMode)
{
    return unavailable(QStringLiteral("Cleanup"), ATasks, IaMode);
}

} // namespace kv
