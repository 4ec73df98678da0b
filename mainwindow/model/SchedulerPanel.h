#pragma once
// The scheduled-task page as data: which stored tasks belong to this program, the rows of its
// list with their run times and sort, the shown task's details and its trigger navigation, the
// task that runs a given task file (GetSchedIndex), and the export of a task's definition. The
// page (forms/SchedulerPage) copies these into its widgets.
#include "foundation/files/FileTimes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kv::sched {
class TWinRegisteredTask;
class TWinTask;
class TWinTaskScheduler;
} // namespace kv::sched

namespace kv {

// The list's columns; the sort state keeps the column in bits 0 to 3 and descending as $10.
enum TSchedColumn { scName = 0, scLastRun = 1, scNextRun = 2 };
inline constexpr int SchedSortDescending = 0x10;

struct TSchedRow {
    QString Name;
    QString LastRun;             // date and time, or "Not yet run"
    QString NextRun;             // date and time, "on logon", or empty
    TDateTime LastRunTime = 0;
    TDateTime NextRunTime = 0;
    qint32 LastResult = 0;       // the started program's exit code (or the store's not-run code)
    int TaskIndex = -1;          // index in the scheduler's folder
};

// What marks a task as this program's: its action starts a file of ProgramFile's name.
[[nodiscard]] QString ProgramTaskFilter(const QString &ProgramFile);
// Whether the task starts the program (selects that action on the task definition).
[[nodiscard]] bool TaskBelongsToProgram(sched::TWinRegisteredTask &ATask, const QString &AFilter);
// The task files among the arguments: fields split at blanks (double quotes enclose one),
// options ("-x", "/x") left out.
[[nodiscard]] QStringList ArgumentTaskFiles(const QString &AArguments);

[[nodiscard]] QString LastRunText(const sched::TWinRegisteredTask &ATask);
// The next run, or "on logon" for a task that fires at logon and has no date.
[[nodiscard]] QString NextRunText(const sched::TWinRegisteredTask &ATask);
// Whether a last result means a failed run (not "not yet run" or "running").
[[nodiscard]] bool LastResultFailed(qint32 AResult);
// What a failed run's exit code means: the program's exit-code text, a signal as
// "terminated by signal N".
[[nodiscard]] QString LastResultText(qint32 AResult);
// LastResultText broken into lines of at most AWidth characters at blanks, for the balloon.
[[nodiscard]] QString BalloonText(qint32 AResult, int AWidth = 50);

// Refreshes the scheduler and lists the program's tasks in folder order; empty without one.
[[nodiscard]] QList<TSchedRow> ListScheduledTasks(sched::TWinTaskScheduler *AScheduler, const QString &AFilter);
// Renews the run times and results of the rows in place; rows whose task has gone are skipped.
void UpdateTaskRunTimes(sched::TWinTaskScheduler *AScheduler, QList<TSchedRow> &ARows);
// The folder index of the first program task with ATask among its task files (as file names,
// case-insensitive; relative names against ATaskDir); -1 when none or without a scheduler.
[[nodiscard]] int GetSchedIndex(sched::TWinTaskScheduler *AScheduler, const QString &AFilter, const QString &ATask,
                                const QString &ATaskDir = QString());

// The sort state after a click on AColumn: a new column ascending for the name and descending
// for the times, the same column reversed.
[[nodiscard]] int NextSortState(int AState, int AColumn);
void SortRows(QList<TSchedRow> &ARows, int AState);

// "%s: No schedule", "%s: 1 schedule", "%s: %u schedules".
[[nodiscard]] QString TriggerCountText(int ACount, const QString &ATaskName);

// The right-hand side for one task.
struct TSchedTaskView {
    QString TaskFiles;     // relative to the task folder, joined with ","
    QString TaskLabel;     // "Backup task:", "Restore task:", ...
    QString Created;
    QString UserAccount;   // the account name, without a Windows host
    QString Status;
    int MaxTrigger = 0;
};
[[nodiscard]] TSchedTaskView DescribeScheduledTask(sched::TWinRegisteredTask &ATask, const QString &AFilter,
                                                   const QString &ATaskDir);

// The trigger area for trigger ATrgIndex of a task.
struct TTriggerView {
    int Current = 0;       // the trigger shown (0 when ATrgIndex is outside)
    int Max = 0;
    bool Previous = false;
    bool Next = false;
    bool Delete = false;
    QString Number;        // "Schedule 2:", with " (Disabled)"
    QString Text;
};
[[nodiscard]] TTriggerView ShowTrigger(const sched::TWinTask &ATask, int ATrgIndex);

// The comma-separated entry under ACaret (its quotes removed).
[[nodiscard]] QString TaskEntryAtCaret(const QString &AText, int ACaret);

// Writes a task definition as UTF-8 with a byte-order mark into a file beside AFileName that then
// replaces it; false with the system's text in AError.
bool ExportTaskXml(const QString &AFileName, const QString &AXml, QString &AError);

} // namespace kv
