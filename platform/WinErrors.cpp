#include "platform/WinErrors.h"

#include <cerrno>

namespace kv {

int winErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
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
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EHOSTUNREACH:
    case ENETUNREACH: return ERROR_BAD_NETPATH;
    default: return ERROR_GEN_FAILURE;
    }
}

int lastWinError()
{
    return winErrorFromErrno(errno);
}

QString winErrorText(int code)
{
    switch (code) {
    case ERROR_SUCCESS: return QStringLiteral("The operation completed successfully");
    case ERROR_INVALID_FUNCTION: return QStringLiteral("Incorrect function");
    case ERROR_FILE_NOT_FOUND: return QStringLiteral("The system cannot find the file specified");
    case ERROR_PATH_NOT_FOUND: return QStringLiteral("The system cannot find the path specified");
    case ERROR_TOO_MANY_OPEN_FILES: return QStringLiteral("The system cannot open the file");
    case ERROR_ACCESS_DENIED: return QStringLiteral("Access is denied");
    case ERROR_INVALID_HANDLE: return QStringLiteral("The handle is invalid");
    case ERROR_NOT_ENOUGH_MEMORY:
        return QStringLiteral("Not enough memory resources are available to process this command");
    case ERROR_NOT_SAME_DEVICE: return QStringLiteral("The system cannot move the file to a different disk drive");
    case ERROR_NO_MORE_FILES: return QStringLiteral("There are no more files");
    case ERROR_WRITE_PROTECT: return QStringLiteral("The media is write protected");
    case ERROR_GEN_FAILURE: return QStringLiteral("A device attached to the system is not functioning");
    case ERROR_SHARING_VIOLATION:
        return QStringLiteral("The process cannot access the file because it is being used by another process");
    case ERROR_LOCK_VIOLATION:
        return QStringLiteral(
            "The process cannot access the file because another process has locked a portion of the file");
    case ERROR_HANDLE_EOF: return QStringLiteral("Reached the end of the file");
    case ERROR_HANDLE_DISK_FULL: return QStringLiteral("The disk is full");
    case ERROR_NOT_SUPPORTED: return QStringLiteral("The request is not supported");
    case ERROR_BAD_NETPATH: return QStringLiteral("The network path was not found");
    case ERROR_FILE_EXISTS: return QStringLiteral("The file exists");
    case ERROR_INVALID_PARAMETER: return QStringLiteral("The parameter is incorrect");
    case ERROR_BROKEN_PIPE: return QStringLiteral("The pipe has been ended");
    case ERROR_DISK_FULL: return QStringLiteral("There is not enough space on the disk");
    case ERROR_CALL_NOT_IMPLEMENTED: return QStringLiteral("This function is not supported on this system");
    case ERROR_INVALID_NAME: return QStringLiteral("The filename, directory name, or volume label syntax is incorrect");
    case ERROR_DIR_NOT_EMPTY: return QStringLiteral("The directory is not empty");
    case ERROR_BAD_PATHNAME: return QStringLiteral("The specified path is invalid");
    case ERROR_ALREADY_EXISTS: return QStringLiteral("Cannot create a file when that file already exists");
    case ERROR_FILENAME_EXCED_RANGE: return QStringLiteral("The filename or extension is too long");
    case ERROR_FILE_TOO_LARGE: return QStringLiteral("The file size exceeds the limit allowed and cannot be saved");
    case ERROR_WAIT_TIMEOUT: return QStringLiteral("The wait operation timed out");
    case ERROR_DIRECTORY: return QStringLiteral("The directory name is invalid");
    case ERROR_IO_DEVICE:
        return QStringLiteral("The request could not be performed because of an I/O device error");
    case ERROR_CANCELLED: return QStringLiteral("The operation was canceled by the user");
    case ERROR_PRIVILEGE_NOT_HELD: return QStringLiteral("A required privilege is not held by the client");
    case ERROR_LOGON_FAILURE: return QStringLiteral("The user name or password is incorrect");
    case ERROR_NO_SUCH_DOMAIN: return QStringLiteral("The specified domain either does not exist or could not be contacted");
    case ERROR_TIMEOUT: return QStringLiteral("This operation returned because the timeout period expired");
    case ERROR_CANT_RESOLVE_FILENAME: return QStringLiteral("The name of the file cannot be resolved by the system");
    case ERROR_NOT_A_REPARSE_POINT: return QStringLiteral("The file or directory is not a reparse point");
    default: return {};
    }
}

} // namespace kv
