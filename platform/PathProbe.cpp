#include "platform/PathProbe.h"

#include "platform/MountTable.h"
#include "platform/NativeNames.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::sys {

namespace {

// Counts stop requests: a look-up waiting when one comes gives up.
std::atomic<unsigned> stopRequests{0};

// Children whose look-up did not answer in time, with the path each looks up. While one still
// waits, its path and what lies below it count as not answering, without another child: a mount
// that stopped answering is not waited for twice. Once it ends, the path is looked at anew.
struct LeftChild {
    pid_t pid;
    QString path;
};
std::mutex leftMutex;
std::vector<LeftChild> leftChildren; // guarded by leftMutex

void reapLeftChildren()
{
    const std::lock_guard lock(leftMutex);
    std::erase_if(leftChildren, [](const LeftChild &c) { return ::waitpid(c.pid, nullptr, WNOHANG) != 0; });
}

bool isUnder(const QString &path, const QString &folder)
{
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == u'/');
}

// Waits up to ms for the child to end; true when it has (it is not reaped here).
bool childEnded(pid_t child, int pidFd, int ms)
{
    if (pidFd >= 0) {
        pollfd p{pidFd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    siginfo_t info{};
    if (::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
        return true;
    ::usleep(useconds_t(ms) * 1000);
    return false;
}

} // namespace

bool mayStall(const QString &path)
{
    const std::optional<MountEntry> mount = mountProvider().mountOfGiven(path);
    return mount && (fsClassOf(mount->fsType) == FsClass::Remote || mount->fsType.startsWith(QLatin1String("fuse")));
}

bool pathAnswers(const QString &path, int timeoutMs, const StopQuery &stopped)
{
    if (!mayStall(path))
        return true;
    const auto stopAsked = [&stopped] { return stopped && stopped(); };
    if (stopAsked())
        return false;
    reapLeftChildren();
    {
        const std::lock_guard lock(leftMutex);
        for (const LeftChild &c : leftChildren) {
            if (isUnder(path, c.path))
                return false;
        }
    }
    const QByteArray name = encodeFileName(path);
    const unsigned stopsBefore = stopRequests.load();
    const pid_t child = ::fork();
    if (child < 0)
        return true; // no child to spare: the caller looks as before
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has other threads.
        struct stat st;
        ::stat(name.constData(), &st);
        ::_exit(0);
    }
    const int pidFd = int(::syscall(SYS_pidfd_open, child, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    while (!ended && stopRequests.load() == stopsBefore && !stopAsked()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        // Short slices, so that a stop request is seen soon.
        ended = childEnded(child, pidFd, int(std::min<long long>(left, 100)));
    }
    if (pidFd >= 0)
        ::close(pidFd);
    if (ended) {
        ::waitpid(child, nullptr, 0);
        return true;
    }
    // Ends once its look-up returns; until then it holds nothing of ours.
    ::kill(child, SIGKILL);
    const std::lock_guard lock(leftMutex);
    leftChildren.push_back({child, path});
    return false;
}

void endPathProbes()
{
    stopRequests.fetch_add(1);
}

} // namespace kv::sys
