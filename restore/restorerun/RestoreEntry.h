#pragma once
// The entry of restore task files for the command line, the main window and scheduled runs: runs
// each task of a comma list and reports its exit code to the host.
#include "backup/context/RunLog.h"
#include "foundation/run/RunInterfaces.h"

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
};

// Runs one restore task file (AFileName, already expanded). Returns the exit code (TaskNotFound
// when the file is missing, InvalidTask when it cannot be run as written, else that of
// TRestoreRun::Execute);
// AReport receives the line that ends a run that did not succeed. The run writes the task's log
// and sends its mail report; a run that did not start logs and mails why.
TExitCode StartRestore(const QString &AFileName, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                       const std::function<void(const QString &)> &AReport, const TRestoreLogging &ALogging = {});

// Each task of the comma list ATasks (default extension "rsj", relative to the task folder) in
// turn; the highest exit code goes to AHost. A cancel of the whole list stops the rest.
TBuResult RunRestoreTaskList(const QString &ATasks, TInteraction AIaMode, TRunUi &AUi, TRunControl &AControl,
                             TRunHost &AHost, const std::function<void(const QString &)> &AReport,
                             const TRestoreLogging &ALogging = {});

} // namespace kv
