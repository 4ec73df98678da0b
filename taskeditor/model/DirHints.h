#pragma once
// The hint of an entry of the source-folder list: the entry text with its file counts for a
// folder that can be reached, else "not available". An entry shown shortened or holding a
// placeholder gets the whole hint in two lines over the entry; any other one only the counts,
// one line below it.
#include "backup/task/ExtensionList.h"

#include <QString>

namespace kv {

struct TDirHint {
    QString Text;
    bool TwoLines = false;
    bool operator==(const TDirHint &) const = default;
};

// AText: the entry text with counts (path line, line break, counts); AShortened: the list shows
// the entry cut short.
[[nodiscard]] TDirHint DirListHint(const QString &AText, bool AAvailable, bool AShortened);

// What the folder mark of an entry ("[-2]", "[+1]", "[F]", "[P]") says of its subfolders; empty
// when the entry shows none.
[[nodiscard]] QString SubDirMarkHint(const TExtensionList &ADir);

} // namespace kv
