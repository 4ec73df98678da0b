#pragma once
// The file operations of the runs and the copy engine, each through MakeLongPathName.
//
// Linux mapping: Linux needs no long-path prefix, so MakeLongPathName returns every name
// unchanged and the wrappers pass their names straight to the file-system layer (FileUtils,
// FileTreeUtils). Paths of any length up to PATH_MAX (4096 bytes) work directly; the tree walks
// (DeleteDirTree, CountFiles) also reach deeper entries. A name that is too long for the file
// system (a component over 255 bytes, or a path over PATH_MAX) gives ERROR_FILENAME_EXCED_RANGE
// (206), the code that the file error texts call "Path too long".
//
// Integer results are Windows error codes (0 = success) unless a routine says otherwise.
#include "foundation/files/FileIo.h"
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"

#include <QString>

namespace kv {

// Name unchanged (see above).
[[nodiscard]] QString MakeLongPathName(const QString &Name);

// Creates Dir and all missing parents; False when that fails. Throws EInOutError (code
// ERROR_PATH_NOT_FOUND) for an empty name.
[[nodiscard]] bool XlForceDirectories(const QString &Dir);
// Removes an empty folder (a link to a folder as a link).
[[nodiscard]] int XlRemoveDir(const QString &Dir);
// With ClearReadOnly the read-only attribute is cleared first (links not followed); a failure
// there is returned without trying the removal.
[[nodiscard]] int XlForceRemoveDir(const QString &Dir, bool ClearReadOnly);
[[nodiscard]] bool XlDirectoryExists(const QString &Dir, bool FollowLink = true);
[[nodiscard]] bool XlIsDirEmpty(const QString &Dir);
[[nodiscard]] bool XlFileExists(const QString &Name, bool FollowLink = true);
[[nodiscard]] bool XlIsMissingFile(const QString &Name);
// Whether Name (a link: what it points to) is a pipe, a socket or a device, whose reader may
// wait for ever. False for files and folders and when it cannot be looked at.
[[nodiscard]] bool XlIsSpecialFile(const QString &Name);
// Deletes a file or link. Without ClearReadOnly a read-only file gives ERROR_ACCESS_DENIED; with
// it the read-only attribute is cleared first (links not followed) and a failure there returned.
[[nodiscard]] int XlDeleteFile(const QString &Name, bool ClearReadOnly, FileIo &io = defaultFileIo());
// 0 when the file does not exist (links followed); else XlDeleteFile.
[[nodiscard]] int XlDeleteExistingFile(const QString &Name, bool ClearReadOnly, FileIo &io = defaultFileIo());
[[nodiscard]] bool XlTryDeleteFile(const QString &Name, bool ClearReadOnly, FileIo &io = defaultFileIo());
// Renames or moves a file or folder. Never replaces: ERROR_ALREADY_EXISTS when NewName exists.
// A file moved to another file system is copied (contents, time, attributes) and then deleted;
// a folder cannot move there (ERROR_NOT_SAME_DEVICE).
[[nodiscard]] int XlRenameFile(const QString &OldName, const QString &NewName);
// Gives the file Name a second name, NewName (a hard link), so that Name itself stays where it
// is. Never replaces: ERROR_ALREADY_EXISTS when NewName exists. ERROR_NOT_SUPPORTED where the
// file system has no hard links, ERROR_NOT_SAME_DEVICE across file systems.
[[nodiscard]] int XlLinkFile(const QString &Name, const QString &NewName);
// XlRenameFile, then the attributes Attr on NewName (links followed): a rename failure returns
// its code, an attribute failure its code negated.
[[nodiscard]] int XlRenameFileWithAttr(const QString &OldName, const QString &NewName, quint32 Attr);
// GetFileInfo for files only.
[[nodiscard]] bool XlGetFileInfo(const QString &Name, TFileInfo &Info);
// Attributes, times and size of the entry Name itself; True when it exists and is no folder.
[[nodiscard]] bool XlGetFileFindData(const QString &Name, TFileAttributeData &FindData);
[[nodiscard]] qint64 XlGetFileSize(const QString &Name);
// -1 when the attributes cannot be read.
[[nodiscard]] qint32 XlFileGetAttr(const QString &Name, bool FollowLink = true);
// Attr masked with 0x31A7 (read-only, hidden, system, archive, normal, temporary, offline, not
// content indexed).
[[nodiscard]] int XlFileSetAttr(const QString &Name, quint32 Attr, bool FollowLink = true);
[[nodiscard]] int XlChangeFileAttr(const QString &Name, quint32 Attr, bool Clear, bool FollowLink);
[[nodiscard]] FILETIME XlGetFileLastWriteTime(const QString &Name);
[[nodiscard]] TDateTime XlGetFileDateTime(const QString &Name, bool FollowLink = true);
// Local last-write time without following links; Default when the file is missing or a folder.
[[nodiscard]] TDateTime XlFileAge(const QString &Name, TDateTime Default);
[[nodiscard]] int XlSetFileDosDateTime(const QString &Name, qint32 DosDateTime, bool FollowLink = true);
[[nodiscard]] int XlSetFileLocalTime(const QString &Name, FILETIME LocalTime, bool FollowLink = true);
[[nodiscard]] TDateTime XlGetDirDateTime(const QString &Dir);
void XlGetDirTimestamps(TFileTimestamps &TS, const QString &Dir, bool FollowLink = true);
[[nodiscard]] int XlSetFileTimestamps(const QString &Name, const TFileTimestamps &TS, bool CheckTime, bool AllTimes,
                                      bool FollowLink = true);
// Links not followed; a root ("/", "//server/share") is left alone with result 0.
// Fresh: a folder just made, whose times are not right yet (no look at them first).
[[nodiscard]] int XlSetDirTimestamps(const QString &Dir, const TFileTimestamps &TS, bool CheckTime, bool AllTimes,
                                     bool Fresh = false);
[[nodiscard]] bool XlIsReparsePoint(const QString &Path);
[[nodiscard]] int XlCreateJunction(const QString &JunctionDir, const QString &Target);
// Throws ECopyError like CopyFileWithAttributes.
void XlCopyFileWithAttributes(const QString &Source, const QString &Dest, int Attr = -1,
                              int BufSize = DefaultCopyBufferSize, FileIo &io = defaultFileIo());
[[nodiscard]] int XlCopyFilePermissions(const QString &Source, const QString &Dest);
[[nodiscard]] int XlCopyAltStreams(const QString &Source, const QString &Dest);
[[nodiscard]] int XlDeleteOlderFiles(const QString &Dir, const QString &Mask, TDateTime Before,
                                     FileIo &io = defaultFileIo());
[[nodiscard]] bool XlCheckDirAccess(const QString &Dir, int &Err);
// FindFirst; the search continues with FindNext and ends with FindClose.
[[nodiscard]] int XlFindFirst(const QString &Path, qint32 Attr, TSearchRec &SearchRec);

} // namespace kv
