#pragma once
// The program's backup run: the run entries with the real backup of a task file (the library
// entry TBackupJob::DoBackupJob) and the restore, verify and cleanup runs, reporting to the
// program's exit code and end state.
//
// Where a run shows itself is the business of a TRunDisplay: without a display the console
// (TConsoleRunDisplay); with one the program plugs in a display that runs the job in a thread of
// its own beside the progress window.
#include "backup/run/BackupRun.h"
#include "foundation/run/RunInterfaces.h"
#include "shell/MainWindowService.h"
#include "shell/RunEntries.h"

#include <functional>
#include <memory>
#include <mutex>

namespace kv {

struct TEndState;
struct TStartOptions;

// Shows a backup run and runs it.
class TRunDisplay
{
public:
    using TRunJob = std::function<TBuResult(TRunUi &)>;
    virtual ~TRunDisplay() = default;
    // Runs AJob against the display for the interaction mode AInterAct and returns its result.
    // AControl is the run's pause and cancel state, which the display's buttons set.
    virtual TBuResult Run(TInteraction AInterAct, TRunControl &AControl, const TRunJob &AJob) = 0;
    // The run in the program's tray icon, called from the run's thread; the console has none.
    virtual void StartIconAnimate(char AId) { (void)AId; }
    virtual void SetProgressInfo(const QString &AAction, const QString &AName, int AProgress)
    {
        (void)AAction, (void)AName, (void)AProgress;
    }
    // The program's icon for the run kind AKind ('B', 'C', 'V', 'R'), put up again with the
    // balloon AInfoTitle/AInfoText (none when the title is empty); called from the GUI thread.
    virtual void AddTaskbarIcon(char AKind, const QString &AInfoTitle, const QString &AInfoText)
    {
        (void)AKind, (void)AInfoTitle, (void)AInfoText;
    }
    // A balloon on the icon, or the icon with the balloon.
    virtual void ShowNotification(const QString &AInfoTitle, const QString &AInfoText)
    {
        (void)AInfoTitle, (void)AInfoText;
    }
    virtual void RemoveTaskbarIcon() {}
    // The end display of the last run was answered with "Log"; cleared by the call.
    virtual bool TakeLogRequest() { return false; }
};

// What a run display takes from the start: the options that concern the progress window.
struct TRunDisplayOptions {
    int Instance = 0;  // "xinst:" of a parallel child
    bool Sound = true; // false with "nosound"
    int WaitTime = -1; // "wait:", else the view setting
    bool Dark = false;               // "dark": the dark style
    bool FollowDesktopStyle = false; // setting DarkMode: the desktop's dark preference chooses it
};

// Makes the display of the program's backup runs; null: the console.
using TRunDisplayFactory = std::function<std::unique_ptr<TRunDisplay>(const TRunDisplayOptions &)>;

// The line that ends a backup run that did not succeed: the task, the exit code and its meaning
// (not for a destination the outcome names as there: "The destination ..."), what the run
// reported (AOutcome, may be empty) and the log file (empty: none was written).
[[nodiscard]] QString RunFailureText(const QString &ATaskPath, int AExitCode, const QString &AOutcome,
                                     const QString &ALogFile);

// Progress and questions on the console (foundation/run/ConsoleRunUi.h); the job runs in the caller.
class TConsoleRunDisplay : public TRunDisplay
{
public:
    TBuResult Run(TInteraction AInterAct, TRunControl &AControl, const TRunJob &AJob) override;
};

// The parts of a run this program provides beyond the defaults: the lock marker in the settings
// folder and, with a window, the log viewer around the runs. The log that the end window's "Log"
// asks for is noted while the run works and shown when it is over, after the task file was
// written, the mail report sent and the destination released: never over a running run.
class TProgramRunServices : public TRunServices
{
public:
    // AWindow (null: a console program) must outlive the services.
    explicit TProgramRunServices(const QString &ASettingsDir, TMainWindowService *AWindow = nullptr)
        : m_settingsDir(ASettingsDir), m_window(AWindow)
    {
    }
    [[nodiscard]] QString UserDataDir() const override { return m_settingsDir; }
    // Notes the log (any thread); AfterRun shows it.
    void ShowLog(TRunContext &Ctx, const QString &LogFile) override;
    void NoteLog(const QString &ALogFile);
    // Before a run: an open viewer is closed, the run is about to write a log.
    void BeforeRun();
    // After a run: the noted log is shown, else an open viewer reads its file again.
    void AfterRun();

private:
    QString m_settingsDir;
    TMainWindowService *m_window;
    std::mutex m_logMutex;
    bool m_logAsked = false;
    QString m_logFile;
};

class TBackupRunEntries : public TUnavailableRunEntries
{
public:
    // AOptions, AEnd, ADisplay and AServices must outlive the entries. The command line's
    // archive name, time slot, log mode, backup folder, drive and folder replacement and backup
    // mode apply to every run.
    TBackupRunEntries(TRunMessages &AMessages, const TStartOptions &AOptions, TEndState &AEnd, TRunDisplay &ADisplay,
                      TRunServices &AServices);

    TBuResult DoBackupJob(int Nr, TInteraction InterAct, QThread::Priority Priority, const QString &ATaskPath,
                          TAutoRunInfo *AAuto = nullptr) override;
    TBuResult RunCleanupTaskList(const QString &ATasks, int SelAction, TInteraction IaMode) override;
    [[nodiscard]] TBuStatus BuStatus() const override { return m_buStatus; }
    [[nodiscard]] bool RunActive() const override { return m_activeRuns > 0; }
    // The log viewer around the runs (null: none, as in the console program); must outlive them.
    void SetLogViewer(TProgramRunServices *AViewer) { m_viewer = AViewer; }
    // The verify task files of the list, one after the other until one does not start.
    TBuResult RunVerifyTaskList(const QString &ATasks, int SelAction, TInteraction IaMode) override;
    TBuResult RunRestoreTaskList(const QString &ATasks, int SelAction, TInteraction IaMode) override;

private:
    // The task files of a comma list (fields may be quoted), expanded with AExtension.
    [[nodiscard]] static QStringList listedTaskFiles(const QString &ATasks, const QString &AExtension);
    // A listed task file is missing: its exit code, the system log in unattended runs, the box.
    void reportMissingTask(const QString &AFile, quint32 AEventId, TInteraction IaMode);
    // What a restore or cleanup run calls with its log when "Log" was pressed at its end: the
    // log is noted for the viewer (nothing without one).
    [[nodiscard]] std::function<void(const QString &)> logNote() const;
    // Runs AJob on the display while the session end is blocked, with the log viewer closed
    // before and the log asked for at its end shown after. ARunLog: where the job leaves its log
    // file, for runs that do not note the log themselves.
    TBuResult runBlocked(TInteraction AInterAct, TRunControl &AControl, const TRunDisplay::TRunJob &AJob,
                         const QString *ARunLog = nullptr);

    const TStartOptions &m_options;
    TEndState &m_end;
    TRunDisplay &m_display;
    TRunServices &m_services;
    TProgramRunServices *m_viewer = nullptr;
    int m_activeRuns = 0;
    TBuStatus m_buStatus = bsOK;
};

} // namespace kv
