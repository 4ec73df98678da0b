#include "foundation/files/FileUtils.h"

#include "foundation/files/OpenAhead.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"
#include "platform/XattrStreams.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <acl/libacl.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kv {

namespace {

QByteArray fileNative(const QString &path)
{
    return encodeFileName(path);
}

FILETIME fromStatx(const statx_timestamp &ts)
{
    return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

// One examined entry: its statx data and the path it was read from (the link's target when a
// link was followed); fd, when open, is the entry itself and serves for its archive marker.
struct Entry {
    struct statx st {};
    QString path;
    int fd = -1;
};

int statxPath(const QString &path, bool followLink, struct statx &st)
{
    const int flags = AT_STATX_SYNC_AS_STAT | (followLink ? 0 : AT_SYMLINK_NOFOLLOW);
    if (::statx(AT_FDCWD, fileNative(path).constData(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) < 0)
        return lastWinError();
    return 0;
}

int statxFd(int fd, struct statx &st)
{
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) < 0)
        return lastWinError();
    return 0;
}

// The codes of a look at a name that is simply not there.
bool isMissingCode(int code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

// Reads Name itself; with followLink a symbolic link whose target exists is read through (a
// dangling link is read as itself, as the suite treats a link whose target cannot be read).
int statEntry(const QString &name, bool followLink, Entry &e)
{
    if (name.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    if (const int err = statxPath(name, false, e.st))
        return err;
    e.path = name;
    QString target;
    if (followLink && S_ISLNK(e.st.stx_mode) && ReadLinkTarget(name, target)) {
        struct statx targetSt {};
        if (statxPath(target, false, targetSt) == 0) {
            e.st = targetSt;
            e.path = target;
        }
    }
    return 0;
}

// The marker that clears the archive bit: mtime, size and inode of the file when it was reset.
QByteArray archiveMarker(const TFileAttr::TStamp &s)
{
    return QByteArray::number(s.MTimeSec) + '.' + QByteArray::number(s.MTimeNsec).rightJustified(9, '0') + ':'
        + QByteArray::number(s.Size) + ':' + QByteArray::number(s.Inode);
}

TFileAttr::TStamp stampOf(const struct stat &st)
{
    return {qint64(st.st_mtim.tv_sec), quint32(st.st_mtim.tv_nsec), qint64(st.st_size), quint64(st.st_ino)};
}

TFileAttr::TStamp stampOf(const struct statx &st)
{
    return {qint64(st.stx_mtime.tv_sec), st.stx_mtime.tv_nsec, qint64(st.stx_size), quint64(st.stx_ino)};
}

QByteArray archiveMarker(const struct stat &st)
{
    return archiveMarker(stampOf(st));
}

// The archive bit counts as set unless the marker read (n bytes in buf) matches; an unreadable
// marker (n < 0: none, no xattr support, a symbolic link itself) leaves it set, so a backup
// copies more, never less.
bool archiveBitSet(ssize_t n, const char *buf, const TFileAttr::TStamp &stamp)
{
    if (n < 0)
        return true;
    return QByteArray(buf, int(n)) != archiveMarker(stamp);
}

bool archiveBitSet(const QString &path, const TFileAttr::TStamp &stamp)
{
    char buf[128];
    const ssize_t n = ::getxattr(fileNative(path).constData(), ArchiveMarkerXattr, buf, sizeof buf);
    return archiveBitSet(n, buf, stamp);
}

bool archiveBitSet(const Entry &e)
{
    if (e.fd < 0)
        return archiveBitSet(e.path, stampOf(e.st));
    char buf[128];
    const ssize_t n = ::fgetxattr(e.fd, ArchiveMarkerXattr, buf, sizeof buf);
    return archiveBitSet(n, buf, stampOf(e.st));
}

// Every attribute bit but archive (and "normal", which depends on it).
quint32 attributesWithoutArchive(const struct statx &st, const QString &path)
{
    quint32 attr = 0;
    const mode_t mode = st.stx_mode;
    if (S_ISDIR(mode))
        attr |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(mode))
        attr |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (!S_ISLNK(mode) && !(mode & S_IWUSR))
        attr |= FILE_ATTRIBUTE_READONLY;
    const QStringView name = LastNameView(path);
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String(".."))
        attr |= FILE_ATTRIBUTE_HIDDEN;
    return attr;
}

// Where a file's archive bit comes from: its marker is read, or it is known (Clear also stands
// for a bit not wanted: then no extended attribute is read). A folder has none.
enum class Archive { Read, Clear, Set };

quint32 attributesOf(const Entry &e, Archive archive = Archive::Read)
{
    quint32 attr = attributesWithoutArchive(e.st, e.path);
    if (!S_ISDIR(e.st.stx_mode) && (archive == Archive::Set || (archive == Archive::Read && archiveBitSet(e))))
        attr |= FILE_ATTRIBUTE_ARCHIVE;
    return attr ? attr : FILE_ATTRIBUTE_NORMAL;
}

// The attributes of a listed entry; a folder has no archive bit, another entry's is read when
// first needed.
TFileAttr listedAttributes(const struct statx &st, const QString &path)
{
    const quint32 attr = attributesWithoutArchive(st, path);
    if (S_ISDIR(st.stx_mode))
        return attr ? attr : FILE_ATTRIBUTE_NORMAL;
    return TFileAttr::WithArchiveUnread(attr, path, stampOf(st));
}

TFileAttributeData attributeData(const Entry &e, Archive archive = Archive::Read)
{
    TFileAttributeData d;
    d.Attr = attributesOf(e, archive);
    d.LastAccessTime = fromStatx(e.st.stx_atime);
    d.LastWriteTime = fromStatx(e.st.stx_mtime);
    // Without a birth time the last-write time is the earliest time known.
    d.CreationTime = (e.st.stx_mask & STATX_BTIME) ? fromStatx(e.st.stx_btime) : d.LastWriteTime;
    d.Size = S_ISREG(e.st.stx_mode) ? qint64(e.st.stx_size) : 0;
    d.Stamp = stampOf(e.st);
    d.Permissions = e.st.stx_mode & 07777;
    return d;
}

// New mode for the read-only bit: set removes every write bit (nobody may write, as on Windows),
// clear gives the owner write access back.
mode_t modeWithReadOnly(mode_t mode, bool readOnly)
{
    return readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
}

bool ignorableXattrError(int err)
{
    return err == ENOTSUP || err == ENODATA;
}

// Writes the read-only bit (mode) and the archive marker of one file. Changing a user xattr
// needs write permission on the inode, so the owner's write bit is lent for the marker step when
// the file is read-only, and the final mode is set last.
struct AttributeTarget {
    std::function<int(mode_t)> setMode;
    std::function<int(const QByteArray &)> setMarker;   // empty = remove
};

int writeAttributes(const struct stat &st, quint32 attr, const AttributeTarget &t)
{
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
        return 0;
    const mode_t current = st.st_mode & 07777;
    const mode_t wanted = modeWithReadOnly(current, attr & FILE_ATTRIBUTE_READONLY);
    mode_t now = current;
    if (!(now & S_IWUSR)) {
        if (const int err = t.setMode(now | S_IWUSR))
            return err;
        now |= S_IWUSR;
    }
    int result = t.setMarker((attr & FILE_ATTRIBUTE_ARCHIVE) ? QByteArray() : archiveMarker(st));
    if (now != wanted) {
        const int err = t.setMode(wanted);
        if (!result)
            result = err;
    }
    return result;
}

int xattrResult(int rc)
{
    return rc < 0 && !ignorableXattrError(errno) ? lastWinError() : 0;
}

// NoMarker: the file has no archive marker yet (made by the caller, never given one), so a set
// archive bit needs no removal.
int setAttributesOnFd(int fd, quint32 attr, bool noMarker = false)
{
    struct stat st {};
    if (::fstat(fd, &st) < 0)
        return lastWinError();
    const AttributeTarget target{
        [fd](mode_t mode) { return ::fchmod(fd, mode) < 0 ? lastWinError() : 0; },
        [fd, noMarker](const QByteArray &marker) {
            if (marker.isEmpty())
                return noMarker ? 0 : xattrResult(::fremovexattr(fd, ArchiveMarkerXattr));
            return xattrResult(::fsetxattr(fd, ArchiveMarkerXattr, marker.constData(), size_t(marker.size()), 0));
        },
    };
    return writeAttributes(st, attr, target);
}

// Writes the attributes of path as examined in st (the marker records st).
int setAttributesOnPath(const QByteArray &name, const struct stat &st, quint32 attr)
{
    const AttributeTarget target{
        [&name](mode_t mode) { return ::chmod(name.constData(), mode) < 0 ? lastWinError() : 0; },
        [&name](const QByteArray &marker) {
            if (marker.isEmpty())
                return xattrResult(::removexattr(name.constData(), ArchiveMarkerXattr));
            return xattrResult(
                ::setxattr(name.constData(), ArchiveMarkerXattr, marker.constData(), size_t(marker.size()), 0));
        },
    };
    return writeAttributes(st, attr, target);
}

int setAttributesOnPath(const QString &path, quint32 attr)
{
    const QByteArray name = fileNative(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) < 0)
        return lastWinError();
    return setAttributesOnPath(name, st, attr);
}

int setTimesOnPath(const QString &path, bool noFollow, FILETIME lastAccess, FILETIME lastWrite)
{
    const timespec times[2] = {fileTimeToTimespec(lastAccess), fileTimeToTimespec(lastWrite)};
    if (::utimensat(AT_FDCWD, fileNative(path).constData(), times, noFollow ? AT_SYMLINK_NOFOLLOW : 0) < 0)
        return lastWinError();
    return 0;
}

// CheckTime: a time that cannot be converted or lies more than a day ahead becomes now.
FILETIME checkedTime(FILETIME ft, FILETIME now)
{
    TDateTime dt = 0;
    if (!TryFileTimeToDateTime(ft, dt) || dt > NowUtcDateTime() + 1.0)
        return now;
    return ft;
}

// Where a link is followed and its target exists, the target; else the name itself.
QString followTarget(const QString &name, bool followLink, bool &isLink)
{
    struct stat st {};
    isLink = ::lstat(fileNative(name).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    QString target;
    if (isLink && followLink && ReadLinkTarget(name, target)) {
        isLink = false;
        return target;
    }
    return name;
}

// The last-write time of Name, or of its link target with followLink.
int setLastWriteTimeOf(const QString &name, FILETIME utc, bool followLink)
{
    bool isLink = false;
    const QString path = followTarget(name, followLink, isLink);
    return setTimesOnPath(path, isLink, ZeroFileTime(), utc);
}

bool sameFile(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    struct stat sa {}, sb {};
    return ::stat(fileNative(a).constData(), &sa) == 0 && ::stat(fileNative(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString randomSuffix()
{
    // Only unlikely to repeat (the name is created exclusively): a generator of each thread,
    // seeded once, spares every file the shared generator's lock.
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator(QRandomGenerator::global()->generate64());
    quint64 bits = generator();
    QString s(6, Qt::Uninitialized);
    for (QChar &c : s) {
        c = QLatin1Char(chars[bits % 36]);
        bits /= 36;
    }
    return s;
}

enum class CopyStage { OpenSource, CreateDest, Read, Write, Times, Attributes, Commit };

struct CopyResult {
    int code = 0;
    CopyStage stage = CopyStage::OpenSource;
};

struct FdCloser {
    FileIo &io;
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            io.close(fd);
    }
};

// The one copy loop: Source through a temporary file onto Dest. With a last-write time and
// attributes they are set on the temporary file before it replaces Dest.
CopyResult copyThroughTemp(const QString &source, const QString &dest, int bufSize, FileIo &io,
                           const FILETIME *lastWrite, const quint32 *attr)
{
    CopyResult r;
    if (bufSize <= 0) {
        r.code = ERROR_INVALID_PARAMETER;
        return r;
    }
    int srcFd = -1;
    if ((r.code = io.open(source, O_RDONLY, 0, srcFd)))
        return r;
    FdCloser closer{io, srcFd};
    struct stat st {};
    if (::fstat(srcFd, &st) < 0 || S_ISDIR(st.st_mode)) {
        r.code = S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : lastWinError();
        return r;
    }

    ReplacingFile out(dest, io);
    r.stage = CopyStage::CreateDest;
    if ((r.code = out.open()))
        return r;

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(bufSize)]);
    if (!buffer) {
        r.code = ERROR_NOT_ENOUGH_MEMORY;
        return r;
    }
    for (;;) {
        qint64 got = 0;
        r.stage = CopyStage::Read;
        if ((r.code = readFully(io, srcFd, buffer.get(), bufSize, got)))
            return r;
        r.stage = CopyStage::Write;
        if (got > 0 && (r.code = out.write(buffer.get(), got)))
            return r;
        if (got < bufSize)
            break;
    }
    io.close(srcFd);
    closer.fd = -1;

    if (lastWrite) {
        r.stage = CopyStage::Times;
        if ((r.code = out.setTimes(ZeroFileTime(), *lastWrite)))
            return r;
    }
    if (attr) {
        r.stage = CopyStage::Attributes;
        if ((r.code = out.setAttributes(*attr)))
            return r;
    }
    r.stage = CopyStage::Commit;
    r.code = out.commit();
    return r;
}

[[noreturn]] void throwCopyError(const QString &fmt, const QString &name, int code)
{
    throw ECopyError(SafeFormat(fmt, name), code);
}

} // namespace

// ---- Exceptions -----------------------------------------------------------------------------

EInOutError::EInOutError(const QString &Msg, int Code)
    : ErrorCode(Code)
    , m_message(Msg)
    , m_what(Msg.toUtf8())
{
}

// ---- TExtFileStream -------------------------------------------------------------------------

TExtFileStream::TExtFileStream(const QString &AFileName, quint16 Mode, quint32 Rights, FileIo &io)
    : m_io(io)
{
    Q_UNUSED(Rights);
    const bool create = (Mode & 0xFF00) == 0xFF00;
    int flags = 0;
    int code = 0;
    if (create) {
        // The low byte is the share mode; 0xFF (of a bare fmCreate) stands for exclusive.
        const int share = (Mode & 0xFF) == 0xFF ? fmShareExclusive : (Mode & 0xF0);
        if (share > fmShareDenyNone)
            code = ERROR_INVALID_PARAMETER;
        const bool createNew = (Mode & 0xFF) != 0xFF && (Mode & fmExclusive);
        flags = O_RDWR | O_CREAT | (createNew ? O_EXCL : O_TRUNC);
    } else {
        const int access = Mode & 0x03;
        const int share = Mode & 0xF0;
        if (access == 3 || share > fmShareDenyNone)
            code = ERROR_INVALID_PARAMETER;
        flags = access == fmOpenRead ? O_RDONLY : access == fmOpenWrite ? O_WRONLY : O_RDWR;
        if (Mode & fmNoFollow)
            flags |= O_NOFOLLOW;
    }
    const bool regularOnly = !create && (Mode & fmRegularOnly);
    if (regularOnly)
        flags |= O_NONBLOCK;
    if (code == 0)
        code = m_io.open(AFileName, flags, 0666, m_fd);
    if (code == 0 && regularOnly) {
        // A descriptor the walk opened ahead comes with its status, and keeps O_NONBLOCK: it is
        // a regular file on a local disk file system (OpenAhead), whose reads the flag does not
        // change, and clearing it cost a call for every copy. Elsewhere only O_NONBLOCK of the
        // flags given can change (F_SETFL leaves the access mode alone).
        struct stat st {};
        const struct statx *opened = openedStatus(m_fd, QStringView(AFileName));
        if (opened)
            st.st_mode = opened->stx_mode;
        if (!opened && ::fstat(m_fd, &st) < 0)
            code = lastWinError();
        else if (!S_ISREG(st.st_mode))
            code = ERROR_NOT_SUPPORTED;
        else if (!opened && ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
            code = lastWinError();
        if (code) {
            m_io.close(m_fd);
            m_fd = -1;
        }
    }
    if (code) {
        const QString fmt = create ? QStringLiteral("Cannot create file \"%s\". %s")
                                   : QStringLiteral("Cannot open file \"%s\". %s");
        throw EExtFileStreamError(SafeFormat(fmt, QFileInfo(AFileName).absoluteFilePath(), SystemErrorMessage(code)),
                                  code);
    }
    FFileName = AFileName;
}

TExtFileStream::~TExtFileStream()
{
    if (m_fd >= 0)
        m_io.close(m_fd);
}

int TExtFileStream::Read(void *Buffer, int Count, int &ReadCount)
{
    qint64 done = 0;
    const int err = m_io.read(m_fd, Buffer, Count, done);
    ReadCount = err ? -1 : int(done);
    return err;
}

int TExtFileStream::Write(const void *Buffer, int Count, int &WriteCount)
{
    qint64 done = 0;
    const int err = m_io.write(m_fd, Buffer, Count, done);
    WriteCount = err ? -1 : int(done);
    return err;
}

int TExtFileStream::ReadFully(void *Buffer, qint64 Count, qint64 &ReadCount)
{
    return readFully(m_io, m_fd, Buffer, Count, ReadCount);
}

qint64 TExtFileStream::Seek(qint64 offset, SeekOrigin origin)
{
    const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    return ::lseek(m_fd, off_t(offset), whence);
}

qint64 TExtFileStream::Position() const
{
    return ::lseek(m_fd, 0, SEEK_CUR);
}

qint64 TExtFileStream::Size() const
{
    struct stat st {};
    return ::fstat(m_fd, &st) < 0 ? -1 : qint64(st.st_size);
}

int TExtFileStream::Flush()
{
    return m_io.sync(m_fd);
}

int TExtFileStream::SetSize(qint64 newSize)
{
    return ::ftruncate(m_fd, off_t(newSize)) < 0 ? lastWinError() : 0;
}

// ---- ReplacingFile --------------------------------------------------------------------------

ReplacingFile::ReplacingFile(const QString &target, FileIo &io, Flush flush, NewFile newFile)
    : m_io(io)
    , m_target(target)
    , m_flush(flush)
    , m_newFile(newFile)
{
}

ReplacingFile::~ReplacingFile()
{
    discard();
}

int ReplacingFile::fail(int code)
{
    if (!m_error)
        m_error = code;
    return m_error;
}

namespace {

// One look at the entry path itself (links not followed): 0 when it is there, else the code.
int lookAt(const QString &path, struct stat &st)
{
    return ::lstat(fileNative(path).constData(), &st) == 0 ? 0 : lastWinError();
}

// The file that writing to path really replaces: a symbolic link is followed (also a chain, and
// also when its last target does not exist yet), so that the link stays and its target gets the
// new contents, as writing into the link would do. look and st are the caller's lookAt(path);
// st receives the final entry; exists tells whether it is there. ERROR_CANT_RESOLVE_FILENAME
// for a link loop.
int resolveWriteTarget(const QString &path, int look, QString &resolved, struct stat &st, bool &exists)
{
    resolved = path;
    for (int hops = 0;; ++hops) {
        exists = look == 0;
        if (!exists || !S_ISLNK(st.st_mode))
            return 0;
        if (hops >= 40)
            return ERROR_CANT_RESOLVE_FILENAME;
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(fileNative(resolved).constData(), buf.data(), buf.size());
        if (n < 0)
            return lastWinError();
        if (size_t(n) < buf.size()) {  // else it grew meanwhile: read it again
            const QString link = decodeFileName(buf.data(), qsizetype(n));
            if (link.startsWith(QLatin1Char('/'))) {
                resolved = link;
            } else {
                const int slash = resolved.lastIndexOf(QLatin1Char('/'));
                resolved = slash < 0 ? link : resolved.left(slash + 1) + link;
            }
        }
        look = lookAt(resolved, st);
    }
}

QString tempNameBeside(const QString &path, const QString &ext)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    // ".<name>.kvtmp-XXXXXX" must still fit NAME_MAX bytes: shorten the name part if needed.
    QString name = path.mid(slash + 1);
    name.chop(ext.size());
    const int reserved = 1 + 13 + int(fileNative(ext).size());
    // A UTF-16 unit is at most three bytes: short names need no look at their bytes.
    if (name.size() * 3 > NAME_MAX - reserved)
        while (!name.isEmpty() && fileNative(name).size() > NAME_MAX - reserved)
            name.chop(1);
    QString temp;
    temp.reserve(folder.size() + name.size() + 14);
    temp += folder;
    temp += QLatin1Char('.');
    temp += name;
    temp += QLatin1String(TempNameMarker);
    temp += randomSuffix();
    temp += ext;
    return temp;
}

} // namespace

QString uniqueTempName(const QString &path)
{
    return tempNameBeside(path, QString());
}

QString uniqueTempNameKeepingExt(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    return tempNameBeside(path, dot > slash + 1 ? path.mid(dot) : QString());
}

bool IsTempName(QStringView name)
{
    const qsizetype marker = name.lastIndexOf(QLatin1String(TempNameMarker));
    if (!name.startsWith(QLatin1Char('.')) || marker < 1)
        return false;
    const QStringView rest = name.sliced(marker + qsizetype(sizeof TempNameMarker) - 1);
    if (rest.size() < 6 || (rest.size() > 6 && rest[6] != QLatin1Char('.')))
        return false;
    for (int i = 0; i < 6; ++i) {
        if (!rest[i].isLetterOrNumber() || rest[i].unicode() > 127)
            return false;
    }
    return true;
}

int ReplacingFile::open(Existing existing)
{
    if (m_error)
        return m_error;
    if (m_fd >= 0)
        return 0;
    if (m_target.isEmpty())
        return fail(ERROR_PATH_NOT_FOUND);
    struct stat old {};
    const int look = m_assumeMissing ? ERROR_FILE_NOT_FOUND : lookAt(m_target, old);
    if (existing == Existing::Keep && !isMissingCode(look))
        return fail(ERROR_ALREADY_EXISTS);
    bool exists = false;
    if (const int err = resolveWriteTarget(m_target, look, m_path, old, exists))
        return fail(err);
    if (exists && S_ISDIR(old.st_mode))
        return fail(ERROR_ACCESS_DENIED);
    // A device or pipe (also behind a link) is written into, never replaced by a file: a copy
    // to /dev/null must not put a regular file in place of the device.
    if (exists && !S_ISREG(old.st_mode)) {
        m_direct = true;
        if (const int err = m_io.open(m_path, O_WRONLY, 0, m_fd))
            return fail(err);
        return 0;
    }

    if (!exists && m_newFile == NewFile::Unnamed && unnamedFilesWork() && openUnnamed())
        return m_error;

    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = uniqueTempName(m_path);
        const int err = m_io.open(candidate, O_WRONLY | O_CREAT | O_EXCL, int(0666 & m_maxPermissions), m_fd);
        if (err == ERROR_FILE_EXISTS)
            continue;
        // The temporary name is new, so "not found" can only mean the folder is missing.
        if (err == ERROR_FILE_NOT_FOUND)
            return fail(ERROR_PATH_NOT_FOUND);
        if (err)
            return fail(err);
        m_tempName = candidate;
        m_replacing = exists;
        if (exists) {
            // Overwriting in place would have kept who may read the file; so does replacing.
            if (::geteuid() == 0)
                (void)::fchown(m_fd, old.st_uid, old.st_gid);
            (void)::fchmod(m_fd, old.st_mode & (01000 | m_maxPermissions));
        }
        return 0;
    }
    return fail(ERROR_FILE_EXISTS);
}

int ReplacingFile::heldFolder() const
{
    if (m_folderFd < 0)
        return -1;
    const qsizetype n = m_folderPath.size();
    const bool inFolder = m_path.size() > n + 1 && m_path.at(n) == QLatin1Char('/') && m_path.startsWith(m_folderPath)
                          && m_path.indexOf(QLatin1Char('/'), n + 1) < 0;
    return inFolder ? m_folderFd : -1;
}

bool ReplacingFile::openUnnamed()
{
    // The folder's name only where it is not held open.
    const auto folder = [this] {
        const int slash = m_path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : m_path.left(slash);
    };
    const int dirFd = heldFolder();
    const int mode = int(0666 & m_maxPermissions);
    const int err = dirFd >= 0 ? m_io.openUnnamedIn(dirFd, O_TMPFILE | O_WRONLY, mode, m_fd)
                               : m_io.open(folder(), O_TMPFILE | O_WRONLY, mode, m_fd);
    // A file system without unnamed files refuses the flag as such.
    if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_PARAMETER)
        return false;
    if (err == ERROR_FILE_NOT_FOUND)
        fail(ERROR_PATH_NOT_FOUND);
    else if (err)
        fail(err);
    else
        m_unnamed = true;
    return true;
}

int ReplacingFile::commitUnnamed(Existing existing)
{
    const int fd = m_fd;
    const int dirFd = heldFolder();
    int err = dirFd >= 0 ? m_io.linkUnnamedAt(fd, dirFd, LastNameView(m_path).toString()) : m_io.linkUnnamed(fd, m_path);
    if (err == ERROR_ALREADY_EXISTS && existing == Existing::Replace) {
        // The target appeared meanwhile: a name of its own first, then the rename over it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString candidate = uniqueTempName(m_path);
            err = m_io.linkUnnamed(fd, candidate);
            if (err == ERROR_ALREADY_EXISTS)
                continue;
            if (!err) {
                m_tempName = candidate;
                err = m_io.rename(candidate, m_path);
            }
            break;
        }
    }
    m_fd = -1;
    const int closed = m_io.close(fd);
    if (!err && closed) {
        // The name is there but the bytes may not be: the target must not keep them.
        (void)m_io.remove(m_path);
        err = closed;
    }
    if (err)
        return fail(err);
    m_committed = true;
    return 0;
}

int ReplacingFile::write(const void *data, qint64 size)
{
    if (m_error)
        return m_error;
    if (m_fd < 0)
        return fail(ERROR_INVALID_HANDLE);
    if (const int err = writeFully(m_io, m_fd, data, size))
        return fail(err);
    return 0;
}

int ReplacingFile::setTimes(FILETIME lastAccess, FILETIME lastWrite)
{
    if (m_error)
        return m_error;
    if (m_fd < 0)
        return fail(ERROR_INVALID_HANDLE);
    if (m_direct)
        return 0;
    if (const int err = m_io.setTimes(m_fd, lastAccess, lastWrite))
        return fail(err);
    return 0;
}

int ReplacingFile::setAttributes(quint32 attr, bool keepError)
{
    if (m_error)
        return m_error;
    if (m_fd < 0)
        return fail(ERROR_INVALID_HANDLE);
    if (m_direct)
        return 0;
    // The file is one open() made: it has a marker only when an earlier call wrote it (streams
    // copied to it never include the marker).
    const bool noMarker = !m_markerWritten;
    m_markerWritten = true;
    if (const int err = setAttributesOnFd(m_fd, attr, noMarker))
        return keepError ? fail(err) : err;
    return 0;
}

qint32 ReplacingFile::attributes() const
{
    if (m_fd < 0 || m_direct)
        return -1;
    Entry e;
    if (statxFd(m_fd, e.st) != 0)
        return -1;
    e.path = m_unnamed ? m_path : m_tempName;
    e.fd = m_fd;
    return qint32(attributesOf(e, m_markerWritten ? Archive::Read : Archive::Set));
}

int ReplacingFile::commit(Existing existing)
{
    if (m_error)
        return m_error;
    if (m_fd < 0)
        return fail(ERROR_INVALID_HANDLE);
    // The name appears only with its bytes on disk: after a crash the file is either the old
    // one or the whole new one, never the old one lost to a new name with lost contents.
    if (!m_direct && (m_replacing || m_flush == Flush::Always)) {
        if (const int err = m_io.sync(m_fd))
            return fail(err);
    }
    if (m_unnamed)
        return commitUnnamed(existing);
    const int fd = m_fd;
    m_fd = -1;
    if (const int err = m_io.close(fd))
        return fail(err);
    if (m_direct) {
        m_committed = true;
        return 0;
    }
    const int err = existing == Existing::Keep ? m_io.renameNoReplace(m_tempName, m_path)
                                               : m_io.rename(m_tempName, m_path);
    if (err)
        return fail(err);
    m_committed = true;
    return 0;
}

void ReplacingFile::discard()
{
    if (m_fd >= 0) {
        m_io.close(m_fd);
        m_fd = -1;
    }
    if (!m_committed && !m_tempName.isEmpty())
        (void)m_io.remove(m_tempName);
    m_tempName.clear();
}

// ---- Copies ---------------------------------------------------------------------------------

void CopyFileWithAttributes(const QString &Source, const QString &Dest, int Attr, int BufSize, FileIo &io)
{
    if (sameFile(Source, Dest))
        return;
    Entry src;
    if (Dest.isEmpty() || statEntry(Source, true, src) != 0 || S_ISDIR(src.st.stx_mode))
        throwCopyError(QStringLiteral("File not found: \"%s\""), Source, ERROR_FILE_NOT_FOUND);

    const FILETIME lastWrite = fromStatx(src.st.stx_mtime);
    const quint32 attr = Attr < 0 ? attributesOf(src) : quint32(Attr) & 0xFFFF;
    const CopyResult r = copyThroughTemp(Source, Dest, BufSize, io, &lastWrite, &attr);
    if (r.code == 0)
        return;
    switch (r.stage) {
    case CopyStage::OpenSource: throwCopyError(QStringLiteral("Error opening \"%s\""), Source, r.code);
    case CopyStage::CreateDest:
    case CopyStage::Commit: throwCopyError(QStringLiteral("Error creating \"%s\""), Dest, r.code);
    case CopyStage::Read: throwCopyError(QStringLiteral("Error reading from \"%s\""), Source, r.code);
    case CopyStage::Write: throwCopyError(QStringLiteral("Error writing to \"%s\""), Dest, r.code);
    case CopyStage::Times: throwCopyError(QStringLiteral("Error setting timestamps of \"%s\""), Dest, r.code);
    case CopyStage::Attributes: throwCopyError(QStringLiteral("Error setting attributes of \"%s\""), Dest, r.code);
    }
}

int CopyFileContents(const QString &Source, const QString &Dest, int BufSize, FileIo &io)
{
    if (sameFile(Source, Dest))
        return 0;
    return copyThroughTemp(Source, Dest, BufSize, io, nullptr, nullptr).code;
}

int CopyFilePermissions(const QString &Source, const QString &Dest)
{
    struct stat st {};
    const QByteArray src = fileNative(Source);
    const QByteArray dst = fileNative(Dest);
    if (::stat(src.constData(), &st) < 0)
        return lastWinError();
    // chown first: it clears set-user-id bits that chmod then restores.
    if (::geteuid() == 0 && ::chown(dst.constData(), st.st_uid, st.st_gid) < 0)
        return lastWinError();
    if (::chmod(dst.constData(), st.st_mode & 07777) < 0)
        return lastWinError();

    auto copyAcl = [&](acl_type_t type) -> int {
        acl_t acl = ::acl_get_file(src.constData(), type);
        if (!acl)
            return errno == ENOTSUP ? 0 : lastWinError();
        int result = 0;
        const bool minimal = type == ACL_TYPE_ACCESS ? ::acl_equiv_mode(acl, nullptr) == 0 : ::acl_entries(acl) == 0;
        if (type == ACL_TYPE_DEFAULT && minimal) {
            // No default ACL on the source: remove one the destination may have.
            if (::acl_delete_def_file(dst.constData()) < 0 && errno != ENOTSUP)
                result = lastWinError();
        } else if (::acl_set_file(dst.constData(), type, acl) < 0) {
            // A file system without ACLs loses nothing when the ACL only restates the mode.
            if (!(errno == ENOTSUP && minimal))
                result = lastWinError();
        }
        ::acl_free(acl);
        return result;
    };
    if (const int err = copyAcl(ACL_TYPE_ACCESS))
        return err;
    struct stat dstSt {};
    if (S_ISDIR(st.st_mode) && ::stat(dst.constData(), &dstSt) == 0 && S_ISDIR(dstSt.st_mode))
        return copyAcl(ACL_TYPE_DEFAULT);
    return 0;
}

int CopyAltStreams(const QString &Source, const QString &Dest)
{
    QList<sys::XattrStream> streams;
    if (const int err = sys::listXattrStreams(Source, streams))
        return err;
    QByteArray value;
    for (const sys::XattrStream &stream : std::as_const(streams)) {
        const int err = sys::readXattrStream(Source, stream.name, value);
        if (err == ERROR_FILE_NOT_FOUND && QFileInfo::exists(Source))
            continue;  // removed meanwhile
        if (err)
            return err;
        if (const int err = sys::writeXattrStream(Dest, stream.name, value))
            return err;
    }
    return 0;
}

// ---- Times ----------------------------------------------------------------------------------

int GetFileAttributeData(const QString &Name, TFileAttributeData &Data, bool FollowLink)
{
    Entry e;
    if (const int err = statEntry(Name, FollowLink, e))
        return err;
    Data = attributeData(e);
    return 0;
}

int GetOpenFileAttributeData(int Fd, const QString &Name, TFileAttributeData &Data, const TFileAttr *Listed)
{
    Entry e;
    // A descriptor the walk opened ahead comes with the look that found it still the named file.
    if (!takeOpenedStatus(Fd, QStringView(Name), e.st)) {
        if (const int err = statxFd(Fd, e.st))
            return err;
    }
    e.path = Name;
    e.fd = Fd;
    Archive archive = Archive::Read;
    if (Listed) {
        if (const std::optional<bool> set = Listed->ArchiveReadFor(Name, stampOf(e.st)))
            archive = *set ? Archive::Set : Archive::Clear;
    }
    Data = attributeData(e, archive);
    return 0;
}

FILETIME GetFileLastWriteTime(const QString &Name)
{
    TFileAttributeData d;
    if (GetFileAttributeData(Name, d, true) != 0)
        return ZeroFileTime();
    return d.LastWriteTime;
}

TDateTime GetFileUtcDateTime(const QString &Name)
{
    TFileAttributeData d;
    TDateTime dt = 0;
    if (GetFileAttributeData(Name, d, true) != 0 || !TryFileTimeToDateTime(d.LastWriteTime, dt))
        return 0;
    return dt;
}

TDateTime GetFileDateTime(const QString &Name, bool FollowLink)
{
    TFileAttributeData d;
    TDateTime dt = 0;
    if (GetFileAttributeData(Name, d, FollowLink) != 0 || (d.Attr & FILE_ATTRIBUTE_DIRECTORY)
        || !FileTimeToLocalDateTime(d.LastWriteTime, dt))
        return 0;
    return dt;
}

bool GetDirLocalDateTime(const QString &Dir, TDateTime &DT)
{
    TFileAttributeData d;
    if (GetFileAttributeData(Dir, d, true) != 0 || !(d.Attr & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return FileTimeToLocalDateTime(d.LastWriteTime, DT);
}

TDateTime GetDirDateTime(const QString &Dir)
{
    TDateTime dt = 0;
    return GetDirLocalDateTime(Dir, dt) ? dt : 0;
}

qint32 GetDirDosDate(const QString &Dir)
{
    TDateTime dt = 0;
    if (!GetDirLocalDateTime(Dir, dt))
        return -1;
    const qint32 dos = DateTimeToDosDateTime(dt);
    return dos == -1 ? 0 : dos;
}

void ClearTimestamps(TFileTimestamps &TS)
{
    TS = TFileTimestamps{};
}

void FindDataToTimestamps(TFileTimestamps &TS, const TFileAttributeData &Data)
{
    TS.CreationTime = Data.CreationTime;
    TS.LastAccessTime = Data.LastAccessTime;
    TS.LastWriteTime = Data.LastWriteTime;
    TS.Valid = true;
}

void FileInfoToTimestamps(TFileTimestamps &TS, const TFileInfo &Info)
{
    TS.CreationTime = Info.CreationFileTime;
    TS.LastAccessTime = Info.LastAccessTime;
    TS.LastWriteTime = Info.FileTime;
    TS.Valid = true;
}

void MakeTimestamps(TFileTimestamps &TS, TDateTime CreationLocal, TDateTime WriteLocal)
{
    TS.Valid = true;
    TS.CreationTime = LocalDateTimeToFileTime(CreationLocal);
    TS.LastWriteTime = LocalDateTimeToFileTime(WriteLocal);
    TS.LastAccessTime = TS.LastWriteTime;
}

void GetTimestamps(TFileTimestamps &TS, const QString &Name, bool WantDir, bool FollowLink)
{
    // Times need no archive bit: skipping it saves an extended-attribute read per file.
    Entry e;
    if (statEntry(Name, FollowLink, e) == 0 && S_ISDIR(e.st.stx_mode) == WantDir)
        FindDataToTimestamps(TS, attributeData(e, Archive::Clear));
    else
        ClearTimestamps(TS);
}

void GetDirTimestamps(TFileTimestamps &TS, const QString &Dir, bool FollowLink)
{
    GetTimestamps(TS, Dir, true, FollowLink);
}

void TimestampsToWrite(const TFileTimestamps &TS, bool CheckTime, bool AllTimes, FILETIME &LastAccess,
                       FILETIME &LastWrite)
{
    const FILETIME now = NowFileTimeUtc();
    FILETIME access = now, write = now;
    if (TS.Valid) {
        access = CheckTime ? checkedTime(TS.LastAccessTime, now) : TS.LastAccessTime;
        write = CheckTime ? checkedTime(TS.LastWriteTime, now) : TS.LastWriteTime;
    }
    LastAccess = AllTimes ? access : ZeroFileTime();
    LastWrite = write;
}

int SetFileTimestamps(const QString &Name, const TFileTimestamps &TS, bool CheckTime, bool AllTimes, bool FollowLink)
{
    FILETIME access, write;
    TimestampsToWrite(TS, CheckTime, AllTimes, access, write);
    if (!FollowLink)  // no look at the file first: without following, a link's own times are set
        return setTimesOnPath(Name, true, access, write);
    bool isLink = false;
    const QString path = followTarget(Name, FollowLink, isLink);
    return setTimesOnPath(path, isLink, access, write);
}

int SetFileLastWriteTime(const QString &Name, FILETIME UtcTime, bool CheckTime, FileIo &io)
{
    const FILETIME time = CheckTime ? checkedTime(UtcTime, NowFileTimeUtc()) : UtcTime;
    int fd = -1;
    if (const int err = io.open(Name, O_WRONLY | O_NONBLOCK, 0, fd))
        return err;
    const int err = io.setTimes(fd, ZeroFileTime(), time);
    io.close(fd);
    return err;
}

int SetFileLocalTime(const QString &Name, FILETIME LocalTime, bool FollowLink)
{
    FILETIME utc;
    if (!LocalFileTimeToFileTime(LocalTime, utc))
        return ERROR_INVALID_PARAMETER;
    return setLastWriteTimeOf(Name, utc, FollowLink);
}

int SetDirLocalTime(const QString &Dir, FILETIME LocalTime, bool FollowLink)
{
    if (!Dir.isEmpty() && IsRootDir(Dir))
        return 0;
    return SetFileLocalTime(Dir, LocalTime, FollowLink);
}

int SetFileDosDateTime(const QString &Name, qint32 DosDateTime, bool FollowLink)
{
    FILETIME utc;
    if (!DosDateTimeToFileTimeUtc(DosDateTime, utc))
        return ERROR_INVALID_PARAMETER;
    return setLastWriteTimeOf(Name, utc, FollowLink);
}

// ---- Information and attributes -------------------------------------------------------------

namespace {

// What an entry's info needs: type and mode, the three times, size and inode (for the archive
// marker); no link count, owner or block count.
constexpr unsigned InfoStatxMask = STATX_TYPE | STATX_MODE | STATX_ATIME | STATX_MTIME | STATX_BTIME | STATX_SIZE
                                   | STATX_INO;

void startFileInfo(TFileInfo &Info)
{
    Info = TFileInfo{};
    Info.CreationTime = NowDateTime();
    Info.DateTime = Info.CreationTime;
    Info.FileTime = DateTimeToFileTime(Info.DateTime);
    Info.Attr = INVALID_FILE_ATTRIBUTES;
}

// KnownName: the entry's name when the caller has it (a listing), else taken from path.
// Looked: the entry's status already taken, instead of a look at name.
bool fillFileInfo(int dirFd, const char *name, const QString &path, TFileInfo &Info, bool IncludeDirs,
                  const QString *knownName = nullptr, const struct statx *Looked = nullptr)
{
    struct statx st {};
    if (Looked)
        st = *Looked;
    else if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, InfoStatxMask, &st) < 0)
        st.stx_mask = 0;
    if (!st.stx_mask || (!IncludeDirs && S_ISDIR(st.stx_mode))) {
        startFileInfo(Info);
        return false;
    }
    const FILETIME write = fromStatx(st.stx_mtime);
    // Without a birth time the last-write time is the earliest time known.
    const FILETIME creation = (st.stx_mask & STATX_BTIME) ? fromStatx(st.stx_btime) : write;
    Info.Name = knownName ? *knownName : GetLastDirName(path);
    Info.Attr = listedAttributes(st, path);
    Info.Size = S_ISREG(st.stx_mode) ? qint64(st.stx_size) : 0;
    Info.CreationTime = FileTimeToLocalDateTimeDef(creation);
    Info.DateTime = FileTimeToLocalDateTimeDef(write);
    Info.FileTime = write;
    Info.CreationFileTime = creation;
    Info.LastAccessTime = fromStatx(st.stx_atime);
    Info.Res = S_ISLNK(st.stx_mode) ? IO_REPARSE_TAG_SYMLINK : 0;
    Info.Device = quint64(::makedev(st.stx_dev_major, st.stx_dev_minor));
    Info.Inode = quint64(st.stx_ino);
    return true;
}

} // namespace

TFileAttr::TFileAttr(const TFileAttr &Other)
{
    *this = Other;
}

TFileAttr &TFileAttr::operator=(const TFileAttr &Other)
{
    if (this != &Other) {
        const bool unread = Other.m_unread.load(std::memory_order_acquire);
        m_base = Other.m_base;
        m_attr.store(Other.m_attr.load(std::memory_order_relaxed), std::memory_order_relaxed);
        m_path = Other.m_path;
        m_stamp = Other.m_stamp;
        m_unread.store(unread, std::memory_order_release);
    }
    return *this;
}

TFileAttr::TFileAttr(TFileAttr &&Other) noexcept
{
    *this = std::move(Other);
}

TFileAttr &TFileAttr::operator=(TFileAttr &&Other) noexcept
{
    if (this != &Other) {
        const bool unread = Other.m_unread.load(std::memory_order_acquire);
        m_base = Other.m_base;
        m_attr.store(Other.m_attr.load(std::memory_order_relaxed), std::memory_order_relaxed);
        m_path = std::move(Other.m_path);
        m_stamp = Other.m_stamp;
        m_unread.store(unread, std::memory_order_release);
        // Without its path the moved-from word can no longer read the marker: it keeps the rest.
        if (unread) {
            Other.m_attr.store(m_base ? m_base : FILE_ATTRIBUTE_NORMAL, std::memory_order_relaxed);
            Other.m_unread.store(false, std::memory_order_release);
        }
    }
    return *this;
}

TFileAttr &TFileAttr::operator=(quint32 Attr)
{
    m_base = Attr;
    m_attr.store(Attr, std::memory_order_relaxed);
    m_path.clear();
    m_stamp = {};
    m_unread.store(false, std::memory_order_release);
    return *this;
}

TFileAttr TFileAttr::WithArchiveUnread(quint32 Attr, const QString &Path, const TStamp &Stamp)
{
    TFileAttr a(Attr & ~(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL));
    a.m_path = Path;
    a.m_stamp = Stamp;
    a.m_unread.store(true, std::memory_order_release);
    return a;
}

std::optional<bool> TFileAttr::ArchiveReadFor(const QString &Path, const TStamp &Stamp) const
{
    if (m_unread.load(std::memory_order_acquire) || m_path.isEmpty() || m_path != Path || !(m_stamp == Stamp))
        return std::nullopt;
    return (m_attr.load(std::memory_order_relaxed) & FILE_ATTRIBUTE_ARCHIVE) != 0;
}

quint32 TFileAttr::Value() const
{
    return m_unread.load(std::memory_order_acquire) ? resolve() : m_attr.load(std::memory_order_relaxed);
}

quint32 TFileAttr::Bits(quint32 Mask) const
{
    if (Mask & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL))
        return Value() & Mask;
    return (m_unread.load(std::memory_order_acquire) ? m_base : m_attr.load(std::memory_order_relaxed)) & Mask;
}

void TFileAttr::Add(quint32 Bits)
{
    Bits &= ~(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL);
    m_base |= Bits;
    m_attr.fetch_or(Bits, std::memory_order_relaxed);
}

// Concurrent first readers each read the marker and store the same word.
quint32 TFileAttr::resolve() const
{
    quint32 attr = m_base | (archiveBitSet(m_path, m_stamp) ? FILE_ATTRIBUTE_ARCHIVE : 0);
    if (!attr)
        attr = FILE_ATTRIBUTE_NORMAL;
    m_attr.store(attr, std::memory_order_relaxed);
    m_unread.store(false, std::memory_order_release);
    return attr;
}

bool GetFileInfo(const QString &Name, TFileInfo &Info, bool IncludeDirs)
{
    if (Name.isEmpty()) {
        startFileInfo(Info);
        return false;
    }
    return fillFileInfo(AT_FDCWD, fileNative(Name).constData(), Name, Info, IncludeDirs);
}

bool GetFileInfoAt(int DirFd, const char *Name, const QString &Path, TFileInfo &Info, bool IncludeDirs)
{
    return fillFileInfo(DirFd, Name, Path, Info, IncludeDirs);
}

bool GetFileInfoAt(int DirFd, const char *NativeName, const QString &Name, const QString &Path, TFileInfo &Info,
                   bool IncludeDirs, const struct statx *Looked)
{
    return fillFileInfo(DirFd, NativeName, Path, Info, IncludeDirs, &Name, Looked);
}

bool GetFileFindData(const QString &Name, TFileAttributeData &FindData)
{
    TFileAttributeData d;
    if (GetFileAttributeData(Name, d, false) != 0 || (d.Attr & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    FindData = d;
    return true;
}

bool GetFileInfoEx(const QString &Name, qint64 &Size, FILETIME &FileTime, quint32 &Attr, quint32 &Res, bool IncludeDirs)
{
    TFileInfo info;
    const bool found = GetFileInfo(Name, info, IncludeDirs);
    Size = info.Size;
    FileTime = info.FileTime;
    Attr = info.Attr;
    Res = info.Res;
    return found;
}

qint64 GetFileSize64(const QString &Name)
{
    TFileAttributeData d;
    return GetFileAttributeData(Name, d, true) == 0 ? d.Size : 0;
}

qint32 FileGetAttr(const QString &Name, bool FollowLink)
{
    Entry e;
    if (statEntry(Name, FollowLink, e) != 0)
        return -1;
    return qint32(attributesOf(e));
}

int FileSetAttr(const QString &Name, quint32 Attr, bool FollowLink)
{
    Entry e;
    if (const int err = statEntry(Name, FollowLink, e))
        return err;
    return setAttributesOnPath(e.path, Attr);
}

int ChangeFileAttr(const QString &Name, quint32 Attr, bool Clear, bool FollowLink)
{
    const qint32 current = FileGetAttr(Name, FollowLink);
    if (current == -1)
        return ERROR_FILE_NOT_FOUND;
    const quint32 wanted = Clear ? (quint32(current) & ~Attr) : (quint32(current) | Attr);
    if (wanted == quint32(current))
        return 0;
    return FileSetAttr(Name, wanted, FollowLink);
}

TArchiveReset ResetArchiveBit(const QString &Name, const TFileAttr::TStamp &Copied, int &Error)
{
    Error = 0;
    struct stat st {};
    const QByteArray name = fileNative(Name);
    if (::lstat(name.constData(), &st) < 0) {
        Error = lastWinError();
        if (!isMissingCode(Error))
            return TArchiveReset::Failed;
        Error = 0;
        return TArchiveReset::Changed;
    }
    if (S_ISLNK(st.st_mode))
        return TArchiveReset::Cleared;
    TFileAttr::TStamp expected = Copied;
    if (expected.Inode == 0)
        expected.Inode = quint64(st.st_ino);
    // The marker is built from this state, which equals the copied one: a write after this
    // look moves the mtime on, and the marker no longer matches.
    if (stampOf(st) != expected)
        return TArchiveReset::Changed;
    const quint32 attr = (st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY;
    Error = setAttributesOnPath(name, st, attr);
    return Error ? TArchiveReset::Failed : TArchiveReset::Cleared;
}

QString FileAttrToStr(quint32 Attr)
{
    QString s = QStringLiteral("----");
    if (Attr & FILE_ATTRIBUTE_READONLY)
        s[0] = QLatin1Char('r');
    if (Attr & FILE_ATTRIBUTE_ARCHIVE)
        s[1] = QLatin1Char('a');
    if (Attr & FILE_ATTRIBUTE_HIDDEN)
        s[2] = QLatin1Char('h');
    if (Attr & FILE_ATTRIBUTE_SYSTEM)
        s[3] = QLatin1Char('s');
    if (Attr & FILE_ATTRIBUTE_REPARSE_POINT)
        s += QLatin1Char('L');
    return s;
}

bool IsDirectory(const QString &Path)
{
    struct stat st {};
    return !Path.isEmpty() && ::lstat(fileNative(Path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsReparsePoint(const QString &Path)
{
    struct stat st {};
    return !Path.isEmpty() && ::lstat(fileNative(Path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsMissingFile(const QString &Name)
{
    return CheckEntryGone(Name).Gone();
}

TEntryCheck CheckEntryGone(const QString &Name, TEntryLook Look)
{
    TEntryCheck c;
    if (Name.isEmpty()) {
        c.State = TEntryState::Gone;
        return c;
    }
    int err = 0;
    if (Look == TEntryLook::Folder) {
        const int fd = ::open(fileNative(Name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            c.State = TEntryState::Present;
            c.Folder = true;
            return c;
        }
        err = errno;
    } else {
        struct stat st {};
        if (::lstat(fileNative(Name).constData(), &st) == 0) {
            c.State = TEntryState::Present;
            c.Folder = S_ISDIR(st.st_mode);
            return c;
        }
        err = errno;
    }
    if (err == ENOENT || err == ENOTDIR) {
        c.State = TEntryState::Gone;
        return c;
    }
    c.Error = winErrorFromErrno(err);
    return c;
}

QString EntryUnknownText(const QString &Name, const TEntryCheck &Check)
{
    return QStringLiteral("Cannot tell whether \"%1\" still exists, nothing is deleted for it: %2")
        .arg(Name, SystemErrorMessage(Check.Error));
}

int CreateUtf8File(const QString &FileName)
{
    static const char bom[] = {char(0xEF), char(0xBB), char(0xBF)};
    ReplacingFile file(FileName);
    if (const int err = file.open())
        return err;
    if (const int err = file.write(bom, sizeof bom))
        return err;
    return file.commit();
}

// ---- Links ----------------------------------------------------------------------------------

int CopySymLink(const QString &Source, const QString &Dest)
{
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(fileNative(Source).constData(), buf.data(), buf.size());
    if (n < 0)
        return lastWinError();
    if (size_t(n) >= buf.size())
        return ERROR_FILENAME_EXCED_RANGE;
    buf[size_t(n)] = 0;
    return ::symlink(buf.data(), fileNative(Dest).constData()) == 0 ? 0 : lastWinError();
}

bool ReadLinkTarget(const QString &Name, QString &Target)
{
    struct stat st {};
    const QByteArray path = fileNative(Name);
    if (Name.isEmpty() || ::lstat(path.constData(), &st) < 0 || !S_ISLNK(st.st_mode))
        return false;
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.constData(), nullptr), &::free);
    if (!resolved)
        return false;
    Target = decodeFileName(resolved.get());
    return true;
}

bool ReadLinkText(const QString &Name, QString &Text)
{
    struct stat st {};
    const QByteArray path = fileNative(Name);
    if (Name.isEmpty() || ::lstat(path.constData(), &st) < 0 || !S_ISLNK(st.st_mode))
        return false;
    std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(path.constData(), buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size())
        return false;
    Text = decodeFileName(buf.data(), qsizetype(n));
    return true;
}

QString GetLinkTarget(const QString &Name)
{
    QString target;
    return ReadLinkTarget(Name, target) ? target : QString();
}

} // namespace kv
