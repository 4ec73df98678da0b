/*
 * Checks TEncryption's stream from both sides: salt, two-byte password verifier, encrypted data,
 * ten-byte authentication code. In-memory helpers run a byte array through the encrypting and
 * decrypting calls, while the openssl and 7zz command lines act as outside peers, so that a
 * mistake made alike in both directions cannot cancel itself out. Tests that work piece by piece
 * start with a header call, which sets up the key stream and the running code, and end with the
 * trailer. Small fake devices and callbacks bring about short reads, failed writes, pauses and
 * cancellation.
 */
#include "foundation/crypto/AesLib.h"

#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace kv;
using kvtest::runTool;

namespace {

// Salt bytes by key mode: 8, 12 and 16 for modes 1, 2 and 3, half the key length. With the
// verifier and the code, a stream is 20, 24 or 28 bytes longer than its data.
int saltSize(int mode) { return 4 * (mode + 1); }
// AES key bytes: 16, 24 and 32 for modes 1, 2 and 3. The HMAC key has the same length.
int keySize(int mode) { return 8 * (mode + 1); }

// Uses EXPECT because GoogleTest's ASSERT macros return without a value and do not compile in a
// function that returns one. After a failure the caller still gets whatever was written.
QByteArray encrypt(TEncryption &e, const QByteArray &plain)
{
    QByteArray source = plain;
    QByteArray out;
    QBuffer src(&source);
    QBuffer dst(&out);
    src.open(QIODevice::ReadOnly);
    dst.open(QIODevice::WriteOnly);
    EXPECT_TRUE(e.EncryptStream(&src, &dst, false));
    return out;
}

// Hands the result back unchecked, so that tests of damaged streams can use it too. With plain
// null, DecryptStreamEx gets a null target and verifies the stream without writing it.
TOpResult decrypt(TEncryption &e, const QByteArray &stream, QByteArray *plain,
                  const TStatusEvent &cancel = {})
{
    QByteArray source = stream;
    QBuffer src(&source);
    QBuffer dst(plain);
    src.open(QIODevice::ReadOnly);
    dst.open(QIODevice::WriteOnly);
    return e.DecryptStreamEx(&src, plain ? &dst : nullptr, stream.size(), false, cancel);
}

// Turns a tool's hex listing into bytes. Separators go first, so "AB:CD" and a line break become
// the two bytes 0xAB 0xCD.
QByteArray hexOf(const QByteArray &output)
{
    QByteArray h = output;
    h.replace(":", "").replace("\n", "").replace(" ", "");
    return QByteArray::fromHex(h);
}

// Decrypts a stream with the openssl command line alone: PBKDF2 for the keys, HMAC over the
// encrypted bytes, AES-ECB over the little-endian counter blocks for the key stream.
QByteArray decryptWithOpenSslCli(const QByteArray &password, int mode, const QByteArray &stream)
{
    const int s = saltSize(mode);
    const int k = keySize(mode);
    const QByteArray salt = stream.left(s);
    const QByteArray verifier = stream.mid(s, 2);
    // Takes off the salt, the 2 verifier bytes and the 10 code bytes: a mode 1 stream of 5020
    // bytes holds 5020 - 8 - 12 = 5000 bytes of data.
    const QByteArray data = stream.mid(s + 2, stream.size() - s - 12);
    const QByteArray code = stream.right(10);

    // One derivation yields everything back to back: k bytes of AES key, k bytes of HMAC key, 2
    // bytes of verifier, so 66 bytes in mode 3. Password and salt go in as hex because they may
    // hold bytes that a command-line argument cannot carry.
    const auto kdf = runTool("openssl", {"kdf", "-keylen", QString::number(2 * k + 2), "-kdfopt",
                                         "digest:SHA1", "-kdfopt", "hexpass:" + password.toHex(),
                                         "-kdfopt", "hexsalt:" + salt.toHex(), "-kdfopt",
                                         "iter:1000", "PBKDF2"});
    EXPECT_EQ(kdf.exitCode, 0) << kdf.err.toStdString();
    const QByteArray material = hexOf(kdf.out);
    EXPECT_EQ(material.size(), 2 * k + 2);
    EXPECT_EQ(verifier.toHex(), material.mid(2 * k, 2).toHex()) << "password verifier";

    // The code covers the encrypted bytes, so it can be compared before anything is decrypted.
    // HMAC-SHA1 gives 20 bytes, of which the stream keeps the first 10.
    const auto mac = runTool("openssl", {"mac", "-digest", "SHA1", "-macopt",
                                         "hexkey:" + material.mid(k, k).toHex(), "HMAC"},
                             data);
    EXPECT_EQ(mac.exitCode, 0) << mac.err.toStdString();
    EXPECT_EQ(code.toHex(), hexOf(mac.out).left(10).toHex()) << "authentication code";

    QByteArray counters;
    // Counting starts at 1, and a partial block takes a whole counter: 17 bytes need (17 + 15) /
    // 16 = 2 blocks. Empty data needs none, and the cipher run below is then left out.
    for (quint64 block = 1; block <= quint64(data.size() + 15) / 16; ++block) {
        char c[16] = {};
        // The number fills the first 8 bytes and the rest stay zero, so block 1 is 01 followed by
        // fifteen zero bytes.
        qToLittleEndian(block, c);
        counters.append(c, 16);
    }
    QByteArray plain = data;
    if (!counters.isEmpty()) {
        // The key stream is built from ECB because openssl's own counter mode counts big-endian.
        // The input is whole blocks, and -nopad keeps the output at the same length.
        const auto ks = runTool("openssl", {"enc", QString("-aes-%1-ecb").arg(8 * k), "-nopad", "-K",
                                            material.left(k).toHex()},
                                counters);
        EXPECT_EQ(ks.exitCode, 0) << ks.err.toStdString();
        EXPECT_EQ(ks.out.size(), counters.size());
        // Bounded by both sizes, so that a failed openssl run with little or no output ends in a
        // test failure and not in a read past its end.
        for (qsizetype i = 0; i < plain.size() && i < ks.out.size(); ++i)
            plain[i] = char(plain[i] ^ ks.out[i]);
    }
    return plain;
}

// Reads at most 7 bytes per call, as a pipe or network file system may.
class TrickleDevice : public QIODevice {
public:
    explicit TrickleDevice(QByteArray data) : m_data(std::move(data)) { open(ReadOnly); }
    // A sequential device offers no seeking and no total size to rely on, so the caller has to
    // find the end by reading.
    bool isSequential() const override { return true; }
    int readCalls = 0;

protected:
    qint64 readData(char *out, qint64 max) override
    {
        ++readCalls;
        // A request for 4096 bytes gets 7. Of 20000 bytes the last read brings 1, and after that n
        // is 0.
        const qint64 n = std::min<qint64>({max, 7, m_data.size() - m_pos});
        memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

// Accepts `limit` bytes, then fails every write (a full disk); or fails reads at once.
class FaultyDevice : public QIODevice {
public:
    // The mode picks the fault: opened for writing, the limit counts; opened for reading, the
    // first read fails and the limit has no part in it.
    explicit FaultyDevice(qint64 limit, OpenMode mode = WriteOnly) : m_limit(limit) { open(mode); }
    QByteArray written;

protected:
    // Returns -1 and not 0, so that a broken source can be told from one that has ended.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        // A write that would pass the limit is refused whole and leaves nothing behind; one that
        // ends exactly at the limit succeeds.
        if (qint64(written.size()) + len > m_limit)
            return -1;
        written.append(data, len);
        return len;
    }

private:
    qint64 m_limit;
};

} // namespace

TEST(AesLib, StreamMatchesAnIndependentDecryptionByTheOpenSslCommandLine)
{
    if (!kvtest::haveTool("openssl"))
        KV_SKIP_WITHOUT_PEER("openssl not installed");
    // The length of 15 takes in the literal's closing zero, so the password holds a zero byte as
    // well as bytes above 0x7F.
    const QByteArray password = QByteArray("P\xe4ssw\xf6rd-1252 ", 15);  // ANSI bytes included
    // The sizes cover no data at all, a lone byte, exactly one 16-byte block, one block and a byte
    // (17), and several 4096-byte buffers with a rest: 12293 is three buffers and 5 bytes.
    struct Row {
        int mode;
        qsizetype size;
    } rows[] = {{1, 0}, {1, 1}, {1, 5000}, {2, 17}, {2, 4096 * 3 + 5}, {3, 16}, {3, 70000}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", size " << row.size);
        const QByteArray plain = kvtest::randomBytes(row.size, quint32(row.size + row.mode));
        TEncryption e(password, row.mode, 4096);
        const QByteArray stream = encrypt(e, plain);
        ASSERT_EQ(stream.size(), row.size + saltSize(row.mode) + 12);
        EXPECT_EQ(decryptWithOpenSslCli(password, row.mode, stream), plain);
    }
}

namespace {

// A one-entry zip holding an AES stream, stored (no compression), as WinZip writes it.
QByteArray makeAesZip(const QByteArray &stream, int mode, const QByteArray &plain, int aeVersion)
{
    const QByteArray name = "data.bin";
    // AE-1 records the CRC-32 of the plain bytes, while AE-2 leaves the field zero and relies on
    // the authentication code.
    const quint32 crc = aeVersion == 1 ? quint32(crc32(0, reinterpret_cast<const Bytef *>(plain.constData()),
                                                       uInt(plain.size())))
                                       : 0;
    auto u16 = [](QByteArray &b, quint16 v) { char c[2]; qToLittleEndian(v, c); b.append(c, 2); };
    auto u32 = [](QByteArray &b, quint32 v) { char c[4]; qToLittleEndian(v, c); b.append(c, 4); };
    // The AES extra record has 11 bytes: id and length, then 7 bytes of version, "AE", strength
    // and real compression method. The header's own method field says 99, so a reader learns the
    // true method here.
    QByteArray extra;
    u16(extra, 0x9901);
    u16(extra, 7);
    u16(extra, quint16(aeVersion));
    extra.append("AE");
    extra.append(char(mode));
    u16(extra, 0);  // stored
    // These 26 bytes are the same in both headers, which keeps the local one and the directory
    // entry in agreement. The first size is that of the whole stream with salt, verifier and code,
    // the second that of the plain data.
    auto common = [&](QByteArray &b) {
        u16(b, 51);      // version needed
        u16(b, 1);       // encrypted
        u16(b, 99);      // AES
        u16(b, 0);       // time
        u16(b, 0x21);    // 1980-01-01
        u32(b, crc);
        u32(b, quint32(stream.size()));
        u32(b, quint32(plain.size()));
        u16(b, quint16(name.size()));
        u16(b, quint16(extra.size()));
    };
    QByteArray zip;
    u32(zip, 0x04034b50);
    common(zip);
    zip.append(name).append(extra).append(stream);
    // Must be taken before the directory is appended, as the end record stores where the directory
    // begins. A 5020-byte stream puts it at 30 + 8 + 11 + 5020 = 5069.
    const quint32 cdOffset = quint32(zip.size());
    QByteArray cd;
    u32(cd, 0x02014b50);
    u16(cd, 0x033F);
    common(cd);
    // Comment length, disk number and attributes are zero. The last field is the offset of the
    // local header, zero because the entry opens the file.
    u16(cd, 0);
    u16(cd, 0);
    u16(cd, 0);
    u32(cd, 0);
    u32(cd, 0);
    cd.append(name).append(extra);
    zip.append(cd);
    // The end record counts one entry and gives the directory's size, here 46 + 8 + 11 = 65 bytes,
    // and its offset.
    u32(zip, 0x06054b50);
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, 1);
    u16(zip, 1);
    u32(zip, quint32(cd.size()));
    u32(zip, cdOffset);
    u16(zip, 0);
    return zip;
}

// The defaults mark an entry whose AES record was not found: 0 is no valid strength, and -1
// differs from method 0, which means stored.
struct ZipAesEntry {
    int strength = 0;
    int method = -1;
    QByteArray stream;
};

// The first entry's AES stream and strength, located through the central directory.
ZipAesEntry readAesZip(const QByteArray &zip)
{
    ZipAesEntry entry;
    auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    // Searched from the back because the end record closes the archive; the same four bytes may
    // turn up by chance in the encrypted data before it.
    const qsizetype eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0)
        return entry;
    // Fixed offsets of the zip format. The size comes from the directory because a writer may
    // leave it zero in the local header and put it after the data.
    const qsizetype cd = u32(eocd + 16);
    const quint32 size = u32(cd + 20);
    const qsizetype nameLen = u16(cd + 28);
    const qsizetype extraLen = u16(cd + 30);
    const qsizetype local = u32(cd + 42);
    // Steps over records of a 2-byte id, a 2-byte length and the data, so the AES record with its
    // 7 bytes advances p by 11. The condition asks for room for a record's 4-byte head.
    for (qsizetype p = cd + 46 + nameLen; p + 4 <= cd + 46 + nameLen + extraLen;
         p += 4 + u16(p + 2)) {
        if (u16(p) == 0x9901) {
            // After the 4-byte head come the version and "AE", 2 bytes each, which puts the
            // strength at 8 and the method at 9.
            entry.strength = quint8(zip[p + 8]);
            entry.method = u16(p + 9);
        }
    }
    // Both lengths are read again from the local header, since its extra field may differ in
    // length from the directory's.
    const qsizetype data = local + 30 + u16(local + 26) + u16(local + 28);
    entry.stream = zip.mid(data, size);
    return entry;
}

} // namespace

TEST(AesLib, SevenZipReadsOurStreamsAndWeReadSevenZips)
{
    if (!kvtest::haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("7zz not installed");
    QTemporaryDir dir;
    const QByteArray password = "Correct-Horse 7";
    const QByteArray plain = kvtest::randomBytes(100000, 7);
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        // Ours, inside a hand-made zip (AE-1: 7-Zip checks the CRC and the HMAC).
        TEncryption e(password, mode, 65536);
        const QString ours = dir.filePath(QString("ours%1.zip").arg(mode));
        kvtest::writeFile(ours, makeAesZip(encrypt(e, plain), mode, plain, 1));
        const auto extracted = runTool("7zz", {"x", "-so", "-p" + QString(password), ours});
        EXPECT_EQ(extracted.exitCode, 0) << extracted.err.toStdString();
        EXPECT_TRUE(extracted.out == plain);
        // Without this check, 7zz accepting the right password would not show that the password
        // matters.
        EXPECT_NE(runTool("7zz", {"t", "-pWrong", ours}).exitCode, 0);

        // Theirs, decrypted here.
        const QString source = dir.filePath("plain.bin");
        kvtest::writeFile(source, plain);
        const QString theirs = dir.filePath(QString("theirs%1.zip").arg(mode));
        // Stored with -mx0, so the decrypted stream is the plain file itself and needs no
        // inflating. The key bits work out as 128, 192 and 256 for modes 1 to 3.
        const auto made = runTool("7zz", {"a", "-tzip", "-mx0", QString("-mem=AES%1").arg(64 + 64 * mode),
                                          "-p" + QString(password), theirs, source});
        ASSERT_EQ(made.exitCode, 0) << made.out.toStdString();
        const ZipAesEntry entry = readAesZip(kvtest::readFile(theirs));
        // Has to hold before going on, as the strength is used as the key mode below.
        ASSERT_EQ(entry.strength, mode);
        ASSERT_EQ(entry.method, 0);
        TEncryption d(password, entry.strength, 4096);
        QByteArray decrypted;
        EXPECT_EQ(decrypt(d, entry.stream, &decrypted), orOk);
        EXPECT_TRUE(decrypted == plain);
    }
}

TEST(AesLib, SevenZipRejectsATamperedStreamByItsAuthenticationCode)
{
    if (!kvtest::haveTool("7zz"))
        KV_SKIP_WITHOUT_PEER("7zz not installed");
    QTemporaryDir dir;
    const QByteArray plain = kvtest::randomBytes(3000, 3);
    TEncryption e("pw", 3, 4096);
    QByteArray stream = encrypt(e, plain);
    // The mode 3 header ends at 16 + 2 = 18, so this flips one bit of data byte 1500. Salt and
    // verifier stay intact and the password is still accepted.
    stream[18 + 1500] = char(stream[18 + 1500] ^ 0x01);
    // AE-2 carries no CRC, so only the HMAC can notice.
    const QString path = dir.filePath("tampered.zip");
    kvtest::writeFile(path, makeAesZip(stream, 3, plain, 2));
    EXPECT_NE(runTool("7zz", {"t", "-ppw", path}).exitCode, 0);
}

TEST(AesLib, RoundTripsEveryKeyModeAcrossBufferBoundaries)
{
    // Includes data one byte below, at and above the buffer size (4095, 4096, 4097), and buffers
    // of 1 and 17 bytes that do not line up with the 16-byte cipher block.
    struct Row {
        int mode;
        qsizetype size;
        int bufSize;
    } rows[] = {
        {1, 0, 4096},      {2, 0, 4096},     {3, 0, 4096},     {1, 1, 4096},     {2, 15, 4096},
        {3, 16, 4096},     {1, 17, 4096},    {2, 4095, 4096},  {3, 4096, 4096},  {1, 4097, 4096},
        {2, 12293, 4096},  {3, 5000, 1},     {1, 5000, 17},    {2, 300000, 65536}, {3, 1 << 20, 1 << 20},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", size " << row.size << ", buffer "
                                        << row.bufSize);
        const QByteArray plain = kvtest::randomBytes(row.size, 11);
        TEncryption e("secret", row.mode, row.bufSize);
        EXPECT_EQ(e.GetHeaderSize(), saltSize(row.mode) + 2);
        EXPECT_EQ(e.GetTrailerSize(), 10);
        const QByteArray stream = encrypt(e, plain);
        EXPECT_EQ(stream.size(), row.size + saltSize(row.mode) + 12);
        // Shorter data could equal its encrypted form by chance; a single byte does so about once
        // in 256 streams.
        if (row.size >= 16) {
            EXPECT_NE(stream.mid(saltSize(row.mode) + 2, 16), plain.left(16));
        }
        QByteArray back;
        EXPECT_EQ(decrypt(e, stream, &back), orOk);  // the same object serves the next stream
        EXPECT_TRUE(back == plain);
    }
}

TEST(AesLib, FreshSaltForEveryStream)
{
    const QByteArray plain = kvtest::randomBytes(1000, 5);
    TEncryption a("pw", 1, 4096);
    TEncryption b("pw", 1, 4096);  // created together: no shared clock-derived seed
    const QByteArray s1 = encrypt(a, plain);
    const QByteArray s2 = encrypt(a, plain);
    const QByteArray s3 = encrypt(b, plain);
    // In mode 1 the salt is bytes 0 to 7 and the data starts at 10. Another salt means other keys,
    // so the encrypted bytes must differ as well.
    EXPECT_NE(s1.left(8), s2.left(8));
    EXPECT_NE(s1.left(8), s3.left(8));
    EXPECT_NE(s1.mid(10), s2.mid(10));
    // One object reads the streams of both writers, because the keys follow from the password and
    // the salt in the stream.
    for (const QByteArray &s : {s1, s2, s3}) {
        QByteArray back;
        EXPECT_EQ(decrypt(a, s, &back), orOk);
        EXPECT_TRUE(back == plain);
    }
}

TEST(AesLib, PiecesOfAnySizeGiveTheSameStreamAsOneBlock)
{
    const QByteArray plain = kvtest::randomBytes(3 * 4096 + 777, 9);
    TEncryption writer("pieces", 2, 4096);
    QByteArray header;
    {
        QBuffer b(&header);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(writer.WriteHeader(&b));
    }
    // ReadHeader over the same salt restarts the same key stream, so both runs are comparable.
    auto restart = [&](TEncryption &e) {
        QByteArray h = header;
        QBuffer b(&h);
        b.open(QIODevice::ReadOnly);
        // ASSERT leaves just this lambda; the test itself runs on after a failure.
        ASSERT_TRUE(e.ReadHeader(&b));
    };
    auto trailer = [](TEncryption &e) {
        QByteArray t;
        QBuffer b(&t);
        b.open(QIODevice::WriteOnly);
        EXPECT_TRUE(e.WriteTrailer(&b));
        return t;
    };
    // The pieces end at offsets 1, 16, 32, 49 and 4144, both inside and on the edge of 16-byte
    // blocks. A key stream position lost between two calls would change the bytes that follow.
    const int pieces[] = {1, 15, 16, 17, 4095};
    TEncryption e("pieces", 2, 4096);

    restart(e);
    QByteArray piecewise = plain;
    for (qsizetype at = 0, i = 0; at < piecewise.size(); ++i) {
        const qsizetype n = std::min<qsizetype>(pieces[i % 5], piecewise.size() - at);
        e.EncryptBlock(piecewise.data() + at, n);
        at += n;
    }
    const QByteArray piecewiseCode = trailer(e);

    restart(e);
    QByteArray whole = plain;
    e.EncryptBlock(whole.data(), whole.size());
    const QByteArray wholeCode = trailer(e);

    EXPECT_TRUE(piecewise == whole);
    EXPECT_EQ(piecewiseCode.size(), 10);
    EXPECT_EQ(piecewiseCode, wholeCode);

    // Reading back piece by piece: the trailer is checked before anything is taken as genuine.
    restart(e);
    QByteArray back = whole;
    for (qsizetype at = 0, i = 0; at < back.size(); ++i) {
        // Starting two places further on cuts at 33, 4128 and 4129, where the encryption had no
        // cut, so the two directions need not be split alike.
        const qsizetype n = std::min<qsizetype>(pieces[(i + 2) % 5], back.size() - at);
        e.DecryptBlock(back.data() + at, n);
        at += n;
    }
    EXPECT_TRUE(e.CheckTrailer(wholeCode));
    EXPECT_TRUE(back == plain);

    restart(e);
    back = whole;
    // One flipped bit must be enough to make the trailer check fail.
    back[100] = char(back[100] ^ 0x80);
    e.DecryptBlock(back.data(), back.size());
    EXPECT_FALSE(e.CheckTrailer(wholeCode));
}

TEST(AesLib, WrongPasswordIsRefusedBeforeAnythingIsWritten)
{
    const QByteArray plain = kvtest::randomBytes(5000, 2);
    TEncryption writer("right", 3, 4096);
    TEncryption reader("wrong", 3, 4096);
    // One salt in 65536 lets a wrong password pass the verifier; pick a stream where it does not.
    QByteArray stream;
    // Encrypting again draws a new salt and with it a new verifier. On a stream that passed the
    // verifier, data would be written before the code is checked, and the test for empty output
    // would fail.
    for (int attempt = 0; attempt < 5; ++attempt) {
        stream = encrypt(writer, plain);
        QByteArray h = stream;
        QBuffer b(&h);
        b.open(QIODevice::ReadOnly);
        if (!reader.ReadHeader(&b))
            break;
    }
    QByteArray out;
    EXPECT_EQ(decrypt(reader, stream, &out), orError);
    EXPECT_TRUE(out.isEmpty());
}

TEST(AesLib, AlteredStreamsFailTheAuthenticationCheck)
{
    const QByteArray plain = kvtest::randomBytes(9000, 4);
    TEncryption e("pw", 1, 4096);
    const QByteArray good = encrypt(e, plain);
    const qsizetype dataStart = 10;
    // The mode 1 header is 10 bytes long, and the third buffer starts 8192 bytes into the data, so
    // 8200 lies just inside it. The code is the last 10 bytes, which makes size() - 11 the last
    // data byte.
    struct Row {
        const char *what;
        qsizetype offset;
    } rows[] = {
        {"first data byte", dataStart},
        {"data byte in the third buffer", dataStart + 8200},
        {"last data byte", good.size() - 11},
        {"first trailer byte", good.size() - 10},
        {"last trailer byte", good.size() - 1},
        {"verifier", 8},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QByteArray bad = good;
        bad[row.offset] = char(bad[row.offset] ^ 0x04);
        QByteArray out;
        // Just the result is compared, since some output may have been written before the code at
        // the end is reached.
        EXPECT_EQ(decrypt(e, bad, &out), orError);
        EXPECT_EQ(decrypt(e, bad, nullptr), orError);
    }
    EXPECT_EQ(decrypt(e, good, nullptr), orOk) << "verify only";
}

TEST(AesLib, KeyModeOfTheWriterMustMatchTheReader)
{
    TEncryption e("pw", 3, 4096);
    const QByteArray stream = encrypt(e, "some data");
    // Mode 1 takes the first 8 of the 16 salt bytes for the salt and the next 2 for the verifier.
    // The stream has 9 + 28 = 37 bytes, above the 20 that mode 1 needs, so its length alone is no
    // ground for refusal.
    e.SetKeyMode(1);
    QByteArray out;
    EXPECT_EQ(decrypt(e, stream, &out), orError);
}

TEST(AesLib, TooShortOrTruncatedStreamsEndWithAnError)
{
    TEncryption e("pw", 2, 4096);
    const QByteArray stream = encrypt(e, kvtest::randomBytes(10000, 8));
    {
        // Shorter than salt + verifier + code: refused without reading.
        QByteArray s = stream;
        QBuffer src(&s);
        src.open(QIODevice::ReadOnly);
        EXPECT_EQ(e.DecryptStreamEx(&src, nullptr, 12 + 12 - 1, false, {}), orError);
        EXPECT_EQ(src.pos(), 0);
    }
    // The cuts take part of the code, the whole code, one data byte more, and half the data; the
    // last leaves 5 bytes, less than the 12-byte salt.
    for (qsizetype cut : {qsizetype(1), qsizetype(10), qsizetype(11), qsizetype(5000), stream.size() - 5}) {
        SCOPED_TRACE(cut);
        QByteArray s = stream.left(stream.size() - cut);
        QBuffer src(&s);
        src.open(QIODevice::ReadOnly);
        // The container claims the full length: the source ends early.
        EXPECT_EQ(e.DecryptStreamEx(&src, nullptr, stream.size(), false, {}), orError);
    }
}

TEST(AesLib, ShortReadsAreCompletedBeforeEncryptingOrDecrypting)
{
    const QByteArray plain = kvtest::randomBytes(20000, 6);
    TEncryption e("pw", 1, 4096);
    TrickleDevice src(plain);
    QByteArray stream;
    QBuffer dst(&stream);
    dst.open(QIODevice::WriteOnly);
    std::vector<qint64> counts;
    e.SetOnProgress([&](TFileAction, qint64 count, bool) { counts.push_back(count); });
    ASSERT_EQ(e.EncryptStreamEx(&src, &dst, false, {}), orOk);
    // Counts are running totals in full 4096-byte steps although the source gives 7 bytes at a
    // time. The last buffer holds 3616 bytes, and being short it ends the stream without another
    // read.
    EXPECT_EQ(counts, (std::vector<qint64>{4096, 8192, 12288, 16384, 20000}));

    TrickleDevice back(stream);
    QByteArray out;
    QBuffer outDev(&out);
    outDev.open(QIODevice::WriteOnly);
    EXPECT_EQ(e.DecryptStreamEx(&back, &outDev, stream.size(), false, {}), orOk);
    EXPECT_TRUE(out == plain);
}

TEST(AesLib, ReadAndWriteFailuresEndTheStreamWithAnError)
{
    const QByteArray plain = kvtest::randomBytes(10000, 1);
    TEncryption e("pw", 1, 4096);
    // A limit of 5 fails within the 10-byte header. 4206 has room for the header and the first
    // buffer (4106) but not the second, and 10013 for the header and the data but not the whole
    // code.
    struct Row {
        const char *what;
        qint64 limit;
    } rows[] = {{"header", 5}, {"second buffer", 10 + 4096 + 100}, {"trailer", 10 + 10000 + 3}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QByteArray source = plain;
        QBuffer src(&source);
        src.open(QIODevice::ReadOnly);
        FaultyDevice dst(row.limit);
        EXPECT_EQ(e.EncryptStreamEx(&src, &dst, false, {}), orError);
    }
    FaultyDevice broken(0, QIODevice::ReadOnly);
    QByteArray out;
    QBuffer dst(&out);
    dst.open(QIODevice::WriteOnly);
    // Were the read error taken for the end of the source, the result would be a cut-off stream
    // with a valid code.
    EXPECT_EQ(e.EncryptStreamEx(&broken, &dst, false, {}), orError);
    EXPECT_EQ(e.DecryptStreamEx(&broken, &dst, 1000, false, {}), orError);

    const QByteArray stream = encrypt(e, plain);
    QByteArray s = stream;
    QBuffer src(&s);
    src.open(QIODevice::ReadOnly);
    // Room for the first 4096-byte buffer, not for the second.
    FaultyDevice full(5000);
    EXPECT_EQ(e.DecryptStreamEx(&src, &full, stream.size(), false, {}), orError);
}

TEST(AesLib, SourceOfExactlyOneBufferIsReadTwiceAndWaitsOnThePauseGateEachTime)
{
    TEncryption e("pw", 2, 4096);
    std::vector<std::string> calls;
    e.SetEvent([&] { calls.push_back("wait"); });
    e.SetOnProgress([&](TFileAction action, qint64 count, bool speedLimit) {
        EXPECT_EQ(action, acEncrypt);
        EXPECT_TRUE(speedLimit);
        calls.push_back(std::to_string(count));
    });
    QByteArray source = kvtest::randomBytes(4096, 3);
    QByteArray stream;
    QBuffer src(&source);
    QBuffer dst(&stream);
    src.open(QIODevice::ReadOnly);
    dst.open(QIODevice::WriteOnly);
    ASSERT_EQ(e.EncryptStreamEx(&src, &dst, true, {}), orOk);
    // A full buffer does not show whether the source has ended, so a second read follows, finds
    // nothing, and reports the same total once more.
    EXPECT_EQ(calls, (std::vector<std::string>{"wait", "4096", "wait", "4096"}));
    EXPECT_EQ(stream.size(), 14 + 4096 + 10);

    calls.clear();
    e.SetOnProgress([&](TFileAction action, qint64 count, bool) {
        EXPECT_EQ(action, acDecrypt);
        calls.push_back(std::to_string(count));
    });
    QByteArray back;
    EXPECT_EQ(decrypt(e, stream, &back), orOk);
    // Decrypting needs no second read: the data length follows from the stream size passed in.
    EXPECT_EQ(calls, (std::vector<std::string>{"wait", "4096"}));
    e.SetEvent({});
    e.SetOnProgress({});
}

// Counts page faults served without disk access, such as the first touch of newly allocated
// memory. RUSAGE_THREAD, a Linux extension, limits the count to the calling thread.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST(AesLib, SmallStreamsOfObjectsWithALargeBufferTouchOnlyTheirOwnBytes)
{
    // A worker's object has the task's buffer size (64 MiB here) but encrypts entries of a few
    // KiB: neither making, using nor wiping it may touch the whole buffer (16,384 pages each).
    const TEncryption run("pw", 3, 64 * 1024 * 1024);
    const QByteArray plain = kvtest::randomBytes(2500, 9);
    // Taken after run and plain exist, so their pages are not counted. The limit of 2000 leaves
    // about 100 faults a round, and touching a single 64 MiB buffer in full would already exceed
    // it with 4 KiB pages.
    const long before = minorFaults();
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<TEncryption> copy = run.Clone();
        const QByteArray stream = encrypt(*copy, plain);
        QByteArray back;
        EXPECT_EQ(decrypt(*copy, stream, &back), orOk);
        EXPECT_EQ(back, plain);
    }
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer's allocator writes the shadow of every block it hands out, so the count
    // only says something about the plain allocator.
    EXPECT_LT(minorFaults() - before, 2000);
#else
    (void)before;
#endif
}

TEST(AesLib, KeysDerivedAheadGiveStreamsThatReadBackEachWithItsOwnSalt)
{
    // A writer of many entries and its clones take salts and keys made by helper threads: every
    // stream has a salt of its own and reads back with an object that derives its keys itself.
    TEncryption writer("pw", 3, 0);
    writer.SetKeysAhead(3);
    std::set<QByteArray> salts;
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        const QByteArray plain = kvtest::randomBytes(100 + i, quint32(i + 1));
        std::unique_ptr<TEncryption> clone = writer.Clone();
        // Even rounds use the writer and odd rounds a clone made just before. A salt handed out
        // twice, by either, would leave fewer than 60 in the set.
        const QByteArray stream = encrypt(i % 2 ? *clone : writer, plain);
        salts.insert(stream.left(saltSize(3)));
        // Starts from nothing but the password and the stream, so a salt paired with the keys of
        // another salt would be refused here.
        TEncryption reader("pw", 3, 0);
        QByteArray back;
        EXPECT_EQ(decrypt(reader, stream, &back), orOk);
        EXPECT_EQ(back, plain);
    }
    EXPECT_EQ(salts.size(), 60u);
    // A stream of another key mode derives its own keys.
    writer.SetKeyMode(1);
    const QByteArray stream = encrypt(writer, "other mode");
    TEncryption reader("pw", 1, 0);
    QByteArray back;
    EXPECT_EQ(decrypt(reader, stream, &back), orOk);
    EXPECT_EQ(back, "other mode");
}

TEST(AesLib, PausedWorkerHoldsTheStreamBetweenBuffers)
{
    // A manual-reset event as a worker has it: wait() returns only while it is set.
    std::mutex m;
    std::condition_variable cv;
    bool running = true;
    std::atomic<int> buffersDone{0};

    TEncryption e("pw", 1, 4096);
    e.SetEvent([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return running; });
    });
    e.SetOnProgress([&](TFileAction, qint64, bool) { ++buffersDone; });
    const QByteArray plain = kvtest::randomBytes(10 * 4096, 13);
    QByteArray source = plain;
    QByteArray stream;
    TOpResult result = orError;
    std::thread worker([&] {
        QBuffer src(&source);
        QBuffer dst(&stream);
        src.open(QIODevice::ReadOnly);
        dst.open(QIODevice::WriteOnly);
        result = e.EncryptStreamEx(&src, &dst, false, [&] {
            // Runs on the worker thread once the third buffer is counted, so the pause takes hold
            // at the next wait. After the release the count has moved on to 4 and the pause is not
            // set again.
            if (buffersDone == 3) {
                std::lock_guard lock(m);
                running = false;  // pause from "outside" after the third buffer
            }
            return false;
        });
    });
    // Gives the worker up to about a second to reach the third buffer.
    for (int i = 0; i < 200 && buffersDone < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT and not ASSERT: the test must go on to release and join the worker, because
    // destroying a joinable std::thread ends the process.
    EXPECT_EQ(buffersDone, 3) << "the paused worker must not go on";
    {
        std::lock_guard lock(m);
        running = true;
    }
    cv.notify_all();
    // The worker writes result and stream without a lock, so they may be read only after this.
    worker.join();
    EXPECT_EQ(result, orOk);
    // 40960 bytes fill ten buffers exactly; the eleventh report is the empty read that finds the
    // end.
    EXPECT_EQ(buffersDone, 11);
    QByteArray back;
    e.SetEvent({});
    EXPECT_EQ(decrypt(e, stream, &back), orOk);
    EXPECT_TRUE(back == plain);
}

TEST(AesLib, CancelStopsAfterTheCurrentBufferWithoutATrailer)
{
    const QByteArray plain = kvtest::randomBytes(3 * 4096, 12);
    TEncryption e("pw", 1, 4096);
    int asked = 0;
    // Asked after a buffer has been written, so the second question comes with two buffers done.
    // The counter is shared with the decryption below and has to be reset before it.
    auto cancelOnSecond = [&] { return ++asked == 2; };
    QByteArray source = plain;
    QByteArray stream;
    QBuffer src(&source);
    QBuffer dst(&stream);
    src.open(QIODevice::ReadOnly);
    dst.open(QIODevice::WriteOnly);
    EXPECT_EQ(e.EncryptStreamEx(&src, &dst, false, cancelOnSecond), orUserBreak);
    EXPECT_EQ(stream.size(), 10 + 2 * 4096);  // header and two buffers, no trailer

    const QByteArray full = encrypt(e, plain);
    asked = 0;
    QByteArray out;
    // The 8192 bytes written by then have not been authenticated, because the code at the end was
    // not reached.
    EXPECT_EQ(decrypt(e, full, &out, cancelOnSecond), orUserBreak);
    EXPECT_EQ(out.size(), 2 * 4096);
}

TEST(AesLib, KeyModeFollowsThePasswordLengthUnlessFixed)
{
    // The rows sit on both sides of the steps at 32 and 48 bytes: 31 still gives mode 1 and 47
    // still mode 2.
    struct Row {
        int length;
        int mode;
    } rows[] = {{0, 1}, {31, 1}, {32, 2}, {47, 2}, {48, 3}, {200, 3}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.length);
        // Mode 0 in the constructor takes the mode from the length and leaves FixedKey() true. The
        // 7 given to SetKeyMode below also goes back to the length but turns FixedKey() false.
        TEncryption e(QByteArray(row.length, 'p'), 0, 4096);
        EXPECT_TRUE(e.FixedKey());
        EXPECT_EQ(e.KeyMode(), row.mode);
        e.SetKeyMode(2);
        EXPECT_TRUE(e.FixedKey());
        EXPECT_EQ(e.KeyMode(), 2);
        e.SetKeyMode(7);
        EXPECT_FALSE(e.FixedKey());
        EXPECT_EQ(e.KeyMode(), row.mode);
    }
}

TEST(AesLib, PasswordsBeyond128BytesUseTheirFirst128)
{
    const QByteArray longPassword = kvtest::randomBytes(200, 77);
    TEncryption writer(longPassword, 3, 4096);
    const QByteArray stream = encrypt(writer, "payload");
    // Holds just the first 128 of the 200 bytes, so it can read the stream only if the writer left
    // the other 72 out of its keys.
    TEncryption reader(longPassword.left(128), 3, 4096);
    QByteArray out;
    EXPECT_EQ(decrypt(reader, stream, &out), orOk);
    EXPECT_EQ(out, "payload");
}

// Large pieces are digested on a second thread while the caller goes on: the stream must stay
// byte for byte the format (checked by an independent decryption), whatever mix of large and
// small pieces, and a piece-wise decryption must authenticate it.
TEST(AesLib, LargePiecesDigestedBesideTheCallerKeepTheFormat)
{
    if (!kvtest::haveTool("openssl"))
        KV_SKIP_WITHOUT_PEER("openssl not installed");
    const QByteArray password = "beside";
    // The rest of 70001 bytes is the sum of the four smaller pieces, 100 + 65536 + 4096 + 269.
    // After the 100-byte piece the next large one starts at 262244, 4 bytes into a cipher block,
    // so the key stream has to go on from mid-block.
    const QByteArray plain = kvtest::randomBytes(3 * 262144 + 70001, 21);
    // Large, small, at the threshold, and the rest (269 bytes).
    const qsizetype pieces[] = {262144, 100, 262144, 65536, 4096, 262144, 269};
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        TEncryption e(password, mode, 262144);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        ASSERT_TRUE(e.WriteHeader(&out));
        QByteArray work = plain;
        qsizetype at = 0;
        for (qsizetype n : pieces) {
            e.EncryptBlock(work.data() + at, n);
            at += n;
        }
        ASSERT_EQ(at, plain.size());
        // EncryptBlock works in place, so the pieces are written out together once the last is
        // done. The trailer has to follow the data in the stream.
        out.write(work);
        ASSERT_TRUE(e.WriteTrailer(&out));
        const QByteArray stream = out.data();
        EXPECT_EQ(decryptWithOpenSslCli(password, mode, stream), plain);

        const qsizetype header = saltSize(mode) + 2;
        QBuffer in;
        in.setData(stream);
        in.open(QIODevice::ReadOnly);
        ASSERT_TRUE(e.ReadHeader(&in));
        QByteArray back = stream.mid(header, plain.size());
        at = 0;
        for (qsizetype n : pieces) {
            e.DecryptBlock(back.data() + at, n);
            at += n;
        }
        // The data was decrypted in a copy, and the device still stands just behind the header. It
        // has to be moved past the data before the code can be read.
        in.seek(header + plain.size());
        EXPECT_TRUE(e.ReadTrailer(&in));
        EXPECT_TRUE(back == plain);
    }
}
