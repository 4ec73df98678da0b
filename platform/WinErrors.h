#pragma once
// The Windows error numbers stay the suite's internal vocabulary for file and system failures:
// codes, exit logic and comparisons are built on them. errno is translated to them in exactly one
// place (winErrorFromErrno); the texts users read are the system's own, through the errno each
// number stands for (winErrorText).
#include <QString>

namespace kv {

enum WinError : int {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_NOT_SAME_DEVICE = 17,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_PROTECT = 19,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_HANDLE_EOF = 38,
    ERROR_HANDLE_DISK_FULL = 39,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_BAD_NETPATH = 53,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BROKEN_PIPE = 109,
    ERROR_DISK_FULL = 112,
    ERROR_CALL_NOT_IMPLEMENTED = 120,
    ERROR_INVALID_NAME = 123,
    ERROR_DIR_NOT_EMPTY = 145,
    ERROR_BAD_PATHNAME = 161,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_FILE_TOO_LARGE = 223,
    ERROR_WAIT_TIMEOUT = 258,
    ERROR_DIRECTORY = 267,
    ERROR_NOT_A_REPARSE_POINT = 4390,
    ERROR_NOTIFY_ENUM_DIR = 1022,
    ERROR_IO_DEVICE = 1117,
    ERROR_PRIVILEGE_NOT_HELD = 1314,
    ERROR_LOGON_FAILURE = 1326,
    ERROR_NO_SUCH_DOMAIN = 1355,
    ERROR_CANCELLED = 1223,
    ERROR_NO_SYSTEM_RESOURCES = 1450,
    ERROR_TIMEOUT = 1460,
    ERROR_CANT_RESOLVE_FILENAME = 1921,
};

// The one errno -> Windows error table. 0 gives ERROR_SUCCESS; an errno without an entry gives
// ERROR_GEN_FAILURE so that it is never mistaken for success.
[[nodiscard]] int winErrorFromErrno(int err);

// winErrorFromErrno(errno), for use right after a failing call.
[[nodiscard]] int lastWinError();

// The errno a suite number stands for (the usual one where several give it); 0 for numbers
// without a counterpart (success, cancelled, time-outs, logon failures...).
[[nodiscard]] int errnoFromWinError(int code);

// The C library's English text of err with its name, "Permission denied (EACCES)", the same in
// every locale; "Success" for 0, "Unknown error N" for a number the library does not know.
[[nodiscard]] QString errnoText(int err);

// The text of a suite number without trailing full stop: errnoText of its errno, else our own
// plain English text; empty for a number the suite does not know.
[[nodiscard]] QString winErrorText(int code);

} // namespace kv
