#include "shell/RunSignals.h"

#include "platform/ChildProcess.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace kv {

namespace {

// SIGHUP: the terminal or ssh session the program was started from went away; its default action
// would end the program on the spot, with its temporary copy, lock marker and children left.
constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handlers, read by the watcher; a zero byte stops the watcher.
int signalPipe[2] = {-1, -1};

std::atomic<int> received{0}; // counted by the handler itself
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

void watch()
{
    for (;;) {
        char byte = 0;
        const auto got = ::read(signalPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 0)
            return;
        // Marks the run stopped, then gives up its waiting look-ups.
        (void)TStopRequests::Request(int(byte));
    }
}

} // namespace

TRunSignals::TRunSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    received = 0;
    TStopRequests::Open();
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
    TStopRequests::Close();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

} // namespace kv
