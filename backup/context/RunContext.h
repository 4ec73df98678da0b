#pragma once
// What the steps of a backup run work with besides its plan (RunPlan.h): the task, the run
// state, the log and the logged file operations, the display, the host, the control flags, the
// program environment and the command-line overrides; and what the end of the run leaves as its
// result. The run driver owns all of it; a step takes the context and the plan, never the run.
#include "backup/context/LoggedFileOps.h"
#include "backup/context/RunLog.h"
#include "backup/context/RunState.h"
#include "backup/task/BackupTask.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/RunInterfaces.h"

#include <QString>

#include <functional>

namespace kv {

struct TRunContext {
    BackupTask &Task;
    TBackupTaskSettings &Settings;
    TBackupRunState &State;
    RunLog &Log;
    LoggedFileOps &FileOps;
    TRunUi &Ui;
    TRunHost &Host;
    TRunControl &Control;
    const TProgramEnvironmentPtr &Environment;
    const TRunOverrides &Overrides;
    const int &Nr;                                   // the run's number (RunPlan::Nr)
    std::function<void(const QString &)> MailLine;   // a line of the mail report

    // A log line (at Level) that the mail report also gets.
    void LogMail(const QString &Text, TLogLevel Level = TLogLevel::Short) const
    {
        Log.WriteToLog(Level, Text);
        MailLine(Text);
    }
    void SetExitCode(TExitCode Code) const { Host.SetExitCode(Code, Nr); }
    // The run's status, with the user's cancel taken over (UpdateBuStatus).
    TBuStatus BuStatus() const { return UpdateBuStatus(State, Control); }
};

// What the end of a run leaves.
struct TRunResult {
    TBuResult Outcome = brError;
    // The run ended without a file error, a run-ending error or a cancel (FinishBackup): only
    // such a run may become the task's last backup.
    bool Complete = false;
    TStatusAnswer StatusResult;   // the end-of-run display's answer
    QString Summary;              // the summary lines of the log
    QString StatusText;           // the status line ("Failed" after a failed upload)
};

} // namespace kv
