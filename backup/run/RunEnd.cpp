/*
 * Ends a backup run in two stages that share one TRunEndStep. FinishBackup fixes the end time and
 * the status, runs the program after, shows the end display and writes the summary; CompleteBackup
 * then acts on what it left in Result: log viewer, action line, counters, schedule, mail and
 * return value. CompleteBackup therefore relies on FinishBackup having filled StatusResult,
 * Outcome, StatusText and Summary. The end display is chosen by whether the run was stopped, has
 * an error text, counted errors or warnings, or went through cleanly.
 */
#include "backup/run/RunEnd.h"

#include "backup/context/ExternalProgram.h"
#include "backup/context/RunTexts.h"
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

constexpr ResString rsWasSkipped{"was skipped"};
constexpr ResString rsFullVolume{"Canceled because of full destination volume"};
constexpr ResString rsFtpLost{"FTP connection lost!"};
constexpr ResString rsBackupCompleted{"Backup completed"};
// A run that did not succeed is never headed as completed.
constexpr ResString rsBackupCanceledTitle{"Backup canceled"};
constexpr ResString rsBackupWithErrors{"Backup finished with errors"};
constexpr ResString rsDuringBackup{" during backup"};
// The numbered placeholders let the user come first in the text while the arguments stay in the
// order share, user, error message.
constexpr ResString rsConnectionTerminated{"Connection as \"%1:s\" to \"%0:s\" was terminated"};
constexpr ResString rsConnectionError{"Error on terminating the connection as \"%1:s\" to \"%0:s\": %2:s"};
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

QString endDeletedText(int n)
{
    return FormatPlural(rsNoFilesDeleted, rsOneFileDeleted, rsFilesDeleted, n);
}

// Status text + " (External program failed)"; the bare reason for an empty status.
QString withProgramFailed(const QString &StatusText)
{
    // Applying this twice changes nothing: countedEnd may already have added the reason when
    // FinishBackup calls this again for the same failed program.
    if (StatusText.isEmpty())
        return rsProgramFailed.text();
    if (StatusText.contains(rsProgramFailed.text()))
        return StatusText;
    return StatusText + QStringLiteral(" (") + rsProgramFailed.text() + u')';
}

void writeEventLog(const QString &Text)
{
    // The result of the write is dropped, so a failing event log has no effect on the run.
    if (EventSourceRegistered)
        (void)WriteEventLog(QStringLiteral("Kelvane"), EVENTLOG_ERROR_TYPE, 1, EventIdRunFailed, {Text});
}

} // namespace

// Example: exit code 2 with one counted error gives 4, but exit code 2 with only an error text
// stays 2. Warnings count here too, so a run with nothing but warnings hands 4 to the program
// after, although countedEnd sets no exit code for it.
int RunStatusCode(TBuStatus Status, int ExitCode, int ErrCount, int WarnCount, const QString &ErrorText)
{
    if (Status != bsOK)
        return ExitCodeNumber(TExitCode::Aborted);
    if (ErrCount + WarnCount >= 1 || (ExitCode == ExitCodeNumber(TExitCode::Success) && !ErrorText.isEmpty()))
        return ExitCodeNumber(TExitCode::RunErrors);
    return ExitCode;
}

// Only one bit is tested for a given status. With PostConditions 6, status 0 skips the program
// when no file was copied, status 4 skips it through bit 2, and status 5 runs it because bit 1 is
// not set. Status 2 is judged by the same bit as a cancelled run.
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
    // Times are in days, hence the factor 86400; a clock set back during the run gives 0 instead
    // of a negative time. Rounding to whole seconds comes before the split, so minutes and seconds
    // stay below 60. Hours are not wrapped at a day: 1.5 days are 129600 seconds, shown as
    // 36:00:00.
    const qint64 seconds = std::max<qint64>(0, std::llround((EndTime - StartTime) * 86400.0));
    return IntToStrZero(seconds / 3600, 2) + u':' + IntToStrZero((seconds / 60) % 60, 2) + u':'
           + IntToStrZero(seconds % 60, 2);
}

TStatusAnswer ShowRunStatus(TRunContext &ctx, TResultStatus Mode, const QString &Title, const QString &Text,
                            const QString &Status2, int FileCount, qint64 ByteCount, std::uint32_t Color, int Wait)
{
    // An empty text clears the total: a stopped run has not reached it, and callers pass a count
    // of 0 when there is nothing to show.
    if (FileCount <= 0 || ctx.Control.Stopped())
        ctx.Ui.SetTotalAmount(QString());
    else if (ctx.Environment->ProgramSettings.ViewSettings.SizeProgress)
        ctx.Ui.SetTotalAmount(SizeToStr(ByteCount, *ctx.Environment));
    else
        ctx.Ui.SetTotalAmount(FileCountText(FileCount, false));
    return ctx.Ui.ShowStatus(Mode, Title, Text, Status2, Color, Wait);
}

namespace {

// The program after the backup, unless its conditions skip it; a stop request while it ran
// cancels the run (Status).
void runProgramAfter(TRunEndStep &run, int RunStatus, TBuStatus &Status)
{
    TBackupRunState &st = run.Ctx.State;
    const TExternalProg &post = run.Ctx.Settings.BuPostCmd;
    if (!(post.Wait & WaitEnabled))
        return;
    // For the program after, the ErrorLevel field holds the condition bits that SkipProgramAfter
    // tests. On a skip, Status keeps the value FinishBackup read before.
    if (SkipProgramAfter(post.ErrorLevel, RunStatus, st.Counters.FilesCopied)) {
        run.Ctx.Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ### ") + rsProgramAfter.text() + u' ' + rsWasSkipped.text()
                                      + QStringLiteral(" [") + QString::number(RunStatus) + u']');
        return;
    }
    ExternalProgramRunner programs(run.Ctx.Log, run.Driver.CommandContext(), &run.Ctx.Ui, &run.Ctx.Control);
    programs.ShowProgramPrompt(rsProgramAfter, run.Driver.CommandDisplayText(post.Command, -1));
    st.PostResult = programs.RunExternalProgram(post, run.Plan.InterAct, RunStatus);
    run.Driver.MailProgramResult(st.PostResult, post.Command, RunStatus);
    // The two flags differ: a status other than 1 sets PreFailed, which adds the failure text to
    // the final status, while only 2 and above sets PostFailed, which turns the run into one with
    // errors. PreFailed is combined with its old value so that an earlier failure is kept.
    st.PreFailed = st.PreFailed || st.PostResult.Status != 1;
    // A program after the backup that failed (its exit code and time-out not set to be ignored)
    // makes the run one with errors: exit code, status, window, mail and the task's result.
    st.PostFailed = st.PostResult.Status >= 2;
    // An exit code that is already set names an earlier cause and must not be overwritten.
    if (st.PostFailed && run.Ctx.Host.NoExitCode())
        run.Ctx.SetExitCode(TExitCode::RunErrors);
    run.Ctx.Ui.SetLockStatus(0);
    Status = run.Ctx.BuStatus();
}

// The end display of a stopped run (cancel, full volume, lost connection); its status text.
QString stoppedEnd(TRunEndStep &run, TBuStatus Status, const QString &Copied)
{
    const TBackupRunState &st = run.Ctx.State;
    const TRunCounters &c = st.Counters;
    // A status other than full volume or broken connection is reported as cancelled by the user.
    const QString text = Status == bsFull ? rsFullVolume.text() : Status == bsBroken ? rsFtpLost.text()
                                                                                    : rsCanceledByUser.text();
    run.Ctx.MailLine(QString::fromLatin1(LogErrorPrefix) + text);
    run.Ctx.SetExitCode(TExitCode::Aborted);
    // A WaitTime of -1 means no end window: the text goes to the event log, and StatusResult keeps
    // the default answer FinishBackup put there. Outcome is not touched here, so it keeps the
    // value it came in with.
    if (st.WaitTime != -1)
        run.Result.StatusResult = ShowRunStatus(run.Ctx, psCancel, rsBackupCanceledTitle, text + QStringLiteral(" - ") + Copied,
                                                QStringLiteral(" "), c.FilesTotal, c.BytesTotal, ColorRed, st.WaitTime);
    else
        writeEventLog(text);
    return text;
}

// The end display of a run that got to its end with errors or warnings counted, or whose program
// after the backup failed.
QString countedEnd(TRunEndStep &run, const QString &Copied, const QString &Warning)
{
    const TBackupRunState &st = run.Ctx.State;
    const TRunCounters &c = st.Counters;
    // Warnings alone do not make this true; it decides between the error and the warning form of
    // the title, the window and the exit code.
    const bool errors = c.ErrCount >= 1 || st.PostFailed;
    QString statusText;
    if (c.ErrCount >= 1) {
        statusText = FormatPlural(QString(), rsOneError, rsErrors, c.ErrCount) + rsDuringBackup.text();
        if (c.BytesFailed >= 1)
            statusText += QStringLiteral(" (") + SizeToStr(c.BytesFailed) + u')';
    } else if (c.WarnCount >= 1) {
        statusText = FormatPlural(QString(), rsOneWarning, rsWarnings, c.WarnCount) + rsDuringBackup.text();
    }
    // The reason is added to the error or warning text; when nothing was counted, the text is
    // still empty and the reason stands alone.
    if (st.PostFailed)
        statusText = withProgramFailed(statusText);
    // A run with warnings only still counts as complete, provided no exit code was set before.
    // With errors Complete is left alone and the exit code is set instead, unless there already is
    // one.
    if (!errors)
        run.Result.Complete = run.Ctx.Host.NoExitCode();
    else if (run.Ctx.Host.NoExitCode())
        run.Ctx.SetExitCode(TExitCode::RunErrors);
    // Without a window, Terminate supplies the answer that the user would otherwise have given in
    // the display.
    if (st.WaitTime == -1) {
        writeEventLog(statusText);
        run.Result.StatusResult = {run.Ctx.Ui.Terminate()};
    } else {
        run.Result.StatusResult = ShowRunStatus(run.Ctx, errors ? psError : psWarning,
                                                errors ? rsBackupWithErrors : rsBackupCompleted,
                                                statusText + QStringLiteral(" - ") + Copied, Warning, c.FilesTotal,
                                                c.BytesTotal, ColorRed, st.WaitTime);
    }
    // Counted errors do not make the outcome a failed one: the run reached its end, so
    // CompleteBackup keeps its counters and advances the automatic backup.
    run.Result.Outcome = brOK;
    return statusText;
}

// The end display of a run that was not stopped; its status text.
QString ranEnd(TRunEndStep &run, const QString &Copied)
{
    const TBackupRunState &st = run.Ctx.State;
    const TRunCounters &c = st.Counters;
    const QString warning = st.SyncFailed ? rsSyncWarning.text() : QStringLiteral(" ");
    // An error text wins over counted errors and warnings. Outcome is left as it came in, and the
    // zero counts make ShowRunStatus clear the total.
    if (!st.ErrorText.isEmpty()) {
        if (run.Ctx.Host.NoExitCode())
            run.Ctx.SetExitCode(TExitCode::RunErrors);
        if (st.WaitTime != -1)
            run.Result.StatusResult = ShowRunStatus(run.Ctx, psError, rsBackupFailed, st.ErrorText, QString(), 0, 0,
                                                    ColorRed, st.WaitTime);
        else
            writeEventLog(st.ErrorText);
        return st.ErrorText;
    }
    // The sum is compared with zero because either kind of count leads to countedEnd, as does a
    // failed program after an otherwise clean copy.
    if (c.ErrCount + c.WarnCount != 0 || st.PostFailed)
        return countedEnd(run, Copied, warning);
    QString text = Copied;
    if (run.Plan.Sync && c.SyncDeleted >= 1)
        text += QStringLiteral(" (") + endDeletedText(c.SyncDeleted) + u')';
    run.Result.StatusResult = ShowRunStatus(run.Ctx, psOK, rsBackupCompleted, text, warning, c.FilesTotal, c.BytesTotal,
                                            ColorOk, st.WaitTime);
    run.Result.Outcome = brOK;
    run.Result.Complete = run.Ctx.Host.NoExitCode();
    // The window shows the copied amounts, but the status for the log and mail is the plain OK;
    // summaryLines writes the amounts on a line of their own.
    return rsOk;
}

void disconnectShare(TRunEndStep &run)
{
    QString share;
    QString user;
    const int code = DisconnectShare(share, user);
    // Zero is a closed connection and a positive code a system error; a negative code writes no
    // line.
    if (code == 0)
        run.Ctx.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogStartPrefix) + SafeFormat(rsConnectionTerminated, share, user));
    else if (code >= 1)
        run.Ctx.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix)
                                      + SafeFormat(rsConnectionError, share, user, SystemErrorMessage(code)));
}

void summaryLines(TRunEndStep &run, const QString &Copied)
{
    const TBackupRunState &st = run.Ctx.State;
    // The indent is as wide as the two spaces plus the status label, so the following lines start
    // below the status text: a label of 8 characters gives 10 spaces.
    const QString indent = MakeSpaces(int((QStringLiteral("  ") + rsStatus.text()).size()));
    QStringList lines;
    lines << QStringLiteral("  ") + rsStatus.text() + run.Result.StatusText + QStringLiteral(" - ") + rsElapsed.text()
                 + ElapsedTimeText(st.StartTime, st.EndTime);
    lines << indent + rsBackup.text() + Copied;
    if (run.Plan.Sync)
        lines << indent + rsSynchronization.text() + endDeletedText(st.Counters.SyncDeleted);
    // The loop variable is a reference, so the escaped text replaces the line in the list and the
    // joined Summary matches the log.
    for (QString &line : lines) {
        // The status may quote a file name: the mail's summary gets the log's escapes.
        line = printableText(line);
        run.Ctx.Log.WriteToLog(TLogLevel::Short, line);
    }
    run.Result.Summary = lines.join(QStringLiteral("\r\n"));
}

} // namespace

void FinishBackup(TRunEndStep &run)
{
    TBackupRunState &st = run.Ctx.State;
    const TRunCounters &c = st.Counters;
    // Released before the end time is taken, so the elapsed time includes the release but not the
    // program after, which starts later.
    run.Driver.ReleaseShadowCopy();
    st.EndTime = run.Driver.Now();
    TBuStatus status = run.Ctx.BuStatus();
    // Worked out before the program after starts, because it is passed to that program and decides
    // whether it is skipped. A failure of the program itself is therefore not in it.
    const int runStatus = RunStatusCode(status, run.Ctx.Host.ExitCode(), c.ErrCount, c.WarnCount, st.ErrorText);
    run.Ctx.LogMail(QString::fromLatin1(LogStartPrefix) + rsEnd.text() + QStringLiteral(": ")
                    + TimeStampToStr(st.EndTime) + QStringLiteral(" - ") + run.Plan.RunDesc);
    // May change status: a stop request during the program sends the run to stoppedEnd below.
    runProgramAfter(run, runStatus, status);
    run.Driver.KeepAwake(false);
    // The default answer is the configured after-run action. It must be set before the end
    // display, which overwrites it with the user's choice; paths that show no window keep it.
    run.Result.StatusResult = {ActionToModalResult(run.Ctx.Overrides.BuAction)};
    const QString copied = CopiedFilesText(c.FilesCopied, c.FilesTotal, c.BytesCopied, c.BytesTotal);
    QString statusText = status != bsOK ? stoppedEnd(run, status, copied) : ranEnd(run, copied);
    // The log's summary and the mail say the same: a failed program is part of the status.
    if (st.PreFailed)
        statusText = withProgramFailed(statusText);
    // A status text set before this point wins over the one worked out here. summaryLines reads
    // the field, so it has to be settled first.
    run.Result.StatusText = run.Result.StatusText.isEmpty() ? statusText : run.Result.StatusText;
    disconnectShare(run);
    summaryLines(run, copied);
}

TBuResult CompleteBackup(TRunEndStep &run)
{
    TBackupRunState &st = run.Ctx.State;
    // The log is flushed before the viewer opens, so that the viewer finds the last lines in the
    // file.
    if (run.Result.StatusResult.ShowLog) {
        if (run.Ctx.Log.Logging())
            run.Ctx.Log.FlushLogFile(TLogLevel::Short);
        run.Driver.ShowLog(run.Ctx.Log.Logging() ? run.Ctx.Log.LastLogFile : QString());
    }
    QString action;
    switch (run.Result.StatusResult.Result) {
    case mrShutdown: action = rsShutdown; break;
    case mrLogOff: action = rsLogOff; break;
    case mrStandby: action = rsStandby; break;
    case mrHibernate: action = rsHibernate; break;
    default: break;
    }
    if (!action.isEmpty())
        run.Ctx.LogMail(QString::fromLatin1(LogStartPrefix) + action);
    if (run.Result.Outcome == brError)
        run.Ctx.Task.RestoreCounters();
    // Only a numbered run that belongs to an automatic backup and did not fail moves the schedule
    // on. A run with counted errors has outcome brOK and moves it too. The last time is the start
    // of the run, not its end.
    if (run.Auto && run.Plan.Nr >= 1 && run.Result.Outcome != brError) {
        if (run.Auto->Sched.StepMode >= 1)
            run.Auto->Sched.LastZyk = run.Auto->Sched.AktZyk;
        run.Auto->LastTime = st.StartTime;
    }
    if (run.Ctx.Settings.MailMode != mmNone) {
        // Warnings alone do not mark the mail as an error report.
        const bool error = st.Counters.ErrCount >= 1 || run.Result.Outcome == brError || st.PostFailed;
        run.Driver.SendMailReport(run.Result.Summary, printableText(QStringLiteral("  ") + rsStatus.text() + run.Result.StatusText), error);
    }
    // Taken from the answer of the end display, so only a plain brOK is turned into brError below;
    // a result that stands for another choice is returned unchanged.
    const TBuResult result = StatusToBuResult(run.Result.StatusResult.Result);
    // A run that failed (destination, archive, cancel, the program after) is recorded as failed,
    // whatever button closed its window; an after-run action chosen there still counts.
    if (result == brOK && (run.Result.Outcome == brError || st.PostFailed))
        return brError;
    return result;
}

} // namespace kv
