#include "foundation/run/StopRequests.h"

#include "platform/PathProbe.h"

#include <atomic>
#include <mutex>

namespace kv {

namespace {

std::mutex stateMutex;
bool open = false;                // guarded by stateMutex
TRunControl *currentRun = nullptr; // guarded by stateMutex
TStopRequests::Listener listener;  // guarded by stateMutex
std::atomic<int> requests{0};

void applyRequest(TRunControl &AControl, int ACount)
{
    AControl.Cancel(ACount >= 2);
}

} // namespace

void TStopRequests::Open()
{
    std::lock_guard lock(stateMutex);
    requests = 0;
    open = true;
}

void TStopRequests::Close()
{
    std::lock_guard lock(stateMutex);
    requests = 0;
    open = false;
}

int TStopRequests::Request(int ASignal)
{
    std::lock_guard lock(stateMutex);
    const int count = ++requests;
    if (currentRun)
        applyRequest(*currentRun, count);
    if (listener)
        listener(ASignal, count);
    // Only now, with the run marked stopped, are the look-ups it may wait in given up: one that
    // gives up earlier would read as a folder that did not answer, not as a stop.
    sys::endPathProbes();
    return count;
}

int TStopRequests::Count()
{
    return requests.load();
}

bool TStopRequests::RunActive()
{
    std::lock_guard lock(stateMutex);
    return currentRun != nullptr;
}

TStopRequests::TRunScope::TRunScope(TRunControl &AControl)
{
    std::lock_guard lock(stateMutex);
    m_previous = currentRun;
    if (!open)
        return;
    currentRun = &AControl;
    if (requests.load() > 0)
        applyRequest(AControl, requests.load());
}

TStopRequests::TRunScope::~TRunScope()
{
    std::lock_guard lock(stateMutex);
    currentRun = m_previous;
}

TStopRequests::TListenerScope::TListenerScope(Listener AListener)
{
    std::lock_guard lock(stateMutex);
    m_previous = std::move(listener);
    listener = std::move(AListener);
}

TStopRequests::TListenerScope::~TListenerScope()
{
    std::lock_guard lock(stateMutex);
    listener = std::move(m_previous);
}

} // namespace kv
