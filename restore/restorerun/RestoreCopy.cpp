#include "restore/restorerun/RestoreCopy.h"

#include "copyengine/ExtFileStreams.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"
#include "platform/XattrStreams.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr char AclName[] = "system.posix_acl_access";
constexpr char DefaultAclName[] = "system.posix_acl_default";

int openDir(int At, const char *Name, int Flags)
{
    int fd;
    do
        fd = ::openat(At, Name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | Flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The process's umask, read without changing it (umask(2) would, for every thread); -1 when the
// kernel does not say.
int processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Umask:")) {
            bool ok = false;
            const int bits = line.mid(6).trimmed().toInt(&ok, 8);
            return ok ? bits : -1;
        }
    return -1;
}

} // namespace

TFolderHandle::TFolderHandle(int Fd, QString Path, bool Made) : m_fd(Fd), m_path(std::move(Path)), m_made(Made)
{
    m_inheritsAcl = ::fgetxattr(m_fd, DefaultAclName, nullptr, 0) > 0;
}

TFolderHandle::~TFolderHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// ---- TTargetFolders ---------------------------------------------------------------------------

TTargetFolders::TTargetFolders(QString Root) : m_root(std::move(Root)) {}

TFolderHandlePtr TTargetFolders::open(const QString &APath, int &AError)
{
    AError = 0;
    // Most files go to the folder of the file before them.
    if (!m_chain.empty() && m_chain.back()->path() == APath)
        return m_chain.back();
    QStringView rel;
    if (APath == m_root) {
        rel = {};
    } else if (APath.startsWith(m_root) && APath.size() > m_root.size()
               && (APath.at(m_root.size()) == QLatin1Char('/') || m_root == QLatin1String("/"))) {
        rel = QStringView(APath).sliced(m_root.size());
    } else {
        AError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (m_chain.empty()) {
        const QByteArray root = encodeFileName(m_root);
        struct stat st {};
        const bool made = ::lstat(root.constData(), &st) < 0 && errno == ENOENT;
        if (!ForceDirectories(m_root)) {
            AError = ERROR_PATH_NOT_FOUND;
            return nullptr;
        }
        const int fd = openDir(AT_FDCWD, root.constData(), 0);
        if (fd < 0) {
            AError = lastWinError();
            return nullptr;
        }
        m_chain.push_back(std::make_shared<TFolderHandle>(fd, m_root, made));
    }
    const QList<QStringView> parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The folders the last path shares with this one stay open.
    qsizetype same = 0;
    while (same < parts.size() && same < m_names.size() && parts[same] == m_names[same])
        ++same;
    for (qsizetype k = same; k < parts.size(); ++k)
        if (parts[k] == QLatin1String("..") || parts[k] == QLatin1String(".")) {
            AError = ERROR_ACCESS_DENIED;
            return nullptr;
        }
    m_chain.resize(size_t(same) + 1);
    m_names.resize(same);
    for (qsizetype k = same; k < parts.size(); ++k) {
        const int parent = m_chain.back()->fd();
        const QByteArray name = encodeFileName(parts[k]);
        int fd = openDir(parent, name.constData(), O_NOFOLLOW);
        bool made = false;
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(parent, name.constData(), 0777) == 0)
                made = true;
            else if (errno != EEXIST) {
                AError = lastWinError();
                return nullptr;
            }
            fd = openDir(parent, name.constData(), O_NOFOLLOW);
        }
        if (fd < 0) {
            // A link (ELOOP) or a file (ENOTDIR) where a folder belongs is never passed.
            AError = errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : lastWinError();
            return nullptr;
        }
        QString path = m_chain.back()->path();
        if (path != QLatin1String("/"))
            path += QLatin1Char('/');
        path += parts[k];
        m_chain.push_back(std::make_shared<TFolderHandle>(fd, std::move(path), made));
        m_names.push_back(parts[k].toString());
    }
    return m_chain.back();
}

// ---- TSourceFolders ---------------------------------------------------------------------------

TFolderHandlePtr TSourceFolders::open(const QString &APath, int &AError)
{
    AError = 0;
    if (m_last && m_last->path() == APath)
        return m_last;
    m_last.reset();
    const int fd = openDir(AT_FDCWD, encodeFileName(APath).constData(), 0);
    if (fd < 0) {
        AError = lastWinError();
        return nullptr;
    }
    m_last = std::make_shared<TFolderHandle>(fd, APath);
    return m_last;
}

// ---- TRestoreCopy -----------------------------------------------------------------------------

TRestoreCopy::TRestoreCopy(const TRestoreCopyOptions &AOptions)
    : WorkerThread(true, AOptions.BufSize), m_options(AOptions)
{
}

TRestoreCopy::~TRestoreCopy()
{
    if (m_current < m_items.size())
        discard(&m_items[m_current]);
}

void TRestoreCopy::Add(TFolderHandlePtr ASource, const QString &ASourceName, TFolderHandlePtr ATarget,
                       const QString &ATargetName, qint64 ASize)
{
    m_items.push_back({std::move(ASource), std::move(ATarget), encodeFileName(ASourceName), encodeFileName(ATargetName)});
    m_bytes += std::max<qint64>(ASize, 0);
}

QString TRestoreCopy::SysErrorMsg(int I) const
{
    const TItem &item = m_items[size_t(I)];
    if (!item.Message.isEmpty())
        return item.Message;
    return item.SysError != 0 ? SysErrorText(item.SysError) : QString();
}

void TRestoreCopy::Execute()
{
    for (m_current = 0; m_current < m_items.size(); ++m_current) {
        TItem &item = m_items[m_current];
        int code = restore(item);
        // A cancel that comes after the last byte still drops the copy: it must not count as made.
        if (code == 0 && isCancelled())
            code = ecUserBreak;
        if (code != 0 && !TResultCode::FromNumber(code).isWarning())
            discard(&item);
        else if (const int err = commit(item))
            code = fail(item, ecRename, err);
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
        item.Error = code != 0 ? (0x1000 | code) : 0;
    }
}

void TRestoreCopy::HandleException(const QString &Message)
{
    for (; m_current < m_items.size(); ++m_current) {
        TItem &item = m_items[m_current];
        discard(&item);
        item.Message = Message;
        item.Error = 0x1000 | ecWrite;
    }
}

int TRestoreCopy::fail(TItem &AItem, int Code, int WinError)
{
    if (WinError != 0)
        AItem.SysError = WinError;
    return Code;
}

int TRestoreCopy::restore(TItem &AItem)
{
    waitAtGate();
    if (isCancelled())
        return ecUserBreak;
    do
        m_in = ::openat(AItem.Source->fd(), AItem.SourceName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (m_in < 0 && errno == EINTR);
    if (m_in < 0)
        return fail(AItem, errno == ENOENT ? ecNotFound : ecOpen, lastWinError());
    struct stat st {};
    if (::fstat(m_in, &st) < 0)
        return fail(AItem, ecOpen, lastWinError());
    if (!S_ISREG(st.st_mode))
        return fail(AItem, ecOpen, ERROR_ACCESS_DENIED);
    if (const int code = createTarget(AItem, st.st_mode & 07777))
        return code;
    if (const int code = copyData(AItem, st.st_size))
        return code;
    return setMetadata(AItem, st);
}

int TRestoreCopy::createTarget(TItem &AItem, mode_t AMode)
{
    m_unnamed = false;
    // Made with its final mode where the umask and the folder let it have it: no chmod later.
    // Without the stored permissions the folder decides (umask, default access list), within
    // the copy's mode: a file is never readable by more than its copy was (a private key stays
    // private).
    static const int umaskBits = processUmask();
    m_modeSet = !m_options.Permissions
                || (umaskBits >= 0 && (AMode & ~0777) == 0 && (AMode & mode_t(umaskBits)) == 0 && !AItem.Target->inheritsAcl());
    const mode_t createMode = !m_options.Permissions ? 0666 & (AMode | 0600) : m_modeSet ? AMode : 0600;
    if (unnamedFilesWork()) {
        m_out = ::openat(AItem.Target->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
        if (m_out >= 0) {
            m_unnamed = true;
            return 0;
        }
        // A file system without unnamed files refuses the flag as such.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return fail(AItem, errno == ENOSPC ? ecDiskFull : ecCreate, lastWinError());
    }
    const QString name = decodeFileName(AItem.TargetName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = encodeFileName(uniqueTempName(name));
        m_out = ::openat(AItem.Target->fd(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         createMode);
        if (m_out >= 0) {
            m_tempName = temp;
            return 0;
        }
        if (errno != EEXIST)
            return fail(AItem, errno == ENOSPC ? ecDiskFull : ecCreate, lastWinError());
    }
    return fail(AItem, ecCreate, ERROR_FILE_EXISTS);
}

int TRestoreCopy::copyData(TItem &AItem, qint64 Size)
{
    // The length is the size when the copy starts: a growing source is copied as it was then.
    qint64 left = Size;
    bool kernel = true;
    const qint64 chunk = std::max(FBufSize, 64 * 1024);
    while (left > 0) {
        waitAtGate();
        if (isCancelled())
            return ecUserBreak;
        tick();
        qint64 n = -1;
        if (kernel) {
            // The engine's copy inside the kernel, which also keeps a sparse file's holes.
            const int err = defaultFileIo().copyRange(m_in, m_out, std::min(left, chunk), n);
            if (err == ERROR_NOT_SUPPORTED) {
                kernel = false;
                continue;
            }
            if (err)
                return fail(AItem, err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? ecDiskFull : ecWrite, err);
        } else {
            do
                n = ::read(m_in, FBuffer, size_t(std::min<qint64>(left, FBufSize)));
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return fail(AItem, ecRead, lastWinError());
            for (qint64 done = 0; done < n;) {
                const ssize_t w = ::write(m_out, FBuffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return fail(AItem, w == 0 || errno == ENOSPC ? ecDiskFull : ecWrite,
                                w == 0 ? ERROR_DISK_FULL : lastWinError());
                done += w;
            }
        }
        if (n == 0)
            return fail(AItem, ecRead, ERROR_HANDLE_EOF);  // the source shrank while it was read
        left -= n;
    }
    return 0;
}

int TRestoreCopy::setMetadata(TItem &AItem, const struct stat &St)
{
    int warning = 0;
    // Streams first: a user attribute needs write permission on the file, which the mode may take.
    if (m_options.Streams) {
        if (const int err = sys::copyXattrStreams(m_in, m_out))
            warning = fail(AItem, ecWarnStreams, err);
    }
    if (const int code = m_options.Permissions ? setPermissions(AItem, St) : setReadOnly(AItem, St))
        warning = code;
    TFileTimestamps times;
    times.Valid = true;
    times.LastAccessTime = FileTimeFromUnix(St.st_atim.tv_sec, St.st_atim.tv_nsec);
    times.LastWriteTime = FileTimeFromUnix(St.st_mtim.tv_sec, St.st_mtim.tv_nsec);
    times.CreationTime = times.LastWriteTime;
    FILETIME access, write;
    TimestampsToWrite(times, true, m_options.AllTimes, access, write);
    const timespec ts[2] = {fileTimeToTimespec(access), fileTimeToTimespec(write)};
    if (::futimens(m_out, ts) < 0)
        warning = fail(AItem, ecWarnTime, lastWinError());
    return warning;
}

int TRestoreCopy::setReadOnly(TItem &AItem, const struct stat &St)
{
    // The read-only attribute is the owner's write bit: a read-only copy loses every write bit.
    if (St.st_mode & S_IWUSR)
        return 0;
    struct stat now {};
    if (::fstat(m_out, &now) < 0 || ::fchmod(m_out, now.st_mode & 07777 & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) < 0)
        return fail(AItem, ecWarnAttr, lastWinError());
    return 0;
}

int TRestoreCopy::setPermissions(TItem &AItem, const struct stat &St)
{
    int warning = 0;
    // chown first: it clears set-user-id bits that chmod then restores. A file of the restoring
    // user and group needs none.
    static const uid_t user = ::geteuid();
    static const gid_t group = ::getegid();
    bool chmodNeeded = !m_modeSet;
    if (user == 0 && (St.st_uid != user || St.st_gid != group)) {
        if (::fchown(m_out, St.st_uid, St.st_gid) < 0)
            warning = fail(AItem, ecWarnAcl, lastWinError());
        chmodNeeded = true;
    }
    if (chmodNeeded && ::fchmod(m_out, St.st_mode & 07777) < 0)
        warning = fail(AItem, ecWarnAcl, lastWinError());
    // An access list beyond the mode bits comes along as it is stored; one the folder handed
    // down gives way to the source's mode.
    const ssize_t aclSize = ::fgetxattr(m_in, AclName, nullptr, 0);
    if (aclSize > 0) {
        QByteArray acl(int(aclSize), Qt::Uninitialized);
        const ssize_t n = ::fgetxattr(m_in, AclName, acl.data(), size_t(acl.size()));
        if (n < 0 || ::fsetxattr(m_out, AclName, acl.constData(), size_t(n), 0) < 0)
            warning = fail(AItem, ecWarnAcl, lastWinError());
    } else if (AItem.Target->inheritsAcl()) {
        if (::fremovexattr(m_out, AclName) < 0 && errno != ENODATA)
            warning = fail(AItem, ecWarnAcl, lastWinError());
        else if (::fchmod(m_out, St.st_mode & 07777) < 0)
            warning = fail(AItem, ecWarnAcl, lastWinError());
    }
    return warning;
}

int TRestoreCopy::commit(TItem &AItem)
{
    const int dir = AItem.Target->fd();
    const QByteArray &target = AItem.TargetName;
    int err = 0;
    if (m_unnamed) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", m_out);
        if (::linkat(AT_FDCWD, link, dir, target.constData(), AT_SYMLINK_FOLLOW) == 0) {
            m_unnamed = false;
            // Linked in under a free name: done once the descriptor closes cleanly.
            const int closed = ::close(m_out);
            m_out = -1;
            if (closed < 0) {
                err = lastWinError();
                (void)::unlinkat(dir, target.constData(), 0);
            }
            return err;
        }
        if (errno != EEXIST) {
            err = lastWinError();
            discard(&AItem);
            return err;
        }
        // The target exists: a name of our own, then the rename over it.
        const QString name = decodeFileName(target);
        for (int attempt = 0; attempt < 100 && m_tempName.isEmpty(); ++attempt) {
            const QByteArray temp = encodeFileName(uniqueTempName(name));
            if (::linkat(AT_FDCWD, link, dir, temp.constData(), AT_SYMLINK_FOLLOW) == 0)
                m_tempName = temp;
            else if (errno != EEXIST)
                break;
        }
        m_unnamed = false;
        if (m_tempName.isEmpty()) {
            err = errno == EEXIST ? ERROR_FILE_EXISTS : lastWinError();
            discard(&AItem);
            return err;
        }
    }
    // A file that replaces another reaches the disk before it takes that one's place: a crash
    // leaves the old file or the whole new one.
    if (::renameat2(dir, m_tempName.constData(), dir, target.constData(), RENAME_NOREPLACE) < 0) {
        if ((errno != EEXIST && errno != EINVAL) || ::fdatasync(m_out) < 0
            || ::renameat(dir, m_tempName.constData(), dir, target.constData()) < 0) {
            err = lastWinError();
            discard(&AItem);
            return err;
        }
    }
    m_tempName.clear();
    const int closed = ::close(m_out);
    m_out = -1;
    return closed < 0 ? lastWinError() : 0;
}

void TRestoreCopy::discard(const TItem *AItem)
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    m_unnamed = false;
    if (!m_tempName.isEmpty() && AItem && AItem->Target)
        (void)::unlinkat(AItem->Target->fd(), m_tempName.constData(), 0);
    m_tempName.clear();
    if (m_in >= 0)
        ::close(m_in);
    m_in = -1;
}

} // namespace kv
