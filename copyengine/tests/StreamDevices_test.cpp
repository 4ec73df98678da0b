/*
 * Checks stream pieces that pack, encrypt, count, cap, join or cut off bytes on their way through
 * QIODevice chains. A test sets a piece on a QBuffer, or on a small device that fills up or
 * blocks, sends bytes through it and compares both ends. Deflate data is made or unpacked by plain
 * zlib calls on the other side, so a mistake shared by the sink and the reader cannot cancel out.
 * Where a sink or the inflating reader fails, the call returns -1 and later calls must fail as
 * well.
 */
#include "copyengine/StreamDevices.h"

#include "copyengine/ZLibEx.h"
#include "foundation/crypto/AesLib.h"
#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>

#include <zlib.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {

// Takes at most Room bytes, then writes nothing more (a full disk).
class FullAfter : public QIODevice
{
public:
    explicit FullAfter(qint64 Room) : m_room(Room) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    QByteArray data;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *Data, qint64 Size) override
    {
        // The room left shrinks as data grows. With a room of 10, a write of 13 takes 10 and the
        // next takes 0: the device reports short counts, not -1, and gives no reason of its own.
        const qint64 n = std::min(Size, m_room - qint64(data.size()));
        data.append(Data, n);
        return n;
    }

private:
    qint64 m_room;
};

QByteArray readAll(QIODevice &Device, qint64 Piece)
{
    QByteArray all;
    QByteArray buf(Piece, Qt::Uninitialized);
    // Ends at 0 and at -1 alike, so a caller that must tell the end from a failure has to ask the
    // device afterwards.
    for (qint64 n; (n = Device.read(buf.data(), Piece)) > 0;)
        all.append(buf.constData(), n);
    return all;
}

// zlib's own raw inflate and deflate (window bits -15): the peer the pieces must agree with.
QByteArray zlibInflateRaw(const QByteArray &Packed, qint64 Expected)
{
    QByteArray out(Expected, Qt::Uninitialized);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Packed.constData()));
    z.avail_in = uInt(Packed.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    // One call has to do it all: the output buffer has exactly the expected size, so data that
    // unpacks to more does not reach Z_STREAM_END and comes back as an empty array.
    const int r = inflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : QByteArray();
}

QByteArray zlibDeflateRaw(const QByteArray &Data)
{
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the worst-case size, which lets a single deflate call with Z_FINISH
    // complete the stream.
    QByteArray out(qsizetype(deflateBound(&z, uLong(Data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Data.constData()));
    z.avail_in = uInt(Data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return r == Z_STREAM_END ? out : QByteArray();
}

// Gives more than Size bytes: whole sentences of 41 bytes up to at least Size, then a random
// quarter that does not pack. For 70000 that is 1708 sentences (70028 bytes) and 17500 random
// bytes, 87528 in all.
QByteArray textLike(int Size)
{
    QByteArray data;
    while (data.size() < Size)
        data += "every worker is a short chain of pieces; ";
    data += randomBytes(Size / 4, 9);
    return data;
}

} // namespace

TEST(StreamDevices, DeflateSinkWritesRawDeflateThatZlibInflates)
{
    // Size 0 goes straight to finish() without a write; the larger sizes arrive in pieces of 4096
    // with a shorter last one.
    for (int size : {0, 1, 70000, 300000}) {
        SCOPED_TRACE(size);
        const QByteArray data = size ? textLike(size) : QByteArray();
        QBuffer packed;
        packed.open(QIODevice::ReadWrite);
        DeflateSink sink(&packed, zcDefault);
        for (qsizetype at = 0; at < data.size(); at += 4096)
            ASSERT_EQ(sink.write(data.constData() + at, std::min<qsizetype>(4096, data.size() - at)),
                      std::min<qsizetype>(4096, data.size() - at));
        ASSERT_TRUE(sink.finish());
        EXPECT_FALSE(sink.failed());
        EXPECT_EQ(zlibInflateRaw(packed.data(), data.size()), data);
    }
}

TEST(StreamDevices, DeflateSinkKeepsTheFailureOfTheNextDevice)
{
    // A device without a code of its own fails as zlib's general failure; a piece says why.
    for (bool throughAes : {false, true}) {
        SCOPED_TRACE(throughAes);
        FullAfter full(100);
        AesSink aes(&full);
        // The AesSink has no key here, so it changes no bytes. It is in the chain because it turns
        // the short write of the full device into a code of its own, which the DeflateSink above
        // must hand on.
        QIODevice *next = throughAes ? static_cast<QIODevice *>(&aes) : &full;
        DeflateSink sink(next, zcDefault);
        const QByteArray data = randomBytes(200000, 5);  // does not pack: the output passes 100 bytes
        bool refused = sink.write(data.constData(), data.size()) < 0;
        // The sink may hold packed bytes back, so the full device can show up in write() or as
        // late as finish(). Either is accepted, and finish() is skipped once write() has failed.
        refused = refused || !sink.finish();
        ASSERT_TRUE(refused);
        EXPECT_TRUE(sink.failed());
        const int expected = throughAes ? int(ERROR_DISK_FULL) : int(ERROR_GEN_FAILURE);
        EXPECT_EQ(sink.error(), expected);
        EXPECT_EQ(deviceError(&sink), expected);
        EXPECT_FALSE(sink.errorText().isEmpty());
        EXPECT_EQ(sink.write("x", 1), -1);  // sticky
    }
}

TEST(StreamDevices, InflateReaderReadsWhatZlibDeflatedAndStopsAtTheData)
{
    const QByteArray data = textLike(250000);
    const QByteArray packed = zlibDeflateRaw(data);
    ASSERT_FALSE(packed.isEmpty());
    // The pieces run from far below the size of the data to more than all of it: 1 << 20 exceeds
    // the 312518 bytes that textLike(250000) gives.
    for (qint64 piece : {1000, 65536, 1 << 20}) {
        SCOPED_TRACE(piece);
        QBuffer source;
        source.setData(packed + "TAIL");  // what follows the deflate data is not read into it
        source.open(QIODevice::ReadOnly);
        InflateReader reader(&source, packed.size());
        EXPECT_EQ(readAll(reader, piece), data);
        EXPECT_FALSE(reader.failed());
    }
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    InflateReader none(&empty, 0);
    char c = 0;
    // A length of 0 is an end, not a failure, although an empty input is no valid deflate stream.
    EXPECT_EQ(none.read(&c, 1), 0);
}

TEST(StreamDevices, InflateReaderFailsOnDamagedDataWithItsText)
{
    QByteArray packed = zlibDeflateRaw(textLike(50000));
    // Deflate reads bits from the low end: bit 0 marks the last block and bits 1 and 2 hold its
    // type. All ones give type 3, which is reserved, so the very first read must fail.
    packed[0] = char(0xFF);  // an invalid block type
    QBuffer source;
    source.setData(packed);
    source.open(QIODevice::ReadOnly);
    InflateReader reader(&source, packed.size());
    QByteArray buf(65536, Qt::Uninitialized);
    EXPECT_EQ(reader.read(buf.data(), buf.size()), -1);
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.errorText().isEmpty());
    EXPECT_EQ(reader.read(buf.data(), buf.size()), -1);  // sticky
}

TEST(StreamDevices, AesSinkEncryptsWithAKeyPassesWithoutOneAndLeavesTheCallersBytes)
{
    const QByteArray data = randomBytes(100000, 7);
    QBuffer archive;
    archive.open(QIODevice::ReadWrite);
    AesSink sink(&archive);
    ASSERT_EQ(sink.write("plain", 5), 5);  // no key yet: passes unchanged

    TEncryption crypt("pw", 3, 4096);
    // The header goes to the archive directly, past the sink. It has to come before the first
    // encrypted byte, and the trailer below after the last one; the sink has no finish step in
    // between, so its writes must have reached the archive by then.
    ASSERT_TRUE(crypt.WriteHeader(&archive));
    sink.setCrypt(&crypt);
    QByteArray piece = data;
    for (qint64 at = 0; at < piece.size(); at += 30000)
        ASSERT_EQ(sink.write(piece.constData() + at, std::min<qint64>(30000, piece.size() - at)),
                  std::min<qint64>(30000, piece.size() - at));
    EXPECT_EQ(piece, data);  // encrypted on a copy
    ASSERT_TRUE(crypt.WriteTrailer(&archive));
    EXPECT_EQ(sink.error(), 0);
    EXPECT_EQ(archive.data().left(5), "plain");
    EXPECT_EQ(archive.data().indexOf(data.left(64)), -1);

    QBuffer back;
    back.open(QIODevice::WriteOnly);
    // Skips the five plain bytes. The length passed below is likewise the archive size less 5,
    // which covers header, encrypted data and trailer.
    archive.seek(5);
    TEncryption reader("pw", 3, 4096);  // the zip entry names the key mode, not the stream
    EXPECT_EQ(reader.DecryptStreamEx(&archive, &back, archive.size() - 5, false, {}), orOk);
    EXPECT_EQ(back.data(), data);
}

TEST(StreamDevices, AesSinkKeepsTheFirstFailure)
{
    FullAfter full(10);
    AesSink sink(&full);
    EXPECT_EQ(sink.write("0123456789abc", 13), -1);
    EXPECT_EQ(sink.error(), int(ERROR_DISK_FULL));
    EXPECT_EQ(sink.write("x", 1), -1);  // sticky
    // The ten bytes that fitted stay in the target, but the caller sees -1 for the whole write and
    // not a short count.
    EXPECT_EQ(full.data, "0123456789");
}

TEST(StreamDevices, CountingReaderCountsAndChecksumsWhatPassed)
{
    const QByteArray data = randomBytes(70001, 3);
    // Count and checksum must not depend on how the reads are cut: single bytes, 17 pieces of 4096
    // with 369 bytes left over, and one request larger than the source.
    for (qint64 piece : {1, 4096, 100000}) {
        SCOPED_TRACE(piece);
        QBuffer source;
        source.setData(data);
        source.open(QIODevice::ReadOnly);
        CountingReader reader(&source);
        EXPECT_EQ(readAll(reader, piece), data);
        EXPECT_EQ(reader.count(), data.size());
        EXPECT_EQ(reader.crc(), ZCrc32(0, data.constData(), data.size()));
    }
}

TEST(StreamDevices, CappedSinkKeepsUpToTheCapAndCountsTheRest)
{
    const QByteArray data = randomBytes(5000, 4);
    struct Case {
        qint64 cap;
        qint64 kept;
    };
    for (const Case c : {Case{0, 0}, Case{1000, 1000}, Case{5000, 5000}, Case{9000, 5000}}) {
        SCOPED_TRACE(c.cap);
        QBuffer inner;
        inner.open(QIODevice::ReadWrite);
        CappedSink sink(&inner, c.cap);
        // With a cap of 1000 the first 700 bytes are kept, then 300 of the second piece, and the
        // rest is counted only. Each write still reports its full length, so that the writer
        // carries on past the cap.
        for (qint64 at = 0; at < data.size(); at += 700)
            ASSERT_EQ(sink.write(data.constData() + at, std::min<qint64>(700, data.size() - at)),
                      std::min<qint64>(700, data.size() - at));
        EXPECT_EQ(sink.size(), data.size());
        EXPECT_EQ(inner.data(), data.left(c.kept));
        ASSERT_TRUE(sink.seek(0));
        // Reading back ends at the kept bytes, although size() reports all 5000.
        EXPECT_EQ(readAll(sink, 333), data.left(c.kept));
    }
}

TEST(StreamDevices, SegmentChainReadsPartsAsOneSeekableStream)
{
    const QByteArray a = "xxHELLO", b = "-WORLD-yyy", c = "!";
    QBuffer da, db, dc;
    da.setData(a);
    db.setData(b);
    dc.setData(c);
    for (QBuffer *d : {&da, &db, &dc})
        d->open(QIODevice::ReadOnly);
    // A part is a device, a start and a length: "HELLO" without its "xx", "-WORLD-" without its
    // "yyy", then "!". That makes 5 + 7 + 1 = 13 bytes.
    SegmentChain chain({{&da, 2, 5}, {&db, 0, 7}, {&dc, 0, 1}});
    EXPECT_EQ(chain.size(), 13);
    EXPECT_EQ(readAll(chain, 4), "HELLO-WORLD-!");
    struct Case {
        qint64 pos;
        qint64 len;
        const char *want;
    };
    // The rows cover a read across a boundary ("LO" from the first part, "-W" from the second), a
    // start exactly on a boundary, a request longer than the rest, and the end itself. Position 13
    // is a valid target with nothing to read; 14 is refused.
    for (const Case k : {Case{3, 4, "LO-W"}, Case{5, 8, "-WORLD-!"}, Case{12, 5, "!"}, Case{13, 5, ""}}) {
        SCOPED_TRACE(k.pos);
        ASSERT_TRUE(chain.seek(k.pos));
        EXPECT_EQ(chain.read(k.len), QByteArray(k.want));
    }
    EXPECT_FALSE(chain.seek(14));
    EXPECT_FALSE(chain.seek(-1));
}

TEST(StreamDevices, SegmentChainEndsAtAPartThatCannotBeRead)
{
    QBuffer da, short_;
    da.setData("abcdef");
    short_.setData("12");  // announces 5 bytes, holds 2
    da.open(QIODevice::ReadOnly);
    short_.open(QIODevice::ReadOnly);
    SegmentChain chain({{&da, 0, 6}, {&short_, 0, 5}});
    // The six bytes of the first part and the two that exist of the second come out; the three
    // missing ones end the chain instead of being filled in.
    EXPECT_EQ(chain.read(100), "abcdef12");
    EXPECT_EQ(chain.read(100), QByteArray());
}

TEST(StreamDevices, LentStreamWritesUntilCutAndCutWaitsForAWriteInProgress)
{
    // The target holds the first write until released, so the cut happens while it is inside.
    class Held : public QIODevice
    {
    public:
        Held() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
        std::promise<void> entered, release;
        std::atomic<bool> returned{false};
        QByteArray data;

    protected:
        qint64 readData(char *, qint64) override { return -1; }
        qint64 writeData(const char *Data, qint64 Size) override
        {
            // Holds the first write only, since data is filled from then on. A promise can be set
            // just once, so a second pass through here would throw.
            if (data.isEmpty()) {
                entered.set_value();
                release.get_future().wait();
            }
            data.append(Data, Size);
            // Set as the last step before returning, and atomic because the test reads it while
            // the worker may still be running.
            returned = true;
            return Size;
        }
    } target;
    LentStream lent(&target);
    std::thread worker([&] { EXPECT_EQ(lent.write("abc", 3), 3); });
    // Waits until the worker is inside writeData; otherwise the cut could come first and the write
    // of "abc" would be refused.
    target.entered.get_future().wait();
    // The release needs a thread of its own, as this one is about to block in cut(). The pause
    // lets the cut begin while the write is still held.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        target.release.set_value();
    });
    lent.cut(60000);
    // Checked before worker.join(), which would itself wait for the write and so hide a cut that
    // came back too early.
    EXPECT_TRUE(target.returned);  // the cut waited for the write in progress
    worker.join();
    releaser.join();
    EXPECT_EQ(lent.write("def", 3), -1);
    EXPECT_EQ(target.data, "abc");
}
