#include "copyengine/ZipRead.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/ExtFileStreams.h"
#include "copyengine/StreamDevices.h"
#include "copyengine/ZipThreads.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace kv {

namespace {

// Entries up to this stored size are read in the calling thread (runEntry).
constexpr qint64 SmallEntrySize = 256 * 1024;

// Codes of this unit (low byte = message index).
constexpr int codeRead = feError | feRead;                   // 260
constexpr int codeCreate = feError | feCreate;               // 257
constexpr int codeDecrypt = feError | feDecryption;          // 267
constexpr int codeNotFound = feError | feFileNotFound;       // 270
constexpr int codeExtract = feError | feExtract;             // 289
constexpr int codeRename = feError | feRenameTemporary;      // 291

QString readErrorMessage(const QString &zipName)
{
    return QStringLiteral("Error reading from \"%1\"").arg(zipName);
}

std::optional<QByteArray> readZipAt(QIODevice *device, qint64 pos, qint64 count)
{
    if (pos < 0 || count < 0 || pos > device->size() - count || !device->seek(pos))
        return std::nullopt;
    return ReadZipBytes(device, count);
}

QString givenUpText()
{
    return QStringLiteral("The archive was given up after a time-out");
}

QString unsupportedText(const TPkHeader &Header)
{
    if ((Header.GpFlag & ZipFlagEncrypted) && Header.CompMethod != ZipMethodAes)
        return QStringLiteral("The entry is encrypted with ZipCrypto, which is not supported (only AES)");
    const quint16 method = Header.CompMethod == ZipMethodAes ? Header.EncMeth : Header.CompMethod;
    return QStringLiteral("The entry's compression method %1 is not supported").arg(method);
}

// The data of one entry as the workers read it: the stream stands at the data, behind the
// local header; Info has the central record's sizes and CRC.
struct TEntryData {
    QIODevice *Source = nullptr;
    std::shared_ptr<SegmentChain> Chain; // data that runs on into the following segments
    TZipFileInfo Info;
};

// Opens the entry's data through Segment (a segment file by index; null when it cannot be
// opened). LastSegment: the index of the archive's last segment (0 for an archive in one file).
// Returns 0, or the low byte of the code with its text in ErrMsg: 34 a method or encryption not
// supported, 36 a segment missing, 4 a local header that is unreadable or disagrees with the
// central record.
int openEntryData(const TPkHeader &Header, int LastSegment, const std::function<QIODevice *(int)> &Segment,
                  TEntryData &Data, QString &ErrMsg)
{
    if (Header.ErrCode == feUnsupportedFormat) {
        ErrMsg = unsupportedText(Header);
        return feUnsupportedFormat;
    }
    const int first = LastSegment < 1 ? LastSegment : Header.Segment;
    QIODevice *stream = first > LastSegment ? nullptr : Segment(first);
    if (!stream)
        return feNextZipSegment;
    TZipFileInfo &info = Data.Info;
    if (Header.Offset > stream->size() || !stream->seek(Header.Offset) || !ReadZipLocalHeader(stream, info)) {
        ErrMsg = QStringLiteral("Invalid local header");
        return feRead;
    }
    // The checked central record bounds the entry: the local header must give the same sizes,
    // and the worker gets the central ones. With a data descriptor (flag bit 3) the local sizes
    // are not binding: a writer to a pipe leaves them 0 or gives only some of them.
    const bool sizesDeferred = info.Flag & ZipFlagDataDescriptor;
    if (!sizesDeferred && (info.CSize != Header.CSize || info.USize != Header.USize)) {
        ErrMsg = QStringLiteral("The sizes in the local header differ from those in the central directory");
        return feRead;
    }
    info.Crc = Header.CRC;
    info.CSize = Header.CSize;
    info.USize = Header.USize;

    // Entry data that runs on past the end of its segment is read through a chain of segments.
    Data.Source = stream;
    const qint64 dataPos = stream->pos();
    const qint64 segSize = stream->size();
    if (first < LastSegment && info.CSize > 0 && dataPos + info.CSize >= segSize) {
        std::vector<SegmentChain::Part> parts{{stream, dataPos, segSize - dataPos}};
        qint64 missing = info.CSize - (segSize - dataPos);
        for (int seg = first + 1; missing > 0; ++seg) {
            QIODevice *next = seg > LastSegment ? nullptr : Segment(seg);
            if (!next)
                return feNextZipSegment;
            const qint64 take = std::min(missing, next->size());
            parts.push_back({next, 0, take});
            missing -= take;
        }
        Data.Chain = std::make_shared<SegmentChain>(std::move(parts));
        Data.Source = Data.Chain.get();
    }
    return 0;
}

// ExtractToFile's target: a temporary file beside it, renamed over it by Commit. Raises
// EZipError for a name that leaves the destination folder and a file that cannot be made.
// TargetMissing: the caller knows nothing is at the name (ReplacingFile::assumeMissing).
std::shared_ptr<TWriteFileStream> createTarget(const QString &ZipName, const QString &DestFilename, FileIo &Io,
                                               bool TargetMissing)
{
    try {
        return std::make_shared<TWriteFileStream>(MakeLongPathName(DestFilename), true, FILE_FLAG_SEQUENTIAL_SCAN, 0, Io,
                                                  ReplacingFile::NewFile::Named, 0777, TargetMissing);
    } catch (const EWriteFileStreamError &e) {
        throw EZipError(readErrorMessage(ZipName), codeCreate, e.Message());
    }
}

void refuseLeavingName(const QString &ZipName, const TPkHeader &Header)
{
    const QString entryName = DecodeZipName(Header.FName, Header.GpFlag);
    if (TZipRead::EntryNameLeavesFolder(entryName))
        throw EZipError(readErrorMessage(ZipName), codeExtract,
                        QStringLiteral("The entry name \"%1\" leaves the destination folder").arg(entryName));
}

// The extracted data (the worker's Code, low byte) becomes the target: committed when Code is
// 0, else removed unless a worker given up still writes to it. Returns the final code (291 when
// the rename failed, with its text in Msg).
int commitTarget(TWriteFileStream &Out, int Code, QString &Msg, bool Abandoned)
{
    if (Code == 0) {
        if (const int err = Out.Commit()) {
            Msg = SysErrorText(err);
            return codeRename & 0xFF;
        }
    } else if (!Abandoned) {
        Out.Discard();
    } // else the abandoned worker still writes to it and removes its temporary file at its end
    return Code;
}

EZipError timeWarning(const QString &DestFilename, int Err)
{
    return EZipError(QStringLiteral("Error setting timestamps of \"%1\"").arg(DestFilename), feWarning | feTimestamp,
                     SysErrorText(Err));
}

EZipError attrWarning(const QString &DestFilename, int Err)
{
    return EZipError(QStringLiteral("Error setting attributes of \"%1\"").arg(DestFilename), feWarning | feAttributes,
                     SysErrorText(Err));
}

quint32 entryAttributes(const TPkHeader &Header, bool ResetArchiveBit)
{
    return ResetArchiveBit ? Header.Attr & ~quint32(FILE_ATTRIBUTE_ARCHIVE) : Header.Attr;
}

// The time stamp and attributes of an extracted file, set through its open descriptor before
// it takes the target's name: no look up of the name, and the time set where the name would
// lead (the file a link at it points to is the one written). The warning 527 or 518 that
// setEntryMetadata raises, for the caller to raise once the file is in place. Not for a device
// target (setEntryMetadata after the commit).
std::optional<EZipError> setStreamMetadata(TWriteFileStream &Out, const QString &DestFilename, const TPkHeader &Header,
                                           bool ResetArchiveBit)
{
    FILETIME utc;
    if (!DosDateTimeToFileTimeUtc(qint32(Header.TimeStamp), utc))
        return timeWarning(DestFilename, ERROR_INVALID_PARAMETER);
    if (const int err = Out.SetTimes(ZeroFileTime(), utc))
        return timeWarning(DestFilename, err);
    // After the time: the archive marker records the final one.
    if (const int err = Out.SetAttributes(entryAttributes(Header, ResetArchiveBit)))
        return attrWarning(DestFilename, err);
    return std::nullopt;
}

// The time stamp and attributes of an extracted file; raises the warnings 527 and 518.
void setEntryMetadata(const QString &DestFilename, const TPkHeader &Header, bool ResetArchiveBit)
{
    const QString dest = MakeLongPathName(DestFilename);
    if (const int err = SetFileDosDateTime(dest, qint32(Header.TimeStamp), true))
        throw timeWarning(DestFilename, err);
    if (const int err = XlFileSetAttr(dest, entryAttributes(Header, ResetArchiveBit)))
        throw attrWarning(DestFilename, err);
}

// The extracted data (the worker's Code) becomes the target with the entry's time stamp and
// attributes (see commitTarget). Raises EZipError for a failure (FileErrorIndexOf the code,
// with Failure's text) and the warnings 527 and 518.
template<typename TFailure>
void finishTarget(std::shared_ptr<TWriteFileStream> &Out, int Code, QString &Msg, bool Abandoned,
                  const QString &DestFilename, const TPkHeader &Header, bool ResetArchiveBit, const TFailure &Failure)
{
    const bool direct = Out->IsDirect();
    std::optional<EZipError> warning;
    if (Code == 0 && !direct)
        warning = setStreamMetadata(*Out, DestFilename, Header, ResetArchiveBit);
    Code = commitTarget(*Out, Code, Msg, Abandoned);
    Out.reset();
    if (Code)
        Failure(Code);
    if (warning)
        throw *warning;
    if (direct)
        setEntryMetadata(DestFilename, Header, ResetArchiveBit);
}

QString compareMessage(const QString &ZipName, const QString &RefFilename)
{
    return QStringLiteral("Error comparing file from \"%1\" to \"%2\"").arg(ZipName, QFileInfo(RefFilename).fileName());
}

// CompareToFile's reference, opened for reading. Raises EZipError 270 (missing) or 257.
std::unique_ptr<ReadFileDevice> openReference(const QString &ZipName, const QString &RefFilename, FileIo &Io)
{
    const QString ref = MakeLongPathName(RefFilename);
    if (IsMissingFile(ref))
        throw EZipError(compareMessage(ZipName, RefFilename), codeNotFound);
    try {
        return std::make_unique<ReadFileDevice>(ref, Io);
    } catch (const EInOutError &e) {
        throw EZipError(compareMessage(ZipName, RefFilename), codeCreate, e.message());
    }
}

// The entry's method and encryption are ones this reader unpacks.
bool entrySupported(quint16 Method, quint16 Flags, quint16 AesMethod)
{
    return (Method == ZipMethodStored || Method == ZipMethodDeflate || Method == ZipMethodAes)
           && (Method == ZipMethodAes) == bool(Flags & ZipFlagEncrypted)
           && (Method != ZipMethodAes || AesMethod == ZipMethodStored || AesMethod == ZipMethodDeflate);
}

// Directory failures that leave the entries readable by their local headers: no end record, an
// inconsistent or unreadable directory. Not a missing segment, a wrong password or a time-out.
bool directoryDamaged(const EZipError &Error)
{
    const int index = Error.ZipError() & 0xFF;
    return index == feZipSignature || index == feZipFormat || index == feRead;
}

QString quotedNames(const QStringList &Names)
{
    QStringList quoted;
    for (const QString &name : Names)
        quoted << u'"' + name + u'"';
    return quoted.join(QStringLiteral(", "));
}

} // namespace

// ---- TZipRead ------------------------------------------------------------------------------------

TZipRead::TZipRead(const QString &ZipName, const QByteArray &Password, int AKeyMode, int ABufSize, FileIo &io)
    : TZip(DeferOpen{}, ZipName, Password, AKeyMode, ABufSize, io)
{
    try {
        OpenArchiveStream(MakeLongPathName(ZipName), fmOpenRead | fmShareDenyWrite);
    } catch (const EInOutError &e) {
        throw EZipError(QStringLiteral("Error opening \"%1\"").arg(ZipName), 258, e.message());
    }
    m_remote = GetFileSystem(ZipName) == fsRemote;
}

TZipRead::~TZipRead()
{
    ClearFileList();
}

void TZipRead::ClearFileList()
{
    FileList.clear();
}

QString TZipRead::RelativeEntryName(const QString &Name)
{
    const QString n = RemoveDrive(Name);
    qsizetype lead = 0;
    while (lead < n.size() && n.at(lead) == QLatin1Char('/'))
        ++lead;
    return n.mid(lead);
}

bool TZipRead::EntryNameLeavesFolder(const QString &Name)
{
    // A "\" counts as a separator here even where it is a character of the name: a name that
    // would leave the folder on Windows is not extracted either.
    const QStringList parts = RelativeEntryName(Name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return std::any_of(parts.begin(), parts.end(), [](const QString &part) { return part == QLatin1String(".."); });
}

bool TZipRead::IsFolderEntry(const TZipEntry &Entry)
{
    return Entry.Name.endsWith(QLatin1Char('/')) || (Entry.Header.Attr & FILE_ATTRIBUTE_DIRECTORY);
}

void TZipRead::ReadDirectory(const TDirStat &Callback)
{
    if (m_abandoned)
        throw EZipError(readErrorMessage(ZName), feCopyTimeoutError, givenUpText());
    QIODevice *archive = FStream.get();
    const qint64 fileSize = archive ? archive->size() : -1;

    // The end record sits at the very end: an archive comment is not recognised.
    quint32 thisDisk = 0, dirDisk = 0;
    quint64 totalEntries = 0, entriesOnDisk = 0, dirOffset = 0, dirSize = 0;
    int code = 0;
    const auto endBytes = readZipAt(archive, fileSize - TEndOfCentralDir::Size, TEndOfCentralDir::Size);
    const auto end = endBytes ? TEndOfCentralDir::read(*endBytes) : std::nullopt;
    if (!end) {
        code = feZipSignature;
    } else if (end->needsZip64()) {
        const qint64 locatorPos = fileSize - TEndOfCentralDir::Size - TZip64Locator::Size;
        const auto locBytes = readZipAt(archive, locatorPos, TZip64Locator::Size);
        const auto locator = locBytes ? TZip64Locator::read(*locBytes) : std::nullopt;
        const auto end64Bytes = locator && locator->endRecordOffset <= quint64(fileSize)
                                    ? readZipAt(archive, qint64(locator->endRecordOffset), TZip64EndRecord::Size)
                                    : std::nullopt;
        const auto end64 = end64Bytes ? TZip64EndRecord::read(*end64Bytes) : std::nullopt;
        if (!end64) {
            code = feZipSignature;
        } else {
            thisDisk = end64->thisDisk;
            dirDisk = end64->directoryDisk;
            totalEntries = end64->totalEntries;
            entriesOnDisk = end64->entriesOnDisk;
            dirOffset = end64->directoryOffset;
            dirSize = end64->directorySize;
            // Values the 32-bit record does hold must agree with the zip64 record.
            if ((end->totalEntries != Zip16Max && end->totalEntries != totalEntries)
                || (end->entriesOnDisk != Zip16Max && end->entriesOnDisk != entriesOnDisk)
                || (end->directorySize != Zip32Max && end->directorySize != dirSize)
                || (end->directoryOffset != Zip32Max && end->directoryOffset != dirOffset))
                code = feZipFormat;
        }
    } else {
        thisDisk = end->thisDisk;
        dirDisk = end->directoryDisk;
        totalEntries = end->totalEntries;
        entriesOnDisk = end->entriesOnDisk;
        dirOffset = end->directoryOffset;
        dirSize = end->directorySize;
        if (dirDisk == thisDisk && qint64(dirOffset) != fileSize - TEndOfCentralDir::Size - qint64(end->directorySize))
            code = feZipFormat;
    }
    // Segment numbers are 16-bit in the entries, and the directory cannot begin after the last
    // segment.
    // An archive in one file holds all its entries on its only disk; the count cannot pass what
    // the directory's bytes can hold.
    if (code == 0
        && (thisDisk > Zip16Max || dirDisk > thisDisk || dirOffset > quint64(INT64_MAX)
            || entriesOnDisk > totalEntries || (thisDisk == 0 && entriesOnDisk != totalEntries)
            || totalEntries > dirSize / TCentralDirHeader::FixedSize || totalEntries > UINT32_MAX))
        code = feZipFormat;
    if (code) {
        ClearFileList();
        throw EZipError(readErrorMessage(ZName), FailureCode(FileErrorIndexOf(code)));
    }

    FNumSeg = int(thisDisk);
    FCurSeg = int(thisDisk);
    ClearFileList();

    int seg = int(dirDisk);
    QIODevice *stream = archive;
    if (seg != FCurSeg) {
        stream = nullptr;
        code = OpenSegment(seg, stream);
    }
    if (code == 0 && !stream->seek(qint64(dirOffset)))
        code = feRead;
    bod = qint64(dirOffset);

    bool nameFailed = false;
    quint64 dirBytes = 0;
    const quint32 count = quint32(totalEntries);
    // The list in one allocation, for no more records than the directory and the file can
    // hold (a damaged end record must not reserve more).
    if (code == 0 && fileSize > 0)
        FileList.reserve(size_t(std::min<quint64>({count, dirSize / TCentralDirHeader::FixedSize,
                                                   quint64(fileSize) / TCentralDirHeader::FixedSize})));
    for (quint32 i = 0; code == 0 && i < count; ++i) {
        // The directory may run on into the next segment (also when its first record did not
        // fit: the offset then equals the size of the segment it was meant to start in).
        if (stream->pos() >= stream->size()) {
            code = seg >= FCurSeg ? feNextZipSegment : NextSegment(seg, stream);
            if (code)
                break;
        }
        const auto fixed = ReadZipBytes(stream, TCentralDirHeader::FixedSize);
        if (!fixed) {
            code = feRead;
            break;
        }
        LEReader r(*fixed);
        if (r.u32() != TCentralDirHeader::Signature) {
            code = feZipSignature;
            break;
        }
        r.skip(6);
        const quint16 method = r.u16();
        r.skip(16);
        const quint16 nameLength = r.u16();
        const quint16 extraLength = r.u16();
        const quint16 commentLength = r.u16();
        // Name, extra field and (from other programs) a comment: at most 3 x 64 KiB.
        const auto rest = ReadZipBytes(stream, qint64(nameLength) + extraLength + commentLength);
        const auto rec = rest ? TCentralDirHeader::read(*fixed + *rest) : std::nullopt;
        if (!rec) {
            code = feRead;
            break;
        }
        dirBytes += quint64(TCentralDirHeader::FixedSize) + nameLength + extraLength + commentLength;

        QByteArray storedName = rec->name;
        qint64 usize = rec->uncompressedSize, csize = rec->compressedSize, offset = rec->localHeaderOffset;
        quint16 encVers = 0, encMode = 0, encMeth = 0;
        bool nameBlock = false;
        std::optional<quint32> storedCrc;
        for (const ZipExtraBlock &block : ParseZipExtra(rec->extra)) {
            if (block.id == ZipExtraStoredCrc) {
                LEReader crcBlock(block.data);
                if (block.data.size() == 5 && crcBlock.u8() == 1)
                    storedCrc = crcBlock.u32();
            } else if (block.id == ZipExtraZip64) {
                (void)ApplyCentralZip64Extra(block.data, usize, csize, offset);
            } else if (block.id == ZipExtraAes) {
                if (const auto aes = TPKExtraEncField::readData(block.data)) {
                    encVers = aes->Version;
                    encMode = aes->Mode;
                    encMeth = aes->Method;
                }
            } else if (block.id == ZipExtraEncryptedName && !nameBlock) {
                nameBlock = true;
                if (!FEncrypt || !(rec->flags & ZipFlagEncryptedName))
                    continue;
                // The name was encrypted with the strength of the entry's AES block (written before it).
                if (encMode >= 1 && encMode <= 3)
                    FEncryption->SetKeyMode(encMode);
                if (!DecryptZipName(block.data, storedName))
                    nameFailed = true;
            }
        }
        // The flag and the block go together: either one alone would let the entry come out
        // under its placeholder name.
        if (nameBlock != bool(rec->flags & ZipFlagEncryptedName))
            nameFailed = true;
        if (usize < 0 || csize < 0 || offset < 0) {
            code = feZipFormat;
            break;
        }

        // Unix archivers (Info-ZIP's zip among them, and this writer for names that are no
        // UTF-8) store the file system's bytes without flag bit 11; such names are read as those
        // bytes rather than as code page 437.
        const QString name = RelativeEntryName(DecodeZipName(storedName, rec->flags, rec->versionMadeBy));
        if (FOnReadDirStatus)
            FOnReadDirStatus(int(i), name);
        if (Callback)
            Callback(int(i), name);

        // An entry this reader cannot unpack is listed and refused alone when it is extracted.
        const bool supported = entrySupported(method, rec->flags, encMeth);
        const quint16 dirLength = quint16(TCentralDirHeader::FixedSize + nameLength + extraLength);
        FileList.push_back(TZipEntry{
            name,
            TPkHeader(storedName, QByteArray(), supported ? 0 : quint32(feUnsupportedFormat), dirLength, rec->timeStamp, rec->crc,
                      quint16(rec->externalAttributes), rec->versionNeeded, rec->flags, method, encVers, encMode,
                      encMeth, rec->diskNumberStart, offset, csize, usize)});
        // A copied entry keeps the bytes of a Unix name and the mark that says so.
        FileList.back().Header.RawName = !(rec->flags & ZipFlagUtf8) && (rec->versionMadeBy >> 8) == ZipHostUnix;
        FileList.back().Header.UnixName = (rec->versionMadeBy >> 8) == ZipHostUnix;
        FileList.back().Header.StoredCrc = storedCrc;
        FileList.back().Header.UnixLink =
            (rec->versionMadeBy >> 8) == ZipHostUnix && ((rec->externalAttributes >> 16) & 0170000) == 0120000;
    }
    if (stream != archive)
        ReleaseSegment(stream);

    // The records counted must fill the directory exactly: a lowered count would drop the last
    // entries without a word.
    if (code == 0 && dirBytes != dirSize)
        code = feZipFormat;
    if (code == 0 && nameFailed)
        code = feDecryption;
    if (code)
        throw EZipError(readErrorMessage(ZName), FailureCode(FileErrorIndexOf(code)));
}

QString TZipRecovery::Text(const QString &ZipName) const
{
    QString text = QStringLiteral("Damaged archive \"%1\": the central directory is missing or damaged; %2 complete entries "
                                  "were read from their local headers")
                       .arg(ZipName)
                       .arg(Complete);
    if (!Lost.isEmpty())
        text += QStringLiteral("; lost: %1 (cut short)").arg(quotedNames(Lost))
                + (TailLost ? QStringLiteral(" and any entries after it") : QString());
    else if (TailLost && LastComplete.isEmpty())
        text += QStringLiteral("; lost: every entry");
    else if (TailLost)
        text += QStringLiteral("; lost: any entries after \"%1\"").arg(LastComplete);
    else
        text += QStringLiteral("; no entry was lost");
    return text;
}

TZipRecovery TZipRead::ReadDirectoryOrRecover(const TDirStat &Callback)
{
    try {
        ReadDirectory(Callback);
        return {};
    } catch (const EZipError &e) {
        if (!directoryDamaged(e) || m_abandoned)
            throw;
        TZipRecovery result;
        if (!recoverEntries(result, Callback))
            throw;
        return result;
    }
}

bool TZipRead::localEntryName(const TLocalFileHeader &Local, QByteArray &StoredName, TPKExtraEncField &Aes, bool &HasAes)
{
    StoredName = Local.name;
    HasAes = false;
    bool nameBlock = false, decrypted = true;
    for (const ZipExtraBlock &block : ParseZipExtra(Local.extra)) {
        if (block.id == ZipExtraAes) {
            if (const auto aes = TPKExtraEncField::readData(block.data)) {
                Aes = *aes;
                HasAes = true;
            }
        } else if (block.id == ZipExtraEncryptedName && !nameBlock) {
            nameBlock = true;
            if (!FEncrypt || !(Local.flags & ZipFlagEncryptedName))
                continue;
            if (HasAes && Aes.Mode >= 1 && Aes.Mode <= 3)
                FEncryption->SetKeyMode(Aes.Mode);
            decrypted = DecryptZipName(block.data, StoredName);
        }
    }
    return decrypted && nameBlock == bool(Local.flags & ZipFlagEncryptedName);
}

bool TZipRead::recoverEntries(TZipRecovery &Result, const TDirStat &Callback)
{
    if (!FStream)
        return false;
    // A split archive: the segment files before this last one ("name.z01", ...) in turn, read
    // as one stream behind the spanning marker.
    int last = 0;
    while (QFileInfo::exists(ZipSegmentName(ZName, last)))
        ++last;
    FNumSeg = last;
    FCurSeg = last;
    std::vector<std::unique_ptr<QIODevice>> segments;
    std::vector<SegmentChain::Part> parts;
    std::vector<qint64> starts; // where each segment begins in the stream
    qint64 total = 0;
    for (int seg = 0; seg <= last; ++seg) {
        QIODevice *stream = nullptr;
        if (OpenSegment(seg, stream) != 0)
            return false;
        if (seg < last)
            segments.emplace_back(stream);
        else
            stream = FStream.get();
        starts.push_back(total);
        parts.push_back({stream, 0, stream->size()});
        total += stream->size();
    }
    std::unique_ptr<SegmentChain> chain = last > 0 ? std::make_unique<SegmentChain>(std::move(parts)) : nullptr;
    QIODevice *archive = chain ? static_cast<QIODevice *>(chain.get()) : FStream.get();
    const qint64 fileSize = archive->size();
    // The marker of a split archive (also of one whose parts all fit into one file) comes first.
    const auto marker = readZipAt(archive, 0, 4);
    const bool marked = marker && LEReader(*marker).u32() == ZipSpanningMarker;
    if (last > 0 && !marked)
        return false;
    qint64 pos = marked ? 4 : 0;
    const auto first = readZipAt(archive, pos, 4);
    if (!first || LEReader(*first).u32() != TLocalFileHeader::Signature)
        return false;
    ClearFileList();
    bod = 0;
    Result.Damaged = true;
    bool nameFailed = false;
    // Each step moves on by a whole header at least: the walk ends within the file.
    for (;;) {
        const auto signature = readZipAt(archive, pos, 4);
        const quint32 sig = signature ? LEReader(*signature).u32() : 0;
        // The directory begins: every entry lay before it.
        if (sig == TCentralDirHeader::Signature || sig == TEndOfCentralDir::Signature || sig == TZip64EndRecord::Signature)
            break;
        quint16 nameLength = 0, extraLength = 0;
        const auto fixed = sig == TLocalFileHeader::Signature ? readZipAt(archive, pos, TLocalFileHeader::FixedSize) : std::nullopt;
        auto local = fixed ? TLocalFileHeader::readFixed(*fixed, nameLength, extraLength) : std::nullopt;
        const auto name = local ? readZipAt(archive, pos + TLocalFileHeader::FixedSize, nameLength) : std::nullopt;
        if (!name) {
            Result.TailLost = true;
            break;
        }
        local->name = *name;
        const qint64 dataPos = pos + TLocalFileHeader::FixedSize + nameLength + extraLength;
        const auto extra = readZipAt(archive, pos + TLocalFileHeader::FixedSize + nameLength, extraLength);
        if (extra)
            local->extra = *extra;
        QByteArray storedName;
        TPKExtraEncField aes = TPKExtraEncField::Template();
        bool hasAes = false;
        // An entry cut short in its extra field keeps the name field's bytes (the placeholder of
        // an encrypted name).
        if (!localEntryName(*local, storedName, aes, hasAes) && extra)
            nameFailed = true;
        const QList<ZipExtraBlock> blocks = ParseZipExtra(local->extra);
        const bool unicodeBlock = std::any_of(blocks.begin(), blocks.end(),
                                              [](const ZipExtraBlock &b) { return b.id == ZipExtraUnicodePath; });
        // An extra field cut off may have held a Unicode Path block: a name that is not UTF-8 is
        // then read as code page 437.
        quint16 madeBy = LocalZipNameMadeBy(storedName, local->flags, unicodeBlock);
        if (madeBy != 0 && !extra && extraLength > 0 && holdsEscapedBytes(decodeFileName(storedName)))
            madeBy = 0;
        const QString entryName = RelativeEntryName(DecodeZipName(storedName, local->flags, madeBy));
        TZipFileInfo sizes;
        const bool sizesRead = extra && archive->seek(pos) && ReadZipLocalHeader(archive, sizes);
        // Sizes deferred to a data descriptor cannot bound the entry; nor can data past the end.
        if (!sizesRead || (local->flags & ZipFlagDataDescriptor) || sizes.CSize > fileSize - dataPos) {
            Result.Lost << entryName;
            Result.TailLost = true;
            break;
        }
        const int index = int(FileList.size());
        if (FOnReadDirStatus)
            FOnReadDirStatus(index, entryName);
        if (Callback)
            Callback(index, entryName);
        const quint16 encMode = hasAes ? aes.Mode : 0, encVers = hasAes ? aes.Version : 0, encMeth = hasAes ? aes.Method : 0;
        // The attributes live in the directory only: a folder by its name, else a plain file.
        const quint16 attr = entryName.endsWith(u'/') ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        // The segment the header begins in, and its place there.
        const int seg = int(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
        FileList.push_back(TZipEntry{
            entryName,
            TPkHeader(storedName, QByteArray(), entrySupported(local->method, local->flags, encMeth) ? 0 : quint32(feUnsupportedFormat),
                      quint16(TLocalFileHeader::FixedSize + nameLength + extraLength), local->timeStamp, local->crc, attr,
                      local->versionNeeded, local->flags, local->method, encVers, encMode, encMeth, quint16(seg),
                      pos - starts[size_t(seg)], sizes.CSize, sizes.USize)});
        FileList.back().Header.RawName = FileList.back().Header.UnixName = madeBy != 0;
        ++Result.Complete;
        Result.LastComplete = entryName;
        pos = dataPos + sizes.CSize;
    }
    if (nameFailed)
        throw EZipError(readErrorMessage(ZName), FailureCode(FileErrorIndexOf(feDecryption)));
    return true;
}

QString TZipRead::Filename(int Index) const
{
    if (Index < 0 || size_t(Index) >= FileList.size())
        return QString();
    return FileList[size_t(Index)].Name;
}

bool TZipRead::IsEncrypted(int Index) const
{
    if (Index < 0 || size_t(Index) >= FileList.size())
        return false;
    return FileList[size_t(Index)].Header.GpFlag & ZipFlagEncrypted;
}

int TZipRead::runEntry(const TPkHeader &Header, std::shared_ptr<QIODevice> Dest, std::unique_ptr<QIODevice> Reference,
                       TEncryption *Crypt, QString &ErrMsg)
{
    ErrMsg.clear();
    if (m_abandoned) {
        ErrMsg = givenUpText();
        return feCopyTimeout;
    }
    // Segment files opened here; the archive's own stream is never among them.
    std::vector<std::shared_ptr<QIODevice>> opened;
    auto openSegment = [&](int seg) -> QIODevice * {
        if (seg == FCurSeg)
            return FStream.get();
        QIODevice *s = nullptr;
        if (OpenSegment(seg, s) != 0 || !s)
            return nullptr;
        opened.emplace_back(s);
        return s;
    };
    TEntryData data;
    if (const int code = openEntryData(Header, FNumSeg, openSegment, data, ErrMsg))
        return code;
    const TZipFileInfo &info = data.Info;
    if (FEncrypt && Crypt && info.KeyMode >= 1 && info.KeyMode <= 3)
        Crypt->SetKeyMode(info.KeyMode);
    QIODevice *source = data.Source;
    const std::shared_ptr<SegmentChain> &chain = data.Chain;

    auto run = [&](auto &worker) -> int {
        // Other programs store what does not compress inside the AES stream: the entry's AES
        // block tells.
        if (Header.EncMode)
            worker->setAesMethod(Header.EncMeth);
        worker->setTempDir(fZipTmpDir);
        worker->setFileIo(fileIo());
        // The worker shares what it reads and writes (see GiveUpWorker for the rest).
        for (const std::shared_ptr<QIODevice> &segment : opened)
            worker->Keep(segment);
        worker->Keep(chain);
        worker->Keep(Dest);
        worker->setControl(m_control);
        if (!m_entryThread)
            m_entryThread = std::make_unique<JobWorker>();
        // A small entry from a local archive costs less than the hand-off to a thread: it is
        // read here when nobody watches the wait (no progress or time-out handler, which may
        // pause, cancel or give up from the waiting side). Archives on network shares keep the
        // thread.
        if (info.CSize <= SmallEntrySize && !m_remote && !FOnProgress && !FOnTimeout)
            worker->RunHere(*m_entryThread);
        else
            worker->Start(*m_entryThread);
        const bool done = worker->Done() || WaitForZipWorker(*worker, true);
        // A cancel ends the step that ran (or the next one, when it came between two).
        if (done && worker->isCancelled())
            m_control->Reset();
        if (done) {
            ErrMsg = worker->SysErrorMsg();
            return worker->ErrorCode() & 0xFF;
        }
        // The wait was given up: a worker stuck in a read (a dead network share) is cancelled
        // (a paused one let through its gate first) and, when it does not stop in time, left
        // to end on its own with everything it uses.
        m_abandoned = GiveUpWorker(worker);
        ErrMsg = QStringLiteral("Timeout error");
        return feCopyTimeout;
    };
    if (Reference) {
        auto worker = std::make_unique<TKeptWorker<TZipCompareThread>>(
            source, std::move(Reference), Crypt, info, false, true, FBufferSize, FPriority, FOnProgress);
        return run(worker);
    }
    auto worker = std::make_unique<TKeptWorker<TZipReadThread>>(source, Dest.get(), Crypt, info, false, true,
                                                                FBufferSize, FPriority, FOnProgress);
    return run(worker);
}

void TZipRead::ExtractToFile(int Index, const QString &DestFilename, bool ResetArchiveBit, bool TargetMissing)
{
    // Also without an entry list: nothing extracted is never a success.
    if (Index < 0 || size_t(Index) >= FileList.size())
        throw EZipError(readErrorMessage(ZName), codeRead);
    const TPkHeader &header = FileList[size_t(Index)].Header;
    if ((header.GpFlag & ZipFlagEncrypted) && !FEncrypt && header.ErrCode != feUnsupportedFormat)
        throw EZipError(readErrorMessage(ZName), codeDecrypt);
    ExtractToFile(header, DestFilename, ResetArchiveBit, TargetMissing);
}

void TZipRead::ExtractToFile(const TPkHeader &pkHeader, const QString &DestFilename, bool ResetArchiveBit,
                             bool TargetMissing)
{
    refuseLeavingName(ZName, pkHeader);
    // The entry goes to a temporary file renamed over the target: an existing target, read-only
    // or not, stays as it is until the extraction checked out.
    std::shared_ptr<TWriteFileStream> out = createTarget(ZName, DestFilename, fileIo(), TargetMissing);
    QString msg;
    const int code = runEntry(pkHeader, out, nullptr, FEncryption.get(), msg);
    finishTarget(out, code, msg, m_abandoned, DestFilename, pkHeader, ResetArchiveBit, [&](int Code) {
        FErrorFlag = Code == feWrite || Code == feLowDiskSpace || Code == feCopyTimeout;
        throw EZipError(readErrorMessage(ZName), FailureCode(FileErrorIndexOf(Code)), msg);
    });
}

bool TZipRead::ExtractToStream(int Index, QIODevice *sDest)
{
    if (Index < 0 || size_t(Index) >= FileList.size() || !sDest)
        return false;
    QString msg;
    const auto lent = std::make_shared<LentStream>(sDest);
    const int code = runEntry(FileList[size_t(Index)].Header, lent, nullptr, nullptr, msg);
    // sDest stays the caller's: a worker abandoned after a time-out never reaches it again.
    lent->cut(ZipWorkerGraceMs);
    if (code == feCopyTimeout)
        FErrorFlag = true;
    if (code)
        throw EZipError(QStringLiteral("Error extracting from \"%1\"").arg(ZName), FailureCode(FileErrorIndexOf(code)), msg);
    sDest->seek(0);
    return true;
}

bool TZipRead::ExtractToStream(const QString &Filename, QIODevice *sDest)
{
    for (size_t i = 0; i < FileList.size(); ++i) {
        if (FileList[i].Name.compare(Filename, Qt::CaseInsensitive) == 0)
            return ExtractToStream(int(i), sDest);
    }
    return false;
}

void TZipRead::CompareToFile(int Index, const QString &DestFilename)
{
    if (Index < 0 || size_t(Index) >= FileList.size())
        return;
    const TPkHeader &header = FileList[size_t(Index)].Header;
    if ((header.GpFlag & ZipFlagEncrypted) && !FEncrypt && header.ErrCode != feUnsupportedFormat)
        throw EZipError(readErrorMessage(ZName), codeDecrypt);
    CompareToFile(header, DestFilename);
}

void TZipRead::CompareToFile(const TPkHeader &pkHeader, const QString &RefFilename)
{
    std::unique_ptr<ReadFileDevice> reference;
    try {
        reference = openReference(ZName, RefFilename, fileIo());
    } catch (const EZipError &) {
        FErrorFlag = false;
        throw;
    }
    QString msg;
    const int code = runEntry(pkHeader, nullptr, std::move(reference), FEncryption.get(), msg);
    if (code) {
        FErrorFlag = code == feVerification || code == feCopyTimeout;
        throw EZipError(compareMessage(ZName, RefFilename), FailureCode(FileErrorIndexOf(code)), msg);
    }
}

std::unique_ptr<TZipEntryJob> TZipRead::ExtractJob(int Index, const QString &DestFilename, bool ResetArchiveBit,
                                                   bool TargetMissing)
{
    if (Index < 0 || size_t(Index) >= FileList.size())
        throw EZipError(readErrorMessage(ZName), codeRead);
    const TPkHeader &header = FileList[size_t(Index)].Header;
    if ((header.GpFlag & ZipFlagEncrypted) && !FEncrypt && header.ErrCode != feUnsupportedFormat)
        throw EZipError(readErrorMessage(ZName), codeDecrypt);
    refuseLeavingName(ZName, header);
    if (m_abandoned)
        throw EZipError(readErrorMessage(ZName), feCopyTimeoutError, givenUpText());
    std::unique_ptr<TZipEntryJob> job = makeJob(header, DestFilename, true, ResetArchiveBit);
    job->m_targetMissing = TargetMissing;
    return job;
}

std::unique_ptr<TZipEntryJob> TZipRead::CompareJob(const TPkHeader &pkHeader, const QString &RefFilename)
{
    if (m_abandoned)
        throw EZipError(compareMessage(ZName, RefFilename), feCopyTimeoutError, givenUpText());
    return makeJob(pkHeader, RefFilename, false, false);
}

std::unique_ptr<TZipEntryJob> TZipRead::makeJob(const TPkHeader &Header, const QString &Target, bool Extract,
                                                bool ResetArchiveBit)
{
    auto job = std::make_unique<TZipEntryJob>(TZipEntryJob::TArchive{ZName, FNumSeg}, Header, Target, Extract,
                                              ResetArchiveBit, FEncryption.get(), FBufferSize, FPriority);
    job->setTempDir(fZipTmpDir);
    job->setFileIo(fileIo());
    return job;
}

TPasswordFit TZipRead::CheckPassword(int Index, const QByteArray &Password)
{
    if (Index < 0 || size_t(Index) >= FileList.size())
        return TPasswordFit::Unknown;
    return CheckPassword(FileList[size_t(Index)].Header, Password);
}

TPasswordFit TZipRead::CheckPassword(const TPkHeader &Header, const QByteArray &Password)
{
    QIODevice *archive = FStream.get();
    if (!archive || m_abandoned || Header.Segment > FNumSeg)
        return TPasswordFit::Unknown;
    // The segment the entry begins in (of an archive in one file: the archive).
    QIODevice *stream = nullptr;
    if (FNumSeg > 0 && OpenSegment(Header.Segment, stream) != 0)
        return TPasswordFit::Unknown;
    if (!stream)
        stream = archive;
    TZipFileInfo info;
    TPasswordFit fit = TPasswordFit::Unknown;
    if (Header.Offset <= stream->size() && stream->seek(Header.Offset) && ReadZipLocalHeader(stream, info))
        fit = CheckAesPassword(stream, info.KeyMode, Password);
    ReleaseSegment(stream);
    return fit;
}

void TZipRead::Suspend()
{
    m_control->SetPaused(true);
}

void TZipRead::Resume()
{
    m_control->SetPaused(false);
}

void TZipRead::Cancel()
{
    m_control->Cancel();
}

// ---- TZipEntryJob --------------------------------------------------------------------------------

TZipEntryJob::TZipEntryJob(TArchive Archive, const TPkHeader &Header, const QString &Target, bool Extract,
                           bool ResetArchiveBit, TEncryption *Crypt, int BufSize, TThreadPriority Priority)
    : TZipCompareThread(nullptr, std::unique_ptr<QIODevice>(), Crypt, TZipFileInfo(), false, true, BufSize, Priority,
                        TFileProgressEvent())
    , m_archive(std::move(Archive))
    , m_header(Header)
    , m_target(Target)
    , m_extract(Extract)
    , m_resetArchiveBit(ResetArchiveBit)
{
    // Other programs store what does not compress inside the AES stream: the entry's AES block
    // tells.
    if (Header.EncMode)
        setAesMethod(Header.EncMeth);
}

void TZipEntryJob::Execute()
{
    const QString &zipName = m_archive.Name;
    std::shared_ptr<TWriteFileStream> out;
    QString msg;
    int code = 0;
    try {
        if (m_extract)
            out = createTarget(zipName, m_target, fileIo(), m_targetMissing);
        else
            m_reference = openReference(zipName, m_target, fileIo());
        code = runEntry(out, msg);
        const auto failure = [&](int Code) {
            throw EZipError(m_extract ? readErrorMessage(zipName) : compareMessage(zipName, m_target),
                            FailureCode(FileErrorIndexOf(Code)), msg);
        };
        if (m_extract)
            finishTarget(out, code, msg, false, m_target, m_header, m_resetArchiveBit, failure);
        else if (code)
            failure(code);
    } catch (const EZipError &e) {
        m_failure = e;
    } catch (const std::exception &e) {
        m_failure = EZipError(readErrorMessage(zipName), codeRead, QString::fromUtf8(e.what()));
    } catch (...) {
        // Never a success that was none.
        m_failure = EZipError(readErrorMessage(zipName), codeRead);
    }
    // A target or reference that could not be opened ends the job as well.
    if (!m_copyEnded)
        EndCopy(ecCreate);
}

int TZipEntryJob::runEntry(const std::shared_ptr<TWriteFileStream> &Out, QString &Msg)
{
    // Segment files of this job alone, the archive's last one too: the reader's stream and its
    // position stay the reader's.
    std::vector<std::unique_ptr<TZipStream>> opened;
    const auto segment = [&](int Seg) -> QIODevice * {
        const QString name = Seg >= m_archive.LastSegment ? m_archive.Name : ZipSegmentName(m_archive.Name, Seg);
        try {
            opened.push_back(std::make_unique<TZipStream>(MakeLongPathName(name), fmOpenRead | fmShareDenyWrite, fileIo()));
        } catch (const EInOutError &) {
            return nullptr;
        }
        return opened.back().get();
    };
    TEntryData data;
    const int prepared = isCancelled() ? int(ecUserBreak) : openEntryData(m_header, m_archive.LastSegment, segment, data, Msg);
    int code = prepared;
    if (prepared == 0) {
        m_zipStream = data.Source;
        FZipInfo = data.Info;
        code = Out ? ExtractEntry(Out.get()) : compareEntry();
    }
    try {
        m_reference.reset();
    } catch (...) {
    }
    // The end of TZipRead's worker: the pause gate, a cancel after the last byte, the message.
    EndCopy(code);
    m_copyEnded = true;
    m_zipStream = nullptr;
    if (prepared != 0)
        return prepared;
    Msg = SysErrorMsg();
    return ErrorCode() & 0xFF;
}

} // namespace kv
