/*
 * Converts the records of a zip archive to bytes and back, and entry names and attributes between
 * their stored form and the program's. Records pass through LEReader and LEWriter, which keep byte
 * order and bounds checks in one place; record parsers return std::nullopt for short data or a
 * wrong signature, while WriteZipRecord throws. Sizes and offsets too large for 32 bits become
 * Zip32Max in the central header and move to a zip64 block, which MakeCentralZip64Extra and
 * ApplyCentralZip64Extra handle in the same field order. TPkHeader holds the values of one entry
 * and builds its central record from these parts.
 */
#include "copyengine/ZipFormat.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/ExtFileTools.h"
#include "foundation/crypto/CryptoLib.h"
#include "foundation/files/DeviceIo.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <QFileDevice>
#include <QIODevice>

#include <zlib.h>

#include <algorithm>

#include <cerrno>

namespace kv {

// ---- little-endian access --------------------------------------------------------------------

bool LEReader::take(qsizetype count)
{
    // A failure is final: m_ok stays false and later reads fail too, so a parser can read a whole
    // record and ask ok() once. The count is compared with what is left rather than added to
    // m_pos, which could overflow. This only checks; the caller advances.
    if (!m_ok || count < 0 || count > m_size - m_pos) {
        m_ok = false;
        return false;
    }
    return true;
}

// A failed read gives 0 and does not move. As 0 can also be a stored value, only ok() tells the
// two apart.
quint8 LEReader::u8()
{
    if (!take(1))
        return 0;
    return m_data[m_pos++];
}

quint16 LEReader::u16()
{
    if (!take(2))
        return 0;
    const quint16 v = quint16(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return v;
}

quint32 LEReader::u32()
{
    if (!take(4))
        return 0;
    quint32 v = 0;
    // Starts at the highest byte, so the bytes 50 4B 03 04 give 0x04034B50.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | m_data[m_pos + i];
    m_pos += 4;
    return v;
}

quint64 LEReader::u64()
{
    if (!take(8))
        return 0;
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | m_data[m_pos + i];
    m_pos += 8;
    return v;
}

QByteArray LEReader::bytes(qsizetype count)
{
    if (!take(count))
        return {};
    // Makes a copy, so the result stays valid after the reader's buffer is gone.
    QByteArray b(reinterpret_cast<const char *>(m_data + m_pos), count);
    m_pos += count;
    return b;
}

void LEReader::skip(qsizetype count)
{
    if (take(count))
        m_pos += count;
}

// Each writer method returns the object itself, so a record is written as one chain whose calls
// follow the field order of the format.
LEWriter &LEWriter::u8(quint8 v)
{
    m_data.append(char(v));
    return *this;
}

LEWriter &LEWriter::u16(quint16 v)
{
    m_data.append(char(v & 0xFF)).append(char(v >> 8));
    return *this;
}

LEWriter &LEWriter::u32(quint32 v)
{
    // Shifting makes the result independent of the processor's byte order: 0x04034B50 goes out as
    // 50 4B 03 04.
    for (int i = 0; i < 4; ++i)
        m_data.append(char(v >> (8 * i)));
    return *this;
}

LEWriter &LEWriter::u64(quint64 v)
{
    for (int i = 0; i < 8; ++i)
        m_data.append(char(v >> (8 * i)));
    return *this;
}

LEWriter &LEWriter::bytes(const QByteArray &b)
{
    m_data.append(b);
    return *this;
}

// ---- extra fields --------------------------------------------------------------------------

QList<ZipExtraBlock> ParseZipExtra(const QByteArray &extra)
{
    QList<ZipExtraBlock> blocks;
    LEReader r(extra);
    // A block needs four bytes for id and size; a shorter rest at the end is ignored.
    while (r.remaining() >= 4) {
        ZipExtraBlock b;
        b.id = r.u16();
        const quint16 size = r.u16();
        // A block claiming more than is left ends the list, and the blocks before it are kept:
        // size 12 with 10 bytes left stops here.
        if (size > r.remaining())
            break;
        b.data = r.bytes(size);
        blocks.append(b);
    }
    return blocks;
}

QByteArray MakeZipExtra(quint16 id, const QByteArray &data)
{
    // The size field has 16 bits, and Q_ASSERT does nothing in release builds, so callers must
    // keep to the limit themselves, as UnicodePathExtra does.
    Q_ASSERT(data.size() <= 0xFFFF && "extra block too large");
    return LEWriter().u16(id).u16(quint16(data.size())).bytes(data).data();
}

// Expects the block's data without id and size, as ParseZipExtra delivers it. The seven bytes are
// version 2, vendor 2, mode 1 and method 2; further bytes are ignored.
std::optional<TPKExtraEncField> TPKExtraEncField::readData(const QByteArray &data)
{
    if (data.size() < 7)
        return std::nullopt;
    LEReader r(data);
    TPKExtraEncField f;
    f.Version = r.u16();
    f.Vendor = r.u16();
    f.Mode = r.u8();
    f.Method = r.u16();
    return f;
}

// Unlike readData, this takes a block that still has its four byte head, and checks the id.
std::optional<TPKExtraEncField> TPKExtraEncField::read(const QByteArray &block)
{
    if (block.size() < Size)
        return std::nullopt;
    LEReader r(block);
    if (r.u16() != ZipExtraAes)
        return std::nullopt;
    const quint16 size = r.u16();
    if (size < 7)
        return std::nullopt;
    auto f = readData(block.mid(4, 7));
    if (f)
        f->ESize = size;
    return f;
}

QByteArray TPKExtraEncField::write() const
{
    return LEWriter().u16(Tag).u16(ESize).u16(Version).u16(Vendor).u8(Mode).u16(Method).data();
}

QByteArray TZip64LocalExtra::write() const
{
    // The 16 is the length of the two 64-bit values. ZipFile writes this block before the sizes
    // are known and patches them 4 bytes into it, so the layout must not change without that
    // offset.
    return LEWriter().u16(ZipExtraZip64).u16(16).u64(uncompressedSize).u64(compressedSize).data();
}

// ---- local header ------------------------------------------------------------------------

std::optional<TLocalFileHeader> TLocalFileHeader::readFixed(const QByteArray &bytes,
                                                            quint16 &nameLength,
                                                            quint16 &extraLength)
{
    // Gives back the two lengths so that a caller reading from a stream knows how much to fetch
    // next. They are left untouched on failure, and name and extra stay empty in the result.
    if (bytes.size() < FixedSize)
        return std::nullopt;
    LEReader r(bytes);
    if (r.u32() != Signature)
        return std::nullopt;
    TLocalFileHeader h;
    h.versionNeeded = r.u16();
    h.flags = r.u16();
    h.method = r.u16();
    h.timeStamp = r.u32();
    h.crc = r.u32();
    h.compressedSize = r.u32();
    h.uncompressedSize = r.u32();
    nameLength = r.u16();
    extraLength = r.u16();
    return h;
}

std::optional<TLocalFileHeader> TLocalFileHeader::read(const QByteArray &bytes)
{
    quint16 nameLength = 0, extraLength = 0;
    auto h = readFixed(bytes, nameLength, extraLength);
    // The buffer must hold the whole record: a name of 8 and an extra field of 20 bytes ask for 30
    // + 8 + 20 = 58.
    if (!h || bytes.size() < FixedSize + nameLength + extraLength)
        return std::nullopt;
    h->name = bytes.mid(FixedSize, nameLength);
    h->extra = bytes.mid(FixedSize + nameLength, extraLength);
    return h;
}

QByteArray TLocalFileHeader::write() const
{
    // Both lengths are 16-bit fields, taken from the arrays themselves, so they match the bytes
    // that follow as long as this limit holds.
    Q_ASSERT(name.size() <= 0xFFFF && extra.size() <= 0xFFFF);
    return LEWriter()
        .u32(Signature).u16(versionNeeded).u16(flags).u16(method).u32(timeStamp).u32(crc)
        .u32(compressedSize).u32(uncompressedSize).u16(quint16(name.size()))
        .u16(quint16(extra.size())).bytes(name).bytes(extra)
        .data();
}

// ---- central directory -----------------------------------------------------------------------

std::optional<TCentralDirHeader> TCentralDirHeader::read(const QByteArray &bytes, qsizetype *recordSize)
{
    if (bytes.size() < FixedSize)
        return std::nullopt;
    LEReader r(bytes);
    if (r.u32() != Signature)
        return std::nullopt;
    TCentralDirHeader h;
    h.versionMadeBy = r.u16();
    h.versionNeeded = r.u16();
    h.flags = r.u16();
    h.method = r.u16();
    h.timeStamp = r.u32();
    h.crc = r.u32();
    h.compressedSize = r.u32();
    h.uncompressedSize = r.u32();
    const quint16 nameLength = r.u16();
    const quint16 extraLength = r.u16();
    const quint16 commentLength = r.u16();
    h.diskNumberStart = r.u16();
    h.internalAttributes = r.u16();
    h.externalAttributes = r.u32();
    h.localHeaderOffset = r.u32();
    // The three variable parts follow the fixed part in this order. If one of them is cut off, the
    // reader fails and the check below rejects the whole record.
    h.name = r.bytes(nameLength);
    h.extra = r.bytes(extraLength);
    h.comment = r.bytes(commentLength);
    if (!r.ok())
        return std::nullopt;
    // The position is now behind the comment, so this is the distance to the next directory
    // record.
    if (recordSize)
        *recordSize = r.position();
    return h;
}

QByteArray TCentralDirHeader::write() const
{
    return LEWriter()
        .u32(Signature).u16(versionMadeBy).u16(versionNeeded).u16(flags).u16(method)
        .u32(timeStamp).u32(crc).u32(compressedSize).u32(uncompressedSize)
        .u16(quint16(name.size())).u16(quint16(extra.size())).u16(quint16(comment.size()))
        .u16(diskNumberStart).u16(internalAttributes).u32(externalAttributes)
        .u32(localHeaderOffset).bytes(name).bytes(extra).bytes(comment)
        .data();
}

// Only values that do not fit 32 bits get a slot, in this fixed order. Sizes of 5 GiB and 1 GiB at
// offset 0 give a single 8 byte value, the uncompressed size. The header fields must hold Zip32Max
// for exactly the values stored here, as that is how a reader assigns them. If all fit, the result
// is empty.
QByteArray MakeCentralZip64Extra(qint64 uncompressedSize, qint64 compressedSize, qint64 localHeaderOffset)
{
    LEWriter w;
    for (qint64 v : {uncompressedSize, compressedSize, localHeaderOffset}) {
        if (v >= qint64(Zip32Max))
            w.u64(quint64(v));
    }
    if (w.data().isEmpty())
        return {};
    return MakeZipExtra(ZipExtraZip64, w.data());
}

// The values come in as the 32-bit fields gave them, and only those equal to Zip32Max are
// replaced. False means that the block ended too soon; values replaced before that stay changed,
// so none of them should be used then.
bool ApplyCentralZip64Extra(const QByteArray &data, qint64 &uncompressedSize,
                            qint64 &compressedSize, qint64 &localHeaderOffset)
{
    LEReader r(data);
    for (qint64 *v : {&uncompressedSize, &compressedSize, &localHeaderOffset}) {
        if (*v != qint64(Zip32Max))
            continue;
        if (r.remaining() < 8)
            return false;
        *v = qint64(r.u64());
    }
    return true;
}

// ---- end records -------------------------------------------------------------------------------

std::optional<TZip64EndRecord> TZip64EndRecord::read(const QByteArray &bytes)
{
    if (bytes.size() < Size)
        return std::nullopt;
    LEReader r(bytes);
    if (r.u32() != Signature)
        return std::nullopt;
    TZip64EndRecord e;
    e.recordSize = r.u64();
    e.versionMadeBy = r.u16();
    e.versionNeeded = r.u16();
    e.thisDisk = r.u32();
    e.directoryDisk = r.u32();
    e.entriesOnDisk = r.u64();
    e.totalEntries = r.u64();
    e.directorySize = r.u64();
    e.directoryOffset = r.u64();
    return e;
}

QByteArray TZip64EndRecord::write() const
{
    return LEWriter()
        .u32(Signature).u64(recordSize).u16(versionMadeBy).u16(versionNeeded).u32(thisDisk)
        .u32(directoryDisk).u64(entriesOnDisk).u64(totalEntries).u64(directorySize)
        .u64(directoryOffset)
        .data();
}

// Points to the zip64 end record, whose position a reader cannot otherwise know when it starts
// from the end of the file.
std::optional<TZip64Locator> TZip64Locator::read(const QByteArray &bytes)
{
    if (bytes.size() < Size)
        return std::nullopt;
    LEReader r(bytes);
    if (r.u32() != Signature)
        return std::nullopt;
    TZip64Locator l;
    l.endRecordDisk = r.u32();
    l.endRecordOffset = r.u64();
    l.totalDisks = r.u32();
    return l;
}

QByteArray TZip64Locator::write() const
{
    return LEWriter().u32(Signature).u32(endRecordDisk).u64(endRecordOffset).u32(totalDisks).data();
}

std::optional<TEndOfCentralDir> TEndOfCentralDir::read(const QByteArray &bytes)
{
    if (bytes.size() < Size)
        return std::nullopt;
    LEReader r(bytes);
    if (r.u32() != Signature)
        return std::nullopt;
    TEndOfCentralDir e;
    e.thisDisk = r.u16();
    e.directoryDisk = r.u16();
    e.entriesOnDisk = r.u16();
    e.totalEntries = r.u16();
    e.directorySize = r.u32();
    e.directoryOffset = r.u32();
    // Only the length is returned; the comment itself follows the Size bytes and is left to the
    // caller.
    e.commentLength = r.u16();
    return e;
}

QByteArray TEndOfCentralDir::write() const
{
    return LEWriter()
        .u32(Signature).u16(thisDisk).u16(directoryDisk).u16(entriesOnDisk).u16(totalEntries)
        .u32(directorySize).u32(directoryOffset).u16(commentLength)
        .data();
}

bool NeedsZip64EndRecords(qint64 positionAfterDirectory, qint64 entryCount, qint64 directorySize)
{
    // The position may equal Zip32Max, since the directory starts before it and its offset still
    // fits. A count or directory size equal to the maximum would be read as the zip64 marker:
    // 65534 entries fit the plain record, 65535 do not.
    return positionAfterDirectory > qint64(Zip32Max) || entryCount >= Zip16Max
           || directorySize >= qint64(Zip32Max);
}

// ---- names -----------------------------------------------------------------------------------

QByteArray EncodeZipName(const QString &name, quint16 &flags)
{
    // The bytes restored from a raw name need not be UTF-8, so the flag must not claim that they
    // are.
    if (IsRawZipName(name)) {
        flags &= quint16(~ZipFlagUtf8);
        return encodeFileName(name);
    }
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    // A non-ASCII name with a backslash goes out as UTF-8 even if the code page could hold it: it
    // counts as made on Unix, and DecodeZipName does not read such an entry's bytes as code page
    // text. ASCII reads the same either way.
    if (ascii || (IsOemName(name) && !name.contains(QLatin1Char('\\')))) {
        flags &= quint16(~ZipFlagUtf8);
        return AnsiToOemName(ToAnsi(name));
    }
    flags |= ZipFlagUtf8;
    return name.toUtf8();
}

QByteArray UnicodePathExtra(const QByteArray &storedName, quint16 flags, qsizetype usedExtra)
{
    if ((flags & ZipFlagEncryptedName) || storedName.isEmpty())
        return {};
    // ASCII names read the same in all the encodings used here, so the block would add nothing.
    const bool ascii = std::all_of(storedName.begin(), storedName.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii)
        return {};
    const QByteArray utf8 = (flags & ZipFlagUtf8) ? storedName : DecodeZipName(storedName, flags).toUtf8();
    const qsizetype dataSize = 5 + utf8.size();
    // The whole extra field is limited to 65535 bytes, this block's four byte head included. With
    // 20 bytes used and a 30 byte name the sum is 20 + 4 + 35 = 59. A block that does not fit is
    // left out and the entry keeps its stored name.
    if (usedExtra < 0 || usedExtra + 4 + dataSize > 0xFFFF)
        return {};
    // Taken over the name as stored in the header, not over the UTF-8 form: a reader compares it
    // to see whether the block still belongs to that name.
    const quint32 crc = quint32(crc32(crc32(0L, Z_NULL, 0),
                                      reinterpret_cast<const Bytef *>(storedName.constData()),
                                      uInt(storedName.size())));
    return MakeZipExtra(ZipExtraUnicodePath, LEWriter().u8(1).u32(crc).bytes(utf8).data());
}

quint32 ZipExternalAttributes(quint16 attr, bool rawName)
{
    if (!rawName)
        return attr;
    // Octal Unix modes with the file type bits, placed in the upper half; the DOS attributes stay
    // in the lower half. A plain file with attributes 0x20 gives 0x81A40020.
    const quint32 mode = (attr & FILE_ATTRIBUTE_DIRECTORY) ? 040755 : (attr & FILE_ATTRIBUTE_READONLY) ? 0100444 : 0100644;
    return (mode << 16) | attr;
}

bool IsRawZipName(const QString &name)
{
    return holdsEscapedBytes(name);
}

bool IsUnixZipName(const QString &name)
{
    // Wider than IsRawZipName: a backslash within a name survives only in an entry marked as made
    // on Unix, because DecodeZipName turns it into a slash in others.
    return name.contains(QLatin1Char('\\')) || IsRawZipName(name);
}

QString DecodeZipName(const QByteArray &stored, quint16 flags, quint16 madeBy)
{
    QString n;
    // The UTF-8 bit wins over the host. Without it, a Unix entry holds raw file name bytes and any
    // other entry holds OEM code page text.
    if (flags & ZipFlagUtf8)
        n = QString::fromUtf8(stored);
    else if ((madeBy >> 8) == ZipHostUnix)
        n = decodeFileName(stored);
    else
        n = FromAnsi(OemToAnsiName(stored));
    if ((madeBy >> 8) != ZipHostUnix)
        n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return n;
}

// A local header has no made-by field, so the host is inferred. ZipFile adds a Unicode path block
// to non-ASCII names unless they are raw, so high bytes with neither that block nor the UTF-8 bit
// are taken for raw Unix bytes.
quint16 LocalZipNameMadeBy(const QByteArray &stored, quint16 flags, bool unicodeBlock)
{
    const bool ascii = std::all_of(stored.begin(), stored.end(), [](char c) { return uchar(c) < 0x80; });
    return (flags & ZipFlagUtf8) || unicodeBlock || ascii ? 0 : quint16(ZipHostUnix << 8);
}

QByteArray EncryptedNamePlaceholder(int entryNumber)
{
    // Eight upper case hex digits with leading zeros: entry 26 becomes 0000001A.
    return QByteArray::number(quint32(entryNumber), 16).toUpper().rightJustified(8, '0');
}

QByteArray MakeEncryptedNamePlaintext(const QByteArray &storedName)
{
    // An empty result also reports a failure of the random source below, so callers must not
    // encrypt it as if it were a name.
    if (storedName.isEmpty())
        return {};
    QByteArray plain = LEWriter().u16(quint16(storedName.size())).bytes(storedName).data();
    // Names of 1 to 31 bytes all come to 33 bytes: a 10 byte name gives 2 + 10 + 21. Longer names
    // are stored without padding.
    if (storedName.size() < 32) {
        // Pad short names so the encrypted block does not give their length away.
        const int count = int(31 - storedName.size());
        QByteArray random(count, '\0');
        if (!CryptoRandomBytes(reinterpret_cast<unsigned char *>(random.data()), count))
            return {};
        // Maps each byte to a printable character from 0x21 to 0x60.
        for (char &c : random)
            c = char(0x21 + (uchar(c) & 0x3F)); // 256 is a multiple of 64: unbiased
        plain.append(random);
    }
    return plain;
}

std::optional<QByteArray> ParseEncryptedNamePlaintext(const QByteArray &plain)
{
    // The length in front separates the name from its padding, which is ignored. If it exceeds the
    // data, as can happen after decryption with a wrong key, the result is nullopt.
    LEReader r(plain);
    const quint16 length = r.u16();
    QByteArray name = r.bytes(length);
    if (!r.ok())
        return std::nullopt;
    return name;
}

// ---- errors and device access ------------------------------------------------------------------

EZipError::EZipError(const QString &ErrString, int ErrCode, const QString &ASysErrMsg)
    : m_message(ErrString)
    , m_zipError(ErrCode | 0x4000)
    , m_sysErrorMsg(ASysErrMsg)
    , m_what(ErrString.toUtf8())
{
}

void WriteZipRecord(QIODevice *device, const QByteArray &record)
{
    if (writeFully(device, record.constData(), record.size()))
        return;
    // The device's own code: errno after a QIODevice call may be anyone's.
    int code = deviceError(device);
    // A device that failed without giving a reason is reported as a full disk.
    if (code == ERROR_SUCCESS)
        code = ERROR_DISK_FULL;
    // Only file devices have a name; for others the quotes in the message stay empty.
    auto *file = qobject_cast<QFileDevice *>(device);
    const QString name = file ? file->fileName() : QString();
    // The code is 0x105, to which EZipError adds 0x4000, so handlers see 0x4105.
    throw EZipError(QStringLiteral("Error writing to \"%1\"").arg(name), 0x100 | 5,
                    SystemErrorMessage(code));
}

std::optional<QByteArray> ReadZipBytes(QIODevice *device, qint64 count)
{
    QByteArray b(count, Qt::Uninitialized);
    // A short read counts as failure, so a returned array always has the full count.
    if (readFully(device, b.data(), count) != count)
        return std::nullopt;
    return b;
}

// ---- TPkHeader -------------------------------------------------------------------------------

TPkHeader::TPkHeader(const QByteArray &Fn, const QByteArray &Eb, quint32 Ec, quint16 Al, quint32 Ts,
                     quint32 Chk, quint16 AA, quint16 AV, quint16 AF, quint16 AM, quint16 EV,
                     quint16 ED, quint16 EM, quint16 SM, qint64 Ofs, qint64 CSz, qint64 USz)
    : FName(Fn)
    , EBuffer(Eb)
    , ErrCode(Ec)
    , TimeStamp(Ts)
    , CRC(Chk)
    , PkVersion(AV)
    , GpFlag(AF)
    , Attr(AA)
    , CompMethod(AM)
    , Tag(0)
    , DirLength(Al)
    , Segment(SM)
    , EncMode(ED)
    , EncVers(EV)
    , EncMeth(EM)
    , Offset(Ofs)
    , CSize(CSz)
    , USize(USz)
{
    // Uses the same limit as MakeCentralZip64Extra, so the flag is set exactly when that block
    // would hold a value.
    Zip64 = Offset >= qint64(Zip32Max) || CSize >= qint64(Zip32Max) || USize >= qint64(Zip32Max);
    IsDir = CSize == 0 && USize == 0;
}

TPkHeader TPkHeader::Assign(const TPkHeader &APkHeader, qint64 Ofs)
{
    // The encrypted name buffer is not carried over, so CentralRecord writes no encrypted name
    // block until it is filled again. EncVers is kept, and that is what decides there whether the
    // CRC is written as 0.
    TPkHeader h = APkHeader;
    h.EBuffer.clear();
    h.IsAE2 = false;
    h.Offset = Ofs;
    return h;
}

QByteArray TPkHeader::CentralRecord() const
{
    TCentralDirHeader c;
    c.versionMadeBy = ZipMadeBy(PkVersion, RawName || UnixName);
    c.versionNeeded = PkVersion;
    c.flags = GpFlag;
    c.method = CompMethod;
    c.timeStamp = TimeStamp;
    // AE-2 entries show 0 here because the CRC of short data would reveal its content.
    c.crc = (EncMode != 0 && EncVers == 2) ? 0 : CRC;
    c.compressedSize = CSize >= qint64(Zip32Max) ? Zip32Max : quint32(CSize);
    c.uncompressedSize = USize >= qint64(Zip32Max) ? Zip32Max : quint32(USize);
    c.diskNumberStart = Segment;
    c.externalAttributes = ZipExternalAttributes(Attr, RawName || UnixName);
    c.localHeaderOffset = Offset >= qint64(Zip32Max) ? Zip32Max : quint32(Offset);
    c.name = FName;
    // Built from the same three values and the same limit as the fields above; if they differed, a
    // reader would assign the 64-bit values to the wrong fields.
    c.extra = MakeCentralZip64Extra(USize, CSize, Offset);
    if (EncMode != 0) {
        TPKExtraEncField aes;
        aes.Version = EncVers;
        aes.Mode = quint8(EncMode);
        aes.Method = EncMeth;
        c.extra += aes.write();
        if ((GpFlag & ZipFlagEncryptedName) && !EBuffer.isEmpty())
            c.extra += MakeZipExtra(ZipExtraEncryptedName, EBuffer);
    }
    // Comes after the zip64 and AES blocks, so the size passed in counts them and the name block
    // is the one dropped when space runs out.
    if (!RawName)
        c.extra += UnicodePathExtra(FName, GpFlag, c.extra.size());
    // Version 1, then the CRC; left out where the extra field would overflow.
    if (StoredCrc && c.extra.size() + 4 + 5 <= 0xFFFF)
        c.extra += MakeZipExtra(ZipExtraStoredCrc, LEWriter().u8(1).u32(*StoredCrc).data());
    return c.write();
}

} // namespace kv
