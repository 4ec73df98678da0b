#include "copyengine/JobPool.h"

#include "copyengine/JobCore.h"
#include "foundation/files/FileUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/OsInfo.h"

#include <algorithm>
#include <deque>

namespace kv {

namespace {
// Jobs queued per busy thread before another thread is woken: small copies are over before a
// woken thread would be running, so the walk hands over batches instead of waking one thread
// per job.
constexpr size_t JobsPerThread = 8;

// The copy and compare buffers of all threads of a pool together: each thread's jobs work in
// pieces of their share (never less than the default buffer, never more than the job asks for).
// Reads and writes of a few hundred kilobytes are as fast as larger ones, and eight threads with
// the task's 4 MiB buffers would hold 64 MiB.
constexpr qint64 PoolBufferBudget = 8LL * 1024 * 1024;

int bufferShare(int Threads)
{
    return int(std::max<qint64>(DefaultCopyBufferSize, PoolBufferBudget / (2 * std::max(1, Threads))));
}
} // namespace

struct JobPool::State : std::enable_shared_from_this<JobPool::State> {
    State(int Wanted, bool ABatched) : wanted(std::max(1, Wanted)), batched(ABatched) {}

    std::mutex mutex;
    WaitCondition work;   // a job was queued, or the pool ends
    WaitCondition ended;  // a thread left the pool
    std::deque<WorkerThread *> queue;
    const int wanted;
    const bool batched;  // a start wakes a thread only for a batch of queued jobs
    int running = 0;  // threads of the pool; one that went with an abandoned job no longer counts
    int idle = 0;     // threads waiting for work
    int waking = 0;   // of those, woken for a job and not yet running
    int busy = 0;     // threads at a job
    bool stop = false;

    // With mutex held.
    void startThread()
    {
        ++running;
        auto core = std::make_shared<JobWorker::Core>();
        core->bufferCap = bufferShare(wanted);
        core->onLost = [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->threadLost();
        };
        std::thread([self = shared_from_this(), core] { loop(self, core); }).detach();
    }

    // Wakes or starts threads until Enough() holds or no thread is left to wake or start.
    template <typename Pred>
    void wakeUntil(Pred Enough, std::unique_lock<std::mutex> &lock)
    {
        int wakes = 0;
        while (!queue.empty() && !Enough()) {
            if (idle > waking) {
                ++waking;
                ++wakes;
            } else if (running < wanted) {
                startThread();
            } else {
                break;
            }
        }
        lock.unlock();
        for (int i = 0; i < wakes; ++i)
            work.notify_one();
    }

    // Until the queue holds at most PerThread jobs for each thread that will take one without a
    // wake-up, a busy one included (at least one thread always takes them).
    void wakeFor(size_t PerThread, std::unique_lock<std::mutex> &lock)
    {
        wakeUntil([&] {
            const int active = running - idle + waking;
            return queue.size() <= PerThread * size_t(std::max(active, 1));
        }, lock);
    }

    // Until every queued job has a thread that is not at a job (a thread at a job may wait for
    // one that is still queued).
    void wakeForAll(std::unique_lock<std::mutex> &lock)
    {
        wakeUntil([&] { return queue.size() <= size_t(std::max(running - busy - idle + waking, 0)); }, lock);
    }

    // A thread went with its abandoned job: another takes its place while jobs wait.
    void threadLost()
    {
        std::lock_guard lock(mutex);
        --running;
        --busy;
        ended.notify_all();
        if (!queue.empty() && running < wanted)
            startThread();
    }

    static void loop(const std::shared_ptr<State> &self, const std::shared_ptr<JobWorker::Core> &core)
    {
        bool hadJob = false;
        for (;;) {
            WorkerThread *job = nullptr;
            {
                std::unique_lock lock(self->mutex);
                if (hadJob)
                    --self->busy;
                ++self->idle;
                self->work.wait(lock, [&] { return !self->queue.empty() || self->stop; });
                --self->idle;
                self->waking = std::max(0, self->waking - 1);
                if (self->queue.empty()) {
                    // What the thread holds (its encryption object, which may still join a key
                    // thread, and its buffers) goes before the pool counts it gone: the pool's
                    // owner may end the program right after the pool, under OpenSSL's cleanup.
                    lock.unlock();
                    core->encryption.reset();
                    core->buffer.reset();
                    core->second.reset();
                    lock.lock();
                    --self->running;
                    self->ended.notify_all();
                    return;
                }
                job = self->queue.front();
                self->queue.pop_front();
                ++self->busy;
                hadJob = true;
            }
            bool abandoned = false;
            {
                // Under the job's lock, so that an abandonment sees this thread as the job's.
                std::lock_guard jobLock(job->m_stateMutex);
                job->m_host = core;
                abandoned = job->m_abandoned;
            }
            {
                std::lock_guard coreLock(core->mutex);
                core->busy = true;
                core->lost = core->lost || abandoned;
            }
            // Given up while it waited: the thread goes with it, as with one given up later.
            if (abandoned)
                self->threadLost();
            job->execute();
            bool lost = false;
            {
                std::lock_guard coreLock(core->mutex);
                core->busy = false;
                lost = core->lost;
            }
            // The job may be freed from here on (by its owner, or by itself when abandoned).
            job->finish();
            if (lost)
                return;
        }
    }
};

JobPool::JobPool(int Threads, bool Batched) : m_state(std::make_shared<State>(Threads, Batched)) {}

JobPool::~JobPool()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stop = true;
    for (WorkerThread *job : m_state->queue)
        job->CancelAndRelease();
    m_state->work.notify_all();
    m_state->ended.wait(lock, [this] { return m_state->running == 0 && m_state->queue.empty(); });
}

int JobPool::threads() const
{
    return m_state->wanted;
}

void JobPool::enqueue(WorkerThread *Job)
{
    std::unique_lock lock(m_state->mutex);
    m_state->queue.push_back(Job);
    // A thread that is at work takes the next job when it is done, without a wake-up: another
    // is woken only when the queue grows beyond what the busy ones will take soon.
    if (m_state->batched) {
        m_state->wakeFor(JobsPerThread, lock);
        return;
    }
    bool wake = false;
    if (m_state->idle > m_state->waking) {
        ++m_state->waking;
        wake = true;
    } else if (m_state->running < m_state->wanted) {
        m_state->startThread();
    }
    lock.unlock();
    if (wake)
        m_state->work.notify_one();
}

void JobPool::wake()
{
    // Only a batched pool leaves jobs without a thread.
    if (!m_state->batched)
        return;
    std::unique_lock lock(m_state->mutex);
    m_state->wakeForAll(lock);
}

void WorkerThread::Start(JobPool &Pool)
{
    {
        std::lock_guard lock(m_stateMutex);
        if (m_started)
            return;
        m_started = true;
        m_pool = &Pool;
    }
    Pool.enqueue(this);
}

int CopyWorkerCount(int Setting, TFileSystem TargetType, const QString &Destination)
{
    if (Setting > 0)
        return Setting;
    if (TargetType == fsRemote || (!Destination.isEmpty() && IsRemovableDrive(Destination)))
        return 1;
    return sys::usableProcessors();
}

size_t CopyLineDepth(int Threads)
{
    return std::max(size_t(std::max(Threads, 1)) * 4, CopyLineFloor);
}

bool PooledCopyFits(qint64 Size, bool Compressed, bool Encrypted, int PoolSize)
{
    if (!(Compressed && Encrypted))
        return true;
    return Size <= PoolMemoryBudget / std::max(1, PoolSize);
}

} // namespace kv
