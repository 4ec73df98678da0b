#include "backup/run/RunEnd.h"

#include "backup/context/ExternalProgram.h"
#include "backup/run/BackupRun.h"
#include "backup/run/RunShadowCopy.h"
#include "foundation/program/KvTexts.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/NumberUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/WinNet.h"
#include "platform/NativeNames.h"

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsEnd{"End"};
constexpr ResString rsProgramAfter{"External program after backup"};
constexpr ResString rsWasSkipped{"was skipped"};
constexpr ResString rsFullVolume{"Canceled because of full destination volume"};
constexpr ResString rsFtpLost{"FTP connection lost!"};
constexpr ResString rsCanceledByUser{"Canceled by user"};
constexpr ResString rsBackupCompleted{"Backup completed"};
// A run that did not succeed is never headed as completed.
constexpr ResString rsBackupCanceledTitle{"Backup canceled"};
constexpr ResString rsBackupFailed{"Backup failed"};
constexpr ResString rsBackupWithErrors{"Backup finished with errors"};
constexpr ResString rsSyncWarning{"Warning: There were errors during synchronization!"};
constexpr ResString rsNoFilesDeleted{"No files deleted"};
constexpr ResString rsOneFileDeleted{"1 file deleted"};
constexpr ResString rsFilesDeleted{"%u files deleted"};
constexpr ResString rsOneWarning{"1 warning"};
constexpr ResString rsWarnings{"%u warnings"};
constexpr ResString rsOneError{"1 error"};
constexpr ResString rsErrors{"%u errors"};
constexpr ResString rsDuringBackup{" during backup"};
constexpr ResString rsConnectionTerminated{"Connection as \"%1:s\" to \"%0:s\" was terminated"};
constexpr ResString rsConnectionError{"Error on terminating the connection as \"%1:s\" to \"%0:s\": %2:s"};
constexpr ResString rsStatus{"Status: "};
constexpr ResString rsElapsed{"Elapsed time: "};
constexpr ResString rsBackup{"Backup: "};
constexpr ResString rsSynchronization{"Synchronization: "};
constexpr ResString rsOk{"OK"};
constexpr ResString rsShutdown{"The system will be shut down!"};
constexpr ResString rsLogOff{"The user will be logged off!"};
constexpr ResString rsStandby{"The system will enter the standby state!"};
constexpr ResString rsHibernate{"The system will enter the hibernate state!"};
constexpr ResString rsProgramFailed{"External program failed"};

constexpr std::uint32_t ColorRed = 255;
constexpr std::uint32_t ColorOk = 0x503000;
constexpr quint32 EventIdRunFailed = 0xC0000011;

QString deletedText(int n)
{
    return FormatPlural(rsNoFilesDeleted, rsOneFileDeleted, rsFilesDeleted, n);
}

void writeEventLog(const QString &Text)
{
    if (EventSourceRegistered)
        (void)WriteEventLog(QStringLiteral("Kelvane"), EVENTLOG_ERROR_TYPE, 1, EventIdRunFailed, {Text});
}

} // namespace

int RunStatusCode(TBuStatus Status, int ExitCode, int ErrCount, int WarnCount, const QString &ErrorText)
{
    if (Status != bsOK)
        return 5;
    if (ErrCount + WarnCount >= 1 || (ExitCode == 0 && !ErrorText.isEmpty()))
        return 4;
    return ExitCode;
}

bool SkipProgramAfter(int PostConditions, int RunStatus, int FilesCopied)
{
    if (RunStatus == 0)
        return FilesCopied < 1 && (PostConditions & 4);
    if (RunStatus == 2 || RunStatus == 5)
        return PostConditions & 1;
    return PostConditions & 2;
}

QString ElapsedTimeText(TDateTime StartTime, TDateTime EndTime)
{
    const qint64 seconds = std::max<qint64>(0, std::llround((EndTime - StartTime) * 86400.0));
    return IntToStrZero(seconds / 3600, 2) + u':' + IntToStrZero((seconds / 60) % 60, 2) + u':'
           + IntToStrZero(seconds % 60, 2);
}

int ShowRunStatus(TBackupRun &run, TResultStatus Mode, const QString &Title, const QString &Text,
                  const QString &Status2, int FileCount, qint64 ByteCount, std::uint32_t Color, int Wait)
{
    if (FileCount <= 0 || run.Control.stopped())
        run.Ui.SetTotalAmount(QString());
    else if (run.Environment->ProgramSettings.ViewSettings.SizeProgress)
        run.Ui.SetTotalAmount(SizeToStr(ByteCount, *run.Environment));
    else
        run.Ui.SetTotalAmount(FileCountText(FileCount, false));
    return run.Ui.ShowStatus(Mode, Title, Text, Status2, Color, Wait);
}

void FinishBackup(TBackupRun &run)
{
    TBackupRunState &st = run.State;
    const TRunCounters &c = st.Counters;
    ReleaseRunShadowCopy(run);
    st.EndTime = run.Services.Now();
    TBuStatus status = run.BuStatus();
    const int runStatus = RunStatusCode(status, run.Host.ExitCode(), c.ErrCount, c.WarnCount, st.ErrorText);

    run.LogMail(QString::fromLatin1(LogStartPrefix) + rsEnd.text() + QStringLiteral(": ")
                + TimeStampToStr(st.EndTime) + QStringLiteral(" - ") + run.Plan.RunDesc);

    const TExternalProg &post = run.Settings.BuPostCmd;
    if (post.Wait & WaitEnabled) {
        if (SkipProgramAfter(post.ErrorLevel, runStatus, c.FilesCopied)) {
            run.Log.WriteToLog(1, QStringLiteral("  ### ") + rsProgramAfter.text() + u' ' + rsWasSkipped.text()
                                      + QStringLiteral(" [") + QString::number(runStatus) + u']');
        } else {
            ExternalProgramRunner programs(run.Log, run.CommandContext(), &run.Ui, &run.Control);
            programs.ShowProgramPrompt(rsProgramAfter, run.CommandDisplayText(post.Command, -1));
            st.PostResult = programs.RunExternalProgram(post, run.InterAct, runStatus);
            run.MailProgramResult(st.PostResult, post.Command, runStatus);
            st.PreFailed = st.PreFailed || st.PostResult.Status != 1;
            run.Ui.SetLockStatus(0);
            // A stop request while the program after the backup ran cancels the run.
            status = run.BuStatus();
        }
    }
    run.KeepAwake(false);
    run.StatusResult = ActionToModalResult(run.Overrides.BuAction);

    const QString copied = CopiedFilesText(c.FilesCopied, c.FilesTotal, c.BytesCopied, c.BytesTotal);
    QString statusText;
    if (status != bsOK) {
        const QString text = status == bsFull ? rsFullVolume.text()
                             : status == bsBroken ? rsFtpLost.text()
                                                  : rsCanceledByUser.text();
        statusText = text;
        run.MailLine(QString::fromLatin1(LogErrorPrefix) + text);
        run.Host.SetExitCode(5, run.Nr);
        if (st.WaitTime != -1)
            run.StatusResult = ShowRunStatus(run, psCancel, rsBackupCanceledTitle, text + QStringLiteral(" - ") + copied,
                                             QStringLiteral(" "), c.FilesTotal, c.BytesTotal, ColorRed, st.WaitTime);
        else
            writeEventLog(text);
    } else {
        const QString warning = st.SyncFailed ? rsSyncWarning.text() : QStringLiteral(" ");
        if (!st.ErrorText.isEmpty()) {
            if (run.Host.ExitCode() == 0)
                run.Host.SetExitCode(4, run.Nr);
            if (st.WaitTime != -1)
                run.StatusResult = ShowRunStatus(run, psError, rsBackupFailed, st.ErrorText, QString(), 0, 0,
                                                 ColorRed, st.WaitTime);
            else
                writeEventLog(st.ErrorText);
            statusText = st.ErrorText;
        } else if (c.ErrCount + c.WarnCount == 0) {
            QString text = copied;
            if (run.Plan.Sync && c.SyncDeleted >= 1)
                text += QStringLiteral(" (") + deletedText(c.SyncDeleted) + u')';
            run.StatusResult = ShowRunStatus(run, psOK, rsBackupCompleted, text, warning, c.FilesTotal,
                                             c.BytesTotal, ColorOk, st.WaitTime);
            statusText = rsOk;
            run.Outcome = brOK;
            run.Complete = run.Host.ExitCode() == 0;
        } else {
            if (c.ErrCount == 0) {
                statusText = FormatPlural(QString(), rsOneWarning, rsWarnings, c.WarnCount) + rsDuringBackup.text();
                run.Complete = run.Host.ExitCode() == 0;
            } else {
                statusText = FormatPlural(QString(), rsOneError, rsErrors, c.ErrCount) + rsDuringBackup.text();
                if (c.BytesFailed >= 1)
                    statusText += QStringLiteral(" (") + SizeToStr(c.BytesFailed) + u')';
                if (run.Host.ExitCode() == 0)
                    run.Host.SetExitCode(4, run.Nr);
            }
            if (st.WaitTime == -1) {
                writeEventLog(statusText);
                run.StatusResult = run.Ui.Terminate();
            } else {
                run.StatusResult = ShowRunStatus(run, c.ErrCount == 0 ? psWarning : psError,
                                                 c.ErrCount == 0 ? rsBackupCompleted : rsBackupWithErrors,
                                                 statusText + QStringLiteral(" - ") + copied, warning, c.FilesTotal,
                                                 c.BytesTotal, ColorRed, st.WaitTime);
            }
            run.Outcome = brOK;
        }
    }
    run.StatusText = run.StatusText.isEmpty() ? statusText : run.StatusText;

    QString share;
    QString user;
    const int code = DisconnectShare(share, user);
    if (code == 0)
        run.Log.WriteToLog(1, QString::fromLatin1(LogStartPrefix) + SafeFormat(rsConnectionTerminated, share, user));
    else if (code >= 1)
        run.Log.WriteToLog(1, QString::fromLatin1(LogErrorPrefix)
                                  + SafeFormat(rsConnectionError, share, user, SystemErrorMessage(code)));

    const QString indent = MakeSpaces(int((QStringLiteral("  ") + rsStatus.text()).size()));
    QStringList lines;
    lines << QStringLiteral("  ") + rsStatus.text() + run.StatusText + QStringLiteral(" - ") + rsElapsed.text()
                 + ElapsedTimeText(st.StartTime, st.EndTime);
    lines << indent + rsBackup.text() + copied;
    if (run.Plan.Sync)
        lines << indent + rsSynchronization.text() + deletedText(c.SyncDeleted);
    for (QString &line : lines) {
        // The status may quote a file name: the mail's summary gets the log's escapes.
        line = printableText(line);
        run.Log.WriteToLog(1, line);
    }
    run.Summary = lines.join(QStringLiteral("\r\n"));
}

TBuResult CompleteBackup(TBackupRun &run)
{
    TBackupRunState &st = run.State;
    if (run.StatusResult & mrShowLogFlag) {
        if (run.Log.CurrentLogMode() != 0)
            run.Log.FlushLogFile(1);
        run.Services.ShowLog(run, run.Log.CurrentLogMode() != 0 ? run.Log.LastLogFile : QString());
    }
    QString action;
    switch (run.StatusResult & ~mrShowLogFlag) {
    case mrShutdown: action = rsShutdown; break;
    case mrLogOff: action = rsLogOff; break;
    case mrStandby: action = rsStandby; break;
    case mrHibernate: action = rsHibernate; break;
    default: break;
    }
    if (!action.isEmpty())
        run.LogMail(QString::fromLatin1(LogStartPrefix) + action);
    if (run.Outcome == brError)
        run.Task.RestoreCounters();
    if (run.Auto && run.Nr >= 1 && run.Outcome != brError) {
        if (run.Auto->Sched.StepMode >= 1)
            run.Auto->Sched.LastZyk = run.Auto->Sched.AktZyk;
        run.Auto->LastTime = st.StartTime;
    }
    if (st.PreFailed)
        run.StatusText += QStringLiteral(" (") + rsProgramFailed.text() + u')';
    if (run.Settings.MailMode != mmNone) {
        const bool error = st.Counters.ErrCount >= 1 || run.Outcome == brError;
        run.SendMailReport(run.Summary, printableText(QStringLiteral("  ") + rsStatus.text() + run.StatusText), error);
    }
    const TBuResult result = StatusToBuResult(run.StatusResult & ~mrShowLogFlag);
    // A run that failed (destination, archive, cancel) is recorded as failed, whatever button
    // closed its window; an after-run action chosen there still counts.
    if (result == brOK && run.Outcome == brError)
        return brError;
    return result;
}

} // namespace kv
