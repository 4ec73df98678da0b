#include "backup/task/DirPatterns.h"

#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"

namespace kv {

namespace {

// The filter text of one DirMask entry and whether it is a regular expression; empty when the
// entry has nothing to apply (an empty entry, a lone "#").
QString patternText(const QString &pattern, bool &regular)
{
    regular = pattern.size() >= 2 && pattern.startsWith(u'#') && pattern.at(1) != u'#';
    return pattern.startsWith(u'#') ? pattern.mid(1) : pattern;
}

} // namespace

bool ApplyDirMask(const QString &ABase, const QString &ARel, bool AAdd, const TTextFilter &AFilter,
                  TSubDirList &AList, const TDirWalkStep &AStep)
{
    const QString folder = JoinPath(ABase, ARel);
    // A link below the source folder may lead anywhere, also back into the tree.
    if (!ARel.isEmpty() && IsReparsePoint(folder))
        return true;
    const auto step = [&AStep, &folder] { return !AStep || AStep(folder); };
    if (!step())
        return false;
    const bool byPath = AFilter.Filter().contains(u'/');
    QStringList unmatched;
    TSearchRec sr;
    int err = FindFirst(AddPathDelimiter(folder) + u'*', faAnyFile, sr, TFindScope::Folders);
    while (err == 0) {
        if (sr.Attr.Has(faDirectory) && IsNormalDirName(sr.Name)) {
            const QString full = JoinPath(folder, sr.Name);
            if (AFilter.MatchesFilter(byPath ? AddPathDelimiter(full) : sr.Name)) {
                AList.Remove(full);
                if (AAdd)
                    AList.Add(full, true);
            } else {
                unmatched << sr.Name;
            }
        }
        if (!step()) {
            FindClose(sr);
            return false;
        }
        err = FindNext(sr);
    }
    FindClose(sr);
    // The search is closed before going deeper: a deep tree holds no open folder per level.
    for (const QString &name : std::as_const(unmatched)) {
        if (!ApplyDirMask(ABase, JoinPath(ARel, name), AAdd, AFilter, AList, AStep))
            return false;
    }
    return true;
}

bool ApplyDirFilters(TExtensionList &ADir, bool AAdd, const TDirWalkStep &AStep)
{
    ADir.DirMaskErrors.clear();
    const TSubDirList before = ADir.SubDirList;
    TTextFilter filter(false, true);
    for (const QString &pattern : std::as_const(ADir.DirMask)) {
        bool regular = false;
        const QString text = patternText(pattern, regular);
        if (text.isEmpty())
            continue;
        filter.SetMode(fmInclude);
        filter.SetRegular(regular);
        try {
            filter.SetFilter(text);
        } catch (const EFilterError &e) {
            const QString detail = regular ? filter.RegExError() : QString();
            ADir.DirMaskErrors.push_back({pattern, detail.isEmpty() ? e.message() : e.message() + u' ' + detail});
            continue;
        }
        if (!ApplyDirMask(ADir.SPath, QString(), AAdd, filter, ADir.SubDirList, AStep)) {
            ADir.SubDirList = before;
            return false;
        }
    }
    return true;
}

} // namespace kv
