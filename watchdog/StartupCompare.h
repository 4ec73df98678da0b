#pragma once
// The comparison of a monitored folder with its backup when monitoring starts: what changed while
// the watchdog was not running (logged off, stopped, crashed) has no notification, so each file
// of the tree is compared with its copy in the destination as the backup run decides an update
// (last-write time beyond the tolerance, then the size for plain copies; a compressed copy's size
// says nothing without reading it, so there the time alone decides), and the files whose copy is
// missing or differs are queued. One pass over the tree, one status look per file and per copy,
// no content read. Links are passed over (the copies follow no links).
//
// The walk runs on a thread of its own, so that the window, the requests and TERM are served
// while a large tree is compared; the watchers run before it starts, so a change made meanwhile
// is not lost either way.
#include "watchdog/ChangeList.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

namespace kv {

// One folder to compare: everything the walk needs, copied, so it touches no TMonTask.
struct TCompareJob {
    int Index = -1;         // position of the folder in the list
    QString SourceDir;      // the folder on disk
    QString DestDir;        // the resolved destination (may hold "%hour%")
    QString DrvId;          // drive-folder pattern, empty for the full structure
    int Compress = 0;       // 0 plain, 1 gzip, 2 zip
    QStringList NoComp;     // extensions (lower case) that are not compressed
};

struct TCompareResult {
    int Index = -1;
    QStringList Differing;  // relative names ("/" between folders) whose copy is missing or differs
    qint64 Files = 0;       // files looked at
    qint64 Milliseconds = 0;
    bool Cancelled = false;
};

// Seconds of tolerance between the last-write times of a file and its copy (the suite's default,
// which also covers the two-second times of FAT destinations).
inline constexpr int CompareDeltaTime = 2;

// The names of Job's tree whose copy is missing or differs. With "%hour%" in the destination a
// copy made in any hour counts (the newest that exists decides). Cancel ends the walk early.
[[nodiscard]] TCompareResult CompareWithBackup(const TCompareJob &Job, const QDateTime &Now,
                                               const std::atomic<bool> &Cancel);

// The names among Names (of Job's tree) whose copy is still missing or differs now: for a result
// that a backup may have overtaken while it was on its way.
[[nodiscard]] QStringList StillDiffering(const TCompareJob &Job, const QStringList &Names, const QDateTime &Now);

// The suffix of a file's copy: ".zip" in zip mode, ".gz" for a compressible file in gzip mode.
[[nodiscard]] QString CopySuffix(int Compress, const QStringList &NoComp, const QString &Name);

// The comparisons of one start, folder after folder on a worker thread; each result arrives in
// the owner's thread.
class TStartupCompare : public QObject
{
    Q_OBJECT
public:
    explicit TStartupCompare(QObject *Parent = nullptr);
    ~TStartupCompare() override; // cancels and waits

    // Queues the jobs behind those still to do.
    void Start(const QList<TCompareJob> &Jobs);
    // Ends the walk at its next entry and waits for the thread; results not delivered are dropped.
    void Cancel();
    [[nodiscard]] bool Running() const;

signals:
    void compared(const kv::TCompareResult &Result);

private:
    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    QList<TCompareJob> m_queued;
    void startNext();
};

// Queues the names of Result in folder Index of Folders after its filters (as the watchers'
// notifications are); the number added.
int QueueCompared(TMonTaskList &Folders, const TCompareResult &Result);

} // namespace kv

Q_DECLARE_METATYPE(kv::TCompareResult)
