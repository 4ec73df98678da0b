// The real kelvex program writing zip archives (layouts 4 to 7) and the selection of its source
// folders: the names of the archives, what may take an archive's place, and what a run says
// about a selection that takes nothing.
#include "shell/tests/KelvexTestSupport.h"

#include "backup/walk/ArchiveDest.h"
#include "copyengine/ArchiveFiles.h"
#include "foundation/files/FileIo.h"
#include "copyengine/ZipRead.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"

#include <QDate>
#include <QDirIterator>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// The content of Entry in Zip as unzip reads it.
QByteArray entryContent(const QString &zip, const QString &entry)
{
    return kvtest::runTool("unzip", {"-p", zip, entry}).out;
}

class KelvexArchiveTest : public kvtest::KelvexHome
{
protected:
    // A task in DestMode whose archive name is the task file's default ("KV-Zip-%date%").
    QString zipTask(const QString &name, const QStringList &sources, const QString &dest, int destMode,
                    const std::function<void(kv::BackupTask &)> &change = {})
    {
        return backupTask(name, sources, dest, [&](kv::BackupTask &t) {
            t.Settings.DestMode = destMode;
            if (change)
                change(t);
        });
    }

    Run backup(const QString &task)
    {
        return run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task});
    }

    // The backup run of Task under strace, where every read of File fails with EIO (a bad
    // sector); the rest of the run is real.
    Run backupWithUnreadable(const QString &task, const QString &file)
    {
        return run(QStringList{"-f", "-qq", "-e", "trace=read", "-e", "inject=read:error=EIO", "-P", file,
                               KV_KELVEX_PATH}
                       + iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task},
                   QStringLiteral("strace"));
    }

    // The run log of the last run (each run writes its own file below "logs").
    QString lastLog()
    {
        const QStringList logs = QDir(path("logs")).entryList({"*.log"}, QDir::Files, QDir::Time);
        return logs.isEmpty() ? QString() : text(path("logs/" + logs.front()));
    }

    // The archives below Root by relative path, with their bytes.
    static QMap<QString, QByteArray> archives(const QString &root)
    {
        QMap<QString, QByteArray> found;
        for (const QString &file : files(root))
            if (file.endsWith(".zip") || file.contains("KV-Zip"))
                found.insert(file, kvtest::readFile(root + "/" + file));
        return found;
    }

    static QString todaysZipName() { return "KV-Zip-" + QDate::currentDate().toString("yyyy-MM-dd") + ".zip"; }

    static QStringList entries(const QString &zip)
    {
        const kvtest::ToolResult r = kvtest::runTool("unzip", {"-Z1", zip});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        QStringList list = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
        list.sort();
        return list;
    }
};

TEST_F(KelvexArchiveTest, FolderArchivesTakeTheRunsExpandedName)
{
    if (!kvtest::havePeer("unzip"))
        GTEST_SKIP() << "unzip missing";
    sourceTree(path("src"));
    for (int mode : {kv::dmZipDriveSubdirs, kv::dmZipSubdirs}) {
        SCOPED_TRACE(mode);
        const QString dest = path("dest" + QString::number(mode));
        const QString job = zipTask("job.buj", {path("src")}, dest, mode);
        for (int pass = 0; pass < 2; ++pass) {
            const Run result = backup(job);
            ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
        }
        // One archive per folder with files, each under the expanded name, and nothing else.
        const QMap<QString, QByteArray> found = archives(dest);
        ASSERT_EQ(found.size(), 3) << qPrintable(found.keys().join(' '));
        for (const QString &name : found.keys()) {
            EXPECT_EQ(QFileInfo(name).fileName(), todaysZipName());
            EXPECT_EQ(kvtest::runTool("unzip", {"-tq", dest + "/" + name}).exitCode, 0) << qPrintable(name);
        }
        EXPECT_EQ(files(dest).size(), 3) << qPrintable(files(dest).join(' '));
    }
}

TEST_F(KelvexArchiveTest, EmptyOrMissingSourceRootNeverReplacesAnArchive)
{
    if (!kvtest::havePeer("unzip"))
        GTEST_SKIP() << "unzip missing";
    for (int mode : {kv::dmOneZip, kv::dmZipRootDirs, kv::dmZipDriveSubdirs, kv::dmZipSubdirs}) {
        SCOPED_TRACE(mode);
        const QString src = path("src" + QString::number(mode));
        const QString dest = path("dest" + QString::number(mode));
        kvtest::writeFile(src + "/a.txt", "first file\n");
        kvtest::writeFile(src + "/b.txt", "second file\n");
        const QString job = zipTask("job.buj", {src}, dest, mode);
        ASSERT_EQ(backup(job).exitCode, 0) << qPrintable(lastLog());
        const QMap<QString, QByteArray> before = archives(dest);
        ASSERT_EQ(before.size(), 1) << qPrintable(files(dest).join(' '));

        // The disk behind the source folder is not mounted: the folder is there, but empty.
        QDir(src).removeRecursively();
        QDir().mkpath(src);
        backup(job);
        EXPECT_EQ(archives(dest), before);
        EXPECT_TRUE(lastLog().contains("is empty: its destination is left unchanged")) << qPrintable(lastLog());
        // Or it is gone.
        QDir(src).removeRecursively();
        EXPECT_NE(backup(job).exitCode, 0);
        EXPECT_EQ(archives(dest), before);
        EXPECT_EQ(files(dest), before.keys());
    }
}

TEST_F(KelvexArchiveTest, OneArchiveKeepsTheEntriesOfASourceFolderThatIsEmptyNow)
{
    if (!kvtest::havePeer("unzip"))
        GTEST_SKIP() << "unzip missing";
    kvtest::writeFile(path("one/a.txt"), "a\n");
    kvtest::writeFile(path("two/b.txt"), "b, first\n");
    const QString job = zipTask("job.buj", {path("one"), path("two")}, path("dest"), kv::dmOneZip);
    ASSERT_EQ(backup(job).exitCode, 0) << qPrintable(lastLog());
    ASSERT_EQ(archives(path("dest")).size(), 1);
    const QString zip = path("dest/") + archives(path("dest")).firstKey();

    QDir(path("one")).removeRecursively();
    QDir().mkpath(path("one"));
    kvtest::writeFile(path("two/b.txt"), "b, second\n");
    backup(job);
    EXPECT_EQ(kvtest::runTool("unzip", {"-tq", zip}).exitCode, 0);
    EXPECT_EQ(entryContent(zip, path("one/a.txt").mid(1)), "a\n") << qPrintable(entries(zip).join(' '));
    EXPECT_EQ(entryContent(zip, path("two/b.txt").mid(1)), "b, second\n");
}

TEST_F(KelvexArchiveTest, UnreadableSourceFileKeepsItsLastGoodCopyInTheRebuiltArchive)
{
    if (!kvtest::havePeer("unzip") || !kvtest::havePeer("strace"))
        GTEST_SKIP() << "unzip or strace missing";
    for (int mode : {kv::dmOneZip, kv::dmZipRootDirs, kv::dmZipSubdirs}) {
        SCOPED_TRACE(mode);
        const QString src = path("src" + QString::number(mode));
        const QString dest = path("dest" + QString::number(mode));
        kvtest::writeFile(src + "/a.txt", "a, first\n");
        kvtest::writeFile(src + "/b.txt", "b, first\n");
        setFileTimes(src);
        const QString job = zipTask("job.buj", {src}, dest, mode);
        ASSERT_EQ(backup(job).exitCode, 0) << qPrintable(lastLog());
        ASSERT_EQ(archives(dest).size(), 1);
        const QString zip = dest + "/" + archives(dest).firstKey();
        const QString prefix = mode == kv::dmOneZip ? src.mid(1) + "/" : QString();

        kvtest::writeFile(src + "/a.txt", "a, second\n");
        kvtest::writeFile(src + "/b.txt", "b, second\n");
        const Run failed = backupWithUnreadable(job, src + "/b.txt");
        EXPECT_NE(failed.exitCode, 0) << qPrintable(lastLog());
        // The file's own reason, not the archive's temporary name.
        EXPECT_TRUE(failed.err.contains("Input/output error (EIO)")) << qPrintable(failed.err);
        EXPECT_FALSE(failed.err.contains(".kvtmp")) << qPrintable(failed.err);
        EXPECT_FALSE(lastLog().contains(".kvtmp")) << qPrintable(lastLog());
        EXPECT_EQ(kvtest::runTool("unzip", {"-tq", zip}).exitCode, 0);
        EXPECT_EQ(entryContent(zip, prefix + "a.txt"), "a, second\n");
        EXPECT_EQ(entryContent(zip, prefix + "b.txt"), "b, first\n") << "the last good copy stays";
    }
}

// One archive for the whole backup, rebuilt by a run that cannot list or enter a source
// subfolder, or the source folder itself (no permission, or read but no search permission):
// every entry of the previous archive stays, with and without security copies and
// synchronisation, and the run fails. The program runs as "nobody", whom permissions stop.
TEST_F(KelvexArchiveTest, OneArchiveKeepsThePreviousEntriesOfWhatTheRunCouldNotRead)
{
    if (!kvtest::havePeer("unzip"))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    const struct {
        const char *name;
        bool bakFiles;
        int syncMode;
    } rows[] = {
        {"plain", false, 0},
        {"security copies", true, 0},
        {"synchronised", false, 1},
        {"security copies, synchronised", true, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString src = path(QStringLiteral("src-%1").arg(&row - rows));
        const QString dest = path(QStringLiteral("dest-%1").arg(&row - rows));
        kvtest::writeFile(src + "/a.txt", "a\n");
        kvtest::writeFile(src + "/sub/b.txt", "b\n");
        kvtest::writeFile(src + "/sub/deeper/c.txt", "c\n");
        kvtest::writeFile(src + "/other/d.txt", "d\n");
        const QString job = zipTask("job.buj", {src}, dest, kv::dmOneZip, [&](kv::BackupTask &t) {
            t.Settings.UserZipName = t.Settings.ZipName = "KVZ";
            t.Settings.BakFiles = row.bakFiles;
            t.Settings.BakSec.FileSuffix = "bak";
            t.Settings.SyncMode = row.syncMode;
        });
        const QString zip = dest + "/KVZ.zip";
        const QString bak = dest + "/KVZ.bak.zip";
        const QString prefix = src.mid(1) + "/";
        const QStringList all{prefix + "a.txt", prefix + "other/d.txt", prefix + "sub/b.txt", prefix + "sub/deeper/c.txt"};
        const auto fileEntries = [&](const QString &archive) {
            return entries(archive).filter(QRegularExpression("[^/]$"));
        };
        const Run first = runUnprivileged(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), job});
        ASSERT_EQ(first.exitCode, 0) << qPrintable(first.err + lastLog());
        ASSERT_EQ(fileEntries(zip), all);

        const struct {
            const char *what;
            QString folder;
            int mode;
        } cuts[] = {
            {"subfolder without permissions", src + "/sub", 0},
            {"subfolder read but not searched", src + "/sub", 0644},
            {"source folder without permissions", src, 0},
            {"source folder read but not searched", src, 0644},
        };
        int pass = 0;
        for (const auto &cut : cuts) {
            SCOPED_TRACE(cut.what);
            // Twice: a second run must not lose what the first kept (nor its security copy).
            for (int again = 0; again < 2; ++again) {
                kvtest::writeFile(src + "/other/d.txt", "d, pass " + QByteArray::number(++pass) + "\n");
                ASSERT_EQ(::chmod(QFile::encodeName(cut.folder).constData(), mode_t(cut.mode)), 0);
                const Run cutRun =
                    runUnprivileged(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), job});
                ::chmod(QFile::encodeName(cut.folder).constData(), 0755);
                // A source folder that cannot be opened at all is not available (3).
                EXPECT_EQ(cutRun.exitCode, cut.folder == src && cut.mode == 0 ? 3 : 4) << qPrintable(cutRun.err + lastLog());
                EXPECT_EQ(kvtest::runTool("unzip", {"-tq", zip}).exitCode, 0);
                EXPECT_EQ(fileEntries(zip), all) << qPrintable(lastLog());
                if (row.bakFiles && QFile::exists(bak))
                    EXPECT_EQ(fileEntries(bak), all) << "the security copy";
                if (cut.folder != src)
                    EXPECT_EQ(entryContent(zip, prefix + "other/d.txt"), "d, pass " + QByteArray::number(pass) + "\n")
                        << "the archive is rebuilt from what could be read";
            }
        }
        EXPECT_EQ(row.bakFiles, QFile::exists(bak));
    }
}

// A split archive keeps, as one in a single file does, the last good copy of what the run cannot
// read: a file that cannot be read, and a subfolder it cannot enter (the program runs as
// "nobody"), twice in a row. Every file stays readable in the archive (7zz x), and the old
// archive needs no security copy.
TEST_F(KelvexArchiveTest, SplitArchiveKeepsTheLastGoodCopyOfWhatTheRunCannotRead)
{
    if (!kvtest::havePeer("strace") || !kvtest::havePeer("7zz"))
        GTEST_SKIP() << "strace or 7zz missing";
    const QString src = path("src");
    kvtest::writeFile(src + "/a.txt", "a, first\n");
    kvtest::writeFile(src + "/b.txt", "b, first\n");
    kvtest::writeFile(src + "/c.bin", kvtest::randomBytes(200 * 1024, 3));
    kvtest::writeFile(src + "/sub/d.bin", kvtest::randomBytes(100 * 1024, 4));
    kvtest::writeFile(src + "/sub/e.txt", "e, first\n");
    const QString job = zipTask("job.buj", {src}, path("dest"), kv::dmOneZip, [](kv::BackupTask &t) {
        t.Settings.UserZipName = t.Settings.ZipName = "KVZ";
        t.Settings.MaxZipSize = 64 * 1024;
    });
    const QString zip = path("dest/KVZ.zip");
    const auto content = [&] {
        QMap<QString, QByteArray> found;
        const QString into = path("x");
        QDir(into).removeRecursively();
        const kvtest::ToolResult x = kvtest::runTool("7zz", {"x", "-y", "-o" + into, zip});
        EXPECT_EQ(x.exitCode, 0) << x.out.constData() << x.err.constData();
        for (const QString &file : files(into))
            found.insert(file, kvtest::readFile(into + "/" + file));
        return found;
    };
    ASSERT_EQ(runUnprivileged(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), job}).exitCode, 0)
        << qPrintable(lastLog());
    ASSERT_GE(kv::GetZipSegmentCount(zip), 3);
    const QMap<QString, QByteArray> first = content();
    ASSERT_EQ(first.size(), 5);

    const struct {
        const char *what;
        bool subfolderClosed;
    } cuts[] = {{"a file that cannot be read", false}, {"a subfolder that cannot be entered", true}};
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.what);
        for (int again = 0; again < 2; ++again) {
            kvtest::writeFile(src + "/a.txt", "a, pass " + QByteArray::number(again) + "\n");
            kvtest::writeFile(src + "/b.txt", "b, changed\n");
            if (cut.subfolderClosed) {
                ASSERT_EQ(::chmod(QFile::encodeName(src + "/sub").constData(), 0), 0);
                (void)runUnprivileged(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), job});
                ::chmod(QFile::encodeName(src + "/sub").constData(), 0755);
            } else {
                (void)backupWithUnreadable(job, src + "/b.txt");
                kvtest::writeFile(src + "/b.txt", "b, first\n");
            }
            EXPECT_EQ(kvtest::runTool("7zz", {"t", zip}).exitCode, 0);
            const QMap<QString, QByteArray> now = content();
            EXPECT_EQ(now.keys(), first.keys()) << qPrintable(lastLog());
            const QString prefix = src.mid(1) + "/";
            EXPECT_EQ(now.value(prefix + "a.txt"), "a, pass " + QByteArray::number(again) + "\n");
            EXPECT_EQ(now.value(prefix + "sub/d.bin"), first.value(prefix + "sub/d.bin"));
            if (!cut.subfolderClosed)
                EXPECT_EQ(now.value(prefix + "b.txt"), "b, first\n") << "the last good copy stays";
            EXPECT_FALSE(lastLog().contains("cannot be kept in the new archive")) << qPrintable(lastLog());
            EXPECT_TRUE(files(path("dest")).filter(".bak").isEmpty()) << qPrintable(files(path("dest")).join(' '));
        }
    }
}

// A run killed at any step that renames, links or deletes a file of the destination leaves an
// archive under its name that the archivers accept. The steps are those a traced run takes from
// the same state; each kill starts again from that state.
TEST_F(KelvexArchiveTest, KillAtAnyStepOfTheReplacementLeavesAnArchiveUnderItsName)
{
    if (!kvtest::havePeer("7zz") || !kvtest::havePeer("strace"))
        GTEST_SKIP() << "7zz or strace missing";
    const QString calls = QStringLiteral("trace=rename,renameat,renameat2,link,linkat,unlink,unlinkat");
    const QString dest = path("dest");
    const QString zip = dest + "/backup.zip";
    const auto traced = [&](const QStringList &options, const QString &job) {
        return run(QStringList{"-f", "-qq", "-e", calls} + options + QStringList{KV_KELVEX_PATH} + iniArgs()
                       + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), job},
                   QStringLiteral("strace"));
    };
    for (const qint64 maxSize : {qint64(0), qint64(64 * 1024)}) {
        SCOPED_TRACE(maxSize);
        QDir(dest).removeRecursively();
        kvtest::writeFile(path("src/a.txt"), "a\n");
        kvtest::writeFile(path("src/sub/b.bin"), kvtest::randomBytes(150 * 1024, 5));
        const QString job = zipTask("job.buj", {path("src")}, dest, kv::dmOneZip, [&](kv::BackupTask &t) {
            t.Settings.UserZipName = t.Settings.ZipName = "backup";
            t.Settings.MaxZipSize = maxSize;
            t.Settings.BakFiles = true;
            t.Settings.BakSec.FileSuffix = "#";
            t.Settings.BakSec.MaxHist = 2;
        });
        // The state every kill starts from: the archive and both its security copies.
        for (int pass = 0; pass < 3; ++pass)
            ASSERT_EQ(backup(job).exitCode, 0) << qPrintable(lastLog());
        ASSERT_TRUE(QFile::exists(dest + "/backup.02.zip")) << qPrintable(files(dest).join(' '));
        const QString saved = path("saved");
        QDir(saved).removeRecursively();
        ASSERT_EQ(kvtest::runTool("cp", {"-a", dest, saved}).exitCode, 0);
        const auto restoreState = [&] {
            QDir(dest).removeRecursively();
            ASSERT_EQ(kvtest::runTool("cp", {"-a", saved, dest}).exitCode, 0);
        };
        kvtest::writeFile(path("src/a.txt"), "a, changed\n");

        // The steps on the destination's files: each call with its number among the calls of
        // that name in its thread, as strace counts them for an injection.
        const QString trace = path("trace.log");
        ASSERT_EQ(traced({"-o", trace}, job).exitCode, 0) << qPrintable(lastLog());
        QList<QPair<QString, int>> steps;
        QMap<QString, int> seen;
        static const QRegularExpression callLine(QStringLiteral("^(\\d+)\\s+(\\w+)\\("));
        for (const QString &line : QString::fromUtf8(kvtest::readFile(trace)).split('\n')) {
            const QRegularExpressionMatch m = callLine.match(line);
            if (!m.hasMatch())
                continue;
            const int nth = ++seen[m.captured(1) + ' ' + m.captured(2)];
            if (line.contains(dest + '/'))
                steps.append({m.captured(2), nth});
        }
        ASSERT_GE(steps.size(), 4) << qPrintable(QString::fromUtf8(kvtest::readFile(trace)));

        // Each step killed in turn, every one at least once (15 kills at least).
        for (int kill = 0; kill < std::max<int>(15, int(steps.size())); ++kill) {
            const auto &[call, nth] = steps[kill % steps.size()];
            SCOPED_TRACE(testing::Message() << "kill " << kill << " at " << qPrintable(call) << " #" << nth);
            restoreState();
            kvtest::writeFile(path("src/a.txt"), "a, kill " + QByteArray::number(kill) + "\n");
            const Run killed =
                traced({"-o", "/dev/null", "-e", QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(call).arg(nth)}, job);
            EXPECT_EQ(killed.exitCode, -1) << "the run was not killed";
            ASSERT_TRUE(QFile::exists(zip)) << "no archive under its name: " << qPrintable(files(dest).join(' '));
            // The parts of a split archive cannot all change names in one step: a switch cut
            // short is finished by the next run's start, before anything else touches the archive.
            (void)kv::RecoverZipSwitch(zip, kv::defaultFileIo());
            const kvtest::ToolResult t = kvtest::runTool("7zz", {"t", zip});
            EXPECT_EQ(t.exitCode, 0) << t.out.constData() << t.err.constData();
            // The whole old archive or the whole new one.
            const QByteArray a = kvtest::runTool("7zz", {"e", "-so", zip, path("src/a.txt").mid(1)}).out;
            EXPECT_TRUE(a == "a\n" || a == "a, kill " + QByteArray::number(kill) + "\n") << a.constData();
            EXPECT_EQ(kvtest::runTool("7zz", {"e", "-so", zip, path("src/sub/b.bin").mid(1)}).out,
                      kvtest::readFile(path("src/sub/b.bin")));
        }
    }
}

TEST_F(KelvexArchiveTest, ArchiveOfAnArchiveBitRunKeepsTheUnchangedFiles)
{
    if (!kvtest::havePeer("unzip"))
        GTEST_SKIP() << "unzip missing";
    kvtest::writeFile(path("probe"), "x");
    if (kvtest::runTool("setfattr", {"-n", "user.probe", "-v", "1", path("probe")}).exitCode != 0)
        GTEST_SKIP() << "the scratch file system keeps no user xattrs (the archive bit)";
    for (int mode : {kv::dmZipRootDirs, kv::dmZipDriveSubdirs, kv::dmZipSubdirs}) {
        SCOPED_TRACE(mode);
        const QString src = path("src" + QString::number(mode));
        const QString dest = path("dest" + QString::number(mode));
        kvtest::writeFile(src + "/a.txt", "a, first\n");
        kvtest::writeFile(src + "/b.txt", "b, first\n");
        const QString job = zipTask("job.buj", {src}, dest, mode);
        // A full run resets the archive bits; an incremental one then takes only a.txt.
        ASSERT_EQ(run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-mode:full", "-logdir:" + path("logs"), job})
                      .exitCode,
                  0)
            << qPrintable(lastLog());
        kvtest::writeFile(src + "/a.txt", "a, second\n");
        const Run incremental =
            run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-mode:incremental", "-logdir:" + path("logs"), job});
        EXPECT_EQ(incremental.exitCode, 0) << qPrintable(lastLog());
        const QMap<QString, QByteArray> found = archives(dest);
        ASSERT_EQ(found.size(), 1) << qPrintable(found.keys().join(' '));
        const QString zip = dest + "/" + found.firstKey();
        EXPECT_EQ(entries(zip), (QStringList{"a.txt", "b.txt"}));
        EXPECT_EQ(entryContent(zip, "a.txt"), "a, second\n");
        EXPECT_EQ(entryContent(zip, "b.txt"), "b, first\n");
    }
}

TEST_F(KelvexArchiveTest, OneFolderLayoutNeverLetsASecondSourceReplaceAFirstOnesCopy)
{
    kvtest::writeFile(path("src1/same.txt"), "from the first source\n");
    kvtest::writeFile(path("src1/sub/both.txt"), "first\n");
    kvtest::writeFile(path("src2/same.txt"), "from the second source\n");
    kvtest::writeFile(path("src2/sub/both.txt"), "second\n");
    kvtest::writeFile(path("src2/own.txt"), "only in the second\n");
    const QString job = backupTask("job.buj", {path("src1"), path("src2")}, path("dest"));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const Run result = backup(job);
        EXPECT_NE(result.exitCode, 0) << "two files were not copied";
        EXPECT_EQ(kvtest::readFile(path("dest/same.txt")), "from the first source\n");
        EXPECT_EQ(kvtest::readFile(path("dest/sub/both.txt")), "first\n");
        EXPECT_EQ(kvtest::readFile(path("dest/own.txt")), "only in the second\n");
        const QString log = lastLog();
        for (const char *name : {"same.txt", "sub/both.txt"})
            EXPECT_TRUE(log.contains("Not copied: \"" + path("dest/") + name + "\" was written from the source folder \""
                                     + path("src1") + "\" in this run"))
                << name << qPrintable(log);
    }
}

TEST_F(KelvexArchiveTest, SelectionThatTakesNoFileIsAWarning)
{
    sourceTree(path("src"));
    const QString job = backupTask("job.buj", {path("src")}, path("dest"), [](kv::BackupTask &t) {
        t.SourceDirs.front()->InclMode = kv::buInclude;  // "only these types", and none listed
    });
    backup(job);
    const QString log = lastLog();
    EXPECT_TRUE(log.contains("The selection of source folder \"" + path("src")) && log.contains("takes no file"))
        << qPrintable(log);
    EXPECT_TRUE(files(path("dest")).isEmpty());
}

} // namespace

// With several workers the entries of the archive are deflated and encrypted on the pool ahead
// of their turn: the verbose log's lines about the files and the archive's content are those of
// a run with one worker ("CopyWorkers" = 1).
TEST_F(KelvexArchiveTest, ArchiveEntriesOnSeveralWorkersLogAsOneWorker)
{
    if (!kvtest::havePeer("unzip") || !kvtest::havePeer("7zz"))
        GTEST_SKIP() << "unzip or 7zz missing";
    QStringList names;
    for (int i = 0; i < 60; ++i) {
        const QString rel = (i % 4 == 0 ? QStringLiteral("sub/") : QString()) + QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        const qint64 size = i % 13 == 0 ? 0 : i == 10 ? 17 * 1024 * 1024 : 1 + (i * 7919) % 50000;
        QByteArray data = kvtest::randomBytes(size / 2, i);
        data += QByteArray(size - size / 2, char('a' + i % 26));
        kvtest::writeFile(path("src/" + rel), data);
        names << rel;
    }
    for (const QByteArray password : {QByteArray(), QByteArray("Secret-42")}) {
        QStringList oneWorker;
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "workers " << workers << " password " << password.constData());
            auto ini = kv::TUnicodeIniFile::CreateForWrite(path("kv/Kelvex.ini"));
            ini->WriteInteger("Config", "CopyWorkers", workers);
            ASSERT_EQ(ini->Close().code, 0);
            const QString dest = path("dest");
            QDir(dest).removeRecursively();
            QDir(path("logs")).removeRecursively();
            const QString job = zipTask("job.buj", {path("src")}, dest, kv::dmOneZip, [&](kv::BackupTask &t) {
                t.Settings.TaskProtMode = 3;  // verbose log
                if (!password.isEmpty()) {
                    t.Settings.EncryptMode = kv::emAes256;
                    t.Settings.FixPassword = true;
                    t.Settings.CryptPwd = password;
                }
            });
            ASSERT_EQ(backup(job).exitCode, 0) << qPrintable(lastLog());
            // The lines naming the files, without their time of day.
            static const QRegularExpression fileName(QStringLiteral("f[0-5][0-9]\\.txt"));
            static const QRegularExpression clock(QStringLiteral("[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]+:"));
            QStringList lines;
            for (QString line : lastLog().split('\n'))
                if (line.contains(fileName))
                    lines << line.remove(clock).trimmed();
            EXPECT_GE(lines.size(), 60) << qPrintable(lastLog());
            if (workers == 1)
                oneWorker = lines;
            else
                EXPECT_EQ(lines.join('\n').toStdString(), oneWorker.join('\n').toStdString());
            const QMap<QString, QByteArray> found = archives(dest);
            ASSERT_EQ(found.size(), 1) << qPrintable(files(dest).join(' '));
            const QString zip = dest + "/" + found.firstKey();
            const QString pw = "-p" + QString::fromLatin1(password);
            EXPECT_EQ(kvtest::runTool("7zz", {"t", pw, zip}).exitCode, 0);
            if (password.isEmpty())
                EXPECT_EQ(kvtest::runTool("unzip", {"-tq", zip}).exitCode, 0);
            for (const QString &name : names) {
                const QString entry = kv::withoutTrailingDelimiters(path("src")).mid(1) + "/" + name;
                EXPECT_EQ(kvtest::runTool("7zz", {"e", "-so", pw, zip, entry}).out, kvtest::readFile(path("src/" + name)))
                    << qPrintable(entry);
            }
        }
    }
}

namespace {

// Each entry of an archive (of a split one too) as 7zz lists it: path, size, time, attributes,
// CRC and method, one line each, sorted.
QStringList entryRecords(const QString &zip, const QByteArray &password)
{
    const kvtest::ToolResult r = kvtest::runTool("7zz", {"l", "-slt", "-p" + QString::fromLatin1(password), zip});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    QStringList records;
    QString record;
    bool inEntries = false;
    for (const QString &line : QString::fromUtf8(r.out).split('\n')) {
        if (line.startsWith("----------"))
            inEntries = true;
        if (!inEntries)
            continue;
        if (line.startsWith("Path = ")) {
            if (!record.isEmpty())
                records << record;
            record = line;
        }
        for (const char *field : {"Size = ", "Modified = ", "Attributes = ", "CRC = ", "Method = ", "Encrypted = "})
            if (line.startsWith(field))
                record += " | " + line;
    }
    if (!record.isEmpty())
        records << record;
    records.sort();
    return records;
}

// Flips a byte in the middle of the stored data of Entry (in whichever part it lies).
void damageEntry(const QString &zip, const QString &entry, const QByteArray &password)
{
    kv::TZipRead reader(zip, password);
    reader.ReadDirectory();
    for (const kv::TZipEntry &e : reader.Directory()) {
        if (e.Name != entry)
            continue;
        const int last = reader.NumberOfSegments();
        const QString part = e.Header.Segment < last ? kv::ZipSegmentName(zip, e.Header.Segment) : zip;
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(e.Header.Offset));
        const QByteArray fixed = file.read(30);
        ASSERT_EQ(fixed.size(), 30);
        const auto u16 = [&](int at) { return quint8(fixed[at]) | quint8(fixed[at + 1]) << 8; };
        const qint64 data = e.Header.Offset + 30 + u16(26) + u16(28);
        const qint64 at = data + std::min<qint64>(e.Header.CSize / 2, file.size() - data - 1);
        ASSERT_TRUE(file.seek(at));
        char byte = 0;
        ASSERT_TRUE(file.getChar(&byte));
        ASSERT_TRUE(file.seek(at));
        ASSERT_TRUE(file.putChar(char(byte ^ 0x5A)));
        return;
    }
    FAIL() << "no entry " << qPrintable(entry) << " in " << qPrintable(zip);
}

// Every file below Root (archives and their parts) as an earlier version wrote it: the record
// of each entry's CRC as stored (extra block 0x564B, version 1) gets an id no reader knows.
void forgetStoredCrcs(const QString &Root)
{
    const QByteArray record("\x4B\x56\x05\x00\x01", 5);
    QDirIterator it(Root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next();
        QByteArray bytes = kvtest::readFile(name);
        for (qsizetype at = bytes.indexOf(record); at >= 0; at = bytes.indexOf(record, at + 1))
            bytes[at] = '\x4A';
        kvtest::writeFile(name, bytes);
    }
}

} // namespace

// A re-run over an unchanged source takes the entries of the previous archive over as they are
// stored, without compressing the files again: the archive equals a full rebuild's (names,
// sizes, times, attributes, CRCs) and the archivers accept it. An entry damaged in the previous
// archive is compressed anew, and so is every AES entry after the password changed. One table
// over the archive layouts: one zip, AES, split, root folder archives split, zip per folder.
TEST_F(KelvexArchiveTest, RerunTakesOverTheUnchangedEntriesAndEqualsAFullRebuild)
{
    if (!kvtest::havePeer("7zz") || !kvtest::havePeer("unzip"))
        GTEST_SKIP() << "7zz or unzip missing";
    const struct {
        const char *name;
        int destMode;
        qint64 maxZipSize;
        QByteArray password;
    } rows[] = {
        {"one zip", kv::dmOneZip, 0, {}},
        {"one zip, AES", kv::dmOneZip, 0, "first-pw-1"},
        {"one zip, split", kv::dmOneZip, 48 * 1024, {}},
        {"root folder archives, split, AES", kv::dmZipRootDirs, 48 * 1024, "first-pw-1"},
        {"zip per folder", kv::dmZipSubdirs, 0, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString tag = QString::number(&row - rows);
        const QString src = path("src" + tag);
        for (int i = 0; i < 12; ++i) {
            QByteArray text;
            for (int line = 0; line < 40 + 30 * i; ++line)
                text += "line " + QByteArray::number(line) + " of file " + QByteArray::number(i) + "\n";
            kvtest::writeFile(src + (i % 3 == 0 ? "/" : i % 3 == 1 ? "/sub/" : "/sub/deeper/") + QStringLiteral("f%1.txt").arg(i), text);
        }
        kvtest::writeFile(src + "/sub/big.bin", kvtest::randomBytes(150 * 1024, 9));
        kvtest::writeFile(src + "/sub/empty.txt", "");
        setFileTimes(src);
        const auto task = [&](const QString &dest, const QByteArray &password) {
            return zipTask("job" + tag + ".buj", {src}, dest, row.destMode, [&](kv::BackupTask &t) {
                t.Settings.UserZipName = t.Settings.ZipName = "KVZ";
                t.Settings.MaxZipSize = row.maxZipSize;
                t.Settings.Compress = true;
                t.Settings.TaskProtMode = 2;
                if (!password.isEmpty()) {
                    t.Settings.EncryptMode = kv::emAes256;
                    t.Settings.FixPassword = true;
                    t.Settings.CryptPwd = password;
                }
            });
        };
        const QString dest = path("dest" + tag);
        const auto zipsOf = [&](const QString &root) {
            QStringList zips;
            for (const QString &file : files(root))
                if (file.endsWith(".zip"))
                    zips << file;
            return zips;
        };
        // The archives of Root: every entry of each, and whether 7zz and unzip accept them.
        const auto records = [&](const QString &root, const QByteArray &password) {
            QStringList all;
            for (const QString &zip : zipsOf(root)) {
                const QString file = root + "/" + zip;
                const kvtest::ToolResult t = kvtest::runTool("7zz", {"t", "-p" + QString::fromLatin1(password), file});
                EXPECT_EQ(t.exitCode, 0) << qPrintable(zip) << t.out.constData();
                if (password.isEmpty() && row.maxZipSize == 0)
                    EXPECT_EQ(kvtest::runTool("unzip", {"-tq", file}).exitCode, 0) << qPrintable(zip);
                for (const QString &r : entryRecords(file, password))
                    all << zip + ": " + r;
            }
            return all;
        };

        // The log of one run (the runs of a task add to one file).
        QString log;
        const auto logged = [&](const QString &job) {
            const QString before = lastLog();
            const int exitCode = backup(job).exitCode;
            log = lastLog();
            if (log.startsWith(before))
                log = log.mid(before.size());
            return exitCode;
        };
        ASSERT_EQ(logged(task(dest, row.password)), 0) << qPrintable(log);
        ASSERT_FALSE(zipsOf(dest).isEmpty());
        const QStringList first = records(dest, row.password);
        ASSERT_EQ(logged(task(dest, row.password)), 0) << qPrintable(log);
        // Zip per folder: a line for each folder's archive.
        const auto takenOver = [&] {
            int sum = 0;
            static const QRegularExpression line(QStringLiteral("(\\d+) unchanged files? taken over from the previous archive"));
            for (auto it = line.globalMatch(log); it.hasNext();)
                sum += it.next().captured(1).toInt();
            return sum;
        };
        EXPECT_EQ(takenOver(), 14) << qPrintable(log);
        EXPECT_TRUE(log.contains("Backup: 0 of 14 files copied")) << "nothing compressed again: " << qPrintable(log);
        const QStringList rerun = records(dest, row.password);
        // A full rebuild of the same source into an empty folder.
        const QString rebuilt = path("rebuilt" + tag);
        ASSERT_EQ(backup(task(rebuilt, row.password)).exitCode, 0) << qPrintable(lastLog());
        EXPECT_EQ(rerun.join('\n').toStdString(), records(rebuilt, row.password).join('\n').toStdString());
        EXPECT_EQ(rerun, first);

        // An entry damaged in the previous archive is compressed anew, not copied.
        const QString zip = dest + "/" + zipsOf(dest).constFirst();
        kv::TZipRead listed(zip, row.password);
        listed.ReadDirectory();
        QString victim;
        for (const kv::TZipEntry &e : listed.Directory())
            if (e.Name.endsWith("f10.txt") || (victim.isEmpty() && e.Name.endsWith(".txt") && e.Header.CSize > 200))
                victim = e.Name;
        ASSERT_FALSE(victim.isEmpty());
        damageEntry(zip, victim, row.password);
        ASSERT_NE(kvtest::runTool("7zz", {"t", "-p" + QString::fromLatin1(row.password), zip}).exitCode, 0) << "damaged";
        ASSERT_EQ(logged(task(dest, row.password)), 0) << qPrintable(log);
        EXPECT_TRUE(log.contains(QRegularExpression("The entry \"[^\"]*" + QFileInfo(victim).fileName() + "\".*cannot be taken over")))
            << qPrintable(log);
        EXPECT_TRUE(log.contains("Backup: 1 of 14 files copied")) << "the damaged one only: " << qPrintable(log);
        EXPECT_EQ(records(dest, row.password), rerun);

        // An archive of an earlier version lacks the record of each entry's CRC as stored: its
        // entries are checked by unpacking them, a damaged one is still found, and the new
        // archive has the record again.
        forgetStoredCrcs(dest);
        damageEntry(zip, victim, row.password);
        ASSERT_EQ(logged(task(dest, row.password)), 0) << qPrintable(log);
        EXPECT_TRUE(log.contains(QRegularExpression("The entry \"[^\"]*" + QFileInfo(victim).fileName() + "\".*cannot be taken over")))
            << qPrintable(log);
        EXPECT_TRUE(log.contains("Backup: 1 of 14 files copied")) << "the damaged one only: " << qPrintable(log);
        EXPECT_EQ(records(dest, row.password), rerun);
        kv::TZipRead again(zip, row.password);
        again.ReadDirectory();
        for (const kv::TZipEntry &e : again.Directory())
            if (e.Header.CompMethod != kv::ZipMethodStored)
                EXPECT_TRUE(e.Header.StoredCrc.has_value()) << qPrintable(e.Name);

        // Another password: every AES entry is made anew with it.
        if (row.password.isEmpty())
            continue;
        ASSERT_EQ(logged(task(dest, "second-pw-2")), 0) << qPrintable(log);
        EXPECT_FALSE(log.contains("taken over from the previous archive")) << qPrintable(log);
        EXPECT_TRUE(log.contains("Backup: 14 of 14 files copied")) << qPrintable(log);
        for (const QString &name : zipsOf(dest)) {
            EXPECT_EQ(kvtest::runTool("7zz", {"t", "-psecond-pw-2", dest + "/" + name}).exitCode, 0) << qPrintable(name);
            EXPECT_NE(kvtest::runTool("7zz", {"t", "-pfirst-pw-1", dest + "/" + name}).exitCode, 0) << qPrintable(name);
        }
    }
}
