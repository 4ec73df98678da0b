#pragma once
// What the start-up and the start dispatch ask of the main window. The program shell reaches the
// main window only through this interface; a program without a main window (the console build,
// a display-less start) plugs in THeadlessMainWindow.
#include "foundation/run/ModalResults.h"

#include <QString>

namespace kv {

struct TKvSettings;
struct TProgramIniEnvironment;
struct TProgramIniState;
struct TProgramPaths;
struct TStartOptions;
struct TEndState;
class TAutoBackupService;
class TRunDisplay;
class TRunEntries;

// What the program hands its main window once the settings are loaded: the window shows and
// edits them, runs tasks through Runs and writes the program ini file when it closes. Everything
// outlives the window's use of it (the program's main block owns it).
struct TMainWindowParts {
    QString IniName;
    const TProgramIniEnvironment *Env = nullptr;
    TKvSettings *Settings = nullptr;
    TProgramIniState *State = nullptr;
    const TProgramPaths *Paths = nullptr;
    const TStartOptions *Options = nullptr;
    TRunEntries *Runs = nullptr;
    TEndState *End = nullptr;
    TAutoBackupService *AutoBackups = nullptr; // the runner of the sixteen slots; null without one
    TRunDisplay *Display = nullptr; // where the runs show themselves, with the start's tray icon
};

class TMainWindowService
{
public:
    virtual ~TMainWindowService() = default;
    // False while the program has no main window: a start that would show it, an editor or the
    // start dialog is refused before anything else happens.
    [[nodiscard]] virtual bool Exists() const { return true; }
    // Whether the editor of a task file's kind exists (those of restore, verify and cleanup tasks
    // come before the main window).
    [[nodiscard]] virtual bool CanEditTask(const QString & /*AFileName*/) const { return Exists(); }
    // Called once before the start dispatch; a program without a main window ignores it.
    virtual void AttachProgram(const TMainWindowParts &AParts) { (void)AParts; }
    // Shows the main window or brings it to the front. The program stays until it is closed.
    virtual void ShowMainWindow() = 0;
    // Opens a task file in the editor of its kind (by extension: "vfj", "rsj", "cuj", else a
    // backup task). An empty name edits a new backup task.
    virtual void OpenTaskInEditor(const QString &AFileName) = 0;
    // Lists the backup task at the top of the task list and makes it current; false when the
    // file does not exist.
    virtual bool SetCurrentTask(const QString &AFileName) = 0;
    // Shows a log file (empty: the current log) and returns when it is closed. False when the
    // log does not exist or cannot be read; the caller reports it.
    [[nodiscard]] virtual bool ShowLog(const QString &ALogName) = 0;
    // A folder run found no default task: asks "Until now, no default task for one-click backup
    // was specified!" and lets the user choose a backup task file. Empty when the user declined,
    // and in a program without windows.
    [[nodiscard]] virtual QString SelectDefaultTask() { return {}; }
    // The log viewer around a run: closed before it, reloaded after it (a program without
    // windows has none).
    virtual void CloseLogView() {}
    virtual void UpdateLogView() {}
    // A stop request (SIGTERM, SIGINT) reached the resident program: it ends its event loop. A
    // program with windows also ends in a modal editor or dialog, without saving what is open.
    virtual void StopRequested();
    // The start dialog for a task: one of the answers below (modal results).
    virtual TModalResult ShowStartDialog(const QString &ATitle, const QString &AFileName) = 0;
    static constexpr TModalResult StartBackup = mrOk;
    static constexpr TModalResult StartCancelled = mrCancel;
    static constexpr TModalResult StartEditTask = mrYes;
    static constexpr TModalResult StartControlPanel = mrNo;
};

// The main window of a program without one: it says so on standard output, shows a log by
// printing it (an empty name: the program's default log), answers the start dialog with "control
// panel" and keeps the program running (resident for hand-overs) until it is asked to close.
class THeadlessMainWindow : public TMainWindowService
{
public:
    bool Exists() const override { return false; }
    void ShowMainWindow() override;
    void OpenTaskInEditor(const QString &AFileName) override;
    bool SetCurrentTask(const QString &AFileName) override;
    bool ShowLog(const QString &ALogName) override;
    TModalResult ShowStartDialog(const QString &ATitle, const QString &AFileName) override;
};

} // namespace kv
