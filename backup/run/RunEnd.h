#pragma once
// The end of a backup run: release of the shadow copy, the end line, the program after, the
// end-of-run display with the after-run action, the exit code, the summary lines, and on the
// normal path the log request, the action line, the counters, the mail report and the result.
//
// Exit codes decided here: 5 when the run was stopped (cancel, full destination volume, lost
// FTP connection); 4 when errors were counted or a run-ending error text exists and no earlier
// code (2 destination, 3 source) was set; codes set earlier stay.
#include "backup/context/ExternalProgram.h"
#include "backup/context/RunContext.h"
#include "backup/context/RunPlan.h"
#include "foundation/files/FileTimes.h"
#include "foundation/program/BuConsts.h"
#include "foundation/run/RunInterfaces.h"

#include <QString>

#include <optional>

namespace kv {

// What the end of a run asks of the run driver besides its context.
class TRunEndServices
{
public:
    virtual ~TRunEndServices() = default;
    // Releases the run's shadow copy, if it made one.
    virtual void ReleaseShadowCopy() = 0;
    // Holds (On) or releases the keep-awake request of the run.
    virtual void KeepAwake(bool On) = 0;
    // The values of the command placeholders of the program after.
    [[nodiscard]] virtual TCommandContext CommandContext() const = 0;
    // The command as shown (see TBackupRun::CommandDisplayText).
    [[nodiscard]] virtual QString CommandDisplayText(const QString &Command, int Status) const = 0;
    // The mail line of a program's result.
    virtual void MailProgramResult(const TExtProgResult &Result, const QString &Command, int Status) = 0;
    // Sends the mail report; one that cannot be sent sets exit code 4 when none is set.
    virtual void SendMailReport(const QString &Summary, const QString &Status, bool Error) = 0;
    // The log viewer for LogFile; empty: "No log available!".
    virtual void ShowLog(const QString &LogFile) = 0;
    // The run's clock.
    [[nodiscard]] virtual TDateTime Now() const = 0;
};

// What the end of a run works with: the plan, the context, the result it fills in, the
// automatic backup the run belongs to (its cycle and last time are advanced) and the driver.
struct TRunEndStep {
    const RunPlan &Plan;
    TRunContext &Ctx;
    TRunResult &Result;
    std::optional<TAutoRunInfo> &Auto;
    TRunEndServices &Driver;
};

// The code handed to the program after: 5 when stopped; else the exit code so far, replaced by
// 4 when there were errors or warnings, or when no code is set and ErrorText is not empty.
[[nodiscard]] int RunStatusCode(TBuStatus Status, int ExitCode, int ErrCount, int WarnCount, const QString &ErrorText);

// Whether the program after is skipped for RunStatus (PostConditions bits: 1 cancelled,
// 2 had errors, 4 no files copied).
[[nodiscard]] bool SkipProgramAfter(int PostConditions, int RunStatus, int FilesCopied);

// The steps that end every run that got past its program before ("finally" part).
void FinishBackup(TRunEndStep &run);

// The steps after FinishBackup on the normal path; returns the run's result: brError for a
// failed run (its outcome), else the result chosen in the end-of-run display.
TBuResult CompleteBackup(TRunEndStep &run);

// The end-of-run display; returns its answer.
TStatusAnswer ShowRunStatus(TRunContext &ctx, TResultStatus Mode, const QString &Title, const QString &Text,
                            const QString &Status2, int FileCount, qint64 ByteCount, std::uint32_t Color, int Wait);

// The elapsed time of the summary: whole hours as two digits, ":", minutes and seconds.
[[nodiscard]] QString ElapsedTimeText(TDateTime StartTime, TDateTime EndTime);

} // namespace kv
