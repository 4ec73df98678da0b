/*
 * Translates between errno and the Windows error numbers in both directions and turns either into
 * English text. Several errno share one number, so a round trip can change the value: EPERM
 * becomes 5, which comes back as EACCES. winErrorText first goes back to an errno and takes the C
 * library's text through errnoText; only numbers without an errno reach its own table. The
 * functions keep no state, and lastWinError alone reads the thread's errno.
 */
#include "platform/WinErrors.h"

#include <cerrno>
#include <cstring>

namespace kv {

int winErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    // ENOENT and ENOTDIR stay apart here as 2 and 3, but errnoFromWinError turns both numbers into
    // ENOENT, so an ENOTDIR ends up with the text of a missing file.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case EIO: return ERROR_IO_DEVICE;
    // ECANCELED and ETIMEDOUT have no way back in errnoFromWinError, so their numbers, 1223 and
    // 1460, get their texts from the table in winErrorText.
    case ECANCELED: return ERROR_CANCELLED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it is covered here; a case of its own
    // would be a duplicate label and not compile.
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EHOSTUNREACH:
    case ENETUNREACH: return ERROR_BAD_NETPATH;
    default: return ERROR_GEN_FAILURE;
    }
}

int lastWinError()
{
    // Any library call made in between may overwrite errno, so nothing should come between the
    // failing call and this one.
    return winErrorFromErrno(errno);
}

int errnoFromWinError(int code)
{
    // The reverse of winErrorFromErrno; where several errno give one number, the usual one. A
    // missing path is ENOENT on Linux whether the file or a folder above it is missing.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_LOCK_VIOLATION: return EAGAIN;
    // winErrorFromErrno yields only ERROR_DISK_FULL; the other number is accepted here for code
    // that sets it directly.
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SUPPORTED: return ENOTSUP;
    case ERROR_BAD_NETPATH: return EHOSTUNREACH;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_BROKEN_PIPE: return EPIPE;
    case ERROR_CALL_NOT_IMPLEMENTED: return ENOSYS;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    // Unlike ERROR_PATH_NOT_FOUND, this number keeps the ENOTDIR meaning.
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_IO_DEVICE: return EIO;
    case ERROR_PRIVILEGE_NOT_HELD: return EPERM;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    // 0 covers ERROR_SUCCESS as well as numbers without an errno, so a result of 0 does not prove
    // success.
    default: return 0;
    }
}

QString errnoText(int err)
{
    if (err == 0)
        return QStringLiteral("Success");
    // glibc's own English texts: strerror would follow the user's locale, and the suite's texts
    // are translated by its own catalogues, not by the C library.
    const char *desc = strerrordesc_np(err);
    // The library returns null for a number it does not know, and fromLatin1 would make an empty
    // text of that.
    if (desc == nullptr)
        return QStringLiteral("Unknown error %1").arg(err);
    const char *name = strerrorname_np(err);
    QString text = QString::fromLatin1(desc);
    if (name != nullptr)
        text += QStringLiteral(" (") + QLatin1String(name) + u')';
    return text;
}

QString winErrorText(int code)
{
    // This lookup wins over the table below: 5 gives EACCES and so "Permission denied (EACCES)". A
    // number given an entry in errnoFromWinError no longer reaches its text here.
    if (const int err = errnoFromWinError(code))
        return errnoText(err);
    // Numbers the system has no errno for: the suite's own plain texts.
    switch (code) {
    case ERROR_SUCCESS: return errnoText(0);
    case ERROR_INVALID_FUNCTION: return QStringLiteral("Invalid function");
    case ERROR_NO_MORE_FILES: return QStringLiteral("No more files");
    case ERROR_GEN_FAILURE: return QStringLiteral("Unexpected system error");
    case ERROR_HANDLE_EOF: return QStringLiteral("Reached the end of the file");
    case ERROR_INVALID_NAME: return QStringLiteral("Invalid file or folder name");
    case ERROR_BAD_PATHNAME: return QStringLiteral("Invalid path");
    case ERROR_WAIT_TIMEOUT: return QStringLiteral("The wait timed out");
    case ERROR_CANCELLED: return QStringLiteral("The operation was canceled by the user");
    case ERROR_LOGON_FAILURE: return QStringLiteral("The user name or password is incorrect");
    case ERROR_NO_SUCH_DOMAIN: return QStringLiteral("The domain does not exist or could not be contacted");
    case ERROR_TIMEOUT: return QStringLiteral("The operation timed out");
    case ERROR_NOTIFY_ENUM_DIR:
        return QStringLiteral("The queue of changes overflowed: the changes are read from the folders again");
    case ERROR_NO_SYSTEM_RESOURCES: return QStringLiteral("The limit of inotify watches is reached");
    case ERROR_NOT_A_REPARSE_POINT: return QStringLiteral("The file or folder is not a symbolic link");
    // An empty text marks an unknown number, so a caller can tell it from a real message.
    default: return {};
    }
}

} // namespace kv
