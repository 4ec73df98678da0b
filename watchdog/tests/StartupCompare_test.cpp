/*
 * Exercises the comparison of a source tree with its backup, then what happens to the result:
 * names queued into a folder's task, and jobs run through a worker object that reports by signal.
 * The fixture writes source files and copies into a temporary folder and sets their modification
 * times by hand, so a test decides exactly which pairs differ. Copy names come from
 * WatchTargetName, the same fixed time being used for naming and comparing unless a test picks
 * another hour.
 */
#include "watchdog/StartupCompare.h"

#include "foundation/paths/PathUtils.h"
#include "watchdog/BackupThread.h"
#include "watchdog/tests/WatchdogFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Passed as the current time to every comparison, so an hour placeholder in the destination
// resolves to hour 10 there.
const QDateTime Ten(QDate(2026, 5, 2), QTime(10, 0));
// Default time of both source and copy: a pair differs in time only when a test shifts one side.
const QDateTime Past = QDateTime(QDate(2026, 4, 1), QTime(8, 0, 0));

class StartupCompareTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // A source file with the given content and time.
    void source(const QString &name, const QByteArray &data, const QDateTime &time = Past)
    {
        kvtest::writeFile(path("src/" + name), data);
        setTime(path("src/" + name), time);
    }
    // Its copy as the watchdog names it (Dest may hold "%hour%"; Now decides the hour).
    QString copy(const QString &name, const QByteArray &data, const QDateTime &time = Past, const QString &suffix = {},
                 const QString &dest = {}, const QDateTime &now = Ten)
    {
        const QString file =
            WatchTargetName(dest.isEmpty() ? path("dst/") : dest, QString(), path("src/" + name), now) + suffix;
        kvtest::writeFile(file, data);
        // Must follow the write, which would itself reset the modification time.
        setTime(file, time);
        return file;
    }
    static void setTime(const QString &file, const QDateTime &time)
    {
        QFile f(file);
        // ReadWrite keeps the content already written; WriteOnly alone would truncate it and
        // change the size being compared.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    }
    TCompareResult compare(int compress = 0, const QString &dest = {})
    {
        TCompareJob job;
        job.Index = 3;
        job.SourceDir = path("src");
        job.DestDir = dest.isEmpty() ? path("dst/") : dest;
        job.Compress = compress;
        job.NoComp = {"jpg"};
        const std::atomic<bool> cancel{false};
        TCompareResult r = CompareWithBackup(job, Ten, cancel);
        // Sorted so the expected lists don't depend on the order in which folders are walked.
        r.Differing.sort();
        return r;
    }

    QTemporaryDir m_dir;
};

TEST_F(StartupCompareTest, PlainCopiesDifferByTimeOrSize)
{
    source("same.txt", "same");
    copy("same.txt", "same");
    source("missing.txt", "new");
    source("newer.txt", "newer", Past.addSecs(60));
    copy("newer.txt", "newer");
    // The source is an hour older than its copy, yet counts as different: a file put back from
    // elsewhere must be noticed too.
    source("older.txt", "put back", Past.addSecs(-3600));
    copy("older.txt", "put back");
    // Equal times but 14 bytes against 5, so size alone decides.
    source("size.txt", "longer content");
    copy("size.txt", "short");
    // Within the tolerance: a FAT destination keeps even seconds.
    source("fat.txt", "fat", Past.addSecs(1));
    copy("fat.txt", "fat");
    source("sub/deep/inner.txt", "inner");
    source("sub/deep/kept.txt", "kept");
    copy("sub/deep/kept.txt", "kept");
    source(".hidden", "dot");
    const TCompareResult r = compare();
    EXPECT_EQ(r.Index, 3);
    // Six differing files plus the three that match: same.txt, fat.txt and sub/deep/kept.txt.
    EXPECT_EQ(r.Files, 9);
    EXPECT_FALSE(r.Cancelled);
    EXPECT_EQ(r.Differing,
              (QStringList{".hidden", "missing.txt", "newer.txt", "older.txt", "size.txt", "sub/deep/inner.txt"}));
}

TEST_F(StartupCompareTest, CompressedCopiesAreComparedByTimeAlone)
{
    source("doc.txt", QByteArray(5000, 'a'));
    // 8 bytes stand against 5000 in the source; with equal times the pair still matches, as a
    // compressed size says nothing about the original.
    copy("doc.txt", "small gz", Past, ".gz");
    source("photo.jpg", "jpeg data");
    copy("photo.jpg", "jpeg data"); // a type not compressed keeps its name
    source("changed.txt", "changed", Past.addSecs(100));
    copy("changed.txt", "old gz", Past, ".gz");
    // With compression 1 a .txt is expected as .gz, so a plain copy of equal time and size doesn't
    // count.
    source("plain-copy.txt", "was copied before compression was on");
    copy("plain-copy.txt", "was copied before compression was on");
    EXPECT_EQ(compare(1).Differing, (QStringList{"changed.txt", "plain-copy.txt"}));

    source("zipped.jpg", "z");
    copy("zipped.jpg", "a zip", Past, ".zip");
    EXPECT_EQ(compare(2).Differing.contains("zipped.jpg"), false);
    EXPECT_TRUE(compare(2).Differing.contains("photo.jpg")) << "zip mode: every copy is a .zip";
}

TEST_F(StartupCompareTest, HourFoldersFindTheNewestCopyOfAnyHour)
{
    const QString dest = path("dst/%HOUR%/");
    source("morning.txt", "m");
    copy("morning.txt", "m", Past, {}, dest, QDateTime(QDate(2026, 5, 2), QTime(7, 30)));
    // The hour 7 copy is 600 seconds behind and the hour 9 copy matches, so the file is up to date
    // only if the newest copy is used. Neither lies in the hour 10 folder.
    source("twice.txt", "t2", Past.addSecs(600));
    copy("twice.txt", "t1", Past, {}, dest, QDateTime(QDate(2026, 5, 2), QTime(7, 30)));
    copy("twice.txt", "t2", Past.addSecs(600), {}, dest, QDateTime(QDate(2026, 5, 2), QTime(9, 30)));
    source("never.txt", "n");
    EXPECT_EQ(compare(0, dest).Differing, (QStringList{"never.txt"}));
}

TEST_F(StartupCompareTest, LinksAreNotFollowed)
{
    source("real/file.txt", "f");
    copy("real/file.txt", "f");
    ASSERT_TRUE(QFile::link(path("src/real"), path("src/loop")));
    ASSERT_TRUE(QFile::link(path("src/real/file.txt"), path("src/link.txt")));
    const TCompareResult r = compare();
    // Following the links would also count loop/file.txt and link.txt, and report both as having
    // no copy.
    EXPECT_EQ(r.Files, 1);
    EXPECT_TRUE(r.Differing.isEmpty()) << r.Differing.join(',').toStdString();
}

TEST_F(StartupCompareTest, CancelEndsTheWalk)
{
    for (int i = 0; i < 50; ++i)
        source(QStringLiteral("d%1/f.txt").arg(i), "x");
    TCompareJob job;
    job.SourceDir = path("src");
    job.DestDir = path("dst/");
    // Set before the call, so the walk must stop before counting even one of the 50 files.
    const std::atomic<bool> cancel{true};
    const TCompareResult r = CompareWithBackup(job, Ten, cancel);
    EXPECT_TRUE(r.Cancelled);
    EXPECT_EQ(r.Files, 0);
}

TEST_F(StartupCompareTest, QueuedNamesPassTheFolderFiltersAndCountOnce)
{
    TMonTaskList folders;
    folders.Tasks.push_back(std::make_unique<TMonTask>("t.buj", path("src")));
    TMonTask &task = *folders.Tasks.back();
    // Turns the extension list into an exclusion list, so skip.tmp is dropped.
    task.MonFilter.IncludeExts = false;
    task.MonFilter.ExtList.Add("tmp");
    task.FileList.Add("a.txt");
    // Set by hand to match the one name added directly to the list above.
    folders.FileCount = 1;
    TCompareResult r;
    r.Index = 0;
    r.Differing = {"c.txt", "a.txt", "skip.tmp", "../out.txt", "b\nline.txt", "b.txt"};
    // Of six names, a.txt is already queued, skip.tmp is filtered out and ../out.txt leads outside
    // the source folder; three remain, taking FileCount from 1 to 4.
    EXPECT_EQ(QueueCompared(folders, r), 3);
    EXPECT_EQ(folders.FileCount, 4);
    // The line break sorts before the dot, so "b\nline.txt" precedes "b.txt".
    EXPECT_EQ(task.FileList.Strings(), (QStringList{"a.txt", "b\nline.txt", "b.txt", "c.txt"}));
    // Only task 0 exists; a result for an index beyond the list adds nothing.
    r.Index = 1;
    EXPECT_EQ(QueueCompared(folders, r), 0);
}

TEST_F(StartupCompareTest, ResultsArriveFromTheWorkerThread)
{
    source("one.txt", "1");
    TStartupCompare runner;
    QList<TCompareResult> got;
    QObject::connect(&runner, &TStartupCompare::compared, [&](const TCompareResult &r) { got << r; });
    TCompareJob job;
    job.Index = 0;
    job.SourceDir = path("src");
    job.DestDir = path("dst/");
    runner.Start({job});
    job.Index = 1;
    // Started without waiting for the first job: both must be delivered, in the order they were
    // started.
    runner.Start({job});
    ASSERT_TRUE(kvtest::waitHandling([&] { return got.size() == 2 && !runner.Running(); }));
    EXPECT_EQ(got[0].Index, 0);
    EXPECT_EQ(got[1].Index, 1);
    EXPECT_EQ(got[1].Differing, QStringList{"one.txt"});
    // A cancelled start delivers nothing more.
    runner.Start({job});
    runner.Cancel();
    // Gives a delivery already waiting in the event queue its chance to arrive before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(got.size(), 2);
}

} // namespace
