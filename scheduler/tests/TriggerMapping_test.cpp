/*
 * Schedule values are written into triggers by WriteTrigger and read back by ReadTrigger, all on
 * an in-memory task with an empty definition. Index -1 adds a trigger, while an existing index
 * changes that trigger, or replaces it when the kind differs. The values use their own weekday
 * order and units, so the tests check the stored masks and duration texts as well as the round
 * trip. Trigger types that can't be edited must be refused with a message.
 */
#include "scheduler/content/TriggerMapping.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::sched;

namespace {

// A failed EXPECT marks the test and goes on; ASSERT can't be used here because the function
// returns a value.
TDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, value));
    return value;
}

} // namespace

TEST(TriggerMapping, WeekdayBitsBothWays)
{
    // The list counts from Monday at bit 0, the task from Sunday at bit 0. Each day moves up one
    // bit and Sunday wraps round, so 0x41 (Monday and Sunday) becomes 0x03.
    EXPECT_EQ(ListToTaskDays(0x01), 0x02); // Monday
    EXPECT_EQ(ListToTaskDays(0x40), 0x01); // Sunday
    EXPECT_EQ(TaskDaysToList(0x01), 0x40);
    // Seven bits have 128 combinations, so this loop tries each possible choice of days.
    for (qint32 bits = 0; bits < 128; ++bits)
        EXPECT_EQ(TaskDaysToList(ListToTaskDays(bits)), bits);
}

TEST(TriggerMapping, ScheduleValuesBecomeATrigger)
{
    struct Row {
        const char *name;
        std::function<void(TScheduleValues &, TAdvancedSettings &)> set;
        std::function<void(const TriggerData &)> check;
    };
    // The 40 seconds are there to be dropped: the boundary must read 10:15:00.
    const TDateTime start = at(2026, 3, 1, 10, 15, 40);
    const std::vector<Row> rows = {
        {"seconds are dropped; an expiry before the start ends a minute after it",
         [](TScheduleValues &v, TAdvancedSettings &a) {
             v.Kind = skDaily;
             a.UseEndDate = true;
             // This lies a month before the start. The written end is counted from the shortened
             // start, which makes it 10:16:00.
             a.EndDate = at(2026, 2, 1, 0, 0);
         },
         [](const TriggerData &t) {
             EXPECT_EQ(t.type, TriggerDaily);
             EXPECT_EQ(t.startBoundary, QStringLiteral("2026-03-01T10:15:00"));
             EXPECT_EQ(t.endBoundary, QStringLiteral("2026-03-01T10:16:00"));
         }},
        {"weekly without a day writes Monday",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skWeekly;
             v.WeeksInterval = 2;
         },
         [](const TriggerData &t) {
             // Bit 1 is Monday in the task's order; the same day would be 0x01 in the list's
             // order.
             EXPECT_EQ(t.daysOfWeek, 2);
             EXPECT_EQ(t.weeksInterval, 2);
         }},
        {"monthly on weekdays without a choice writes the first week and Monday",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skMonthly;
             // This flag chooses between days of the month and weekdays, and with it the type of
             // the trigger written.
             v.MonthlyOnDays = false;
             v.Months = 1;
         },
         [](const TriggerData &t) {
             EXPECT_EQ(t.type, TriggerMonthlyDow);
             EXPECT_EQ(t.weeksOfMonth, 1);
             EXPECT_FALSE(t.runOnLastWeekOfMonth);
             EXPECT_EQ(t.daysOfWeek, 2);
         }},
        {"the last day of the month is written",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skMonthly;
             // Bit 31 means the last day of the month and the low bits are days, with day 1 at bit
             // 0. The top bit has to leave the mask and become a flag of its own, so 0x80000004 is
             // stored as 0x4 plus runOnLastDayOfMonth.
             v.MonthDays = 0x80000000u | 0x4;
             v.Months = 0xFFF;
         },
         [](const TriggerData &t) {
             EXPECT_EQ(t.daysOfMonth, 0x4u);
             EXPECT_TRUE(t.runOnLastDayOfMonth);
         }},
        {"repetition, limit and stop at the end",
         [](TScheduleValues &v, TAdvancedSettings &a) {
             v.Kind = skOneTime;
             v.RandomDelayOn = true;
             // Delays are in seconds but the advanced settings below are in minutes: 600 becomes
             // PT10M, while a limit of 90 becomes PT1H30M.
             v.RandomDelay = 600;
             a.RepeatTask = true;
             a.MinutesInterval = 15;
             a.MinutesDuration = 120;
             a.StopEndDuration = true;
             a.UseLimit = true;
             a.MinutesLimit = 90;
         },
         [](const TriggerData &t) {
             EXPECT_EQ(t.repetitionInterval, QStringLiteral("PT15M"));
             EXPECT_EQ(t.repetitionDuration, QStringLiteral("PT2H"));
             EXPECT_TRUE(t.stopAtDurationEnd);
             EXPECT_EQ(t.executionTimeLimit, QStringLiteral("PT1H30M"));
             EXPECT_EQ(t.randomDelay, QStringLiteral("PT10M"));
         }},
        {"logon without Activate has no start",
         [](TScheduleValues &v, TAdvancedSettings &) {
             v.Kind = skLogon;
             v.LogonUser = QStringLiteral("alice");
             v.DelayOn = true;
             v.Delay = 90;
         },
         [](const TriggerData &t) {
             EXPECT_EQ(t.type, TriggerLogon);
             // The loop gives every row a start, so an empty boundary shows that the logon kind
             // left it out.
             EXPECT_TRUE(t.startBoundary.isEmpty());
             EXPECT_EQ(t.userId, QStringLiteral("alice"));
             EXPECT_EQ(t.delay, QStringLiteral("PT1M30S"));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TWinTask task(std::make_shared<TaskDefinitionData>());
        TScheduleValues values;
        values.Start = start;
        // The defaults are built anew for each row and changed afterwards by its set function, so
        // no row sees the settings of another.
        TAdvancedSettings adv = TAdvancedSettings::Fresh(start);
        row.set(values, adv);
        TWinTaskTrigger *trigger = WriteTrigger(task, -1, values, adv, QStringLiteral("T"), nullptr);
        ASSERT_EQ(task.TriggerCount(), 1);
        row.check(*trigger->TaskTrigger());
    }
}

TEST(TriggerMapping, AChangedTriggerDropsItsOldDays)
{
    TWinTask task(std::make_shared<TaskDefinitionData>());
    TScheduleValues values;
    values.Start = at(2026, 3, 1, 10, 0);
    values.Kind = skMonthly;
    // Days 1 to 3 and the last day are chosen first, so that both the mask and the flag have
    // something to lose.
    values.MonthDays = 0x80000000u | 0x7;
    values.Months = 0xFFF;
    const TAdvancedSettings adv = TAdvancedSettings::Fresh(values.Start);
    WriteTrigger(task, -1, values, adv, QStringLiteral("T"), nullptr);
    values.MonthDays = 0x10; // day 5 only
    // Index 0 changes the trigger just written. Both parts must be cleared; a leftover flag would
    // keep the task running on the last day as well.
    WriteTrigger(task, 0, values, adv, QStringLiteral("T"), nullptr);
    ASSERT_EQ(task.TriggerCount(), 1);
    EXPECT_EQ(task.Definition()->triggers[0]->daysOfMonth, 0x10u);
    EXPECT_FALSE(task.Definition()->triggers[0]->runOnLastDayOfMonth);

    // Another kind replaces the trigger.
    values.Kind = skWeekly;
    // Bit 2 is Wednesday in the list's order.
    values.WeekDays = 0x4;
    WriteTrigger(task, 0, values, adv, QStringLiteral("T"), nullptr);
    // The count stays at 1, so the weekly trigger took the place of the monthly one instead of
    // joining it.
    ASSERT_EQ(task.TriggerCount(), 1);
    EXPECT_EQ(task.Definition()->triggers[0]->type, TriggerWeekly);
    EXPECT_EQ(task.Definition()->triggers[0]->daysOfMonth, 0u);
}

TEST(TriggerMapping, TriggersReadBackIntoScheduleValues)
{
    TWinTask task(std::make_shared<TaskDefinitionData>());
    const TDateTime now = at(2026, 3, 1, 9, 0);
    TScheduleValues values;
    values.Start = at(2026, 3, 2, 10, 0);
    values.Kind = skMonthly;
    values.MonthlyOnDays = false;
    values.MonthWeeks = 0x11;
    // The wrap of Sunday has to work in both directions for this mask to return unchanged: it is
    // stored as 0x03 and read as 0x41.
    values.MonthWeekdays = 0x41; // Monday, Sunday
    values.Months = 0x3;
    TAdvancedSettings adv = TAdvancedSettings::Fresh(now);
    adv.UseEndDate = true;
    adv.EndDate = at(2026, 12, 31, 0, 0);
    adv.ReRun = true;
    WriteTrigger(task, -1, values, adv, QStringLiteral("T"), nullptr);
    // The settings have a write call of their own, and ReadTrigger receives them beside the
    // trigger. ReRun is checked after both.
    WriteTaskSettings(*task.Settings(), adv);

    // Reading goes into new objects, so that a field ReadTrigger forgets can't pass with the value
    // written above.
    TScheduleValues read;
    TAdvancedSettings readAdv = TAdvancedSettings::Fresh(now);
    ASSERT_TRUE(ReadTrigger(*task.GetTrigger(0), 1, *task.Settings(), now, read, readAdv, nullptr));
    EXPECT_EQ(read.Kind, skMonthly);
    EXPECT_FALSE(read.MonthlyOnDays);
    EXPECT_EQ(read.MonthWeeks, 0x11);
    EXPECT_EQ(read.MonthWeekdays, 0x41);
    EXPECT_EQ(read.Months, 0x3);
    EXPECT_DOUBLE_EQ(read.Start, values.Start);
    EXPECT_TRUE(readAdv.UseEndDate);
    EXPECT_TRUE(readAdv.ReRun);

    const struct {
        TWinTaskTriggerType type;
        const char *kindText;
    } refused[] = {{ttIdle, "On idle"},
                   {ttBoot, "At startup"},
                   {ttRegistration, "On task creation/modification"},
                   {ttSessionStateChange, "On session state change"},
                   {ttCustom, "Custom trigger"}};
    for (const auto &row : refused) {
        SCOPED_TRACE(row.kindText);
        TWinTaskTrigger *t = task.NewTrigger(row.type);
        t->SetLogonUserId(QString());
        QString message;
        EXPECT_FALSE(ReadTrigger(*t, 2, *task.Settings(), now, read, readAdv, &message));
        // Only the opening with the name of the kind is fixed; the rest of the message may change.
        EXPECT_TRUE(message.startsWith(QStringLiteral("The trigger mode \"%1\" is not supported").arg(QLatin1String(row.kindText))))
            << qPrintable(message);
        EXPECT_FALSE(message.contains(QStringLiteral("Windows")) || message.contains(QStringLiteral("Task Scheduler")))
            << "no message sends the user to a tool this system lacks";
    }
    // A logon trigger without a user is one of any user's logon: the wizard edits it as such.
    TWinTaskTrigger *anyUser = task.NewTrigger(ttLogon);
    anyUser->SetLogonUserId(QString());
    QString message;
    EXPECT_TRUE(ReadTrigger(*anyUser, 2, *task.Settings(), now, read, readAdv, &message)) << qPrintable(message);
    // The same object held skMonthly after the first read, so the kind has to be overwritten here.
    EXPECT_EQ(read.Kind, skLogon);
    EXPECT_EQ(read.LogonUser, QString());
}

TEST(TriggerMapping, DelaysAsValueAndUnit)
{
    // The value is a whole number of one unit, so some delays come back shorter. 43260 seconds are
    // 12 hours and a minute, shown as 12 hours and returned as 43200; 1830 becomes 30 minutes.
    // Hours stop at 24, which turns 200000 into 86400, while 90 stays exact in seconds.
    const struct {
        quint32 seconds;
        int value;
        TDelayUnit unit;
        quint32 back;
    } rows[] = {{90, 90, duSeconds, 90},          {3600, 1, duHours, 3600},    {43260, 12, duHours, 43200},
                {1800, 30, duMinutes, 1800},      {0, 0, duHours, 0},          {1830, 30, duMinutes, 1800},
                {200000, 24, duHours, 86400},     {60000 - 60, 16, duHours, 57600}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.seconds);
        const TDelayValue delay = DelayToValue(row.seconds);
        EXPECT_EQ(delay.Value, row.value);
        EXPECT_EQ(delay.Unit, row.unit);
        EXPECT_EQ(DelayValueToSeconds(delay), row.back);
    }
    EXPECT_EQ(DelayHint(duMinutes), QStringLiteral("Number of minute(s)"));
}
