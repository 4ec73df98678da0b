#include "platform/OpenBeneath.h"

#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <QByteArrayList>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv::sys {

namespace {

struct BeneathFd {
    int fd = -1;
    explicit BeneathFd(int f) : fd(f) {}
    ~BeneathFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    BeneathFd(const BeneathFd &) = delete;
    BeneathFd &operator=(const BeneathFd &) = delete;
};

// Without openat2: one component at a time, never through a link, never up.
int walkOpen(int dirFd, const QByteArray &rel, int flags)
{
    QByteArrayList parts = rel.split('/');
    parts.removeAll(QByteArray());
    parts.removeAll(QByteArray("."));
    if (parts.contains(QByteArray(".."))) {
        errno = EXDEV;
        return -1;
    }
    if (parts.isEmpty())
        return ::openat(dirFd, ".", flags);
    int current = dirFd;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int next = ::openat(current, parts.at(i).constData(),
                                  last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        if (current != dirFd)
            ::close(current);
        errno = saved;
        if (last || next < 0)
            return next;
        current = next;
    }
    return -1;
}

// errno of the open below dirFd, or the descriptor.
int openBelow(int dirFd, const QByteArray &rel, int flags, LinkRule links)
{
    struct open_how how {};
    how.flags = quint64(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == LinkRule::Refuse ? RESOLVE_NO_SYMLINKS : 0);
    const long fd = ::syscall(SYS_openat2, dirFd, rel.constData(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
    return walkOpen(dirFd, rel, flags);
}

int linkError(int err)
{
    // EXDEV: the name left the folder; ELOOP: a link the rule refuses.
    return err == EXDEV || err == ELOOP ? ERROR_CANT_RESOLVE_FILENAME : winErrorFromErrno(err);
}

} // namespace

BeneathRoot::BeneathRoot(const QString &root)
    : m_fd(::open(encodeFileName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC))
{
    if (m_fd < 0)
        m_error = lastWinError();
}

BeneathRoot::~BeneathRoot()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int BeneathRoot::open(const QString &rel, int flags, LinkRule links, int &error) const
{
    error = m_error;
    if (m_fd < 0)
        return -1;
    // openat2 takes with O_PATH no flag but O_CLOEXEC, O_DIRECTORY and O_NOFOLLOW.
    const bool path = flags & O_PATH;
    const bool wantBlocking = !(flags & O_NONBLOCK) && !path;
    const int fd = openBelow(m_fd, encodeFileName(rel), flags | O_CLOEXEC | (path ? 0 : O_NOCTTY | O_NONBLOCK), links);
    if (fd < 0) {
        error = linkError(errno);
        return -1;
    }
    // A regular file reads as ever; anything else stays non-blocking, so no read waits on it.
    struct stat st {};
    if (wantBlocking && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

BeneathEntry BeneathRoot::examine(const QString &rel, LinkRule links, QString *target, int *error) const
{
    BeneathEntry kind = BeneathEntry::Error;
    const BeneathFd self(openEntry(rel, links, kind, target, error));
    return kind;
}

int BeneathRoot::openRegular(const QString &rel, LinkRule links, BeneathEntry &kind, QString *target,
                             int *error) const
{
    const BeneathFd self(openEntry(rel, links, kind, target, error));
    if (kind != BeneathEntry::Regular)
        return -1;
    // The entry looked at, opened once more for reading through its own descriptor: no second
    // lookup of the name that something else could have taken meanwhile.
    const int fd = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(self.fd)).constData(),
                          O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    int err = ERROR_SUCCESS;
    const int byName = open(rel, O_RDONLY, links, err); // no /proc mounted
    if (byName < 0 && error)
        *error = err;
    return byName;
}

int BeneathRoot::openEntry(const QString &rel, LinkRule links, BeneathEntry &kind, QString *target, int *error) const
{
    int err = ERROR_SUCCESS;
    const auto result = [&](BeneathEntry k, int fd = -1) {
        if (error)
            *error = err;
        kind = k;
        return fd;
    };
    // The entry itself first: a link there is named, not followed.
    BeneathFd self(open(rel, O_PATH | O_NOFOLLOW, links, err));
    if (self.fd < 0) {
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            return result(BeneathEntry::Missing);
        return result(err == ERROR_CANT_RESOLVE_FILENAME ? BeneathEntry::Link : BeneathEntry::Error);
    }
    struct stat st {};
    if (::fstat(self.fd, &st) != 0) {
        err = lastWinError();
        return result(BeneathEntry::Error);
    }
    if (S_ISLNK(st.st_mode)) {
        if (target) {
            QByteArray buffer(4096, Qt::Uninitialized);
            const ssize_t n = ::readlinkat(self.fd, "", buffer.data(), size_t(buffer.size()));
            *target = n > 0 ? decodeFileName(buffer.left(n)) : QString();
        }
        if (links == LinkRule::Refuse)
            return result(BeneathEntry::Link);
        BeneathFd followed(open(rel, O_PATH, links, err));
        // A link to nothing is a link that leads nowhere, not a file that has gone.
        if (followed.fd < 0)
            return result(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_CANT_RESOLVE_FILENAME
                              ? BeneathEntry::Link
                              : BeneathEntry::Error);
        if (::fstat(followed.fd, &st) != 0) {
            err = lastWinError();
            return result(BeneathEntry::Error);
        }
        std::swap(self.fd, followed.fd);
    }
    if (S_ISREG(st.st_mode))
        return result(BeneathEntry::Regular, std::exchange(self.fd, -1));
    return result(S_ISDIR(st.st_mode) ? BeneathEntry::Folder : BeneathEntry::Special);
}

int openBeneath(const QString &root, const QString &rel, int flags, LinkRule links, int &error)
{
    return BeneathRoot(root).open(rel, flags, links, error);
}

BeneathEntry examineBeneath(const QString &root, const QString &rel, LinkRule links, QString *target, int *error)
{
    return BeneathRoot(root).examine(rel, links, target, error);
}

} // namespace kv::sys
