#pragma once
// The thread and lent buffers behind a JobWorker and behind each thread of a JobPool: private to
// the copy engine (ExtFileTools and JobPool), never included above it.
#include "copyengine/ExtFileTools.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kv {

struct JobWorker::Core {
    std::mutex mutex;
    WaitCondition cv;
    WorkerThread *job = nullptr;  // handed over, not yet taken (JobWorker only)
    bool busy = false;            // a job was handed over and has not finished
    bool stop = false;
    bool lost = false;            // its job was abandoned: the thread and buffers are the job's
    // Called (outside the lock) by the owner's thread when a job running here is abandoned: a
    // pool starts another thread in place of this one.
    std::function<void()> onLost;
    std::thread thread;  // JobWorker only: a pool's threads are its own
    // Touched only by the job that runs on this thread.
    std::unique_ptr<char[]> buffer, second;
    int bufferSize = 0, secondSize = 0;
    // The most a job's buffer may take on this thread (0: the job's own size). A pool's threads
    // share its buffer budget: many threads each with the task's large buffer would otherwise
    // hold tens of megabytes that a smaller buffer copies as fast.
    int bufferCap = 0;
    // The encryption object of this thread's jobs, re-keyed by each stream (see TCopyThread).
    std::unique_ptr<TEncryption> encryption;

    static void loop(const std::shared_ptr<Core> &self);
    char *lend(std::unique_ptr<char[]> &Buffer, int &Size, int Wanted);
};

} // namespace kv
