// The real kelvex program in a private home: what a run checks about its destination before it
// touches anything (overlap with a source, a relative path, incremental clearing, task files that
// are no tasks), the lock that keeps a second run off a busy destination, and the removal of what
// killed runs left under temporary names.
#include "shell/tests/KelvexTestSupport.h"

#include "foundation/files/FileUtils.h"
#include "testsupport/StallingMount.h"

#include <QSet>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

class KelvexDestTest : public kvtest::KelvexHome
{
protected:
    Run backup(const QString &task, const QStringList &extra = {})
    {
        return run(iniArgs() + QStringList{"-force", "-prompt:quiet"} + extra + QStringList{task});
    }

    // The log of the last run in the default log.
    QString lastLog() const
    {
        const QString all = text(defaultLog());
        return all.mid(all.lastIndexOf("Data backup"));
    }

    // Files below Root whose names have the temporary-name pattern.
    static QStringList temporaryFiles(const QString &root)
    {
        QStringList found;
        for (const QString &name : files(root)) {
            if (kv::IsTempName(QFileInfo(name).fileName()))
                found << name;
        }
        return found;
    }

    // The process holds the lock of the folder Dir (/proc/locks names its inode).
    static bool holdsLock(qint64 pid, const QString &dir)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
            return false;
        const QString inode = QStringLiteral(":%1 ").arg(quint64(st.st_ino));
        for (const QString &line : QString::fromLatin1(kvtest::readFile("/proc/locks")).split('\n')) {
            if (line.contains("FLOCK") && line.contains(inode) && line.contains(QStringLiteral(" %1 ").arg(pid)))
                return true;
        }
        return false;
    }

    std::unique_ptr<QProcess> startBackup(const QString &task)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:quiet", task});
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
};

TEST_F(KelvexDestTest, DestinationOverlappingASourceIsRefusedBeforeAnythingIsTouched)
{
    sourceTree(path("data/src"));
    ASSERT_EQ(kvtest::runTool("cp", {"-a", path("data/src"), path("before")}).exitCode, 0);
    ASSERT_EQ(::symlink(QFile::encodeName(path("data/src")).constData(), QFile::encodeName(path("srclink")).constData()), 0);
    const struct {
        const char *name;
        QString dest;
        QStringList options;
        bool clear;
        const char *reason;
    } rows[] = {
        // A parent of the source that the run clears: the source would be deleted.
        {"parent.buj", path("data"), {}, true, "lies inside the destination"},
        {"parentdiff.buj", path("data"), {"-mode:differential"}, false, "lies inside the destination"},
        {"parentinc.buj", path("data"), {"-mode:incremental"}, false, "lies inside the destination"},
        // Inside the source: every run would copy its own copies again.
        {"inside.buj", path("data/src/backup"), {}, false, "lies inside the source folder"},
        {"link.buj", path("srclink/backup"), {}, false, "lies inside the source folder"},
        {"same.buj", path("data/src"), {}, true, "lies inside"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString job = backupTask(QLatin1String(row.name), {path("data/src")}, row.dest, [&row](kv::BackupTask &t) {
            if (row.clear)
                kv::SetBackupMode(t.Settings, kv::bmFull);
        });
        const Run result = backup(job, row.options);
        EXPECT_EQ(result.exitCode, 6) << qPrintable(result.err + lastLog());
        EXPECT_TRUE(lastLog().contains("Invalid task configuration")) << qPrintable(lastLog());
        EXPECT_TRUE(lastLog().contains(QLatin1String(row.reason))) << qPrintable(lastLog());
        EXPECT_EQ(treeDifference(path("before"), path("data/src")), "");
        EXPECT_FALSE(QFileInfo::exists(path("data/src/backup")));
    }
}

// A destination that is not a full path would land below whatever folder the run was started in
// (a scheduled start's "/"): the run is refused before it writes anything, and says why.
TEST_F(KelvexDestTest, ARelativeDestinationIsRefusedInsteadOfLandingInTheCurrentFolder)
{
    sourceTree(path("data/src"));
    QDir().mkpath(path("cwd"));
    m_workingDir = path("cwd");
    for (const char *dest : {"reldir", "relative/dir", "./dir"}) {
        SCOPED_TRACE(dest);
        const QString job = backupTask("relative.buj", {path("data/src")}, QString::fromUtf8(dest));
        const Run result = backup(job);
        EXPECT_EQ(result.exitCode, 6) << qPrintable(result.err + lastLog());
        EXPECT_TRUE(lastLog().contains("Invalid task configuration")) << qPrintable(lastLog());
        const QString reason = QStringLiteral("the destination \"%1\" is not a full path").arg(QLatin1String(dest));
        EXPECT_TRUE(lastLog().contains(reason)) << qPrintable(lastLog());
        EXPECT_TRUE(result.err.contains(reason)) << qPrintable(result.err);
        EXPECT_EQ(files(path("cwd")), QStringList());
        EXPECT_EQ(QDir(path("cwd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST_F(KelvexDestTest, WalkNeverEntersItsOwnDestination)
{
    // A followed link in the source that leads into the destination, and the destination mounted
    // on a source folder (a bind mount, no link): its copies would nest one level deeper on every
    // run.
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bind mount" : "link");
        const QString src = path(bound ? "src-bound" : "src");
        const QString dest = path(bound ? "dest-bound" : "dest");
        const QString inner = bound ? "bound" : "toBackup";
        sourceTree(src);
        QDir().mkpath(dest);
        if (bound) {
            if (::geteuid() != 0)
                continue; // only root may mount
            ASSERT_TRUE(QDir().mkpath(src + "/" + inner));
            ASSERT_EQ(::mount(QFile::encodeName(dest).constData(), QFile::encodeName(src + "/" + inner).constData(),
                              nullptr, MS_BIND, nullptr),
                      0)
                << strerror(errno);
        } else {
            ASSERT_EQ(::symlink(QFile::encodeName(dest).constData(), QFile::encodeName(src + "/" + inner).constData()), 0);
        }
        const QString job = backupTask(QStringLiteral("links-%1.buj").arg(inner), {src}, dest, [](kv::BackupTask &t) {
            t.Settings.IgnoreJunctions = false;
            t.Settings.UseJunctions = true;
        });
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const Run result = backup(job);
            EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
            EXPECT_TRUE(lastLog().contains("Destination of the run (skipped)")) << qPrintable(lastLog());
        }
        if (bound)
            ASSERT_EQ(::umount2(QFile::encodeName(src + "/" + inner).constData(), MNT_DETACH), 0) << strerror(errno);
        EXPECT_TRUE(files(dest + "/" + inner).isEmpty()) << qPrintable(files(dest).join('\n'));
        EXPECT_EQ(treeDifference(src, dest, {inner}), "");
    }
}

TEST_F(KelvexDestTest, IncrementalRunsClearOnlyAFolderOfTheirOwn)
{
    sourceTree(path("src"));
    setFileTimes(path("src"));
    const QString plain = backupTask("plain.buj", {path("src")}, path("plain"));
    ASSERT_EQ(backup(plain).exitCode, 0);
    ASSERT_EQ(treeDifference(path("src"), path("plain")), "");

    // Into the folder of every day: the second day would delete the first day's copies.
    const Run refused = backup(plain, {"-mode:incremental"});
    EXPECT_EQ(refused.exitCode, 6) << qPrintable(lastLog());
    EXPECT_TRUE(lastLog().contains("incremental")) << qPrintable(lastLog());
    EXPECT_EQ(treeDifference(path("src"), path("plain")), "");
    // The task's own incremental mode is refused alike.
    const QString own = backupTask("own.buj", {path("src")}, path("plain"), [](kv::BackupTask &t) {
        kv::SetBackupMode(t.Settings, kv::bmIncremental);
    });
    EXPECT_EQ(backup(own).exitCode, 6);
    EXPECT_EQ(treeDifference(path("src"), path("plain")), "");

    // A dated folder is the run's own; differential runs keep their rule.
    const QString dated = backupTask("dated.buj", {path("src")}, path("inc-%date%"));
    EXPECT_EQ(backup(dated, {"-mode:incremental"}).exitCode, 0) << qPrintable(lastLog());
    EXPECT_NE(backup(plain, {"-mode:differential"}).exitCode, 6) << qPrintable(lastLog());
}

TEST_F(KelvexDestTest, FilesThatAreNoTasksAreNeverWritten)
{
    sourceTree(path("src"));
    const struct {
        const char *name;
        QByteArray bytes;
        int exitCode;
    } rows[] = {
        {"empty.buj", QByteArray(), 6},
        {"random.buj", kvtest::randomBytes(700, 3), 6},
        {"text.buj", "just some text\n", 6},
        // Written by hand: UTF-8, comments, a misspelt key. It runs; it is not rewritten.
        {"hand.buj",
         "; my task\r\n[Global]\r\nDestination=" + path("dest").toUtf8() + "\r\nDestMode=2\r\nDirCount=1\r\n"
         "; the folder\r\n[Dir000]\r\nSource=" + path("src").toUtf8() + "\r\nEnabld=1\r\nBackupMode=1\r\n",
         0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = path(QLatin1String(row.name));
        kvtest::writeFile(file, row.bytes);
        const Run result = backup(file);
        EXPECT_EQ(result.exitCode, row.exitCode) << qPrintable(result.err + lastLog());
        EXPECT_EQ(kvtest::readFile(file), row.bytes) << "the file was rewritten";
        if (row.exitCode == 6)
            EXPECT_TRUE(lastLog().contains("no task file")) << qPrintable(lastLog());
        else
            EXPECT_TRUE(lastLog().contains("was not recorded")) << qPrintable(lastLog());
    }
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
}

TEST_F(KelvexDestTest, SecondRunOfABusyDestinationIsRefused)
{
    // The first run is held in its first read of the source, a folder whose reads answer only
    // when the test lets them: it keeps the destination for as long as the test needs, however
    // fast the copy is. The mount ends before the run is waited for.
    std::unique_ptr<QProcess> first;
    kvtest::StallingMount source(path("src"), {{"large.bin", 1 << 20}, {"small.txt", 6}});
    if (!source.mounted())
        KV_SKIP_WITHOUT_PEER(source.why().toStdString());
    // No copy time-out: the hold lasts as long as the second run takes on a busy machine.
    const QString job = backupTask("busy.buj", {path("src")}, path("dest"), [](kv::BackupTask &t) { t.Settings.CopyTimeout = 0; });
    QDir().mkpath(path("dest"));

    first = startBackup(job);
    ASSERT_TRUE(waitUntil([&] { return source.readsSeen() || first->state() != QProcess::Running; }));
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAllStandardError().constData();
    ASSERT_TRUE(holdsLock(first->processId(), path("dest"))) << "the first run reads its source before it holds the destination";

    const Run second = backup(job);
    source.release();
    EXPECT_EQ(second.exitCode, 2) << qPrintable(second.err);
    const QString logs = text(defaultLog()) + text(path("kv/Kelvex-1.log"));
    EXPECT_TRUE(logs.contains("The destination \"" + path("dest") + "\" is in use by another backup run")) << qPrintable(logs);
    // Only that: the destination is there, no "path not found" on the console or in the error log.
    const QString errors = text(path("kv/KvErrors.log"));
    EXPECT_TRUE(errors.contains("is in use by another backup run")) << qPrintable(errors);
    EXPECT_FALSE((errors + second.err).contains("Destination path not found")) << qPrintable(errors + second.err);

    ASSERT_TRUE(kvtest::waitForEnd(*first, 120000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
    // Once the first run ended the destination is free again.
    EXPECT_EQ(backup(job).exitCode, 0);
}

TEST_F(KelvexDestTest, LeftoversOfKilledRunsAreRemovedByTheNextRun)
{
    sourceTree(path("src"));
    const QString job = backupTask("left.buj", {path("src")}, path("dest"));
    ASSERT_EQ(backup(job).exitCode, 0);
    // What killed runs leave, and files of the user's that only look alike.
    const QStringList leftovers{"dest/.a.txt.kvtmp-abc123", "dest/sub/..b c.bin.kvtmp-abcdef.kvtmp-123456",
                                "dest/.KV-Zip.kvtmp-zz9zz9.zip", "dest/.test.kvtmp-000000"};
    const QStringList kept{"dest/notes.tmp", "dest/sub/x.kvtmp-abcdef", "dest/a.txt.tmp"};
    for (const QString &name : leftovers + kept)
        kvtest::writeFile(path(name), "left over\n");
    const Run result = backup(job);
    EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
    for (const QString &name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path(name))) << qPrintable(name);
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(path(name))) << qPrintable(name);
}

// Over the layouts, with security copies: separate files (plain, gzip, AES per file), one
// archive, an archive per folder.
TEST_F(KelvexDestTest, KilledRunsLeaveOnlyTemporaryNamesThatTheNextRunRemoves)
{
    const struct {
        const char *name;
        std::function<void(kv::BackupTask &)> layout;
    } rows[] = {
        {"plain", {}},
        {"gzip", [](kv::BackupTask &t) { t.Settings.Compress = true; }},
        {"aes", [](kv::BackupTask &t) {
             t.Settings.EncryptMode = kv::emAes256;
             t.Settings.FixPassword = true;
             t.Settings.CryptPwd = "a long enough password";
         }},
        {"onezip", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; }},
        {"folderzip", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmZipSubdirs; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString src = path(QStringLiteral("src-%1").arg(row.name));
        const QString dest = path(QStringLiteral("dest-%1").arg(row.name));
        sourceTree(src);
        kvtest::writeFile(src + "/sub/large.bin", kvtest::randomBytes(48 * 1024 * 1024, 5));
        setFileTimes(src);
        const QString job = backupTask(QStringLiteral("%1.buj").arg(row.name), {src}, dest, [&row](kv::BackupTask &t) {
            t.Settings.BakFiles = true;
            if (row.layout)
                row.layout(t);
        });
        ASSERT_EQ(backup(job).exitCode, 0) << qPrintable(lastLog());
        const QStringList before = files(dest);
        const QSet<QString> finalNames(before.begin(), before.end());

        // A changed source; the run that replaces its copies is stepped until a name other than
        // the copies' own shows (or it ends), then killed.
        kvtest::writeFile(src + "/sub/large.bin", kvtest::randomBytes(48 * 1024 * 1024, 6));
        kvtest::writeFile(src + "/a.txt", "changed\n");
        const auto newName = [&] {
            for (const QString &name : files(dest)) {
                if (!finalNames.contains(name))
                    return true;
            }
            return false;
        };
        auto process = startBackup(job);
        bool caught = false;
        for (int step = 0; step < 100000 && !kvtest::processEnded(process->processId()) && !caught; ++step) {
            (void)kvtest::signalProgram(*process, SIGSTOP);
            caught = newName();
            if (!caught) {
                (void)kvtest::signalProgram(*process, SIGCONT);
                QThread::usleep(200);
            }
        }
        (void)kvtest::signalProgram(*process, SIGKILL);
        ASSERT_TRUE(kvtest::waitForEnd(*process, 60000));
        RecordProperty(std::string("caught_") + row.name, caught ? 1 : 0);
        // No name but the copies' own, their security copies (".bak.") and temporary ones
        // ("name.tmp" was a whole copy left behind).
        for (const QString &name : files(dest))
            EXPECT_TRUE(finalNames.contains(name) || name.contains(".bak.") || kv::IsTempName(QFileInfo(name).fileName()))
                << qPrintable(name);

        const Run next = backup(job);
        EXPECT_EQ(next.exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(temporaryFiles(dest), QStringList());
        if (row.layout == nullptr) {
            EXPECT_EQ(treeDifference(src, dest, {"*.bak.*"}), "");
        }
    }
}

} // namespace
