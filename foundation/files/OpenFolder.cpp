#include "foundation/files/OpenFolder.h"

#include "foundation/files/FileErrors.h"
#include "foundation/files/FileTreeUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

struct FolderFd {
    int fd = -1;
    explicit FolderFd(int f) : fd(f) {}
    FolderFd(const FolderFd &) = delete;
    FolderFd &operator=(const FolderFd &) = delete;
    ~FolderFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool isMissing(int code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Reads up to Want bytes. A short read that reaches Expected bytes is taken as the end of the
// file (its size was read just before), which saves the read that would return nothing.
qint64 readUpTo(int fd, char *buf, qint64 want, qint64 expected, int &error)
{
    qint64 got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buf + got, size_t(want - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = lastWinError();
            return -1;
        }
        if (n == 0)
            break;
        got += n;
        if (got == expected)
            break;
    }
    return got;
}

} // namespace

TOpenFolder::TOpenFolder(const QString &Dir) : m_path(Dir)
{
    m_fd = ::open(encodeFileName(Dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = lastWinError();
        if (m_error == ERROR_FILE_NOT_FOUND)
            m_error = ERROR_PATH_NOT_FOUND;
    }
}

TOpenFolder::~TOpenFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int TOpenFolder::List(std::vector<TEntry> &Files, std::vector<TEntry> &Folders) const
{
    Files.clear();
    Folders.clear();
    if (m_fd < 0)
        return m_error;
    TDirEntries entries;
    if (const int err = ListDirEntriesAt(m_fd, entries))
        return err;
    // A link counts as the file it leads to; links to folders are never entered.
    for (const QString &link : std::as_const(entries.Links)) {
        struct stat st {};
        if (::fstatat(m_fd, encodeFileName(link).constData(), &st, 0) == 0 && S_ISREG(st.st_mode))
            entries.Files << link;
    }
    const auto take = [](QStringList &names, std::vector<TEntry> &list) {
        names.sort();
        list.reserve(size_t(names.size()));
        for (QString &name : names) {
            QByteArray native = encodeFileName(name);
            list.push_back({std::move(name), std::move(native)});
        }
    };
    take(entries.Files, Files);
    take(entries.Folders, Folders);
    return 0;
}

bool TOpenFolder::StatFile(const QByteArray &Native, TFileStat &S) const
{
    struct stat st {};
    if (m_fd < 0 || ::fstatat(m_fd, Native.constData(), &st, 0) != 0 || !S_ISREG(st.st_mode))
        return false;
    S.Size = st.st_size;
    S.Time = st.st_mtim.tv_sec;
    return true;
}

int TOpenFolder::OpenFile(const QByteArray &Native, int &Error) const
{
    if (m_fd < 0) {
        Error = m_error;
        return -1;
    }
    // Non-blocking: a pipe put in place of a file must not hold the open; a regular file reads
    // as ever.
    const int fd = ::openat(m_fd, Native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    Error = fd < 0 ? lastWinError() : 0;
    return fd;
}

TFileCompare CompareFilesAt(const TOpenFolder &RefDir, const QByteArray &RefName, const TOpenFolder &CopyDir,
                            const QByteArray &CopyName, char *RefBuf, char *CopyBuf, qint64 BufSize,
                            const std::function<bool()> &Stop)
{
    TFileCompare r;
    // Without a reference the copy is not opened, but the caller still counts its bytes.
    const auto copySize = [&CopyDir, &CopyName] {
        TOpenFolder::TFileStat st;
        return CopyDir.StatFile(CopyName, st) ? st.Size : 0;
    };
    int err = 0;
    const FolderFd ref(RefDir.OpenFile(RefName, err));
    if (ref.fd < 0) {
        r.Code = isMissing(err) ? ecNotFound : ecOpen;
        r.SysError = err;
        r.Size = copySize();
        return r;
    }
    struct stat refSt {}, copySt {};
    if (::fstat(ref.fd, &refSt) != 0 || !S_ISREG(refSt.st_mode)) {
        // A folder or another entry in place of the reference: no reference file there.
        r.Code = ecNotFound;
        r.Size = copySize();
        return r;
    }
    const FolderFd copy(CopyDir.OpenFile(CopyName, err));
    if (copy.fd < 0) {
        r.Code = isMissing(err) ? ecNotFound2 : ecOpen2;
        r.SysError = err;
        return r;
    }
    if (::fstat(copy.fd, &copySt) != 0 || !S_ISREG(copySt.st_mode)) {
        r.Code = ecOpen2;
        r.SysError = ERROR_NOT_SUPPORTED;
        return r;
    }
    r.Size = copySt.st_size;
    if (refSt.st_size != copySt.st_size) {
        r.Code = ecSizeMismatch;
        return r;
    }
    const qint64 size = copySt.st_size;
    qint64 done = 0;
    while (size > 0) {
        if (Stop && Stop()) {
            r.Code = ecUserBreak;
            return r;
        }
        // One byte more than is left: a file that grew since its size was read shows it.
        const qint64 left = size - done;
        const qint64 want = std::min(BufSize, left + 1);
        const qint64 a = readUpTo(ref.fd, RefBuf, want, left, err);
        if (a < 0) {
            r.Code = ecRead;
            r.SysError = err;
            return r;
        }
        const qint64 b = readUpTo(copy.fd, CopyBuf, want, left, err);
        if (b < 0) {
            r.Code = ecRead2;
            r.SysError = err;
            return r;
        }
        if (a != b) {
            r.Code = ecSizeMismatch;
            return r;
        }
        if (std::memcmp(RefBuf, CopyBuf, size_t(a)) != 0) {
            r.Code = ecDifferent;
            return r;
        }
        done += a;
        if (a < want)
            break;
    }
    return r;
}

} // namespace kv
