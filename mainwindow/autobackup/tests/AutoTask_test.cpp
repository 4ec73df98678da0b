/*
 * Pins down how one automatic backup task turns its ini section into a schedule and back, and how
 * that schedule is worded. The date helpers come first, since the stored day numbers and the
 * search for the next backup day rest on them. Loading is then checked with defaults, limits and
 * unusable values, followed by saving, the write after a run, and the texts. Tasks get a clock
 * fixed on Wednesday 2025-06-11 14:30, so words like "Today" and rules that compare with the
 * present give the same result on each run.
 */
#include "mainwindow/autobackup/AutoTask.h"

#include "foundation/ini/IniFileUtils.h"

#include <QDate>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

TDateTime autoTaskAt(int y, int m, int d, int h = 0, int min = 0, int s = 0, int ms = 0)
{
    return DateAndTimeToDateTime(QDate(y, m, d), QTime(h, min, s, ms));
}

// A Wednesday afternoon.
const TDateTime autoTaskFixedNow = autoTaskAt(2025, 6, 11, 14, 30);

class AutoTaskTest : public ::testing::Test
{
protected:
    void SetUp() override { QLocale::setDefault(QLocale::c()); }

    // The content comes from the text alone; the path only names a file in the temporary folder,
    // which the helper does not create.
    std::unique_ptr<TMemIniFile> ini(const QString &text)
    {
        auto file = std::make_unique<TMemIniFile>(m_dir.filePath("none.ini"));
        file->LoadFromData(text.toUtf8());
        return file;
    }
    // The ini object is destroyed at the end of the LoadFromIni statement, so the task must have
    // taken over its values by then.
    TAutoTask loaded(const QString &keys, const QString &name = QStringLiteral("/t/Docs.buj"))
    {
        TAutoTask t(name, [] { return autoTaskFixedNow; });
        t.LoadFromIni(*ini("[AutoTask0]\n" + keys), QStringLiteral("AutoTask0"));
        return t;
    }

    QTemporaryDir m_dir;
};

// 0001-01-01 is day 1, and the TDateTime zero, 1899-12-30, is day 693594. The time is kept apart
// as milliseconds: 13:05:07.250 is 47107250. Weekdays run from 1 for Monday to 7 for Sunday, as in
// Qt.
TEST_F(AutoTaskTest, DayNumbersCountFromTheFirstOfJanuaryOfYearOne)
{
    const QDate first(1, 1, 1);
    for (const QDate &d : {QDate(1899, 12, 30), QDate(1900, 1, 1), QDate(2000, 2, 29), QDate(2025, 6, 11), QDate(9999, 12, 31)}) {
        const TDateTime dt = DateAndTimeToDateTime(d, QTime(13, 5, 7, 250));
        EXPECT_EQ(DayNumberOf(dt), d.toJulianDay() - first.toJulianDay() + 1) << qPrintable(d.toString());
        EXPECT_EQ(MsOfDay(dt), ((13 * 60 + 5) * 60 + 7) * 1000 + 250);
        EXPECT_DOUBLE_EQ(DateTimeOfDay(DayNumberOf(dt), MsOfDay(dt)), dt);
        EXPECT_EQ(WeekdayOf(dt), d.dayOfWeek()) << qPrintable(d.toString());
    }
    EXPECT_EQ(DayNumberOf(0), 693594);
}

// Bit 0 of the mask is Monday and bit 6 Sunday, and the time of day is carried over. From
// Wednesday, Monday is 5 days on and Sunday 4. An empty mask matches no day, so the search ends
// one past its seven candidates: +7 when it starts today, +8 when it starts tomorrow.
TEST_F(AutoTaskTest, NextScheduledDaySearchesSevenDays)
{
    const int monday = 1, wednesday = 4, sunday = 64;
    struct Row {
        TDateTime from;
        int mask;
        bool includeToday;
        TDateTime expected;
    } rows[] = {
        {autoTaskFixedNow, wednesday, true, autoTaskFixedNow},
        {autoTaskFixedNow, wednesday, false, autoTaskFixedNow + 7},
        {autoTaskFixedNow, monday, true, autoTaskFixedNow + 5},
        {autoTaskFixedNow, monday | sunday, false, autoTaskFixedNow + 4},
        {autoTaskFixedNow, 0, true, autoTaskFixedNow + 7},
        {autoTaskFixedNow, 0, false, autoTaskFixedNow + 8},
        {autoTaskAt(2025, 6, 15, 20), monday, true, autoTaskAt(2025, 6, 16, 20)}, // Sunday into the next week
    };
    for (const Row &r : rows)
        EXPECT_DOUBLE_EQ(NextScheduledDay(r.from, r.mask, r.includeToday), r.expected) << r.mask << " " << r.includeToday;
}

// WeekDay holds the day mask in its low bits, 0x100 for RunIfMissed and 0x200 as a mark that the
// mask counts. So 771 = 3 + 0x100 + 0x200 gives mask 3 with RunIfMissed, while a bare 3 in mode 3
// is read as 127, every day. Mode 5 takes the bare 3 as it is.
TEST_F(AutoTaskTest, SectionsReadWithTheirDefaultsAndLimits)
{
    // Only the number before the semicolon is needed; the readable date or time after it may be
    // absent. 739412 is 2025-06-10 and 72000000 ms is 20:00. A LastDate of 693595, the day after
    // the TDateTime zero, reads as no last run. A BackupDate of 693594 is replaced by today while
    // its time is kept.
    struct Row {
        const char *keys;
        std::function<void(const TAutoTask &)> check;
    } rows[] = {
        {"Mode=3\n", [](const TAutoTask &t) {
             EXPECT_EQ(t.LastTime, 0);
             EXPECT_DOUBLE_EQ(t.NextTime, DatePart(autoTaskFixedNow) + 8.0 / 24);
         }},
        {"Mode=3\nWeekDay=3\n", [](const TAutoTask &t) { EXPECT_EQ(t.WeekDay, 127); }},
        {"Mode=5\nWeekDay=3\n", [](const TAutoTask &t) { EXPECT_EQ(t.WeekDay, 3); EXPECT_FALSE(t.RunIfMissed); }},
        {"Mode=3\nWeekDay=771\n", [](const TAutoTask &t) { EXPECT_EQ(t.WeekDay, 3); EXPECT_TRUE(t.RunIfMissed); }},
        {"StepMode=1\nCycles=1007\n", [](const TAutoTask &t) {
             // Cycles packs two values: 1007 is 1 * 1000 + 7.
             EXPECT_EQ(t.SchedProps.FullZyk, 1);
             EXPECT_EQ(t.SchedProps.NumZyk, 7);
         }},
        {"StepMode=2\nCycles=1007\n", [](const TAutoTask &t) {
             // With step mode 2 the thousands are dropped, and only the 7 steps remain.
             EXPECT_EQ(t.SchedProps.FullZyk, 0);
             EXPECT_EQ(t.SchedProps.NumZyk, 7);
         }},
        {"StepMode=1\nCycles=14\nActCycle=1005\n", [](const TAutoTask &t) {
             // ActCycle is packed the same way, with the week counted from 0: 1005 is step 5 in
             // the second week, which a cycle of 14 steps has.
             EXPECT_EQ(t.SchedProps.WeekZyk, 1);
             EXPECT_EQ(t.SchedProps.AktZyk, 5);
         }},
        {"LastDate=739412 ; 2025-06-10\nLastTime=72000000 ; 20:00:00\n",
         [](const TAutoTask &t) { EXPECT_DOUBLE_EQ(t.LastTime, autoTaskAt(2025, 6, 10, 20)); }},
        // Two days ahead: the clock was set back since.
        {"LastDate=739415\nLastTime=0\n", [](const TAutoTask &t) { EXPECT_EQ(t.LastTime, 0); }},
        {"LastDate=693595\n", [](const TAutoTask &t) { EXPECT_EQ(t.LastTime, 0); }},
        {"BackupDate=693594 ; 1899-12-30\nBackupTime=72000000\n",
         [](const TAutoTask &t) { EXPECT_DOUBLE_EQ(t.NextTime, DatePart(autoTaskFixedNow) + 20.0 / 24); }},
        {"Caption=\n", [](const TAutoTask &t) { EXPECT_EQ(t.TaskName, "Docs"); }},
        {"Caption=My docs\n", [](const TAutoTask &t) { EXPECT_EQ(t.TaskName, "My docs"); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.keys);
        r.check(loaded(QString::fromUtf8(r.keys)));
    }
}

// Hand-edited values never crash the schedule's arithmetic nor leave the defined ranges.
TEST_F(AutoTaskTest, GarbageReadsAsDefaults)
{
    struct Row {
        const char *keys;
        std::function<void(const TAutoTask &)> check;
    } rows[] = {
        {"Mode=9\nPriority=7\nAutoEnd=5\n", [](const TAutoTask &t) {
             // Values outside the range are replaced by the default, not moved to the nearest
             // limit: priority 7 and priority -2 both become 3.
             EXPECT_EQ(t.BuProcess(), asNone);
             EXPECT_EQ(t.ThPr, 3);
             EXPECT_EQ(t.AutoEnd, iaDelay);
         }},
        {"Mode=-1\nPriority=-2\nAutoEnd=-1\n", [](const TAutoTask &t) {
             EXPECT_EQ(t.BuProcess(), asNone);
             EXPECT_EQ(t.ThPr, 3);
             EXPECT_EQ(t.AutoEnd, iaDelay);
         }},
        {"Mode=abc\nCycles=x\nActCycle=y\nLastDate=soon\nBackupTime=later\n", [](const TAutoTask &t) {
             EXPECT_EQ(t.BuProcess(), asNone);
             EXPECT_EQ(t.SchedProps.NumZyk, 1);
             EXPECT_EQ(t.SchedProps.AktZyk, 1);
             EXPECT_EQ(t.LastTime, 0);
             EXPECT_NEAR(TimePart(t.NextTime), 8.0 / 24, 1e-9);
         }},
        {"StepMode=1\nCycles=0\nActCycle=0\n", [](const TAutoTask &t) {
             EXPECT_EQ(t.SchedProps.NumZyk, 1);
             EXPECT_EQ(t.SchedProps.AktZyk, 1);
         }},
        {"StepMode=1\nCycles=9999\nActCycle=9999\nSchedMode=9\n", [](const TAutoTask &t) {
             // 9999 splits into 9 and 999. The 9 is no weekday and falls back to 0, and the 999
             // steps are held within MaxCycleSteps.
             EXPECT_EQ(t.SchedProps.FullZyk, 0);
             EXPECT_LE(t.SchedProps.NumZyk, MaxCycleSteps);
             EXPECT_GE(t.SchedProps.NumZyk, 1);
             EXPECT_LE(t.SchedProps.AktZyk, t.SchedProps.NumZyk);
             // A cycle shorter than 7 steps still counts as one week, so the week index must then
             // be 0.
             EXPECT_LT(t.SchedProps.WeekZyk, std::max(1, t.SchedProps.NumZyk / 7));
             EXPECT_EQ(t.SchedProps.SchedMode, smNormal);
         }},
        {"StepMode=1\nCycles=5000\nActCycle=-3\n", [](const TAutoTask &t) {
             // 5000 leaves 0 steps after the thousands, which is raised to 1.
             EXPECT_EQ(t.SchedProps.NumZyk, 1);
             EXPECT_EQ(t.SchedProps.AktZyk, 1);
         }},
        {"StepMode=3\nCycles=800\nActCycle=900\n", [](const TAutoTask &t) {
             EXPECT_EQ(t.SchedProps.NumZyk, MaxCycleSteps);
             EXPECT_EQ(t.SchedProps.AktZyk, MaxCycleSteps);
         }},
        {"LastDate=99999999999999\nBackupDate=-5\nLastTime=-7\n", [](const TAutoTask &t) {
             EXPECT_EQ(t.LastTime, 0);
             EXPECT_EQ(DatePart(t.NextTime), DatePart(autoTaskFixedNow));
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.keys);
        r.check(loaded(QString::fromUtf8(r.keys)));
    }
}

TEST_F(AutoTaskTest, SavedKeysComeInTheTableOrderAndReadBackTheSame)
{
    TAutoTask t(QStringLiteral("/t/Docs.buj"), [] { return autoTaskFixedNow; });
    t.SetBuProcess(asWeekly);
    t.ThPr = 2;
    t.AutoEnd = iaQuiet;
    t.ErrStatus = 4;
    // The values are, in order, StepMode, LastZyk, AktZyk, WeekZyk, NumZyk, FullZyk and SchedMode.
    t.SchedProps = TSchedule{1, 3, 4, 1, 14, 2, smIncr};
    t.WeekDay = 5;
    t.RunIfMissed = false;
    t.LastTime = autoTaskAt(2025, 6, 10, 20, 15, 30);
    // A tenth of a second past midnight: times are stored in whole seconds, so BackupTime is
    // written as 0 and reads back as exactly midnight.
    t.NextTime = autoTaskAt(2025, 6, 16, 0, 0, 0, 0) + 0.1 / 86400;
    auto file = ini(QString());
    t.SaveToIni(*file, QStringLiteral("AutoTask4"));
    EXPECT_EQ(file->ReadSection("AutoTask4"),
              QStringList({"Name", "Caption", "Mode", "AutoEnd", "Priority", "ErrorStatus", "StepMode", "Cycles",
                           "ActCycle", "SchedMode", "LastCycle", "WeekDay", "LastDate", "LastTime", "BackupDate",
                           "BackupTime"}));
    // 2 * 1000 + 14, from FullZyk and NumZyk; ActCycle below is 1 * 1000 + 4, from WeekZyk and
    // AktZyk.
    EXPECT_EQ(file->ReadString("AutoTask4", "Cycles", {}), "2014");
    EXPECT_EQ(file->ReadString("AutoTask4", "ActCycle", {}), "1004");
    EXPECT_EQ(file->ReadString("AutoTask4", "WeekDay", {}), QString::number(5 + 0x200));
    EXPECT_EQ(file->ReadString("AutoTask4", "LastDate", {}), "739412 ; 2025-06-10");
    EXPECT_EQ(file->ReadString("AutoTask4", "LastTime", {}), "72930000 ; 20:15:30");
    EXPECT_EQ(file->ReadString("AutoTask4", "BackupTime", {}), "0 ; 00:00:00");

    TAutoTask back(QStringLiteral("/t/Docs.buj"), [] { return autoTaskFixedNow; });
    back.LoadFromIni(*file, QStringLiteral("AutoTask4"));
    EXPECT_EQ(back.BuProcess(), asWeekly);
    EXPECT_EQ(back.ThPr, 2);
    EXPECT_EQ(back.AutoEnd, iaQuiet);
    EXPECT_EQ(back.ErrStatus, 4);
    EXPECT_EQ(back.SchedProps.FullZyk, 2);
    EXPECT_EQ(back.SchedProps.NumZyk, 14);
    EXPECT_EQ(back.SchedProps.WeekZyk, 1);
    EXPECT_EQ(back.SchedProps.AktZyk, 4);
    EXPECT_EQ(back.SchedProps.LastZyk, 3);
    EXPECT_EQ(back.SchedProps.SchedMode, smIncr);
    EXPECT_EQ(back.WeekDay, 5);
    EXPECT_FALSE(back.RunIfMissed);
    EXPECT_DOUBLE_EQ(back.LastTime, t.LastTime);
    EXPECT_DOUBLE_EQ(back.NextTime, autoTaskAt(2025, 6, 16));
}

// With an empty path the slot is free, so the kind, name and last run still held in memory must
// not reach the file. The section is replaced as a whole, which also drops the unknown key Stray.
TEST_F(AutoTaskTest, AFreeSlotIsWrittenWithItsDefaults)
{
    TAutoTask t(QString(), [] { return autoTaskFixedNow; });
    t.SetBuProcess(asDailyAt);
    t.TaskName = QStringLiteral("left over");
    t.LastTime = autoTaskFixedNow;
    auto file = ini("[AutoTask2]\nName=/old.buj\nStray=1\n");
    t.SaveToIni(*file, QStringLiteral("AutoTask2"));
    // The default "x" tells an empty value from a missing key.
    EXPECT_EQ(file->ReadString("AutoTask2", "Name", "x"), "");
    EXPECT_EQ(file->ReadString("AutoTask2", "Caption", "x"), "");
    EXPECT_EQ(file->ReadString("AutoTask2", "Mode", {}), "0");
    // 127 + 0x100 + 0x200: all seven days, RunIfMissed, and the mark that the mask counts.
    EXPECT_EQ(file->ReadString("AutoTask2", "WeekDay", {}), "895");
    EXPECT_EQ(file->ReadString("AutoTask2", "LastDate", {}), "0");
    EXPECT_EQ(file->ReadString("AutoTask2", "BackupDate", {}), "693594 ; 1899-12-30");
    EXPECT_EQ(file->ReadString("AutoTask2", "BackupTime", {}), "28800000 ; 08:00:00");
    EXPECT_FALSE(file->ValueExists("AutoTask2", "Stray"));
}

TEST_F(AutoTaskTest, AfterARunTheExitCodeAndOnSuccessTheWholeSectionAreWritten)
{
    const QString section = QStringLiteral("AutoTask1");
    // Priority 99 is loaded as 3 but stays 99 in the file below, so the file shows whether the
    // whole section was written or just the exit code.
    TAutoTask t = loaded("Mode=1\nPriority=99\nActCycle=2\nJunk=1\nLastDate=739412\n");
    t.LastTime = autoTaskFixedNow;
    auto file = ini("[AutoTask1]\nMode=1\nPriority=99\nJunk=1\nLastDate=739412\n");
    t.SaveScheduleToIni(*file, section, 4, false);
    EXPECT_EQ(file->ReadString(section, "ErrorStatus", {}), "4");
    EXPECT_EQ(file->ReadString(section, "Priority", {}), "99") << "a failed run changes nothing else";
    EXPECT_EQ(file->ReadString(section, "LastDate", {}), "739412");
    t.SaveScheduleToIni(*file, section, 0, true);
    EXPECT_EQ(file->ReadString(section, "ErrorStatus", {}), "0");
    EXPECT_EQ(file->ReadString(section, "Priority", {}), "3");
    EXPECT_EQ(file->ReadString(section, "LastDate", {}), "739413 ; 2025-06-11");
    EXPECT_FALSE(file->ValueExists(section, "Junk"));
    EXPECT_EQ(file->ReadSection(section).size(), 16);
}

// asDailyAt names the day of NextTime: +2 days from Wednesday is Friday. For asWeekDay, seven days
// ahead is a Wednesday again and reads as "Today", while asDaily says "Tomorrow" even with a
// NextTime of today.
TEST_F(AutoTaskTest, ScheduleTextsFollowTheKind)
{
    TAutoTask t(QStringLiteral("/t/Docs.buj"), [] { return autoTaskFixedNow; });
    const TDateTime today20 = DatePart(autoTaskFixedNow) + 20.0 / 24;
    struct Row {
        TAutoStart kind;
        TDateTime next;
        const char *text;
    } rows[] = {
        {asLogon, today20, "On next logon"},
        {asDaily, today20, "Tomorrow on logon"},
        {asDailyAt, today20, "Today at 20:00"},
        {asDailyAt, today20 + 2, "Next Friday at 20:00"},
        {asLogoff, today20, "On logoff not before 20:00"},
        {asWeekly, today20 + 5, "On first logon on Monday"},
        {asWeekDay, today20 + 7, "Today on next logoff"},
        {asWeekDay, today20 + 1, "On first logoff on Thursday"},
        {asByRequest, today20, "By request"},
        {asNone, today20, "Deactivated"},
    };
    for (const Row &r : rows) {
        t.SetBuProcess(r.kind);
        t.NextTime = r.next;
        EXPECT_EQ(t.GetScheduleDesc(), r.text);
    }
    // A free slot has no text at all, unlike the "Deactivated" of a used slot with asNone.
    t.SetTaskPath(QString());
    EXPECT_EQ(t.GetScheduleDesc(), "");
}

TEST_F(AutoTaskTest, AlternatingScheduleCodesAndInfo)
{
    TAutoTask t(QStringLiteral("/t/Docs.buj"), [] { return autoTaskFixedNow; });
    EXPECT_EQ(t.GetAltSchedDesc(), "");
    EXPECT_EQ(t.GetScheduleInfo(), "No schedule configured!");
    t.SchedProps = TSchedule{1, 2, 3, 0, 7, 0, smIncr};
    EXPECT_EQ(t.GetAltSchedDesc(), "D3/7-I");
    // Step modes 1, 2 and 3 give the letters D, DW and W, and smNormal adds no suffix.
    t.SchedProps = TSchedule{2, 2, 2, 0, 4, 0, smNormal};
    EXPECT_EQ(t.GetAltSchedDesc(), "DW2/4");
    EXPECT_EQ(t.GetScheduleInfo(), "Mode: As defined in task\r\nDaily - weekly change (4 weeks)\r\nCurrent step: 2nd  week");
    // The 8 weekly steps are worded as 2x4 weeks. smDiff2 differs from smDiff in the code's
    // suffix, not in the mode line.
    t.SchedProps = TSchedule{3, 2, 3, 0, 8, 0, smDiff2};
    EXPECT_EQ(t.GetAltSchedDesc(), "W3/8-D2");
    EXPECT_EQ(t.GetScheduleInfo(), "Mode: As in task + Differential\r\nWeekly change (2x4 weeks)\r\nCurrent step: 3rd week");
    // 14 daily steps make two weeks. AktZyk counts from 1, so 3 is Wednesday, but FullZyk and
    // WeekZyk count from 0: 2 is also Wednesday, and 1 is the 2nd week.
    t.SchedProps = TSchedule{1, 2, 3, 1, 14, 2, smDiff};
    EXPECT_EQ(t.GetScheduleInfo(),
              "Mode: As in task + Differential\r\nDaily - 2-week cycle\r\nFull on each 2nd Wednesday\r\nCurrent step: Wed, 2nd week");
    // FullZyk 4 and AktZyk 5 therefore both name Friday, and a one-week cycle leaves out the week
    // number.
    t.SchedProps = TSchedule{1, 2, 5, 0, 7, 4, smIncr};
    EXPECT_EQ(t.GetScheduleInfo(), "Mode: As in task + Incremental\r\nDaily - 1-week cycle\r\nFull on each Friday\r\nCurrent step: Fri");
}

} // namespace
