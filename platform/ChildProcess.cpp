/*
 * Starts programs with posix_spawn, collects their output through a pipe or terminal, waits for
 * them with a time limit and ends them singly or as a process group. start() sets up the child and
 * its descriptors; waitForFinished() then alternates between readAvailable(), which empties the
 * output, and reap(), which collects the exit status and sets m_finished. The signalling methods
 * rely on that flag, because the number of a collected child may be given to another process. The
 * object owns m_outFd and m_pidFd, and its destructor hands a child that is still running to a
 * background thread. Groups of running children also stand in a global table for
 * killRunningGroups().
 */
#include "platform/ChildProcess.h"

#include "platform/WinErrors.h"

#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kv::sys {
namespace {

// A pidfd signals the end of the child to poll(), so waiting needs no sleep loop and ends at
// once. Kernels before 5.3 have none; the wait then looks every 10 ms.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    return -1;
}

void decodeStatus(int status, int *exitCode, int *signal)
{
    // A child ended by a signal gets the shell's convention as exit code: SIGKILL is 9, so the
    // code is 137 and the signal is kept separately.
    if (WIFEXITED(status)) {
        *exitCode = WEXITSTATUS(status);
        *signal = 0;
    } else if (WIFSIGNALED(status)) {
        *signal = WTERMSIG(status);
        *exitCode = 128 + *signal;
    }
}

// Drains the output of a child that its owner gave up, and collects its status.
void reapInBackground(pid_t pid, int outFd)
{
    // The thread works on copies and takes over outFd, so the ChildProcess may be destroyed at
    // once. Reading on matters: a child that fills the pipe with no reader would block and never
    // end.
    std::thread([pid, outFd] {
        if (outFd >= 0) {
            const int flags = fcntl(outFd, F_GETFL);
            // The descriptor was set non-blocking for readAvailable(). Left that way, the first
            // read without data would fail with EAGAIN and end the loop while the child still
            // writes.
            fcntl(outFd, F_SETFL, flags & ~O_NONBLOCK);
            char buffer[4096];
            // Ends at end of file or when the terminal's slave side is gone (EIO).
            while (true) {
                const ssize_t n = ::read(outFd, buffer, sizeof buffer);
                if (n > 0 || (n < 0 && errno == EINTR))
                    continue;
                break;
            }
            ::close(outFd);
        }
        int status = 0;
        // Without this wait the ended child would remain as a zombie for as long as the program
        // runs.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

// A name containing a slash is returned unchecked, so a wrong path shows up only when the spawn
// fails. Other names are searched in PATH order and the first match wins; an empty result means
// not found.
QString findProgram(const QString &program)
{
    if (program.isEmpty())
        return {};
    if (program.contains(u'/'))
        return program;
    const QByteArray path = qgetenv("PATH");
    const QList<QByteArray> dirs = (path.isEmpty() ? QByteArray("/usr/local/bin:/usr/bin:/bin") : path).split(':');
    for (const QByteArray &dir : dirs) {
        // An empty PATH entry stands for the current directory: "/a::/b" tries /a, then ".", then
        // /b.
        const QString candidate = QString::fromLocal8Bit(dir.isEmpty() ? QByteArray(".") : dir) + u'/' + program;
        const QByteArray native = candidate.toLocal8Bit();
        struct stat st {};
        // Directories usually carry the execute bit too, so the regular file test is needed
        // besides access().
        if (::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.constData(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// On success the caller owns *masterFd; on failure neither output is touched.
bool openPseudoTerminal(int *masterFd, QString *slavePath)
{
    // O_NOCTTY keeps the terminal from becoming the controlling one of this process; it is meant
    // for the child.
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (grantpt(fd) != 0 || unlockpt(fd) != 0) {
        ::close(fd);
        return false;
    }
    char name[128];
    if (ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    *masterFd = fd;
    *slavePath = QString::fromLocal8Bit(name);
    return true;
}

namespace {
// The process groups of running programs started with ownGroup, for killRunningGroups: plain
// atomics, so that a signal handler may read them.
std::atomic<pid_t> runningGroups[32];

void addRunningGroup(pid_t group)
{
    for (std::atomic<pid_t> &slot : runningGroups) {
        // Reset for each slot, because a failed exchange overwrites it with the value found there.
        // The exchange claims a free slot in one step, so two threads cannot take the same one.
        // With all 32 slots in use the group is not recorded and killRunningGroups() does not
        // reach it.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group))
            return;
    }
}

void removeRunningGroup(pid_t group)
{
    for (std::atomic<pid_t> &slot : runningGroups) {
        pid_t expected = group;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}
} // namespace

void killRunningGroups()
{
    for (std::atomic<pid_t> &slot : runningGroups) {
        // A free slot holds 0 and must be skipped: kill() with 0 would signal this program's own
        // group.
        const pid_t group = slot.load();
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
}

ChildProcess::~ChildProcess()
{
    if (m_pidFd >= 0)
        ::close(m_pidFd);
    if (m_pid > 0 && !m_finished) {
        // The thread now owns m_outFd, so closeOutput() must not run as well; it would close the
        // descriptor under the reader. The child is not killed, only left to finish.
        reapInBackground(m_pid, m_outFd);
        return;
    }
    closeOutput();
}

void ChildProcess::setOutputDescriptor(int fd)
{
    // The object takes ownership of the new descriptor, so the previous one is closed first. The
    // descriptor should be non-blocking, since readAvailable() reads until it is told to wait.
    closeOutput();
    m_outFd = fd;
}

void ChildProcess::closeOutput()
{
    if (m_outFd >= 0)
        ::close(m_outFd);
    m_outFd = -1;
}

// Returns ERROR_SUCCESS or a Windows error code. An earlier child must have been reaped before the
// object is used again, because m_pid and m_pidFd are overwritten.
int ChildProcess::start(const ChildStartInfo &info)
{
    if (info.arguments.isEmpty() || info.arguments.first().isEmpty())
        return ERROR_INVALID_PARAMETER;
    const QString program = findProgram(info.arguments.first());
    if (program.isEmpty())
        return ERROR_FILE_NOT_FOUND;
    if (!info.workDir.isEmpty() && !QFileInfo(info.workDir).isDir())
        return ERROR_DIRECTORY;

    // argv only points into these byte arrays, so they must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<QByteArray> storage;
    storage.reserve(info.arguments.size());
    for (const QString &a : info.arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray programPath = program.toLocal8Bit();
    const QByteArray workDir = info.workDir.toLocal8Bit();
    const QByteArray terminal = info.terminal.toLocal8Bit();

    int pipeFds[2] = {-1, -1};
    // With a terminal the output arrives through its master side, so no pipe is made whatever
    // info.output says.
    const bool capture = info.output != ChildOutput::Inherit && info.terminal.isEmpty();
    m_pipeFailed = false;
    if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_pipeFailed = true;
        return lastWinError();
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive exec. Clearing the mask and restoring the defaults keeps
    // the child from inheriting, for example, an ignored SIGPIPE.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (!workDir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.constData());
    // Group 0 makes the child leader of a group numbered like its pid. With a terminal, setsid
    // already does so, and setpgid would fail for a session leader; m_group equals the pid either
    // way.
    if (info.ownGroup && terminal.isEmpty()) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    if (!terminal.isEmpty()) {
        // After setsid the first terminal opened becomes the controlling one.
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&actions, 0, terminal.constData(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
    } else {
        // Standard input is empty, so the child cannot take input meant for this program or wait
        // for it.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (capture) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
            if (info.output == ChildOutput::CaptureWithError)
                posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        }
    }
    // Descriptors opened without close-on-exec by libraries must not leak into the child (an
    // inherited lock descriptor would keep the lock alive).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, programPath.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // While this process held the write end, reading would never reach end of file, even after the
    // child is gone.
    if (capture)
        ::close(pipeFds[1]);
    if (rc != 0) {
        if (capture)
            ::close(pipeFds[0]);
        // posix_spawn returns the error number itself, so errno is not consulted.
        return winErrorFromErrno(rc);
    }
    m_pid = pid;
    m_group = info.ownGroup ? pid : 0;
    if (m_group > 0)
        addRunningGroup(m_group);
    m_finished = false;
    m_exitCode = 0;
    m_signal = 0;
    m_output.clear();
    if (capture) {
        fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
        setOutputDescriptor(pipeFds[0]);
    }
    m_pidFd = openPidFd(pid);
    return ERROR_SUCCESS;
}

void ChildProcess::readAvailable()
{
    char buffer[65536];
    // Needs a non-blocking descriptor, or the loop would hang once the data is used up. At end of
    // file m_outFd becomes -1, which ends the loop and takes the descriptor out of later polls.
    while (m_outFd >= 0) {
        const ssize_t n = ::read(m_outFd, buffer, sizeof buffer);
        if (n > 0) {
            m_output.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of file, or EIO on a terminal whose slave side was closed by everyone.
        closeOutput();
    }
}

bool ChildProcess::reap(bool block)
{
    if (m_finished)
        return true;
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG waitpid returns 0 while the child still runs; that and an error both count as
    // not finished.
    if (r != m_pid)
        return false;
    decodeStatus(status, &m_exitCode, &m_signal);
    m_finished = true;
    // Once the group is empty its number can be reused, and killRunningGroups() must not hit a
    // stranger.
    if (m_group > 0)
        removeRunningGroup(m_group);
    if (m_pidFd >= 0) {
        ::close(m_pidFd);
        m_pidFd = -1;
    }
    // Whatever the program wrote before it ended is in the pipe; a grandchild that keeps the
    // pipe open must not hold the caller, so only the waiting bytes are read.
    readAvailable();
    return true;
}

// A negative time-out waits without limit, and 0 makes a single check. The return value is true
// only when the child has ended and its status is stored.
bool ChildProcess::waitForFinished(int timeoutMs)
{
    if (m_pid <= 0)
        return false;
    if (m_finished)
        return true;
    struct timespec now {};
    // The monotonic clock keeps the deadline right when the system time is changed during the
    // wait.
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 deadline = timeoutMs < 0 ? -1 : qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + timeoutMs;
    while (true) {
        // Emptying the pipe on every round lets a child with much output go on; otherwise it could
        // block on a full pipe and never finish.
        readAvailable();
        if (reap(false))
            return true;
        int sliceMs = 10;
        if (deadline >= 0) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            const qint64 left = deadline - (qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
            if (left <= 0)
                return false;
            // A wait of 2500 ms with a pidfd sleeps in slices of at most 1000, 1000 and 500 ms;
            // without one each slice is 10 ms, as nothing wakes the poll when the child ends.
            sliceMs = int(qMin<qint64>(left, m_pidFd >= 0 ? 1000 : 10));
        } else if (m_pidFd >= 0) {
            sliceMs = 1000;
        }
        struct pollfd fds[2];
        nfds_t count = 0;
        if (m_pidFd >= 0)
            fds[count++] = {m_pidFd, POLLIN, 0};
        if (m_outFd >= 0)
            fds[count++] = {m_outFd, POLLIN, 0};
        if (m_pidFd < 0)
            sliceMs = qMin(sliceMs, 10);
        ::poll(fds, count, sliceMs);
    }
}

QByteArray ChildProcess::takeOutput()
{
    // Hands over what has been collected so far, so a later call returns only newer bytes. The
    // moved-from array has no promised content, hence the clear.
    QByteArray out = std::move(m_output);
    m_output.clear();
    return out;
}

// Writes to the same descriptor that is read, so it suits a terminal master set with
// setOutputDescriptor(); the read end of a pipe accepts no data. False may also come after part of
// the data was written.
bool ChildProcess::writeInput(const QByteArray &data)
{
    if (m_outFd < 0)
        return false;
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(m_outFd, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd fd = {m_outFd, POLLOUT, 0};
            // A full buffer gets up to a second to drain before the write is given up; each
            // successful wait starts a new second.
            if (::poll(&fd, 1, 1000) > 0)
                continue;
        }
        return false;
    }
    return true;
}

void ChildProcess::terminateGroup(int graceMs)
{
    if (m_pid <= 0 || m_group <= 0)
        return kill();
    const pid_t group = m_group;
    // A child that has already ended gets no SIGTERM, but the SIGKILL below still goes to the
    // group for whatever it left running.
    if (!m_finished)
        ::kill(-group, SIGTERM);
    (void)waitForFinished(graceMs);
    // What the program started may outlive it in the group.
    ::kill(-group, SIGKILL);
    // Blocks until the status is collected, which SIGKILL makes possible soon if the grace period
    // was not enough.
    reap(true);
}

void ChildProcess::kill()
{
    // After reaping, the pid may belong to another process, so nothing may be sent to it. Only the
    // direct child is hit here, not what it started.
    if (m_pid <= 0 || m_finished)
        return;
    ::kill(m_pid, SIGKILL);
    reap(true);
}

bool processExists(qint64 pid)
{
    // Signal 0 tests without sending anything. EPERM means that the process exists but belongs to
    // someone else, and an ended child not yet collected still counts as existing. Numbers below 1
    // are refused because kill() takes them as groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

bool terminateProcess(qint64 pid)
{
    // True means only that the signal was sent; the process may handle it or take time to end.
    return pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0;
}

} // namespace kv::sys
