/*
 * Maps named streams onto extended attributes and turns errno into Windows error codes for the
 * callers. Listing, reading and writing go by path, copying by open descriptors; no state is kept
 * between calls. Names and values are fetched in two steps, size first and bytes second, so the
 * loops retry up to eight times when the data grew in between.
 */
#include "platform/XattrStreams.h"

#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <QFile>

#include <cerrno>
#include <sys/xattr.h>

namespace kv::sys {

static const char kUserPrefix[] = "user.";
static const char kOwnPrefix[] = "user.kelvane.";

// The attribute list can grow between the size query and the read (another process adds an
// attribute): ERANGE means ask for the size again.
static int readNameList(const QByteArray &path, QByteArray &names)
{
    // Returns a plain errno value, not a Windows code; listXattrStreams converts it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = listxattr(path.constData(), nullptr, 0);
        if (size < 0)
            return errno;
        names.resize(size);
        // A second call with size 0 would be another size query, so an empty list ends here.
        if (size == 0)
            return 0;
        const ssize_t got = listxattr(path.constData(), names.data(), size_t(size));
        if (got >= 0) {
            // The list may have shrunk since the size query; trimming keeps stale bytes from being
            // split into names.
            names.resize(got);
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
    return ERANGE;
}

int listXattrStreams(const QString &path, QList<XattrStream> &streams)
{
    // Cleared first, so the ENOTSUP path below returns success with an empty list.
    streams.clear();
    const QByteArray native = encodeFileName(path);
    QByteArray names;
    const int err = readNameList(native, names);
    if (err == ENOTSUP)
        return ERROR_SUCCESS;
    if (err != 0)
        return winErrorFromErrno(err);
    // Each name ends with a NUL, so "user.a\0user.b\0" splits into "user.a", "user.b" and an empty
    // piece, which the prefix test drops.
    for (const QByteArray &name : names.split('\0')) {
        if (!name.startsWith(kUserPrefix) || name.startsWith(kOwnPrefix))
            continue;
        const ssize_t size = getxattr(native.constData(), name.constData(), nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            return lastWinError();
        }
        // sizeof counts the terminating NUL: 6 - 1 = 5 characters are cut, so "user.note" is
        // listed as "note".
        streams.append({QString::fromUtf8(name.mid(int(sizeof kUserPrefix) - 1)), qint64(size)});
    }
    return ERROR_SUCCESS;
}

static QByteArray attributeName(const QString &name)
{
    return QByteArray(kUserPrefix) + name.toUtf8();
}

int readXattrStream(const QString &path, const QString &name, QByteArray &data)
{
    data.clear();
    const QByteArray native = encodeFileName(path), attr = attributeName(name);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = getxattr(native.constData(), attr.constData(), nullptr, 0);
        if (size < 0)
            return errno == ENODATA ? int(ERROR_FILE_NOT_FOUND) : lastWinError();
        data.resize(size);
        // An attribute with an empty value is an existing stream, so this is success, unlike
        // ENODATA above.
        if (size == 0)
            return ERROR_SUCCESS;
        const ssize_t got = getxattr(native.constData(), attr.constData(), data.data(), size_t(size));
        if (got >= 0) {
            data.resize(got);
            return ERROR_SUCCESS;
        }
        if (errno != ERANGE)
            return lastWinError();
    }
    return winErrorFromErrno(ERANGE);
}

int writeXattrStream(const QString &path, const QString &name, const QByteArray &data)
{
    // An empty name would address the bare "user." attribute. "kelvane.x" is refused because it
    // becomes "user.kelvane.x", which is reserved.
    if (name.isEmpty() || attributeName(name).startsWith(kOwnPrefix))
        return ERROR_INVALID_PARAMETER;
    const QByteArray native = encodeFileName(path), attr = attributeName(name);
    // Flag 0 creates the attribute or replaces its whole value.
    if (setxattr(native.constData(), attr.constData(), data.constData(), size_t(data.size()), 0) != 0)
        return lastWinError();
    return ERROR_SUCCESS;
}

// Stops at the first failure and leaves the attributes already copied on the target. Target
// attributes whose names the source lacks are not removed.
int copyXattrStreams(int fromFd, int toFd)
{
    QByteArray names;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = flistxattr(fromFd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? int(ERROR_SUCCESS) : lastWinError();
        names.resize(size);
        const ssize_t got = size == 0 ? 0 : flistxattr(fromFd, names.data(), size_t(size));
        if (got >= 0) {
            names.resize(got);
            break;
        }
        if (errno != ERANGE)
            return lastWinError();
    }
    QByteArray value;
    for (const QByteArray &name : names.split('\0')) {
        if (!name.startsWith(kUserPrefix) || name.startsWith(kOwnPrefix))
            continue;
        // A negative got means "not read yet" and keeps the loop going; errno of the last failed
        // call must survive until the check below the loop.
        ssize_t got = -1;
        for (int attempt = 0; attempt < 8 && got < 0; ++attempt) {
            const ssize_t size = fgetxattr(fromFd, name.constData(), nullptr, 0);
            if (size < 0)
                break;
            value.resize(size);
            got = size == 0 ? 0 : fgetxattr(fromFd, name.constData(), value.data(), size_t(size));
            if (got < 0 && errno != ERANGE)
                break;
        }
        if (got < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            return lastWinError();
        }
        // Uses got, not value.size(): the value may have shrunk after the buffer was sized, and
        // the buffer is not trimmed here.
        if (fsetxattr(toFd, name.constData(), value.constData(), size_t(got), 0) != 0)
            return errno == ENOTSUP ? int(ERROR_NOT_SUPPORTED) : lastWinError();
    }
    return ERROR_SUCCESS;
}

} // namespace kv::sys
