/*
 * Binds to one process through a pidfd, so that liveness checks and signals cannot reach a later
 * process given the same number. The object owns the descriptor, and a move hands it over. Without
 * one, m_error holds the reason and the methods answer false, an empty list or ESRCH.
 */
#include "platform/ProcessHandle.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv::sys {

ProcessHandle::ProcessHandle(quint32 pid)
    : m_pid(pid)
{
    // pid_t is signed: a number above INT_MAX would turn negative in the cast below.
    if (pid == 0 || pid > quint32(INT_MAX)) {
        m_error = ESRCH;
        return;
    }
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid_t(pid), 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        m_fd = int(fd);
        return;
    }
    m_error = errno;
#else
    m_error = ENOSYS;
#endif
}

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : m_pid(other.m_pid)
    , m_fd(other.m_fd)
    , m_error(other.m_error)
{
    // Otherwise both destructors would close the same number, which by then may belong to another
    // open file.
    other.m_fd = -1;
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_pid = other.m_pid;
        m_fd = other.m_fd;
        m_error = other.m_error;
        other.m_fd = -1;
    }
    return *this;
}

bool ProcessHandle::running() const
{
    if (m_fd < 0)
        return false;
    // A pidfd turns readable when its process has ended, reaped or not.
    pollfd p{m_fd, POLLIN, 0};
    int n = 0;
    do
        n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    // Zero means the poll saw no event, so the process still runs; a failed poll counts as not
    // running.
    return n == 0;
}

QList<quint32> ProcessHandle::userIds() const
{
    if (m_fd < 0)
        return {};
    QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    QList<quint32> ids;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // "Uid:" is followed by the real, effective, saved and file system ids, separated by tabs
        // that simplified() turns into single spaces. One unreadable field discards the whole
        // list.
        for (const QByteArray &field : line.mid(4).simplified().split(' ')) {
            bool ok = false;
            const quint32 id = field.toUInt(&ok);
            if (!ok)
                return {};
            ids.append(id);
        }
        break;
    }
    // The id is not given to another process while the bound one has not been reaped: when it
    // still runs after the read, the file was its own.
    return running() ? ids : QList<quint32>();
}

int ProcessHandle::terminate(bool force) const
{
    if (m_fd < 0)
        return ESRCH;
#ifdef SYS_pidfd_send_signal
    // Zero means the signal was sent, not that the process has ended: SIGTERM can be handled or
    // ignored, SIGKILL cannot.
    return ::syscall(SYS_pidfd_send_signal, m_fd, force ? SIGKILL : SIGTERM, nullptr, 0) == 0 ? 0 : errno;
#else
    return ENOSYS;
#endif
}

} // namespace kv::sys
