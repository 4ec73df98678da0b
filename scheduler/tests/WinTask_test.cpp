/*
 * Pins down the visible behaviour of the task layer without a task store or a backend. The first
 * group checks free functions that turn numeric codes into enum values and display texts. The rest
 * build a task over an in-memory definition, change it through the trigger, action and settings
 * wrappers, and then look either at the wrapper's reading or at the raw definition below it.
 * Because wrapper and definition share their data, a write on one side must show up on the other.
 * The last tests send a whole definition through XML and back, and check how account names are
 * reduced.
 */
#include "scheduler/wintask/WinTask.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::sched;

namespace {

// Refresh builds the wrapper lists from a default definition, which has no entries yet. Tests rely
// on that when they address the first added item as index 0.
std::unique_ptr<TWinTask> emptyTask()
{
    auto task = std::make_unique<TWinTask>(std::make_shared<TaskDefinitionData>());
    task->Refresh();
    return task;
}

// A date that cannot be encoded is reported through EXPECT_TRUE, which does not stop the test.
// Seconds and milliseconds are zero, so a test that needs seconds adds them as a fraction of a
// day.
TDateTime winTaskAt(int y, int mo, int d, int h, int mi)
{
    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, 0, 0, value));
    return value;
}

// Uses the default locale, as TriggerString does, so the expected texts hold whatever locale the
// tests run under.
QString shortDate(int y, int mo, int d) { return QLocale().toString(QDate(y, mo, d), QLocale::ShortFormat); }

} // namespace

TEST(WinTaskConsts, KindTextsAndCodeMappings)
{
    // Codes 10, 12 and 40 all read as ttCustom, which shows that a code without a kind of its own
    // falls back to it. Codes 4 and 5 are different kinds that share the text "Monthly".
    const struct {
        int code;
        TWinTaskTriggerType type;
        const char *text;
    } rows[] = {{0, ttEvent, "On an event"},
                {1, ttTime, "One time"},
                {2, ttDaily, "Daily"},
                {3, ttWeekly, "Weekly"},
                {4, ttMonthly, "Monthly"},
                {5, ttMonthlyDow, "Monthly"},
                {6, ttIdle, "On idle"},
                {7, ttRegistration, "On task creation/modification"},
                {8, ttBoot, "At startup"},
                {9, ttLogon, "At log on"},
                {10, ttCustom, "Custom trigger"},
                {11, ttSessionStateChange, "On session state change"},
                {12, ttCustom, "Custom trigger"},
                {40, ttCustom, "Custom trigger"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(TriggerTypeOfCode(row.code), row.type);
        EXPECT_EQ(TriggerTypeText(row.type), QString::fromLatin1(row.text));
    }
    // Writing needs its own check, because several codes read as ttCustom and only one can be
    // written: a trigger read from code 10 or 40 would be written as 12.
    EXPECT_EQ(TriggerTypeCode(ttSessionStateChange), 11);
    EXPECT_EQ(TriggerTypeCode(ttCustom), 12);

    // Code 3 has no kind of its own and reads as a program start, the fallback for actions.
    const struct {
        int code;
        TWinTaskActionType type;
        const char *text;
    } actions[] = {{0, taExec, "Start a program"},
                   {5, taCom, "File handler"},
                   {6, taMail, "Send an email"},
                   {7, taMessage, "Display a message"},
                   {3, taExec, "Start a program"}};
    for (const auto &row : actions) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ActionTypeOfCode(row.code), row.type);
        EXPECT_EQ(ActionTypeText(row.type), QString::fromLatin1(row.text));
    }

    // State 5 lies just past the last known state and must read as unknown, just as state 0 does.
    const struct {
        int state;
        TWinTaskStatus status;
        const char *text;
    } states[] = {{0, tsUnknown, "Unknown"}, {1, tsDisabled, "Disabled"}, {2, tsQueued, "Queued"},
                  {3, tsReady, "Ready"},     {4, tsRunning, "Running"},   {5, tsUnknown, "Unknown"}};
    for (const auto &row : states) {
        SCOPED_TRACE(row.state);
        EXPECT_EQ(StatusOfState(row.state), row.status);
        EXPECT_EQ(StatusText(row.status), QString::fromLatin1(row.text));
    }

    EXPECT_EQ(CompatibilityOfCode(3), tcWin7);
    EXPECT_EQ(CompatibilityOfCode(6), tcWin10);
    EXPECT_EQ(CompatibilityText(tcAT), QStringLiteral("deprecated"));
    // Code 3 is a known rule for multiple instances; 9 is out of range and falls back to
    // miParallel.
    EXPECT_EQ(MultipleInstancesOfCode(3), miStopExisting);
    EXPECT_EQ(MultipleInstancesOfCode(9), miParallel);
    // For logon types 6 is the last known code. Both 0 and the out-of-range 7 give ltNone.
    EXPECT_EQ(LogonTypeOfCode(0), ltNone);
    EXPECT_EQ(LogonTypeOfCode(6), ltTokenPassword);
    EXPECT_EQ(LogonTypeOfCode(7), ltNone);
}

TEST(WinTaskConsts, PriorityBothWays)
{
    // Seven priorities are spread over the eleven codes 0 to 10, so each priority has a single
    // code that is written for it.
    const struct {
        TThreadPriority priority;
        int code;
    } writes[] = {{tpIdle, 10}, {tpLowest, 9}, {tpLower, 7}, {tpNormal, 5}, {tpHigher, 3}, {tpHighest, 1}, {tpTimeCritical, 0}};
    for (const auto &row : writes)
        EXPECT_EQ(PriorityCode(row.priority), row.code);
    // Indexed by code. Several codes share a priority, so reading and writing back can change the
    // number: code 8 reads as tpLower, which is written as 7, and code 2 reads as tpHigher, which
    // is written as 3.
    const TThreadPriority reads[] = {tpTimeCritical, tpHighest, tpHigher, tpHigher, tpNormal, tpNormal,
                                     tpNormal,       tpLower,   tpLower,  tpLowest, tpIdle};
    for (int code = 0; code <= 10; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(PriorityOfCode(code), reads[code]);
    }
    // The first code past the table reads as normal priority rather than as an error.
    EXPECT_EQ(PriorityOfCode(11), tpNormal);
}

TEST(WinTaskConsts, AmountPhrasesShowOnlyTheLargestUnit)
{
    // The remainder below the largest unit is dropped: 5400 seconds are an hour and a half but
    // read "every hour". A count of one leaves out the number, while zero keeps it.
    const struct {
        quint32 seconds;
        const char *text;
    } rows[] = {{0, "every 0 seconds"},  {1, "every second"},   {45, "every 45 seconds"}, {60, "every minute"},
                {1800, "every 30 minutes"}, {3600, "every hour"}, {5400, "every hour"},    {7200, "every 2 hours"},
                {86400, "every day"},       {172800, "every 2 days"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(AmountPhrase(row.seconds), QString::fromLatin1(row.text));
    }
}

TEST(WinTaskTrigger, ScheduleTexts)
{
    auto task = emptyTask();
    const QString d = shortDate(2025, 6, 2);
    // The set function runs after the common start time and user are in place, so a row states
    // only what differs from them.
    struct Row {
        const char *name;
        TWinTaskTriggerType type;
        std::function<void(TWinTaskTrigger &)> set;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"one time", ttTime, [](TWinTaskTrigger &) {}, QStringLiteral("At 10:00 on ") + d},
        {"daily with repetition", ttDaily,
         [](TWinTaskTrigger &t) {
             // The expected text has no repetition part although one is set: for an interval of
             // one day the text ends before the repetition is looked at.
             t.SetInterval(1800);
             t.SetDuration(3600);
         },
         QStringLiteral("At 10:00 every day")},
        {"every 2 days with repetition", ttDaily,
         [](TWinTaskTrigger &t) {
             // From two days on the repetition is added: 1800 seconds become "every 30 minutes"
             // and 8 * 3600 become "8 hours".
             t.SetDaysInterval(2);
             t.SetInterval(1800);
             t.SetDuration(8 * 3600);
         },
         QStringLiteral("At 10:00 every 2 days - After triggered, repeat every 30 minutes for a duration of 8 hours")},
        {"weekly", ttWeekly, [](TWinTaskTrigger &t) { t.SetDaysOfWeek(0x22); },
         QStringLiteral("At 10:00 every %1, %2 of every week, starting %3")
             .arg(QLocale().dayName(1), QLocale().dayName(5), d)},
        {"every 3 weeks", ttWeekly,
         [](TWinTaskTrigger &t) {
             // Bit 0 is Sunday, which Qt numbers as day 7. The row above uses 0x22, bits 1 and 5,
             // for Monday and Friday.
             t.SetDaysOfWeek(1);
             t.SetWeeksInterval(3);
         },
         QStringLiteral("At 10:00 every %1 of every 3 weeks, starting %2").arg(QLocale().dayName(7), d)},
        {"monthly with last day", ttMonthly,
         [](TWinTaskTrigger &t) {
             // Bits 0 and 14 are days 1 and 15, and bit 31 stands for the last day of the month.
             t.SetMonthDaysMask(0x80000001u | (1u << 14));
             // 0x801 has bits 0 and 11 set, so January and December.
             t.SetMonthsOfYear(0x801);
         },
         QStringLiteral("At 10:00 on 1, 15, Last of %1, %2, starting %3").arg(QLocale().monthName(1), QLocale().monthName(12), d)},
        {"monthly on weekdays", ttMonthlyDow,
         [](TWinTaskTrigger &t) {
             // Week 1 and the separate last-week flag are merged into 0x11 for the text, which
             // gives "First, Last".
             t.SetWeeksOfMonth(1);
             t.SetRunOnLastWeekOfMonth(true);
             t.SetDaysOfWeek(2);
             t.SetMonthsOfYear(4);
         },
         QStringLiteral("Runs on the First, Last %1, each %2 starting %3").arg(QLocale().dayName(1), QLocale().monthName(3), d)},
        {"idle", ttIdle, [](TWinTaskTrigger &) {}, QStringLiteral("When computer is idle")},
        {"registration", ttRegistration, [](TWinTaskTrigger &) {}, QStringLiteral("When task is created or modified")},
        {"boot", ttBoot, [](TWinTaskTrigger &) {}, QStringLiteral("At system startup, starting at 10:00 on ") + d},
        {"logon of any user without start", ttLogon, [](TWinTaskTrigger &t) { t.SetStartTime(0); },
         QStringLiteral("At logon of any user")},
        {"logon of a user", ttLogon, [](TWinTaskTrigger &t) { t.SetLogonUserId(QStringLiteral("alice")); },
         QStringLiteral("At logon of alice, starting at 10:00 on ") + d},
        {"event without start", ttEvent, [](TWinTaskTrigger &t) { t.SetStartTime(0); }, QStringLiteral("On an event")},
        {"session state", ttSessionStateChange, [](TWinTaskTrigger &) {}, QStringLiteral("Unknown")},
        {"custom", ttCustom, [](TWinTaskTrigger &) {}, QStringLiteral("Unknown")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The triggers stay in the task, so a row's position in the table is also its trigger
        // index. The checks after the loop depend on this.
        TWinTaskTrigger *t = task->NewTrigger(row.type);
        // NewTrigger has filled in the task's user and the current time. Both are replaced here to
        // make the text predictable, and an empty user is what produces "any user".
        t->SetLogonUserId(QString());
        t->SetStartTime(winTaskAt(2025, 6, 2, 10, 0));
        row.set(*t);
        EXPECT_EQ(t->TriggerString(), row.expected);
    }
    // The last two rows are the kinds whose schedule text is only "Unknown"; their type text still
    // tells them apart.
    EXPECT_EQ(task->GetTrigger(int(rows.size()) - 2)->TriggerTypeAsString(), QStringLiteral("On session state change"));
    EXPECT_EQ(task->GetTrigger(int(rows.size()) - 1)->TriggerTypeAsString(), QStringLiteral("Custom trigger"));
    // Index 6 is the "monthly on weekdays" row, whose type text is the same as that of the plain
    // monthly kind.
    EXPECT_EQ(task->GetTrigger(6)->TriggerTypeAsString(), QStringLiteral("Monthly"));
}

TEST(WinTaskTrigger, GuardedWritersIgnoreValuesOutOfRangeOrOfAnotherKind)
{
    auto task = emptyTask();
    TWinTaskTrigger *weekly = task->NewTrigger(ttWeekly);
    weekly->SetDaysOfWeek(4);
    // The day mask has seven bits, so valid values run from 1 to 127. The two values here sit just
    // outside, and the earlier 4 must survive both.
    for (qint32 bad : {0, 128})
        weekly->SetDaysOfWeek(bad);
    EXPECT_EQ(weekly->GetDaysOfWeek(), 4);
    // An interval of zero is refused, which leaves the default of 1 in place.
    weekly->SetWeeksInterval(0);
    EXPECT_EQ(weekly->GetWeeksInterval(), 1);
    weekly->SetMonthsOfYear(5); // not a weekly property
    EXPECT_EQ(weekly->GetMonthsOfYear(), 0);
    weekly->SetDaysInterval(3);
    EXPECT_EQ(weekly->GetDaysInterval(), 0);

    TWinTaskTrigger *monthly = task->NewTrigger(ttMonthly);
    monthly->SetMonthsOfYear(1);
    // Twelve month bits end at 4095, so 4096 is the first value refused.
    monthly->SetMonthsOfYear(4096);
    EXPECT_EQ(monthly->GetMonthsOfYear(), 1);
    monthly->SetDaysOfMonth(2);
    monthly->SetDaysOfMonth(qint32(0x80000001u)); // the last-day bit is never written here
    EXPECT_EQ(monthly->GetDaysOfMonth(), 2);
    EXPECT_FALSE(monthly->GetRunOnLastDayOfMonth());

    TWinTaskTrigger *dow = task->NewTrigger(ttMonthlyDow);
    // Week masks run up to 31; 32 is refused and the 2 stays.
    dow->SetWeeksOfMonth(2);
    dow->SetWeeksOfMonth(32);
    EXPECT_EQ(dow->GetWeeksOfMonth(), 2);
    dow->SetWeeksOfMonth(1);
    dow->SetRunOnLastWeekOfMonth(true);
    // The last-week flag is read back as bit 4: 1 + 16 = 17.
    EXPECT_EQ(dow->GetWeeksOfMonth(), 17);

    TWinTaskTrigger *daily = task->NewTrigger(ttDaily);
    daily->SetDelay(60); // only event, boot and logon triggers have a delay
    EXPECT_EQ(daily->GetDelay(), 0u);
    daily->SetRandomDelay(300);
    EXPECT_EQ(daily->GetRandomDelay(), 300u);
    // A user name belongs to logon triggers only, so the write is dropped and the reading stays
    // empty.
    daily->SetLogonUserId(QStringLiteral("bob"));
    EXPECT_EQ(daily->GetLogonUserId(), QString());
}

TEST(WinTaskTrigger, TimeZoneFlagFollowsTheAttachedStartText)
{
    // Attaching the data directly needs no task, and keeping the shared pointer lets the test look
    // at the raw text afterwards.
    auto data = std::make_shared<TriggerData>();
    data->type = TriggerDaily;
    data->startBoundary = QStringLiteral("2024-03-05T07:08:09+01:00");
    TWinTaskTrigger trigger;
    trigger.SetTaskTrigger(data);
    EXPECT_TRUE(trigger.UseTimeZone());
    // The clock time is taken as written and not shifted by the +01:00. The 9 seconds are added as
    // a fraction of a day.
    EXPECT_DOUBLE_EQ(trigger.GetStartTime(), winTaskAt(2024, 3, 5, 7, 8) + 9.0 / 86400);
    // 0.25 is a time of day without a date, which does not count as an end, so the stored boundary
    // stays empty.
    trigger.SetEndTime(0.25);
    EXPECT_TRUE(data->endBoundary.isEmpty());
}

TEST(WinTaskActions, PathsQuotesAndRemoval)
{
    auto task = emptyTask();
    TWinTaskAction *first = task->NewAction(taExec);
    EXPECT_EQ(task->SelectedAction(), 0);
    // Two quotes inside a quoted path stand for one. A doubled pair around the whole path loses
    // only its outer layer, and a quote that is never closed leaves the text as it was.
    const struct {
        const char *raw;
        const char *path;
    } rows[] = {{"/opt/kv/kelvex", "/opt/kv/kelvex"},
                {"\"/opt/k v/kelvex\"", "/opt/k v/kelvex"},
                {"\"\"/opt/k v/kelvex\"\"", "\"/opt/k v/kelvex\""},
                {"\"unclosed", "\"unclosed"},
                {"\"a\"\"b\"", "a\"b"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.raw);
        first->SetPath(QString::fromUtf8(row.raw));
        EXPECT_EQ(first->GetPath(), QString::fromUtf8(row.path));
    }
    task->NewAction(taMail);
    TWinTaskAction *third = task->NewAction(taExec);
    third->SetPath(QStringLiteral("/usr/bin/KvStarter"));
    // A mail action has no program path, so asking for one throws instead of returning an empty
    // text.
    EXPECT_THROW((void)task->GetAction(1)->GetPath(), EOleSysError);
    // The filter is compared with the end of the path without regard to case, and the mail action
    // in between must be skipped without throwing.
    EXPECT_EQ(task->IndexOfApp(QStringLiteral("kvstarter")), 2);
    EXPECT_EQ(task->IndexOfApp(QString()), -1);
    // The search includes the index it is given: from 1 it passes the mail action and stops at 2,
    // while 3 is already past the end.
    EXPECT_EQ(task->IndexOfNextExecAction(1), 2);
    EXPECT_EQ(task->IndexOfNextExecAction(3), -1);

    // Removing item 0 removes the first entry of the definition.
    EXPECT_TRUE(task->DeleteAction(0));
    ASSERT_EQ(task->Definition()->actions.size(), 2);
    // Code 6 is the mail action, which moved up from index 1.
    EXPECT_EQ(task->Definition()->actions.first()->type, 6);
    EXPECT_TRUE(task->DeleteAction(7)); // nothing to do
}

TEST(WinTaskSettings, DurationsInHoursAndMinutes)
{
    auto task = emptyTask();
    TWinTaskSettings *s = task->Settings();
    // -1 means that expired tasks are not deleted, and it is kept apart from 0, which is stored as
    // an explicit "PT0S".
    s->SetDeleteExpiredTaskAfter(-1);
    EXPECT_EQ(s->GetDeleteExpiredTaskAfter(), -1);
    s->SetDeleteExpiredTaskAfter(0);
    EXPECT_EQ(task->Definition()->settings->deleteExpiredTaskAfter, QStringLiteral("PT0S"));
    EXPECT_EQ(s->GetDeleteExpiredTaskAfter(), 0);
    s->SetDeleteExpiredTaskAfter(2);
    EXPECT_EQ(s->GetDeleteExpiredTaskAfter(), 2);
    // Unlike the deletion delay, a limit of zero is stored as an empty text.
    s->SetExecutionTimeLimit(0);
    EXPECT_TRUE(task->Definition()->settings->executionTimeLimit.isEmpty());
    s->SetRestartInterval(5);
    EXPECT_EQ(task->Definition()->settings->restartInterval, QStringLiteral("PT5M"));
    // tpLower is written as code 7, which reads back as tpLower.
    s->SetPriority(tpLower);
    EXPECT_EQ(s->GetPriority(), tpLower);
}

TEST(WinTask, XmlTextRoundTripsTheWholeDefinition)
{
    auto task = emptyTask();
    // The angle brackets and the ampersand must be escaped in the XML and come back unchanged; the
    // double space in the arguments below must survive too.
    task->SetDescription(QStringLiteral("Nightly <backup> & more"));
    task->SetUserData(QStringLiteral("Backup"));
    TWinTaskAction *action = task->NewAction(taExec);
    action->SetPath(QStringLiteral("\"/opt/k v/kelvex\""));
    action->SetArguments(QStringLiteral("a.buj  -force -hide"));
    TWinTaskTrigger *monthly = task->NewTrigger(ttMonthly);
    // Day 3 (bit 2) together with the last-day bit.
    monthly->SetMonthDaysMask(0x80000004u);
    monthly->SetMonthsOfYear(0xFFF);
    TWinTaskTrigger *dow = task->NewTrigger(ttMonthlyDow);
    // Weeks 1 and 2 are bits 0 and 1. With the last-week flag they read back as 0x13.
    dow->SetWeeksOfMonth(3);
    dow->SetRunOnLastWeekOfMonth(true);
    dow->SetDaysOfWeek(0x41);
    dow->SetMonthsOfYear(0x10);
    TWinTaskTrigger *logon = task->NewTrigger(ttLogon);
    logon->SetLogonUserId(QStringLiteral("carol"));
    logon->SetDelay(90);
    task->Settings()->SetRunIfMissed(true);

    const QString xml = task->GetXmlText();
    auto copy = emptyTask();
    copy->SetXmlText(xml);
    // Equal texts alone would not reveal a value that is lost on writing, so single values are
    // checked against the originals as well.
    EXPECT_EQ(copy->GetXmlText(), xml);
    ASSERT_EQ(copy->TriggerCount(), 3);
    EXPECT_EQ(copy->GetTrigger(0)->GetDaysOfMonth(), qint32(0x80000004u));
    EXPECT_EQ(copy->GetTrigger(1)->GetWeeksOfMonth(), 0x13);
    EXPECT_EQ(copy->GetTrigger(2)->GetDelay(), 90u);
    EXPECT_EQ(copy->GetAction(0)->GetArguments(), QStringLiteral("a.buj  -force -hide"));
    EXPECT_EQ(copy->GetDescription(), QStringLiteral("Nightly <backup> & more"));
    EXPECT_TRUE(copy->Settings()->GetRunIfMissed());
    // Well-formed XML with a foreign root element is refused like damaged text.
    EXPECT_THROW(copy->SetXmlText(QStringLiteral("<Other/>")), EOleSysError);
}

TEST(WinTask, AccountsAreTheUserNameAloneAndAWindowsAccountReadsAsIt)
{
    // Only the part after the last backslash counts, and spaces around the name are removed. A
    // host with nothing after it gives an empty name.
    struct Case {
        const char *userId, *account;
    } cases[] = {
        {"myhost\\alice", "alice"}, {"alice", "alice"}, {" myhost\\bob ", "bob"}, {"", ""}, {"myhost\\", ""},
        {"CORP\\sub\\carol", "carol"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(accountName(QLatin1String(c.userId)), QLatin1String(c.account)) << c.userId;

    // What a user types, and what a task file of the Windows form holds, become the user name.
    auto task = emptyTask();
    task->SetUserId(QStringLiteral("myhost\\alice"));
    EXPECT_EQ(task->GetUserId(), QStringLiteral("alice"));
    TWinTaskTrigger *logon = task->NewTrigger(ttLogon);
    logon->SetLogonUserId(QStringLiteral("myhost\\bob"));
    EXPECT_EQ(logon->GetLogonUserId(), QStringLiteral("bob"));
    EXPECT_TRUE(logon->TriggerString().contains(QStringLiteral("At logon of bob"))) << logon->TriggerString().toStdString();
    QString xml = task->GetXmlText();
    EXPECT_FALSE(xml.contains(u'\\')) << xml.toStdString();
    // Puts a host name in front of both accounts, as a file from Windows would have it. The angle
    // brackets keep the replacement to whole element texts.
    xml.replace(QStringLiteral(">alice<"), QStringLiteral(">OLDPC\\alice<")).replace(QStringLiteral(">bob<"), QStringLiteral(">OLDPC\\bob<"));
    auto copy = emptyTask();
    copy->SetXmlText(xml);
    EXPECT_EQ(copy->GetUserId(), QStringLiteral("alice"));
    ASSERT_EQ(copy->TriggerCount(), 1);
    EXPECT_EQ(copy->GetTrigger(0)->GetLogonUserId(), QStringLiteral("bob"));
    EXPECT_EQ(copy->GetXmlText(), task->GetXmlText()) << "written back in the form of this system";
}
