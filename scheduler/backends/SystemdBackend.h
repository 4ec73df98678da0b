#pragma once
// The systemd backend: per task a oneshot service that starts the task's program and a timer
// with the trigger calendars (OnCalendar=, Persistent= for missed starts, RandomizedDelaySec=,
// OnStartupSec= for logon triggers), in the user's unit folder. Units are named
// "kelvane-task-<escaped path>" and carry the line "X-Kelvane-Task="; no other unit is touched.
// Where a calendar is wider than its trigger, the service runs the gate first (ExecCondition=).
// The task's conditions: "only on AC power" is ConditionACPower=, "only with a network
// connection" a second ExecCondition= of the gate, the run-time limit TimeoutStartSec= (a oneshot
// service runs while it starts), and "stop when on battery" runs the program under the gate.
#include "scheduler/backends/TaskBackend.h"

namespace kv::sched {

// The unit name stem of a task path ("\Backup daily" gives "kelvane-task-Backup\x20daily").
[[nodiscard]] QString systemdUnitStem(const QString &taskPath);
// Quotes one argument of an Exec line after the executable ("%" and "$" doubled, quotes and C
// escapes where needed).
[[nodiscard]] QString systemdQuote(const QString &argument);
// A value of a setting that takes specifiers but no quotes ("%" doubled).
[[nodiscard]] QString systemdSpecifierEscape(const QString &value);
// The text of the two units.
[[nodiscard]] QString systemdServiceText(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                                         const BackendConfig &config);
[[nodiscard]] QString systemdTimerText(const QString &taskPath, const TaskDefinitionData &task);
// The logon triggers have a timer of their own, relative to the start of the user's service
// manager; it is only ever enabled, never started, so that saving never runs the task.
[[nodiscard]] QString systemdLogonTimerName(const QString &taskPath);
[[nodiscard]] QString systemdLogonTimerText(const QString &taskPath, const TaskDefinitionData &task);

} // namespace kv::sched
