/*
 * Takes a restore task from its file, or one already in memory, through the run to an exit code.
 * StartRestore and StartRestoreTask differ only in where the task comes from; both end in
 * runRestore, which opens the log and the progress display, executes the run and then passes the
 * outcome to the end display, the log, the mail and, on failure, the caller's report.
 * RunRestoreTaskList calls StartRestore for one task after another and gives the host the worst
 * exit code. The TRestoreEnd passed along carries the wishes for the display in and the user's
 * answer out.
 */
#include "restore/restorerun/RestoreEntry.h"

#include "backup/run/MailReport.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/StringUtils.h"
#include "restore/restorerun/RestoreRun.h"
#include "restore/restorerun/RestoreTask.h"
#include "transfer/FtpParams.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace kv {

namespace {

// Entries refused before they were restored are errors, not files taken off the restored.
QString restoredText(const TRestoreRun &ARun)
{
    return FormatPlural(QStringLiteral("No files restored"), QStringLiteral("1 file restored"),
                        QStringLiteral("%u files restored"), ARun.Restored(), true);
}

// Empty when nothing was deleted; the callers test for that to leave the part out.
QString deletedText(const TRestoreRun &ARun)
{
    return ARun.Deleted() > 0 ? FormatPlural(QString(), QStringLiteral("1 file deleted"),
                                             QStringLiteral("%u files deleted"), ARun.Deleted(), true)
                              : QString();
}

// One line for the log and the mail, such as "3 files restored - 1 file deleted"; the end display
// puts the two counts on separate lines instead.
QString restoredCounts(const TRestoreRun &ARun)
{
    const QString deleted = deletedText(ARun);
    return deleted.isEmpty() ? restoredText(ARun) : restoredText(ARun) + QStringLiteral(" - ") + deleted;
}

// The progress display of the run: opened before the run, ended with the end display when the
// run started (its answer is the after-run action), else closed for the caller's message.
void openDisplay(TRunUi &AUi, const TRestoreTask &ATask, const QString &ATaskName, TInteraction AIaMode,
                 const TRestoreEnd &AEnd)
{
    const QString title = ATaskName.isEmpty() ? QStringLiteral("Restoring") : QStringLiteral("Restore task: ") + ATaskName;
    // A negative wait has the same effect here as quiet mode.
    AUi.ShowProgress(title, QStringLiteral("Restore to"), ATask.Origin ? QString() : ATask.DestDir, {poAction, poPause},
                     AEnd.SelAction, IsQuietMode(AIaMode) || AEnd.Wait < 0, false);
}

// The end display of a run that started: its counts, with the bytes restored, for every outcome.
// ALogAsked: the user pressed "Log" there.
TBuResult closeDisplay(TRunUi &AUi, const TRestoreRun &ARun, TExitCode ACode, const QString &AStatus, int AWait,
                       bool &ALogAsked)
{
    // Without a start there are no counts to show, so the display is only ended and the status
    // comes from the caller's log, mail and report.
    if (!ARun.Started())
        return StatusToBuResult(AUi.Terminate());
    const QString restored = restoredText(ARun) + QStringLiteral(" (") + SizeToStr(ARun.RestoredBytes()) + u')';
    const QString deleted = deletedText(ARun);
    const QString second = deleted.isEmpty() ? QStringLiteral(" ") : deleted;
    TResultStatus mode = psOK;
    QString text = restored;
    if (ACode == TExitCode::Aborted) {
        mode = psCancel;
        text = QStringLiteral("Canceled by user - ") + restored;
    } else if (ACode != TExitCode::Success) {
        mode = psError;
        text = AStatus + QStringLiteral(" - ") + restored;
    }
    // A canceled run shares the colour of a failed one but keeps the "Restore finished" heading
    // below.
    const std::uint32_t color = mode == psOK ? 0xA07000 : 0xFF;
    // A run that failed is never headed as finished.
    const QString heading = mode == psError ? QStringLiteral("Restore failed") : QStringLiteral("Restore finished");
    const TStatusAnswer answer = AUi.ShowStatus(mode, heading, text, second, color, AWait);
    ALogAsked = answer.ShowLog;
    return StatusToBuResult(answer.Result);
}

// A task that could not be loaded comes here too, with load.Ok false: it gets no display and no
// run, but still a log entry, a mail step and a report. AFileName may be empty for a task that was
// never saved.
TExitCode runRestore(const TRestoreTask &task, const TRestoreTaskLoad &load, const QString &AFileName,
                     TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                     const std::function<void(const QString &)> &AReport, const TRestoreLogging &ALogging,
                     TRestoreEnd &AEnd)
{
    RunLog log(ALogging.Settings);
    log.CmdProtMode = ALogging.CmdProtMode;
    TMailReport mail(log, AUi);
    // The log is told at opening whether the mail will want its text, which needs both a mail mode
    // and a log mode other than mmNone.
    const TMailMode mailMode = task.RunMailMode();
    const bool mailLog = mailMode != mmNone && task.MailData.LogMode != mmNone;
    log.CheckLogError(log.OpenLogFile(task.LogFile, MakeTaskLogName(task.LogName, AFileName), mailLog),
                      !IsQuietMode(AIaMode));
    log.InitLog(QStringLiteral("Restore files from backup"));
    const QString taskName = QFileInfo(AFileName).fileName();

    TRestoreRun run(task, AUi, AControl, AIaMode);
    run.TaskName = taskName;
    if (load.Ok)
        openDisplay(AUi, task, taskName, AIaMode, AEnd);
    run.SetReport(&log, &mail);
    QStringList errors;
    // Collects the error lines for the report. The marker is six characters long, so "  *** Disk
    // full" is kept as "Disk full"; lines without it are dropped.
    run.Log = [&errors](const QString &ALine) {
        if (ALine.startsWith(QLatin1String("  *** ")))
            errors << ALine.mid(6);
    };
    const TExitCode code = load.Ok ? run.Execute() : TExitCode::InvalidTask;
    const QString status = load.Ok ? run.StatusText() : load.Error;
    // Zero or more from the caller wins; a negative wait falls back to the logging settings'
    // WaitTime.
    const int wait = AEnd.Wait >= 0 ? AEnd.Wait : ALogging.WaitTime;
    bool logAsked = false;
    // A task that did not load had no display to close; brOK lets a task list go on with its next
    // entry.
    AEnd.Answer = load.Ok ? closeDisplay(AUi, run, code, status, wait, logAsked) : brOK;
    const QDateTime now = QDateTime::currentDateTime();
    // A canceled run counts as failed as well, so it is also reported at the end.
    const bool failed = code != TExitCode::Success;
    if (!run.Started()) {
        // Nothing was restored: the log and the mail say why.
        const QString title = QStringLiteral("Restore task: ") + taskName;
        log.BeginLog(now, title);
        log.WriteToLog(QStringLiteral("  *** ") + status);
        mail.InitMail(mailMode, now, QStringLiteral("Restore files from backup"), title);
        // There is no start time to give, so the current time stands for both start and end.
        mail.SendMail(mailMode, task.MailData, now, now, AFileName, QStringLiteral("Restore on "),
                      QStringLiteral("  *** ") + status, QStringLiteral("  Status: ") + status, true, AIaMode,
                      *ProgramEnvironment());
    } else {
        const QString counts = restoredCounts(run);
        const QString statusLine = QStringLiteral("  Status: ") + status + QStringLiteral(" (") + counts + u')';
        log.WriteErrorSummary();
        const QString endLine = QStringLiteral("  ==> End: ") + QLocale().toString(now, QLocale::ShortFormat);
        log.WriteToLog(endLine);
        log.WriteToLog(statusLine);
        mail.AddToMail(mailMode, endLine);
        mail.AddToMail(mailMode, statusLine);
        mail.SendMail(mailMode, task.MailData, run.StartTime(), now, AFileName, QStringLiteral("Restore on "), statusLine,
                      QStringLiteral("  Status: ") + status, failed, AIaMode, *ProgramEnvironment());
    }
    // Read before the log is closed; it decides whether the viewer gets the log's file name or an
    // empty one.
    const bool logged = log.Logging();
    log.CloseLogFile(false);
    // Comes after the close, when the end lines and the status are already written.
    if (logAsked && ALogging.ShowLog)
        ALogging.ShowLog(logged ? log.LastLogFile : QString());
    if (failed) {
        // A task of the dialog that was never saved is named by its backup.
        const QString named = !AFileName.isEmpty() ? QStringLiteral("Restore task \"%1\"").arg(AFileName)
                                                   : QStringLiteral("Restore from \"%1\"").arg(task.FtpBackup ? GetFtpUrl(task.Ftp) : task.Source);
        QString text = QStringLiteral("%1 ended with exit code %2: %3").arg(named).arg(ExitCodeNumber(code)).arg(status);
        if (run.Started())
            text += QStringLiteral(" (") + restoredText(run) + u')';
        // The line that ended the run is its status already: said once.
        for (const QString &line : std::as_const(errors))
            if (line != status)
                text += QStringLiteral("\n  ") + line;
        if (!log.LastLogFile.isEmpty())
            text += QStringLiteral("\n  log: ") + log.LastLogFile;
        AReport(text);
    }
    return code;
}

} // namespace

// A missing file is only reported: the return comes before any log, mail or display. AEnd may be
// null; a local one then takes its place and the answer is dropped.
TExitCode StartRestore(const QString &AFileName, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                       const std::function<void(const QString &)> &AReport, const TRestoreLogging &ALogging,
                       TRestoreEnd *AEnd)
{
    if (!QFileInfo(AFileName).isFile()) {
        AReport(QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(AFileName));
        return TExitCode::TaskNotFound;
    }
    TRestoreTask task;
    // A failed load is not handled here, since runRestore turns it into InvalidTask with the
    // load's error as status.
    const TRestoreTaskLoad load = ReadRestoreTask(AFileName, task);
    TRestoreEnd end;
    return runRestore(task, load, AFileName, AIaMode, AUi, AControl, AReport, ALogging, AEnd ? *AEnd : end);
}

// The task counts as loaded and AFileName is not checked for existence: it only names the task in
// texts and the log.
TExitCode StartRestoreTask(const TRestoreTask &ATask, const QString &AFileName, TInteraction AIaMode, TRunUi &AUi,
                           TRunControl &AControl, const std::function<void(const QString &)> &AReport,
                           const TRestoreLogging &ALogging, TRestoreEnd *AEnd)
{
    TRestoreTaskLoad load;
    load.Ok = true;
    TRestoreEnd end;
    return runRestore(ATask, load, AFileName, AIaMode, AUi, AControl, AReport, ALogging, AEnd ? *AEnd : end);
}

// Returns the answer of the last task that was run; a missing task file leaves the earlier answer
// as it was.
TBuResult RunRestoreTaskList(const QString &ATasks, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                             TRunHost &AHost, const std::function<void(const QString &)> &AReport,
                             const TRestoreLogging &ALogging, int ASelAction)
{
    TExitCode worst = TExitCode::Success;
    TBuResult answer = brOK;
    int failedTask = 0, taskNr = 0;
    QString rest = ATasks;
    // A field may be quoted: a task path may hold a comma.
    while (!rest.isEmpty() && answer != brError) {
        // Takes the field off the front of rest, which is what ends the loop.
        const QString name = ReadNextQuotedField(rest, u',', u'"').trimmed();
        // Empty fields are not numbered: in "a,,b" the task b is number 2.
        if (name.isEmpty())
            continue;
        ++taskNr;
        const QString file = ExpandTaskFileName(name, QStringLiteral("rsj"));
        // Stands when the file is missing; the list then still goes on with the next task.
        TExitCode code = TExitCode::TaskNotFound;
        if (!QFileInfo(file).isFile()) {
            // An unattended run is read in the system log afterwards: it gets the line too.
            if (IsQuietMode(AIaMode))
                (void)WriteEventLog(QStringLiteral("Kelvane"), EVENTLOG_ERROR_TYPE, 1, RestoreTaskMissingEvent, {file});
            AReport(QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(file));
        } else {
            TRestoreEnd end;
            end.SelAction = ASelAction;
            // In quiet mode -1 serves twice: openDisplay treats it like quiet mode, and runRestore
            // takes the wait from the logging settings.
            end.Wait = IsQuietMode(AIaMode) ? -1 : AHost.WindowWaitTime();
            code = StartRestore(file, AIaMode, AUi, AControl, AReport, ALogging, &end);
            answer = end.Answer;
        }
        // Strictly greater, so the first task with the worst code is kept: if tasks 2 and 3 end
        // with the same code, 2 is named.
        if (code > worst) {
            worst = code;
            failedTask = taskNr;
        }
        // Leaves before the reset, so the cancel of the whole list remains set in AControl.
        if (AControl.CancelStatus() == bsCancelAll)
            break;
        // Clears the state left by this task, so that canceling one task does not carry over to
        // the next.
        AControl.Reset();
    }
    const bool failed = worst != TExitCode::Success;
    // The host gets task number 0 when no task failed.
    AHost.SetExitCode(worst, failed ? failedTask : 0);
    return answer;
}

} // namespace kv
