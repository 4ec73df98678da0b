#pragma once
// The file steps behind the shell's copy, move and delete operations: the suite's own copies
// (written to a temporary name beside the target and renamed into place) and permanent deletion.
// Every routine returns 0 or a Windows error code.
#include <QString>

namespace kv::sys {

// Copies the regular file source to target (replacing it) with its mode and modification time;
// the target's folder is created when missing. On failure the old target is untouched and no
// temporary file stays behind. 2 source missing, 267 source is a folder.
[[nodiscard]] int copyFileReplacing(const QString &source, const QString &target);

// Renames source to target; across file systems a regular file is copied and the source then
// removed. 17 for a folder that would have to cross file systems.
[[nodiscard]] int movePath(const QString &source, const QString &target);

// Deletes a file, a symbolic link (never what it points to) or a folder with everything in it.
[[nodiscard]] int removePathPermanently(const QString &path);

} // namespace kv::sys
