#include "shell/widgets/WindowRunDisplay.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "ui/RunWindowUi.h"
#include "ui/SelectDlg.h"
#include "ui/widgets/StyleUtils.h"

#include <QCoreApplication>

namespace kv {

TBuResult TWindowRunDisplay::Run(TInteraction AInterAct, TRunControl &AControl, const TRunJob &AJob)
{
    Q_UNUSED(AInterAct);
    // The window's own questions ("really cancel?") need the Qt dialogs: without them every
    // question would get its cancel answer unseen.
    if (!dialogServiceInstalled())
        InstallDialogService();
    if (m_applyStyle)
        ApplyStartStyle(m_ownServices.Options.Dark, m_ownServices.Options.FollowDesktopStyle);
    showTray(AControl);
    const TBuResult result = RunInProgressWindow(m_services, AControl, AJob);
    m_tray->StopIconAnimate(true);
    m_trayHost.Control = nullptr;
    return result;
}

void TRunTrayHost::QuitProgram()
{
    if (Control)
        Control->Cancel(true);
}

void TWindowRunDisplay::showTray(TRunControl &AControl)
{
    m_trayHost.Control = &AControl;
    if (!m_tray) {
        const QString title = QCoreApplication::applicationName();
        m_tray = std::make_unique<TTrayIcon>(m_trayHost, title);
        m_tray->ShowNotifications = ProgramEnvironment()->ProgramSettings.ViewSettings.ShowNotifications;
        m_tray->SoundOn = m_services ? m_services->SoundOn() : true;
        m_tray->AddTaskbarIcon(QString(), QString(), title);
    }
}

void TWindowRunDisplay::StartIconAnimate(char AId)
{
    // The run's thread asks; the icon lives in the GUI thread.
    if (m_tray)
        QMetaObject::invokeMethod(m_tray.get(), [tray = m_tray.get(), AId] { tray->StartIconAnimate(QChar::fromLatin1(AId)); });
}

void TWindowRunDisplay::SetProgressInfo(const QString &AAction, const QString &AName, int AProgress)
{
    if (m_tray)
        QMetaObject::invokeMethod(m_tray.get(), [tray = m_tray.get(), AAction, AName, AProgress] {
            tray->SetProgressInfo(AAction, AName, AProgress);
        });
}

} // namespace kv
