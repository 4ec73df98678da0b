/*
 * Copies, moves and deletes paths with POSIX calls. A copy puts data, mode and times into a
 * temporary file beside the target and renames it into place last, so the target's name never
 * shows half a file. A move tries a rename first and falls back to that copy only across file
 * systems. The inner helpers return errno values, which the public routines turn into Windows
 * codes.
 */
#include "platform/ShellFileOps.h"

#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::sys {

namespace {

QByteArray native(const QString &p)
{
    return QFile::encodeName(p);
}

// Closes its descriptor at the end of the scope; code that closes it earlier must set fd to -1, or
// the number would be closed twice.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

int copyInto(int in, int out)
{
    std::vector<char> buf(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (!writeAll(out, buf.data(), size_t(n)))
            return errno ? errno : EIO;
    }
}

int removeTree(const QByteArray &path)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a folder is unlinked below and the
    // folder's contents stay.
    if (lstat(path.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return unlink(path.constData()) == 0 ? 0 : errno;
    DIR *dir = opendir(path.constData());
    if (!dir)
        return errno;
    // Names are collected and the folder is closed before descending, so a deep tree does not hold
    // one open descriptor per level.
    std::vector<QByteArray> children;
    while (const dirent *e = readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            children.push_back(path + '/' + name);
    }
    closedir(dir);
    for (const QByteArray &child : children) {
        // The first failure ends the work; what was deleted before it stays deleted.
        if (const int err = removeTree(child))
            return err;
    }
    return rmdir(path.constData()) == 0 ? 0 : errno;
}

} // namespace

int copyFileReplacing(const QString &source, const QString &target)
{
    Fd in;
    in.fd = ::open(native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return lastWinError();
    struct stat st;
    if (fstat(in.fd, &st) != 0)
        return lastWinError();
    if (S_ISDIR(st.st_mode))
        return ERROR_DIRECTORY;
    const QFileInfo targetInfo(target);
    if (!QDir().mkpath(targetInfo.absolutePath()))
        return ERROR_PATH_NOT_FOUND;
    // The same folder means the same file system, which rename needs to replace the target in one
    // step. mkostemp writes the real name over the X's in this buffer.
    QByteArray temp = native(targetInfo.absoluteFilePath()) + ".kvtmp.XXXXXX";
    Fd out;
    out.fd = mkostemp(temp.data(), O_CLOEXEC);
    if (out.fd < 0)
        return lastWinError();
    int err = copyInto(in.fd, out.fd);
    if (!err && fchmod(out.fd, st.st_mode & 07777) != 0)
        err = errno;
    // Set after the data, because writing changes the modification time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (!err && futimens(out.fd, times) != 0)
        err = errno;
    if (!err && ::close(out.fd) != 0)
        err = errno;
    out.fd = -1;
    if (!err && ::rename(temp.constData(), native(targetInfo.absoluteFilePath()).constData()) != 0)
        err = errno;
    if (err) {
        unlink(temp.constData());
        return winErrorFromErrno(err);
    }
    return ERROR_SUCCESS;
}

int movePath(const QString &source, const QString &target)
{
    const QByteArray from = native(source), to = native(target);
    if (::rename(from.constData(), to.constData()) == 0)
        return ERROR_SUCCESS;
    if (errno != EXDEV)
        return lastWinError();
    struct stat st;
    if (lstat(from.constData(), &st) != 0)
        return lastWinError();
    if (!S_ISREG(st.st_mode))
        return ERROR_NOT_SAME_DEVICE;
    // The source is removed only after the copy is complete, so a failure on the way leaves it
    // where it was.
    if (const int err = copyFileReplacing(source, target))
        return err;
    return unlink(from.constData()) == 0 ? int(ERROR_SUCCESS) : lastWinError();
}

int removePathPermanently(const QString &path)
{
    if (path.isEmpty())
        return ERROR_INVALID_PARAMETER;
    // cleanPath drops a trailing slash: for "link/" lstat would look at the folder behind the link
    // instead of the link.
    return winErrorFromErrno(removeTree(native(QDir::cleanPath(path))));
}

} // namespace kv::sys
