/*
 * Checks the translation of error numbers in three directions: errno to suite number, suite number
 * to the text users read, and suite number back to an errno. Tables hold the expected pairs, and
 * each row runs under SCOPED_TRACE so that a failure names the number it came from. Texts are
 * compared exactly with the C library's English wording on Linux. The tests share no state and can
 * run in any order.
 */
#include "platform/WinErrors.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace kv;

TEST(WinErrors, ErrnoTableGivesTheSuiteNumbers)
{
    // Several errnos may share a number: EACCES and EPERM both give 5, ENOSPC and EDQUOT both give
    // 112. The way back can therefore name only one of them.
    const struct {
        int err;
        int code;
    } rows[] = {
        {0, 0},           {ENOENT, 2},     {ENOTDIR, 3},   {EACCES, 5},   {EPERM, 5},
        {EEXIST, 80},     {EINVAL, 87},    {ENOSPC, 112},  {EDQUOT, 112}, {ENOTEMPTY, 145},
        {ENAMETOOLONG, 206}, {EBUSY, 32},  {ENOTSUP, 50},  {EIO, 1117},   {ECANCELED, 1223},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.err);
        EXPECT_EQ(winErrorFromErrno(r.err), r.code);
        // Holds for 0 as well: success has a text of its own.
        EXPECT_FALSE(winErrorText(r.code).isEmpty());
    }
}

// errno -> suite number -> the text users read: the C library's own text and the errno's name.
TEST(WinErrors, ErrnoTextSurvivesTheSuiteNumber)
{
    const struct {
        int err;
        const char *text;
    } rows[] = {
        {ENOENT, "No such file or directory (ENOENT)"},
        {EACCES, "Permission denied (EACCES)"},
        {EPERM, "Permission denied (EACCES)"}, // one number for both: the usual one names it
        {EROFS, "Read-only file system (EROFS)"},
        {ENOSPC, "No space left on device (ENOSPC)"},
        {EDQUOT, "No space left on device (ENOSPC)"},
        {EIO, "Input/output error (EIO)"},
        {EEXIST, "File exists (EEXIST)"},
        {ENOTEMPTY, "Directory not empty (ENOTEMPTY)"},
        {ENAMETOOLONG, "File name too long (ENAMETOOLONG)"},
        {EXDEV, "Invalid cross-device link (EXDEV)"},
        {EMFILE, "Too many open files (EMFILE)"},
        {ENOMEM, "Cannot allocate memory (ENOMEM)"},
        {EBADF, "Bad file descriptor (EBADF)"},
        {EBUSY, "Device or resource busy (EBUSY)"},
        {EINVAL, "Invalid argument (EINVAL)"},
        {EFBIG, "File too large (EFBIG)"},
        {ELOOP, "Too many levels of symbolic links (ELOOP)"},
        {EPIPE, "Broken pipe (EPIPE)"},
        {ENOSYS, "Function not implemented (ENOSYS)"},
        {ENOTSUP, "Operation not supported (EOPNOTSUPP)"},
        {EAGAIN, "Resource temporarily unavailable (EAGAIN)"},
        {EHOSTUNREACH, "No route to host (EHOSTUNREACH)"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.err);
        const int code = winErrorFromErrno(r.err);
        EXPECT_EQ(winErrorText(code), QString::fromLatin1(r.text));
        // EPERM shows the round trip: it becomes 5, 5 comes back as EACCES, and EACCES gives 5
        // again.
        const int usual = errnoFromWinError(code);
        EXPECT_EQ(winErrorText(code), QString::fromLatin1(strerrordesc_np(usual)) + QStringLiteral(" (")
                                          + QLatin1String(strerrorname_np(usual)) + u')');
        EXPECT_EQ(winErrorFromErrno(usual), code); // the reverse map stays inside the table
    }
    // Where the precise errno is still at hand, its own text.
    EXPECT_EQ(errnoText(EPERM), QStringLiteral("Operation not permitted (EPERM)"));
    // Through the suite number this detail is lost: ENOTDIR becomes 3, which reads as ENOENT's
    // text.
    EXPECT_EQ(errnoText(ENOTDIR), QStringLiteral("Not a directory (ENOTDIR)"));
    // Neither zero nor an unknown errno gets a name in parentheses.
    EXPECT_EQ(errnoText(0), QStringLiteral("Success"));
    EXPECT_EQ(errnoText(99999), QStringLiteral("Unknown error 99999"));
}

// Numbers the suite sets itself: a missing folder is ENOENT, the rest plain texts without codes.
TEST(WinErrors, SuiteNumbersReadAsLinuxTexts)
{
    EXPECT_EQ(winErrorText(ERROR_PATH_NOT_FOUND), QStringLiteral("No such file or directory (ENOENT)"));
    // This number keeps the ENOTDIR text, although winErrorFromErrno(ENOTDIR) yields 3 and not
    // this one.
    EXPECT_EQ(winErrorText(ERROR_DIRECTORY), QStringLiteral("Not a directory (ENOTDIR)"));
    EXPECT_EQ(winErrorText(ERROR_WRITE_PROTECT), QStringLiteral("Read-only file system (EROFS)"));
    EXPECT_EQ(winErrorText(ERROR_PRIVILEGE_NOT_HELD), QStringLiteral("Operation not permitted (EPERM)"));
    EXPECT_EQ(winErrorText(ERROR_ALREADY_EXISTS), QStringLiteral("File exists (EEXIST)"));
    EXPECT_EQ(winErrorText(ERROR_SUCCESS), QStringLiteral("Success"));
    const int plain[] = {ERROR_INVALID_FUNCTION, ERROR_NO_MORE_FILES, ERROR_GEN_FAILURE, ERROR_HANDLE_EOF,
                         ERROR_INVALID_NAME, ERROR_BAD_PATHNAME, ERROR_WAIT_TIMEOUT, ERROR_CANCELLED,
                         ERROR_LOGON_FAILURE, ERROR_NO_SUCH_DOMAIN, ERROR_TIMEOUT, ERROR_NOT_A_REPARSE_POINT,
                         ERROR_NOTIFY_ENUM_DIR, ERROR_NO_SYSTEM_RESOURCES};
    for (const int code : plain) {
        SCOPED_TRACE(code);
        // Zero here means that no errno corresponds, not that the call succeeded. ECANCELED maps
        // to ERROR_CANCELLED (1223), yet 1223 does not map back.
        EXPECT_EQ(errnoFromWinError(code), 0);
        const QString text = winErrorText(code);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(QLatin1String("0x"))) << qPrintable(text);
        // A parenthesis would introduce an errno name, which these numbers don't have.
        EXPECT_FALSE(text.contains(u'(')) << qPrintable(text);
    }
    EXPECT_EQ(winErrorText(ERROR_CANCELLED), QStringLiteral("The operation was canceled by the user"));
    EXPECT_EQ(winErrorText(ERROR_TIMEOUT), QStringLiteral("The operation timed out"));
}

TEST(WinErrors, UnknownErrnoIsNeverSuccess)
{
    // An errno without a number of its own falls back to a general failure, so it can't be taken
    // for 0.
    EXPECT_EQ(winErrorFromErrno(EOWNERDEAD), ERROR_GEN_FAILURE);
    // An unknown suite number gives an empty text, whereas errnoText words an unknown errno
    // itself.
    EXPECT_TRUE(winErrorText(99999).isEmpty());
}
