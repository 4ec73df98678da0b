// The editor's selection previews: the folder menu's items and the main menu's preview of all
// folders. The scan runs on a thread of its own behind the status window "Scanning directories";
// the form waits in its event loop, so it keeps drawing.
#include "taskeditor/forms/BackupForm.h"

#include "foundation/files/FileTimes.h"
#include "foundation/text/BuStrings.h"
#include "taskeditor/dialogs/PreviewDlg.h"
#include "ui/StatusWindow.h"
#include "foundation/run/WinUtils.h"

#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QPointer>

#include <thread>

namespace kv {

namespace {

constexpr ResString rsScanning{"Scanning directories"};

} // namespace

void TBackupForm::connectPreview()
{
    const auto item = [this](QMenu *AMenu, const char *AName, const QString &AText, TPreviewAction AAction) {
        QAction *action = AMenu->addAction(AText, this, [this, AAction] { ShowSelectionPreview(AAction); });
        action->setObjectName(QString::fromLatin1(AName));
    };
    m_folderMenu->addSeparator();
    item(m_folderMenu, "pmiPreview", tr("Show all selected files ..."), TPreviewAction::Selected);
    item(m_folderMenu, "pmiExludePreview", tr("Show all excluded files ..."), TPreviewAction::Excluded);
    item(m_folderMenu, "pmiBackupPreview", tr("Show all files to be backed up ..."), TPreviewAction::ToBackup);
    item(m_folderMenu, "pmiNoBackupPreview", tr("Show all files not to be backed up ..."),
         TPreviewAction::NotToBackup);
    item(m_mainMenu, "pmiBackupInfo", tr("Show all files to be backed up ..."), TPreviewAction::AllToBackup);
}

void TBackupForm::ShowSelectionPreview(TPreviewAction AAction)
{
    const BackupTask &task = m_session.Task();
    if (AAction != TPreviewAction::AllToBackup
        && (m_session.Selected < 0 || m_session.Selected >= int(task.SourceDirs.size())))
        return;
    if (AAction == TPreviewAction::AllToBackup && task.SourceDirs.empty())
        return;
    TStatusWindow status(this);
    status.ShowStatus(DefaultPos, windowTitle(), rsScanning.text(), false, 100);
    // The task is read by the scan: nothing may change it meanwhile.
    setEnabled(false);
    TPreviewResult result;
    bool found = false;
    QEventLoop loop;
    std::thread worker([&] {
        found = CollectPreview(task, m_session.Selected, AAction, NowDateTime(), result);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    status.hide();
    setEnabled(true);
    if (found)
        ShowFilePreviewDialog(result.Title, result.Base, result.Hint, result.Options, result.Lines);
}

} // namespace kv
