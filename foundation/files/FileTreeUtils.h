#pragma once
// Links, deletion and directory scans: the part of the file-system layer that looks at reparse
// points (symbolic links here), creates junctions, deletes files and folder trees, and searches
// and counts folder contents. Every routine reports failure by its result and never throws
// (except where a routine says so).
//
// Linux mapping:
//  - Junctions and symbolic links are both symbolic links: GetReparseType reports rtSymbolic for
//    every symbolic link; rtJunction and rtCloud never occur (Linux has no cloud placeholders).
//    CreateJunction makes a symbolic link with an absolute target.
//  - The directory search (FindFirst) reports a symbolic link with the reparse-point bit and the
//    symbolic-link tag in FindData.Res; a link whose target is a folder also carries the
//    directory bit, as a directory link does on Windows, so that callers treat it as a folder
//    entry and can then decide whether to follow it.
//  - The tree walks (DeleteDirTree, CountFiles) open each folder relative to its parent
//    (openat), so they also reach trees deeper than PATH_MAX. They never descend into a symbolic
//    link (a link is deleted or counted as a link), never cross into another mounted file
//    system, and never enter a folder twice: they end on every tree, also one with link loops.
//  - Deleting an entry needs no write bit on the entry itself on Linux, so the "archive only"
//    attribute step before a forced delete has nothing to do and is left out: it would otherwise
//    change the mode of a link's target outside the tree.
//  - Read-only files (no owner write bit) are refused by DeleteFile with ERROR_ACCESS_DENIED, as
//    on Windows; ForceDeleteFile, the Delete*Files routines and DeleteDirTree delete them.
//  - Masks: "*" and "*.*" match every name; other masks follow FileMatchesMask
//    (case-insensitive); a mask without "*" or "?" names one entry exactly.
#include "foundation/files/FileIo.h"
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kv {

enum TReparseType { rtNone, rtJunction, rtSymbolic, rtCloud, rtOther };

// ---- Reparse points -------------------------------------------------------------------------

// rtNone when Name does not exist or is no link; rtSymbolic for a symbolic link.
[[nodiscard]] TReparseType GetReparseType(const QString &Name);

// Target := "" and Kind := rtNone; when Attr is not -1 and carries the reparse-point bit, Kind
// and Target (the link's final absolute target) of Path without a trailing "/". True when Kind
// is a link kind and its target exists: a dangling link gives False with Kind rtSymbolic.
[[nodiscard]] bool GetReparseLinkKind(const QString &Path, qint32 Attr, QString &Target, TReparseType &Kind);
[[nodiscard]] bool GetReparseLink(const QString &Path, qint32 Attr, QString &Target);

// Makes JunctionDir a link to the folder Target (a relative Target is taken from the current
// folder). JunctionDir may be missing (its parents are created) or an empty folder or a link,
// which is replaced. Returns 0, or:
//   ERROR_DIR_NOT_EMPTY   JunctionDir is a folder that holds entries (nothing is changed);
//   ERROR_ALREADY_EXISTS  JunctionDir is a file;
//   ERROR_PATH_NOT_FOUND  Target is empty or no existing folder (nothing is changed);
//   ERROR_FILENAME_EXCED_RANGE  the target path does not fit into a link;
//   the code of the failed step otherwise (an emptied JunctionDir is restored as a folder).
[[nodiscard]] int CreateJunction(const QString &JunctionDir, const QString &Target);

// ---- Existence, creation, plain deletion ----------------------------------------------------

// An existing entry that is no folder. Without FollowLink any link counts; with FollowLink a
// link counts only when its target is no folder and can be opened for reading.
[[nodiscard]] bool FileExists(const QString &Name, bool FollowLink = true);
// A folder. Without FollowLink also a link whose target is a folder; with FollowLink a link
// counts only when its target folder can be opened. A name that cannot be examined for another
// reason than being missing, too long or a link loop (access denied on the way) counts as
// existing.
[[nodiscard]] bool DirectoryExists(const QString &Name, bool FollowLink = true);
// Creates Dir and all missing parents. 0, or the code of the failed step (ERROR_PATH_NOT_FOUND
// for an empty name, ERROR_FILENAME_EXCED_RANGE for a name too long for the file system,
// ERROR_ALREADY_EXISTS when a file is in the way).
[[nodiscard]] int ForceDirectoriesCode(const QString &Dir);
[[nodiscard]] bool ForceDirectories(const QString &Dir);
// Creates the one folder Dir in a parent that is there, with no look at the path first. 0,
// ERROR_ALREADY_EXISTS when anything of that name is there (a folder too), ERROR_PATH_NOT_FOUND
// when the parent is missing, or the code of the failure.
[[nodiscard]] int MakeDirectoryCode(const QString &Dir);
// Deletes a file or a link (a link to a folder too, as a link). 0, or ERROR_ACCESS_DENIED for a
// folder or a read-only file, or the code of the failed removal.
[[nodiscard]] int DeleteFile(const QString &Name, FileIo &io = defaultFileIo());
// Removes an empty folder; a link to a folder is removed as a link. 0 or the code
// (ERROR_DIR_NOT_EMPTY, ERROR_PATH_NOT_FOUND ...).
[[nodiscard]] int RemoveDir(const QString &Dir);

// ---- Deletion and directory scans -----------------------------------------------------------

// Deletes the file or link Name, read-only or not. True when it is gone or did not exist (also
// when Name is a folder, which it leaves alone); False when the removal fails.
[[nodiscard]] bool ForceDeleteFile(const QString &Name, FileIo &io = defaultFileIo());
// Deletes Name when it exists (DeleteFile: read-only files are refused). True when it no longer
// exists.
[[nodiscard]] bool DeleteFileIfExists(const QString &Name, FileIo &io = defaultFileIo());
// ForceDeleteFile for every file (and link that does not lead to a folder) in Dir whose name
// matches Mask; folders are never deleted. Returns the number deleted.
[[nodiscard]] int DeleteMatchingFiles(const QString &Dir, const QString &Mask, FileIo &io = defaultFileIo());
// The same for the names that Mask, made around a file's name, matches.
[[nodiscard]] int DeleteMatchingFiles(const QString &Dir, const TNameMask &Mask, FileIo &io = defaultFileIo());
// The same for files whose local last-write time is earlier than Before.
[[nodiscard]] int DeleteOlderFiles(const QString &Dir, const QString &Mask, TDateTime Before,
                                   FileIo &io = defaultFileIo());
// Deletes everything below Dir and, with DeleteBase, Dir itself. Links inside the tree are
// removed as links; nothing outside the tree is touched. When Dir itself is a link, it is
// treated as a link entry: never entered, removed (the link, not its target) with DeleteBase,
// else left alone. A folder
// whose entries could not all be deleted is kept, and so are its parents. True when nothing
// failed (also when Dir does not exist); false when Dir is no folder (a file is not deleted).
[[nodiscard]] bool DeleteDirTree(const QString &Dir, bool DeleteBase, FileIo &io = defaultFileIo());
// True when Dir (links followed) holds no entry, and also when it cannot be read.
[[nodiscard]] bool IsDirEmpty(const QString &Dir);
// The same, counting only folders (and links to folders).
[[nodiscard]] bool HasNoSubDirs(const QString &Dir);
// The number of files in Dir (with SubDirs also at every depth below) whose names match "*."
// + Ext, or every name when Ext is empty. Links to files count as files; links are never
// entered.
[[nodiscard]] int CountFiles(const QString &Dir, bool SubDirs, const QString &Ext);
// Err := 0 when Dir (links followed) is a folder that can be listed; the code of the failed
// listing (ERROR_ACCESS_DENIED ...) when not; ERROR_PATH_NOT_FOUND when Dir is no folder.
[[nodiscard]] bool CheckDirAccess(const QString &Dir, int &Err);
[[nodiscard]] bool IsDirAccessible(const QString &Dir);

// The entries of a folder by kind, from the directory listing alone: no entry is examined unless
// the file system reports no type for it. The folder is opened without following a link in its
// last component, so a folder that was replaced by a link is refused rather than listed.
struct TDirEntries {
    QStringList Files;    // regular files
    QStringList Folders;  // folders (never links to folders)
    QStringList Links;    // symbolic links, whatever they point to
    QStringList Others;   // pipes, sockets, devices
};
// 0, or: ERROR_PATH_NOT_FOUND when Dir does not exist, the code of ELOOP or ENOTDIR when Dir is
// a link or no folder, the code of the failed open or listing otherwise (Entries is then empty).
[[nodiscard]] int ListDirEntries(const QString &Dir, TDirEntries &Entries);
// The same for the folder open as DirFd (which stays open and keeps its position).
[[nodiscard]] int ListDirEntriesAt(int DirFd, TDirEntries &Entries);

// ---- Folder identity and leftovers ----------------------------------------------------------

// A folder as the file system knows it (device and inode), whatever path leads to it: through
// links, or twice through a bind mount.
struct TFolderId {
    quint64 Device = 0;
    quint64 Inode = 0;
    bool Valid = false;
    friend bool operator==(const TFolderId &, const TFolderId &) = default;
};
// The identity of the folder Dir (links followed); not Valid when it is no folder or cannot be
// looked at.
[[nodiscard]] TFolderId FolderIdentity(const QString &Dir);
// Inner is the folder Outer or lies below it, links resolved and each folder compared by its
// identity, so that a bind mount of Outer counts as Outer. A path of Inner that does not exist
// yet counts by its nearest existing folder; an Outer that does not exist holds nothing.
[[nodiscard]] bool LiesInDir(const QString &Outer, const QString &Inner);
// The names of the folders directly in Dir (hidden ones too) that match one of Masks, sorted.
[[nodiscard]] QStringList FoldersMatching(const QString &Dir, const QStringList &Masks);
// Deletes the files (never folders or links) in Dir whose names have the pattern of the
// program's temporary names (IsTempName) and whose status changed before Before: leftovers of a
// run that was killed, never a file a running writer still changes. Returns the paths deleted.
QStringList RemoveStaleTempFiles(const QString &Dir, const QDateTime &Before);

// ---- Directory search -----------------------------------------------------------------------

// Attribute requests of FindFirst: hidden, system (never set on Linux) and folder entries are
// returned only when requested; faAnyFile requests every entry.
inline constexpr qint32 faReadOnly = 0x01;
inline constexpr qint32 faHidden = 0x02;
inline constexpr qint32 faSysFile = 0x04;
inline constexpr qint32 faDirectory = 0x10;
inline constexpr qint32 faArchive = 0x20;
inline constexpr qint32 faNormal = 0x80;
inline constexpr qint32 faAnyFile = 0xFF;
// Not a Windows attribute: entries that the listing names but that cannot be examined (a folder
// that can be read but not searched, an I/O error) are returned with TSearchRec::Error set,
// rather than passed over. Only an entry deleted since the listing is passed over either way.
inline constexpr qint32 faReportErrors = 0x10000;

// An entry looked at beside each listed entry by a read-ahead search (the copy of a file at its
// destination).
struct TCompanionInfo {
    QString Path;               // empty: none was looked at
    bool Exists = false;
    TFileInfo Info;             // as GetFileInfo gives it (links not followed, no folders)
};

// The companion's path for a listed entry's name; empty for none. Called on helper threads:
// it must use only what it holds itself.
using TCompanionPath = std::function<QString(const QString &Name)>;

struct TSearchRec {
    qint32 Time = 0;            // MS-DOS value of the local last-write time
    qint64 Size = 0;
    TFileAttr Attr = 0;         // Windows attributes (the archive bit is read when first needed)
    QString Name;               // name part
    QString Path;               // the folder searched and Name
    qint32 ExcludeAttr = 0;
    TFileInfo FindData;         // times and the reparse tag (Res)
    TCompanionInfo Companion;   // read-ahead searches with a companion only
    int Error = 0;              // faReportErrors: the entry's code; only Name and Path are set
    std::shared_ptr<struct DirSearch> FindHandle;
};

// Which entries a search reports: all that match, or only folders and links to folders (without
// "." and ".."), for walks that take the subfolders of a folder before its files.
enum class TFindScope { All, Folders };

// Searches Path (a folder, "/" and a mask: "/data/*.txt") for entries that match the mask and
// the attribute request Attr; "." and ".." are returned like other entries. 0 and F holds the
// first entry; ERROR_FILE_NOT_FOUND when nothing matches; ERROR_PATH_NOT_FOUND when the folder
// does not exist; the listing's code otherwise. Close every search with FindClose.
// Each reported entry costs one statx relative to the open folder. Entries that the request or
// the scope leaves out by their directory-entry type (folders, "." and ".." without faDirectory;
// everything but folders and links with TFindScope::Folders) are passed over without being
// examined; a file system that reports no type has them examined.
[[nodiscard]] int FindFirst(const QString &Path, qint32 Attr, TSearchRec &F, TFindScope Scope = TFindScope::All);
// FindFirst with read-ahead, for walks over many entries: the folder's names are listed at
// once, and helper threads examine the entries (and look at each one's companion, when
// Companion is given) ahead of the caller, at most 128 entries ahead. Entries come in
// the same order and with the same information as from FindFirst/FindNext; a listing error
// comes after the entries listed before it. A file whose companion is missing or differs in
// size or last-write time is about to be copied: on a local disk its first MiB is asked into the
// page cache (readahead), so that a walk over files not yet in memory waits for several at once,
// and the file stays open for the copy's open to take (OpenAhead.h).
[[nodiscard]] int FindFirstAhead(const QString &Path, qint32 Attr, TSearchRec &F, TCompanionPath Companion = {});
// A read-ahead search started before the walk gets to its folder, so that its entries are ready
// when it does: helper threads list the folder and read its first entries (at most 128, and the
// first 64 of its files ahead) meanwhile. FindFirstAhead with the same Path and Attr takes it over; it must
// be given the same companions. The listing is taken only when the folder has not changed
// since (the same folder, no entry added, removed or renamed), else the folder is listed
// afresh. The search ends with its handle when FindFirstAhead did not take it.
class TPreparedSearch
{
public:
    TPreparedSearch();
    TPreparedSearch(TPreparedSearch &&Other) noexcept;
    TPreparedSearch &operator=(TPreparedSearch &&Other) noexcept;
    ~TPreparedSearch();

private:
    void reset() noexcept;
    friend TPreparedSearch PrepareSearchAhead(const QString &, qint32, TCompanionPath);
    std::unique_ptr<struct PreparedAhead> m_prepared;
};
[[nodiscard]] TPreparedSearch PrepareSearchAhead(const QString &Path, qint32 Attr, TCompanionPath Companion = {});
// The folder of the companions of the search prepared for Path and Attr was just made (it is
// empty): its listing does not look into it.
void NotePreparedCompanionsNew(const QString &Path, qint32 Attr);
// The subfolders and links to folders of Path's folder, as FindFirst(Path, Attr, F,
// TFindScope::Folders) and FindNext give them, taken from the listing of the search prepared
// for Path and FilesAttr (PrepareSearchAhead, mask "*") rather than from a listing of their own:
// the walk over a folder's subfolders and the one over its files list it once. EndError: how the
// listing ended (ERROR_NO_MORE_FILES, or its error). False when there is no such search or its
// listing no longer holds (the folder changed since): the caller lists the folder itself.
[[nodiscard]] bool FindFoldersPrepared(const QString &Path, qint32 FilesAttr, qint32 Attr, std::vector<TSearchRec> &Folders,
                                       int &EndError);
// The next entry: 0, or ERROR_NO_MORE_FILES.
[[nodiscard]] int FindNext(TSearchRec &F);
void FindClose(TSearchRec &F);

} // namespace kv
