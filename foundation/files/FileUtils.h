#pragma once
// The file-system layer under the copy engine and the runs: a file stream that reports Windows
// error codes, the copy of one file with its time and attributes, file and directory times,
// the Windows attribute word and its short text form, the copy of permissions and of extended
// attributes (the stand-in for alternate data streams), and link targets.
//
// Linux mapping (see the platform notes):
//  - The attribute word is built from stat: read-only = no owner write bit; hidden = the name
//    begins with "."; directory and reparse point (symbolic link) from the file type; system is
//    never set; archive is emulated with the extended attribute "user.kelvane.arch" (below).
//  - Creation time is the statx birth time where the file system keeps one (else the last-write
//    time); it cannot be set.
//  - Share modes are not enforced (Linux has no mandatory sharing); they are still checked.
//  - Every file this layer writes goes to a unique temporary name beside the target and is
//    renamed over it only when complete: a failed copy never harms the old target.
//
// Unless a routine says otherwise, a failure is returned as a Windows error code (0 = success);
// only TExtFileStream and CopyFileWithAttributes throw.
#include "foundation/files/FileIo.h"
#include "foundation/files/FileTimes.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <exception>
#include <optional>
#include <sys/stat.h>

namespace kv {

// Windows file attribute bits, as stored in zip entries and encrypted files.
inline constexpr quint32 FILE_ATTRIBUTE_READONLY = 0x0001;
inline constexpr quint32 FILE_ATTRIBUTE_HIDDEN = 0x0002;
inline constexpr quint32 FILE_ATTRIBUTE_SYSTEM = 0x0004;
inline constexpr quint32 FILE_ATTRIBUTE_DIRECTORY = 0x0010;
inline constexpr quint32 FILE_ATTRIBUTE_ARCHIVE = 0x0020;
inline constexpr quint32 FILE_ATTRIBUTE_NORMAL = 0x0080;
inline constexpr quint32 FILE_ATTRIBUTE_TEMPORARY = 0x0100;
inline constexpr quint32 FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;
inline constexpr quint32 FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr quint32 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
inline constexpr quint32 INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
// The reparse tag that a symbolic link reports in TFileInfo::Res.
inline constexpr quint32 IO_REPARSE_TAG_SYMLINK = 0xA000000C;

// The extended attribute that clears the emulated archive bit: it holds the file's mtime, size
// and inode at the time the bit was reset. Any change of content makes it stale (bit set again).
inline constexpr char ArchiveMarkerXattr[] = "user.kelvane.arch";

// Open modes of TExtFileStream.
inline constexpr quint16 fmCreate = 0xFF00;
inline constexpr quint16 fmOpenRead = 0x0000;
inline constexpr quint16 fmOpenWrite = 0x0001;
inline constexpr quint16 fmOpenReadWrite = 0x0002;
inline constexpr quint16 fmExclusive = 0x0004;  // with fmCreate: fail when the file exists
// With an open mode: a name that is a symbolic link is not opened (ERROR_CANT_RESOLVE_FILENAME),
// so that the descriptor is known to be the entry itself.
inline constexpr quint16 fmNoFollow = 0x0100;
// With fmOpenRead: only a regular file is opened (else ERROR_NOT_SUPPORTED). The open does not
// wait (O_NONBLOCK, cleared again), so a pipe without a writer or a device cannot hold it.
inline constexpr quint16 fmRegularOnly = 0x0200;
inline constexpr quint16 fmShareCompat = 0x0000;
inline constexpr quint16 fmShareExclusive = 0x0010;
inline constexpr quint16 fmShareDenyWrite = 0x0020;
inline constexpr quint16 fmShareDenyRead = 0x0030;
inline constexpr quint16 fmShareDenyNone = 0x0040;

// Buffer size of the copies when the caller names none.
inline constexpr int DefaultCopyBufferSize = 256 * 1024;

// The input/output exception: a message and the Windows error code of the failed operation.
class EInOutError : public std::exception
{
public:
    EInOutError(const QString &Msg, int Code);
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }
    int ErrorCode = 0;

private:
    QString m_message;
    QByteArray m_what;
};

class EExtFileStreamError : public EInOutError
{
public:
    EExtFileStreamError(const QString &Msg, int FError) : EInOutError(Msg, FError) {}
};

// Raised by CopyFileWithAttributes.
class ECopyError : public EExtFileStreamError
{
public:
    using EExtFileStreamError::EExtFileStreamError;
};

// A file opened by name that reports Windows error codes. Not copyable; closes on destruction.
class TExtFileStream
{
public:
    enum class SeekOrigin { Begin, Current, End };

    // Mode fmCreate (0xFF00, optionally | fmExclusive or a share value in the low byte): create
    // with read and write access, truncating an existing file (with fmExclusive: fail with
    // ERROR_FILE_EXISTS when it exists). Any other Mode opens an existing file with the access
    // of bits 0-1 (fmOpenRead, fmOpenWrite, fmOpenReadWrite), the share value of bits 4-7 and
    // optionally fmNoFollow.
    // An undefined access or share value fails with ERROR_INVALID_PARAMETER. Rights is unused.
    // Throws EExtFileStreamError ("Cannot create file "%s". %s" or "Cannot open file "%s". %s",
    // with the absolute name and the system text of the code) when the file cannot be opened.
    // NOTE: fmCreate truncates in place; code that replaces a file uses ReplacingFile.
    TExtFileStream(const QString &AFileName, quint16 Mode, quint32 Rights = 0, FileIo &io = defaultFileIo());
    ~TExtFileStream();
    TExtFileStream(const TExtFileStream &) = delete;
    TExtFileStream &operator=(const TExtFileStream &) = delete;

    // One read or write of Count bytes at the current position. ReadCount / WriteCount receive
    // the bytes moved (-1 when the call failed). Returns 0 or the Windows error code. A short
    // transfer is no error at this level (use ReadFully to fill a buffer).
    [[nodiscard]] int Read(void *Buffer, int Count, int &ReadCount);
    [[nodiscard]] int Write(const void *Buffer, int Count, int &WriteCount);
    // Reads until Count bytes are in Buffer or the file ends.
    [[nodiscard]] int ReadFully(void *Buffer, qint64 Count, qint64 &ReadCount);

    // Position and size; -1 on failure.
    qint64 Seek(qint64 offset, SeekOrigin origin = SeekOrigin::Begin);
    [[nodiscard]] qint64 Position() const;
    [[nodiscard]] qint64 Size() const;
    [[nodiscard]] int SetSize(qint64 newSize);
    // Pushes the written bytes to the disk (fsync). 0 or the Windows error code.
    [[nodiscard]] int Flush();

    [[nodiscard]] int Handle() const { return m_fd; }
    [[nodiscard]] const QString &FileName() const { return FFileName; }

private:
    FileIo &m_io;
    int m_fd = -1;
    QString FFileName;
};

// The one pattern of every temporary name the program makes beside its files: "." + a name +
// ".kvtmp-" + six letters or digits, optionally followed by an extension (".<name>.kvtmp-XXXXXX",
// ".<base>.kvtmp-XXXXXX.<ext>"). Build such names only with the functions below, so that a later
// run recognises the leftovers of a killed one (IsTempName) and can remove them.
inline constexpr char TempNameMarker[] = ".kvtmp-";

// A new, unused-looking temporary name beside path: ".<name>.kvtmp-" and six random letters or
// digits, the name part shortened so that the whole still fits a file name. Create it with
// O_CREAT | O_EXCL and try another name when it exists.
[[nodiscard]] QString uniqueTempName(const QString &path);
// The same with the marker before the extension of path (".<base>.kvtmp-XXXXXX.<ext>"), for a
// file whose companions are named by changing its extension (the segments of a split archive).
[[nodiscard]] QString uniqueTempNameKeepingExt(const QString &path);
// Whether name (a file name without folder) has the pattern of the temporary names.
[[nodiscard]] bool IsTempName(QStringView name);

// Writes a file the safe way: the bytes go to a unique temporary file in the target's folder
// (uniqueTempName), which is flushed to disk and renamed over the target only by commit().
// Until then the old target is untouched; the destructor and discard() remove only the
// temporary file. Errors are sticky: after the first failure every later call returns that
// code, and commit() refuses. Replacing keeps the old file's permission bits (and, as root, its
// owner), as overwriting in place would; a new file gets the default mode.
// A target that is a symbolic link is written through: the file it points to (at the end of a
// chain; created when missing) is replaced and the link stays. A target that is a device or a
// pipe (such as /dev/null) is written into directly; times and attributes are then left alone.
class ReplacingFile
{
public:
    // When commit() flushes the bytes to disk before the rename. Replacing an existing file is
    // always flushed first (a crash must leave the old file or the whole new one). A new file
    // that the next run would simply write again (a backup copy) need not wait for the disk;
    // settings and task files must.
    enum class Flush { Always, WhenReplacing };
    // Whether commit() may replace a target that exists by then.
    enum class Existing { Replace, Keep };

    // How a new file (no target yet) is written. Named: under the temporary name. Unnamed: as a
    // file without a name (O_TMPFILE) that commit() links in under the target's name, which
    // spares the rename and leaves nothing behind after a crash; for callers that never need
    // the file's name before commit() (tempName() stays empty). Where the file system cannot
    // make unnamed files, the temporary name is used after all.
    enum class NewFile { Named, Unnamed };

    explicit ReplacingFile(const QString &target, FileIo &io = defaultFileIo(), Flush flush = Flush::Always,
                           NewFile newFile = NewFile::Named);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // The most permission bits the file may get (before open()): a new file is created with at
    // most these (and the umask), a replacement keeps at most these of the old file's. Default
    // 0777: no limit beyond the usual 0666 of a new file.
    void limitPermissions(quint32 bits) { m_maxPermissions = bits & 0777; }
    // The caller knows that nothing is at the target's name (before open()): open() spares the
    // look at it and makes the file as a new one. For a folder the caller made itself, which
    // holds only what it wrote there (a later file of the same name replaces an earlier one).
    void assumeMissing() { m_assumeMissing = true; }
    // The caller holds the target's folder dirPath open as dirFd for as long as this object
    // lives (before open()): an unnamed file is made and named relative to it, without a walk
    // over the folder's path. A target that leads elsewhere (a link) is written by its path.
    void setFolder(int dirFd, const QString &dirPath)
    {
        m_folderFd = dirFd;
        m_folderPath = dirPath;
    }
    // Creates the temporary file. ERROR_PATH_NOT_FOUND when the folder is missing or the path
    // is empty, ERROR_ACCESS_DENIED for a folder or a folder without write access,
    // ERROR_CANT_RESOLVE_FILENAME for a link loop. With Existing::Keep a target that is there
    // (also a link, dangling or not) or that cannot be looked at (anything but missing) is
    // refused with ERROR_ALREADY_EXISTS before anything is created: the look that finds the
    // target also serves that check. A second call keeps the file already open.
    [[nodiscard]] int open(Existing existing = Existing::Replace);
    // Writes all bytes (short writes are continued); ERROR_DISK_FULL when nothing more fits.
    [[nodiscard]] int write(const void *data, qint64 size);
    // Last-access and last-write time of the temporary file (a zero FILETIME leaves it alone).
    [[nodiscard]] int setTimes(FILETIME lastAccess, FILETIME lastWrite);
    // The Windows attribute word of the open temporary file as FileGetAttr would read it by name,
    // from one look at the descriptor: open() made the file and CopyAltStreams never copies the
    // archive marker, so it has none unless setAttributes() wrote it. -1 when there is no
    // temporary file or it cannot be read.
    [[nodiscard]] qint32 attributes() const;
    // The Windows attributes (read-only, archive) of the temporary file. Call after setTimes:
    // the archive marker records the final mtime. Sticky: only a failure with KeepError, else
    // the file is still good to commit.
    [[nodiscard]] int setAttributes(quint32 attr, bool keepError = true);
    // Flushes to disk (fsync, see Flush), closes and renames over the target. With
    // Existing::Keep a target that exists at that moment (also one created since open()) stays
    // and the temporary file is removed: ERROR_ALREADY_EXISTS.
    [[nodiscard]] int commit(Existing existing = Existing::Replace);
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    [[nodiscard]] int handle() const { return m_fd; }
    [[nodiscard]] int error() const { return m_error; }
    [[nodiscard]] const QString &target() const { return m_target; }
    [[nodiscard]] const QString &tempName() const { return m_tempName; }
    // The target is a device or pipe written into directly.
    [[nodiscard]] bool direct() const { return m_direct; }
    // The bytes go to an unnamed file (NewFile::Unnamed and a new target).
    [[nodiscard]] bool unnamed() const { return m_unnamed; }

private:
    int fail(int code);
    // Opens an unnamed file in m_path's folder; false when the file system has none (the
    // caller then takes a temporary name), true with the outcome in m_error otherwise.
    bool openUnnamed();
    int commitUnnamed(Existing existing);
    // The folder set by setFolder when it holds m_path, else -1.
    [[nodiscard]] int heldFolder() const;

    FileIo &m_io;
    QString m_target;
    QString m_path;     // the file replaced: m_target, or the file a link at m_target points to
    QString m_tempName;
    int m_fd = -1;
    int m_error = 0;
    Flush m_flush;
    NewFile m_newFile;
    bool m_unnamed = false;
    bool m_replacing = false;
    bool m_direct = false;
    bool m_committed = false;
    bool m_markerWritten = false;
    bool m_assumeMissing = false;
    quint32 m_maxPermissions = 0777;
    int m_folderFd = -1;     // setFolder: the folder of m_folderPath, owned by the caller
    QString m_folderPath;
};

// The Windows attribute word of an examined entry. Its archive bit costs an extended-attribute
// read, which the listings (FindFirst/FindNext, GetFileInfo) leave to the first reader that
// needs it: reading the whole word (the conversion to quint32) or a mask with the archive or the
// "normal" bit reads the marker once and keeps the result, also in copies made afterwards.
// Bits() and Has() with other masks never read it. A plain word assigned is complete. Safe for
// concurrent readers.
class TFileAttr
{
public:
    // The entry's state when it was examined; the marker read later is compared with it.
    struct TStamp {
        qint64 MTimeSec = 0;
        quint32 MTimeNsec = 0;
        qint64 Size = 0;
        quint64 Inode = 0;
        bool operator==(const TStamp &) const = default;
    };

    TFileAttr() = default;
    TFileAttr(quint32 Attr) : m_base(Attr), m_attr(Attr) {} // NOLINT(google-explicit-constructor): a plain word
    TFileAttr(const TFileAttr &Other);
    TFileAttr &operator=(const TFileAttr &Other);
    // Moves take the path without touching its shared count (listings hand entries between
    // threads).
    TFileAttr(TFileAttr &&Other) noexcept;
    TFileAttr &operator=(TFileAttr &&Other) noexcept;
    TFileAttr &operator=(quint32 Attr);

    // The attributes without the archive bit (and without "normal", which depends on it); the
    // archive bit is read from Path's marker when first asked for.
    [[nodiscard]] static TFileAttr WithArchiveUnread(quint32 Attr, const QString &Path, const TStamp &Stamp);

    operator quint32() const { return Value(); } // NOLINT(google-explicit-constructor)
    [[nodiscard]] quint32 Value() const;
    // Value() & Mask; reads the marker only when Mask holds the archive or the "normal" bit.
    [[nodiscard]] quint32 Bits(quint32 Mask) const;
    [[nodiscard]] bool Has(quint32 Mask) const { return Bits(Mask) != 0; }
    // Adds bits other than archive and "normal" without reading the marker.
    void Add(quint32 Bits);
    // The archive bit has not been read yet.
    [[nodiscard]] bool ArchiveUnread() const { return m_unread.load(std::memory_order_acquire); }
    // The state of the entry when it was listed (WithArchiveUnread), which a reset of its archive
    // bit compares with; nothing for a plain word.
    [[nodiscard]] std::optional<TStamp> ListedStamp() const
    {
        return m_path.isEmpty() ? std::nullopt : std::optional<TStamp>(m_stamp);
    }
    // The archive bit once read for Path examined with exactly Stamp; nothing when it has not
    // been read, or for another path or state of the file.
    [[nodiscard]] std::optional<bool> ArchiveReadFor(const QString &Path, const TStamp &Stamp) const;

private:
    quint32 resolve() const;

    quint32 m_base = 0;                     // the word without archive and "normal" while unread
    mutable std::atomic<quint32> m_attr{0}; // the whole word once read
    mutable std::atomic<bool> m_unread{false};
    QString m_path;
    TStamp m_stamp;
};

// One directory entry, as the directory search reports it (links not followed).
struct TFileInfo {
    QString Name;                       // name part
    TDateTime CreationTime = 0;         // local
    TDateTime DateTime = 0;             // local last-write time
    FILETIME FileTime;                  // last-write time as stored (UTC)
    qint64 Size = 0;
    TFileAttr Attr = 0;                 // Windows attributes (archive bit read on demand)
    quint32 Res = 0;                    // reparse tag of a symbolic link, else 0
    FILETIME CreationFileTime;          // UTC, as stored (zero when not read from the entry)
    FILETIME LastAccessTime;            // UTC
    quint64 Device = 0;                 // the file system's device (another one mounted on the entry: its own)
    quint64 Inode = 0;                  // with Device, the entry's identity (0: not looked at)
};

// A file's attributes, three times (UTC) and size.
struct TFileAttributeData {
    quint32 Attr = INVALID_FILE_ATTRIBUTES;
    FILETIME CreationTime;
    FILETIME LastAccessTime;
    FILETIME LastWriteTime;
    qint64 Size = 0;
    TFileAttr::TStamp Stamp;   // the state the archive marker is compared with
    quint32 Permissions = 0;   // the POSIX permission bits (07777)
};

// ---- Copies ---------------------------------------------------------------------------------

// Copies the contents, then the last-write time and the attributes (Attr < 0: the source's own,
// else its low 16 bits), through a temporary file renamed over Dest (a read-only Dest is
// replaced; its own attributes do not matter). Nothing happens when Source and Dest name the
// same file. Throws ECopyError:
//   "File not found: "%s"" (Source; ERROR_FILE_NOT_FOUND) when Source is no file or Dest empty;
//   "Error opening "%s"" (Source) when it cannot be opened;
//   "Error creating "%s"" (Dest) when the temporary file cannot be created or renamed;
//   "Error reading from "%s"" (Source), "Error writing to "%s"" (Dest; ERROR_DISK_FULL when
//   the disk is full); "Error setting timestamps of "%s"", "Error setting attributes of "%s"".
// After any failure Dest is as it was before and no temporary file remains.
void CopyFileWithAttributes(const QString &Source, const QString &Dest, int Attr = -1,
                            int BufSize = DefaultCopyBufferSize, FileIo &io = defaultFileIo());

// The contents only, through a temporary file as above. 0, or the code of the failed step
// (ERROR_DISK_FULL when the disk is full, ERROR_INVALID_PARAMETER for BufSize <= 0). Nothing
// happens (0) when the two names are the same file.
[[nodiscard]] int CopyFileContents(const QString &Source, const QString &Dest, int BufSize = DefaultCopyBufferSize,
                                   FileIo &io = defaultFileIo());

// The stand-in for the security descriptor: mode bits, owner and group (only when running as
// root, as only root may give files away), and the POSIX access ACL (and a directory's default
// ACL). A source without extended ACL entries also clears those of Dest. Returns the code of the
// first step that fails (ERROR_NOT_SUPPORTED when Dest's file system keeps no ACL but Source has
// extended entries).
[[nodiscard]] int CopyFilePermissions(const QString &Source, const QString &Dest);

// The stand-in for alternate data streams: copies every extended attribute in the "user."
// namespace (except the archive marker, which belongs to the source's inode). 0 when Source has
// none or its file system keeps none; else the code of the first failure (ERROR_NOT_SUPPORTED
// when Dest's file system keeps no user attributes).
[[nodiscard]] int CopyAltStreams(const QString &Source, const QString &Dest);

// ---- Times ----------------------------------------------------------------------------------

// Attributes, times and size of Name; with FollowLink a symbolic link whose target exists is
// read through. 0 or the error code (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ...).
[[nodiscard]] int GetFileAttributeData(const QString &Name, TFileAttributeData &Data, bool FollowLink);
// The same for the open file Fd, which Name (no symbolic link) names: one statx and the archive
// marker read through the descriptor, so the data are those of the very file that is read.
// Listed, the attributes a listing gave Name: an archive bit it has read for the file as it
// still is (same mtime, size and inode) is taken from it instead of a second read.
[[nodiscard]] int GetOpenFileAttributeData(int Fd, const QString &Name, TFileAttributeData &Data,
                                           const TFileAttr *Listed = nullptr);
// UTC last-write time, links followed; ZeroFileTime when unreadable.
[[nodiscard]] FILETIME GetFileLastWriteTime(const QString &Name);
// UTC last-write time as TDateTime, links followed; 0 when unreadable.
[[nodiscard]] TDateTime GetFileUtcDateTime(const QString &Name);
// Local last-write time of a file; 0 when missing or a directory.
[[nodiscard]] TDateTime GetFileDateTime(const QString &Name, bool FollowLink = true);
// Local last-write time of a directory, links followed; a file or a missing path fails.
[[nodiscard]] bool GetDirLocalDateTime(const QString &Dir, TDateTime &DT);
[[nodiscard]] TDateTime GetDirDateTime(const QString &Dir);                 // 0 on failure
[[nodiscard]] qint32 GetDirDosDate(const QString &Dir);                     // -1 on failure, 0 out of DOS range

void ClearTimestamps(TFileTimestamps &TS);
void FindDataToTimestamps(TFileTimestamps &TS, const TFileAttributeData &Data);
// The three times of an entry that GetFileInfo read.
void FileInfoToTimestamps(TFileTimestamps &TS, const TFileInfo &Info);
void MakeTimestamps(TFileTimestamps &TS, TDateTime CreationLocal, TDateTime WriteLocal);
// TS receives the three times (Valid) when Name exists and is a directory exactly when WantDir;
// otherwise TS is cleared.
void GetTimestamps(TFileTimestamps &TS, const QString &Name, bool WantDir, bool FollowLink);
void GetDirTimestamps(TFileTimestamps &TS, const QString &Dir, bool FollowLink);

// Writes the times of a file or directory. Not Valid: all times become now (UTC). CheckTime:
// a time that cannot be converted or lies more than one day in the future becomes now.
// AllTimes: last-access and last-write time (creation time cannot be set on Linux), else only
// the last-write time. A zero FILETIME leaves that time alone. Without FollowLink a symbolic
// link gets its own times. 0 or the error code.
[[nodiscard]] int SetFileTimestamps(const QString &Name, const TFileTimestamps &TS, bool CheckTime, bool AllTimes,
                                    bool FollowLink);
// The last-access and last-write time SetFileTimestamps writes for TS, CheckTime and AllTimes
// (a zero last-access time without AllTimes), for callers that set them on an open file.
void TimestampsToWrite(const TFileTimestamps &TS, bool CheckTime, bool AllTimes, FILETIME &LastAccess,
                       FILETIME &LastWrite);
// Writes only the last-write time of a file that can be opened for writing (CheckTime as above).
[[nodiscard]] int SetFileLastWriteTime(const QString &Name, FILETIME UtcTime, bool CheckTime, FileIo &io = defaultFileIo());
// A local FILETIME, converted to UTC, as the last-write time; ERROR_INVALID_PARAMETER when it
// cannot be converted.
[[nodiscard]] int SetFileLocalTime(const QString &Name, FILETIME LocalTime, bool FollowLink);
// SetFileLocalTime for a folder; a root ("/", "//server/share") is left alone with result 0.
[[nodiscard]] int SetDirLocalTime(const QString &Dir, FILETIME LocalTime, bool FollowLink);
// An MS-DOS value (local) as the last-write time; ERROR_INVALID_PARAMETER for an invalid value.
[[nodiscard]] int SetFileDosDateTime(const QString &Name, qint32 DosDateTime, bool FollowLink);

// ---- Information and attributes -------------------------------------------------------------

// Info of the entry Name itself (links not followed). Info starts as: Name empty, times now,
// Size 0, Attr INVALID_FILE_ATTRIBUTES, Res 0. True when the entry exists and (IncludeDirs or it
// is no directory). One statx; the archive marker is read only when Info.Attr's archive bit is.
[[nodiscard]] bool GetFileInfo(const QString &Name, TFileInfo &Info, bool IncludeDirs);
// The same for the entry Name of the open folder DirFd (Path names the entry for the archive
// marker); no path walk from the root.
[[nodiscard]] bool GetFileInfoAt(int DirFd, const char *Name, const QString &Path, TFileInfo &Info,
                                 bool IncludeDirs);
// The same with the entry's name already decoded (Name; NativeName is its bytes). Looked: the
// entry's status when the caller already took it (a look at the entry opened), used instead of
// a look at the name.
[[nodiscard]] bool GetFileInfoAt(int DirFd, const char *NativeName, const QString &Name, const QString &Path,
                                 TFileInfo &Info, bool IncludeDirs, const struct statx *Looked = nullptr);
// Attributes, times and size of the entry Name itself (links not followed); True when it exists
// and is no folder.
[[nodiscard]] bool GetFileFindData(const QString &Name, TFileAttributeData &FindData);
[[nodiscard]] bool GetFileInfoEx(const QString &Name, qint64 &Size, FILETIME &FileTime, quint32 &Attr, quint32 &Res,
                                 bool IncludeDirs);
// Size, links followed; 0 when unreadable.
[[nodiscard]] qint64 GetFileSize64(const QString &Name);

// The Windows attribute word of Name (with FollowLink: of a link's existing target); -1 when it
// cannot be read.
[[nodiscard]] qint32 FileGetAttr(const QString &Name, bool FollowLink);
// Sets what Linux can keep of Attr: read-only (owner write bit; all write bits are removed when
// set, the owner's is added when cleared; ignored for directories, whose write bit would stop
// new files) and archive (set: the marker is removed; clear: the marker is written). Hidden,
// system and the others cannot be set and are ignored. A symbolic link without FollowLink keeps
// nothing and returns 0. 0 or the error code.
[[nodiscard]] int FileSetAttr(const QString &Name, quint32 Attr, bool FollowLink);
// Current | Attr (Clear = false) or current & ~Attr (Clear = true), written only when it changes.
// ERROR_FILE_NOT_FOUND when the attributes cannot be read.
[[nodiscard]] int ChangeFileAttr(const QString &Name, quint32 Attr, bool Clear, bool FollowLink);
// The outcome of ResetArchiveBit.
enum class TArchiveReset {
    Cleared,    // the file is still as it was copied: its archive bit is clear now
    Changed,    // the file changed since it was copied (or is gone): its bit stays set
    Failed,     // the marker could not be written (Error)
};
// Clears the archive bit of the file Name after a backup that copied it as Copied (its state
// when the copy opened it; Inode 0: a copy read through a snapshot, whose inode is another).
// A compare-and-set: the marker records Copied and is written only while the file still has
// that state, so a file changed during or after its copy keeps its bit and is copied again.
// A symbolic link is left alone (Cleared, as FileSetAttr does). Error: 0 or the error code.
[[nodiscard]] TArchiveReset ResetArchiveBit(const QString &Name, const TFileAttr::TStamp &Copied, int &Error);
// Four letters r, a, h, s (or "-" when the bit is clear), then "L" for a reparse point.
[[nodiscard]] QString FileAttrToStr(quint32 Attr);

// Attributes read without following links.
[[nodiscard]] bool IsDirectory(const QString &Path);
[[nodiscard]] bool IsReparsePoint(const QString &Path);
// Whether an entry is gone: the one answer that synchronisation, cleanup and restore delete on.
// Gone only when the file system says "not found" (ENOENT, or ENOTDIR for a file on the way);
// any other failure (access denied, an I/O error, a loop of links, a name too long) is Unknown
// with its code, and nothing may be deleted on its strength.
enum class TEntryState { Present, Gone, Unknown };
enum class TEntryLook {
    Entry,    // the entry itself, links not followed
    Folder,   // a folder whose entries are compared: links followed, and it must open for listing
              // (one that cannot be listed proves nothing about what it holds); no folder is Gone
};
struct TEntryCheck {
    TEntryState State = TEntryState::Unknown;
    bool Folder = false;   // Present as a folder (with TEntryLook::Entry a link is no folder)
    int Error = 0;         // Unknown: the code of the failed look
    [[nodiscard]] bool Gone() const { return State == TEntryState::Gone; }
    [[nodiscard]] bool Unknown() const { return State == TEntryState::Unknown; }
};
[[nodiscard]] TEntryCheck CheckEntryGone(const QString &Name, TEntryLook Look = TEntryLook::Entry);
// CheckEntryGone(Name).Gone(): an existing or an unreachable file gives false.
[[nodiscard]] bool IsMissingFile(const QString &Name);
// The error line of an Unknown answer: the entry and the system's reason.
[[nodiscard]] QString EntryUnknownText(const QString &Name, const TEntryCheck &Check);

// Creates or replaces the file with exactly the UTF-8 byte order mark EF BB BF. 0 or the code.
[[nodiscard]] int CreateUtf8File(const QString &FileName);

// ---- Links ----------------------------------------------------------------------------------

// The final absolute path of a symbolic link (all links on the way resolved). False when Name
// is no link or its target does not exist.
[[nodiscard]] bool ReadLinkTarget(const QString &Name, QString &Target);
[[nodiscard]] QString GetLinkTarget(const QString &Name);
// The text a symbolic link holds, as it was written (a relative text stays relative). False
// when Name is no link.
[[nodiscard]] bool ReadLinkText(const QString &Name, QString &Text);
// Makes Dest a symbolic link with the same link text as the link Source (a relative text stays
// relative). 0 or the code (ERROR_ALREADY_EXISTS when Dest exists).
[[nodiscard]] int CopySymLink(const QString &Source, const QString &Dest);

} // namespace kv
