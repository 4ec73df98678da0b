#include "shell/widgets/WindowRunDisplay.h"

#include "foundation/run/DialogService.h"
#include "ui/RunWindowUi.h"
#include "ui/SelectDlg.h"
#include "ui/widgets/StyleUtils.h"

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
    return RunInProgressWindow(m_services, AControl, AJob);
}

} // namespace kv
