#pragma once
// The rules of "Delete task files ...": nothing while a run holds the lock file, never a backup
// task that an automatic backup uses, the question per file by its kind, and which list loses
// the name of a file really deleted.
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

class TAutoTaskList;

// "Backup task", "Restore task", "Cleanup task", "Verify task" by extension, else "File".
[[nodiscard]] QString TaskFileKindText(const QString &AFile);

// The chosen files split into those that an automatic-backup slot runs (backup tasks, full names
// compared without regard to case; slot paths relative to ATaskDir) and the rest, in order.
struct TTaskFileSelection {
    QStringList Scheduled;
    QStringList Deletable;
};
[[nodiscard]] TTaskFileSelection SplitScheduledTasks(const QStringList &AFiles, const TAutoTaskList &ASlots,
                                                     const QString &ATaskDir);
// The error text naming the files that slots use.
[[nodiscard]] QString ScheduledTasksText(const QStringList &AFiles);
// "Delete currently opened %s:\r\n"%s"?" or "Delete %s\r\n"%s"?".
[[nodiscard]] QString DeleteTaskQuestion(const QString &AFile, bool ACurrent);

// The list that keeps a deleted file's name.
enum class TTaskListOf { None, Backup, Restore, Cleanup, Verify };
[[nodiscard]] TTaskListOf TaskListOfFile(const QString &AFile);

// Carries the deletion out: AAsk is asked per file (with its question) and AForget told of each
// file really deleted; a failure goes to AError with the system's text and the file stays listed.
// AIsCurrent tells whether a file is the current task of its kind. Returns the files deleted.
struct TTaskFileDeletion {
    std::function<bool(const QString &AQuestion)> Ask;
    std::function<bool(const QString &AFile)> IsCurrent;
    std::function<void(const QString &AFile, TTaskListOf AList)> Forget;
    std::function<void(const QString &AText)> Error;
};
QStringList DeleteTaskFiles(const QStringList &AFiles, const TTaskFileDeletion &AHandlers);

} // namespace kv
