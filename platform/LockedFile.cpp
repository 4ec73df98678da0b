/*
 * Gathers appended data in memory and writes it to a file held under an exclusive flock lock.
 * Bytes go from write() through m_buffer to flush(), which runs at the threshold, on request or
 * from close(). The first failure stays in m_error until open() next succeeds.
 */
#include "platform/LockedFile.h"

#include "platform/WinErrors.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv::sys {

static constexpr qsizetype FlushThreshold = 64 * 1024;

LockedFile::~LockedFile()
{
    close();
}

int LockedFile::open(const QString &path)
{
    close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return lastWinError();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since ::close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? int(ERROR_SHARING_VIOLATION) : winErrorFromErrno(err);
    }
    m_fd = fd;
    m_error = 0;
    m_path = path;
    return 0;
}

int LockedFile::write(const QByteArray &data)
{
    if (m_fd < 0)
        return ERROR_INVALID_HANDLE;
    if (m_error)
        return m_error;
    m_buffer += data;
    if (m_buffer.size() >= FlushThreshold)
        return flush();
    return 0;
}

int LockedFile::flush()
{
    if (m_fd < 0)
        return ERROR_INVALID_HANDLE;
    const char *p = m_buffer.constData();
    qsizetype left = m_buffer.size();
    while (left > 0 && !m_error) {
        const ssize_t n = ::write(m_fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? lastWinError() : int(ERROR_DISK_FULL);
            break;
        }
        // The kernel may take less than asked: of 100 bytes with 60 taken, the next round writes
        // the other 40.
        p += n;
        left -= n;
    }
    // Also after a failure: the unwritten rest is dropped, and m_error keeps later data from
    // landing behind the gap.
    m_buffer.clear();
    return m_error;
}

int LockedFile::close()
{
    if (m_fd < 0)
        return 0;
    // Comes before the descriptor is closed, so the last bytes are written under the lock.
    const int result = flush();
    // Closing the descriptor releases the flock lock.
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    return result;
}

} // namespace kv::sys
