#pragma once
// Where the entries of a one-archive backup go below a restore target or verify compare folder.
//
// Such an archive holds the whole path of each file below the root of its source's file system
// ("home/ann/Documents/a.txt"), with a folder entry for each source folder. The target may be
// that root (the entries go where they were), the source folder itself or a folder above it
// (the part of the entry names that the target's path ends with is left out), or another folder,
// such as an empty one (the folder that all entries share is left out, so that the source tree
// comes back as it was). An archive of one source folder (its entries relative to that folder)
// shares no such folder and is taken as it is.
#include <QString>
#include <QStringList>

namespace kv {

// The leading part of the entry names Names ("a/b/c.txt"; folder entries end in "/") that is left
// out below ATarget: empty or a folder path ending in "/".
[[nodiscard]] QString ArchiveEntryBase(const QStringList &Names, const QString &ATarget);

// AName below ABase: AName without the leading ABase (AName when it does not start with it).
[[nodiscard]] QString EntryBelowBase(const QString &AName, const QString &ABase);

} // namespace kv
