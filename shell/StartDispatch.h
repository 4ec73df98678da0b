#pragma once
// What a run of Kelvex is, decided once after start-up: show a log, run cleanup, verify or
// restore tasks, run backup tasks unattended (in sequence, or in parallel child processes), run
// the due automatic backups, or the interactive start. Every run reports through the program's
// exit code; the result of a command-line run becomes the end action of the session unless the
// "erractions" mask cancels it.
#include "foundation/program/BuConsts.h"
#include "shell/CommandLine.h"
#include "shell/ExitCode.h"

#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace kv {

class TAutoBackupService;
class TMainWindowService;
class TRunDisplay;
class TRunEntries;
class TRunMessages;

// The weekly update check as the dispatch starts it. The check itself needs the network and a
// window to ask in, so it belongs to the window program; a program without it passes none.
class TUpdateChecks
{
public:
    virtual ~TUpdateChecks() = default;
    // Starts the weekly check when the settings and the command line allow it and it is due;
    // the result is reported later from the event loop.
    virtual void CheckForUpdateAuto() = 0;
    // True from the start of a check until its result has been reported.
    [[nodiscard]] virtual bool IsUpdating() const = 0;
    // Tells a running check to stop; it then ends without a report.
    virtual void StopUpdateCheck() = 0;
};

// What a program's update check takes from the start.
struct TUpdateCheckStart {
    QString ConfigName;     // "Kelvex.cfg" with the update settings
    QString ProgramDir;     // where the update server's root certificate may lie
    QString ProgramVersion;
    bool Allowed = true;    // false with "noupdate"
    int StartupDelay = 10;  // seconds after a wake from sleep before the check
};
using TUpdateChecksFactory = std::function<std::unique_ptr<TUpdateChecks>(const TUpdateCheckStart &)>;

// The erractions test: true when the exit code is 5 or the mask is 0; false when a bit of the
// mask names the exit code; true otherwise.
[[nodiscard]] bool ActionAllowed(const TEndState &AState, int AExitCode);

// The end action of a command-line run with result AResult (a TBuResult). LogOffMode and
// SuspendMode are reset; when ActionAllowed, AResult is not 0 and AllowAction: 1 shutdown (the
// idle shutdown when AIdleOff), 2 log off, 3 standby, 4 hibernation. DownTask := LogOffMode is not
// dmNone. Returns the suspend mode to carry out at once (smNone for none).
TSuspendMode ApplyRunResult(TEndState &AState, int AResult, bool AIdleOff, int AExitCode);

// The options that pass a run's priority, interaction mode and starter on to a child process:
// "-prompt:wait|delay|quiet|error|silent", "-speed:fast|slow", "-startapp:scheduler|kvmailsafe|
// kvstarter|kvplaner|kvmon", each led by a blank.
[[nodiscard]] QString ChildRunOptions(QThread::Priority APriority, TInteraction AIaMode, int AStartedBy);

// The comma list of tasks, split outside double quotes, each unquoted and trimmed.
[[nodiscard]] QStringList SplitTaskList(const QString &ATasks);

// True when the dispatch would show the main window, an editor or the start dialog for this
// command line: no run kind (force, an end action, restore, verify, clean, showlog, auto) was
// asked for and the tasks are not automatic backups ("#").
[[nodiscard]] bool StartShowsWindows(const TStartOptions &AOptions);

// The file of a task named on the command line: placeholders expanded; a relative name that
// exists as a file relative to the current folder (with ADefaultExt added unless present) is taken
// from there, any other is made absolute against the task folder (ExpandTaskFileName). Empty for
// an empty name.
[[nodiscard]] QString CommandLineTaskFile(const QString &ATask, const QString &ADefaultExt);

// Why an interactive start cannot offer anything for its first task ATask (as named on the command
// line): a restore, verify or cleanup task file that does not exist ("File ... not found!", exit
// code 1) or a file that is no task ("has no section "Global"", exit code 6). Empty when the start
// may go on; AExitCode is then left alone.
[[nodiscard]] QString InteractiveTaskError(const QString &ATask, int &AExitCode);

// What the dispatch works with besides the command line.
struct TDispatchContext {
    QString ProgramFile;     // the executable, started again for parallel runs
    QString IniName;         // the program ini file
    QString CmdLogDir;       // the log folder named on the command line (or derived from "ini:")
    quint8 StartFlags = 0;
    bool IsBatch = false;    // started by the scheduler: unattended runs default to quiet
    bool AutoTasksActive = false; // an automatic backup is configured
    int StartupDelay = 10;   // seconds before the automatic backups of an "auto" start
    TRunDisplay *Display = nullptr;  // the tray icon and its balloons; null: none
    TUpdateChecks *Updates = nullptr; // the weekly update check; null: none
};

class TStartDispatch
{
public:
    TStartDispatch(TStartOptions &AOptions, TEndState &AEnd, const TDispatchContext &AContext,
                   TRunEntries &ARuns, TMainWindowService &AWindow, TRunMessages &AMessages);

    // Runs the one dispatch case. True when the program stays (the main window is shown or it
    // waits resident for tasks); false when it is to end.
    bool Dispatch();

    // A task handed over by a second instance (AMode 1: show it, else edit it).
    void OpenHandedOverTask(int AMode, const QString &AFileName);
    // An automatic start handed over by a second instance: the slots due at start run once, after
    // the run in progress (never inside it). While this instance's own automatic start runs them,
    // the hand-over is that same start.
    void RunHandedOverAutoStart();

    // Runs backup tasks: mode 1 the task files of the comma list ATasks ("#" all automatic
    // backups, "#n" automatic backup n); mode 0 the automatic backups due at start. Returns the
    // last run's result.
    TBuResult RunBackupTasks(const QString &ATasks, int AMode, QThread::Priority APriority, TInteraction AInterAct);

    bool BackupIsRunning() const { return m_backupIsRunning; }

    // The runner of the automatic backups ("#", "#n" and the start in automatic mode); null: the
    // program has none, such starts end with an error.
    void SetAutoBackups(TAutoBackupService *AAutoBackups) { m_autoBackups = AAutoBackups; }

private:
    void runPendingAutoStart();
    void prepare();
    // The task of a folder run that names none: the settings' default task when its file exists,
    // else the one the window program lets the user choose (stored as the new default); empty
    // when there is none.
    QString folderRunTask(TInteraction AInterAct);
    bool finish();
    bool runParallel();
    bool runSequential();
    bool runAutomatic();
    bool interactiveStart();
    void applyResult(int AResult);
    // The tray icon of the run kind AKind with the balloon of the run (AAction and the task list).
    void addRunIcon(char AKind, const QString &AAction);
    void addTaskbarIcon(char AKind, const QString &AInfoTitle, const QString &AInfoText);
    void showNotification(const QString &AInfoText);
    void checkForUpdateAuto();
    // The end of an automatic start waits for a running update check, at most 100 steps of 100 ms.
    void waitForUpdateCheck();
    // The end action of the command line is dropped when the "erractions" mask names the exit
    // code, also where the run itself could not choose one (parallel runs, "#" lists, restart).
    // True when it was dropped.
    bool cancelEndActionOnMaskedError();

    TStartOptions &m_options;
    TEndState &m_end;
    TDispatchContext m_context;
    TRunEntries &m_runs;
    TMainWindowService &m_window;
    TRunMessages &m_messages;
    TAutoBackupService *m_autoBackups = nullptr;
    bool m_backupIsRunning = false;
    bool m_idleOff = false;
    QString m_openTaskName; // handed over while a run was active
    bool m_autoStartPending = false; // an automatic start handed over, waiting for a run to end
    QTimer m_autoStartRetry;
};

} // namespace kv
