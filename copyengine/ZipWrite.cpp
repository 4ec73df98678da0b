/*
 * Builds a zip archive, in one file or split into segments, under temporary names that change to
 * the final ones once the directory is written. A new entry goes out as a local header with its
 * CRC and sizes still open, then its data from a worker, and the header is filled in; entries
 * copied raw from an older archive get a finished header at once. What succeeded is recorded in
 * FileList, from which WriteDirectory makes the central directory, so entries must be added before
 * it. A failed entry is cut off the archive again, or, where that is impossible, m_broken bars
 * further use. Pause and cancel reach the workers through the shared m_control.
 */
#include "copyengine/ZipWrite.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/GzipFiles.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZipThreads.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/OsInfo.h"
#include "platform/WinErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <thread>

namespace kv {

namespace {

// The MS-DOS time stamp of a file entry. The field holds 1980 to 2107: a time outside is stored
// as the nearest one it holds, so the file stays older or newer than others as it was (the time
// of the run would make a file of 1975 a new one). -1 for a file without a time.
qint32 fileDosTime(FILETIME LastWrite)
{
    const qint32 dos = FileTimeToLocalDosDateTime(LastWrite);
    // The test is not for a positive value: the year counts from 1980 in the top seven bits, so
    // 2044 gives 64 << 25, which is the sign bit, and valid late stamps are negative.
    if (dos != -1 && dos != 0)
        return dos;
    if (LastWrite.isZero())
        return -1;
    // The date is the high word: year 0, month 1 << 5, day 1 make 0x21.
    constexpr qint32 firstDos = 0x00210000; // 1980-01-01 00:00:00
    // High word: 127 << 9 | 12 << 5 | 31 = 0xFF9F. Low word: 23 << 11 | 59 << 5 | 29 = 0xBF7D,
    // where 29 stands for second 58 because the field counts in steps of two.
    constexpr qint32 lastDos = qint32(0xFF9FBF7Du); // 2107-12-31 23:59:58
    constexpr qint64 dosYearsBegin = 315532800; // 1980-01-01 UTC
    // Reached only when the conversion failed for a real time, so the year alone decides the side:
    // a file of 1975 gets the first stamp, one of 2110 the last.
    return FileTimeToUnixTime(LastWrite) < dosYearsBegin ? firstDos : lastDos;
}

// A folder's MS-DOS time stamp from its last-write time, as GetDirDosDate gives it.
qint32 dirDosTime(FILETIME LastWrite)
{
    // Unlike fileDosTime this does not clamp: both failure values, -1 and 0, make addEntry stamp
    // the folder with the current time.
    TDateTime dt = 0;
    if (!FileTimeToLocalDateTime(LastWrite, dt))
        return -1;
    const qint32 dos = DateTimeToDosDateTime(dt);
    return dos == -1 ? 0 : dos;
}

// 50 * 1024 * 1024 bytes. A source of unknown size (-1) does not count as small and is staged in a
// file.
constexpr qint64 SplitStageInMemory = 52428800; // entries of split archives staged in memory up to this
// Entries up to this size run in the calling thread: starting a thread costs more than their
// work (thousands of tiny files would wait mostly for thread starts), and the caller's events
// are held up for a few milliseconds at most.
constexpr qint64 SmallWriteSize = 262144;

// The number is an EntryKind that addEntry casts to int, so the values of that enumeration and
// these cases must stay in step; callers without a kind pass 0 or 2 directly.
QString entryFormat(int kind)
{
    switch (kind) {
    case 1:
        return QStringLiteral("Error adding directory to \"%s\"");
    case 2:
        return QStringLiteral("Error adding stream to \"%s\"");
    default:
        return QStringLiteral("Error adding file to \"%s\"");
    }
}

QString fileFolder(const QString &fileName)
{
    return QFileInfo(fileName).absolutePath();
}

} // namespace

// ---- construction ------------------------------------------------------------------------------

TZipWrite::TZipWrite(const QString &ZipName, const QString &BasicDirectory, qint64 AMaxSize,
                     const QByteArray &Password, int AKeyMode, int ABufSize, FileIo &io)
    : TZip(DeferOpen{}, ZipName, Password, AKeyMode, ABufSize, io)
    , fMaxSize(AMaxSize)
    , m_password(Password)
{
    // relativeName relies on this trailing delimiter and chops exactly one character off again.
    FBaseDir = AddPathDelimiter(BasicDirectory);
    // Every AES entry derives its own keys from its own salt, which costs more than a small
    // entry's data: helper threads derive them ahead while the entries are written.
    if (FEncryption)
        FEncryption->SetKeysAhead(std::clamp(sys::usableProcessors() - 1, 1, 7));
    QString err;
    // The base class was told to defer opening, so the archive stream first exists after this
    // call, under a temporary name beside the target.
    if (openNewArchiveFile(err) != 0)
        throw EZipError(SafeFormat(QStringLiteral("Error creating \"%s\""), {ZipName}), 257, err);
    // A split archive starts with a four-byte marker, so its first local header stands at offset
    // 4, not 0.
    if (fMaxSize >= 1 && writeRecord(LEWriter().u32(ZipSpanningMarker).data(), err) != 0) {
        // The destructor does not run when a constructor throws, so the temporary file has to be
        // removed here.
        removeTempFiles();
        throw EZipError(SafeFormat(QStringLiteral("Error creating \"%s\""), {ZipName}), 257, err);
    }
}

TZipWrite::TZipWrite(const QString &ZipName, const QString &BasicDirectory, const QByteArray &Password,
                     int AKeyMode, int ABufSize)
    : TZipWrite(ZipName, BasicDirectory, 0, Password, AKeyMode, ABufSize)
{
}

TZipWrite::~TZipWrite()
{
    // After an incomplete run the temporary files go; segments that were already renamed into
    // place are left where they are.
    if (!m_complete)
        removeTempFiles();
}

void TZipWrite::SetTempDir(const QString &Dir)
{
    // A folder that is empty or does not exist is replaced by the system's temporary folder
    // without an error. Split archives stage entry data here, and the workers get it for their own
    // temporary files.
    fZipTmpDir = !Dir.isEmpty() && XlDirectoryExists(Dir) ? AddPathDelimiter(Dir) : GetTempDir();
}

void TZipWrite::SetEncryptNames(bool Value)
{
    // Name encryption needs an encrypting writer; without one the request is dropped silently and
    // names stay readable.
    FEncNames = Value && FEncrypt;
}

int TZipWrite::openNewArchiveFile(QString &ErrMsg)
{
    // The file layer's temporary names: shortened to fit a file name, recognisable after a crash.
    const QString target = QFileInfo(ZName).absoluteFilePath();
    // Another process may take the name between its choice and the creation. The exclusive open
    // then fails with ERROR_FILE_EXISTS and the next name is tried; any other error ends the loop
    // at once. m_fileName is set only on success, so it never names a foreign file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = uniqueTempName(target);
        try {
            FStream = std::make_unique<TZipStream>(name, quint16(fmCreate | fmExclusive), fileIo());
            m_fileName = name;
            return 0;
        } catch (const EInOutError &e) {
            if (e.ErrorCode == ERROR_FILE_EXISTS)
                continue;
            ErrMsg = e.message();
            return 31;
        }
    }
    ErrMsg = SysErrorText(ERROR_FILE_EXISTS);
    return 31;
}

void TZipWrite::removeTempFiles()
{
    CloseArchiveStream();
    // After a successful finish m_fileName equals ZName, and this test keeps the finished archive
    // from being deleted.
    if (!m_fileName.isEmpty() && m_fileName != ZName)
        (void)fileIo().remove(m_fileName);
    m_fileName.clear();
    // Segments below m_segmentsInPlace already carry their final names and are spared; the list is
    // cut to them so that a second call finds nothing to do.
    for (size_t i = m_segmentsInPlace; i < m_segmentFiles.size(); ++i)
        (void)fileIo().remove(m_segmentFiles[i]);
    m_segmentFiles.resize(m_segmentsInPlace);
}

QString TZipWrite::SegmentFileName(int Seg) const
{
    // Closed segments are looked up by number, under whatever name they have at the moment; any
    // other number means the segment being written. With two closed segments, 0 and 1 come from
    // the list and 2 gives m_fileName.
    if (Seg >= 0 && size_t(Seg) < m_segmentFiles.size())
        return m_segmentFiles[size_t(Seg)];
    return m_fileName.isEmpty() ? ZName : m_fileName;
}

int TZipWrite::placeSegments(const QString &Name, QString &ErrMsg)
{
    // Starts after the segments already placed and counts up after each rename. A failure in the
    // middle therefore leaves list and counter true to the disk: a later call goes on from there,
    // and removeTempFiles deletes only the rest.
    for (size_t i = m_segmentsInPlace; i < m_segmentFiles.size(); ++i) {
        const QString target = ZipSegmentName(Name, int(i));
        if (const int e = fileIo().rename(m_segmentFiles[i], target)) {
            ErrMsg = SysErrorText(e);
            return e;
        }
        m_segmentFiles[i] = target;
        m_segmentsInPlace = i + 1;
    }
    return 0;
}

void TZipWrite::removeStaleSegments()
{
    // Segments of an older, longer archive of this name would be read as part of this one.
    for (int i = int(m_segmentFiles.size()); i < 0xFFFF; ++i) {
        // The last part of the new archive bears ZName itself, so the numbered files end at
        // m_segmentFiles.size() - 1. With two numbered segments the search starts at index 2, with
        // an unsplit archive at 0. The first missing or undeletable file ends it.
        const QString name = ZipSegmentName(ZName, i);
        if (!XlFileExists(name) || fileIo().remove(name) != 0)
            break;
    }
}

// ---- helpers -----------------------------------------------------------------------------------

void TZipWrite::raise(const QString &Format, const QString &Arg, int Code, const QString &SysMsg, FlagMode Flag)
{
    // FErrorFlag makes RenameZipFile refuse the archive until a later entry succeeds and clears
    // it. Set is for failures of writing, Clear for entries that failed without harm to the
    // archive, Keep for states decided earlier.
    if (Flag == FlagMode::Set)
        FErrorFlag = true;
    else if (Flag == FlagMode::Clear)
        FErrorFlag = false;
    throw EZipError(SafeFormat(Format, {Arg}), Code, SysMsg);
}

void TZipWrite::checkUsable(const QString &Format, const QString &Arg)
{
    // The broken state is tested first because a stream may still be open then. Without a stream,
    // m_segmentError tells why the change of segment failed.
    if (m_broken)
        raise(Format, Arg, FailureCode(FileErrorIndex::NewZipSegment), QStringLiteral("The archive is incomplete after a failed entry"),
              FlagMode::Set);
    if (!FStream)
        raise(Format, Arg, FailureCode(FileErrorIndex::NewZipSegment), m_segmentError, FlagMode::Keep);
    if (m_complete)
        raise(Format, Arg, FailureCode(FileErrorIndex::Write), QStringLiteral("The archive is already complete"), FlagMode::Keep);
}

int TZipWrite::writeRecord(const QByteArray &Bytes, QString &ErrMsg)
{
    // The result is 0 or 5. A negative count is a failed write with its own system code; a count
    // from 0 up to less than the size is a short write, reported as a full disk, as is a failure
    // that left no code.
    const qint64 n = FStream->write(Bytes);
    if (n == Bytes.size())
        return 0;
    int code = FStream->LastError();
    if (code == 0 || n >= 0)
        code = ERROR_DISK_FULL; // a short write
    ErrMsg = SysErrorText(code);
    return 5;
}

bool TZipWrite::truncateArchive(qint64 Size)
{
    if (!FStream)
        return false;
    // The file is cut by name while the stream stays open, so the stream still stands behind the
    // new end. The seek brings it back; without it the next record would leave a gap.
    if (!QFile::resize(m_fileName, Size))
        return false;
    return FStream->seek(Size);
}

QString TZipWrite::relativeName(const QString &Path) const
{
    // With the base folder "/data/" the path "/data/a/b.txt" becomes "a/b.txt". Without a base
    // folder the full path is the name, less its leading slashes.
    QString name = FBaseDir.isEmpty() ? Path : GetRelativePath(FBaseDir.chopped(1), Path);
    // Entry names are relative (APPNOTE): a path outside the base folder loses its leading "/".
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return name;
}

TFileData TZipWrite::readFindData(const QString &SourceName)
{
    const QString fmt = entryFormat(0);
    // Nothing has been written for the entry yet, hence FlagMode::Clear. These errors arise before
    // AddFile's try block, so the file does not enter m_failedFiles here; AddFiles makes up for
    // that.
    if (!XlFileExists(SourceName))
        raise(fmt, ZName, FailureCode(FileErrorIndex::FileNotFound), SysErrorText(ERROR_FILE_NOT_FOUND), FlagMode::Clear);
    TFileData data;
    if (!GetFileData(MakeLongPathName(SourceName), data))
        raise(fmt, ZName, FailureCode(FileErrorIndex::Read), LastErrorText(), FlagMode::Clear);
    return data;
}

bool TZipWrite::CheckSegment(qint64 ASpace) const
{
    // A segment may be filled to the last byte: with a limit of 1000 and the position at 990, 10
    // more bytes fit and 11 do not. Without a limit or a stream the answer is false.
    return fMaxSize > 0 && FStream && FStream->pos() + ASpace > fMaxSize;
}

// ---- segments ----------------------------------------------------------------------------------

int TZipWrite::NewSegment()
{
    // Returns 0 when a fresh segment is open, 7 when the disk-full handler stopped the run and 31
    // for other failures, with the text in m_segmentError. For an unsplit archive there is nothing
    // to do.
    if (fMaxSize <= 0)
        return 0;
    // The finished segment keeps its temporary name until WriteDirectory succeeds: an older
    // archive of this name stays whole should this one fail. Its bytes go to the disk before
    // it is closed, so the renames that put the archive in place cannot outrun them.
    const QString closed = m_fileName;
    // A flush that fails leaves the stream and m_fileName as they were, so the caller can still
    // cut off its entry.
    if (const int err = FStream ? FStream->Flush() : 0) {
        m_segmentError = SysErrorText(err);
        return 31;
    }
    CloseArchiveStream();
    FNumSeg = FCurSeg;

    // Free space of the folder that receives the segments, whatever the archive's name is.
    const QStorageInfo storage(fileFolder(ZName));
    const qint64 available = storage.isValid() ? storage.bytesAvailable() : -1;
    // Free space that cannot be determined counts as too little, so the handler is asked in that
    // case too. Its true ends the run; false, or no handler, lets the new segment be tried anyway.
    if ((available < 0 || available <= fMaxSize) && FOnFullDisk && FOnFullDisk()) {
        m_segmentError = SysErrorText(ERROR_DISK_FULL);
        (void)fileIo().remove(closed);
        // The closed segment has just been deleted. Its name must go too, or the clean-up and
        // SegmentFileName would still refer to it.
        m_fileName.clear();
        return 7;
    }
    // The closed file takes the list index equal to its segment number, since FCurSeg is raised
    // only after the next file is open. SegmentFileName depends on that match.
    m_segmentFiles.push_back(closed);
    m_fileName.clear();
    QString msg;
    if (openNewArchiveFile(msg) != 0) {
        m_segmentError = msg;
        return 31;
    }
    ++FCurSeg;
    FNumSeg = FCurSeg;
    return 0;
}

// ---- the worker's run --------------------------------------------------------------------------

template <typename W>
bool TZipWrite::runWorker(std::unique_ptr<TKeptWorker<W>> &Worker, qint64 Size)
{
    // Joins the worker to the writer's pause and cancel state; it must happen before the worker
    // runs.
    Worker->setControl(m_control);
    // A size of -1 (unknown) fails the first test and gets a thread, as does anything above 262144
    // bytes. A run in this thread cannot time out, so its result is true; errors are in the
    // worker's own code.
    if (Size >= 0 && Size <= SmallWriteSize) {
        Worker->RunHere(m_entryHost);
        return true;
    }
    Worker->Start();
    const bool done = WaitForZipWorker(*Worker, true);
    if (!done) {
        // OnTimeout gave up: a worker stuck in a read (a dead network share) must not hold the
        // caller. What it wrote is not known, so the archive is not used any more either way;
        // an abandoned worker takes the archive stream along and frees it itself.
        (void)GiveUpWorker(Worker);
        // addEntry and Verify see false from here as a time-out; m_broken makes checkUsable,
        // WriteDirectory and RenameZipFile refuse from now on.
        m_broken = true;
        FErrorFlag = true;
    }
    return done;
}

int TZipWrite::runWriteWorker(std::unique_ptr<TKeptWorker<TZipWriteThread>> &Worker, qint64 Size, QString &ErrMsg)
{
    if (!runWorker(Worker, Size)) {
        ErrMsg = QStringLiteral("Timeout error on writing to the archive");
        return feCopyTimeout;
    }
    ErrMsg = Worker->SysErrorMsg();
    // Cancelling wins over whatever the worker reports, as a worker stopped halfway may also show
    // a read or write error.
    if (Canceled())
        return 128;
    // The mask strips the error type and the 256: $4000 | 260 becomes 4 (read), 261 becomes 5
    // (write), 263 becomes 7 (disk full). These are the same short codes the helpers here return,
    // and addEntry turns them back with FileErrorIndexOf.
    return Worker->ErrorCode() & 0xFF;
}

void TZipWrite::Suspend()
{
    // The control object is shared with the running worker and with those from MakeAhead, so one
    // call pauses them together.
    m_control->SetPaused(true);
}

void TZipWrite::Resume()
{
    m_control->SetPaused(false);
}

void TZipWrite::Cancel()
{
    // Besides the workers, the copy loops of this class ask Canceled() between pieces, so data
    // written from the calling thread stops as well.
    m_control->Cancel();
}

// ---- entries -----------------------------------------------------------------------------------

struct TZipWrite::EntryResult {
    // Carries one entry from addEntry through the data step to the header patch. The fields down
    // to nameLength are set before any data is written; crc, storedCrc, uTotal and cTotal are
    // known only after the worker has run. An empty name marks a stream source.
    QString sourceName;
    // Moved into the worker, so the data of a stream entry can be produced only once.
    std::unique_ptr<QIODevice> stream;
    // -1 when a sequential stream cannot tell its length.
    qint64 size = 0;
    bool deflate = false;
    // The local header then has an eight-byte field for each size in an extra block;
    // patchLocalHeader has to write there instead of into the fixed fields.
    bool zip64Local = false;
    // True for known sizes under 20 bytes. An encrypted entry then keeps 0 in the CRC field of its
    // local header, since the CRC of so few bytes would give away much about them.
    bool ae2 = false;
    // Position of the local header within the segment that was current when the entry began.
    qint64 offset = 0;
    qint64 headerSize = 0;
    // Length in bytes as stored, not in characters; the place of the zip64 sizes is counted from
    // it.
    qint64 nameLength = 0;
    quint32 crc = 0;
    std::optional<quint32> storedCrc;
    qint64 uTotal = 0;
    qint64 cTotal = 0;
    TZipAheadData *ahead = nullptr;  // the data was made ahead (AddMadeAhead)
};

// Defined here, where TZipWriteThread is a complete type, as destroying or replacing the owned
// worker requires.
TZipAheadData::TZipAheadData() = default;
TZipAheadData::TZipAheadData(TZipAheadData &&) noexcept = default;
TZipAheadData &TZipAheadData::operator=(TZipAheadData &&) noexcept = default;
TZipAheadData::~TZipAheadData() = default;

void TZipWrite::AddFile(const QString &SourceName, const QString &FileName, const TFileData &FileData, int &ARatio,
                        bool ACompress)
{
    // FileName is used as the entry's name unchanged. A failure is noted under that name and
    // passed on, so a caller that goes on with other files can list the failed ones later.
    try {
        addEntry(EntryKind::File, SourceName, nullptr, FileName, FileData, ARatio, ACompress);
    } catch (const EZipError &) {
        m_failedFiles << FileName;
        throw;
    }
}

TZipAheadData TZipWrite::MakeAhead(const QString &SourceName, const TFileData &FileData, bool ACompress)
{
    TZipAheadData ahead;
    const qint64 size = FileData.FileSize;
    // Data made ahead is staged in a buffer of its own, never in the archive: several workers may
    // run at once while the archive is written in order.
    ahead.Staged = std::make_shared<IntermediateStream>(true, fZipTmpDir, QStringLiteral("zip"));
    // No progress handler: the owner gives the job its own (the speed limit of its pool).
    ahead.Worker = std::make_unique<TKeptWorker<TZipWriteThread>>(
        SourceName, FEncryption.get(), ahead.Staged->device(), deflates(size, ACompress), false, !FIsTemp,
        FBufferSize, tpNormal, TFileProgressEvent());
    // The worker shares the staged data, so that one which was given up on still has a valid
    // destination after the owner dropped its part.
    ahead.Worker->Keep(ahead.Staged);
    ahead.Worker->setFileIo(fileIo());
    ahead.Worker->setTempDir(fZipTmpDir);
    // A source that has grown or shrunk since FileData was read fails with 260 instead of giving
    // an entry of another size.
    ahead.Worker->setExpectedSize(size);
    // The worker is returned unstarted; starting it and waiting for it are the owner's task.
    // Cancel on this writer reaches it through the control.
    ahead.Worker->setControl(m_control);
    return ahead;
}

void TZipWrite::AddMadeAhead(const QString &SourceName, const QString &FilePath, const TFileData &FileData,
                             TZipAheadData &Ahead, int &ARatio, bool ACompress)
{
    // FileData and ACompress must be those given to MakeAhead: addEntry works out the method for
    // the header from them again, and the staged data was made for that method. The worker must
    // have ended, since its results are read without waiting.
    const QString name = relativeName(FilePath);
    try {
        addEntry(EntryKind::File, SourceName, nullptr, name, FileData, ARatio, ACompress, &Ahead);
    } catch (const EZipError &) {
        m_failedFiles << name;
        throw;
    }
}

QByteArray TZipWrite::storedName(const QString &Fmt, const QString &EntryName, quint16 &Flags, QByteArray &NameBlock)
{
    QByteArray stored = EncodeZipName(EntryName, Flags);
    while (stored.startsWith('/'))
        stored.remove(0, 1);
    // The length field of a zip header has 16 bits, so 65535 bytes is the longest name; a name
    // made only of slashes ends up empty and is refused too.
    if (stored.isEmpty() || stored.size() > 0xFFFF)
        raise(Fmt, ZName, FailureCode(FileErrorIndex::IllegalHeader), SysErrorText(ERROR_INVALID_NAME), FlagMode::Clear);
    if (!FEncNames)
        return stored;
    // A name that cannot be sealed must not be stored in the clear instead.
    if (!EncryptZipName(stored, NameBlock))
        raise(Fmt, ZName, FailureCode(FileErrorIndex::Encryption), QStringLiteral("The entry name cannot be encrypted"),
              FlagMode::Clear);
    Flags |= ZipFlagEncryptedName;
    // The placeholder is numbered from the entries recorded so far: the first entry gets 1. The
    // real name travels in NameBlock, which the callers put into an extra block.
    return EncryptedNamePlaceholder(int(FileList.size()) + 1);
}

void TZipWrite::SetPrevious(const QString &PreviousZip)
{
    // Everything is reset first, so a previous archive that is missing or unreadable simply leaves
    // no entries to take and TakeUnchanged answers false.
    m_previous.clear();
    m_previousEntries.clear();
    m_previousPassword = PasswordFit::Unknown;
    if (!XlFileExists(PreviousZip))
        return;
    try {
        TZipRead old(PreviousZip, FEncrypt ? m_password : QByteArray());
        old.ReadDirectory();
        for (const TZipEntry &e : old.Directory()) {
            QString key = e.Name;
            // The keys have to look like the names relativeName gives, which have no leading
            // slash.
            while (key.startsWith(u'/'))
                key.remove(0, 1);
            if (key.isEmpty() || TZipRead::IsFolderEntry(e) || e.Header.ErrCode != 0)
                continue;
            m_previousEntries.insert(key, e.Header);
        }
        // When the previous archive was begun (its first part made): a file last written before
        // then was read after its last change. The two-second steps of an entry's time stamp
        // cannot tell a change made while that run ran, in the same two seconds, from none.
        TFileData first;
        // In a split archive the first numbered segment was created first; the file with the plain
        // name is its last part and too young to tell when the run began.
        const QString firstPart = old.NumberOfSegments() > 0 ? ZipSegmentName(PreviousZip, 0) : PreviousZip;
        // Without a creation time nobody can tell whether a file changed during that run, so no
        // entry is reused.
        if (!GetFileData(firstPart, first) || first.TimeStamps.CreationTime.isZero()) {
            m_previousEntries.clear();
            return;
        }
        m_previousBegun = first.TimeStamps.CreationTime.ticks();
        m_previous = PreviousZip;
    } catch (const std::exception &) {
        m_previousEntries.clear(); // an archive that cannot be read is no source of entries
    }
}

bool TZipWrite::TakeUnchanged(const QString &SourceName, const QString &FilePath, const TFileData &FileData,
                              bool ACompress)
{
    if (m_previousEntries.isEmpty() || FileData.FileSize < 0)
        return false;
    const QString key = relativeName(FilePath);
    const auto it = m_previousEntries.constFind(key);
    if (it == m_previousEntries.constEnd())
        return false;
    const TPkHeader &h = *it;
    const qint64 size = FileData.FileSize;
    const qint32 stamp = fileDosTime(FileData.TimeStamps.LastWriteTime);
    // A changed size, another stamp or a write at or after the start of the previous run rules the
    // entry out. A file without a usable stamp is refused as well: its entry was stamped with the
    // time of that run, which proves nothing.
    if (h.USize != size || stamp == -1 || stamp == 0 || h.TimeStamp != quint32(stamp)
        || FileData.TimeStamps.LastWriteTime.ticks() >= m_previousBegun)
        return false;
    // The attributes a new entry would get (addEntry reads them through a link, FileData has the
    // link's own bit); the archive bit is left to the entries that reset it.
    quint32 attr = FileData.FileAttr;
    if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
        const qint32 a = XlFileGetAttr(SourceName);
        attr = a >= 0 ? quint32(a) : FileData.FileAttr;
    }
    // A file with the archive bit set has to be read anew here. For the others the bit is cleared
    // as addEntry clears it, so that the comparison below is between like values.
    if (FResetArchive) {
        if (attr & FILE_ATTRIBUTE_ARCHIVE)
            return false;
        attr &= ~FILE_ATTRIBUTE_ARCHIVE;
    }
    if (h.Attr != quint16(attr & 0xFFFF))
        return false;
    const bool deflate = deflates(size, ACompress);
    const bool encrypted = h.GpFlag & ZipFlagEncrypted;
    if (encrypted != FEncrypt)
        return false;
    if (FEncrypt) {
        // These are the values addEntry would choose: an encrypted entry is marked as deflated
        // inside unless it is empty, whatever ACompress says. A file of 10 bytes must therefore
        // have inner method deflate and version 2, one of 20 bytes version 1.
        const quint16 inner = size != 0 ? ZipMethodDeflate : ZipMethodStored;
        if (h.CompMethod != ZipMethodAes || h.EncMeth != inner || h.EncMode != PkExtraCrypt.Mode
            || h.EncVers != ((size >= 0 && size < 20) ? 2 : 1))
            return false;
        // The check opens the old archive again, so its outcome is kept for the remaining files.
        // An exception counts as a refusal, and the files are then compressed and encrypted anew.
        if (m_previousPassword == PasswordFit::Unknown) {
            // Once per archive: the verifier behind one entry's header.
            try {
                TZipRead old(m_previous, m_password);
                old.ReadDirectory(); // its segments, for an entry in one of them
                m_previousPassword = old.CheckPassword(h, m_password) == TPasswordFit::Fits
                                         ? PasswordFit::Fits
                                         : PasswordFit::Refused;
            } catch (const std::exception &) {
                m_previousPassword = PasswordFit::Refused;
            }
        }
        if (m_previousPassword != PasswordFit::Fits)
            return false;
    } else {
        // Method and the two level bits of the flags must match what a new entry would get; an
        // entry once stored is not taken when the file would now be deflated.
        const quint16 method = deflate ? ZipMethodDeflate : ZipMethodStored;
        const quint16 level = deflate ? ZipFlagDeflateNormal : 0;
        if (h.CompMethod != method || (h.GpFlag & 0x0006) != level)
            return false;
    }
    // Nothing is written yet: the file is only noted in m_taken. Its name leaves the table, so a
    // second file of that name is not taken from the same old entry.
    m_taken.push_back(TTakenEntry{key, SourceName, FilePath, FileData, ACompress});
    m_previousEntries.erase(it);
    return true;
}

void TZipWrite::AddRawEntry(QIODevice *Source, const TZipEntry &Entry, TRawKey Key)
{
    const QString fmt = entryFormat(0);
    checkUsable(fmt, ZName);
    if (Canceled())
        raise(fmt, ZName, FailureCode(FileErrorIndex::UserBreak), QString(), FlagMode::Clear);
    const TPkHeader &h = Entry.Header;
    TZipFileInfo info;
    // The local header is read to find where the data begins, since its name and extra lengths may
    // differ from those in the directory. The entry must lie completely in Source, so data that
    // runs on past its end is refused before anything is written.
    if (h.ErrCode != 0 || !Source || !Source->seek(h.Offset) || !ReadZipLocalHeader(Source, info)
        || Source->pos() + h.CSize > Source->size())
        raise(fmt, ZName, FailureCode(FileErrorIndex::Read),
              SafeFormat(QStringLiteral("The entry \"%s\" cannot be read from the previous archive"), {Entry.Name}),
              FlagMode::Clear);
    const qint64 dataStart = Source->pos();
    const bool encrypted = h.GpFlag & ZipFlagEncrypted;
    // The bytes are copied still encrypted, so they must open with this writer's password. With
    // TRawKey::Checked the caller vouches for the password and only the key strength is compared.
    bool sameKey = encrypted == FEncrypt;
    if (sameKey && encrypted && Key == TRawKey::Checked)
        sameKey = h.EncMode == PkExtraCrypt.Mode;
    else if (sameKey && encrypted) {
        // The salt and the password verifier open the entry's data.
        const std::unique_ptr<TEncryption> check = FEncryption->Clone();
        check->SetKeyMode(h.EncMode);
        sameKey = h.EncMode >= 1 && h.EncMode <= 3 && check->ReadHeader(Source) && Source->seek(dataStart);
    }
    if (!sameKey)
        raise(fmt, ZName, FailureCode(FileErrorIndex::Decryption),
              SafeFormat(QStringLiteral("The entry \"%s\" of the previous archive has another encryption"), {Entry.Name}),
              FlagMode::Clear);

    // CRC and sizes are known and stand in the header, so no data descriptor follows the data. The
    // two name flags are decided anew by storedName.
    quint16 flags = h.GpFlag & quint16(~(ZipFlagDataDescriptor | ZipFlagEncryptedName | ZipFlagUtf8));
    QByteArray nameBlock;
    const QByteArray stored = storedName(fmt, Entry.Name, flags, nameBlock);
    const bool zip64 = h.CSize > ZipLocalZip64Threshold || h.USize > ZipLocalZip64Threshold;
    TLocalFileHeader local;
    // The old version is kept unless zip64 sizes ask for a higher one; an AES entry's higher
    // version is not lowered.
    local.versionNeeded = zip64 ? std::max<quint16>(h.PkVersion, ZipVersionZip64) : h.PkVersion;
    local.flags = flags;
    local.method = h.CompMethod;
    local.timeStamp = h.TimeStamp;
    local.name = stored;
    // Version 2 of the AES format leaves the CRC field at 0 and relies on the authentication code.
    local.crc = (h.EncMode != 0 && h.EncVers == 2) ? 0 : h.CRC;
    if (zip64) {
        local.compressedSize = Zip32Max;
        local.uncompressedSize = Zip32Max;
        TZip64LocalExtra sizes;
        sizes.uncompressedSize = quint64(h.USize);
        sizes.compressedSize = quint64(h.CSize);
        local.extra += sizes.write();
    } else {
        local.compressedSize = quint32(h.CSize);
        local.uncompressedSize = quint32(h.USize);
    }
    if (h.EncMode != 0) {
        TPKExtraEncField aes = PkExtraCrypt;
        aes.Version = h.EncVers;
        aes.Mode = quint8(h.EncMode);
        aes.Method = h.EncMeth;
        local.extra += aes.write();
    }
    if (flags & ZipFlagEncryptedName)
        local.extra += MakeZipExtra(ZipExtraEncryptedName, nameBlock);
    const bool rawName = IsRawZipName(Entry.Name);
    if (!rawName)
        local.extra += UnicodePathExtra(stored, flags, local.extra.size());
    const QByteArray header = local.write();

    // A local header is never divided between segments. Moving on may fail, and nothing of the
    // entry has been written by then.
    if (CheckSegment(header.size())) {
        if (const int c = NewSegment())
            raise(fmt, ZName, FailureCode(FileErrorIndexOf(c)), m_segmentError, c == 7 ? FlagMode::Set : FlagMode::Clear);
    }
    const qint64 offset = FStream->pos();
    // Compared after a failure: another value of FCurSeg means that part of the entry sits in a
    // closed segment and cannot be cut off.
    const int segment = FCurSeg;
    QString err;
    // A small entry of an archive in one file goes out with its header in one write.
    constexpr qint64 OneWrite = 256 * 1024;
    QByteArray record = header;
    // In a split archive header and data stay apart, because the data may have to be divided. A
    // read failure here happens before any write, so there is nothing to cut.
    if (fMaxSize <= 0 && h.CSize <= OneWrite) {
        record.resize(header.size() + h.CSize);
        if (h.CSize > 0 && Source->read(record.data() + header.size(), h.CSize) != h.CSize)
            raise(fmt, ZName, FailureCode(FileErrorIndex::Read), Source->errorString(), FlagMode::Clear);
    }
    if (writeRecord(record, err) != 0) {
        (void)truncateArchive(offset);
        raise(fmt, ZName, FailureCode(FileErrorIndex::Write), err, FlagMode::Set);
    }
    // Written from this thread: the bytes are there to copy, and a worker per entry would cost
    // more than most entries' bytes.
    const bool written = record.size() > header.size() || h.CSize == 0;
    // If the record grew beyond the header, the data went out with it. Otherwise it is copied now,
    // from dataStart, where the source still stands.
    const int code = written ? 0
                     : fMaxSize > 0 ? copyIntoSegments(Source, h.CSize, err, true)
                                    : writeHeld(Source, h.CSize, err);
    if (code != 0) {
        if (FCurSeg != segment || !FStream) {
            // With no stream left, checkUsable refuses further entries anyway; m_broken is needed
            // for the case in which a later segment is open and could be appended to.
            m_broken = m_broken || FStream != nullptr;
            FErrorFlag = true;
            throw EZipError(SafeFormat(fmt, {ZName}), FailureCode(FileErrorIndexOf(code)), err);
        }
        (void)truncateArchive(offset);
        // Cut back to the offset, the archive is as it was before the entry. A write error (5) or
        // full disk (7) still sets FErrorFlag, while a read error does not.
        raise(fmt, ZName, FailureCode(FileErrorIndexOf(code)), err, code == 5 || code == 7 ? FlagMode::Set : FlagMode::Clear);
    }
    FErrorFlag = false;
    FileList.push_back(TZipEntry{Entry.Name,
                                 TPkHeader(stored, nameBlock, 0, 0, h.TimeStamp, h.CRC, h.Attr, local.versionNeeded, flags,
                                           h.CompMethod, h.EncVers, h.EncMode, h.EncMeth, quint16(segment), offset,
                                           h.CSize, h.USize)});
    // Stored anew from the decoded name: marked as that name asks, as a new entry would be.
    FileList.back().Header.RawName = rawName;
    FileList.back().Header.UnixName = IsUnixZipName(Entry.Name);
    // The same bytes: what was said of them still holds.
    FileList.back().Header.StoredCrc = h.StoredCrc;
}

void TZipWrite::AddFile(const QString &SourceName, const QString &FileName, int &ARatio, bool ACompress)
{
    const TFileData data = readFindData(SourceName);
    AddFile(SourceName, FileName, data, ARatio, ACompress);
}

void TZipWrite::AddFile(const QString &SourceName, const QString &FileName, bool ACompress)
{
    int ratio = -1;
    AddFile(SourceName, FileName, ratio, ACompress);
}

void TZipWrite::AddFile(const QString &SourceName, int &ARatio, bool ACompress)
{
    AddFile(SourceName, relativeName(SourceName), ARatio, ACompress);
}

void TZipWrite::AddFile(const QString &SourceName, bool ACompress)
{
    int ratio = -1;
    AddFile(SourceName, relativeName(SourceName), ratio, ACompress);
}

void TZipWrite::AddFile(const QString &SourceName, const TFileData &FileData, bool ACompress)
{
    int ratio = -1;
    AddFile(SourceName, relativeName(SourceName), FileData, ratio, ACompress);
}

void TZipWrite::AddFileFrom(const QString &SourceName, const QString &FilePath, const TFileData &FileData,
                            int &ARatio, bool ACompress)
{
    // The content is read from SourceName while FilePath only gives the entry its name, so a file
    // can be read from another place than the one it is listed under.
    AddFile(SourceName, relativeName(FilePath), FileData, ARatio, ACompress);
}

void TZipWrite::AddFiles(const QString &Directory, const QString &Filter, const QString &SubDir, int &Count,
                         QStringList *ErrList)
{
    const QString dir = AddPathDelimiter(Directory);
    QString sub = SubDir;
    if (!sub.isEmpty() && !sub.endsWith(QLatin1Char('/')))
        sub += QLatin1Char('/');
    for (const QString &mask : Filter.split(QLatin1Char(';'))) {
        // An empty mask ends the list instead of being skipped: "*.txt;;*.doc" looks for "*.txt"
        // only, and a single trailing semicolon does no harm.
        if (mask.isEmpty())
            break;
        TSearchRec f;
        int r = FindFirst(dir + mask, faAnyFile, f);
        while (r == 0) {
            if (!(f.Attr & faDirectory) && f.Name != QLatin1String(".") && f.Name != QLatin1String("..")) {
                // One failing file does not stop the others; Count rises only for files that were
                // added. Subfolders are not entered.
                try {
                    AddFile(dir + f.Name, sub + f.Name, true);
                    ++Count;
                } catch (const EZipError &e) {
                    // A file that fails before its entry is begun (gone, unreadable) is listed too,
                    // so each error has its file.
                    if (m_failedFiles.isEmpty() || m_failedFiles.last() != sub + f.Name)
                        m_failedFiles << sub + f.Name;
                    if (ErrList)
                        ErrList->append(e.SysErrorMsg());
                }
            }
            r = FindNext(f);
        }
        FindClose(f);
    }
}

void TZipWrite::AddDir(const QString &DirName, const TFileData *Known)
{
    // Known data is used only for a valid, real folder. For a link it would describe the link
    // itself, so addEntry asks the file system instead.
    const bool known = Known && Known->TimeStamps.Valid && (Known->FileAttr & FILE_ATTRIBUTE_DIRECTORY)
                       && !(Known->FileAttr & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!known && !XlDirectoryExists(DirName))
        return;
    QString name = relativeName(DirName);
    // The base folder itself has an empty relative name and gets no entry.
    if (name.isEmpty() || name == QLatin1String("/"))
        return;
    // A directory entry is told by its trailing "/" (APPNOTE); without it tools make a file.
    if (!name.endsWith(QLatin1Char('/')))
        name += QLatin1Char('/');
    int ratio = -1;
    addEntry(EntryKind::Directory, DirName, nullptr, name, known ? *Known : TFileData(), ratio, false);
}

QString TZipWrite::RemLastDir()
{
    // Takes back the newest entry if it is a folder, and returns its name, or an empty string when
    // nothing was done. This works because a folder entry is only a header: cutting at its offset
    // removes it whole, provided it stands in the current segment.
    if (FileList.empty() || !FStream || m_complete)
        return {};
    const TZipEntry &last = FileList.back();
    // IsDir holds for an empty file as well: only a directory entry is taken back, an empty
    // file stays in the archive.
    if (!last.Header.IsDir || !(last.Header.Attr & FILE_ATTRIBUTE_DIRECTORY) || last.Header.Segment != FCurSeg)
        return {};
    // The file is cut before the list, so that a failed cut leaves the entry in both.
    if (!truncateArchive(last.Header.Offset))
        return {};
    QString name = last.Name;
    FileList.pop_back();
    return name;
}

void TZipWrite::AddStream(std::unique_ptr<QIODevice> ASource, const QString &AName, bool ACompress)
{
    const QString fmt = entryFormat(2);
    if (!ASource)
        raise(fmt, ZName, FailureCode(FileErrorIndex::UndefinedStream), QString(), FlagMode::Clear);
    TFileData data;
    // Counted from the present position, where the entry's data begins. A sequential stream gives
    // -1, which leads to zip64 size fields in the header.
    data.FileSize = ASource->isSequential() ? -1 : ASource->size() - ASource->pos();
    int ratio = -1;
    addEntry(EntryKind::Stream, QString(), std::move(ASource), AName, data, ratio, ACompress);
}

void TZipWrite::addEntry(EntryKind Kind, const QString &SourceName, std::unique_ptr<QIODevice> Stream,
                         const QString &EntryName, const TFileData &FileData, int &ARatio, bool ACompress,
                         TZipAheadData *Ahead)
{
    const QString fmt = entryFormat(int(Kind));
    checkUsable(fmt, ZName);
    if (Canceled())
        raise(fmt, ZName, FailureCode(FileErrorIndex::UserBreak), QString(), FlagMode::Clear);

    const bool isDir = Kind == EntryKind::Directory;
    const qint64 size = isDir ? 0 : FileData.FileSize;

    // A stamp from 2044 on has the top bit set: -1 and 0 are the failures.
    qint32 timeStamp = -1;
    // Streams keep -1 and so take the current time below. A folder with valid data is stamped from
    // it, otherwise from the file system.
    if (Kind == EntryKind::File)
        timeStamp = fileDosTime(FileData.TimeStamps.LastWriteTime);
    else if (isDir && FileData.TimeStamps.Valid)
        timeStamp = dirDosTime(FileData.TimeStamps.LastWriteTime);
    else if (isDir)
        timeStamp = GetDirDosDate(SourceName);
    if (timeStamp == -1 || timeStamp == 0)
        timeStamp = DateTimeToDosDateTime(NowDateTime());
    if (timeStamp == -1 || timeStamp == 0)
        timeStamp = 0x00210000; // 1980-01-01

    quint16 flags = 0;
    QByteArray nameBlock;
    const QByteArray stored = storedName(fmt, EntryName, flags, nameBlock);

    EntryResult r;
    r.sourceName = SourceName;
    r.stream = std::move(Stream);
    r.size = size;
    // The header cannot grow once data follows it, so room for 64-bit sizes must be reserved now
    // whenever the size is large or unknown.
    r.zip64Local = !isDir && (size > ZipLocalZip64Threshold || size < 0);
    r.ae2 = size >= 0 && size < 20;
    r.nameLength = stored.size();
    r.ahead = Ahead;

    quint16 version = ZipVersionDefault;
    quint16 method = ZipMethodStored;
    bool withAes = false;
    TPKExtraEncField aes = PkExtraCrypt;
    // A folder has no data to encrypt, so its method stays stored and the encrypted flag unset.
    // The AES block is added only when names are encrypted.
    if (isDir) {
        version = FEncrypt ? ZipVersionAes : ZipVersionDefault;
        withAes = FEncNames;
        aes.Version = 2;
        aes.Method = ZipMethodStored;
    } else if (FEncrypt) {
        version = ZipVersionAes;
        flags |= ZipFlagEncrypted;
        method = ZipMethodAes;
        r.deflate = deflates(size, ACompress);
        withAes = true;
        aes.Version = r.ae2 ? 2 : 1;
        // With AES any content is deflated first, so the inner method is deflate even where
        // r.deflate is false. Only an empty source is marked as stored.
        aes.Method = size != 0 ? ZipMethodDeflate : ZipMethodStored;
    } else {
        version = r.zip64Local ? ZipVersionZip64 : ZipVersionDefault;
        r.deflate = deflates(size, ACompress);
        if (r.deflate) {
            method = ZipMethodDeflate;
            flags |= ZipFlagDeflateNormal;
        }
    }

    TLocalFileHeader local;
    local.versionNeeded = version;
    local.flags = flags;
    local.method = method;
    local.timeStamp = quint32(timeStamp);
    local.name = stored;
    // The highest 32-bit value in both fixed fields sends a reader to the zip64 block, whose sizes
    // are still empty and are filled in by patchLocalHeader. This block must be the first in the
    // extra area.
    if (r.zip64Local) {
        local.compressedSize = Zip32Max;
        local.uncompressedSize = Zip32Max;
        local.extra += TZip64LocalExtra().write();
    }
    if (withAes)
        local.extra += aes.write();
    if (flags & ZipFlagEncryptedName)
        local.extra += MakeZipExtra(ZipExtraEncryptedName, nameBlock);
    // After the zip64 block, whose place the header patch relies on.
    const bool rawName = IsRawZipName(EntryName);
    if (!rawName)
        local.extra += UnicodePathExtra(stored, flags, local.extra.size());
    const QByteArray header = local.write();
    r.headerSize = header.size();

    // Moving to a new segment comes before the offset is taken, so offset and segment number
    // belong to the same file.
    if (CheckSegment(header.size())) {
        if (const int c = NewSegment())
            raise(fmt, ZName, FailureCode(FileErrorIndexOf(c)), m_segmentError, c == 7 ? FlagMode::Set : FlagMode::Clear);
    }
    r.offset = FStream->pos();
    const int segment = FCurSeg;
    QString err;
    if (writeRecord(header, err) != 0) {
        (void)truncateArchive(r.offset);
        raise(fmt, ZName, FailureCode(FileErrorIndex::Write), err, FlagMode::Set);
    }

    if (!isDir) {
        // CRC and sizes in the header just written are still open; both routes fill them in
        // through patchLocalHeader.
        const int code = Ahead ? writeAheadData(r, err) : writeEntryData(r, err);
        if (code != 0) {
            // A worker that made its data ahead never wrote to the archive: given up, it
            // fails its entry only.
            if (FCurSeg != segment || !FStream || (code == feCopyTimeout && !Ahead)) {
                // Earlier segments keep part of the entry, or a worker given up on may still
                // write to the archive: nothing may be appended any more.
                m_broken = m_broken || FStream != nullptr;
                FErrorFlag = true;
                throw EZipError(SafeFormat(fmt, {ZName}), FailureCode(FileErrorIndexOf(code)), err);
            }
            (void)truncateArchive(r.offset);
            raise(fmt, ZName, FailureCode(FileErrorIndexOf(code)), err, code == 5 || code == 7 ? FlagMode::Set : FlagMode::Clear);
        }
    }

    ARatio = -1;
    if (r.deflate && r.uTotal > 0) {
        // Compressed size in thousandths of the original, rounded by adding half the divisor: 2000
        // of 3000 bytes give 2001500 / 3000 = 667. Data that did not shrink reports -1, like
        // entries that were not deflated.
        const qint64 ratio = (r.cTotal * 1000 + r.uTotal / 2) / r.uTotal;
        ARatio = ratio >= 1000 ? -1 : int(ratio);
    }
    quint32 attr = 0;
    if (isDir && FileData.TimeStamps.Valid) {
        attr = FileData.FileAttr;
    } else if (Kind != EntryKind::Stream) {
        const qint32 a = XlFileGetAttr(SourceName);
        // If the attributes cannot be read any more, the entry does not fail: a file falls back to
        // those in FileData, a folder to the plain directory bit.
        attr = a >= 0 ? quint32(a) : (isDir ? FILE_ATTRIBUTE_DIRECTORY : FileData.FileAttr);
        if (FResetArchive)
            attr &= ~FILE_ATTRIBUTE_ARCHIVE;
    }
    const quint16 encMode = withAes ? quint16(PkExtraCrypt.Mode) : 0;
    FErrorFlag = false;
    // The entry is listed only now, when its data and final header are in the archive, so the
    // directory never names an entry that was cut off.
    FileList.push_back(TZipEntry{EntryName,
                                 TPkHeader(stored, nameBlock, 0, 0, quint32(timeStamp), r.crc, quint16(attr & 0xFFFF),
                                           version, flags, method, aes.Version, encMode, aes.Method,
                                           quint16(segment), r.offset, r.cTotal, r.uTotal)});
    FileList.back().Header.RawName = rawName;
    FileList.back().Header.UnixName = IsUnixZipName(EntryName);
    FileList.back().Header.StoredCrc = r.storedCrc;
}

int TZipWrite::writeEntryData(EntryResult &R, QString &ErrMsg)
{
    // Runs the write worker from the entry's source into Dest (null: only CRC and size).
    // Dest is the archive stream or Staging's device, which the worker shares (see runWorker).
    using Writer = TKeptWorker<TZipWriteThread>;
    auto write = [&](QIODevice *Dest, std::shared_ptr<IntermediateStream> Staging) -> int {
        // Without a destination the worker only counts, so it gets no encryption object.
        TEncryption *crypt = Dest ? FEncryption.get() : nullptr;
        std::unique_ptr<Writer> w =
            R.stream ? std::make_unique<Writer>(std::move(R.stream), crypt, Dest, R.deflate, false, !FIsTemp,
                                                FBufferSize, tpNormal, FOnProgress)
                     : std::make_unique<Writer>(R.sourceName, crypt, Dest, R.deflate, false, !FIsTemp, FBufferSize,
                                                tpNormal, FOnProgress);
        // Sharing the staging keeps it alive for a worker that outlasts this call.
        w->Keep(std::move(Staging));
        w->setFileIo(fileIo());
        w->setTempDir(fZipTmpDir);
        w->setExpectedSize(R.size);
        // The results are copied only after success; on failure the entry's totals stay 0 and the
        // caller discards it.
        if (const int c = runWriteWorker(w, R.size, ErrMsg))
            return c;
        R.crc = w->Crc();
        R.storedCrc = w->StoredCrc();
        R.uTotal = w->uncompressedTotal();
        R.cTotal = w->compressedTotal();
        return 0;
    };
    auto patchHeader = [&]() -> int { return patchLocalHeader(R, ErrMsg); };

    if (fMaxSize <= 0) {
        if (const int c = write(FStream.get(), nullptr))
            return c;
        // The worker must have appended exactly as many bytes as it counted. A difference would
        // put wrong sizes into the header and the directory, so the entry fails.
        if (FStream->pos() != R.offset + R.headerSize + R.cTotal) {
            ErrMsg = SysErrorText(ERROR_GEN_FAILURE);
            return 5;
        }
        return patchHeader();
    }

    // Split archive: the entry's data is made first, then copied into as many segments as it
    // needs, so the local header can be completed while it is still in the current segment.
    std::shared_ptr<IntermediateStream> staged;
    std::unique_ptr<QIODevice> sourceFile;
    QIODevice *data = nullptr;
    // Data that is changed on the way, or comes from a stream that can be read only once, is
    // staged. A plain stored file needs no copy: a first pass finds CRC and size, and a second one
    // copies from the file itself.
    if (R.deflate || FEncrypt || R.sourceName.isEmpty()) {
        staged = std::make_shared<IntermediateStream>(R.size >= 0 && R.size <= SplitStageInMemory, fZipTmpDir,
                                                      QStringLiteral("zip"));
        if (!staged->isValid()) {
            ErrMsg = staged->errorString();
            // 257 & 0xFF is 1, the short code for a file that cannot be created.
            return 257 & 0xFF;
        }
        data = staged->device();
        if (const int c = write(data, staged))
            return c;
        if (!data->seek(0)) {
            ErrMsg = data->errorString();
            return 4;
        }
    } else {
        if (const int c = write(nullptr, nullptr))
            return c;
        try {
            sourceFile = std::make_unique<ReadFileDevice>(MakeLongPathName(R.sourceName), fileIo());
        } catch (const EInOutError &e) {
            ErrMsg = e.message();
            return 258 & 0xFF;
        }
        data = sourceFile.get();
    }
    // This has to come before the copy: copyIntoSegments may close the segment that holds the
    // header.
    if (const int c = patchHeader())
        return c;
    return copyIntoSegments(data, R.cTotal, ErrMsg);
}

int TZipWrite::patchLocalHeader(const EntryResult &R, QString &ErrMsg)
{
    // The position is saved since the patch jumps back into the header; the data that follows must
    // continue at the end.
    const qint64 end = FStream->pos();
    LEWriter sizes;
    qint64 at;
    if (R.zip64Local) {
        // The zip64 block holds the uncompressed size first, the fixed fields below the compressed
        // one first. For a header at 1000 with a name of 8 bytes the place is 1000 + 30 + 8 + 4 =
        // 1042, the 4 being the block's id and length.
        sizes.u64(quint64(R.uTotal)).u64(quint64(R.cTotal));
        at = R.offset + TLocalFileHeader::FixedSize + R.nameLength + 4;
    } else {
        // The highest 32-bit value is itself the zip64 mark, so it is already too large for a
        // header that reserved no 64-bit fields.
        if (R.cTotal >= qint64(Zip32Max) || R.uTotal >= qint64(Zip32Max)) {
            ErrMsg = SysErrorText(ERROR_FILE_TOO_LARGE);
            return 5;
        }
        sizes.u32(quint32(R.cTotal)).u32(quint32(R.uTotal));
        // In the fixed part the CRC stands at byte 14, the compressed size at 18 and the
        // uncompressed one at 22, so the two sizes go out in one write.
        at = R.offset + 18;
    }
    // Small encrypted entries keep the 0 written with the header.
    if (!(FEncrypt && R.ae2)) {
        if (!FStream->seek(R.offset + 14) || writeRecord(LEWriter().u32(R.crc).data(), ErrMsg) != 0)
            return 5;
    }
    if (!FStream->seek(at) || writeRecord(sizes.data(), ErrMsg) != 0)
        return 5;
    return FStream->seek(end) ? 0 : 5;
}

int TZipWrite::writeAheadData(EntryResult &R, QString &ErrMsg)
{
    TKeptWorker<TZipWriteThread> *w = R.ahead->Worker.get();
    // An empty pointer means the owner gave up on the worker. The archive was not touched by it,
    // so addEntry cuts off the header and goes on.
    if (!w) {
        ErrMsg = QStringLiteral("Timeout error on writing to the archive");
        return feCopyTimeout;
    }
    ErrMsg = w->SysErrorMsg();
    if (Canceled())
        return 128;
    if (const int c = w->ErrorCode() & 0xFF)
        return c;
    R.crc = w->Crc();
    R.storedCrc = w->StoredCrc();
    R.uTotal = w->uncompressedTotal();
    R.cTotal = w->compressedTotal();
    QIODevice *data = R.ahead->Staged->device();
    // The worker left the staged data at its end; it is read again from the start.
    if (!data->seek(0)) {
        ErrMsg = data->errorString();
        return 4;
    }
    // The sizes are known before the data is written: the header is completed while it is
    // still in the current segment.
    if (const int c = patchLocalHeader(R, ErrMsg))
        return c;
    if (fMaxSize > 0)
        return copyIntoSegments(data, R.cTotal, ErrMsg, true);
    if (const int c = writeHeld(data, R.cTotal, ErrMsg))
        return c;
    if (FStream->pos() != R.offset + R.headerSize + R.cTotal) {
        ErrMsg = SysErrorText(ERROR_GEN_FAILURE);
        return 5;
    }
    return 0;
}

int TZipWrite::writeHeld(QIODevice *Data, qint64 Size, QString &ErrMsg)
{
    constexpr qint64 Piece = 1024 * 1024;
    // Data goes out in pieces of 1 MiB so that a cancel takes effect between them: 2.5 MiB take
    // three rounds, the last of half a piece. A piece shorter than asked for is a read error (4).
    for (qint64 done = 0; done < Size;) {
        if (Canceled())
            return 128;
        const qint64 want = std::min(Piece, Size - done);
        const QByteArray piece = Data->read(want);
        if (piece.size() != want) {
            ErrMsg = Data->errorString();
            return 4;
        }
        if (const int c = writeRecord(piece, ErrMsg))
            return c;
        done += want;
    }
    // A cancel during the last piece still ends the entry with 128, so the caller cuts it off.
    return Canceled() ? 128 : 0;
}

int TZipWrite::copyIntoSegments(QIODevice *Data, qint64 Size, QString &ErrMsg, bool Held)
{
    const bool speedLimit = !FIsTemp && !Held;
    auto copy = [&](qint64 n, bool limit) -> int {
        if (Canceled())
            return 128;
        // The room left can be 0 when the header filled the segment exactly; nothing is copied
        // then and the next segment takes over.
        if (n <= 0)
            return 0;
        // Held data is written by this thread, with no speed limit, instead of through CopyStream.
        if (Held)
            return writeHeld(Data, n, ErrMsg);
        const int c = CopyStream(Data, FStream.get(), n, limit, ErrMsg);
        if (Canceled())
            return 128;
        return c;
    };
    const qint64 room = fMaxSize - FStream->pos();
    if (room >= Size) {
        // A negative amount announces the total of the step that follows, as Verify does with its
        // count.
        DoProgress(acZipCopy, -Size, false);
        return copy(Size, false);
    }
    // With a limit of 100, the position at 70 and 250 bytes, 30 fill this segment and 220 remain;
    // two more segments take 100 each and the last one 20.
    qint64 rest = Size;
    DoProgress(acZipCopy, -room, false);
    if (const int c = copy(room, speedLimit))
        return c;
    rest -= std::max<qint64>(room, 0);
    if (const int c = NewSegment()) {
        ErrMsg = m_segmentError;
        return c;
    }
    // A rest equal to the limit leaves the loop and fills the last segment exactly, so no empty
    // segment is opened after it.
    while (rest > fMaxSize) {
        DoProgress(acSegmentCopy, -fMaxSize, false);
        if (const int c = copy(fMaxSize, speedLimit))
            return c;
        rest -= fMaxSize;
        if (const int c = NewSegment()) {
            ErrMsg = m_segmentError;
            return c;
        }
    }
    DoProgress(acSegmentCopy, -rest, false);
    return copy(rest, speedLimit);
}

// ---- directory ---------------------------------------------------------------------------------

void TZipWrite::WriteDirectory()
{
    const QString endFmt = QStringLiteral("Error writing end record");
    if (!FStream || m_broken || m_complete)
        raise(endFmt, QString(), 261,
              m_broken ? QStringLiteral("The archive is incomplete after a failed entry") : m_segmentError,
              FlagMode::Keep);
    QString err;
    // The end record must tell where the directory begins, so both values are taken before the
    // first record is written.
    int startSegment = FCurSeg;
    qint64 startOffset = FStream->pos();
    qint64 directorySize = 0;
    qint64 onLastSegment = 0;
    bool first = true;
    // The records go out in batches: one system call for many entries.
    constexpr qsizetype Batch = 256 * 1024;
    QByteArray pending;
    QString pendingFirst;  // the batch's first entry, named when it cannot be written
    const auto writePending = [&] {
        if (!pending.isEmpty() && writeRecord(pending, err) != 0)
            raise(QStringLiteral("Error writing directory entry: \"%s\""), pendingFirst, 261, err, FlagMode::Keep);
        pending.clear();
    };
    for (const TZipEntry &entry : FileList) {
        const QByteArray record = entry.Header.CentralRecord();
        // A directory record is never divided. The batch has not reached the stream yet, so its
        // size is added to the record's; it must be written before the segment changes, or it
        // would land in the next one.
        if (CheckSegment(pending.size() + record.size())) {
            writePending();
            if (NewSegment() != 0)
                raise(QStringLiteral("Error writing directory entry: \"%s\""), entry.Name, 261, m_segmentError,
                      FlagMode::Keep);
            // The end record states how many directory entries lie in the same segment as itself,
            // so the count starts again with each new one.
            onLastSegment = 0;
            if (first) {
                // The directory begins in the new segment (a standard start, not the old end).
                startSegment = FCurSeg;
                startOffset = 0;
            }
        }
        if (pending.isEmpty())
            pendingFirst = entry.Name;
        pending += record;
        if (pending.size() >= Batch)
            writePending();
        first = false;
        directorySize += record.size();
        ++onLastSegment;
    }
    writePending();

    const qint64 count = qint64(FileList.size());
    // The 64-bit records are needed as soon as one of position, count, directory size, segment
    // number or start offset is too large for the classic end record.
    const bool zip64 = NeedsZip64EndRecords(FStream->pos(), count, directorySize) || FCurSeg >= Zip16Max ||
                       startOffset >= qint64(Zip32Max);
    // The end records stay within MaxSize too: when they do not fit, they open the last segment.
    if (CheckSegment(TEndOfCentralDir::Size + (zip64 ? TZip64EndRecord::Size + TZip64Locator::Size : 0))) {
        if (NewSegment() != 0)
            raise(endFmt, QString(), 261, m_segmentError, FlagMode::Keep);
        // The end records then stand alone in their segment, with no directory entry beside them.
        onLastSegment = 0;
    }
    // The zip64 end record goes out first in the tail, so its offset is this position; the locator
    // after it points back to it.
    const qint64 afterDirectory = FStream->pos();
    QByteArray tail;
    if (zip64) {
        TZip64EndRecord e;
        e.thisDisk = quint32(FCurSeg);
        e.directoryDisk = quint32(startSegment);
        e.entriesOnDisk = quint64(onLastSegment);
        e.totalEntries = quint64(count);
        e.directorySize = quint64(directorySize);
        e.directoryOffset = quint64(startOffset);
        TZip64Locator l;
        l.endRecordDisk = quint32(FCurSeg);
        l.endRecordOffset = quint64(afterDirectory);
        l.totalDisks = quint32(FCurSeg + 1);
        tail = e.write() + l.write();
    }
    TEndOfCentralDir end;
    // The highest values tell a reader to take the real numbers from the zip64 record.
    end.thisDisk = zip64 ? Zip16Max : quint16(FCurSeg);
    end.directoryDisk = zip64 ? Zip16Max : quint16(startSegment);
    end.entriesOnDisk = count >= Zip16Max ? Zip16Max : quint16(onLastSegment);
    end.totalEntries = count >= Zip16Max ? Zip16Max : quint16(count);
    end.directorySize = directorySize >= qint64(Zip32Max) ? Zip32Max : quint32(directorySize);
    end.directoryOffset = zip64 ? Zip32Max : quint32(startOffset);
    tail += end.write();
    if (writeRecord(tail, err) != 0)
        raise(endFmt, QString(), 261, err, FlagMode::Keep);

    // Complete: now the archive may appear under its name, its own file last, once its bytes
    // are on the disk (a crash must leave the old archive or the whole new one).
    if (const int e = FStream->Flush())
        raise(endFmt, QString(), 261, SysErrorText(e), FlagMode::Keep);
    // The numbered segments go first, so the archive's own name does not appear while parts are
    // still missing.
    if (placeSegments(ZName, err) != 0)
        raise(endFmt, QString(), 261, err, FlagMode::Keep);
    if (const int e = fileIo().rename(m_fileName, ZName))
        raise(endFmt, QString(), 261, SysErrorText(e), FlagMode::Keep);
    // From here removeTempFiles and the destructor leave the file alone.
    m_fileName = ZName;
    m_complete = true;
    // Done last: a failure up to this point leaves the surplus segments of the older archive in
    // place.
    removeStaleSegments();
}

// ---- verification ------------------------------------------------------------------------------

void TZipWrite::Verify()
{
    const int count = int(FileList.size());
    if (FOnVerifyProgress)
        FOnVerifyProgress(acZipVerify, -count, !FIsTemp);
    // Verification reports whole entries through its own handler; the handler for bytes is removed
    // and not set again here.
    SetOnProgress(nullptr);
    if (!FStream)
        return;
    // Checking moves the archive stream about. The position is restored on success and on failure
    // so that later writes go to the end.
    const qint64 end = FStream->pos();
    for (int i = 0; i < count && !Canceled(); ++i) {
        if (FOnVerifyProgress)
            FOnVerifyProgress(acZipVerify, i, !FIsTemp);
        const TZipEntry &entry = FileList[size_t(i)];
        const TPkHeader &h = entry.Header;
        // Folders and empty unencrypted files have no data to check.
        if (h.CSize == 0)
            continue;
        auto fail = [&](int code, const QString &msg) {
            // After a time-out the abandoned worker may have taken the stream along, hence the
            // test.
            if (FStream)
                (void)FStream->seek(end);
            throw EZipError(SafeFormat(QStringLiteral("Error verifying \"%s\""), {entry.Name}), code, msg);
        };

        QIODevice *segment = nullptr;
        // Closed segments are opened again for reading; the current one is read through the stream
        // it is being written with.
        if (h.Segment != FCurSeg) {
            if (OpenSegment(h.Segment, segment) != 0)
                fail(FailureCode(FileErrorIndex::NextZipSegment), SysErrorText(ERROR_FILE_NOT_FOUND));
        } else {
            segment = FStream.get();
        }
        quint16 nameLength = 0, extraLength = 0;
        // The data begins after the name and extra field, whose lengths are read from the local
        // header in the file, not taken from the directory.
        const bool located = segment->seek(h.Offset) && [&] {
            auto fixed = ReadZipBytes(segment, TLocalFileHeader::FixedSize);
            return fixed && TLocalFileHeader::readFixed(*fixed, nameLength, extraLength).has_value();
        }() && segment->seek(h.Offset + TLocalFileHeader::FixedSize + nameLength + extraLength);
        if (!located) {
            ReleaseSegment(segment);
            fail(FailureCode(FileErrorIndex::Read), QStringLiteral("The local header cannot be read"));
        }

        // Data that runs on into later segments is gathered first.
        std::shared_ptr<IntermediateStream> gathered;
        QIODevice *source = segment;
        // Only an entry from a closed segment can run on, as nothing follows the current one. Its
        // parts are joined so that the worker gets a single stream.
        if (segment != FStream.get() && segment->pos() + h.CSize > segment->size()) {
            gathered = std::make_shared<IntermediateStream>(h.CSize <= SplitStageInMemory, fZipTmpDir,
                                                            QStringLiteral("zip"));
            if (!gathered->isValid()) {
                ReleaseSegment(segment);
                fail(257, gathered->errorString());
            }
            DoProgress(acCopy, -h.CSize, false);
            qint64 missing = h.CSize;
            int seg = h.Segment;
            QString msg;
            while (missing > 0) {
                // Takes what is left in this segment, at most what is still missing. A segment
                // with nothing left gives 0 and the loop moves on to the next.
                const qint64 n = std::min(missing, segment->size() - segment->pos());
                if (n > 0 && CopyStream(segment, gathered->device(), n, false, msg) != 0) {
                    ReleaseSegment(segment);
                    fail(FailureCode(FileErrorIndex::Read), msg);
                }
                missing -= std::max<qint64>(n, 0);
                if (missing > 0 && NextSegment(seg, segment) != 0) {
                    ReleaseSegment(segment);
                    fail(FailureCode(FileErrorIndex::NextZipSegment), SysErrorText(ERROR_FILE_NOT_FOUND));
                }
            }
            (void)gathered->device()->seek(0);
            source = gathered->device();
        }

        TEncryption *crypt = h.CompMethod == ZipMethodAes ? FEncryption.get() : nullptr;
        if (h.CompMethod == ZipMethodAes && !crypt) {
            ReleaseSegment(segment);
            fail(268, QString());
        }
        auto w = std::make_unique<TKeptWorker<TZipVerifyThread>>(crypt, h.CRC, source, h.CSize, h.USize,
                                                                 h.CompMethod != ZipMethodStored, false, !FIsTemp,
                                                                 FBufferSize, tpNormal, FOnProgress);
        // The worker shares what it reads: a worker abandoned after a time-out still holds it.
        w->Keep(gathered);
        // A reopened segment passes into the worker's keeping, and the pointer is emptied so that
        // the call below does not release it too. The archive stream is not handed over this way.
        if (source == segment && segment != FStream.get())
            w->Keep(std::shared_ptr<QIODevice>(std::exchange(segment, nullptr)));
        ReleaseSegment(segment);
        const bool done = runWorker(w, h.CSize);
        if (!done)
            fail(feCopyTimeoutError, QStringLiteral("Timeout error on verifying"));
        // This mask keeps the 256, unlike the one in runWriteWorker: $4000 | 268 gives 268,
        // because the code goes to the exception directly.
        if (w->ErrorCode() != 0)
            fail(Canceled() ? 128 : w->ErrorCode() & 0xFFF, w->SysErrorMsg());
    }
    if (FStream)
        (void)FStream->seek(end);
}

// ---- whole archive -----------------------------------------------------------------------------

void TZipWrite::DeleteZipFile()
{
    CloseArchiveStream();
    while (!m_segmentFiles.empty()) {
        const QString name = m_segmentFiles.front();
        // Files are dropped from the front of the list one by one after each is deleted, so after
        // an error the list names what is still on the disk and the call can be repeated.
        if (const int e = fileIo().remove(name))
            throw EZipError(QStringLiteral("Error deleting file: ") + name, 294, SysErrorText(e));
        m_segmentFiles.erase(m_segmentFiles.begin());
        // The counter covers the first entries of the list, so it shrinks with the list but not
        // below 0.
        m_segmentsInPlace = m_segmentsInPlace > 0 ? m_segmentsInPlace - 1 : 0;
    }
    if (!m_fileName.isEmpty()) {
        if (const int e = fileIo().remove(m_fileName))
            throw EZipError(QStringLiteral("Error deleting file: ") + m_fileName, 294, SysErrorText(e));
    }
    m_fileName.clear();
}

void TZipWrite::RenameZipFile(const QString &NewName)
{
    // An archive after a failed or abandoned entry is no archive to keep: its files stay under
    // their temporary names (and go with the writer).
    if (m_broken || FErrorFlag)
        throw EZipError(QStringLiteral("Error renaming file: ") + (m_fileName.isEmpty() ? ZName : m_fileName), 295,
                        QStringLiteral("The archive is incomplete after a failed entry"));
    // The stream is closed before the renames, so no entries can be added afterwards.
    CloseArchiveStream();
    if (m_complete) {
        // Segments already in place move to the new name as well.
        m_segmentsInPlace = 0;
    }
    for (size_t i = m_segmentsInPlace; i < m_segmentFiles.size(); ++i) {
        const QString name = m_segmentFiles[i];
        const QString target = ZipSegmentName(NewName, int(i));
        if (const int e = fileIo().rename(name, target))
            throw EZipError(QStringLiteral("Error renaming file: ") + name, 295, SysErrorText(e));
        m_segmentFiles[i] = target;
        // Counted up with each rename, so after a failure the destructor removes only segments
        // that still have temporary names.
        m_segmentsInPlace = i + 1;
    }
    if (!m_fileName.isEmpty()) {
        if (const int e = fileIo().rename(m_fileName, NewName))
            throw EZipError(QStringLiteral("Error renaming file: ") + m_fileName, 295, SysErrorText(e));
    }
    // Renamed into place under the new name: the archive is no temporary file any more.
    m_fileName = NewName;
    ZName = NewName;
    // Marks the archive as finished, so the destructor keeps it under the new name.
    m_complete = true;
}

} // namespace kv
