#pragma once
// Joining, splitting, comparing and testing file and folder paths.
//
// Paths are native POSIX paths: the delimiter is "/", and the root "/" plays the part of a drive
// root. A network path is written "//server/share/..." (or "smb://server/share/..."); its drive
// part is "//server/share". A local absolute path has an empty drive part (its root is "/").
// File names compare exactly (Linux file systems are case-sensitive); wildcard masks and
// extensions compare case-insensitively.
//
// Every routine works on texts only and returns a value for any input, except GetExistingDir,
// which asks the file system whether folders exist, MakeAbsoluteName, which takes the current
// folder, and FileMatchesMask, which raises
// EFilterError for a malformed mask. All routines are reentrant.
#include <QByteArray>
#include <QString>

#include <exception>

namespace kv {

inline constexpr QChar PathDelimiter = u'/';

// Raised for an invalid filter text. The mask matcher raises it with "Illegal mask!"; the text
// filter also raises it with "Illegal regular expression!".
class EFilterError : public std::exception
{
public:
    explicit EFilterError(const QString &message);
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// --- Delimiters, extensions, names ---

// Dir with a trailing "/" added when it has none; an empty Dir stays empty.
[[nodiscard]] QString AddPathDelimiter(const QString &dir);
// AddPathDelimiter(Dir) + Name; Dir unchanged when Name is empty, Name when Dir is empty.
[[nodiscard]] QString JoinPath(const QString &dir, const QString &name);
// Name with DefaultExt added when Name holds no "." at all; then Name alone when it is absolute
// or Dir is empty, else Dir + "/" + Name.
[[nodiscard]] QString BuildFileName(const QString &dir, const QString &name, const QString &defaultExt);
[[nodiscard]] QString MakeFileName(const QString &dir, const QString &name, const QString &defaultExt);
// Text behind the last "." of the last path component, without the dot; empty when none.
[[nodiscard]] QString GetExt(const QString &fileName);
// The same as a view into FileName.
[[nodiscard]] QStringView GetExtView(const QString &fileName);
// FileName without its extension and the dot in front of it.
[[nodiscard]] QString RemoveExt(const QString &fileName);
// RemoveExt(FileName) + "." + Ext (no doubled dot; no dot for an empty Ext); empty for an empty
// FileName.
[[nodiscard]] QString ChangeExt(const QString &fileName, const QString &ext);
// Mode 0: add Ext unless FileName already has it (case-insensitive); Mode 1: ChangeExt; any other
// Mode: always add. A "." at the end of FileName is not doubled.
[[nodiscard]] QString AddExt(const QString &fileName, const QString &ext, int mode);
// RemoveExt(FileName) + Suffix + "." + Ext ("." left out when Ext is empty or begins with one).
[[nodiscard]] QString InsertNameSuffixExt(const QString &fileName, const QString &suffix, const QString &ext);
// Suffix inserted in front of the extension (appended when there is none).
[[nodiscard]] QString InsertNameSuffix(const QString &fileName, const QString &suffix);
// Path without a trailing "/" and its last component. Never climbs above the root or the
// network share: "/a/b/" gives "/a", "/a" and "/" give "/", "//srv/sh/a" gives "//srv/sh",
// a name without "/" gives the name.
[[nodiscard]] QString GetParentDir(const QString &path);
// The same as a view into Path (no copy): the parent is always a leading part of the path.
[[nodiscard]] QStringView ParentDirView(QStringView path);
// Path without its trailing "/" characters; the root "/" stays.
[[nodiscard]] QString withoutTrailingDelimiters(const QString &path);
// The last component of Path, trailing "/" characters ignored; empty for "/".
[[nodiscard]] QString GetLastDirName(const QString &path);
// Path equals JoinPath(Dir, Name) (without building it).
[[nodiscard]] bool IsJoinedPath(QStringView Path, QStringView Dir, QStringView Name);
// The same as a view into Path (no copy).
[[nodiscard]] QStringView LastNameView(QStringView path);
// Path moved below the folder Drive: its drive part (root or network share) replaced by Drive
// ("/data/x" with "/media/usb" gives "/media/usb/data/x"). Unchanged when either is empty or
// Path has no drive part (a relative path).
[[nodiscard]] QString ChangeDriveLetter(const QString &path, const QString &drive);
// Path relative to its root or network share ("/a/b" gives "a/b"); unchanged when relative.
[[nodiscard]] QString RemoveDrive(const QString &path);
// The drive part of Path: "//server/share" (or "smb://server/share") for a network path, empty
// otherwise.
[[nodiscard]] QString ExtractDrivePart(const QString &path);
// A display form of Path of at most MaxLen characters: whole folders in front of the last
// component replaced by "...", or "..." and the tail of Path. Never longer than MaxLen (an empty
// text for MaxLen <= 0).
[[nodiscard]] QString ShortenPath(const QString &path, int maxLen);

// --- Comparisons and tests ---

// Both paths with AddPathDelimiter compare equal (exactly); two empty paths are the same.
[[nodiscard]] bool IsSamePath(QStringView path1, QStringView path2);
// As IsSamePath, but false when Dir1 is empty.
[[nodiscard]] bool IsSameDir(const QString &dir1, const QString &dir2);
// Path is Dir itself or lies below it; false for an empty Dir.
[[nodiscard]] bool IsInDir(const QString &dir, const QString &path);
// Path is a root: empty, "/", or a network share "//srv/sh" with or without trailing "/".
[[nodiscard]] bool IsRootDir(const QString &path);
// Path begins with "/" (this includes "//server/share") or with "smb://".
[[nodiscard]] bool IsAbsolutePath(const QString &path);
// Name holds no control character (U+0000..U+001F) and none of  " * / : < > ? \ |  .
// These are kept invalid on Linux too so that names stay usable on FAT, NTFS and SMB
// destinations. True for an empty Name.
[[nodiscard]] bool IsValidFileName(const QString &name);
// Every invalid file-name character of Name replaced by Ch.
[[nodiscard]] QString ReplaceInvalidChars(const QString &name, QChar ch);
// Name is neither "." nor "..".
[[nodiscard]] bool IsNormalDirName(const QString &name);
// Whether FileName matches the wildcard Mask as a whole, case-insensitively: "*" any run of
// characters, "?" one character, "[a-z]" / "[!a-z]" one character in / not in a set. "." is an
// ordinary character. False for an empty Mask. Raises EFilterError("Illegal mask!") when Mask
// holds a "[" that is never closed, whatever FileName is.
[[nodiscard]] bool FileMatchesMask(const QString &mask, const QString &fileName);

// A mask made around a file's name (the name of a security copy): Before and After are the name's
// own text, compared as it is, and only Mask between them is a wildcard. A name on Linux may hold
// "*", "?" or "[", which a mask built of the name would take for wildcards and so match the copies
// of other files.
struct TNameMask {
    QString Before;
    QString Mask;
    QString After;
    // The whole as one wildcard mask (it finds a superset of the names that match).
    [[nodiscard]] QString Wildcard() const { return Before + Mask + After; }
    [[nodiscard]] bool Matches(const QString &fileName) const;
};

// --- Relative and absolute paths ---

// Empty when Path names the folder BaseDir; the rest of Path behind BaseDir + "/" when it lies
// below BaseDir; otherwise Path unchanged.
[[nodiscard]] QString GetRelativePath(const QString &baseDir, const QString &path);
// Path when absolute; otherwise AddPathDelimiter(BaseDir) + Path.
[[nodiscard]] QString MakeAbsolutePath(const QString &baseDir, const QString &path);
// Path when absolute; otherwise BaseDir + "/" + Path ("/" + Path for an empty BaseDir) with "."
// and ".." segments resolved (".." never climbs above the root or a network share). Path
// unchanged when the result cannot be normalised (".." above the start of a relative BaseDir)
// or would not fit into PATH_MAX (4096) characters.
[[nodiscard]] QString ExpandRelativePath(const QString &baseDir, const QString &path);
// Name when absolute; otherwise ExpandRelativePath against the current folder (the one routine
// here that asks the process for something).
[[nodiscard]] QString MakeAbsoluteName(const QString &name);
// The longest run of whole leading components that both paths share (exact comparison),
// spelled as in Path1 with a trailing "/"; Path1 itself when all of its components are shared;
// empty when the first components differ (other network shares, relative against absolute).
[[nodiscard]] QString GetCommonDir(const QString &path1, const QString &path2);
// Path when that folder exists; for a missing local path the nearest existing folder above it
// (at worst "/"); Default for an empty or relative Path or a missing network path.
[[nodiscard]] QString GetExistingDir(const QString &path, const QString &defaultDir);

} // namespace kv
