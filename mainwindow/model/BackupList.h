#pragma once
// The backup-task list of the main window as plain operations on the program settings' list
// (TTaskList): insertion, moves, the sort between comment lines, removal and the search. The list
// view's model (BackupListModel) and the page call these; nothing here knows a widget.
#include "shell/ProgramSettings.h"

#include <QList>
#include <QString>

namespace kv {

// Selected rows in ascending order, without duplicates.
using TRowSet = QList<int>;

// The outcome of a move: the selection after it and the first entry that moved (-1: none did).
struct TMoveResult {
    TRowSet Selection;
    int FirstMoved = -1;
};

enum class TMoveDirection { Up, Down };

// Puts a task file (relative to the task folder when it lies in it) at Index (the top when
// negative) unless it is listed; a listed entry is moved to the top when Index is negative.
// Returns its row.
int AddBackupTask(TTaskList &AList, const QString &ATaskDir, const QString &AFileName, int AIndex = -1);
// Inserts a comment line before ARow (the end when ARow is outside the list).
void InsertComment(TTaskList &AList, int ARow, const QString &AText);
// Every selected entry moves one place; entries already at the end stay and selected entries
// directly behind them keep their order.
[[nodiscard]] TMoveResult MoveSelected(TTaskList &AList, const TRowSet &ASelected, TMoveDirection ADirection);
// Sorts each run of task entries between comment lines alphabetically (without case); comment
// lines keep their rows.
void SortBetweenComments(TTaskList &AList);
// Removes the selected rows; returns the row that becomes current (the entry now at the first
// removed row, else the last entry; -1 when the list is empty).
int RemoveSelected(TTaskList &AList, const TRowSet &ASelected);
// The first entry from AFrom on whose text holds AText (without case); -1 when none.
[[nodiscard]] int FindEntry(const TTaskList &AList, const QString &AText, int AFrom);
// The row to select: the task entry named ACurrent (relative to ATaskDir), else the first task
// entry; -1 when the list holds no task.
[[nodiscard]] int CurrentTaskRow(const TTaskList &AList, const QString &ATaskDir, const QString &ACurrent);
// The entry's task file: placeholders expanded, absolute against the task folder, "buj" added.
// Empty for a comment line.
[[nodiscard]] QString EntryTaskFile(const TTaskListEntry &AEntry);

} // namespace kv
