/*
 * Holds a lock on a folder through an open descriptor of it; m_fd is the only state, and closing
 * it drops the lock.
 */
#include "platform/FolderLock.h"

#include "platform/PathProbe.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv::sys {

FolderLock::~FolderLock()
{
    release();
}

void FolderLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

FolderLock::Result FolderLock::tryLock(const QString &dir)
{
    // Must come first: flock treats a second descriptor as another holder, so this object's own
    // lock would make the new attempt Busy.
    release();
    // A folder on a mount that stopped answering cannot be opened, only waited for.
    if (!pathAnswers(dir))
        return Result::Unsupported;
    int fd;
    do {
        fd = ::open(dir.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Result::Unsupported;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Read before close, which may change errno.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Result::Busy : Result::Unsupported;
    }
    m_fd = fd;
    return Result::Locked;
}

} // namespace kv::sys
