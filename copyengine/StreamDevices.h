#pragma once
// The stream pieces the workers compose: each is a QIODevice over another device (which it
// never owns) that adds one step on the way, so a worker chains them, e.g. source →
// DeflateSink → AesSink → archive file, or InflateReader → replacing file, and moves the data
// with its buffer loop (TCopyThread's pump: pause gate, progress, CRC, cancel).
//   DeflateSink     deflates what is written (raw deflate) into the next device
//   InflateReader   reads the inflated data of a raw deflate stream
//   AesSink         encrypts what is written while a key is attached, writes it whole on
//   CountingReader  reads through and keeps the CRC-32 and count of what passed
//   CappedSink      keeps bytes up to a cap and only counts the rest
//   SegmentChain    several (device, start, length) parts read as one seekable stream
//   LentStream      an owner's stream lent to a worker; cut() ends the loan for good
#include "copyengine/ExtFileTools.h"

#include <QByteArray>
#include <QIODevice>

#include <memory>
#include <vector>

namespace kv {

class TEncryption;
class TZCompressionStream;
class TZDecompressionStream;

// A piece that keeps why it failed (the reads and writes of a QIODevice only say -1): the first
// failure's Windows code (0 when none is known) and its text. deviceError() knows it too.
class PieceFailure
{
public:
    virtual ~PieceFailure() = default;
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] int error() const { return m_error; }
    [[nodiscard]] const QString &errorText() const { return m_text; }

protected:
    void fail(int Error, const QString &Text);

private:
    bool m_failed = false;
    int m_error = 0;
    QString m_text;
};

// Deflates what is written to it (raw deflate at Level) into Dest; finish() writes the end of
// the data. A write the next device refuses fails with its code (ERROR_DISK_FULL for a full
// disk) and every later write fails too. Throws EZCompressionError when zlib cannot start.
class DeflateSink : public QIODevice, public PieceFailure
{
public:
    DeflateSink(QIODevice *Dest, TZCompressionLevel Level);
    ~DeflateSink() override;
    // False, with the failure kept, when the end cannot be written.
    [[nodiscard]] bool finish();

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *Data, qint64 Size) override;

private:
    template <typename Step>
    bool guarded(Step &&Fn);

    QIODevice *m_dest;
    std::unique_ptr<TZCompressionStream> m_zs;
};

// Reads the inflated data of the Length bytes of raw deflate data at Source's position (none
// when Length <= 0). A read returns fewer bytes than asked only at the end of the data. Damaged
// data or a failed read of Source make the read fail (-1) with the text kept. Throws
// EZDecompressionError when zlib cannot start.
class InflateReader : public QIODevice, public PieceFailure
{
public:
    InflateReader(QIODevice *Source, qint64 Length);
    ~InflateReader() override;

    [[nodiscard]] bool isSequential() const override { return true; }

protected:
    qint64 readData(char *Data, qint64 MaxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<TZDecompressionStream> m_ds;
};

// Encrypts what passes through it while a key is attached and writes it whole to Dest: deflate
// goes straight into the AES stream, without a temporary copy of the entry. The first failure
// is kept (and every later write fails). It keeps the CRC-32 of the bytes it wrote, so an entry
// as stored can later be checked without being unpacked.
class AesSink : public QIODevice, public PieceFailure
{
public:
    explicit AesSink(QIODevice *Dest);
    // Null: the bytes pass unchanged.
    void setCrypt(TEncryption *Crypt) { m_crypt = Crypt; }
    [[nodiscard]] quint32 writtenCrc() const { return m_crc; }
    // error(): the Windows code of the failed write (a write that moved nothing counts as a
    // full disk).

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *Data, qint64 Size) override;

private:
    QIODevice *m_dest;
    TEncryption *m_crypt = nullptr;
    QByteArray m_scratch;
    quint32 m_crc = 0;
};

// Reads through to another device and keeps the CRC and count of what passed: the AES routine
// reads an unpacked source itself, and a zip entry still needs both.
class CountingReader : public QIODevice
{
public:
    explicit CountingReader(QIODevice *Source);

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] quint32 crc() const { return m_crc; }
    [[nodiscard]] qint64 count() const { return m_count; }

protected:
    qint64 readData(char *Data, qint64 MaxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_source;
    quint32 m_crc = 0;
    qint64 m_count = 0;
};

// An unpacked copy as a comparison sees it: bytes up to Cap (the reference's size) reach Inner,
// the rest is only counted (size() tells all). A copy that unpacks to far more than the
// reference (a damaged length, a wrong file, a deliberately "exploding" archive) then ends in a
// size mismatch without filling memory or the temporary folder. Reads return the kept bytes.
class CappedSink : public QIODevice
{
public:
    CappedSink(QIODevice *Inner, qint64 Cap);

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return m_count; }
    bool seek(qint64 Pos) override;

protected:
    qint64 readData(char *Data, qint64 MaxSize) override;
    qint64 writeData(const char *Data, qint64 Size) override;

private:
    QIODevice *m_inner;
    qint64 m_cap;
    qint64 m_stored = 0;
    qint64 m_count = 0;
};

// Several segment files read as one stream: part i is `length` bytes of its device from
// `start`. Used for zip entry data that runs on into the following segments.
class SegmentChain : public QIODevice
{
public:
    struct Part {
        QIODevice *device;
        qint64 start;
        qint64 length;
    };
    explicit SegmentChain(std::vector<Part> Parts);

    [[nodiscard]] bool isSequential() const override { return false; }
    [[nodiscard]] qint64 size() const override { return m_size; }
    bool seek(qint64 Pos) override;

protected:
    qint64 readData(char *Data, qint64 MaxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::vector<Part> m_parts;
    qint64 m_size = 0;
    qint64 m_pos = 0;
};

// The caller's destination stream as lent to a worker: a worker abandoned after a time-out may
// write again when its blocked call returns, when the caller's stream may be gone, so the owner
// cuts the link before it returns to the caller.
class LentStream : public QIODevice
{
public:
    explicit LentStream(QIODevice *Target);

    [[nodiscard]] bool isSequential() const override { return true; }
    // Every later write fails; a write in progress is waited for up to WaitMs.
    void cut(int WaitMs) { m_latch.close(WaitMs); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *Data, qint64 MaxSize) override;

private:
    CallLatch m_latch;
    QIODevice *m_target;
};

} // namespace kv
