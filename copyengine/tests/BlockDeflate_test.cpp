/*
 * Checks that BlockDeflateSink turns written bytes into one raw deflate stream, however the input
 * is cut into pieces. The round-trip tests build data with corpus, write it through a sink into a
 * QBuffer, call finish and unpack the result with zlib alone in inflateRaw, so an independent
 * reader judges it. The others cover a destination that refuses bytes, a gzip file read back by
 * the gzip tool, and the count of blocks held by sinks on several threads.
 */
#include "copyengine/BlockDeflate.h"

#include "CopyTestSupport.h"
#include "copyengine/GzipFiles.h"
#include "testsupport/TestSupport.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <thread>
#include <vector>

using namespace kv;
using namespace kvtest;

namespace {

QByteArray inflateRaw(const QByteArray &packed, qsizetype expected)
{
    // One byte of room beyond the expected size, so a stream that unpacks to too much gives a
    // longer result and fails the caller's comparison.
    QByteArray out(expected + 1, Qt::Uninitialized);
    z_stream zs{};
    // Negative window bits select raw deflate, which has no header and no checksum; only the
    // comparison with the source proves the content.
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    zs.avail_in = uInt(packed.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END) << "the joined blocks are not one complete stream";
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    return out;
}

// Half text-like, half random: blocks that compress and blocks that do not.
QByteArray corpus(qint64 size)
{
    QByteArray data;
    // Even rounds add 33 * 3000 = 99000 bytes of text, odd rounds 100000 random ones, and truncate
    // cuts the overshoot. A size of 150000 gives 99000 bytes of text and 51000 random ones.
    for (int i = 0; data.size() < size; ++i)
        data += i % 2 ? randomBytes(100000, quint32(i)) : QByteArray("block deflate of the copy engine ").repeated(3000);
    data.truncate(size);
    return data;
}

// A device that refuses every write after Limit bytes, as a full disk does.
class FullDevice : public QBuffer
{
public:
    explicit FullDevice(qint64 Limit) : m_limit(Limit) {}

protected:
    qint64 writeData(const char *Data, qint64 Size) override
    {
        // A write that would cross the limit is refused whole: with a limit of 100000 and position
        // 90000, 20000 bytes store nothing, while 10000 still fit.
        if (pos() + Size > m_limit)
            return -1;
        return QBuffer::writeData(Data, Size);
    }

private:
    qint64 m_limit;
};

} // namespace

TEST(BlockDeflate, JoinedBlocksInflateToTheDataWhateverTheSizesAndPieces)
{
    const qint64 B = BlockDeflateSink::BlockSize;
    const struct {
        qint64 size;
        qint64 piece;
        TZCompressionLevel level;
    } rows[] = {
        {BlockDeflateSink::MinimumSize, 65536, zcDefault},
        {BlockDeflateSink::MinimumSize + 1, 4096, zcDefault},
        {5 * B, B, zcFastest},
        {9 * B + B / 2, 1000003, zcMax},
        {3 * B - 7, 3 * B, zcDefault},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.size << " in pieces of " << row.piece << " level " << int(row.level));
        const QByteArray data = corpus(row.size);
        QByteArray packed;
        QBuffer dest(&packed);
        dest.open(QIODevice::WriteOnly);
        {
            BlockDeflateSink sink(&dest, row.level);
            for (qint64 at = 0; at < data.size(); at += row.piece)
                ASSERT_EQ(sink.write(data.constData() + at, std::min(row.piece, data.size() - at)),
                          std::min(row.piece, data.size() - at));
            ASSERT_TRUE(sink.finish());
        }
        EXPECT_LT(packed.size(), data.size());
        EXPECT_EQ(inflateRaw(packed, data.size()), data);
    }
}

TEST(BlockDeflate, AWriteTheDestinationRefusesFailsTheSink)
{
    const QByteArray data = corpus(6 * BlockDeflateSink::BlockSize);
    FullDevice dest(100000);
    dest.open(QIODevice::WriteOnly);
    BlockDeflateSink sink(&dest, zcDefault);
    qint64 written = 0;
    // Every piece is 65536 bytes, so the data size must be a multiple of that, or the last write
    // would read past the end.
    for (qint64 at = 0; at < data.size() && written >= 0; at += 65536)
        written = sink.write(data.constData() + at, 65536);
    // The refusal may surface in a write or only in finish, so either counts; after a failed write
    // finish is not called.
    EXPECT_FALSE(written >= 0 && sink.finish());
    EXPECT_TRUE(sink.failed());
}

TEST(BlockDeflate, ALargeGzipCopyIsReadBackByGzip)
{
    if (!haveTool("gzip"))
        KV_SKIP_WITHOUT_PEER("gzip missing");
    QTemporaryDir dir;
    const QByteArray data = corpus(11 * BlockDeflateSink::BlockSize + 12345);
    writeFile(dir.filePath("big"), data);
    TGZipThread worker(dir.filePath("big"), dir.filePath("big.gz"), nullptr, true, 256 * 1024);
    EXPECT_EQ(runWorker(worker), 0);
    EXPECT_EQ(runTool("gzip", {"-t", dir.filePath("big.gz")}).exitCode, 0);
    EXPECT_EQ(runTool("gzip", {"-dc", dir.filePath("big.gz")}).out, data);
    // The engine reads it back too.
    TGUnZipThread back(dir.filePath("big.gz"), dir.filePath("back"), nullptr, true, 256 * 1024);
    EXPECT_EQ(runWorker(back), 0);
    EXPECT_EQ(readFile(dir.filePath("back")), data);
}

// Many large files deflated at once share one bound of blocks held (input and output in memory):
// each sink may hold its first block, beyond that only what the process's share leaves.
TEST(BlockDeflate, SinksDeflatingAtOnceHoldNoMoreBlocksThanTheProcessShare)
{
    const int sinks = 12;
    const QByteArray data = corpus(24 * BlockDeflateSink::BlockSize);
    std::vector<QByteArray> packed(sinks);
    std::vector<std::thread> writers;
    for (int i = 0; i < sinks; ++i) {
        // The loop goes on changing i, so it is captured by value; packed has its full size
        // beforehand, so no element moves while a thread fills it.
        writers.emplace_back([&, i] {
            QBuffer dest(&packed[size_t(i)]);
            dest.open(QIODevice::WriteOnly);
            BlockDeflateSink sink(&dest, zcMax);
            for (qint64 at = 0; at < data.size(); at += 65536)
                EXPECT_EQ(sink.write(data.constData() + at, 65536), 65536);
            EXPECT_TRUE(sink.finish());
        });
    }
    for (std::thread &t : writers)
        t.join();
    // The counters belong to the class, not to one sink, so they are read after all the joins.
    // With a limit of 8, the peak could reach 8 + 12 = 20.
    EXPECT_LE(BlockDeflateSink::heldBlocksPeak(), BlockDeflateSink::blockLimit() + sinks);
    EXPECT_EQ(BlockDeflateSink::heldBlocks(), 0);
    for (const QByteArray &p : packed)
        EXPECT_EQ(inflateRaw(p, data.size()), data);
}
