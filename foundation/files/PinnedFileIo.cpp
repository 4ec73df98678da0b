/*
 * Lets a name that was opened for reading keep meaning the same file, through a table from name to
 * descriptor guarded by one mutex. The first read-only open of a regular file puts a duplicate of
 * its descriptor there, and later opens of that name go through /proc/self/fd to it. The
 * destructor closes only the table's duplicates; descriptors handed to callers are theirs to
 * close.
 */
#include "foundation/files/PinnedFileIo.h"

#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

PinnedFileIo::PinnedFileIo(FileIo &base) : m_base(base)
{
}

PinnedFileIo::~PinnedFileIo()
{
    for (const int fd : std::as_const(m_kept))
        ::close(fd);
}

int PinnedFileIo::keptCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_kept.size());
}

bool PinnedFileIo::roomForOneMore()
{
    // Half the limit stays for everything else the run opens.
    rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0)
        return false;
    // With a soft limit of 1024 the last file is kept at size 447, as (447 + 64) * 2 = 1022, so at
    // most 448 are kept.
    if (rlim_t(m_kept.size() + 64) * 2 < r.rlim_cur)
        return true;
    if (r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &r) == 0 && rlim_t(m_kept.size() + 64) * 2 < r.rlim_cur)
            return true;
    }
    m_full = true;
    return false;
}

int PinnedFileIo::open(const QString &path, int flags, int mode, int &fd)
{
    fd = -1;
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_DIRECTORY | O_TMPFILE)))
        return m_base.open(path, flags, mode, fd);
    // Held across the open as well, so two threads opening a new name cannot both insert it and
    // lose one kept descriptor.
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto it = m_kept.constFind(path); it != m_kept.constEnd()) {
        // A descriptor of its own (a dup would share the position with every other reader).
        const int err = m_base.open(QStringLiteral("/proc/self/fd/%1").arg(*it), flags & ~O_NOFOLLOW, mode, fd);
        if (err == 0)
            return 0;
        return m_base.open(path, flags, mode, fd);
    }
    if (const int err = m_base.open(path, flags, mode, fd))
        return err;
    struct stat st {};
    if (m_full || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !roomForOneMore())
        return 0;
    // A duplicate, since the caller closes fd on its own schedule. When it fails the open still
    // succeeds, only unkept.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept >= 0)
        m_kept.insert(path, kept);
    return 0;
}

} // namespace kv
