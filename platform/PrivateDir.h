#pragma once
// A per-user folder in a shared place (the program's temporary folder below /tmp): created with
// mode 0700, and refused when someone else owns it or it is a symbolic link, because another
// user could then read or plant the files we put there.
//
// A folder the user chose (a settings folder given on the command line) is another matter: its
// mode is the user's, never ours to change, so it is only checked. Others may write into it when
// it, or a folder above it, belongs to a user other than the effective one or root, or when
// someone else may write it: everyone, its group, or a user or group named in its access ACL
// (each named entry and the owning group as far as the ACL mask lets them). With the sticky bit
// (/tmp) others may add files but not rename or remove ours, so such a folder is safe for files
// we own; a file in it that someone else owns or may write is refused by name. Group write
// counts as the user's own only for the user's private group: the group named like the user that
// no other account has as its primary group or lists as a member (a shared primary group such as
// "users" with no listed members is not private).
#include <QString>

namespace kv::sys {

// Creates path (its parent must exist) or checks the existing one. True when it is now a real
// folder owned by the effective user; an own folder open to others is closed to 0700.
bool ensurePrivateDirectory(const QString &path);

// Creates the folder path with mode 0700 when it is missing (missing parents as mkdir -p does).
// An existing folder is left as it is. False when path is no folder afterwards.
bool createFolderIfMissing(const QString &path);

// Why others may change what lies in the folder path: a sentence naming the folder and the fact,
// or empty when only the effective user (and root) can. A missing folder counts as its nearest
// existing parent.
[[nodiscard]] QString folderOpenToOthers(const QString &path);

// Why others may change the file path (another owner, group, ACL entry or world write), or empty
// when only the effective user (and root) can; empty when it does not exist.
[[nodiscard]] QString fileOpenToOthers(const QString &path);

// As fileOpenToOthers for the file open as fd (name only for the sentence), or "cannot be
// examined" when fd cannot be.
[[nodiscard]] QString descriptorOpenToOthers(int fd, const QString &name);

// Whether fd is the effective user's alone: a regular file it owns, mode 0600, that no one else
// may write.
[[nodiscard]] bool ownPrivateFile(int fd);

// Whether someone besides the effective user (and root) may add files to the folder path itself,
// the sticky bit notwithstanding. A folder that cannot be examined counts as open.
[[nodiscard]] bool othersMayAddTo(const QString &path);

// $XDG_RUNTIME_DIR when it is a folder of the effective user into which no one else may add
// anything (nor into a folder above it), else empty.
[[nodiscard]] QString privateRuntimeFolder();

} // namespace kv::sys
