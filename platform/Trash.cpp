/*
 * Moves a file or folder into a trash folder on its own file system by renaming it, so no data is
 * copied. moveToTrash() takes the home trash when the item is on the same device, and otherwise a
 * per-user trash at the top of the item's mount. It then creates the info file exclusively to
 * reserve a name and renames the item to that name under "files". When a later step fails or the
 * name proves taken, the info file is removed again. Results are Windows error codes.
 */
#include "platform/Trash.h"

#include "platform/NativeNames.h"
#include "platform/SystemAccount.h"
#include "platform/WinErrors.h"
#include "platform/XdgDirs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::sys {

// Test seam: set from a test thread, taken once by whichever thread trashes next.
static std::atomic<int> s_renameFault{0};

// err is an errno value that replaces the next rename. EEXIST sends the loop on to the next name,
// where the real rename runs; another nonzero value ends the move with that error.
void setTrashRenameFault(int err)
{
    s_renameFault.store(err);
}

QString homeTrashDir()
{
    return xdgDataHome() + QStringLiteral("/Trash");
}

static QByteArray trashNative(const QString &p)
{
    return encodeFileName(p);
}

// Device of path, or of its nearest existing ancestor (the home trash may not exist yet).
static bool deviceOf(QString path, dev_t &dev)
{
    struct stat st;
    while (!path.isEmpty()) {
        if (stat(trashNative(path).constData(), &st) == 0) {
            dev = st.st_dev;
            return true;
        }
        const QString parent = QFileInfo(path).path();
        // The parent of "/" is "/" itself, which would otherwise loop forever.
        if (parent == path)
            break;
        path = parent;
    }
    return false;
}

// The mount point holding dir: the highest ancestor on the same device.
static QString topDirOf(const QString &dir, dev_t dev)
{
    // With a volume mounted at "/media/usb", "/media/usb/docs" climbs to "/media/usb" and stops,
    // because "/media" is on another device.
    QString top = dir;
    while (top != QLatin1String("/")) {
        const QString parent = QFileInfo(top).path();
        struct stat st;
        if (stat(trashNative(parent).constData(), &st) != 0 || st.st_dev != dev)
            break;
        top = parent;
    }
    return top;
}

static bool makeDir(const QString &dir)
{
    return mkdir(trashNative(dir).constData(), 0700) == 0 || errno == EEXIST;
}

static bool prepareTrash(const QString &trash)
{
    return QDir().mkpath(trash) && makeDir(trash + QStringLiteral("/files")) && makeDir(trash + QStringLiteral("/info"));
}

// $topdir/.Trash counts only when it is a real folder with the sticky bit: otherwise another user
// could redirect or read what is trashed there.
static QString topDirTrash(const QString &top)
{
    const QString shared = top + QStringLiteral("/.Trash");
    struct stat st;
    if (lstat(trashNative(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        // Another user may have planted $uid there first (as a link or a folder of theirs).
        const QString own = shared + QLatin1Char('/') + QString::number(userId());
        struct stat mine;
        // prepareTrash() also succeeds on folders that already exist, so type and owner are
        // checked afterwards, with lstat() so that a link is not followed.
        if (prepareTrash(own) && lstat(trashNative(own).constData(), &mine) == 0 && S_ISDIR(mine.st_mode)
            && mine.st_uid == userId())
            return own;
    }
    const QString own = top + QStringLiteral("/.Trash-") + QString::number(userId());
    // A name that does not exist yet passes this test and is created below; an existing one must
    // be a real folder of this user.
    if (lstat(trashNative(own).constData(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != userId()))
        return {};
    return prepareTrash(own) ? own : QString();
}

static bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // write() may take only part of the data, so each round continues after the bytes already
        // written.
        const ssize_t n = write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

static QString candidateName(const QFileInfo &item, int n)
{
    const QString name = item.fileName();
    if (n == 1)
        return name;
    // For n = 2, "notes.txt" becomes "notes.2.txt" and "a.tar.gz" becomes "a.tar.2.gz". "README"
    // has no suffix and ".bashrc" no base name, so they become "README.2" and ".bashrc.2".
    const QString suffix = item.suffix();
    if (suffix.isEmpty() || item.completeBaseName().isEmpty())
        return name + QLatin1Char('.') + QString::number(n);
    return item.completeBaseName() + QLatin1Char('.') + QString::number(n) + QLatin1Char('.') + suffix;
}

int moveToTrash(const QString &path, QString *trashedPath)
{
    // The path is made absolute without resolving links, so a link is trashed itself and not its
    // target.
    QString item = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (path.isEmpty() || item == QLatin1String("/"))
        return ERROR_INVALID_PARAMETER;
    struct stat st;
    if (lstat(trashNative(item).constData(), &st) != 0)
        return lastWinError();

    dev_t homeDev = 0;
    const QString home = homeTrashDir();
    QString trash, infoPath;
    // rename() cannot cross file systems, so the home trash serves only items on its own device.
    if (deviceOf(home, homeDev) && homeDev == st.st_dev && prepareTrash(home)) {
        trash = home;
        infoPath = item;
    } else {
        const QString top = topDirOf(QFileInfo(item).path(), st.st_dev);
        trash = topDirTrash(top);
        if (trash.isEmpty())
            return ERROR_NOT_SAME_DEVICE;
        // In a volume's trash the path is stored relative to the top: "/media/usb/docs/a.txt"
        // under "/media/usb" becomes "docs/a.txt". The root already ends in its slash, so only one
        // character is dropped there.
        infoPath = top == QLatin1String("/") ? item.mid(1) : item.mid(top.size() + 1);
    }

    // Percent encoding keeps the slashes but turns a space into "%20" and a newline into "%0A", so
    // a file name cannot break the line format.
    const QByteArray info = "[Trash Info]\nPath=" + trashNative(infoPath).toPercentEncoding("/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
    const QFileInfo itemInfo(item);
    for (int n = 1; n < 10000; ++n) {
        const QString name = candidateName(itemInfo, n);
        const QString infoFile = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        // The info file reserves the name; files/NAME may still be taken by a stray entry.
        const int fd = open(trashNative(infoFile).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return lastWinError();
        }
        const QString target = trash + QStringLiteral("/files/") + name;
        const bool written = writeAll(fd, info);
        // Some file systems report a failed write only at close, so its result counts before the
        // item is moved.
        const int closeErr = close(fd) == 0 ? 0 : errno;
        if (!written || closeErr) {
            const int err = written ? closeErr : errno;
            unlink(trashNative(infoFile).constData());
            return winErrorFromErrno(err ? err : EIO);
        }
        struct stat taken;
        // lstat() also finds a dangling link, which occupies the name just as a file does.
        if (lstat(trashNative(target).constData(), &taken) == 0) {
            unlink(trashNative(infoFile).constData());
            continue;
        }
        int err = 0;
        // The exchange clears the fault as it reads it, so it hits one rename only and the item
        // stays where it is.
        if (const int fault = s_renameFault.exchange(0)) {
            err = fault;
        } else if (renameat2(AT_FDCWD, trashNative(item).constData(), AT_FDCWD, trashNative(target).constData(),
                             RENAME_NOREPLACE) != 0) {
            err = errno;
            // A file system without RENAME_NOREPLACE: the lstat above is the check.
            if ((err == EINVAL || err == ENOSYS)
                && rename(trashNative(item).constData(), trashNative(target).constData()) == 0)
                err = 0;
            else if (err == EINVAL || err == ENOSYS)
                err = errno;
        }
        if (err == EEXIST) {
            // files/NAME was taken since the check: never replace another trashed item.
            unlink(trashNative(infoFile).constData());
            continue;
        }
        if (err) {
            unlink(trashNative(infoFile).constData());
            return winErrorFromErrno(err);
        }
        if (trashedPath)
            *trashedPath = target;
        return ERROR_SUCCESS;
    }
    // Reached when the names for n = 1 to 9999 were all taken; the item has not been moved.
    return ERROR_FILE_EXISTS;
}

} // namespace kv::sys
