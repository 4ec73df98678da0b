/*
 * Runs the pending-file list of watched folders against a real directory tree and checks it with
 * what the find tool lists there. Most tests start a watcher, change files on disk and then
 * process Qt events until the queued change batches have reached the list; two feed notifications
 * in by hand with no watcher running. The fixture holds one task, so its list index is 0 while its
 * watcher reports under number 1, and the two numbers must not be mixed up. Pausing the reader
 * lets a test finish several changes before the watcher sees the first of them.
 */
#include "watchdog/ChangeList.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Appends, so a second call on the same name changes an existing file instead of replacing it. A
// failed ASSERT leaves this helper only; the calling test goes on.
void touch(const QString &path, const QByteArray &data = QByteArrayLiteral("x"))
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append)) << qPrintable(path);
    ASSERT_EQ(f.write(data), data.size());
}

// The files below root as the system lists them (find, links not followed), sorted.
QStringList filesByFind(const QString &root)
{
    // The doubled backslash hands find a literal \n, which find itself turns into a line end. %P
    // prints the path relative to root, the form in which the pending list holds its names.
    const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("find"), {root, QStringLiteral("-type"),
                                                                          QStringLiteral("f"), QStringLiteral("-printf"),
                                                                          QStringLiteral("%P\\n")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList files = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    // find prints in directory order, while the tests compare with == and so need both sides in
    // the same order.
    files.sort();
    return files;
}

class ChangeListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so tests can rely on both
        // folders being there.
        ASSERT_TRUE(m_tmp.isValid());
        root = m_tmp.filePath(QStringLiteral("watched"));
        // Lies beside root in the same temporary directory, so a rename between the two is a plain
        // move and not a copy.
        outside = m_tmp.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outside));
        list.setLog([this](const QString &line) { log << line; });
        // The task goes straight into the list; no file named task.buj is created, as these tests
        // need only the folder.
        list.Tasks.push_back(std::make_unique<TMonTask>(QStringLiteral("task.buj"), root));
    }

    TMonTask &task() { return *list.Tasks.front(); }

    void startWatch()
    {
        QString error;
        ASSERT_TRUE(list.StartWatch(0, &error)) << qPrintable(error);
        // Collects errors for the whole test, so a test can check both that none came and that one
        // came exactly once.
        QObject::connect(task().DirWatch.get(), &TDirectoryWatch::error, [this](int code, const QString &text) {
            errors << code;
            errorTexts << text;
        });
    }

    // Waits (handling the queued batches) until the pending list equals what find lists.
    bool waitForListEqualsFind(int boundMs = 60000)
    {
        // Kept outside the lambda so that the failure message can give the size of the last
        // listing.
        QStringList expected;
        const bool ok = kvtest::waitUntil(
            [&] {
                // Change batches are queued to this thread; without handling events here the list
                // would stay as it was until the time ran out.
                QCoreApplication::processEvents();
                expected = filesByFind(root);
                // Equality demands that every file below root is pending. A test may use this only
                // when all its files were written, or their folder moved or renamed, after the
                // watch began; a file older than the watch would make it wait in vain.
                return task().FileList.Strings() == expected;
            },
            boundMs);
        EXPECT_TRUE(ok) << "pending " << task().FileList.Count() << ", find " << expected.size();
        // With a single task the total over all tasks must equal that task's own count, which
        // catches a counter that drifts from the list.
        EXPECT_EQ(list.FileCount, task().FileList.Count());
        return ok;
    }

    bool waitForPending(const QString &name)
    {
        // The weaker wait, for when root also holds files that are rightly not pending. It says
        // nothing about other names in the list.
        return kvtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return task().FileList.Contains(name);
        });
    }

    // Declared first and so destroyed last: the directory is removed only after the list and its
    // watchers are gone.
    QTemporaryDir m_tmp;
    QString root, outside;
    TMonTaskList list;
    QStringList log;
    QList<int> errors;
    QStringList errorTexts;
};

TEST_F(ChangeListTest, StormOverNestedFoldersListsEveryFileOnce)
{
    startWatch();
    // 100 folders in ten chains of ten, created while watched: files written into a folder
    // before its watch exists must be listed too.
    QStringList dirs;
    // Chain 0 gives c0/d0, then c0/d0/d1 and so on, parents before children, so each mkpath below
    // creates a folder inside one that may not be watched yet.
    for (int chain = 0; chain < 10; ++chain) {
        QString dir = root + QStringLiteral("/c%1").arg(chain);
        for (int depth = 0; depth < 10; ++depth) {
            dir += QStringLiteral("/d%1").arg(depth);
            dirs << dir;
        }
    }
    for (const QString &dir : dirs) {
        ASSERT_TRUE(QDir().mkpath(dir));
        for (int i = 0; i < 100; ++i)
            touch(dir + QStringLiteral("/f%1.txt").arg(i));
    }
    // A second write of a part of them.
    for (int i = 0; i < dirs.size(); i += 3)
        touch(dirs[i] + QStringLiteral("/f7.txt"), QByteArrayLiteral("again"));
    ASSERT_TRUE(waitForListEqualsFind());
    // 100 folders with 100 files each make 10,000. The second write touched f7.txt in 34 folders
    // (index 0, 3, up to 99), and none of these may appear twice.
    EXPECT_EQ(task().FileList.Count(), 10000);
    EXPECT_TRUE(errors.isEmpty()) << qPrintable(errorTexts.join(u'\n'));
}

TEST_F(ChangeListTest, RenamedFolderTakesItsPendingFilesAlong)
{
    // Made before the watch starts, so the rename concerns folders that were watched from the
    // beginning.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Docs/deep")));
    startWatch();
    touch(root + QStringLiteral("/Docs/a.txt"));
    touch(root + QStringLiteral("/Docs/b.txt"));
    touch(root + QStringLiteral("/Docs/deep/c.txt"));
    // The files have to be pending under their old names first; otherwise the rename would have no
    // entries to carry along.
    ASSERT_TRUE(waitForListEqualsFind());
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/Docs"), root + QStringLiteral("/Papers")));
    ASSERT_TRUE(waitForListEqualsFind());
    EXPECT_EQ(task().FileList.Strings(),
              QStringList({"Papers/a.txt", "Papers/b.txt", "Papers/deep/c.txt"}));
    // The watches of the renamed folders report under the new names.
    touch(root + QStringLiteral("/Papers/deep/d.txt"));
    touch(root + QStringLiteral("/Papers/a.txt"), QByteArrayLiteral("more"));
    ASSERT_TRUE(waitForListEqualsFind());
    // The three renamed files plus d.txt. The write to a.txt hits an entry that is already there
    // and adds none.
    EXPECT_EQ(task().FileList.Count(), 4);
}

TEST_F(ChangeListTest, FolderMovedInIsListedAndFolderMovedOutDropped)
{
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/incoming/inner")));
    // Odd numbers go into inner and even ones directly into incoming, 25 each, so the scan of a
    // folder that moves in has to go down a level. For even numbers the path holds a double slash,
    // which the system reads as one.
    for (int i = 0; i < 50; ++i)
        touch(outside + QStringLiteral("/incoming/%1/f%2.dat").arg(i % 2 ? QStringLiteral("inner") : QString()).arg(i));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/old")));
    startWatch();
    touch(root + QStringLiteral("/old/p1.txt"));
    touch(root + QStringLiteral("/old/p2.txt"));
    ASSERT_TRUE(waitForListEqualsFind());

    ASSERT_TRUE(QDir().rename(outside + QStringLiteral("/incoming"), root + QStringLiteral("/incoming")));
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/old"), outside + QStringLiteral("/old")));
    ASSERT_TRUE(waitForListEqualsFind());
    // The 50 files that came in were written before the move and are listed all the same, while
    // p1.txt and p2.txt left with their folder.
    EXPECT_EQ(task().FileList.Count(), 50);

    // The folder that left is no longer watched; the one that came in is.
    touch(outside + QStringLiteral("/old/p3.txt"));
    touch(root + QStringLiteral("/incoming/inner/new.dat"));
    // p3.txt was written before new.dat. Once new.dat has arrived, a stray report of p3.txt should
    // have come too, and the comparison with find that follows would fail on it.
    ASSERT_TRUE(waitForPending(QStringLiteral("incoming/inner/new.dat")));
    ASSERT_TRUE(waitForListEqualsFind());
    EXPECT_EQ(task().FileList.Count(), 51);
}

TEST_F(ChangeListTest, DeletedWatchedFolderGivesOneErrorAndEndsTheWorker)
{
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub")));
    // Older than the watch, so it is never pending; it gives the folder some content to delete.
    touch(root + QStringLiteral("/sub/f.txt"));
    startWatch();
    ASSERT_TRUE(QDir(root).removeRecursively());
    // Both conditions are needed, because the error travels through the event queue and the worker
    // may have ended before it is handled.
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return task().DirWatch->workerEndedForTest() && !errors.isEmpty();
    }));
    // Nothing more arrives once the worker has ended.
    QCoreApplication::processEvents();
    EXPECT_EQ(errors, QList<int>{ERROR_PATH_NOT_FOUND});
    ASSERT_EQ(errorTexts.size(), 1);
    EXPECT_TRUE(errorTexts.front().contains(root)) << qPrintable(errorTexts.front());
    // Running tells that the watch was started and not yet stopped, not that its worker is alive:
    // it stays true here until Stop is called.
    EXPECT_TRUE(task().DirWatch->Running());
    QElapsedTimer timer;
    timer.start();
    task().DirWatch->Stop();
    // Stop must return quickly when the worker has already ended, instead of waiting for an answer
    // from it.
    EXPECT_LT(timer.elapsed(), kvtest::scaledMs(500));
    EXPECT_FALSE(task().DirWatch->Running());
}

TEST_F(ChangeListTest, OverflowIsReportedOnceAndTheRescanListsEveryChange)
{
    bool ok = false;
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limit.open(QIODevice::ReadOnly));
    // An unreadable number leaves ok false, and the test is then skipped like one on a machine
    // with a large queue.
    const int queued = limit.readAll().trimmed().toInt(&ok);
    if (!ok || queued > 40000)
        GTEST_SKIP() << "the kernel queue holds " << queued << " events: 20,000 files do not overflow it";
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a")));
    touch(root + QStringLiteral("/a/before.txt")); // older than the watch: not a change
    const QDateTime stamped = QFileInfo(root + QStringLiteral("/a/before.txt")).metadataChangeTime();
    // Lets the clock move more than 50 ms past the file's change time, so that the file is clearly
    // older than the watch when the rescan has to tell old from new.
    ASSERT_TRUE(kvtest::waitUntil([&] { return QDateTime::currentDateTime() > stamped.addMSecs(50); }));
    startWatch();
    // With nobody reading, the events of the loop pile up in the kernel queue until it overflows.
    task().DirWatch->setReaderPausedForTest(true);
    for (int i = 0; i < 20000; ++i) {
        // Three files in four go to a, the others to b0, b4, up to b36. For example, 48 is
        // divisible by 4 and 48 % 40 is 8, so n48.txt lands in b8.
        const QString dir = root + QStringLiteral("/%1").arg(i % 4 ? QStringLiteral("a") : QStringLiteral("b%1").arg(i % 40));
        // The first 40 rounds already meet all ten b folders, so later rounds need not create any.
        // These folders appear while the reader is paused.
        if (i < 40)
            QDir().mkpath(dir);
        touch(dir + QStringLiteral("/n%1.txt").arg(i));
    }
    task().DirWatch->setReaderPausedForTest(false);
    QStringList changed = filesByFind(root);
    // The one file that did not change while watched; a rescan that listed everything it finds
    // would fail here.
    changed.removeOne(QStringLiteral("a/before.txt"));
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return task().FileList.Strings() == changed;
    })) << "pending " << task().FileList.Count() << ", changed " << changed.size();
    // However many events were lost, one overflow gives one error.
    EXPECT_EQ(errors, QList<int>{sys::ERROR_NOTIFY_ENUM_DIR});
    // After the rescan the watches are complete again.
    touch(root + QStringLiteral("/b8/later.txt"));
    ASSERT_TRUE(waitForPending(QStringLiteral("b8/later.txt")));
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(ChangeListTest, FolderRenamedTwiceBeforeItsChangesAreReadIsToldAsAFolder)
{
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a")));
    touch(root + QStringLiteral("/a/old.txt"));
    startWatch();
    touch(root + QStringLiteral("/a/new.txt"));
    // Waits for the single name, since old.txt is on disk without being pending and equality with
    // find would not come about.
    ASSERT_TRUE(waitForPending(QStringLiteral("a/new.txt")));
    // Both renames are done before the watcher reads either: neither name is a folder by then.
    task().DirWatch->setReaderPausedForTest(true);
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/a"), root + QStringLiteral("/b")));
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/b"), root + QStringLiteral("/c")));
    task().DirWatch->setReaderPausedForTest(false);
    // The pending file follows, and the folder's other file is listed under its new name too.
    ASSERT_TRUE(waitForListEqualsFind());
    // old.txt never changed itself. It is listed because its folder turned up under a new name.
    EXPECT_EQ(task().FileList.Strings(), QStringList({"c/new.txt", "c/old.txt"}));
}

TEST_F(ChangeListTest, NamesACopyFoundGoneWaitForTheWatcherAndFollowRenames)
{
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a")));
    // Written before the watch starts, so the name can enter the list only through CopyVanished.
    touch(root + QStringLiteral("/a/f.txt"));
    startWatch();
    task().DirWatch->setReaderPausedForTest(true);
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/a"), root + QStringLiteral("/b")));
    // The copies looked after the rename, before its change arrived.
    list.CopyVanished(task(), QStringLiteral("a/f.txt"));
    list.CopyVanished(task(), QStringLiteral("deleted.txt"));
    EXPECT_TRUE(task().FileList.IsEmpty());
    // The held-back names are not pending, yet they belong to what is saved, so a save at this
    // moment does not lose them.
    EXPECT_EQ(task().SavedFileList(), QStringList({"a/f.txt", "deleted.txt"}));
    task().DirWatch->setReaderPausedForTest(false);
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return task().Vanished.IsEmpty() && task().VanishedLater.IsEmpty();
    }));
    // a/f.txt followed the rename to b/f.txt. deleted.txt exists under no name and is dropped.
    EXPECT_EQ(task().FileList.Strings(), QStringList{"b/f.txt"});
    EXPECT_EQ(list.FileCount, 1);
    // Without a watcher the names are looked for at once.
    list.StopWatch(0);
    touch(root + QStringLiteral("/here.txt"));
    list.CopyVanished(task(), QStringLiteral("here.txt"));
    // here.txt was written after the watcher stopped, so the direct look on disk is the only way
    // it can have got in. The earlier entry stays.
    EXPECT_EQ(task().FileList.Strings(), QStringList({"b/f.txt", "here.txt"}));
}

TEST_F(ChangeListTest, WatchLimitIsReportedWithTheSysctlName)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/d%1").arg(i)));
    list.Tasks.front()->DirWatch.reset();
    // Built by hand instead of through StartWatch, because the limit has to be set before Start.
    task().DirWatch = std::make_unique<TDirectoryWatch>(1);
    // Root and its five folders need six watches, so the limit of three is met in the middle of
    // the tree.
    task().DirWatch->setWatchLimitForTest(3);
    task().DirWatch->SetDirectory(root);
    QObject::connect(task().DirWatch.get(), &TDirectoryWatch::error,
                     [this](int code, const QString &text) {
                         errors << code;
                         errorTexts << text;
                     });
    // Start still succeeds; running into the limit is told afterwards through the error signal.
    ASSERT_TRUE(task().DirWatch->Start());
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return !errors.isEmpty();
    }));
    // Gives a second error the chance to arrive, so that the check for exactly one means
    // something.
    QCoreApplication::processEvents();
    EXPECT_EQ(errors, QList<int>{sys::ERROR_NO_SYSTEM_RESOURCES});
    EXPECT_TRUE(errorTexts.front().contains(QStringLiteral("fs.inotify.max_user_watches")));
}

TEST_F(ChangeListTest, PendingListFollowsFileChanges)
{
    startWatch();
    const QString a = QStringLiteral("a.txt");
    for (int i = 0; i < 3; ++i)
        touch(root + u'/' + a, QByteArrayLiteral("save"));
    touch(root + QStringLiteral("/gone.txt"));
    ASSERT_TRUE(waitForListEqualsFind());
    // Three saves of a.txt make one entry, and gone.txt makes the other.
    EXPECT_EQ(list.FileCount, 2);
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/gone.txt")));
    ASSERT_TRUE(QFile::rename(root + u'/' + a, root + QStringLiteral("/b.txt")));
    ASSERT_TRUE(waitForListEqualsFind());
    EXPECT_EQ(task().FileList.Strings(), QStringList{QStringLiteral("b.txt")});
    EXPECT_EQ(list.FileCount, 1);
}

TEST_F(ChangeListTest, NamesLeadingOutsideAreRefusedAndLogged)
{
    for (const QString &name : {QStringLiteral("../x.txt"), QStringLiteral("/etc/passwd"),
                                QStringLiteral("a/../../x.txt"), QStringLiteral("..")}) {
        // Emptied for each name, so the two lines counted below belong to this name alone: one
        // from AddPending and one from the notification.
        log.clear();
        EXPECT_FALSE(list.AddPending(0, name)) << qPrintable(name);
        list.DirWatchNotify(1, waAdded, name);
        EXPECT_EQ(log.size(), 2) << qPrintable(name);
        EXPECT_TRUE(log.value(0).contains(name));
    }
    EXPECT_EQ(list.FileCount, 0);
    // Two dots inside a longer name are ordinary characters; only a path part that is exactly two
    // dots leads upwards.
    EXPECT_TRUE(list.AddPending(0, QStringLiteral("a..b/x..txt")));
    EXPECT_EQ(list.FileCount, 1);
}

TEST_F(ChangeListTest, NotificationsOutsideTheListAndForFoldersAreIgnored)
{
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/dir")));
    // Watchers count from 1, so with one task both 0 and 2 lie outside the list and must not reach
    // an entry.
    list.DirWatchNotify(0, waAdded, QStringLiteral("x.txt"));
    list.DirWatchNotify(2, waAdded, QStringLiteral("x.txt"));
    list.DirWatchNotify(1, waAdded, QStringLiteral("dir"), true);
    EXPECT_EQ(list.FileCount, 0);
    list.DirWatchNotify(1, waModified, QStringLiteral("x.txt"));
    list.DirWatchNotify(1, waModified, QStringLiteral("x.txt"));
    EXPECT_EQ(list.FileCount, 1);
    // A removed folder drops the entries below it, and only those.
    list.DirWatchNotify(1, waAdded, QStringLiteral("gone/y.txt"));
    // gone2 begins with the same letters as gone, so a comparison of bare prefixes without the
    // slash would wrongly drop it.
    list.DirWatchNotify(1, waAdded, QStringLiteral("gone2/y.txt"));
    list.DirWatchNotify(1, waRemoved, QStringLiteral("gone"), true);
    EXPECT_EQ(task().FileList.Strings(), QStringList({"gone2/y.txt", "x.txt"}));
    EXPECT_EQ(list.FileCount, 2);
}

} // namespace
