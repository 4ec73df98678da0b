// The real kelvex program in a private home: a task that synchronises its destination mirrors
// the source, and a source it cannot see (missing, empty mount point) never empties the mirror.
#include "shell/tests/KelvexTestSupport.h"

#include "backup/task/ExtensionList.h"

#include <unistd.h>

namespace {

class KelvexSyncTest : public kvtest::KelvexHome
{
protected:
    QStringList forcedRun(const QString &task) const
    {
        return iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task};
    }

    QString lastLog() const
    {
        const QStringList logs = QDir(path("logs")).entryList({"*.log"}, QDir::Files, QDir::Time);
        return logs.isEmpty() ? QString() : text(path("logs/" + logs.front()));
    }

    QString syncTask(const std::function<void(kv::BackupTask &)> &change = {})
    {
        return backupTask("sync.buj", {path("src")}, path("dest"), [&](kv::BackupTask &t) {
            t.Settings.SyncMode = 1;
            if (change)
                change(t);
        });
    }
};

TEST_F(KelvexSyncTest, TheDestinationFollowsTheSource)
{
    sourceTree(path("src"));
    const QString job = syncTask();
    const Run first = run(forcedRun(job));
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.err + lastLog());
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");

    QFile::remove(path("src/a.txt"));
    QDir(path("src/sub/deeper")).removeRecursively();
    const Run second = run(forcedRun(job));
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err + lastLog());
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "") << qPrintable(lastLog());
    EXPECT_TRUE(lastLog().contains("Synchronization: 2 files deleted")) << qPrintable(lastLog());
    // The count of examined files is kept for the progress of the next run.
    EXPECT_TRUE(text(job).contains("SyncCount=4")) << qPrintable(text(job));
}

TEST_F(KelvexSyncTest, ASourceThatCannotBeSeenKeepsTheMirror)
{
    struct Row {
        const char *name;
        std::function<void(const QString &src, const QString &away)> hide;
        std::function<void(const QString &src, const QString &away)> restore;
    };
    const Row rows[] = {
        {"source missing", [](const QString &src, const QString &away) { QDir().rename(src, away); },
         [](const QString &src, const QString &away) { QDir().rename(away, src); }},
        {"empty mount point",
         [](const QString &src, const QString &away) {
             if (geteuid() == 0) {
                 ASSERT_EQ(kvtest::runTool("mount", {"-t", "tmpfs", "none", src}).exitCode, 0);
             } else {
                 QDir().rename(src, away);
                 QDir().mkpath(src);
             }
         },
         [](const QString &src, const QString &away) {
             if (geteuid() == 0) {
                 EXPECT_EQ(kvtest::runTool("umount", {src}).exitCode, 0);
             } else {
                 QDir().rmdir(src);
                 QDir().rename(away, src);
             }
         }},
    };
    sourceTree(path("src"));
    const QString job = syncTask();
    ASSERT_EQ(run(forcedRun(job)).exitCode, 0) << qPrintable(lastLog());
    const QStringList before = files(path("dest"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.hide(path("src"), path("away"));
        const Run r = run(forcedRun(job));
        row.restore(path("src"), path("away"));
        EXPECT_NE(r.exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(files(path("dest")), before) << qPrintable(lastLog());
    }
}

// Two source folders of one name share their destination folder in the layout "separated by
// root folder": neither the synchronisation nor the clearing of one deletes the other's copies,
// and a synchronisation that cannot be done is an error.
TEST_F(KelvexSyncTest, TwoSourceFoldersOfOneNameKeepEachOthersCopies)
{
    struct Row {
        const char *name;
        std::function<void(kv::BackupTask &)> change;
        int exitCode;
    };
    const Row rows[] = {
        {"synchronised", [](kv::BackupTask &t) { t.Settings.SyncMode = 1; }, 4},
        {"cleared first", [](kv::BackupTask &t) { t.Settings.ClearDest = true; }, 0},
    };
    writeFile(path("x/data/from-x.txt"), "x\n");
    writeFile(path("y/data/from-y.txt"), "y\n");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(path("dest")).removeRecursively();
        const QString job = backupTask("shared.buj", {path("x/data"), path("y/data")}, path("dest"), [&](kv::BackupTask &t) {
            t.Settings.DestMode = kv::dmSepRootDirs;
            row.change(t);
        });
        for (int round = 0; round < 2; ++round) {
            const Run r = run(forcedRun(job));
            EXPECT_EQ(r.exitCode, row.exitCode) << qPrintable(r.err + lastLog());
            EXPECT_TRUE(QFile::exists(path("dest/data/from-x.txt"))) << qPrintable(lastLog());
            EXPECT_TRUE(QFile::exists(path("dest/data/from-y.txt")));
        }
    }
}

// A task file that holds both the deletion of the source files after the backup and the
// synchronisation (the editor keeps them apart): the copies of the moved files stay, with a warning,
// whether the synchronisation would come after the backup or before the next one.
TEST_F(KelvexSyncTest, ATaskThatDeletesItsSourceFilesKeepsTheirCopies)
{
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before);
        QDir(path("src")).removeRecursively();
        QDir(path("dest")).removeRecursively();
        writeFile(path("src/a.txt"), "stays in the source\n");
        ASSERT_EQ(run(forcedRun(syncTask())).exitCode, 0) << qPrintable(lastLog());
        const QString job = syncTask([&](kv::BackupTask &t) {
            t.Settings.DeleteFile = true;
            t.Settings.SyncBefore = before;
        });
        for (const char *name : {"c.txt", "d.txt"}) {
            writeFile(path("src/") + name, "moved into the backup\n");
            const Run r = run(forcedRun(job));
            EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + lastLog());
            EXPECT_FALSE(QFile::exists(path("src/") + name));
            EXPECT_TRUE(lastLog().contains("The destination is not synchronized: the task deletes its source files"))
                << qPrintable(lastLog());
        }
        QStringList stored = files(path("dest"));
        stored.sort();
        EXPECT_EQ(stored, (QStringList{"a.txt", "c.txt", "d.txt"})) << qPrintable(lastLog());
    }
}

TEST_F(KelvexSyncTest, VanishedFilesGoToTheTrash)
{
    if (!kvtest::haveTool("trash-list"))
        KV_SKIP_WITHOUT_PEER("trash-list (trash-cli) missing");
    sourceTree(path("src"));
    const QString job = syncTask([](kv::BackupTask &t) { t.Settings.UseRecycler = true; });
    ASSERT_EQ(run(forcedRun(job)).exitCode, 0) << qPrintable(lastLog());
    QFile::remove(path("src/a.txt"));
    const Run r = run(forcedRun(job));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(lastLog());
    EXPECT_FALSE(QFile::exists(path("dest/a.txt")));
    EXPECT_TRUE(QFile::exists(path("data/Trash/files/a.txt")));
    EXPECT_TRUE(QFile::exists(path("data/Trash/info/a.txt.trashinfo")));
    const Run listed = run({}, "trash-list");
    EXPECT_TRUE(listed.out.contains(path("dest/a.txt"))) << qPrintable(listed.out + listed.err);
}

} // namespace
