#include "platform/LockMarker.h"

#include "platform/PrivateDir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::sys {
namespace {

bool lockRange(int fd, short type, int length)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = length;
    lock.l_pid = 0; // required by F_OFD_SETLK
    int rc;
    do {
        rc = fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int openExisting(const QString &path, int flags)
{
    const QByteArray native = path.toLocal8Bit();
    int fd;
    do {
        // Non-blocking: a FIFO put in the marker's place must not stop the reader.
        fd = ::open(native.constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

LockMarker::~LockMarker()
{
    close();
}

void LockMarker::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

LockMarker::CreateResult LockMarker::create(const QString &path, const QByteArray &data, int lockLength, mode_t mode)
{
    const QByteArray native = path.toLocal8Bit();
    struct stat st {};
    // A marker this object holds already stays held.
    if (::lstat(native.constData(), &st) == 0)
        return CreateResult::Exists;
    close();
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return errno == EEXIST ? CreateResult::Exists : CreateResult::CreateFailed;
    // The mode as asked, whatever the umask.
    (void)::fchmod(fd, mode);
    // Locked before the content is written, so no reader ever finds the new marker unheld.
    // A marker we cannot lock or fill is removed again: left behind it would block later runs.
    if (!lockRange(fd, F_WRLCK, lockLength)) {
        ::unlink(native.constData());
        ::close(fd);
        return CreateResult::LockFailed;
    }
    m_fd = fd;
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::unlink(native.constData());
            ::close(fd);
            m_fd = -1;
            return CreateResult::WriteFailed;
        }
        done += n;
    }
    return CreateResult::Created;
}

namespace {

// Reads fd whole once no other holder keeps its first lockLength bytes locked.
bool readLockedRange(int fd, int lockLength, QByteArray *data)
{
    bool ok = lockRange(fd, F_RDLCK, lockLength);
    while (ok) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        data->append(buffer, n);
    }
    if (!ok)
        data->clear();
    return ok;
}

} // namespace

bool LockMarker::readUnlocked(const QString &path, int lockLength, QByteArray *data)
{
    data->clear();
    const int fd = openExisting(path, O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = readLockedRange(fd, lockLength, data);
    ::close(fd);
    return ok;
}

bool LockMarker::readOwnUnlocked(const QString &path, int lockLength, QByteArray *data, QDateTime *modified)
{
    data->clear();
    const int fd = openExisting(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st {};
    // Judged by what was opened, not by the name, which another process may point elsewhere.
    const bool ok = ownPrivateFile(fd) && ::fstat(fd, &st) == 0 && readLockedRange(fd, lockLength, data);
    ::close(fd);
    if (ok && modified)
        *modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    return ok;
}

bool LockMarker::removeUnlocked(const QString &path, int lockLength)
{
    const QByteArray native = path.toLocal8Bit();
    // A write lock needs a descriptor open for writing; a read-only marker is opened for reading
    // and locked for reading, which still conflicts with every writer's lock.
    int fd = openExisting(path, O_RDWR);
    short type = F_WRLCK;
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = openExisting(path, O_RDONLY);
        type = F_RDLCK;
    }
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held {}, named {};
    // The name must still lead to the file we locked: another process may have replaced it.
    if (lockRange(fd, type, lockLength) && ::fstat(fd, &held) == 0 && ::lstat(native.constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        removed = ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace kv::sys
