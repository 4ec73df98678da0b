// The line index against the whole-text decoder on the same bytes, on a generated log larger than
// the pieces its passes map, and on files that cannot be read, grow or shrink while indexed.
#include "ui/viewer/LineIndex.h"
#include "ui/viewer/ShowMemo.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Goes by BlockCount(), not LineCount(): "a\nb\n" counts as 2 lines, but the index must hold a
// third, empty block for the join to give back the final break.
QString joined(const TLineIndex &index)
{
    QStringList lines;
    for (int i = 0; i < index.BlockCount(); ++i)
        lines.append(index.Line(i));
    return lines.join(u'\n');
}

// ASSERT_* returns from the enclosing void function only, so a failure here is recorded while the
// calling test goes on. Leaving the scope closes the file, which puts the bytes on disk before the
// index opens it.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Splits the code units by hand, so the bytes do not depend on the byte order of the host: ü
// (U+00FC) becomes FC 00 in little endian and 00 FC in big endian.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray out(bigEndian ? "\xFE\xFF" : "\xFF\xFE");
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

} // namespace

TEST(LineIndex, ReadsAsTheWholeTextDecoderDoes)
{
    // U+0A0A holds a '\n' byte in both of its UTF-16 bytes: no line break.
    const QString wideText = QString::fromUtf8("Grüße\r\nਊ line\r\nlast");
    // Text, code page and fallback are compared with DecodeTextBytes(); the line count and the
    // CRLF flag are written out here. Bytes that contain zeros need an explicit length, because
    // the constructor for C strings stops at the first zero. Literals are split after a hex escape
    // where the next letter would be read as another hex digit.
    const struct {
        const char *name;
        QByteArray bytes;
        int codePage;
        int lines;
        bool crlf;
    } rows[] = {
        {"empty", QByteArray(), 0, 0, false},
        {"one line break", QByteArray("\n"), 0, 1, false},
        {"final line break", QByteArray("a\nb\n"), 0, 2, false},
        {"no final line break", QByteArray("a\nb"), 0, 2, false},
        {"crlf", QByteArray("a\r\nb\r\n\r\nc"), 0, 4, true},
        {"a lone cr stays", QByteArray("a\rb\nc\r"), 0, 2, false},
        {"utf-8 mark", QByteArray("\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F\r\nx\r\n"), 0, 2, true},
        {"only the mark", QByteArray("\xEF\xBB\xBF"), 0, 0, false},
        {"utf-8 mark, bytes that are not utf-8: ansi", QByteArray("\xEF\xBB\xBF" "a\xFC\n"), 0, 1, false},
        {"no mark, not utf-8: ansi", QByteArray("gr\xFC\xDF\nzwei\n"), 0, 2, false},
        {"a sequence cut by the line break", QByteArray("a\xC3\nb\n"), 0, 2, false},
        {"zero bytes", QByteArray("a\0b\n\0\0c\n", 8), 0, 2, false},
        {"utf-16 le", utf16(wideText, false), 0, 3, true},
        {"utf-16 be", utf16(wideText, true), 0, 3, true},
        {"chosen code page", QByteArray("Gr\x81\xE1" "e\r\n"), 437, 1, true},
        {"chosen code page skips its mark", QByteArray("\xEF\xBB\xBFx\ny"), Utf8CodePage, 2, false},
        {"chosen utf-8 that is not: ansi", QByteArray("\xFF\xFF\n"), Utf8CodePage, 1, false},
        {"chosen utf-16 on an 8-bit text", QByteArray("ab\ncd\n"), Utf16LeCodePage, 1, false},
    };
    QTemporaryDir tmp;
    const QString name = tmp.filePath(QStringLiteral("t.log"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const TLoadedText whole = DecodeTextBytes(row.bytes, row.codePage, true);
        writeFile(name, row.bytes);
        TLineIndex index;
        ASSERT_TRUE(index.Open(name, row.codePage)) << index.ErrorText().toStdString();
        EXPECT_EQ(joined(index), whole.Text);
        // The count is checked against the decoded text and against the table, so an error shared
        // by the index and TextLineCount() still shows.
        EXPECT_EQ(index.LineCount(), TextLineCount(whole.Text));
        EXPECT_EQ(index.LineCount(), row.lines);
        EXPECT_EQ(index.CodePage(), whole.CodePage);
        EXPECT_EQ(index.Fallback(), whole.Fallback);
        EXPECT_EQ(index.CrLf(), row.crlf);
        TLineIndex memory;
        // The same bytes given from memory must read like the file.
        memory.SetBytes(row.bytes, row.codePage);
        EXPECT_EQ(joined(memory), whole.Text);
    }
}

TEST(LineIndex, LargeLogAcrossThePiecesItIsReadIn)
{
    // About 20 MB: the passes map 8 MiB at a time, so lines straddle pieces; one line of 300 KiB
    // lies across the first piece boundary.
    QTemporaryDir tmp;
    const QString name = tmp.filePath(QStringLiteral("large.log"));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBF");
    // 10 bytes of prefix, 307,200 of 'x' and 2 of line break: 307,212 bytes.
    const QByteArray longLine = "  Copied: " + QByteArray(300 << 10, 'x') + "\r\n";
    int lines = 0;
    int longAt = -1;
    while (f.size() < (20 << 20)) {
        // The long line starts just past 8,286,208 bytes, 100 KiB before the 8 MiB boundary, and
        // so ends about 200 KiB behind it. The test on longAt writes it a single time.
        if (longAt < 0 && f.size() > (8 << 20) - (100 << 10)) {
            longAt = lines++;
            f.write(longLine);
            continue;
        }
        f.write(QByteArray("  Copied: /home/ada/Documents/file-") + QByteArray::number(lines) + ".odt\r\n");
        // The extra line takes a number of its own: at 9999 the file line is followed by
        // "locked-10000", and the next pass starts with 10001. Without the second increment the
        // expected count would fall behind the file.
        if (lines % 10000 == 9999)
            f.write(QByteArray("  *** (1) B: locked-") + QByteArray::number(++lines) + ".db\r\n");
        ++lines;
    }
    f.write("end without line break");
    ++lines;
    f.close();

    TLineIndex index;
    ASSERT_TRUE(index.Open(name, 0));
    EXPECT_EQ(index.CodePage(), Utf8CodePage);
    EXPECT_TRUE(index.CrLf());
    ASSERT_EQ(index.LineCount(), lines);
    // The text ends without a line break, so there is no empty block after the last line and both
    // counts agree.
    ASSERT_EQ(index.BlockCount(), lines);
    EXPECT_EQ(index.Line(0), "  Copied: /home/ada/Documents/file-0.odt");
    EXPECT_EQ(index.Line(lines - 1), "end without line break");
    // Line() leaves out the two bytes of the line break; the rest is ASCII, one character per
    // byte.
    EXPECT_EQ(index.Line(longAt).size(), longLine.size() - 2);
    EXPECT_GE(index.LongestLineBytes(), longLine.size());

    // Downward and upward scans meet every line once, in order, with the same text as Line().
    int expected = 0;
    (void)index.ScanLines(0, false, [&](int line, const QString &text) {
        EXPECT_EQ(line, expected);
        // Comparing a sample keeps the run short; the long line and the last line are in it
        // because they are the special cases.
        if (line == longAt || line == lines - 1 || line % 4999 == 0) {
            EXPECT_EQ(text, index.Line(line));
        }
        ++expected;
        // False lets the scan go on; a visitor that returns true ends it, and ScanLines() returns
        // that line.
        return false;
    });
    EXPECT_EQ(expected, lines);
    // Scanning upward from the end gives the last "locked-" line, so the downward scan that starts
    // right behind it must return -1.
    const int last = index.ScanLines(lines - 1, true, [](int, const QString &text) { return text.contains("locked-"); });
    ASSERT_GT(last, 0);
    EXPECT_TRUE(index.Line(last).startsWith("  *** "));
    EXPECT_EQ(index.ScanLines(last + 1, false, [](int, const QString &text) { return text.contains("locked-"); }), -1);
    EXPECT_EQ(index.ScanLines(0, false, [](int, const QString &text) { return text.endsWith("x"); }), longAt);
}

TEST(LineIndex, UnreadableGrowingAndShrinkingFiles)
{
    QTemporaryDir tmp;
    TLineIndex index;
    EXPECT_FALSE(index.Open(tmp.filePath(QStringLiteral("missing.log")), 0));
    EXPECT_FALSE(index.ErrorText().isEmpty());
    // A failed Open() leaves one empty block and no lines, so Line(0) can still be asked for.
    EXPECT_EQ(index.BlockCount(), 1);
    EXPECT_EQ(index.LineCount(), 0);
    EXPECT_TRUE(index.Line(0).isEmpty());
    EXPECT_FALSE(index.Open(tmp.path(), 0));  // a folder
    EXPECT_FALSE(index.ErrorText().isEmpty());

    const QString name = tmp.filePath(QStringLiteral("run.log"));
    writeFile(name, "first\r\nsecond\r\n");
    ASSERT_TRUE(index.Open(name, 0));
    EXPECT_EQ(index.LineCount(), 2);
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("third\r\n");
    // Without the flush the added line could still sit in the buffer of f when the index opens the
    // file again.
    f.flush();
    // Growth does not count as shrinking: the part that was indexed is still there.
    EXPECT_FALSE(index.Shrunk());
    ASSERT_TRUE(index.Open(name, 0));  // a reload sees what was added
    EXPECT_EQ(index.LineCount(), 3);
    EXPECT_EQ(index.Line(2), "third");
    // Cut short behind its back: the mapped tail is gone, and the index reads nothing rather than
    // touching it.
    ASSERT_TRUE(f.resize(0));
    EXPECT_TRUE(index.Shrunk());
    EXPECT_TRUE(index.Line(2).isEmpty());
    // The visitor would accept whatever line it gets, so -1 means that it was given none.
    EXPECT_EQ(index.ScanLines(0, false, [](int, const QString &) { return true; }), -1);
}
