#pragma once
// TZipEntryQueue: the file entries of one zip archive made ahead of their turn on a pool of job
// threads and added to the archive in the order they were queued, by the one thread that owns
// the archive (one writer). Each job deflates, encrypts (its own salt and key derivation) and
// checksums one file into memory; the writer then puts header and data into the archive, split
// segments and encrypted names included, exactly as AddFile would.
//
//   TZipEntryQueue queue(pool.threads(), [&](TCopyThread &Job) { Job.Start(pool); });
//   if (queue.TakesAhead(size)) {
//       while (!queue.HasRoom(size)) queue.WriteOldest(zip, ratio);   // results in file order
//       queue.Submit(zip, source, path, data, compress);
//   }
//
// Memory stays bounded by the source bytes in flight, not by a count of entries: one slow entry
// (a file of a few megabytes deflated on one thread) holds the writer, and the threads go on
// with the entries behind it only while there is room for them. The queued entries' source data
// stays within BytesBudget (8 MiB a thread, at most 64 MiB), only files of up to
// TZipWrite::MaxAheadSize and half the budget are made ahead (larger ones are added in their
// turn, where block deflate uses the processors), and at most 64 entries a thread are queued.
#include "copyengine/ZipWrite.h"

#include <QString>

#include <deque>
#include <functional>

namespace kv {

class TCopyThread;

class TZipEntryQueue
{
public:
    // Workers: the threads of the pool; Start queues a job on it (with the pool's pause, cancel
    // and speed limit).
    TZipEntryQueue(int Workers, std::function<void(TCopyThread &)> Start);
    // Discards what is left.
    ~TZipEntryQueue();
    TZipEntryQueue(const TZipEntryQueue &) = delete;
    TZipEntryQueue &operator=(const TZipEntryQueue &) = delete;

    // Whether a file of Size bytes is made ahead; any other is added in its turn with AddFile,
    // once the entries queued before it are written.
    [[nodiscard]] bool TakesAhead(qint64 Size) const;
    // Whether a file of Size bytes may be queued now; else the oldest entries are written first.
    [[nodiscard]] bool HasRoom(qint64 Size) const;
    // Queues the file for Zip (arguments as TZipWrite::AddFileFrom) and starts its job.
    void Submit(TZipWrite &Zip, const QString &SourceName, const QString &FilePath, const TFileData &FileData,
                bool Compress);
    // Queues the folder entry of DirName (as TZipWrite::AddDir adds it), written in its turn:
    // the entries queued before it need not be written first.
    void SubmitDir(const QString &DirName, const TFileData *Known = nullptr);
    [[nodiscard]] bool Empty() const { return m_entries.empty(); }
    [[nodiscard]] size_t Count() const { return m_entries.size(); }
    // The source bytes the queued entries may hold together (the first one may be larger).
    [[nodiscard]] qint64 BytesBudget() const { return m_budget; }
    static constexpr qint64 BytesPerWorker = 8LL * 1024 * 1024;
    static constexpr qint64 MostBytes = 64LL * 1024 * 1024;
    static constexpr int EntriesPerWorker = 64;
    // The oldest entry's job is done: WriteOldest will not wait.
    [[nodiscard]] bool OldestDone() const;
    // Waits for the oldest entry's job and adds the entry to Zip: Ratio as AddFile gives it, or
    // the EZipError AddFile (AddDir for a folder entry) would raise. While the job makes no progress (not paused, not held
    // by the speed limit) Zip's OnTimeout is asked; true gives the job up (the entry fails with
    // 273, the archive stays usable). Alive is called while it makes progress.
    void WriteOldest(TZipWrite &Zip, int &Ratio);
    // Drops every entry not yet written: its job is cancelled; one that does not end within a
    // short grace (blocked on its source) is left to end by itself (it touches nothing of the
    // archive).
    void Discard();
    void setOnAlive(std::function<void()> Alive) { m_onAlive = std::move(Alive); }

private:
    struct Entry {
        QString SourceName;
        QString FilePath;
        TFileData Data;
        bool Compress = false;
        bool Dir = false;  // a folder entry: no job, SourceName is the folder (Data: as listed, when known)
        TZipAheadData Ahead;
    };
    // Waits for Job; false when OnTimeout gave it up.
    bool waitFor(TZipWrite &Zip, TZipAheadData &Ahead);

    const int m_workers;
    const qint64 m_budget;
    std::function<void(TCopyThread &)> m_start;
    std::function<void()> m_onAlive;
    std::deque<Entry> m_entries;
    qint64 m_bytes = 0;  // source bytes of the queued entries
};

} // namespace kv
