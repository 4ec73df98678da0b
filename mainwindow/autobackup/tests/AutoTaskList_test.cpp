/*
 * Checks the list that sits on top of the automatic backup slots: finding a task by path, telling
 * which slots are active, rendering schedules as text and keeping the autostart entry in step.
 * Tests fill slots through use() and then query the list, which works on the same slot objects, so
 * a change on a slot shows in the next call. A fixed clock and the C locale make the expected
 * texts independent of the day and of the machine's language.
 */
#include "mainwindow/autobackup/AutoTaskList.h"

#include "foundation/system/WinShell.h"
#include "testsupport/TestSupport.h"

#include <QDate>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

const TDateTime fixedNow = DateAndTimeToDateTime(QDate(2025, 6, 11), QTime(14, 30));

// The list is constructed while m_slots is still empty and SetUp fills the vector afterwards, so
// the list has to refer to this vector. m_slots must stay declared before m_list, since members
// are initialised in declaration order.
class AutoTaskListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        for (int i = 0; i < AutoTaskCount; ++i)
            m_slots.push_back(std::make_unique<TAutoTask>(QString(), [] { return fixedNow; }));
    }
    TAutoTask &use(int AIndex, const QString &APath, TAutoStart AKind)
    {
        TAutoTask &t = *m_list.Slot(AIndex);
        t.SetTaskPath(APath);
        t.TaskName = QFileInfo(APath).completeBaseName();
        t.SetBuProcess(AKind);
        return t;
    }

    std::vector<std::unique_ptr<AutoTaskSlot>> m_slots;
    TAutoTaskList m_list{m_slots};
};

// Paths match by exact case and the search starts at the given index: /t/Docs.buj sits in slots 1
// and 4, so from 2 it finds 4 and from 5 nothing. An empty path gives -1 even though free slots
// were created with one.
TEST_F(AutoTaskListTest, FindsATasksSlotsByItsExactPath)
{
    use(1, "/t/Docs.buj", asLogon);
    use(4, "/t/Docs.buj", asNone);
    use(6, "/t/docs.buj", asLogon);
    struct Row {
        const char *path;
        int from, expected;
    } rows[] = {{"/t/Docs.buj", 0, 1}, {"/t/Docs.buj", 2, 4}, {"/t/Docs.buj", 5, -1}, {"/t/docs.buj", 0, 6},
                {"/t/DOCS.buj", 0, -1}, {"", 0, -1}};
    for (const Row &r : rows)
        EXPECT_EQ(m_list.AutoTaskIndexOf(QString::fromLatin1(r.path), r.from), r.expected) << r.path << " " << r.from;
    EXPECT_EQ(m_list.GetFreeAutoTask(), 0);
    EXPECT_TRUE(m_list.AutoTaskIsActive(1));
    EXPECT_FALSE(m_list.AutoTaskIsActive(4));
    EXPECT_FALSE(m_list.AutoTaskIsActive(16));
    EXPECT_FALSE(m_list.AutoTaskIsActive(-1));
    EXPECT_EQ(m_list.GetSchedule(16), "");
    EXPECT_EQ(m_list.GetSchedule(1), "On next logon");
}

// The path, an active kind and a step mode must all fit: B fails on its kind asNone, C because its
// step mode was left at the default.
TEST_F(AutoTaskListTest, CheckScheduleNamesActiveAlternatingSlotsOnly)
{
    use(0, "/t/A.buj", asLogon).SchedProps.StepMode = 1;
    use(1, "/t/B.buj", asNone).SchedProps.StepMode = 1;
    use(2, "/t/C.buj", asLogon);
    EXPECT_TRUE(m_list.CheckSchedule("/t/A.buj"));
    EXPECT_FALSE(m_list.CheckSchedule("/t/a.buj"));
    EXPECT_FALSE(m_list.CheckSchedule("/t/B.buj"));
    EXPECT_FALSE(m_list.CheckSchedule("/t/C.buj"));
}

// asByRequest makes the list active with nothing to wait for, while asWeekDay and asLogoff also
// raise the logoff flag. An asNone slot beside them lowers nothing.
TEST_F(AutoTaskListTest, FlagsFollowTheKindsOfTheSlotsInUse)
{
    struct Row {
        std::vector<TAutoStart> kinds;
        bool active, wait, logoff;
    } rows[] = {
        {{}, false, false, false},
        {{asNone}, false, false, false},
        {{asByRequest}, true, false, false},
        {{asLogon, asDailyAt}, true, true, false},
        {{asWeekDay}, true, true, true},
        {{asLogoff, asNone}, true, true, true},
    };
    for (const Row &r : rows) {
        for (int i = 0; i < AutoTaskCount; ++i)
            m_list.Slot(i)->SetTaskPath(QString());
        // Starting at slot 3 leaves free slots in front, which the flags must skip.
        for (std::size_t i = 0; i < r.kinds.size(); ++i)
            use(int(i) + 3, QStringLiteral("/t/%1.buj").arg(i), r.kinds[i]);
        const TAutoFlags f = m_list.UpdateAutoFlags();
        EXPECT_EQ(f.AutoActive, r.active);
        EXPECT_EQ(f.WaitActive, r.wait);
        EXPECT_EQ(f.LogOffActive, r.logoff);
    }
}

TEST_F(AutoTaskListTest, SchedulesAsTextAndAsList)
{
    EXPECT_EQ(m_list.GetSchedulesAsText(), "No automatic backups configured");
    TAutoTask &a = use(0, "/t/Docs.buj", asDailyAt);
    // Times are days with a fraction, so 20.0 / 24 is 20:00. The mask 1 | 4 means Monday and
    // Wednesday, and step 3 of 7 with smIncr becomes the code D3/7-I.
    a.NextTime = DatePart(fixedNow) + 20.0 / 24;
    a.WeekDay = 1 | 4;
    a.SchedProps = TSchedule{1, 2, 3, 0, 7, 0, smIncr};
    use(11, "/t/Mail.buj", asNone);
    // Texts count slots from 1, so index 11 shows as 12th, and free slots are left out.
    EXPECT_EQ(m_list.GetSchedulesAsText(), "1st : Backup task: Docs\r\n     - Next backup: Today at 20:00\r\n"
                                           "12th : Backup task: Mail\r\n     - Deactivated");
    const QString list = m_list.ScheduleListText("Kelvane 6.4.1");
    const QStringList lines = list.split("\r\n");
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "Kelvane 6.4.1 - Automatic backups");
    EXPECT_EQ(lines[1], QString(lines[0].size(), u'='));
    EXPECT_EQ(lines[2], QString(5, u' ') + QString("Backup task").leftJustified(25) + "Schedule");
    // Number in 5 columns, name in 25, an active slot's schedule in 35 before its code.
    EXPECT_EQ(lines[4], QString(" 1:  ") + QString("Docs").leftJustified(25) + QString("At 20:00 on Mon,Wed").leftJustified(35) + "D3/7-I");
    EXPECT_EQ(lines[5], QString("12:  ") + QString("Mail").leftJustified(25) + "Deactivated");
    EXPECT_EQ(lines[3], QString(lines[4].size(), u'-'));
}

// The autostart entry: "-auto -stay" while resident without an active slot, "-auto" with one
// (by request too), none otherwise; accepted by desktop-file-validate; never elevated.
TEST_F(AutoTaskListTest, AutostartEntryFollowsTheSlots)
{
    QTemporaryDir dir;
    TAutostartPlace place;
    // The test does not create this folder, yet the first row expects a readable entry in it, so
    // the update has to.
    place.StartupFolder = dir.filePath("autostart");
    place.ProgramFile = QStringLiteral("/opt/kelvane/kelvex");
    place.HomeDir = dir.path();
    const QString link = AutostartLinkName(place.StartupFolder, place.ProgramFile);
    EXPECT_EQ(QFileInfo(link).fileName(), "kelvex.desktop");
    // Row order matters: the row without an entry must remove the one left by the row before, and
    // the last row must write it again.
    struct Row {
        TAutoStart kind;
        bool resident;
        const char *arguments; // null: no entry
    } rows[] = {
        {asNone, true, "-auto -stay"},
        {asByRequest, false, "-auto"},
        {asDailyAt, true, "-auto"},
        {asNone, false, nullptr},
        {asNone, true, "-auto -stay"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.arguments ? r.arguments : "none");
        use(2, "/t/Docs.buj", r.kind);
        place.KeepResident = r.resident;
        EXPECT_EQ(m_list.UpdateAutostartLink(place, "Kelvane 6.4.1"), 0);
        if (!r.arguments) {
            EXPECT_FALSE(QFileInfo::exists(link));
            continue;
        }
        QString target, arguments, workDir, description;
        // Starts as true so that the check below passes only if the read clears it.
        bool elevated = true;
        ASSERT_EQ(ReadShellLinkEx(link, target, arguments, workDir, description, elevated), 0);
        EXPECT_EQ(target, place.ProgramFile);
        EXPECT_EQ(arguments, QString::fromLatin1(r.arguments));
        EXPECT_EQ(workDir, place.HomeDir);
        EXPECT_FALSE(elevated);
        if (kvtest::havePeer("desktop-file-validate")) {
            const kvtest::ToolResult v = kvtest::runTool("desktop-file-validate", {link});
            EXPECT_EQ(v.exitCode, 0) << v.out.constData() << v.err.constData();
        }
    }
    // KeepResident is still true here, so an entry would be wanted; without a startup folder the
    // call must still return 0.
    place.StartupFolder.clear();
    EXPECT_EQ(m_list.UpdateAutostartLink(place, "x"), 0);
}

} // namespace
