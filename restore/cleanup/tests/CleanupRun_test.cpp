#include "restore/cleanup/CleanupRun.h"

#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

TCleanupEntry fileEntry(const char *name, qint64 time, qint64 size)
{
    TCleanupEntry e;
    e.Path = QLatin1String(name);
    e.Time = time;
    e.Size = size;
    return e;
}

QStringList paths(const TCleanupList &list)
{
    QStringList r;
    for (int i = 0; i < list.Count(); ++i)
        r << list.FileTransferInfo(i).FSource;
    return r;
}

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

} // namespace

TEST(CleanupRun, FreeSpaceKeepsTheOldestThatFreeEnough)
{
    const struct {
        qint64 space;
        QStringList kept;
    } rows[] = {
        {60, {"root", "a40", "b30"}},
        {200, {"root", "a40", "b30", "c50"}},
        {30, {"root", "a40"}},
        {0, {"root", "a40"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.space);
        TCleanupList list;
        TCleanupEntry root;
        root.Type = TCleanupEntry::Dir;
        root.Path = "root";
        for (const TCleanupEntry &e : {root, fileEntry("c50", 300, 50), fileEntry("a40", 100, 40), fileEntry("b30", 200, 30)})
            AddCleanupEntry(list, e);
        ReduceToFreeSpace(list, r.space);
        QStringList got = paths(list);
        got.sort();
        QStringList want = r.kept;
        want.sort();
        EXPECT_EQ(got, want);
    }
}

TEST(CleanupRun, EntriesKeepTheirDataInTheTransferList)
{
    TCleanupList list;
    TCleanupEntry e = fileEntry("/b/x.txt", 1700000123, 77);
    e.Display = "x.txt";
    e.Compressed = true;
    AddCleanupEntry(list, e);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.FileType(0), ftFile);
    EXPECT_TRUE(list.Selected(0));
    const TCleanupEntry back = CleanupEntryAt(list, 0);
    EXPECT_EQ(back.Time, e.Time);
    EXPECT_EQ(back.Size, 77);
    EXPECT_EQ(back.Display, "x.txt");
    EXPECT_TRUE(back.Compressed);
}

TEST(CleanupRun, DriveFoldersNameTheirSource)
{
    EXPECT_EQ(DriveDirSource("root"), "/");
    EXPECT_EQ(DriveDirSource("home"), "/home");
    EXPECT_EQ(DriveDirSource("media_usb"), "/media/usb");
}

TEST(CleanupRun, AFailedMoveToTheTrashIsAnErrorAndTheFileStays)
{
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    touch(dir.filePath("backup/a.txt"));
    touch(dir.filePath("backup/b.txt"));
    TCleanupTask task;
    task.Directory = dir.filePath("backup");
    task.Mode = 0;
    task.UseRecycler = true;
    RunLog log;
    TRunControl control;
    sys::setTrashRenameFault(EACCES);
    TCleanupRun run(task, QString(), log, control, QDateTime::currentDateTime());
    const TBuResult result = run.CleanLocal(iaQuiet);
    sys::setTrashRenameFault(0);
    EXPECT_EQ(result, brOK);
    EXPECT_EQ(run.ExitCode, 4);
    EXPECT_GE(run.Errors, 1);
    // The file that the Trash refused is still there: no silent hard delete.
    EXPECT_EQ(QDir(dir.filePath("backup")).entryList(QDir::Files).size(), 2 - run.Files);
    EXPECT_EQ(run.Files + run.Errors, 2);
}

TEST(CleanupRun, ACancelledRunDeletesNothingMore)
{
    QTemporaryDir dir;
    touch(dir.filePath("backup/a.txt"));
    TCleanupTask task;
    task.Directory = dir.filePath("backup");
    task.Mode = 0;
    RunLog log;
    TRunControl control;
    control.cancel(true);
    TCleanupRun run(task, QString(), log, control, QDateTime::currentDateTime());
    EXPECT_EQ(run.CleanLocal(iaQuiet), brError);
    EXPECT_EQ(run.ExitCode, 5);
    EXPECT_TRUE(QFile::exists(dir.filePath("backup/a.txt")));
}
