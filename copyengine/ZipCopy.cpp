/*
 * Packs one file into a zip archive of its own, checks the result and unpacks it again. ZipFile
 * writes a local header whose CRC and sizes are still open, streams the data through PackStream,
 * patches the header and appends the central directory and end records. FCrc and UTotal are the
 * shared running totals: the writer patches from them, while verification and extraction compare
 * them with the header, so each clears or remembers them before it reads. GetZipFileInfo only
 * looks at an archive's entry count and first local header to tell a copy of ours from another
 * zip.
 */
#include "copyengine/ZipCopy.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipFormat.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"

#include <QDateTime>
#include <QFileInfo>

namespace kv {

namespace {

constexpr int ecZipWrite = feWrite;                                // 5

constexpr qint64 AesSmallSource = 20;           // below: AE-2 (no CRC, which would leak the data)
constexpr qint64 FourGiB = 0x100000000LL;
// 1980-01-01 00:00, for times the DOS format cannot hold.
constexpr quint32 DosEpoch = 0x00210000;

// The local header of the first entry as the extraction needs it: the common fields, plus the
// AES block's version and actual method (ReadZipLocalHeader gives only the strength).
struct EntryHeader {
    TZipFileInfo Info;
    // Tells AES entries from traditional zip encryption: both set ZipFlagEncrypted, but only AES
    // entries carry the extra block.
    bool HasAes = false;
    quint16 AesVersion = 0;
    quint16 AesMethod = ZipMethodDeflate;
};

// Goes over the header twice: ReadZipLocalHeader parses it, then a second pass from its start
// fetches the raw extra field for the AES block. The stream must be seekable. On success it stands
// at the first data byte again, where the callers start reading; after false its position means
// nothing.
bool readEntryHeader(QIODevice *Stream, EntryHeader &Entry)
{
    const qint64 start = Stream->pos();
    if (!ReadZipLocalHeader(Stream, Entry.Info))
        return false;
    const qint64 dataStart = Stream->pos();
    if (!Stream->seek(start))
        return false;
    const auto fixed = ReadZipBytes(Stream, TLocalFileHeader::FixedSize);
    quint16 nameLength = 0, extraLength = 0;
    // The extra field follows the name: with the header at 0 and a 10 byte name it starts at 30 +
    // 10 = 40.
    if (!fixed || !TLocalFileHeader::readFixed(*fixed, nameLength, extraLength) || !Stream->seek(start + TLocalFileHeader::FixedSize + nameLength))
        return false;
    const auto extra = ReadZipBytes(Stream, extraLength);
    if (!extra)
        return false;
    for (const ZipExtraBlock &b : ParseZipExtra(*extra)) {
        if (b.id != ZipExtraAes)
            continue;
        // A block too short for its fields is passed over and HasAes stays false, which
        // UnzipStreamEx answers with ecDecrypt.
        if (const auto aes = TPKExtraEncField::readData(b.data)) {
            Entry.HasAes = true;
            Entry.AesVersion = aes->Version;
            Entry.AesMethod = aes->Method;
        }
    }
    return Stream->seek(dataStart);
}

} // namespace

// ---- Writer ---------------------------------------------------------------------------------

int TGZipThread::ZipFile(bool Compress)
{
    // Returns 0 or the first error code. The patch offsets below are absolute and the directory
    // records the local header at 0, so the destination must be empty, positioned at its start and
    // seekable.
    QIODevice *source = sSource.get();
    QIODevice *dest = sDest.get();
    const qint64 size = SourceFileData.FileSize;
    const bool aes = FCrypting != nullptr;
    // Decided from the source size before packing, because the room for 64-bit sizes has to be
    // reserved in the header. The threshold lies 16 MiB below 4 GiB, a margin for data that grows
    // when packed.
    const bool zip64 = size > ZipLocalZip64Threshold;
    const bool small = size < AesSmallSource;
    const bool ae2 = aes && small;

    quint32 attr = SourceFileData.FileAttr & 0xFFFF;
    if (FResetArchive)
        attr &= ~FILE_ATTRIBUTE_ARCHIVE;
    const qint32 dosTime = FileTimeToLocalDosDateTime(SourceFileData.TimeStamps.LastWriteTime);

    TLocalFileHeader local;
    local.versionNeeded = aes ? ZipVersionAes : zip64 ? ZipVersionZip64 : ZipVersionDefault;
    local.flags = ZipFlagZipCopy;
    const QString entryName = QFileInfo(SourceName).fileName();
    const bool rawName = IsRawZipName(entryName);
    const bool unixName = IsUnixZipName(entryName);
    // EncodeZipName sets or clears the UTF-8 bit in local.flags; the central header copies the
    // flags later, so both headers describe the name alike.
    local.name = EncodeZipName(entryName, local.flags);
    if (aes)
        local.flags |= ZipFlagEncrypted;
    local.method = aes ? ZipMethodAes : (size > 0 && Compress) ? ZipMethodDeflate : ZipMethodStored;
    if (local.method == ZipMethodDeflate)
        local.flags |= ZipFlagDeflateNormal;
    local.timeStamp = dosTime == -1 ? DosEpoch : quint32(dosTime);
    // Zip32Max in both fields sends a reader to the zip64 block and stays there; the zeros are
    // overwritten once the sizes are known.
    local.compressedSize = local.uncompressedSize = zip64 ? Zip32Max : 0;
    TPKExtraEncField aesBlock;
    aesBlock.Version = ae2 ? 2 : 1;
    aesBlock.Mode = aes ? quint8(FCrypting->KeyMode()) : 0;
    aesBlock.Method = size > 0 ? ZipMethodDeflate : ZipMethodStored;
    if (zip64)
        local.extra += TZip64LocalExtra().write();
    if (aes)
        local.extra += aesBlock.write();
    // After the zip64 block, whose place the size patch relies on.
    if (!rawName)
        local.extra += UnicodePathExtra(local.name, local.flags, local.extra.size());

    // Every record is written whole or the copy fails: a short write would leave an archive that
    // no reader can walk.
    auto writeRecord = [&](const QByteArray &record) {
        return writeBlock(dest, record.constData(), record.size(), ecZipWrite) ? ecZipWrite : 0;
    };
    auto patch = [&](qint64 offset, const QByteArray &bytes) {
        return patchDestination(dest, offset, bytes) ? ecZipWrite : 0;
    };
    if (const int code = writeRecord(local.write()))
        return code;

    // With AES the data is always compressed (the AES block says how).
    if (const int code = PackStream(source, aes || Compress))
        return code;

    const quint32 crc = ae2 ? 0 : FCrc;
    if (!ae2) {
        // Offset 14 is the CRC field: signature 4, version 2, flags 2, method 2, time 4. With AE-2
        // the field keeps its 0.
        if (const int code = patch(14, LEWriter().u32(crc).data()))
            return code;
    }
    int code = 0;
    // The + 4 steps over the zip64 block's id and size to its two values: with an 8 byte name that
    // is 30 + 8 + 4 = 42. The block holds the uncompressed size first, whereas the 32-bit fields
    // at 18 and 22 hold the compressed size first.
    if (zip64)
        code = patch(TLocalFileHeader::FixedSize + local.name.size() + 4,
                     LEWriter().u64(quint64(UTotal)).u64(quint64(CTotal)).data());
    else
        code = patch(18, LEWriter().u32(quint32(CTotal)).u32(quint32(UTotal)).data());
    if (code)
        return code;

    // Taken as the start of the directory, so patching must have left the position at the end of
    // the data.
    const qint64 directoryOffset = dest->pos();
    TCentralDirHeader central;
    central.versionNeeded = local.versionNeeded;
    central.versionMadeBy = ZipMadeBy(local.versionNeeded, unixName);
    central.flags = local.flags;
    central.method = local.method;
    central.timeStamp = local.timeStamp;
    central.crc = crc;
    // 0xFFFFFFFF itself means "see the zip64 block", so it goes there too.
    central.compressedSize = CTotal >= qint64(Zip32Max) ? Zip32Max : quint32(CTotal);
    central.uncompressedSize = UTotal >= qint64(Zip32Max) ? Zip32Max : quint32(UTotal);
    central.externalAttributes = ZipExternalAttributes(quint16(attr), unixName);
    central.localHeaderOffset = 0;
    central.name = local.name;
    if (zip64) {
        // The helper returns only values that do not fit 32 bits. A source of 0xFF800000 bytes is
        // above the threshold yet fits, so when the packed size fits too, an empty zip64 block is
        // written instead.
        const QByteArray block = MakeCentralZip64Extra(UTotal, CTotal, 0);
        central.extra += block.isEmpty() ? MakeZipExtra(ZipExtraZip64, {}) : block;
    }
    if (aes)
        central.extra += aesBlock.write();
    if (!rawName)
        central.extra += UnicodePathExtra(central.name, central.flags, central.extra.size());
    const QByteArray directory = central.write();
    if ((code = writeRecord(directory)))
        return code;

    const qint64 directoryEnd = dest->pos();
    TEndOfCentralDir end;
    end.entriesOnDisk = end.totalEntries = 1;
    end.directorySize = quint32(directory.size());
    // The directory starts before it ends, so an end below 4 GiB means that its offset fits 32
    // bits and the plain end record is enough.
    if (directoryEnd < FourGiB) {
        end.directoryOffset = quint32(directoryOffset);
        return writeRecord(end.write());
    }
    TZip64EndRecord end64;
    end64.entriesOnDisk = end64.totalEntries = 1;
    end64.directorySize = quint64(directory.size());
    end64.directoryOffset = quint64(directoryOffset);
    TZip64Locator locator;
    // The zip64 end record is written next, at directoryEnd. The order is fixed: zip64 end record,
    // locator, plain end record, since readers look for the locator directly before the plain one.
    locator.endRecordOffset = quint64(directoryEnd);
    locator.totalDisks = 1;
    end.directoryOffset = Zip32Max;
    if ((code = writeRecord(end64.write())) || (code = writeRecord(locator.write())))
        return code;
    return writeRecord(end.write());
}

int TGZipThread::VerifyZipFile()
{
    // Has to run while FCrc and UTotal still describe the source. The null destination below means
    // that the data is read and checked but not written. Once the stream is open, it is released
    // on each way out.
    if (const int code = OpenVerifyStream(destDataName()))
        return code;
    QIODevice *copy = sDest.get();
    const quint32 sourceCrc = FCrc;
    const qint64 sourceSize = UTotal;
    EntryHeader entry;
    if (!readEntryHeader(copy, entry)) {
        sDest.reset();
        return ecIllegalHeader;
    }
    const TZipFileInfo &info = entry.Info;
    FCrc = 0;
    UTotal = 0;
    int code = 0;
    if (FCrypting) {
        DoProgress(acVerify, -info.CSize, false);
        FCrypting->SetKeyMode(info.KeyMode);
        const TOpResult r = FCrypting->DecryptStreamEx(copy, nullptr, info.CSize, true, [this] { return IsUserBreak(); });
        code = r == orUserBreak ? ecUserBreak : r == orError ? ecVerify : 0;
        // The outcome rests on DecryptStreamEx alone here; the totals cleared above are put back
        // so that they describe the source again.
        UTotal = sourceSize;
        FCrc = sourceCrc;
    } else {
        DoProgress(acVerify, -info.USize, false);
        if (info.Method == ZipMethodDeflate)
            code = InflateStream(copy, nullptr, info.CSize, true, info.USize);
        else
            code = CopyStreamData(copy, nullptr, info.CSize, true);
        if (!code && (FCrc != info.Crc || UTotal != info.USize))
            code = ecVerify;
    }
    sDest.reset();
    return code;
}

// ---- Extraction -----------------------------------------------------------------------------

int TGUnZipThread::UnzipStreamEx(QIODevice *Source, QIODevice *Dest, quint32 &UnixTime)
{
    // Source must stand at the local header. UnixTime is set as soon as the header has been read,
    // even if the data fails later.
    EntryHeader entry;
    if (!readEntryHeader(Source, entry))
        return ecIllegalHeader;
    const TZipFileInfo &info = entry.Info;
    UnixTime = quint32(DosTimeToUnixTime(qint32(info.TimeStamp)));
    // The CRC of this entry alone (a continued CRC could never match the entry's).
    FCrc = 0;
    // UTotal is not cleared, so the size of this entry is a difference: 500 before and 800 after
    // means 300 bytes, to be compared with USize.
    const qint64 sizeBefore = UTotal;

    if (!(info.Flag & ZipFlagEncrypted)) {
        DoProgress(acUnCompress, -info.USize, false);
        int code = info.Method == ZipMethodDeflate ? InflateStream(Source, Dest, info.CSize, true, info.USize)
                                                     : CopyStreamData(Source, Dest, info.USize, true);
        if (!code && (FCrc != info.Crc || UTotal - sizeBefore != info.USize))
            code = ecRead;
        return code;
    }
    // Only WinZip AES entries can be read; traditional zip encryption is refused like a wrong
    // password.
    if (!FCrypting || !entry.HasAes)
        return ecDecrypt;
    FCrypting->SetKeyMode(info.KeyMode);
    // The header's method only says AES; how to unpack the decrypted data comes from the AES
    // block.
    int code = DecryptAndUnpack(Source, Dest, info.CSize, entry.AesMethod, info.USize);
    if (!code && UTotal - sizeBefore != info.USize)
        code = ecRead;
    // AE-1 keeps the CRC of the data: check it as well.
    if (!code && entry.AesVersion == 1 && FCrc != info.Crc)
        code = ecRead;
    return code;
}

int TGUnZipThread::UnzipStream(QIODevice *Source, QIODevice *Dest)
{
    quint32 time = 0;
    return UnzipStreamEx(Source, Dest, time);
}

// ---- TUnZipThread ---------------------------------------------------------------------------

TUnZipThread::TUnZipThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption,
                           bool ASuspend, int ABufSize, TThreadPriority APriority)
    : TGUnZipThread(ASourceName, ADestName, AEncryption, ASuspend, ABufSize, APriority)
{
}

void TUnZipThread::Execute()
{
    EndCopy(UnzipFile());
}

int TUnZipThread::UnzipFile()
{
    // A failure to open or unpack releases the streams before returning its code; FinishCopy is
    // reached only after the entry's checks have passed.
    if (const int code = OpenStreams()) {
        ReleaseStreams();
        return code;
    }
    if (const int code = UnzipStream(sSource.get(), sDest.get())) {
        ReleaseStreams();
        return code;
    }
    return FinishCopy(false, false, FCopyAcl);
}

// ---- Information ----------------------------------------------------------------------------

int GetZipFileInfo(const QString &FileName, TGzFileInfo &Info)
{
    const QString name = MakeLongPathName(FileName);
    if (!XlFileExists(name, true))
        return 2;
    // Stays 2 until the entry count and the first local header have both been read.
    int result = 2;
    try {
        ReadFileDevice file(name);
        // Stands in until a local header supplies the entry's own time.
        Info.UnixTime = quint32(QDateTime::currentSecsSinceEpoch());
        Info.Count = GetZipEntryCount(&file);
        TZipFileInfo entry;
        if (Info.Count > 0 && file.seek(0) && ReadZipLocalHeader(&file, entry)) {
            Info.Filename = entry.Filename;
            Info.UnixTime = quint32(DosTimeToUnixTime(qint32(entry.TimeStamp)));
            Info.Encrypted = entry.Flag & ZipFlagEncrypted;
            Info.CSize = entry.CSize;
            Info.USize = entry.USize;
            Info.EncMode = entry.KeyMode;
            // Both conditions are needed: an archive with the flag but two entries gives 1.
            result = (Info.Count == 1 && (entry.Flag & ZipFlagZipCopy)) ? 0 : 1;
            // A copy of ours holds the file's name without folders: a "/" read there was a "\" of
            // the name (earlier builds stored it so, and the local header does not say that the
            // entry was made on Unix).
            if (result == 0)
                Info.Filename.replace(u'/', u'\\');
        }
    } catch (const std::exception &) {
        // Info may be partly filled by now, so callers must go by the result.
        return 2;
    }
    // These are the attributes of the zip file itself, not those stored in the entry.
    if (result != 2)
        Info.Attr = quint16(XlFileGetAttr(name, false) & 0xFFFF);
    return result;
}

bool IsZipCopy(const QString &Name)
{
    TGzFileInfo info;
    return GetZipFileInfo(Name + QStringLiteral(".zip"), info) == 0;
}

} // namespace kv
