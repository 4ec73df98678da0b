#pragma once
// The monitored folders and their lists of changed files: the watchers' notifications become
// entries of the list of their folder, and FileCount counts the entries of all folders.
//
// Beyond a plain list of names, the list follows what happens to folders: a renamed folder
// takes its pending files to the new name (and the watcher reports each of its files under the
// new name, so the backup mirrors the tree), a removed folder (or one moved out of the tree)
// drops them, and the files of a folder created in or moved into the tree arrive one by one from
// the watcher and pass the filters as any other file. A name that would lead outside the
// monitored folder is refused and logged.
//
// A rename also reaches the names a running copy holds (TBackupThread::FolderRenamed). A copy
// that found its file gone does not end the file's history: the name waits until the watcher
// has delivered every change made before (a rename on its way applies to it too) and is listed
// again when a file of that name is there.
#include "watchdog/MonTask.h"
#include "watchdog/TaskReading.h"

#include <QObject>
#include <QString>

#include <functional>

#include <memory>
#include <vector>

namespace kv {

class TMonTaskList : public QObject
{
    Q_OBJECT
public:
    explicit TMonTaskList(QObject *parent = nullptr);
    ~TMonTaskList() override;

    void setLog(TAddLog log) { m_log = std::move(log); }

    std::vector<std::unique_ptr<TMonTask>> Tasks;
    int FileCount = 0; // entries over all FileLists

    // Creates the watcher of the folder at Index (identifier Index + 1), connects it to
    // DirWatchNotify and starts it. False and why when the folder cannot be watched.
    bool StartWatch(int Index, QString *errorText = nullptr);
    // Test seam: called with each new watcher before it starts.
    std::function<void(int Index, TDirectoryWatch &Watch)> BeforeStartForTest;
    void StopWatch(int Index);

    // Adds a changed file to the list of folder Index when it passes its filters (a list
    // restored from the settings file takes this road too). False when it was refused.
    bool AddPending(int Index, const QString &FileName);

    // The handler of every watcher; ChgNotId is the 1-based position of its folder. IsDir: the
    // change was one of a folder (as the watcher saw it, whatever is there now).
    void DirWatchNotify(int ChgNotId, kv::TWatchAction Action, const QString &FileName, bool IsDir = false);

    // The copy of FileName (a name of Task) found no file: listed again once the watcher has
    // delivered what came before, when a file of that name (renames applied) is there.
    void CopyVanished(TMonTask &Task, const QString &FileName);

private:
    void addIfCounts(TMonTask &task, const QString &name);
    void removeEntries(TMonTask &task, const QString &name);
    void folderRenamed(TMonTask &task, const QString &from, const QString &to);
    void askWatcher(TMonTask &task);
    void watcherSynced(TMonTask &task);

    TAddLog m_log;
};

} // namespace kv
