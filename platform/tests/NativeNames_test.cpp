/*
 * Pins down how file names pass between raw bytes and QString without loss, and how they are shown
 * in logs. Bytes that are not valid UTF-8 are decoded to lone low surrogates, which encoding turns
 * back into the same bytes. The tests check that round trip, then a comparison that must agree
 * with encoding the name, and last the printable form, which takes decoded names as input.
 */
#include "platform/NativeNames.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Spaced hex keeps failure messages readable when the bytes are not valid text.
std::string hex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toStdString();
}

} // namespace

TEST(NativeNames, EveryByteStringComesBackUnchanged)
{
    struct Row {
        const char *what;
        QByteArray bytes;
        QString name;  // as decoded
    };
    // A byte b that can't be decoded becomes U+DC00 + b, so 0xE9 gives U+DCE9. Each byte of a bad
    // sequence is escaped on its own, and decoding resumes at the next valid one. The bytes ED B2
    // 80 would spell U+DC80 itself; they are escaped as three units, since otherwise they would
    // come back as the single byte 0x80.
    const Row rows[] = {
        {"ASCII", "plain.txt", QStringLiteral("plain.txt")},
        {"UTF-8", "\xC3\x9C" "bersicht \xE2\x82\xAC \xF0\x9F\x98\x80", QString::fromUtf8("Übersicht € 😀")},
        {"Latin-1 byte", "caf\xE9.txt", QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".txt")},
        {"0xFF and 0x80", "\xFF\x80", QString(QChar(0xDCFF)) + QChar(0xDC80)},
        {"cut sequence", "\xE9\x81x", QString(QChar(0xDCE9)) + QChar(0xDC81) + QLatin1Char('x')},
        {"overlong slash", "\xC0\xAF", QString(QChar(0xDCC0)) + QChar(0xDCAF)},
        {"encoded surrogate", "\xED\xB2\x80", QString(QChar(0xDCED)) + QChar(0xDCB2) + QChar(0xDC80)},
        {"beyond Unicode", "\xF4\x90\x80\x80", QString(QChar(0xDCF4)) + QChar(0xDC90) + QChar(0xDC80) + QChar(0xDC80)},
        {"UTF-8 after a bad byte", "\xE9\xC3\xA9", QString(QChar(0xDCE9)) + QChar(0xE9)},
        {"replacement character", "a\xEF\xBF\xBD\xE9", QStringLiteral("a") + QChar(0xFFFD) + QChar(0xDCE9)},
        {"bad byte past the first eight", "abcdefghij\xE9", QStringLiteral("abcdefghij") + QChar(0xDCE9)},
        {"empty", "", QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = decodeFileName(row.bytes);
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(encodeFileName(name), row.bytes) << hex(encodeFileName(name));
        // toUtf8() can't restore an escaped byte, so its result differs from the original bytes
        // just when the name holds one. That gives the expected answer without another column.
        EXPECT_EQ(holdsEscapedBytes(name), row.name.toUtf8() != row.bytes);
    }
    // All 256 byte values, alone and after a lead byte.
    for (int b = 1; b < 256; ++b) {
        // 0xE2 opens a three-byte sequence that "z" can't complete. For b = 0x82, the bytes E2 82
        // 7A are a cut sequence followed by a letter.
        for (const QByteArray &bytes : {QByteArray(1, char(b)), QByteArray("\xE2") + char(b) + "z"}) {
            SCOPED_TRACE(hex(bytes));
            EXPECT_EQ(encodeFileName(decodeFileName(bytes)), bytes);
        }
    }
    // A lone surrogate no listing gives has no byte of its own.
    EXPECT_EQ(encodeFileName(QString(QChar(0xD800))), QByteArray("\xEF\xBF\xBD"));
}

TEST(NativeNames, EncodedNameIsRecognisedWithoutBuildingIt)
{
    struct Row {
        const char *what;
        QByteArray native;
        QString name;
        bool same;
    };
    const QString latin1Pair = QString(QChar(0xC3)) + QChar(0xA9);  // "Ã©", whose Latin-1 bytes are UTF-8 "é"
    // Several rows pair values of equal length or with a common start, where a shortcut could
    // answer too early: "abc" against "ab" plus U+00E9 has three units on both sides, and "/a/b"
    // is only the beginning of "/a/bc".
    const Row rows[] = {
        {"ASCII path", "/home/u/source/d000/f00000.txt", QStringLiteral("/home/u/source/d000/f00000.txt"), true},
        {"ASCII, one letter differs", "/home/u/source/d000/f00001.txt", QStringLiteral("/home/u/source/d000/f00000.txt"), false},
        {"ASCII, shorter", "/a/b", QStringLiteral("/a/bc"), false},
        {"empty", "", QString(), true},
        {"empty against a name", "", QStringLiteral("a"), false},
        {"UTF-8", "/d/\xC3\xA9t\xC3\xA9", QString::fromUtf8("/d/été"), true},
        {"UTF-8 against its Latin-1 reading", "\xC3\xA9", latin1Pair, false},
        {"Latin-1 byte against the letter", "caf\xE9", QString::fromUtf8("café"), false},
        {"escaped byte", "caf\xE9", QStringLiteral("caf") + QChar(0xDCE9), true},
        {"UTF-8 past the first eight bytes", "/home/u/source/\xC3\xA9", QString::fromUtf8("/home/u/source/é"), true},
        {"ASCII bytes against a non-ASCII name", "abc", QStringLiteral("ab") + QChar(0xE9), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(isEncodedName(row.native, row.name), row.same);
        // Ties the shortcut to its definition: it must give the same answer as encoding the name
        // and comparing the bytes.
        EXPECT_EQ(isEncodedName(row.native, row.name), encodeFileName(row.name) == row.native);
    }
}

TEST(NativeNames, LogTextShowsControlCharactersAndBadBytes)
{
    struct Row {
        QString in;
        QString out;
    };
    const Row rows[] = {
        {QStringLiteral("plain name.txt"), QStringLiteral("plain name.txt")},
        {QStringLiteral("a\r\n  ==> End: x\n  Status: OK"), QStringLiteral("a\\r\\n  ==> End: x\\n  Status: OK")},
        {QStringLiteral("tab\there\x01\x1b[31m\x7f"), QStringLiteral("tab\\there\\x01\\x1b[31m\\x7f")},
        {decodeFileName(QByteArray("caf\xE9")), QStringLiteral("caf\\xe9")},
        {QString::fromUtf8("Übersicht € 😀"), QString::fromUtf8("Übersicht € 😀")},
        {QString(QChar(0x85)) + QChar(0x2028), QStringLiteral("\\u0085\\u2028")},
        {QString(QChar(0xD800)), QStringLiteral("\\ud800")},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\slash")},
    };
    for (const Row &row : rows) {
        // Labels the row with the expected text, since the input may hold raw control characters.
        SCOPED_TRACE(row.out.toStdString());
        EXPECT_EQ(printableText(row.in), row.out);
    }
}
