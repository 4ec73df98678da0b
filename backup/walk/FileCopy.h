#pragma once
// The copy of one selected file of a backup run: the decision whether it must be copied, the
// start of its copy worker, the completion once the worker is done (replacement of the old
// copy, security copy, alternate data streams, permissions, attributes, times) and the
// evaluation of the result (counters, archive attribute, deletion of the source, status and log
// lines, full destination, time-outs).
//
// One copy runs at a time, except copies of local files, of which as many run beside each
// other as the pool of TCopyWaits has threads. The walker starts a copy and decides the next
// files meanwhile; copies are completed in the order of their files (before a copy that cannot
// run beside them starts, and when the pool is full), so results are reported in the order of
// the files. The end of a folder (its attributes and times) waits in the same line behind the
// folder's copies (EndFolder), so the pool runs on across folders. Once the walk ends (cancel,
// full destination), a copy that ran beside the failed one is reported only when it succeeded,
// and the folder ends still waiting behind it are left out.
// The files of a zip archive are deflated and encrypted on the same pool ahead of their turn
// (TZipEntryQueue) and added to the archive, logged and counted in their order by this thread;
// the folder's end (and any larger file) waits for them. Once the walk ends they are dropped.
//
// Linux mapping and mended faults:
// - Alternate data streams are the user.* extended attributes, the security descriptor is mode,
//   owner and POSIX ACL; both are copied on any destination that keeps them (not only NTFS).
//   Creation times are read but cannot be set.
// - The other formats of a file (plain, ".gz", ".gze", ".enc", ".zip") are deleted only after the
//   new copy succeeded, in FinishFileCopy: a failed copy never leaves a file without any copy.
//   Which of them may exist is answered from one listing of the
//   destination folder being filled plus the names the run made there since; only a name found
//   so is looked at on the disk before it is deleted. A format file that someone else puts into
//   the folder during the run is missed and deleted by the next run.
// - The worker gives the copy its times and attributes (and streams, permissions and summary,
//   unless the copy is verified) on its temporary file, so a file under its final name is
//   complete. Where it could not, the steps are repeated on the final name as before.
// - A replacement copy ("-dup") counts once: one error and one copied file; when it cannot be
//   put in place, one error.
// - A source truncated to 0 bytes counts as changed against a non-empty copy; time differences
//   are computed in 64 bits.
// - Moving a source to the Trash never falls back to deleting it: a failed move is an error line.
// - A simulated run (TRunProgramSettings::DoBackup false) makes the same decisions and logs
//   "To be copied" for each file a real run would copy; it writes, deletes and resets nothing.
// - The 4 GiB limit applies to FAT destinations (statfs), never to other POSIX file systems nor
//   to a destination whose type is not known.
#include "backup/context/RunReporter.h"
#include "backup/task/FileSelection.h"
#include "backup/walk/CopyDecision.h"
#include "backup/walk/BakNameClash.h"
#include "backup/walk/CopyWaits.h"
#include "copyengine/CompareThreads.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/volumes/VolumePaths.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace kv {

class TZipEntryQueue;

// The names in one destination folder: one listing (names only) when it is first asked for,
// plus the names the run made there since. Only the folder being filled is kept, so memory
// does not grow with the run.
class TDestFolderNames
{
public:
    // The folder asked about from now on (the listing is taken at the first question).
    void SetFolder(const QString &Dir);
    // The same, for a folder the run made: it holds only Names (what the run put there so far),
    // so it is never listed.
    void SetMadeFolder(const QString &Dir, const QStringList &Names);
    // Path is in that folder, which is listed, and neither the listing nor the run made it (no
    // listing is taken for the question).
    [[nodiscard]] bool KnownAbsent(const QString &Path) const;
    // False only when Path is in that folder and neither the listing nor the run made it.
    [[nodiscard]] bool MayExist(const QString &Path);
    // The run made Path (a copy, a renamed file).
    void Made(const QString &Path);
    // Forget everything (the destination medium changed).
    void Reset();
    // Whether Dir (now the folder asked about) may hold a name of a copy format (".gz", ".zip"
    // ...): false when neither its listing nor the run made one.
    [[nodiscard]] bool MayHoldFormatCopies(const QString &Dir);

private:
    [[nodiscard]] bool inFolder(const QString &Path, QString &Name) const;

    [[nodiscard]] static bool isFormatName(const QString &Name);
    void ensureListed();
    void clearFolder();

    QString m_dir;
    bool m_listed = false;
    bool m_formatNames = false;  // a listed or made name ends in a format's extension
    QSet<QString> m_names;
    // What the run put into the folders it made: asked about again (a copy of an older folder
    // completes), such a folder is not listed either. Bounded: past the bound, they are listed.
    struct TMadeFolder {
        bool FormatNames = false;
        QSet<QString> Names;
    };
    static constexpr qsizetype MadeFoldersKept = 1024;
    QHash<QString, TMadeFolder> m_made;
};

// The state of one file copy from its start until it is completed.
struct TCopyProps {
    QString SName;       // full source name
    QString RName;       // the name the worker reads (shadow-copy mapping applied)
    QString DName;       // destination name without the extension of the copy format
    QString EName;       // final destination name
    QString TName;       // the name the worker writes: EName, or a temporary name
    QString DDir;        // destination folder
    QString ErrMsg;      // system error text of the worker
    TFileInfo SInfo;     // the source file
    TFileTimestamps Timestamps;
    bool DExist = false; // the destination existed before the copy
    bool DMissing = false; // the look at the copy's name found nothing there
    bool OldFolder = false; // EName holds the copy of a folder the source was: it moves aside
                            // once the new copy is whole
    bool Valid = false;  // a copy was started and is not completed yet
    FILETIME LwTime;     // last-write time of the replaced destination ("%fdate%")
    qint32 CRatio = -1;  // compression ratio in tenths of a percent; -1 none
    QString SubPath;     // SubDir/name, the file's path below the source folder
    TFileAttr::TStamp SourceStamp; // the source as the worker opened it (archive-bit reset)
    bool Verified = false;         // a verification pass read the copy back
};

// What the copy of one file came to (ReportCopyResult): a status of the copy, or the result
// code of a failure or a warning of the engine or of a completion step. A status and a code
// never share one number.
class [[nodiscard]] TCopyOutcome
{
public:
    enum class Status : std::uint8_t {
        NotHandled,
        Current,   // the destination is current (or the archive test failed)
        Copied,
        Full,      // the destination volume is full
        Code,      // code() says what failed or warned
    };
    constexpr TCopyOutcome() = default;
    static constexpr TCopyOutcome Copied() { return TCopyOutcome(Status::Copied); }
    static constexpr TCopyOutcome Current() { return TCopyOutcome(Status::Current); }
    static constexpr TCopyOutcome Full() { return TCopyOutcome(Status::Full); }
    static constexpr TCopyOutcome NotHandled() { return TCopyOutcome(Status::NotHandled); }
    static constexpr TCopyOutcome Failed(TResultCode Code)
    {
        TCopyOutcome o(Status::Code);
        o.m_code = Code;
        return o;
    }
    static constexpr TCopyOutcome Failed(int Code) { return Failed(TResultCode::FromNumber(Code)); }
    [[nodiscard]] constexpr Status status() const { return m_status; }
    [[nodiscard]] constexpr bool is(Status S) const { return m_status == S; }
    [[nodiscard]] constexpr TResultCode code() const { return m_code; }
    // A code that counts as a failure or a warning of the file. Bare indexes below 6 without a
    // category are not: the copy statuses once had their numbers, and they were never counted.
    [[nodiscard]] constexpr bool counted() const { return m_status == Status::Code && m_code.number() > 5; }

private:
    constexpr explicit TCopyOutcome(Status S) : m_status(S) {}
    Status m_status = Status::NotHandled;
    TResultCode m_code;
};

// Codes of the completion steps.
inline constexpr int csRenameFailed = 291;
inline constexpr int csStepWarning = 512;

// Results of ReportCopyResult.
enum TReportResult : int { rrContinue = 0, rrEndWalk = 1, rrMediumChanged = 2 };

// The size of the source as recorded in a destination copy: the one-entry zip's uncompressed
// size (Zip), the gzip header's (Compress), the ".enc" header's (Encrypt), else DSize; 0 when
// the header cannot be read.
[[nodiscard]] qint64 StoredOriginalSize(const QString &EName, qint64 DSize, bool Compress, bool Zip, bool Encrypt);

// Name as the run reads it: with ReplSourceDrv "mount=snapshot" a name below the mount point is
// read below the snapshot; otherwise Name itself.
[[nodiscard]] QString MapSourceDrive(const QString &ReplSourceDrv, const QString &Name);

// A name beside the copy Name of the other type than its source now, for it to move to: Name,
// ".replaced-", the time stamp Stamp and from the second try (N > 1) "-" N. No copy format's or
// temporary file's extension ends it, so that only a source entry of that very name has its
// copy there.
[[nodiscard]] QString OtherTypeAsideName(const QString &Name, const QString &Stamp, int N);
// The time stamp of OtherTypeAsideName: now, to the second.
[[nodiscard]] QString OtherTypeAsideStamp();
// The lines of a copy of the other type that moved aside (source, copy, new name), and of one
// that stays (source, copy), for local and FTP destinations.
inline constexpr ResString rsFileNowFolder{"\"%s\" is a folder now: its copy as a file \"%s\" was moved to \"%s\""};
inline constexpr ResString rsFolderNowFile{"\"%s\" is a file now: its copy as a folder \"%s\" was moved to \"%s\""};
inline constexpr ResString rsOtherTypeStays{"\"%s\" cannot be backed up: its old copy \"%s\" of another type cannot be replaced"};

// The extension of the copy format: ".zip", ".gze", ".gz", ".enc" or empty.
[[nodiscard]] QString CopyFormatExt(bool CompressAsZip, bool Compress, bool Encrypt);
// Every extension of a copy format, the plain one (empty) first.
[[nodiscard]] const QStringList &CopyFormatExts();

// The worker options of a task; Compress: the file's type is compressed.
[[nodiscard]] TCopyOptions LocalCopyOptions(const TBackupTaskSettings &Settings, bool Compress);
// The option letters of the verbose log line ("C"/"N", then E, V, S, A, P, T, R, X).
[[nodiscard]] QString CopyOptionLetters(const TBackupTaskSettings &Settings, bool Compress, bool Encrypt);

// The archive that holds the queued files (TBackupRunState::PendingSourceActions) took its
// place: their archive bits are reset and the sources to delete go to the Trash now; failures
// are error lines counted in Counters. The queue is empty afterwards.
void ApplyPendingSourceActions(TBackupRunState &State, RunLog &Log, TRunCounters &Counters);

class TFileCopy
{
public:
    TFileCopy(TBackupRunContext &Context, TCopyWaits &Waits);
    // Copies still running beside each other are cancelled and waited for.
    ~TFileCopy();
    TFileCopy(const TFileCopy &) = delete;
    TFileCopy &operator=(const TFileCopy &) = delete;

    // Where the files of the folder being walked come from and go to (set by the walker).
    struct TFolder {
        QString SrcRoot;     // the source folder (or the followed link's target)
        QString DestBase;    // the destination folder of the source folder
        QString SubDir;      // relative to SrcRoot, no leading or trailing delimiter
        QString DestDir;     // destination folder of this folder
        bool Interactive = false;
        bool SkipRest = false;   // a destination folder could not be made: skip the rest
        bool ArcKept = false;    // a file of the folder kept its archive attribute
        // What the folder's copies completed after the walk left it add to ArcKept.
        std::shared_ptr<bool> PooledArcKept;
        bool DestReady = false;  // DestDir was found or made for a copy of the folder
        // The folder that holds DestDir is there (the walk found or made it): making DestDir's
        // way looks at DestDir alone, not at every folder of its path.
        bool ParentReady = false;
        // DestDir was made by this run (a mkdir that succeeded): it holds the copies of the
        // folder's files and MadeNames, the subfolders' folders the walk made there, and nothing
        // else; its names are known without a listing. Cleared when a subfolder's folder was
        // found there or could not be made.
        bool DestMade = false;
        QStringList MadeNames;
        bool MadeNamesTaken = false; // handed to the copies' names at the folder's first file
        // DestDir opened once for the copies into it (destFolder), which hold it until they end.
        std::shared_ptr<const TOpenFolder> DestOpen;
        // DestDir is on a local file system (1) or not (0); -1: not asked yet.
        int DestLocal = -1;
    };
    // The end of a folder, run once every copy of its files is completed; ArcKept: a file of
    // the folder kept its archive attribute.
    using TFolderEnd = std::function<void(bool ArcKept)>;

    // The copy decision and start for one selected file of a local destination (layouts 0..3).
    // Returns the result of a completed previous copy's ReportCopyResult (rrEndWalk ends the
    // walk) or rrContinue.
    // SubPath: Folder.SubDir/Info.Name, the file's path below the source folder, which the walk
    // has already built.
    // Listed: the copy as a read-ahead listing saw it (TCompanionInfo), used when it names the
    // copy and nothing the run did in the folder since may have changed it.
    int CopyLocalFile(TFolder &Folder, const QString &SourceName, const QString &DestFileName,
                      const QString &SubPath, const TFileInfo &Info, const TFileTimestamps &Timestamps, bool Compress,
                      TRunCounters &Counters, const TCompanionInfo *Listed = nullptr);
    // What the read-ahead listing of the folder whose files come next tells about their copies.
    enum class TDestListing {
        None,         // nothing: each copy is looked at when its file is decided
        Injective,    // distinct files have distinct copies: a new copy changes no other entry
        Shared,       // several files may share a copy's name: any change ends the listing's use
    };
    [[nodiscard]] static TDestListing InjectiveListing(const TBackupTaskSettings &Settings);
    void BeginFolder(TDestListing Listing);
    // Completes the copy still running, repeats it after a medium change; rrEndWalk ends the walk.
    int CompleteRunningCopy(TFolder &Folder, TRunCounters &Counters);
    // Whether Folder's destination folder is on a local file system, asked once for the folder.
    [[nodiscard]] bool DestIsLocal(TFolder &Folder) const;
    // Runs End once the copies of Folder's files are completed: at once when none runs beside
    // others, else in line behind them (the walk goes on meanwhile). A folder whose copy ended
    // the walk is not ended. Returns rrEndWalk when a completed copy ended the walk.
    int EndFolder(TFolder &Folder, TRunCounters &Counters, TFolderEnd End);
    // Adds one selected file to the open zip archive (layouts 4..7). With a pool, small files of
    // a local source are made ahead on it (TZipEntryQueue) and added and reported in their order
    // later: by a later AddToZip or by CompleteZipEntries.
    int AddToZip(TFolder &Folder, const QString &SourceName, const QString &EntryName, const TFileInfo &Info,
                 bool Compress, TRunCounters &Counters);
    // Adds and reports the files made ahead for the open archive (before the archive gets any
    // other entry, before Folder ends). Once the walk ends they are dropped unreported.
    int CompleteZipEntries(TFolder &Folder, TRunCounters &Counters);
    // Queues the folder entry of DirName behind the files made ahead when some are queued (true),
    // so that the walk does not wait for them at every folder; false: the caller adds it now.
    bool QueueZipDir(const QString &DirName, const QString &SubDir, TFolder &Folder, TRunCounters &Counters,
                     const TFileData *Known = nullptr);
    // Logs and counts a folder entry the archive could not take; rrEndWalk when the destination
    // is full (the run ends, as at a file).
    int ReportZipDirFailure(const std::exception &Error, const QString &SubDir, TFolder &Folder,
                            TRunCounters &Counters);

    // The copy at Path is a file where its source SourceName is a folder now: it moves aside
    // under a name of its own (moveAside) and a line says where. False, after an error line
    // (not counted), when it stays.
    bool ReplaceOtherTypeCopy(const QString &Path, const QString &SourceName);
    // The destination folders from Folder.DestBase down to Folder.DestDir that are copies of
    // files (their sources are folders now) make way (ReplaceOtherTypeCopy); false when one
    // stays.
    bool MakeWayForFolder(const TFolder &Folder);

    // Waits for the running worker and completes the file; returns the status.
    TCopyOutcome FinishFileCopy(TCopyProps &Props);
    // Counts and logs a file's result; rrEndWalk, rrMediumChanged or rrContinue.
    int ReportCopyResult(TCopyOutcome Outcome, TCopyProps &Props, TFolder &Folder, TRunCounters &Counters);
    // The one-entry zip copy EName was made with another encryption than the run's (EncChg).
    [[nodiscard]] bool EncryptionChanged(const QString &EName) const;

    // Less than a buffer is free on Dir's file system: a write that failed there met a full
    // destination.
    [[nodiscard]] bool DestinationFull(const QString &Dir) const;

    // Writes the status line that the last results held back.
    void FlushStatusLine();

    // The props of the running copy (Valid while one runs).
    [[nodiscard]] const TCopyProps &Running() const { return m_props; }
    // The file layer of the copy workers (tests make it fail or stall); null: the real one.
    void SetCopyIo(FileIo *Io) { m_copyIo = Io; }

    // Several source folders fill one destination tree (layout 2): a copy of the other type
    // may be another source folder's, never a changed source's to replace.
    void SetSharedDestTree(bool Shared) { m_sharedDestTree = Shared; }

    // The run is to end (cancelled, destination full, time-outs used up).
    [[nodiscard]] bool Stopped() const { return m_stopped; }
    void SetStopped() { m_stopped = true; }

private:
    // The old copy (EName) gets its security name; false when it still has no copy there.
    [[nodiscard]] bool makeSecurityCopy(TCopyProps &Props);
    // Moves the copy at Path, of the other type than its source SourceName, to a free name
    // beside it that no copy of the source folder's entries takes (Aside); 0 or the system code
    // of the failure. Nothing is deleted: a security copy's name stays free for the file's own.
    [[nodiscard]] int moveAside(const QString &Path, const QString &SourceName, QString &Aside);
    // The new copy TName takes the place of the folder copy at EName, which moves aside first;
    // when it cannot, the new copy goes beside it (an error). False when it has no final name:
    // the file then counts once, as that failure.
    [[nodiscard]] bool replaceFolderCopy(TCopyProps &Props, const QString &FormatExt);
    void ageSecurityCopies(const TCopyProps &Props);
    [[nodiscard]] QString securityCopyDir(const QString &DDir) const;
    void startWorker(TCopyProps &Props, std::shared_ptr<const TOpenFolder> DestFolder = {});
    [[nodiscard]] std::unique_ptr<TCopyThread> makeWorker(TCopyProps &Props, bool Compress,
                                                          std::shared_ptr<const TOpenFolder> DestFolder = {});
    // The destination folder of Folder's copies, opened at the first (null when it cannot be).
    [[nodiscard]] std::shared_ptr<const TOpenFolder> destFolder(TFolder &Folder) const;
    // A small file whose source and destination are on local file systems.
    [[nodiscard]] bool smallAndLocal(const TCopyProps &Props) const;
    // The file's source folder and its destination folder are on local file systems.
    [[nodiscard]] bool localFiles(const TCopyProps &Props) const;
    // A small local file copied without a hand-off to another thread: only when the task has no
    // copy time-out, which cannot guard the run's own thread.
    [[nodiscard]] bool copiedInline(const TCopyProps &Props) const;
    // A copy that may run beside others on the run's pool: a copy (plain, gzip, ".enc",
    // one-file zip; new, verified or replacing an old one) of a local file that fits the pool's
    // memory. Not a replacement whose security copy goes beside it, nor in a folder whose full
    // medium may be changed interactively: that question is asked once, for the file that
    // found the medium full.
    [[nodiscard]] bool mayRunBeside(const TFolder &Folder, const TCopyProps &Props, bool Compress) const;
    void startPooled(TFolder &Folder, TCopyProps &Props, bool Compress);
    // The archive entries: whether Props is made ahead on the pool, its queueing, the write and
    // report of the oldest one queued, and the add of one entry with its log lines (Add adds it).
    // Pooled copies started and not yet collected, at most.
    [[nodiscard]] int poolDepth() const;
    [[nodiscard]] bool zipAhead(const TCopyProps &Props);
    int queueZipEntry(TFolder &Folder, TCopyProps &p, const QString &EntryName, bool Compress, TRunCounters &Counters);
    int completeZipEntry(TFolder &Folder, TRunCounters &Counters);
    TCopyOutcome addZipEntry(TCopyProps &p, const QString &EntryName, const std::function<void(int &)> &Add);
    // Completes the running copy (m_props), then pooled copies until at most Keep are left.
    int completeCopies(TFolder &Folder, TRunCounters &Counters, size_t Keep);
    int completeRunning(TFolder &Folder, TRunCounters &Counters);
    // FinishFileCopy once the worker's result (Code, Ratio) is collected.
    TCopyOutcome finishCollected(TCopyProps &Props, int Code, int Ratio);
    bool ensureDestDir(TFolder &Folder);
    // The parts of ReportCopyResult: a full destination (asks for another medium where allowed),
    // a copied file (returns whether its archive bit is still set), a failed one.
    int volumeFull(const TCopyProps &Props, TFolder &Folder);
    bool reportCopied(const TCopyProps &Props, TRunCounters &Counters, bool ArcSet);
    QString deleteCopiedSource(const QString &Name, TRunCounters &Counters);
    void reportFailed(TResultCode Code, const TCopyProps &Props, const TFolder &Folder, TRunCounters &Counters);
    // The steps of CopyLocalFile: the copy's name and state, the decision, a file not copied,
    // the verbose line of a copy, the destination made ready (false: the copy is not started).
    bool putBeside(TCopyProps &Props, const QString &FormatExt, int AReason);
    bool folderCopyMakesWay(TCopyProps &p, TRunCounters &Counters);
    void readDestination(const TFolder &Folder, const QString &DestFileName, bool Compress,
                         const TCompanionInfo *Listed, TCopyProps &p, TFileInfo &dInfo);
    CopyDecision decideCopy(const TCopyProps &p, const TFileInfo &dInfo, bool Compress, bool ArcSet);
    // True when the source's archive attribute was cleared.
    bool notCopied(TCopyProps &p, const TFileInfo &dInfo, const CopyDecision &Decision, TRunCounters &Counters);
    void logCopyStart(const TCopyProps &p, const CopyDecision &Decision, const FILETIME &dTime, bool Compress);
    bool prepareDestination(TFolder &Folder, const TCopyProps &p, bool Compress, TRunCounters &Counters);
    // Returns true when the source's archive attribute was cleared.
    bool upToDate(const TCopyProps &Props, const TFileInfo &DInfo, CopyBasis Basis);
    // upToDate writes a line for a current file.
    [[nodiscard]] bool upToDateLogged() const;
    [[nodiscard]] TRunCounters &counters() { return m_counters ? *m_counters : m_ctx.State.Counters; }
    // A simulated run: the line of a file that a real run would copy.
    void reportToBeCopied(const TCopyProps &Props);
    void deleteOtherFormats(const TCopyProps &Props);
    // The worker options of the metadata it sets on its temporary file.
    [[nodiscard]] TCopyOptions metadataOptions() const;
    // The metadata steps on the final name that the worker did not do (Done); returns the status.
    TCopyOutcome finishMetadata(TCopyProps &Props, TCopyOutcome Status, TCopyOptions Done);
    [[nodiscard]] bool existsInDest(const QString &Path);
    [[nodiscard]] int logLevel() const;
    [[nodiscard]] bool compressFile(bool TypeCompressed) const;

    // The run changed the folder beyond new copies: the listing no longer tells.
    void listingChanged() { m_destListing = TDestListing::None; }

    TBackupRunContext &m_ctx;
    TCopyWaits &m_waits;
    TCopyProps m_props;
    // Copies running beside each other and the folder ends behind them, oldest first. An entry
    // without a worker is a folder's end.
    struct TPooledCopy {
        TCopyProps Props;
        std::unique_ptr<TCopyThread> Worker;
        bool Compress = false;
        std::shared_ptr<bool> ArcKept;  // the folder's (TFolder::PooledArcKept)
        TFolderEnd End;
        bool FolderArcKept = false;     // with End: the folder's ArcKept when the walk left it
        bool Skip = false;              // with End: a copy of the folder ended the walk
    };
    // A copy completed after the walk left its folder ended the walk: that folder is not ended.
    void skipFolderEnd(const std::shared_ptr<bool> &Tally);
    // Completes the oldest entry; Ended: a copy ended the walk before it.
    int completeFront(TFolder &Folder, TRunCounters &Counters, bool Ended);
    std::deque<TPooledCopy> m_pooled;
    // Archive entries made ahead, oldest first, and the queue that makes them.
    struct TZipPending {
        TCopyProps Props;
        QString EntryName;
        bool Dir = false;  // a folder entry (Props.SubPath names the folder)
    };
    std::deque<TZipPending> m_zipPending;
    std::unique_ptr<TZipEntryQueue> m_zipQueue;
    bool m_walkEnding = false;   // a completed copy ended the walk: later failures stay quiet
    TDestListing m_destListing = TDestListing::None;
    mutable TLocalFileSystems m_localFs;
    // The last folder asked about on each side and its answer.
    struct TLocalDir {
        QString Dir;
        bool Local = false;
    };
    mutable TLocalDir m_localSrc;
    mutable TLocalDir m_localDest;
    FileIo *m_copyIo = nullptr;
    TRunReporter m_reporter;  // the counters of each file's result and the status line
    TDestFolderNames m_destNames;
    TBakNameClash m_bakClash;  // source entries that security copies beside the copies would name
    bool m_propsCompress = false;
    bool m_stopped = false;
    bool m_sharedDestTree = false;
    TRunCounters *m_counters = nullptr; // the counters of the walk in progress
};

} // namespace kv
