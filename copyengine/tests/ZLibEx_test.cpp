/*
 * Checks the deflate and inflate streams, the mapping of compression levels and the running
 * CRC-32. The helpers pack a payload through TZCompressionStream into a buffer and unpack it
 * through TZDecompressionStream, and zlib under Python and the gzip tool act as outside peers in
 * both directions. Finish() or the destructor completes packed data, so tests look at the target
 * only after one of them has run. Errors arrive as exceptions, while a source that merely runs out
 * ends the data early without one. Two devices that fail on demand stand for a full disk and a
 * dying one.
 */
#include "copyengine/ZLibEx.h"

#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace kv;
using namespace kvtest;

namespace {

// Text-like payload that compresses, with a random tail that does not.
QByteArray mixedPayload(qsizetype size)
{
    QByteArray text;
    while (text.size() < size / 2)
        text += "The archive bit says what changed since the last backup. ";
    text.truncate(size / 2);
    return text + randomBytes(size - text.size(), 7);
}

QByteArray deflateRaw(const QByteArray &data, TZCompressionLevel level = zcDefault,
                      qint64 piece = 0)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TZCompressionStream z(&out, level, -15);
    // No piece size means one write with all the data. Empty data skips the loop, and Finish()
    // alone makes the stream.
    if (piece <= 0)
        piece = qMax<qint64>(1, data.size());
    for (qint64 at = 0; at < data.size(); at += piece)
        EXPECT_EQ(z.Write(data.constData() + at, qMin(piece, data.size() - at)),
                  qMin(piece, data.size() - at));
    // The stream object is still alive when the result is taken below, so without this call the
    // bytes it holds back would be missing.
    z.Finish();
    return out.data();
}

// The length limits how many packed bytes may be taken from the source, and 0 sets no limit.
// Damage and read failures leave as exceptions; a source that ends early just gives a shorter
// result.
QByteArray zLibExInflateRaw(QIODevice *source, qint64 length, qint64 chunk = 100000)
{
    TZDecompressionStream z(source, length, -15);
    QByteArray result;
    QByteArray buf(chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = z.Read(buf.data(), buf.size());
        if (n <= 0)
            break;
        result.append(buf.constData(), n);
    }
    return result;
}

// Low byte first, as the gzip trailer needs it: 0x01020304 becomes 04 03 02 01.
QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (8 * i));
    return b;
}

QByteArray wrapAsGzip(const QByteArray &raw, const QByteArray &plain)
{
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end.
    const QByteArray header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // The CRC and the length in the trailer describe the unpacked data, not the deflate body
    // between header and trailer.
    return header + raw + le32(ZCrc32(0, plain.constData(), plain.size())) + le32(quint32(plain.size()));
}

// Accepts `capacity` bytes, then fails every write the way a full disk does.
class ZLibExFullDevice : public QIODevice
{
public:
    explicit ZLibExFullDevice(qint64 capacity)
        : m_capacity(capacity)
    {
        open(QIODevice::WriteOnly);
    }
    qint64 accepted = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        // The write that reaches the capacity is cut short and succeeds; the one after it fails.
        // With a capacity of 0 the first write fails.
        const qint64 n = qMin(len, m_capacity - accepted);
        if (n <= 0) {
            // The device sets no error string, so errno alone carries the reason to the stream
            // that wrote.
            errno = ENOSPC;
            return -1;
        }
        accepted += n;
        return n;
    }

private:
    qint64 m_capacity;
};

// Hands out `good` bytes of data, then fails every read the way a dying disk does.
class FailingSource : public QIODevice
{
public:
    FailingSource(const QByteArray &data, qint64 good)
        : m_data(data)
        , m_good(good)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    // Tells the full length although reading fails earlier, so the size gives no hint of the
    // failure.
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char *data, qint64 len) override
    {
        // Depends on pos() being the true read position, which is why the device is opened
        // unbuffered. A read across the limit gets the good bytes first and the next one fails.
        // The limit must not exceed the size of the data, or the copy below would run past its
        // end.
        const qint64 n = qMin(len, m_good - pos());
        if (n <= 0) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        memcpy(data, m_data.constData() + pos(), size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_good;
};

} // namespace

TEST(ZLibEx, RoundTripEveryLevelAndSize)
{
    // The sizes lie on, just below and just above 65536, the size of the stream's buffer, to catch
    // mistakes where a buffer is exactly full. The writes of 7777 bytes do not divide it evenly.
    const qsizetype sizes[] = {0, 1, 19, 65535, 65536, 65537, 3 * 65536 + 11, 1 << 20};
    const TZCompressionLevel levels[] = {zcNone, zcFastest, zcDefault, zcMax};
    for (qsizetype size : sizes) {
        const QByteArray plain = mixedPayload(size);
        for (TZCompressionLevel level : levels) {
            SCOPED_TRACE(QString("size %1 level %2").arg(size).arg(int(level)).toStdString());
            const QByteArray raw = deflateRaw(plain, level, 7777);
            QBuffer in;
            in.setData(raw);
            in.open(QIODevice::ReadOnly);
            EXPECT_EQ(zLibExInflateRaw(&in, raw.size(), 4096), plain);
            // The source must stand right after the packed data, so that whatever follows it can
            // be read next.
            EXPECT_EQ(in.pos(), raw.size());
        }
    }
}

TEST(ZLibEx, LevelsMapToZlibLevels)
{
    EXPECT_EQ(zlibLevel(zcNone), 0);
    EXPECT_EQ(zlibLevel(zcFastest), 1);
    // -1 is zlib's own value for its default level, not an error.
    EXPECT_EQ(zlibLevel(zcDefault), -1);
    EXPECT_EQ(zlibLevel(zcMax), 9);
    EXPECT_EQ(toZCompressionLevel(clMax), zcMax);
    // Level 0 only stores: the output is larger than the input.
    const QByteArray plain = mixedPayload(100000);
    EXPECT_GT(deflateRaw(plain, zcNone).size(), plain.size());
    // Half of the payload is text, so the highest level has something to gain over plain storing.
    EXPECT_LT(deflateRaw(plain, zcMax).size(), deflateRaw(plain, zcNone).size());
}

TEST(ZLibEx, RawDeflateInflatesWithPythonAndGzip)
{
    const QByteArray plain = mixedPayload(300000);
    const QByteArray raw = deflateRaw(plain);
    if (haveTool("/usr/bin/python3")) {
        const ToolResult r = runTool("/usr/bin/python3",
                                     {"-c", "import sys,zlib; sys.stdout.buffer.write("
                                            "zlib.decompress(sys.stdin.buffer.read(), -15))"},
                                     raw);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, plain);
    }
    // gzip takes no bare deflate data, hence the wrapper. It also compares the CRC and length in
    // the trailer, so an exit code of 0 confirms the content a second time.
    const ToolResult g = runTool("gzip", {"-dc"}, wrapAsGzip(raw, plain));
    EXPECT_EQ(g.exitCode, 0) << g.err.toStdString();
    EXPECT_EQ(g.out, plain);
}

TEST(ZLibEx, InflatesGzipBodyAndStopsBeforeTheTrailer)
{
    const QByteArray plain = mixedPayload(200000);
    const ToolResult g = runTool("gzip", {"-6", "-n", "-c"}, plain);
    ASSERT_EQ(g.exitCode, 0);
    const QByteArray gz = g.out;
    // Byte 3 holds the flags for optional header fields. With none set the header is ten bytes
    // long, and the trailer takes the last eight.
    ASSERT_EQ(gz.mid(3, 1), QByteArray(1, 0)); // no name field: body starts at 10
    const qint64 bodyLength = gz.size() - 10 - 8;
    const struct {
        const char *name;
        // The larger limit lets the stream see the trailer and 0 lets it read on freely. In both
        // cases bytes fetched beyond the deflate data must be given back, or the position and the
        // CRC read below would be wrong.
        qint64 limit;
    } rows[] = {{"exact length", bodyLength}, {"larger limit", bodyLength + 8}, {"no limit", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QBuffer in;
        in.setData(gz);
        in.open(QIODevice::ReadOnly);
        in.seek(10);
        EXPECT_EQ(zLibExInflateRaw(&in, row.limit), plain);
        EXPECT_EQ(in.pos(), 10 + bodyLength);
        EXPECT_EQ(in.read(4), le32(ZCrc32(0, plain.constData(), plain.size())));
    }
}

TEST(ZLibEx, EmptyInputGivesTheEmptyDeflateStream)
{
    EXPECT_EQ(deflateRaw(QByteArray()), QByteArray("\x03\x00", 2));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        TZCompressionStream z(&out, zcDefault, -15);
        EXPECT_EQ(z.CompressionRate(), 0.0f);
        // Released without Finish(): the destructor still ends the data.
    }
    // Looked at outside the block, because the closing bytes are written when the stream is
    // destroyed.
    EXPECT_EQ(out.data(), QByteArray("\x03\x00", 2));
}

TEST(ZLibEx, CompressionRateAndPosition)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TZCompressionStream z(&out, zcDefault, -15);
    const QByteArray text(200000, 'a');
    z.Write(text, 0, text.size());
    // A move by 0 asks for the position, which counts the bytes taken in and not the packed bytes
    // written.
    EXPECT_EQ(z.Seek(0, TCustomZStream::soCurrent), text.size());
    z.Finish();
    EXPECT_GT(z.CompressionRate(), 99.0f);
    // A compressor cannot move: its position is 200000, and going to 5 would mean taking back data
    // already packed.
    EXPECT_THROW(z.Seek(5, TCustomZStream::soBeginning), EZCompressionError);
}

TEST(ZLibEx, WrongDirectionRaisesInvalidOperation)
{
    // Declared before the compressor so that it outlives it, as the destructor still writes the
    // end of the data.
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    TZCompressionStream c(&buf);
    char b[4];
    try {
        c.Read(b, 4);
        FAIL() << "Read on a compressor must throw";
    } catch (const EZCompressionError &e) {
        EXPECT_EQ(e.message(), QString("Invalid ZStream operation!"));
    }
    QBuffer src;
    src.setData(deflateRaw("abc"));
    src.open(QIODevice::ReadOnly);
    TZDecompressionStream d(&src, 0, -15);
    // The wrong call raises the exception type of the stream's own direction, so a handler for
    // compression errors does not see this one.
    EXPECT_THROW(d.Write("x", 1), EZDecompressionError);
}

TEST(ZLibEx, ReadAfterEndReturnsZero)
{
    const QByteArray raw = deflateRaw("hello hello hello");
    QBuffer in;
    in.setData(raw);
    in.open(QIODevice::ReadOnly);
    TZDecompressionStream z(&in, raw.size(), -15);
    char buf[100];
    // A request for 100 bytes gives the 17 there are. The end shows as 0 on the next read, not as
    // an exception.
    EXPECT_EQ(z.Read(buf, sizeof buf), 17);
    EXPECT_EQ(z.Read(buf, sizeof buf), 0);
    EXPECT_TRUE(z.atEnd());
}

TEST(ZLibEx, DamagedDataRaisesAndTruncatedDataEndsShort)
{
    const QByteArray plain = mixedPayload(100000);
    const QByteArray raw = deflateRaw(plain);
    {
        QBuffer in;
        in.setData(QByteArray("\xff\xff\xff\xff garbage", 12));
        in.open(QIODevice::ReadOnly);
        EXPECT_THROW(zLibExInflateRaw(&in, 0), EZDecompressionError);
    }
    {
        QBuffer in;
        in.setData(raw.left(raw.size() / 2));
        in.open(QIODevice::ReadOnly);
        // The limit promises the whole body but the source holds half. Running out of bytes is no
        // error, so the caller has to compare sizes; what did arrive must still be a correct
        // beginning of the data.
        const QByteArray got = zLibExInflateRaw(&in, raw.size());
        EXPECT_LT(got.size(), plain.size());
        EXPECT_EQ(got, plain.left(got.size()));
    }
    {
        // A limit shorter than the body: fewer bytes, no error.
        QBuffer in;
        in.setData(raw);
        in.open(QIODevice::ReadOnly);
        const QByteArray got = zLibExInflateRaw(&in, raw.size() - 100);
        EXPECT_LT(got.size(), plain.size());
        EXPECT_EQ(in.pos(), raw.size() - 100);
    }
}

TEST(ZLibEx, FailingSourceRaisesInsteadOfEndingShort)
{
    // Random data does not pack, so the stream stays far longer than the largest limit of 70000
    // and the failure is sure to be met.
    const QByteArray raw = deflateRaw(randomBytes(200000, 5));
    // The failure falls in the first read, in the middle of a read and on a later read.
    for (const qint64 good : {qint64(0), qint64(1000), qint64(70000)}) {
        SCOPED_TRACE(good);
        FailingSource in(raw, good);
        try {
            (void)zLibExInflateRaw(&in, raw.size());
            FAIL() << "a read failure must raise";
        } catch (const EZDecompressionError &e) {
            // The text is the one the source device set, so the cause reaches the user unchanged.
            EXPECT_EQ(e.message(), QStringLiteral("Input/output error"));
        }
    }
}

TEST(ZLibEx, WriteErrorTextIsTheSystemsOwn)
{
    EXPECT_EQ(ZLibEx::ETargetWriteError(1117).Message(), QStringLiteral("Input/output error (EIO)"));
}

TEST(ZLibEx, SeekRewindsSkipsAndRunsToTheEnd)
{
    const QByteArray plain = mixedPayload(100000);
    const QByteArray raw = deflateRaw(plain);
    QBuffer in;
    in.setData(QByteArray("PREFIX") + raw);
    in.open(QIODevice::ReadOnly);
    // The packed data begins at 6. A rewind has to come back to this place and not to the start of
    // the source.
    in.seek(6);
    TZDecompressionStream z(&in, raw.size(), -15);
    QByteArray buf(1000, Qt::Uninitialized);
    ASSERT_EQ(z.Read(buf.data(), 1000), 1000);
    // Counted in unpacked bytes: 1000 already read plus 5000 skipped makes 6000, and the next read
    // must deliver plain from there.
    EXPECT_EQ(z.Seek(5000, TCustomZStream::soCurrent), 6000);
    ASSERT_EQ(z.Read(buf.data(), 1000), 1000);
    EXPECT_EQ(buf, plain.mid(6000, 1000));
    EXPECT_EQ(z.Seek(50000, TCustomZStream::soBeginning), 50000);
    // The unpacked size is not known beforehand; the stream finds it by unpacking to the end.
    EXPECT_EQ(z.Seek(0, TCustomZStream::soEnd), plain.size());
    // Going back to 0 works by starting over, even after the end has been reached.
    EXPECT_EQ(z.Seek(0, TCustomZStream::soBeginning), 0);
    ASSERT_EQ(z.Read(buf.data(), 1000), 1000);
    EXPECT_EQ(buf, plain.left(1000));
    // The position is 1000 here. Apart from the start itself, no earlier position can be reached,
    // whether it is given from the beginning or relative to the current one.
    EXPECT_THROW(z.Seek(10, TCustomZStream::soBeginning), EZDecompressionError);
    EXPECT_THROW(z.Seek(-1, TCustomZStream::soCurrent), EZDecompressionError);
}

TEST(ZLibEx, FullDiskIsReportedAndSticky)
{
    const QByteArray plain = randomBytes(300000, 3);
    {
        ZLibExFullDevice dev(100000);
        TZCompressionStream z(&dev, zcFastest, -15);
        try {
            // The device may fill up during Write or only in Finish, so both stand inside the try
            // block.
            z.Write(plain.constData(), plain.size());
            z.Finish();
            FAIL() << "a full target must raise";
        } catch (const ZLibEx::ETargetWriteError &e) {
            EXPECT_EQ(e.ErrorCode(), 112);
            EXPECT_TRUE(e.Message().endsWith("No space left on device (ENOSPC)")) << e.Message().toStdString();
        }
        // After a failure the packed data has a gap, so nothing more may be added. The destructor
        // runs in this state too and must not throw.
        EXPECT_THROW(z.Write("x", 1), EZLibError);
        EXPECT_THROW(z.Finish(), EZLibError);
    }
    {
        // The final flush of a small body fails as well (nothing may be lost in Finish).
        ZLibExFullDevice dev(0);
        TZCompressionStream z(&dev, zcDefault, -15);
        // Four bytes stay in the stream's buffer, so this call succeeds and the device is first
        // touched in Finish().
        z.Write("tiny", 4);
        EXPECT_THROW(z.Finish(), ZLibEx::ETargetWriteError);
    }
    // /dev/full refuses writes for lack of space, which tests the same code with a real file.
    // Systems without it skip this part.
    if (QFile::exists("/dev/full")) {
        QFile full("/dev/full");
        ASSERT_TRUE(full.open(QIODevice::WriteOnly));
        TZCompressionStream z(&full, zcDefault, -15);
        try {
            z.Write(plain.constData(), plain.size());
            z.Finish();
            FAIL() << "/dev/full must raise";
        } catch (const ZLibEx::ETargetWriteError &e) {
            EXPECT_EQ(e.ErrorCode(), 112);
        }
    }
}

TEST(ZLibEx, WritesToAFileAndReportsProgressPerBuffer)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("body.deflate");
    const QByteArray plain = randomBytes(500000, 9);
    // Declared before the stream, because the callback writes to it by reference for as long as
    // the stream lives.
    int reports = 0;
    {
        // The block ends the stream first and then closes the file, so everything is on disk
        // before it is opened again for reading.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        TZCompressionStream z(&f, zcDefault, -15);
        z.setOnProgress([&](TCustomZStream *) { ++reports; });
        z.Write(plain.constData(), plain.size());
        z.Finish();
    }
    EXPECT_GE(reports, 7); // 500 kB of random data fill at least seven 64 KiB buffers
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(zLibExInflateRaw(&f, 0), plain);
}

TEST(ZLibEx, Crc32MatchesTheKnownValue)
{
    EXPECT_EQ(ZCrc32(0, "123456789", 9), 0xCBF43926u);
    const QByteArray data = randomBytes(100000, 5);
    const quint32 whole = ZCrc32(0, data.constData(), data.size());
    // The result for the first 333 bytes is the starting value for the rest, which is how a CRC is
    // built up over several buffers.
    const quint32 split = ZCrc32(ZCrc32(0, data.constData(), 333), data.constData() + 333, data.size() - 333);
    EXPECT_EQ(whole, split);
    EXPECT_EQ(ZCrc32(0, nullptr, 0), 0u);
}

TEST(ZLibEx, StreamsReuseMemoryAcrossWindowSizesAndThreads)
{
    // A thread keeps the memory of its finished streams for the next ones; streams of other
    // window sizes, several streams alive at once, and a stream made on one thread and ended on
    // another must each still get memory of their own.
    const QByteArray data = mixedPayload(300000);
    for (int round = 0; round < 3; ++round) {
        // The sign and size choose the format in zlib: negative values mean bare deflate data, 15
        // the zlib wrapper and 31 (15 + 16) the gzip wrapper. From the second round on, memory
        // left by streams of all four kinds may be offered again.
        for (int windowBits : {-15, -9, 15, 31}) {
            SCOPED_TRACE(windowBits);
            QBuffer a, b;
            a.open(QIODevice::ReadWrite);
            b.open(QIODevice::ReadWrite);
            {
                TZCompressionStream za(&a, zcDefault, windowBits);
                TZCompressionStream zb(&b, zcMax, windowBits);
                ASSERT_EQ(za.Write(data.constData(), data.size()), data.size());
                // Written while za is still unfinished. If the two shared memory, this would spoil
                // the data of za, which is read back below.
                ASSERT_EQ(zb.Write(data.constData(), 1000), 1000);
                za.Finish();
                zb.Finish();
            }
            ASSERT_TRUE(a.seek(0));
            TZDecompressionStream back(&a, a.size(), windowBits);
            // One byte more than needed, so the last read still has room: it must return 0 because
            // the data has ended and not because the buffer is full, and surplus output would show
            // up.
            QByteArray result(data.size() + 1, Qt::Uninitialized);
            qint64 got = 0;
            for (qint64 n; (n = back.Read(result.data() + got, result.size() - got)) > 0;)
                got += n;
            EXPECT_EQ(result.left(got), data);
        }
    }
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    // Held by pointer so that the other thread can destroy the stream as well as finish it.
    auto z = std::make_unique<TZCompressionStream>(&out, zcDefault, -15);
    ASSERT_EQ(z->Write(data.constData(), data.size()), data.size());
    std::thread([&] {
        z->Finish();
        // Ends the stream on the thread that did not create it. The join comes before the buffer
        // is touched again here.
        z.reset();
    }).join();
    ASSERT_TRUE(out.seek(0));
    EXPECT_EQ(zLibExInflateRaw(&out, out.size()), data);
}
