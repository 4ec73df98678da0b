#include "taskeditor/model/DirHints.h"

#include "foundation/text/BuStrings.h"

namespace kv {

namespace {
constexpr ResString rsNotAvailableHint{"not available"};
} // namespace

TDirHint DirListHint(const QString &AText, bool AAvailable, bool AShortened)
{
    if (!AAvailable)
        return {rsNotAvailableHint.text(), false};
    const qsizetype lineEnd = AText.indexOf(u'\n');
    const QString first = lineEnd < 0 ? AText : AText.left(lineEnd);
    if (AShortened || first.contains(u'%'))
        return {AText, true};
    return {lineEnd < 0 ? QString() : AText.mid(lineEnd + 1).trimmed(), false};
}

} // namespace kv
