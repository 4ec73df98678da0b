#pragma once
// When a trigger fires, computed by the suite itself for every kind with a clock: one time,
// daily every N days, weekly every N weeks, monthly on days (and the last day), monthly on weeks
// and weekdays (and the last week), start and end boundaries and repetition with its duration.
// Triggers without a clock (logon, boot, event, idle, registration) have no next run.
//
// Times are local (the zone of a boundary text is not applied, as the wrapper reads it). The
// random delay is not applied: a run starts at the time given or up to randomDelay later.
#include "scheduler/store/TaskDefinition.h"

#include <QDateTime>

namespace kv::sched {

// The first scheduled start strictly after After; invalid when there is none (no clock, no start
// boundary, expired, or nothing within about eleven years).
[[nodiscard]] QDateTime nextRun(const TriggerData &trigger, const QDateTime &after);
// The latest scheduled start in (notBefore, at]; invalid when there is none.
[[nodiscard]] QDateTime latestRun(const TriggerData &trigger, const QDateTime &notBefore, const QDateTime &at);
// The earliest next run of the enabled triggers of a task; invalid when none has one.
[[nodiscard]] QDateTime nextRunOfTask(const TaskDefinitionData &task, const QDateTime &after);
// Whether the trigger has a clock at all.
[[nodiscard]] bool hasClock(const TriggerData &trigger);

} // namespace kv::sched
