/*
 * Checks the base class for zip archives on real files in a temporary directory. The tests follow
 * one object from construction through key set-up to its three services: sealing entry names into
 * encrypted blocks, copying a byte range between streams, and opening the segments of a split
 * archive. Key mode and password come from the constructor or a later InitEncryption call, and
 * name encryption needs that state. Failures appear as an exception from the constructor, as false
 * from the name methods and as a numeric code from the stream methods.
 */
#include "copyengine/ZipBase.h"

#include "copyengine/ArchiveFiles.h"
#include "foundation/files/FileUtils.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// GoogleTest builds a new fixture for each test, so names such as a.zip never meet files of
// another test. The archives are locals of the test body and are destroyed before the directory is
// removed.
struct ZipBaseTest : ::testing::Test {
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
};

TEST_F(ZipBaseTest, ConstructorDefaults)
{
    TZip zip(path("a.zip"), QByteArray(), 0, 0, fmCreate);
    EXPECT_EQ(zip.BufferSize(), ZipDefaultBufferSize);
    EXPECT_FALSE(zip.Encrypted());
    EXPECT_EQ(zip.Encryption(), nullptr);
    EXPECT_FALSE(zip.IsTemp());
    EXPECT_FALSE(zip.ErrorFlag());
    EXPECT_EQ(zip.NumberOfSegments(), 1);
    EXPECT_EQ(zip.CurrentSegment(), 0);
    EXPECT_TRUE(zip.IsEmpty());
    EXPECT_EQ(zip.FilePosition(), 0);
    // Little-endian bytes of the template: id 0x9901, data size 7, version 2, the letters AE,
    // strength 1, method 8.
    EXPECT_EQ(zip.AesBlock().write(), QByteArray::fromHex("0199070002004145010800"));
    EXPECT_TRUE(QFileInfo::exists(path("a.zip")));
}

TEST_F(ZipBaseTest, MissingArchiveThrows)
{
    EXPECT_THROW(TZip(path("none.zip"), QByteArray(), 0, 0, fmOpenRead), EExtFileStreamError);
}

TEST_F(ZipBaseTest, InitEncryptionSetsKeyModeInTemplate)
{
    TZip zip(path("a.zip"), "secret", 3, 4096, fmCreate);
    ASSERT_TRUE(zip.Encrypted());
    EXPECT_EQ(zip.AesBlock().Mode, 3);
    // An empty password drops the encryption object even though a mode is given; the next call
    // with a password builds a new one and writes its mode into the template.
    zip.InitEncryption(QByteArray(), 1);
    EXPECT_FALSE(zip.Encrypted());
    EXPECT_EQ(zip.Encryption(), nullptr);
    zip.InitEncryption("pw", 2);
    EXPECT_EQ(zip.AesBlock().Mode, 2);
}

TEST_F(ZipBaseTest, EncryptedNameRoundTripAndPlaintextSizes)
{
    struct Row {
        int length;
        int plainSize;
    };
    // The plaintext is the name plus 2 bytes, but at least 33: 31 gives 33, 32 gives 34, 200 gives
    // 202. Short names therefore can't be told apart by their block size.
    const Row rows[] = {{1, 33}, {5, 33}, {31, 33}, {32, 34}, {200, 202}};
    for (int mode = 1; mode <= 3; ++mode) {
        TZip zip(path("a.zip"), "secret", mode, 0, fmCreate);
        // The 10 bytes are the authentication code that follows the encrypted data.
        const int overhead = zip.Encryption()->GetHeaderSize() + 10;
        for (const Row &row : rows) {
            SCOPED_TRACE(QString("mode %1 length %2").arg(mode).arg(row.length).toStdString());
            const QByteArray name(row.length, 'n');
            QByteArray block;
            ASSERT_TRUE(zip.EncryptZipName(name, block));
            EXPECT_EQ(block.size(), overhead + row.plainSize);
            // The preset value exposes a call that returns true without writing its result.
            QByteArray back = "unchanged";
            ASSERT_TRUE(zip.DecryptZipName(block, back));
            EXPECT_EQ(back, name);
        }
    }
}

// The block must leave room in the extra field for its subfield header, the AES block and the
// largest zip64 block; names near 64 KiB whose block alone would fit are refused.
TEST_F(ZipBaseTest, EncryptedNameLeavesRoomForTheOtherExtraBlocks)
{
    // Each 4 is a subfield's id and size; 24 bytes are three 8-byte zip64 values.
    constexpr int Others = 4 + TPKExtraEncField::Size + 4 + 24;
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        TZip zip(path("a.zip"), "secret", mode, 0, fmCreate);
        const int overhead = zip.Encryption()->GetHeaderSize() + 10 + 2;
        // The extra field's length is a 16-bit number, so all blocks together may take 0xFFFF
        // bytes. The 2 in the overhead is what the plaintext adds to a long name.
        const int longest = 0xFFFF - Others - overhead;
        QByteArray block;
        ASSERT_TRUE(zip.EncryptZipName(QByteArray(longest, 'n'), block));
        EXPECT_EQ(block.size() + Others, 0xFFFF);
        QByteArray back;
        ASSERT_TRUE(zip.DecryptZipName(block, back));
        EXPECT_EQ(back.size(), longest);
        // The first length is one byte over the limit. The second makes a block of exactly 0xFFFF
        // bytes, which leaves nothing for the others.
        for (const int length : {longest + 1, 0xFFFF - overhead}) {
            SCOPED_TRACE(length);
            EXPECT_FALSE(zip.EncryptZipName(QByteArray(length, 'n'), block));
            EXPECT_TRUE(block.isEmpty());
        }
    }
}

TEST_F(ZipBaseTest, SameNameGivesDifferentBlocks)
{
    TZip zip(path("a.zip"), "secret", 1, 0, fmCreate);
    QByteArray a, b;
    ASSERT_TRUE(zip.EncryptZipName("ab", a));
    ASSERT_TRUE(zip.EncryptZipName("ab", b));
    EXPECT_NE(a, b); // salt and filler differ per block
}

TEST_F(ZipBaseTest, EncryptedNameFailures)
{
    TZip zip(path("a.zip"), "secret", 1, 0, fmCreate);
    // A refused name must clear the old block, whereas a failed decryption below must leave the
    // caller's name as it was.
    QByteArray block = "x";
    EXPECT_FALSE(zip.EncryptZipName(QByteArray(), block));
    EXPECT_TRUE(block.isEmpty());

    ASSERT_TRUE(zip.EncryptZipName("dir/file.txt", block));
    QByteArray name = "kept";
    // Wrong password.
    TZip other(path("b.zip"), "other", 1, 0, fmCreate);
    EXPECT_FALSE(other.DecryptZipName(block, name));
    EXPECT_EQ(name, "kept");
    // Damaged data: the authentication code catches it.
    QByteArray damaged = block;
    // Strength 1 starts with an 8-byte salt and a 2-byte password check, so byte 12 lies in the
    // encrypted data and the password still matches.
    damaged[12] = char(damaged[12] ^ 1);
    EXPECT_FALSE(zip.DecryptZipName(damaged, name));
    EXPECT_EQ(name, "kept");
    // Truncated block.
    EXPECT_FALSE(zip.DecryptZipName(block.left(15), name));
    // No password at all.
    TZip plain(path("c.zip"), QByteArray(), 0, 0, fmCreate);
    EXPECT_FALSE(plain.EncryptZipName("a", block));
    EXPECT_FALSE(plain.DecryptZipName(block, name));
    EXPECT_EQ(name, "kept");
}

TEST_F(ZipBaseTest, CopyStreamCopiesRangeAndReports)
{
    const QByteArray data = kvtest::randomBytes(3 * 1024 * 1024 + 17);
    QBuffer src;
    src.setData(data);
    src.open(QIODevice::ReadOnly);
    // Copying starts at the source's current position. With 100 bytes before the range and about 1
    // MiB after it, a copy that rewinds or runs to the end gives different output.
    src.seek(100);
    QByteArray out;
    QBuffer dst(&out);
    dst.open(QIODevice::WriteOnly);

    TZip zip(path("a.zip"), QByteArray(), 0, 65536, fmCreate);
    int reports = 0;
    zip.SetOnProgress([&](TFileAction, qint64, bool) { ++reports; });
    QString msg;
    EXPECT_EQ(zip.CopyStream(&src, &dst, 2 * 1024 * 1024, false, msg), 0);
    EXPECT_EQ(out, data.mid(100, 2 * 1024 * 1024));
    EXPECT_GT(reports, 0);
}

TEST_F(ZipBaseTest, SegmentsOpenInTurnAndEndAtTheArchive)
{
    // A writer-like state: two segment files before the archive's own file.
    kvtest::writeFile(ZipSegmentName(path("s.zip"), 0), "seg0");
    kvtest::writeFile(ZipSegmentName(path("s.zip"), 1), "seg1");
    // Opens up the protected segment number, so that the test can pose as a writer that has
    // already finished two segments.
    struct Zip2 : TZip {
        using TZip::TZip;
        void setCurrent(int seg) { FCurSeg = seg; }
    } zip(path("s.zip"), QByteArray(), 0, 0, fmCreate);
    zip.setCurrent(2);

    QIODevice *stream = nullptr;
    ASSERT_EQ(zip.OpenSegment(0, stream), 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->readAll(), "seg0");
    // The caller keeps the segment number: NextSegment raises it and exchanges the stream for that
    // of the following segment.
    int seg = 0;
    ASSERT_EQ(zip.NextSegment(seg, stream), 0);
    EXPECT_EQ(seg, 1);
    EXPECT_EQ(stream->readAll(), "seg1");
    ASSERT_EQ(zip.NextSegment(seg, stream), 0);
    EXPECT_EQ(seg, 2);
    EXPECT_EQ(stream->pos(), 0);
    EXPECT_EQ(stream->size(), 0); // the archive stream itself
    // Releasing clears the caller's pointer, but the archive's own stream belongs to the zip
    // object and has to stay open.
    zip.ReleaseSegment(stream);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(zip.FilePosition(), 0); // the archive stream was not closed

    QFile::remove(ZipSegmentName(path("s.zip"), 0));
    // A missing segment file is reported as code 36, not as an exception.
    EXPECT_EQ(zip.OpenSegment(0, stream), 36);
    EXPECT_EQ(zip.OpenSegment(2, stream), 0); // current segment: nothing happens
}

} // namespace
