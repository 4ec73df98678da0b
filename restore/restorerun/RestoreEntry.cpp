#include "restore/restorerun/RestoreEntry.h"

#include "backup/run/MailReport.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/text/StringUtils.h"
#include "restore/restorerun/RestoreRun.h"
#include "restore/restorerun/RestoreTask.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace kv {

namespace {

// The end display of a run that started: its counts, with the bytes restored, for every outcome.
void showEnd(TRunUi &AUi, TExitCode ACode, const TRestoreRun &ARun, const QString &ARestored, const QString &ADeleted,
             int AWait)
{
    const QString title = QStringLiteral("Restore finished");
    const QString restored = ARestored + QStringLiteral(" (") + SizeToStr(ARun.RestoredBytes()) + u')';
    const QString second = ADeleted.isEmpty() ? QStringLiteral(" ") : ADeleted;
    if (ACode == TExitCode::Aborted)
        AUi.ShowStatus(psCancel, title, QStringLiteral("Canceled by user - ") + restored, second, 0xFF, AWait);
    else if (ACode != TExitCode::Success)
        AUi.ShowStatus(psError, title, ARun.StatusText() + QStringLiteral(" - ") + restored, second, 0xFF, AWait);
    else
        AUi.ShowStatus(psOK, title, restored, second, 0xA07000, AWait);
}

} // namespace

TExitCode StartRestore(const QString &AFileName, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                       const std::function<void(const QString &)> &AReport, const TRestoreLogging &ALogging)
{
    if (!QFileInfo(AFileName).isFile()) {
        AReport(QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(AFileName));
        return TExitCode::TaskNotFound;
    }
    TRestoreTask task;
    const TRestoreTaskLoad load = ReadRestoreTask(AFileName, task);
    RunLog log(ALogging.Settings);
    log.CmdProtMode = ALogging.CmdProtMode;
    TMailReport mail(log, AUi);
    const TMailMode mailMode = task.RunMailMode();
    const bool mailLog = mailMode != mmNone && task.MailData.LogMode != mmNone;
    log.CheckLogError(log.OpenLogFile(task.LogFile, MakeTaskLogName(task.LogName, AFileName), mailLog),
                      !IsQuietMode(AIaMode));
    log.InitLog(QStringLiteral("Restore files from backup"));
    const QString taskName = QFileInfo(AFileName).fileName();

    TRestoreRun run(task, AUi, AControl, AIaMode);
    run.TaskName = taskName;
    run.SetReport(&log, &mail);
    QStringList errors;
    run.Log = [&errors](const QString &ALine) {
        if (ALine.startsWith(QLatin1String("  *** ")))
            errors << ALine.mid(6);
    };
    const TExitCode code = load.Ok ? run.Execute() : TExitCode::InvalidTask;
    const QString status = load.Ok ? run.StatusText() : load.Error;
    const QDateTime now = QDateTime::currentDateTime();
    const bool failed = code != TExitCode::Success;
    if (!run.Started()) {
        // Nothing was restored: the log and the mail say why.
        const QString title = QStringLiteral("Restore task: ") + taskName;
        log.BeginLog(now, title);
        log.WriteToLog(QStringLiteral("  *** ") + status);
        mail.InitMail(mailMode, now, QStringLiteral("Restore files from backup"), title);
        mail.SendMail(mailMode, task.MailData, now, now, AFileName, QStringLiteral("Restore on "),
                      QStringLiteral("  *** ") + status, QStringLiteral("  Status: ") + status, true, AIaMode,
                      *ProgramEnvironment());
    } else {
        // Entries refused before they were restored are errors, not files taken off the restored.
        const QString restored = FormatPlural(QStringLiteral("No files restored"), QStringLiteral("1 file restored"),
                                              QStringLiteral("%u files restored"), run.Restored(), true);
        const QString deleted = run.Deleted() > 0 ? FormatPlural(QString(), QStringLiteral("1 file deleted"),
                                                                 QStringLiteral("%u files deleted"), run.Deleted(), true)
                                                  : QString();
        const QString counts = deleted.isEmpty() ? restored : restored + QStringLiteral(" - ") + deleted;
        showEnd(AUi, code, run, restored, deleted, ALogging.WaitTime);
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
    log.CloseLogFile(false);
    if (failed) {
        QString text = QStringLiteral("Restore task \"%1\" ended with exit code %2: %3").arg(AFileName).arg(ExitCodeNumber(code)).arg(status);
        if (run.Started())
            text += QStringLiteral(" (") + FormatPlural(QStringLiteral("No files restored"), QStringLiteral("1 file restored"),
                                                        QStringLiteral("%u files restored"), run.Restored(), true) + u')';
        for (const QString &line : std::as_const(errors))
            text += QStringLiteral("\n  ") + line;
        if (!log.LastLogFile.isEmpty())
            text += QStringLiteral("\n  log: ") + log.LastLogFile;
        AReport(text);
    }
    return code;
}

TBuResult RunRestoreTaskList(const QString &ATasks, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                             TRunHost &AHost, const std::function<void(const QString &)> &AReport,
                             const TRestoreLogging &ALogging)
{
    TExitCode worst = TExitCode::Success;
    int failedTask = 0, taskNr = 0;
    for (const QString &name : ATasks.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        ++taskNr;
        const TExitCode code = StartRestore(ExpandTaskFileName(name.trimmed(), QStringLiteral("rsj")), AIaMode,
                                            AUi, AControl, AReport, ALogging);
        if (code > worst) {
            worst = code;
            failedTask = taskNr;
        }
        if (AControl.CancelStatus() == bsCancelAll)
            break;
        AControl.Reset();
    }
    const bool failed = worst != TExitCode::Success;
    AHost.SetExitCode(worst, failed ? failedTask : 0);
    return failed ? brError : brOK;
}

} // namespace kv
