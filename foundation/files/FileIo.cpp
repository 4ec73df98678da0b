#include "foundation/files/FileIo.h"

#include "foundation/files/OpenAhead.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

timespec fileTimeToTimespec(FILETIME ft)
{
    timespec ts{};
    if (ft.isZero()) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    qint64 seconds = 0, nanoseconds = 0;
    FileTimeToUnix(ft, seconds, nanoseconds);
    ts.tv_sec = time_t(seconds);
    ts.tv_nsec = long(nanoseconds);
    return ts;
}

int FileIo::open(const QString &path, int flags, int mode, int &fd)
{
    const QByteArray native = encodeFileName(path);
    // A file a walk holds open for its copy is taken, never opened a second time.
    constexpr int takeable = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_LARGEFILE;
    if ((flags & ~takeable) == O_RDONLY) {
        fd = takeOpenAhead(native, flags & O_NONBLOCK);
        if (fd >= 0)
            return 0;
    } else {
        forgetOpenedStatus();
    }
    do {
        fd = ::open(native.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? lastWinError() : 0;
}

int FileIo::read(int fd, void *buffer, qint64 count, qint64 &done)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size_t(count));
    } while (n < 0 && errno == EINTR);
    done = n;
    return n < 0 ? lastWinError() : 0;
}

int FileIo::write(int fd, const void *buffer, qint64 count, qint64 &done)
{
    ssize_t n;
    do {
        n = ::write(fd, buffer, size_t(count));
    } while (n < 0 && errno == EINTR);
    done = n;
    return n < 0 ? lastWinError() : 0;
}

int FileIo::sync(int fd)
{
    return ::fsync(fd) < 0 ? lastWinError() : 0;
}

namespace {

// Requests from this size on look for holes in the source first; smaller ones pay no extra call.
constexpr qint64 HoleLookMin = qint64(128) << 10;

// For a request of Count bytes at fdIn's position In: the length of the hole that starts there
// (0 when data starts there), and in Count the length of the data before the next hole. -1 when
// the file system cannot tell. fdIn's position is left at In.
qint64 holeAt(int fdIn, off_t In, qint64 &Count)
{
    off_t data = ::lseek(fdIn, In, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
        // No data from In on: a hole up to the end, or the end itself.
        struct stat st {};
        data = ::fstat(fdIn, &st) == 0 ? std::max<off_t>(st.st_size, In) : -1;
    }
    qint64 hole = -1;
    if (data > In) {
        hole = std::min<qint64>(data - In, Count);
    } else if (data == In) {
        hole = 0;
        const off_t next = ::lseek(fdIn, In, SEEK_HOLE);
        if (next > In)
            Count = std::min<qint64>(Count, next - In);
    }
    (void)::lseek(fdIn, In, SEEK_SET);
    return hole;
}

} // namespace

int FileIo::copyRange(int fdIn, int fdOut, qint64 count, qint64 &done)
{
    // A sparse source (a disk image, a database) keeps its holes in the copy: a hole is passed
    // over and the copy only made as long, instead of written out as zeros.
    if (count >= HoleLookMin) {
        const off_t in = ::lseek(fdIn, 0, SEEK_CUR);
        const off_t out = in >= 0 ? ::lseek(fdOut, 0, SEEK_CUR) : -1;
        const qint64 hole = out >= 0 ? holeAt(fdIn, in, count) : -1;
        if (hole > 0) {
            if (::ftruncate(fdOut, out + hole) < 0 || ::lseek(fdOut, out + hole, SEEK_SET) < 0) {
                const int err = lastWinError();
                (void)::lseek(fdOut, out, SEEK_SET);
                done = -1;
                return err;
            }
            (void)::lseek(fdIn, in + hole, SEEK_SET);
            done = hole;
            return 0;
        }
    }
    ssize_t n;
    do {
        n = ::copy_file_range(fdIn, nullptr, fdOut, nullptr, size_t(count), 0);
    } while (n < 0 && errno == EINTR);
    done = n;
    if (n >= 0)
        return 0;
    // Not a failure of the copy, only of this way of copying: EXDEV across file systems (before
    // Linux 5.3, and again since 5.19 between different file-system types), EINVAL for a device,
    // pipe or special file, ENOSYS/EOPNOTSUPP where the call or the file system lacks it, EBADF
    // for a target opened with O_APPEND.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
        return ERROR_NOT_SUPPORTED;
    return lastWinError();
}

int FileIo::close(int fd)
{
    // No retry on EINTR: the descriptor is gone either way on Linux.
    return ::close(fd) < 0 ? lastWinError() : 0;
}

int FileIo::setTimes(int fd, FILETIME lastAccess, FILETIME lastWrite)
{
    const timespec times[2] = {fileTimeToTimespec(lastAccess), fileTimeToTimespec(lastWrite)};
    return ::futimens(fd, times) < 0 ? lastWinError() : 0;
}

int FileIo::rename(const QString &from, const QString &to)
{
    return ::rename(encodeFileName(from).constData(), encodeFileName(to).constData()) < 0 ? lastWinError() : 0;
}

int FileIo::renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = encodeFileName(from);
    const QByteArray target = encodeFileName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno == EEXIST ? ERROR_ALREADY_EXISTS : lastWinError();
    // A file system without RENAME_NOREPLACE: check first (a narrow race, but no other way).
    struct stat st {};
    if (::lstat(target.constData(), &st) == 0)
        return ERROR_ALREADY_EXISTS;
    return ::rename(source.constData(), target.constData()) < 0 ? lastWinError() : 0;
}

int FileIo::exchange(const QString &a, const QString &b)
{
    if (::renameat2(AT_FDCWD, encodeFileName(a).constData(), AT_FDCWD, encodeFileName(b).constData(), RENAME_EXCHANGE) == 0)
        return 0;
    // EINVAL: the file system has no exchange; ENOSYS: the kernel has no renameat2.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return ERROR_NOT_SUPPORTED;
    return lastWinError();
}

int FileIo::link(const QString &from, const QString &to)
{
    if (::link(encodeFileName(from).constData(), encodeFileName(to).constData()) == 0)
        return 0;
    switch (errno) {
    case EEXIST: return ERROR_ALREADY_EXISTS;
    // FAT refuses hard links with EPERM, some network file systems with EOPNOTSUPP.
    case EPERM:
    case EOPNOTSUPP:
    case EMLINK: return ERROR_NOT_SUPPORTED;
    default: return lastWinError();
    }
}

int FileIo::remove(const QString &path)
{
    return ::unlink(encodeFileName(path).constData()) < 0 ? lastWinError() : 0;
}

namespace {

int linkUnnamedTo(int fd, int dirFd, const QByteArray &target)
{
    // The descriptor itself names the file where the kernel lets this process link it that way
    // (a privileged one): the walk through /proc costs more than the link. Elsewhere the first
    // refusal, seen once the /proc link works, sends every later link through /proc.
    static std::atomic<bool> byDescriptor{true};
    const bool tried = byDescriptor.load(std::memory_order_relaxed);
    if (tried && ::linkat(fd, "", dirFd, target.constData(), AT_EMPTY_PATH) == 0)
        return 0;
    if (tried && errno != ENOENT)
        return errno == EEXIST ? ERROR_ALREADY_EXISTS : lastWinError();
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, link.constData(), dirFd, target.constData(), AT_SYMLINK_FOLLOW) == 0) {
        if (tried)
            byDescriptor.store(false, std::memory_order_relaxed);
        return 0;
    }
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : lastWinError();
}

} // namespace

int FileIo::linkUnnamed(int fd, const QString &to)
{
    return linkUnnamedTo(fd, AT_FDCWD, encodeFileName(to));
}

int FileIo::linkUnnamedAt(int fd, int dirFd, const QString &name)
{
    return linkUnnamedTo(fd, dirFd, encodeFileName(name));
}

int FileIo::openUnnamedIn(int dirFd, int flags, int mode, int &fd)
{
    forgetOpenedStatus();
    do {
        fd = ::openat(dirFd, ".", flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? lastWinError() : 0;
}

bool unnamedFilesWork()
{
    static const bool works = ::access("/proc/self/fd", X_OK) == 0;
    return works;
}

FileIo &defaultFileIo()
{
    static FileIo io;
    return io;
}

int readFully(FileIo &io, int fd, void *buffer, qint64 count, qint64 &done)
{
    done = 0;
    auto *p = static_cast<char *>(buffer);
    while (done < count) {
        qint64 n = 0;
        if (const int err = io.read(fd, p + done, count - done, n))
            return err;
        if (n == 0)
            break;
        done += n;
    }
    return 0;
}

int writeFully(FileIo &io, int fd, const void *buffer, qint64 count)
{
    const auto *p = static_cast<const char *>(buffer);
    qint64 written = 0;
    while (written < count) {
        qint64 n = 0;
        if (const int err = io.write(fd, p + written, count - written, n))
            return err;
        if (n <= 0)
            return ERROR_DISK_FULL;
        written += n;
    }
    return 0;
}

namespace {

// The old file keeps its name until the new one takes it: a second name first, or both
// exchanged and the old one moved on.
int replaceKeeping(FileIo &io, const QString &newPath, const QString &target, const QString &keepAs)
{
    int rc = io.link(target, keepAs);
    if (rc == ERROR_ALREADY_EXISTS) {
        if ((rc = io.remove(keepAs)) != 0)
            return rc;
        rc = io.link(target, keepAs);
    }
    if (rc == 0) {
        rc = io.rename(newPath, target);
        if (rc != 0)
            (void)io.remove(keepAs);
        return rc;
    }
    if (rc != ERROR_NOT_SUPPORTED)
        return rc;
    rc = io.exchange(newPath, target);
    if (rc == 0) {
        rc = io.rename(newPath, keepAs);
        if (rc != 0)
            (void)io.exchange(newPath, target); // back: the old file keeps its name
        return rc;
    }
    if (rc != ERROR_NOT_SUPPORTED)
        return rc;
    // Neither (exFAT, some FUSE file systems): two renames, the only way left there.
    if ((rc = io.rename(target, keepAs)) != 0)
        return rc;
    rc = io.rename(newPath, target);
    if (rc != 0)
        (void)io.rename(keepAs, target);
    return rc;
}

} // namespace

int replaceFileAtomically(FileIo &io, const QString &newPath, const QString &target, const QString &keepAs)
{
    // rename(2) replaces an existing target in one step.
    if (keepAs.isEmpty())
        return io.rename(newPath, target);
    struct stat st {};
    if (::lstat(encodeFileName(target).constData(), &st) != 0)
        return errno == ENOENT ? io.rename(newPath, target) : lastWinError();
    return replaceKeeping(io, newPath, target, keepAs);
}

void FaultInjectingFileIo::failOn(Op op, int nth, int code, bool sticky)
{
    std::lock_guard lock(m_mutex);
    m_faults[size_t(op)] = Fault{nth, code, sticky};
}

void FaultInjectingFileIo::limitTransfer(qint64 maxBytes)
{
    std::lock_guard lock(m_mutex);
    m_maxTransfer = maxBytes;
}

void FaultInjectingFileIo::allowCopyRange(bool allow)
{
    std::lock_guard lock(m_mutex);
    m_allowCopyRange = allow;
}

int FaultInjectingFileIo::calls(Op op) const
{
    std::lock_guard lock(m_mutex);
    return m_calls[size_t(op)];
}

void FaultInjectingFileIo::runBeforeRename()
{
    std::function<void()> action;
    {
        std::lock_guard lock(m_mutex);
        action = m_beforeRename;
    }
    if (action)
        action();
}

int FaultInjectingFileIo::enter(Op op)
{
    std::lock_guard lock(m_mutex);
    const int n = ++m_calls[size_t(op)];
    const Fault &f = m_faults[size_t(op)];
    if (f.nth <= 0)
        return 0;
    if (n == f.nth || (f.sticky && n > f.nth))
        return f.code;
    return 0;
}

int FaultInjectingFileIo::open(const QString &path, int flags, int mode, int &fd)
{
    if (const int code = enter(Op::Open)) {
        fd = -1;
        return code;
    }
    return FileIo::open(path, flags, mode, fd);
}

int FaultInjectingFileIo::read(int fd, void *buffer, qint64 count, qint64 &done)
{
    if (const int code = enter(Op::Read)) {
        done = -1;
        return code;
    }
    qint64 limit = 0;
    {
        std::lock_guard lock(m_mutex);
        limit = m_maxTransfer;
    }
    return FileIo::read(fd, buffer, limit > 0 ? qMin(count, limit) : count, done);
}

int FaultInjectingFileIo::write(int fd, const void *buffer, qint64 count, qint64 &done)
{
    if (const int code = enter(Op::Write)) {
        done = -1;
        return code;
    }
    qint64 limit = 0;
    {
        std::lock_guard lock(m_mutex);
        limit = m_maxTransfer;
    }
    return FileIo::write(fd, buffer, limit > 0 ? qMin(count, limit) : count, done);
}

int FaultInjectingFileIo::sync(int fd)
{
    if (const int code = enter(Op::Sync))
        return code;
    return FileIo::sync(fd);
}

int FaultInjectingFileIo::copyRange(int fdIn, int fdOut, qint64 count, qint64 &done)
{
    if (const int code = enter(Op::CopyRange)) {
        done = -1;
        return code;
    }
    qint64 limit = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_allowCopyRange) {
            done = -1;
            return ERROR_NOT_SUPPORTED;
        }
        limit = m_maxTransfer;
    }
    return FileIo::copyRange(fdIn, fdOut, limit > 0 ? qMin(count, limit) : count, done);
}

int FaultInjectingFileIo::close(int fd)
{
    // The descriptor is closed even when the call is made to fail, as close(2) does.
    const int code = enter(Op::Close);
    const int real = FileIo::close(fd);
    return code ? code : real;
}

int FaultInjectingFileIo::setTimes(int fd, FILETIME lastAccess, FILETIME lastWrite)
{
    if (const int code = enter(Op::SetTimes))
        return code;
    return FileIo::setTimes(fd, lastAccess, lastWrite);
}

void FaultInjectingFileIo::beforeRename(std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_beforeRename = std::move(action);
}

int FaultInjectingFileIo::rename(const QString &from, const QString &to)
{
    runBeforeRename();
    if (const int code = enter(Op::Rename))
        return code;
    return FileIo::rename(from, to);
}

int FaultInjectingFileIo::renameNoReplace(const QString &from, const QString &to)
{
    runBeforeRename();
    if (const int code = enter(Op::Rename))
        return code;
    return FileIo::renameNoReplace(from, to);
}

int FaultInjectingFileIo::linkUnnamed(int fd, const QString &to)
{
    runBeforeRename();
    if (const int code = enter(Op::Rename))
        return code;
    return FileIo::linkUnnamed(fd, to);
}

int FaultInjectingFileIo::openUnnamedIn(int dirFd, int flags, int mode, int &fd)
{
    if (const int code = enter(Op::Open)) {
        fd = -1;
        return code;
    }
    return FileIo::openUnnamedIn(dirFd, flags, mode, fd);
}

int FaultInjectingFileIo::linkUnnamedAt(int fd, int dirFd, const QString &name)
{
    runBeforeRename();
    if (const int code = enter(Op::Rename))
        return code;
    return FileIo::linkUnnamedAt(fd, dirFd, name);
}

int FaultInjectingFileIo::exchange(const QString &a, const QString &b)
{
    runBeforeRename();
    if (const int code = enter(Op::Exchange))
        return code;
    return FileIo::exchange(a, b);
}

int FaultInjectingFileIo::link(const QString &from, const QString &to)
{
    runBeforeRename();
    if (const int code = enter(Op::Link))
        return code;
    return FileIo::link(from, to);
}

int FaultInjectingFileIo::remove(const QString &path)
{
    if (const int code = enter(Op::Remove))
        return code;
    return FileIo::remove(path);
}

} // namespace kv
