/*
 * Encrypts files in a temporary folder with one worker and restores them with another, then
 * compares bytes, times, attributes and result codes. The usual path runs from a plain source
 * through the ".enc" copy made by EncryptThread to a file restored by TDecryptThread. A result
 * code is a base, 0x5000 for encrypting and 0x6000 for decrypting, joined with the number of the
 * failure. One TEncryption object may serve several workers in turn, so two tests look at what a
 * failed or abandoned worker leaves in it. Header parsing is also tested on bytes put together by
 * hand.
 */
#include "copyengine/EncFiles.h"
#include "copyengine/tests/CopyTestSupport.h"

#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileUtils.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

constexpr int EncFilesBuf = 4096;
const QByteArray EncFilesPassword = "correct horse battery staple";

// The writer side as the backup run's general worker uses it: encrypt, then verify.
class EncryptThread : public TCopyThread
{
public:
    // With corrupt set, a byte of the finished data is damaged between encrypting and verifying,
    // so a run with both flags must fail in the verification. The worker is given a plain pointer
    // to the TEncryption object, which therefore has to outlive the run.
    EncryptThread(const QString &src, const QString &dst, TEncryption *crypt, bool verify, bool corrupt = false)
        : TCopyThread(src, dst, true, EncFilesBuf)
        , m_verify(verify)
        , m_corrupt(corrupt)
    {
        setEncryption(crypt);
        setErrorType(0x5000);
    }

protected:
    void Execute() override
    {
        // EncryptFile leaves its result under destDataName(), and EndCopy comes last. Damage and
        // verification therefore work on the data before it takes the destination's name.
        int code = EncryptFile();
        if (!code && m_corrupt) {
            QFile f(destDataName());
            // The offset is counted from the end: the last 10 bytes are the closing code, so size
            // - 20 falls on encrypted data, ten bytes ahead of that code.
            if (f.open(QIODevice::ReadWrite)) {
                // Flip the byte's bits: writing a fixed value leaves a byte alone that has it.
                f.seek(f.size() - 20);
                char byte = 0;
                f.getChar(&byte);
                f.seek(f.size() - 20);
                f.putChar(char(~byte));
            }
        }
        if (!code && m_verify)
            code = VerifyEncFile();
        EndCopy(code);
    }

private:
    bool m_verify;
    bool m_corrupt;
};

// Salt length in bytes for a key mode, which makes the stored size depend on the mode. Any value
// other than 1 or 2 gives 16, so callers have to pass a mode from 1 to 3.
int saltSize(int mode)
{
    return mode == 1 ? 8 : mode == 2 ? 12 : 16;
}

} // namespace

TEST(EncFiles, RoundTripForEachKeyLength)
{
    QTemporaryDir dir;
    const qint64 sizes[] = {0, 3 * EncFilesBuf + 17};
    for (int mode = 1; mode <= 3; ++mode) {
        for (qint64 size : sizes) {
            SCOPED_TRACE(QStringLiteral("mode %1 size %2").arg(mode).arg(size).toStdString());
            const QString src = dir.filePath("plain"), enc = dir.filePath("plain.enc"), back = dir.filePath("back");
            // None of the workers here is told to overwrite, so the results of the previous pass
            // have to go first.
            QFile::remove(enc);
            QFile::remove(back);
            const QByteArray data = randomBytes(size, quint32(mode * 100 + size));
            writeFile(src, data);
            ASSERT_EQ(SetFileLastWriteTime(src, FileTimeFromUnix(1600000000, 0), false), 0);
            // Read-only goes on after the content was written. The archive bit is set too, and the
            // check of the header's attributes below shows that it is not stored.
            ASSERT_EQ(FileSetAttr(src, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, false), 0);

            TEncryption crypt(EncFilesPassword, mode, EncFilesBuf);
            EncryptThread w(src, enc, &crypt, true);
            w.setResetArchiveBit(true);
            EXPECT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();

            const QByteArray stored = readFile(enc);
            // The stored layout is a 10-byte header, the salt, 2 more bytes, as many encrypted
            // bytes as plain ones, and a 10-byte code. Mode 1 with 12305 bytes gives 10 + 8 + 2 +
            // 12305 + 10 = 12335, and the empty file gives 30.
            ASSERT_EQ(stored.size(), 10 + saltSize(mode) + 2 + size + 10);
            EXPECT_EQ(stored.left(3), "NXE");
            // The fourth byte holds the key mode in steps of 8 above 0x42, and its bit 0 says that
            // time and attributes follow. Modes 1, 2 and 3 give 0x4B, 0x53 and 0x5B.
            EXPECT_EQ(quint8(stored[3]), quint8(0x42 + 8 * mode + 1));
            EXPECT_EQ(qFromLittleEndian<quint32>(stored.constData() + 4), 1600000000u);
            EXPECT_EQ(qFromLittleEndian<quint16>(stored.constData() + 8), FILE_ATTRIBUTE_READONLY);

            // The reader takes the key mode from the header, whatever the run set.
            TEncryption other(EncFilesPassword, mode == 1 ? 3 : 1, EncFilesBuf);
            TDecryptThread d(enc, back, &other, true, EncFilesBuf);
            EXPECT_EQ(runWorker(d), 0) << d.SysErrorMsg().toStdString();
            EXPECT_EQ(readFile(back), data);
            EXPECT_EQ(GetFileLastWriteTime(back), FileTimeFromUnix(1600000000, 0));
            // The read-only bit comes back from the header. It is taken off both files right
            // after, since the next pass writes src again.
            EXPECT_NE(FileGetAttr(back, false) & FILE_ATTRIBUTE_READONLY, 0);
            (void)FileSetAttr(src, FILE_ATTRIBUTE_ARCHIVE, false);
            (void)FileSetAttr(back, FILE_ATTRIBUTE_ARCHIVE, false);
            EXPECT_TRUE(leftovers(dir.path()).isEmpty());
        }
    }
}

TEST(EncFiles, TimeBefore1970AndDamagedKeyModeDoNotCarryOver)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("old"), enc = dir.filePath("old.enc"), back = dir.filePath("back");
    writeFile(src, "written in 1960");
    const FILETIME t1960 = FileTimeFromUnix(-315619200, 0);
    ASSERT_EQ(SetFileLastWriteTime(src, t1960, false), 0);
    TEncryption crypt(EncFilesPassword, 3, EncFilesBuf);
    EncryptThread w(src, enc, &crypt, true);
    ASSERT_EQ(runWorker(w), 0) << w.SysErrorMsg().toStdString();
    // No time the field cannot hold: the restore takes the copy's own time, never 2106.
    EXPECT_EQ(qFromLittleEndian<quint32>(readFile(enc).constData() + 4), 0u);
    TDecryptThread d(enc, back, &crypt, true, EncFilesBuf);
    ASSERT_EQ(runWorker(d), 0) << d.SysErrorMsg().toStdString();
    // With 0 in the header's time field, the restored file gets the time of the ".enc" file, and
    // the encrypting worker had given that file the source's time. So 1960 survives through the
    // file system and not through the header.
    EXPECT_EQ(GetFileLastWriteTime(back), GetFileLastWriteTime(enc));
    EXPECT_EQ(GetFileLastWriteTime(back), t1960);

    // A header whose key-mode bits were damaged to AES-128: that file fails, and the shared
    // object keeps AES-256 for the files after it.
    QByteArray damaged = readFile(enc);
    // 0x42 + 8 + 1 = 0x4B names mode 1 with its 8-byte salt, while the file was written in mode 3
    // with 16 bytes. Salt and key no longer fit the data, and the restore ends with 267.
    damaged[3] = char(0x42 + 8 * 1 + 1);
    writeFile(dir.filePath("damaged.enc"), damaged);
    TDecryptThread bad(dir.filePath("damaged.enc"), dir.filePath("bad"), &crypt, true, EncFilesBuf);
    EXPECT_EQ(runWorker(bad), 0x6000 | 267);
    // Whatever mode the damaged header named, the shared object must still say 3, or the next copy
    // would be written with a shorter key.
    EXPECT_EQ(crypt.KeyMode(), 3);
    EncryptThread next(src, dir.filePath("next.enc"), &crypt, true);
    ASSERT_EQ(runWorker(next), 0);
    EXPECT_EQ(quint8(readFile(dir.filePath("next.enc"))[3]), quint8(0x42 + 8 * 3 + 1));
}

// A spoilt file must end the restore with an error and leave the earlier target and the folder as
// they were. The intact file is kept in good, so that the variants can start from it.
TEST(EncFiles, WrongPasswordAndTamperingLeaveTheTargetAlone)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("plain"), enc = dir.filePath("plain.enc"), back = dir.filePath("back");
    const QByteArray data = randomBytes(5 * EncFilesBuf + 1);
    writeFile(src, data);
    TEncryption crypt(EncFilesPassword, 3, EncFilesBuf);
    EncryptThread w(src, enc, &crypt, false);
    ASSERT_EQ(runWorker(w), 0);
    const QByteArray good = readFile(enc);

    QByteArray tampered = good;
    // The index is 10 + 16 + 2 + 8192 = 8220, the first byte of the third buffer of encrypted
    // data, so the damage lies well inside the body.
    tampered[10 + 16 + 2 + 2 * EncFilesBuf] = char(tampered[10 + 16 + 2 + 2 * EncFilesBuf] ^ 0x40);
    QByteArray badTrailer = good;
    badTrailer[badTrailer.size() - 1] = char(badTrailer[badTrailer.size() - 1] ^ 1);
    struct Row {
        const char *name;
        QByteArray file;
        QByteArray password;
        int expected;
    } rows[] = {
        {"wrong password", good, "not the password", 0x6000 | 267},
        {"tampered body", tampered, EncFilesPassword, 0x6000 | 267},
        {"tampered code", badTrailer, EncFilesPassword, 0x6000 | 267},
        {"truncated", good.left(good.size() - 3), EncFilesPassword, 0x6000 | 267},
        {"too short for a header", QByteArray("NX"), EncFilesPassword, 0x6000 | 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(enc, row.file);
        // The target is put back for each row and Overwrite is on, so its survival is owed to the
        // failed restore and not to a refusal.
        writeFile(back, "previous restore");
        TEncryption reader(row.password, 3, EncFilesBuf);
        TDecryptThread d(enc, back, &reader, true, EncFilesBuf);
        d.setOverwrite(true);
        EXPECT_EQ(runWorker(d), row.expected);
        EXPECT_EQ(readFile(back), "previous restore");
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

// For 8192 bytes in mode 2 the copy has 10 + 12 + 2 + 8192 + 10 = 8226 bytes. The flipped byte is
// at 8206, inside the encrypted data that ends at 8216. Verification must end with 268, and no
// file may appear under the final name.
TEST(EncFiles, VerificationFindsADamagedCopyBeforeItIsRenamed)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("plain"), enc = dir.filePath("plain.enc");
    writeFile(src, randomBytes(2 * EncFilesBuf));
    TEncryption crypt(EncFilesPassword, 2, EncFilesBuf);
    EncryptThread w(src, enc, &crypt, true, true);
    EXPECT_EQ(runWorker(w), 0x5000 | 268);
    EXPECT_FALSE(QFileInfo::exists(enc));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(EncFiles, HeaderlessAndShortHeaderForms)
{
    QTemporaryDir dir;
    const QByteArray data = randomBytes(EncFilesBuf + 99);
    TEncryption writer(EncFilesPassword, 2, EncFilesBuf);
    QBuffer plain;
    plain.setData(data);
    plain.open(QIODevice::ReadOnly);
    QBuffer stream;
    stream.open(QIODevice::WriteOnly);
    ASSERT_TRUE(writer.EncryptStream(&plain, &stream, false));
    const QByteArray aes = stream.data();

    const QString enc = dir.filePath("x.enc"), back = dir.filePath("x");
    // A bare stream: restored with the run's key mode, times of the ".enc" file itself.
    writeFile(enc, aes);
    ASSERT_EQ(SetFileLastWriteTime(enc, FileTimeFromUnix(1400000000, 0), false), 0);
    {
        TEncryption reader(EncFilesPassword, 2, EncFilesBuf);
        TDecryptThread d(enc, back, &reader, true, EncFilesBuf);
        EXPECT_EQ(runWorker(d), 0);
        EXPECT_EQ(readFile(back), data);
        EXPECT_EQ(GetFileLastWriteTime(back), FileTimeFromUnix(1400000000, 0));
    }
    // A 4-byte header (bit 0 clear) carries the key mode only.
    QFile::remove(back);
    // 0x42 + 16 = 0x52 is mode 2 with bit 0 clear, so the salt follows straight after the fourth
    // byte. The reader is set to mode 3 to show that the header wins.
    writeFile(enc, QByteArray("NXE") + char(0x42 + 8 * 2) + aes);
    {
        TEncryption reader(EncFilesPassword, 3, EncFilesBuf);
        TDecryptThread d(enc, back, &reader, true, EncFilesBuf);
        EXPECT_EQ(runWorker(d), 0);
        EXPECT_EQ(readFile(back), data);
    }

    QBuffer b;
    // 0x5B is 0x42 + 8 * 3 + 1, mode 3 with time and attributes. The length is passed because the
    // bytes contain a zero, at which QByteArray would otherwise stop. The fields are
    // little-endian, so 01 02 03 04 reads as 0x04030201.
    b.setData(QByteArray("NXE") + char(0x5B) + QByteArray("\x01\x02\x03\x04\x21\x00rest", 10));
    b.open(QIODevice::ReadOnly);
    quint8 mode = 0;
    TEncHeader header;
    ASSERT_TRUE(ReadEncStreamHeader(&b, mode, header));
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(header.UnixTime, 0x04030201u);
    EXPECT_EQ(header.Attr, 0x21);
    EXPECT_EQ(b.pos(), 10);
}

// GetEncFileInfo needs no password: the stream here is just 124 letters. When it returns false it
// must leave the fields at the values set before the call, 7, 0x1234 and -1.
TEST(EncFiles, FileInformationOfEachHeaderForm)
{
    QTemporaryDir dir;
    const QString enc = dir.filePath("i.enc");
    // A stream of 100 plaintext bytes under key mode 2 (salt 12).
    const QByteArray aes = QByteArray(12 + 2 + 100 + 10, 'a');
    QByteArray full = QByteArray("NXE") + char(0x53);
    full += QByteArray("\x10\x20\x30\x40\x21\x00", 6);
    struct Row {
        const char *what;
        QByteArray bytes;
        bool result;
        quint32 time;
        quint16 attr;
        qint64 usize;
    };
    // The plain size is what remains after header, salt, 2 bytes and code: 134 - 10 - 24 = 100
    // with the full header and 128 - 4 - 24 = 100 with the short one. The 20 bytes of the cut
    // stream are fewer than the 24 of overhead, and 0x43 stands for mode 0, which is no key mode,
    // so both are turned down.
    const Row rows[] = {
        {"10-byte header", full + aes, true, 0x40302010u, 0x21, 100},
        {"4-byte header keeps time and attributes", QByteArray("NXE") + char(0x52) + aes, true, 7, 0x1234, 100},
        {"bare stream", aes, false, 7, 0x1234, -1},
        {"header without key mode", QByteArray("NXE") + char(0x43) + QByteArray(6, '\0') + aes, false, 7, 0x1234, -1},
        {"too short for its stream", full + aes.left(20), false, 7, 0x1234, -1},
        {"shorter than a header", QByteArray("NX"), false, 7, 0x1234, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(enc, row.bytes);
        TGzFileInfo info;
        info.UnixTime = 7;
        info.Attr = 0x1234;
        info.USize = -1;
        info.Filename = QStringLiteral("kept");
        EXPECT_EQ(GetEncFileInfo(enc, info), row.result);
        EXPECT_EQ(info.UnixTime, row.time);
        EXPECT_EQ(info.Attr, row.attr);
        EXPECT_EQ(info.USize, row.usize);
        EXPECT_EQ(info.Filename, QStringLiteral("kept"));
    }
    // A missing file is an exception and not false. The object from make_unique lives to the end
    // of the expression and gives the reference parameter something to bind to.
    EXPECT_THROW((void)GetEncFileInfo(dir.filePath("missing.enc"), *std::make_unique<TGzFileInfo>()), EInOutError);

    // A copy written by the worker reports the source's size, time and attributes.
    const QString src = dir.filePath("src.bin");
    writeFile(src, randomBytes(5000));
    ASSERT_EQ(SetFileLastWriteTime(src, FileTimeFromUnix(1500000000, 0), false), 0);
    TEncryption crypt(EncFilesPassword, 3, EncFilesBuf);
    EncryptThread w(src, enc + "2", &crypt, false);
    ASSERT_EQ(runWorker(w), 0);
    TGzFileInfo info;
    ASSERT_TRUE(GetEncFileInfo(enc + "2", info));
    EXPECT_EQ(info.USize, 5000);
    EXPECT_EQ(info.UnixTime, 1500000000u);
}

// Only the header tells a copy of the suite's from a file that bears a copy's name: gzip's own
// frame (no sizes subfield) and a file without the ".enc" header are none.
TEST(EncFiles, OwnCopiesAreKnownByTheirHeaders)
{
    // An empty deflate block, 03 00, followed by a zero CRC and a zero length: what stands behind
    // the header of a gzip file without content.
    const QByteArray emptyBody("\x03\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x00", 10);
    const QByteArray gzipsOwn = QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + emptyBody;
    const QByteArray encrypted = QByteArray("NXE") + char(0x53) + QByteArray("\x10\x20\x30\x40\x21\x00", 6)
                                 + QByteArray(12 + 2 + 100 + 10, 'a');
    const struct {
        const char *what;
        QByteArray bytes;
        bool gz;
        bool own;
    } rows[] = {
        {"the suite's gzip copy", MakeGzHeader(QStringLiteral("a.txt"), 1600000000, -1) + emptyBody, true, true},
        {"gzip's own file", gzipsOwn, true, false},
        {"an encrypted copy", encrypted, false, true},
        {"a plain file named .enc", QByteArray("not encrypted, but long enough for an AES stream"), false, false},
        {"an encrypted copy looked at as gzip", encrypted, true, false},
        {"a gzip copy looked at as encrypted", MakeGzHeader(QStringLiteral("a.txt"), 0, -1) + emptyBody, false, false},
        {"nothing", QByteArray(), true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QBuffer b;
        b.setData(row.bytes);
        ASSERT_TRUE(b.open(QIODevice::ReadOnly));
        TGzFileInfo info;
        EXPECT_EQ(IsOwnCopy(&b, row.gz, info), row.own);
        // The check must leave the device at its start, so that the caller can read the copy from
        // the same device afterwards.
        EXPECT_EQ(b.pos(), 0);
    }
}

// The handler cancels after at least 4 of 40 buffers, so the restore is under way when it stops.
// The result is the base 0x6000 with 0x80.
TEST(EncFiles, CancelledDecryptionEnds6080WithoutTarget)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("plain"), enc = dir.filePath("plain.enc"), back = dir.filePath("back");
    writeFile(src, randomBytes(40 * EncFilesBuf));
    TEncryption crypt(EncFilesPassword, 1, EncFilesBuf);
    EncryptThread w(src, enc, &crypt, false);
    ASSERT_EQ(runWorker(w), 0);

    TEncryption reader(EncFilesPassword, 1, EncFilesBuf);
    TDecryptThread d(enc, back, &reader, true, EncFilesBuf);
    bool once = false;
    d.setOnProgress([&](TFileAction a, qint64 c, bool) {
        if (a == acDecrypt && c >= 4 * EncFilesBuf && !once) {
            once = true;
            d.CancelThread();
        }
    });
    EXPECT_EQ(runWorker(d), 0x6080);
    EXPECT_FALSE(QFileInfo::exists(back));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(EncFiles, DecryptIntoAFullDeviceIsDiskFull)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        KV_SKIP_WITHOUT_PEER("no /dev/full");
    QTemporaryDir dir;
    const QString src = dir.filePath("plain"), enc = dir.filePath("plain.enc");
    writeFile(src, randomBytes(3 * EncFilesBuf));
    TEncryption crypt(EncFilesPassword, 1, EncFilesBuf);
    EncryptThread w(src, enc, &crypt, false);
    ASSERT_EQ(runWorker(w), 0);
    TEncryption reader(EncFilesPassword, 1, EncFilesBuf);
    TDecryptThread d(enc, QStringLiteral("/dev/full"), &reader, true, EncFilesBuf);
    // Writes to /dev/full fail with ENOSPC. Overwrite is needed because the device already exists
    // under the destination's name.
    d.setOverwrite(true);
    EXPECT_EQ(runWorker(d), 0x6000 | 263);
}

TEST(EncFiles, EncryptIntoAFullDiskGives263)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("plain"), enc = dir.filePath("plain.enc");
    writeFile(src, randomBytes(6 * EncFilesBuf));
    FaultInjectingFileIo io;
    io.failOn(FaultInjectingFileIo::Op::Write, 4, ERROR_DISK_FULL, true);
    TEncryption crypt(EncFilesPassword, 1, EncFilesBuf);
    EncryptThread w(src, enc, &crypt, false);
    w.setFileIo(io);
    EXPECT_EQ(runWorker(w), 0x5000 | 263);
    EXPECT_FALSE(QFileInfo::exists(enc));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(EncFiles, AbandonedEncryptedCopyLeavesTheNextOneRestorable)
{
    // The first copy is stuck in a read and given up; it wakes in the middle of the second
    // copy's stream (which waits in its report until the first has ended) and encrypts the
    // buffer it read. The run's encryption object serves both copies: the second must still
    // restore byte for byte.
    QTemporaryDir dir;
    // The abandoned copy gets a folder to itself, so that the check for an empty folder at the end
    // sees nothing but its files.
    QDir(dir.path()).mkpath("first");
    const QByteArray first = randomBytes(8 * EncFilesBuf, 21), second = randomBytes(8 * EncFilesBuf, 22);
    writeFile(dir.filePath("a"), first);
    writeFile(dir.filePath("b"), second);
    TEncryption crypt(EncFilesPassword, 3, EncFilesBuf);
    static HangingFileIo io;  // outlives the abandoned worker, which still reads through it
    std::unique_ptr<TCopyThread> stuck =
        std::make_unique<EncryptThread>(dir.filePath("a"), dir.filePath("first/a.enc"), &crypt, false);
    stuck->setFileIo(io);
    stuck->Start();
    ASSERT_EQ(WaitForWorker(stuck, 200), 0x5000 | 273);

    const QString enc = dir.filePath("b.enc");
    auto next = std::make_unique<EncryptThread>(dir.filePath("b"), enc, &crypt, true);
    bool woken = false;
    next->setOnProgress([&](TFileAction, qint64 count, bool) {
        // Reports below three buffers pass, so the second copy is in the middle of its stream when
        // the first wakes. The flag keeps set_value from being called twice, which would throw.
        if (woken || count < 3 * EncFilesBuf)
            return;
        woken = true;
        io.release.set_value();
        // The abandoned worker lets go of its source and its unfinished copy as it ends.
        for (int i = 0; i < 500 && io.closes < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    std::unique_ptr<TCopyThread> owner(std::move(next));
    owner->Start();
    EXPECT_EQ(WaitForWorker(owner, 0), 0);
    EXPECT_TRUE(woken);
    EXPECT_GE(io.closes, 2);
    EXPECT_TRUE(QDir(dir.filePath("first")).isEmpty(QDir::Files | QDir::Hidden));

    TEncryption reader(EncFilesPassword, 0, EncFilesBuf);
    TDecryptThread d(enc, dir.filePath("b.back"), &reader, true, EncFilesBuf);
    EXPECT_EQ(runWorker(d), 0);
    EXPECT_EQ(readFile(dir.filePath("b.back")), second);
}

// Without a TEncryption object TDecryptThread works as a plain copy with the base 0x1000.
// Overwrite is off, so the existing file is refused with 257.
TEST(EncFiles, WithoutEncryptionObjectItCopies)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a"), "plain bytes");
    writeFile(dir.filePath("b"), "exists");
    TDecryptThread d(dir.filePath("a"), dir.filePath("b"), nullptr, true, EncFilesBuf);
    EXPECT_EQ(d.ErrorType(), 0x1000);
    EXPECT_EQ(runWorker(d), 0x1000 | 257);
    TDecryptThread c(dir.filePath("a"), dir.filePath("c"), nullptr, true, EncFilesBuf);
    EXPECT_EQ(runWorker(c), 0);
    EXPECT_EQ(readFile(dir.filePath("c")), "plain bytes");
}
