#pragma once
// One trigger of a task and the schedule values of the scheduled-task wizard, both ways, with
// the advanced settings (expiry, repetition, time limit, missed starts, power and network) and
// the value-and-unit form of delays.
#include "foundation/files/FileTimes.h"
#include "scheduler/wintask/WinTask.h"

#include <QString>

namespace kv::sched {

// The schedule options beyond the basic schedule.
struct TAdvancedSettings {
    bool UseEndDate = false;
    bool RepeatTask = false;
    bool StopEndDuration = false;
    bool UseLimit = false;
    bool ReRun = false;
    bool PowerOnly = true;
    bool StopBattery = true;
    bool WakeUp = false;
    bool NetworkOnly = false;
    TDateTime EndDate = 0;
    qint32 MinutesLimit = 4320;
    qint32 MinutesInterval = 60;
    qint32 MinutesDuration = 480;

    [[nodiscard]] static TAdvancedSettings Fresh(TDateTime Now);
};

// The wizard's schedule kinds, in the order of its "Perform this task:" list.
enum TScheduleKind { skDaily, skWeekly, skMonthly, skOneTime, skLogon, skWakeUp };

// The schedule page's values. Weekly day boxes use the platform's bits (Sunday bit 0); the
// monthly weekday list counts Monday as bit 0.
struct TScheduleValues {
    TScheduleKind Kind = skDaily;
    bool MonthlyOnDays = true; // "Days:" rather than "On:"
    bool Enabled = true;
    QString Title;
    TDateTime Start = 0;       // date and time of all pages
    int DaysInterval = 1;      // 1: "Every day"
    int WeeksInterval = 1;
    qint32 WeekDays = 0;       // weekly day boxes, Sunday bit 0
    quint32 MonthDays = 0;     // days 1..31 bits 0..30, "Last" bit 31
    qint32 MonthWeeks = 0;     // first bit 0 .. fourth bit 3, last bit 4
    qint32 MonthWeekdays = 0;  // Monday bit 0 .. Sunday bit 6
    qint32 Months = 0;         // January bit 0 .. December bit 11
    bool RandomDelayOn = false;
    quint32 RandomDelay = 0;   // seconds
    QString EventQuery;
    QString LogonUser;
    bool Activate = false;
    bool DelayOn = false;
    quint32 Delay = 0;         // seconds
};

// The default query of the wake-up schedule.
[[nodiscard]] QString DefaultWakeUpQuery();

// Weekday bits: the wizard's list (Monday bit 0) to the platform's (Sunday bit 0) and back.
[[nodiscard]] qint32 ListToTaskDays(qint32 ListBits);
[[nodiscard]] qint32 TaskDaysToList(qint32 TaskBits);

// Writes the values into trigger ATrgIndex of ATask (a new trigger when it has none, a new one
// of the chosen kind when its kind differs; when that one cannot be deleted the values go into
// it and DeleteMessage receives the message to show). Returns the trigger written.
TWinTaskTrigger *WriteTrigger(TWinTask &ATask, int ATrgIndex, const TScheduleValues &Values,
                              const TAdvancedSettings &AdvSet, const QString &TaskName, QString *DeleteMessage);
// The settings of a task from the advanced settings.
void WriteTaskSettings(TWinTaskSettings &Settings, const TAdvancedSettings &AdvSet);

// Reads trigger ATrigger (number ANumber, counted from 1) and the task's settings into the
// wizard's values. False for a trigger the wizard cannot edit; RefusalText then holds the message.
bool ReadTrigger(const TWinTaskTrigger &ATrigger, int ANumber, const TWinTaskSettings &Settings, TDateTime Now,
                 TScheduleValues &Values, TAdvancedSettings &AdvSet, QString *RefusalText);

// Delays as value and unit.
enum TDelayUnit { duHours, duMinutes, duSeconds };
struct TDelayValue {
    int Value = 0;
    TDelayUnit Unit = duHours;
};
[[nodiscard]] TDelayValue DelayToValue(quint32 Seconds);
[[nodiscard]] quint32 DelayValueToSeconds(const TDelayValue &Delay);
// "hour(s)", "minute(s)", "seconds(s)"; the hint "Number of " + that text.
[[nodiscard]] QString DelayUnitText(TDelayUnit Unit);
[[nodiscard]] QString DelayHint(TDelayUnit Unit);

} // namespace kv::sched
