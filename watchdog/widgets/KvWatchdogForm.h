#pragma once
// TfrmKvWatchdog: the watchdog's main window. It shows the monitored folders with their task's
// settings, the interval controls, the countdown and pending files, the log panel, the settings
// and tray menus, and the tray icon. The cycle, the settings file and the folder rules are
// watchdog/MonitorCycle and watchdog/WatchdogSettings; this form copies their state into its
// widgets and forwards its events. Boxes and questions go through the dialog service; the task
// file dialog, the list-item dialog and the editor start are replaceable for tests.
//
// Where no tray exists, "Keep running in background" minimises the window instead of hiding it.
#include "foundation/run/ModalResults.h"
#include "watchdog/MonitorCycle.h"
#include "watchdog/WatchdogStart.h"

#include <QWidget>

#include <functional>
#include <memory>

class QMenu;
class QAction;
class QTimer;

namespace Ui {
class TfrmKvWatchdog;
}

namespace kv {

class TSelectListItemDialog;
class TShowFilterDialog;
class TStartScreen;
class TListSelectDialog;

// The monitoring a window shows when it is made for a cycle that already runs (the tray host's):
// the folders, the cycle, the settings as loaded, the keeper of the pending lists, and the way
// to the tray (true: the window may hide; false: no tray, it minimises).
struct TWatchdogShared {
    TMonTaskList &Folders;
    TMonitorCycle &Cycle;
    const TWatchdogConfig &Config;
    TPendingAutoSave &AutoSave;
    std::function<bool()> ToTray;
};

class TfrmKvWatchdog : public QWidget, public TBackupRunHost, public TWatchLogSink
{
    Q_OBJECT
public:
    explicit TfrmKvWatchdog(const TWatchdogStart &Start, TWatchClock Clock = {}, QWidget *parent = nullptr);
    // The window of a cycle that runs already: it reads no settings and owns neither the cycle
    // nor the tray icon.
    TfrmKvWatchdog(const TWatchdogStart &Start, const TWatchdogShared &Shared, QWidget *parent = nullptr);
    ~TfrmKvWatchdog() override;

    [[nodiscard]] TMonitorCycle &Cycle() { return *m_cycle; }
    [[nodiscard]] TMonTaskList &Folders() { return m_folders; }
    [[nodiscard]] QMenu *SettingsMenu() const { return pmSettings; }
    [[nodiscard]] QMenu *TaskbarMenu() const { return pmTaskbar; }
    [[nodiscard]] const QString &IniName() const { return m_start.IniName; }
    [[nodiscard]] QString AutostartFile() const;

    bool GoStandby = false;
    bool WNotes = true;
    // An unattended start ("force") shows no box: what would be shown is logged and written to
    // standard error. Once the window is shown on a screen the user is there; on a platform
    // without a screen (NoScreen) nobody ever is.
    bool Unattended = false;
    bool NoScreen = false;

    // Shows the window, or, with "force", starts monitoring and goes to the tray (or, without a
    // tray, to the task bar) when "Keep running in background" is checked.
    void CheckForce();
    // The tray popup with the monitored folders, the status lines and the pending files.
    void ShowTrayInfo();
    // A line to the log panel (and to the log file while one is open).
    void AddLog(const QString &Line);

    // TBackupRunHost, TWatchLogSink
    void SaveSettings() override;
    // Writes the settings file; a failure is logged (once until a save works again), never shown.
    // Returns the error text.
    QString SaveSettingsQuietly();
    void ShowDestinationWarning(const QString &Text) override;
    void FolderStateChanged() override;
    void AddLine(const QString &Line) override;

    // Replaceable for tests: the task file dialog (empty: cancelled), the list-item dialog (the
    // chosen position or -1) and the start of the editor (its exit code; negative when it could
    // not be started).
    std::function<QString(const QString &Title, const QString &Start, const QString &Filter)> ChooseFile;
    std::function<int(QPoint Pos, const QString &Title, const QString &Desc, const QStringList &Items)> SelectListItem;
    std::function<int(const QString &Program, const QStringList &Args)> RunEditor;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setUp();
    void buildMenus();
    void connectControls();
    void loadSettings();
    void applyIntervalControls(const TIntervalControls &c);
    void syncInterval();
    void updateFromCycle();
    void updateTray();
    // The log lines that came since the last flush go into the log panel in one piece.
    void flushLog();
    void RefreshDirList();
    void ShowTaskInfo(int Index);
    void ClearTaskInfo();
    void UpdateQuitButton();
    void checkFoldersOnShow();
    [[nodiscard]] int selectedIndex() const;

    void btnAddClick();
    void btnRemoveClick();
    void bbEditClick();
    void bbFilterClick();
    void sbViewFilesClick();
    void bbStartClick();
    void bbStopClick();
    void bbQuitClick();
    void bbCopyClick();
    void bbShowLogClick();
    void pmiStartupClick(bool Checked);
    void pmiInfoClick();
    void pmiStartStopClick();
    void pmiQuitClick();
    void lbDirsItemChanged(int Row);
    bool writeAutostart();
    void startScreenDone();

    std::unique_ptr<Ui::TfrmKvWatchdog> ui;
    TWatchdogStart m_start;
    TMonTaskList m_ownFolders;
    TMonTaskList &m_folders;
    std::unique_ptr<TMonitorCycle> m_ownCycle;
    TMonitorCycle *m_cycle = nullptr;
    TWatchdogConfig m_config;
    // Set for the window of a running cycle: its settings were read, its tray is elsewhere.
    bool m_shared = false;
    std::function<bool()> m_toTray;
    QMenu *pmSettings = nullptr;
    QMenu *pmTaskbar = nullptr;
    TShowFilterDialog *m_filterDialog = nullptr;
    TStartScreen *m_startScreen = nullptr;
    TListSelectDialog *ChangedFiles = nullptr;
    QTimer *tmStart = nullptr;
    // Log lines not in the panel yet: added at most every 100 ms, and not at all while the window
    // is hidden (a hidden panel would lay out every line of a burst of copies for nobody).
    QStringList m_pendingLog;
    QTimer *tmLog = nullptr;
    TTaskBarStatus m_trayShown = tbsOff;
    bool m_trayAdded = false;
    bool m_refreshing = false;
    bool m_shownOnce = false;
    QSize m_designSize;
    std::unique_ptr<TPendingAutoSave> m_ownAutoSave;
    TPendingAutoSave *m_autoSave = nullptr;
    QString m_lastSaveError;
    QString m_shownSaveError;

public:
    QAction *pmiStartup = nullptr;
    QAction *pmiDefaultSize = nullptr;
    QAction *pmiHelp = nullptr;
    QAction *pmiInfo = nullptr;
    QAction *pmiKelvane = nullptr;
    QAction *pmiStartImm = nullptr;
    QAction *pmiStartStop = nullptr;
    QAction *pmiProg = nullptr;
    QAction *pmiQuit = nullptr;
};

// The tray icon of a state: grey off, green waiting, crimson with pending files.
[[nodiscard]] QIcon WatchdogTrayIcon(TTaskBarStatus Status);

// The tray menu's entries with the objectNames of the design, shared by the window and the tray
// host; ShowCycleInTrayMenu enables and names them for the cycle's state.
struct TWatchdogTrayMenu {
    QMenu *Menu = nullptr;
    QAction *Kelvane = nullptr;
    QAction *StartImm = nullptr;
    QAction *StartStop = nullptr;
    QAction *Prog = nullptr;
    QAction *Quit = nullptr;
};
[[nodiscard]] TWatchdogTrayMenu BuildWatchdogTrayMenu(QWidget *Parent);
void ShowCycleInTrayMenu(const TWatchdogTrayMenu &Menu, const TMonitorCycle &Cycle);

// Adds the tray icon of Owner for the cycle's state, with its notification texts when Notes, the
// context menu Menu and Clicked for a left click.
bool AddWatchdogTrayIcon(QObject *Owner, TTaskBarStatus Status, const QString &ProgVersName, bool Notes, QMenu *Menu,
                         const std::function<void()> &Clicked);
// The tray icon's picture and tip for the cycle's state; Shown holds the state last drawn.
void UpdateWatchdogTrayIcon(QObject *Owner, TTaskBarStatus &Shown, const TMonitorCycle &Cycle, const QString &ProgVersName);
void DeleteWatchdogTrayIcon(QObject *Owner);
// The tray popup with the monitored folders, the status lines and the pending files, near the
// task bar; its answer (mrCancel: closed). Scale: the window whose resolution sizes the distance.
TModalResult ShowWatchdogTrayInfo(const QString &ProgVersName, TMonitorCycle &Cycle, const QWidget *Scale);

// The autostart entry and its writing ("-hide -force"): 0 or the error code.
[[nodiscard]] QString WatchdogAutostartFile();
int WriteWatchdogAutostart(const TWatchdogStart &Start);

} // namespace kv
