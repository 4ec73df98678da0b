#pragma once
// What the calendar of systemd timers and cron cannot say (every N days or weeks, the last week
// of a month, start and end boundaries, repetition) is decided by the gate: the timer or cron
// line fires on a wider calendar and the gate, run first, lets only the starts through that the
// trigger really has. The gate also starts the task's program for cron and for "Run" without a
// service manager, recording the run in the task's state file.
#include "scheduler/store/TaskStore.h"

#include <QDateTime>
#include <QStringList>

namespace kv::sched {

// The calendar forms of the backends.
enum class CalendarForm { Systemd, Cron };

// Whether the calendar written for this trigger in that form is wider than the trigger, so the
// gate must check. now: the time the calendar is written (a start boundary still to come needs
// the gate).
[[nodiscard]] bool needsGate(const TriggerData &trigger, const QDateTime &now, CalendarForm form);

// Whether a firing at now is a scheduled start of the task (of its trigger number triggerIndex,
// or of any enabled trigger when triggerIndex is negative). A start is due when it lies in the
// window before now (a little over two minutes plus the trigger's random delay; back to the last
// start let through when the task runs missed starts) and later than the last start let through.
// The start let through is written to state.lastDue.
[[nodiscard]] bool isDue(const TaskDefinitionData &task, int triggerIndex, const QDateTime &now, TaskState &state);

// The program and arguments of the task's first program-start action: the path without its
// quotes, the arguments split by the suite's command-line quoting. Empty when there is none.
[[nodiscard]] QStringList actionCommand(const TaskDefinitionData &task);
// The working folder of that action without its quotes; empty when none.
[[nodiscard]] QString actionWorkingDirectory(const TaskDefinitionData &task);

// Runs the action of the task in taskFile and waits for it, recording start, end and exit code
// in the state file beside it. Returns the program's exit code, or 2 when it cannot be started
// (the state then records the start error).
int runTaskFile(const QString &taskFile);

// The state file of a task file ("<name>.state" beside "<name>.xml").
[[nodiscard]] QString stateFileOf(const QString &taskFile);
[[nodiscard]] TaskState readStateFile(const QString &stateFile);
bool writeStateFile(const QString &stateFile, const TaskState &state);

} // namespace kv::sched
