/*
 * Writes zip archives with TZipWrite into a temporary folder and holds them against unzip, 7-Zip
 * and TZipRead. The usual path is source files from the fixture, entries added one by one, then
 * WriteDirectory, which gives the archive its final name, and Verify, which reads it back.
 * Failures are provoked by cancelling from the progress callback or another thread, by injected
 * I/O errors and by find data that does not match the file. After a failure the tests look at the
 * error code, ErrorFlag, Directory, FilePosition and the files left in the folder. Where a peer
 * tool is missing, the test or that part of it is skipped.
 */
#include "copyengine/ZipWrite.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZLibEx.h"
#include "copyengine/tests/CopyTestSupport.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace kv;
using kvtest::haveTool;
using kvtest::randomBytes;
using kvtest::readFile;
using kvtest::runTool;
using kvtest::SequentialDevice;
using kvtest::writeFile;
using kvtest::zipCode;

namespace {

// CRC-32 of the bytes Header's entry has stored in Zip (an archive in one file).
quint32 storedBytesCrc(const QString &Zip, const TPkHeader &Header)
{
    // Finds the data through the local header, because the name and extra lengths there decide
    // where the data starts, and the extra field of the central record can have another length. 0
    // stands for a header or data that could not be read in full.
    QFile file(Zip);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(Header.Offset))
        return 0;
    const QByteArray fixed = file.read(30);
    if (fixed.size() != 30)
        return 0;
    // Little-endian 16-bit field of the fixed part. The shift binds tighter than the or, so the
    // second byte becomes the high one.
    const auto u16 = [&](int at) { return quint8(fixed[at]) | quint8(fixed[at + 1]) << 8; };
    // Name length at 26 and extra length at 28: with a name of 8 bytes and an extra field of 11
    // the data begins 30 + 8 + 11 = 49 bytes after the header's offset.
    if (!file.seek(Header.Offset + 30 + u16(26) + u16(28)))
        return 0;
    const QByteArray data = file.read(Header.CSize);
    return data.size() == Header.CSize ? ZCrc32(0, data.constData(), data.size()) : 0;
}

// Each test gets a folder of its own, so archive names can repeat between tests. Sources lie below
// src() or a folder "d", and the archives beside them, where leftovers() looks for temporary
// names.
struct ZipWriteTest : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override { qputenv("LC_ALL", "C.UTF-8"); }
    QString src() const { return dir.filePath("src"); }
    QString path(const QString &name) const { return dir.filePath(name); }

    // A small tree with the kinds of entry that matter.
    void makeTree()
    {
        // The sizes are chosen for the writer's decisions: text that shrinks, random bytes that do
        // not, no data at all, and 19 and 20 bytes on either side of the limit between AE-2 and
        // AE-1. é and ä are in code page 437, the euro sign is not.
        writeFile(src() + "/text.txt", QByteArray("hello zip\n").repeated(500));
        writeFile(src() + "/random.bin", randomBytes(300000, 7));
        writeFile(src() + "/empty.dat", QByteArray());
        writeFile(src() + "/nineteen.bin", QByteArray(19, 'x'));
        writeFile(src() + "/twenty.bin", QByteArray(20, 'y'));
        writeFile(src() + QString::fromUtf8("/sub/caf\u00e9 \u00e4.txt"), "oem name");
        writeFile(src() + QString::fromUtf8("/sub/price \u20ac.txt"), "utf-8 name");
    }
    QStringList treeFiles() const
    {
        return {"text.txt", "random.bin", "empty.dat", "nineteen.bin", "twenty.bin",
                QString::fromUtf8("sub/caf\u00e9 \u00e4.txt"), QString::fromUtf8("sub/price \u20ac.txt")};
    }
    void addTree(TZipWrite &zip, bool compress = true)
    {
        // The folder goes in first, so it is entry 0 and the seven files follow in the order of
        // treeFiles(); tests that use indexes count on this.
        zip.AddDir(src() + "/sub");
        for (const QString &f : treeFiles())
            zip.AddFile(src() + "/" + f, compress);
    }
    // Extracts with a peer tool into a new folder and compares every file with the source.
    // unzip and 7-Zip on Linux write names without the UTF-8 flag as raw bytes (here code page
    // 437), which Qt cannot name, and unzip turns UTF-8 names into escapes outside a UTF-8
    // locale: non-ASCII names are checked through the tool's own output (ContentOf), and the
    // folder is removed by rm.
    void expectTreeExtracted(const QString &outDir, const std::function<QByteArray(const QString &)> &ContentOf)
    {
        for (const QString &f : treeFiles()) {
            SCOPED_TRACE(f.toStdString());
            if (f.contains(QChar(0xE9)) || f.contains(QChar(0x20AC))) {
                // The first seven characters, "sub/caf" or "sub/pri", are ASCII and match one file
                // each, so the tool finds the entry by pattern without the non-ASCII part being
                // passed on a command line.
                EXPECT_EQ(ContentOf(f.left(7) + "*"), readFile(src() + "/" + f));
                continue;
            }
            EXPECT_EQ(readFile(outDir + "/" + f), readFile(src() + "/" + f));
        }
        EXPECT_TRUE(QFileInfo(outDir + "/sub").isDir());
        runTool("rm", {"-rf", outDir});
    }
    QStringList leftovers() const
    {
        // Hidden files are listed as well, so a temporary name that starts with a dot would not be
        // missed.
        return QDir(dir.path()).entryList({"*.kvtmp-*"}, QDir::Files | QDir::Hidden);
    }
};

TEST_F(ZipWriteTest, PlainArchiveIsAcceptedByUnzipAndAppearsOnlyWhenComplete)
{
    if (!haveTool("unzip"))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    makeTree();
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "deflate" : "stored");
        const QString zipName = path(compress ? "plain.zip" : "stored.zip");
        {
            TZipWrite zip(zipName, src(), QByteArray(), 0, 0);
            addTree(zip, compress);
            EXPECT_FALSE(QFile::exists(zipName)); // still under its temporary name
            // The single leftover is the unfinished archive itself. WriteDirectory then renames
            // it, which is why the same pattern finds nothing after the block.
            EXPECT_EQ(leftovers().size(), 1);
            zip.WriteDirectory();
            EXPECT_TRUE(QFile::exists(zipName));
            zip.Verify();
        }
        EXPECT_TRUE(leftovers().isEmpty());
        auto t = runTool("unzip", {"-t", zipName});
        EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
        const QString out = path(compress ? "out1" : "out2");
        auto x = runTool("unzip", {"-q", zipName, "-d", out});
        EXPECT_EQ(x.exitCode, 0) << x.out.constData() << x.err.constData();
        // -p writes the entry's bare content to standard output, so the comparison needs no file
        // with a non-ASCII name.
        expectTreeExtracted(out, [&](const QString &pattern) {
            return runTool("unzip", {"-p", zipName, pattern}).out;
        });
    }
}

TEST_F(ZipWriteTest, TimesOutsideTheDosYearsBecomeTheNearestOnes)
{
    // MS-DOS stamps hold 1980 to 2107: a file of 1975 keeps its place as an old file instead of
    // getting the time of the run, and unzip sets the earliest time the field holds.
    if (!haveTool("unzip"))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    struct Row {
        const char *name;
        qint64 time;
        quint32 dos; // 0: the local time of `time`
    };
    // A DOS stamp has the date in the high word. 0x0021 is year 0, month 1, day 1, so 1 January
    // 1980 at midnight; 0xFF9F is year 127, month 12, day 31, and 0xBF7D is 23:59:58, the last
    // time the field can hold.
    const Row rows[] = {{"y1975.txt", 170000000, 0x00210000u}, {"y2020.txt", 1600000000, 0}, {"y2108.txt", 4354819200, 0xFF9FBF7Du}};
    for (const Row &row : rows) {
        writeFile(src() + "/" + row.name, row.name);
        // The time is set after the content is written, since writing would move it to the present
        // again.
        ASSERT_EQ(SetFileLastWriteTime(src() + "/" + row.name, FileTimeFromUnix(row.time, 0), false), 0);
    }
    const QString zipName = path("times.zip");
    {
        TZipWrite zip(zipName, src(), QByteArray(), 0, 0);
        for (const Row &row : rows)
            zip.AddFile(src() + "/" + row.name, true);
        zip.WriteDirectory();
    }
    TZipRead reader(zipName, QByteArray(), 0);
    reader.ReadDirectory();
    // rows is indexed by the entry's position below, so the counts have to match first.
    ASSERT_EQ(reader.Directory().size(), std::size(rows));
    for (qsizetype i = 0; i < reader.Directory().size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        // The stamp is in local time, so the value for 2020 depends on the time zone of the
        // machine and is computed; the two limits are fixed bit patterns.
        const quint32 expected = row.dos != 0 ? row.dos : quint32(FileTimeToLocalDosDateTime(FileTimeFromUnix(row.time, 0)));
        EXPECT_EQ(quint32(reader.Directory()[i].Header.TimeStamp), expected);
    }
    const QString out = path("out");
    ASSERT_EQ(runTool("unzip", {"-q", zipName, "-d", out}).exitCode, 0);
    EXPECT_EQ(QFileInfo(out + "/y1975.txt").lastModified().date().year(), 1980);
}

// The caller's "/" separates folders; a backslash is a character of a Linux name, kept in an
// entry marked as made on Unix (ASCII as it is, else UTF-8, never code page 437).
TEST_F(ZipWriteTest, NamesKeepTheirBackslashesAndUseOemOrUtf8)
{
    makeTree();
    TZipWrite zip(path("n.zip"), src(), QByteArray(), 0, 0);
    addTree(zip);
    zip.AddFile(src() + "/text.txt", "unix\\style\\name.txt", false);
    // ü and ß are both in code page 437, yet this name is stored as UTF-8: the backslash marks the
    // entry as made on Unix, and such names do not use the code page.
    zip.AddFile(src() + "/text.txt", QString::fromUtf8("sub/Grüße\\x.txt"), false);
    const auto &list = zip.Directory();
    // The folder, seven tree files and the two names with backslashes. The list is checked while
    // the archive is still open; this test does not write a directory.
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0].Header.FName, "sub/");
    EXPECT_TRUE(list[0].Header.IsDir);
    for (const TZipEntry &e : list) {
        SCOPED_TRACE(e.Name.toStdString());
        const bool backslash = e.Name.contains('\\');
        // The euro sign forces UTF-8 by itself; ü does so only beside a backslash.
        const bool utf8 = e.Name.contains(QChar(0x20AC)) || (backslash && e.Name.contains(QChar(0xFC)));
        EXPECT_EQ(bool(e.Header.GpFlag & ZipFlagUtf8), utf8);
        EXPECT_EQ(e.Header.UnixName, backslash);
        // Decoding needs the host as well as the flags: without the Unix mark the backslashes
        // would be taken for folder separators.
        EXPECT_EQ(DecodeZipName(e.Header.FName, e.Header.GpFlag, ZipMadeBy(20, e.Header.UnixName)), e.Name);
    }
    EXPECT_EQ(list[8].Header.FName, "unix\\style\\name.txt");
    // The literal is split after \x9F because the e that follows is a hex digit.
    EXPECT_EQ(list[9].Header.FName, QByteArray("sub/Gr\xC3\xBC\xC3\x9F" "e\\x.txt"));
    // A name that is empty once its leading "/" is gone gives no header (never a Windows number
    // in the message index).
    EXPECT_EQ(kvtest::raisedCode([&] { zip.AddFile(src() + "/text.txt", "/", false); }), zipCode(256 + 8));
}

TEST_F(ZipWriteTest, AesArchivesAreAcceptedBy7zip)
{
    if (!haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("7zz missing");
    makeTree();
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        const QString zipName = path(QString("aes%1.zip").arg(mode));
        {
            TZipWrite zip(zipName, src(), "PW", mode, 0);
            addTree(zip);
            const auto &list = zip.Directory();
            // Returns the first header whose entry name ends with n. It throws when there is none,
            // as a function returning a reference has nothing else to give back.
            auto find = [&](const QString &n) -> const TPkHeader & {
                for (const TZipEntry &e : list)
                    if (e.Name.endsWith(n))
                        return e.Header;
                throw std::runtime_error("missing");
            };
            // Below 20 bytes the entry is AE-2, which leaves the CRC out because the checksum of
            // so short a content would tell too much about it; from 20 bytes on it is AE-1.
            EXPECT_EQ(find("nineteen.bin").EncVers, 2);
            EXPECT_EQ(find("twenty.bin").EncVers, 1);
            // An encrypted entry shows the AES method in its header and keeps the real one in
            // EncMeth, 8 for deflate. The empty file has nothing to encrypt, and its EncMeth is 0.
            EXPECT_EQ(find("twenty.bin").CompMethod, ZipMethodAes);
            EXPECT_EQ(find("empty.dat").EncMeth, 0);
            EXPECT_EQ(find("random.bin").EncMeth, 8);
            EXPECT_EQ(find("random.bin").EncMode, mode);
            zip.WriteDirectory();
            zip.Verify();
        }
        // AE-2: the local header's CRC stays 0 after patching; AE-1 carries the CRC.
        const QByteArray bytes = readFile(zipName);
        // The first occurrence of the name is in the local header, as the central directory comes
        // last. The name follows 30 fixed bytes, so stepping back 30 gives the header's start,
        // where the CRC is at offset 14. A missing name gives -31, which the ASSERT catches.
        const qsizetype at19 = bytes.indexOf("nineteen.bin") - 30;
        ASSERT_GT(at19, 0);
        EXPECT_EQ(bytes.mid(at19 + 14, 4), QByteArray(4, '\0'));
        const qsizetype at20 = bytes.indexOf("twenty.bin") - 30;
        EXPECT_NE(bytes.mid(at20 + 14, 4), QByteArray(4, '\0'));

        auto t = runTool("7zz", {"t", "-pPW", zipName});
        EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
        const QString out = path(QString("aesout%1").arg(mode));
        auto x = runTool("7zz", {"x", "-pPW", "-o" + out, zipName});
        EXPECT_EQ(x.exitCode, 0) << x.out.constData();
        // e -so unpacks to standard output, the counterpart of unzip -p.
        expectTreeExtracted(out, [&](const QString &pattern) {
            return runTool("7zz", {"e", "-so", "-pPW", zipName, pattern}).out;
        });
        auto wrong = runTool("7zz", {"t", "-pWRONG", zipName});
        EXPECT_NE(wrong.exitCode, 0);
    }
}

TEST_F(ZipWriteTest, EncryptedNamesNeedAPassword)
{
    makeTree();
    {
        TZipWrite plain(path("p.zip"), src(), QByteArray(), 0, 0);
        // Without a password there is no key to encrypt names with, so the request is dropped
        // without an error and the getter says so.
        plain.SetEncryptNames(true);
        EXPECT_FALSE(plain.EncryptNames());
    }
    TZipWrite zip(path("e.zip"), src(), "PW", 3, 0);
    zip.SetEncryptNames(true);
    ASSERT_TRUE(zip.EncryptNames());
    addTree(zip);
    const auto &list = zip.Directory();
    // The headers carry numbered placeholders that start at 1, while the real name is kept
    // encrypted in EBuffer. GpFlag describes the encoding of the decrypted name, so the same flags
    // serve to decode it.
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].Name.toStdString());
        const TPkHeader &h = list[i].Header;
        EXPECT_EQ(h.FName, EncryptedNamePlaceholder(int(i) + 1));
        EXPECT_TRUE(h.GpFlag & ZipFlagEncryptedName);
        QByteArray name;
        ASSERT_TRUE(zip.DecryptZipName(h.EBuffer, name));
        quint16 flags = h.GpFlag;
        EXPECT_EQ(DecodeZipName(name, flags), list[i].Name);
    }
    zip.WriteDirectory();
    zip.Verify();
    EXPECT_EQ(readFile(path("e.zip")).indexOf("text.txt"), -1); // no name in the clear
    if (haveTool("7zz")) {
        auto t = runTool("7zz", {"t", "-pPW", path("e.zip")});
        EXPECT_EQ(t.exitCode, 0) << t.out.constData();
    }
}

TEST_F(ZipWriteTest, RawEntriesOfAnotherArchiveKeepTheirBytesAndReadBack)
{
    makeTree();
    const struct {
        const char *what;
        QByteArray oldPassword;
        QByteArray newPassword;
        bool encryptNames;
        bool copied;
    } rows[] = {
        {"plain into plain", {}, {}, false, true},
        {"AES into AES with the same password", "PW", "PW", false, true},
        {"AES with encrypted names", "PW", "PW", true, true},
        {"AES with another password", "PW", "OTHER", false, false},
        {"plain into AES", {}, "PW", false, false},
        {"AES into plain", "PW", {}, false, false},
    };
    // All rows use the same two archive names: a finished writer replaces the file of the row
    // before. The readers and oldFile belong to one pass and close at its end.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString oldName = path("old.zip");
        const QString newName = path("new.zip");
        {
            TZipWrite old(oldName, src(), row.oldPassword, 3, 0);
            old.SetEncryptNames(row.encryptNames);
            addTree(old);
            // Made on Unix: the copy keeps that mark, or its backslash would turn into a folder.
            old.AddFile(src() + "/text.txt", "back\\slash.txt", true);
            old.WriteDirectory();
        }
        TZipRead old(oldName, row.oldPassword);
        old.ReadDirectory();
        // AddRawEntry reads the stored bytes from this device, so it has to stay open until the
        // last entry is copied.
        QFile oldFile(oldName);
        ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
        {
            TZipWrite zip(newName, src(), row.newPassword, 3, 0);
            zip.SetEncryptNames(row.encryptNames);
            zip.AddFile(src() + "/text.txt", true);
            int raised = 0;
            for (const TZipEntry &e : old.Directory()) {
                // text.txt was just added fresh, and a raw copy would be a second entry of that
                // name; folders have no data to carry over.
                if (e.Name.endsWith('/') || e.Name == "text.txt")
                    continue;
                // Caught inside the loop so that the remaining entries are tried too. The
                // directory size below then shows that a refusal adds nothing, whichever entry it
                // is.
                try {
                    zip.AddRawEntry(&oldFile, e);
                } catch (const EZipError &error) {
                    raised = error.ZipError();
                }
            }
            EXPECT_EQ(raised, row.copied ? 0 : zipCode(256 + 11));
            // Copied: text.txt added fresh, the six other tree files and the backslash entry, 8 in
            // all, which is the tree's 7 + 1. Refused: only the fresh text.txt.
            EXPECT_EQ(zip.Directory().size(), row.copied ? treeFiles().size() + 1 : 1);
            zip.WriteDirectory();
            // Verified for the refused rows as well: a refused raw entry must not spoil the
            // archive for the entry before it.
            zip.Verify();
        }
        TZipRead back(newName, row.newPassword);
        back.ReadDirectory();
        if (!row.copied)
            continue;
        QStringList stored = treeFiles();
        stored << "back\\slash.txt";
        for (const QString &f : stored) {
            SCOPED_TRACE(f.toStdString());
            // If the name is not found the index equals the directory's size, which the ASSERT
            // below turns into a failure before the index is used.
            const int index = int(std::find_if(back.Directory().begin(), back.Directory().end(),
                                               [&](const TZipEntry &e) { return e.Name == f; })
                                  - back.Directory().begin());
            ASSERT_LT(index, int(back.Directory().size()));
            EXPECT_EQ(back.Directory()[size_t(index)].Header.UnixName, f.contains('\\'));
            const QString out = path("out.bin");
            back.ExtractToFile(index, out, false);
            // The backslash entry was made from text.txt, so that is the file to compare with.
            EXPECT_EQ(readFile(out), readFile(src() + "/" + (f.contains('\\') ? QString("text.txt") : f)));
        }
        if (row.newPassword.isEmpty() && haveTool("unzip"))
            EXPECT_EQ(runTool("unzip", {"-tq", newName}).exitCode, 0);
        // Each deflated or encrypted entry records the CRC of its bytes as stored, and the copy
        // keeps the record: a later run checks such an entry without unpacking it.
        for (const auto &[name, reader] : {std::pair{oldName, &old}, std::pair{newName, &back}}) {
            int recorded = 0;
            for (const TZipEntry &e : reader->Directory()) {
                SCOPED_TRACE(e.Name.toStdString());
                const TPkHeader &h = e.Header;
                // A stored entry without encryption needs no extra record: its data is its
                // content, so the header's ordinary CRC already covers the bytes as stored.
                const bool plainStored = h.CompMethod == ZipMethodStored && !(h.GpFlag & ZipFlagEncrypted);
                if (e.Name.endsWith('/') || plainStored) {
                    EXPECT_FALSE(h.StoredCrc.has_value());
                    continue;
                }
                // ASSERT, because the value is dereferenced in the next line.
                ASSERT_TRUE(h.StoredCrc.has_value());
                EXPECT_EQ(*h.StoredCrc, storedBytesCrc(name, h));
                ++recorded;
            }
            // Without this the loop could pass over an archive in which no entry had a record to
            // compare.
            EXPECT_GT(recorded, 2);
        }
    }
}

TEST_F(ZipWriteTest, Zip64EndRecordsForManyEntries)
{
    if (!haveTool("unzip"))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    const QString zipName = path("many.zip");
    // The plain end record counts entries in 16 bits and 0xFFFF is its sign to look in the zip64
    // record, so the default of 65636 lies beyond what it can say. KV_MANY replaces the count for
    // longer runs.
    const int count = qEnvironmentVariableIntValue("KV_MANY") ? qEnvironmentVariableIntValue("KV_MANY") : 65536 + 100;
    {
        TZipWrite zip(zipName, QString(), QByteArray(), 0, 4096);
        for (int i = 0; i < count; ++i) {
            // The buffer is filled before it is opened, as QBuffer does not take new data while
            // open, and AddStream takes over its ownership. Names run from d0/f0 with 1000 entries
            // to a folder, so entry 65635 is d65/f65635.
            auto b = std::make_unique<QBuffer>();
            b->setData(QByteArray::number(i));
            b->open(QIODevice::ReadOnly);
            zip.AddStream(std::move(b), QString("d%1/f%2").arg(i / 1000).arg(i), false);
        }
        zip.WriteDirectory();
    }
    const QByteArray bytes = readFile(zipName);
    const QByteArray end = bytes.right(22);
    auto eocd = TEndOfCentralDir::read(end);
    ASSERT_TRUE(eocd);
    // Both fields hold their largest value, which sends a reader to the zip64 record.
    EXPECT_EQ(eocd->totalEntries, 0xFFFF);
    EXPECT_EQ(eocd->directoryOffset, 0xFFFFFFFFu);
    // Counted from the end: 22 bytes of end record, 20 of the zip64 locator and 56 of the zip64
    // end record, so the last 98 bytes begin with the record to check.
    auto z64 = TZip64EndRecord::read(bytes.right(22 + 20 + 56));
    ASSERT_TRUE(z64);
    EXPECT_EQ(z64->totalEntries, quint64(count));
    auto t = runTool("unzip", {"-tq", zipName});
    EXPECT_EQ(t.exitCode, 0) << t.out.right(500).constData() << t.err.constData();
    auto l = runTool("unzip", {"-Z", "-t", zipName});
    EXPECT_TRUE(l.out.startsWith(QByteArray::number(count) + " files")) << l.out.constData();
}

TEST_F(ZipWriteTest, SplitArchiveIsTestedBy7zipOverEverySegment)
{
    if (!haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("7zz missing");
    makeTree();
    writeFile(src() + "/big.bin", randomBytes(400000, 3));
    for (const QByteArray &pw : {QByteArray(), QByteArray("PW")}) {
        SCOPED_TRACE(pw.isEmpty() ? "plain" : "aes");
        const QString zipName = path(pw.isEmpty() ? "split.zip" : "splitaes.zip");
        int segments = 0;
        {
            TZipWrite zip(zipName, src(), 100000, pw, 3, 0);
            QList<std::pair<TFileAction, qint64>> copies;
            zip.SetOnProgress([&](TFileAction a, qint64 c, bool) {
                // A value of 0 or less announces how many bytes the next piece will have, as a
                // negative number; positive values report progress within it and are left out.
                if ((a == acZipCopy || a == acSegmentCopy) && c <= 0)
                    copies.append({a, c});
            });
            addTree(zip);
            zip.AddFile(src() + "/big.bin", true);
            zip.WriteDirectory();
            segments = zip.NumberOfSegments();
            EXPECT_GE(segments, 4);
            // An announcement of the full 100000 bytes means that a segment was filled with entry
            // data alone, so big entries run on across segment boundaries.
            EXPECT_TRUE(copies.contains(std::make_pair(acSegmentCopy, qint64(-100000))));
            zip.Verify();
        }
        // NumberOfSegments counts the parts with segment names; the last part is the .zip itself.
        // That is why 7-Zip reports one volume more.
        for (int i = 0; i < segments; ++i) {
            SCOPED_TRACE(i);
            EXPECT_LE(QFileInfo(ZipSegmentName(zipName, i)).size(), 100000);
        }
        // PK 07 08 is the marker that opens a split archive. It takes four bytes of the first
        // segment before the first local header.
        EXPECT_EQ(readFile(ZipSegmentName(zipName, 0)).left(4), QByteArray::fromHex("504b0708"));
        QStringList args{"t", zipName};
        if (!pw.isEmpty())
            args.insert(1, "-p" + QString::fromLatin1(pw));
        auto t = runTool("7zz", args);
        EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
        EXPECT_TRUE(t.out.contains("Volumes = " + QByteArray::number(segments + 1))) << t.out.constData();
        EXPECT_TRUE(t.out.contains("Everything is Ok"));
        EXPECT_EQ(GetZipSegmentCount(zipName), segments);
    }
}

TEST_F(ZipWriteTest, SplitArchiveReplacesAnOlderOneOnlyWhenComplete)
{
    writeFile(path("d/big.bin"), randomBytes(100000, 11));
    writeFile(path("d/small.bin"), randomBytes(30000, 12));
    const QString zipName = path("set.zip");
    // Takes names and contents together, so comparing two snapshots shows a part that is missing,
    // added or altered.
    auto snapshot = [&] {
        QMap<QString, QByteArray> files;
        for (const QString &f : QDir(dir.path()).entryList({"set.*"}, QDir::Files))
            files.insert(f, readFile(path(f)));
        return files;
    };
    int oldSegments = 0;
    {
        TZipWrite zip(zipName, path("d"), 20000, QByteArray(), 0, 0);
        zip.AddFile(path("d/big.bin"), false);
        zip.WriteDirectory();
        oldSegments = zip.NumberOfSegments();
    }
    // 100000 stored bytes fill five segments of 20000 and, with the headers, spill into the .zip,
    // so five numbered parts are the least there can be.
    ASSERT_GE(oldSegments, 5);
    const QMap<QString, QByteArray> old = snapshot();
    ASSERT_EQ(old.size(), oldSegments + 1);

    // Abandoned, and failed while an entry runs over segments: the older archive stays whole.
    for (bool failEntry : {false, true}) {
        SCOPED_TRACE(failEntry);
        {
            TZipWrite zip(zipName, path("d"), 20000, QByteArray(), 0, 0);
            zip.AddFile(path("d/small.bin"), false);
            // 30000 stored bytes have already completed a segment here, so the comparison below
            // shows that finished segments of the new set do not touch the old files either.
            ASSERT_GE(zip.NumberOfSegments(), 1);
            EXPECT_EQ(snapshot(), old);
            if (failEntry) {
                // Cancels as soon as an entry moves on to a further segment, so the failure falls
                // in the middle of big.bin.
                zip.SetOnProgress([&](TFileAction a, qint64, bool) {
                    if (a == acSegmentCopy)
                        zip.Cancel();
                });
                EXPECT_THROW(zip.AddFile(path("d/big.bin"), false), EZipError);
                // After the failed entry the archive can no longer be completed; if WriteDirectory
                // went through it would replace the older set.
                EXPECT_THROW(zip.WriteDirectory(), EZipError);
            }
        }
        EXPECT_EQ(snapshot(), old);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    }

    // A shorter archive of the same name takes its place; the older one's higher segments go.
    int segments = 0;
    {
        TZipWrite zip(zipName, path("d"), 20000, QByteArray(), 0, 0);
        zip.AddFile(path("d/small.bin"), false);
        zip.WriteDirectory();
        segments = zip.NumberOfSegments();
        zip.Verify();
    }
    ASSERT_LT(segments, oldSegments);
    EXPECT_EQ(snapshot().size(), segments + 1);
    // The first number past the new set. A segment of the older archive left there would look like
    // part of this one to whoever counts the files.
    EXPECT_FALSE(QFile::exists(ZipSegmentName(zipName, segments)));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(GetZipSegmentCount(zipName), segments);
    if (haveTool("7zz")) {
        auto t = runTool("7zz", {"t", zipName});
        EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
        EXPECT_TRUE(t.out.contains("Volumes = " + QByteArray::number(segments + 1))) << t.out.constData();
    }
}

TEST_F(ZipWriteTest, EndRecordsStayWithinTheSegmentSize)
{
    // Names of growing length move the directory's end across the segment boundary: wherever
    // it falls, no segment exceeds MaxSize and 7-Zip reads the set.
    writeFile(path("d/data.bin"), randomBytes(150, 4));
    constexpr qint64 MaxSize = 300;
    int moved = 0;
    // With a name of n bytes the marker, local header and data take 184 + n bytes, the directory
    // record 46 + n and the end record 22, in all 252 + 2n. For n = 24 that is exactly 300; from n
    // = 25 on the end no longer fits into the same part.
    for (int length = 1; length <= 40; ++length) {
        SCOPED_TRACE(length);
        const QString zipName = path(QString("e%1.zip").arg(length));
        int segments = 0;
        qint64 lastSize = 0;
        {
            TZipWrite zip(zipName, path("d"), MaxSize, QByteArray(), 0, 0);
            zip.AddFile(path("d/data.bin"), QString(length, 'n'), false);
            const qint64 beforeDirectory = zip.FilePosition();
            zip.WriteDirectory();
            segments = zip.NumberOfSegments();
            lastSize = zip.FilePosition();
            // lastSize 22 means the last part holds the end record alone. The second condition
            // makes sure it went there for lack of room.
            if (lastSize == 22 && beforeDirectory + 46 + length + 22 > MaxSize)
                ++moved;
        }
        for (int i = 0; i <= segments; ++i)
            EXPECT_LE(QFileInfo(i < segments ? ZipSegmentName(zipName, i) : zipName).size(), MaxSize) << i;
        // 7-Zip runs for the lengths where the end record moved and otherwise for every eighth,
        // which limits the number of processes started; our own reader checks each length.
        if (haveTool("7zz") && (lastSize == 22 || length % 8 == 0)) {
            auto t = runTool("7zz", {"t", zipName});
            EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
        }
        TZipRead reader(zipName);
        reader.ReadDirectory();
        ASSERT_EQ(reader.Directory().size(), 1u);
        reader.ExtractToFile(0, path("out.bin"), false);
        EXPECT_EQ(readFile(path("out.bin")), readFile(path("d/data.bin")));
    }
    // Guards the test itself: if no length moved the end record, the loop would have passed
    // without meeting the case it is for.
    EXPECT_GT(moved, 0);
}

TEST_F(ZipWriteTest, SegmentCopiesFollowTheRoomLeft)
{
    // One stored entry of 250 bytes whose header leaves 60 bytes in a 100-byte segment.
    const QString name(100 - 4 - 30 - 60, 'n'); // marker + fixed header + name = 40
    // The name comes out at 100 - 4 - 30 - 60 = 6 characters. Of the 250 bytes 60 go into the
    // first segment, 100 fill the second and 90 are left for the third.
    writeFile(path("d/" + name), randomBytes(250, 9));
    TZipWrite zip(path("s.zip"), path("d"), 100, QByteArray(), 0, 0);
    QList<std::pair<TFileAction, qint64>> copies;
    zip.SetOnProgress([&](TFileAction a, qint64 c, bool) {
        if ((a == acZipCopy || a == acSegmentCopy) && c <= 0)
            copies.append({a, c});
    });
    zip.AddFile(path("d/" + name), false);
    // The first piece is reported as acZipCopy and the ones after a segment change as
    // acSegmentCopy, each with its size negated.
    const QList<std::pair<TFileAction, qint64>> expected{{acZipCopy, -60}, {acSegmentCopy, -100}, {acSegmentCopy, -90}};
    EXPECT_EQ(copies, expected);
    // Two parts are full and the third is still open, so it is not counted yet.
    EXPECT_EQ(zip.NumberOfSegments(), 2);
    zip.WriteDirectory();
    zip.Verify();
}

TEST_F(ZipWriteTest, PauseAndCancelFromAnotherThreadDuringManyEntries)
{
    // Small entries run in the calling thread, larger ones on a worker: another thread pauses
    // and resumes the archive throughout and cancels it halfway. Run under ThreadSanitizer too.
    constexpr int Count = 80;
    QStringList files;
    for (int i = 0; i < Count; ++i) {
        files << path(QStringLiteral("m/f%1.bin").arg(i));
        // Every fourth file has 300000 bytes and the others 3000, so 20 large and 60 small entries
        // alternate and the pauses meet both ways of running.
        writeFile(files.back(), randomBytes(i % 4 == 0 ? 300000 : 3000, i));
    }
    // Written by the test thread and read by the other one, hence atomic.
    std::atomic<int> added{0};
    int code = 0;
    {
        TZipWrite zip(path("m.zip"), path("m"), "PW", 1, 65536);
        std::atomic<qint64> reports{0};
        zip.SetOnProgress([&](TFileAction, qint64, bool) { ++reports; });
        std::atomic<bool> stop{false};
        std::thread other([&] {
            // stop is tested only at the top, so each Suspend is followed by its Resume and the
            // thread cannot end with the archive paused. Cancel may be called more than once
            // before the loop ends.
            while (!stop) {
                zip.Suspend();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                zip.Resume();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                if (added >= Count / 2)
                    zip.Cancel();
            }
        });
        // The exception is caught here so that stop and join still run: destroying a thread that
        // was not joined ends the program. The join also has to come before zip goes out of scope,
        // as the thread calls it.
        try {
            for (const QString &file : files) {
                zip.AddFile(file, true);
                ++added;
            }
        } catch (const EZipError &e) {
            code = e.ZipError();
        }
        stop = true;
        other.join();
        EXPECT_TRUE(zip.Canceled());
        EXPECT_GT(reports, 0);
    }
    EXPECT_EQ(code, zipCode(128));
    // Cancel comes only once 40 files are in, and the exception has to arrive before the last one.
    EXPECT_GE(added, Count / 2);
    EXPECT_LT(added, Count);
    EXPECT_FALSE(QFileInfo::exists(path("m.zip")));
}

TEST_F(ZipWriteTest, CancelGives128AndLeavesNoEntry)
{
    writeFile(path("d/a.txt"), "small");
    writeFile(path("d/big.bin"), randomBytes(8 * 1024 * 1024, 5));
    TZipWrite zip(path("c.zip"), path("d"), QByteArray(), 0, 65536);
    zip.AddFile(path("d/a.txt"), true);
    const qint64 afterFirst = zip.FilePosition();
    int reports = 0;
    // Only positive counts are progress. Waiting for the third report puts the cancel in the
    // middle of the 8 MiB, with header and data already written.
    zip.SetOnProgress([&](TFileAction, qint64 c, bool) {
        if (c > 0 && ++reports == 3)
            zip.Cancel();
    });
    try {
        zip.AddFile(path("d/big.bin"), true);
        FAIL() << "no exception";
    } catch (const EZipError &e) {
        EXPECT_EQ(e.ZipError(), zipCode(128));
    }
    // The cancelled entry is taken back: the directory has only a.txt and the position is where
    // big.bin's header began.
    EXPECT_EQ(zip.Directory().size(), 1u);
    EXPECT_EQ(zip.FilePosition(), afterFirst);
    EXPECT_EQ(QFileInfo(path("c.zip")).exists(), false);
    // Every later entry fails the same way.
    try {
        // A cancel stays in force for the archive, so even a small entry that would need no worker
        // is refused with the same code.
        zip.AddFile(path("d/a.txt"), "again.txt", true);
        FAIL() << "no exception";
    } catch (const EZipError &e) {
        EXPECT_EQ(e.ZipError(), zipCode(128));
    }
}

TEST_F(ZipWriteTest, RemLastDirTakesBackAnEmptyFolder)
{
    writeFile(path("d/x/f.txt"), "data");
    QDir().mkpath(path("d/empty"));
    TZipWrite zip(path("r.zip"), path("d"), QByteArray(), 0, 0);
    zip.AddDir(path("d")); // the base folder itself adds nothing
    EXPECT_TRUE(zip.IsEmpty());
    zip.AddDir(path("d/x"));
    zip.AddFile(path("d/x/f.txt"), true);
    qint64 pos = zip.FilePosition();
    // An empty string says that nothing was removed.
    EXPECT_EQ(zip.RemLastDir(), QString()); // last entry has data
    EXPECT_EQ(zip.FilePosition(), pos);
    // An empty file has no data either (IsDir), but it is no folder: it stays.
    writeFile(path("d/x/none.txt"), QByteArray());
    zip.AddFile(path("d/x/none.txt"), true);
    // Makes sure the case is the intended one: were IsDir false here, the check below would pass
    // for the wrong reason.
    ASSERT_TRUE(zip.Directory().back().Header.IsDir);
    pos = zip.FilePosition();
    EXPECT_EQ(zip.RemLastDir(), QString());
    EXPECT_EQ(zip.FilePosition(), pos);
    EXPECT_EQ(zip.Directory().size(), 3u);
    zip.AddDir(path("d/empty"));
    EXPECT_GT(zip.FilePosition(), pos);
    // The name of the removed folder comes back, and the position returns to the end of none.txt,
    // so the next write covers the folder's header.
    EXPECT_EQ(zip.RemLastDir(), "empty/");
    EXPECT_EQ(zip.FilePosition(), pos);
    EXPECT_EQ(zip.Directory().size(), 3u);
    // The directory starts at pos. Its three names are x/, x/f.txt and x/none.txt with 2, 7 and 10
    // bytes, so what follows is 138 + 19 + 9 + 22 = 188 bytes.
    zip.WriteDirectory();
    // Three records with their names, the deflated file's record of its stored CRC, the end.
    EXPECT_EQ(QFileInfo(path("r.zip")).size(), pos + 3 * 46 + 2 + 7 + 10 + 9 + 22);
    if (haveTool("unzip")) {
        auto t = runTool("unzip", {"-t", path("r.zip")});
        EXPECT_EQ(t.exitCode, 0) << t.out.constData();
    }
}

TEST_F(ZipWriteTest, SourceFailures)
{
    TZipWrite zip(path("f.zip"), path("d"), QByteArray(), 0, 0);
    try {
        zip.AddFile(path("d/missing.txt"), true);
        FAIL();
    } catch (const EZipError &e) {
        EXPECT_EQ(e.ZipError(), zipCode(270));
        EXPECT_EQ(e.Message(), QString("Error adding file to \"%1\"").arg(path("f.zip")));
    }
    // A source that cannot be read does no harm to the archive file, so the flag stays clear and
    // further entries are possible. A failed write sets it.
    EXPECT_FALSE(zip.ErrorFlag());
    // A source that is larger than its find data says.
    writeFile(path("d/grown.txt"), "0123456789");
    TFileData data;
    ASSERT_TRUE(GetFileData(path("d/grown.txt"), data));
    // The find data now claims 4 bytes while the file has 10, as if it had grown between listing
    // and reading.
    data.FileSize = 4;
    int ratio = 0;
    try {
        zip.AddFile(path("d/grown.txt"), "grown.txt", data, ratio, true);
        FAIL();
    } catch (const EZipError &e) {
        EXPECT_EQ(e.ZipError(), zipCode(260));
    }
    // The header was written from the claimed size before the mismatch showed; position 0 proves
    // that those bytes were given up again.
    EXPECT_TRUE(zip.IsEmpty());
    EXPECT_EQ(zip.FilePosition(), 0);
}

TEST_F(ZipWriteTest, WriteFailureSetsErrorFlagAndLeavesNoArchive)
{
    writeFile(path("d/a.bin"), randomBytes(200000, 4));
    for (int nth : {1, 2, 4}) {
        SCOPED_TRACE(nth);
        FaultInjectingFileIo io;
        const QString zipName = path(QString("w%1.zip").arg(nth));
        {
            TZipWrite zip(zipName, path("d"), 0, QByteArray(), 0, 65536, io);
            // Armed only after the writer exists; nth selects the write that fails, the first
            // being the header and the later ones meeting the data.
            io.failOn(FaultInjectingFileIo::Op::Write, nth, ERROR_DISK_FULL, true);
            try {
                zip.AddFile(path("d/a.bin"), true);
                FAIL() << "no exception";
            } catch (const EZipError &e) {
                // 5: the header write failed; 7: the data met the full disk.
                EXPECT_EQ(e.ZipError(), zipCode(nth == 1 ? 256 + 5 : 256 + 7));
                EXPECT_FALSE(e.SysErrorMsg().isEmpty());
            }
            // Unlike a failing source, a failed write leaves the archive's own bytes in doubt, so
            // the archive is marked unusable and its temporary file goes with the writer.
            EXPECT_TRUE(zip.ErrorFlag());
            EXPECT_TRUE(zip.IsEmpty());
        }
        EXPECT_FALSE(QFile::exists(zipName));
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

// After a failed entry the archive is not renamed into place, even with good entries before it.
TEST_F(ZipWriteTest, UnusableArchiveIsNotRenamed)
{
    writeFile(path("d/good.txt"), "kept entry");
    writeFile(path("d/a.bin"), randomBytes(200000, 4));
    FaultInjectingFileIo io;
    const QString zipName = path("r.zip"), newName = path("renamed.zip");
    {
        TZipWrite zip(zipName, path("d"), 0, QByteArray(), 0, 65536, io);
        zip.AddFile(path("d/good.txt"), true);
        io.failOn(FaultInjectingFileIo::Op::Write, 2, ERROR_DISK_FULL, true);
        const int failed = kvtest::raisedCode([&] { zip.AddFile(path("d/a.bin"), true); });
        // Which write comes second depends on how the calls are counted from good.txt on, so a
        // failure in the header and one in the data are both accepted.
        EXPECT_TRUE(failed == zipCode(256 + 5) || failed == zipCode(256 + 7)) << failed;
        ASSERT_TRUE(zip.ErrorFlag());
        const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(before.size(), 1);  // the archive under its temporary name
        EXPECT_EQ(kvtest::raisedCode([&] { zip.RenameZipFile(newName); }), zipCode(295));
        // The refused rename must leave the folder as it was: the same single file under the same
        // temporary name.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
        EXPECT_TRUE(zip.ErrorFlag());
    }
    EXPECT_FALSE(QFile::exists(zipName));
    EXPECT_FALSE(QFile::exists(newName));
    EXPECT_TRUE(leftovers().isEmpty());
}

// The bytes reach the disk before the names appear: each segment and the archive are flushed
// before they are renamed into place, and a failed flush keeps the older archive.
TEST_F(ZipWriteTest, SegmentsAndArchiveAreFlushedBeforeTheRename)
{
    writeFile(path("d/a.bin"), randomBytes(5000, 3));
    {
        FaultInjectingFileIo io;
        TZipWrite zip(path("split.zip"), path("d"), 2000, QByteArray(), 0, 0, io);
        zip.AddFile(path("d/a.bin"), false);
        zip.WriteDirectory();
        ASSERT_GE(zip.NumberOfSegments(), 2);
        // One flush for each numbered segment and one for the .zip. 5000 bytes at 2000 to a part
        // give two full segments and a rest.
        EXPECT_EQ(io.calls(FaultInjectingFileIo::Op::Sync), zip.NumberOfSegments() + 1);
    }
    const QString zipName = path("f.zip");
    writeFile(zipName, "older archive");
    {
        FaultInjectingFileIo io;
        // The first flush fails, which comes before the rename; the file under the final name is
        // therefore still the older one.
        io.failOn(FaultInjectingFileIo::Op::Sync, 1, ERROR_IO_DEVICE, true);
        TZipWrite zip(zipName, path("d"), 0, QByteArray(), 0, 0, io);
        zip.AddFile(path("d/a.bin"), false);
        EXPECT_EQ(kvtest::raisedCode([&] { zip.WriteDirectory(); }), zipCode(261));
    }
    EXPECT_EQ(readFile(zipName), QByteArray("older archive"));
    EXPECT_TRUE(leftovers().isEmpty());
}

// An archive whose name is close to the longest file name still gets a temporary name.
TEST_F(ZipWriteTest, LongArchiveNameStillGetsATemporaryName)
{
    writeFile(path("d/a.txt"), "content");
    // 251 + 4 = 255 bytes, the longest file name that common Linux file systems take. A temporary
    // name made by only appending to it would be too long.
    const QString zipName = path(QString(251, 'z') + ".zip");
    {
        TZipWrite zip(zipName, path("d"), QByteArray(), 0, 0);
        zip.AddFile(path("d/a.txt"), true);
        zip.WriteDirectory();
    }
    EXPECT_TRUE(QFile::exists(zipName));
    EXPECT_TRUE(leftovers().isEmpty());
}

// A name whose encrypted block leaves no room for the other extra blocks is refused with 266
// before anything is written; the archive takes further entries.
TEST_F(ZipWriteTest, NameTooLongToEncryptIsRefusedBeforeWriting)
{
    writeFile(path("d/a.txt"), "content");
    const QString zipName = path("n.zip");
    {
        TZipWrite zip(zipName, path("d"), 0, "secret", 3, 65536);
        zip.SetEncryptNames(true);
        const qint64 before = zip.FilePosition();
        QString message;
        // The name has 65475 bytes. That leaves 60 of the 65535 an extra field can hold, too few
        // for what encryption adds to the name and for the other blocks.
        EXPECT_EQ(kvtest::raisedCode([&] { zip.AddFile(path("d/a.txt"), QString(0xFFFF - 60, 'n'), true); },
                                     &message),
                  zipCode(256 + 10));
        // Position, directory and flag are all as before, which is what allows a.txt to be added
        // right afterwards.
        EXPECT_EQ(zip.FilePosition(), before);
        EXPECT_TRUE(zip.IsEmpty());
        EXPECT_FALSE(zip.ErrorFlag());
        zip.AddFile(path("d/a.txt"), QStringLiteral("a.txt"), true);
        zip.WriteDirectory();
        EXPECT_EQ(zip.Directory().size(), 1u);
    }
    EXPECT_TRUE(QFile::exists(zipName));
}

TEST_F(ZipWriteTest, ShortHeaderWriteIsAFailure)
{
    writeFile(path("d/a.txt"), "abc");
    FaultInjectingFileIo io;
    TZipWrite zip(path("s.zip"), path("d"), 0, QByteArray(), 0, 0, io);
    // With at most 7 bytes to a transfer even the 30 fixed bytes of the header need five writes.
    // The second one fails, so part of the header is out and the rest is not: this has to count as
    // a failed header, not as a short success.
    io.limitTransfer(7);
    io.failOn(FaultInjectingFileIo::Op::Write, 2, ERROR_IO_DEVICE);
    try {
        zip.AddFile(path("d/a.txt"), true);
        FAIL() << "no exception";
    } catch (const EZipError &e) {
        EXPECT_EQ(e.ZipError(), zipCode(256 + 5));
    }
    EXPECT_TRUE(zip.ErrorFlag());
}

TEST_F(ZipWriteTest, FullDiskRefusesNewSegment)
{
    writeFile(path("d/a.bin"), randomBytes(5000, 2));
    TZipWrite zip(path("full.zip"), path("d"), 1000, QByteArray(), 0, 0);
    int asked = 0;
    zip.setOnFullDisk([&] {
        ++asked;
        return true;
    });
    // The check runs for every name (statvfs of the folder): force it by a size the disk lacks.
    TZipWrite big(path("big.zip"), path("d"), qint64(1) << 62, QByteArray(), 0, 0);
    big.setOnFullDisk([&] {
        ++asked;
        return true;
    });
    // The size of 2^62 bytes is more than the disk has free, so the callback is asked, and only
    // once even though it answers true. No segment is opened, hence the position -1.
    EXPECT_EQ(big.NewSegment(), 7);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(big.FilePosition(), -1);
    try {
        big.AddFile(path("d/a.bin"), true);
        FAIL();
    } catch (const EZipError &e) {
        // The entry fails because there is no segment to write to. asked is still 1 further down,
        // so this attempt does not put the question again.
        EXPECT_EQ(e.ZipError(), zipCode(256 + 31));
    }
    // A disk with room does not ask.
    zip.AddFile(path("d/a.bin"), false);
    EXPECT_EQ(asked, 1);
    EXPECT_GE(zip.NumberOfSegments(), 4);
}

TEST_F(ZipWriteTest, VerifyFindsDamage)
{
    writeFile(path("d/a.txt"), QByteArray("some text ").repeated(1000));
    for (const QByteArray &pw : {QByteArray(), QByteArray("PW")}) {
        for (bool compress : {true, false}) {
            SCOPED_TRACE(QString("%1 %2").arg(pw.isEmpty()).arg(compress).toStdString());
            const QString zipName = path("v.zip");
            TZipWrite zip(zipName, path("d"), pw, 1, 0);
            zip.AddFile(path("d/a.txt"), compress);
            zip.WriteDirectory();
            zip.Verify();
            // Alter one data byte behind the header.
            QFile f(zipName);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // 30 fixed bytes, 5 of the name "a.txt" and, with a password, the AES block of 11 lead
            // to the data; half of CSize more lands in its middle, so the headers stay intact and
            // only the content is wrong.
            f.seek(30 + 5 + zip.Directory()[0].Header.CSize / 2 + (pw.isEmpty() ? 0 : 11));
            char c = 0;
            f.getChar(&c);
            // getChar has moved the position on by one, so it goes back to overwrite the same
            // byte.
            f.seek(f.pos() - 1);
            // An exclusive or with a value other than 0 changes the byte whatever it was. close
            // then flushes it before Verify reads the file.
            f.putChar(char(c ^ 0x55));
            f.close();
            try {
                zip.Verify();
                FAIL() << "no exception";
            } catch (const EZipError &e) {
                EXPECT_EQ(e.ZipError(), zipCode(268));
                EXPECT_EQ(e.Message(), "Error verifying \"a.txt\"");
            }
        }
    }
}

TEST_F(ZipWriteTest, AddFilesTakesMasksUpToTheFirstEmptyOne)
{
    writeFile(path("d/a.buj"), "1");
    writeFile(path("d/b.rsj"), "2");
    writeFile(path("d/c.txt"), "3");
    writeFile(path("d/x"), "4");
    struct Row {
        const char *filter;
        int count;
    };
    // An empty mask ends the list: ";*.buj" begins with one and adds nothing, "*.buj;;*.rsj" stops
    // after a.buj. A name without wildcards such as x matches the file of that name.
    const Row rows[] = {{"*.buj;*.rsj", 2}, {";*.buj", 0}, {"*.buj;;*.rsj", 1}, {"*.txt;x", 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.filter);
        TZipWrite zip(path("m.zip"), path("d"), QByteArray(), 0, 0);
        int count = 0;
        QStringList errors;
        // "Tasks" becomes the folder of the entries inside the archive, in place of the source
        // folder. count receives the number of files added.
        zip.AddFiles(path("d"), row.filter, "Tasks", count, &errors);
        EXPECT_EQ(count, row.count);
        EXPECT_TRUE(errors.isEmpty());
        for (const TZipEntry &e : zip.Directory())
            EXPECT_TRUE(e.Name.startsWith("Tasks/"));
    }
}

TEST_F(ZipWriteTest, RatioAndZip64Threshold)
{
    writeFile(path("d/t.txt"), QByteArray(100000, 'a'));
    writeFile(path("d/r.bin"), randomBytes(100000));
    TZipWrite zip(path("q.zip"), path("d"), QByteArray(), 0, 0);
    int ratio = 0;
    zip.AddFile(path("d/t.txt"), ratio, true);
    // 100000 equal letters shrink to very little, so the ratio is small but above 0. -1 is kept
    // for entries that did not get smaller or were not to be compressed.
    EXPECT_GT(ratio, 0);
    EXPECT_LT(ratio, 50);
    zip.AddFile(path("d/r.bin"), ratio, true);
    EXPECT_EQ(ratio, -1); // random data does not shrink
    zip.AddFile(path("d/t.txt"), "stored.txt", ratio, false);
    EXPECT_EQ(ratio, -1);
    // The local zip64 block is chosen from the size in the find data, before compression.
    for (qint64 size : {ZipLocalZip64Threshold, ZipLocalZip64Threshold + 1}) {
        SCOPED_TRACE(size);
        TFileData data;
        ASSERT_TRUE(GetFileData(path("d/t.txt"), data));
        data.FileSize = size;
        try {
            zip.AddFile(path("d/t.txt"), "claimed.txt", data, ratio, true);
        } catch (const EZipError &e) {
            EXPECT_EQ(e.ZipError(), zipCode(260)); // the file is not that large
        }
    }
}

TEST_F(ZipWriteTest, SequentialStreamsAreReadToTheirEnd)
{
    // Short reads are not the end of a stream: every byte reaches the entry, deflated or stored.
    const QByteArray data = QByteArray("stream line\n").repeated(30000) + randomBytes(100000, 3);
    // The data is 12 * 30000 + 100000 = 460000 bytes, handed out in pieces of 1000, far below the
    // writer's 65536. Taking a short read for the end would cut the entry after the first piece.
    TZipWrite zip(path("p.zip"), path("d"), QByteArray(), 0, 65536);
    zip.AddStream(std::make_unique<SequentialDevice>(data, 1000), "deflated.txt", true);
    zip.AddStream(std::make_unique<SequentialDevice>(data, 1000), "stored.txt", false);
    for (const TZipEntry &e : zip.Directory())
        EXPECT_EQ(e.Header.USize, data.size()) << e.Name.toStdString();
    zip.WriteDirectory();
    zip.Verify();
    if (haveTool("unzip")) {
        for (const char *name : {"deflated.txt", "stored.txt"}) {
            auto t = runTool("unzip", {"-p", path("p.zip"), name});
            EXPECT_EQ(t.exitCode, 0);
            // Compared inside EXPECT_TRUE so that a mismatch prints the entry's name and not
            // 460000 bytes of content.
            EXPECT_TRUE(t.out == data) << name;
        }
    }
}

} // namespace
