#include "watchdog/widgets/WatchdogTray.h"

#include "watchdog/HeadlessWatchdog.h"

#include "foundation/system/InitProg.h"
#include "foundation/text/ExtSysUtils.h"
#include "shell/widgets/StartDlg.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/WindowPlacement.h"
#include "watchdog/widgets/ShowHint.h"
#include "watchdog/widgets/WdStart.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QTimer>

namespace kv {

namespace {

constexpr int StartScreenMs = 3000;

} // namespace

TWatchdogTray::TWatchdogTray(const TWatchdogStart &Start) : m_start(Start)
{
    m_cycle = std::make_unique<TMonitorCycle>(m_folders, *this, *this, [] { return QDateTime::currentDateTime(); });
    m_cycle->ProgVersName = Start.ProgVersName;
    m_cycle->Run().LogDir = Start.Main.LogDir;
    m_cycle->ReportError = [this](const QString &Text) { report(Text); };
    m_cycle->ReportNotice = WatchdogConsoleLine;
    m_folders.setLog([this](const QString &line) { m_cycle->Run().AddLog(line); });
    const TSettingsLoad load = LoadWatchdogSettings(m_start.IniName, m_start.JobDir, m_config, m_folders,
                                                    [this](const QString &line) { report(line); });
    // As the window's check box: "hide" keeps the program in the background.
    m_config.SysTray = m_config.SysTray || Start.Options.Hide;
    m_cycle->Interval = IntervalControlsFor(m_config.Interval);
    m_cycle->BuInterval = m_cycle->GetIntervalSeconds();
    m_cycle->Run().WriteLogToFile = m_config.WriteLog;
    if (load == TSettingsLoad::KeptAside)
        (void)SaveSettingsQuietly();
    m_autoSave = std::make_unique<TPendingAutoSave>(m_folders, [this] { return SaveSettingsQuietly(); });
    // The lists change with the cycle's work: each of its steps resumes the keeper's looks.
    connect(m_cycle.get(), &TMonitorCycle::stateChanged, m_autoSave.get(), &TPendingAutoSave::Poke);
    connect(m_cycle.get(), &TMonitorCycle::stateChanged, this, &TWatchdogTray::updateTray);

    m_menuOwner = std::make_unique<QMenu>();
    m_menu = BuildWatchdogTrayMenu(m_menuOwner.get());
    TranslateComponent(m_menu.Menu, QLatin1String(WatchdogTextDomain));
    connectMenu();
    // An existing entry at logon is written again so that it names the current program file.
    if (QFileInfo::exists(WatchdogAutostartFile()))
        if (const int code = WriteWatchdogAutostart(m_start); code != 0)
            report(SystemErrorMessage(code));
}

TWatchdogTray::~TWatchdogTray()
{
    // The end of the last run saves the settings through this host (and the window): let it end
    // while they exist.
    m_cycle->StopWatchers();
    while (!m_cycle->Run().CollectThreads())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The window's error handler goes with it.
    m_cycle->ReportError = [this](const QString &Text) { report(Text); };
    m_window.reset();
    m_autoSave.reset();
    DeleteWatchdogTrayIcon(this);
    m_cycle.reset();
}

void TWatchdogTray::connectMenu()
{
    // With a window the entries act through its own menu, as a click in its tray menu would.
    connect(m_menu.Kelvane, &QAction::triggered, this, [this] {
        if (!m_start.KvPath.isEmpty())
            QProcess::startDetached(m_start.KvPath, {});
    });
    connect(m_menu.StartImm, &QAction::triggered, this, [this] { m_cycle->RequestBackup(true); });
    connect(m_menu.StartStop, &QAction::triggered, this, [this] {
        if (m_window) {
            m_window->pmiStartStop->trigger();
        } else if (m_cycle->Monitoring()) {
            m_cycle->StopMonitoring();
        } else if (!m_cycle->StartMonitoring()) {
            showWindow();
        }
        updateTray();
    });
    connect(m_menu.Prog, &QAction::triggered, this, &TWatchdogTray::showWindow);
    connect(m_menu.Quit, &QAction::triggered, this, [this] {
        if (m_window) {
            m_window->pmiQuit->trigger();
            return;
        }
        m_cycle->StopMonitoring();
        SaveSettings();
        DeleteWatchdogTrayIcon(this);
        m_trayAdded = false;
        QCoreApplication::exit(0);
    });
}

void TWatchdogTray::Start()
{
    const bool goStandby = m_cycle->StartMonitoring() && m_config.SysTray;
    if (goStandby && toTray()) {
        // Made for its few seconds only: a program at rest in the tray keeps no window of it.
        auto *screen = new TStartScreen(nullptr);
        m_startScreen.reset(screen);
        screen->ShowMsg(GetVersionText(3, QStringLiteral("0.0.0.0")));
        QTimer::singleShot(StartScreenMs, this, [this] { m_startScreen.reset(); });
        return;
    }
    if (goStandby)
        Window().showMinimized(); // no tray to come back from: the task bar
    else
        showWindow();
}

TfrmKvWatchdog &TWatchdogTray::Window()
{
    if (m_window)
        return *m_window;
    m_window = std::make_unique<TfrmKvWatchdog>(
        m_start, TWatchdogShared{m_folders, *m_cycle, m_config, *m_autoSave, [this] { return toTray(); }});
    m_window->NoScreen = QGuiApplication::platformName() == u"offscreen";
    // Made for a program in the background: closing it goes back there.
    m_window->GoStandby = m_config.SysTray && m_cycle->Monitoring();
    SetMainForm(m_window.get());
    for (const QString &line : std::exchange(m_pendingLog, {}))
        m_window->AddLine(line);
    return *m_window;
}

void TWatchdogTray::showWindow()
{
    Window().pmiProg->trigger();
}

bool TWatchdogTray::toTray()
{
    if (!m_trayAdded) {
        m_trayShown = m_cycle->TbStatus;
        m_trayAdded = AddWatchdogTrayIcon(this, m_trayShown, m_start.ProgVersName, m_start.Main.ShowNotifications,
                                          m_menu.Menu, [this] { trayClicked(); });
        updateTray();
    }
    return m_trayAdded;
}

void TWatchdogTray::trayClicked()
{
    if (m_window && m_window->isVisible()) {
        m_window->pmiProg->trigger();
        return;
    }
    if (TShowInfoDialog *info = OpenInfoDialog()) {
        info->raise();
        info->activateWindow();
        return;
    }
    const TModalResult result = ShowWatchdogTrayInfo(m_start.ProgVersName, *m_cycle, m_window.get());
    if (result == mrCancel)
        return;
    if (result == mrStartBackup)
        m_cycle->RequestBackup(true);
    showWindow();
}

void TWatchdogTray::updateTray()
{
    ShowCycleInTrayMenu(m_menu, *m_cycle);
    if (m_trayAdded)
        UpdateWatchdogTrayIcon(this, m_trayShown, *m_cycle, m_start.ProgVersName);
    if (m_window)
        return; // the window shows the state in the popup too
    if (TShowInfoDialog *info = OpenInfoDialog(); info && m_cycle->Monitoring())
        info->ShowStatus(QStringLiteral("Next backup: ") + m_cycle->CountdownText(), m_cycle->FilesText());
}

void TWatchdogTray::report(const QString &Text)
{
    m_cycle->LogLine(Text);
    WatchdogConsoleLine(Text);
}

QString TWatchdogTray::SaveSettingsQuietly()
{
    if (m_window)
        return m_window->SaveSettingsQuietly();
    return SaveSettingsWithoutWindow(m_start.IniName, m_config, *m_cycle, m_autoSave.get(), m_lastSaveError,
                                     [this](const QString &Text) { report(Text); });
}

void TWatchdogTray::SaveSettings()
{
    if (m_window)
        m_window->SaveSettings();
    else
        (void)SaveSettingsQuietly();
}

void TWatchdogTray::ShowDestinationWarning(const QString &Text)
{
    if (m_window)
        m_window->ShowDestinationWarning(Text);
    else
        ShowHintWindow(DefaultPos, mtWarning, m_start.ProgVersName, Text, 0);
}

void TWatchdogTray::FolderStateChanged()
{
    if (m_window)
        m_window->FolderStateChanged();
}

void TWatchdogTray::AddLine(const QString &Line)
{
    // An unattended start: its window may never be opened.
    RunErrorToConsole(Line);
    if (m_window)
        m_window->AddLine(Line);
    else
        m_pendingLog << Line;
}

} // namespace kv
