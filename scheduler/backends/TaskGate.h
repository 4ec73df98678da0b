#pragma once
// What the calendar of systemd timers and cron cannot say (every N days or weeks, the last week
// of a month, start and end boundaries, repetition) is decided by the gate: the timer or cron
// line fires on a wider calendar and the gate, run first, lets only the starts through that the
// trigger really has. The gate also starts the task's program for cron and for "Run" without a
// service manager, recording the run in the task's state file.
#include "scheduler/store/TaskStore.h"

#include <QDateTime>
#include <QStringList>

#include <functional>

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

// Lets a start of the task in taskFile through when isDue says so at now, and records it in the
// state file. Gates started at the same time (a trigger's cron line and the catch-up line of the
// same minute) take turns on a lock of the task file, so a start is let through once. A task
// that runs missed starts and was never let through counts from the time its file was written:
// its first missed start is caught up, none from before it existed.
[[nodiscard]] bool letDueStartThrough(const QString &taskFile, const TaskDefinitionData &task, int triggerIndex,
                                      const QDateTime &now);

// The program and arguments of the task's first program-start action: the path without its
// quotes, the arguments split by the suite's command-line quoting. Empty when there is none.
[[nodiscard]] QStringList actionCommand(const TaskDefinitionData &task);
// The working folder of that action without its quotes; empty when none.
[[nodiscard]] QString actionWorkingDirectory(const TaskDefinitionData &task);

// The task's conditions. The kernel's folders (/sys/class/power_supply, /sys/class/net) can be
// replaced through KV_POWER_SUPPLY_DIR and KV_NET_CLASS_DIR, so that tests stage a computer on
// battery or without a network.
// On battery as systemd's ConditionACPower= sees it: a mains supply reports offline and none
// online, or there is no mains supply and a battery discharges. No supply at all is mains power.
[[nodiscard]] bool onBatteryPower();
// An interface other than the loopback is up.
[[nodiscard]] bool networkAvailable();
// Why a start of the task is held back now ("the computer is on battery power", ...); empty
// when its conditions (only on AC power, only with a network connection) let it start.
[[nodiscard]] QString heldBackBecause(const TaskDefinitionData &task);
// The run-time limit in seconds of a start by trigger triggerIndex (negative: a start by any
// trigger or by hand): the shorter of the task's limit and the trigger's, 0 for none. With
// several triggers the shortest applies, as one service runs them all.
[[nodiscard]] quint32 runTimeLimit(const TaskDefinitionData &task, int triggerIndex);
// Writes a line of the gate to its standard error (the journal, cron's mail) and to the syslog.
void gateLog(const QString &line);

// Reads the task file; false with the reason in *why (the file missing or unreadable, no task
// definition) when it cannot.
bool readTaskFile(const QString &taskFile, TaskDefinitionData &task, QString *why);

// Why a program could not be started, from the Windows error superviseCommand returns negated.
[[nodiscard]] QString startErrorText(int error);

// Runs command in workDir and waits for it; ends it (its process group) when it runs longer than
// limitSeconds (0: no limit), with stopOnBattery when the computer switches to battery power, or
// when the gate itself gets SIGTERM, SIGINT or SIGHUP, saying why in the gate's log. Returns the
// program's exit code, 128 + the signal when a signal ended it, or the Windows error of the start
// (2 not found, 5 not executable, 267 no working folder) as a negative value.
int superviseCommand(const QStringList &command, const QString &workDir, quint32 limitSeconds, bool stopOnBattery,
                     const std::function<void(qint64 pid)> &started = {});

// Runs the action of the task in taskFile and waits for it, recording start, end and exit code
// in the state file beside it; holds it back when its conditions say so (logging why) and
// supervises it as superviseCommand does with the task's limit for triggerIndex. Returns the
// program's exit code, 0 when held back, or 2 when the task file cannot be read or the program
// cannot be started (logged; the state of an existing task file records the error).
int runTaskFile(const QString &taskFile, int triggerIndex = -1);

// The state file of a task file ("<name>.state" beside "<name>.xml").
[[nodiscard]] QString stateFileOf(const QString &taskFile);
[[nodiscard]] TaskState readStateFile(const QString &stateFile);
bool writeStateFile(const QString &stateFile, const TaskState &state);

} // namespace kv::sched
