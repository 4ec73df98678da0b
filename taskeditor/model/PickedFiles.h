#pragma once
// The file-name filter of a folder of single files as the list of names picked for it. Linux
// names may hold "*", "?", "[" and "|", and differ only in case: the names are kept as one
// anchored, case-sensitive regular expression, so that each one matches itself and nothing
// else. A filter written by hand as a mask list reads back as its entries.
#include "foundation/paths/TextFilter.h"

#include <QStringList>

namespace kv {

// The filter that backs up exactly ANames (AExclude: every file but them). No names: every file.
void SetPickedFiles(TTextFilter &AFilter, const QStringList &ANames, bool AExclude);
// The names a filter picks, as the list shows them.
[[nodiscard]] QStringList PickedFiles(const TTextFilter &AFilter);
// Appends the names of AAdd that AList does not hold yet (exact case); returns how many.
int AddPickedFiles(QStringList &AList, const QStringList &AAdd);

} // namespace kv
