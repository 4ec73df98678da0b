/*
 * Checks number-to-text and text-to-number conversions mainly through tables of rows: formatters
 * are compared with exact strings, readers with a success flag or error text and the value they
 * deliver. Two further tests feed formatted text back into the matching reader and accept a
 * difference no larger than the digits shown allow. Tables pass the decimal separator explicitly,
 * so their results do not depend on the locale. The last test leaves the separator out and sets
 * the locale itself.
 */
#include "foundation/text/NumberUtils.h"

#include "foundation/tests/FoundationTestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kv;
using namespace kvtest;

namespace {

// SCOPED_TRACE needs a value it can stream, so a QString goes through UTF-8 first, which also
// keeps characters such as the micro sign in the trace.
std::string str(const QString &s)
{
    return s.toStdString();
}

} // namespace

// The width counts differently in the two forms. With blanks it is the whole text including the
// sign, so -7 at 3 gives " -7"; with zeros it is the digits alone, so the same input gives "-007".
// A zero or negative width pads nothing. The smallest qint64 is in the table because its magnitude
// does not fit into a qint64, so negating it before writing the digits would overflow.
TEST(NumberUtils, DecimalWidthAndZeroFill)
{
    struct Row {
        qint64 value;
        int width;
        const char *padded;
        const char *zeroed;
    } rows[] = {
        {5, 0, "5", "5"},
        {5, 3, "  5", "005"},
        {7, 3, "  7", "007"},
        {-7, 3, " -7", "-007"},          // the sign stands before the zeros
        {12345, 3, "12345", "12345"},   // never cut
        {0, 0, "0", "0"},
        {42, -2, "42", "42"},
        {std::numeric_limits<qint64>::min(), 1, "-9223372036854775808", "-9223372036854775808"},
        {std::numeric_limits<qint64>::max(), 0, "9223372036854775807", "9223372036854775807"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.value) + " / " + std::to_string(row.width));
        EXPECT_EQ(FormatIntWidth(row.value, row.width), row.padded);
        EXPECT_EQ(IntToStrZero(row.value, row.width), row.zeroed);
    }
}

TEST(NumberUtils, GroupedTexts)
{
    // Digits are filled up to the width first and then split from the right: 0xABCDEF at 8 becomes
    // 00ABCDEF, then "00AB CDEF". A group size of zero or less turns the splitting off.
    EXPECT_EQ(IntToHexGroup(0xABCDEF, 8, 4), "00AB CDEF");
    EXPECT_EQ(IntToHexGroup(0xABCDEF, 0, 0), "ABCDEF");
    EXPECT_EQ(IntToHexGroup(0xABCDEF, 1, 2), "AB CD EF");
    EXPECT_EQ(IntToHexGroup(0xABCDEF, 1, -1), "ABCDEF");
    EXPECT_EQ(IntToHexGroup(0xFFFFFFFFu, 8, 2), "FF FF FF FF");
    EXPECT_EQ(IntToHexGroup(0, 1, 4), "0");

    EXPECT_EQ(IntToOctGroup(8, 4, 0), "0010");
    // 01234567 is an octal literal, so the output repeats its digits, and the leftmost group is
    // the short one.
    EXPECT_EQ(IntToOctGroup(01234567, 0, 3), "1 234 567");
    EXPECT_EQ(IntToBinGroup(5, 8, 4), "0000 0101");
    // A zero width still yields one digit for the value 0, not an empty text.
    EXPECT_EQ(IntToBinGroup(0, 0, 4), "0");

    struct Row {
        qint64 value;
        int width;
        int group;
        bool zeroFill;
        const char *out;
    } rows[] = {
        {1234567, 0, 3, false, "1 234 567"},
        {1234, 6, 3, false, "  1 234"},     // padding blanks are not a group
        {-1234, 0, 3, false, "-1 234"},
        {-123, 0, 3, false, "-123"},        // no lone sign group
        {42, 6, 3, true, "000 042"},
        {-42, 5, 3, true, "-00 042"},
        {42, 0, 0, false, "42"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.out);
        // The width counts digits and leaves out the group blanks and, with zero fill, the sign:
        // 42 at 6 gives "000 042", seven characters, and -42 at 5 gives "-00 042".
        EXPECT_EQ(IntToDecGroup(row.value, row.width, row.group, row.zeroFill), row.out);
    }
}

TEST(NumberUtils, BaseReaders)
{
    // A function pointer per row lets one loop drive the three readers, which therefore have to
    // keep the same signature.
    struct Row {
        qint64 (*read)(const QString &);
        const char *text;
        qint64 value;
    } rows[] = {
        {HexStrToInt, "-1F", -31},
        {HexStrToInt, "$1F", 31},
        {HexStrToInt, "1f", 31},
        {HexStrToInt, "-$1F", -31},
        {HexStrToInt, "$FFFF FFFF", 0xFFFFFFFFLL},
        {HexStrToInt, "$FFFFFFFFFFFFFFFF", -1},                  // the 64-bit pattern
        {HexStrToInt, "7FFFFFFFFFFFFFFF", std::numeric_limits<qint64>::max()},
        {HexStrToInt, "$00000000000000001", 1},                   // leading zeros do not count
        {OctStrToInt, "%17", 15},
        {OctStrToInt, "17", 15},
        {OctStrToInt, "-17", -15},
        {OctStrToInt, "-%17", -15},
        {OctStrToInt, "1 7", 15},
        {OctStrToInt, "-", 0},
        {OctStrToInt, "%", 0},
        {OctStrToInt, "1777777777777777777777", -1},              // all 64 bits
        {BinStrToInt, "!101", 5},
        {BinStrToInt, "1111 0000", 240},
        {BinStrToInt, "-!11", -3},
        {BinStrToInt, "!", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // The sign comes before the base mark, as in "-$1F", and blanks between digits are
        // skipped. Values are read as 64-bit patterns, so sixteen F digits give -1. A base mark
        // without digits counts as 0 in octal and binary, whereas hex raises an error for it, as
        // the next test shows.
        EXPECT_EQ(row.read(row.text), row.value);
    }
}

TEST(NumberUtils, BaseReadersRaiseWithTheUnchangedText)
{
    // The texts are QString here because one row is built at run time: 65 binary digits, one more
    // than 64 bits can hold. The octal limit is tested the same way, since a 2 followed by 21
    // zeros is 2 to the power of 64, the first value that no longer fits.
    struct Row {
        qint64 (*read)(const QString &);
        QString text;
        QString message;
    } rows[] = {
        {HexStrToInt, "0x1F", "0x1F is not a valid hex value"},
        {HexStrToInt, "", " is not a valid hex value"},
        {HexStrToInt, "$", "$ is not a valid hex value"},
        {HexStrToInt, "-", "- is not a valid hex value"},
        {HexStrToInt, "1G", "1G is not a valid hex value"},
        {HexStrToInt, "--1", "--1 is not a valid hex value"},
        {HexStrToInt, "$10000000000000000", "$10000000000000000 is not a valid hex value"},
        {HexStrToInt, "%s%d", "%s%d is not a valid hex value"},   // text is an argument, not a template
        {OctStrToInt, "18", "18 is not a valid octal value"},
        {OctStrToInt, "", " is not a valid octal value"},
        {OctStrToInt, "%-1", "%-1 is not a valid octal value"},
        {OctStrToInt, "2000000000000000000000", "2000000000000000000000 is not a valid octal value"},
        {BinStrToInt, "102", "102 is not a valid binary value"},
        {BinStrToInt, QString(65, u'1'), QString(65, u'1') + " is not a valid binary value"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(str(row.text));
        try {
            (void)row.read(row.text);
            // Reached when the reader returns normally. An exception of another type passes the
            // handler below and is reported by the test framework as a failure.
            ADD_FAILURE() << "no error raised";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.message(), row.message);
            // The message is available both as QString and through what(), and the two have to
            // agree once what() is decoded as UTF-8.
            EXPECT_EQ(QString::fromUtf8(e.what()), row.message);
        }
    }
    // Counterpart to the 65-digit row above: 64 ones are still accepted and fill the whole
    // pattern, which is -1 as a signed value.
    EXPECT_EQ(BinStrToInt(QString(64, u'1')), -1);
}

TEST(NumberUtils, SetToWord)
{
    enum Option { A = 0x1, B = 0x2, High = 0x10000 };
    QFlags<Option> set(A);
    set |= B;
    set |= High;
    // The set holds 0x10003; bits above the low sixteen are cut off without an error, which leaves
    // 0x0003.
    EXPECT_EQ(SetToWord(set), 0x0003);
    EXPECT_EQ(SetToWord(0x12345), 0x2345);
    // The byte has its top bit set, so widening it as a signed value would give 0xFF81 instead of
    // 0x81.
    EXPECT_EQ(SetToWord(quint8(0x81)), 0x81);
}

// Exponents move in steps of three. Digits counts significant digits rather than decimals, so 1500
// at 4 gives "1.500E3". A count of 0 shows no trailing zeros, 1 rounds to a whole number without
// an exponent, and other values are held between 2 and 8. Rounding can move a value into the next
// step: 999.96 at 4 digits would be 1000.0 and therefore becomes "1.000E3". A negative value that
// rounds to zero loses its sign.
TEST(NumberUtils, FloatToExpStr)
{
    struct Row {
        double value;
        int digits;
        const char *out;
    } rows[] = {
        {1500, 0, "1.5E3"},
        {2, 0, "2"},
        {0, 0, "0"},
        {4.7e-6, 0, "4.7E-6"},
        {1499.6, 1, "1500"},
        {2.5, 1, "2"},              // halves to even
        {3.5, 1, "4"},
        {-0.4, 1, "0"},
        {0.05, 4, "50.00E-3"},
        {1500, 4, "1.500E3"},
        {0.5, 4, "0.5000"},
        {0, 4, "0.0000"},
        {-1500, 3, "-1.50E3"},
        {1e12, 4, "1.000E12"},
        {2.2e-15, 3, "2.20E-15"},
        {999.96, 4, "1.000E3"},     // just below the decade: already the next prefix
        {9.99996, 4, "10.00"},      // carry moves the separator
        {0.99996, 4, "1.000"},
        {0.99996, 5, "0.99996"},
        {9.99991, 8, "9.9999100"},
        {0.099999, 4, "0.1000"},
        {0.0999, 4, "0.0999"},
        {456, 2, "460"},            // two digits of a three-digit mantissa
        {998.9, 2, "1000"},
        {2e15, 4, "2000000000000000"},   // beyond the table: no prefix, whole digits
        {1e-20, 4, "0.0000"},
        {1.23456789, 9, "1.2345679"},    // at most 8 digits
        {1.23, -3, "1.2"},               // at least 2
    };
    for (const Row &row : rows) {
        // std::to_string prints six decimals, so very small rows such as 1e-20 are traced as
        // 0.000000; the expected text in the failure message tells them apart.
        SCOPED_TRACE(std::to_string(row.value) + " / " + std::to_string(row.digits));
        EXPECT_EQ(FloatToExpStr(row.value, row.digits, u'.'), row.out);
    }
    EXPECT_EQ(FloatToExpStr(1500, 4, u','), "1,500E3");
    // Values that are not finite skip the digit and exponent rules and come out as plain
    // lower-case words.
    EXPECT_EQ(FloatToExpStr(std::nan(""), 4, u'.'), "nan");
    EXPECT_EQ(FloatToExpStr(-INFINITY, 0, u'.'), "-inf");
}

// Follows the same digit rules as the exponent form, with a letter in place of the exponent:
// 123456789 at 4 digits is 123.5 followed by M. The separator text belongs to the letter, so it
// disappears when no prefix is needed, as for 1499.6 or 0.1. The micro sign is written as UTF-8
// bytes, which keeps the row independent of the source encoding.
TEST(NumberUtils, FloatToPrefixStr)
{
    struct Row {
        double value;
        int digits;
        const char *separator;
        QString out;
    } rows[] = {
        {0, 3, " ", "0.000"},
        {4700, 2, " ", "4.7 k"},
        {1e-5, 3, "", QString::fromUtf8("10.0\xC2\xB5")},
        {123456789, 4, " ", "123.5 M"},
        {-0.05, 2, " ", "-50 m"},
        {1499.6, 1, " ", "1500"},
        {3.3e-12, 2, " ", "3.3 p"},
        {2.2e9, 3, " ", "2.20 G"},
        {47e-9, 2, " ", "47 n"},
        {5e12, 2, " ", "5.0 T"},
        {1.5e-15, 2, " ", "1.5 f"},
        {0.1, 4, " ", "0.1000"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(str(row.out));
        EXPECT_EQ(FloatToPrefixStr(row.value, row.digits, row.separator, u'.'), row.out);
    }
}

// Letter case decides the factor, since 3m is 0.003 and 3M is three million. Both code points in
// use for mu are accepted. Empty or blank text counts as a successful 0, but a prefix without a
// number fails.
TEST(NumberUtils, TryPrefixStrToFloat)
{
    struct Row {
        QString text;
        QChar separator;
        bool ok;
        double value;
    } rows[] = {
        {"4.7 k", u'.', true, 4700},
        {QString::fromUtf8("10\xC2\xB5"), u'.', true, 0.00001},
        {QString::fromUtf8("10\xCE\xBC"), u'.', true, 0.00001},   // Greek mu
        {"2.5k", u'.', true, 2500},
        {"3m", u'.', true, 0.003},
        {"3M", u'.', true, 3e6},
        {"-1.5 n", u'.', true, -1.5e-9},
        {"1e3", u'.', true, 1000},
        {" 7\t", u'.', true, 7},
        {"", u'.', true, 0},
        {"   ", u'.', true, 0},
        {"1,5k", u',', true, 1500},
        {"5K", u'.', false, 0},     // capital K is no prefix letter
        {"5x", u'.', false, 0},
        {"k", u'.', false, 0},
        {"5.", u'.', false, 0},
        {"1.2.3", u'.', false, 0},
        {"1.5k", u',', false, 0},
        {"1e", u'.', false, 0},
        {"1e999", u'.', false, 0},
        {"1e308T", u'.', false, 0},           // finite number, infinite value
        {"-1e308 T", u'.', false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(str(row.text));
        // The preset 99 proves that the reader writes its output on failure too: rejected rows
        // expect 0, so an untouched variable would be noticed.
        double value = 99;
        EXPECT_EQ(TryPrefixStrToFloat(row.text, value, row.separator), row.ok);
        // Compared with a few units of rounding tolerance, because scaling 10 by a millionth need
        // not give the same bits as the literal 0.00001.
        EXPECT_DOUBLE_EQ(value, row.value);
    }
}

TEST(NumberUtils, PrefixTextsReadBack)
{
    for (double value : {4.7e-12, 3.3e-9, 1e-5, 0.0125, 0.5, 1.0, 999.5, 4700.0, 1.234e7, 9.87e10, 5e13}) {
        for (double sign : {1.0, -1.0}) {
            const QString text = FloatToPrefixStr(sign * value, 8, " ", u'.');
            SCOPED_TRACE(str(text));
            double back = 0;
            ASSERT_TRUE(TryPrefixStrToFloat(text, back, u'.'));
            // The tolerance is relative because the values run from 4.7e-12 to 5e13. Eight
            // significant digits leave an error of at most half a unit in the last one, 5e-8 of
            // the value, so 1e-7 leaves some room.
            EXPECT_NEAR(back, sign * value, std::fabs(value) * 1e-7);
        }
    }
}

// Sizes from one unit upwards show three significant digits: 1.50, 50.0, 500. Above the largest
// unit the number keeps two decimals and simply grows. Negative sizes stay in bytes, however
// large. Trimming drops the decimals when the value is close to a whole number: 51261 / 1024 is
// about 50.06, shown as "50.1 KiB" or, trimmed, as "50 KiB", while 1.50 stays as it is.
TEST(NumberUtils, FormatByteSize)
{
    constexpr qint64 KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;
    struct Row {
        qint64 size;
        bool decimalUnits;
        bool trimZero;
        const char *out;
    } rows[] = {
        {0, false, false, "0 B"},
        {512, false, false, "512 B"},
        {1023, false, false, "1023 B"},
        {1024, false, false, "1.00 KiB"},
        {1024, false, true, "1 KiB"},
        {1000, true, false, "1.00 kB"},
        {999, true, false, "999 B"},
        {-5, false, false, "-5 B"},
        {-5000, true, false, "-5000 B"},
        {1536, false, false, "1.50 KiB"},
        {1536, false, true, "1.50 KiB"},
        {2048, false, true, "2 KiB"},
        {50 * KiB, false, false, "50.0 KiB"},
        {50 * KiB, false, true, "50 KiB"},
        {51261, false, false, "50.1 KiB"},
        {51261, false, true, "50 KiB"},      // within 0.1 of a whole number
        {500 * KiB, false, false, "500 KiB"},
        {123456789, false, false, "118 MiB"},
        {123456789, true, false, "123 MB"},
        {11 * GiB / 2, false, false, "5.50 GiB"},
        {11 * GiB / 2, false, true, "5.50 GiB"},
        {5 * GiB, false, true, "5 GiB"},
        {5 * GiB, false, false, "5.00 GiB"},
        {1024 * GiB, false, false, "1024.00 GiB"},     // no unit above GiB
        {std::numeric_limits<qint64>::max(), false, false, "8589934592.00 GiB"},
        {2500000000LL, true, false, "2.50 GB"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.out);
        EXPECT_EQ(FormatByteSize(row.size, row.decimalUnits, row.trimZero, u'.'), row.out);
    }
    EXPECT_EQ(FormatByteSize(1536, false, false, u','), "1,50 KiB");
}

// A bare letter or one followed by B means powers of 1000, the iB form powers of 1024, so 5K is
// 5000 and 5KiB is 5120. Letter case does not matter. Fractions of a byte are rounded with halves
// going to the even number. The TiB rows sit on the limit: 8388608 is 2 to the power of 23, and 23
// plus 40 bits reaches 2 to the power of 63, one above the largest qint64.
TEST(NumberUtils, TryStrToByteSize)
{
    struct Row {
        QString text;
        QChar separator;
        bool ok;
        qint64 size;
    } rows[] = {
        {"", u'.', true, 0},
        {"100", u'.', true, 100},
        {"5K", u'.', true, 5000},
        {"5k", u'.', true, 5000},
        {"5KB", u'.', true, 5000},
        {"5kb", u'.', true, 5000},
        {"5KiB", u'.', true, 5120},
        {"5 KiB", u'.', true, 5120},
        {"1.5 MiB", u'.', true, 1572864},
        {"1.5 GiB", u'.', true, 1610612736},
        {"2T", u'.', true, 2000000000000LL},
        {"2 TiB", u'.', true, 2199023255552LL},
        {"-5", u'.', true, -5},
        {"512 B", u'.', true, 512},
        {"\t7K\n", u'.', true, 7000},
        {"1e3", u'.', true, 1000},
        {"0.5", u'.', true, 0},               // halves to even
        {"1.5", u'.', true, 2},
        {"2.5", u'.', true, 2},
        {"9000000T", u'.', true, 9000000000000000000LL},
        {"1,5 KiB", u',', true, 1536},
        {"5X", u'.', false, 0},
        {"5,", u'.', false, 0},
        {"5.", u'.', false, 0},
        {"B", u'.', false, 0},                // unit letters only
        {"iB", u'.', false, 0},
        {"K", u'.', false, 0},
        {"5.5.5K", u'.', false, 0},
        {"1 5K", u'.', false, 0},             // not read as 1K
        {"8E", u'.', false, 0},
        {"10000000T", u'.', false, 0},        // beyond 64 bits
        // Whole numbers are read exactly, beyond the 53 bits of a double.
        {"9007199254740993", u'.', true, 9007199254740993LL},
        {"9223372036854775807", u'.', true, std::numeric_limits<qint64>::max()},
        {"-9223372036854775808 B", u'.', true, std::numeric_limits<qint64>::min()},
        {"+8388607 TiB", u'.', true, 8388607LL << 40},
        {"9223372036854775808", u'.', false, 0},
        {"-9223372036854775809", u'.', false, 0},
        {"8388608 TiB", u'.', false, 0},
        {"99999999999999999999999", u'.', false, 0},
        {"1.5 KiB", u',', false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(str(row.text));
        // A preset that no row expects; rejected text has to set the size to 0, not leave it
        // alone.
        qint64 size = 42;
        EXPECT_EQ(TryStrToByteSize(row.text, size, row.separator), row.ok);
        EXPECT_EQ(size, row.size);
    }
}

TEST(NumberUtils, ByteSizeTextsReadBack)
{
    // Exact round trips where the text shows every digit.
    constexpr qint64 KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;
    // The casts give the braced list one element type, without which it would not compile. The
    // sizes are chosen to be exact at three digits, for example 9 * GiB / 4 as "2.25 GiB".
    for (qint64 size : {qint64(0), qint64(512), qint64(1023), 1536LL, 3 * MiB, 9 * GiB / 4, 100 * KiB}) {
        for (QChar separator : {QChar(u'.'), QChar(u',')}) {
            const QString text = FormatByteSize(size, false, false, separator);
            SCOPED_TRACE(str(text));
            qint64 back = -1;
            ASSERT_TRUE(TryStrToByteSize(text, back, separator));
            EXPECT_EQ(back, size);
        }
    }
    for (qint64 size : {1000LL, 250000LL, 7500000LL, 12000000000LL}) {
        const QString text = FormatByteSize(size, true, true, u'.');
        SCOPED_TRACE(str(text));
        qint64 back = -1;
        ASSERT_TRUE(TryStrToByteSize(text, back, u'.'));
        EXPECT_EQ(back, size);
    }
    // Any size reads back within the precision of its text: half a unit of the last shown digit
    // (at most 0.5 % of the value), or 1 % when TrimZero dropped the decimals.
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2000; ++i) {
        // A fixed start value and wrapping unsigned arithmetic produce the same sizes in each run,
        // so a failure can be repeated.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Shifting by at least one clears the top bit and keeps the size from going negative.
        // Shifts of 1 to 40 spread the sizes from nearly 63 bits down to under 24, which covers
        // the different units.
        const qint64 size = qint64(state >> (1 + (i % 40)));
        for (bool decimalUnits : {false, true}) {
            for (bool trimZero : {false, true}) {
                const QString text = FormatByteSize(size, decimalUnits, trimZero, u'.');
                SCOPED_TRACE(str(text) + " from " + std::to_string(size));
                qint64 back = -1;
                ASSERT_TRUE(TryStrToByteSize(text, back, u'.'));
                // The extra 1 allows for rounding to whole bytes, which matters for small sizes
                // where the percentage is less than a byte.
                const double tolerance = (trimZero ? 0.01 : 0.005) * double(size) + 1;
                ASSERT_NEAR(double(back), double(size), tolerance);
            }
        }
    }
}

TEST(NumberUtils, NullSeparatorUsesTheProcessNumberFormat)
{
    {
        // The inner block ends this scope before the English one below is created.
        LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(FormatByteSize(1536, false, false), "1,50 KiB");
        EXPECT_EQ(FloatToExpStr(1500, 4), "1,500E3");
        EXPECT_EQ(FloatToPrefixStr(4700, 2, " "), "4,7 k");
        qint64 size = 0;
        EXPECT_TRUE(TryStrToByteSize("1,5 KiB", size));
        EXPECT_EQ(size, 1536);
        double value = 0;
        EXPECT_TRUE(TryPrefixStrToFloat("2,5k", value));
        EXPECT_DOUBLE_EQ(value, 2500);
        // An explicit separator wins for that call only.
        EXPECT_EQ(FormatByteSize(1536, false, false, u'.'), "1.50 KiB");
    }
    // The same call gave a comma a moment ago. A separator remembered from the first use would
    // fail here, so it has to be looked up per call.
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FormatByteSize(1536, false, false), "1.50 KiB");
}
