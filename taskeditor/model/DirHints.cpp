/*
 * Builds the hint texts for the source-folder list from an entry's text and its subfolder
 * settings. DirListHint picks between no access, the whole text and the counts alone;
 * SubDirMarkHint turns the mode and the number of tagged subfolders into one sentence. Both work
 * on their arguments only and keep no state.
 */
#include "taskeditor/model/DirHints.h"

#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"

namespace kv {

namespace {
constexpr ResString rsNotAvailableHint{"not available"};
constexpr ResString rsMarkExcludedOne{"[-1]: 1 tagged subdirectory is not backed up"};
constexpr ResString rsMarkExcluded{"[-%u]: %u tagged subdirectories are not backed up"};
constexpr ResString rsMarkIncludedOne{"[+1]: only 1 tagged subdirectory is backed up"};
constexpr ResString rsMarkIncluded{"[+%u]: only %u tagged subdirectories are backed up"};
constexpr ResString rsMarkIncludedNone{"[+0]: no subdirectory is tagged to be backed up"};
constexpr ResString rsMarkFiles{"[F]: single files chosen in this directory"};
constexpr ResString rsMarkPortable{"[P]: a portable program directory"};
} // namespace

TDirHint DirListHint(const QString &AText, bool AAvailable, bool AShortened)
{
    if (!AAvailable)
        return {rsNotAvailableHint.text(), false};
    const qsizetype lineEnd = AText.indexOf(u'\n');
    const QString first = lineEnd < 0 ? AText : AText.left(lineEnd);
    // Only the path line is searched for "%", so one in the counts does not bring up the whole
    // text.
    if (AShortened || first.contains(u'%'))
        return {AText, true};
    // A path line followed by "12 files" gives "12 files"; without a line break there are no
    // counts and the hint is empty.
    return {lineEnd < 0 ? QString() : AText.mid(lineEnd + 1).trimmed(), false};
}

QString SubDirMarkHint(const TExtensionList &ADir)
{
    if (ADir.SubDirMode == sdmFiles)
        return rsMarkFiles.text();
    if (ADir.SubDirMode == sdmPortable)
        return rsMarkPortable.text();
    const int count = ADir.SubDirList.Count();
    if (ADir.IncludeDirs) {
        if (count == 0)
            return rsMarkIncludedNone.text();
        // The count goes in twice, once for the mark and once for the sentence.
        return count == 1 ? rsMarkIncludedOne.text() : SafeFormat(rsMarkIncluded, count, count);
    }
    if (count == 0)
        return {};
    return count == 1 ? rsMarkExcludedOne.text() : SafeFormat(rsMarkExcluded, count, count);
}

} // namespace kv
