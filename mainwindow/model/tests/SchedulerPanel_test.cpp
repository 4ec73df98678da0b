// The scheduled-task page's data over the store-only backend: which tasks are the program's,
// their rows, run times and sort, the task that runs a task file, trigger navigation, and the
// export of a definition read back by the importer and by xmllint.
#include "mainwindow/model/SchedulerPanel.h"

#include "foundation/program/KvTexts.h"
#include "scheduler/content/TaskOptions.h"
#include "scheduler/content/TriggerMapping.h"
#include "scheduler/wintask/WinTask.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::sched;

namespace {

// Nothing is installed at this path; the tests that use it compare it as text and do not start it.
const QString program = QStringLiteral("/opt/kelvane/kelvex");

// Gives each test a scheduler of its own with its store in a temporary folder, so tasks neither
// reach the user's real ones nor carry over between tests. The store-only backend does not fire
// schedules, but a task can still be run by hand.
class SchedulerPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Must be set before the next statement, which hands the configuration to both the backend
        // and the scheduler.
        m_config.gateProgram = QStringLiteral(KV_SCHEDGATE_PATH);
        m_scheduler = std::make_unique<TWinTaskScheduler>(m_dir.filePath(QStringLiteral("store")),
                                                          makeStoreOnlyBackend(m_config), m_config);
        ASSERT_EQ(m_scheduler->Init(), 0);
        // The space in the folder name forces task paths to be quoted in the arguments, which is
        // the harder case for finding them again.
        m_taskDir = m_dir.filePath(QStringLiteral("my tasks"));
        QDir().mkpath(m_taskDir);
    }
    TWinTaskFolder *folder() const { return m_scheduler->TaskFolder(); }

    // Registers a task of AProgram with AArgs and one trigger per kind given.
    void addTask(const QString &AName, const QString &AProgram, const QString &AArgs,
                 std::initializer_list<TScheduleKind> AKinds = {skDaily})
    {
        auto task = m_scheduler->NewTask();
        InitNewDefinition(*task, AProgram, AArgs, NowDateTime());
        task->SetLogonType(ltToken);
        for (TScheduleKind kind : AKinds) {
            TScheduleValues values;
            values.Kind = kind;
            values.Start = DateAndTimeToDateTime(QDate(2026, 1, 1), QTime(3, 0));
            // The index -1 adds a trigger instead of changing one, so a list of two kinds gives a
            // task with two triggers and an empty list gives one with none.
            WriteTrigger(*task, -1, values, TAdvancedSettings::Fresh(values.Start), AName, nullptr);
        }
        // A negative result means the registration failed. The ASSERT leaves only this helper, so
        // the calling test goes on without the task.
        ASSERT_GE(folder()->RegisterTask(AName, task.get(), QString(), QString()), 0) << folder()->ErrorMessage().toStdString();
    }
    QString task(const char *AName) const { return m_taskDir + u'/' + QLatin1String(AName); }

    // Declared before the scheduler and so destroyed after it: the store folder is still there
    // while the scheduler shuts down.
    QTemporaryDir m_dir;
    QString m_taskDir;
    BackendConfig m_config;
    std::unique_ptr<TWinTaskScheduler> m_scheduler;
    const QString m_filter = ProgramTaskFilter(program);
};

} // namespace

TEST_F(SchedulerPanelTest, ListsOnlyTheProgramsTasksAndFindsTheirTaskFiles)
{
    // Four tasks, of which two run the program. Backup-Prefix runs a program whose name merely
    // ends in kelvex, and Backup-Slash has an option that starts with a slash like a path.
    addTask(QStringLiteral("Backup-Nightly"), program, u'"' + task("Nightly run.buj") + QStringLiteral("\" -force -hide"));
    addTask(QStringLiteral("Backup-Other"), QStringLiteral("/usr/bin/other"), u'"' + task("Other.buj") + u'"');
    addTask(QStringLiteral("Backup-Slash"), program, QStringLiteral("/force \"") + task("Weekly set.buj") + u'"');
    addTask(QStringLiteral("Backup-Prefix"), QStringLiteral("/opt/kelvane/notkelvex"), task("Nightly run.buj"));

    const QList<TSchedRow> rows = ListScheduledTasks(m_scheduler.get(), m_filter);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].Name, QStringLiteral("Backup-Nightly"));
    EXPECT_EQ(rows[1].Name, QStringLiteral("Backup-Slash"));
    EXPECT_EQ(rows[0].LastRun, QStringLiteral("Not yet run"));
    EXPECT_FALSE(LastResultFailed(rows[0].LastResult));

    // These are positions in the folder, which also holds the other programs' tasks, so they need
    // not equal the positions in the rows above.
    const int nightly = folder()->IndexOfTask(QStringLiteral("Backup-Nightly"));
    const int slash = folder()->IndexOfTask(QStringLiteral("Backup-Slash"));
    // Files match without regard to case, and a bare name is taken from the task folder. An
    // option, an empty name and a file run only by another program give -1.
    struct Case {
        QString file;
        int index;
    } cases[] = {
        {task("Nightly run.buj"), nightly},
        {task("NIGHTLY RUN.BUJ"), nightly},
        {QStringLiteral("Nightly run.buj"), nightly},  // relative to the task folder
        {task("weekly set.buj"), slash},
        {task("Other.buj"), -1},                        // only another program runs it
        {QStringLiteral("-force"), -1},
        {QString(), -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetSchedIndex(m_scheduler.get(), m_filter, c.file, m_taskDir), c.index) << c.file.toStdString();
    // Without a scheduler the search finds nothing instead of failing.
    EXPECT_EQ(GetSchedIndex(nullptr, m_filter, task("Nightly run.buj"), m_taskDir), -1);

    TWinRegisteredTask *shown = folder()->GetTask(nightly);
    // A file inside the task folder is shown by its name alone, and its extension .buj selects the
    // label. The single trigger is the daily one addTask uses by default.
    const TSchedTaskView view = DescribeScheduledTask(*shown, m_filter, m_taskDir);
    EXPECT_EQ(view.TaskFiles, QStringLiteral("Nightly run.buj"));
    EXPECT_EQ(view.TaskLabel, QStringLiteral("Backup task:"));
    EXPECT_EQ(view.MaxTrigger, 1);
    EXPECT_FALSE(view.Created.isEmpty());
}

TEST_F(SchedulerPanelTest, ThePageShowsTheAccountNameOfATaskStoredWithItsHost)
{
    auto definition = m_scheduler->NewTask();
    InitNewDefinition(*definition, program, task("a.buj"), NowDateTime());
    definition->SetLogonType(ltToken);
    definition->SetUserId(QStringLiteral("myhost\\alice"));  // as the wizard fills its user field
    ASSERT_GE(folder()->RegisterTask(QStringLiteral("Hosted"), definition.get(), QString(), QString()), 0)
        << folder()->ErrorMessage().toStdString();
    ASSERT_EQ(ListScheduledTasks(m_scheduler.get(), m_filter).size(), 1);
    TWinRegisteredTask *stored = folder()->GetTask(0);
    // The store drops the host part when the task is registered, so the page needs no step of its
    // own to show the plain name.
    EXPECT_EQ(stored->Definition()->GetUserId(), QStringLiteral("alice")) << "the store keeps the account name";
    EXPECT_EQ(DescribeScheduledTask(*stored, m_filter, m_taskDir).UserAccount, QStringLiteral("alice"));
}

TEST_F(SchedulerPanelTest, TriggersAreSteppedAndADeletedLastTriggerShowsTheFirst)
{
    addTask(QStringLiteral("Two"), program, task("a.buj"), {skDaily, skWeekly});
    TWinRegisteredTask *two = folder()->GetTask(0);
    // Switches off the second trigger in the definition held in memory, enough for the text
    // "(Disabled)" below.
    two->Definition()->GetTrigger(1)->SetEnabled(false);

    // Triggers are counted from 0 in calls and from 1 in the text. At the first of two there is no
    // way back, only forward.
    const TTriggerView first = ShowTrigger(*two->Definition(), 0);
    EXPECT_EQ(first.Max, 2);
    EXPECT_FALSE(first.Previous);
    EXPECT_TRUE(first.Next);
    EXPECT_TRUE(first.Delete);
    EXPECT_EQ(first.Number, QStringLiteral("Schedule 1:"));
    EXPECT_FALSE(first.Text.isEmpty());

    const TTriggerView second = ShowTrigger(*two->Definition(), 1);
    EXPECT_TRUE(second.Previous);
    EXPECT_FALSE(second.Next);
    EXPECT_EQ(second.Number, QStringLiteral("Schedule 2: (Disabled)"));

    ASSERT_TRUE(two->Definition()->DeleteTrigger(1));
    // Registering under the same name replaces the stored task, so the list still has one row
    // afterwards.
    ASSERT_GE(folder()->RegisterTask(QStringLiteral("Two"), two->Definition(), QString(), QString()), 0);
    ASSERT_EQ(ListScheduledTasks(m_scheduler.get(), m_filter).size(), 1);
    // Index 1 is now past the end, as when the page stays on a trigger that was just deleted. The
    // view falls back to the first one, and both step buttons go off because only one is left.
    const TTriggerView after = ShowTrigger(*folder()->GetTask(0)->Definition(), 1);
    EXPECT_EQ(after.Max, 1);
    EXPECT_EQ(after.Current, 0);
    EXPECT_FALSE(after.Next);
    EXPECT_FALSE(after.Previous);
    EXPECT_EQ(after.Number, QStringLiteral("Schedule 1:"));

    // A task without triggers must still give a usable view: no number and nothing to delete.
    addTask(QStringLiteral("None"), program, task("b.buj"), {});
    const TTriggerView none = ShowTrigger(*folder()->GetTask(folder()->IndexOfTask(QStringLiteral("None")))->Definition(), 0);
    EXPECT_FALSE(none.Delete);
    EXPECT_TRUE(none.Number.isEmpty());
}

TEST_F(SchedulerPanelTest, ALogonTaskWithoutNextRunSaysOnLogon)
{
    // A logon has no time that could be shown as the next run, so the row gets a text in its
    // place.
    addTask(QStringLiteral("AtLogon"), program, task("a.buj"), {skLogon});
    addTask(QStringLiteral("Daily"), program, task("b.buj"), {skDaily});
    const QList<TSchedRow> rows = ListScheduledTasks(m_scheduler.get(), m_filter);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].NextRun, QStringLiteral("on logon"));
    EXPECT_EQ(rows[1].NextRun, QString());  // the store-only backend fires nothing
}

TEST(SchedulerPanel, SortStateAndRowOrder)
{
    // The state holds the column and, as a flag, the descending order. A click on the current
    // column turns the order round. A new column starts descending for the two run times and
    // ascending for the name, so the latest times come first.
    struct Click {
        int state, column, next;
    } clicks[] = {
        {scName, scLastRun, scLastRun | SchedSortDescending},
        {scLastRun | SchedSortDescending, scLastRun, scLastRun},
        {scLastRun, scName, scName},
        {scName, scName, scName | SchedSortDescending},
        {scName, scNextRun, scNextRun | SchedSortDescending},
    };
    for (const Click &c : clicks)
        EXPECT_EQ(NextSortState(c.state, c.column), c.next) << c.state << " " << c.column;

    QList<TSchedRow> rows(3);
    rows[0].Name = QStringLiteral("beta");
    // Run times are day numbers with the time of day as the fraction, so .5 is noon and .25 is six
    // in the morning.
    rows[0].LastRunTime = 46000.5;
    rows[1].Name = QStringLiteral("Alpha");
    rows[1].LastRunTime = 0;  // never ran
    rows[2].Name = QStringLiteral("gamma");
    rows[2].LastRunTime = 46001.25;
    // The new state is last run, descending: 46001.25, then 46000.5, then 0. A task that never ran
    // therefore comes last without a special case in this order.
    SortRows(rows, NextSortState(scName, scLastRun));
    EXPECT_EQ(rows[0].Name, QStringLiteral("gamma"));
    EXPECT_EQ(rows[1].Name, QStringLiteral("beta"));
    EXPECT_EQ(rows[2].Name, QStringLiteral("Alpha"));
    SortRows(rows, scName);
    EXPECT_EQ(rows[0].Name, QStringLiteral("Alpha"));
    EXPECT_EQ(rows[2].Name, QStringLiteral("gamma"));
}

TEST(SchedulerPanel, TextsOfCountsResultsAndTheEntryAtTheCaret)
{
    EXPECT_EQ(TriggerCountText(0, QStringLiteral("T")), QStringLiteral("T: No schedule"));
    EXPECT_EQ(TriggerCountText(1, QStringLiteral("T")), QStringLiteral("T: 1 schedule"));
    EXPECT_EQ(TriggerCountText(3, QStringLiteral("T")), QStringLiteral("T: 3 schedules"));

    // 143 is 128 plus 15, the shell's way of reporting a process ended by signal 15. Small codes
    // such as 4 get the program's own exit text.
    EXPECT_EQ(LastResultText(143), QStringLiteral("terminated by signal 15"));
    EXPECT_EQ(LastResultText(4), ExitCodeText(4));
    EXPECT_TRUE(LastResultFailed(4));
    EXPECT_FALSE(LastResultFailed(0));
    // A running task has no result yet and must not be marked as failed.
    EXPECT_FALSE(LastResultFailed(TaskIsRunning));

    // The comma at position 8 lies inside quotes and does not separate entries. The others, at 5
    // and 16, do.
    const QString text = QStringLiteral("a.buj,\"b, c.rsj\",d");
    struct Caret {
        int pos;
        const char *entry;
    } carets[] = {{0, "a.buj"}, {5, "a.buj"}, {6, "b, c.rsj"}, {10, "b, c.rsj"}, {17, "d"}, {99, "d"}};
    // A caret on the separating comma, position 5, still belongs to the entry before it. Position
    // 6 is the opening quote of the second entry, and a position past the end gives the last one.
    for (const Caret &c : carets)
        EXPECT_EQ(TaskEntryAtCaret(text, c.pos), QLatin1String(c.entry)) << c.pos;
    // A leading slash alone does not make an option: the quoted path is kept and loses its quotes,
    // while -force and /hide are left out.
    EXPECT_EQ(ArgumentTaskFiles(QStringLiteral("\"/a b/c.buj\" -force /hide x.rsj")),
              QStringList({QStringLiteral("/a b/c.buj"), QStringLiteral("x.rsj")}));
}

TEST_F(SchedulerPanelTest, RunNowRecordsTheRunAndTheNewestRunSortsFirst)
{
    const QString marker = m_dir.filePath(QStringLiteral("marker"));
    // Both tasks really run a shell, the first ending with 0 and the second with 4, so the
    // recorded results can be told apart.
    addTask(QStringLiteral("First"), QStringLiteral("/bin/sh"), QStringLiteral("-c \"echo ran >> '%1'\"").arg(marker));
    addTask(QStringLiteral("Second"), QStringLiteral("/bin/sh"), QStringLiteral("-c \"echo ran >> '%1'; exit 4\"").arg(marker));
    const QString filter = ProgramTaskFilter(QStringLiteral("/bin/sh"));
    QList<TSchedRow> rows = ListScheduledTasks(m_scheduler.get(), filter);
    ASSERT_EQ(rows.size(), 2);
    // The row's TaskIndex leads back to the task in the folder. Both runs are started before the
    // rows are sorted at the end.
    folder()->GetTask(rows[0].TaskIndex)->Run();
    // The run ends on its own time, so the rows are refreshed until it is recorded. A result of 0
    // alone would not prove a run, hence the check of the run time as well.
    ASSERT_TRUE(kvtest::waitUntil([&] {
        UpdateTaskRunTimes(m_scheduler.get(), rows);
        return rows[0].LastResult == 0 && rows[0].LastRunTime > 0;
    }));
    // The second run in a later second than the first, so the run times differ.
    const qint64 firstSecond = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(kvtest::waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > firstSecond; }, 5000));
    folder()->GetTask(rows[1].TaskIndex)->Run();
    // Here the result is proof enough, since 4 can only come from the second script's exit.
    ASSERT_TRUE(kvtest::waitUntil([&] {
        UpdateTaskRunTimes(m_scheduler.get(), rows);
        return rows[1].LastResult == 4;
    }));
    EXPECT_TRUE(LastResultFailed(rows[1].LastResult));
    EXPECT_NE(rows[1].LastRun, QStringLiteral("Not yet run"));
    EXPECT_GT(rows[1].LastRunTime, rows[0].LastRunTime);
    // Last run, newest first: Second moves up from the second row, so the order no longer follows
    // the names.
    SortRows(rows, NextSortState(scName, scLastRun));
    EXPECT_EQ(rows[0].Name, QStringLiteral("Second"));
}

TEST_F(SchedulerPanelTest, AnExportReadsBackAsAnEqualTask)
{
    addTask(QStringLiteral("Export me"), program, u'"' + task("Nightly run.buj") + QStringLiteral("\" -force"),
            {skDaily, skWeekly});
    // The text as stored, taken before the export, is what the imported task must match in the
    // end.
    const QString xml = folder()->GetTask(0)->Xml();
    const QString file = m_dir.filePath(QStringLiteral("out/Export me.xml"));
    // The folder has to be there first, as the export does not create it; the last check of this
    // test relies on that.
    QDir().mkpath(m_dir.filePath(QStringLiteral("out")));
    QString error;
    ASSERT_TRUE(ExportTaskXml(file, xml, error)) << error.toStdString();
    const QByteArray bytes = kvtest::readFile(file);
    // The file starts with the three-byte UTF-8 mark.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), 1);  // nothing left aside

    // Where xmllint is installed, a second parser confirms that the file is well-formed.
    if (!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) {
        EXPECT_EQ(QProcess::execute(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file}), 0);
    }

    auto imported = m_scheduler->NewTask();
    // The first three bytes are the mark checked above and are cut off, since they are not part of
    // the XML text.
    imported->SetXmlText(QString::fromUtf8(bytes.mid(3)));
    ASSERT_GE(folder()->RegisterTask(QStringLiteral("Imported"), imported.get(), QString(), QString()), 0);
    const TWinTask *back = folder()->GetTask(folder()->IndexOfTask(QStringLiteral("Imported")))->Definition();
    // Compares the whole text, so a trigger or setting lost on the way out or back would show.
    EXPECT_EQ(back->GetXmlText(), xml);

    // The folder does not exist, so the export must fail and leave a text for the user.
    EXPECT_FALSE(ExportTaskXml(m_dir.filePath(QStringLiteral("missing/x.xml")), xml, error));
    EXPECT_FALSE(error.isEmpty());
}
