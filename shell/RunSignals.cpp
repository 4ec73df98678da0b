#include "shell/RunSignals.h"

#include "platform/ChildProcess.h"
#include "platform/PathProbe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kv {

namespace {

constexpr int handledSignals[] = {SIGINT, SIGTERM};

// Written by the handlers, read by the watcher; a zero byte stops the watcher.
int signalPipe[2] = {-1, -1};

std::mutex stateMutex;
bool installed = false;          // guarded by stateMutex
TRunControl *currentRun = nullptr; // guarded by stateMutex
TRunSignals::Listener listener;  // guarded by stateMutex
std::atomic<int> requests{0};
std::atomic<int> received{0};    // counted by the handler itself
std::thread watcher;

void onSignal(int ASignal)
{
    const int savedErrno = errno;
    // The third request ends the program at once, with the signal's default action; programs it
    // started for the run must not outlive it.
    if (received.fetch_add(1) + 1 >= 3) {
        sys::killRunningGroups();
        ::signal(ASignal, SIG_DFL);
        ::raise(ASignal);
    }
    const char byte = char(ASignal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void setAction(void (*AHandler)(int))
{
    struct sigaction action {};
    action.sa_handler = AHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = AHandler == SIG_DFL ? 0 : SA_RESTART;
    for (int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
}

void applyRequest(TRunControl &AControl, int ACount)
{
    AControl.Cancel(ACount >= 2);
}

void watch()
{
    for (;;) {
        char byte = 0;
        const auto got = ::read(signalPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 0)
            return;
        const int count = ++requests;
        sys::endPathProbes();
        std::lock_guard lock(stateMutex);
        if (currentRun)
            applyRequest(*currentRun, count);
        if (listener)
            listener(int(byte), count);
    }
}

} // namespace

TRunSignals::TRunSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    requests = 0;
    received = 0;
    {
        std::lock_guard lock(stateMutex);
        installed = true;
    }
    watcher = std::thread(watch);
    setAction(onSignal);
}

TRunSignals::~TRunSignals()
{
    if (signalPipe[0] < 0)
        return;
    setAction(SIG_DFL);
    const char stop = 0;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &stop, 1);
    watcher.join();
    {
        std::lock_guard lock(stateMutex);
        installed = false;
    }
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

int TRunSignals::Count()
{
    return requests.load();
}

bool TRunSignals::RunActive()
{
    std::lock_guard lock(stateMutex);
    return currentRun != nullptr;
}

TRunSignals::TRunScope::TRunScope(TRunControl &AControl)
{
    std::lock_guard lock(stateMutex);
    m_previous = currentRun;
    if (!installed)
        return;
    currentRun = &AControl;
    if (requests.load() > 0)
        applyRequest(AControl, requests.load());
}

TRunSignals::TRunScope::~TRunScope()
{
    std::lock_guard lock(stateMutex);
    currentRun = m_previous;
}

TRunSignals::TListenerScope::TListenerScope(Listener AListener)
{
    std::lock_guard lock(stateMutex);
    m_previous = std::move(listener);
    listener = std::move(AListener);
}

TRunSignals::TListenerScope::~TListenerScope()
{
    std::lock_guard lock(stateMutex);
    listener = std::move(m_previous);
}

} // namespace kv
