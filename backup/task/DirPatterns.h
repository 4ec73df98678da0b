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

#include <functional>

namespace kv {

// Called with the folder being listed before the walk and after every folder entry, so a window
// can serve its events and show progress; false cancels the walk.
using TDirWalkStep = std::function<bool(const QString &AFolder)>;

// The walk of one pattern below ABase joined with ARel: AAdd tags every matching folder in
// AList as tagged by a pattern (also one tagged by hand before); without AAdd the matching
// folders lose their tag, whoever set it. Nothing happens when the folder is a symbolic link,
// except for the source folder itself (ARel empty), which is the walk's start. False when AStep
// cancelled the walk (AList then holds what was tagged so far).
bool ApplyDirMask(const QString &ABase, const QString &ARel, bool AAdd, const TTextFilter &AFilter,
                  TSubDirList &AList, const TDirWalkStep &AStep = {});

// Applies (AAdd) or takes back (not AAdd) every pattern of ADir's DirMask on ADir.SubDirList.
// A pattern that does not compile is skipped and recorded in ADir.DirMaskErrors (rebuilt on each
// call), so that the run can report it. When AStep cancels, SubDirList is left as it was before
// the call and the result is false.
bool ApplyDirFilters(TExtensionList &ADir, bool AAdd, const TDirWalkStep &AStep = {});

} // namespace kv
