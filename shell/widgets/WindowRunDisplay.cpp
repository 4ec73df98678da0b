#include "shell/widgets/WindowRunDisplay.h"

#include "foundation/program/ProgramEnvironment.h"
#include "ui/RunWindowUi.h"
#include "ui/widgets/StyleUtils.h"

#include <QCoreApplication>

namespace kv {

namespace {

TWindowRunDisplay *programDisplay = nullptr; // GUI thread only

} // namespace

TWindowRunDisplay::TWindowRunDisplay(const TRunDisplayOptions &AOptions)
    : m_ownServices(AOptions), m_services(&m_ownServices)
{
    // Made before the start dispatch: the start dialog, the Control Panel and every run window
    // come up in the program's look.
    ApplyStartStyle(AOptions.Dark, AOptions.FollowDesktopStyle);
    programDisplay = this;
}

TWindowRunDisplay::~TWindowRunDisplay()
{
    if (programDisplay == this)
        programDisplay = nullptr;
}

TWindowRunDisplay *TWindowRunDisplay::ProgramDisplay()
{
    return programDisplay;
}

TBuResult TWindowRunDisplay::Run(TInteraction AInterAct, TRunControl &AControl, const TRunJob &AJob)
{
    Q_UNUSED(AInterAct);
    // A run may start while another one shows (the editor's beside the Control Panel's): the
    // icon goes on for the outer one.
    TRunControl *const outer = m_trayHost.Control;
    showTray(AControl);
    m_logRequested = false;
    const TBuResult result = RunInProgressWindow(m_services, AControl, [this, &AJob](TRunUi &AUi) {
        const TBuResult jobResult = AJob(AUi);
        if (const auto *window = dynamic_cast<const TRunWindowUi *>(&AUi))
            m_logRequested = window->LogRequested();
        return jobResult;
    });
    TTrayIcon *tray = Tray();
    if (tray && !outer)
        tray->StopIconAnimate(true);
    m_trayHost.Control = outer;
    return result;
}

void TRunTrayHost::QuitProgram()
{
    if (Control)
        Control->Cancel(true);
}

bool TWindowRunDisplay::makeTray()
{
    if (m_tray || m_programTray)
        return false;
    m_tray = std::make_unique<TTrayIcon>(m_trayHost, QCoreApplication::applicationName());
    m_tray->ShowNotifications = ProgramEnvironment()->ProgramSettings.ViewSettings.ShowNotifications;
    m_tray->SoundOn = m_services ? m_services->SoundOn() : true;
    return true;
}

void TWindowRunDisplay::showTray(TRunControl &AControl)
{
    m_trayHost.Control = &AControl;
    // A run after the start's own icon keeps it, balloon and all.
    if (makeTray() || !Tray()->InTaskBar())
        Tray()->AddTaskbarIcon(QString(), QString(), QCoreApplication::applicationName());
}

void TWindowRunDisplay::UseProgramTray(TTrayIcon *ATray)
{
    if (ATray && m_tray)
        m_tray->RemoveTaskbarIcon();
    m_programTray = ATray;
}

void TWindowRunDisplay::AddTaskbarIcon(char AKind, const QString &AInfoTitle, const QString &AInfoText)
{
    makeTray();
    Tray()->AddTaskbarIcon(QChar::fromLatin1(AKind), AInfoTitle, AInfoText, QCoreApplication::applicationName());
}

void TWindowRunDisplay::ShowNotification(const QString &AInfoTitle, const QString &AInfoText)
{
    makeTray();
    Tray()->ShowNotification(AInfoTitle, AInfoText, QCoreApplication::applicationName());
}

void TWindowRunDisplay::RemoveTaskbarIcon()
{
    // The main window's icon is its own to remove.
    if (m_tray)
        m_tray->RemoveTaskbarIcon();
}

void TWindowRunDisplay::StartIconAnimate(char AId)
{
    // The run's thread asks; the icon, and which icon it is, live in the GUI thread.
    QMetaObject::invokeMethod(&m_guiContext, [this, AId] {
        if (TTrayIcon *tray = Tray())
            tray->StartIconAnimate(QChar::fromLatin1(AId));
    });
}

void TWindowRunDisplay::SetProgressInfo(const QString &AAction, const QString &AName, int AProgress)
{
    QMetaObject::invokeMethod(&m_guiContext, [this, AAction, AName, AProgress] {
        if (TTrayIcon *tray = Tray())
            tray->SetProgressInfo(AAction, AName, AProgress);
    });
}

} // namespace kv
