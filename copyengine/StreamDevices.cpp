/*
 * Each device here does its step inside readData() or writeData() and passes the bytes on within
 * the same call. All open themselves unbuffered, so QIODevice holds nothing back between two
 * pieces of a chain, and counts and checksums keep pace with the data. Pieces with a PieceFailure
 * turn exceptions and refused writes into a kept failure and answer -1 from then on.
 */
#include "copyengine/StreamDevices.h"

#include "copyengine/ZLibEx.h"
#include "foundation/crypto/AesLib.h"
#include "platform/WinErrors.h"

#include <algorithm>
#include <cstring>

namespace kv {

// ---- PieceFailure ---------------------------------------------------------------------------

void PieceFailure::fail(int Error, const QString &Text)
{
    // Errors that follow from the first one would hide its cause, so they are dropped.
    if (m_failed)
        return;
    m_failed = true;
    m_error = Error;
    m_text = Text;
}

// ---- DeflateSink ----------------------------------------------------------------------------

DeflateSink::DeflateSink(QIODevice *Dest, TZCompressionLevel Level)
    : m_dest(Dest)
    , m_zs(std::make_unique<TZCompressionStream>(Dest, Level, -15))
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// Defined here because unique_ptr needs the complete stream type to delete it. Without an earlier
// finish() that deletion still writes the end of the data, so the next device must be alive, and
// an error at this point is lost.
DeflateSink::~DeflateSink() = default;

// Runs one zlib step and keeps what it throws as the failure. The write errors come before
// std::exception because they carry a code; anything else is kept with code 0.
template <typename Step>
bool DeflateSink::guarded(Step &&Fn)
{
    if (failed())
        return false;
    // The next device's own code and text where it has them (a full disk stays one).
    auto refused = [this](int Code, const QString &Text) {
        const int device = deviceError(m_dest);
        fail(device ? device : Code, device ? SysErrorText(device) : Text);
    };
    try {
        Fn();
        return true;
    } catch (const ZLibEx::ETargetWriteError &e) {
        refused(e.ErrorCode(), e.Message());
    } catch (const EWriteFileStreamError &e) {
        refused(e.ErrorCode(), e.Message());
    } catch (const std::exception &e) {
        fail(0, exceptionText(e));
    }
    return false;
}

qint64 DeflateSink::writeData(const char *Data, qint64 Size)
{
    // Write() takes all bytes or throws, so Size is right even while zlib still holds some of
    // them.
    return guarded([&] { m_zs->Write(Data, Size); }) ? Size : -1;
}

bool DeflateSink::finish()
{
    return guarded([&] { m_zs->Finish(); });
}

// ---- InflateReader --------------------------------------------------------------------------

InflateReader::InflateReader(QIODevice *Source, qint64 Length)
{
    // A body of no bytes has nothing to inflate (and a limit of 0 would mean "no limit").
    if (Length > 0)
        m_ds = std::make_unique<TZDecompressionStream>(Source, Length, -15);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

InflateReader::~InflateReader() = default;

qint64 InflateReader::readData(char *Data, qint64 MaxSize)
{
    if (failed())
        return -1;
    try {
        return m_ds ? m_ds->Read(Data, MaxSize) : 0;
    } catch (const std::exception &e) {
        fail(0, exceptionText(e));
        return -1;
    }
}

// ---- AesSink --------------------------------------------------------------------------------

AesSink::AesSink(QIODevice *Dest)
    : m_dest(Dest)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 AesSink::writeData(const char *Data, qint64 Size)
{
    if (failed())
        return -1;
    const char *p = Data;
    if (m_crypt) {
        // The caller's buffer stays as it is: zlib may still hold on to it.
        if (m_scratch.size() < Size)
            m_scratch.resize(Size);
        // The scratch buffer only grows and may be longer than this piece, so Size counts from
        // here on, not its length.
        std::memcpy(m_scratch.data(), Data, size_t(Size));
        m_crypt->EncryptBlock(m_scratch.data(), Size);
        p = m_scratch.constData();
    }
    // Taken after encryption and ahead of the write: once a write has failed, the value covers
    // bytes that may not have reached the next device.
    m_crc = ZCrc32(m_crc, p, Size);
    for (qint64 done = 0; done < Size;) {
        const qint64 n = m_dest->write(p + done, Size - done);
        if (n <= 0) {
            const int err = deviceError(m_dest);
            fail(err ? err : int(ERROR_DISK_FULL), SysErrorText(err ? err : int(ERROR_DISK_FULL)));
            return -1;
        }
        done += n;
    }
    return Size;
}

// ---- CountingReader -------------------------------------------------------------------------

CountingReader::CountingReader(QIODevice *Source)
    : m_source(Source)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 CountingReader::readData(char *Data, qint64 MaxSize)
{
    const qint64 n = m_source->read(Data, MaxSize);
    // Only delivered bytes count; an end or an error goes to the caller unchanged.
    if (n > 0) {
        m_crc = ZCrc32(m_crc, Data, n);
        m_count += n;
    }
    return n;
}

// ---- CappedSink -----------------------------------------------------------------------------

CappedSink::CappedSink(QIODevice *Inner, qint64 Cap)
    : m_inner(Inner)
    , m_cap(Cap)
{
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

bool CappedSink::seek(qint64 Pos)
{
    // The position may lie in the part that was only counted. With 100 bytes kept, a seek to 150
    // leaves the inner device at 100.
    return QIODevice::seek(Pos) && m_inner->seek(std::min(Pos, m_stored));
}

qint64 CappedSink::readData(char *Data, qint64 MaxSize)
{
    // With 100 bytes kept, a read of 50 at position 90 asks for 10, and one at 150 for none. The
    // inner device reads from its own place, so seek() must come between writing and reading back.
    return m_inner->read(Data, std::min(MaxSize, std::max<qint64>(m_stored - pos(), 0)));
}

qint64 CappedSink::writeData(const char *Data, qint64 Size)
{
    // With a cap of 100 and 80 stored, a write of 50 keeps 20 and raises the count to 130. The
    // whole Size is reported as written, so the writer goes on.
    const qint64 keep = std::clamp<qint64>(m_cap - m_stored, 0, Size);
    if (keep > 0) {
        if (m_inner->write(Data, keep) != keep)
            return -1;
        m_stored += keep;
    }
    m_count += Size;
    return Size;
}

// ---- SegmentChain ---------------------------------------------------------------------------

SegmentChain::SegmentChain(std::vector<Part> Parts)
    : m_parts(std::move(Parts))
{
    for (const Part &p : m_parts)
        m_size += p.length;
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SegmentChain::seek(qint64 Pos)
{
    if (Pos < 0 || Pos > m_size)
        return false;
    // readData() works from m_pos, so it has to move together with the base class's position.
    m_pos = Pos;
    return QIODevice::seek(Pos);
}

qint64 SegmentChain::readData(char *Data, qint64 MaxSize)
{
    qint64 done = 0;
    while (done < MaxSize && m_pos < m_size) {
        // With parts of 100 and 50 bytes, position 120 falls in the second part at offset 20.
        // Parts of length 0 are passed over.
        qint64 base = 0;
        const Part *part = nullptr;
        for (const Part &p : m_parts) {
            if (m_pos < base + p.length) {
                part = &p;
                break;
            }
            base += p.length;
        }
        if (!part)
            break;
        const qint64 offset = m_pos - base;
        const qint64 want = std::min(MaxSize - done, part->length - offset);
        // Seeking before each read lets parts share a device.
        if (!part->device->seek(part->start + offset))
            return done > 0 ? done : -1;
        const qint64 n = part->device->read(Data + done, want);
        // Bytes already read are handed over first; the next call starts at the failing place and
        // reports it.
        if (n <= 0)
            return done > 0 ? done : -1;
        done += n;
        m_pos += n;
    }
    return done;
}

// ---- LentStream -----------------------------------------------------------------------------

LentStream::LentStream(QIODevice *Target)
    : m_target(Target)
{
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 LentStream::writeData(const char *Data, qint64 MaxSize)
{
    // The target is touched only between enter() and leave(), which is what lets cut() wait for a
    // running write and refuse later ones.
    if (!m_latch.enter())
        return -1;
    const qint64 written = m_target->write(Data, MaxSize);
    m_latch.leave();
    return written;
}

} // namespace kv
