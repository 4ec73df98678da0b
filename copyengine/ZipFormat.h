#pragma once
// The zip records the suite writes and reads (PKWARE APPNOTE with zip64, WinZip AES entries, a
// block of our own for encrypted entry names, split segments), the in-memory entry header
// TPkHeader and the archive exception EZipError.
//
// Every record is one struct with its signature, a read() that checks the length before it
// touches a byte and a write() that gives the exact bytes. All numbers go through LEReader /
// LEWriter, so zip64 and short input are handled in one place. Records are written to a device
// with WriteZipRecord, which treats a short write as a failure.
#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

class QIODevice;

namespace kv {

inline constexpr quint32 ZipSpanningMarker = 0x08074B50;   // first 4 bytes of a split archive
inline constexpr quint32 Zip32Max = 0xFFFFFFFFu;
inline constexpr quint16 Zip16Max = 0xFFFF;
inline constexpr qint64 ZipLocalZip64Threshold = 0xFF000000LL; // larger sources get a local zip64 block

// General-purpose flag bits.
enum : quint16 {
    ZipFlagEncrypted = 0x0001,
    ZipFlagDeflateNormal = 0x0002,
    ZipFlagDataDescriptor = 0x0008,
    ZipFlagZipCopy = 0x0080,
    ZipFlagEncryptedName = 0x0100,
    ZipFlagUtf8 = 0x0800,
};

enum : quint16 { ZipMethodStored = 0, ZipMethodDeflate = 8, ZipMethodAes = 99 };
enum : quint16 {
    ZipExtraZip64 = 0x0001,
    ZipExtraAes = 0x9901,
    ZipExtraEncryptedName = 0x9909,
    ZipExtraUnicodePath = 0x7075, // Info-ZIP Unicode Path
    ZipExtraStoredCrc = 0x564B,   // ours, central record only: see TPkHeader::StoredCrc
};
enum : quint16 { ZipVersionDefault = 20, ZipVersionZip64 = 45, ZipVersionAes = 51 };

// Little-endian reader over a byte range. Any read past the end fails: it returns 0 and clears
// ok(), so a record can read all its fields and check once.
class LEReader
{
public:
    LEReader(const char *data, qsizetype size)
        : m_data(reinterpret_cast<const uchar *>(data)), m_size(size) {}
    // A view: the bytes must outlive the reader, so a temporary is refused.
    explicit LEReader(const QByteArray &bytes)
        : LEReader(bytes.constData(), bytes.size()) {}
    explicit LEReader(QByteArray &&) = delete;
    explicit LEReader(const QByteArray &&) = delete;

    quint8 u8();
    quint16 u16();
    quint32 u32();
    quint64 u64();
    QByteArray bytes(qsizetype count);
    void skip(qsizetype count);

    bool ok() const { return m_ok; }
    qsizetype remaining() const { return m_size - m_pos; }
    qsizetype position() const { return m_pos; }

private:
    bool take(qsizetype count);

    const uchar *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

class LEWriter
{
public:
    LEWriter &u8(quint8 v);
    LEWriter &u16(quint16 v);
    LEWriter &u32(quint32 v);
    LEWriter &u64(quint64 v);
    LEWriter &bytes(const QByteArray &b);
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

// One subfield of an extra field.
struct ZipExtraBlock {
    quint16 id = 0;
    QByteArray data;
};
// The subfields of an extra field in order. The walk ends when the field is used up or at a
// subfield whose size runs past the end (what came before is kept).
[[nodiscard]] QList<ZipExtraBlock> ParseZipExtra(const QByteArray &extra);
[[nodiscard]] QByteArray MakeZipExtra(quint16 id, const QByteArray &data);

// AES extra block (WinZip AE-1/AE-2), 11 bytes.
struct TPKExtraEncField {
    static constexpr qsizetype Size = 11;
    quint16 Tag = ZipExtraAes;
    quint16 ESize = 7;
    quint16 Version = 2;   // 1 = AE-1 (real CRC), 2 = AE-2 (CRC 0)
    quint16 Vendor = 0x4541; // "AE"
    quint8 Mode = 1;       // 1 AES-128, 2 AES-192, 3 AES-256
    quint16 Method = 8;    // method of the data inside the AES stream

    // The template an archive starts from: 01 99 07 00 02 00 41 45 01 08 00.
    static TPKExtraEncField Template() { return {}; }
    // From the whole block (tag and size included).
    [[nodiscard]] static std::optional<TPKExtraEncField> read(const QByteArray &block);
    // From the data of a parsed subfield (7 bytes).
    [[nodiscard]] static std::optional<TPKExtraEncField> readData(const QByteArray &data);
    [[nodiscard]] QByteArray write() const;
};

// Local zip64 block: both sizes, always 20 bytes.
struct TZip64LocalExtra {
    static constexpr qsizetype Size = 20;
    quint64 uncompressedSize = 0;
    quint64 compressedSize = 0;
    [[nodiscard]] QByteArray write() const;
};

struct TLocalFileHeader {
    static constexpr quint32 Signature = 0x04034B50;
    static constexpr qsizetype FixedSize = 30;
    quint16 versionNeeded = ZipVersionDefault;
    quint16 flags = 0;
    quint16 method = ZipMethodStored;
    quint32 timeStamp = 0; // DOS time low word, date high word
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    QByteArray name;
    QByteArray extra;

    // The 30 fixed bytes: signature checked, name and extra lengths in nameLength/extraLength.
    [[nodiscard]] static std::optional<TLocalFileHeader> readFixed(const QByteArray &bytes,
                                                                   quint16 &nameLength,
                                                                   quint16 &extraLength);
    // The whole header with name and extra.
    [[nodiscard]] static std::optional<TLocalFileHeader> read(const QByteArray &bytes);
    [[nodiscard]] QByteArray write() const;
    qsizetype totalSize() const { return FixedSize + name.size() + extra.size(); }
};

struct TCentralDirHeader {
    static constexpr quint32 Signature = 0x02014B50;
    static constexpr qsizetype FixedSize = 46;
    quint16 versionMadeBy = ZipVersionDefault;
    quint16 versionNeeded = ZipVersionDefault;
    quint16 flags = 0;
    quint16 method = ZipMethodStored;
    quint32 timeStamp = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    quint16 diskNumberStart = 0;
    quint16 internalAttributes = 0;
    quint32 externalAttributes = 0;
    quint32 localHeaderOffset = 0;
    QByteArray name;
    QByteArray extra;
    QByteArray comment;

    // Reads one record from the start of bytes; recordSize gets its full length.
    [[nodiscard]] static std::optional<TCentralDirHeader> read(const QByteArray &bytes,
                                                               qsizetype *recordSize = nullptr);
    [[nodiscard]] QByteArray write() const;
};

// Central zip64 block: the values that are 0xFFFFFFFF or more, in the order uncompressed size,
// compressed size, local header offset. Empty when none is.
[[nodiscard]] QByteArray MakeCentralZip64Extra(qint64 uncompressedSize, qint64 compressedSize,
                                               qint64 localHeaderOffset);
// Fills in the values whose 32-bit field is 0xFFFFFFFF from the block's data, in order, while
// data remains. Returns false when a needed value is missing.
bool ApplyCentralZip64Extra(const QByteArray &data, qint64 &uncompressedSize,
                            qint64 &compressedSize, qint64 &localHeaderOffset);

struct TZip64EndRecord {
    static constexpr quint32 Signature = 0x06064B50;
    static constexpr qsizetype Size = 56;
    quint64 recordSize = 44;
    quint16 versionMadeBy = ZipVersionZip64;
    quint16 versionNeeded = ZipVersionZip64;
    quint32 thisDisk = 0;
    quint32 directoryDisk = 0;
    quint64 entriesOnDisk = 0;
    quint64 totalEntries = 0;
    quint64 directorySize = 0;
    quint64 directoryOffset = 0;

    [[nodiscard]] static std::optional<TZip64EndRecord> read(const QByteArray &bytes);
    [[nodiscard]] QByteArray write() const;
};

struct TZip64Locator {
    static constexpr quint32 Signature = 0x07064B50;
    static constexpr qsizetype Size = 20;
    quint32 endRecordDisk = 0;
    quint64 endRecordOffset = 0;
    quint32 totalDisks = 1;

    [[nodiscard]] static std::optional<TZip64Locator> read(const QByteArray &bytes);
    [[nodiscard]] QByteArray write() const;
};

struct TEndOfCentralDir {
    static constexpr quint32 Signature = 0x06054B50;
    static constexpr qsizetype Size = 22;
    quint16 thisDisk = 0;
    quint16 directoryDisk = 0;
    quint16 entriesOnDisk = 0;
    quint16 totalEntries = 0;
    quint32 directorySize = 0;
    quint32 directoryOffset = 0;
    quint16 commentLength = 0;

    [[nodiscard]] static std::optional<TEndOfCentralDir> read(const QByteArray &bytes);
    [[nodiscard]] QByteArray write() const;
    // The zip64 records must be consulted.
    bool needsZip64() const
    {
        return directoryOffset == Zip32Max || directorySize == Zip32Max || totalEntries == Zip16Max;
    }
};

// Whether the zip64 end records are written: directory end above 4 GiB, 65,535 entries or more,
// or a directory of 0xFFFFFFFF bytes or more.
[[nodiscard]] bool NeedsZip64EndRecords(qint64 positionAfterDirectory, qint64 entryCount,
                                        qint64 directorySize);

// Entry names. The caller gives "/" between folders; a "\" is a character of a Linux name and
// is stored as it is. The name is stored in code page 437 when it fits (IsOemName), else as
// UTF-8 with flag bit 11, which EncodeZipName then sets in flags.
// A name that holds bytes that are not UTF-8 (a Linux file name, see NativeNames.h) is stored
// as those bytes, without bit 11; its entry is marked as made on Unix (ZipMadeBy), so that
// readers take the bytes as they are.
// A name that holds a "\" is marked as made on Unix as well: readers take a "\" of an entry
// made on MS-DOS or Windows for a separator. Such a name is never stored in code page 437,
// which a reader does not expect from Unix.
[[nodiscard]] QByteArray EncodeZipName(const QString &name, quint16 &flags);
[[nodiscard]] bool IsRawZipName(const QString &name);
// The entry of Name is marked as made on Unix: a raw name, or one that holds a "\".
[[nodiscard]] bool IsUnixZipName(const QString &name);
// The host system of "version made by" that marks such names, and the field's value.
inline constexpr quint16 ZipHostUnix = 3;
[[nodiscard]] constexpr quint16 ZipMadeBy(quint16 version, bool rawName)
{
    return rawName ? quint16((ZipHostUnix << 8) | (version & 0xFF)) : version;
}
// The external attributes of the central record: the Windows attributes, and for an entry
// marked as made on Unix also a Unix mode in the high half (a folder 0755, a read-only file
// 0444, else 0644), which Unix readers take for such entries.
[[nodiscard]] quint32 ZipExternalAttributes(quint16 attr, bool rawName);
// Info-ZIP Unicode Path block for every name that is not plain ASCII, stored as UTF-8 (flag bit
// 11) or as code page 437: version 1, the CRC-32 of the header's name bytes, the name in UTF-8.
// On Linux, Info-ZIP's unzip reads the names of entries made on MS-DOS (our host) as Latin-1 or
// code page 437 despite bit 11 and 7-Zip takes code-page-437 bytes as they are; both take this
// block. Empty for an ASCII name, an encrypted one (the block would show it) or when the block
// would not fit into an extra field that already holds usedExtra bytes.
[[nodiscard]] QByteArray UnicodePathExtra(const QByteArray &storedName, quint16 flags, qsizetype usedExtra);
// Reverse of EncodeZipName. In an entry made on MS-DOS or Windows (any host but Unix in madeBy,
// the "version made by" field) "/" and "\" both separate folders and come back as "/"; in one
// made on Unix "\" is a character of the name.
// An entry made on Unix without bit 11 holds the bytes of its file system's name: UTF-8 where
// valid, every other byte kept (NativeNames.h).
[[nodiscard]] QString DecodeZipName(const QByteArray &stored, quint16 flags, quint16 madeBy = 0);
// The host to decode a name with when only its local header is at hand (no "version made by"):
// a name without bit 11 and without a Unicode Path block that is not ASCII holds the bytes of a
// Unix file system (this writer's raw names and Info-ZIP's); code page 437 names carry the block.
[[nodiscard]] quint16 LocalZipNameMadeBy(const QByteArray &stored, quint16 flags, bool unicodeBlock);
// The name field of an entry with an encrypted name: its 1-based number as 8 hex digits.
[[nodiscard]] QByteArray EncryptedNamePlaceholder(int entryNumber);
// Plaintext of the encrypted-name block: length word, name bytes, and for names shorter than
// 32 bytes random filler (0x21..0x60, from OpenSSL's generator) up to 33 bytes in all. Empty
// for an empty name or when no random bytes can be had.
[[nodiscard]] QByteArray MakeEncryptedNamePlaintext(const QByteArray &storedName);
// Reads the length word and name back; nullopt when the plaintext is too short.
[[nodiscard]] std::optional<QByteArray> ParseEncryptedNamePlaintext(const QByteArray &plain);

// Archive failures. ZipError is the code given with 0x4000 (zip operation) or-ed in.
class EZipError : public std::exception
{
public:
    EZipError(const QString &ErrString, int ErrCode, const QString &ASysErrMsg = QString());
    int ZipError() const { return m_zipError; }
    QString SysErrorMsg() const { return m_sysErrorMsg; }
    QString Message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    int m_zipError;
    QString m_sysErrorMsg;
    QByteArray m_what;
};

// Writes a whole record at the device's position. A failed or short write throws EZipError
// ("Error writing to "%s"", code 0x105, the system text of the Windows error; 112 when the
// device took fewer bytes without an error).
void WriteZipRecord(QIODevice *device, const QByteArray &record);
// Reads exactly count bytes; nullopt when the device ends first or fails.
[[nodiscard]] std::optional<QByteArray> ReadZipBytes(QIODevice *device, qint64 count);

// One entry of an archive as the writer and reader keep it.
class TPkHeader
{
public:
    TPkHeader(const QByteArray &Fn, const QByteArray &Eb, quint32 Ec, quint16 Al, quint32 Ts,
              quint32 Chk, quint16 AA, quint16 AV, quint16 AF, quint16 AM, quint16 EV, quint16 ED,
              quint16 EM, quint16 SM, qint64 Ofs, qint64 CSz, qint64 USz);
    // Copy of every field but EBuffer and IsAE2, with Offset := Ofs.
    static TPkHeader Assign(const TPkHeader &APkHeader, qint64 Ofs);

    QByteArray FName;
    QByteArray EBuffer;
    quint32 ErrCode = 0;
    quint32 TimeStamp = 0;
    quint32 CRC = 0;
    quint16 PkVersion = 0;
    quint16 GpFlag = 0;
    quint16 Attr = 0;
    quint16 CompMethod = 0;
    quint16 Tag = 0;
    quint16 DirLength = 0;
    quint16 Segment = 0;
    quint16 EncMode = 0;
    quint16 EncVers = 0;
    quint16 EncMeth = 0;
    qint64 Offset = 0;
    qint64 CSize = 0;
    qint64 USize = 0;
    bool IsDir = false;
    bool IsAE2 = false;
    bool Zip64 = false;
    bool RawName = false;   // FName holds bytes that are not UTF-8 (IsRawZipName), written as made on Unix
    bool UnixName = false;  // made on Unix: a "\" in the name is a character (IsUnixZipName when written)
    bool UnixLink = false;  // read: an entry made on Unix whose mode is a symbolic link (its data the target)
    // CRC-32 of the entry's data as stored (deflated, encrypted), when this writer made or checked
    // it: a later run can check an entry it takes over without unpacking it. Other readers skip
    // the block. Not kept for a stored entry without encryption, whose CRC already says it.
    std::optional<quint32> StoredCrc;

    // The central directory record of this entry (zip64, AES and encrypted-name blocks as the
    // fields ask).
    [[nodiscard]] QByteArray CentralRecord() const;

private:
    TPkHeader() = default;
};

} // namespace kv
