/*
 * Packs one file into a gzip frame and restores it, optionally with an AES stream around the
 * deflated body. Packing writes a header with zero sizes, then body and trailer, and finally goes
 * back to fill in the sizes. Combining AES with deflate goes through an IntermediateStream,
 * because one step finishes before the next reads its result. Restoring checks the header against
 * the file length before the destination is opened, and the unpacked data afterwards. The steps
 * share FCrc, UTotal and CTotal, so these must be used or saved before another step recomputes
 * them.
 */
#include "copyengine/GzipFiles.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipFormat.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <limits>

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstring>

namespace kv {

namespace {

// A size mismatch is no failed call: errno holds whatever the last call left there.
QString sizeChangedText()
{
    return QStringLiteral("The source changed its size while it was read");
}

// Temporary data held in memory up to these source sizes.
constexpr qint64 PackMemoryLimit = 52428800;     // 50 MiB
// Compared with the length of the encrypted data, not of the unpacked file; exactly 1048576 bytes
// still stay in memory.
constexpr qint64 UnpackMemoryLimit = 1048576;    // 1 MiB
// A name or comment longer than this is taken as a damaged header.
constexpr qint64 MaxHeaderText = 1 << 20;

constexpr quint16 SubfieldSizes = 0x0001;                      // "\1\0"
// Ids are handled as little-endian words: 'N' is 0x4E and 'X' is 0x58, so the value is 0x584E and
// the file holds the bytes 4E 58.
constexpr quint16 SubfieldKeyMode = quint16('N') | quint16('X') << 8;

// Reads up to and including a zero byte; Text gets the bytes before it. False when the stream
// ends first or the text is implausibly long.
bool readZeroTerminated(QIODevice *Stream, QByteArray &Text)
{
    // Works in chunks of 256 bytes and seeks back to just behind the zero, so the stream must be
    // seekable. The length limit is tested between chunks only, which lets the text pass it by
    // less than one chunk.
    Text.clear();
    char chunk[256];
    while (Text.size() < MaxHeaderText) {
        const qint64 start = Stream->pos();
        const qint64 n = Stream->read(chunk, sizeof chunk);
        if (n <= 0)
            return false;
        const void *zero = std::memchr(chunk, 0, size_t(n));
        if (!zero) {
            Text.append(chunk, n);
            continue;
        }
        const qint64 len = static_cast<const char *>(zero) - chunk;
        Text.append(chunk, len);
        // The chunk usually reaches into the data behind the text. With a chunk read at 36 and the
        // zero at index 5, the stream is set to 42, where the next header field or the body
        // starts.
        return Stream->seek(start + len + 1);
    }
    return false;
}

} // namespace

// ---- Frame ----------------------------------------------------------------------------------

quint32 GzHeaderTime(qint64 UnixTime)
{
    // Values from 1 to 4294967295 pass unchanged; 4294967296 would wrap to 0 and larger ones to a
    // false date, so they are cut off here.
    return UnixTime > 0 && UnixTime <= qint64(std::numeric_limits<quint32>::max()) ? quint32(UnixTime) : 0;
}

QByteArray MakeGzHeader(const QString &Name, quint32 UnixTime, int KeyMode)
{
    // ANSI only when it keeps the name: a few characters below U+0100 have no Windows-1252 byte.
    const bool ansi = IsAnsiName(Name) && FromAnsi(ToAnsi(Name)) == Name;
    const QByteArray name = ansi ? ToAnsi(Name) : encodeFileName(Name);
    quint8 flags = GzFlagExtra;
    // An empty name gets neither the flag nor a zero byte. Both must agree, or a reader would take
    // the first bytes of the body for the name.
    if (!name.isEmpty())
        flags |= GzFlagName;
    if (KeyMode >= 0)
        flags |= GzFlagEncrypted;
    LEWriter w;
    w.u8(0x1F).u8(0x8B).u8(8).u8(flags).u32(UnixTime).u8(0).u8(ansi ? GzOsAnsi : GzOsUtf8);
    // XLEN counts the subfield heads too: 4 + 16 = 20 for the sizes, and 4 + 2 = 6 more for the
    // key mode.
    w.u16(KeyMode >= 0 ? 26 : 20);
    // This subfield must stay first. GzSizesOffset relies on 10 fixed bytes, 2 bytes of XLEN and 4
    // bytes of id and length before the sizes, which makes 16.
    w.u16(SubfieldSizes).u16(16).u64(0).u64(0);
    if (KeyMode >= 0)
        w.u16(SubfieldKeyMode).u16(2).u16(quint16(KeyMode));
    QByteArray header = w.data();
    if (!name.isEmpty())
        header.append(name).append('\0');
    return header;
}

int ReadGzHeaderEx(QIODevice *Stream, TGzHeader &Header)
{
    // Clears what an earlier call left. After a failure the header may still be partly filled, for
    // instance with the time, so callers have to go by the code.
    Header = TGzHeader();
    try {
        const auto fixed = ReadZipBytes(Stream, 10);
        if (!fixed)
            return ecHeaderRead;
        LEReader r(*fixed);
        if (r.u8() != 0x1F || r.u8() != 0x8B)
            return ecIllegalHeader;
        r.u8(); // CM: not examined
        const quint8 flags = r.u8();
        Header.UnixTime = r.u32();
        r.u8(); // XFL
        const quint8 os = r.u8();
        int storedKeyMode = 0;
        qint64 csize = 0, usize = 0;
        bool haveSizes = false;
        if (flags & GzFlagExtra) {
            const auto xlen = ReadZipBytes(Stream, 2);
            if (!xlen)
                return ecHeaderRead;
            const auto extra = ReadZipBytes(Stream, LEReader(*xlen).u16());
            if (!extra)
                return ecHeaderRead;
            LEReader e(*extra);
            // One or two bytes left over cannot hold an id and a length; they are ignored instead
            // of failing the header.
            while (e.remaining() > 2) {
                const quint16 id = e.u16();
                const quint16 len = e.u16();
                // A sizes subfield shorter than 16 bytes falls through to the skip below, and the
                // copy then counts as one without stored sizes. In a longer one the extra bytes
                // are skipped, so a length of 20 skips 4.
                if (id == SubfieldSizes && len >= 16) {
                    // The field is unsigned in the file; a value of 2^63 or more turns negative
                    // here and is refused by the check after the header.
                    csize = qint64(e.u64());
                    usize = qint64(e.u64());
                    e.skip(len - 16);
                    haveSizes = true;
                } else if (id == SubfieldKeyMode && len >= 2) {
                    storedKeyMode = e.u16();
                    e.skip(len - 2);
                } else {
                    e.skip(len);
                }
                // A subfield that runs past the extra field.
                if (!e.ok())
                    return ecHeaderRead;
            }
        }
        QByteArray name;
        // The optional fields have to be consumed in the order RFC 1952 gives them: extra field,
        // name, comment, header CRC. The comment and the CRC are read only to bring the stream to
        // the body.
        if ((flags & GzFlagName) && !readZeroTerminated(Stream, name))
            return ecHeaderRead;
        QByteArray comment;
        if ((flags & GzFlagComment) && !readZeroTerminated(Stream, comment))
            return ecHeaderRead;
        if ((flags & GzFlagHeaderCrc) && !ReadZipBytes(Stream, 2))
            return ecHeaderRead;
        // The flag decides, not the subfield: a key mode without the flag is ignored, and the flag
        // without a key mode subfield gives mode 0.
        Header.KeyMode = (flags & GzFlagEncrypted) ? storedKeyMode : -1;
        // Only OS 0 selects the ANSI decoding. A file with any other OS byte goes through
        // decodeFileName, even if another program wrote it.
        Header.Name = os != GzOsAnsi ? decodeFileName(name) : FromAnsi(name);

        const qint64 bodyStart = Stream->pos();
        const qint64 total = Stream->size();
        // Negative sizes can only come from a damaged header.
        if (total - bodyStart < GzTrailerSize || csize < 0 || usize < 0)
            return ecHeaderRead;
        // Zero is what MakeGzHeader writes before the sizes are patched in, so a zero CSize counts
        // as not stored. OwnCopy stays true in that case.
        Header.SizesStored = haveSizes && csize != 0;
        Header.OwnCopy = haveSizes;
        // Without a stored size the body is taken to fill the file up to the trailer: 1000 bytes
        // with the body at 40 give 1000 - 40 - 8 = 952.
        if (csize == 0)
            csize = total - bodyStart - GzTrailerSize;
        // Also reached by our own copy of an empty file, whose stored USize is a genuine 0; its
        // ISIZE is 0 as well, so the result is the same.
        if (usize == 0) {
            if (!Stream->seek(total - 4))
                return ecHeaderRead;
            const auto isize = ReadZipBytes(Stream, 4);
            // The trailer lies at the far end, so the stream must return to the body, where
            // callers expect it on success.
            if (!isize || !Stream->seek(bodyStart))
                return ecHeaderRead;
            usize = LEReader(*isize).u32();
        }
        Header.CSize = csize;
        Header.USize = usize;
        return 0;
    } catch (...) {
        return ecHeaderRead;
    }
}

int ReadGzStreamHeader(QIODevice *Stream, QString &Name, quint32 &UnixTime, int &KeyMode, qint64 &CSize,
                       qint64 &USize)
{
    TGzHeader h;
    const int code = ReadGzHeaderEx(Stream, h);
    // The fields are handed over even when the code is not 0; they then hold defaults or a partly
    // read header.
    Name = h.Name;
    UnixTime = h.UnixTime;
    KeyMode = h.KeyMode;
    CSize = h.CSize;
    USize = h.USize;
    return code;
}

bool ReadGzStreamInfo(QIODevice *Stream, TGzFileInfo &Info)
{
    // Set before the header is read, so that after a failure Info still has a count, unknown
    // attributes and the current time. The other fields keep what the caller had in them.
    Info.Count = 1;
    Info.Attr = 0xFFFF;
    Info.UnixTime = quint32(QDateTime::currentSecsSinceEpoch());
    TGzHeader h;
    if (ReadGzHeaderEx(Stream, h) != 0)
        return false;
    Info.Filename = h.Name;
    // Replaces the current time even with 0, which means that the header holds no time.
    Info.UnixTime = h.UnixTime;
    Info.EncMode = h.KeyMode;
    Info.CSize = h.CSize;
    Info.USize = h.USize;
    Info.Encrypted = Info.EncMode >= 0;
    Info.OwnCopy = h.OwnCopy;
    return true;
}

bool GetGzFileInfo(const QString &FileName, TGzFileInfo &Info)
{
    const QString name = MakeLongPathName(FileName);
    ReadFileDevice file(name);
    if (!ReadGzStreamInfo(&file, Info))
        return false;
    Info.Attr = quint16(XlFileGetAttr(name) & 0xFFFF);
    return true;
}

// ---- IntermediateStream ---------------------------------------------------------------------

IntermediateStream::IntermediateStream(bool InMemory, const QString &TempDir, const QString &Prefix)
{
    if (InMemory) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->open(QIODevice::ReadWrite);
        m_device = std::move(buffer);
        return;
    }
    // The folder and the prefix are joined without a separator, so TempDir must already end with
    // one.
    auto file = std::make_unique<QTemporaryFile>(TempDir + Prefix + QStringLiteral("-XXXXXX.tmp"));
    if (!file->open()) {
        // Returns with m_device still null, which is what isValid() tests; the caller must check
        // it before using device().
        m_error = SafeFormat(QStringLiteral("Cannot create file \"%s\". %s"), file->fileTemplate(), file->errorString());
        return;
    }
    m_isFile = true;
    m_device = std::move(file);
}

IntermediateStream::~IntermediateStream()
{
    try {
        m_device.reset();
    } catch (...) {
    }
}

// ---- TGZipThread ----------------------------------------------------------------------------

TGZipThread::TGZipThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption,
                         bool ASuspend, int ABufSize, TThreadPriority APriority)
    : TCopyThread(ASourceName, ADestName, ASuspend, ABufSize, APriority)
{
    FCompress = true;
    setEncryption(AEncryption);
    setErrorType(foGzip);
}

QString TGZipThread::Filename() const
{
    // A name set to an empty string does not fall back to the source's name; MakeGzHeader then
    // leaves the name field out.
    return FName ? *FName : QFileInfo(SourceName).fileName();
}

void TGZipThread::Execute()
{
    EndCopy(CompressFile());
}

int TGZipThread::WriteGzHeader(QIODevice *Stream, const QString &Name, quint32 UnixTime, int KeyMode)
{
    const QByteArray header = MakeGzHeader(Name, UnixTime, KeyMode);
    return writeBlock(Stream, header.constData(), header.size(), ecWrite);
}

int TGZipThread::patchDestination(QIODevice *Stream, qint64 Offset, const QByteArray &Bytes)
{
    if (auto *writer = dynamic_cast<TWriteFileStream *>(Stream)) {
        // A device target (/dev/null) keeps nothing to patch.
        if (writer->IsDirect())
            return 0;
        try {
            // The writer still has this file open, so the second handle must not deny sharing.
            TExtFileStream file(writer->WrittenName(), fmOpenReadWrite | fmShareDenyNone, 0, fileIo());
            int written = 0;
            // Seek returns the position reached; any other than the requested one becomes an
            // error, so that the sizes are not written over other data.
            int err = file.Seek(Offset) == Offset ? 0 : ERROR_INVALID_PARAMETER;
            if (!err)
                err = file.Write(Bytes.constData(), int(Bytes.size()), written);
            if (!err && written == Bytes.size())
                return 0;
            if (err)
                FSysErrMsg = SysErrorText(err);
            // A short write without an error code is treated like a full disk.
            return (err == 0 || err == ERROR_DISK_FULL) ? feError | feLowDiskSpace : ecWrite;
        } catch (const std::exception &e) {
            FSysErrMsg = exceptionText(e);
            return ecWrite;
        }
    }
    // Other streams are patched in place. For a patch of 16 bytes at offset 16 in a stream
    // standing at 500, the position goes to 16, on to 32 and back to 500.
    const qint64 end = Stream->pos();
    if (!Stream->seek(Offset))
        return ecWrite;
    const int code = writeBlock(Stream, Bytes.constData(), Bytes.size(), ecWrite);
    // Back to the end of what was written, where the next record goes.
    if (!code && !Stream->seek(std::max(end, Offset + qint64(Bytes.size()))))
        return ecWrite;
    return code;
}

int TGZipThread::WriteGzTrailer(QIODevice *Stream, quint32 Crc)
{
    LEWriter trailer;
    // ISIZE keeps the low 32 bits only: a length of 4294967301 is stored as 5. The full length
    // goes into the header through the patch below.
    trailer.u32(Crc).u32(quint32(UTotal & 0xFFFFFFFF));
    if (const int code = writeBlock(Stream, trailer.data().constData(), trailer.data().size(), ecWrite))
        return code;
    LEWriter sizes;
    sizes.u64(quint64(CTotal)).u64(quint64(UTotal));
    // The offset counts from the start of the stream, so the gzip header must be the first thing
    // in the destination. CTotal and UTotal must be final by now.
    return patchDestination(Stream, GzSizesOffset, sizes.data());
}

int TGZipThread::CompressFile()
{
    if (const int code = OpenStreams()) {
        ReleaseStreams();
        return code;
    }
    const bool encrypted = FCrypting != nullptr;
    const int keyMode = encrypted ? FCrypting->KeyMode() : -1;
    const quint32 mtime = GzHeaderTime(FileTimeToUnixTime(SourceFileData.TimeStamps.LastWriteTime));
    QIODevice *dest = sDest.get();
    int code = WriteGzHeader(dest, Filename(), mtime, keyMode);
    // The header's length varies with the name and the key mode, so the start of the body is taken
    // from the stream.
    const qint64 bodyStart = dest->pos();

    std::unique_ptr<IntermediateStream> intermediate;
    QIODevice *output = dest;
    if (!code && encrypted) {
        // The deflated data is collected here first and encrypted afterwards. The choice goes by
        // the source size, since the packed size is not known yet.
        intermediate = std::make_unique<IntermediateStream>(SourceFileData.FileSize <= PackMemoryLimit, tempDir(),
                                                            QStringLiteral("encrypt"));
        if (!intermediate->isValid()) {
            FSysErrMsg = intermediate->errorString();
            code = ecCreate;
        }
        output = intermediate->device();
    }
    if (!code) {
        DoProgress(acCompress, -SourceFileData.FileSize, false);
        code = DeflateStream(sSource.get(), output, !encrypted, SourceFileData.FileSize >= 0 ? SourceFileData.FileSize : -1);
        // A source that grew or shrank while it was read fails the copy, even though each read
        // succeeded.
        if (!code && SourceFileData.FileSize != UTotal) {
            FSysErrMsg = sizeChangedText();
            code = ecRead;
        }
    }
    if (!code && encrypted) {
        DoProgress(acEncrypt, -output->size(), false);
        // Deflating left the position at the end; without the rewind there would be nothing to
        // encrypt.
        output->seek(0);
        const TOpResult r = FCrypting->EncryptStreamEx(output, dest, true, [this] { return IsUserBreak(); });
        if (r == orUserBreak)
            code = ecUserBreak;
        else if (r == orError)
            code = ecEncrypt;
    }
    if (!code) {
        // Measured before the trailer is written, so CSize covers the body alone, including what
        // the AES stream adds. GUnzipFile compares it with the room between header and trailer.
        CTotal = dest->pos() - bodyStart;
        code = WriteGzTrailer(dest, encrypted ? 0 : FCrc);
    }
    // Frees the temporary data before the copy is finished. For an encrypted copy output points
    // into it and must not be used from here on.
    intermediate.reset();
    if (code) {
        ReleaseStreams();
        return code;
    }
    return FinishCopy(FCopyStorage, FCopyAltStreams, FCopyAcl);
}

int TGZipThread::PackStream(QIODevice *Stream, bool Compress)
{
    QIODevice *dest = sDest.get();
    // The destination may already hold other records, so CTotal is the distance moved from here:
    // from 120 to 620 gives 500.
    const qint64 start = dest->pos();
    const qint64 size = Stream->size() - Stream->pos();
    // A pipe has no size to hold it to.
    const qint64 limit = Stream->isSequential() ? -1 : size;
    int code = 0;
    auto encrypt = [&](QIODevice *plain) {
        const TOpResult r = FCrypting->EncryptStreamEx(plain, dest, true, [this] { return IsUserBreak(); });
        return r == orUserBreak ? ecUserBreak : r == orError ? ecEncrypt : 0;
    };
    if (FCrypting) {
        // An empty stream is never deflated; it takes the branch for data that is encrypted as it
        // is.
        if (size > 0 && Compress) {
            DoProgress(acCompress, -size, false);
            IntermediateStream intermediate(size <= PackMemoryLimit, tempDir(), QStringLiteral("encrypt"));
            if (!intermediate.isValid()) {
                FSysErrMsg = intermediate.errorString();
                return ecCreate;
            }
            QIODevice *packed = intermediate.device();
            code = DeflateStream(Stream, packed, false, limit);
            if (!code && size != UTotal) {
                FSysErrMsg = sizeChangedText();
                code = ecRead;
            }
            DoProgress(acEncrypt, -packed->size(), false);
            if (!code) {
                packed->seek(0);
                code = encrypt(packed);
            }
        } else {
            // Neither DeflateStream nor CopyStreamData runs on this path, so the length is set by
            // hand.
            UTotal = size;
            DoProgress(acEncrypt, -size, false);
            code = encrypt(Stream);
        }
    } else {
        if (size > 0 && Compress) {
            DoProgress(acCompress, -size, false);
            code = DeflateStream(Stream, dest, true, limit);
        } else {
            DoProgress(acCopy, -size, false);
            code = CopyStreamData(Stream, dest, size, true);
        }
        if (!code && size != UTotal) {
            FSysErrMsg = sizeChangedText();
            code = ecRead;
        }
    }
    CTotal = dest->pos() - start;
    return code;
}

int TGZipThread::VerifyGzFile()
{
    const KeyModeScope keyMode(FCrypting);
    if (const int code = OpenVerifyStream(destDataName()))
        return code;
    // Unpacking the copy recomputes FCrc and UTotal, so the values of the source are saved before
    // both are set to 0.
    const quint32 sourceCrc = FCrc;
    const qint64 sourceSize = UTotal;
    TGzHeader header;
    int code = ReadGzHeaderEx(sDest.get(), header);
    if (code) {
        sDest.reset();
        return ecVerify;
    }
    FCrc = 0;
    UTotal = 0;
    if (header.KeyMode < 0) {
        DoProgress(acVerify, -header.USize, false);
        // The null output means that the unpacked data is not kept; only its CRC and length
        // matter. They are compared with the source's values, not with the trailer.
        code = InflateGzBody(sDest.get(), nullptr, true, header.SizesStored ? OutputLimit(header.USize) : std::nullopt);
        if (!code && (FCrc != sourceCrc || UTotal != sourceSize))
            code = ecVerify;
    } else if (!FCrypting) {
        // An encrypted copy cannot be checked without an encryption object, so it counts as not
        // verified.
        code = ecVerify;
    } else {
        DoProgress(acVerify, -header.CSize, false);
        FCrypting->SetKeyMode(header.KeyMode);
        // Checks the AES stream without keeping its output. The trailer of such a copy holds CRC 0
        // and is of no use here.
        const TOpResult r =
            FCrypting->DecryptStreamEx(sDest.get(), nullptr, header.CSize, true, [this] { return IsUserBreak(); });
        if (r == orUserBreak)
            code = ecUserBreak;
        else if (r == orError)
            code = ecVerify;
        // The ratio still describes the copy that was written.
        UTotal = sourceSize;
        FCrc = sourceCrc;
    }
    sDest.reset();
    return code;
}

// ---- TGUnZipThread --------------------------------------------------------------------------

TGUnZipThread::TGUnZipThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption,
                             bool ASuspend, int ABufSize, TThreadPriority APriority)
    : TCopyThread(ASourceName, ADestName, ASuspend, ABufSize, APriority)
{
    setEncryption(AEncryption);
    setErrorType(foGunzip);
}

void TGUnZipThread::Execute()
{
    EndCopy(GUnzipFile());
}

int TGUnZipThread::ReadGzHeader(QIODevice *Stream, QString &Name, quint32 &UnixTime, int &KeyMode, qint64 &CSize,
                                qint64 &USize)
{
    TGzHeader h;
    const int code = ReadGzHeaderEx(Stream, h);
    Name = h.Name;
    UnixTime = h.UnixTime;
    KeyMode = h.KeyMode;
    CSize = h.CSize;
    USize = h.USize;
    // Must be known before CheckGzTrailer runs, which chooses between the exact length and the one
    // modulo 2^32 by it.
    m_sizesStored = h.SizesStored;
    return code;
}

int TGUnZipThread::ReadGzSizes(QIODevice *Stream, int &KeyMode, qint64 &CSize, qint64 &USize)
{
    QString name;
    quint32 time = 0;
    return ReadGzHeader(Stream, name, time, KeyMode, CSize, USize);
}

int TGUnZipThread::CheckGzTrailer(QIODevice *Stream, qint64 USize)
{
    // Expects the stream directly behind the deflated body.
    const auto trailer = ReadZipBytes(Stream, GzTrailerSize);
    if (!trailer) {
        FSysErrMsg = QStringLiteral("Cannot read the gzip trailer at offset ") + QString::number(Stream->pos());
        return ecRead;
    }
    LEReader r(*trailer);
    const quint32 crc = r.u32();
    const quint32 isize = r.u32();
    // For a file of another program below 4 GiB or above, USize was itself read from ISIZE, so the
    // length part of this test says little; the next test compares it with what was unpacked. A
    // file of 5368709120 bytes must show 1073741824 there.
    if (crc != FCrc || isize != quint32(USize & 0xFFFFFFFF)) {
        FSysErrMsg = QStringLiteral("The CRC or the size in the gzip trailer differs from the data");
        return ecCorrupt;
    }
    // A file of another program keeps its length only modulo 2^32 (ISIZE): a file of 4 GiB or
    // more is checked on that.
    if (m_sizesStored ? USize != UTotal : isize != quint32(UTotal & 0xFFFFFFFF)) {
        FSysErrMsg = QStringLiteral("The size of the unpacked data differs from the gzip header's");
        return ecCorrupt;
    }
    // Bytes after the trailer (a second member, appended data) would otherwise be lost silently.
    if (Stream->pos() != Stream->size()) {
        FSysErrMsg = QStringLiteral("%1 bytes follow the first gzip member (several members or appended data "
                                    "are not supported)")
                         .arg(Stream->size() - Stream->pos());
        return ecCorrupt;
    }
    return 0;
}

int TGUnZipThread::GUnzipFile()
{
    const KeyModeScope keyModeKept(FCrypting);
    if (const int code = OpenSource())
        return code;
    QIODevice *source = sSource.get();
    QString name;
    quint32 mtime = 0;
    int keyMode = -1;
    qint64 csize = 0, usize = 0;
    int code = ReadGzHeader(source, name, mtime, keyMode, csize, usize);
    const qint64 bodyStart = source->pos();
    const qint64 bodyRoom = source->size() - bodyStart - GzTrailerSize;
    // This and the next check come before OpenDestination, so a copy refused here never gets as
    // far as the destination.
    if (!code && keyMode >= 0 && !FCrypting)
        code = ecDecrypt;
    // A body that does not fill the room the header gives it: a truncated or extended copy.
    if (!code && m_sizesStored && csize != bodyRoom) {
        FSysErrMsg = QStringLiteral("The header announces %1 bytes of data, the file holds %2").arg(csize).arg(bodyRoom);
        code = ecCorrupt;
    }
    if (code) {
        ReleaseStreams();
        return code;
    }
    if (const int code = OpenDestination()) {
        ReleaseStreams();
        return code;
    }
    QIODevice *dest = sDest.get();
    // Our own copy announces its size: the body may not unpack beyond it (a damaged or forged
    // copy cannot fill the disk). A foreign one is checked on ISIZE afterwards.
    const OutputLimit maxOutput = m_sizesStored ? OutputLimit(usize) : std::nullopt;
    if (keyMode < 0) {
        DoProgress(acUnCompress, -usize, false);
        code = InflateGzBody(source, dest, true, maxOutput);
        if (!code) {
            // Inflating leaves the source at the end of the body. CTotal has to be taken now,
            // because CheckGzTrailer moves on by 8 bytes.
            CTotal = source->pos() - bodyStart;
            code = CheckGzTrailer(source, usize);
        }
    } else {
        // The mode comes from the copy's header, since the object may be set to a different one.
        FCrypting->SetKeyMode(keyMode);
        code = DecryptAndUnpack(source, dest, bodyRoom, ZipMethodDeflate, maxOutput);
        CTotal = bodyRoom;
        // The data is authenticated; its length is checked against the header of our own copy.
        if (!code && m_sizesStored && UTotal != usize) {
            FSysErrMsg = QStringLiteral("The size of the unpacked data differs from the gzip header's");
            code = ecCorrupt;
        }
    }
    if (code) {
        ReleaseStreams();
        return code;
    }
    // With time 0 in the header, the last-write time of the copy itself is kept.
    if (mtime != 0)
        SourceFileData.TimeStamps.LastWriteTime = UnixTimeToFileTime(mtime);
    return FinishCopyEx(false, false, FCopyAcl, SourceFileData.TimeStamps, quint16(SourceFileData.FileAttr & 0xFFFF));
}

int TCopyThread::DecryptAndUnpack(QIODevice *Source, QIODevice *Dest, qint64 Length, quint16 Method,
                                    OutputLimit MaxOutput)
{
    // Decrypts everything into temporary data first, so nothing reaches Dest until DecryptStreamEx
    // has accepted the whole stream.
    DoProgress(acDecrypt, -Length, false);
    // The temporary folder is looked up only for data too large for memory (a lookup per
    // entry costs a system call).
    const bool inMemory = Length <= UnpackMemoryLimit;
    IntermediateStream intermediate(inMemory, inMemory ? QString() : tempDir(), QStringLiteral("encrypt"));
    if (!intermediate.isValid()) {
        FSysErrMsg = intermediate.errorString();
        return ecCreate;
    }
    QIODevice *plain = intermediate.device();
    const TOpResult r = FCrypting->DecryptStreamEx(Source, plain, Length, true, [this] { return IsUserBreak(); });
    // A cancel may surface as a failed read of the AES routines.
    if (r == orUserBreak || (r != orOk && isCancelled()))
        return ecUserBreak;
    if (r != orOk)
        return ecDecrypt;
    if (Method != ZipMethodStored && Method != ZipMethodDeflate) {
        FSysErrMsg = QStringLiteral("Unsupported compression method %1 inside the AES data").arg(Method);
        return ecRead;
    }
    const qint64 plainSize = plain->size();
    DoProgress(acUnCompress, -plainSize, false);
    plain->seek(0);
    if (Method == ZipMethodDeflate)
        return InflateStream(plain, Dest, plainSize, false, MaxOutput);
    // Stored data has its final length already, so the limit is tested before anything is written.
    // A negative limit acts as 0: empty data passes, a single byte fails. Without a limit there is
    // no test.
    if (MaxOutput && plainSize > std::max<qint64>(*MaxOutput, 0)) {
        FSysErrMsg = QStringLiteral("The data holds more than the %1 bytes announced").arg(*MaxOutput);
        return ecRead;
    }
    return CopyStreamData(plain, Dest, plainSize, false);
}

} // namespace kv
