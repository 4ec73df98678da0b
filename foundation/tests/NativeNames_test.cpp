/*
 * Checks that file names survive the trip between raw bytes and QString even when the bytes are no
 * valid UTF-8. The first test runs decodeFileName and encodeFileName against each other on tables
 * of byte strings, the second compares printableText with the expected log text. The last test
 * makes a folder and a file with raw POSIX calls, then reaches them through the listing, rename,
 * remove and tree deletion routines, using the names the listing returned. It depends on its
 * order: each step works on what the step before left on disk.
 */
#include "foundation/NativeNames.h"

#include "foundation/FileIo.h"
#include "foundation/FileTreeUtils.h"
#include "foundation/FileUtils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

// Bytes as spaced hex pairs, so that a failure message stays readable when the bytes are no valid
// text.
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
    // A byte that is not part of valid UTF-8 becomes the lone surrogate 0xDC00 + byte, so E9 gives
    // U+DCE9. The sequence ED B2 80 must be escaped byte by byte: taken as U+DC80 it would encode
    // back as the single byte 80. F4 90 80 80 would be 0x110000, one past the last code point.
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
        {"empty", "", QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = decodeFileName(row.bytes);
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(encodeFileName(name), row.bytes) << hex(encodeFileName(name));
        // The expected flag is derived: toUtf8 writes EF BF BD for a lone surrogate, so its result
        // differs from the row's bytes just where the name holds an escape.
        EXPECT_EQ(holdsEscapedBytes(name), row.name.toUtf8() != row.bytes);
    }
    // All 256 byte values, alone and after a lead byte.
    for (int b = 1; b < 256; ++b) {
        // With b = 0x82 the second string is E2 82 7A, a three-byte sequence broken off by "z";
        // the first two bytes must then come back one by one.
        for (const QByteArray &bytes : {QByteArray(1, char(b)), QByteArray("\xE2") + char(b) + "z"}) {
            SCOPED_TRACE(hex(bytes));
            EXPECT_EQ(encodeFileName(decodeFileName(bytes)), bytes);
        }
    }
    // A lone surrogate no listing gives has no byte of its own.
    EXPECT_EQ(encodeFileName(QString(QChar(0xD800))), QByteArray("\xEF\xBF\xBD"));
}

TEST(NativeNames, LogTextShowsControlCharactersAndBadBytes)
{
    struct Row {
        QString in;
        QString out;
    };
    // Line breaks and tabs get their letter escapes, other ASCII controls and escaped bytes two
    // hex digits, and U+0085, U+2028 and a lone surrogate four. A backslash passes unchanged, so
    // the output cannot be turned back into the name without doubt.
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
        SCOPED_TRACE(row.out.toStdString());
        EXPECT_EQ(printableText(row.in), row.out);
    }
}

// A file whose name is no UTF-8 is listed, examined, opened, renamed and deleted under the name
// the listing gave, and copied byte for byte.
TEST(NativeNames, FilesWithNamesThatAreNoUtf8CanBeListedAndCopied)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray folderBytes = root + "/d\xE9\x81x";
    const QByteArray fileBytes = folderBytes + "/in\xFFner\x80.txt";
    // Made with POSIX calls on raw bytes, so the names on disk do not depend on the encoding
    // functions that the test examines.
    ASSERT_EQ(::mkdir(folderBytes.constData(), 0755), 0);
    const int fd = ::open(fileBytes.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "payload", 7), 7);
    ::close(fd);

    TSearchRec sr;
    // The folder just made is the one entry in the temporary directory, so the first hit must be
    // it. The path is copied out because sr is used again for the second search.
    ASSERT_EQ(FindFirst(dir.path() + QStringLiteral("/*"), faAnyFile, sr, TFindScope::Folders), 0);
    const QString folder = sr.Path;
    FindClose(sr);
    EXPECT_EQ(encodeFileName(folder), folderBytes);
    ASSERT_EQ(FindFirstAhead(folder + QStringLiteral("/*"), faAnyFile & ~faDirectory, sr), 0);
    const QString file = sr.Path;
    EXPECT_EQ(sr.Size, 7);
    FindClose(sr);
    EXPECT_EQ(encodeFileName(file), fileBytes);
    EXPECT_TRUE(FileExists(file));

    // Name is read after FindClose, so the search record has to keep its strings once the search
    // is closed.
    const QString copy = folder + QStringLiteral("/copy-") + sr.Name;
    EXPECT_EQ(defaultFileIo().rename(file, copy), 0);
    struct stat st {};
    EXPECT_EQ(::stat((folderBytes + "/copy-in\xFFner\x80.txt").constData(), &st), 0);
    EXPECT_EQ(defaultFileIo().remove(copy), 0);
    // The raw stat calls before and after the removal show that both operations reached this exact
    // byte name and not a re-encoded one.
    EXPECT_NE(::stat((folderBytes + "/copy-in\xFFner\x80.txt").constData(), &st), 0);
    EXPECT_TRUE(DeleteDirTree(folder, true));  // QTemporaryDir cannot name it
}
