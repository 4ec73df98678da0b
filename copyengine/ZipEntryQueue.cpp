#include "copyengine/ZipEntryQueue.h"

#include "copyengine/JobPool.h"
#include "copyengine/ZipThreads.h"

#include <QElapsedTimer>

#include <algorithm>

namespace kv {

TZipEntryQueue::TZipEntryQueue(int Workers, std::function<void(TCopyThread &)> Start)
    : m_workers(std::max(1, Workers))
    , m_budget(std::min(MostBytes, BytesPerWorker * m_workers))
    , m_start(std::move(Start))
{
}

TZipEntryQueue::~TZipEntryQueue()
{
    Discard();
}

bool TZipEntryQueue::TakesAhead(qint64 Size) const
{
    return Size >= 0 && Size <= TZipWrite::MaxAheadSize && Size <= m_budget / 2;
}

bool TZipEntryQueue::HasRoom(qint64 Size) const
{
    // Behind an entry that is not done yet the threads take the next ones: bounded by bytes,
    // many small files fit behind one large one.
    if (m_entries.size() >= size_t(m_workers) * EntriesPerWorker)
        return false;
    return m_entries.empty() || m_bytes + std::max<qint64>(Size, 0) <= m_budget;
}

void TZipEntryQueue::Submit(TZipWrite &Zip, const QString &SourceName, const QString &FilePath,
                            const TFileData &FileData, bool Compress)
{
    Entry &e = m_entries.emplace_back();
    e.SourceName = SourceName;
    e.FilePath = FilePath;
    e.Data = FileData;
    e.Compress = Compress;
    e.Ahead = Zip.MakeAhead(SourceName, FileData, Compress);
    m_bytes += std::max<qint64>(FileData.FileSize, 0);
    m_start(*e.Ahead.Worker);
}

void TZipEntryQueue::SubmitDir(const QString &DirName, const TFileData *Known)
{
    Entry &e = m_entries.emplace_back();
    e.SourceName = DirName;
    e.Dir = true;
    if (Known) {
        e.Data = *Known;
        e.Data.FileSize = 0;
    }
}

bool TZipEntryQueue::OldestDone() const
{
    return !m_entries.empty() && (!m_entries.front().Ahead.Worker || m_entries.front().Ahead.Worker->Done());
}

bool TZipEntryQueue::waitFor(TZipWrite &Zip, TZipAheadData &Ahead)
{
    auto &job = Ahead.Worker;
    quint64 ticks = job->progressTicks();
    for (;;) {
        if (job->waitFor(10))
            return true;
        // A job that reports, waits at the pause gate or is held by the speed limit is alive;
        // one still queued behind the others runs as soon as a thread is free.
        const quint64 now = job->progressTicks();
        if (now != ticks || job->inProgressHandler() || job->Paused()) {
            ticks = now;
            if (m_onAlive)
                m_onAlive();
            continue;
        }
        if (Zip.OnTimeout() && Zip.OnTimeout()()) {
            job->CancelThread();
            if (job->waitFor(ZipWorkerGraceMs))
                return true;
            // It holds only its own stream: given up, it frees that itself.
            WorkerThread::Abandon(job);
            return false;
        }
    }
}

void TZipEntryQueue::WriteOldest(TZipWrite &Zip, int &Ratio)
{
    Ratio = -1;
    if (m_entries.empty())
        return;
    Entry e = std::move(m_entries.front());
    m_entries.pop_front();
    m_bytes -= std::max<qint64>(e.Data.FileSize, 0);
    if (e.Dir) {
        Zip.AddDir(e.SourceName, e.Data.TimeStamps.Valid ? &e.Data : nullptr);
        return;
    }
    if (e.Ahead.Worker)
        (void)waitFor(Zip, e.Ahead);
    Zip.AddMadeAhead(e.SourceName, e.FilePath, e.Data, e.Ahead, Ratio, e.Compress);
}

void TZipEntryQueue::Discard()
{
    // Cancelled jobs end at their next buffer: wait a moment for them, so that none still
    // deflates or derives keys when the program ends; one blocked longer (a dead source) is left
    // to end by itself.
    for (Entry &e : m_entries) {
        if (e.Ahead.Worker && !e.Ahead.Worker->Done())
            e.Ahead.Worker->CancelThread();
    }
    QElapsedTimer grace;
    grace.start();
    for (Entry &e : m_entries) {
        if (!e.Ahead.Worker || e.Ahead.Worker->Done())
            continue;
        const qint64 left = ZipWorkerGraceMs * 4 - grace.elapsed();
        if (left <= 0 || !e.Ahead.Worker->waitFor(int(left)))
            WorkerThread::Abandon(e.Ahead.Worker);
    }
    m_entries.clear();
    m_bytes = 0;
}

} // namespace kv
