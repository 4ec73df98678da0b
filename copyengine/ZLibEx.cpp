/*
 * Runs zlib's deflate and inflate over a QIODevice, with one buffer per stream between zlib and
 * the device. Compression writes the buffer out when it is full and finishDeflate() writes the
 * rest; decompression refills it within the length limit and inflates straight into the caller's
 * memory. Both note where they left a seekable device and return there before they go on, so its
 * owner may move it between calls. Buffers and zlib's own state come from a per-thread block
 * cache. Failures are thrown as exceptions.
 */
#include "copyengine/ZLibEx.h"

#include "foundation/files/DeviceIo.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QFileDevice>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace kv {

namespace {

// zlib counts in 32-bit units; larger caller buffers go through in pieces of this size.
constexpr qint64 MaxZChunk = qint64(1) << 30;
// Size of the stack buffers that take output nobody wants.
constexpr qint64 DiscardPiece = 8192;

QString zlibMessage(int code)
{
    return QString::fromLatin1(zError(code));
}

// The memory of the zlib streams, kept per thread for the thread's next stream. A worker that
// deflates thousands of small files one after another would otherwise take and return a quarter
// of a megabyte per file, and the allocator gives that back to the kernel each time (a madvise
// whose TLB flush reaches every CPU), which costs more than compressing a small file. zlib asks
// for the same sizes for the same parameters, so a block of the exact size is reused.
struct ZBlockCache {
    // Both limits hold at once: a thread keeps at most 16 blocks and at most 2 MiB.
    static constexpr int MaxBlocks = 16;
    static constexpr size_t MaxKept = size_t(2) << 20;
    // A block starts with its size; zlib gets the memory behind it.
    static constexpr size_t Header = alignof(std::max_align_t);

    // Free blocks in no particular order; only the first count entries are valid.
    void *blocks[MaxBlocks];
    int count;
    // Sum of the sizes of the kept blocks, without their headers.
    size_t kept;
    bool closed;  // the thread is ending: blocks go straight back to the allocator
};
thread_local ZBlockCache t_zblocks{};  // trivially destructible: still usable while the thread ends

// Empties the cache when its thread ends.
struct ZBlockCacheRelease {
    ~ZBlockCacheRelease()
    {
        for (int i = 0; i < t_zblocks.count; ++i)
            std::free(t_zblocks.blocks[i]);
        t_zblocks.count = 0;
        t_zblocks.kept = 0;
        // Streams destroyed even later in the thread's end still return blocks. These must be
        // freed directly, as nothing empties the cache a second time.
        t_zblocks.closed = true;
    }
};
thread_local ZBlockCacheRelease t_zblocksRelease;

size_t &blockSize(void *block)
{
    return *static_cast<size_t *>(block);
}

// Returns memory with whatever its last use left in it, or null when the allocator has none: zlib
// then reports a memory error, and the stream constructor throws.
void *takeZBlock(size_t size)
{
    (void)&t_zblocksRelease;  // registers the clean-up for this thread
    ZBlockCache &c = t_zblocks;
    for (int i = 0; i < c.count; ++i) {
        void *block = c.blocks[i];
        if (blockSize(block) == size) {
            // The last entry fills the gap: with 5 blocks and a hit at index 1, block 4 moves to
            // index 1 and 4 remain.
            c.blocks[i] = c.blocks[--c.count];
            c.kept -= size;
            return static_cast<char *>(block) + ZBlockCache::Header;
        }
    }
    void *block = std::malloc(ZBlockCache::Header + size);
    if (!block)
        return nullptr;
    blockSize(block) = size;
    // The header is as long as the strictest alignment, so the address behind it is aligned as
    // well as malloc's own.
    return static_cast<char *>(block) + ZBlockCache::Header;
}

// The address must come from takeZBlock(), because the size is read from the header in front of
// it.
void giveZBlock(void *address)
{
    if (!address)
        return;
    void *block = static_cast<char *>(address) - ZBlockCache::Header;
    ZBlockCache &c = t_zblocks;
    const size_t size = blockSize(block);
    // With 1.5 MiB kept, a block of 1 MiB is freed at once; blocks already kept are not pushed out
    // for it.
    if (c.closed || c.count == ZBlockCache::MaxBlocks || c.kept + size > ZBlockCache::MaxKept) {
        std::free(block);
        return;
    }
    (void)&t_zblocksRelease;  // a thread may keep blocks that another thread took
    c.blocks[c.count++] = block;
    c.kept += size;
}

voidpf zAlloc(voidpf, uInt items, uInt size)
{
    // Widened before the multiplication, so that a 64-bit size_t holds the full product of two
    // 32-bit values.
    return takeZBlock(size_t(items) * size);
}

void zFree(voidpf, voidpf address)
{
    giveZBlock(address);
}

// Has to run before the zlib init call, which already allocates through these functions. The
// matching end call frees through them too.
void useZBlocks(z_stream &z)
{
    z.zalloc = zAlloc;
    z.zfree = zFree;
    z.opaque = nullptr;
}

} // namespace

void TCustomZStream::BufferRelease::operator()(char *Block) const
{
    // The buffer came from takeZBlock(), so plain free() or delete would get the wrong address. It
    // goes to the cache of the thread that destroys the stream.
    giveZBlock(Block);
}

int zlibLevel(TZCompressionLevel level)
{
    switch (level) {
    case zcNone: return 0;
    case zcFastest: return 1;
    case zcDefault: return Z_DEFAULT_COMPRESSION;
    case zcMax: return 9;
    }
    // Reached by a value outside the enum, which the unchecked cast in toZCompressionLevel() can
    // produce.
    return Z_DEFAULT_COMPRESSION;
}

TZCompressionLevel toZCompressionLevel(TCompressionLevel level)
{
    // Both enums must give the same number to the same level; reordering one of them would change
    // levels without a compile error.
    return static_cast<TZCompressionLevel>(level);
}

quint32 ZCrc32(quint32 crc, const void *data, qint64 len)
{
    // For a running CRC, start with 0 and pass each result on with the next piece. An empty piece
    // must return the value as it is, because zlib answers null data with its start value and the
    // sum so far would be lost.
    if (len <= 0)
        return crc;
    return quint32(crc32_z(crc, static_cast<const Bytef *>(data), size_t(len)));
}

EZLibError::EZLibError(const QString &message)
    : m_message(message)
    , m_what(message.toUtf8())
{
}

namespace ZLibEx {
ETargetWriteError::ETargetWriteError(int code)
    : FCode(code)
{
    m_message = SystemErrorMessage(code);
    m_what = m_message.toUtf8();
}
} // namespace ZLibEx

// ---------------------------------------------------------------------------------------------

TCustomZStream::TCustomZStream(QIODevice *stream)
    : FStream(stream)
    , FStreamStartPos(stream && !stream->isSequential() ? stream->pos() : 0)
    , FStreamPos(FStreamStartPos)
    , FBuffer(static_cast<char *>(takeZBlock(BufferSize)))
{
    if (!FBuffer)
        throw std::bad_alloc();
}

TCustomZStream::~TCustomZStream() = default;

void TCustomZStream::DoProgress()
{
    if (FOnProgress)
        FOnProgress(this);
}

// Sequential devices have no place to return to; for them FStreamPos is only a count. The position
// is compared first because a needless seek can cost a buffered device its read-ahead.
void TCustomZStream::restoreStreamPosition()
{
    if (FStream->isSequential())
        return;
    if (FStream->pos() != FStreamPos)
        FStream->seek(FStreamPos);
}

// ---------------------------------------------------------------------------------------------

TZCompressionStream::TZCompressionStream(QIODevice *dest, TZCompressionLevel compressionLevel,
                                         int windowBits)
    : TCustomZStream(dest)
{
    init(zlibLevel(compressionLevel), windowBits);
}

TZCompressionStream::TZCompressionStream(TCompressionLevel compressionLevel, QIODevice *dest,
                                         int windowBits)
    : TCustomZStream(dest)
{
    init(zlibLevel(toZCompressionLevel(compressionLevel)), windowBits);
}

void TZCompressionStream::init(int level, int windowBits)
{
    FZStream.next_out = reinterpret_cast<Bytef *>(FBuffer.get());
    FZStream.avail_out = BufferSize;
    useZBlocks(FZStream);
    // A negative windowBits, such as DeflateSink's -15, gives raw deflate without zlib's header
    // and checksum. The 8 is zlib's default memory level.
    const int rc = deflateInit2(&FZStream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // This throw leaves the constructor, so the destructor does not run: zlib has already freed
    // what it took, and the base class gives the buffer back.
    if (rc < 0)
        throw EZCompressionError(zlibMessage(rc));
    m_initialized = true;
}

TZCompressionStream::~TZCompressionStream()
{
    // Writes the end of the data when Finish() was not called, so the device must outlive this
    // object. After a failure nothing more is written.
    if (!m_finished && !m_failed) {
        try {
            finishDeflate();
        } catch (...) {
            // Callers that care call Finish(), which throws; a destructor must not.
        }
    }
    if (m_initialized)
        deflateEnd(&FZStream);
}

void TZCompressionStream::checkUsable() const
{
    // Tested first because finishDeflate() sets m_finished before it works: a finish that failed
    // has both flags set and should be reported as a failure.
    if (m_failed)
        throw EZCompressionError(QStringLiteral("Compression stream failed earlier"));
    if (m_finished)
        throw EZCompressionError(QString::fromLatin1(kInvalidZStreamOperation));
}

void TZCompressionStream::WriteBuffer(const char *buffer, qint64 count)
{
    // Cleared so that the code read after a failure does not stem from some earlier call.
    errno = 0;
    bool written = writeFully(FStream, buffer, count);
    // A file's own write buffer would hide a full disk until it is closed: push it out now.
    auto *file = qobject_cast<QFileDevice *>(FStream);
    if (written && file && !file->flush())
        written = false;
    if (written)
        return;
    // Part of the buffer may have arrived, so the output cannot be continued or repeated from
    // here.
    m_failed = true;
    // When the system names no error, a file is taken to have met a full disk, and other devices
    // get the general failure code.
    int code = lastWinError();
    if (code == ERROR_SUCCESS)
        code = file ? ERROR_DISK_FULL : ERROR_GEN_FAILURE;
    throw ZLibEx::ETargetWriteError(code);
}

qint64 TZCompressionStream::Write(const void *buffer, qint64 count)
{
    checkUsable();
    if (count <= 0)
        return 0;
    restoreStreamPosition();
    const auto *in = static_cast<const Bytef *>(buffer);
    qint64 left = count;
    while (left > 0) {
        // A buffer of 2.5 GiB goes through as 1, 1 and 0.5 GiB.
        const qint64 piece = std::min(left, MaxZChunk);
        FZStream.next_in = const_cast<Bytef *>(in);
        FZStream.avail_in = uInt(piece);
        while (FZStream.avail_in > 0) {
            const int rc = deflate(&FZStream, Z_NO_FLUSH);
            // Z_BUF_ERROR only says that this call could make no progress; the stream stays
            // usable.
            if (rc < 0 && rc != Z_BUF_ERROR) {
                m_failed = true;
                throw EZCompressionError(zlibMessage(rc));
            }
            if (FZStream.avail_out == 0) {
                // Emptying the buffer as soon as it is full gives the next deflate() call room to
                // work, so the loop cannot stall.
                WriteBuffer(FBuffer.get(), BufferSize);
                FZStream.next_out = reinterpret_cast<Bytef *>(FBuffer.get());
                FZStream.avail_out = BufferSize;
                // A sequential device has no usable position, so the written bytes are added up
                // instead.
                FStreamPos = FStream->isSequential() ? FStreamPos + BufferSize : FStream->pos();
                DoProgress();
            }
        }
        in += piece;
        left -= piece;
    }
    return count;
}

qint64 TZCompressionStream::Write(const QByteArray &buffer, qint64 offset, qint64 count)
{
    if (offset < 0 || count < 0 || offset + count > buffer.size())
        throw EZCompressionError(QString::fromLatin1(kInvalidZStreamOperation));
    return Write(buffer.constData() + offset, count);
}

qint64 TZCompressionStream::Read(void *, qint64)
{
    throw EZCompressionError(QString::fromLatin1(kInvalidZStreamOperation));
}

qint64 TZCompressionStream::Seek(qint64 offset, TSeekOrigin origin)
{
    // Only the question for the current position is answered, counted in uncompressed bytes taken
    // in, not in bytes written.
    if (offset == 0 && origin == soCurrent)
        return TotalIn();
    throw EZCompressionError(QString::fromLatin1(kInvalidZStreamOperation));
}

void TZCompressionStream::finishDeflate()
{
    // Set before any work, so that the destructor does not try to finish again when a step below
    // throws.
    m_finished = true;
    restoreStreamPosition();
    FZStream.next_in = nullptr;
    FZStream.avail_in = 0;
    int rc = deflate(&FZStream, Z_FINISH);
    if (rc != Z_BUF_ERROR) {
        // Z_OK means the buffer filled up before the end: write it and ask again. What the call
        // with Z_STREAM_END leaves in the buffer is written further down.
        while (rc != Z_STREAM_END) {
            if (rc < 0) {
                m_failed = true;
                throw EZCompressionError(zlibMessage(rc));
            }
            WriteBuffer(FBuffer.get(), BufferSize - FZStream.avail_out);
            FZStream.next_out = reinterpret_cast<Bytef *>(FBuffer.get());
            FZStream.avail_out = BufferSize;
            rc = deflate(&FZStream, Z_FINISH);
        }
    }
    // Less room than a whole buffer means that bytes are waiting: with 100 less, the first 100 are
    // written. An empty buffer causes no write.
    if (FZStream.avail_out < uInt(BufferSize)) {
        WriteBuffer(FBuffer.get(), BufferSize - FZStream.avail_out);
        FZStream.next_out = reinterpret_cast<Bytef *>(FBuffer.get());
        FZStream.avail_out = BufferSize;
    }
    if (!FStream->isSequential())
        FStreamPos = FStream->pos();
}

void TZCompressionStream::Finish()
{
    // checkUsable() throws here, so a repeated call after a failed finish does not pass for a
    // success, while one after a good finish does nothing.
    if (m_failed)
        checkUsable();
    if (m_finished)
        return;
    finishDeflate();
}

float TZCompressionStream::CompressionRate() const
{
    // The result is the percentage saved: 1000 bytes in and 250 out give 75, and data that grew
    // gives a negative value. Without input there is nothing to divide by.
    if (FZStream.total_in == 0)
        return 0.0f;
    return float((1.0 - double(FZStream.total_out) / double(FZStream.total_in)) * 100.0);
}

// ---------------------------------------------------------------------------------------------

TZDecompressionStream::TZDecompressionStream(QIODevice *source, qint64 ALength, int WindowBits)
    : TCustomZStream(source)
{
    // A limit beyond the real end of the source is harmless, as Read() stops when a refill brings
    // nothing.
    if (ALength > 0)
        SLength = ALength;
    else
        SLength = source->isSequential() ? std::numeric_limits<qint64>::max() : source->size();
    m_initialLength = SLength;
    FZStream.next_in = reinterpret_cast<Bytef *>(FBuffer.get());
    FZStream.avail_in = 0;
    useZBlocks(FZStream);
    const int rc = inflateInit2(&FZStream, WindowBits);
    if (rc < 0 && rc != Z_BUF_ERROR)
        throw EZDecompressionError(zlibMessage(rc));
    m_initialized = rc >= 0;
}

TZDecompressionStream::~TZDecompressionStream()
{
    if (m_initialized)
        inflateEnd(&FZStream);
}

// Returns fewer bytes than asked when the compressed data ends. Data cut off early ends the same
// way, with a short count and no exception, so a caller that knows the size has to compare it.
qint64 TZDecompressionStream::Read(void *buffer, qint64 count)
{
    if (count <= 0 || m_streamEnd)
        return 0;
    restoreStreamPosition();
    auto *out = static_cast<Bytef *>(buffer);
    qint64 produced = 0;
    while (produced < count && !m_streamEnd) {
        const qint64 piece = std::min(count - produced, MaxZChunk);
        FZStream.next_out = out + produced;
        FZStream.avail_out = uInt(piece);
        while (FZStream.avail_out > 0 && !m_streamEnd) {
            if (FZStream.avail_in == 0) {
                // With 100 bytes left in the limit and a larger buffer, 100 are asked for and the
                // limit drops to 0. The next refill reads nothing, so data behind the compressed
                // part stays untouched.
                const qint64 n = std::min<qint64>(BufferSize, SLength);
                SLength -= std::max<qint64>(n, 0);
                const qint64 got = n > 0 ? readFully(FStream, FBuffer.get(), n) : 0;
                if (got < 0) {
                    const QString reason = FStream->errorString();
                    throw EZDecompressionError(reason.isEmpty() || reason == QLatin1String("Unknown error")
                                                   ? QStringLiteral("Read error")
                                                   : reason);
                }
                if (got > 0) {
                    FZStream.next_in = reinterpret_cast<Bytef *>(FBuffer.get());
                    FZStream.avail_in = uInt(got);
                    FStreamPos = FStream->isSequential() ? FStreamPos + got : FStream->pos();
                    DoProgress();
                }
            }
            // With the input used up zlib may still hold output (the rest of a match that
            // crossed the end of the caller's buffer): one more call without input releases it.
            const uInt roomBefore = FZStream.avail_out;
            const bool noInput = FZStream.avail_in == 0;
            const int rc = inflate(&FZStream, Z_NO_FLUSH);
            // Z_NEED_DICT is a positive code and needs its own test. No dictionary is ever
            // supplied here, so it counts as damaged data.
            if (rc == Z_NEED_DICT || (rc < 0 && rc != Z_BUF_ERROR))
                throw EZDecompressionError(zlibMessage(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
            // No input was left and no output came, so the source ended before the stream did.
            // Without this return the loop would never end.
            if (noInput && rc != Z_STREAM_END && FZStream.avail_out == roomBefore) {
                produced += piece - FZStream.avail_out;
                return produced;
            }
            if (rc == Z_STREAM_END) {
                m_streamEnd = true;
                // Leave the source exactly after the compressed data.
                if (FZStream.avail_in > 0 && !FStream->isSequential()) {
                    // Refills read ahead: with the device at 5000 and 200 bytes unused, the
                    // compressed data ended at 4800.
                    FStreamPos = FStream->pos() - FZStream.avail_in;
                    FStream->seek(FStreamPos);
                }
                // Bytes read ahead from a sequential source cannot be given back and are dropped
                // here.
                FZStream.avail_in = 0;
            }
        }
        produced += piece - FZStream.avail_out;
    }
    return produced;
}

qint64 TZDecompressionStream::Read(QByteArray &buffer, qint64 offset, qint64 count)
{
    if (offset < 0 || count < 0 || offset + count > buffer.size())
        throw EZDecompressionError(QString::fromLatin1(kInvalidZStreamOperation));
    return Read(buffer.data() + offset, count);
}

qint64 TZDecompressionStream::Write(const void *, qint64)
{
    throw EZDecompressionError(QString::fromLatin1(kInvalidZStreamOperation));
}

// Deflate data offers no way to jump, so skipping means inflating. It stops early at the end of
// the data, which is why Seek() returns TotalOut() and not the position asked for.
void TZDecompressionStream::discard(qint64 count)
{
    char piece[DiscardPiece];
    while (count > 0) {
        const qint64 n = Read(piece, std::min(count, DiscardPiece));
        if (n <= 0)
            break;
        count -= n;
    }
}

// Moves forward by inflating and back only to the very start; other targets throw. The position
// returned may lie before the one requested when the data ends first.
qint64 TZDecompressionStream::Seek(qint64 offset, TSeekOrigin origin)
{
    if (offset == 0 && origin == soBeginning) {
        // Keeps zlib's memory and window setting, so a rewind allocates nothing. Input still in
        // the buffer belongs to the old place and is discarded below.
        const int rc = inflateReset(&FZStream);
        if (rc < 0)
            throw EZDecompressionError(zlibMessage(rc));
        FZStream.next_in = reinterpret_cast<Bytef *>(FBuffer.get());
        FZStream.avail_in = 0;
        m_streamEnd = false;
        // Restart the length limit too, or a rewound reader would find nothing left to read.
        SLength = m_initialLength;
        FStreamPos = FStreamStartPos;
        if (!FStream->isSequential())
            FStream->seek(FStreamStartPos);
        return 0;
    }
    if (origin == soCurrent && offset >= 0) {
        discard(offset);
        return TotalOut();
    }
    if (origin == soBeginning && offset > TotalOut()) {
        // At position 300, a seek to 1000 inflates and drops 700 bytes.
        discard(offset - TotalOut());
        return TotalOut();
    }
    // The uncompressed size is known only after inflating everything, so this reads to the end; a
    // seek back to 0 is needed before the data can be read again.
    if (origin == soEnd && offset == 0) {
        char piece[DiscardPiece];
        while (Read(piece, DiscardPiece) > 0) {
        }
        return TotalOut();
    }
    throw EZDecompressionError(QString::fromLatin1(kInvalidZStreamOperation));
}

} // namespace kv
