/*
 * Finds the files of a source tree that have no current copy in the backup and queues them as
 * changes. Start puts jobs in a queue, startNext hands the whole queue to one worker thread, and
 * that thread walks folder after folder with CompareWithBackup. Results are posted back to the
 * owner's thread and emitted there, and QueueCompared then filters the names into a folder's
 * change list. Each worker shares one cancel flag with the results it has posted, so Cancel stops
 * the walk and silences results still on their way.
 */
#include "watchdog/StartupCompare.h"

#include "backup/walk/CopyDecision.h"
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "watchdog/BackupThread.h"
#include "watchdog/TaskReading.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <utility>

namespace kv {

namespace {

const QString HourPlaceholder = QStringLiteral("%hour%");

// The destinations to look in: the one destination, or with "%hour%" each hour whose folder
// exists, the current hour first.
QStringList destinationsOf(const QString &dest, const QDateTime &now)
{
    // Without the placeholder the destination is not probed here; if it is missing, no copy is
    // found and each file counts as differing.
    if (!dest.contains(HourPlaceholder, Qt::CaseInsensitive))
        return {dest};
    QStringList found;
    const int current = now.time().hour();
    for (int i = 0; i < 24; ++i) {
        QString d = dest;
        // At 14 o'clock i = 0 gives "14", i = 9 gives "23", i = 10 wraps to "00" and i = 23 ends
        // at "13".
        d.replace(HourPlaceholder, QStringLiteral("%1").arg((current + i) % 24, 2, 10, QLatin1Char('0')),
                  Qt::CaseInsensitive);
        if (FolderThere(d))
            found << d;
    }
    return found;
}

// The newest copy of Source among the destinations.
bool newestCopy(const QStringList &dests, const TCompareJob &job, const QString &source, const QString &suffix,
                const QDateTime &now, TFileInfo &copy)
{
    bool any = false;
    for (const QString &dest : dests) {
        TFileInfo info;
        if (!XlGetFileInfo(WatchTargetName(dest, job.DrvId, source, now) + suffix, info))
            continue;
        // Strictly newer, so on equal times the destination found first stays, which with "%hour%"
        // is the one nearest the head of the list.
        if (!any || FileTimeToUnixTime(info.FileTime) > FileTimeToUnixTime(copy.FileTime))
            copy = info;
        any = true;
    }
    return any;
}

// The backup run's rule: the last-write times differ beyond the tolerance (either way: a file
// put back to an older state changed too), else for a plain copy the sizes differ.
bool copyDiffers(const FILETIME &time, qint64 size, const TFileInfo &copy, bool plain)
{
    const qint64 diff = FileTimeToUnixTime(time) - FileTimeToUnixTime(copy.FileTime);
    if (TimeDiffers(1, diff, CompareDeltaTime, false))
        return true;
    return plain && size != copy.Size;
}

// Whether the file Path (its name Name, its time and size) has no current copy.
bool needsCopy(const QStringList &dests, const TCompareJob &job, const QString &path, const QString &name,
               const FILETIME &time, qint64 size, const QDateTime &now)
{
    // The suffix serves twice: it completes the copy's name, and an empty one marks a plain copy,
    // whose size is compared too.
    const QString suffix = CopySuffix(job.Compress, job.NoComp, name);
    TFileInfo copy;
    return !newestCopy(dests, job, path, suffix, now, copy) || copyDiffers(time, size, copy, suffix.isEmpty());
}

bool isDotEntry(const QString &name)
{
    return name == u"." || name == u"..";
}

} // namespace

// Zip mode ignores NoComp: a listed extension still gives ".zip" with 2, but an empty suffix with
// 1. Only the file's extension is lowered here, so the entries of NoComp must be lower case
// already.
QString CopySuffix(int Compress, const QStringList &NoComp, const QString &Name)
{
    if (Compress == 2)
        return QStringLiteral(".zip");
    if (Compress == 1 && !NoComp.contains(GetExt(Name).toLower()))
        return QStringLiteral(".gz");
    return QString();
}

TCompareResult CompareWithBackup(const TCompareJob &Job, const QDateTime &Now, const std::atomic<bool> &Cancel)
{
    QElapsedTimer took;
    took.start();
    TCompareResult result;
    result.Index = Job.Index;
    const QStringList dests = destinationsOf(Job.DestDir, Now);
    // Folders still to walk, relative to SourceDir; the empty entry is the source folder itself.
    // The list is used as a stack, so deep trees need no recursion.
    QStringList folders{QString()};
    while (!folders.isEmpty() && !Cancel.load(std::memory_order_relaxed)) {
        const QString rel = folders.takeLast();
        const QString prefix = rel.isEmpty() ? QString() : rel + QLatin1Char('/');
        const QString dir = AddPathDelimiter(rel.isEmpty() ? Job.SourceDir : JoinPath(Job.SourceDir, rel));
        TSearchRec f;
        for (int err = FindFirst(dir + QLatin1Char('*'), faAnyFile, f); err == 0;
             err = FindNext(f)) {
            if (Cancel.load(std::memory_order_relaxed))
                break;
            // "." must not reach the stack, or the same folder would be walked again without end.
            if (isDotEntry(f.Name) || f.FindData.Res != 0)
                continue;
            if (f.Attr.Has(faDirectory)) {
                folders << prefix + f.Name;
                continue;
            }
            ++result.Files;
            if (needsCopy(dests, Job, f.Path, f.Name, f.FindData.FileTime, f.Size, Now))
                result.Differing << prefix + f.Name;
        }
        // A cancelled inner loop leaves by break, not return, so the search is closed in that case
        // too.
        FindClose(f);
    }
    // A cancelled result still carries the names found so far, so the caller has to look at this
    // flag before taking the list as complete.
    result.Cancelled = Cancel.load(std::memory_order_relaxed);
    result.Milliseconds = took.elapsed();
    return result;
}

QStringList StillDiffering(const TCompareJob &Job, const QStringList &Names, const QDateTime &Now)
{
    const QStringList dests = destinationsOf(Job.DestDir, Now);
    QStringList still;
    for (const QString &name : Names) {
        const QString path = JoinPath(Job.SourceDir, name);
        TFileInfo file;
        // A file deleted since the walk fails the first look and drops out, as there is nothing
        // left to copy.
        if (XlGetFileInfo(path, file) && needsCopy(dests, Job, path, file.Name, file.FileTime, file.Size, Now))
            still << name;
    }
    return still;
}

TStartupCompare::TStartupCompare(QObject *Parent) : QObject(Parent)
{
    qRegisterMetaType<TCompareResult>();
}

TStartupCompare::~TStartupCompare()
{
    Cancel();
}

bool TStartupCompare::Running() const
{
    // Jobs queued behind a finished thread count as running. Results already posted but not yet
    // delivered do not.
    return (m_thread && !m_thread->isFinished()) || !m_queued.isEmpty();
}

void TStartupCompare::Start(const QList<TCompareJob> &Jobs)
{
    m_queued << Jobs;
    startNext();
}

void TStartupCompare::Cancel()
{
    m_queued.clear();
    // The flag has to be set before the wait, or the wait would last for the rest of the walk. The
    // queue is emptied first so that a later startNext finds nothing to do.
    if (m_cancel)
        m_cancel->store(true);
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
    m_cancel.reset();
}

void TStartupCompare::startNext()
{
    // While a thread runs, new jobs just stay queued; its finished signal leads back here.
    if (m_queued.isEmpty() || (m_thread && !m_thread->isFinished()))
        return;
    if (m_thread) {
        // The finished signal is sent shortly before the thread has really ended, so wait before
        // the object is destroyed.
        m_thread->wait();
        m_thread.reset();
    }
    const QList<TCompareJob> jobs = std::exchange(m_queued, {});
    // Each start has its own flag: a result still on its way from a cancelled walk is dropped.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    m_thread.reset(QThread::create([this, jobs, cancel] {
        for (const TCompareJob &job : jobs) {
            // The time is taken afresh for each job, so one folder is compared against a single
            // hour even when the walk passes a full hour.
            const TCompareResult r = CompareWithBackup(job, QDateTime::currentDateTime(), *cancel);
            if (cancel->load())
                return;
            QMetaObject::invokeMethod(this, [this, r, cancel] {
                // Checked again in the owner's thread: a Cancel that came after the posting still
                // suppresses the signal.
                if (!cancel->load())
                    emit compared(r);
            }, Qt::QueuedConnection);
        }
    }));
    connect(m_thread.get(), &QThread::finished, this, &TStartupCompare::startNext, Qt::QueuedConnection);
    m_thread->start();
}

int QueueCompared(TMonTaskList &Folders, const TCompareResult &Result)
{
    if (Result.Index < 0 || Result.Index >= int(Folders.Tasks.size()))
        return 0;
    TMonTask &task = *Folders.Tasks[size_t(Result.Index)];
    QStringList counting;
    counting.reserve(Result.Differing.size());
    for (const QString &name : Result.Differing)
        if (IsInsideName(name) && FileCounts(task.MonFilter, name))
            counting << name;
    const int added = task.FileList.AddMany(counting);
    // FileCount is the total over the folders, so it grows by what AddMany reports as added, not
    // by the number of names offered.
    Folders.FileCount += added;
    return added;
}

} // namespace kv

#include "moc_StartupCompare.cpp"
