#pragma once
// The entries that start a backup run: DoBackupJob runs a task file without the editor (command
// line, scheduled tasks, automatic backups, the progress window and tests all call it),
// StartDirectBackup runs the editor's task interactively, and the small services around a run:
// the archive name, the expanded destination text and the model side of the editor's
// archive-name placeholder button.
//
// A run is driven against three objects of its host: TRunHost (exit code, after-run action,
// tray), TRunUi (progress, questions, end-of-run display) and TRunControl (pause, cancel).
//
// Exit codes: 0 ok, 1 task file not found, 2 destination not reachable (also: held by another
// run), 3 source folder missing, 4 errors, 5 cancelled, 6 invalid task (also: a task file that
// cannot be read or is no task, an encrypting task without a stored password in a run that may
// not ask, a destination overlapping a source, a layout or archive name the run cannot use, and
// an incremental run that would clear a folder that is not its own).
#include "backup/context/RunLog.h"
#include "backup/context/RunState.h"
#include "backup/run/BackupRun.h"
#include "backup/task/BackupTask.h"
#include "foundation/run/RunInterfaces.h"

#include <QString>
#include <QThread>

#include <memory>

namespace kv {

class TBackupJob
{
public:
    // host, ui and control must outlive the job; services null: a run without the optional
    // services (each reports itself as not available when a task asks for it).
    TBackupJob(TRunHost &host, TRunUi &ui, TRunControl &control, TRunServices *services = nullptr);
    ~TBackupJob();
    TBackupJob(const TBackupJob &) = delete;
    TBackupJob &operator=(const TBackupJob &) = delete;

    // The log folder, the default log and the log's other program settings; a log host (event
    // log, error list, failure counter) when the program has one. Without this call a run takes
    // the folders of the program environment it starts with.
    //
    // Each run captures the program environment in effect when it starts (ProgramEnvironment.h)
    // and keeps it to its end, including the task file's reading and the log.
    void SetLogSettings(const RunLogSettings &settings, RunLogHost *logHost = nullptr);
    // What the command line sets for the next run.
    TRunOverrides Overrides;
    QString CmdZip;              // archive-name template; empty: the task's
    QString ReplSourceDir;       // source folder replacement: the task file keeps its status
    TTimePeriod CmdTmPeriod{tmOff};
    int CmdProtMode = -1;        // "logmode:" of the command line
    // The automatic backup of the main window a run with Nr >= 1 belongs to.
    std::optional<TAutoRunInfo> Auto;

    // Runs the task file ATaskPath with the interaction mode InterAct. Nr: the number (from 1)
    // of the automatic backup the file belongs to, else 0. Sets the exit code through the host
    // and returns the run's result (brError when the file is missing or cannot be read, or the
    // run did not reach its end-of-run display; brRepeat to be called again).
    TBuResult DoBackupJob(int Nr, TInteraction InterAct, QThread::Priority Priority, const QString &ATaskPath);

    // Interactive run of ATaskName (iaPrompt): the archive-name questions of layout 4, the run
    // (again while it asks for a repeat), the status update, the after-run action through the
    // host. Returns the last result; brError when the start was refused. With Overrides.DoBackup
    // false ("Simulate backup ...") the run only reports what it would copy and the task file
    // keeps its state. ASettingsFile, when given, holds the settings to run (the editor's unsaved
    // state, written beside): the run is still ATaskName's, in its log title and status.
    TBuResult StartDirectBackup(const QString &ATaskName, const QString &ASettingsFile = QString());

    // The status of the last run (bsOK unless it was stopped): a list of tasks stops otherwise.
    [[nodiscard]] TBuStatus BuStatus() const { return m_buStatus; }
    // The log file of the last run.
    [[nodiscard]] QString LastLogFile() const { return m_lastLogFile; }
    // What the last run reported at its end (its status text), or, for a run that ended before,
    // its last error line; empty when it reported neither.
    [[nodiscard]] QString OutcomeText() const { return m_outcomeText; }
    // The task of the last run (as loaded and updated).
    [[nodiscard]] const BackupTask &Task() const { return *m_task; }

private:
    TBuResult runLoaded(int Nr, TInteraction InterAct, const QString &ATaskPath);
    // Captures the program environment of the run that starts.
    void startRun();
    void openLog(bool prompt);

    TRunHost &m_host;
    TRunUi &m_ui;
    TRunControl &m_control;
    TRunServices *m_services;
    TRunServices m_noServices;
    RunLogSettings m_logSettings;
    bool m_logSettingsGiven = false;
    TProgramEnvironmentPtr m_environment;
    RunLogHost *m_logHost = nullptr;
    std::unique_ptr<RunLogHost> m_defaultLogHost;
    std::unique_ptr<BackupTask> m_task;
    std::unique_ptr<RunLog> m_log;
    TBuStatus m_buStatus = bsOK;
    QString m_lastLogFile;
    QString m_outcomeText;
    QString m_zipName;
};

// The library entry in one call: a TBackupJob with the given objects runs ATaskPath.
TBuResult DoBackupJob(TRunHost &host, TRunUi &ui, TRunControl &control, int Nr, TInteraction InterAct,
                      QThread::Priority Priority, const QString &ATaskPath);

// The archive name of a task (MakeZipName of BackupTask.h) with the volume of its source folders.
[[nodiscard]] QString MakeZipName(const BackupTask &Task, const QString &zs);

// The task's local destination with placeholders expanded; empty for FTP tasks.
[[nodiscard]] QString GetDestinationText(const BackupTask &Task);

// The archive-name field after a placeholder was chosen: layout 5 "<root directory>-" +
// Placeholder; otherwise Placeholder replaces the selection (SelStart, SelLength) of Field.
[[nodiscard]] QString InsertZipPlaceholder(const QString &Field, int SelStart, int SelLength,
                                           const QString &Placeholder, int DestMode);

// Whether the window that was in front before the run gets the focus back at its end: there is
// one, the main window's status style puts the program behind, and no session end follows.
[[nodiscard]] bool LastAppToFrontWanted(bool HavePreviousWindow, bool StatusBehind, bool DownTask);

// A program before or after is enabled in either wait word.
[[nodiscard]] bool ExtActive(int PreFlags, int PostFlags);

// What the task file records as the run's result ("LastResult"): a run that ended with any exit
// code but success (a missing source or destination, errors, a cancel) is a failed run (brError),
// whatever after-run action it chose; the task's panels show it as failed.
[[nodiscard]] TBuResult RecordedRunResult(TBuResult AResult, int AExitCode);

} // namespace kv
