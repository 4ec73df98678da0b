#pragma once
// Backup runs with a display: the run works in a thread of its own while the GUI thread shows the
// progress window (ui/ZeigFortschritt.h) through a TRunWindowUi and keeps its event loop going, so
// Pause, Cancel and the end-of-run display answer at once. The window's buttons set the run's
// TRunControl; questions reach the GUI thread through TRunWindowUi's blocking queued calls.
#include "shell/BackupRunEntries.h"
#include "shell/widgets/TrayIcon.h"
#include "ui/ZeigFortschritt.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <utility>

namespace kv {

// What the progress window takes from the program: the start options that concern it.
class TProgramFormServices : public TMainFormServices
{
public:
    TProgramFormServices() = default;
    explicit TProgramFormServices(const TRunDisplayOptions &AOptions) : Options(AOptions) {}
    [[nodiscard]] int KvInstance() const override { return Options.Instance; }
    [[nodiscard]] bool SoundOn() const override { return Options.Sound; }
    [[nodiscard]] int StatusWaitTime() const override { return Options.WaitTime; }

    TRunDisplayOptions Options;
};

// What the tray menu asks of a program that shows only its runs: "Quit" cancels the run; the
// items that need the main window do nothing until it exists.
class TRunTrayHost : public TTrayHost
{
public:
    void ShowMainWindow() override {}
    void RunBackupTasks(const QString &, TSuspendMode) override {}
    void EndAction(TTrayEndAction) override {}
    void QuitProgram() override;

    TRunControl *Control = nullptr; // the active run
};

class TWindowRunDisplay : public TRunDisplay
{
public:
    // AServices must outlive the display; null: a program without main window.
    explicit TWindowRunDisplay(TMainFormServices *AServices = nullptr) : m_services(AServices) {}
    // The program's display, with the start options that concern the progress window.
    // It sets the program's look before any window shows: the dark style with "dark" or the
    // setting "Dark style", else the desktop's preference when the settings allow the dark style.
    explicit TWindowRunDisplay(const TRunDisplayOptions &AOptions);
    ~TWindowRunDisplay() override;
    TWindowRunDisplay(const TWindowRunDisplay &) = delete;
    TWindowRunDisplay &operator=(const TWindowRunDisplay &) = delete;
    // The program's display (the one made with its start options) while it lives, else null:
    // runs started elsewhere in the program (the editor's Start) show through it, with its one
    // tray icon.
    [[nodiscard]] static TWindowRunDisplay *ProgramDisplay();

    // Runs AJob in its own thread beside a new progress window and returns its result once the
    // run has ended; an exception of the run is raised again here.
    TBuResult Run(TInteraction AInterAct, TRunControl &AControl, const TRunJob &AJob) override;
    // The tray icon animates while a run works and its tip shows the progress; where no tray
    // exists the calls do nothing.
    void StartIconAnimate(char AId) override;
    void SetProgressInfo(const QString &AAction, const QString &AName, int AProgress) override;
    // The icon and the balloons of the start; where no tray exists the balloons go to the
    // desktop's notification service.
    void AddTaskbarIcon(char AKind, const QString &AInfoTitle, const QString &AInfoText) override;
    void ShowNotification(const QString &AInfoTitle, const QString &AInfoText) override;
    void RemoveTaskbarIcon() override;
    bool TakeLogRequest() override { return std::exchange(m_logRequested, false); }
    // The icon the runs use: the main window's once it gave it, else the display's own from the
    // first run or balloon on (null before).
    [[nodiscard]] TTrayIcon *Tray() const { return m_programTray ? m_programTray.data() : m_tray.get(); }
    // The main window's icon (it went to the background) becomes the program's only one: the
    // display's own icon goes and the runs animate that one. Null: the display's own again.
    void UseProgramTray(TTrayIcon *ATray);

private:
    void showTray(TRunControl &AControl);
    // Makes the icon object on first use; true when it was made now.
    bool makeTray();

    TRunTrayHost m_trayHost;
    std::unique_ptr<TTrayIcon> m_tray;
    QPointer<TTrayIcon> m_programTray;
    // Calls from the run's thread land here, in the GUI thread, and go with the display.
    QObject m_guiContext;
    TProgramFormServices m_ownServices;
    TMainFormServices *m_services;
    bool m_logRequested = false; // written by the run's thread before it ends, read after
};

} // namespace kv
