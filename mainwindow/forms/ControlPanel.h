#pragma once
// The window program's main window service: the "Control Panel" (TBuMainForm) over the program
// settings the start loaded, the splash screen of the start, the program ini file written back
// when the window closes, the end of the session (the backups due at log-off before it) and the
// tray icon while the program waits in the background. Restore, verify and cleanup tasks, the
// start dialog and the start's log viewer stay with TWindowMainService.
#include "mainwindow/autobackup/AutoTask.h"
#include "mainwindow/model/EditorEntries.h"
#include "mainwindow/model/RvcListPage.h"
#include "taskeditor/model/EditorHost.h"
#include "shell/MainWindowService.h"
#include "shell/SessionEnd.h"
#include "shell/widgets/TrayIcon.h"
#include "shell/widgets/WindowMainService.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace kv {

class TAutoTaskList;
class TBuMainForm;
class TStartScreen;
struct TAutoPageServices;
struct TToolsPageServices;
struct TBackupPageServices;
struct TSchedulerPageServices;
struct TMainMenuServices;
struct TMainWindowServices;

class TControlPanel : public TWindowMainService, public TSessionHost, public TTrayHost, public TEditorHost
{
public:
    explicit TControlPanel(TTaskEditorEntries AEditor = {});
    ~TControlPanel() override;

    [[nodiscard]] bool Exists() const override { return true; }
    void AttachProgram(const TMainWindowParts &AParts) override;
    void ShowMainWindow() override;
    bool SetCurrentTask(const QString &AFileName) override;
    // A log asked for at the end of a run: beside the window (not modal) while the window or its
    // icon lives; modal in a program that ends after its run.
    bool ShowLog(const QString &ALogName) override;
    void CloseLogView() override;
    void UpdateLogView() override;

    // Everything the window, its pages and menus are given by the program (the window fills in
    // only what it has itself): assembled here alone. Empty without the program's settings.
    [[nodiscard]] TMainWindowServices WindowServices();
    // The window once shown; null before.
    [[nodiscard]] TBuMainForm *Form() const { return m_form.get(); }
    [[nodiscard]] TStartScreen *Splash() const { return m_splash.get(); }
    // Writes the program ini file; a failure is shown in an error box. True when it was written.
    bool WriteSettings();

    // The session end: the slots due at log-off through the program's runner (mode 2).
    int RunLogoffBackups() override;
    void SaveSettings() override { (void)WriteSettings(); }
    void EndProgram() override;
    // SIGTERM or SIGINT: the settings are written, open modal editors and dialogs close as
    // cancelled (no question, nothing saved) and every event loop ends.
    void StopRequested() override;
    void SuspendSystem(TSuspendMode Mode) override;

    // The tray menu: a slot list ("#0", "#n") through the program's runner, then the chosen
    // standby; the end items through the session end; "Quit program" ends as the session end does.
    void RunBackupTasks(const QString &Tasks, TSuspendMode Suspend) override;
    [[nodiscard]] bool SlotTaskNames(QStringList &ANames) const override;
    void EndAction(TTrayEndAction Action) override;
    void ShowInfo(int Which) override;
    void QuitProgram() override { EndProgram(); }
    [[nodiscard]] QString SchedulesText() const override;
    // The companion programs and the user's programs, as in the window's utilities menu.
    void FillUtilitiesMenu(QMenu *AMenu) override;
    // The tray's "Restore", "Verify" and "Cleanup" menus: "Open dialog ..." makes a new task of
    // the kind from the current backup task; the entries are the kind's list, opened in its editor.
    void OpenToolDialog(int Kind) override;
    [[nodiscard]] QStringList ToolHistory(int Kind) const override;
    void OpenToolFromHistory(int Kind, const QString &AEntry) override;
    // Default window places and sizes, the window at 50, 50 in its designed size, the autostart
    // entry written again.
    void ResetProgram() override;
    // The editor's host: a saved task goes to the top of the list; the slots it names, the free
    // slot and the wizard's schedule are the window's automatic backups.
    void AddBackupTask(const QString &AFileName) override;
    [[nodiscard]] QList<int> AutoTaskSlotsOf(const QString &AFileName) const override;
    void SetAutoTaskFile(int ASlot, const QString &AFileName) override;
    [[nodiscard]] bool UsedByAlternatingSchedule(const QString &AFileName) const override;
    [[nodiscard]] int GetFreeAutoTask() const override;
    void SetAutoTask(const TBackupTask &ATask) override;
    // The editor's "Time schedule": a free slot for the task, or the slot it has, on the page.
    bool AddSchedule(QPoint APos, const QString &ATaskName, bool ANoPrompt) override;
    void ShowAutoBackups(int ASlot) override;
    [[nodiscard]] QList<QPair<int, QString>> AutoTaskNames() const override;
    // The window's and the tray's "Check for update ...".
    void CheckForUpdate() override;
    // The icon once the window went to the background; null before.
    [[nodiscard]] TTrayIcon *Tray() const { return m_tray.get(); }
    // Null until the program is attached with its end state.
    [[nodiscard]] TSessionEnd *SessionEnd() const { return m_sessionEnd.get(); }
    // The session manager's question (commitDataRequest): true when the session may end; false
    // refuses it once, the backups due at log-off then run from the event loop and the program
    // ends, carrying out the log-off itself.
    bool CommitDataRequest();
    // Tests replace what the page starts and asks.
    std::function<void(TBackupPageServices &)> AdjustPage;
    std::function<void(TAutoPageServices &)> AdjustAuto;
    std::function<void(TToolsPageServices &)> AdjustTools;
    // Now (default: the system clock): where the wizard's time of day falls.
    TClock Clock;

private:
    // The window, made once (hidden); false without the program's settings.
    bool ensureForm();
    // The scheduled-task wizard for a restore, verify or cleanup task; empty without a scheduler.
    std::function<bool(TRvcKind, const QString &)> newScheduledRvcTask();
    // The wizard for a backup task (a list of task files); empty without a scheduler.
    std::function<bool(const QString &)> newScheduledBackupTask();
    void closeSplash();
    // The window lives: the program's runner runs the timed slots from now on.
    void attachRunner();
    // The log viewer of the window's pages and the tray (a missing log asks for another).
    bool showLog(const QString &ALogName);
    // The window at its saved place and size ("Kelvex.ini").
    void placeWindow();
    // The scheduled-task page over the program's scheduler (empty without one).
    TSchedulerPageServices schedulerServices();
    // The menus' places and viewers.
    TMainMenuServices menuServices();
    bool closeRequested();
    // Ends the event loop once no run is left: a run's progress window refuses to close while
    // its run goes on, which would refuse the quit.
    void quitAfterRuns();
    // Rewrites or removes the session's autostart entry for the slots and the keep-running box.
    void updateAutostartLink();
    void connectSessionManager();
    // The window was hidden: the icon with the slots' menu and the balloon that says so.
    void stayInTray();

    TTaskEditorEntries m_editor;
    TMainWindowParts m_parts;
    std::unique_ptr<TAutoTaskList> m_slots;
    std::unique_ptr<TBuMainForm> m_form;
    std::unique_ptr<TStartScreen> m_splash;
    QString m_pendingTask;
    std::unique_ptr<TSessionEnd> m_sessionEnd;
    std::unique_ptr<TTrayIcon> m_tray;
    std::unique_ptr<class TProgramMenuActions> m_actions;
    QTimer m_quitCheck;
    // Shared: the list is made where its header may be included.
    std::shared_ptr<class TLanguageList> m_languages;
    // Receives the application's signals and the idle call: both end with the panel.
    QObject m_receiver;
};

} // namespace kv
