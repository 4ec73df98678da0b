/*
 * Checks template formatting, system error texts, tests on combined error codes and slash
 * conversion by comparing results with fixed expected texts. Most formatting cases are table rows
 * of template, arguments and expected text that run through one shared loop. Cases whose output
 * holds a decimal or thousands separator first set up a locale scope, because the same template
 * gives "1234.50" under C and "1234,50" under German. Failing templates, concurrent calls and the
 * different call forms need loops or calls of their own. The error texts are checked by exact
 * samples first and then by shape over a whole range of codes.
 */
#include "foundation/text/ExtSysUtils.h"

#include "foundation/tests/FoundationTestSupport.h"
#include "platform/WinErrors.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace kv;
using namespace kvtest;

namespace {

// One case: a UTF-8 template, its arguments in order and the UTF-8 result. The table of failing
// templates leaves expected null, because there the result is derived from fmt.
struct FormatRow {
    const char *fmt;
    std::vector<FormatArg> args;
    const char *expected;
};

// Formats through the span overload. The trace names the template of a failing row, and EXPECT_EQ
// lets the remaining rows run after a failure.
void checkRows(const std::vector<FormatRow> &rows)
{
    for (const FormatRow &row : rows) {
        SCOPED_TRACE(row.fmt);
        EXPECT_EQ(SafeFormat(QString::fromUtf8(row.fmt), std::span<const FormatArg>(row.args)),
                  QString::fromUtf8(row.expected));
    }
}

} // namespace

TEST(SafeFormat, IntegerTypes)
{
    // The argument's own width decides how a negative value reads as unsigned: int -1 gives
    // 4294967295 for "%u", qint64 -1 gives 18446744073709551615. Precision is a minimum number of
    // digits that leaves out the sign, so "%.5d" of -12 is "-00012". Width then pads the finished
    // number: "%5.3d" of 7 becomes "007" and then "  007".
    checkRows({
        {"%d", {42}, "42"},
        {"%d", {-42}, "-42"},
        {"%D", {7}, "7"},
        {"%.5d", {-12}, "-00012"},
        {"%5.3d", {7}, "  007"},
        {"%-5d|", {7}, "7    |"},
        {"%.0d", {0}, "0"},
        {"%d", {qint64(1) << 40}, "1099511627776"},
        {"%d", {std::numeric_limits<qint64>::min()}, "-9223372036854775808"},
        {"%d", {std::numeric_limits<quint64>::max()}, "18446744073709551615"},
        {"%d", {4000000000u}, "4000000000"},
        {"%u", {-1}, "4294967295"},
        {"%u", {qint64(-1)}, "18446744073709551615"},
        {"%x", {255}, "FF"},
        {"%.8x", {255}, "000000FF"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%x", {qint64(-1)}, "FFFFFFFFFFFFFFFF"},
        {"%.8x", {0x80070005u}, "80070005"},
        {"%X", {0xabc}, "ABC"},
        {"%c%d", {}, "Format error: %c%d"},
    });
}

TEST(SafeFormat, TextsIndexWidthAndStar)
{
    LocaleScope scope(QLocale::c());
    // Stars take their arguments before the value: "%*.*f" with 8, 1, 3.14159 means width 8 and
    // precision 1. A negative star width aligns left. An explicit index also moves the position
    // for what follows: "%1:s %s %0:s %s" reads arguments 1, 2, 0, 1. For texts, precision cuts
    // but width only pads, so "%1s" keeps all of "abcdef".
    checkRows({
        {"", {}, ""},
        {"plain", {1, 2}, "plain"},
        {"100%%", {}, "100%"},
        {"%s", {"abc"}, "abc"},
        {"%s", {QStringLiteral("äöü €")}, "äöü €"},
        {"%s", {QChar(u'Z')}, "Z"},
        {"%s", {'q'}, "q"},
        {"[%6s]", {"ab"}, "[    ab]"},
        {"[%-6s]", {"ab"}, "[ab    ]"},
        {"[%.2s]", {"abcdef"}, "[ab]"},
        {"[%1s]", {"abcdef"}, "[abcdef]"},
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"%0:s-%0:s", {"x"}, "x-x"},
        {"%*d|", {5, 42}, "   42|"},
        {"%-*d|", {5, 42}, "42   |"},
        {"%*d|", {-5, 42}, "42   |"},
        {"%.*d", {4, 7}, "0007"},
        {"%*.*f", {8, 1, 3.14159}, "     3.1"},
        {"%*:s", {1, "a", "b"}, "a"},
        {"%s, %s", {"one", "two", "ignored"}, "one, two"},
        {"%1:s %s %0:s %s", {"a", "b", "c"}, "b c a b"},   // later specifiers go on behind an index
        {"%%d %%", {}, "%d %"},
        {"%.d|%.s|", {5, "abc"}, "5||"},                    // an empty precision is zero
        {"%3:-4s|", {0, 1, 2, "z"}, "z   |"},
    });
}

TEST(SafeFormat, FloatTypesInCLocale)
{
    LocaleScope scope(QLocale::c());
    // For "%e" the precision counts all significant digits, so "%.3e" of -0.000123 is
    // "-1.23E-004"; the exponent has at least three digits. "%f" drops the sign when rounding
    // leaves zero (-0.001 gives "0.00") and turns to scientific form for 1e30. "%g" does so when
    // the integer part needs more digits than the precision: "%.3g" of 1234.5 is "1.23E3".
    checkRows({
        {"%f", {1234.5}, "1234.50"},
        {"%.3f", {-0.0005}, "-0.001"},
        {"%.2f", {-0.001}, "0.00"},
        {"%.0f", {2.6}, "3"},
        {"%f", {1.5f}, "1.50"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%.0n", {12345.0}, "12,345"},
        {"%.0n", {-999.0}, "-999"},
        {"%.1n", {-1234.56}, "-1,234.6"},
        {"%e", {1234.5}, "1.23450000000000E+003"},
        {"%.3e", {-0.000123}, "-1.23E-004"},
        {"%g", {1234.5}, "1234.5"},
        {"%g", {0.0}, "0"},
        {"%g", {1e20}, "1E20"},
        {"%g", {0.000001}, "1E-6"},
        {"%g", {0.0001}, "0.0001"},
        {"%.3g", {1234.5}, "1.23E3"},
        {"%f", {std::numeric_limits<double>::infinity()}, "INF"},
        {"%n", {-std::numeric_limits<double>::infinity()}, "-INF"},
        {"%e", {std::nan("")}, "NAN"},
        {"%8.2f|", {3.14159}, "    3.14|"},
        {"%f", {1e30}, "1E30"},
    });
}

TEST(SafeFormat, SeparatorsFollowTheDefaultLocale)
{
    LocaleScope scope(QLocale(QLocale::German, QLocale::Germany));
    checkRows({
        {"%f", {1234.5}, "1234,50"},
        {"%n", {1234567.891}, "1.234.567,89"},
        {"%.0n", {12345.0}, "12.345"},
        {"%g", {0.25}, "0,25"},
        {"%.2e", {1234.5}, "1,2E+003"},
    });
    // Amount and currency sign are looked for separately, which leaves the sign's place and the
    // blank beside it open.
    const QString money = SafeFormat(QStringLiteral("%m"), 1234.5);
    EXPECT_TRUE(money.contains(QStringLiteral("1.234,50"))) << money.toStdString();
    EXPECT_TRUE(money.contains(QStringLiteral("€"))) << money.toStdString();
}

TEST(SafeFormat, Pointer)
{
    int x = 0;
    const QString p = SafeFormat(QStringLiteral("%p"), static_cast<const void *>(&x));
    // Two hexadecimal digits per byte, so 16 in a 64-bit build. A null pointer is written as zeros
    // at the same full width.
    EXPECT_EQ(p.size(), int(sizeof(void *) * 2));
    EXPECT_EQ(p, QString::number(quintptr(&x), 16).toUpper().rightJustified(p.size(), u'0'));
    EXPECT_EQ(SafeFormat(QStringLiteral("%p"), nullptr), QString(sizeof(void *) * 2, u'0'));
}

// Every bad template or argument gives the error text followed by the unchanged template.
TEST(SafeFormat, ErrorsNeverThrow)
{
    // A failure anywhere discards the output built so far: "%s%" with "a" gives "Format error:
    // %s%", without the "a". Width limits hold for a star argument as well as for digits in the
    // template.
    const std::vector<FormatRow> rows = {
        {"%d", {"text"}, nullptr},           // wrong kind
        {"%s", {42}, nullptr},
        {"%f", {42}, nullptr},               // integers are no floating-point values
        {"%d", {1.5}, nullptr},
        {"%x", {QChar(u'a')}, nullptr},
        {"%p", {42}, nullptr},
        {"%s", {static_cast<const void *>("x")}, nullptr},
        {"%d %d", {1}, nullptr},             // too few arguments
        {"%d", {}, nullptr},
        {"abc %", {1}, nullptr},             // template ends inside a specifier
        {"%5", {1}, nullptr},
        {"%.", {1}, nullptr},
        {"%y", {1}, nullptr},                // unknown type
        {"%2:d", {1, 2}, nullptr},           // index outside the list
        {":%-:d", {1}, nullptr},
        {"%*d", {"5", 1}, nullptr},          // star needs an integer
        {"%*d", {1.0, 1}, nullptr},
        {"%99999999999d", {1}, nullptr},     // width too large
        {"%.70000s", {"a"}, nullptr},
        {"%*d", {1 << 30, 1}, nullptr},
        {"%1:", {1, 2}, nullptr},
        {"%-", {1}, nullptr},
        {"%s%", {"a"}, nullptr},
    };
    for (const FormatRow &row : rows) {
        SCOPED_TRACE(row.fmt);
        const QString fmt = QString::fromUtf8(row.fmt);
        QString result;
        // The assignment sits inside the macro so that the text can still be compared afterwards.
        EXPECT_NO_THROW(result = SafeFormat(fmt, std::span<const FormatArg>(row.args)));
        EXPECT_EQ(result, QStringLiteral("Format error: ") + fmt);
    }
}

// Worker threads format their messages concurrently.
TEST(SafeFormat, Reentrant)
{
    // Declared before the threads and left after the joins, so the locale stays fixed while
    // workers run; "%.1f" of 0.5 depends on it.
    LocaleScope scope(QLocale::c());
    std::vector<std::thread> threads;
    // Workers only count differences; the one check follows the joins.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it, while mismatches is shared and
        // outlives the joined threads.
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 2000; ++i) {
                const QString got = SafeFormat(QStringLiteral("%s %d %.8x %.1f"), QStringLiteral("t"), t, i, 0.5);
                // Built without SafeFormat, so the two results are independent. For t = 2 and i =
                // 255 both must be "t 2 000000FF 0.5".
                const QString want = QStringLiteral("t %1 %2 0.5").arg(t).arg(QString::asprintf("%.8X", i));
                if (got != want)
                    ++mismatches;
            }
        });
    }
    // A std::thread destroyed while still joinable ends the process.
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(SafeFormat, CallForms)
{
    EXPECT_EQ(SafeFormat(QStringLiteral("%s=%d"), QStringLiteral("a"), 1), QStringLiteral("a=1"));
    EXPECT_EQ(SafeFormat(QStringLiteral("%s=%d"), {"b", 2}), QStringLiteral("b=2"));
    const QList<FormatArg> list{QStringLiteral("c"), 3};
    // The span only points into list, which must therefore live until the call returns.
    EXPECT_EQ(SafeFormat(QStringLiteral("%s=%d"), std::span<const FormatArg>(list.constData(), list.size())),
              QStringLiteral("c=3"));
    EXPECT_EQ(SafeFormat(QStringLiteral("no args")), QStringLiteral("no args"));
    const std::size_t size = 12;
    const qsizetype count = -3;
    // Integer types other than int are accepted directly, without casts at the call.
    EXPECT_EQ(SafeFormat(QStringLiteral("%d %d %u"), size, count, short(5)), QStringLiteral("12 -3 5"));
}

TEST(SystemErrorMessage, TextAndCode)
{
    struct Row {
        int code;
        QString expected;
    };
    // Different codes may share one errno text, and a known text may have no errno, as with
    // ERROR_CANCELLED. Unknown codes appear as signed decimals: 0x80004005 becomes -2147467259.
    // Its int cast is needed because the literal does not fit int and braces forbid narrowing.
    const std::vector<Row> rows = {
        {ERROR_ACCESS_DENIED, QStringLiteral("Permission denied (EACCES)")},
        {ERROR_FILE_NOT_FOUND, QStringLiteral("No such file or directory (ENOENT)")},
        {ERROR_PATH_NOT_FOUND, QStringLiteral("No such file or directory (ENOENT)")},
        {ERROR_WRITE_PROTECT, QStringLiteral("Read-only file system (EROFS)")},
        {ERROR_DISK_FULL, QStringLiteral("No space left on device (ENOSPC)")},
        {ERROR_IO_DEVICE, QStringLiteral("Input/output error (EIO)")},
        {ERROR_CANCELLED, QStringLiteral("The operation was canceled by the user")},
        {0x12345678, QStringLiteral("Unknown error 305419896")},
        {int(0x80004005), QStringLiteral("Unknown error -2147467259")},
        {-1, QStringLiteral("Unknown error -1")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(SystemErrorMessage(row.code), row.expected);
    }
}

// Every known text ends without a full stop or blank and names no Windows code; one with an errno
// ends with its name.
TEST(SystemErrorMessage, ShapeForAllCodes)
{
    static const QRegularExpression withText(QStringLiteral("^[^ ].*[^ .]$"));
    static const QRegularExpression withErrno(QStringLiteral(" \\(E[A-Z0-9]+\\)$"));
    // Digits without a sign are enough, as the loop only passes codes from 0 to 4999.
    static const QRegularExpression withoutText(QStringLiteral("^Unknown error [0-9]+$"));
    for (int code = 0; code < 5000; ++code) {
        const QString msg = SystemErrorMessage(code);
        EXPECT_FALSE(msg.contains(QLatin1String("0x"))) << msg.toStdString();
        if (winErrorText(code).isEmpty())
            EXPECT_TRUE(withoutText.match(msg).hasMatch()) << msg.toStdString();
        else
            EXPECT_TRUE(withText.match(msg).hasMatch()) << msg.toStdString();
        // Comparing the two truth values checks both directions: a code with an errno must end
        // with its name, and one without must not.
        EXPECT_EQ(withErrno.match(msg).hasMatch(), errnoFromWinError(code) != 0) << msg.toStdString();
    }
}

// The low 16 bits carry the error and the bits above them the operation. So 0x10000 counts as
// success, 0x12340180 matches 0x0180, and -1 fails because its low bits are not zero.
TEST(ExtSysUtils, ErrorCodeTests)
{
    EXPECT_TRUE(ErrorCodeOk(0));
    EXPECT_TRUE(ErrorCodeOk(0x10000));       // operation bits only
    EXPECT_FALSE(ErrorCodeOk(0x4101));
    EXPECT_TRUE(ErrorCodeFailed(0x4101));
    EXPECT_FALSE(ErrorCodeFailed(0x7FFF0000));
    EXPECT_TRUE(ErrorCodeIs(0x12340180, 0x0180));
    EXPECT_FALSE(ErrorCodeIs(0x0181, 0x0180));
    EXPECT_TRUE(ErrorCodeFailed(-1));
}

TEST(ExtSysUtils, Slashes)
{
    EXPECT_EQ(SlashToBackslash(QStringLiteral("a/b//c/")), QStringLiteral("a\\b\\\\c\\"));
    EXPECT_EQ(BackslashToSlash(QStringLiteral("\\a\\b")), QStringLiteral("/a/b"));
    // The round trip restores the text because "x/y" holds no backslash at the start; one already
    // there would come back as a slash.
    EXPECT_EQ(BackslashToSlash(SlashToBackslash(QStringLiteral("x/y"))), QStringLiteral("x/y"));
    EXPECT_EQ(SlashToBackslash(QString()), QString());
}
