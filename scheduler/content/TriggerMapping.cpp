/*
 * Translates between one trigger of a Windows scheduled task and the plain values of the schedule
 * wizard. WriteTrigger finds or creates a trigger of the right kind, fills in what belongs to that
 * kind and then the start, end, repetition and limit that the kinds share. ReadTrigger goes the
 * other way and also picks up the task's own settings, which WriteTaskSettings writes separately.
 * Zero stands for "off" in both directions: an unused delay, interval, limit, start or end is
 * stored as 0 and comes back as a cleared option. Triggers hold seconds, the advanced settings
 * minutes.
 */
#include "scheduler/content/TriggerMapping.h"

#include "foundation/program/KvTexts.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"

#include <cmath>

namespace kv::sched {

namespace {

// skWakeUp has no case of its own and reaches ttEvent through the default; ReadTrigger maps
// ttEvent back to skWakeUp.
TWinTaskTriggerType triggerTypeOf(TScheduleKind kind, bool monthlyOnDays)
{
    switch (kind) {
    case skDaily: return ttDaily;
    case skWeekly: return ttWeekly;
    case skMonthly: return monthlyOnDays ? ttMonthly : ttMonthlyDow;
    case skOneTime: return ttTime;
    case skLogon: return ttLogon;
    default: return ttEvent;
    }
}

// Drops the seconds. The small addend keeps a time whose binary fraction falls just short of a
// minute from losing that minute: 08:30 may come out as 509.9999999 minutes and must still give
// 510, while 08:30:45 is 510.75 and also gives 510.
TDateTime wholeMinutes(TDateTime value)
{
    const double days = std::floor(value);
    return days + std::floor((value - days) * 1440 + 1e-6) / 1440;
}

} // namespace

TAdvancedSettings TAdvancedSettings::Fresh(TDateTime Now)
{
    TAdvancedSettings settings;
    settings.EndDate = Now;
    return settings;
}

QString DefaultWakeUpQuery()
{
    return QStringLiteral("<QueryList><Query Id=\"0\" Path=\"System\"><Select Path=\"System\">*[System[Provider[@Name="
                          "'Microsoft-Windows-Kernel-Power'] and (EventID=107 or EventID=507)]]</Select></Query></QueryList>");
}

// Moves Monday to Saturday up one bit and brings Sunday from bit 6 round to bit 0. Monday and
// Sunday, 0x41, become 0x02 | 0x01 = 0x03; TaskDaysToList turns 0x03 back into 0x41.
qint32 ListToTaskDays(qint32 ListBits)
{
    return ((ListBits << 1) & 0x7E) | ((ListBits >> 6) & 1);
}

qint32 TaskDaysToList(qint32 TaskBits)
{
    return ((TaskBits >> 1) & 0x3F) | ((TaskBits & 1) << 6);
}

void WriteTaskSettings(TWinTaskSettings &Settings, const TAdvancedSettings &AdvSet)
{
    Settings.SetRunIfMissed(AdvSet.ReRun);
    Settings.SetDisallowOnBatteries(AdvSet.PowerOnly);
    Settings.SetStopOnBatteries(AdvSet.StopBattery);
    Settings.SetWakeToRun(AdvSet.WakeUp);
    Settings.SetRunOnlyIfNetwork(AdvSet.NetworkOnly);
    // Only a task below the Vista level is raised, so a level of Vista or later that is already
    // set stays as it is.
    if (Settings.GetCompatibility() < tcVista)
        Settings.SetCompatibility(GetWindowsCompatibility());
}

TWinTaskTrigger *WriteTrigger(TWinTask &ATask, int ATrgIndex, const TScheduleValues &Values,
                              const TAdvancedSettings &AdvSet, const QString &TaskName, QString *DeleteMessage)
{
    // Stays the wanted kind to the end, even when the old trigger could not be deleted and is
    // filled in instead.
    const TWinTaskTriggerType type = triggerTypeOf(Values.Kind, Values.MonthlyOnDays);
    TWinTaskTrigger *trigger = nullptr;
    if (ATrgIndex < 0 || ATrgIndex >= ATask.TriggerCount()) {
        trigger = ATask.NewTrigger(type);
    } else if (ATask.GetTrigger(ATrgIndex)->TriggerType() != type) {
        if (ATask.DeleteTrigger(ATrgIndex)) {
            trigger = ATask.NewTrigger(type);
        } else {
            trigger = ATask.GetTrigger(ATrgIndex);
            if (DeleteMessage)
                *DeleteMessage = SafeFormat(_("Could not delete trigger (%u)\r\nTask: "), ATrgIndex) + TaskName;
        }
    } else {
        trigger = ATask.GetTrigger(ATrgIndex);
    }

    trigger->SetEnabled(Values.Enabled);
    TDateTime start = Values.Start;
    switch (type) {
    case ttTime: trigger->SetRandomDelay(Values.RandomDelayOn ? Values.RandomDelay : 0); break;
    case ttDaily: trigger->SetDaysInterval(qint16(qMax(1, Values.DaysInterval))); break;
    case ttWeekly:
        trigger->SetWeeksInterval(Values.WeeksInterval);
        // An empty choice falls back to one fixed day: 2 is Monday in the platform's bits. The
        // monthly cases do likewise with day 1, the first week and Monday.
        trigger->SetDaysOfWeek(Values.WeekDays ? Values.WeekDays : 2);
        break;
    case ttMonthly:
        // The whole mask, "Last" included, replaces the trigger's former days.
        trigger->SetMonthDaysMask(Values.MonthDays ? Values.MonthDays : 1);
        trigger->SetMonthsOfYear(Values.Months);
        break;
    case ttMonthlyDow: {
        // The last week is its own flag; a trigger for the last week alone keeps no other week.
        const qint32 weeks = Values.MonthWeeks ? Values.MonthWeeks : 1;
        // A mask of 0x12, the second and the last week, leaves 0x2 here and sets the last-week
        // flag through bit 4.
        trigger->TaskTrigger()->weeksOfMonth = weeks & 0xF;
        trigger->SetRunOnLastWeekOfMonth((weeks & 0x10) != 0);
        trigger->SetDaysOfWeek(Values.MonthWeekdays ? ListToTaskDays(Values.MonthWeekdays) : 2);
        trigger->SetMonthsOfYear(Values.Months);
        break;
    }
    case ttEvent:
    case ttLogon:
        if (type == ttEvent)
            trigger->SetSubscription(Values.EventQuery);
        else
            trigger->SetLogonUserId(Values.LogonUser);
        // Without Activate the start is written as 0, which ReadTrigger recognises by its being
        // below 1.0.
        if (!Values.Activate)
            start = 0;
        trigger->SetDelay(Values.DelayOn ? Values.Delay : 0);
        break;
    default: break;
    }
    // Must come before the end time, which is compared with the start as the trigger returns it.
    trigger->SetStartTime(start >= 1.0 ? wholeMinutes(start) : 0);
    if (AdvSet.UseEndDate) {
        const TDateTime startTime = trigger->GetStartTime();
        // Keeps the end behind the start: an expiry at or before the start is moved to one minute
        // after it.
        trigger->SetEndTime(startTime >= AdvSet.EndDate ? startTime + 1.0 / 1440 : AdvSet.EndDate);
    } else {
        trigger->SetEndTime(0);
    }
    trigger->SetStopAtDurationEnd(AdvSet.StopEndDuration);
    // ReadTrigger tells a repeating trigger by its interval alone, so both values are zeroed when
    // repetition is off.
    trigger->SetDuration(AdvSet.RepeatTask ? quint32(AdvSet.MinutesDuration) * 60 : 0);
    trigger->SetInterval(AdvSet.RepeatTask ? quint32(AdvSet.MinutesInterval) * 60 : 0);
    trigger->SetExecutionTimeLimit(AdvSet.UseLimit ? quint32(AdvSet.MinutesLimit) * 60 : 0);
    return trigger;
}

bool ReadTrigger(const TWinTaskTrigger &ATrigger, int ANumber, const TWinTaskSettings &Settings, TDateTime Now,
                 TScheduleValues &Values, TAdvancedSettings &AdvSet, QString *RefusalText)
{
    const TWinTaskTriggerType type = ATrigger.TriggerType();
    // Refused before anything is written, so Values and AdvSet are untouched when the result is
    // false.
    if (type == ttIdle || type == ttRegistration || type == ttBoot || type == ttSessionStateChange
        || type == ttCustom) {
        if (RefusalText)
            *RefusalText = SafeFormat(_("The trigger mode \"%s\" is not supported by Kelvane.\r\nDelete this "
                                        "schedule and add one of the kinds the wizard offers!"),
                                      ATrigger.TriggerTypeAsString());
        return false;
    }
    Values.Title = OrdinalText(ANumber) + u' ' + _("Schedule");
    Values.Enabled = ATrigger.GetEnabled();
    const TDateTime start = ATrigger.GetStartTime();
    // A trigger without a start date offers the current minute, so the wizard has a usable date to
    // show. For event and logon triggers, Activate still records that there was none.
    Values.Start = start >= 1.0 ? start : wholeMinutes(Now);
    // An end that has already passed counts as no expiry, and EndDate then keeps the value the
    // caller supplied.
    AdvSet.UseEndDate = ATrigger.GetEndTime() > Now;
    if (AdvSet.UseEndDate)
        AdvSet.EndDate = ATrigger.GetEndTime();
    AdvSet.RepeatTask = ATrigger.GetInterval() != 0;
    // With repetition off, the interval and duration keep the caller's values. Otherwise part
    // minutes are cut off: 90 seconds become 1 minute.
    if (AdvSet.RepeatTask) {
        AdvSet.MinutesInterval = qint32(ATrigger.GetInterval() / 60);
        AdvSet.MinutesDuration = qint32(ATrigger.GetDuration() / 60);
    }
    AdvSet.StopEndDuration = ATrigger.GetStopAtDurationEnd();
    AdvSet.UseLimit = ATrigger.GetExecutionTimeLimit() != 0;
    if (AdvSet.UseLimit)
        AdvSet.MinutesLimit = qint32(ATrigger.GetExecutionTimeLimit() / 60);
    switch (type) {
    case ttEvent:
    case ttLogon:
        Values.Kind = type == ttEvent ? skWakeUp : skLogon;
        if (type == ttEvent)
            Values.EventQuery = ATrigger.GetSubscription();
        else
            Values.LogonUser = ATrigger.GetLogonUserId();
        Values.Activate = start >= 1.0;
        Values.Delay = ATrigger.GetDelay();
        Values.DelayOn = Values.Delay != 0;
        break;
    case ttTime:
        Values.Kind = skOneTime;
        Values.RandomDelay = ATrigger.GetRandomDelay();
        Values.RandomDelayOn = Values.RandomDelay != 0;
        break;
    case ttDaily:
        Values.Kind = skDaily;
        Values.DaysInterval = ATrigger.GetDaysInterval();
        break;
    case ttWeekly:
        Values.Kind = skWeekly;
        Values.WeeksInterval = ATrigger.GetWeeksInterval();
        Values.WeekDays = ATrigger.GetDaysOfWeek();
        break;
    case ttMonthly:
        Values.Kind = skMonthly;
        Values.MonthlyOnDays = true;
        Values.MonthDays = quint32(ATrigger.GetDaysOfMonth());
        Values.Months = ATrigger.GetMonthsOfYear();
        break;
    case ttMonthlyDow:
        Values.Kind = skMonthly;
        Values.MonthlyOnDays = false;
        Values.MonthWeeks = ATrigger.GetWeeksOfMonth();
        Values.MonthWeekdays = TaskDaysToList(ATrigger.GetDaysOfWeek());
        Values.Months = ATrigger.GetMonthsOfYear();
        break;
    default: break;
    }
    AdvSet.ReRun = Settings.GetRunIfMissed();
    AdvSet.PowerOnly = Settings.GetDisallowOnBatteries();
    AdvSet.StopBattery = Settings.GetStopOnBatteries();
    AdvSet.WakeUp = Settings.GetWakeToRun();
    AdvSet.NetworkOnly = Settings.GetRunOnlyIfNetwork();
    return true;
}

// Picks the largest unit that shows the delay exactly, within limits: 7200 gives 2 hours, 5400
// gives 90 minutes and 90 gives 90 seconds. Zero is 0 hours. From 43200 seconds on, hours are used
// even when they do not divide evenly, so 45000 gives 12 hours, and the count stops at 24.
TDelayValue DelayToValue(quint32 Seconds)
{
    if (Seconds % 3600 == 0 || Seconds >= 43200)
        return {int(qMin<quint32>(Seconds / 3600, 24)), duHours};
    if (Seconds % 60 != 0 && Seconds < 1800)
        return {int(qMin<quint32>(Seconds, 599)), duSeconds};
    return {int(qMin<quint32>(Seconds / 60, 719)), duMinutes};
}

quint32 DelayValueToSeconds(const TDelayValue &Delay)
{
    // Indexed by TDelayUnit, so the order must follow the enum. A negative value counts as 0.
    static const quint32 factors[] = {3600, 60, 1};
    return quint32(qMax(0, Delay.Value)) * factors[Delay.Unit];
}

QString DelayUnitText(TDelayUnit Unit)
{
    // The table, in TDelayUnit order, holds untranslated texts marked for extraction; the
    // translation is looked up on each call.
    static const char *const texts[] = {N_("hour(s)"), N_("minute(s)"), N_("seconds(s)")};
    return _(texts[Unit]);
}

QString DelayHint(TDelayUnit Unit) { return _("Number of ") + DelayUnitText(Unit); }

} // namespace kv::sched
