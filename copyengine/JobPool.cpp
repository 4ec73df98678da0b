#include "copyengine/JobPool.h"

#include "copyengine/JobCore.h"
#include "foundation/volumes/VolumePaths.h"

#include <algorithm>
#include <deque>

namespace kv {

struct JobPool::State : std::enable_shared_from_this<JobPool::State> {
    explicit State(int Wanted) : wanted(std::max(1, Wanted)) {}

    std::mutex mutex;
    WaitCondition work;   // a job was queued, or the pool ends
    WaitCondition ended;  // a thread left the pool
    std::deque<WorkerThread *> queue;
    const int wanted;
    int running = 0;  // threads of the pool; one that went with an abandoned job no longer counts
    int idle = 0;     // threads waiting for work
    int waking = 0;   // of those, woken for a job and not yet running
    bool stop = false;

    // With mutex held.
    void startThread()
    {
        ++running;
        auto core = std::make_shared<JobWorker::Core>();
        core->onLost = [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->threadLost();
        };
        std::thread([self = shared_from_this(), core] { loop(self, core); }).detach();
    }

    // A thread went with its abandoned job: another takes its place while jobs wait.
    void threadLost()
    {
        std::lock_guard lock(mutex);
        --running;
        ended.notify_all();
        if (!queue.empty() && running < wanted)
            startThread();
    }

    static void loop(const std::shared_ptr<State> &self, const std::shared_ptr<JobWorker::Core> &core)
    {
        for (;;) {
            WorkerThread *job = nullptr;
            {
                std::unique_lock lock(self->mutex);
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

JobPool::JobPool(int Threads) : m_state(std::make_shared<State>(Threads)) {}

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
    bool wake = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.push_back(Job);
        if (m_state->idle > m_state->waking) {
            ++m_state->waking;
            wake = true;
        }
        else if (m_state->running < m_state->wanted)
            m_state->startThread();
    }
    if (wake)
        m_state->work.notify_one();
}

void WorkerThread::Start(JobPool &Pool)
{
    {
        std::lock_guard lock(m_stateMutex);
        if (m_started)
            return;
        m_started = true;
    }
    Pool.enqueue(this);
}

int CopyWorkerCount(int Setting, TFileSystem TargetType, const QString &Destination)
{
    if (Setting > 0)
        return Setting;
    if (TargetType == fsRemote || (!Destination.isEmpty() && IsRemovableDrive(Destination)))
        return 1;
    return std::max(1, int(std::thread::hardware_concurrency()));
}

bool PooledCopyFits(qint64 Size, bool Compressed, bool Encrypted, int PoolSize)
{
    if (!(Compressed && Encrypted))
        return true;
    return Size <= PoolMemoryBudget / std::max(1, PoolSize);
}

} // namespace kv
