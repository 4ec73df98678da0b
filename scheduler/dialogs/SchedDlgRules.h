#pragma once
// The rules of the advanced schedule, error-action and shortcut dialogs as plain functions: the
// units in which minutes are shown, the default expiry, the error-action bits and the starter's
// command line both ways.
#include "foundation/files/FileTimes.h"
#include "foundation/run/DialogService.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>

namespace kv {

// A number of minutes as the dialog shows it: the unit's index in its list, the position and the
// up-down's maximum.
struct TUnitValue {
    int Unit = 0;
    int Position = 0;
    int Maximum = 0;
    bool operator==(const TUnitValue &) const = default;
};

// Repetition interval and duration; units "hour(s)" 0, "minute(s)" 1. Not a multiple of 60:
// minutes (up to 1439), else hours (up to 167).
[[nodiscard]] TUnitValue RepeatUnitOf(int Minutes);
// Time limit; units "day(s)" 0, "hour(s)" 1, "minute(s)" 2. Days (up to 365) for a multiple of
// 1440 or from 10080 on, minutes (up to 1439) below 1440 when not a multiple of 60, else hours
// (up to 167).
[[nodiscard]] TUnitValue LimitUnitOf(int Minutes);
// The minutes of a shown value.
[[nodiscard]] int RepeatMinutes(int Unit, int Position);
[[nodiscard]] int LimitMinutes(int Unit, int Position);
// What choosing a unit sets: maximum, position and step of the up-down.
struct TUnitDefault {
    int Maximum = 0;
    int Position = 0;
    int Step = 1;
};
[[nodiscard]] TUnitDefault RepeatUnitDefault(int Unit);
[[nodiscard]] TUnitDefault LimitUnitDefault(int Unit);

// The expiry offered without one: today plus 366 days in a leap year, else 365, at 23:59:59.
[[nodiscard]] QDate DefaultExpiryDate(QDate Today);
inline const QTime DefaultExpiryTime{23, 59, 59};
// TDateTime and the pickers' date and time (seconds dropped going back).
[[nodiscard]] QDate DateOf(TDateTime Value);
[[nodiscard]] QTime TimeOf(TDateTime Value);
[[nodiscard]] TDateTime DateTimeOfPickers(QDate Date, QTime Time);

// The five boxes of the error-action dialog, in order: bits 0x01, 0x02, 0x04, 0x08, 0x10 (exit
// codes 1, 2, 3, 6 and 4 of a run).
inline constexpr int ErrorActionBits[5] = {0x01, 0x02, 0x04, 0x08, 0x10};

// The starter's command line: the chosen backup groups and the options from "-force" on.
struct TShortcutValues {
    QStringList Groups;    // chosen groups, in list order
    int Action = 0;        // 0 none, 1 prompt, 2 standby, 3 hibernate, 4 logoff, 5 shutdown, 6 restart
    bool WriteLog = false;
    bool Term = false;
    bool LockScreen = false;
    int ActErr = 0;
    QString IniPath;
    bool operator==(const TShortcutValues &) const = default;
};
// Reads the tokens of CmdLine (blanks separate, double quotes respected): a token without a
// leading "/" or "-" chooses the group of AllGroups equal to it (ignoring case); options are
// matched by prefix; unknown tokens (such as "force") are dropped. With AllowLock false
// "lockscreen" is ignored.
[[nodiscard]] TShortcutValues ParseShortcutCmdLine(const QString &CmdLine, const QStringList &AllGroups, bool AllowLock);
// "-force" and the options: ini, logmode:1, lockscreen, the action, term (with every action from
// standby on), erractions when above 0.
[[nodiscard]] QString BuildShortcutOptions(const TShortcutValues &Values);
// The groups (quoted when they hold a blank), each followed by a blank, then the options.
[[nodiscard]] QString BuildShortcutCmdLine(const TShortcutValues &Values);

} // namespace kv

namespace kv {

// --- Scheduled-task selection.
// The last-run column: the time, or "Not yet run" for an empty text.
[[nodiscard]] QString LastRunText(const QString &TimeText);
// The next-run column: the time; without one "on wake up" when the first trigger is an event
// trigger, "on logon" for a logon trigger, else empty.
[[nodiscard]] QString NextRunText(const QString &TimeText, int TriggerCount, bool FirstIsEvent, bool FirstIsLogon);
// The order after a click on column Clicked: the reverse for the sort column, else descending
// for every column but the name (0), which starts ascending.
[[nodiscard]] bool NextSortDescending(int Clicked, int SortColumn, bool Descending);
// The dialog's result: mrYes when nothing is selected or a task was deleted, else the modal result.
[[nodiscard]] TModalResult SelectionResult(TModalResult ModalResult, bool Selected, bool Changed);

// The open dialog's filter for the task files of an action ("Backup tasks|*.buj" and so on);
// AAction is a sched::TKvAction.
[[nodiscard]] QString TaskFileFilter(int AAction);
// What the task field shows for a comma list of tasks: the list itself for one task, "%u selected
// tasks" for more; the hint holds the tasks one per line.
struct TTaskListText {
    QString Text;
    QString Hint;
};
[[nodiscard]] TTaskListText TaskListText(const QString &Tasks);

} // namespace kv
