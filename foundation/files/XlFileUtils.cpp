/*
 * Puts one layer of path handling in front of the file and folder functions: names go through
 * MakeLongPathName and then on to the function that does the work. Most wrappers add nothing else,
 * and those returning int mostly give 0 or a Windows error code. A few hold rules of their own:
 * deletions can clear the read-only attribute first, XlRenameFile falls back to copy and delete
 * between file systems, and XlSetDirTimestamps skips writes that would change nothing.
 */
#include "foundation/files/XlFileUtils.h"

#include "foundation/files/FileIo.h"
#include "foundation/paths/PathUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// The attributes that XlFileSetAttr passes on.
constexpr quint32 SettableAttributes = 0x31A7;

} // namespace

// Returns the name unchanged. Some wrappers call others with a name already passed through here,
// so any change made to this function must give the same result when applied twice.
QString MakeLongPathName(const QString &Name)
{
    return Name;
}

bool XlForceDirectories(const QString &Dir)
{
    const QString dir = MakeLongPathName(Dir);
    // An empty name is reported by exception, while the outcome for other names is the returned
    // bool.
    if (dir.isEmpty())
        throw EInOutError(QStringLiteral("Unable to create directory"), ERROR_PATH_NOT_FOUND);
    return ForceDirectories(dir);
}

int XlRemoveDir(const QString &Dir)
{
    return RemoveDir(MakeLongPathName(Dir));
}

// The attribute is cleared first, and a failure there ends the call with the folder still in
// place. If the removal itself then fails, the attribute stays cleared.
int XlForceRemoveDir(const QString &Dir, bool ClearReadOnly)
{
    const QString dir = MakeLongPathName(Dir);
    if (ClearReadOnly) {
        if (const int err = XlChangeFileAttr(dir, FILE_ATTRIBUTE_READONLY, true, false))
            return err;
    }
    return XlRemoveDir(dir);
}

bool XlDirectoryExists(const QString &Dir, bool FollowLink)
{
    return DirectoryExists(MakeLongPathName(Dir), FollowLink);
}

bool XlIsDirEmpty(const QString &Dir)
{
    return IsDirEmpty(MakeLongPathName(Dir));
}

bool XlFileExists(const QString &Name, bool FollowLink)
{
    return FileExists(MakeLongPathName(Name), FollowLink);
}

// Links are followed, so a link to a pipe or device counts as special. A name that cannot be
// examined gives false, the same answer as for a regular file or folder.
bool XlIsSpecialFile(const QString &Name)
{
    struct stat st {};
    if (::stat(QFile::encodeName(MakeLongPathName(Name)).constData(), &st) < 0)
        return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool XlIsMissingFile(const QString &Name)
{
    return IsMissingFile(MakeLongPathName(Name));
}

int XlDeleteFile(const QString &Name, bool ClearReadOnly, FileIo &io)
{
    const QString name = MakeLongPathName(Name);
    if (ClearReadOnly) {
        if (const int err = XlChangeFileAttr(name, FILE_ATTRIBUTE_READONLY, true, false))
            return err;
    }
    return DeleteFile(name, io);
}

// A file that is not there counts as success, so callers can clean up without checking first.
int XlDeleteExistingFile(const QString &Name, bool ClearReadOnly, FileIo &io)
{
    if (!XlFileExists(Name, true))
        return 0;
    return XlDeleteFile(Name, ClearReadOnly, io);
}

bool XlTryDeleteFile(const QString &Name, bool ClearReadOnly, FileIo &io)
{
    return XlDeleteFile(Name, ClearReadOnly, io) == 0;
}

int XlRenameFile(const QString &OldName, const QString &NewName)
{
    const QString from = MakeLongPathName(OldName);
    const QString to = MakeLongPathName(NewName);
    if (from.isEmpty() || to.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    // Never replaces NewName, as moving a file does on Windows.
    const int err = defaultFileIo().renameNoReplace(from, to);
    // Success leaves here too, as does every other error; only a move between file systems goes on
    // to the copy.
    if (err != ERROR_NOT_SAME_DEVICE)
        return err;
    // Another file system: a file is copied and then deleted; a folder cannot move.
    struct stat st {};
    // The entry itself is examined, not what a link leads to, so a symbolic link is refused below
    // like a folder instead of being replaced by a copy of its target.
    if (::lstat(encodeFileName(from).constData(), &st) < 0)
        return lastWinError();
    if (!S_ISREG(st.st_mode))
        return ERROR_NOT_SAME_DEVICE;
    // The copy would replace NewName and the clean-up below would delete it: refuse first, as
    // the rename does (a narrow race remains, as with any copy across file systems).
    if (::lstat(encodeFileName(to).constData(), &st) == 0)
        return ERROR_ALREADY_EXISTS;
    // The source is removed only after the copy has returned without an exception, so a failed
    // copy leaves OldName in place.
    try {
        CopyFileWithAttributes(from, to);
    } catch (const ECopyError &e) {
        return e.ErrorCode;
    }
    if (::unlink(encodeFileName(from).constData()) < 0) {
        // Read before the clean-up, whose own unlink may overwrite errno.
        const int code = lastWinError();
        ::unlink(encodeFileName(to).constData());  // no second copy when the move failed
        return code;
    }
    return 0;
}

int XlLinkFile(const QString &Name, const QString &NewName)
{
    const QString from = MakeLongPathName(Name);
    const QString to = MakeLongPathName(NewName);
    if (from.isEmpty() || to.isEmpty())
        return ERROR_PATH_NOT_FOUND;
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return 0;
    // Nothing may run between the failed link call and this switch, or errno could change. Codes
    // without a case of their own get the general translation.
    switch (errno) {
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    // FAT and some network file systems refuse hard links as such.
    case EPERM:
    case EOPNOTSUPP:
    case EMLINK: return ERROR_NOT_SUPPORTED;
    default: return lastWinError();
    }
}

// The sign tells the two failures apart. A positive code means the rename failed; a negative one
// means the file already has its new name but the attributes were not set, so -5 stands for error
// 5 from XlFileSetAttr. The rename is not undone in that case.
int XlRenameFileWithAttr(const QString &OldName, const QString &NewName, quint32 Attr)
{
    if (const int err = XlRenameFile(OldName, NewName))
        return err;
    if (const int err = XlFileSetAttr(NewName, Attr, true))
        return -err;
    return 0;
}

bool XlGetFileInfo(const QString &Name, TFileInfo &Info)
{
    return GetFileInfo(MakeLongPathName(Name), Info, false);
}

bool XlGetFileFindData(const QString &Name, TFileAttributeData &FindData)
{
    return GetFileFindData(MakeLongPathName(Name), FindData);
}

qint64 XlGetFileSize(const QString &Name)
{
    return GetFileSize64(MakeLongPathName(Name));
}

qint32 XlFileGetAttr(const QString &Name, bool FollowLink)
{
    return FileGetAttr(MakeLongPathName(Name), FollowLink);
}

int XlFileSetAttr(const QString &Name, quint32 Attr, bool FollowLink)
{
    // Bits outside the mask are dropped without an error: 0x30 is passed on as 0x20.
    return FileSetAttr(MakeLongPathName(Name), Attr & SettableAttributes, FollowLink);
}

int XlChangeFileAttr(const QString &Name, quint32 Attr, bool Clear, bool FollowLink)
{
    return ChangeFileAttr(MakeLongPathName(Name), Attr, Clear, FollowLink);
}

FILETIME XlGetFileLastWriteTime(const QString &Name)
{
    return GetFileLastWriteTime(MakeLongPathName(Name));
}

TDateTime XlGetFileDateTime(const QString &Name, bool FollowLink)
{
    return GetFileDateTime(MakeLongPathName(Name), FollowLink);
}

// Default covers every case without a usable time: an empty name, a failed look, a folder, or a
// time that cannot be converted. A caller that must tell these from a real age should pass a value
// no file can have.
TDateTime XlFileAge(const QString &Name, TDateTime Default)
{
    TFileAttributeData d;
    if (Name.isEmpty() || GetFileAttributeData(MakeLongPathName(Name), d, false) != 0
        || (d.Attr & FILE_ATTRIBUTE_DIRECTORY))
        return Default;
    TDateTime dt = 0;
    return FileTimeToLocalDateTime(d.LastWriteTime, dt) ? dt : Default;
}

int XlSetFileDosDateTime(const QString &Name, qint32 DosDateTime, bool FollowLink)
{
    return SetFileDosDateTime(MakeLongPathName(Name), DosDateTime, FollowLink);
}

int XlSetFileLocalTime(const QString &Name, FILETIME LocalTime, bool FollowLink)
{
    return SetFileLocalTime(MakeLongPathName(Name), LocalTime, FollowLink);
}

TDateTime XlGetDirDateTime(const QString &Dir)
{
    return GetDirDateTime(MakeLongPathName(Dir));
}

void XlGetDirTimestamps(TFileTimestamps &TS, const QString &Dir, bool FollowLink)
{
    GetDirTimestamps(TS, MakeLongPathName(Dir), FollowLink);
}

int XlSetFileTimestamps(const QString &Name, const TFileTimestamps &TS, bool CheckTime, bool AllTimes, bool FollowLink)
{
    return SetFileTimestamps(MakeLongPathName(Name), TS, CheckTime, AllTimes, FollowLink);
}

int XlSetDirTimestamps(const QString &Dir, const TFileTimestamps &TS, bool CheckTime, bool AllTimes, bool Fresh)
{
    // A root folder is reported as done without being touched.
    if (!Dir.isEmpty() && IsRootDir(Dir))
        return 0;
    // A folder whose times are already right is left alone: a look costs far less than a
    // change, which the file system writes to its journal (every folder of an unchanged run).
    FILETIME access, write;
    // Takes the same TS, CheckTime and AllTimes as the SetFileTimestamps call below, so the
    // comparison and the write must be kept in step.
    TimestampsToWrite(TS, CheckTime, AllTimes, access, write);
    TFileAttributeData now;
    // Fresh skips the look and goes straight to the write. Otherwise the write time must match
    // exactly, while the access time counts only when it is not zero. A failed look is no error
    // here: the write is tried and its result returned.
    if (!Fresh && GetFileAttributeData(MakeLongPathName(Dir), now, false) == 0 && now.LastWriteTime == write
        && (access.isZero() || now.LastAccessTime == access))
        return 0;
    return SetFileTimestamps(MakeLongPathName(Dir), TS, CheckTime, AllTimes, false);
}

bool XlIsReparsePoint(const QString &Path)
{
    return IsReparsePoint(MakeLongPathName(Path));
}

int XlCreateJunction(const QString &JunctionDir, const QString &Target)
{
    return CreateJunction(MakeLongPathName(JunctionDir), MakeLongPathName(Target));
}

// Has no return code: a failed copy arrives as ECopyError, which XlRenameFile catches from the
// same function and turns into a code.
void XlCopyFileWithAttributes(const QString &Source, const QString &Dest, int Attr, int BufSize, FileIo &io)
{
    CopyFileWithAttributes(MakeLongPathName(Source), MakeLongPathName(Dest), Attr, BufSize, io);
}

int XlCopyFilePermissions(const QString &Source, const QString &Dest)
{
    return CopyFilePermissions(MakeLongPathName(Source), MakeLongPathName(Dest));
}

int XlCopyAltStreams(const QString &Source, const QString &Dest)
{
    return CopyAltStreams(MakeLongPathName(Source), MakeLongPathName(Dest));
}

// Only Dir is treated as a path; Mask is handed on as given.
int XlDeleteOlderFiles(const QString &Dir, const QString &Mask, TDateTime Before, FileIo &io)
{
    return DeleteOlderFiles(MakeLongPathName(Dir), Mask, Before, io);
}

bool XlCheckDirAccess(const QString &Dir, int &Err)
{
    return CheckDirAccess(MakeLongPathName(Dir), Err);
}

int XlFindFirst(const QString &Path, qint32 Attr, TSearchRec &SearchRec)
{
    return FindFirst(MakeLongPathName(Path), Attr, SearchRec);
}

} // namespace kv
