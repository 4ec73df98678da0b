#pragma once
// The window program's side of the main window until the main window itself exists: the start
// dialog of a second start is the real one (shell/widgets/StartDlg.h); everything else answers
// as the headless main window does.
#include "shell/MainWindowService.h"

namespace kv {

class TWindowMainService : public THeadlessMainWindow
{
public:
    int ShowStartDialog(const QString &ATitle, const QString &AFileName) override;
};

} // namespace kv
