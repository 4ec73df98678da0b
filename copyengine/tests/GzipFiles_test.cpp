/*
 * Checks writing, reading back, verifying and restoring gzip copies, plain and encrypted, at three
 * levels: header bytes, a trailer check on a bare buffer, and whole workers run on files in a
 * temporary directory. Small subclasses of the two workers reach protected steps, so a test can
 * set their state, damage a copy between writing and verifying, or feed in a device instead of a
 * file. Most cases are rows of a table with the expected result code, where copying failures carry
 * 0x2000 and restoring failures 0x3000 beside the reason. Failing runs are also checked for what
 * they leave on disk: no new target, an old target untouched, and no leftovers. Cases that need
 * the system's gzip are skipped where it is missing.
 */
#include "copyengine/GzipFiles.h"

#include "copyengine/ZipFormat.h"
#include "copyengine/tests/CopyTestSupport.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

constexpr int GzipFilesBuf = 4096;
const QByteArray GzipFilesPassword = "gzip copies of the suite";

// Text-like data that compresses, with a random tail that does not.
QByteArray mixedData(qsizetype size, quint32 seed)
{
    QByteArray text;
    while (text.size() < size / 2)
        text += QByteArray("line ") + QByteArray::number(text.size() * 7 % 1013) + " of the backup log\n";
    // The loop overshoots by part of a line. After the cut the text is exactly size / 2 and the
    // tail takes the rest with any odd byte: 12305 gives 6152 of text and 6153 random, and size 1
    // gives a single random byte.
    text.truncate(size / 2);
    return text + randomBytes(size - text.size(), seed);
}

// Parses the bytes from memory. The header is returned even when parsing failed, so a caller that
// passes no code pointer learns of a failure only through the fields it compares.
TGzHeader readHeader(const QByteArray &bytes, int *code = nullptr)
{
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    TGzHeader h;
    const int c = ReadGzHeaderEx(&b, h);
    if (code)
        *code = c;
    return h;
}

// Exposes the trailer check for the 4 GiB rule without a 4 GiB file.
class TrailerCheck : public TGUnZipThread
{
public:
    // The paths may stay empty because this worker is never started; the test calls check()
    // directly.
    TrailerCheck()
        : TGUnZipThread(QString(), QString(), nullptr, true, GzipFilesBuf)
    {
    }
    // Builds the eight trailer bytes, CRC first and length second, both little-endian. The running
    // CRC is set to the same value as the stored one, so the result depends on the lengths alone.
    // All the state set here is replaced on each call, which lets one object serve a whole table.
    int check(quint32 crc, quint32 isize, qint64 headerSize, bool sizesStored, qint64 total)
    {
        QBuffer b;
        b.setData(LEWriter().u32(crc).u32(isize).data());
        b.open(QIODevice::ReadOnly);
        FCrc = crc;
        UTotal = total;
        m_sizesStored = sizesStored;
        return CheckGzTrailer(&b, headerSize);
    }

protected:
    void Execute() override { EndCopy(0); }
};

// Compresses, damages the written copy, then verifies it.
class DamagedVerify : public TGZipThread
{
public:
    using TGZipThread::TGZipThread;

protected:
    void Execute() override
    {
        int code = CompressFile();
        if (!code) {
            {
                // The inner block closes the file, and so flushes the changed byte, before
                // VerifyGzFile() reads the copy.
                QFile f(destDataName());
                if (f.open(QIODevice::ReadWrite)) {
                    f.seek(f.size() / 2);
                    char c = 0;
                    f.getChar(&c);
                    // getChar() moved the position one byte on, so without this second seek the
                    // changed byte would land on its neighbour.
                    f.seek(f.size() / 2);
                    f.putChar(char(c ^ 0x10));
                }
            }
            code = VerifyGzFile();
        }
        EndCopy(code);
    }
};

// Packs a given source into the destination, as the zip copy does with its open source.
class PackGiven : public TGZipThread
{
public:
    // The source path is only a placeholder, since the data comes from the given device. That
    // device is not owned and must outlive the run.
    PackGiven(const QString &dest, TEncryption *crypt, QIODevice *source)
        : TGZipThread(QStringLiteral("/unused"), dest, crypt, true, GzipFilesBuf), m_source(source)
    {
    }
    qint64 taken() const { return UTotal; }

protected:
    // The stream is packed only once the destination is open, while the release runs on success
    // and failure alike and comes before the result is reported.
    void Execute() override
    {
        int code = OpenDestination();
        if (!code)
            code = PackStream(m_source, true);
        ReleaseStreams();
        EndCopy(code);
    }

private:
    QIODevice *m_source;
};

} // namespace

TEST(GzipFiles, HeaderLayout)
{
    struct Row {
        QString name;
        int keyMode;
        quint8 flags;
        quint8 os;
        quint16 xlen;
        QByteArray storedName;
    };
    // The extra field is 20 bytes: a 4-byte subfield head and 16 bytes of sizes. A key mode adds a
    // second subfield of 4 + 2 bytes, hence 26, and the flag 0x20. Flag 0x08 appears only with a
    // name, so the empty name has 0x04 alone. The OS byte is 0 where the name fits the single-byte
    // form and 11 where its bytes are stored as UTF-8 or kept raw.
    const Row rows[] = {
        {"report.txt", -1, 0x0C, 0, 20, "report.txt"},
        {"", -1, 0x04, 0, 20, ""},
        {QString::fromUtf8("Müller.doc"), -1, 0x0C, 0, 20, "M\xFCller.doc"},
        {QString::fromUtf8("€uro.txt"), -1, 0x0C, 11, 20, "\xE2\x82\xACuro.txt"},
        // Below U+0100 but without a Windows-1252 byte: ANSI would turn it into '?'.
        {QString::fromUtf16(u"a\u0080b.txt"), -1, 0x0C, 11, 20, "a\xC2\x80" "b.txt"},
        {"secret.bin", 2, 0x2C, 0, 26, "secret.bin"},
        // A Linux name that is no UTF-8 keeps its bytes.
        {decodeFileName(QByteArray("caf\xE9.txt")), -1, 0x0C, 11, 20, "caf\xE9.txt"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QByteArray h = MakeGzHeader(row.name, 0x5F5E1000, row.keyMode);
        // 12 bytes up to the end of XLEN plus 20 of extra field make 32, the length of a header
        // without a name. The assertion stops the test before the fixed offsets below could read
        // past the end.
        ASSERT_GE(h.size(), 32);
        EXPECT_EQ(quint8(h[0]), 0x1F);
        EXPECT_EQ(quint8(h[1]), 0x8B);
        EXPECT_EQ(quint8(h[2]), 8);
        EXPECT_EQ(quint8(h[3]), row.flags);
        EXPECT_EQ(qFromLittleEndian<quint32>(h.constData() + 4), 0x5F5E1000u);
        EXPECT_EQ(quint8(h[9]), row.os);
        EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 10), row.xlen);
        // Subfield ID, then its length 0x0010 = 16. The explicit count of 4 is needed because the
        // literal contains zero bytes, at which the one-argument constructor would stop.
        EXPECT_EQ(h.mid(12, 4), QByteArray("\x01\x00\x10\x00", 4));
        // The name follows the extra field directly: at 32 without a key mode, at 38 with one.
        const qsizetype nameAt = 12 + row.xlen;
        if (row.keyMode >= 0) {
            EXPECT_EQ(h.mid(32, 4), QByteArray("NX\x02\x00", 4));
            EXPECT_EQ(qFromLittleEndian<quint16>(h.constData() + 36), quint16(row.keyMode));
        }
        // An empty name leaves no field at all, not even a terminating zero, so the header ends
        // right after the extra field.
        EXPECT_EQ(h.mid(nameAt), row.storedName.isEmpty() ? QByteArray() : row.storedName + '\0');

        // Read back (with room for a body and trailer).
        int code = -1;
        const TGzHeader back = readHeader(h + QByteArray(10, '\0'), &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(back.Name, row.name);
        EXPECT_EQ(back.UnixTime, 0x5F5E1000u);
        EXPECT_EQ(back.KeyMode, row.keyMode);
    }
}

TEST(GzipFiles, DamagedHeadersGiveTheirCodes)
{
    const QByteArray good = MakeGzHeader("name.txt", 1, -1) + QByteArray(10, '\0');
    QByteArray badSubfield = good;
    // Offset 14 is the start of the extra field, 12, plus the 2 ID bytes. The subfield would now
    // need 4 + 40 = 44 bytes out of 20.
    badSubfield[14] = char(40);  // LEN of the size subfield runs past XLEN
    // The name starts at 32, so this keeps 40 bytes and ends with the last letter of the name.
    QByteArray noTerminator = good.left(good.indexOf("name.txt") + 8);
    QByteArray badMagic = good;
    badMagic[1] = 'x';
    struct Row {
        const char *what;
        QByteArray bytes;
        int code;
    };
    // The good header is 32 + 9 bytes with 10 more behind it. Cutting at 20 ends 8 bytes into the
    // extra field, and dropping 4 from the end leaves 6, too few even for the 8-byte trailer. Code
    // 8 is expected for the wrong magic alone; the other kinds of damage give 4, the empty input
    // included.
    const Row rows[] = {
        {"empty", {}, 4},
        {"wrong magic", badMagic, 8},
        {"cut in the fixed part", good.left(6), 4},
        {"cut in the extra field", good.left(20), 4},
        {"subfield longer than the extra field", badSubfield, 4},
        {"name without its zero", noTerminator, 4},
        {"no room for a trailer", good.left(good.size() - 4), 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        int code = -1;
        readHeader(row.bytes, &code);
        EXPECT_EQ(code, row.code);
    }
}

TEST(GzipFiles, CopiesAreReadByGzipAndZcat)
{
    if (!haveTool("gzip") || !haveTool("zcat"))
        KV_SKIP_WITHOUT_PEER("gzip missing");
    QTemporaryDir dir;
    // No data, a single byte, three full buffers with 17 bytes over, and many buffers with a
    // partial last one (170 * 4096 + 3680).
    const qsizetype sizes[] = {0, 1, 3 * GzipFilesBuf + 17, 700000};
    for (qsizetype size : sizes) {
        SCOPED_TRACE(size);
        const QString src = dir.filePath(QString::fromUtf8("Daten-ü-%1.bin").arg(size));
        const QString gz = src + ".gz";
        const QByteArray data = mixedData(size, quint32(size));
        writeFile(src, data);
        // Has to follow the write, which would set the time anew. The header must carry this time.
        ASSERT_EQ(SetFileLastWriteTime(src, FileTimeFromUnix(1500000000, 0), false), 0);

        TGZipThread w(src, gz, nullptr, true, GzipFilesBuf);
        EXPECT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
        EXPECT_EQ(w.Crc(), ZCrc32(0, data.constData(), data.size()));
        const QByteArray stored = readFile(gz);
        const TGzHeader h = readHeader(stored);
        EXPECT_TRUE(h.SizesStored);
        EXPECT_EQ(h.USize, size);
        EXPECT_EQ(h.UnixTime, 1500000000u);
        EXPECT_EQ(h.Name, QFileInfo(src).fileName());
        // Fixed part with XLEN, extra field, name and its zero. The ü counts as one byte in the
        // stored name, so "Daten-ü-1.bin" takes 13 bytes and the body starts at 12 + 20 + 13 + 1 =
        // 46.
        const qsizetype bodyStart = 12 + 20 + QFileInfo(src).fileName().toLatin1().size() + 1;
        // The stored compressed size covers the deflated body only, without the 8 bytes of
        // trailer.
        EXPECT_EQ(h.CSize, stored.size() - bodyStart - 8);
        // The ratio is in thousandths of the source size. An empty source counts as 1000, as there
        // is nothing to divide by.
        EXPECT_EQ(w.Ratio(), size ? qRound(double(h.CSize) * 1000 / size) : 1000);

        EXPECT_EQ(runTool("gzip", {"-t", gz}).exitCode, 0);
        const ToolResult z = runTool("zcat", {gz});
        EXPECT_EQ(z.exitCode, 0);
        // Compared as a bool, so a mismatch does not print up to 700000 bytes.
        EXPECT_TRUE(z.out == data);
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(GzipFiles, RestoresOurCopiesAndThoseOfGzip)
{
    if (!haveTool("gzip"))
        KV_SKIP_WITHOUT_PEER("gzip missing");
    QTemporaryDir dir;
    const QString src = dir.filePath("source.txt");
    const QByteArray data = mixedData(200000, 7);
    writeFile(src, data);
    ASSERT_EQ(SetFileLastWriteTime(src, FileTimeFromUnix(1400000000, 0), false), 0);

    // Ours.
    TGZipThread w(src, dir.filePath("ours.gz"), nullptr, true, GzipFilesBuf);
    ASSERT_EQ(runWorker(w), 0);
    TGUnZipThread r(dir.filePath("ours.gz"), dir.filePath("ours.out"), nullptr, true, GzipFilesBuf);
    EXPECT_EQ(runWorker(r), 0) << r.SysErrorMsg().toStdString();
    EXPECT_EQ(readFile(dir.filePath("ours.out")), data);
    EXPECT_EQ(GetFileLastWriteTime(dir.filePath("ours.out")), FileTimeFromUnix(1400000000, 0));
    TGzFileInfo ours;
    ASSERT_TRUE(GetGzFileInfo(dir.filePath("ours.gz"), ours));
    EXPECT_TRUE(ours.OwnCopy);

    // gzip's: no size subfield, the sizes come from the file length and ISIZE.
    ASSERT_EQ(runTool("gzip", {"-k", "-9", src}).exitCode, 0);
    TGzFileInfo info;
    ASSERT_TRUE(GetGzFileInfo(src + ".gz", info));
    EXPECT_FALSE(info.OwnCopy);
    EXPECT_EQ(info.Filename, "source.txt");
    EXPECT_EQ(info.USize, data.size());
    EXPECT_FALSE(info.Encrypted);
    EXPECT_EQ(info.Count, 1);
    TGUnZipThread g(src + ".gz", dir.filePath("gzip.out"), nullptr, true, GzipFilesBuf);
    EXPECT_EQ(runWorker(g), 0) << g.SysErrorMsg().toStdString();
    EXPECT_EQ(readFile(dir.filePath("gzip.out")), data);
    EXPECT_EQ(GetFileLastWriteTime(dir.filePath("gzip.out")), FileTimeFromUnix(1400000000, 0));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(GzipFiles, TimesTheHeaderCannotHoldComeBackFromTheCopy)
{
    // MTIME is unsigned 32-bit: a time before 1970 or from 2106 on is stored as "no time" (0), and
    // the restore takes the copy's own time, which the backup set, instead of another date.
    QTemporaryDir dir;
    const QString src = dir.filePath("source.txt"), gz = dir.filePath("source.txt.gz"),
                  back = dir.filePath("back.txt");
    const QByteArray data = mixedData(5000, 3);
    struct Row {
        qint64 time;
        quint32 header;
    };
    // Cut to 32 bits, the second time would read as 4280784356, a date in 2105, and the third as
    // 59851904, a date in 1971. The expected 0 rules out both.
    const Row rows[] = {{1400000000, 1400000000}, {-14182940, 0}, {4354819200, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.time);
        writeFile(src, data);
        ASSERT_EQ(SetFileLastWriteTime(src, FileTimeFromUnix(row.time, 0), false), 0);
        // These workers are not told to overwrite, so the files of the previous row have to go
        // first.
        QFile::remove(gz);
        QFile::remove(back);
        TGZipThread w(src, gz, nullptr, true, GzipFilesBuf);
        ASSERT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
        TGzFileInfo info;
        ASSERT_TRUE(GetGzFileInfo(gz, info));
        EXPECT_EQ(info.UnixTime, row.header);
        const FILETIME copyTime = GetFileLastWriteTime(gz);
        TGUnZipThread r(gz, back, nullptr, true, GzipFilesBuf);
        ASSERT_EQ(runWorker(r), 0) << r.SysErrorMsg().toStdString();
        EXPECT_EQ(readFile(back), data);
        EXPECT_EQ(FileTimeToUnixTime(GetFileLastWriteTime(back)), FileTimeToUnixTime(copyTime));
        // The time before 1970 must also survive the whole round trip. For the one beyond 2106 the
        // test asks only that the restored file and the copy agree.
        if (row.time < 0)
            EXPECT_EQ(FileTimeToUnixTime(GetFileLastWriteTime(back)), row.time);
    }
}

TEST(GzipFiles, RestoresWhenTheLastMatchCrossesABuffer)
{
    if (!haveTool("gzip"))
        KV_SKIP_WITHOUT_PEER("gzip missing");
    // zlib can have taken all input while the end of a long match is still to be written.
    QTemporaryDir dir;
    const int buffers[] = {GzipFilesBuf, 1 << 20};
    for (int buffer : buffers) {
        SCOPED_TRACE(buffer);
        const QString src = dir.filePath("zeros"), back = dir.filePath("zeros.back");
        // Five bytes more than one output buffer: with 4096 the data is 4101 bytes. The deflated
        // zeros are far smaller than a buffer, so one read can hand zlib the whole file while the
        // last 5 bytes are still due. A restore that stops when the input is used up would lose
        // them.
        const QByteArray data(buffer + 5, '\0');
        writeFile(src, data);
        QFile::remove(src + ".gz");
        QFile::remove(back);
        ASSERT_EQ(runTool("gzip", {"-1", "-k", src}).exitCode, 0);
        TGUnZipThread r(src + ".gz", back, nullptr, true, buffer);
        EXPECT_EQ(runWorker(r), 0) << r.SysErrorMsg().toStdString();
        EXPECT_EQ(readFile(back), data);
    }
}

TEST(GzipFiles, ForeignLengthIsCheckedModulo4GiB)
{
    TrailerCheck t;
    // 4294967301, whose low 32 bits are 5, the value ISIZE can hold.
    const qint64 big = 0x100000000LL + 5;
    struct Row {
        const char *what;
        quint32 isize;
        qint64 headerSize;
        bool stored;
        qint64 total;
        int code;
    };
    // A foreign copy is compared by the low 32 bits, so a total of 4 GiB + 5 matches an ISIZE of 5
    // but not 6. With stored sizes the full length counts too: in the fourth row the total 5
    // agrees with ISIZE, yet the header announces 4 GiB + 5, which gives 265.
    const Row rows[] = {
        {"foreign file of 4 GiB + 5", 5, 5, false, big, 0},
        {"foreign file, ISIZE off by one", 6, 6, false, big, 265},
        {"our file of 4 GiB + 5", 5, big, true, big, 0},
        {"our file shorter than its header says", 5, big, true, 5, 265},
        {"small foreign file", 1000, 1000, false, 1000, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(t.check(0x12345678, row.isize, row.headerSize, row.stored, row.total), row.code);
    }
}

TEST(GzipFiles, EncryptedCopiesRoundTrip)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("plain.dat"), gze = dir.filePath("plain.dat.gze");
    const QByteArray data = mixedData(100000, 3);
    writeFile(src, data);
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        QFile::remove(gze);
        TEncryption crypt(GzipFilesPassword, mode, GzipFilesBuf);
        TGZipThread w(src, gze, &crypt, true, GzipFilesBuf);
        ASSERT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
        const QByteArray stored = readFile(gze);
        EXPECT_EQ(quint8(stored[3]) & GzFlagEncrypted, GzFlagEncrypted);
        EXPECT_EQ(stored.right(8).left(4), QByteArray(4, '\0'));  // CRC32 0
        EXPECT_TRUE(stored.indexOf(data.left(64)) < 0);
        TGzFileInfo info;
        ASSERT_TRUE(GetGzFileInfo(gze, info));
        EXPECT_TRUE(info.Encrypted);
        EXPECT_EQ(info.EncMode, mode);
        EXPECT_EQ(info.USize, data.size());

        // Set to mode 1 whatever mode wrote the copy. The restore therefore has to take the mode
        // from the copy's header and needs just the password from this object.
        TEncryption other(GzipFilesPassword, 1, GzipFilesBuf);
        const QString back = dir.filePath("back");
        QFile::remove(back);
        TGUnZipThread r(gze, back, &other, true, GzipFilesBuf);
        EXPECT_EQ(runWorker(r), 0) << r.SysErrorMsg().toStdString();
        EXPECT_EQ(readFile(back), data);
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(GzipFiles, BadInputGivesItsCodeAndNoTarget)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("f.txt");
    const QByteArray data = mixedData(50000, 11);
    writeFile(src, data);
    TGZipThread w(src, dir.filePath("good.gz"), nullptr, true, GzipFilesBuf);
    ASSERT_EQ(runWorker(w), 0);
    TEncryption crypt(GzipFilesPassword, 3, GzipFilesBuf);
    TGZipThread e(src, dir.filePath("good.gze"), &crypt, true, GzipFilesBuf);
    ASSERT_EQ(runWorker(e), 0);
    const QByteArray gz = readFile(dir.filePath("good.gz"));
    const QByteArray gze = readFile(dir.filePath("good.gze"));
    QByteArray flipped = gz;
    flipped[gz.size() / 2] = char(flipped[gz.size() / 2] ^ 0x01);
    QByteArray badCrc = gz;
    // The trailer is the last 8 bytes and begins with the CRC, so this changes the stored checksum
    // and leaves the body intact.
    badCrc[gz.size() - 8] = char(badCrc[gz.size() - 8] ^ 0x01);
    QByteArray badSubfield = gz;
    badSubfield[14] = char(60);

    TEncryption wrong("not the password", 3, GzipFilesBuf);
    struct Row {
        const char *what;
        QByteArray bytes;
        TEncryption *crypt;
        int code;
    };
    // Bytes behind the trailer are refused, even a second complete member, which the gzip format
    // itself allows. A missing encryption object gives the same 267 as a wrong password. The -1
    // marks the row whose code depends on what the flipped bit hits.
    const Row rows[] = {
        {"truncated", gz.left(gz.size() - 100), nullptr, 0x3000 | 265},
        {"extended", gz + "tail", nullptr, 0x3000 | 265},
        {"two members", gz + gz, nullptr, 0x3000 | 265},
        {"wrong magic", QByteArray("PK\x03\x04") + gz.mid(4), nullptr, 0x3000 | 8},
        {"corrupt header", badSubfield, nullptr, 0x3000 | 4},
        {"flipped body byte", flipped, nullptr, -1},
        {"flipped CRC", badCrc, nullptr, 0x3000 | 265},
        {"wrong password", gze, &wrong, 0x3000 | 267},
        {"no encryption object", gze, nullptr, 0x3000 | 267},
        {"truncated encrypted", gze.left(gze.size() - 30), &crypt, 0x3000 | 265},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QString in = dir.filePath("in.gz"), out = dir.filePath("out.txt");
        writeFile(in, row.bytes);
        // Written again for each row. Overwriting is allowed below, so the refusal has to come
        // from the input, and the old contents must still be there afterwards.
        writeFile(out, "previous contents");
        TGUnZipThread r(in, out, row.crypt, true, GzipFilesBuf);
        r.setOverwrite(true);
        const int code = runWorker(r);
        // A flipped bit can make the deflate stream invalid or let it decode to different data
        // that fails the trailer check, so either code is accepted.
        if (row.code < 0)
            EXPECT_TRUE(code == (0x3000 | 260) || code == (0x3000 | 265)) << code;
        else
            EXPECT_EQ(code, row.code);
        // A refusal says why.
        if (code == (0x3000 | 265)) {
            EXPECT_FALSE(r.SysErrorMsg().isEmpty());
        }
        EXPECT_EQ(readFile(out), "previous contents");
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST(GzipFiles, VerificationFindsADamagedCopy)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("v.txt"), gz = dir.filePath("v.txt.gz");
    writeFile(src, mixedData(80000, 5));
    DamagedVerify w(src, gz, nullptr, true, GzipFilesBuf);
    const int code = runWorker(w);
    // As with a damaged body on restore, the outcome depends on what the flipped bit hits, so two
    // codes are accepted.
    EXPECT_TRUE(code == (0x2000 | 268) || code == (0x2000 | 260)) << code;
    EXPECT_FALSE(QFile::exists(gz));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(GzipFiles, WriteFailuresGiveTheirCodes)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("w.txt"), gz = dir.filePath("w.txt.gz");
    writeFile(src, mixedData(300000, 9));
    struct Row {
        const char *what;
        FaultInjectingFileIo::Op op;
        int nth;
        int error;
        int code;
    };
    // The number is the call of that kind which fails: write 1 is the header, write 2 the first
    // part of the body. The system error decides the code, 263 for a full disk and 261 for denied
    // access, whichever step it strikes.
    const Row rows[] = {
        {"header on a full disk", FaultInjectingFileIo::Op::Write, 1, ERROR_DISK_FULL, 0x2000 | 263},
        {"header, access denied", FaultInjectingFileIo::Op::Write, 1, ERROR_ACCESS_DENIED, 0x2000 | 261},
        {"body on a full disk", FaultInjectingFileIo::Op::Write, 2, ERROR_DISK_FULL, 0x2000 | 263},
        // Source, temporary file, then the second handle that writes the sizes.
        {"sizes cannot be written", FaultInjectingFileIo::Op::Open, 3, ERROR_ACCESS_DENIED, 0x2000 | 261},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // New for each row, so its count of calls starts afresh, and declared before the worker so
        // that it outlives it.
        FaultInjectingFileIo io;
        io.failOn(row.op, row.nth, row.error, true);
        TGZipThread w(src, gz, nullptr, true, GzipFilesBuf);
        w.setFileIo(io);
        EXPECT_EQ(runWorker(w), row.code);
        EXPECT_FALSE(QFile::exists(gz));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

// A source that grows during the copy is read to one byte beyond the size it had when it was
// opened, not to its end: the encrypted copy keeps the deflated data in memory until it encrypts.
TEST(GzipFiles, GrowingSourceEndsWith260OneByteBeyondItsSize)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("log.txt"), gze = dir.filePath("log.txt.gze");
    constexpr qint64 Size = 16 * GzipFilesBuf;
    writeFile(src, randomBytes(Size, 4));
    TEncryption crypt(GzipFilesPassword, 3, GzipFilesBuf);
    TGZipThread w(src, gze, &crypt, true, GzipFilesBuf);
    qint64 grown = 0, most = 0;
    w.setOnProgress([&](TFileAction a, qint64 count, bool) {
        if (a != acCompress || count <= 0)
            return;
        most = std::max(most, count);
        // Twice what was read since the last report: without a bound the copy never catches up.
        if (grown < (8 << 20)) {
            QFile f(src);
            if (f.open(QIODevice::Append))
                grown += f.write(QByteArray(2 * GzipFilesBuf, 'g'));
        }
    });
    EXPECT_EQ(runWorker(w), 0x2000 | 260) << w.SysErrorMsg().toStdString();
    // Progress stops at the 65536 bytes seen on opening; the one byte read beyond them ends the
    // copy and is not reported.
    EXPECT_EQ(most, Size);
    EXPECT_FALSE(QFile::exists(gze));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());

    // Repeats the check with a device in place of a file, where the bytes handed out can be
    // counted: 65537, with and without encryption.
    for (const bool encrypted : {true, false}) {
        SCOPED_TRACE(encrypted);
        GrowingDevice source(Size, 64 << 20);
        const QString out = dir.filePath("packed.bin");
        PackGiven p(out, encrypted ? &crypt : nullptr, &source);
        EXPECT_EQ(runWorker(p), 0x2000 | 260) << p.SysErrorMsg().toStdString();
        EXPECT_EQ(source.delivered(), Size + 1);
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST(GzipFiles, CancelEndsWith128AndNoTarget)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("c.bin"), gz = dir.filePath("c.bin.gz");
    writeFile(src, randomBytes(20 * GzipFilesBuf, 2));
    TGZipThread w(src, gz, nullptr, true, GzipFilesBuf);
    int reports = 0;
    w.setOnProgress([&](TFileAction, qint64 count, bool) {
        // The count is tested first, so reports without data do not advance the counter, and the
        // comparison with 3 cancels exactly once. The source is 20 buffers long, which leaves data
        // to copy at that point.
        if (count > 0 && ++reports == 3)
            w.CancelThread();
    });
    EXPECT_EQ(runWorker(w), 0x2000 | 128);
    EXPECT_FALSE(QFile::exists(gz));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

// The size subfield of our own copies bounds the restore: a copy whose header announces less
// than its body holds stops at the announced size instead of writing the whole body first.
TEST(GzipFiles, RestoreStopsAtTheAnnouncedSize)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("zeros.bin");
    writeFile(src, QByteArray(1 << 20, '\0'));
    // More than one buffer of 4096 and less than two, so the limit falls inside the second buffer
    // of a body that really holds 1048576 bytes.
    constexpr quint64 Announced = 5000;
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        const QString copy = dir.filePath(encrypted ? "zeros.bin.gze" : "zeros.bin.gz");
        TEncryption crypt(GzipFilesPassword, 3, GzipFilesBuf);
        TGZipThread w(src, copy, encrypted ? &crypt : nullptr, true, GzipFilesBuf);
        ASSERT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
        QByteArray bytes = readFile(copy);
        // The second 8-byte value of the size subfield is the uncompressed size.
        qToLittleEndian<quint64>(Announced, bytes.data() + GzSizesOffset + 8);
        // In the plain copy ISIZE is changed as well, so header and trailer agree with each other
        // and the body alone contradicts them. The encrypted copy keeps its trailer as written.
        if (!encrypted)
            qToLittleEndian<quint32>(quint32(Announced), bytes.data() + bytes.size() - 4);
        writeFile(copy, bytes);

        const QString out = dir.filePath("out.bin");
        writeFile(out, "old target");
        TEncryption other(GzipFilesPassword, 1, GzipFilesBuf);
        TGUnZipThread r(copy, out, encrypted ? &other : nullptr, true, GzipFilesBuf);
        r.setOverwrite(true);
        qint64 most = 0;
        r.setOnProgress([&most](TFileAction a, qint64 count, bool) {
            if (a == acUnCompress)
                most = std::max(most, count);
        });
        EXPECT_EQ(runWorker(r), foGunzip | 260) << r.SysErrorMsg().toStdString();
        // The final code alone would not show how far the restore went. The highest count reported
        // does: it must stay within 5000.
        EXPECT_LE(most, qint64(Announced));
        EXPECT_EQ(readFile(out), "old target");
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}
