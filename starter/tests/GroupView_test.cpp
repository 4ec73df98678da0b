/*
 * Tests the group editor's data rules without opening a window. ShowGroup copies a task group into
 * a TGroupView and StoreGroup writes an edited view back into a group, while MoveTask and
 * RemoveTask edit the view's two parallel lists, Tasks and Ticks, and return the row to select
 * next. The TaskLogName fixture writes real task files into a temporary folder and checks which
 * log path GetTaskLogName derives from them. The last test covers ApplyGroupList, which rebuilds
 * the group list from edited names and the old positions they came from.
 */
#include "starter/GroupView.h"

#include "foundation/ini/IniFileUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::starter;

namespace {

// The first path holds a "|", so a list joined and split on that character would come back with
// three entries. The two ticks differ, so a swapped or lost flag shows up.
TTaskProperties sampleGroup()
{
    TTaskProperties g(QStringLiteral("Daily"));
    g.User = QStringLiteral("backup");
    g.Pwd = QStringLiteral("secret");
    g.PwdPrompt = false;
    g.AltLogDir = QStringLiteral("/var/log/kv");
    g.Status = swWaitOnErrors;
    g.NoSplash = true;
    g.ParProc = true;
    g.StartDelay = 15;
    g.Delay = 7;
    g.AddTask(QStringLiteral("/tasks/a|b.buj"), true);
    g.AddTask(QStringLiteral("/tasks/c.buj"), false);
    return g;
}

} // namespace

// Apart from the tasks, fields are compared through a second ShowGroup. A new field needs a value
// other than its default in sampleGroup: left at the default, it would compare equal even if
// StoreGroup forgot it.
TEST(GroupView, ShowAndStoreRoundTripEveryField)
{
    const TTaskProperties g = sampleGroup();
    const TGroupView v = ShowGroup(g);
    EXPECT_EQ(v.Tasks, (QStringList{QStringLiteral("/tasks/a|b.buj"), QStringLiteral("/tasks/c.buj")}));
    EXPECT_EQ(v.Ticks, (QList<bool>{true, false}));
    EXPECT_FALSE(v.PwdPrompt);
    TTaskProperties back(QStringLiteral("Daily"));
    StoreGroup(v, back);
    EXPECT_EQ(back.Tasks, g.Tasks);
    EXPECT_EQ(ShowGroup(back), v);
    EXPECT_EQ(back.Desc, QStringLiteral("Daily")) << "storing keeps the name";
}

// The stored flag is the radio button's state or an empty password: with an empty password and the
// button off, it still becomes true. Showing the group again must then give the stored flag, not
// the button's old state.
TEST(GroupView, EmptyFixedPasswordIsStoredAsPrompt)
{
    struct Case {
        QString pwd;
        bool promptRadio;
        bool stored;
    };
    const Case cases[] = {
        {QString(), false, true},
        {QString(), true, true},
        {QStringLiteral("pw"), false, false},
        {QStringLiteral("pw"), true, true},
    };
    for (const Case &c : cases) {
        TGroupView v = ShowGroup(sampleGroup());
        v.UserPwd = c.pwd;
        v.PwdPrompt = c.promptRadio;
        TTaskProperties g(QStringLiteral("x"));
        StoreGroup(v, g);
        EXPECT_EQ(g.PwdPrompt, c.stored) << c.pwd.toStdString() << c.promptRadio;
        EXPECT_EQ(ShowGroup(g).PwdPrompt, c.stored);
    }
}

TEST(GroupView, StatusTimeAndDelayRules)
{
    // The index is the status number, so the time shows for 1 and 3 and stays hidden for 0, 2 and
    // 4.
    const bool visible[] = {false, true, false, true, false};
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(StatusTimeVisible(s), visible[s]) << s;
    // The first two results follow the tick and the third tells whether the delay is above zero,
    // so an unticked box with a delay of 10 still gives true for the third.
    EXPECT_EQ(UpdateDelayControls(false, 0), (TDelayControls{false, false, false}));
    EXPECT_EQ(UpdateDelayControls(false, 10), (TDelayControls{false, false, true}));
    EXPECT_EQ(UpdateDelayControls(true, 0), (TDelayControls{true, true, false}));
    EXPECT_EQ(UpdateDelayControls(true, 5), (TDelayControls{true, true, true}));
    // Ticking with no delay set fills in 20, while a delay already there is kept.
    EXPECT_EQ(DelayAfterClick(true, 0), 20);
    EXPECT_EQ(DelayAfterClick(true, 35), 35);
    EXPECT_EQ(DelayAfterClick(false, 35), 35) << "unticking keeps the delay in force";
}

// An empty result means the name is accepted. A name of blanks alone is refused just like one with
// a comma.
TEST(GroupView, GroupNamesWithCommaAreRefused)
{
    EXPECT_TRUE(GroupNameError(QStringLiteral("My docs")).isEmpty());
    EXPECT_FALSE(GroupNameError(QStringLiteral("a,b")).isEmpty());
    EXPECT_FALSE(GroupNameError(QStringLiteral("  ")).isEmpty());
}

// The tick starts on "a" and must follow it. Moving row 0 down gives b, a, c with the tick on row
// 1. Removing c and then b leaves "a", still ticked, and removing that returns -1 because no row
// is left to select.
TEST(GroupView, MoveAndRemoveKeepTicksWithTheirFiles)
{
    TGroupView v;
    v.Tasks = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    v.Ticks = {true, false, false};
    EXPECT_EQ(MoveTask(v, 0, -1), 0) << "nothing above the first";
    EXPECT_EQ(MoveTask(v, 0, 1), 1);
    EXPECT_EQ(v.Tasks, (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(v.Ticks, (QList<bool>{false, true, false}));
    EXPECT_EQ(MoveTask(v, 2, 1), 2);
    EXPECT_EQ(RemoveTask(v, 2), 1) << "the last removed selects the new last";
    EXPECT_EQ(RemoveTask(v, 0), 0);
    EXPECT_EQ(v.Tasks, QStringList{QStringLiteral("a")});
    EXPECT_EQ(v.Ticks, QList<bool>{true});
    EXPECT_EQ(RemoveTask(v, 0), -1);
}

class TaskLogName : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(m_dir.filePath(QStringLiteral("logs")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("default")));
        m_context.KvPath = QStringLiteral("/opt/kv/kelvex");
        m_context.DefaultLogDir = m_dir.filePath(QStringLiteral("default"));
        m_context.Now = [] { return QDateTime(QDate(2026, 3, 5), QTime(14, 30)); };
    }
    // Each call writes the same file afresh, so no key of an earlier case survives. Its base name,
    // "Weekly docs", is what %TaskName% turns into.
    QString task(const QString &logName, const QString &dest)
    {
        const QString file = m_dir.filePath(QStringLiteral("Weekly docs.buj"));
        QFile::remove(file);
        TMemIniFile ini(file);
        ini.WriteString(QStringLiteral("Global"), QStringLiteral("LogName"), logName);
        ini.WriteString(QStringLiteral("Global"), QStringLiteral("Destination"), dest);
        EXPECT_FALSE(ini.UpdateFile());
        return file;
    }
    QTemporaryDir m_dir;
    TLogNameContext m_context;
};

TEST_F(TaskLogName, NamesFromTheTaskFile)
{
    const QString logs = m_dir.filePath(QStringLiteral("logs"));
    const QString def = m_dir.filePath(QStringLiteral("default"));
    struct Case {
        QString logName;
        QString dest;
        QString logDirText;
        QString expected;
    };
    // An empty name becomes kelvex.log in the default folder, and a log folder that does not exist
    // falls back to the default one too. An absolute name ignores the log folder, and the
    // placeholder is found in either case of letters.
    const Case cases[] = {
        {QString(), QStringLiteral("/b"), QString(), def + QStringLiteral("/kelvex.log")},
        {QStringLiteral("%TaskName%.log"), QStringLiteral("/b"), logs, logs + QStringLiteral("/Weekly docs.log")},
        {QStringLiteral("run.log"), QStringLiteral("/b"), m_dir.filePath(QStringLiteral("missing")),
         def + QStringLiteral("/run.log")},
        {QStringLiteral("/abs/%taskname%.log"), QStringLiteral("/b"), logs, QStringLiteral("/abs/Weekly docs.log")},
        // A volume that is not mounted: the destination text as written, the name kept as is.
        {QStringLiteral("%dest%/x.log"), QStringLiteral(":NoSuchVolume:/backups"), logs,
         QStringLiteral(":NoSuchVolume:/backups/x.log")},
    };
    for (const Case &c : cases) {
        m_context.LogDirText = c.logDirText;
        EXPECT_EQ(GetTaskLogName(task(c.logName, c.dest), m_context), c.expected) << c.logName.toStdString();
    }
}

TEST_F(TaskLogName, MissingOrUnreadableFileGivesNoName)
{
    EXPECT_TRUE(GetTaskLogName(QString(), m_context).isEmpty());
    EXPECT_TRUE(GetTaskLogName(m_dir.filePath(QStringLiteral("none.buj")), m_context).isEmpty());
    const QString locked = task(QStringLiteral("x.log"), QString());
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    // Taking away the read permission does not stop root, so the file is opened as a trial before
    // its refusal is expected.
    if (QFile(locked).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "root reads every file";
    EXPECT_TRUE(GetTaskLogName(locked, m_context).isEmpty());
}

TEST(GroupView, ListEditorRenamesDropsAndKeepsGroups)
{
    TGroupList groups;
    for (const char *name : {"Daily", "Weekly", "Monthly"}) {
        // The lower-case user name marks whose settings a group carries once its name has changed.
        TTaskProperties &g = groups.Add(std::make_unique<TTaskProperties>(QLatin1String(name)));
        g.User = QString::fromLatin1(name).toLower();
    }
    // "Weekly" removed, "Monthly" renamed and moved to the top.
    const int selected = ApplyGroupList(groups, {QStringLiteral("Month end"), QStringLiteral("Daily")}, {2, 0}, 1,
                                        QStringLiteral("New group"));
    ASSERT_EQ(groups.Count(), 2);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(groups[0].Desc, QStringLiteral("Month end"));
    EXPECT_EQ(groups[0].User, QStringLiteral("monthly")) << "renaming keeps the settings";
    EXPECT_EQ(groups[1].User, QStringLiteral("daily"));
    // An empty list still leaves one group, made new under the given name and without a user. The
    // selection, 1 before, is brought back to 0.
    EXPECT_EQ(ApplyGroupList(groups, {}, {}, 1, QStringLiteral("New group")), 0);
    ASSERT_EQ(groups.Count(), 1);
    EXPECT_EQ(groups[0].Desc, QStringLiteral("New group"));
    EXPECT_TRUE(groups[0].User.isEmpty());
}
