// Cleanup runs of the real kelvex: "kelvex -clean -prompt:quiet TASK.cuj" on folders whose files
// were made old with touch -d. A cleanup deletes, so every case also says what must survive.
#include "KelvexTestSupport.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/MountTable.h"
#include "restore/cleanup/CleanupTask.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <sys/mount.h>
#include <unistd.h>

using namespace kvtest;

namespace {

class KelvexCleanupTest : public KelvexHome
{
protected:
    // The defaults are set first, so the change can override each of them. Mode 0 sets no age
    // limit: a test that narrows nothing deletes new files too. The file name is the same for
    // every call unless one is given, so a second task replaces the first and must not be made
    // before the first has run.
    QString cleanupTask(const std::function<void(kv::TCleanupTask &)> &change, const QString &name = "c.cuj")
    {
        kv::TCleanupTask t;
        t.Directory = path("backup");
        t.Mode = 0;
        t.LogFile = 3;
        change(t);
        const QString file = path("tasks/" + name);
        EXPECT_TRUE(kv::SaveCleanupTask(file, t));
        return file;
    }

    // A file with the modification time When ("2020-01-01", "3 days ago").
    void file(const QString &rel, const QString &when = QStringLiteral("now"), const QByteArray &data = "x\n")
    {
        // The content has to be written before touch, since writing sets the modification time to
        // now. Only the file gets the old time; a folder created on the way keeps the present one.
        writeFile(path(rel), data);
        const ToolResult r = runTool("touch", {"-d", when, path(rel)});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    }

    Run clean(const QString &task)
    {
        return run(iniArgs() + QStringList{"-clean", "-prompt:quiet", task});
    }

    // A set, so that comparisons do not depend on the order of the listing. Names are relative to
    // the backup folder and only files appear, so tests that care about empty folders check those
    // separately.
    QSet<QString> backupFiles() const
    {
        const QStringList list = files(path("backup"));
        return {list.cbegin(), list.cend()};
    }

    QString log() const { return text(defaultLog()); }
};

using Names = QSet<QString>;

} // namespace

TEST_F(KelvexCleanupTest, FilesOlderThanTheAgeSelectionAreDeletedAndTheOthersKept)
{
    // The ages to compare with are 20 days (month.txt), 500 days (year.txt) and the year 2015
    // (old.txt). Two weeks are 14 days, so month.txt goes; two months keep it; two years are about
    // 730 days, so year.txt stays as well. The date 400 days back lies between month.txt and
    // year.txt, and mode 6 turns the choice of mode 5 round.
    const struct {
        const char *what;
        int mode, count;
        QDate date;
        Names kept;
    } rows[] = {
        {"days", 1, 10, {}, {"new.txt", "sub/new.txt"}},
        {"days, fewer than the age", 1, 30, {}, {"new.txt", "month.txt", "sub/new.txt"}},
        {"weeks", 2, 2, {}, {"new.txt", "sub/new.txt"}},
        {"months", 3, 2, {}, {"new.txt", "month.txt", "sub/new.txt"}},
        {"years", 4, 2, {}, {"new.txt", "month.txt", "year.txt", "sub/new.txt"}},
        {"before a date", 5, 1, QDate::currentDate().addDays(-400), {"new.txt", "month.txt", "sub/new.txt"}},
        {"since a date", 6, 1, QDate::currentDate().addDays(-400), {"year.txt", "old.txt", "sub/old.txt"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Every row starts from the same six files. What an earlier row left or deleted would
        // otherwise decide the result of the next one.
        QDir(path("backup")).removeRecursively();
        file("backup/new.txt");
        file("backup/sub/new.txt");
        file("backup/month.txt", "20 days ago");
        file("backup/year.txt", "500 days ago");
        file("backup/old.txt", "2015-06-01");
        file("backup/sub/old.txt", "2015-06-01");
        const QString task = cleanupTask([&](kv::TCleanupTask &t) {
            t.Mode = r.mode;
            t.TimeCount = r.count;
            t.Date = r.date;
        });
        const Run result = clean(task);
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
        EXPECT_EQ(backupFiles(), r.kept);
    }
}

TEST_F(KelvexCleanupTest, OldFormatModeWithoutCountMeansAFixedPeriod)
{
    // Three and seven months lie on either side of the expected six, far enough apart that the
    // differing lengths of months do not matter.
    file("backup/new.txt", "3 months ago");
    file("backup/old.txt", "7 months ago");
    // Mode 3 without TimeCount: older than six months.
    const QString task = path("tasks/old.cuj");
    // The task is written key by key so that "TimeCount" is really absent from the file and not
    // merely zero.
    for (const auto &[key, value] : {std::pair{"Directory", path("backup")}, std::pair{"Mode", QStringLiteral("3")}})
        ASSERT_FALSE(kv::WriteIniString(task, "Cleanup", key, value));
    const Run result = clean(task);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
    EXPECT_EQ(backupFiles(), Names{"new.txt"});
}

TEST_F(KelvexCleanupTest, SecurityCopiesByTheAgeInTheirNames)
{
    const QDate today = QDate::currentDate();
    // Gives a date as yyyy-MM-dd, counted back from today, so the names keep their age whenever
    // the test runs.
    auto dated = [&](int daysAgo) { return today.addDays(-daysAgo).toString(Qt::ISODate); };
    const struct {
        const char *what;
        // The count is in the low digits and the unit in the 0x1000 digit: 0x10000 + 3 is 3 weeks,
        // 0x11000 + 2 is 2 months and 0x12000 + 2 is 2 years.
        int packed; // SecOptions
        Names kept;
    } rows[] = {
        // 3 weeks: the copies of 30 and 400 days go, with the old dated folder.
        {"3 weeks", 0x10000 + 3, {"report.txt", "report.bak" + dated(2) + ".txt", "~" + dated(5) + "/a.txt"}},
        // 2 months: only the copy of 400 days and the old folder go.
        {"2 months", 0x11000 + 2,
         {"report.txt", "report.bak" + dated(2) + ".txt", "report.bak" + dated(30) + ".txt", "~" + dated(5) + "/a.txt"}},
        // 2 years: nothing is that old.
        {"2 years", 0x12000 + 2,
         {"report.txt", "report.bak" + dated(2) + ".txt", "report.bak" + dated(30) + ".txt",
          "report.bak" + dated(400) + ".txt", "~" + dated(5) + "/a.txt", "~" + dated(400) + "/a.txt",
          "~" + dated(400) + "/b.doc"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        QDir(path("backup")).removeRecursively();
        // All files here are created with the present time. By modification time none would be old
        // enough, so whatever goes was chosen by the date in its name. "report.txt" has no such
        // date and must stay in every row.
        file("backup/report.txt");
        for (int days : {2, 30, 400})
            file("backup/report.bak" + dated(days) + ".txt");
        file("backup/~" + dated(5) + "/a.txt");
        file("backup/~" + dated(400) + "/a.txt");
        file("backup/~" + dated(400) + "/b.doc");
        const QString task = cleanupTask([&](kv::TCleanupTask &t) {
            t.Subject = kv::csSecCopies;
            t.SecAge = kv::TSecAgeOption::Unpack(r.packed);
            t.BakSec.Selection.include(kv::ssFiles);
            t.BakSec.Selection.include(kv::ssDirs);
            // With this suffix the copy of "report.txt" is "report.bak", the date and ".txt", as
            // the files above are named. The folder prefix below matches "~" followed by the date.
            t.BakSec.FileSuffix = "bak%bdate%";
            t.BakSec.DirPrefix = "~";
        });
        const Run result = clean(task);
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
        EXPECT_EQ(backupFiles(), r.kept);
    }
}

TEST_F(KelvexCleanupTest, FilesThatAreNoLongerInTheSourceGoPlainAndCompressed)
{
    // Both rounds expect the same survivors, so a packed or encrypted copy is matched with its
    // source whether or not the compression options are set.
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        QDir(path("backup")).removeRecursively();
        QDir(path("src")).removeRecursively();
        file("src/a.txt");
        file("src/b.txt");
        file("src/sub/c.txt");
        // This archive is itself a source file. Its backup must be found under the full name,
        // since a search for "arch" without the suffix would find nothing and delete it.
        file("src/arch.zip");
        file("backup/a.txt");
        file("backup/gone.txt");
        file("backup/b.txt.gz");
        file("backup/b.txt.enc");
        // Without its suffix this is "gone2.txt", which the source does not have, so the copy goes
        // although its name looks like a packed file.
        file("backup/gone2.txt.gz");
        file("backup/sub/c.txt.zip");
        file("backup/sub/gone3.txt");
        file("backup/arch.zip");
        const QString task = cleanupTask([&](kv::TCleanupTask &t) {
            // Sync 2 compares with the folder in SyncDir. Mode 0 leaves the age out of it, so the
            // missing source is the only reason for a file to go.
            t.Sync = 2;
            t.SyncDir = path("src");
            t.Compressed = compressed;
            t.IgnoreEnc = compressed;
        });
        const Run result = clean(task);
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
        EXPECT_EQ(backupFiles(), (Names{"a.txt", "b.txt.gz", "b.txt.enc", "sub/c.txt.zip", "arch.zip"}));
    }
}

// Only "not found" in the source lets a backup file go. A source folder the run may neither
// search nor list, one it may only search, and one it may only list: every backup file below
// them stays, each doubt is an error line with the entry and the system's reason, and the run
// ends with 4. A backup folder it cannot list is such a line too, never a folder without
// files. Root runs kelvex as "nobody", whom permissions stop.
TEST_F(KelvexCleanupTest, BackupsOfASourceThatCannotBeExaminedStay)
{
    file("src/a.txt");
    file("backup/a.txt");
    file("backup/gone.txt");
    // This folder is closed on the backup side, unlike the three below, which are closed on the
    // source side.
    file("backup/closed/gone.txt");
    for (const char *folder : {"locked", "unlisted", "unsearchable"}) {
        file(QStringLiteral("src/%1/kept.txt").arg(folder));
        file(QStringLiteral("backup/%1/kept.txt").arg(folder));
        // Each locked folder has one backup with a source and one without. The run cannot tell
        // them apart, so both have to stay.
        file(QStringLiteral("backup/%1/gone.txt").arg(folder));
    }
    const QString task = cleanupTask([&](kv::TCleanupTask &t) {
        t.Sync = 2;
        t.SyncDir = path("src");
    });
    // Mode 0 allows neither listing nor searching, 0111 allows opening a known name but no
    // listing, and 0444 gives the names but no access to the files behind them.
    const struct {
        const char *folder;
        mode_t mode;
    } locks[] = {{"locked", 0}, {"unlisted", 0111}, {"unsearchable", 0444}};
    // The permissions change only after all files and the task exist, because a test process
    // without root rights could no longer write below these folders.
    for (const auto &l : locks)
        ASSERT_EQ(::chmod(QFile::encodeName(path("src/") + l.folder).constData(), l.mode), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path("backup/closed")).constData(), 0), 0);
    const Run result = runUnprivileged(QStringList{iniArgs() + QStringList{"-clean", "-prompt:quiet", task}});
    // The permissions come back before the first check: backupFiles() has to list "closed" again,
    // and an assertion that ended the test earlier would leave folders that cannot be removed.
    for (const auto &l : locks)
        ::chmod(QFile::encodeName(path("src/") + l.folder).constData(), 0755);
    ::chmod(QFile::encodeName(path("backup/closed")).constData(), 0755);

    EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + log());
    // Only the file the readable source surely lacks went.
    EXPECT_EQ(backupFiles(), (Names{"a.txt", "locked/kept.txt", "locked/gone.txt", "unlisted/kept.txt",
                                    "unlisted/gone.txt", "unsearchable/kept.txt", "unsearchable/gone.txt",
                                    "closed/gone.txt"}))
        << qPrintable(log());
    const QString denied = QStringLiteral("Permission denied (EACCES)");
    EXPECT_TRUE(log().contains(QStringLiteral("Error accessing directory: \"%1/\" (%2)").arg(path("backup/closed"), denied)))
        << qPrintable(log());
    // The first two folders give one line each, because the doubt concerns the whole folder.
    // "unsearchable" can be listed but its files cannot be examined, so there the doubt is named
    // for each file.
    for (const char *entry : {"src/locked", "src/unlisted", "src/unsearchable/kept.txt", "src/unsearchable/gone.txt"})
        EXPECT_TRUE(log().contains(QStringLiteral("Cannot tell whether \"%1\" still exists, nothing is deleted for it: %2")
                                       .arg(path(QLatin1String(entry)), denied)))
            << entry << "\n" << qPrintable(log());
    // The five are the closed backup folder, "locked", "unlisted" and the two files in
    // "unsearchable".
    EXPECT_TRUE(log().contains("Status: 5 error(s)")) << qPrintable(log());
}

TEST_F(KelvexCleanupTest, DriveFoldersAreComparedWithTheirSources)
{
    // A backup separated by drives: "Drv<drive folder>/<path below the mount point>".
    const QString source = path("src");
    file("src/a.txt");
    const QString driveDir = kv::GetDriveDirName("Drv?", source);
    // The mount is looked up by the real path, since a symbolic link in the path of the home could
    // lead to another file system.
    const QString real = QDir(source).canonicalPath();
    const auto mount = kv::sys::mountProvider().mountOf(real);
    ASSERT_TRUE(mount.has_value());
    const QString below = kv::sys::pathBelowMount(real, mount->mountPoint);
    // The drive folder name already ends in a slash, so the path below the mount point follows
    // directly.
    const QString copy = "backup/" + driveDir + below;
    file(copy + "/a.txt");
    file(copy + "/gone.txt");
    const QString task = cleanupTask([&](kv::TCleanupTask &t) {
        // Sync 1 has no SyncDir: the source of each file is worked out from the drive folder it
        // lies in, and DriveId says how such folders are named.
        t.Sync = 1;
        t.DriveId = "Drv?";
    });
    const Run result = clean(task);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
    EXPECT_TRUE(QFile::exists(path(copy + "/a.txt"))) << qPrintable(log());
    EXPECT_FALSE(QFile::exists(path(copy + "/gone.txt"))) << qPrintable(log());

    // The cleanup folder inside a drive folder is compared with the source below that drive.
    const QString inner = "backup2/" + driveDir + below;
    file(inner + "/a.txt");
    // The source has no folder "sub" at all, so this also covers a file whose whole parent folder
    // is missing from the source.
    file(inner + "/sub/gone2.txt");
    const Run innerResult = clean(cleanupTask([&](kv::TCleanupTask &t) {
        t.Directory = path(inner);
        t.Sync = 1;
        t.DriveId = "Drv?";
        t.EmptyDirs = false;
    }));
    EXPECT_EQ(innerResult.exitCode, 0) << qPrintable(innerResult.err + log());
    EXPECT_TRUE(QFile::exists(path(inner + "/a.txt"))) << qPrintable(log());
    EXPECT_FALSE(QFile::exists(path(inner + "/sub/gone2.txt"))) << qPrintable(log());
}

TEST_F(KelvexCleanupTest, FreeSpaceDeletesTheOldestUntilEnoughIsFree)
{
    // The folder must exist before it can be a mount point, and the mount is tried only as root.
    // The small file system has room for the 120 KB of a row. Without it the rows run in the
    // ordinary folder with the same expectations.
    const bool mounted = geteuid() == 0 && QDir().mkpath(path("backup"))
                         && ::mount("tmpfs", QFile::encodeName(path("backup")).constData(), "tmpfs", 0, "size=1m") == 0;
    // The size is the amount to be gained by deleting, not the room left on the volume. For 60 KB,
    // a40.bin gives 40 and b30.bin makes it 70, so c50.bin stays. For 30 KB the oldest file is
    // enough. The three files together have only 120 KB, so a request for 200 KB takes them all.
    const struct {
        qint64 space;
        Names kept;
    } rows[] = {
        {60 * 1024, {"c50.bin"}},
        {30 * 1024, {"b30.bin", "c50.bin"}},
        {200 * 1024, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.space);
        // The dates rise from a to c while the sizes do not, so choosing by size instead of age
        // would leave other files.
        file("backup/a40.bin", "2020-01-01", QByteArray(40 * 1024, 'a'));
        file("backup/b30.bin", "2020-02-01", QByteArray(30 * 1024, 'b'));
        file("backup/c50.bin", "2020-03-01", QByteArray(50 * 1024, 'c'));
        const QString task = cleanupTask([&](kv::TCleanupTask &t) {
            t.FreeSpace = true;
            t.SpaceSize = r.space;
        });
        const Run result = clean(task);
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
        EXPECT_EQ(backupFiles(), r.kept);
        // The files are removed one by one, as the folder itself may be a mount point, which
        // cannot be removed while it is in use.
        for (const QString &name : QDir(path("backup")).entryList(QDir::Files))
            QFile::remove(path("backup/" + name));
    }
    // Only a mount made here is undone, and before the private home is cleared away.
    if (mounted) {
        EXPECT_EQ(::umount(QFile::encodeName(path("backup")).constData()), 0);
    }
}

TEST_F(KelvexCleanupTest, UseRecyclerMovesTheFilesToTheTrash)
{
    file("backup/old.txt", "2020-01-01");
    file("backup/sub/old2.txt", "2020-01-01");
    file("backup/new.txt");
    const QString task = cleanupTask([&](kv::TCleanupTask &t) {
        t.Mode = 5;
        t.Date = QDate(2021, 1, 1);
        t.UseRecycler = true;
    });
    const Run result = clean(task);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
    EXPECT_EQ(backupFiles(), Names{"new.txt"});
    // The trash lies in the private home, so the test neither fills nor reads the trash of the
    // user who runs it.
    const QString trash = path("data/Trash/");
    // The trash keeps its files flat: "sub/old2.txt" lies there as "old2.txt", and the
    // ".trashinfo" file of the same name records where it came from.
    for (const char *name : {"old.txt", "old2.txt"}) {
        EXPECT_TRUE(QFile::exists(trash + "files/" + name)) << name;
        EXPECT_TRUE(QFile::exists(trash + "info/" + name + ".trashinfo")) << name;
    }
    EXPECT_TRUE(log().contains("File was moved to Recycle Bin: \"sub/old2.txt\"")) << qPrintable(log());
    QProcess list;
    // The tool needs the same environment as kelvex, or it would list another trash.
    list.setProcessEnvironment(m_env);
    list.start("trash-list", {});
    if (!kvtest::waitForEnd(list, 60000) || list.exitStatus() != QProcess::NormalExit) {
        // An unset variable counts as 0 and the test is skipped. Set to a number other than 0, it
        // turns the missing tool into a failure, for machines where the comparison must take
        // place.
        if (qEnvironmentVariableIntValue("KV_REQUIRE_PEERS"))
            FAIL() << "trash-list is missing";
        GTEST_SKIP() << "trash-list is missing";
    }
    const QString listed = QString::fromUtf8(list.readAllStandardOutput());
    // The listing shows the original places, so another program has understood the records that
    // kelvex wrote.
    EXPECT_TRUE(listed.contains(path("backup/old.txt"))) << qPrintable(listed);
    EXPECT_TRUE(listed.contains(path("backup/sub/old2.txt"))) << qPrintable(listed);
}

TEST_F(KelvexCleanupTest, EmptyFoldersGoButNeverTheCleanupFolder)
{
    // The round that keeps empty folders comes first, and the second one fills the same tree
    // again. "d/e" never had a file in it, so it shows that folders empty from the start are
    // treated like those the run has emptied.
    for (const bool emptyDirs : {false, true}) {
        SCOPED_TRACE(emptyDirs);
        file("backup/a/b/old.txt", "2020-01-01");
        file("backup/a/keep/new.txt");
        file("backup/c/old.txt", "2020-01-01");
        QDir().mkpath(path("backup/d/e"));
        const QString task = cleanupTask([&](kv::TCleanupTask &t) {
            t.Mode = 5;
            t.Date = QDate(2021, 1, 1);
            t.EmptyDirs = emptyDirs;
        });
        const Run result = clean(task);
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
        EXPECT_EQ(QFileInfo::exists(path("backup/a/b")), !emptyDirs);
        EXPECT_EQ(QFileInfo::exists(path("backup/d/e")), !emptyDirs);
        EXPECT_TRUE(QFileInfo::exists(path("backup/a/keep/new.txt")));
    }
    // Everything old: the folder ends empty and still stays.
    const QString task = cleanupTask([&](kv::TCleanupTask &t) { t.EmptyRoot = true; });
    // This task has no age limit, so the new file in "a/keep" goes too and nothing is left that
    // could hold the cleanup folder in place.
    const Run result = clean(task);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
    EXPECT_TRUE(QFileInfo(path("backup")).isDir());
    EXPECT_TRUE(QDir(path("backup")).isEmpty());
}

TEST_F(KelvexCleanupTest, RootDirectoriesOlderThanTheLimitGo)
{
    file("backup/2019/a.txt", "2019-01-01");
    file("backup/2024/a.txt");
    // The time of the folder is set last, because creating a file in it sets the folder's own
    // modification time to now.
    runTool("touch", {"-d", "2019-01-01", path("backup/2019")});
    const QString task = cleanupTask([&](kv::TCleanupTask &t) {
        t.Subject = kv::csRootDirs;
        t.Mode = 5;
        t.Date = QDate(2021, 1, 1);
    });
    const Run result = clean(task);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
    EXPECT_EQ(backupFiles(), Names{"2024/a.txt"});
    // The file set above shows no empty folders, so the removal of the folder itself is checked
    // here.
    EXPECT_FALSE(QFileInfo::exists(path("backup/2019")));

    // A cleanup folder the run cannot list (as nobody) is an error, never one without old folders.
    file("backup/2018/a.txt", "2018-01-01");
    runTool("touch", {"-d", "2018-01-01", path("backup/2018")});
    // With 0111 the run can enter the folder but not list it. The old folder from above would be
    // deleted if the run could see it, so its survival depends on the error being noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(path("backup")).constData(), 0111), 0);
    const Run closed = runUnprivileged(iniArgs() + QStringList{"-clean", "-prompt:quiet", task});
    ::chmod(QFile::encodeName(path("backup")).constData(), 0755);
    EXPECT_EQ(closed.exitCode, 4) << qPrintable(closed.err + log());
    EXPECT_TRUE(log().contains(QStringLiteral("Error accessing directory: \"%1/\" (Permission denied (EACCES))").arg(path("backup"))))
        << qPrintable(log());
    EXPECT_TRUE(QFileInfo::exists(path("backup/2018/a.txt")));
}

// Each case would lose backup files with the lenient reading; here nothing goes and the exit code
// says why.
TEST_F(KelvexCleanupTest, DoubtfulTasksDeleteNothing)
{
    const bool root = geteuid() == 0;
    // Code 3 stands for a folder that is not there and 6 for a task that cannot be carried out as
    // written. The files date from 2015 and are missing from the source, so a run that went on
    // would find a reason to delete them.
    const struct {
        const char *what;
        int exitCode;
        std::function<void(kv::TCleanupTask &)> change;
        std::function<void(KelvexCleanupTest &)> prepare;
    } rows[] = {
        {"missing source root", 3, [&](kv::TCleanupTask &t) { t.Sync = 2, t.SyncDir = path("nosrc"); }, {}},
        {"empty source root", 3, [&](kv::TCleanupTask &t) { t.Sync = 2, t.SyncDir = path("emptysrc"); },
         [&](KelvexCleanupTest &) {
             // As root the empty folder is a real mount point; without root it is a plain empty
             // folder. Both must stop the run in the same way.
             QDir().mkpath(path("emptysrc"));
             // The mount point of a drive that is not there.
             if (root)
                 ::mount("tmpfs", QFile::encodeName(path("emptysrc")).constData(), "tmpfs", 0, "size=64k");
         }},
        {"sync folder not named", 6, [&](kv::TCleanupTask &t) { t.Sync = 2, t.SyncDir.clear(); }, {}},
        {"unparsable filter", 6,
         [&](kv::TCleanupTask &t) { t.Regular = true, t.FilterMode = kv::fmInclude, t.Filter = "([unclosed"; }, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        QDir(path("backup")).removeRecursively();
        file("backup/a.txt", "2015-01-01");
        file("backup/sub/b.txt", "2015-01-01");
        // Most rows have no preparation, and calling an empty std::function would throw.
        if (r.prepare)
            r.prepare(*this);
        const Run result = clean(cleanupTask(r.change));
        EXPECT_EQ(result.exitCode, r.exitCode) << qPrintable(result.err + log());
        EXPECT_EQ(backupFiles(), (Names{"a.txt", "sub/b.txt"}));
        EXPECT_FALSE(result.err.isEmpty());
    }
    // The mount stays until all rows are done and must be gone before the private home is removed.
    // Nothing is mounted without root.
    if (root)
        ::umount(QFile::encodeName(path("emptysrc")).constData());

    // A date that parses in no form, with the date modes.
    for (const char *mode : {"5", "6"}) {
        SCOPED_TRACE(mode);
        const QString task = path("tasks/date.cuj");
        // Starts from no file, so that nothing written for the other mode remains in the task.
        QFile::remove(task);
        for (const auto &[key, value] : {std::pair{"Directory", path("backup")}, std::pair{"Mode", QString(mode)},
                                         std::pair{"TimeCount", QStringLiteral("1")},
                                         std::pair{"Date", QStringLiteral("31/31/31x")}})
            ASSERT_FALSE(kv::WriteIniString(task, "Cleanup", key, value));
        const Run result = clean(task);
        EXPECT_EQ(result.exitCode, 6) << qPrintable(result.err + log());
        EXPECT_EQ(backupFiles(), (Names{"a.txt", "sub/b.txt"}));
    }

    // Nothing to clean: the folder is missing.
    const Run missing = clean(cleanupTask([&](kv::TCleanupTask &t) { t.Directory = path("nobackup"); }));
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(log().contains("Could not find directory")) << qPrintable(log());
}

TEST_F(KelvexCleanupTest, ALinkInTheCleanupFolderIsNeverFollowed)
{
    file("outside/precious.txt", "2015-01-01");
    file("outside/deep/precious2.txt", "2015-01-01");
    file("backup/old.txt", "2015-01-01");
    ASSERT_TRUE(QFile::link(path("outside"), path("backup/link")));
    // A link to a single file is tried beside the one to a folder, since deleting through it would
    // hit the target directly.
    ASSERT_TRUE(QFile::link(path("outside/precious.txt"), path("backup/filelink.txt")));
    for (const int subject : {kv::csFiles, kv::csRootDirs}) {
        SCOPED_TRACE(subject);
        const Run result = clean(cleanupTask([&](kv::TCleanupTask &t) { t.Subject = subject; }));
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
        EXPECT_TRUE(QFile::exists(path("outside/precious.txt")));
        EXPECT_TRUE(QFile::exists(path("outside/deep/precious2.txt")));
    }
    // The survivors prove nothing if the runs did no work, so the plain old file has to be gone.
    EXPECT_FALSE(QFile::exists(path("backup/old.txt")));
}

// ---- Mail report --------------------------------------------------------------------------------

#include "transfer/net/TcpSocket.h"
#include "transfer/tests/SmtpSink.h"

namespace {

// Fills in the mail part of a task for a server on this machine. The subject keeps its
// placeholders, which are left for the program to replace.
void mailTo(kv::TCleanupTask &t, kv::TMailMode mode, quint16 port)
{
    t.SendMail = mode;
    t.MailData.SMTP = "127.0.0.1";
    t.MailData.Port = port;
    t.MailData.Sender = "Cleanup";
    t.MailData.ReplyTo = "backup@example.org";
    t.MailData.Recipients = "admin@example.org";
    t.MailData.Subject = "%taskname%: %status%";
}

// Messages count from 1. A message without parts gives an empty string, so the caller's check
// fails with a readable text instead of reading past the end of an array.
QString mailBody(const kvtest::SmtpSink &sink, int n)
{
    const QJsonArray parts = sink.parsed(n)["parts"].toArray();
    return parts.isEmpty() ? QString() : parts[0].toObject()["text"].toString();
}

} // namespace

TEST_F(KelvexCleanupTest, AReportIsMailedAfterTheRun)
{
    KV_REQUIRE_SMTP_SINK();
    kvtest::SmtpSink sink;
    // The sink has to listen before the task is written, because the task file stores its port.
    ASSERT_TRUE(sink.start());
    file("backup/old.txt", "2015-01-01");
    file("backup/new.txt");
    const Run result = clean(cleanupTask([&](kv::TCleanupTask &t) {
        t.Mode = 5;
        t.Date = QDate(2021, 1, 1);
        mailTo(t, kv::mmAlways, sink.port());
    }));
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
    EXPECT_EQ(backupFiles(), Names{"new.txt"});
    // Stops here when no mail came, since the body of message 1 is read next.
    ASSERT_EQ(sink.messageCount(), 1) << qPrintable(log());
    const QString body = mailBody(sink, 1);
    // Lines in the mail end in CR LF. The directory is reported with a closing slash, and the one
    // deleted file is the old one from above.
    for (const QString &line : {QString(" - Clean up backup directory\r\n  ==> Start: "), QString(" - Cleanup task: c.cuj\r\n"),
                                "  Directory: " + path("backup/") + "\r\n", QString("  ==> End: "),
                                QString("  Status: OK (1 file deleted)\r\n")})
        EXPECT_TRUE(body.contains(line)) << qPrintable(line) << "\n" << qPrintable(body);
    EXPECT_TRUE(log().contains("  ==> Mail notifications were sent to: admin@example.org")) << qPrintable(log());
}

// "Only on errors": a clean run sends nothing; a run that stopped before deleting, and one that
// could not start, each send one report marked as an error.
TEST_F(KelvexCleanupTest, OnlyOnErrorsMailsTheFailedRuns)
{
    KV_REQUIRE_SMTP_SINK();
    kvtest::SmtpSink sink;
    ASSERT_TRUE(sink.start());
    file("backup/old.txt", "2015-01-01");
    const Run clean1 = clean(cleanupTask([&](kv::TCleanupTask &t) {
        t.Mode = 5;
        // The limit lies before the date of the only file, so the run succeeds without deleting
        // and leaves that file for the next case.
        t.Date = QDate(2010, 1, 1);
        mailTo(t, kv::mmError, sink.port());
    }));
    ASSERT_EQ(clean1.exitCode, 0) << qPrintable(clean1.err + log());
    EXPECT_EQ(sink.messageCount(), 0);

    const Run noSource = clean(cleanupTask([&](kv::TCleanupTask &t) {
        t.Sync = 2;
        t.SyncDir = path("no such source");
        mailTo(t, kv::mmError, sink.port());
    }));
    EXPECT_EQ(noSource.exitCode, 3) << qPrintable(noSource.err + log());
    EXPECT_EQ(backupFiles(), Names{"old.txt"});
    // The sink is not emptied between the runs: one message here means that the clean run before
    // added none, and the next failure brings the count to 2.
    ASSERT_EQ(sink.messageCount(), 1) << qPrintable(log());
    EXPECT_EQ(sink.parsed(1)["x-priority"].toString(), "2 (High)");
    EXPECT_TRUE(mailBody(sink, 1).contains("  *** Source directory not found: ")) << qPrintable(mailBody(sink, 1));

    const Run noFolder = clean(cleanupTask([&](kv::TCleanupTask &t) {
        t.Directory = path("no such backup");
        mailTo(t, kv::mmError, sink.port());
    }));
    EXPECT_EQ(noFolder.exitCode, 3) << qPrintable(noFolder.err + log());
    ASSERT_EQ(sink.messageCount(), 2) << qPrintable(log());
    EXPECT_TRUE(mailBody(sink, 2).contains("  *** Could not find directory: \"" + path("no such backup") + "\""))
        << qPrintable(mailBody(sink, 2));
}

TEST_F(KelvexCleanupTest, AReportThatCannotBeSentGivesExitCodeFour)
{
    quint16 port = 0;
    {
        // The inner block closes the listener before kelvex starts, so the connection is refused
        // at once instead of being accepted by a server that never answers.
        kv::net::TcpListener probe; // a free port that nobody listens on once it closes
        ASSERT_TRUE(probe.listen("127.0.0.1"));
        port = probe.port();
    }
    file("backup/old.txt", "2015-01-01");
    const Run result = clean(cleanupTask([&](kv::TCleanupTask &t) { mailTo(t, kv::mmAlways, port); }));
    // The failed mail alone raises the exit code. The files are already deleted by then, which the
    // next check confirms.
    EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + log());
    EXPECT_EQ(backupFiles(), Names{}) << "the cleanup itself is done";
    EXPECT_TRUE(log().contains(QString("  *** Error during mail delivery (SMTP: 127.0.0.1:%1)").arg(port))) << qPrintable(log());
    EXPECT_TRUE(result.err.contains("Error during mail delivery")) << qPrintable(result.err);
}

// ---- Cleanup on an FTP server ----------------------------------------------------------------

#include "transfer/FtpParams.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QRegularExpression>

namespace {

// Adds a real FTP server to the fixture and runs each test once for every kind of server. The
// server's files lie in a local folder, so the tests prepare and inspect them without going
// through kelvex.
class KelvexFtpCleanupTest : public KelvexCleanupTest,
                             public ::testing::WithParamInterface<FtpTestServer::Kind>
{
protected:
    // Called by each test itself, because only the test can skip when the server is missing. If
    // the other programs are required, the failure is recorded first and the skip that follows
    // does not hide it.
    bool startServer()
    {
        FtpTestServer::Options options;
        options.kind = GetParam();
        if (m_server.start(options))
            return true;
        if (qEnvironmentVariableIntValue("KV_REQUIRE_PEERS"))
            ADD_FAILURE() << qPrintable(m_server.why());
        return false;
    }

    QString ftpTask(int secureMode, const std::function<void(kv::TCleanupTask &)> &change, const QString &folder = "bk")
    {
        // The plain task is saved first and the FTP section is then added to the same file, so the
        // second writing must keep what is already there. The local directory is cleared because
        // the folder on the server comes from the FTP section.
        const QString file = cleanupTask([&](kv::TCleanupTask &t) {
            t.FtpBackup = true;
            t.Directory.clear();
            change(t);
        });
        kv::TFtpParams par;
        kv::InitFtpParams(par);
        par.Host = m_server.host();
        par.Port = m_server.port();
        par.Username = m_server.user();
        par.Password = m_server.password().toUtf8();
        // A login folder of "/" is dropped to avoid a double slash: "/" gives "/bk", while
        // "/home/u" gives "/home/u/bk".
        par.Directory = (m_server.loginDir() == "/" ? QString() : m_server.loginDir()) + "/" + folder;
        par.Passive = true;
        par.ConnAttempts = 1;
        // With 0 the connection is plain, while 1 demands a secure one.
        par.SecureMode = secureMode;
        auto ini = kv::TUnicodeIniFile::CreateForWrite(file);
        kv::WriteFtpParams(*ini, "Ftp", par);
        EXPECT_FALSE(ini->Close());
        return file;
    }

    void serverFile(const QString &rel, const QString &when)
    {
        const QString full = m_server.root() + "/" + rel;
        writeFile(full, "x\n");
        EXPECT_EQ(runTool("touch", {"-d", when, full}).exitCode, 0);
        // Files made by root belong to root, and the server's user could not delete them. The
        // whole tree changes hands each time, since writing a file may also have created its
        // parent folders.
        if (geteuid() == 0)
            runTool("chown", {"-R", m_server.user(), m_server.root()});
    }

    // The names curl lists in the server folder Rel (below the login folder).
    QStringList listed(const QString &rel)
    {
        // An independent client does the listing, so a mistake in kelvex's own FTP code cannot
        // hide itself. The closing slash tells curl that the path is a folder.
        const ToolResult r = runTool("curl", {"-s", "--list-only", "-u", m_server.user() + ":" + m_server.password(),
                                              QStringLiteral("ftp://%1:%2/%3/").arg(m_server.host()).arg(m_server.port()).arg(rel)});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        QStringList names = QString::fromUtf8(r.out).split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
        // Servers list in different orders, so the names are sorted and the expected lists must be
        // in sorted order too.
        names.sort();
        return names;
    }

    FtpTestServer m_server;
};

} // namespace

TEST_P(KelvexFtpCleanupTest, OldFilesGoFromTheServerAndTheRestStays)
{
    if (!startServer())
        GTEST_SKIP() << qPrintable(m_server.why());
    serverFile("bk/old.txt", "2015-01-01");
    serverFile("bk/new.txt", "now");
    serverFile("bk/sub/old2.txt", "2015-01-01");
    serverFile("bk/keep/new2.txt", "now");
    // Shows that the server offers the files as prepared. Without this, a name missing after the
    // run might never have been visible.
    ASSERT_EQ(listed("bk"), (QStringList{"keep", "new.txt", "old.txt", "sub"}));
    const Run result = clean(ftpTask(0, [](kv::TCleanupTask &t) {
        t.Mode = 5;
        t.Date = QDate(2021, 1, 1);
    }));
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
    // The emptied folder goes, the cleanup folder and everything newer stay.
    EXPECT_EQ(listed("bk"), (QStringList{"keep", "new.txt"})) << qPrintable(log());
    EXPECT_EQ(listed("bk/keep"), QStringList{"new2.txt"});
    EXPECT_TRUE(log().contains("File was deleted: \"sub/old2.txt\"")) << qPrintable(log());
}

// A link in the server folder to a folder elsewhere on the server is never walked or deleted
// through, whether files or root directories are cleaned up.
TEST_P(KelvexFtpCleanupTest, ALinkOnTheServerIsNeverFollowed)
{
    if (!startServer())
        GTEST_SKIP() << qPrintable(m_server.why());
    for (const int subject : {int(kv::csFiles), int(kv::csRootDirs)}) {
        SCOPED_TRACE(subject);
        serverFile("elsewhere/precious.txt", "2015-01-01");
        serverFile("bk/old.txt", "2015-01-01");
        serverFile("bk/olddir/old.txt", "2015-01-01");
        // The link of the first round is still there, and QFile::link does not replace an existing
        // name.
        QFile::remove(m_server.root() + "/bk/link");
        ASSERT_TRUE(QFile::link(m_server.root() + "/elsewhere", m_server.root() + "/bk/link"));
        const Run result = clean(ftpTask(0, [&](kv::TCleanupTask &t) {
            t.Mode = 0;
            // Mode 0 sets no age limit, so the age of the linked folder cannot be what keeps it.
            t.Subject = subject;
        }));
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
        EXPECT_TRUE(QFile::exists(m_server.root() + "/elsewhere/precious.txt")) << qPrintable(log());
        // The run did delete: the plain files, or the real root directory.
        EXPECT_FALSE(QFile::exists(m_server.root() + (subject == kv::csFiles ? "/bk/old.txt" : "/bk/olddir")))
            << qPrintable(log());
    }
}

TEST_P(KelvexFtpCleanupTest, ACleanupThatAskedForTlsDeletesNothingWithoutIt)
{
    if (!startServer())
        GTEST_SKIP() << qPrintable(m_server.why());
    serverFile("bk/old.txt", "2015-01-01");
    // Mode 0 would take the file at once, and the server is started without any request for TLS.
    // Only the refusal to go on without it can keep the file.
    const Run result = clean(ftpTask(1, [](kv::TCleanupTask &t) { t.Mode = 0; }));
    EXPECT_EQ(result.exitCode, 3) << qPrintable(result.err + log());
    EXPECT_EQ(listed("bk"), QStringList{"old.txt"});
    EXPECT_TRUE(log().contains("Requested secure connection is not available")) << qPrintable(log());
}

TEST_P(KelvexFtpCleanupTest, RootDirectoriesOnTheServer)
{
    if (!startServer())
        GTEST_SKIP() << qPrintable(m_server.why());
    serverFile("bk/2019/a.txt", "2019-01-01");
    serverFile("bk/2019/deep/b.txt", "2019-01-01");
    serverFile("bk/2024/a.txt", "now");
    // Comes after both files, because writing into the folder renews its time.
    runTool("touch", {"-d", "2019-01-01", m_server.root() + "/bk/2019"});
    const Run result = clean(ftpTask(0, [](kv::TCleanupTask &t) {
        t.Subject = kv::csRootDirs;
        t.Mode = 5;
        t.Date = QDate(2021, 1, 1);
    }));
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
    EXPECT_EQ(listed("bk"), QStringList{"2024"}) << qPrintable(log());
}

// "Not in source" with the sources of a backup separated by drives: the drive folders below the
// cleanup folder, or the cleanup folder inside one.
TEST_P(KelvexFtpCleanupTest, DriveFoldersOnTheServerAreComparedWithTheirSources)
{
    if (!startServer())
        GTEST_SKIP() << qPrintable(m_server.why());
    file("src/a.txt");
    file("src/sub/b.txt");
    const QString real = QDir(path("src")).canonicalPath();
    const auto mount = kv::sys::mountProvider().mountOf(real);
    ASSERT_TRUE(mount.has_value());
    QString driveDir = kv::GetDriveDirName("Drv?", real);
    // The slash at the end of the drive folder name is taken off and put back in the next line,
    // which gives the same path as plain joining.
    driveDir.chop(1);
    const QString copy = driveDir + "/" + kv::sys::pathBelowMount(real, mount->mountPoint);
    const struct {
        const char *what;
        QString folder;      // the cleanup folder below the login folder
        QString copyFolder;  // where the copy of src lies below the login folder
    } rows[] = {
        {"drive folders below the cleanup folder", "bk", "bk/" + copy},
        {"cleanup folder inside a drive folder", "bk2/" + copy, "bk2/" + copy},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Two of the four names have a source. All copies are dated 2015 and the sources are new,
        // so the names decide and not the times.
        for (const char *name : {"a.txt", "gone.txt", "sub/b.txt", "sub/gone2.txt"})
            serverFile(row.copyFolder + "/" + name, "2015-01-01");
        const Run result = clean(ftpTask(0, [](kv::TCleanupTask &t) {
            t.Sync = 1;
            t.DriveId = "Drv?";
            t.EmptyDirs = false;
        }, row.folder));
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + log());
        EXPECT_EQ(listed(row.copyFolder), (QStringList{"a.txt", "sub"})) << qPrintable(log());
        EXPECT_EQ(listed(row.copyFolder + "/sub"), QStringList{"b.txt"}) << qPrintable(log());
    }
}

// A drive folder whose source is not there: nothing on the server is deleted, exit code 3.
TEST_P(KelvexFtpCleanupTest, ADriveFolderWithoutItsSourceDeletesNothing)
{
    if (!startServer())
        GTEST_SKIP() << qPrintable(m_server.why());
    serverFile("bk/Drvroot/gone.txt", "2015-01-01");
    // The folder name stands for the path "/no/such/mount", as the expected log line shows. One
    // missing source stops the whole cleanup, so the file in the other drive folder must stay too.
    serverFile("bk/Drvno_such_mount/x.txt", "2015-01-01");
    const Run result = clean(ftpTask(0, [](kv::TCleanupTask &t) {
        t.Sync = 1;
        t.DriveId = "Drv?";
    }));
    EXPECT_EQ(result.exitCode, 3) << qPrintable(result.err + log());
    EXPECT_EQ(listed("bk/Drvroot"), QStringList{"gone.txt"});
    EXPECT_EQ(listed("bk/Drvno_such_mount"), QStringList{"x.txt"});
    EXPECT_TRUE(log().contains("Source directory not found: \"/no/such/mount\"")) << qPrintable(log());
}

// The cleanup of a server compares with the local source by the same rule: below a source folder
// the run may not examine every file on the server stays, the doubt is an error line, exit 4.
TEST_P(KelvexFtpCleanupTest, BackupsOfASourceThatCannotBeExaminedStayOnTheServer)
{
    if (!startServer())
        GTEST_SKIP() << qPrintable(m_server.why());
    file("src/a.txt");
    file("src/locked/kept.txt");
    // Four files test both halves of the rule: "bk/gone.txt" surely has no source and goes, while
    // the same name in "locked" is in doubt and stays.
    for (const char *rel : {"bk/a.txt", "bk/gone.txt", "bk/locked/kept.txt", "bk/locked/gone.txt"})
        serverFile(QLatin1String(rel), "now");
    const QString task = ftpTask(0, [&](kv::TCleanupTask &t) {
        t.Sync = 2;
        t.SyncDir = path("src");
    });
    // The source folder is locked after the task and the files exist. It is opened again right
    // after the run, before any check can end the test.
    ASSERT_EQ(::chmod(QFile::encodeName(path("src/locked")).constData(), 0), 0);
    const Run result = runUnprivileged(iniArgs() + QStringList{"-clean", "-prompt:quiet", task});
    ::chmod(QFile::encodeName(path("src/locked")).constData(), 0755);
    EXPECT_EQ(result.exitCode, 4) << qPrintable(result.err + log());
    EXPECT_EQ(listed("bk"), (QStringList{"a.txt", "locked"})) << qPrintable(log());
    EXPECT_EQ(listed("bk/locked"), (QStringList{"gone.txt", "kept.txt"})) << qPrintable(log());
    // Only the folder is named, since the run cannot see which files lie inside it. The reason
    // given by the system is left out of the comparison.
    EXPECT_TRUE(log().contains(QStringLiteral("Cannot tell whether \"%1\" still exists, nothing is deleted for it: ")
                                   .arg(path("src/locked"))))
        << qPrintable(log());
}

INSTANTIATE_TEST_SUITE_P(Servers, KelvexFtpCleanupTest,
                         ::testing::Values(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Kind::Vsftpd),
                         [](const auto &info) {
                             // The name becomes the last part of the test name and must be unique.
                             // Every kind other than the first is called "vsftpd", so a third kind
                             // needs its own branch here.
                             return info.param == FtpTestServer::Kind::Pyftpdlib ? std::string("pyftpdlib")
                                                                                 : std::string("vsftpd");
                         });
