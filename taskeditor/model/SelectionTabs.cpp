/*
 * Holds the logic behind the selection tabs of a source folder: moving file types between its
 * include and exclude lists, the size gauge, and the values of the attribute, size and time
 * controls. MoveTypes and MoveAllTypes both work through moveEntry, which keeps the counts of the
 * entry, the totals of the folder and the positions stored in the entries in step. Both refuse to
 * work while the folder's EFilter is on.
 */
#include "taskeditor/model/SelectionTabs.h"

#include "foundation/text/NumberUtils.h"

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// Removes entry AIndex; the positions stored in the data of the entries after it follow.
void removeTypeEntry(TExtTypeList &AList, int AIndex)
{
    // After the deletion the next entry sits at AIndex itself, so the renumbering starts there.
    // Entries without data are skipped.
    AList.Delete(AIndex);
    for (int i = AIndex; i < AList.Count(); ++i) {
        if (TExtListData *data = AList.Data(i))
            data->Index = i;
    }
}

// Moves entry AIndex of AFrom to the end of ATo with its counts; returns its new position.
int moveEntry(TExtensionList &ADir, bool AToInclude, int AIndex)
{
    TExtTypeList &from = AToInclude ? ADir.Exclude : ADir.Include;
    TExtTypeList &to = AToInclude ? ADir.Include : ADir.Exclude;
    // The data is copied, with zero counts when the entry has none, since the counts of the target
    // may be added to it.
    TExtListData data = from.Data(AIndex) ? *from.Data(AIndex) : TExtListData{};
    const int at = to.Add(from.Name(AIndex));
    if (const TExtListData *there = to.Data(at)) { // already listed there: the counts add up
        data.FileCount += there->FileCount;
        data.SizeCount += there->SizeCount;
    }
    data.Index = at;
    to.SetData(at, data);
    // The counts are read from the source again, because data may by now include those of the
    // target, which are already in the totals.
    const TExtListData moved = from.Data(AIndex) ? *from.Data(AIndex) : TExtListData{};
    // Including a type with 3 files adds 3 to ICount and takes 3 from ECount; excluding it does
    // the reverse.
    const int sign = AToInclude ? 1 : -1;
    ADir.ICount += sign * moved.FileCount;
    ADir.IBytes += sign * moved.SizeCount;
    ADir.ECount -= sign * moved.FileCount;
    ADir.EBytes -= sign * moved.SizeCount;
    // The removal comes last, as the name and the counts are read from this entry until here.
    removeTypeEntry(from, AIndex);
    return at;
}

} // namespace

bool TypeMovesEnabled(const TExtensionList &ADir)
{
    return ADir.EFilter.Mode() == fmOff;
}

QString TypeDisplayName(const QString &AName)
{
    return AName == QStringView(NoExtTypeName) ? QStringLiteral("<none>") : AName;
}

bool MoveTypes(TExtensionList &ADir, bool AToInclude, QList<int> AIndices, int AFirstRow, TTypeSelection &ASelect)
{
    const TExtTypeList &from = AToInclude ? ADir.Exclude : ADir.Include;
    AIndices.removeIf([&from](int i) { return i < 0 || i >= from.Count(); });
    if (!TypeMovesEnabled(ADir) || AIndices.isEmpty())
        return false;
    // Duplicates have to go, or a second move at the same index would take the entry that slid
    // into its place. The loop then runs from the highest index down, so that a removal does not
    // shift the entries still to be moved: 2, 5, 2 moves 5, then 2.
    std::sort(AIndices.begin(), AIndices.end());
    AIndices.erase(std::unique(AIndices.begin(), AIndices.end()), AIndices.end());
    // This ends as the new position of the entry with the lowest old index, which is moved last.
    // The source list gets its first row in negative form, 0 as -1 and 3 as -4, which cannot be
    // confused with an item position.
    int last = -1;
    for (auto it = AIndices.crbegin(); it != AIndices.crend(); ++it)
        last = moveEntry(ADir, AToInclude, *it);
    (AToInclude ? ASelect.IncludeItem : ASelect.ExcludeItem) = last;
    (AToInclude ? ASelect.ExcludeItem : ASelect.IncludeItem) = -AFirstRow - 1;
    return true;
}

bool MoveAllTypes(TExtensionList &ADir, bool AToInclude, TTypeSelection &ASelect)
{
    if (!TypeMovesEnabled(ADir))
        return false;
    const TExtTypeList &from = AToInclude ? ADir.Exclude : ADir.Include;
    // Going backwards keeps the remaining indices valid. The source list is empty afterwards, so
    // its totals are set to exactly 0, whatever the subtractions left.
    for (int i = from.Count() - 1; i >= 0; --i)
        moveEntry(ADir, AToInclude, i);
    (AToInclude ? ADir.ECount : ADir.ICount) = 0;
    (AToInclude ? ADir.EBytes : ADir.IBytes) = 0;
    ASelect = TTypeSelection{};
    return true;
}

TGauge GaugeLevel(qint64 ASize)
{
    // std::nearbyint rounds halves to even in the default rounding mode.
    const auto level = [](double v) { return std::min(10, int(std::nearbyint(v))); };
    TGauge g;
    // There are two scales, each with a fine and a coarse half that meet at level 5. In red, 5 MiB
    // gives 2.5, rounded to 2; 10 MiB gives 5 and 100 MiB gives 5 + 5 = 10. Below that, 102400
    // bytes give 5 and 1 MiB gives 5.12, rounded to 5, plus 5 = 10.
    g.Red = ASize > 1048576;
    if (g.Red)
        g.Level = ASize <= 10485760 ? level(double(ASize) / 2097152) : level(double(ASize) / 20971520) + 5;
    else if (ASize > 1024)
        g.Level = ASize <= 102400 ? level(double(ASize) / 20480) : level(double(ASize) / 204800) + 5;
    // The coarse halves add 5 after the cap inside level, so they could reach 15 without this
    // second cap.
    g.Level = std::min(g.Level, 10);
    return g;
}

TAttrMode ClickAttrBox(TAttrMode AMode, bool AOnlyBox, bool AChecked)
{
    // Checking one box replaces the mode of the other, so the two are never in force together.
    if (AChecked)
        return AOnlyBox ? amInclude : amExclude;
    // Unchecking a box that was not the one in force changes nothing.
    return (AOnlyBox ? AMode == amInclude : AMode == amExclude) ? amIgnore : AMode;
}

int ReadSizeLimits(TSizeLimits &ALimits, TSizeMode AMode, const QString &AMinText, const QString &AMaxText)
{
    // Working on copies leaves ALimits untouched when a text is refused. A limit that the mode
    // does not use keeps its old value and its text is not read. The result 1 means the minimum
    // text, 2 the maximum text.
    qint64 minSize = ALimits.MinSize;
    qint64 maxSize = ALimits.MaxSize;
    if ((AMode == szLarger || AMode == szBetween) && (!TryStrToByteSize(AMinText.trimmed(), minSize) || minSize < 0))
        return 1;
    if ((AMode == szSmaller || AMode == szBetween) && (!TryStrToByteSize(AMaxText.trimmed(), maxSize) || maxSize < 0))
        return 2;
    ALimits = TSizeLimits{AMode, minSize, maxSize};
    return 0;
}

QString SizeLimitText(qint64 ASize)
{
    return FormatByteSize(ASize, false, true);
}

double SlotDayTime(QTime ATime)
{
    // Seconds are dropped: 18:30 is 1110 minutes, or about 0.7708 of a day.
    return (ATime.hour() * 60 + ATime.minute()) / 1440.0;
}

QTime TimeOfDayTime(double ADayTime)
{
    // Rounding recovers the minute from an inexact fraction, where cutting off could give the
    // minute before. A value just under 1 rounds to 1440, which the remainder turns into 00:00.
    const int minutes = int(std::lround(ADayTime * 1440)) % 1440;
    return QTime(minutes / 60, minutes % 60);
}

bool CopyButtonsEnabled(int AIndex, TSubDirMode AMode)
{
    return AIndex > 0 && AMode != sdmFiles;
}

void CopyTimeSlot(const TExtensionList &AFrom, TExtensionList &ATo)
{
    ATo.TmPeriod = AFrom.TmPeriod;
}

} // namespace kv
