#pragma once
// A per-user folder in a shared place (the program's temporary folder below /tmp): created with
// mode 0700, and refused when someone else owns it or it is a symbolic link, because another
// user could then read or plant the files we put there.
//
// A folder the user chose (a settings folder given on the command line) is another matter: its
// mode is the user's, never ours to change, so it is only checked. Others may write into it when
// it, or a folder above it, belongs to a user other than the effective one or root, or is
// writable by its group or by everyone without the sticky bit. With the sticky bit (/tmp) others
// may add files but not rename or remove ours, so such a folder is safe for files we own; a file
// in it that someone else owns or may write is refused by name. Group write counts as the user's
// own when the group is the user's primary group and lists no other member (a private group).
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

// Why others may change the file path (another owner, group or world write), or empty when only
// the effective user (and root) can; empty when it does not exist.
[[nodiscard]] QString fileOpenToOthers(const QString &path);

} // namespace kv::sys
