#include "shell/widgets/WindowRunDisplay.h"

#include "foundation/run/DialogService.h"
#include "ui/RunWindowUi.h"
#include "ui/SelectDlg.h"
#include "ui/widgets/StyleUtils.h"

#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <thread>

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
    TZeigFortschritt window(m_services);
    TRunWindowUi ui(&window, &AControl);
    TBuResult result = brError;
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread run([&] {
        try {
            result = AJob(ui);
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued: delivered once the loop runs, even when the run ends before exec() starts.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The GUI thread only shows the window and answers the run's questions meanwhile; it never
    // waits for the run's thread before the run has ended (the run may be waiting for it).
    loop.exec();
    run.join();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

} // namespace kv
