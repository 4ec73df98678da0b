/*
 * Runs the whole monitoring cycle on temporary folders with real watchers and real copies; only
 * the clock, the host, the log and the dialogs are replaced. A test writes task files, adds their
 * folders and starts monitoring, which starts a watcher per folder and compares it with its
 * backup. Changed files collect in the pending lists until a tick at the end of the countdown, a
 * request or the stop copies them. Most tests switch the timer off and tick by hand, so a tick
 * stands for one second of the countdown, while the waiting helpers handle the events that
 * watchers and comparisons send.
 */
#include "watchdog/MonitorCycle.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/run/ScriptedDialogService.h"
#include "platform/NativeNames.h"
#include "watchdog/tests/WatchdogFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

using namespace kv;

namespace {

// Sources a, b and c, the destination dst and the task files all lie in one temporary directory,
// so copies never leave it.
class MonitorCycleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char *name : {"a", "b", "c", "dst", "tasks"})
            ASSERT_TRUE(QDir().mkpath(path(name)));
        // Time passes only through tick(), which makes the countdown values exact. The two tests
        // of the timer itself turn it on again.
        cycle.UseTimer = false;
        cycle.ProgVersName = QStringLiteral("KvWatchdog - Vers. 6.0");
        // A five second period. Tests that must not see a periodic copy set -1 (on demand) or
        // 3600.
        cycle.Interval = IntervalControlsFor(5);
        cycle.Run().LogDir = path("logs");
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString task(const QString &name, const QStringList &sources)
    {
        return kvtest::writeWatchTask(path("tasks/" + name), sources, path("dst"));
    }
    QString target(const QString &dir, const QString &name) const
    {
        // Copies keep the source path below dst, apart from what RemoveDrive takes off, so files
        // of the same name in a and b do not collide.
        return path("dst") + '/' + RemoveDrive(path(dir) + '/' + name);
    }
    int addOne(const QString &dir)
    {
        // The chooser cancels, so an add that succeeds also shows that a task with one folder is
        // taken without asking. The result is the index of the new folder.
        return cycle.AddFolder(task(dir + ".buj", {path(dir)}), [](const QStringList &) { return -1; });
    }
    void write(const QString &dir, const QString &name, const QByteArray &data = "data")
    {
        // Tests also use this to bring back a folder they deleted, together with its first file.
        kvtest::writeFile(path(dir) + '/' + name, data);
    }
    // Starts monitoring and waits for the comparisons with the backups, so that what a test
    // changes afterwards reaches the lists through the watchers alone.
    bool start()
    {
        // Waits only if the start succeeded; a refused start returns false at once.
        return cycle.StartMonitoring() && kvtest::waitHandling([&] { return !cycle.Comparing(); });
    }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            cycle.Tick();
    }
    // Every change made so far has reached the folder's list: a close event that came late would
    // otherwise mark its file again after a run took the list.
    bool settled(int monitor = 0)
    {
        // Needs a folder that is being watched, because DirWatch is empty while stopped or
        // waiting.
        TDirectoryWatch &watch = *cycle.Folders().Tasks[size_t(monitor)]->DirWatch;
        bool synced = false;
        const QMetaObject::Connection connection = QObject::connect(&watch, &TDirectoryWatch::synced, [&] { synced = true; });
        // The watcher answers with synced after the changes it had in hand, so the signal marks
        // the point up to which the list is complete.
        watch.Sync();
        const bool done = kvtest::waitHandling([&] { return synced; });
        // The handler refers to a local variable. After a timeout a late signal would otherwise
        // write to it when the function has returned.
        QObject::disconnect(connection);
        return done;
    }
    // Ticks until the copies have ended (the tick collects them).
    bool waitCopied(const QString &file)
    {
        return kvtest::waitHandling([&] {
            // Zero rounds, so no tick runs and the countdown stands still during the wait. It is
            // CollectThreads that takes in the finished copies.
            tick(0);
            cycle.Run().CollectThreads();
            // The file may exist while its copy is still being written. Waiting for the run to end
            // as well means the other files of the same run are done too.
            return QFileInfo::exists(file) && !cycle.Run().IsRunning();
        });
    }

    QTemporaryDir m_dir;
    // Comes before cycle, as host and sink do, because cycle is built from them and must also be
    // destroyed before them.
    TMonTaskList folders;
    kvtest::RecordingWatchHost host;
    kvtest::RecordingWatchSink sink;
    // The clock always returns the same moment, so nothing in these tests depends on when they
    // run.
    TMonitorCycle cycle{folders, host, sink, [] { return QDateTime(QDate(2026, 5, 2), QTime(10, 0)); }};
    // Takes the place of real message boxes and records each call, so tests can check the text
    // shown or that nothing was shown.
    ScriptedDialogService dialogs;
    DialogServiceScope scope{dialogs};
};

TEST_F(MonitorCycleTest, CountdownTexts)
{
    struct Row {
        int seconds;
        const char *text;
    } rows[] = {{90, "1 m 30 s"}, {600, "10 m"}, {5400, "1 h30 m"}, {45, "45 s"}, {3600, "1 h0 m"}, {599, "9 m 59 s"}};
    // At most two units appear: 90 is 1 m 30 s, 5400 is 1 h30 m without seconds, and 45 has
    // seconds alone. 599 still shows its seconds, while 600 is just 10 m.
    for (const Row &r : rows) {
        cycle.TimeCount = r.seconds;
        EXPECT_EQ(cycle.CountdownText(), QString::fromUtf8(r.text)) << r.seconds;
    }
    // Without a period the remaining time has no meaning: the text ignores TimeCount, and the
    // interval is given as -1.
    cycle.Interval.Periodic = false;
    EXPECT_EQ(cycle.CountdownText(), QStringLiteral("on demand"));
    EXPECT_EQ(cycle.GetIntervalSeconds(), -1);
}

TEST_F(MonitorCycleTest, AddingTakesTheOnlyFolderOrAsksAmongSeveral)
{
    EXPECT_EQ(addOne("a"), 0);
    QStringList offered;
    const QString three = task("three.buj", {path("a"), path("b"), path("c")});
    // The chooser returns the position in the offered list, here 2 for c, while AddFolder returns
    // the index in the monitored list, here 1. The two must not be confused.
    EXPECT_EQ(cycle.AddFolder(three, [&](const QStringList &dirs) { offered = dirs; return 2; }), 1);
    EXPECT_EQ(offered, (QStringList{path("a"), path("b"), path("c")}));
    EXPECT_EQ(folders.Tasks[1]->Dir, path("c"));
    // Cancelled choice and a task whose folders are all missing add nothing.
    EXPECT_EQ(cycle.AddFolder(three, [](const QStringList &) { return -1; }), -1);
    const QString gone = task("gone.buj", {path("missing1"), path("missing2")});
    // Filled beforehand, so finding it empty afterwards proves that the chooser was really called,
    // with an empty list.
    offered = {QStringLiteral("x")};
    EXPECT_EQ(cycle.AddFolder(gone, [&](const QStringList &dirs) { offered = dirs; return -1; }), -1);
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_EQ(folders.Tasks.size(), 2u);
    EXPECT_EQ(dialogs.calls().size(), 0);
}

TEST_F(MonitorCycleTest, AddingRefusesBadTasksAndATwentySixthFolder)
{
    const QString ftp = path("tasks/ftp.buj");
    // A destination with %date% makes the task unusable for monitoring. Not every variable does: a
    // later test adds one with %hour%.
    kvtest::writeWatchTask(ftp, {path("a")}, QStringLiteral("/mnt/%date%"));
    // An empty chooser is enough, since a bad task is refused before a choice comes up.
    EXPECT_EQ(cycle.AddFolder(ftp, {}), -1);
    EXPECT_EQ(cycle.AddFolder(path("tasks/none.buj"), {}), -1);
    ASSERT_EQ(dialogs.calls().size(), 2);
    EXPECT_EQ(dialogs.calls()[0].message.Text, InvalidTaskText(ftp));
    EXPECT_EQ(dialogs.calls()[1].message.Text, QStringLiteral("Task file not found: ") + path("tasks/none.buj"));
    // The same folder may be added repeatedly, and each add takes the next index. The 25 entries
    // fill the list, and the next one is refused with a message.
    for (int i = 0; i < MaxMonitoredFolders; ++i)
        ASSERT_EQ(addOne("a"), i);
    EXPECT_EQ(addOne("a"), -1);
    EXPECT_EQ(int(folders.Tasks.size()), MaxMonitoredFolders);
    EXPECT_EQ(dialogs.calls().last().message.Text, QStringLiteral("At most 25 directories can be monitored!"));
}

TEST_F(MonitorCycleTest, ATaskWhoseDestinationLiesInItsFolderIsRefusedAndNeverWatched)
{
    const QString inside = path("tasks/inside.buj");
    const QString problem = QStringLiteral("the destination \"%1\" lies inside the source folder \"%2\"").arg(path("a/backup"), path("a"));
    // Backing up into the watched folder would make each copy a new change to back up.
    kvtest::writeWatchTask(inside, {path("a")}, path("a/backup"));
    EXPECT_EQ(cycle.AddFolder(inside, {}), -1);
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls()[0].message.Text,
              QStringLiteral("The backup task \"%1\" has invalid settings!\r\n").arg(inside) + problem);

    // A task changed that way after the folder was added: the start drops it and says why.
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_EQ(addOne("b"), 1);
    // The folder was accepted with a good task, so only a new check at the start can find this.
    kvtest::writeWatchTask(folders.Tasks[0]->BuTask, {path("a")}, path("a/backup"));
    ASSERT_TRUE(start());
    // One bad folder is marked and left without a watcher, but start() still succeeds because b
    // can be watched.
    EXPECT_EQ(folders.Tasks[0]->MonStatus, mtInvalid);
    EXPECT_FALSE(folders.Tasks[0]->DirWatch);
    EXPECT_TRUE(folders.Tasks[1]->DirWatch);
    EXPECT_TRUE(sink.lines.contains(
        QStringLiteral("The backup task \"%1\" has invalid settings! - ").arg(folders.Tasks[0]->BuTask) + problem))
        << qPrintable(sink.lines.join('\n'));
    cycle.StopMonitoring();
}

TEST_F(MonitorCycleTest, StartWithoutCheckedFolderShowsTheErrorAndStaysStopped)
{
    ASSERT_EQ(addOne("a"), 0);
    // The folder stays in the list without its mark, which for the start counts the same as an
    // empty list.
    ASSERT_TRUE(cycle.SetChecked(0, false));
    EXPECT_FALSE(cycle.StartMonitoring());
    EXPECT_FALSE(cycle.Monitoring());
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls()[0].message.Text, QStringLiteral("Please specify at least one directory to be monitored!"));
}

TEST_F(MonitorCycleTest, PeriodicBackupAfterTheIntervalAndTheTrayTip)
{
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_TRUE(start());
    EXPECT_FALSE(cycle.SetChecked(0, false)) << "marks are fixed while monitoring";
    EXPECT_EQ(cycle.TbStatus, tbsWait);
    for (const char *name : {"one.txt", "two.txt", "three.txt"})
        write("a", name);
    ASSERT_TRUE(kvtest::waitHandling([&] { return cycle.FileCount() == 3; }));
    // Three names in the list do not mean that all their events have come. Without this wait a
    // late one could put a file back after the run took the list, and the count of 0 below would
    // fail.
    ASSERT_TRUE(settled());
    // From 5 the countdown falls to 1 and the clock hand stands at 4, so the next tick is the one
    // that copies.
    tick(4);
    EXPECT_EQ(cycle.TimeCount, 1);
    EXPECT_EQ(cycle.ClockPosition, 4);
    // The status changes as soon as a tick finds files pending, before the copy starts.
    EXPECT_EQ(cycle.TbStatus, tbsRun);
    EXPECT_EQ(cycle.ClockForeColor, 0xDC143Cu);
    EXPECT_EQ(cycle.TrayTip(), QStringLiteral("KvWatchdog - Vers. 6.0\nNext backup: 1 s\n3 files recognized as changed"));
    EXPECT_FALSE(QFileInfo::exists(target("a", "one.txt")));
    // The fifth tick starts the copies and sets the countdown back to 5 in the same step.
    tick();
    EXPECT_EQ(cycle.TimeCount, 5) << "the countdown starts again";
    EXPECT_EQ(cycle.TbStatus, tbsWait);
    // Returns when the run has ended, so the other two files need no wait of their own.
    ASSERT_TRUE(waitCopied(target("a", "three.txt")));
    for (const char *name : {"one.txt", "two.txt"})
        EXPECT_TRUE(QFileInfo::exists(target("a", name))) << name;
    EXPECT_EQ(cycle.FileCount(), 0);
    EXPECT_GE(host.saves, 2) << "saved when the run starts and again when its copies end";
    cycle.StopMonitoring();
    EXPECT_EQ(cycle.TbStatus, tbsOff);
}

TEST_F(MonitorCycleTest, AnImmediateRequestLeavesTheCountdownAndCanBeWithdrawn)
{
    // -1 means on demand, so ticks alone never copy and each copy below comes from a request.
    cycle.Interval = IntervalControlsFor(-1);
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_TRUE(start());
    EXPECT_EQ(cycle.BuInterval, -1);
    EXPECT_FALSE(cycle.ClockVisible);
    write("a", "x.txt");
    ASSERT_TRUE(kvtest::waitHandling([&] { return cycle.FileCount() == 1; }));
    cycle.RequestBackup(true);
    // No events are handled between the two calls, so the withdrawal comes before the first
    // request can be served.
    cycle.RequestBackup(false);
    tick(3);
    EXPECT_EQ(cycle.FileCount(), 1) << "a withdrawn request and no period: nothing copied";
    cycle.RequestBackup(true);
    // The request is served by this tick and used up, so InstantBackup is off again right after
    // it.
    tick();
    EXPECT_FALSE(cycle.InstantBackup);
    EXPECT_EQ(cycle.TimeCount, -1) << "an immediate backup leaves the countdown";
    ASSERT_TRUE(waitCopied(target("a", "x.txt")));
    cycle.StopMonitoring();
}

// The one who asks waits for the copies: a request starts them once the events in hand are
// handled, with no tick at all (the test never ticks).
TEST_F(MonitorCycleTest, AnImmediateRequestIsServedWithoutWaitingForATick)
{
    // With an hour to go, the period cannot be what starts the copy.
    cycle.Interval = IntervalControlsFor(3600);
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_TRUE(start());
    write("a", "asked.txt");
    ASSERT_TRUE(settled());
    ASSERT_EQ(cycle.FileCount(), 1);
    const int countdown = cycle.TimeCount;
    cycle.RequestBackup(true);
    // The wait only handles events and collects copies, so the request must have started the run
    // by itself.
    ASSERT_TRUE(waitCopied(target("a", "asked.txt")));
    EXPECT_FALSE(cycle.InstantBackup);
    EXPECT_EQ(cycle.TimeCount, countdown) << "an immediate backup leaves the countdown";
    EXPECT_EQ(cycle.FileCount(), 0);
    cycle.StopMonitoring();
}

TEST_F(MonitorCycleTest, StopBacksUpWhatIsPendingBeforeTheWatchersGo)
{
    // Long enough that only the stop can cause the copies.
    cycle.Interval = IntervalControlsFor(3600);
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_EQ(addOne("b"), 1);
    ASSERT_TRUE(start());
    write("a", "p.txt");
    write("b", "q.txt");
    ASSERT_TRUE(kvtest::waitHandling([&] { return cycle.FileCount() == 2; }));
    QStringList list;
    cycle.GetChangedFileList(list);
    // The prefix is the folder's number counted from 1, so index 0 shows as 01.
    EXPECT_EQ(list, (QStringList{QStringLiteral("01: p.txt"), QStringLiteral("02: q.txt")}));
    EXPECT_EQ(cycle.MonitoredDirsText(QStringLiteral("Directories to be monitored")),
              QStringLiteral("Directories to be monitored\n1st Directory: ") + path("a") + QStringLiteral("\n2nd Directory: ")
                  + path("b"));
    // Returns after its copies are finished: the files are checked directly afterwards, with no
    // wait.
    cycle.StopMonitoring();
    EXPECT_TRUE(QFileInfo::exists(target("a", "p.txt")));
    EXPECT_TRUE(QFileInfo::exists(target("b", "q.txt")));
    EXPECT_FALSE(cycle.Run().IsRunning());
    EXPECT_EQ(cycle.MonitoredDirsText(QStringLiteral("D")), QStringLiteral("D\nThe monitoring is not active!"));
    cycle.GetChangedFileList(list);
    // An empty list is given as one line of text, so a caller must not take the number of lines
    // for the number of files.
    EXPECT_EQ(list, QStringList{QStringLiteral("No files")});
}

TEST_F(MonitorCycleTest, AWatcherThatCannotStartMarksItsFolderInvalidAndTheOthersRun)
{
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_EQ(addOne("b"), 1);
    // The folder goes away between the check and the start of its watcher.
    folders.BeforeStartForTest = [](int Index, TDirectoryWatch &Watch) {
        // Only the first folder disappears, so the start has one failure and one success to deal
        // with.
        if (Index == 0)
            QDir(Watch.Directory()).removeRecursively();
    };
    ASSERT_TRUE(start());
    EXPECT_EQ(folders.Tasks[0]->MonStatus, mtInvalid);
    EXPECT_FALSE(folders.Tasks[0]->DirWatch);
    EXPECT_EQ(folders.Tasks[1]->MonStatus, mtEnabled);
    EXPECT_TRUE(folders.Tasks[1]->DirWatch);
    const QString failed = QStringLiteral("Directory \"") + path("a") + QStringLiteral("\" cannot be monitored");
    EXPECT_TRUE(std::any_of(sink.lines.cbegin(), sink.lines.cend(), [&](const QString &l) { return l.startsWith(failed); }))
        << qPrintable(sink.lines.join('\n'));
    cycle.StopMonitoring();

    // None starts: back to the stopped state.
    ASSERT_TRUE(QDir().mkpath(path("a")));
    // The failed start left this folder invalid, and an invalid folder would not be tried again.
    folders.Tasks[0]->MonStatus = mtEnabled;
    folders.BeforeStartForTest = [](int, TDirectoryWatch &Watch) { QDir(Watch.Directory()).removeRecursively(); };
    // One watcher is enough for a start, but with none left the cycle must not stay half started:
    // it reports failure and the status is off.
    EXPECT_FALSE(cycle.StartMonitoring());
    EXPECT_FALSE(cycle.Monitoring());
    EXPECT_EQ(cycle.TbStatus, tbsOff);
    EXPECT_EQ(sink.lines.last(), QStringLiteral("No directory could be monitored!"));
}

TEST_F(MonitorCycleTest, ClearingAMarkEmptiesThePendingList)
{
    ASSERT_EQ(addOne("a"), 0);
    // Entries can be added without a watcher, so this test needs no monitoring at all.
    ASSERT_TRUE(folders.AddPending(0, QStringLiteral("f.txt")));
    folders.Tasks[0]->ErrCount = 3;
    // Taking the mark away drops the folder's pending files, its error count and its share of the
    // total. Setting it again brings none of them back.
    ASSERT_TRUE(cycle.SetChecked(0, false));
    EXPECT_EQ(folders.Tasks[0]->MonStatus, mtDisabled);
    EXPECT_TRUE(folders.Tasks[0]->FileList.IsEmpty());
    EXPECT_EQ(folders.Tasks[0]->ErrCount, 0);
    EXPECT_EQ(cycle.FileCount(), 0);
    ASSERT_TRUE(cycle.SetChecked(0, true));
    EXPECT_EQ(folders.Tasks[0]->MonStatus, mtEnabled);
    cycle.RemoveFolder(0);
    EXPECT_TRUE(folders.Tasks.empty());
}

TEST_F(MonitorCycleTest, ChangesMadeWhileStoppedAreQueuedAtEachStartAndCounted)
{
    // On demand, so the queued file stays in the list to be looked at.
    cycle.Interval = IntervalControlsFor(-1);
    ASSERT_EQ(addOne("a"), 0);
    write("a", "new.txt");
    write("a", "sub/kept.txt", "kept");
    // A copy made before, with the source's time: up to date.
    kvtest::writeFile(target("a", "sub/kept.txt"), "kept");
    QFile copy(target("a", "sub/kept.txt"));
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    // Same content and same modification time as the source, so the comparison has no reason to
    // queue it. A freshly written copy would carry its own time.
    ASSERT_TRUE(copy.setFileTime(QFileInfo(path("a/sub/kept.txt")).lastModified(), QFileDevice::FileModificationTime));
    copy.close();
    ASSERT_TRUE(start());
    ASSERT_TRUE(kvtest::waitHandling([&] { return !cycle.Comparing() && cycle.FileCount() == 1; }));
    EXPECT_EQ(folders.Tasks[0]->FileList.Strings(), QStringList{"new.txt"});
    // Two files were looked at, new.txt without a copy and sub/kept.txt with a matching one, so
    // one is queued.
    const QString counted = QStringLiteral("Comparison of \"") + path("a") + QStringLiteral("\" with its backup: 1 file queued (2 files looked at)");
    EXPECT_TRUE(std::any_of(sink.lines.cbegin(), sink.lines.cend(), [&](const QString &l) { return l.endsWith(counted); }))
        << qPrintable(sink.lines.join('\n'));
    // The stop backs it up; a change while stopped is queued at the next start, the copied
    // files are not.
    cycle.StopMonitoring();
    ASSERT_TRUE(QFileInfo::exists(target("a", "new.txt")));
    write("a", "sub/kept.txt", "changed while stopped");
    // No watcher saw the last change, so only the comparison made at this start can find it.
    // new.txt was copied by the stop and is not queued again.
    ASSERT_TRUE(start());
    ASSERT_TRUE(kvtest::waitHandling([&] { return !cycle.Comparing() && cycle.FileCount() == 1; }));
    EXPECT_EQ(folders.Tasks[0]->FileList.Strings(), QStringList{"sub/kept.txt"});
    cycle.StopMonitoring();
}

TEST_F(MonitorCycleTest, AnHourDestinationIsComparedWhenItsFixedPartIsThere)
{
    cycle.Interval = IntervalControlsFor(-1);
    // The part before %hour% is dst, which exists, and that is enough for the comparison to go
    // ahead. No copy is there, so x.txt is queued.
    const QString hourly = kvtest::writeWatchTask(path("tasks/h.buj"), {path("a")}, path("dst") + "/%hour%");
    ASSERT_EQ(cycle.AddFolder(hourly, {}), 0);
    write("a", "x.txt");
    ASSERT_TRUE(start());
    ASSERT_TRUE(kvtest::waitHandling([&] { return !cycle.Comparing() && cycle.FileCount() == 1; }))
        << qPrintable(sink.lines.join('\n'));
    cycle.StopMonitoring();
}

TEST_F(MonitorCycleTest, ADestinationThatIsNotThereIsNotCompared)
{
    ASSERT_EQ(addOne("a"), 0);
    write("a", "x.txt");
    // Removed after the add, as when the backup drive is not connected at the start.
    ASSERT_TRUE(QDir(path("dst")).removeRecursively());
    ASSERT_TRUE(start());
    EXPECT_FALSE(cycle.Comparing());
    EXPECT_EQ(cycle.FileCount(), 0) << "a missing destination would make every file look changed";
    // The reason is logged, so an empty list is not mistaken for a folder that is up to date.
    EXPECT_TRUE(sink.lines.contains(QStringLiteral("Directory \"") + path("a") + QStringLiteral("\" not compared with its backup: destination \"")
                                    + path("dst") + QStringLiteral("/\" not available")))
        << qPrintable(sink.lines.join('\n'));
    cycle.StopMonitoring();
}

TEST_F(MonitorCycleTest, AMissingFolderWaitsAndIsWatchedOnceItAppears)
{
    cycle.Interval = IntervalControlsFor(-1);
    QStringList reported;
    // With this set, errors come here instead of in a box; the test ends by checking that neither
    // happened.
    cycle.ReportError = [&](const QString &Text) { reported << Text; };
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_EQ(addOne("b"), 1);
    // The folder was valid when added. Its absence at the start is a reason to wait, not to mark
    // it invalid.
    ASSERT_TRUE(QDir(path("b")).removeRecursively());
    ASSERT_TRUE(start());
    EXPECT_TRUE(cycle.Monitoring());
    EXPECT_TRUE(folders.Tasks[0]->DirWatch);
    EXPECT_TRUE(folders.Tasks[1]->Waiting);
    EXPECT_EQ(folders.Tasks[1]->MonStatus, mtEnabled) << "saved enabled: it is watched again at the next start";
    EXPECT_FALSE(folders.Tasks[1]->DirWatch);
    EXPECT_TRUE(sink.lines.contains(QStringLiteral("Directory \"") + path("b") + QStringLiteral("\" not found! It is monitored as soon as it appears.")));
    // Each tick looks for the folder again, and while it is missing nothing changes.
    tick();
    EXPECT_TRUE(folders.Tasks[1]->Waiting);

    // It appears with a file made before its watcher: the comparison finds that one, the watcher the next.
    write("b", "early.txt");
    // This tick finds the folder, starts its watcher and begins the comparison, which picks up
    // early.txt although no event told of it.
    tick();
    EXPECT_FALSE(folders.Tasks[1]->Waiting);
    ASSERT_TRUE(folders.Tasks[1]->DirWatch);
    write("b", "late.txt");
    ASSERT_TRUE(kvtest::waitHandling([&] { return folders.Tasks[1]->FileList.Count() == 2; }));
    EXPECT_EQ(folders.Tasks[1]->FileList.Strings(), (QStringList{"early.txt", "late.txt"}));
    cycle.StopMonitoring();
    EXPECT_TRUE(QFileInfo::exists(target("b", "late.txt")));
    EXPECT_TRUE(reported.isEmpty()) << qPrintable(reported.join('\n'));
    EXPECT_EQ(dialogs.calls().size(), 0);

    // Every folder missing: monitoring runs and waits for them.
    ASSERT_TRUE(QDir(path("a")).removeRecursively());
    ASSERT_TRUE(QDir(path("b")).removeRecursively());
    ASSERT_TRUE(start());
    EXPECT_TRUE(folders.Tasks[0]->Waiting && folders.Tasks[1]->Waiting);
    cycle.StopMonitoring();
    // Stopping ends the wait as well; the next start decides anew which folders are missing.
    EXPECT_FALSE(folders.Tasks[0]->Waiting || folders.Tasks[1]->Waiting);
}

// A task file on a drive not mounted yet: its folder stays enabled, keeps its pending files and
// is watched once the task is there, with one line each for the wait and the end of it.
TEST_F(MonitorCycleTest, AMissingTaskFileWaitsAndItsFolderIsWatchedOnceItIsThere)
{
    const struct Row {
        const char *name;
        bool folderThere;
        bool incompleteFirst; // the file comes back empty, then garbled, before it is whole
    } rows[] = {{"folder there", true, false}, {"folder missing too", false, false}, {"task empty first", true, true}};
    cycle.Interval = IntervalControlsFor(-1);
    QStringList noticed;
    cycle.ReportNotice = [&](const QString &Text) { noticed << Text; };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The list is cleared directly, past the code that keeps the total, so FileCount has to be
        // reset by hand.
        folders.Tasks.clear();
        folders.FileCount = 0;
        sink.lines.clear();
        noticed.clear();
        // An earlier row may have deleted the folder, and adding it needs it to exist.
        ASSERT_TRUE(QDir().mkpath(path("b")));
        ASSERT_EQ(addOne("a"), 0);
        ASSERT_EQ(addOne("b"), 1);
        TMonTask &f = *folders.Tasks[1];
        // The copies of earlier rows stay in dst, so each row uses names of its own; otherwise an
        // old copy would satisfy the final checks.
        const QString early = QStringLiteral("early %1.txt").arg(r.name), late = QStringLiteral("late %1.txt").arg(r.name);
        const QString task = f.BuTask, away = task + ".away";
        // Put in by hand to show that waiting does not lose what was already pending.
        ASSERT_TRUE(folders.AddPending(1, QStringLiteral("kept.txt")));
        ASSERT_TRUE(QFile::rename(task, away));
        if (!r.folderThere)
            ASSERT_TRUE(QDir(path("b")).removeRecursively());
        ASSERT_TRUE(start());
        // Waiting says the folder is not watched yet, and TaskMissing says that its task file is
        // the reason. When only the folder is missing, Waiting stands alone.
        EXPECT_TRUE(f.Waiting && f.TaskMissing);
        EXPECT_EQ(f.MonStatus, mtEnabled) << "saved enabled: it is watched again at the next start";
        EXPECT_FALSE(f.DirWatch);
        const QString waits = QStringLiteral("Task file not found: %1 Directory \"%2\" is monitored as soon as its task "
                                             "file is there.").arg(task, path("b"));
        EXPECT_EQ(noticed, QStringList{waits});
        // The third field is the number of pending files: none for a, and 1 for b because of
        // kept.txt.
        EXPECT_EQ(cycle.FolderStates(),
                  (QStringList{"01\twatching\t0\t" + path("a") + '\t' + folders.Tasks[0]->BuTask,
                               "02\twaiting-for-task\t1\t" + path("b") + '\t' + task}));

        // Requested backups leave its files pending: without its task there is no destination.
        cycle.RequestBackup(true);
        tick(3);
        EXPECT_TRUE(f.FileList.Contains(QStringLiteral("kept.txt")));
        EXPECT_EQ(f.ErrCount, 0);
        EXPECT_TRUE(host.warnings.isEmpty()) << qPrintable(host.warnings.join('\n'));
        EXPECT_EQ(noticed.size(), 1) << "told once: " << qPrintable(noticed.join('\n'));

        if (r.incompleteFirst) {
            // Written by a copy or a sync tool: empty first, then part of it. The folder waits on
            // and never becomes invalid.
            for (const QByteArray &content : {QByteArray(), QByteArray("\xFF\xFE[")}) {
                kvtest::writeFile(task, content);
                // Two ticks per content, so a reason that was repeated on each tick would show in
                // the count below.
                tick(2);
                cycle.RequestBackup(true);
                // Serves the request through the event queue as well, where an unreadable task
                // could do as much harm as on a tick.
                QCoreApplication::processEvents();
                EXPECT_TRUE(f.Waiting && f.TaskMissing) << content.size();
                EXPECT_EQ(f.MonStatus, mtEnabled);
                EXPECT_TRUE(f.FileList.Contains(QStringLiteral("kept.txt")));
            }
            // One notice for the missing file and one for the unreadable one. The empty and the
            // garbled content give the same text, so the second of them adds none.
            EXPECT_EQ(noticed.size(), 2) << "each reason told once: " << qPrintable(noticed.join('\n'));
            EXPECT_EQ(noticed.last(), QStringLiteral("Error reading from backup task: %1 Directory \"%2\" is monitored as "
                                                     "soon as its task file is there.").arg(task, path("b")));
            EXPECT_TRUE(cycle.FolderStates()[1].startsWith("02\twaiting-for-task\t"));
            // QFile::rename does not replace an existing file, so the partial one has to go before
            // the whole one can come back.
            ASSERT_TRUE(QFile::remove(task));
        }
        ASSERT_TRUE(QFile::rename(away, task));
        if (r.folderThere)
            write("b", early);
        tick();
        EXPECT_TRUE(sink.lines.contains(QStringLiteral("Task file \"%1\" is there now.").arg(task)))
            << qPrintable(sink.lines.join('\n'));
        EXPECT_FALSE(f.TaskMissing);
        // With the task back, the folder itself is still missing. The wait goes on for a new
        // reason, which is told once, and ends at the tick after the folder appears.
        if (!r.folderThere) {
            EXPECT_TRUE(f.Waiting);
            EXPECT_EQ(noticed.last(), QStringLiteral("Directory \"%1\" not found! It is monitored as soon as it appears.").arg(path("b")));
            EXPECT_TRUE(cycle.FolderStates()[1].startsWith("02\twaiting-for-folder\t"));
            tick();
            EXPECT_EQ(noticed.size(), 2);
            write("b", early);
            tick();
        }
        ASSERT_FALSE(f.Waiting);
        ASSERT_TRUE(f.DirWatch);
        EXPECT_TRUE(cycle.FolderStates()[1].startsWith("02\twatching\t"));
        // What changed while it waited is found by the comparison with its backup.
        ASSERT_TRUE(kvtest::waitHandling([&] { return !cycle.Comparing() && f.FileList.Contains(early); },
                                         kvtest::scaledMs(10000)))
            << qPrintable(sink.lines.join('\n')) << "\npending: " << qPrintable(f.FileList.Strings().join(','));
        // Written after the comparison has ended, so only the new watcher can report it.
        write("b", late);
        ASSERT_TRUE(kvtest::waitHandling([&] { return f.FileList.Contains(late); }));
        cycle.RequestBackup(true);
        tick();
        ASSERT_TRUE(waitCopied(target("b", late)));
        EXPECT_TRUE(QFileInfo::exists(target("b", early)));
        cycle.StopMonitoring();
        // f is a reference into the list, and it remains valid because stopping keeps the folders.
        EXPECT_FALSE(f.Waiting || f.TaskMissing);
    }
    EXPECT_EQ(dialogs.calls().size(), 0);
}

TEST_F(MonitorCycleTest, AWatchedFolderThatGoesAwayWaitsAndIsWatchedAndComparedWhenItIsBack)
{
    const struct Row {
        const char *name;
        // Deleting and moving away reach the watcher as different events, so each row has its own
        // wording, but both must end in the same wait.
        std::function<bool(const QString &)> takeAway;
        const char *said;
    } rows[] = {
        {"deleted", [](const QString &dir) { return QDir(dir).removeRecursively(); }, "was deleted"},
        {"renamed away", [](const QString &dir) { return QDir().rename(dir, dir + ".old"); }, "was moved away"},
    };
    cycle.Interval = IntervalControlsFor(-1);
    QStringList noticed;
    cycle.ReportNotice = [&](const QString &Text) { noticed << Text; };
    ASSERT_EQ(addOne("a"), 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        noticed.clear();
        ASSERT_TRUE(start());
        write("a", "before.txt");
        // start() has already waited for the comparison, which finds the files of the previous
        // round backed up, so the one pending file is before.txt.
        ASSERT_TRUE(kvtest::waitHandling([&] { return cycle.FileCount() == 1; }));
        ASSERT_TRUE(r.takeAway(path("a")));
        // No tick runs in this wait: the watcher's own report is enough to switch the folder to
        // waiting.
        ASSERT_TRUE(kvtest::waitHandling([&] { return folders.Tasks[0]->Waiting; }, kvtest::scaledMs(10000)))
            << "the end of the watch went unnoticed";
        EXPECT_FALSE(folders.Tasks[0]->DirWatch);
        EXPECT_EQ(folders.Tasks[0]->MonStatus, mtEnabled);
        // The end of the watch and the start of the wait are joined into one notice, so the user
        // is told once and not twice.
        const QString said = QStringLiteral("The watched folder \"%1\" %2; watching it has ended. Directory \"%1\" not found! "
                                            "It is monitored as soon as it appears.")
                                 .arg(path("a"), QString::fromLatin1(r.said));
        EXPECT_EQ(noticed, QStringList{said});
        EXPECT_TRUE(sink.lines.contains(said)) << qPrintable(sink.lines.join('\n'));
        tick();
        EXPECT_TRUE(folders.Tasks[0]->Waiting);

        // Back with a file made before its watcher: the comparison finds it, the watcher the next.
        const QString early = QStringLiteral("early %1.txt").arg(r.name), late = QStringLiteral("late %1.txt").arg(r.name);
        // Brings the folder back under the same path. It is a new folder on disk, which the old
        // watch would not have followed.
        write("a", early);
        tick();
        ASSERT_FALSE(folders.Tasks[0]->Waiting);
        ASSERT_TRUE(folders.Tasks[0]->DirWatch);
        // Lets the comparison finish first, so that late can come only from the watcher.
        ASSERT_TRUE(kvtest::waitHandling([&] { return !cycle.Comparing(); }));
        write("a", late);
        ASSERT_TRUE(kvtest::waitHandling([&] { return folders.Tasks[0]->FileList.Contains(late); }));
        EXPECT_TRUE(folders.Tasks[0]->FileList.Contains(early)) << qPrintable(folders.Tasks[0]->FileList.Strings().join(','));
        cycle.RequestBackup(true);
        tick();
        ASSERT_TRUE(waitCopied(target("a", late)));
        EXPECT_TRUE(QFileInfo::exists(target("a", early)));
        cycle.StopMonitoring();
    }
}

// inotify follows the files it started on: a drive mounted on the folder, taken away and mounted
// again must each time be watched where the folder now leads.
TEST_F(MonitorCycleTest, AWatchedFolderFollowsTheDrivesMountedOnIt)
{
    // mount and umount need administrator rights, so an ordinary run skips this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a drive needs root";
    const QByteArray mountPoint = encodeFileName(path("a"));
    // Unmounts even when a failed ASSERT leaves the test early. It is destroyed before the
    // fixture, so the temporary directory can then be removed. MNT_DETACH works even if something
    // still uses the drive.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{mountPoint};
    cycle.Interval = IntervalControlsFor(-1);
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_TRUE(start());
    const TMonTask &f = *folders.Tasks[0];
    QString late;
    for (const char *round : {"mounted", "unmounted", "mounted again"}) {
        SCOPED_TRACE(round);
        // The three rounds lead the same path to a new drive, back to the folder below it, and to
        // another new drive.
        if (QByteArray(round) == "unmounted")
            ASSERT_EQ(::umount2(mountPoint.constData(), 0), 0) << strerror(errno);
        else
            ASSERT_EQ(::mount("kvtest", mountPoint.constData(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
        const QString early = QStringLiteral("early %1.txt").arg(round);
        late = QStringLiteral("late %1.txt").arg(round);
        // Written to whatever the path now leads to, before a tick has moved the watcher there, so
        // only the comparison can find it.
        write("a", early);
        ASSERT_TRUE(kvtest::waitHandling([&] {
            tick();
            // The folder counts as followed when the device recorded for its watcher is the one
            // the path is on now. A watcher left on the old drive keeps the old number and the
            // wait runs out.
            return f.DirWatch && f.WatchedDevice == sys::deviceOf(path("a")).value_or(0) && !cycle.Comparing();
        })) << "the folder is still watched on the drive it had";
        write("a", late);
        ASSERT_TRUE(kvtest::waitHandling([&] { return f.FileList.Contains(late); }));
        EXPECT_TRUE(f.FileList.Contains(early)) << qPrintable(f.FileList.Strings().join(','));
        EXPECT_EQ(f.MonStatus, mtEnabled);
    }
    cycle.RequestBackup(true);
    tick();
    // late holds the name of the last round, so the copy comes from the drive mounted last.
    ASSERT_TRUE(waitCopied(target("a", late)));
    cycle.StopMonitoring();
}

// An unattended start has no window to show its log: every folder it leaves out says why.
TEST_F(MonitorCycleTest, EveryFolderLeftOutAtTheStartSaysWhy)
{
    const struct Row {
        const char *name;
        // Damages the second folder after it was added; the first stays good, so each start still
        // succeeds.
        std::function<void(TMonTask &)> spoil;
        // Builds the expected text from the task as it is after the start, with its real paths.
        std::function<QString(const TMonTask &)> said;
    } rows[] = {
        {"task not usable",
         [&](TMonTask &f) { kvtest::writeWatchTask(f.BuTask, {path("b")}, path("dst") + "/%date%"); },
         [](const TMonTask &f) { return QStringLiteral("The backup task \"%1\" has invalid settings!").arg(f.BuTask); }},
        {"folder no longer in its task",
         [&](TMonTask &f) { kvtest::writeWatchTask(f.BuTask, {path("c")}, path("dst")); },
         [](const TMonTask &f) { return QStringLiteral("Directory \"%1\" not specified in %2!").arg(f.Dir, f.BuTask); }},
        {"task file gone",
         [](TMonTask &f) { QFile::remove(f.BuTask); },
         [](const TMonTask &f) {
             return QStringLiteral("Task file not found: %1 Directory \"%2\" is monitored as soon as its task file is there.")
                 .arg(f.BuTask, f.Dir);
         }},
        {"task file gone when the settings were read",
         [](TMonTask &f) {
             QFile::remove(f.BuTask);
             // Sets the state by hand as if the missing file had been found earlier. An invalid
             // folder is not waited for, so its text lacks the promise to monitor it later.
             f.MonStatus = mtInvalid;
         },
         [](const TMonTask &f) { return QStringLiteral("Task file not found: ") + f.BuTask; }},
        {"folder cannot be watched",
         [&](TMonTask &) {
             folders.BeforeStartForTest = [](int Index, TDirectoryWatch &Watch) {
                 if (Index == 1)
                     QDir(Watch.Directory()).removeRecursively();
             };
         },
         [&](const TMonTask &f) {
             return QStringLiteral("Directory \"%1\" cannot be monitored: Error watching \"%1\": No such file or "
                                   "directory (ENOENT)")
                 .arg(f.Dir);
         }},
    };
    QStringList noticed;
    cycle.ReportNotice = [&](const QString &Text) { noticed << Text; };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        folders.Tasks.clear();
        // The hook of the last row must not reach into another start.
        folders.BeforeStartForTest = nullptr;
        ASSERT_TRUE(QDir().mkpath(path("b")));
        ASSERT_EQ(addOne("a"), 0);
        ASSERT_EQ(addOne("b"), 1);
        r.spoil(*folders.Tasks[1]);
        // Adding and spoiling come before this, so what is collected from here on belongs to the
        // start alone.
        noticed.clear();
        ASSERT_TRUE(start());
        EXPECT_TRUE(folders.Tasks[0]->DirWatch);
        EXPECT_FALSE(folders.Tasks[1]->DirWatch);
        // The joined text must match exactly, so the reason has to come once and with nothing
        // beside it. As std::string it is readable in a failure message.
        EXPECT_EQ(noticed.join('\n').toStdString(), r.said(*folders.Tasks[1]).toStdString());
        EXPECT_TRUE(sink.lines.contains(r.said(*folders.Tasks[1])));
        cycle.StopMonitoring();
    }

    // None left: the reason, and why none could be watched.
    ASSERT_TRUE(QDir().mkpath(path("b")));
    folders.BeforeStartForTest = [](int, TDirectoryWatch &Watch) { QDir(Watch.Directory()).removeRecursively(); };
    // The last row left this folder invalid. Enabled again, it is tried and gives a reason of its
    // own.
    folders.Tasks[1]->MonStatus = mtEnabled;
    noticed.clear();
    EXPECT_FALSE(cycle.StartMonitoring());
    // One reason for each of the two folders, then the closing line.
    ASSERT_EQ(noticed.size(), 3) << qPrintable(noticed.join('\n'));
    EXPECT_EQ(noticed.last(), QStringLiteral("No directory could be monitored!"));
}

TEST_F(MonitorCycleTest, AnUnattendedStartReportsInsteadOfShowingABox)
{
    QStringList reported;
    // Setting this handler is what makes the start unattended. Without it the same error is shown
    // in a dialog, as an earlier test checks.
    cycle.ReportError = [&](const QString &Text) { reported << Text; };
    EXPECT_FALSE(cycle.StartMonitoring());
    EXPECT_EQ(reported, QStringList{"Please specify at least one directory to be monitored!"});
    EXPECT_EQ(dialogs.calls().size(), 0);
}

TEST_F(MonitorCycleTest, OnDemandTheTickRestsUntilAChangeOrARequestWakesIt)
{
    // The real timer runs here, so the test calls no tick and waits for its effects.
    cycle.UseTimer = true;
    cycle.Interval = IntervalControlsFor(-1);
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_TRUE(start());
    // With nothing pending, nothing requested and nothing running, a tick stops the timer.
    ASSERT_TRUE(kvtest::waitHandling([&] { return !cycle.Ticking(); }, 10000));
    write("a", "new.txt");
    ASSERT_TRUE(kvtest::waitHandling([&] { return cycle.FileCount() == 1; }, 10000));
    // The change woke it: its tick shows the pending file in the tray, then it rests again.
    ASSERT_TRUE(kvtest::waitHandling([&] { return cycle.TbStatus == tbsRun && !cycle.Ticking(); }, 10000));
    cycle.RequestBackup(true);
    // Checked before any event is handled: the request itself starts the timer again.
    EXPECT_TRUE(cycle.Ticking());
    // The timer may rest only when the copies have been collected, so both conditions together
    // show that the run is complete.
    ASSERT_TRUE(kvtest::waitHandling([&] { return QFileInfo::exists(target("a", "new.txt")) && !cycle.Ticking(); }, 30000));
    EXPECT_EQ(cycle.FileCount(), 0);
    EXPECT_EQ(cycle.TbStatus, tbsWait);
    // Resting also closes the log file, so it is not held open while nothing happens.
    EXPECT_FALSE(cycle.Run().LogFileOpen());
}

TEST_F(MonitorCycleTest, APeriodicIntervalKeepsTheTickRunning)
{
    cycle.UseTimer = true;
    ASSERT_EQ(addOne("a"), 0);
    ASSERT_TRUE(start());
    const int before = cycle.TimeCount;
    // Nothing is pending and no tick is called by hand, so a falling countdown can come only from
    // the timer.
    ASSERT_TRUE(kvtest::waitHandling([&] { return cycle.TimeCount < before; }, 10000));
    // Unlike on demand, an idle periodic cycle must keep ticking, or its countdown would never
    // reach the end.
    EXPECT_TRUE(cycle.Ticking());
}

} // namespace
