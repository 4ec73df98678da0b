#pragma once
// One monitored folder: what was read from its backup task, its filters, the files changed
// since its last backup and the copy of them that runs. Names in the lists are relative to the
// folder with "/" between the folders; the changed-file lists compare them exactly (names are
// case-sensitive), the extension and subfolder lists ignore case as the task's filters do.
#include "foundation/paths/TextFilter.h"
#include "watchdog/DirectoryWatch.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace kv {

class TBackupThread;

enum TMonTaskStatus : std::uint8_t { mtEnabled, mtDisabled, mtInvalid };
enum TRunStatus : std::uint8_t { rsOff, rsWatch, rsBackup, rsNone };

// A sorted string list without duplicates.
class TMatchList
{
public:
    explicit TMatchList(Qt::CaseSensitivity cs = Qt::CaseInsensitive) : m_cs(cs) {}

    [[nodiscard]] int Count() const { return int(m_items.size()); }
    [[nodiscard]] bool IsEmpty() const { return m_items.isEmpty(); }
    [[nodiscard]] const QString &operator[](int i) const { return m_items.at(i); }
    [[nodiscard]] const QStringList &Strings() const { return m_items; }
    [[nodiscard]] Qt::CaseSensitivity CaseSensitivity() const { return m_cs; }

    // Position of s, -1 when absent.
    [[nodiscard]] int IndexOf(const QString &s) const;
    [[nodiscard]] bool Contains(const QString &s) const { return IndexOf(s) >= 0; }
    // False when s is there already.
    bool Add(const QString &s);
    // False when s was not there.
    bool Remove(const QString &s);
    void Clear();
    // Takes out every entry below the folder dir (dir + "/" in front) and returns them.
    QStringList TakeBelow(const QString &dir);
    // Adds every entry of items not there yet, in one merge (a long batch costs n log n, not n
    // inserts into the middle); the number added.
    int AddMany(QStringList items);

    // A number that every change of this list replaces by one no list had before, so that a
    // keeper of lists on disk sees in one comparison whether a list changed since it wrote it.
    [[nodiscard]] quint64 Revision() const { return m_revision; }

private:
    [[nodiscard]] qsizetype lowerBound(const QString &s) const;
    [[nodiscard]] bool less(const QString &a, const QString &b) const { return QString::compare(a, b, m_cs) < 0; }
    void changed();

    QStringList m_items;
    Qt::CaseSensitivity m_cs;
    quint64 m_revision = 0;
};

struct TMonFilter {
    bool IncludeSubDirs = false; // only the listed or matching subfolders; else all but them
    bool IncludeExts = false;    // only the listed extensions; else all but them
    TMatchList SubDirList;       // relative to the monitored folder, without "/" at the end
    TMatchList ExtList;          // without dot
    TTextFilter SubDirFilter{false, true};
    TTextFilter FileFilter{true, true};
};

// "*", "?" and "[" of a name made literal for FileMatchesMask.
[[nodiscard]] QString EscapeMask(const QString &name);
// Folder part D ("a/b/", empty for a file in the monitored folder) lies in an entry of the
// subfolder list: below entry + "/" ("Docs" is not "Docs2").
[[nodiscard]] bool MatchesSubDirList(const TMonFilter &filter, const QString &dirPart);
// A folder name of D matches the directory filter.
[[nodiscard]] bool MatchesDirFilter(const TMonFilter &filter, const QString &dirPart);
// Whether a changed file (relative name) takes part: extension list and name filter, then the
// subfolder list, then the directory filter.
[[nodiscard]] bool FileCounts(const TMonFilter &filter, const QString &fileName);
// A relative name that stays inside its folder: not empty, not absolute, no ".." component.
[[nodiscard]] bool IsInsideName(const QString &name);

class TMonTask
{
public:
    TMonTask(const QString &ATask, const QString &ADir);
    // Frees the watch (which stops it) and waits for a copy still running: free a folder only
    // after the run collected its copy, as the copy reports to the run in the GUI thread.
    ~TMonTask();
    TMonTask(const TMonTask &) = delete;
    TMonTask &operator=(const TMonTask &) = delete;

    [[nodiscard]] TRunStatus GetRunStatus() const;
    // The folder on disk: Dir with its path placeholders expanded.
    [[nodiscard]] QString WatchedDir() const;
    // The pending list as the settings keep it: pending, still being copied, or found gone by a
    // copy and not yet looked for again.
    [[nodiscard]] QStringList SavedFileList() const;

    TMonTaskStatus MonStatus = mtEnabled;
    QString BuTask;          // full name of the backup task file
    QString Dir;             // the task's Source text
    QString DestDir;         // with "/" at the end
    QString DrvId;           // drive-folder pattern with layout 0, else empty
    QString NoCompCommaText; // extensions copied uncompressed
    int ErrCount = 0;
    int DestMode = 0;        // 0 separate folders for drives, 1 full original structure
    int Compress = 0;        // 0 plain, 1 gzip per file, 2 one zip per file
    int RetainBak = 0;
    TMonFilter MonFilter;
    TMatchList FileList{Qt::CaseSensitive};
    TMatchList Copying{Qt::CaseSensitive}; // handed to the running copy, not yet done
    TWatchOptions Watches =
        woSet(woFileName) | woSet(woDirName) | woSet(woSize) | woSet(woLastWrite) | woSet(woCreation);
    std::unique_ptr<TDirectoryWatch> DirWatch;
    // The device the folder was on when its watch started: a drive mounted over it (or taken
    // away beneath it) leaves the watch on files that are no longer the folder's.
    quint64 WatchedDevice = 0;
    // The copy of this folder's files while it runs; the run frees it once finished.
    std::unique_ptr<TBackupThread> BuThread;

    bool FollowLinks = false; // the task follows symbolic links ("AllowJunctions")
    // Enabled, but its folder or its task file was missing when monitoring started (a drive
    // not mounted yet): read and watched once both are there.
    bool Waiting = false;
    // Waiting for the task file itself: nothing of the task has been read.
    bool TaskMissing = false;
    // Why the task file did not read at the last look while waiting for it (a TCheckResult):
    // each new reason is told once, not at every look.
    std::uint8_t TaskLook = 0;

    // A folder renamed away, until its new name arrives.
    QString RenamedDir;
    // Names whose copy found no file, until the watcher caught up (TMonTaskList::CopyVanished);
    // VanishedLater those found while it is being asked.
    TMatchList Vanished{Qt::CaseSensitive};
    TMatchList VanishedLater{Qt::CaseSensitive};
};

} // namespace kv
