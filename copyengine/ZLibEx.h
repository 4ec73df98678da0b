#pragma once
// Deflate and inflate as streams over another device, through zlib (never a copy of it).
//
// TZCompressionStream takes plain bytes and writes them compressed into a target device;
// TZDecompressionStream reads compressed bytes from a source device and hands out the plain data.
// The copy engine uses raw deflate (window bits -15) for gzip bodies and zip entries. The
// decompressor can be held to a number of compressed bytes so it never reads into what follows a
// body (a gzip trailer, the next zip entry), and it leaves the source exactly after the body.
//
// Errors are exceptions of this unit (they stay inside the engine's workers):
//   EZCompressionError / EZDecompressionError  zlib failure or misuse, zlib's message text
//   ZLibEx::ETargetWriteError                     the target refused bytes, with a Windows code
#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

#include <zlib.h>

class QIODevice;

namespace kv {

enum TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };
enum TCompressionLevel { clNone, clFastest, clDefault, clMax };

// zlib level of each enumeration value: 0, 1, Z_DEFAULT_COMPRESSION (6), 9.
[[nodiscard]] int zlibLevel(TZCompressionLevel level);
[[nodiscard]] TZCompressionLevel toZCompressionLevel(TCompressionLevel level);

// CRC-32 (the zip/gzip polynomial) of len bytes, continuing from crc (0 to start); any length.
[[nodiscard]] quint32 ZCrc32(quint32 crc, const void *data, qint64 len);

class EZLibError : public std::exception
{
public:
    explicit EZLibError(const QString &message);
    QString message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

class EZCompressionError : public EZLibError
{
public:
    using EZLibError::EZLibError;
};

class EZDecompressionError : public EZLibError
{
public:
    using EZLibError::EZLibError;
};

namespace ZLibEx {
// A write to the target failed. ErrorCode() is the Windows error number (112 for a full disk);
// the message is the system text (SystemErrorMessage). Scoped to this unit because the copy
// thread has a class of the same name with another message.
class ETargetWriteError : public std::exception
{
public:
    explicit ETargetWriteError(int code);
    int ErrorCode() const { return FCode; }
    QString Message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int FCode;
    QString m_message;
    QByteArray m_what;
};
} // namespace ZLibEx

inline constexpr char kInvalidZStreamOperation[] = "Invalid ZStream operation!";

class TCustomZStream
{
public:
    enum TSeekOrigin { soBeginning, soCurrent, soEnd };
    using TNotifyEvent = std::function<void(TCustomZStream *sender)>;
    static constexpr int BufferSize = 65536;

    TCustomZStream(const TCustomZStream &) = delete;
    TCustomZStream &operator=(const TCustomZStream &) = delete;
    virtual ~TCustomZStream();

    void setOnProgress(TNotifyEvent event) { FOnProgress = std::move(event); }

protected:
    explicit TCustomZStream(QIODevice *stream);
    virtual void DoProgress();
    // Puts the device back where this object left it when somebody else moved it.
    void restoreStreamPosition();

    QIODevice *FStream;           // not owned
    qint64 FStreamStartPos;
    qint64 FStreamPos;
    TNotifyEvent FOnProgress;
    // Hands the buffer back to the thread's cache of zlib blocks (see ZLibEx.cpp).
    struct BufferRelease {
        void operator()(char *Block) const;
    };

    z_stream FZStream{};
    std::unique_ptr<char[], BufferRelease> FBuffer;
};

class TZCompressionStream : public TCustomZStream
{
public:
    // Deflate into dest at the given level. windowBits -15 gives raw deflate (no zlib header).
    // Throws EZCompressionError when zlib cannot start.
    explicit TZCompressionStream(QIODevice *dest, TZCompressionLevel compressionLevel = zcDefault,
                                 int windowBits = 15);
    TZCompressionStream(TCompressionLevel compressionLevel, QIODevice *dest, int windowBits = 15);
    // Finishes the data when Finish() was not called (a failure there is swallowed: call
    // Finish() to see it) and releases zlib's state.
    ~TZCompressionStream() override;

    // Compresses count bytes; returns count. Throws EZCompressionError on a zlib failure and
    // ZLibEx::ETargetWriteError when the target refuses output; after a failure every later
    // Write and Finish throws again (the error is sticky).
    qint64 Write(const void *buffer, qint64 count);
    qint64 Write(const QByteArray &buffer, qint64 offset, qint64 count);
    // Always throws EZCompressionError("Invalid ZStream operation!").
    qint64 Read(void *buffer, qint64 count);
    // Seek(0, soCurrent) gives the bytes taken in so far; anything else throws.
    qint64 Seek(qint64 offset, TSeekOrigin origin);
    // Writes the end of the deflate data and everything still buffered. Throws like Write. A
    // second call does nothing.
    void Finish();

    // (1 - out / in) * 100, 0 before any input.
    float CompressionRate() const;
    qint64 TotalIn() const { return qint64(FZStream.total_in); }
    qint64 TotalOut() const { return qint64(FZStream.total_out); }

protected:
    // Writes count bytes of output to the target; throws ZLibEx::ETargetWriteError when the
    // target takes fewer.
    void WriteBuffer(const char *buffer, qint64 count);

private:
    void init(int level, int windowBits);
    void checkUsable() const;
    void finishDeflate();

    bool m_initialized = false;
    bool m_finished = false;
    bool m_failed = false;
};

class TZDecompressionStream : public TCustomZStream
{
public:
    // Inflate from source. ALength > 0 limits the compressed bytes taken from the source; 0 or
    // less takes all the source holds. Throws EZDecompressionError when zlib cannot start.
    explicit TZDecompressionStream(QIODevice *source, qint64 ALength = 0, int WindowBits = 15);
    ~TZDecompressionStream() override;

    // Returns up to count decompressed bytes; fewer only at the end of the compressed data, of
    // the allowed length or of the source (which callers detect by size and CRC). At the end of
    // the compressed data the source stands on the first byte after it. Throws
    // EZDecompressionError on damaged data and when a read of the source fails.
    qint64 Read(void *buffer, qint64 count);
    qint64 Read(QByteArray &buffer, qint64 offset, qint64 count);
    // Always throws EZDecompressionError("Invalid ZStream operation!").
    qint64 Write(const void *buffer, qint64 count);
    // Supported: back to the start (restarts the data and the length limit), forward from the
    // current position or to an absolute position beyond it, to the end (0, soEnd), and the
    // position query (0, soCurrent). Returns the decompressed position; others throw.
    qint64 Seek(qint64 offset, TSeekOrigin origin);

    bool atEnd() const { return m_streamEnd; }
    qint64 TotalIn() const { return qint64(FZStream.total_in); }
    qint64 TotalOut() const { return qint64(FZStream.total_out); }

private:
    void discard(qint64 count);

    qint64 SLength;
    qint64 m_initialLength;
    bool m_streamEnd = false;
    bool m_initialized = false;
};

} // namespace kv
