/*
 * Answers questions about stored copies and zip files, and deletes, copies or renames an archive
 * with its segments. Work on a split archive starts at its last part: the end record there gives
 * the number of segments, and ZipSegmentName makes a file name from each index. segmentCount
 * reports a part that cannot be opened as a Windows code, which the whole-archive routines return;
 * GetZipSegmentCount turns the same code into an EZipError. The whole-archive routines handle the
 * last part after its segments, so the count stays readable until then. The name routines convert
 * text and bytes through fixed tables.
 */
#include "copyengine/ArchiveFiles.h"

#include "copyengine/ZipFormat.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>

namespace kv {

namespace {

// Code page 437 codes of the Windows-1252 characters 128..255; 32 = no equivalent. 167 (§) and
// 182 (¶) go to the control codes 21 and 20 that code page 437 shows as those signs.
const quint8 kAnsiToOem[128] = {
     32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,
     32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,
     32, 173, 155, 156,  32, 157,  32,  21,  32,  32,  32, 174, 170,  32,  32,  32,
    248, 241, 253,  32,  32, 230,  20,  32,  32,  32,  32, 175, 172, 171,  32, 168,
     32,  32,  32,  32, 142, 143, 146, 128,  32, 144,  32,  32,  32,  32,  32,  32,
     32, 165,  32,  32,  32,  32, 153,  32,  32,  32,  32,  32, 154,  32,  32, 225,
    133,  32, 131,  32, 132, 134, 145, 135, 138, 130, 136, 137, 141, 161, 140, 139,
     32, 164, 149, 162, 147,  32, 148, 246,  32, 151, 163, 150, 129,  32,  32, 152,
};

// Windows-1252 codes of the code page 437 characters 128..255; 215 (×) = no equivalent.
const quint8 kOemToAnsi[128] = {
    199, 252, 233, 226, 228, 224, 229, 231, 234, 235, 232, 239, 238, 236, 196, 197,
    201, 230, 198, 244, 246, 242, 251, 249, 255, 214, 220, 162, 163, 165, 215, 215,
    225, 237, 243, 250, 241, 209, 215, 215, 191, 215, 172, 189, 188, 161, 171, 187,
    215, 215, 215, 166, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215,
    215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215,
    215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215, 215,
    215, 223, 215, 215, 215, 215, 181, 215, 215, 215, 215, 215, 215, 215, 215, 215,
    215, 177, 215, 215, 182, 167, 247, 215, 176, 215, 183, 215, 215, 178, 215, 160,
};

// Windows-1252 bytes 0x80..0x9F; the five unassigned ones keep their C1 value.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// ext must be given in lower case and with its dot, since only the file's side is lowered. The
// last dot decides: "A.tar.GZ" gives ".gz".
bool hasExtension(const QString &fileName, QLatin1StringView ext)
{
    // Without the folders, a dot in a folder name cannot pass for the start of an extension.
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.mid(dot).toLower() == ext;
}

// Reads count bytes at offset; nullopt when the device has fewer.
std::optional<QByteArray> readAt(QIODevice *device, qint64 offset, qint64 count)
{
    // Callers subtract record sizes from the file size, so a file shorter than the record arrives
    // here as a negative offset.
    if (offset < 0 || !device->seek(offset))
        return std::nullopt;
    return ReadZipBytes(device, count);
}

// End record at size - 22, and the zip64 end record when the end record defers to it.
struct ZipEnd {
    TEndOfCentralDir end;
    // Both stay empty when the end record needs no zip64 data, and also when that data cannot be
    // read; callers that care ask needsZip64() again to tell the two apart.
    std::optional<TZip64Locator> locator;
    std::optional<TZip64EndRecord> end64;
};

std::optional<ZipEnd> readZipEnd(QIODevice *device)
{
    const qint64 size = device->size();
    // The record is looked for at this one place, without a search backwards, so an archive with a
    // trailing comment counts as having no end record.
    const auto bytes = readAt(device, size - TEndOfCentralDir::Size, TEndOfCentralDir::Size);
    if (!bytes)
        return std::nullopt;
    const auto end = TEndOfCentralDir::read(*bytes);
    if (!end)
        return std::nullopt;
    ZipEnd result{*end, std::nullopt, std::nullopt};
    if (!end->needsZip64())
        return result;
    // The locator stands directly before the end record: in a file of 1000 bytes the end record
    // starts at 978 and the 20-byte locator at 958.
    if (const auto loc = readAt(device, size - TEndOfCentralDir::Size - TZip64Locator::Size,
                                TZip64Locator::Size))
        result.locator = TZip64Locator::read(*loc);
    if (result.locator) {
        // An offset of 2^63 or more turns negative in the cast and is refused by readAt.
        if (const auto rec = readAt(device, qint64(result.locator->endRecordOffset), TZip64EndRecord::Size))
            result.end64 = TZip64EndRecord::read(*rec);
    }
    return result;
}

bool fileExists(const QString &name)
{
    return QFileInfo(name).exists(); // follows links
}

// The most segments a split archive can have (the disk numbers of the end record are 16-bit).
constexpr qint64 MaxSegments = 65535;

// Opens an archive part for reading: 0, or the Windows code of the failure.
int openPart(QFile &f)
{
    // Cleared first, so that an error left by an earlier call is not taken for the reason of this
    // failure.
    errno = 0;
    if (f.open(QIODevice::ReadOnly))
        return ERROR_SUCCESS;
    const int code = lastWinError();
    // A failed open must not return 0, which callers read as success; without a known reason it
    // counts as access denied.
    return code != ERROR_SUCCESS ? code : ERROR_ACCESS_DENIED;
}

[[noreturn]] void throwOpenError(const QString &name, int code)
{
    throw EZipError(QStringLiteral("Error opening \"%1\"").arg(name), 0x100 | 2,
                    SystemErrorMessage(code));
}

// GetZipSegmentCount, with the open failure as a Windows code: the whole-archive routines return
// it, so an unreadable last part never has its segments left behind unnoticed.
int segmentCount(const QString &FileName, int &Count)
{
    Count = 0;
    QFile f(FileName);
    // A missing file and a file without an end record both give 0 segments and success; only a
    // file that exists but cannot be opened is an error.
    if (!f.exists())
        return ERROR_SUCCESS;
    if (const int code = openPart(f))
        return code;
    const auto end = readZipEnd(&f);
    if (!end)
        return ERROR_SUCCESS;
    if (end->end.needsZip64()) {
        // A damaged locator must not send the whole-archive routines through billions of names.
        const qint64 disks = end->locator ? qint64(end->locator->totalDisks) : 1;
        // The locator counts all disks, the result only those before the last part: 3 disks give 2
        // segments. A stored 0 would give -1 and is raised to 0.
        Count = int(std::clamp<qint64>(disks - 1, 0, MaxSegments));
        return ERROR_SUCCESS;
    }
    // Disk numbers start at 0, so the number of the last disk is also the count of segments before
    // it: x.z01, x.z02 and x.zip give 2.
    Count = end->end.thisDisk;
    return ERROR_SUCCESS;
}

} // namespace

bool IsGzFile(const QString &FileName) { return hasExtension(FileName, QLatin1StringView(".gz")); }
bool IsGzeFile(const QString &FileName) { return hasExtension(FileName, QLatin1StringView(".gze")); }
bool IsEncFile(const QString &FileName) { return hasExtension(FileName, QLatin1StringView(".enc")); }
bool IsZipFile(const QString &FileName) { return hasExtension(FileName, QLatin1StringView(".zip")); }

const quint8 *AnsiToOemTable() { return kAnsiToOem; }
const quint8 *OemToAnsiTable() { return kOemToAnsi; }

bool IsAnsiName(const QString &Name)
{
    for (QChar c : Name) {
        if (c.unicode() >= 0x100)
            return false;
    }
    return true;
}

bool IsOemName(const QString &Name)
{
    for (QChar c : Name) {
        const char16_t u = c.unicode();
        if (u >= 0x100)
            return false;
        // The limit of 32 refuses characters without an equivalent and also § and ¶, whose codes
        // 21 and 20 are control codes. é (U+00E9) passes, as its entry is 130.
        if (u >= 0x80 && kAnsiToOem[u - 0x80] <= 32)
            return false;
    }
    return true;
}

QByteArray AnsiToOemName(const QByteArray &Name)
{
    QByteArray out = Name;
    for (char &c : out) {
        // The length stays the same; a byte without an equivalent becomes a space, so the way back
        // restores the name only if IsOemName held for it.
        if (quint8(c) >= 0x80)
            c = char(kAnsiToOem[quint8(c) - 0x80]);
    }
    return out;
}

QByteArray OemToAnsiName(const QByteArray &Name)
{
    QByteArray out = Name;
    for (char &c : out) {
        const quint8 b = quint8(c);
        if (b >= 0x80)
            c = char(kOemToAnsi[b - 0x80]);
        else if (b == 20)
            c = char(182);
        else if (b == 21)
            c = char(167);
    }
    return out;
}

QByteArray ToAnsi(const QString &Text)
{
    QByteArray out;
    out.reserve(Text.size());
    for (QChar ch : Text) {
        const char16_t u = ch.unicode();
        // These ranges have the same codes in Unicode and Windows-1252. Only 0x80..0x9F differ and
        // need the search below, where U+20AC (€) is found at index 0 and becomes 0x80.
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            out.append(char(u));
            continue;
        }
        // Each UTF-16 unit is converted by itself, so a character stored as a surrogate pair
        // becomes two question marks.
        char b = '?';
        for (int i = 0; i < 32; ++i) {
            if (kCp1252High[i] == u) {
                b = char(0x80 + i);
                break;
            }
        }
        out.append(b);
    }
    return out;
}

QString FromAnsi(const QByteArray &Bytes)
{
    QString out;
    out.reserve(Bytes.size());
    for (char c : Bytes) {
        const quint8 b = quint8(c);
        // The table has no value twice, so ToAnsi turns the result back into the same bytes.
        out.append(b >= 0x80 && b < 0xA0 ? QChar(kCp1252High[b - 0x80]) : QChar(b));
    }
    return out;
}

// ---- readers ---------------------------------------------------------------------------------

bool ReadZipLocalHeader(QIODevice *Stream, TZipFileInfo &Info)
{
    const auto fixed = ReadZipBytes(Stream, TLocalFileHeader::FixedSize);
    if (!fixed)
        return false;
    quint16 nameLength = 0, extraLength = 0;
    const auto h = TLocalFileHeader::readFixed(*fixed, nameLength, extraLength);
    if (!h)
        return false;
    const auto name = ReadZipBytes(Stream, nameLength);
    const auto extra = ReadZipBytes(Stream, extraLength);
    if (!name || !extra)
        return false;
    // Filled apart from the caller's Info, which is assigned only after the whole header has been
    // accepted; a failure leaves it unchanged, though the stream has moved on.
    TZipFileInfo info;
    info.Flag = h->flags;
    info.Method = h->method;
    info.TimeStamp = h->timeStamp;
    info.Crc = h->crc;
    info.CSize = h->compressedSize;
    info.USize = h->uncompressedSize;
    info.KeyMode = 0;
    bool unicodeBlock = false;
    for (const ZipExtraBlock &b : ParseZipExtra(*extra)) {
        unicodeBlock = unicodeBlock || b.id == ZipExtraUnicodePath;
        if (b.id == ZipExtraZip64) {
            LEReader r(b.data);
            // The zip64 block holds only the sizes that the header marks with Zip32Max,
            // uncompressed before compressed. If only the compressed size is marked, it is
            // therefore the first value in the block.
            if (h->uncompressedSize == Zip32Max) {
                const quint64 v = r.u64();
                if (r.ok())
                    info.USize = qint64(v);
            }
            if (h->compressedSize == Zip32Max && r.remaining() >= 8)
                info.CSize = qint64(r.u64());
            // A size of 2^63 or more is no size (read as a negative number it would lift every cap).
            if (info.USize < 0 || info.CSize < 0)
                return false;
        } else if (b.id == ZipExtraAes) {
            if (const auto aes = TPKExtraEncField::readData(b.data))
                info.KeyMode = aes->Mode;
        }
    }
    // Decoded after the loop because the choice of code page depends on whether a Unicode path
    // block was among the extra data.
    info.Filename = DecodeZipName(*name, h->flags, LocalZipNameMadeBy(*name, h->flags, unicodeBlock));
    Info = info;
    return true;
}

qint64 GetZipEntryCount(QIODevice *Stream)
{
    const auto end = readZipEnd(Stream);
    if (!end)
        return -1;
    qint64 count = end->end.totalEntries;
    if (end->end.needsZip64()) {
        // Without the zip64 record the true count is unknown, and the 16-bit field of the end
        // record may hold just a marker.
        if (!end->end64)
            return -1;
        count = qint64(end->end64->totalEntries);
    }
    Stream->seek(0);
    return count;
}

bool GetZipCryptInfo(const QString &FileName, int &KeyMode)
{
    // Stays -1 when no local header can be read. The return value is false then too, so only
    // KeyMode tells that case from an archive with plain names.
    KeyMode = -1;
    // The first entry of a split archive lies in its first segment, not in the file that carries
    // the archive's name.
    const QString first = GetZipSegmentCount(FileName) > 0 ? ZipSegmentName(FileName, 0) : FileName;
    QFile f(first);
    if (const int code = openPart(f))
        throwOpenError(first, code);
    const auto marker = ReadZipBytes(&f, 4);
    // A split archive can begin with a 4-byte marker before the first local header. If other bytes
    // are found, they belong to the header and are read again.
    if (!marker || LEReader(*marker).u32() != ZipSpanningMarker)
        f.seek(0);
    TZipFileInfo info;
    if (!ReadZipLocalHeader(&f, info))
        return false;
    KeyMode = info.KeyMode;
    return (info.Flag & ZipFlagEncryptedName) != 0;
}

int GetZipSegmentCount(const QString &FileName)
{
    int count = 0;
    if (const int code = segmentCount(FileName, count))
        throwOpenError(FileName, code);
    return count;
}

qint64 GetZipArchiveSize(const QString &FileName)
{
    if (!fileExists(FileName))
        return 0;
    qint64 total = 0;
    const int segments = GetZipSegmentCount(FileName);
    // A missing segment adds 0, since QFileInfo gives that size for a file that does not exist.
    for (int i = 0; i < segments; ++i)
        total += QFileInfo(ZipSegmentName(FileName, i)).size();
    return total + QFileInfo(FileName).size();
}

QString ZipSegmentName(const QString &FileName, int Index)
{
    const QString ext = QStringLiteral("z%1").arg(Index + 1, 2, 10, QLatin1Char('0'));
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = FileName.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: "/a.b/x" has no extension to replace and
    // becomes "/a.b/x.z01".
    const QString base = dot > slash ? FileName.left(dot) : FileName;
    return base + QLatin1Char('.') + ext;
}

// ---- whole archives ------------------------------------------------------------------------------

namespace {

// One part of a whole-archive copy: through a temporary file renamed over the destination, so a
// failure leaves an existing destination as it was.
int copyPart(const QString &from, const QString &to)
{
    constexpr int CopyBufferSize = 262144;
    try {
        const qint32 attr = XlFileGetAttr(from);
        CopyFileWithAttributes(from, to, attr < 0 ? -1 : attr, CopyBufferSize);
        return ERROR_SUCCESS;
    } catch (const EInOutError &e) {
        // An exception without a code still has to come out as a failure, so 0 is replaced.
        return e.ErrorCode != ERROR_SUCCESS ? e.ErrorCode : ERROR_GEN_FAILURE;
    }
}

} // namespace

int DeleteZipArchive(const QString &FileName, int SegCount)
{
    if (!fileExists(FileName))
        return ERROR_SUCCESS;
    int count = SegCount;
    // A count given by the caller is used as it is, and the archive is then not opened. Otherwise
    // it is read before the first file is deleted.
    if (count < 0) {
        if (const int rc = segmentCount(FileName, count))
            return rc;
    }
    for (int i = 0; i < count; ++i) {
        if (const int rc = XlDeleteExistingFile(ZipSegmentName(FileName, i), false))
            return rc;
    }
    // Deleted last because it holds the segment count: after a failure at a segment, the count can
    // still be read from it.
    return XlDeleteExistingFile(FileName, false);
}

int CopyZipArchive(const QString &FileName, const QString &NewName)
{
    if (!fileExists(FileName))
        return ERROR_FILE_NOT_FOUND;
    int count = 0;
    if (const int rc = segmentCount(FileName, count))
        return rc;
    // Segments already copied stay at the destination when a later part fails.
    for (int i = 0; i < count; ++i) {
        if (const int rc = copyPart(ZipSegmentName(FileName, i), ZipSegmentName(NewName, i)))
            return rc;
    }
    return copyPart(FileName, NewName);
}

int RenameZipArchive(const QString &FileName, const QString &NewName, int RetrySecs)
{
    if (!fileExists(FileName))
        return ERROR_FILE_NOT_FOUND;
    // 26 attempts have 25 waits between them, which add up to RetrySecs: 5 seconds give 25 waits
    // of 200 ms. With 0 each part is tried once.
    const int delayMs = RetrySecs > 0 ? RetrySecs * 1000 / 25 : 0;
    constexpr int MaxAttempts = 26;
    // Kept outside the lambda so that all parts draw on one budget, successful renames included:
    // if the first part takes 4 attempts, 22 are left for the rest.
    int attempts = 0;
    auto movePart = [&](const QString &from, const QString &to) {
        int rc = ERROR_SUCCESS;
        for (;;) {
            ++attempts;
            rc = XlRenameFile(from, to);
            // The budget is looked at only after a failure, so an archive of more than 26 parts is
            // still renamed completely if each rename succeeds.
            if (rc == ERROR_SUCCESS || delayMs == 0 || attempts >= MaxAttempts)
                return rc;
            QThread::msleep(delayMs);
        }
    };
    int count = 0;
    if (const int rc = segmentCount(FileName, count))
        return rc;
    for (int i = 0; i < count; ++i) {
        if (const int rc = movePart(ZipSegmentName(FileName, i), ZipSegmentName(NewName, i)))
            return rc;
    }
    return movePart(FileName, NewName);
}

} // namespace kv
