#include "shell/widgets/WindowMainService.h"

#include "shell/widgets/StartDlg.h"

namespace kv {

int TWindowMainService::ShowStartDialog(const QString &ATitle, const QString &AFileName)
{
    return kv::ShowStartDialog(ATitle, AFileName);
}

} // namespace kv
