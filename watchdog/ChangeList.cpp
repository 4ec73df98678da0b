#include "watchdog/ChangeList.h"

#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"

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
    if (BeforeStartForTest)
        BeforeStartForTest(Index, *task.DirWatch);
    if (task.DirWatch->Start(errorText))
        return true;
    task.DirWatch.reset();
    return false;
}

void TMonTaskList::StopWatch(int Index)
{
    Tasks.at(size_t(Index))->DirWatch.reset();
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

void TMonTaskList::removeEntries(TMonTask &task, const QString &name, TWatchAction action)
{
    if (task.FileList.Remove(name))
        --FileCount;
    // A folder that went away takes its pending files with it; one renamed keeps them until its
    // new name arrives.
    const QStringList below = task.FileList.TakeBelow(name);
    FileCount -= int(below.size());
    task.RenamedDir.clear();
    task.RenamedFiles.clear();
    if (action == waRenamedOld) {
        task.RenamedDir = name;
        task.RenamedFiles = below;
    }
}

void TMonTaskList::folderRenamed(TMonTask &task, const QString &newName)
{
    const QString oldDir = task.RenamedDir;
    const QStringList files = task.RenamedFiles;
    task.RenamedDir.clear();
    task.RenamedFiles.clear();
    if (oldDir.isEmpty())
        return;
    for (const QString &file : files)
        addIfCounts(task, newName + file.mid(oldDir.size()));
}

void TMonTaskList::DirWatchNotify(int ChgNotId, TWatchAction Action, const QString &FileName)
{
    if (ChgNotId < 1 || ChgNotId > int(Tasks.size()))
        return;
    TMonTask &task = *Tasks[size_t(ChgNotId - 1)];
    if (!IsInsideName(FileName)) {
        if (m_log)
            m_log(rsNameOutside.text().arg(FileName, task.Dir));
        return;
    }
    if (IsDirectory(JoinPath(task.WatchedDir(), FileName))) {
        if (Action == waRenamedNew)
            folderRenamed(task, FileName);
        return;
    }
    switch (Action) {
    case waRemoved:
    case waRenamedOld:
        removeEntries(task, FileName, Action);
        return;
    case waRenamedNew:
        task.RenamedDir.clear();
        task.RenamedFiles.clear();
        [[fallthrough]];
    case waAdded:
    case waModified:
        addIfCounts(task, FileName);
        return;
    }
}

} // namespace kv

#include "moc_ChangeList.cpp"
