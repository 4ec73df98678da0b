#pragma once
// The store of scheduled tasks: one Task Scheduler XML file per task ("<name>.xml") under the
// suite's settings folder, sub folders as directories, and beside each task a small state file
// ("<name>.state") with what the backends learn about its runs. Files are written to a temporary
// name in the same folder and renamed into place, so a crash never leaves half a task.
//
// Folder paths use the platform's form: "\" is the root, "\Sub\Deeper" a sub folder; a task's
// path is its folder path and its name ("\Backup-daily").
#include "scheduler/store/TaskDefinition.h"

#include <QDateTime>
#include <QStringList>

namespace kv::sched {

// Status codes of the store, as the platform reports them (HRESULTs of Windows errors).
enum StoreCode : qint32 {
    StoreOk = 0,
    StoreNotFound = qint32(0x80070002),
    StoreAccessDenied = qint32(0x80070005),
    StoreInvalidName = qint32(0x8007007B),
    StoreAlreadyExists = qint32(0x800700B7),
    StoreNotSupported = qint32(0x80070032),
    StoreBadFormat = qint32(0x8004131A), // the task XML is malformed
    StoreNotEmpty = qint32(0x80070091),
};

// What is known of a task's runs.
struct TaskState {
    QDateTime lastRun;      // invalid: never ran
    qint32 lastResult = 0;  // exit code of the last run; TaskHasNotRun, TaskIsRunning
    QDateTime lastDue;      // the scheduled start the gate last let through
    qint32 missedRuns = 0;
    qint64 runningPid = 0;  // a run started by the suite and not seen ending
};

// The platform's results of a task that never ran and of one that is running.
inline constexpr qint32 TaskHasNotRun = 0x41303;
inline constexpr qint32 TaskIsRunning = 0x41301;

class TaskStore {
public:
    // root: the folder that holds the task files (created on the first write).
    explicit TaskStore(QString root);

    [[nodiscard]] const QString &root() const { return m_root; }
    // The directory of a folder path; empty when the path is not valid.
    [[nodiscard]] QString directoryOf(const QString &folderPath) const;
    // The task file and the state file of a task path.
    [[nodiscard]] QString taskFile(const QString &taskPath) const;
    [[nodiscard]] QString stateFile(const QString &taskPath) const;

    // Names of the tasks and sub folders of a folder, sorted without regard to case; StoreNotFound
    // when the folder does not exist (the root always exists).
    [[nodiscard]] qint32 listTasks(const QString &folderPath, QStringList &names) const
    {
        return list(folderPath, Listing::Tasks, names);
    }
    [[nodiscard]] qint32 listFolders(const QString &folderPath, QStringList &names) const
    {
        return list(folderPath, Listing::Folders, names);
    }

    [[nodiscard]] qint32 read(const QString &taskPath, TaskDefinitionData &definition, QString *message = nullptr) const;
    [[nodiscard]] qint32 write(const QString &taskPath, const TaskDefinitionData &definition, QString *message = nullptr);
    [[nodiscard]] qint32 remove(const QString &taskPath, QString *message = nullptr);
    [[nodiscard]] qint32 createFolder(const QString &folderPath, QString *message = nullptr);
    [[nodiscard]] qint32 removeFolder(const QString &folderPath, QString *message = nullptr);

    [[nodiscard]] TaskState readState(const QString &taskPath) const;
    bool writeState(const QString &taskPath, const TaskState &state);

    // A name of a task or folder: not empty, no "\" or "/", not "." or "..", no control characters.
    [[nodiscard]] static bool isValidName(const QString &name);
    // "\Folder" + "\" + name, and the reverse.
    [[nodiscard]] static QString joinPath(const QString &folderPath, const QString &name);
    [[nodiscard]] static QString nameOf(const QString &taskPath);

private:
    enum class Listing { Tasks, Folders };
    [[nodiscard]] qint32 list(const QString &folderPath, Listing kind, QStringList &names) const;

    QString m_root;
};

// Writes data to path through a temporary file in the same folder renamed into place.
[[nodiscard]] qint32 writeFileAtomically(const QString &path, const QByteArray &data, QString *message = nullptr);

} // namespace kv::sched
