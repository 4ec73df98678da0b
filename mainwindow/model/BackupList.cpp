/*
 * Edits and searches the caller's task list in place, where task entries and comment lines share
 * one sequence. Rows are plain indices, so those a caller holds are stale after an insertion,
 * move, sort or removal. MoveSelected and RemoveSelected therefore return what to select next.
 * Task names are matched in their form relative to the task folder.
 */
#include "mainwindow/model/BackupList.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"

#include <algorithm>

namespace kv {

int AddBackupTask(TTaskList &AList, const QString &ATaskDir, const QString &AFileName, int AIndex)
{
    // The name is made relative first, so an absolute path finds the entry stored for it. Comment
    // lines with the same text don't count as a match.
    const QString name = GetRelativePath(ATaskDir, AFileName);
    const auto found = std::find_if(AList.begin(), AList.end(),
                                    [&](const TTaskListEntry &e) { return !e.IsComment && e.Name == name; });
    int row = found == AList.end() ? -1 : int(found - AList.begin());
    if (row < 0) {
        // An index past the end is cut to the list size and appends.
        row = AIndex < 0 ? 0 : std::min(AIndex, int(AList.size()));
        AList.insert(row, TTaskListEntry{name, false, false});
        return row;
    }
    // A listed entry moves only for a negative index; with a given position it stays where it is.
    if (row > 0 && AIndex < 0) {
        AList.move(row, 0);
        row = 0;
    }
    // A file listed as missing that is added again exists now.
    AList[row].Missing = false;
    return row;
}

void InsertComment(TTaskList &AList, int ARow, const QString &AText)
{
    const int row = ARow < 0 || ARow > AList.size() ? int(AList.size()) : ARow;
    AList.insert(row, TTaskListEntry{AText, true, false});
}

TMoveResult MoveSelected(TTaskList &AList, const TRowSet &ASelected, TMoveDirection ADirection)
{
    const int n = int(AList.size());
    // Flags per row take the place of the row list, which drops duplicates and rows outside the
    // list and lets the selection travel with the swaps.
    QList<bool> selected(n, false);
    for (int row : ASelected) {
        if (row >= 0 && row < n)
            selected[row] = true;
    }
    TMoveResult result;
    const bool up = ADirection == TMoveDirection::Up;
    const int step = up ? -1 : 1;
    // Walking from the end the entries move towards, a selected entry is blocked only by a
    // selected neighbour that could not move either.
    for (int k = 0; k < n; ++k) {
        const int i = up ? k : n - 1 - k;
        const int j = i + step;
        // Moving rows 0, 1 and 3 up: 0 is at the edge, 1 is blocked by 0, and 3 swaps with 2. The
        // selection becomes 0, 1, 2 and FirstMoved is 2.
        if (!selected[i] || j < 0 || j >= n || selected[j])
            continue;
        AList.swapItemsAt(i, j);
        std::swap(selected[i], selected[j]);
        // The item index is the first moved entry in list order.
        if (result.FirstMoved < 0 || j < result.FirstMoved)
            result.FirstMoved = j;
    }
    for (int i = 0; i < n; ++i) {
        if (selected[i])
            result.Selection << i;
    }
    return result;
}

void SortBetweenComments(TTaskList &AList)
{
    const auto byName = [](const TTaskListEntry &a, const TTaskListEntry &b) {
        return QString::compare(a.Name, b.Name, Qt::CaseInsensitive) < 0;
    };
    auto run = AList.begin();
    while (run != AList.end()) {
        run = std::find_if(run, AList.end(), [](const TTaskListEntry &e) { return !e.IsComment; });
        const auto end = std::find_if(run, AList.end(), [](const TTaskListEntry &e) { return e.IsComment; });
        // Names that differ only in case compare as equal and keep their order because the sort is
        // stable. The comment at the end of the run is outside the range.
        std::stable_sort(run, end, byName);
        run = end;
    }
}

int RemoveSelected(TTaskList &AList, const TRowSet &ASelected)
{
    TRowSet rows = ASelected;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    int first = -1;
    // Removes from the highest row down, so the lower indices stay valid. Rows 1 and 3 go as 3,
    // then 1, leaving first at 1, where the former row 2 now stands.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        if (*it < 0 || *it >= AList.size())
            continue;
        AList.removeAt(*it);
        first = *it;
    }
    if (AList.isEmpty())
        return -1;
    // Also covers a call that removed nothing, where first is still -1.
    if (first < 0 || first >= AList.size())
        return int(AList.size()) - 1;
    return first;
}

int FindEntry(const TTaskList &AList, const QString &AText, int AFrom)
{
    // A negative start means the top. Comment lines are searched too.
    for (int i = std::max(AFrom, 0); i < AList.size(); ++i) {
        if (AList[i].Name.contains(AText, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

int CurrentTaskRow(const TTaskList &AList, const QString &ATaskDir, const QString &ACurrent)
{
    if (!ACurrent.isEmpty()) {
        const QString name = GetRelativePath(ATaskDir, ACurrent);
        for (int i = 0; i < AList.size(); ++i) {
            // Entries are also compared with ACurrent as given, for names stored in that form.
            if (!AList[i].IsComment && (AList[i].Name == name || AList[i].Name == ACurrent))
                return i;
        }
    }
    for (int i = 0; i < AList.size(); ++i) {
        if (!AList[i].IsComment)
            return i;
    }
    return -1;
}

QString EntryTaskFile(const TTaskListEntry &AEntry)
{
    if (AEntry.IsComment)
        return {};
    return ExpandTaskFileName(AEntry.Name, QStringLiteral("buj"));
}

} // namespace kv
