#include "shell/widgets/WindowMainService.h"

#include "restore/dialogs/CleanupDlg.h"
#include "restore/dialogs/RestoreDlg.h"
#include "restore/dialogs/VerifyDlg.h"
#include "shell/widgets/StartDlg.h"

#include <QFileInfo>

namespace kv {

TModalResult TWindowMainService::ShowStartDialog(const QString &ATitle, const QString &AFileName)
{
    return kv::ShowStartDialog(ATitle, AFileName);
}

bool TWindowMainService::CanEditTask(const QString &AFileName) const
{
    const QString ext = QFileInfo(AFileName).suffix().toLower();
    return ext == u"rsj" || ext == u"vfj" || ext == u"cuj";
}

void TWindowMainService::OpenTaskInEditor(const QString &AFileName)
{
    const QString ext = QFileInfo(AFileName).suffix().toLower();
    if (ext == u"rsj")
        EditRestoreTask(AFileName);
    else if (ext == u"vfj")
        EditVerifyTask(AFileName);
    else if (ext == u"cuj")
        EditCleanupTask(AFileName);
    else
        THeadlessMainWindow::OpenTaskInEditor(AFileName); // the backup task editor comes with the main window
}

} // namespace kv
