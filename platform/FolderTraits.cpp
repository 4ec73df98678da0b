/*
 * Tries each trait on one scratch file in the folder and removes the file afterwards.
 */
#include "platform/FolderTraits.h"

#include "platform/NativeNames.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kv::sys {

namespace {

// Climbs until a folder exists: /a/b/c gives /a when only that is there. The root is its own
// parent, which ends the loop.
QString existingFolder(QString dir)
{
    dir = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    while (!QFileInfo(dir).isDir()) {
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            return QString();
        dir = parent;
    }
    return dir;
}

// Two different modes, each read back: a file system that fakes its modes from mount options
// refuses the change or reports its own bits.
bool keepsModes(int fd)
{
    // A mount that reports 0640 for every file passes the first round and fails the second.
    for (const mode_t mode : {mode_t(0640), mode_t(0604)}) {
        struct stat st {};
        if (fchmod(fd, mode) != 0 || fstat(fd, &st) != 0 || (st.st_mode & 07777) != mode)
            return false;
    }
    return true;
}

bool keepsStreams(int fd)
{
    static const char name[] = "user.kelvane.probe";
    // Only ENOTSUP means no; another error, such as a full disk, says nothing about support and
    // counts as kept.
    if (fsetxattr(fd, name, "1", 1, 0) != 0)
        return errno != ENOTSUP;
    (void)fremovexattr(fd, name);
    return true;
}

bool keepsLinks(const QByteArray &dir, const QByteArray &file)
{
    const QByteArray link = file + ".lnk";
    // Skips the folder and its slash, so the link points to the bare name beside it: for /d and
    // /d/.kvprobe-abc, 2 + 1 bytes.
    const char *target = file.constData() + dir.size() + 1;
    if (symlink(target, link.constData()) != 0)
        return errno != EPERM && errno != ENOTSUP;
    (void)unlink(link.constData());
    return true;
}

} // namespace

bool probeFolderTraits(const QString &dir, FolderTraits &traits)
{
    const QString folder = existingFolder(dir);
    if (folder.isEmpty())
        return false;
    // The root becomes an empty base, so that adding the slash does not double it.
    const QByteArray base = encodeFileName(folder == QLatin1String("/") ? QString() : folder);
    QByteArray file = base + "/.kvprobe-XXXXXX";
    // mkstemp replaces the X's in file's own buffer, so file holds the real name for the link
    // check and the unlink.
    const int fd = mkstemp(file.data());
    if (fd < 0)
        return false;
    traits.permissions = keepsModes(fd);
    traits.streams = keepsStreams(fd);
    traits.links = keepsLinks(base, file);
    close(fd);
    (void)unlink(file.constData());
    return true;
}

} // namespace kv::sys
