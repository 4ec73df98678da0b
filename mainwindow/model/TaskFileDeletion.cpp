/*
 * Decides which task files may be deleted and carries the deletion out through callbacks. The
 * extension alone settles a file's kind, which in turn picks the wording of the question and the
 * list that has to forget the name. SplitScheduledTasks is meant to run first, since
 * DeleteTaskFiles itself does not look at the automatic-backup slots.
 */
#include "mainwindow/model/TaskFileDeletion.h"

#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "mainwindow/autobackup/AutoTask.h"
#include "mainwindow/autobackup/AutoTaskList.h"

#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsBackupTask{"Backup task"};
constexpr ResString rsRestoreTask{"Restore task"};
constexpr ResString rsCleanupTask{"Cleanup task"};
constexpr ResString rsVerifyTask{"Verify task"};
constexpr ResString rsFile{"File"};
constexpr ResString rsScheduledTasks{
    "The following selected backup tasks have associated time schedules\r\nand cannot be deleted:\r\n"};
constexpr ResString rsDeleteCurrent{"Delete currently opened %s:\r\n\"%s\"?"};
constexpr ResString rsDeleteFile{"Delete %s\r\n\"%s\"?"};

// Only the part after the last dot counts, so "a.buj.bak" is not a "buj" file, while "A.BUJ" is.
bool hasExt(const QString &AFile, const char *AExt)
{
    return QFileInfo(AFile).suffix().compare(QLatin1String(AExt), Qt::CaseInsensitive) == 0;
}

} // namespace

TTaskListOf TaskListOfFile(const QString &AFile)
{
    if (hasExt(AFile, "buj"))
        return TTaskListOf::Backup;
    if (hasExt(AFile, "rsj"))
        return TTaskListOf::Restore;
    if (hasExt(AFile, "cuj"))
        return TTaskListOf::Cleanup;
    if (hasExt(AFile, "vfj"))
        return TTaskListOf::Verify;
    return TTaskListOf::None;
}

QString TaskFileKindText(const QString &AFile)
{
    switch (TaskListOfFile(AFile)) {
    case TTaskListOf::Backup: return rsBackupTask.text();
    case TTaskListOf::Restore: return rsRestoreTask.text();
    case TTaskListOf::Cleanup: return rsCleanupTask.text();
    case TTaskListOf::Verify: return rsVerifyTask.text();
    case TTaskListOf::None: break;
    }
    return rsFile.text();
}

TTaskFileSelection SplitScheduledTasks(const QStringList &AFiles, const TAutoTaskList &ASlots, const QString &ATaskDir)
{
    QStringList slotFiles;
    for (int i = 0; i < ASlots.Count(); ++i) {
        const TAutoTask *slot = ASlots.Slot(i);
        // A slot counts as soon as it names a task, whether or not it is in use. Its path gets the
        // same expansion as the chosen files below, as otherwise a relative slot path would not
        // match a full name.
        if (slot && !slot->TaskPath().isEmpty())
            slotFiles << ExpandRelativePath(ATaskDir, AddExt(slot->TaskPath(), QStringLiteral("buj"), 0));
    }
    TTaskFileSelection selection;
    for (const QString &file : AFiles) {
        // Only backup tasks can be held back; files of any other kind go straight to Deletable.
        const bool scheduled = TaskListOfFile(file) == TTaskListOf::Backup
                               && slotFiles.contains(ExpandRelativePath(ATaskDir, file), Qt::CaseInsensitive);
        (scheduled ? selection.Scheduled : selection.Deletable) << file;
    }
    return selection;
}

QString ScheduledTasksText(const QStringList &AFiles)
{
    return rsScheduledTasks.text() + AFiles.join(QStringLiteral("\r\n"));
}

QString DeleteTaskQuestion(const QString &AFile, bool ACurrent)
{
    // Both formats take the kind first and the file name second, so one argument list serves
    // either.
    return SafeFormat((ACurrent ? rsDeleteCurrent : rsDeleteFile).text(), {TaskFileKindText(AFile), AFile});
}

// Ask must be set, as calling an empty std::function throws; the other three handlers may be left
// out. A refusal or a failure affects only its own file, and the loop goes on with the next.
QStringList DeleteTaskFiles(const QStringList &AFiles, const TTaskFileDeletion &AHandlers)
{
    QStringList deleted;
    for (const QString &file : AFiles) {
        const bool current = AHandlers.IsCurrent && AHandlers.IsCurrent(file);
        if (!AHandlers.Ask(DeleteTaskQuestion(file, current)))
            continue;
        const int code = XlDeleteFile(file, true);
        if (code != 0) {
            if (AHandlers.Error)
                AHandlers.Error(SystemErrorMessage(code));
            continue;
        }
        deleted << file;
        // Forget runs only after the file is gone, so a file that could not be deleted keeps its
        // place in its list.
        if (AHandlers.Forget)
            AHandlers.Forget(file, TaskListOfFile(file));
    }
    return deleted;
}

} // namespace kv
