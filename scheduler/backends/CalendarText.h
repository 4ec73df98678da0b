#pragma once
// A trigger's calendar in the forms of systemd timers (OnCalendar=) and of cron (five fields).
// Where a form cannot say the whole trigger it says a wider calendar, and needsGate (TaskGate.h)
// tells that the gate must decide.
#include "scheduler/store/TaskDefinition.h"

#include <QStringList>

namespace kv::sched {

// The OnCalendar= expressions of a clock trigger (one or two); empty for a trigger without clock.
[[nodiscard]] QStringList onCalendarOf(const TriggerData &trigger);
// The cron lines' five time fields (one or two entries); empty for a trigger without clock.
[[nodiscard]] QStringList cronFieldsOf(const TriggerData &trigger);

} // namespace kv::sched
