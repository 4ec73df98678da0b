#pragma once
// TZipWrite: creates a zip archive (PKZIP with zip64, WinZip AES entries, encrypted entry names,
// optional split segments) and adds files, directories and streams one by one. Each entry's
// data is deflated, AES-encrypted and checksummed by a TZipWriteThread (ZipThreads.h) while the
// calling thread waits with bounded waits; any thread can pause, resume or cancel it through the
// archive's TRunControl (Suspend, Resume, Cancel); entries up to 256 KiB run the same work in the
// calling thread. At the
// end the caller writes the central directory and may verify every entry by reading it back.
//
// Safety:
//  - the archive's own file and every finished segment of a split archive are written under
//    unique temporary names in its folder (".<name>.kvtmp-XXXXXX") and renamed to their names
//    (segments first, the archive's own file last) only by a successful WriteDirectory, which
//    then removes higher-numbered segments of an older archive of the same name; an archive
//    that is abandoned or fails never appears under its name and leaves an older archive of
//    that name whole (its temporary files are removed on destruction: callers must not delete
//    the segments of an abandoned writer by name, which would hit the older archive);
//  - every header and record write checks the bytes written: a short write is a failure;
//  - entry names use "/" between folders; names that fit code page 437 are stored so, others as
//    UTF-8 with flag bit 11; directory entries always end with "/";
//  - the free space before a new segment is read from the target folder (statvfs), whatever
//    the name looks like;
//  - an entry that fails after it ran into a new segment leaves the archive unusable
//    (ErrorFlag set, WriteDirectory refuses).
//
// Failures raise EZipError (code | 0x4000):
//   "Error creating "%s"" 257                        the archive file cannot be created
//   "Error adding file to "%s"" 270, 260             source missing, find data not readable
//                               256 + low byte       entry failure: 5 write error, 7 disk full
//                                                    or segment refused, 31 segment not made,
//                                                    17 OnTimeout ended the wait (see
//                                                    below), 128 cancelled, 257 temporary
//                                                    file, 266 name or data not encryptable,
//                                                    or the worker's code
//                                                    (2 source not openable, 4 read error or
//                                                    size changed)
//   "Error adding directory to "%s"", "Error adding stream to "%s"": the same codes
//   "Error writing directory entry: "%s"" 261, "Error writing end record" 261
//   "Error verifying "%s"" the verify worker's code (268 CRC or authentication failure, 128),
//                          273 OnTimeout ended the wait
// ErrorFlag is set after write errors and a full disk (5 and 7): abandon such an archive.
// When OnTimeout ends the wait for an entry's worker, the worker is cancelled and, when it does
// not stop within a short grace time, abandoned (never killed) with the archive stream; the
// entry fails with 273, ErrorFlag is set and the archive stays unusable (WriteDirectory
// refuses; its temporary files go on destruction). The same for Verify (273).
#include "copyengine/ZipBase.h"
#include "foundation/files/ExtFileUtils.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace kv {

class IntermediateStream;
class TZipThread;
class TZipWriteThread;

// The data of one file entry made ahead of its turn (TZipEntryQueue): its worker deflates,
// encrypts and checksums the source into Staged, a stream of the worker's own; the archive
// takes the result when the entry's turn comes. Worker null: it was given up (time-out).
struct TZipAheadData {
    std::unique_ptr<TKeptWorker<TZipWriteThread>> Worker;
    std::shared_ptr<IntermediateStream> Staged;
    TZipAheadData();
    TZipAheadData(TZipAheadData &&) noexcept;
    TZipAheadData &operator=(TZipAheadData &&) noexcept;
    ~TZipAheadData();
};

class TZipWrite : public TZip
{
public:
    // Creates the archive (an existing one is replaced only by a successful WriteDirectory).
    // AMaxSize >= 1 makes a split archive whose first segment begins with the spanning marker.
    TZipWrite(const QString &ZipName, const QString &BasicDirectory, qint64 AMaxSize, const QByteArray &Password,
              int AKeyMode, int ABufSize, FileIo &io = defaultFileIo());
    TZipWrite(const QString &ZipName, const QString &BasicDirectory, const QByteArray &Password, int AKeyMode,
              int ABufSize);
    ~TZipWrite() override;

    // Settings.
    [[nodiscard]] const QString &TempDir() const { return fZipTmpDir; }
    // An existing folder (a delimiter is added); empty or missing: the user's temporary folder.
    void SetTempDir(const QString &Dir);
    [[nodiscard]] bool EncryptNames() const { return FEncNames; }
    // Only an archive with a password encrypts names; true without one stays false.
    void SetEncryptNames(bool Value);
    [[nodiscard]] bool ResetArchiveBit() const { return FResetArchive; }
    void setResetArchiveBit(bool Value) { FResetArchive = Value; }
    [[nodiscard]] qint64 MaxSize() const { return fMaxSize; }
    void setOnVerifyProgress(TFileProgressEvent Event) { FOnVerifyProgress = std::move(Event); }
    // Asked before a new segment when the target's free space is not above MaxSize (or cannot
    // be read); true refuses the segment (code 7).
    void setOnFullDisk(TConfirmEvent Event) { FOnFullDisk = std::move(Event); }

    // Adding files. FileName is the entry name; without it the name is SourceName relative to
    // the base folder. Without FileData the source's find data are read first. ARatio receives
    // the compression in per mille (-1 when not compressed or not smaller).
    void AddFile(const QString &SourceName, const QString &FileName, const TFileData &FileData, int &ARatio,
                 bool ACompress);
    void AddFile(const QString &SourceName, const QString &FileName, int &ARatio, bool ACompress);
    void AddFile(const QString &SourceName, const QString &FileName, bool ACompress);
    void AddFile(const QString &SourceName, int &ARatio, bool ACompress);
    void AddFile(const QString &SourceName, bool ACompress);
    void AddFile(const QString &SourceName, const TFileData &FileData, bool ACompress);
    // Copies the file entry Entry of another archive, read from Source (that archive, in one
    // file), as it is stored there: its compressed and encrypted bytes are not touched; the local
    // header is written anew (the name as this archive stores names, sizes and CRC, no data
    // descriptor). The entry's encryption must be this archive's: none for both, or AES with
    // this archive's password (its password verifier is checked). Raises EZipError as AddFile
    // does: 256 + 4 the entry cannot be read from Source, 256 + 11 another encryption or
    // password.
    // KeyChecked: the entry's password was checked before (TakeUnchanged, a verify pass), so its
    // key is not derived again here. Its bytes are written from this thread.
    enum class TRawKey { Check, Checked };
    void AddRawEntry(QIODevice *Source, const TZipEntry &Entry, TRawKey Key = TRawKey::Check);

    // Taking over unchanged entries. The previous archive of the same name (PreviousZip, all its
    // parts) is looked at once (its directory; nothing happens when it cannot be read).
    // TakeUnchanged then tells whether the file SourceName, to be stored under FilePath relative
    // to the base folder as AddFileFrom would store it, has an entry there that a new one would
    // equal: same name, size, time stamp (and last written before the previous archive was
    // begun), attributes, method and level, and encryption (AES
    // entries only with this archive's key strength and password, checked once against one
    // entry). Such a file is not read: it is listed (TakenEntries) and its entry is copied from
    // the previous archive as it is stored before the directory is written (the caller's step,
    // AddRawEntry). Each entry is taken at most once.
    struct TTakenEntry {
        QString Key;          // the entry's name, without a leading "/"
        QString SourceName;   // the file, to compress anew when the entry cannot be trusted
        QString FilePath;
        TFileData FileData;
        bool Compress = false;
    };
    void SetPrevious(const QString &PreviousZip);
    [[nodiscard]] bool TakeUnchanged(const QString &SourceName, const QString &FilePath, const TFileData &FileData,
                                     bool ACompress);
    [[nodiscard]] const std::vector<TTakenEntry> &TakenEntries() const { return m_taken; }
    [[nodiscard]] const QString &PreviousZip() const { return m_previous; }
    // Entries made ahead: the worker (not started) that makes the data of the file SourceName of
    // Size bytes (at most MaxAheadSize) in memory, as AddFile would write it. Any thread may run
    // it; it touches nothing of the archive.
    static constexpr qint64 MaxAheadSize = 16 * 1024 * 1024;
    [[nodiscard]] TZipAheadData MakeAhead(const QString &SourceName, const TFileData &FileData, bool ACompress);
    // Adds the file as AddFileFrom(SourceName, FilePath, FileData, ARatio, ACompress) does, with
    // the data Ahead made (its worker done). A failed worker fails the entry as AddFile would; one
    // given up after a time-out fails it with 273, and the archive stays usable (the worker
    // never wrote to it).
    void AddMadeAhead(const QString &SourceName, const QString &FilePath, const TFileData &FileData,
                      TZipAheadData &Ahead, int &ARatio, bool ACompress);
    // The entry names of the files that could not be added (AddFile raised for them).
    [[nodiscard]] const QStringList &FailedFiles() const { return m_failedFiles; }

    // Reads SourceName, stores it under FilePath relative to the base folder.
    void AddFileFrom(const QString &SourceName, const QString &FilePath, const TFileData &FileData, int &ARatio,
                     bool ACompress);
    // Adds the files of Directory that match the ";"-separated masks of Filter (up to the first
    // empty mask) under SubDir; Count counts them. A failing file's text goes to ErrList and the
    // walk goes on.
    void AddFiles(const QString &Directory, const QString &Filter, const QString &SubDir, int &Count,
                  QStringList *ErrList);
    // A directory entry for DirName relative to the base folder; nothing for a missing folder
    // or the base folder itself. Known: the folder as the caller just listed it (its time
    // stamps valid, its attributes those of no link), which is then not looked at again.
    void AddDir(const QString &DirName, const TFileData *Known = nullptr);
    // Takes back a last directory entry (a folder in which no file was added) and returns its
    // name; empty when the last entry is a file, empty ones included (or lies in an earlier
    // segment).
    QString RemLastDir();
    // The rest of ASource (positioned at its start) as entry AName, time stamp now, attributes 0.
    void AddStream(std::unique_ptr<QIODevice> ASource, const QString &AName, bool ACompress);

    // Finishing.
    void WriteDirectory();
    void Verify();

    // Pause and resume the archive's work, from any thread: the worker that runs and every later
    // one wait at the gate while it is closed.
    void Suspend();
    void Resume();
    // Cancels the running worker; this and every later entry fail with 128.
    void Cancel();
    // Puts the archive's work under Control instead of a gate and token of its own (set before
    // the first entry): a run's pause and cancel then reach the archive's workers.
    void setControl(std::shared_ptr<TRunControl> Control) { m_control = std::move(Control); }
    [[nodiscard]] bool Canceled() const { return m_control->Stopped(); }

    // Closes the current segment file (it keeps its temporary name until WriteDirectory) and
    // starts the next one. 0, 7 (refused by OnFullDisk) or 31 (the next file could not be
    // created); after a failure no segment is open.
    [[nodiscard]] int NewSegment();
    // MaxSize is set and ASpace more bytes would not fit into the current segment.
    [[nodiscard]] bool CheckSegment(qint64 ASpace) const;
    // Finished segments go by their temporary names until the archive is complete.
    [[nodiscard]] QString SegmentFileName(int Seg) const override;

    // Closes the archive and deletes its segments and file. EZipError 294 on failure.
    void DeleteZipFile();
    // Closes the archive and renames segments and file to NewName. EZipError 295 on failure, and
    // without touching a file for an unusable archive (ErrorFlag set or an entry abandoned).
    void RenameZipFile(const QString &NewName);

private:
    struct EntryResult;
    enum class EntryKind { File, Directory, Stream };

    void addEntry(EntryKind Kind, const QString &SourceName, std::unique_ptr<QIODevice> Stream,
                  const QString &EntryName, const TFileData &FileData, int &ARatio, bool ACompress,
                  TZipAheadData *Ahead = nullptr);
    // Whether a file entry of Size bytes is deflated (always with AES unless empty).
    [[nodiscard]] bool deflates(qint64 Size, bool ACompress) const { return Size != 0 && (FEncrypt || ACompress); }
    // The data Ahead made, after the entry's header: sizes and CRC patched, data copied.
    [[nodiscard]] int writeAheadData(EntryResult &R, QString &ErrMsg);
    [[nodiscard]] int patchLocalHeader(const EntryResult &R, QString &ErrMsg);
    [[nodiscard]] int writeEntryData(EntryResult &R, QString &ErrMsg);
    // The name field of the next entry: EntryName as stored (Flags gets its bits), or with
    // encrypted names the placeholder, with the sealed name in NameBlock. Raises for a name that
    // cannot be stored or sealed.
    [[nodiscard]] QByteArray storedName(const QString &Fmt, const QString &EntryName, quint16 &Flags,
                                        QByteArray &NameBlock);
    // Runs Worker (a small job of Size bytes in this thread) and waits for it with OnTimeout.
    // False when OnTimeout ended the wait: the worker was cancelled and, when it did not stop
    // within a short grace time, abandoned with the archive stream (Worker null, FStream
    // null). Either way the archive is unusable afterwards (ErrorFlag set).
    template <typename W>
    [[nodiscard]] bool runWorker(std::unique_ptr<TKeptWorker<W>> &Worker, qint64 Size);
    // 0, 128 when cancelled, 273 & 0xFF after a time-out, or the low byte of the worker's code.
    [[nodiscard]] int runWriteWorker(std::unique_ptr<TKeptWorker<TZipWriteThread>> &Worker, qint64 Size,
                                     QString &ErrMsg);
    // Held: Data is an entry's data made ahead in memory, written by this thread (its bytes
    // passed the speed limit when they were made).
    [[nodiscard]] int copyIntoSegments(QIODevice *Data, qint64 Size, QString &ErrMsg, bool Held = false);
    // Writes Size bytes of Data, held in memory, to the archive stream: 0, 4, 5 or 128.
    [[nodiscard]] int writeHeld(QIODevice *Data, qint64 Size, QString &ErrMsg);
    [[nodiscard]] int writeRecord(const QByteArray &Bytes, QString &ErrMsg);
    [[nodiscard]] int openNewArchiveFile(QString &ErrMsg);
    [[nodiscard]] bool truncateArchive(qint64 Size);
    // Removes the archive's temporary files: the open one and finished segments not in place.
    void removeTempFiles();
    // Renames the finished segments not yet in place to their names for archive Name.
    [[nodiscard]] int placeSegments(const QString &Name, QString &ErrMsg);
    void removeStaleSegments();
    [[nodiscard]] QString relativeName(const QString &Path) const;
    enum class FlagMode { Keep, Clear, Set };
    [[noreturn]] void raise(const QString &Format, const QString &Arg, int Code, const QString &SysMsg,
                            FlagMode Flag);
    [[nodiscard]] TFileData readFindData(const QString &SourceName);
    void checkUsable(const QString &Format, const QString &Arg);

    TFileProgressEvent FOnVerifyProgress;
    TConfirmEvent FOnFullDisk;
    bool FResetArchive = false;
    qint64 fMaxSize = 0;

    QString m_fileName;      // the file behind FStream: a temporary name until complete
    bool m_complete = false; // WriteDirectory renamed the archive into place
    bool m_broken = false;   // an entry failed across segments or timed out: no directory may be written
    QString m_segmentError;  // text of the last failed NewSegment
    QStringList m_failedFiles; // entry names of files whose AddFile raised
    // Finished segments in order: temporary names until WriteDirectory, then their own names.
    std::vector<QString> m_segmentFiles;
    // Lends its buffers and encryption object to the small entries run in the calling thread:
    // thousands of entries of a few KiB allocate neither per entry.
    JobWorker m_entryHost;
    size_t m_segmentsInPlace = 0; // leading m_segmentFiles already renamed into place

    // The previous archive's file entries by name (SetPrevious) and what was taken of them.
    QByteArray m_password;
    QString m_previous;
    quint64 m_previousBegun = 0; // creation time of its first part (FILETIME ticks)
    QHash<QString, TPkHeader> m_previousEntries;
    enum class PasswordFit { Unknown, Fits, Refused } m_previousPassword = PasswordFit::Unknown;
    std::vector<TTakenEntry> m_taken;
};

} // namespace kv
