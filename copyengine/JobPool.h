#pragma once
// A run's pool of job threads: many small jobs (the copies of one folder, the per-file gzip and
// ".enc" copies) run beside each other on a few long-lived threads, each with its own buffers
// and encryption object.
//
//   JobPool pool(4);
//   job->setControl(control); job->Start(pool);   // queued; no wait
//   ... job->waitFor(...)                          // collected by the owner in its own order
//
// Jobs queue in the order they are started and the first free thread takes the next one, so a
// thread that finishes a job takes the following one without being woken, and the owner hands
// over a batch without waiting per job. A batched pool wakes a thread only when the busy ones
// (at least one) have a few jobs each queued behind them, or when a job's waitFor() asks for it. A
// job that its owner abandons takes its thread with it
// (the thread ends when the job's blocked call returns); the pool starts another in its place.
// Unlike JobWorker (one thread, one job at a time), the pool runs up to threads() jobs at once.
#include "copyengine/ExtFileTools.h"
#include "foundation/program/BuConsts.h"

#include <QString>

#include <memory>

namespace kv {

class JobPool
{
public:
    // Threads are started as jobs come, up to Threads (at least 1).
    // Batched: a start wakes a thread only when the busy ones (at least one) have a few jobs each
    // queued behind them (for many small jobs: a walk hands them over in batches), and a wait for
    // a job wakes the pool (wake()); else each start wakes an idle thread.
    explicit JobPool(int Threads, bool Batched = false);
    // Jobs still queued are cancelled and run to their end (each ends with 128); waits for the
    // threads, except those that went with an abandoned job.
    ~JobPool();
    JobPool(const JobPool &) = delete;
    JobPool &operator=(const JobPool &) = delete;

    [[nodiscard]] int threads() const;
    // Wakes threads for every queued job of a batched pool (a job's waitFor() calls it first).
    void wake();

    struct State;

private:
    friend class WorkerThread;
    void enqueue(WorkerThread *Job);

    std::shared_ptr<State> m_state;
};

// The threads of a run's pool: Setting when above 0; else one per processor it may run on, and one for a
// destination on a network file system or a removable drive (one stream serves those best).
[[nodiscard]] int CopyWorkerCount(int Setting, TFileSystem TargetType, const QString &Destination);

// The line of copies an owner hands to a pool and collects in their order (a backup run's, the
// watchdog's). Once the line is full, the owner collects it down to half: it waits once a batch,
// not once a copy. A queued copy holds its names only (no buffer, no descriptor), so the line is
// long: with a line of a few copies a thread, small files (and a backup's folder ends, which
// stand in its line) have the owner and the threads wait for each other in turn.
inline constexpr size_t CopyLineFloor = 64;
[[nodiscard]] size_t CopyLineDepth(int Threads);
// Pools of up to this many threads are all put to a batch at once: the owner of a full line
// first waits (briefly) for the newest copy it is about to collect, which wakes every thread
// and lets the owner sleep once for the batch. Many threads keep the queue moving without it,
// and waking them all would only add processor time.
inline constexpr int SmallCopyPool = 4;

// Whether a copy of Size bytes may run on a pool of PoolSize threads: an encrypted compressed
// copy holds its deflated data in memory (up to 50 MiB), so such copies run beside others only
// while PoolSize of them stay within PoolMemoryBudget; other copies use only their thread's
// buffers.
inline constexpr qint64 PoolMemoryBudget = 256LL * 1024 * 1024;
[[nodiscard]] bool PooledCopyFits(qint64 Size, bool Compressed, bool Encrypted, int PoolSize);

} // namespace kv
