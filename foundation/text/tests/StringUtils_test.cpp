/*
 * Checks the string helpers for searching, options, padding, escaping, field reading, quoting,
 * variable replacement, plural texts and sorting. Positions are one-based, with 0 for no match.
 * The field readers cut what they return from the string passed in, so in those tests each call
 * depends on the rest left by the one before, and reordering the lines changes the results. Tests
 * that depend on environment variables or number format set them through scope objects at their
 * start. The sort works on raw memory and is checked for order as well as for lost elements.
 */
#include "foundation/text/StringUtils.h"

#include "foundation/tests/FoundationTestSupport.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

using namespace kv;
using namespace kvtest;

namespace {

// The literals contain characters such as ä and ß, so they are decoded as UTF-8 and the source has
// to be stored that way. QString compares null and empty as equal, so q("") and QString() are
// interchangeable as expected values.
QString q(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

// The search ignores case but maps one character to one. A full upper-case conversion would turn
// "straße" into "STRASSE" and move the e from position 6 to 7, making the result useless as an
// index into the original text. An empty search text is never found.
TEST(StringUtils, TextPos)
{
    struct Row {
        const char *sub;
        const char *s;
        qsizetype offset;
        qsizetype expected;
    };
    const Row rows[] = {
        {"b", "abc", 1, 2},
        {"ABC", "xxabc", 1, 3},
        {"äÖ", "xÄö", 1, 2},
        {"ss", "straße", 1, 0},       // one character to one: ß is no "SS"
        {"e", "straße", 1, 6},         // positions survive the case mapping
        {"", "abc", 1, 0},
        {"x", "", 1, 0},
        {"a", "abca", 2, 4},
        {"a", "abca", 4, 4},
        {"a", "abca", 5, 0},           // offset outside S
        {"a", "abca", 0, 0},
        {"abcd", "abc", 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.sub) + " in " + row.s);
        EXPECT_EQ(TextPosEx(q(row.sub), q(row.s), row.offset), row.expected);
        // TextPos takes no offset, so it can be compared just for the rows that start at the first
        // character.
        if (row.offset == 1) {
            EXPECT_EQ(TextPos(q(row.sub), q(row.s)), row.expected);
        }
    }
}

TEST(StringUtils, ContainsCountAndDigits)
{
    // One matching character is enough, and case is ignored: the h is found as the H of "Hello".
    EXPECT_TRUE(ContainsChars(q("Hello"), q("xh")));
    EXPECT_FALSE(ContainsChars(q("Hello"), q("xyz")));
    EXPECT_FALSE(ContainsChars(q("Hello"), QString()));

    struct Count {
        const char *sub;
        const char *s;
        int expected;
    };
    // A match at the very first character is not counted, which is why "/a/b" gives 1 and "a" in
    // "a" gives 0. Overlapping matches do count: "aa" is found in "aaaa" at positions 2 and 3.
    // Unlike TextPos, the comparison respects case.
    for (const Count &row : {Count{"/", "/a/b", 1}, Count{"/", "a/b", 1}, Count{"aa", "aaaa", 2}, Count{"a", "a", 0},
                             Count{"A", "aAa", 1}, Count{"", "abc", 0}, Count{"/", "", 0}}) {
        SCOPED_TRACE(std::string(row.sub) + " in " + row.s);
        EXPECT_EQ(CountSubStr(q(row.sub), q(row.s)), row.expected);
    }

    // The second argument is the one-based start. The result is a position in the whole string,
    // not relative to the start, and a start behind the end gives 0.
    EXPECT_EQ(FindNonDigit(q("123a5"), 1), 4);
    EXPECT_EQ(FindNonDigit(q("123a5"), 5), 0);
    EXPECT_EQ(FindNonDigit(q("12345"), 1), 0);
    EXPECT_EQ(FindNonDigit(q("x12"), 1), 1);
    EXPECT_EQ(FindNonDigit(q("x12"), 9), 0);
    EXPECT_TRUE(IsEmptyStr(QString()));
    EXPECT_TRUE(IsNotEmptyStr(q(" ")));
}

// An option may be shortened to any beginning of its keyword, even to nothing. The parameter is
// lower-cased before comparing but the keyword is not, so keywords have to be passed in lower
// case.
TEST(StringUtils, MatchOptionAndReadOptionValue)
{
    struct Row {
        const char *param;
        const char *keyword;
        bool expected;
    };
    const Row rows[] = {
        {"f", "force", true},     {"FORCE", "force", true}, {"forced", "force", false},
        {"", "force", true},      {"fx", "force", false},   {"Fo", "force", true},
        {"force", "FORCE", false}, // keywords are not case-converted
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.param) + " / " + row.keyword);
        EXPECT_EQ(MatchOption(q(row.param), q(row.keyword)), row.expected);
    }

    // On success the name and its colon are removed and the variable holds just the value. When
    // the name does not match or there is no colon, the variable stays as it was, so a caller can
    // try the next keyword on it.
    QString word = q("startapp:scheduler");
    EXPECT_TRUE(ReadOptionValue(word, q("startapp")));
    EXPECT_EQ(word, q("scheduler"));
    // The shortened name "start" is accepted for "startapp", and the colon inside the path
    // survives.
    word = q("start:c:/x");
    EXPECT_TRUE(ReadOptionValue(word, q("startapp")));
    EXPECT_EQ(word, q("c:/x"));   // only up to the first colon is the name
    word = q("startapp");
    EXPECT_FALSE(ReadOptionValue(word, q("startapp")));
    EXPECT_EQ(word, q("startapp"));
    word = q("ini:/home/u");
    EXPECT_FALSE(ReadOptionValue(word, q("lang")));
    EXPECT_EQ(word, q("ini:/home/u"));
}

TEST(StringUtils, CaseAndPadding)
{
    EXPECT_EQ(ChangeCase(q("AbÄß"), tcLower), q("abäß"));
    // The ß stays, since the conversion works character by character and keeps the length.
    EXPECT_EQ(ChangeCase(q("abäß"), tcUpper), q("ABÄß"));
    EXPECT_EQ(ChangeCase(q("AbC"), tcNone), q("AbC"));
    // 7 is passed as a value outside the three named choices; the text then comes back unchanged.
    EXPECT_EQ(ChangeCase(q("AbC"), static_cast<TTextChange>(7)), q("AbC"));
    EXPECT_EQ(UpperFirstChar(q("abc")), q("Abc"));
    // Only an ASCII letter is raised here, in contrast to ChangeCase, which handles ä.
    EXPECT_EQ(UpperFirstChar(q("äbc")), q("äbc"));
    EXPECT_EQ(UpperFirstChar(QString()), QString());
    EXPECT_EQ(MakeSpaces(3), q("   "));
    EXPECT_EQ(MakeSpaces(-2), QString());
    EXPECT_EQ(PadWithSpaces(q("ab"), 4), q("ab  "));
    EXPECT_EQ(PadWithSpaces(q("abcdef"), 4), q("abcdef"));
    EXPECT_EQ(RepeatChar(QChar(0x25CF), 3), QString(3, QChar(0x25CF)));
    // The count is capped at 255, and a negative count gives an empty string.
    EXPECT_EQ(RepeatChar(u'x', 300).size(), 255);
    EXPECT_EQ(RepeatChar(u'x', -1), QString());
}

TEST(StringUtils, RemoveAndReplace)
{
    // Case matters in the list of characters, so the capital A is kept.
    EXPECT_EQ(RemoveChars(q("a-b_c-A"), q("-a")), q("b_cA"));
    // This removes blanks and keeps the tab; the next helper does the opposite.
    EXPECT_EQ(RemoveSpaces(q(" a b\tc ")), q("ab\tc"));
    EXPECT_EQ(RemoveControlChars(q("a\tb\r\nc\x1f d")), q("abc d"));
    // A carriage return followed by a line feed is one break and gives one replacement character.
    // Other control characters, here the tab, are deleted without a replacement.
    EXPECT_EQ(ReplaceLineBreaks(q("one\r\ntwo\rthree\nfour\t!"), u'|'), q("one|two|threefour!"));
    EXPECT_EQ(ReplaceChar(q("a.b.c"), u'.', u'/'), q("a/b/c"));
    EXPECT_EQ(RemoveChar(q("a.b.c"), u'.'), q("abc"));
    EXPECT_EQ(TrimLeftChar(q("//a/b//"), u'/'), q("a/b//"));
    EXPECT_EQ(TrimRightChar(q("//a/b//"), u'/'), q("//a/b"));
    EXPECT_EQ(TrimRightChar(q("///"), u'/'), QString());
    // The copy starts at the first occurrence and includes it; without an occurrence the result is
    // empty rather than the whole text.
    EXPECT_EQ(CopyFromChar(q("name.tar.gz"), u'.'), q(".tar.gz"));
    EXPECT_EQ(CopyFromChar(q("name"), u'.'), QString());
}

TEST(StringUtils, EscapeAndUnescape)
{
    // An escape is "%" plus the character code as four upper-case hex digits, so ":" with code 3A
    // becomes %003A.
    EXPECT_EQ(EscapeChars(q("a:b*c"), q(":*")), q("a%003Ab%002Ac"));
    EXPECT_EQ(EscapeChars(q("é"), q("é")), q("%00E9"));
    // "%" listed after ":" escapes the escapes too
    EXPECT_EQ(EscapeChars(q("a:b"), q(":%")), q("a%0025003Ab"));

    struct RoundTrip {
        const char *text;
        const char *chars;
        // False marks texts that do not come back. With ":%" the colon is escaped twice but
        // unescaped once, so a%003Ab remains; a literal %0041 that was not escaped turns into A.
        bool survives;
    };
    const RoundTrip rows[] = {
        {"a:b%c", "%:", true},        // "%" first
        {"a:b*c?", ":*?", true},      // no "%" in the text
        {"a:b%c", ":%", false},       // "%" listed later
        {"x%0041y", ":", false},      // "%" plus four hex digits not listed
        {"x%zz41y", ":", true},
    };
    for (const RoundTrip &row : rows) {
        SCOPED_TRACE(row.text);
        // Comparing the outcome with the flag also pins the lossy rows, so a change that alters
        // them is noticed.
        EXPECT_EQ(UnescapeChars(EscapeChars(q(row.text), q(row.chars))) == q(row.text), row.survives);
    }

    EXPECT_EQ(UnescapeChars(q("%0041%0062")), q("Ab"));
    EXPECT_EQ(UnescapeChars(q("50% off")), q("50% off"));
    EXPECT_EQ(UnescapeChars(q("a%004")), q("a%004"));       // fewer than four behind
    EXPECT_EQ(UnescapeChars(q("a%0G41b")), q("a%0G41b"));   // no hex number
    EXPECT_EQ(UnescapeChars(q("%%0041")), q("%A"));         // scan goes on behind a kept "%"
}

TEST(StringUtils, InsertThousandSeparators)
{
    // The decimal separator is taken from the locale, so the rows with a point need one that uses
    // it.
    LocaleScope scope(QLocale::c());
    struct Row {
        const char *s;
        char16_t sep;
        bool fractionOnly;
        const char *expected;
    };
    const Row rows[] = {
        {"1234", u' ', false, "1 234"},
        {"123", u' ', false, "123"},
        {"1234567", u',', false, "1,234,567"},
        {" -1234567 ", u',', false, "-1,234,567"},
        {"1234.5678", u' ', false, "1 234.567 8"},
        {"1.234", u' ', false, "1.234"},
        {"0.1234567", u' ', false, "0.123 456 7"},
        {"1234.5678", u' ', true, "1234.567 8"},
        {"-1234", u' ', true, "-1234"},              // no decimal separator: unchanged, sign kept
        {"-1234.5678", u' ', true, "-1234.567 8"},
        {"-0.1234", u' ', false, "-0.123 4"},
        {"12345E10", u' ', false, "12 345E10"},      // integer part ends at the exponent
        {"1.2345E10", u' ', false, "1.234 5E10"},
        {"1234", u'\0', false, "1234"},
        {"   ", u' ', false, ""},
        {"-", u' ', false, "-"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.s);
        // Groups are counted outwards from the decimal separator, to the left in the integer part
        // and to the right in the fraction: 1234.5678 becomes "1 234.567 8". Surrounding blanks
        // are trimmed, and a NUL separator switches grouping off.
        EXPECT_EQ(InsertThousandSeparators(q(row.s), QChar(row.sep), row.fractionOnly), q(row.expected));
    }
    // Created while the first scope is still alive. C++ destroys the two in reverse order, so this
    // one ends before the outer one.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(InsertThousandSeparators(q("1234,5678"), u'.', false), q("1.234,567.8"));
}

TEST(StringUtils, SimpleFields)
{
    QString s;
    // An exhausted string keeps returning empty fields, so a loop has to test the string itself to
    // know when to stop.
    EXPECT_EQ(ReadNextField(s, u','), QString());
    s = q("abc");
    EXPECT_EQ(ReadNextField(s, u','), q("abc"));
    EXPECT_EQ(s, QString());
    s = q(" a ,b,");
    EXPECT_EQ(ReadNextField(s, u','), q(" a "));
    EXPECT_EQ(ReadNextField(s, u','), q("b"));
    // After "b," nothing is left, so an empty last field behind a trailing separator cannot be
    // told from the end of the text.
    EXPECT_EQ(s, QString());

    EXPECT_EQ(GetFirstField(q("a;b"), u';'), q("a"));
    EXPECT_EQ(GetFirstField(q("ab"), u';'), q("ab"));
    EXPECT_EQ(GetFirstFieldTrimmed(q(" \ta ;b"), u';'), q("a"));

    struct IntRow {
        const char *s;
        qint64 expected;
    };
    // The whole field has to be a number once outer blanks are trimmed. "$" and "0x" introduce hex
    // digits, and a value beyond the signed 64-bit range gives the default instead of wrapping.
    const IntRow rows[] = {
        {"12;x", 12},    {" -7 ;x", -7},   {"$ff", 255},   {"0x10", 16},  {"+5", 5},
        {"abc", -1},     {"", -1},         {"1 2", -1},    {"$", -1},     {"12x", -1},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", -1},       {"$FFFFFFFFFFFFFFFF", -1},    {"$10000000000000000", -1},
    };
    for (const IntRow &row : rows) {
        SCOPED_TRACE(row.s);
        EXPECT_EQ(GetFirstFieldInt(q(row.s), u';', -1), row.expected);
    }
}

// Each call uses up one field even when it is no number, so a bad field costs one default value
// and the next call continues behind it. Blanks before the digits are skipped, but blanks after
// them make the field invalid, which differs from GetFirstFieldInt.
TEST(StringUtils, ReadNextInt)
{
    QString s = q("  12, $1F,0x10 ,,-3,abc, 7");
    EXPECT_EQ(ReadNextInt(s, u',', -1), 12);
    EXPECT_EQ(s, q(" $1F,0x10 ,,-3,abc, 7"));
    EXPECT_EQ(ReadNextInt(s, u',', -1), 31);
    EXPECT_EQ(ReadNextInt(s, u',', -1), -1);    // blanks behind the digits
    EXPECT_EQ(ReadNextInt(s, u',', -1), -1);    // empty field
    EXPECT_EQ(ReadNextInt(s, u',', -1), -3);
    EXPECT_EQ(ReadNextInt(s, u',', -1), -1);
    EXPECT_EQ(ReadNextInt(s, u',', -1), 7);
    EXPECT_EQ(s, QString());
    EXPECT_EQ(ReadNextInt(s, u',', 99), 99);
    s = q(" \t ");
    // With nothing but white space left, the default is returned and the string is emptied as
    // well.
    EXPECT_EQ(ReadNextInt(s, u',', 5), 5);
    EXPECT_EQ(s, QString());
}

TEST(StringUtils, ReadNextQuotedField)
{
    struct Step {
        const char *field;
        const char *rest;
    };
    struct Row {
        const char *s;
        // The steps of a row run on the same string, each starting with the rest left by the
        // previous one.
        std::vector<Step> steps;
    };
    const std::vector<Row> rows = {
        {"\"a,b\" , c", {{"a,b", " c"}, {"c", ""}}},
        {"\"\",x", {{"", "x"}, {"x", ""}}},
        {"", {{"", ""}}},
        {"  plain , next", {{"plain ", " next"}}},
        {"\"say \"\"hi\"\"\",z", {{"say \"hi\"", "z"}}},
        {"\"open,x", {{"\"open,x", ""}}},                 // no closing quote: unchanged
        {"\"ab\"cd,e", {{"ab", "e"}}},                    // text behind the closing quote dropped
        {"\"a\",", {{"a", ""}}},
        {"\"x\"", {{"x", ""}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.s);
        QString s = q(row.s);
        for (const Step &step : row.steps) {
            // Blanks before a field are skipped, but those after an unquoted one are kept, as in
            // "plain ". A separator inside quotes does not end the field, and a doubled quote
            // stands for a single one.
            EXPECT_EQ(ReadNextQuotedField(s, u',', u'"'), q(step.field));
            EXPECT_EQ(s, q(step.rest));
        }
    }
}

TEST(StringUtils, FieldsToLinesAndCommaText)
{
    int count = -1;
    // Fields are joined by a carriage return and line feed, with quotes removed. The count comes
    // back through the second argument and is set to 0 for empty text, so the earlier value does
    // not linger.
    EXPECT_EQ(CommaTextToLines(q("one,\"two, three\",four"), count), q("one\r\ntwo, three\r\nfour"));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(CommaTextToLines(QString(), count), QString());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(CommaTextToLines(q("single"), count), q("single"));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(CommaTextToLines(q(",b"), count), q("\r\nb"));
    EXPECT_EQ(count, 1);                               // an empty first field is not counted
    EXPECT_EQ(FieldsToLines(q("a;'b;c'"), u';', u'\'', count), q("a\r\nb;c"));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(CommaTextToLines(q("x,y")), q("x\r\ny"));

    // Sorting ignores case and drops repeated items, so "apple" disappears beside "Apple". Quotes
    // are written again where an item needs them.
    EXPECT_EQ(SortCommaText(q("pear,Apple,banana,apple,\"cherry pie\"")), q("Apple,banana,\"cherry pie\",pear"));
    EXPECT_EQ(SortCommaText(q("b a")), q("a,b"));      // a blank outside quotes separates
    EXPECT_EQ(SortCommaText(q("\"x\"\"y\",a")), q("a,\"x\"\"y\""));
    EXPECT_EQ(SortCommaText(QString()), QString());
    // A quoted empty item is kept and is different from an empty text, which has no items.
    EXPECT_EQ(SortCommaText(q("\"\"")), q("\"\""));
    // A NUL inside the text separates items like a blank (the scan once stood still on it).
    EXPECT_EQ(SortCommaText(q("b") + QChar(0) + q("a,c")), q("a,b,c"));
    EXPECT_EQ(SortCommaText(QString(QChar(0))), QString());
}

TEST(StringUtils, GetNextEnclosed)
{
    qsizetype pos = 1;
    const QString s = q("a%B%c%D%");
    // The result includes both delimiters, and the position moves just behind the closing one: in
    // "a%B%c%D%" that is 5, then 9. Moving past it keeps the closing sign from being taken as the
    // next opening one. Without a complete pair the position does not change.
    EXPECT_EQ(GetNextEnclosed(s, u'%', pos), q("%B%"));
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(GetNextEnclosed(s, u'%', pos), q("%D%"));
    EXPECT_EQ(pos, 9);
    EXPECT_EQ(GetNextEnclosed(s, u'%', pos), QString());
    EXPECT_EQ(pos, 9);
    pos = 1;
    EXPECT_EQ(GetNextEnclosed(q("only % one"), u'%', pos), QString());
    EXPECT_EQ(pos, 1);
}

TEST(StringUtils, Quoting)
{
    struct Row {
        const char *s;
        const char *chars;
        const char *expected;
    };
    const Row rows[] = {
        {"a b\"c", " ", "\"a b\"\"c\""},
        {"abc", " ", "abc"},
        {"", "", ""},
        {"abc", "", "\"abc\""},
        {"a,b", " ,", "\"a,b\""},
        {"A", "a", "A"},             // case-sensitive
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.s);
        // One listed character in the text is enough to cause quoting, and quotes inside are then
        // doubled. An empty list means that any text is quoted except an empty one.
        EXPECT_EQ(QuoteIfContains(q(row.s), q(row.chars)), q(row.expected));
    }
    EXPECT_EQ(QuoteIfSpaces(q("/home/u/My Files")), q("\"/home/u/My Files\""));
    EXPECT_EQ(QuoteIfSpaces(q("/home/u")), q("/home/u"));
}

TEST(StringUtils, EnvironmentVariables)
{
    EnvScope env;
    env.set("KV_TEST_A", "alpha");
    // Removed explicitly so that the rows for an unknown variable do not depend on the environment
    // the tests are started from.
    env.unset("KV_TEST_B");
    env.set("KV_TEST_C", "%KV_TEST_A%");     // a value is never scanned again
    env.set("KV_TEST_EMPTY", "");
    env.set("KV_TEST_%P", "pct");

    // Names are matched without regard to case, and all occurrences are replaced.
    EXPECT_EQ(ReplaceEnvVar(q("x%kv_test_a%y%KV_TEST_A%"), q("%KV_TEST_A%")), q("xalphayalpha"));
    EXPECT_EQ(ReplaceEnvVar(q("x%KV_TEST_B%"), q("%KV_TEST_B%")), q("x%KV_TEST_B%"));
    // An empty value is treated like a missing variable: the placeholder stays in the text.
    EXPECT_EQ(ReplaceEnvVar(q("x%KV_TEST_EMPTY%"), q("%KV_TEST_EMPTY%")), q("x%KV_TEST_EMPTY%"));
    // A doubled percent sign inside the placeholder stands for one in the name, so this looks up
    // KV_TEST_%P.
    EXPECT_EQ(ReplaceEnvVar(q("[%KV_TEST_%%P%]"), q("%KV_TEST_%%P%")), q("[pct]"));

    // The scan uses up both percent signs of the first placeholder. KV_TEST_B is then left without
    // an opening sign and stays plain text, and the next pair encloses KV_TEST_C.
    EXPECT_EQ(ReplaceEnvVars(q("%KV_TEST_A%KV_TEST_B%KV_TEST_C%")), q("alphaKV_TEST_B%KV_TEST_A%"));
    EXPECT_EQ(ReplaceEnvVars(q("%KV_TEST_A%/%KV_TEST_B%/%kv_test_a%")), q("alpha/%KV_TEST_B%/alpha"));
    EXPECT_EQ(ReplaceEnvVars(q("100% sure")), q("100% sure"));
    EXPECT_EQ(ReplaceEnvVars(QString()), QString());
}

TEST(StringUtils, PluralTexts)
{
    // Fixes the thousands separator to the comma the expected texts contain.
    LocaleScope scope(QLocale::c());
    const QString zero = q("no files");
    const QString one = q("one file %u");
    const QString many = q("%u files");
    struct Row {
        QString zeroText;
        int n;
        bool thousand;
        const char *expected;
    };
    const Row rows[] = {
        {zero, 1, false, "one file %u"},   // unformatted
        {zero, 0, false, "no files"},
        {QString(), 0, false, "0 files"},
        {zero, 5, false, "5 files"},
        {zero, 12345, true, "12,345 files"},
        {zero, 12345, false, "12345 files"},
        {zero, 9999, true, "9999 files"},
        {zero, 10000, true, "10,000 files"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.n);
        // For 1 the singular text is returned as it is, placeholder included. For 0 the zero text
        // is used unless it is empty, in which case the plural text is formatted with 0. Grouping
        // starts at 10000, so 9999 stays unseparated even when it is requested.
        EXPECT_EQ(FormatPlural(row.zeroText, one, many, row.n, row.thousand), q(row.expected));
    }
    EXPECT_EQ(FormatPlural(zero, one, q("%d files"), 5), q("5 files"));
    EXPECT_EQ(FormatPlural(zero, one, q("%d files"), 50000, true), q("50,000 files"));
    // A placeholder that does not fit the number yields a readable error text instead of an
    // exception.
    EXPECT_EQ(FormatPlural(zero, one, q("%s files"), 5), q("Format error: %s files"));

    const QString oneFmt = q("1 file in %s");
    const QString manyFmt = q("%u files in %s");
    // The singular text receives just the string, while the plural text receives the number first
    // and the string second.
    EXPECT_EQ(FormatPluralStr(zero, oneFmt, manyFmt, 1, q("/a")), q("1 file in /a"));
    EXPECT_EQ(FormatPluralStr(zero, oneFmt, manyFmt, 0, q("/a")), q("no files"));
    EXPECT_EQ(FormatPluralStr(QString(), oneFmt, manyFmt, 0, q("/a")), q("0 files in /a"));
    EXPECT_EQ(FormatPluralStr(zero, oneFmt, manyFmt, 20000, q("/a"), true), q("20,000 files in /a"));
    // Numbered placeholders let a text reverse that order, which translations may need: 0 is the
    // number and 1 the string.
    EXPECT_EQ(FormatPluralStr(zero, oneFmt, q("%1:s holds %0:u"), 3, q("/a")), q("/a holds 3"));

    EXPECT_EQ(FormatQuantity(q("file"), q("files"), 1), q("1 file"));
    EXPECT_EQ(FormatQuantity(q("file"), q("files"), 0), q("0 files"));
    // Anything other than 1 takes the plural, negative numbers included.
    EXPECT_EQ(FormatQuantity(q("file"), q("files"), -4), q("-4 files"));
    EXPECT_EQ(FormatQuantity(q("file"), q("files"), 123456, true), q("123,456 files"));
    EXPECT_EQ(FormatQuantity(q("file"), q("files"), 123456, false), q("123456 files"));
    EXPECT_EQ(FormatQuantity(q("file"), q("files"), 9999, true), q("9999 files"));
}

TEST(StringUtils, PluralTextsUseTheLocaleSeparator)
{
    LocaleScope scope(QLocale(QLocale::German, QLocale::Germany));
    // The grouping character follows the current locale, so the comma of the previous test becomes
    // a point.
    EXPECT_EQ(FormatPlural(QString(), q("x"), q("%u Dateien"), 12345, true), q("12.345 Dateien"));
    EXPECT_EQ(FormatQuantity(q("Datei"), q("Dateien"), 1234567, true), q("1.234.567 Dateien"));
}

TEST(StringUtils, QuickSortArray)
{
    struct Record {
        int key;
        // Remembers the original index, so that records with equal keys can still be told apart
        // after sorting.
        int order;
    };
    const auto byKey = [](const void *a, const void *b) {
        return static_cast<const Record *>(a)->key < static_cast<const Record *>(b)->key;
    };
    // A fixed seed gives the same data in each run. With 50 possible keys, the larger arrays
    // contain many equal ones.
    std::mt19937 rng(7);
    for (int count : {0, 1, 2, 3, 10, 257, 5000}) {
        SCOPED_TRACE(count);
        std::vector<Record> data(count);
        for (int i = 0; i < count; ++i)
            data[i] = {int(rng() % 50), i};
        std::vector<Record> expected = data;
        QuickSortArray(data.data(), count, sizeof(Record), byKey);
        ASSERT_TRUE(std::is_sorted(data.begin(), data.end(), [](const Record &a, const Record &b) { return a.key < b.key; }));
        // the same records, none lost or doubled
        std::vector<int> orders(count);
        std::transform(data.begin(), data.end(), orders.begin(), [](const Record &r) { return r.order; });
        // The index values are sorted before the comparison because records with equal keys may
        // end up in any order; what counts is that each index appears exactly once.
        std::sort(orders.begin(), orders.end());
        std::vector<int> all(count);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(orders, all);
    }

    // Already sorted, reversed and constant input of a large size must not exhaust the stack.
    for (int pattern = 0; pattern < 3; ++pattern) {
        SCOPED_TRACE(pattern);
        std::vector<qint64> v(200000);
        // These patterns are the worst case for a simple pivot choice, where each step splits off
        // a single element and the recursion would grow as deep as the array is long.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = pattern == 0 ? qint64(i) : pattern == 1 ? qint64(v.size() - i) : 5;
        QuickSortArray(v.data(), int(v.size()), sizeof(qint64), [](const void *a, const void *b) {
            return *static_cast<const qint64 *>(a) < *static_cast<const qint64 *>(b);
        });
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    }

    // A Less that is no strict order ("<=") gives no promise on the order, but the sort must
    // neither run off the array (guard elements around it stay untouched) nor lose elements.
    for (int pattern = 0; pattern < 3; ++pattern) {
        SCOPED_TRACE(pattern);
        constexpr int guard = -12345;
        // One guard at each end and 1000 elements between them; none of the patterns below
        // produces the guard value.
        std::vector<int> v(1002, guard);
        for (std::size_t i = 1; i + 1 < v.size(); ++i)
            v[i] = pattern == 0 ? 7 : pattern == 1 ? int(i % 3) : int(v.size() - i);
        std::vector<int> expected(v.begin() + 1, v.end() - 1);
        std::sort(expected.begin(), expected.end());
        // With "<=" equal elements each count as less than the other. A scan that relies on an
        // equal element to stop it would run past the end, so the call gets the inner range and
        // the guards show any step outside it.
        QuickSortArray(v.data() + 1, int(v.size()) - 2, sizeof(int), [](const void *a, const void *b) {
            return *static_cast<const int *>(a) <= *static_cast<const int *>(b);
        });
        EXPECT_EQ(v.front(), guard);
        EXPECT_EQ(v.back(), guard);
        // Sorted again here because such a comparison promises no order; the two ranges have to
        // hold the same values equally often.
        std::vector<int> sorted(v.begin() + 1, v.end() - 1);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected);
    }

    int untouched[2] = {2, 1};
    // Without a comparison function the array is left as it is.
    QuickSortArray(untouched, 2, sizeof(int), nullptr);
    EXPECT_EQ(untouched[0], 2);
}

// Outer quotes are removed only as a pair, and doubled quotes inside become single. A lone quote
// cannot be both the opening and the closing one, so it is returned unchanged.
TEST(StringUtils, UnquoteTextReversesQuoteIfContains)
{
    const struct {
        const char *in, *out;
    } rows[] = {
        {"\"a b\"", "a b"}, {"\"say \"\"hi\"\"\"", "say \"hi\""}, {"plain", "plain"},
        {"\"", "\""},       {"\"open", "\"open"},                 {"", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(UnquoteText(QString::fromLatin1(r.in)), QString::fromLatin1(r.out));
    }
    // "none" contains no blank and is not quoted in the first place, so the loop also covers text
    // that passes through both calls unchanged.
    for (const char *s : {"a b", "x\"y z", "none"})
        EXPECT_EQ(UnquoteText(QuoteIfContains(QString::fromLatin1(s), QStringLiteral(" "))), QString::fromLatin1(s));
}

TEST(StringUtils, CommaTextListsRoundTrip)
{
    const QStringList items = {"DOC", "a b", "x,y", "q\"t", "<ohne>"};
    const QString text = ListToCommaText(items);
    // Items containing a blank, a comma or a quote are quoted. The blank has to be included
    // because the reader splits at unquoted blanks, as the "a b,c" case below shows.
    EXPECT_EQ(text, QStringLiteral("DOC,\"a b\",\"x,y\",\"q\"\"t\",<ohne>"));
    EXPECT_EQ(CommaTextToList(text), items);
    EXPECT_EQ(CommaTextToList(QStringLiteral("a b,c")), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(CommaTextToList(QString()).isEmpty());
    // An empty list and an empty text correspond to each other in both directions.
    EXPECT_EQ(ListToCommaText({}), QString());
}
