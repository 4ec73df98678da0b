/*
 * Keeps one program-wide hook behind a mutex and puts a run's file list to it.
 */
#include "restore/common/ConfirmRequest.h"

#include <mutex>

namespace kv {

namespace {

std::mutex hookMutex;
TConfirmFilesHook &hook()
{
    static TConfirmFilesHook h;
    return h;
}

} // namespace

void SetConfirmFilesHook(TConfirmFilesHook AHook)
{
    std::lock_guard lock(hookMutex);
    hook() = std::move(AHook);
}

bool HasConfirmFilesHook()
{
    std::lock_guard lock(hookMutex);
    return bool(hook());
}

bool ConfirmFileList(const TConfirmRequest &ARequest, TFileTransferList &AList)
{
    TConfirmFilesHook h;
    {
        std::lock_guard lock(hookMutex);
        // The hook is copied and called after the lock is released, so it may use these functions
        // itself without a deadlock.
        h = hook();
    }
    return h ? h(ARequest, AList) : true;
}

} // namespace kv
