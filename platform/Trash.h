#pragma once
// The recycle bin stands in as the freedesktop Trash (freedesktop Trash format 1.0): the home trash
// $XDG_DATA_HOME/Trash for items on the same file system, else the trash at the top of the
// item's own file system ($topdir/.Trash/$uid when an administrator prepared a sticky .Trash,
// else $topdir/.Trash-$uid). Each item gets info/NAME.trashinfo (reserved first, with O_EXCL)
// and is then renamed to files/NAME. Items are never copied across file systems: when no trash
// can be had on the item's file system the item stays where it is and an error comes back.
#include <QString>

namespace kv::sys {

// Moves a file, folder or symbolic link (the link itself) into the trash. trashedPath receives
// the item's new path. Returns 0, or: 2/3 the item is missing, 87 an empty path or the root,
// 17 no trash on the item's file system, 5 no access, or another Windows error of the rename.
[[nodiscard]] int moveToTrash(const QString &path, QString *trashedPath = nullptr);

// The home trash folder ($XDG_DATA_HOME/Trash, ~/.local/share/Trash by default).
QString homeTrashDir();

// Tests: the next rename into the trash fails with this errno (0 = no fault).
void setTrashRenameFault(int err);

} // namespace kv::sys
