/*
 * Checks the zip record classes and name encoding, first field by field and then through whole
 * archives that outside tools must accept. The record tests write a header to bytes, read it back,
 * and cut or alter the bytes to see them refused. buildArchive chains the same records into a
 * complete file: each entry's local header and data are written first, and the collected TPkHeader
 * list then yields the central directory and the end records. Two tests hand the result to unzip,
 * and one of them also to zipinfo and Python's zipfile. The write-error tests use a device of
 * limited capacity and a file layer with injected faults.
 */
#include "copyengine/ZipFormat.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/ExtFileStreams.h"
#include "copyengine/ZLibEx.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <type_traits>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

QByteArray zipFormatDeflateRaw(const QByteArray &data)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Negative window bits make zlib emit a bare deflate stream. A zip entry of method 8 holds
    // just that; a zlib header and checksum around it would make the data unreadable to unzip.
    TZCompressionStream z(&out, zcDefault, -15);
    z.Write(data.constData(), data.size());
    // Flushes what the compressor still holds. Without it out.data() would lack the end of the
    // stream.
    z.Finish();
    return out.data();
}

struct Entry {
    QString name;
    QByteArray data;
    bool deflate;
};

// A minimal archive assembled from the records alone: local header, data, central directory,
// end record. Enough for unzip and zipinfo to judge the records we write.
QByteArray buildArchive(const QList<Entry> &entries, bool forceZip64End = false)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QList<TPkHeader> headers;
    for (const Entry &e : entries) {
        // EncodeZipName reports through flags whether the stored bytes are UTF-8, so the flags
        // have to be carried into both the local and the central record.
        quint16 flags = 0;
        const QByteArray name = EncodeZipName(e.name, flags);
        const QByteArray body = e.deflate ? zipFormatDeflateRaw(e.data) : e.data;
        TLocalFileHeader lh;
        lh.flags = flags | (e.deflate ? ZipFlagDeflateNormal : 0);
        lh.method = e.deflate ? ZipMethodDeflate : ZipMethodStored;
        // The MS-DOS date fills the high 16 bits and the time the low 16. The year counts from
        // 1980: 44 << 9, month 5 and day 17 give 0x58B1; 12 << 11 and 30 << 5 give 0x63C0, with
        // the seconds zero.
        lh.timeStamp = (quint32(((2024 - 1980) << 9) | (5 << 5) | 17) << 16) | ((12 << 11) | (30 << 5));
        // The CRC covers the uncompressed data, also for a deflated entry.
        lh.crc = ZCrc32(0, e.data.constData(), e.data.size());
        lh.compressedSize = quint32(body.size());
        lh.uncompressedSize = quint32(e.data.size());
        lh.name = name;
        // As in the central record: without it unzip reads the local name as code page 437.
        lh.extra = UnicodePathExtra(name, lh.flags, 0);
        // Taken before the header is written: the central record must point at the first byte of
        // the local header, not at the data.
        const qint64 offset = out.pos();
        WriteZipRecord(&out, lh.write());
        WriteZipRecord(&out, body);
        // The last three arguments are offset, compressed size and uncompressed size, in that
        // order; swapping the two sizes would still compile.
        headers.append(TPkHeader(name, {}, 0, 0, lh.timeStamp, lh.crc, 0x20, lh.versionNeeded,
                                 lh.flags, lh.method, 0, 0, 0, 0, offset, body.size(), e.data.size()));
        // The constructor takes neither flag, so both are set here, before CentralRecord turns the
        // headers into bytes below.
        headers.back().RawName = IsRawZipName(e.name);
        headers.back().UnixName = IsUnixZipName(e.name);
    }
    const qint64 dirStart = out.pos();
    for (const TPkHeader &h : headers)
        WriteZipRecord(&out, h.CentralRecord());
    const qint64 dirSize = out.pos() - dirStart;
    TEndOfCentralDir end;
    end.entriesOnDisk = end.totalEntries = quint16(headers.size());
    end.directorySize = quint32(dirSize);
    end.directoryOffset = quint32(dirStart);
    // The order is fixed: zip64 end record, its locator, then the classic end record, which
    // readers look for at the end of the file and from which they step back to the locator.
    if (forceZip64End || NeedsZip64EndRecords(out.pos(), headers.size(), dirSize)) {
        TZip64EndRecord e64;
        e64.entriesOnDisk = e64.totalEntries = headers.size();
        e64.directorySize = dirSize;
        e64.directoryOffset = dirStart;
        TZip64Locator loc;
        // The position is read before e64 is written, so the locator names the start of that
        // record.
        loc.endRecordOffset = out.pos();
        WriteZipRecord(&out, e64.write());
        WriteZipRecord(&out, loc.write());
        // Fields at their maximum tell a reader to take the real values from the zip64 record. The
        // directory size keeps its true value here.
        end.thisDisk = end.directoryDisk = Zip16Max;
        end.entriesOnDisk = end.totalEntries = Zip16Max;
        end.directoryOffset = Zip32Max;
    }
    WriteZipRecord(&out, end.write());
    return out.data();
}

// Accepts a set number of bytes and then fails as a full disk does. With a capacity of 10, a
// 38-byte write returns 10, and a further one returns -1 with errno set to ENOSPC.
class ZipFormatFullDevice : public QIODevice
{
public:
    explicit ZipFormatFullDevice(qint64 capacity) : m_capacity(capacity) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        const qint64 n = qMin(len, m_capacity);
        m_capacity -= n;
        if (n <= 0) {
            errno = ENOSPC;
            return -1;
        }
        return n;
    }

private:
    qint64 m_capacity;
};

} // namespace

// The reader is a view: built from a temporary it would read freed memory.
static_assert(!std::is_constructible_v<LEReader, QByteArray>);
static_assert(!std::is_constructible_v<LEReader, QByteArray &&>);
// Without this the two refusals above would also hold for a class that takes no QByteArray
// whatever.
static_assert(std::is_constructible_v<LEReader, const QByteArray &>);

TEST(ZipFormat, LittleEndianReaderFailsOnShortInput)
{
    const QByteArray input("\x01\x02\x03", 3);
    LEReader r(input);
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_TRUE(r.ok());
    // One byte is left where two are needed: the result is 0 and the reader turns to failed. The
    // unread 0x03 is then not handed out by u8() either.
    EXPECT_EQ(r.u16(), 0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0); // stays failed
    LEWriter w;
    w.u16(0x1234).u32(0xA1B2C3D4).u64(0x0102030405060708ULL);
    LEReader back(w.data());
    EXPECT_EQ(back.u16(), 0x1234);
    EXPECT_EQ(back.u32(), 0xA1B2C3D4u);
    EXPECT_EQ(back.u64(), 0x0102030405060708ULL);
    EXPECT_TRUE(back.ok());
}

TEST(ZipFormat, RecordsRoundTripAndRejectShortOrForeignBytes)
{
    TLocalFileHeader lh;
    lh.versionNeeded = 45;
    lh.flags = 0x0802;
    lh.method = 8;
    lh.timeStamp = 0x58B16A2F;
    lh.crc = 0xCBF43926;
    lh.compressedSize = lh.uncompressedSize = Zip32Max;
    lh.name = "dir/a.txt";
    lh.extra = TZip64LocalExtra{5000000000ULL, 4000000000ULL}.write();
    const QByteArray bytes = lh.write();
    // 30 fixed bytes, 9 for the name and 20 for the zip64 block (4 of id and length, two sizes of
    // 8): 59 in all, with the name ending at byte 39.
    ASSERT_EQ(bytes.size(), 30 + 9 + 20);
    const auto back = TLocalFileHeader::read(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->write(), bytes);
    EXPECT_FALSE(TLocalFileHeader::read(bytes.left(40))); // name cut
    EXPECT_FALSE(TLocalFileHeader::read(bytes.left(29)));
    QByteArray wrongSig = bytes;
    wrongSig[2] = 1;
    EXPECT_FALSE(TLocalFileHeader::read(wrongSig));

    TEndOfCentralDir end;
    end.totalEntries = 3;
    end.directorySize = 150;
    end.directoryOffset = 1000;
    EXPECT_EQ(end.write().size(), 22);
    EXPECT_EQ(TEndOfCentralDir::read(end.write())->directoryOffset, 1000u);
    EXPECT_FALSE(TEndOfCentralDir::read(end.write().left(21)));
    TZip64EndRecord e64;
    // More than a 16-bit count can hold (65535), so a field narrowed on the way would show.
    e64.totalEntries = 70000;
    EXPECT_EQ(e64.write().size(), 56);
    EXPECT_EQ(TZip64EndRecord::read(e64.write())->totalEntries, 70000u);
    EXPECT_FALSE(TZip64EndRecord::read(e64.write().left(55)));
    TZip64Locator loc;
    loc.endRecordOffset = 6000000000ULL;
    EXPECT_EQ(loc.write().size(), 20);
    EXPECT_EQ(TZip64Locator::read(loc.write())->endRecordOffset, 6000000000ULL);
    // The right length without the signature is refused.
    EXPECT_FALSE(TZip64Locator::read(QByteArray(20, 0)));
}

TEST(ZipFormat, AesBlockTemplateAndParse)
{
    EXPECT_EQ(TPKExtraEncField::Template().write(),
              QByteArray("\x01\x99\x07\x00\x02\x00\x41\x45\x01\x08\x00", 11));
    TPKExtraEncField f;
    f.Version = 1;
    f.Mode = 3;
    f.Method = 0;
    const auto back = TPKExtraEncField::read(f.write());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Version, 1);
    EXPECT_EQ(back->Mode, 3);
    EXPECT_EQ(back->Method, 0);
    // The block is 11 bytes long; one byte less is refused.
    EXPECT_FALSE(TPKExtraEncField::read(f.write().left(10)));
}

TEST(ZipFormat, CentralZip64BlockHoldsOnlyLargeValues)
{
    // 0xFFFFFFFF is itself the marker for "see the zip64 block", so a value equal to it already
    // needs the block, while 0xFFFFFFFE still fits the plain field. Each value moved to the block
    // adds 8 bytes to its 4-byte head: in the third row the compressed size and the offset move,
    // giving 4 + 16.
    const struct {
        qint64 usize, csize, offset;
        int blockSize; // 0 = no block
    } rows[] = {
        {0xFFFFFFFELL, 0xFFFFFFFELL, 0, 0},
        {0xFFFFFFFFLL, 10, 0, 4 + 8},
        {10, 0xFFFFFFFFLL, 0x100000000LL, 4 + 16},
        {0x200000000LL, 0x1FFFFFFFFLL, 0x300000000LL, 4 + 24},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.blockSize);
        const TPkHeader h("a", {}, 0, 0, 0, 1, 0, 45, 0, 8, 0, 0, 0, 0, row.offset, row.csize, row.usize);
        EXPECT_EQ(h.Zip64, row.blockSize != 0);
        const auto c = TCentralDirHeader::read(h.CentralRecord());
        ASSERT_TRUE(c);
        const auto blocks = ParseZipExtra(c->extra);
        if (row.blockSize == 0) {
            EXPECT_TRUE(blocks.isEmpty());
            EXPECT_EQ(c->compressedSize, quint32(row.csize));
            continue;
        }
        ASSERT_EQ(blocks.size(), 1);
        EXPECT_EQ(blocks[0].data.size() + 4, row.blockSize);
        // Starts from the 32-bit fields as a reader does. The call replaces those that hold the
        // marker and must leave the others alone: in the third row u stays 10 while cs and o come
        // from the block.
        qint64 u = c->uncompressedSize, cs = c->compressedSize, o = c->localHeaderOffset;
        EXPECT_TRUE(ApplyCentralZip64Extra(blocks[0].data, u, cs, o));
        EXPECT_EQ(u, row.usize);
        EXPECT_EQ(cs, row.csize);
        EXPECT_EQ(o, row.offset);
    }
}

TEST(ZipFormat, Ae2EntriesHaveCrcZeroInTheDirectory)
{
    // The arguments after method 99 are the AES version, the key mode and the real method: 2, 3
    // and 8. Version 2 leaves the CRC out of the directory, since it would tell something about
    // the plaintext; version 1, below, keeps it.
    TPkHeader ae2("0000000A", "cipher", 0, 0, 0, 0x12345678, 0, 51, 0x0101, 99, 2, 3, 8, 0, 0, 40, 19);
    const auto c = TCentralDirHeader::read(ae2.CentralRecord());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->crc, 0u);
    const auto blocks = ParseZipExtra(c->extra);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].id, ZipExtraAes);
    // readData takes the block's data alone, as ParseZipExtra returns it; read expects the id and
    // length in front.
    EXPECT_EQ(TPKExtraEncField::readData(blocks[0].data)->Mode, 3);
    EXPECT_EQ(blocks[1].id, ZipExtraEncryptedName);
    EXPECT_EQ(blocks[1].data, QByteArray("cipher"));
    TPkHeader ae1("b", {}, 0, 0, 0, 0x12345678, 0, 51, 1, 99, 1, 1, 8, 0, 0, 40, 20);
    EXPECT_EQ(TCentralDirHeader::read(ae1.CentralRecord())->crc, 0x12345678u);
}

TEST(ZipFormat, PkHeaderFlags)
{
    // IsDir is true here with both sizes zero, though the name has no slash and the attribute is
    // 0. TZipRead::IsFolderEntry goes by name and attribute instead.
    const TPkHeader empty("e", {}, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(empty.IsDir);
    EXPECT_FALSE(empty.Zip64);
    // The offset alone is enough to require zip64; both sizes are 1.
    const TPkHeader big("b", {}, 0, 0, 0, 0, 0, 20, 0, 8, 0, 0, 0, 0, 0xFFFFFFFFLL, 1, 1);
    EXPECT_TRUE(big.Zip64);
    const TPkHeader copy = TPkHeader::Assign(big, 77);
    EXPECT_EQ(copy.Offset, 77);
    EXPECT_TRUE(copy.Zip64); // copied, not recomputed
}

TEST(ZipFormat, NamesAreStoredAsGivenInOemOrUtf8)
{
    // Names that fit code page 437 are stored in it without the UTF-8 flag. The euro sign and
    // Japanese are not in it, and § has a place there only among the control codes, so these go
    // out as UTF-8.
    const struct {
        const char16_t *name;
        bool utf8;
        QByteArray stored;
    } rows[] = {
        {u"docs/report.txt", false, "docs/report.txt"},
        // A backslash is a character of a Linux name: kept, never in code page 437.
        {u"docs\\report.txt", false, "docs\\report.txt"},
        {u"Grüße\\x.txt", true, QByteArray("Gr\xC3\xBC\xC3\x9F" "e\\x.txt")},
        {u"Grüße/Übersicht.txt", false, QByteArray("Gr\x81\xE1" "e/\x9A" "bersicht.txt")},
        {u"Preis €.txt", true, QByteArray("Preis \xE2\x82\xAC.txt")},
        {u"§ 5.txt", true, QByteArray("\xC2\xA7 5.txt")},
        {u"日本.txt", true, QByteArray("\xE6\x97\xA5\xE6\x9C\xAC.txt")},
    };
    for (const auto &row : rows) {
        const QString name = QString::fromUtf16(row.name);
        SCOPED_TRACE(name.toStdString());
        // Starts with the flag set, so the rows that expect false prove that EncodeZipName clears
        // it and does not merely leave it alone.
        quint16 flags = ZipFlagUtf8;
        const QByteArray stored = EncodeZipName(name, flags);
        EXPECT_EQ(stored, row.stored);
        EXPECT_EQ((flags & ZipFlagUtf8) != 0, row.utf8);
        EXPECT_EQ(IsUnixZipName(name), name.contains('\\'));
        EXPECT_EQ(DecodeZipName(stored, flags, ZipMadeBy(20, IsUnixZipName(name))), name);
    }
    // Made on MS-DOS or Windows (NTFS): a backslash separates folders; made on Unix it does not.
    EXPECT_EQ(DecodeZipName("a\\b/c", 0), QString("a/b/c"));
    // The high byte is the host and the low byte the version: 0x0B14 is host 11 with version 20,
    // 0x0314 host 3 with the same version.
    EXPECT_EQ(DecodeZipName("a\\b/c", 0, 0x0B14), QString("a/b/c"));
    EXPECT_EQ(DecodeZipName("a\\b/c", 0, 0x0314), QString("a\\b/c"));
    EXPECT_EQ(DecodeZipName("a\\b/c", ZipFlagUtf8, 0x0314), QString("a\\b/c"));
}

TEST(ZipFormat, EncryptedNamePlaintextSizes)
{
    // The plaintext is a 2-byte length and the name, filled up to at least 33 bytes: a name of 5
    // gets 26 bytes of filler, one of 31 gets none, and from 32 on the size is the name's plus 2.
    // Short names thus do not show their length.
    const struct {
        int length;
        int plainSize;
    } rows[] = {{5, 33}, {31, 33}, {32, 34}, {100, 102}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.length);
        const QByteArray name(row.length, 'n');
        const QByteArray plain = MakeEncryptedNamePlaintext(name);
        EXPECT_EQ(plain.size(), row.plainSize);
        for (qsizetype i = 2 + row.length; i < plain.size(); ++i) {
            EXPECT_GE(quint8(plain[i]), 0x21);
            EXPECT_LE(quint8(plain[i]), 0x60);
        }
        EXPECT_EQ(ParseEncryptedNamePlaintext(plain), name);
    }
    EXPECT_TRUE(MakeEncryptedNamePlaintext({}).isEmpty());
    // The length field announces more bytes than the 5 that follow, so nothing is returned.
    EXPECT_FALSE(ParseEncryptedNamePlaintext(QByteArray("\x10\x00short", 7)));
    // The placeholder is the entry number as eight upper-case hexadecimal digits: 10 gives
    // 0000000A.
    EXPECT_EQ(EncryptedNamePlaceholder(10), QByteArray("0000000A"));
}

TEST(ZipFormat, ShortHeaderWriteIsAnError)
{
    TLocalFileHeader lh;
    lh.name = "file.txt";
    ZipFormatFullDevice dev(10);
    try {
        WriteZipRecord(&dev, lh.write());
        FAIL() << "a short write must raise";
    } catch (const EZipError &e) {
        EXPECT_EQ(e.ZipError(), 0x4105);
        EXPECT_TRUE(e.SysErrorMsg().endsWith("No space left on device (ENOSPC)")) << e.SysErrorMsg().toStdString();
    }
    // A code given as 0x122 is reported with 0x4000 added.
    EXPECT_EQ(EZipError("x", 0x122).ZipError(), 0x4122);
}

TEST(ZipFormat, FailedRecordWriteNamesTheDevicesOwnError)
{
    QTemporaryDir dir;
    FaultInjectingFileIo io;
    TZipStream out(dir.filePath("a.zip"), fmCreate, io);
    // Armed after the stream has been created, so the first write to fail is that of the record.
    // The stream goes through this same io object, which is declared before it and so outlives it.
    io.failOn(FaultInjectingFileIo::Op::Write, 1, ERROR_IO_DEVICE);
    // If the error text were taken from errno, it would speak of a missing file; the device's own
    // error has to win.
    errno = ENOENT;   // left over from some earlier call
    try {
        WriteZipRecord(&out, TLocalFileHeader().write());
        FAIL() << "a failed write must raise";
    } catch (const EZipError &e) {
        EXPECT_EQ(e.ZipError(), 0x4105);
        EXPECT_EQ(e.SysErrorMsg(), SystemErrorMessage(ERROR_IO_DEVICE));
    }
}

TEST(ZipFormat, ArchiveFromOurRecordsPassesUnzipAndZipinfo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("min.zip");
    const QByteArray text = QByteArray("Kelvane keeps copies. ").repeated(500);
    // One entry for each way a name or body is stored: deflated ASCII, a code page 437 name with
    // stored data, a UTF-8 name with data that hardly compresses, and a name with a backslash.
    writeFile(path, buildArchive({{"docs/report.txt", text, true},
                                  {"Grüße.txt", "stored bytes", false},
                                  {"Preis €.txt", randomBytes(5000), true},
                                  {"back\\slash.txt", "a name with a backslash", false}}));
    const ToolResult t = runTool("unzip", {"-t", path});
    EXPECT_EQ(t.exitCode, 0) << t.out.toStdString() << t.err.toStdString();
    EXPECT_TRUE(t.out.contains("No errors detected")) << t.out.toStdString();
    const ToolResult zi = runTool("zipinfo", {"-v", path});
    EXPECT_EQ(zi.exitCode, 0) << zi.err.toStdString();
    EXPECT_TRUE(zi.out.contains("docs/report.txt")) << zi.out.toStdString();
    // Made on Unix, so that Info-ZIP keeps the backslash as a character.
    const ToolResult x2 = runTool("sh", {"-c", "cd \"$1\" && unzip -q \"$2\" 'back*'", "sh", dir.path(), path});
    EXPECT_EQ(x2.exitCode, 0) << x2.err.toStdString();
    EXPECT_EQ(readFile(dir.filePath("back\\slash.txt")), QByteArray("a name with a backslash"));
    // With -p unzip writes only the entry's content to its output, so the bytes can be compared
    // directly.
    const ToolResult x = runTool("unzip", {"-p", path, "docs/report.txt"});
    EXPECT_EQ(x.out, text);
    // Python's zipfile reads names without the UTF-8 flag as code page 437.
    const ToolResult names = runTool("/usr/bin/python3",
        {"-c", "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); z.testzip(); "
               "sys.stdout.buffer.write('|'.join(z.namelist()).encode('utf-8'))", path});
    EXPECT_EQ(names.exitCode, 0) << names.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(names.out), QString::fromUtf8("docs/report.txt|Grüße.txt|Preis €.txt|back\\slash.txt"));
}

TEST(ZipFormat, Zip64EndRecordsAreFoundByUnzipAndOurReader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("z64.zip");
    // One tiny entry would not need zip64; the second argument forces the records.
    writeFile(path, buildArchive({{"a.txt", "alpha", false}}, true));
    const ToolResult t = runTool("unzip", {"-t", path});
    EXPECT_EQ(t.exitCode, 0) << t.out.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The classic end record holds the 16-bit maximum as its count, so a result of 1 can only come
    // from the zip64 record.
    EXPECT_EQ(GetZipEntryCount(&f), 1);
}
