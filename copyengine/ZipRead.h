#pragma once
// TZipRead: opens an existing zip archive (ours, or another program's without an archive
// comment), reads its central directory into the entry list and extracts single entries to
// files or streams or compares them with files. Split archives are read segment by segment; AES
// entries and encrypted names need the archive's password (constructor or InitEncryption).
//
// The byte work runs in the zip read and compare workers (ZipThreads.h) while the calling thread
// waits with bounded waits (it processes no events); ExtractJob and CompareJob hand one entry's
// whole work to a run's pool instead (TZipEntryJob below). Suspend, Resume and Cancel work from any
// thread through the archive's TRunControl, which every worker gets.
//
// Safety against damaged or hostile archives:
//  - every length, offset and count from the archive is checked against the bytes that are
//    really there before it is used; nothing is allocated from a header field beyond 64 KiB;
//  - entry names are made relative (leading "/" and network shares removed, "\" read as "/"),
//    and an entry whose name still climbs out of its folder ("..") is never extracted to a file;
//  - an extracted file is written to a unique temporary name beside its destination and renamed
//    into place only after its CRC and size (plain entries) or authentication code and size (AES
//    entries) checked out;
//  - entry data that runs on into the next segments is read through the segment files in turn,
//    never staged in memory or a temporary file.
//
// Failures raise EZipError (code | 0x4000):
//   "Error opening "%s"" 258                       the archive cannot be opened
//   "Error reading from "%s"" 256 + 32             no end record at the end (also: a comment)
//                             256 + 40             directory offset, disk numbers, entry counts or
//                                                  directory size inconsistent
//                             256 + 4/32/36        directory record unreadable, bad signature,
//                                                  segment missing
//                             256 + 11             an encrypted name did not decrypt, or the
//                                                  name-encryption flag and block do not agree
//                             256 + 34             extracting or comparing an entry whose method
//                                                  (bzip2, ...) or encryption (ZipCrypto) is not
//                                                  supported; the other entries stay readable
//                             260, 267             index outside the list, no password
//                             256 + 33             the entry's name leaves the destination folder
//                             256 + low byte       extraction failure (worker codes below)
//   "Error extracting from "%s"" 256 + low byte    ExtractToStream
//   "Error comparing file from "%s" to "%s"" 270 (reference missing), 257, 277 (sizes differ),
//                                            286 (contents differ), 4, 36, ...
//   "Error setting timestamps of "%s"" 527, "Error setting attributes of "%s"" 518 (warnings:
//                                            the file is complete)
// Worker codes: 128 cancelled; 257 destination or temporary file not creatable; 260 read error,
// CRC or size mismatch, local header whose sizes differ from the central record's (the central
// sizes bound the entry); 261 write error; 263 disk full; 267 AES decryption failed (wrong
// password or damaged data) or no password; 273 OnTimeout ended the wait; 291 the temporary
// file cannot be renamed over the destination.
//
// When OnTimeout ends the wait, the worker is cancelled and, when it does not stop within a
// short grace time, abandoned (never killed): it keeps the archive stream, the encryption object,
// the segment files and the destination until its blocked call returns and then frees them (an
// extracted file's temporary name is removed then; a destination stream of ExtractToStream is
// cut off first and never written to afterwards). The step fails with 273 and ErrorFlag is set;
// after an abandoned worker the reader refuses further work with 273 and may be destroyed.
#include "copyengine/EncFiles.h"
#include "copyengine/ZipBase.h"
#include "copyengine/ZipThreads.h"
#include "foundation/files/CBFunctions.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;

namespace kv {

class TZipEntryJob;

// Called with the index and the decoded name of each directory record read.
using TDirStat = std::function<void(int n, const QString &s)>;

// What ReadDirectoryOrRecover read of an archive whose central directory was missing or damaged.
struct TZipRecovery {
    bool Damaged = false;   // the entry list comes from the local headers
    int Complete = 0;       // entries whose header and data are whole
    QStringList Lost;       // entries cut short or unreadable, by name
    // The local headers ended before a directory began (the file is cut short, or bytes follow
    // that are no entry): entries after the last one read are not known.
    bool TailLost = false;
    QString LastComplete;   // the name of the last whole entry

    // One line for the run's log: the archive, what was read, what was lost.
    [[nodiscard]] QString Text(const QString &ZipName) const;
};

class TZipRead : public TZip
{
public:
    // Opens ZipName read-only. Throws EZipError "Error opening "%s"" (258) with the system text.
    explicit TZipRead(const QString &ZipName, const QByteArray &Password = QByteArray(), int AKeyMode = 0,
                      int ABufSize = 0, FileIo &io = defaultFileIo());
    ~TZipRead() override;

    void ClearFileList();
    void SetOnReadDirStatus(TGetNumStrProc Event) { FOnReadDirStatus = std::move(Event); }

    // Reads the central directory and rebuilds the entry list (see the codes above). On a
    // failure the entries read so far stay in the list. Afterwards NumberOfSegments() is the
    // index of the last segment (0 for an archive in one file).
    void ReadDirectory(const TDirStat &Callback = TDirStat());
    // ReadDirectory; when the directory is missing or damaged (a full disk or a broken transfer
    // cut it short), the entry list is rebuilt from the local headers, from the start of the file
    // (of a split archive: of its segment files "name.z01", ... and this last one, read in turn)
    // for as long as header and data are whole, and the result says what was lost.
    // ReadDirectory's error is raised again when the archive does not begin with a local header
    // (behind the spanning marker of a split one); 267 as in ReadDirectory for encrypted names
    // that did not decrypt. Every length is checked against the file before it is read.
    TZipRecovery ReadDirectoryOrRecover(const TDirStat &Callback = TDirStat());

    // The entry's name ("/" between folders); empty for an index outside the list.
    [[nodiscard]] QString Filename(int Index) const;
    // Flag bit 0 of the entry; false for an index outside the list.
    [[nodiscard]] bool IsEncrypted(int Index) const;

    // Extracts the entry to DestFilename (replaced only when the extraction checked out), then
    // sets its time stamp and attributes (without "archive" when ResetArchiveBit). An index
    // outside the list, also of an empty one, raises 260. TargetMissing: the caller knows that
    // nothing is at DestFilename (a folder it made; see ReplacingFile::assumeMissing).
    void ExtractToFile(int Index, const QString &DestFilename, bool ResetArchiveBit, bool TargetMissing = false);
    void ExtractToFile(const TPkHeader &pkHeader, const QString &DestFilename, bool ResetArchiveBit,
                       bool TargetMissing = false);

    // Archives in one file only: writes the entry (no password used) into sDest from its
    // position, then sets sDest's position to 0. False for an index outside the list or a name
    // not found (compared without case).
    bool ExtractToStream(int Index, QIODevice *sDest);
    bool ExtractToStream(const QString &Filename, QIODevice *sDest);

    // Compares the entry's uncompressed data with the file. An index outside the list does
    // nothing.
    void CompareToFile(int Index, const QString &DestFilename);
    void CompareToFile(const TPkHeader &pkHeader, const QString &RefFilename);

    // Jobs for a run's pool: the entry extracted as ExtractToFile(Index, ...) does, or compared
    // as CompareToFile(Header, ...) does, with the same results and messages, through file
    // handles of the job's own on the archive's segments, so that several entries of one
    // archive are inflated and decrypted at once. A job keeps what it needs (names, the entry's
    // header, a clone of the encryption object) and may outlive the reader. It is not started:
    // the caller gives it the run's control (pause and cancel) and starts it, and reads its
    // Failure() once it is done. What ExtractToFile refuses before it reads any data (an index
    // outside the list, no password, a name that leaves the folder) and a reader given up after
    // a time-out raise EZipError here at once. Jobs report no progress.
    [[nodiscard]] std::unique_ptr<TZipEntryJob> ExtractJob(int Index, const QString &DestFilename, bool ResetArchiveBit,
                                                           bool TargetMissing = false);
    [[nodiscard]] std::unique_ptr<TZipEntryJob> CompareJob(const TPkHeader &pkHeader, const QString &RefFilename);

    // Whether Password opens the AES entry, by the verifier behind its local header (nothing is
    // decrypted); Unknown for an index outside the list, an entry without AES or one cut short.
    [[nodiscard]] TPasswordFit CheckPassword(int Index, const QByteArray &Password);
    [[nodiscard]] TPasswordFit CheckPassword(const TPkHeader &Header, const QByteArray &Password);

    // Pause and resume the archive's work, from any thread: the worker that runs and every later
    // one wait at the gate while it is closed.
    void Suspend();
    void Resume();
    // Cancels the running worker, a paused one too (its step ends with 128); between two steps,
    // the next one.
    void Cancel();

    // Offset of the central directory within the segment where it begins, as read.
    [[nodiscard]] qint64 DirectoryOffset() const { return bod; }

    // The entry name (decoded, see DecodeZipName) relative to its root: leading "/" and a network
    // share removed (the names of the entry list).
    [[nodiscard]] static QString RelativeEntryName(const QString &Name);
    // A part of the relative name, between "/" or "\", is "..": such an entry is never extracted
    // to a file.
    [[nodiscard]] static bool EntryNameLeavesFolder(const QString &Name);
    // A folder entry: its name ends in "/" or it carries the folder attribute. The
    // header's IsDir holds for an unencrypted empty file as well, which is a file all the same.
    [[nodiscard]] static bool IsFolderEntry(const TZipEntry &Entry);

private:
    // Runs the read worker for the entry's data into Dest, or the compare worker against
    // Reference when one is given. Returns the low byte of the code and the text in ErrMsg.
    // The worker shares Dest and the segment files it reads: one abandoned after a time-out
    // frees them itself.
    int runEntry(const TPkHeader &Header, std::shared_ptr<QIODevice> Dest, std::unique_ptr<QIODevice> Reference,
                 TEncryption *Crypt, QString &ErrMsg);

    // The local-header walk of ReadDirectoryOrRecover; false when the file does not begin with
    // a local header.
    bool recoverEntries(TZipRecovery &Result, const TDirStat &Callback);
    // The name of an entry as a local header stores it (decrypted when it is encrypted; false
    // when that failed).
    bool localEntryName(const TLocalFileHeader &Local, QByteArray &StoredName, TPKExtraEncField &Aes, bool &HasAes);

    [[nodiscard]] std::unique_ptr<TZipEntryJob> makeJob(const TPkHeader &Header, const QString &Target, bool Extract,
                                                        bool ResetArchiveBit);

    // A worker was abandoned after a time-out and took the archive stream along.
    bool m_abandoned = false;
    // One thread serves the workers of every entry: a thread per entry costs more than a small
    // entry's data. It ends before the archive stream of the base class is freed.
    std::unique_ptr<JobWorker> m_entryThread;
    bool m_remote = false; // the archive lies on a network file system
    TGetNumStrProc FOnReadDirStatus;
    qint64 bod = 0;
};

// One entry of an archive extracted to a file or compared with one as a job of a run's pool
// (TZipRead::ExtractJob, CompareJob). On its own thread it opens the archive's segment files,
// reads the entry's local header and checks it against the central record, inflates and
// decrypts (the AES key of the entry is derived here), and checks CRC or authentication code.
// Extracting, it writes a temporary file beside the target that takes the target's name only
// when the entry checked out, then sets the entry's time stamp and attributes; a failure or a
// cancel (128) removes the temporary file and leaves the target as it was.
class TZipEntryJob final : public TZipCompareThread
{
    friend class TZipRead;  // sets m_targetMissing

public:
    struct TArchive {
        QString Name;     // the archive (its last segment)
        int LastSegment;  // NumberOfSegments(): 0 for an archive in one file
    };
    // Made by TZipRead (ExtractJob, CompareJob), which checked the entry first.
    TZipEntryJob(TArchive Archive, const TPkHeader &Header, const QString &Target, bool Extract, bool ResetArchiveBit,
                 TEncryption *Crypt, int BufSize, TThreadPriority Priority);

    // The EZipError that ExtractToFile or CompareToFile raises for the entry (final once Done);
    // none when it was extracted, or is equal to the reference.
    [[nodiscard]] const std::optional<EZipError> &Failure() const { return m_failure; }

protected:
    void Execute() override;

private:
    // The entry's data, checked, into the open target or compared with the reference; the low
    // byte of the code with its text in Msg, as TZipRead's own worker reports it.
    [[nodiscard]] int runEntry(const std::shared_ptr<TWriteFileStream> &Out, QString &Msg);

    TArchive m_archive;
    TPkHeader m_header;
    QString m_target;
    bool m_extract;
    bool m_resetArchiveBit;
    bool m_targetMissing = false; // see TZipRead::ExtractJob
    bool m_copyEnded = false; // EndCopy ran
    std::optional<EZipError> m_failure;
};

} // namespace kv
