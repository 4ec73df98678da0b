/*
 * Checks the logic of the schedule page without any widgets, against a clock fixed at one Monday
 * morning. A slot is turned into page controls, the controls are adapted to a chosen kind and
 * written back, and the next run time that results is compared with a table. The fixture holds a
 * full set of slots and a list over them, and use() turns one of them into a named task. Other
 * tests cover the confirmation question, the priority mapping and the overview rows.
 */
#include "mainwindow/model/AutoBackupPage.h"

#include "foundation/program/KvTexts.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Monday, 9 June 2025, 10:00:30.
const TDateTime monday = DateAndTimeToDateTime(QDate(2025, 6, 9), QTime(10, 0, 30));

// A time in June 2025; AMs is added within the day, so at(16, 0, 0, 100) is 16 June, 00:00:00.100,
// and 30000 adds half a minute.
TDateTime at(int ADay, int AHour, int AMinute, int AMs = 0)
{
    return DateAndTimeToDateTime(QDate(2025, 6, ADay), QTime(AHour, AMinute).addMSecs(AMs));
}

class AutoBackupPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Date and time texts follow the default locale, so it is fixed here to keep them
        // independent of the machine.
        QLocale::setDefault(QLocale::c());
        for (int i = 0; i < AutoTaskCount; ++i)
            m_slots.push_back(std::make_unique<TAutoTask>(QString(), [] { return monday; }));
    }
    // Makes slot AIndex a task called AName with the file /t/<AName>.buj. Path and name are set
    // before the kind, because a slot that has neither reads back as asNone, as
    // ThePageShowsTheSlot checks. Fields not set here keep what an earlier table row left in the
    // slot.
    TAutoTask &use(int AIndex, const QString &AName, TAutoStart AKind)
    {
        TAutoTask &t = *m_list.Slot(AIndex);
        t.SetTaskPath(QStringLiteral("/t/") + AName + QStringLiteral(".buj"));
        t.TaskName = AName;
        t.SetBuProcess(AKind);
        return t;
    }

    // Must stay declared before m_list, which is built on this vector while it is still empty and
    // sees the slots that SetUp() adds later.
    std::vector<std::unique_ptr<AutoTaskSlot>> m_slots;
    TAutoTaskList m_list{m_slots};
};

// Each row switches an inactive slot to a kind and follows the page's steps: question, controls,
// store, picked time. The picker counts minutes from midnight: 600 is 10:00, the current minute
// without its 30 seconds, so that time has just passed and the run falls on 10 June. 480 is 08:00
// and moves to the next day in the same way. In the weekday mask 1 is Monday and 127 all seven
// days.
TEST_F(AutoBackupPageTest, ANewKindSetsUpTheControlsAndTheNextTime)
{
    struct Row {
        TAutoStart kind;
        int pickerMinutes;  // -2: not shown
        int weekDays;
        bool runIfMissed;
        int autoEnd;
        TDateTime next;
    } rows[] = {
        // the current minute, all days, a missed run caught up, closed automatically; 10:00 has passed
        {asDailyAt, 600, 127, true, iaDelay, at(10, 10, 0)},
        // on a Monday with Monday ticked: the next Monday at the tenth of a second
        {asWeekly, -2, 1, true, iaPrompt, at(16, 0, 0, 100)},
        {asWeekDay, -2, 1, true, iaDelay, at(9, 0, 0, 100)},
        {asLogoff, 480, 1, false, iaDelay, at(10, 8, 0)},
        {asByRequest, -2, 127, false, iaPrompt, at(9, 0, 0, 100)},
        {asLogon, -2, 1, false, iaPrompt, at(9, 0, 0, 100)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.kind));
        TAutoTask &slot = use(0, QStringLiteral("Docs"), asNone);
        EXPECT_EQ(ChangeAutoStartQuestion(asNone, r.kind, slot.TaskName), "");
        const TAutoPageControls c = ControlsForKind(AutoPageState(slot, 0, 0).Controls, r.kind, monday);
        EXPECT_EQ(c.PickerVisible, r.pickerMinutes != -2);
        if (c.PickerVisible)
            EXPECT_EQ(c.PickerMinutes, r.pickerMinutes);
        EXPECT_EQ(c.WeekDays, r.weekDays);
        EXPECT_EQ(c.RunIfMissed, r.runIfMissed);
        EXPECT_EQ(c.AutoEnd, r.autoEnd);
        StoreAutoTask(slot, c, monday);
        ApplyPickedTime(slot, c, monday);
        // TDateTime is a fractional day count, so time and day are compared as separate numbers
        // instead of testing the fractions for equality.
        EXPECT_EQ(MsOfDay(slot.NextTime), MsOfDay(r.next));
        EXPECT_EQ(DayNumberOf(slot.NextTime), DayNumberOf(r.next));
        EXPECT_EQ(slot.BuProcess(), r.kind);
    }
}

// Activating an idle slot or keeping its kind asks nothing. Going to asNone asks about disabling,
// going to another active kind asks about changing.
TEST_F(AutoBackupPageTest, OnlyAChangeOfAnActiveSlotAsks)
{
    struct Row {
        TAutoStart from, to;
        const char *question;
    } rows[] = {
        {asNone, asDailyAt, ""},
        {asLogon, asLogon, ""},
        {asLogon, asNone, "Do you really want to disable this automatic backup (Docs)?"},
        {asDailyAt, asWeekly, "Do you really want to change this automatic backup (Docs)?"},
        {asByRequest, asNone, "Do you really want to disable this automatic backup (Docs)?"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(ChangeAutoStartQuestion(r.from, r.to, QStringLiteral("Docs")), QString::fromLatin1(r.question))
            << int(r.from) << " " << int(r.to);
}

TEST_F(AutoBackupPageTest, ThePageShowsTheSlot)
{
    TAutoTask &slot = use(2, QStringLiteral("Docs"), asLogoff);
    slot.NextTime = at(9, 18, 45);
    slot.ErrStatus = 2;
    slot.AutoEnd = TInteraction(9);
    slot.ThPr = 2;
    slot.LastTime = at(8, 20, 5);
    // Slot indexes start at 0 while captions count from 1, so index 2 gives "3rd".
    const TAutoPageState s = AutoPageState(slot, 2, 0x41);
    EXPECT_EQ(s.GroupCaption, "3rd Backup schedule");
    EXPECT_EQ(s.Name, "Docs");
    EXPECT_EQ(s.NameHint, "/t/Docs.buj");
    EXPECT_TRUE(s.EditEnabled);
    EXPECT_EQ(s.TimeLabel, "not before");
    EXPECT_TRUE(s.Controls.PickerVisible);
    EXPECT_EQ(s.Controls.PickerMinutes, 18 * 60 + 45);
    EXPECT_FALSE(s.Controls.WeekdaysVisible);
    EXPECT_FALSE(s.RunIfMissedVisible);
    EXPECT_EQ(s.Controls.AutoEnd, iaDelay); // out of range: "Close automatically"
    EXPECT_EQ(s.Controls.Priority, piLow);
    EXPECT_EQ(s.LastStatus, ExitCodeText(2));
    EXPECT_EQ(s.LogText, QStringLiteral("Log: ") + LogModeText(0x41));
    // EXPECT does not leave the test when it fails, so the C locale is put back below in either
    // case.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(AutoPageState(slot, 2, 0x41).LastRun, "6/8/25 8:05 PM");
    QLocale::setDefault(QLocale::c());

    // This slot gets a kind but no name. The page shows it as inactive, and afterwards the slot
    // itself reads asNone as well.
    TAutoTask &free = *m_list.Slot(5);
    free.SetBuProcess(asLogon);
    const TAutoPageState f = AutoPageState(free, 5, 0);
    EXPECT_EQ(f.Controls.Kind, asNone); // a slot without a name is never active
    EXPECT_EQ(free.BuProcess(), asNone);
    EXPECT_EQ(f.LastRun, "Not yet run");
    EXPECT_FALSE(f.EditEnabled);
}

// Each row puts old values into the slot, stores new controls and checks the next time. Weekly
// from Monday (1) to Wednesday (4) gives 11 June at the clock's own 10:00:30. For the daily and
// by-request kinds a changed day mask leaves the time alone. For logoff, 11:00 is still ahead and
// stays today, while 9:00 has passed and becomes tomorrow; logon with picker -1 gives noon
// tomorrow.
TEST_F(AutoBackupPageTest, StoringWritesTheControlsBack)
{
    struct Row {
        TAutoStart oldKind, kind;
        int oldDays, days;
        int picker;
        TDateTime next;  // 0: unchanged
        bool runIfMissed;
    } rows[] = {
        // weekly with a changed selection: the next chosen weekday after today (Wednesday)
        {asWeekly, asWeekly, 1, 4, 0, at(11, 10, 0, 30000), true},
        // first logoff: today counts
        {asWeekDay, asWeekDay, 4, 1, 0, at(9, 10, 0, 30000), true},
        // unchanged kind and days: the next time stays
        {asWeekly, asWeekly, 1, 1, 0, 0, true},
        {asDailyAt, asDailyAt, 127, 31, 0, 0, true},
        {asByRequest, asByRequest, 127, 3, 0, 0, false},
        // a time kind: today at the picked minute, tomorrow when that has passed
        {asLogoff, asLogoff, 127, 127, 11 * 60, at(9, 11, 0), false},
        {asLogoff, asLogoff, 127, 127, 9 * 60, at(10, 9, 0), false},
        {asLogon, asLogon, 127, 127, -1, at(10, 12, 0), false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.kind));
        TAutoTask &slot = use(1, QStringLiteral("Docs"), r.oldKind);
        slot.WeekDay = r.oldDays;
        // A third of a day, 08:00 on day 0: a marker that no time computed from the June 2025
        // clock can equal, so an untouched value is recognised.
        slot.NextTime = 1.0 / 3.0;
        TAutoPageControls c;
        c.Name = QStringLiteral("My docs");
        c.Kind = r.kind;
        c.WeekDays = r.days;
        c.PickerMinutes = r.picker;
        // Set for every row, yet the slot keeps it only for the weekly, weekday and daily kinds;
        // the others store false.
        c.RunIfMissed = true;
        c.AutoEnd = iaQuiet;
        c.Priority = piHigh;
        StoreAutoTask(slot, c, monday);
        EXPECT_EQ(slot.TaskName, "My docs");
        EXPECT_EQ(slot.RunIfMissed, r.runIfMissed);
        EXPECT_EQ(slot.AutoEnd, iaQuiet);
        EXPECT_EQ(slot.ThPr, 4);
        if (r.kind != asLogoff && r.kind != asLogon)
            EXPECT_EQ(slot.WeekDay, r.days);
        const TDateTime expected = r.next == 0 ? 1.0 / 3.0 : r.next;
        EXPECT_EQ(DayNumberOf(slot.NextTime), DayNumberOf(expected));
        EXPECT_EQ(MsOfDay(slot.NextTime), MsOfDay(expected));
    }
}

TEST_F(AutoBackupPageTest, PrioritiesMapBothWays)
{
    const std::pair<int, quint8> rows[] = {{piNormal, 3}, {piVeryLow, 1}, {piLow, 2}, {piHigh, 4}};
    for (const auto &[item, thpr] : rows) {
        EXPECT_EQ(ThPrOfItem(item), thpr);
        EXPECT_EQ(PriorityItemOf(thpr), item);
    }
    // 0 and 6 belong to no pair above and fall back to the normal item.
    EXPECT_EQ(PriorityItemOf(0), piNormal);
    EXPECT_EQ(PriorityItemOf(6), piNormal);
}

TEST_F(AutoBackupPageTest, TheOverviewHasTwoRowsPerSlotInUse)
{
    // With no slot in use the list still has one row, a placeholder whose data leads to slot -1.
    const QList<TScheduleRow> none = ScheduleRows(m_list);
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0].Text, "No automatic backups configured");
    EXPECT_EQ(SlotOfRowData(none[0].Data), -1);

    use(0, QStringLiteral("Docs"), asLogon).ErrStatus = 2;
    TAutoTask &alt = use(3, QStringLiteral("Photos"), asByRequest);
    alt.SchedProps.StepMode = 1;
    alt.SchedProps.AktZyk = 3;
    alt.SchedProps.NumZyk = 7;
    alt.SchedProps.SchedMode = smIncr;
    // A named slot stays in the overview even when its kind is asNone, and its failure is still
    // flagged.
    use(15, QStringLiteral("Music"), asNone).ErrStatus = 5;
    const QList<TScheduleRow> rows = ScheduleRows(m_list);
    ASSERT_EQ(rows.size(), 6);
    // The data holds the slot index plus 1, and a second row adds 0x80 when active and 0x100 when
    // failed. Slot 0, active and failed, gives 1 + 128 + 256 = 385; slot 15, only failed, gives 16
    // + 256 = 272. The first row of a pair carries no flags, even for a failed slot.
    struct Row {
        const char *caption, *text;
        int data, slot;
        bool active, failed;
    } expected[] = {
        {"1st ", "Backup task: Docs", 1, 0, false, false},
        {"", "On next logon", 1 + 0x80 + 0x100, 0, true, true},
        {"4th ", "Backup task: Photos", 4, 3, false, false},
        {"", "By request (D3/7-I)", 4 + 0x80, 3, true, false},
        {"16th ", "Backup task: Music", 16, 15, false, false},
        {"", "Deactivated", 16 + 0x100, 15, false, true},
    };
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].Caption, QString::fromLatin1(expected[i].caption));
        EXPECT_EQ(rows[i].Text, QString::fromLatin1(expected[i].text));
        EXPECT_EQ(rows[i].Data, expected[i].data);
        EXPECT_EQ(SlotOfRowData(rows[i].Data), expected[i].slot);
        EXPECT_EQ(rows[i].Active(), expected[i].active);
        EXPECT_EQ(rows[i].Failed(), expected[i].failed);
        EXPECT_EQ(rows[i].IsTaskRow, i % 2 == 0);
    }
    EXPECT_EQ(AutoTaskHints(m_list).at(3), "Photos");
    // The hints have one entry per slot, used or not, so they are indexed by slot and not by
    // overview row.
    EXPECT_EQ(AutoTaskHints(m_list).size(), 16);
}

} // namespace
