#include "watchdog/ChangeList.h"

#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/text/BuStrings.h"
#include "watchdog/BackupThread.h"

#include <utility>

namespace kv {

namespace {

constexpr ResString rsNameOutside{"File name \"%1\" leads outside of \"%2\" and is ignored"};

} // namespace

TMonTaskList::TMonTaskList(QObject *parent) : QObject(parent) {}

TMonTaskList::~TMonTaskList() = default;

bool TMonTaskList::StartWatch(int Index, QString *errorText)
{
    TMonTask &task = *Tasks.at(size_t(Index));
    task.DirWatch = std::make_unique<TDirectoryWatch>(Index + 1);
    task.DirWatch->SetDirectory(task.WatchedDir());
    task.DirWatch->SetWatchOptions(task.Watches);
    connect(task.DirWatch.get(), &TDirectoryWatch::notify, this, &TMonTaskList::DirWatchNotify);
    connect(task.DirWatch.get(), &TDirectoryWatch::synced, this, [this, &task] { watcherSynced(task); });
    if (BeforeStartForTest)
        BeforeStartForTest(Index, *task.DirWatch);
    if (task.DirWatch->Start(errorText))
        return true;
    task.DirWatch.reset();
    return false;
}

void TMonTaskList::StopWatch(int Index)
{
    TMonTask &task = *Tasks.at(size_t(Index));
    task.DirWatch.reset();
    // Its answer will not come any more: what the copies found gone is looked at now.
    if (!task.Vanished.IsEmpty())
        watcherSynced(task);
}

bool TMonTaskList::AddPending(int Index, const QString &FileName)
{
    if (Index < 0 || Index >= int(Tasks.size()))
        return false;
    TMonTask &task = *Tasks[size_t(Index)];
    if (!IsInsideName(FileName)) {
        if (m_log)
            m_log(rsNameOutside.text().arg(FileName, task.Dir));
        return false;
    }
    const int before = task.FileList.Count();
    addIfCounts(task, FileName);
    return task.FileList.Count() > before || task.FileList.Contains(FileName);
}

void TMonTaskList::addIfCounts(TMonTask &task, const QString &name)
{
    if (task.FileList.Contains(name) || !FileCounts(task.MonFilter, name))
        return;
    task.FileList.Add(name);
    ++FileCount;
}

void TMonTaskList::removeEntries(TMonTask &task, const QString &name)
{
    if (task.FileList.Remove(name))
        --FileCount;
    // A folder that went away (or left the tree) takes its pending files with it.
    FileCount -= int(task.FileList.TakeBelow(name).size());
}

void TMonTaskList::folderRenamed(TMonTask &task, const QString &from, const QString &to)
{
    const auto moved = [&](const QString &name) { return to + name.mid(from.size()); };
    const QStringList pending = task.FileList.TakeBelow(from);
    FileCount -= int(pending.size());
    for (const QString &name : pending)
        addIfCounts(task, moved(name));
    // What a running copy holds and what it found gone follow the folder too.
    for (TMatchList *list : {&task.Copying, &task.Vanished, &task.VanishedLater}) {
        for (const QString &name : list->TakeBelow(from))
            list->Add(moved(name));
    }
    if (task.BuThread)
        task.BuThread->FolderRenamed(from, to);
}

void TMonTaskList::CopyVanished(TMonTask &Task, const QString &FileName)
{
    // One question to the watcher at a time: names found gone while it is asked wait for the
    // next one, since its answer may come from before they went.
    if (!Task.Vanished.IsEmpty()) {
        Task.VanishedLater.Add(FileName);
        return;
    }
    Task.Vanished.Add(FileName);
    askWatcher(Task);
}

void TMonTaskList::askWatcher(TMonTask &task)
{
    if (task.DirWatch && task.DirWatch->Running())
        task.DirWatch->Sync();
    else
        watcherSynced(task);
}

void TMonTaskList::watcherSynced(TMonTask &task)
{
    // Every rename made before the copy found its file gone has been applied by now: a name
    // still there is listed again, one not there was deleted or left the tree.
    const QStringList names = task.Vanished.Strings();
    task.Vanished.Clear();
    const QString dir = task.WatchedDir();
    for (const QString &name : names) {
        if (FileExists(JoinPath(dir, name), false))
            addIfCounts(task, name);
    }
    if (task.VanishedLater.IsEmpty())
        return;
    std::swap(task.Vanished, task.VanishedLater);
    askWatcher(task);
}

void TMonTaskList::DirWatchNotify(int ChgNotId, TWatchAction Action, const QString &FileName, bool IsDir)
{
    if (ChgNotId < 1 || ChgNotId > int(Tasks.size()))
        return;
    TMonTask &task = *Tasks[size_t(ChgNotId - 1)];
    if (!IsInsideName(FileName)) {
        if (m_log)
            m_log(rsNameOutside.text().arg(FileName, task.Dir));
        return;
    }
    // Folder or file is told by the change itself: by the time it is handled the name may be
    // gone or renamed again.
    switch (Action) {
    case waRemoved:
        removeEntries(task, FileName);
        return;
    case waRenamedOld:
        task.RenamedDir = IsDir ? FileName : QString();
        if (!IsDir)
            removeEntries(task, FileName);
        return;
    case waRenamedNew: {
        const QString from = std::exchange(task.RenamedDir, QString());
        if (!IsDir)
            addIfCounts(task, FileName);
        else if (!from.isEmpty())
            folderRenamed(task, from, FileName);
        return;
    }
    case waAdded:
    case waModified:
        if (!IsDir)
            addIfCounts(task, FileName);
        return;
    }
}

} // namespace kv

#include "moc_ChangeList.cpp"
