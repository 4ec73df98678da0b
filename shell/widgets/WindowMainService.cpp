/*
 * Answers what the program asks of its main window with real dialogs: a task file goes to the
 * dialog of its extension, a log to the modal viewer, a missing default task to a file choice.
 * CanEditTask and OpenTaskInEditor test the same lower-cased extensions and have to stay in step.
 * BackupTaskEditor and SelectTaskFile are optional hooks, and a file that no branch takes goes on
 * to THeadlessMainWindow.
 */
#include "shell/widgets/WindowMainService.h"

#include "restore/dialogs/CleanupDlg.h"
#include "restore/dialogs/RestoreDlg.h"
#include "restore/dialogs/VerifyDlg.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "shell/widgets/StartDlg.h"
#include "foundation/run/DialogService.h"
#include "ui/viewer/LogView.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QThread>

namespace kv {

TModalResult TWindowMainService::ShowStartDialog(const QString &ATitle, const QString &AFileName)
{
    // The qualification matters: the bare name would find this member and call itself without end.
    return kv::ShowStartDialog(ATitle, AFileName);
}

bool TWindowMainService::CanEditTask(const QString &AFileName) const
{
    const QString ext = QFileInfo(AFileName).suffix().toLower();
    return ext == u"rsj" || ext == u"vfj" || ext == u"cuj" || (ext == u"buj" && BackupTaskEditor);
}

void TWindowMainService::OpenTaskInEditor(const QString &AFileName)
{
    const QString ext = QFileInfo(AFileName).suffix().toLower();
    // An empty name has no suffix and so reaches the backup editor when one is plugged in,
    // although CanEditTask answers false for it.
    if (ext == u"rsj")
        EditRestoreTask(AFileName);
    else if (ext == u"vfj")
        EditVerifyTask(AFileName);
    else if (ext == u"cuj")
        EditCleanupTask(AFileName);
    else if (BackupTaskEditor && (ext == u"buj" || AFileName.isEmpty()))
        BackupTaskEditor(AFileName);
    else
        THeadlessMainWindow::OpenTaskInEditor(AFileName);
}

QString TWindowMainService::SelectDefaultTask()
{
    // A No here and a cancelled file dialog both give the caller an empty name.
    if (!ConfirmDialog(QStringLiteral("Until now, no default task for one-click backup was specified!") + QStringLiteral("\r\n")
                       + QStringLiteral("Select a task?")))
        return {};
    if (SelectTaskFile)
        return SelectTaskFile(ProgramEnvironment()->TaskDir);
    return QFileDialog::getOpenFileName(nullptr, QStringLiteral("Select backup task"), ProgramEnvironment()->TaskDir,
                                        QStringLiteral("Backup tasks (*.buj);;all (*)"));
}

bool TWindowMainService::ShowLog(const QString &ALogName)
{
    // The hop is made only from another thread: a blocking queued call to the own thread would
    // deadlock. Capturing by reference holds because this frame waits until the lambda has run.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        bool shown = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { shown = ShowLog(ALogName); }, Qt::BlockingQueuedConnection);
        return shown;
    }
    const TLogViewContext context = ProgramLogViewContext();
    const QString name = ALogName.isEmpty() ? context.DefaultLogFile : ALogName;
    // A folder or an unreadable file is no log either: the caller reports it.
    if (!QFileInfo(name).isFile() || !QFileInfo(name).isReadable())
        return false;
    return ShowProt(context, name, false);
}

} // namespace kv
