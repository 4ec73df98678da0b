/*
 * Checks the free functions that work on whole zip archives: name and extension tests, code page
 * conversion, reading the first local header, counting entries and segments, and copying, renaming
 * or deleting an archive with its segments. Inputs are built in a temporary folder or an in-memory
 * buffer, mostly with the header structs' own write(). Two tests run the zip command through sh
 * instead and need it installed. The file routines report failure as a nonzero code, while
 * GetZipSegmentCount raises EZipError for a last part it cannot open.
 */
#include "copyengine/ArchiveFiles.h"

#include "copyengine/ZipFormat.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace kv;
using namespace kvtest;

TEST(ArchiveFiles, ExtensionTests)
{
    EXPECT_TRUE(IsZipFile("/b/x.ZIP"));
    EXPECT_TRUE(IsGzFile("a.gz"));
    // The whole extension has to match: ".gze" begins with ".gz" but is a kind of its own.
    EXPECT_FALSE(IsGzFile("a.gze"));
    EXPECT_TRUE(IsGzeFile("a.GZE"));
    EXPECT_TRUE(IsEncFile("a.enc"));
    EXPECT_FALSE(IsZipFile("zip"));
}

TEST(ArchiveFiles, OemAndAnsiTables)
{
    // Being in code page 437 is not enough for IsOemName: "á" (0xA0) and "ª" (0xA6) have a place
    // there and are still refused, as are "§" and "¶", which sit in the control range.
    const struct {
        const char16_t *name;
        bool oem;
    } rows[] = {{u"Ü", true}, {u"€", false}, {u"§", false}, {u"¶", false}, {u"á", false},
                {u"ª", false}, {u"plain.txt", true}, {u"Grüße", true}, {u"\u0085", false}};
    for (const auto &row : rows) {
        const QString name = QString::fromUtf16(row.name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(IsOemName(name), row.oem);
    }
    EXPECT_TRUE(IsAnsiName(QString::fromUtf16(u"§á")));
    EXPECT_FALSE(IsAnsiName(QString::fromUtf16(u"€")));
    EXPECT_EQ(AnsiToOemName(QByteArray("\xDC")), QByteArray("\x9A"));
    // The two tables are not inverse to each other. "§" is written as 0x15, but both 0x15 and 0xF5
    // read back as 0xA7; "¶" likewise comes from 0x14 and 0xF4.
    EXPECT_EQ(AnsiToOemName(QByteArray("\xA7\xB6")), QByteArray("\x15\x14"));
    EXPECT_EQ(OemToAnsiName(QByteArray("\x15\x14")), QByteArray("\xA7\xB6"));
    EXPECT_EQ(OemToAnsiName(QByteArray("\xB3\xF4\xF5\x9F")), QByteArray("\xA6\xB6\xA7\xD7"));
    // Every OEM name survives the trip through both tables.
    for (int c = 0xA0; c < 0x100; ++c) {
        const QString s{QChar(char16_t(c))};
        // Characters that IsOemName refuses carry no promise of a lossless round trip, so they are
        // left out.
        if (!IsOemName(s))
            continue;
        SCOPED_TRACE(c);
        EXPECT_EQ(FromAnsi(OemToAnsiName(AnsiToOemName(ToAnsi(s)))), s);
    }
    // 0x80 tells Windows-1252 from Latin-1, where that byte would be a control character.
    EXPECT_EQ(FromAnsi("\x80"), QString::fromUtf16(u"€"));
    EXPECT_EQ(ToAnsi(QString::fromUtf16(u"€")), QByteArray("\x80"));
}

TEST(ArchiveFiles, SegmentNames)
{
    // The segment index counts from 0 and the extension from 1, with at least two digits: 8 gives
    // z09, 99 gives z100.
    EXPECT_EQ(ZipSegmentName("/d/x.zip", 0), QString("/d/x.z01"));
    EXPECT_EQ(ZipSegmentName("/d/x.zip", 8), QString("/d/x.z09"));
    EXPECT_EQ(ZipSegmentName("/d/x.zip", 99), QString("/d/x.z100"));
    // The dot in the folder name must not be taken for the start of an extension; a file without
    // one gets the segment extension appended.
    EXPECT_EQ(ZipSegmentName("/d.v/x", 0), QString("/d.v/x.z01"));
}

TEST(ArchiveFiles, ReadsTheFirstLocalHeaderOfAZipWrittenByZip)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("src/sub/a.txt"), QByteArray("hello ").repeated(100));
    const ToolResult r = runTool("sh", {"-c", QString("cd '%1/src' && zip -q -r ../one.zip sub/a.txt").arg(dir.path())});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(dir.filePath("one.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(GetZipEntryCount(&f), 1);
    // Counting looks at the end of the file but puts the position back, and the header read that
    // follows relies on starting at 0.
    EXPECT_EQ(f.pos(), 0);
    TZipFileInfo info;
    ASSERT_TRUE(ReadZipLocalHeader(&f, info));
    EXPECT_EQ(info.Filename, QString("sub/a.txt"));
    EXPECT_EQ(info.Method, 8);
    // "hello " is 6 bytes, repeated 100 times.
    EXPECT_EQ(info.USize, 600);
    EXPECT_EQ(info.KeyMode, 0);
    f.skip(info.CSize); // the header left the file at the entry's data
    // With a single entry, the central directory signature follows directly after the compressed
    // data, so landing on it proves both CSize and the position the header read left.
    EXPECT_EQ(f.read(4), QByteArray("PK\x01\x02"));
    EXPECT_EQ(GetZipSegmentCount(dir.filePath("one.zip")), 0);
    EXPECT_EQ(GetZipArchiveSize(dir.filePath("one.zip")), QFileInfo(dir.filePath("one.zip")).size());
    // Starts at a value other than 0 to show that the output is reset even when the function
    // returns false.
    int keyMode = 5;
    EXPECT_FALSE(GetZipCryptInfo(dir.filePath("one.zip"), keyMode));
    EXPECT_EQ(keyMode, 0);
}

TEST(ArchiveFiles, MalformedInputIsRejected)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("src/a.txt"), "data");
    ASSERT_EQ(runTool("sh", {"-c", QString("cd '%1/src' && zip -q -z ../c.zip a.txt").arg(dir.path())},
                      "a comment\n.\n").exitCode, 0);
    QFile withComment(dir.filePath("c.zip"));
    ASSERT_TRUE(withComment.open(QIODevice::ReadOnly));
    // The comment follows the end record, so that record is no longer the last 22 bytes; the count
    // is then given as -1.
    EXPECT_EQ(GetZipEntryCount(&withComment), -1);

    TLocalFileHeader lh;
    lh.name = "name.txt";
    // The AES block holds version 2, "AE", strength 3 and method 8. The literal is split because
    // "\x00AE" would be read as one hex escape, and the length 7 is passed because of the zero
    // bytes. The second subfield claims 0x50 bytes and has none.
    lh.extra = MakeZipExtra(ZipExtraAes, QByteArray("\x02\x00" "AE\x03\x08\x00", 7))
               + QByteArray("\x01\x00\x50\x00", 4); // a subfield that runs past the end
    const QByteArray whole = lh.write();
    // The fixed part of a local header is 30 bytes and the name 8, so the cuts fall before and
    // inside the fixed part, inside the name (35) and one byte before the end of the extra field.
    for (qsizetype cut : {qsizetype(0), qsizetype(10), qsizetype(29), qsizetype(35), whole.size() - 1}) {
        SCOPED_TRACE(cut);
        QBuffer b;
        b.setData(whole.left(cut));
        b.open(QIODevice::ReadOnly);
        TZipFileInfo info;
        EXPECT_FALSE(ReadZipLocalHeader(&b, info));
    }
    QBuffer b;
    b.setData(whole);
    b.open(QIODevice::ReadOnly);
    TZipFileInfo info;
    ASSERT_TRUE(ReadZipLocalHeader(&b, info));
    EXPECT_EQ(info.KeyMode, 3); // the walk kept the AES block before the broken one

    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    EXPECT_EQ(GetZipEntryCount(&empty), -1);
}

TEST(ArchiveFiles, OemNameWithSectionSignReadsBack)
{
    TLocalFileHeader lh;
    // Split so that the "1" does not become part of the hex escape. Reading accepts 0x15 as "§"
    // although IsOemName refuses that character.
    lh.name = QByteArray("\x15" "1.txt");
    QBuffer b;
    b.setData(lh.write());
    b.open(QIODevice::ReadOnly);
    TZipFileInfo info;
    ASSERT_TRUE(ReadZipLocalHeader(&b, info));
    EXPECT_EQ(info.Filename, QString::fromUtf16(u"§1.txt"));
}

TEST(ArchiveFiles, SplitArchiveDeleteCopyRename)
{
    QTemporaryDir dir;
    const QString zip = dir.filePath("set.zip");
    // Two segment files and a last part whose end record says it is disk 2.
    TEndOfCentralDir end;
    // Disk numbers count from 0: a last part on disk 2 has two segments before it.
    end.thisDisk = 2;
    end.directoryDisk = 2;
    writeFile(ZipSegmentName(zip, 0), "seg0");
    writeFile(ZipSegmentName(zip, 1), "segment1");
    writeFile(zip, end.write());
    EXPECT_EQ(GetZipSegmentCount(zip), 2);
    // An end record without a comment is 22 bytes; the segments add 4 and 8.
    EXPECT_EQ(GetZipArchiveSize(zip), 4 + 8 + 22);

    const QString copy = dir.filePath("copy.zip");
    EXPECT_EQ(CopyZipArchive(zip, copy), 0);
    EXPECT_EQ(readFile(dir.filePath("copy.z02")), QByteArray("segment1"));
    EXPECT_EQ(readFile(copy), end.write());
    // Hidden is needed in the filter, since temporary names begin with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".kvtmp").size(), 0);

    const QString moved = dir.filePath("moved.zip");
    EXPECT_EQ(RenameZipArchive(zip, moved, 0), 0);
    EXPECT_FALSE(QFile::exists(zip));
    EXPECT_EQ(readFile(dir.filePath("moved.z01")), QByteArray("seg0"));
    EXPECT_EQ(RenameZipArchive(zip, moved, 0), 2); // gone

    EXPECT_EQ(DeleteZipArchive(moved), 0);
    EXPECT_FALSE(QFile::exists(moved));
    EXPECT_FALSE(QFile::exists(dir.filePath("moved.z01")));
    EXPECT_FALSE(QFile::exists(dir.filePath("moved.z02")));
    // Deleting an archive that is already gone counts as success, whereas copying it gives 2.
    EXPECT_EQ(DeleteZipArchive(moved), 0);
    EXPECT_EQ(CopyZipArchive(moved, copy), 2);
}

TEST(ArchiveFiles, RenameStopsAtTheFirstFailingPart)
{
    QTemporaryDir dir;
    const QString zip = dir.filePath("a.zip");
    writeFile(zip, TEndOfCentralDir().write());
    writeFile(dir.filePath("taken.zip"), "already here");
    // The target exists: the rename fails with a code and the source stays.
    EXPECT_NE(RenameZipArchive(zip, dir.filePath("taken.zip"), 0), 0);
    EXPECT_TRUE(QFile::exists(zip));
    EXPECT_EQ(readFile(dir.filePath("taken.zip")), QByteArray("already here"));
}

TEST(ArchiveFiles, SegmentCountOfDamagedAndUnreadableArchives)
{
    QTemporaryDir dir;
    TEndOfCentralDir deferring;
    // This value marks the 16-bit field as too small for the real count.
    deferring.totalEntries = Zip16Max; // the zip64 records decide
    struct Row {
        const char *what;
        QByteArray bytes;
        int segments;
    };
    auto zip64 = [&](quint32 disks) {
        TZip64Locator locator;
        locator.totalDisks = disks;
        return locator.write() + deferring.write();
    };
    // The segment count is the locator's disk total less the last part: 3 gives 2. A total of 0
    // must not wrap below zero, and a huge one is capped at 65535, which bounds any loop over
    // segments.
    const Row rows[] = {
        {"no end record", QByteArray(40, 'x'), 0},
        {"zip64, three disks", zip64(3), 2},
        {"zip64, no disk", zip64(0), 0},
        {"zip64, absurd disk count", zip64(0xFFFFFFFF), 65535},
        {"zip64 without locator", deferring.write(), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString zip = dir.filePath("d.zip");
        writeFile(zip, row.bytes);
        EXPECT_EQ(GetZipSegmentCount(zip), row.segments);
    }
    EXPECT_EQ(GetZipSegmentCount(dir.filePath("missing.zip")), 0);

    // A last part that exists but cannot be opened (here: a folder) raises the open error, and
    // the whole-archive routines report it without touching the segments.
    const QString folder = dir.filePath("folder.zip");
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(ZipSegmentName(folder, 0), "segment");
    EXPECT_THROW((void)GetZipSegmentCount(folder), EZipError);
    // Only failure is checked, not a particular code.
    EXPECT_NE(DeleteZipArchive(folder), 0);
    EXPECT_NE(CopyZipArchive(folder, dir.filePath("copy.zip")), 0);
    EXPECT_NE(RenameZipArchive(folder, dir.filePath("moved.zip"), 0), 0);
    EXPECT_EQ(readFile(ZipSegmentName(folder, 0)), QByteArray("segment"));
    EXPECT_FALSE(QFile::exists(dir.filePath("copy.zip")));
}

TEST(ArchiveFiles, CopyReplacesAnArchiveOnlyPartByPart)
{
    QTemporaryDir dir;
    const QString zip = dir.filePath("set.zip");
    TEndOfCentralDir end;
    end.thisDisk = 1;
    writeFile(ZipSegmentName(zip, 0), "new segment");
    writeFile(zip, end.write());
    const QString copy = dir.filePath("copy.zip");
    writeFile(ZipSegmentName(copy, 0), "old segment");
    writeFile(copy, "old last part");
    QFile(copy).setPermissions(QFileDevice::ReadOwner); // read-only parts are replaced too

    ASSERT_EQ(CopyZipArchive(zip, copy), 0);
    EXPECT_EQ(readFile(ZipSegmentName(copy, 0)), QByteArray("new segment"));
    EXPECT_EQ(readFile(copy), end.write());
    // The copy takes over the time stamp of its source.
    EXPECT_EQ(QFileInfo(copy).lastModified(), QFileInfo(zip).lastModified());

    // A segment that is gone ends the copy before the last part: the old one stays.
    writeFile(copy, "old last part");
    QFile::remove(ZipSegmentName(zip, 0));
    EXPECT_EQ(CopyZipArchive(zip, copy), 2);
    EXPECT_EQ(readFile(copy), QByteArray("old last part"));
    // What remains is set.zip, copy.zip and copy.z01; a leftover temporary file would make it
    // four.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(ArchiveFiles, RenameRetriesWithinOneBudgetOfAttempts)
{
    QTemporaryDir dir;
    const QString zip = dir.filePath("a.zip");
    const QString blocker = dir.filePath("b.zip");
    writeFile(zip, TEndOfCentralDir().write());
    writeFile(blocker, "in the way");

    // RetrySecs 1: 40 ms between attempts, 26 attempts in all, so about one second.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RenameZipArchive(zip, blocker, 1), 183); // ERROR_ALREADY_EXISTS
    // 26 attempts have 25 waits of 40 ms between them, 1000 ms in all; 20 ms are allowed for timer
    // inaccuracy.
    EXPECT_GE(timer.elapsed(), 25 * 40 - 20);

    // The way clears while the routine waits: a later attempt succeeds.
    std::thread clear([&] {
        // Attempts fall at about 0, 40, 80 and 120 ms, so the first ones still meet the blocker
        // and one soon after 150 ms gets through.
        QThread::msleep(150);
        QFile::remove(blocker);
    });
    EXPECT_EQ(RenameZipArchive(zip, blocker, 1), 0);
    // The thread uses blocker by reference and must be joined before its std::thread object is
    // destroyed, or the program terminates.
    clear.join();
    EXPECT_FALSE(QFile::exists(zip));
    EXPECT_EQ(readFile(blocker), TEndOfCentralDir().write());
}
