#pragma once
// TWatchdogTray: the window program's host of an unattended start ("force"). It owns the
// monitoring cycle, the settings and, while the program runs in the background, the tray icon
// with its menu and popup. The window is made only when it is first asked for (the menu's "Edit
// monitoring", the popup, a start that cannot monitor or does not go to the background): a
// program at rest in the tray holds no window. Once made, the window shows and serves the same
// cycle, and the menu's entries act through it as the window's own tray menu does.
#include "watchdog/widgets/KvWatchdogForm.h"

#include <QObject>

#include <memory>

namespace kv {

class TWatchdogTray : public QObject, public TBackupRunHost, public TWatchLogSink
{
public:
    // Reads the settings; errors go to the log and standard error.
    explicit TWatchdogTray(const TWatchdogStart &Start);
    ~TWatchdogTray() override;

    // Starts monitoring and goes to the tray (with the start screen for a few seconds) when "Keep
    // running in background" is set and a tray is there; otherwise shows the window, minimised
    // when it would go to the background but no tray is there.
    void Start();
    [[nodiscard]] TMonitorCycle &Cycle() { return *m_cycle; }
    // The window, made at the first call.
    TfrmKvWatchdog &Window();
    [[nodiscard]] bool HasWindow() const { return m_window != nullptr; }
    [[nodiscard]] QMenu *TrayMenu() const { return m_menu.Menu; }
    // Saves through the window once it exists (its size and controls), else as the start read it.
    QString SaveSettingsQuietly();

    // TBackupRunHost, TWatchLogSink
    void SaveSettings() override;
    void ShowDestinationWarning(const QString &Text) override;
    void FolderStateChanged() override;
    void AddLine(const QString &Line) override;

private:
    void report(const QString &Text);
    bool toTray();
    void showWindow();
    void trayClicked();
    void connectMenu();
    void updateTray();

    TWatchdogStart m_start;
    TMonTaskList m_folders;
    TWatchdogConfig m_config;
    std::unique_ptr<TMonitorCycle> m_cycle;
    std::unique_ptr<TPendingAutoSave> m_autoSave;
    std::unique_ptr<TfrmKvWatchdog> m_window;
    std::unique_ptr<QWidget> m_startScreen;
    std::unique_ptr<QMenu> m_menuOwner;
    TWatchdogTrayMenu m_menu;
    // Lines for the window's log panel while there is none.
    QStringList m_pendingLog;
    QString m_lastSaveError;
    TTaskBarStatus m_trayShown = tbsOff;
    bool m_trayAdded = false;
};

} // namespace kv
