#pragma once
// What the starter's window shows of one backup group, and its enable rules, as plain functions:
// the form copies a TGroupView into its controls and back, so the rules are tested without
// widgets. Also the group list's naming rule and the name of a task's run log.
#include "starter/TaskGroup.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv::starter {

// The controls of one group: edits, radios, boxes and the task list with its ticks.
struct TGroupView {
    QString LogDir;       // edLogDir
    QString Account;      // edAccount
    QString UserPwd;      // the fixed password while the group is on screen
    bool PwdPrompt = true;  // rbPwdPrompt, else rbPwdFixed
    int Status = swAutoClose;  // rgStatus
    bool NoSplash = false;
    bool PlaySound = false;
    bool ParProc = false;
    bool RunAs = false;
    int StartDelay = 0;   // reDelay
    int Delay = 5;        // reWait
    QStringList Tasks;    // lbTasks
    QList<bool> Ticks;    // one per entry of Tasks
    bool operator==(const TGroupView &) const = default;
};

// The view of AGroup; without a fixed password the prompt is chosen.
[[nodiscard]] TGroupView ShowGroup(const TTaskProperties &AGroup);
// Copies AView into AGroup (its name stays). An empty fixed password is stored as a prompt.
void StoreGroup(const TGroupView &AView, TTaskProperties &AGroup);

// paStat (the status display time) is shown for "Close automatically" and "Wait for prompt only
// on errors".
[[nodiscard]] bool StatusTimeVisible(int AStatus);

// The delay controls: the box only with parallel tasks, the number with the box; ticked while
// the delay is above 0.
struct TDelayControls {
    bool BoxEnabled = false;
    bool ValueEnabled = false;
    bool Ticked = false;
    bool operator==(const TDelayControls &) const = default;
};
[[nodiscard]] TDelayControls UpdateDelayControls(bool AParallel, int AStartDelay);
// The delay after the box is ticked (AChecked) or unticked: ticking at 0 gives 20; unticking
// keeps the value (it stays in force).
[[nodiscard]] int DelayAfterClick(bool AChecked, int AStartDelay);

// The window's line after "Start backup": the group finished without errors, with ErrCount
// errors, or was cancelled at the password prompt (ARan false).
[[nodiscard]] QString GroupResultLine(const QString &AGroup, bool ARan, int AErrCount);

// Why a group name cannot be used, else empty: empty names, and names with "," (the command
// line splits group names at commas, so such a group could never be started).
[[nodiscard]] QString GroupNameError(const QString &AName);

// The group list after the list editor: ANames in their new order, AOrigins the index each had
// before (-1 or missing: a new entry). Groups get their new names, removed ones are dropped, new
// ones start empty; an empty result gets one group ANewName. Returns the index ASelected points
// to now (0 when it is negative or beyond the list).
int ApplyGroupList(TGroupList &AGroups, const QStringList &ANames, const QList<int> &AOrigins, int ASelected,
                   const QString &ANewName);

// Moves entry AIndex of the task list (with its tick) by ADelta; the new index, or AIndex when it
// is at the list's end.
int MoveTask(TGroupView &AView, int AIndex, int ADelta);
// Removes entry AIndex; the entry to select next (the same position, or the last; -1 when empty).
int RemoveTask(TGroupView &AView, int AIndex);

// What GetTaskLogName needs of the program: the main program, the folder typed in edLogDir, the
// default log folder and the clock (tests fix it).
struct TLogNameContext {
    QString KvPath;
    QString LogDirText;
    QString DefaultLogDir;
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
};
// The run log of a backup task file; empty when the file is missing or cannot be read.
[[nodiscard]] QString GetTaskLogName(const QString &ATaskFile, const TLogNameContext &AContext);

} // namespace kv::starter
