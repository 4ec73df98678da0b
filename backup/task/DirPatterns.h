#pragma once
// The folder patterns of a source folder (DirMask): which of its subfolders they tag. Every
// reader of a task applies them when the task is read, so the run, the synchronisation, the
// scan and the preview all see the same tagged folders; the editor only shows the result.
//
// A pattern is a wildcard mask list ("|" between masks, as the name filter), or, when it begins
// with "#", a regular expression; "##" starts a mask list whose first mask begins with "#". A
// pattern with "/" is matched against a folder's full path ending in "/", others against the
// folder's name; case is ignored. A matching folder is tagged and not searched further; symbolic
// links are matched by their name but never entered.
#include "backup/task/ExtensionList.h"
#include "foundation/paths/TextFilter.h"

#include <QString>

namespace kv {

// The walk of one pattern below ABase joined with ARel: AAdd tags every matching folder in
// AList as tagged by a pattern (also one tagged by hand before); without AAdd the matching
// folders lose their tag, whoever set it. Nothing happens when the folder is a symbolic link,
// except for the source folder itself (ARel empty), which is the walk's start.
void ApplyDirMask(const QString &ABase, const QString &ARel, bool AAdd, const TTextFilter &AFilter,
                  TSubDirList &AList);

// Applies (AAdd) or takes back (not AAdd) every pattern of ADir's DirMask on ADir.SubDirList.
// A pattern that does not compile is skipped and recorded in ADir.DirMaskErrors (rebuilt on each
// call), so that the run can report it.
void ApplyDirFilters(TExtensionList &ADir, bool AAdd);

} // namespace kv
