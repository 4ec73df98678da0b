/*
 * Carries one verify task from its start to its log and mail. Both entry points store the
 * after-run action and pass on to run(), which opens the log and then compares over FTP or locally
 * through a TVerifyRun. A comparison that got going writes its own status, log and mail lines. A
 * task that cannot start leaves a text in one failure string instead, and the end of run() turns
 * that into the result, the outcome text, the log lines and the mail.
 */
#include "restore/verify/VerifyJob.h"

#include "backup/run/MailReport.h"
#include "copyengine/JobPool.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/RunControl.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/FolderLock.h"
#include "restore/common/FtpLanes.h"
#include "restore/verify/VerifyRun.h"
#include "restore/verify/VerifyTask.h"
#include "transfer/ftp/FtpConnect.h"

#include <QFileInfo>

namespace kv {

// A missing file and one that does not read both reach run() as a null task and end with the same
// "not found" text and exit code. The isFile() test comes first, so ReadTaskFile is not tried on a
// folder.
TBuResult TVerifyJob::StartVerify(const QString &ATaskFile, int PMode, int WtDel, int SelAction, TInteraction IaMode)
{
    m_selAction = SelAction;
    TVerifyTask task;
    const bool read = QFileInfo(ATaskFile).isFile() && task.ReadTaskFile(ATaskFile, PMode);
    return run(read ? &task : nullptr, ATaskFile, WtDel, IaMode);
}

TBuResult TVerifyJob::StartTask(const TVerifyTask &ATask, const QString &AJobName, int WtDel, TInteraction IaMode,
                                int SelAction)
{
    m_selAction = SelAction;
    return run(&ATask, AJobName, WtDel, IaMode);
}

namespace {

// The status and the counts behind it, as the run's status line gives them.
QString outcomeOf(const TVerifyRun &ARun)
{
    // For example "OK" and "3 files verified" become "OK (3 files verified)"; without counts no
    // empty brackets are added.
    if (ARun.CountsText().isEmpty())
        return ARun.StatusText();
    return ARun.StatusText() + QStringLiteral(" (") + ARun.CountsText() + u')';
}

// The folder that holds the backup of a local task.
QString backupFolder(const TVerifyTask &ATask)
{
    // Only vlSingle has the folder itself as Source. The other layouts end in an archive name or
    // mask, so "/b/KV.zip" gives "/b".
    return ATask.VerifyMode == vlSingle ? ATask.Source : QFileInfo(ATask.Source).path();
}

sys::FolderLock::Result lockBackup(const TVerifyTask &ATask, sys::FolderLock &ALock)
{
    // The caller owns the lock object, so the lock can outlast this call and cover the comparison.
    return ALock.tryLock(backupFolder(ATask));
}

} // namespace

// ATask is null when the task file could not be read.
TBuResult TVerifyJob::run(const TVerifyTask *ATask, const QString &ATaskFile, int WtDel, TInteraction IaMode)
{
    m_outcome.clear();
    m_logFile.clear();
    // Starts from success; the branches below that cannot start replace it.
    m_host.SetExitCode(TExitCode::Success, 0);
    const bool quiet = IsQuietMode(IaMode);
    if (quiet)
        m_host.StartIconAnimate('V');
    RunLog log(m_logSettings);
    log.CmdProtMode = CmdProtMode;
    TMailReport mail(log, m_ui);
    // An empty task stands in for a null one, so the mail code at the end can use it without a
    // check.
    const TVerifyTask task = ATask ? *ATask : TVerifyTask();
    const QString taskName = QFileInfo(ATaskFile).fileName();
    QString failure;
    // Stays an error unless a comparison returns its own result.
    TBuResult result = brError;
    // The backup folder, as backups lock their destinations: no backup changes it under the
    // comparison.
    sys::FolderLock lock;
    const bool read = ATask != nullptr;
    if (read) {
        const TMailData &md = task.MailData;
        // The log is wanted for the mail only when a mail would be sent and its log mode is not
        // mmNone.
        const bool mailLog = task.RunMailMode() != mmNone && md.LogMode != mmNone;
        const int code = log.OpenLogFile(task.ProtMode, MakeTaskLogName(task.TaskLogName, ATaskFile), mailLog);
        log.CheckLogError(code, !quiet);
        log.InitLog(QStringLiteral("Verify backed-up files"));
        m_logFile = log.LastLogFile;
    }
    // The order of these branches matters: the lock is tried last, when Source is known to be
    // filled, and once taken it is held through the final branch.
    if (!read) {
        failure = SafeFormat(QStringLiteral("File\r\n\"%s\"\r\nnot found!"), {ATaskFile});
        m_host.SetExitCode(TExitCode::TaskNotFound, 0);
    } else if (task.VfFtp) {
        // Declared before the hook and the run, which use the connection, so it is destroyed after
        // them.
        std::unique_ptr<TExtFtp> ftp;
        QString reason;
        if (ConnectFtp(task.FtpPar, ftp, {}, &reason) && ftp) {
            // A stop ends every transfer at once, also from a server that stopped answering.
            const TCancelHook stopHook(m_control, [f = ftp.get()] { f->Interrupt(); });
            TVerifyRun run(task, ATaskFile, log, mail, m_ui, m_control, m_host);
        run.SetSelAction(m_selAction);
            run.SetBufferSize(ProgramEnvironment()->ProgramSettings.CopySettings.FTPBufferSize);
            const int workers = ProgramEnvironment()->ProgramSettings.OtherSettings.CopyWorkers;
            // A count set on the job wins over the program's setting.
            run.SetParallelFiles(ParallelFiles > 0 ? ParallelFiles : FtpLaneCount(workers));
            result = run.VerifyFtp(*ftp, IaMode, WtDel);
            m_outcome = outcomeOf(run);
        } else {
            failure = QStringLiteral("Connection to FTP server failed: ") + GetFtpUrl(task.FtpPar)
                      + (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')');
            m_host.SetExitCode(TExitCode::SourceNotFound, 0);
        }
    } else if (task.Source.isEmpty()) {
        // Nothing to verify is a task that cannot run, not a success.
        failure = QStringLiteral("Please specify the directory to be verified!");
        m_host.SetExitCode(TExitCode::InvalidTask, 0);
    } else if (!task.Origin && task.DestDir.isEmpty()) {
        // With Origin set the reference is worked out from the backup's drive folders, so DestDir
        // may be empty.
        failure = QStringLiteral("Please specify the directory used for verification!");
        m_host.SetExitCode(TExitCode::InvalidTask, 0);
    } else if (lockBackup(task, lock) == sys::FolderLock::Result::Busy) {
        failure = SafeFormat(QStringLiteral("The destination \"%s\" is in use by another run"), {backupFolder(task)});
        m_host.SetExitCode(TExitCode::DestNotFound, 0);
    } else {
        TVerifyRun run(task, ATaskFile, log, mail, m_ui, m_control, m_host);
        run.SetSelAction(m_selAction);
        run.SetBufferSize(ProgramEnvironment()->ProgramSettings.CopySettings.BufferSize);
        // The compare workers of the engine's pool: the program's "CopyWorkers" when set, else one
        // per processor (one for a backup on a network or removable drive).
        const int workers = ProgramEnvironment()->ProgramSettings.OtherSettings.CopyWorkers;
        run.SetParallelFiles(ParallelFiles > 0 ? ParallelFiles
                                               : CopyWorkerCount(workers, GetFileSystem(task.Source), task.Source));
        // Tells a run that never started from one that ended with errors: both may return brError,
        // but only the first leaves another value than vwStarted here and has written no lines of
        // its own.
        int where = vwStarted;
        result = run.VerifyLocal(IaMode, WtDel, where);
        m_outcome = outcomeOf(run);
        if (result == brError && where != vwStarted && m_control.Stopped()) {
            // Stopped while the backup's folder was still being looked for (a share that does
            // not answer): a cancelled run, not a missing backup.
            m_outcome = QStringLiteral("Canceled by user");
            // The failure text stays empty on this path, so no error box, log line or mail
            // follows.
            m_host.SetExitCode(TExitCode::Aborted, 0);
        } else if (result == brError && where != vwStarted) {
            // An archive layout misses a file, vlSingle a folder; (S) marks the backup's side and
            // (D) the reference's.
            if (where == vwNoBackup && task.VerifyMode != vlSingle)
                failure = QStringLiteral("File\r\n\"") + task.Source + QStringLiteral("\"\r\nnot found!");
            else if (where == vwNoBackup)
                failure = SafeFormat(QStringLiteral("Could not find directory: \"%s\""), {task.Source}) + QStringLiteral(" (S)");
            else
                failure = SafeFormat(QStringLiteral("Could not find directory: \"%s\""), {task.DestDir}) + QStringLiteral(" (D)");
            m_host.SetExitCode(TExitCode::SourceNotFound, 0);
        }
    }
    if (!failure.isEmpty()) {
        result = brError;
        m_outcome = failure;
        // Only a prompting run shows the box; others learn of the failure from the result, log and
        // mail.
        if (IaMode == iaPrompt)
            m_ui.ShowError(failure);
    }
    if (quiet)
        m_host.StopIconAnimate(false);
    if (!failure.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTime();
        const QString title = QStringLiteral("Verify task: ") + taskName;
        // The box text has line breaks, the log takes one line: "File", the quoted name and "not
        // found!" are joined by spaces. The change is made on a copy, as replace() alters its
        // string.
        const QString line = QString(failure).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        log.BeginLog(now, title);
        log.WriteToLog(QStringLiteral("  *** ") + line);
        mail.InitMail(task.RunMailMode(), now, QStringLiteral("Verify backed-up files"), title);
        // Start and end are the same moment since nothing was compared, and the true marks the
        // mail as one about a failure.
        mail.SendMail(task.RunMailMode(), task.MailData, now, now, ATaskFile, QStringLiteral("Verified on "),
                      QStringLiteral("  *** ") + line, QStringLiteral("  Status: ") + line, true, IaMode,
                      *ProgramEnvironment());
    }
    log.CloseLogFile(false);
    // A task that could not be read opened no log above, so the name is picked up here.
    if (m_logFile.isEmpty())
        m_logFile = log.LastLogFile;
    return result;
}

} // namespace kv
