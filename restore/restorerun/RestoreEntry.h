#pragma once
// The entry of restore task files for the command line, the main window and scheduled runs: runs
// each task of a comma list and reports its exit code to the host.
#include "backup/context/RunLog.h"
#include "foundation/run/RunInterfaces.h"
#include "restore/restorerun/RestoreTask.h"

#include <QString>

#include <functional>

namespace kv {

// How the restore runs of a task list log: the program's log settings and the "logmode:" of the
// command line (-1: none).
struct TRestoreLogging {
    RunLogSettings Settings;
    int CmdProtMode = -1;
    // Seconds the end display waits (-1: it does not wait).
    int WaitTime = -1;
    // "Log" in the end display: called with the run's log file (empty when the run kept none)
    // once the log is closed, for the caller to show when the run is over.
    std::function<void(const QString &ALogFile)> ShowLog{};
};

// The end of a restore run's display: the after-run action preselected in the progress window,
// the seconds the end display waits (negative: none), and the display's answer (the action the
// user kept or chose, brError when the run was cancelled there).
struct TRestoreEnd {
    int SelAction = 0;
    int Wait = -1;
    TBuResult Answer = brOK;
};

// Runs one restore task file (AFileName, already expanded). Returns the exit code (TaskNotFound
// when the file is missing, InvalidTask when it cannot be run as written, else that of
// TRestoreRun::Execute);
// AReport receives the line that ends a run that did not succeed. The run writes the task's log
// and sends its mail report; a run that did not start logs and mails why.
TExitCode StartRestore(const QString &AFileName, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                       const std::function<void(const QString &)> &AReport, const TRestoreLogging &ALogging = {},
                       TRestoreEnd *AEnd = nullptr);
// The same run for a task the restore dialog holds (AFileName: its file, empty when it has none).
TExitCode StartRestoreTask(const TRestoreTask &ATask, const QString &AFileName, TInteraction AIaMode, TRunUi &AUi,
                           TRunControl &AControl, const std::function<void(const QString &)> &AReport,
                           const TRestoreLogging &ALogging = {}, TRestoreEnd *AEnd = nullptr);

// The system log's event id of a listed restore task file that is missing.
inline constexpr quint32 RestoreTaskMissingEvent = 0xC000000F;
// The same for a verify and a cleanup task file of a list.
inline constexpr quint32 VerifyTaskMissingEvent = 0xC0000014;
inline constexpr quint32 CleanupTaskMissingEvent = 0xC0000010;

// Each task of the comma list ATasks (fields may be quoted; default extension "rsj", relative to
// the task folder) in turn; a missing file is reported (in a quiet run to the system log) and the
// next one tried; a run that ends with brError stops the list. The highest exit code goes to
// AHost. A cancel of the whole list stops the rest. Returns
// the end display's answer of the last run (ASelAction preselected in each): the after-run
// action, brOK, or brError when a run was cancelled; a failure is the exit code's business.
TBuResult RunRestoreTaskList(const QString &ATasks, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                             TRunHost &AHost, const std::function<void(const QString &)> &AReport,
                             const TRestoreLogging &ALogging = {}, int ASelAction = 0);

} // namespace kv
