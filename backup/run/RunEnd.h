#pragma once
// The end of a backup run: release of the shadow copy, the end line, the program after, the
// end-of-run display with the after-run action, the exit code, the summary lines, and on the
// normal path the log request, the action line, the counters, the mail report and the result.
//
// Exit codes decided here: 5 when the run was stopped (cancel, full destination volume, lost
// FTP connection); 4 when errors were counted or a run-ending error text exists and no earlier
// code (2 destination, 3 source) was set; codes set earlier stay.
#include "foundation/files/FileTimes.h"
#include "foundation/program/BuConsts.h"
#include "foundation/run/RunInterfaces.h"

#include <QString>

namespace kv {

class TBackupRun;

// The code handed to the program after: 5 when stopped; else the exit code so far, replaced by
// 4 when there were errors or warnings, or when no code is set and ErrorText is not empty.
[[nodiscard]] int RunStatusCode(TBuStatus Status, int ExitCode, int ErrCount, int WarnCount, const QString &ErrorText);

// Whether the program after is skipped for RunStatus (PostConditions bits: 1 cancelled,
// 2 had errors, 4 no files copied).
[[nodiscard]] bool SkipProgramAfter(int PostConditions, int RunStatus, int FilesCopied);

// The steps that end every run that got past its program before ("finally" part).
void FinishBackup(TBackupRun &run);

// The steps after FinishBackup on the normal path; returns the run's result: brError for a
// failed run (its outcome), else the result chosen in the end-of-run display.
TBuResult CompleteBackup(TBackupRun &run);

// The end-of-run display; returns its modal result.
int ShowRunStatus(TBackupRun &run, TResultStatus Mode, const QString &Title, const QString &Text,
                  const QString &Status2, int FileCount, qint64 ByteCount, std::uint32_t Color, int Wait);

// The elapsed time of the summary: whole hours as two digits, ":", minutes and seconds.
[[nodiscard]] QString ElapsedTimeText(TDateTime StartTime, TDateTime EndTime);

} // namespace kv
