// Restore runs of the real kelvex: back up with the real backup run in each layout, restore with
// "-restore -prompt:quiet task.rsj" into an empty folder and compare with the source.
#include "foundation/ini/IniFileUtils.h"
#include "restore/common/FtpLanes.h"
#include "restore/restorerun/RestoreTask.h"
#include "shell/tests/KelvexTestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"
#include "transfer/tests/SmtpSink.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using namespace kvtest;

namespace {

// Runs the program as a child process and judges a restore by its exit code, its log and the files
// it leaves. The usual path is to build a tree, turn it into a backup with backup() or an outside
// tool, write a task with restoreTask() and a lambda that sets the fields under test, and then
// call restore(). Tests with a table of rows give each row a target folder of its own, so one row
// cannot hide a failure of another. The codes expected are 0 for success, 3 for a run that could
// not start, 4 for a run with failed entries and 6 for a refused task.
class KelvexRestore : public KelvexHome
{
protected:
    Run backup(const QString &task)
    {
        return run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task});
    }
    Run restore(const QString &task) { return run(iniArgs() + QStringList{"-restore", "-prompt:quiet", task}); }

    // The folder of the backup that holds TopFile (or its stored form) of the source tree.
    static QString backupRootOf(const QString &dest, const QString &topFile = QStringLiteral("a.txt"))
    {
        // The match is by the start of the name, so "a.txt" also finds a stored form with an added
        // ending. With "x/a.txt.gz" below dest the result is dest + "/x"; when nothing matches,
        // dest itself is returned and the restore shows the failure.
        for (const QString &f : files(dest))
            if (QFileInfo(f).fileName().startsWith(topFile))
                return QFileInfo(dest + "/" + f).path();
        return dest;
    }

    static QString stat(const QString &file)
    {
        // Mode in octal, modification time in whole seconds and size in one string, such as "600
        // 1700000000 12", so a single comparison covers all three.
        return QString::fromUtf8(runTool("stat", {"-c", "%a %Y %s", file}).out).trimmed();
    }
};

// Whether the process Pid is stopped (held at a point it announced, see platform/TestHold.h).
bool stoppedProcess(qint64 Pid)
{
    // The line reads like "123 (name) T 1 ...". The name may itself hold spaces and brackets, so
    // the search is for the last ")", and the state letter stands two characters after it. Without
    // a ")" the index is -1 and the process counts as not stopped.
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(Pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "T";
}

// A restore of a one-archive backup while the next backup puts a new complete archive in its
// place: the restore is held between its listing and its first read of an entry (the program
// stops itself there under the test's hold), the backup runs to its end, and the restore, let
// go, brings back the set it listed, whole, from the archive it listed.
TEST_F(KelvexRestore, ARestoreReadsTheArchiveItListedWhileABackupReplacesIt)
{
    const QString src = path("src");
    // Sizes grow from 2000 bytes by 13 per file up to 5887, and each file has its own seed, so
    // contents mixed up between files would show in the comparison. The files are spread over the
    // seven folders d0 to d6.
    for (int i = 0; i < 300; ++i)
        writeFile(src + QString("/d%1/f%2.txt").arg(i % 7).arg(i), randomBytes(2000 + i * 13, quint32(i + 1)));
    setFileTimes(src, "2023-05-06 07:08:09");
    const QString dest = path("bk");
    const QString job = backupTask("one.buj", {src}, dest, [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; });
    const Run first = backup(job);
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.err);
    // This copy is the expected result. It has to be made before the source gets its second
    // contents, and -a keeps the times set above.
    ASSERT_EQ(runTool("cp", {"-a", src, path("listed")}).exitCode, 0);
    QString archive;
    for (const QString &f : files(dest))
        if (f.endsWith(".zip") && !f.contains('/'))
            archive = dest + "/" + f;
    ASSERT_FALSE(archive.isEmpty()) << qPrintable(files(dest).join(','));
    // The next backup has other contents for every file, and more files.
    for (int i = 0; i < 300; ++i)
        writeFile(src + QString("/d%1/f%2.txt").arg(i % 7).arg(i), randomBytes(3000 + i * 7, quint32(i + 1000)));
    for (int i = 0; i < 40; ++i)
        writeFile(src + QString("/added/g%1.txt").arg(i), randomBytes(500, quint32(i + 5000)));
    // The inode tells a replaced archive from one rewritten in place: a new file moved over the
    // old name has another number. It is read once before the second backup and again after it.
    const auto inode = [&archive] { return QString::fromUtf8(runTool("stat", {"-c", "%i", archive}).out).trimmed(); };
    const QString before = inode();

    const QString task = restoreTask("held.rsj", archive, path("out"), [](kv::TRestoreTask &t) { t.RestoreMode = 2; });
    QProcess restoring;
    // The hold goes into a copy of the environment. m_env stays as it was, so the backup that runs
    // meanwhile is not given the hold.
    QProcessEnvironment env = m_env;
    env.insert("KV_TEST_HOLD", "restore-listed");
    restoring.setProcessEnvironment(env);
    restoring.start(KV_KELVEX_PATH, iniArgs() + QStringList{"-restore", "-prompt:quiet", task});
    ASSERT_TRUE(restoring.waitForStarted());
    const qint64 pid = restoring.processId();
    // The wait also ends when the process has ended, which waitForEnd checks for one millisecond
    // per turn. A restore that was not held therefore fails at the next assertion with its error
    // output and does not use up the whole time limit.
    ASSERT_TRUE(waitUntil([&] { return stoppedProcess(pid) || kvtest::waitForEnd(restoring, 1); }, scaledMs(120000)));
    ASSERT_TRUE(stoppedProcess(pid)) << "the restore ended before it was held: " << restoring.readAllStandardError().constData();
    // The backup runs to its end while the restore stands still. Its result is only checked after
    // SIGCONT, so a failed backup cannot leave the restore stopped.
    const Run second = backup(job);
    ::kill(pid_t(pid), SIGCONT);
    EXPECT_EQ(second.exitCode, 0) << qPrintable(second.err);
    EXPECT_NE(inode(), before) << "the backup did not replace the archive";
    ASSERT_TRUE(kvtest::waitForEnd(restoring, 120000));
    // An exit code of 0 and a tree equal to "listed" together show that the restore neither failed
    // on the replaced archive nor mixed in entries of the new one, whose contents differ for every
    // file.
    EXPECT_EQ(restoring.exitCode(), 0) << restoring.readAllStandardError().constData();
    EXPECT_EQ(treeDifference(path("listed"), path("out")), "");
}

// Zip files of a source are files like any other: a backup of separate files whose top folder
// holds only zip files beside folders, or only zip files without a sign of a zip backup, is
// restored file by file (the latter with a warning); the archives of a real zip backup read as
// separate files are refused.
TEST_F(KelvexRestore, ZipFilesOfASourceComeBackAndZipBackupsReadAsFilesAreRefused)
{
    // Entry names are made relative to AFrom, so the zip holds the tree without its outer path.
    // The folder of the zip is created first because zipfile opens the file but does not make
    // folders. Both paths go in as arguments and need no quoting in the script.
    const auto zipOf = [](const QString &AZip, const QString &AFrom) {
        QDir().mkpath(QFileInfo(AZip).path());
        const ToolResult r = runTool("python3", {"-c",
                                                 "import sys, zipfile, os\n"
                                                 "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                                 "for root, dirs, files in os.walk(sys.argv[2]):\n"
                                                 "    for f in files:\n"
                                                 "        p = os.path.join(root, f)\n"
                                                 "        z.write(p, os.path.relpath(p, sys.argv[2]))\n"
                                                 "z.close()\n",
                                                 AZip, AFrom});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    };
    sourceTree(path("inner"));
    // For each row, source fills the source folder and change sets the backup layout. refused
    // expects code 6 and an empty target, warned expects the log line about zip files that nothing
    // marks as a backup's.
    const struct {
        const char *what;
        std::function<void(const QString &)> source;
        std::function<void(kv::BackupTask &)> change;
        bool refused;
        bool warned;
    } rows[] = {
        {"bundle.zip beside docs and photos",
         [&](const QString &s) {
             zipOf(s + "/bundle.zip", path("inner"));
             writeFile(s + "/docs/a.txt", "a");
             writeFile(s + "/photos/p.jpg", randomBytes(5000, 3));
         },
         {}, false, false},
        {"zip files only",
         [&](const QString &s) {
             zipOf(s + "/bundle.zip", path("inner"));
             zipOf(s + "/other.zip", path("inner/sub"));
         },
         {}, false, true},
        {"one archive", [](const QString &s) { sourceTree(s); }, [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; }, true,
         false},
        {"split archive", [](const QString &s) { sourceTree(s); },
         [](kv::BackupTask &t) {
             t.Settings.DestMode = kv::dmOneZip;
             t.Settings.MaxZipSize = 64 * 1024;
         },
         true, false},
        {"archive per folder", [](const QString &s) { sourceTree(s); }, [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmZipSubdirs; },
         true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The row's index, 0 for the first, numbers its folders and files. It works only because
        // row is a reference into the array; with a copy the subtraction would be meaningless.
        const QString n = QString::number(&row - rows);
        const QString src = path("src" + n), dest = path("bk" + n), out = path("out" + n);
        row.source(src);
        const Run b = backup(backupTask("b" + n + ".buj", {src}, dest, row.change));
        ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
        // A file at the top of the source is looked for in the backup to find the folder to
        // restore from. For the first row that is "bundle.zip", since its other files lie in docs
        // and photos.
        QString top;
        for (const QString &f : files(src))
            if (!f.contains('/'))
                top = f;
        // The refused rows point at the backup's root, where the run has to notice by itself that
        // it was given the archives of a zip backup. The others point at the folder that matches
        // the source.
        const QString root = row.refused ? dest : backupRootOf(dest, top);
        const QString task = restoreTask("r" + n + ".rsj", root, out, [&](kv::TRestoreTask &t) {
            t.UnCompress = 1;
            t.LogFile = 2;
            t.LogName = path("r" + n + ".log");
        });
        const Run r = restore(task);
        const QString log = text(path("r" + n + ".log"));
        if (row.refused) {
            // The refusal has to come before anything is written: besides code 6 the target must
            // hold no file at all.
            EXPECT_EQ(r.exitCode, 6) << qPrintable(r.err + log + files(dest).join(','));
            EXPECT_TRUE(files(out).isEmpty()) << qPrintable(files(out).join(','));
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + log);
        EXPECT_EQ(treeDifference(src, out), "");
        // Compared in both directions, so the warning must appear for the source of zip files only
        // and must be absent when folders lie beside the zip.
        EXPECT_EQ(log.contains("nothing marks them as a zip backup's"), row.warned) << qPrintable(log);
    }
}

// One source tree goes through nine backup settings. Each row makes its own backup, restores it
// with the matching RestoreMode into a new folder and compares contents, then modes and times as
// far as the layout can keep them.
TEST_F(KelvexRestore, EachBackupLayoutRestoresTheTreeWithModesAndTimes)
{
    const QString src = path("src");
    sourceTree(src);
    writeFile(src + "/run.sh", "#!/bin/sh\n");
    QFile::setPermissions(src + "/run.sh", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Set after the last write, which would change the times again. With a date long past, a
    // restored file that merely got the time of the restore is noticed.
    setFileTimes(src, "2023-05-06 07:08:09");
    const struct {
        const char *what;
        std::function<void(kv::BackupTask &)> change;
        int restoreMode; // 0 separate files, 1 archive per folder, 2 one archive
    } rows[] = {
        {"plain", {}, 0},
        {"gzip", [](kv::BackupTask &t) { t.Settings.Compress = true; }, 0},
        {"gze",
         [](kv::BackupTask &t) {
             t.Settings.Compress = true;
             t.Settings.EncryptMode = kv::emAes256;
             t.Settings.FixPassword = true;
             t.Settings.CryptPwd = "restore-pw-1";
         },
         0},
        {"enc",
         [](kv::BackupTask &t) {
             t.Settings.EncryptMode = kv::emAes256;
             t.Settings.FixPassword = true;
             t.Settings.CryptPwd = "restore-pw-1";
         },
         0},
        {"zipcopy", [](kv::BackupTask &t) { t.Settings.CompressAsZip = true; }, 0},
        {"onezip", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; }, 2},
        {"folderzips", [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmZipSubdirs; }, 1},
        {"split",
         [](kv::BackupTask &t) {
             t.Settings.DestMode = kv::dmOneZip;
             t.Settings.MaxZipSize = 64 * 1024;
         },
         2},
        {"aesnames",
         [](kv::BackupTask &t) {
             t.Settings.DestMode = kv::dmOneZip;
             t.Settings.EncryptMode = kv::emAes256;
             t.Settings.FixPassword = true;
             t.Settings.CryptPwd = "restore-pw-1";
             t.Settings.EncryptFilenames = true;
         },
         2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QString::fromLatin1(row.what);
        const QString dest = path("bk-" + name);
        const Run b = backup(backupTask(name + ".buj", {src}, dest, [&](kv::BackupTask &t) {
            t.Settings.CopyPermissions = true; // the stored copies carry the modes
            if (row.change)
                row.change(t);
        }));
        ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
        // Separate files are restored from the folder that holds them, archives from the path of
        // the zip itself, so source is a folder here and becomes a file when restoreMode is not 0.
        QString source = backupRootOf(dest);
        if (row.restoreMode != 0) {
            // The archive (of a split set the part ".zip"; of one archive per folder the top one).
            QString top;
            // The zip with the fewest slashes in its path is the top one: of "x/src.zip" and
            // "x/src/sub.zip" the first is taken. With equal depth the one listed first stays.
            for (const QString &f : files(dest))
                if (f.endsWith(".zip") && (top.isEmpty() || f.count('/') < top.count('/')))
                    top = f;
            source = dest + "/" + top;
        }
        if (QString(row.what) == u"split")
            EXPECT_GT(files(dest).size(), 2) << "a split archive: " << qPrintable(files(dest).join(","));
        const QString target = path("out-" + name);
        // The password is set for every row, also for those without encryption, so an unneeded
        // password must not disturb a restore.
        const QString task = restoreTask(name + ".rsj", source, target, [&](kv::TRestoreTask &t) {
            t.RestoreMode = row.restoreMode;
            t.Password = "restore-pw-1";
            t.CopyPermissions = true;
        });
        const Run r = restore(task);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + r.out) << qPrintable(files(dest).join(","));
        // A one-archive backup keeps the source's path inside the archive; into an empty folder the
        // source folder comes back as it was.
        const QString restored = target;
        // treeDifference gives an empty text when both trees agree. The list of restored files is
        // printed to show where a layout put them.
        EXPECT_EQ(treeDifference(src, restored), "") << qPrintable(files(target).join(","));
        // Zip entries keep times to two seconds (DOS time) and no Unix mode.
        for (const QString &f : {QStringLiteral("a.txt"), QStringLiteral("run.sh"), QStringLiteral("sub/b c.bin")}) {
            // Separate files must match exactly in mode, second and size. For archives only the
            // time is compared, with two seconds allowed either way: an odd second such as 09
            // cannot be held by a DOS time.
            if (row.restoreMode == 0)
                EXPECT_EQ(stat(restored + "/" + f), stat(src + "/" + f)) << qPrintable(f);
            else
                EXPECT_LE(std::abs(QFileInfo(restored + "/" + f).lastModified().secsTo(QFileInfo(src + "/" + f).lastModified())), 2);
        }
    }
}

// "File permissions" decides over owner and mode: on, every file comes back as the backup stored
// it; off, as the umask of the restoring program makes a new file, never readable by more than
// its copy (a private file stays private, a read-only file stays read-only). "Extended attributes" brings the user attributes of a copy that is not packed.
TEST_F(KelvexRestore, AListRestoresEachTaskAndPassesAMissingOne)
{
    const QString src = path("src");
    sourceTree(src);
    const QString dest = path("bk");
    const Run b = backup(backupTask("list.buj", {src}, dest));
    ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err + b.out);
    // Both good tasks read this one backup and differ only in their targets, so each comparison
    // below shows that its own task ran.
    const QString stored = backupRootOf(dest);
    const QString a = restoreTask("a.rsj", stored, path("out-a"));
    // A task path with a comma is quoted in the list.
    QDir().mkpath(path("with, comma"));
    const QString second = restoreTask("b.rsj", stored, path("out-b"));
    const QString b2 = path("with, comma/b.rsj");
    // restoreTask writes the task under a plain name, so the file is moved into the folder with
    // the comma afterwards.
    ASSERT_TRUE(QFile::rename(second, b2));
    // The list has the form a.rsj,missing.rsj,"with, comma/b.rsj", with full paths. Unquoted, the
    // last path would fall apart at its comma. The missing task stands in the middle, so the tree
    // in out-b shows that the run goes on after it.
    const QString list = a + u',' + path("missing.rsj") + QStringLiteral(",\"") + b2 + u'"';
    const Run r = restore(list);
    EXPECT_EQ(treeDifference(src, path("out-a")), "");
    EXPECT_EQ(treeDifference(src, path("out-b")), "");
    // The exit code names the missing task (the second) as the failed one.
    EXPECT_NE(r.exitCode, 0) << qPrintable(r.err + r.out);
}

// The backup stores modes and attributes in every row; only the restore task decides whether they
// come back. The four rows combine plain or gzip copies with the two options off or on.
TEST_F(KelvexRestore, FilePermissionsAndStreamsComeBackOnlyWhenAsked)
{
    const QString src = path("src");
    // The three modes are 600, 755 and 444. They stand for a private file, one that others may
    // run, and one that nobody may write, and each leads to another expected mode when permissions
    // are not asked for.
    const struct {
        const char *name;
        QFileDevice::Permissions mode;
    } files[] = {
        {"private.txt", QFileDevice::ReadOwner | QFileDevice::WriteOwner},
        {"tool.sh", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther},
        {"sub/readonly.txt", QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther},
    };
    for (const auto &f : files) {
        writeFile(src + "/" + f.name, QByteArray("content of ") + f.name);
        ASSERT_TRUE(QFile::setPermissions(src + "/" + f.name, f.mode));
    }
    // Only root may give files to another owner. As root, two files get user 65534, so a restored
    // owner differs from the user who runs the restore; for other users the owner is the same
    // either way.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(runTool("chown", {"65534:65534", src + "/private.txt", src + "/tool.sh"}).exitCode, 0);
    }
    // Fails where the tool is missing or the file system takes no user attributes. The checks on
    // the attribute are then left out, while those on modes still run.
    const bool streams = runTool("setfattr", {"-n", "user.note", "-v", "kept", src + "/private.txt"}).exitCode == 0;
    const auto meta = [](const QString &file) { return QString::fromUtf8(runTool("stat", {"-c", "%a %u", file}).out).trimmed(); };
    // getfattr writes nothing to its output when the attribute is absent, so a file without it
    // gives an empty text.
    const auto note = [](const QString &file) {
        return QString::fromUtf8(runTool("getfattr", {"--only-values", "-n", "user.note", file}).out);
    };
    // The child processes inherit this mask. The old one is kept and set back at the end, because
    // the mask belongs to the whole test process and would reach the tests that follow.
    const mode_t oldMask = ::umask(027);
    const struct {
        const char *what;
        bool gzip, asked;
    } rows[] = {{"plain-off", false, false}, {"plain-on", false, true}, {"gzip-off", true, false}, {"gzip-on", true, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QString::fromLatin1(row.what);
        const Run b = backup(backupTask(name + ".buj", {src}, path("bk-" + name), [&](kv::BackupTask &t) {
            t.Settings.CopyPermissions = true;
            t.Settings.CopyAltStreams = true;
            t.Settings.Compress = row.gzip;
        }));
        ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
        const QString target = path("out-" + name);
        const QString stored = backupRootOf(path("bk-" + name), "private.txt");
        const Run r = restore(restoreTask(name + ".rsj", stored, target, [&](kv::TRestoreTask &t) {
            t.CopyPermissions = row.asked;
            t.CopyAltStreams = row.asked;
        }));
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + r.out);
        const QString me = QString::number(::geteuid());
        for (const auto &f : files) {
            // readOnly is looked at before shared below, since readonly.txt is both. Under mask
            // 027 a new file gets 666 less 027, that is 640. The private file is cut down to 600
            // by its copy, the read-only one to 440, and tool.sh gets 640 without its execute
            // bits.
            const bool readOnly = !(f.mode & QFileDevice::WriteOwner);
            const bool shared = f.mode & QFileDevice::ReadGroup;
            EXPECT_EQ(meta(target + "/" + f.name),
                      row.asked ? meta(src + "/" + f.name) : (readOnly ? "440 " : shared ? "640 " : "600 ") + me)
                << f.name;
        }
        // A folder as the backup keeps it, or as the umask makes it.
        EXPECT_EQ(meta(target + "/sub"), row.asked ? meta(stored + "/sub") : "750 " + me);
        // A gzip copy does not bring the attribute back, so "kept" is expected only in the row
        // that is plain and asked for; in the other three the file must have none.
        if (streams) {
            EXPECT_EQ(note(target + "/private.txt"), row.asked && !row.gzip ? "kept" : "");
        }
    }
    ::umask(oldMask);
}

// Archives of Info-ZIP's zip and of 7-Zip come back as those tools extract them: nested
// folders, and a backslash kept in a name.
TEST_F(KelvexRestore, ArchivesOfZipAnd7zzRestore)
{
    const QString src = path("src");
    sourceTree(src);
    // Both tools mark their entries as made on Unix, where a backslash is part of the name.
    writeFile(src + "/sub/a\\b.txt", "backslash in a name\n");
    if (!havePeer("zip"))
        KV_SKIP_WITHOUT_PEER("zip missing");
    // Changing into the source first and packing "." gives entry names relative to it. With the
    // full path as argument the tree would come back several folders deeper and the comparison
    // would fail.
    ASSERT_EQ(runTool("sh", {"-c", "cd '" + src + "' && zip -qr '" + path("z.zip") + "' ."}).exitCode, 0);
    Run r = restore(restoreTask("z.rsj", path("z.zip"), path("out-zip"), [](kv::TRestoreTask &t) { t.RestoreMode = 2; }));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_EQ(treeDifference(src, path("out-zip")), "");

    if (!havePeer("7zz"))
        KV_SKIP_WITHOUT_PEER("7zz missing");
    // The entries are encrypted with AES-256 under the password that the task below has to carry.
    // Both tools are called through a shell, so the paths are put in single quotes.
    ASSERT_EQ(runTool("sh", {"-c", "cd '" + src + "' && 7zz a -bd -tzip -mem=AES256 -pseven-pw '" + path("s.zip") + "' . >/dev/null"}).exitCode, 0);
    r = restore(restoreTask("s.rsj", path("s.zip"), path("out-7z"), [](kv::TRestoreTask &t) {
        t.RestoreMode = 2;
        t.Password = "seven-pw";
    }));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_EQ(treeDifference(src, path("out-7z")), "");
}

// Back to the folders the files came from: a backup in one folder per drive, restored from a
// folder inside its drive folder and from the backup's root that holds the drive folders.
TEST_F(KelvexRestore, ToTheSourceFoldersThroughTheDriveFolders)
{
    const QString src = path("src");
    sourceTree(src);
    setFileTimes(src, "2023-05-06 07:08:09");
    // The source is deleted before each restore, so the expected state is kept in a copy with its
    // times.
    ASSERT_EQ(runTool("cp", {"-a", src, path("keep")}).exitCode, 0);
    const QString dest = path("bk");
    const Run b = backup(backupTask("drives.buj", {src}, dest, [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmSepDrives; }));
    ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
    // value(0) gives an empty text when the backup has no folder, so the next assertion fails with
    // a message and nothing reads past the list.
    const QString driveFolder = QDir(dest).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
    ASSERT_TRUE(driveFolder.startsWith("Drv")) << qPrintable(driveFolder);
    int n = 0;
    // src starts with a slash, so the first location needs no other separator: with src "/t/src"
    // and a drive folder "DrvX" it is dest + "/DrvX/t/src". The second is the root above the drive
    // folders.
    for (const QString &location : {dest + "/" + driveFolder + src, dest}) {
        SCOPED_TRACE(qPrintable(location));
        // With the source gone, whatever stands there afterwards was brought by this restore. It
        // also makes the second round independent of the first.
        ASSERT_TRUE(QDir(src).removeRecursively());
        // The target is left empty on purpose: with Origin set, the place of each file has to
        // follow from the drive folder in the backup.
        const Run r = restore(restoreTask(QString("origin%1.rsj").arg(n++), location, QString(), [](kv::TRestoreTask &t) {
            t.Origin = true;
            t.DriveId = "Drv?";
        }));
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + r.out);
        EXPECT_EQ(treeDifference(path("keep"), src), "");
    }
    // A backup without drive folders has no source folders to go back to: 3, never 0.
    const Run none = restore(restoreTask("nodrive.rsj", path("keep"), QString(), [](kv::TRestoreTask &t) {
        t.Origin = true;
        t.DriveId = "Drv?";
    }));
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_TRUE((none.err + none.out).contains("No information found to which source the files are to be restored!"))
        << qPrintable(none.err + none.out);
}

// Security copies: left out unless the task includes them; included copy folders go back onto
// the folders they were copied from, where the newest version of a file wins.
TEST_F(KelvexRestore, SecurityCopiesAreLeftOutOrMappedOntoTheirFolders)
{
    const QString bk = path("bk");
    // The tree holds each kind of copy the task can name: a suffixed file, a folder with the
    // prefix "~" and one with the prefix "_". Only a.txt exists both as the current file and in a
    // copy folder.
    writeFile(bk + "/a.txt", "current");
    writeFile(bk + "/a.txt.bak", "suffixed copy");
    writeFile(bk + "/~2024-05-01/a.txt", "older copy");
    writeFile(bk + "/~2024-05-01/b.txt", "only in the copy folder");
    writeFile(bk + "/_gone/c.txt", "synchronisation copy");
    // The current a.txt is made a month newer than the one in the copy folder. Both map to the
    // same target in the "folders" row, and the check for "current" holds only if the newer one
    // wins.
    runTool("touch", {"-d", "2024-06-01 12:00", bk + "/a.txt"});
    runTool("touch", {"-d", "2024-05-01 12:00", bk + "/~2024-05-01/a.txt", bk + "/~2024-05-01/b.txt"});
    const struct {
        const char *what;
        bool secCopies, includeDirs, includeFiles;
        QStringList expected;
    } rows[] = {
        {"ignored", false, false, false, {"_gone/c.txt", "a.txt", "a.txt.bak", "~2024-05-01/a.txt", "~2024-05-01/b.txt"}},
        {"excluded", true, false, false, {"a.txt"}},
        {"folders", true, true, false, {"a.txt", "b.txt"}},
        {"files", true, false, true, {"a.txt", "a.txt.bak"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString target = path(QString("out-") + row.what);
        const Run r = restore(restoreTask(QString(row.what) + ".rsj", bk, target, [&](kv::TRestoreTask &t) {
            t.SecurityCopies = row.secCopies;
            // The two flags include copy folders and suffixed files, followed by the folder prefix
            // and the file suffix. SyncSec includes neither, so c.txt is missing as soon as
            // secCopies is on.
            t.BakSec = {row.includeDirs, row.includeFiles, "~", "bak"};
            t.SyncSec = {false, false, "_", "sync"};
        }));
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        QStringList got = files(target);
        got.sort();
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(readFile(target + "/a.txt"), QByteArray("current"));
    }
}

// The run's log (with its own name and level) and its mail report, also for a run that cannot
// start.
TEST_F(KelvexRestore, TheRunIsLoggedAndMailed)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    const QString bk = path("bk");
    writeFile(bk + "/a.txt", "a");
    writeFile(bk + "/sub/b.txt", "b");
    const QString logFile = path("rlogs/restore.log");
    // The task is used for two runs, one that works and one without its backup. Log and mail are
    // set to be written in both cases, and the mail goes to the local sink.
    const QString task = restoreTask("mailed.rsj", bk, path("out"), [&](kv::TRestoreTask &t) {
        t.LogFile = 2;
        t.LogName = logFile;
        t.SendMail = kv::mmAlways;
        t.MailData.SMTP = "127.0.0.1";
        t.MailData.Port = sink.port();
        t.MailData.Sender = "Restore";
        t.MailData.ReplyTo = "restore@example.org";
        t.MailData.Recipients = "admin@example.org";
        t.MailData.LogMode = kv::mmAlways;
    });
    Run r = restore(task);
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    QString log = text(logFile);
    // These lines are compared with their leading blanks, so a change in the log's wording or
    // indentation has to be made here too. The two files in the backup give the count in the
    // status line.
    EXPECT_TRUE(log.contains("Restore task: mailed.rsj")) << qPrintable(log);
    EXPECT_TRUE(log.contains("  From: " + bk + " to: " + path("out"))) << qPrintable(log);
    EXPECT_TRUE(log.contains("      Restored: " + path("out") + "/sub/b.txt")) << qPrintable(log);
    EXPECT_TRUE(log.contains("  Status: OK (2 files restored)")) << qPrintable(log);
    ASSERT_EQ(sink.messageCount(), 1) << qPrintable(log);
    // Messages are numbered from 1 and the report text is taken from the first part, so any
    // attached log does not count as the body.
    const QString body = sink.parsed(1)["parts"].toArray()[0].toObject()["text"].toString();
    EXPECT_TRUE(body.contains("  From: " + bk)) << qPrintable(body);
    EXPECT_TRUE(body.contains("  Status: OK (2 files restored)")) << qPrintable(body);
    // The backup gone: the run does not start; log and mail say why.
    ASSERT_TRUE(QDir(bk).removeRecursively());
    // The same task runs again with its folder gone. Code 3 says that it did not start, and the
    // second message below shows that the report is sent nevertheless.
    r = restore(task);
    EXPECT_EQ(r.exitCode, 3);
    log = text(logFile);
    EXPECT_TRUE(log.contains("  *** Backup directory not found: \"" + bk
                             + "\" - the folder was moved or removed: edit the task's folders"))
        << qPrintable(log);
    ASSERT_EQ(sink.messageCount(), 2) << qPrintable(log);
    EXPECT_TRUE(sink.parsed(2)["parts"].toArray()[0].toObject()["text"].toString().contains("Backup directory not found"));
}

// Empty files have no data in an archive; they are files all the same, at the root and below.
TEST_F(KelvexRestore, EmptyFilesComeBackFromTheZipLayouts)
{
    if (!havePeer("unzip"))
        KV_SKIP_WITHOUT_PEER("unzip missing");
    const QString src = path("src");
    sourceTree(src);
    // sourceTree already brings a file named "empty" at the root; this one lies two folders down,
    // so both places are covered.
    writeFile(src + "/sub/deeper/none", QByteArray());
    const struct {
        const char *what;
        kv::TDestMode destMode;
        int restoreMode;
    } rows[] = {{"onezip", kv::dmOneZip, 2}, {"folderzips", kv::dmZipSubdirs, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QString::fromLatin1(row.what);
        const QString dest = path("bk-" + name);
        const Run b = backup(backupTask(name + ".buj", {src}, dest, [&](kv::BackupTask &t) { t.Settings.DestMode = row.destMode; }));
        ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
        // unzip reads both empty files as files of size 0 (a folder's name ends in "/").
        QString listing, top;
        // One pass finds the archive nearest the root for the restore and joins the listings of
        // all archives. With one archive per folder the two empty files lie in different ones, so
        // no single listing would show both.
        for (const QString &f : files(dest)) {
            if (!f.endsWith(".zip"))
                continue;
            if (top.isEmpty() || f.count('/') < top.count('/'))
                top = f;
            const ToolResult l = runTool("unzip", {"-l", dest + "/" + f});
            EXPECT_EQ(l.exitCode, 0) << l.err.constData();
            listing += QString::fromUtf8(l.out);
        }
        // The pattern wants one line that begins with size 0 and ends in the file's name. A folder
        // entry would end in "/" and does not match.
        EXPECT_TRUE(listing.contains(QRegularExpression(R"(\n\s*0\s.*\S*empty\n)"))) << qPrintable(listing);
        EXPECT_TRUE(listing.contains(QRegularExpression(R"(\n\s*0\s.*\S*none\n)"))) << qPrintable(listing);
        const QString target = path("out-" + name);
        const Run r = restore(restoreTask(name + ".rsj", dest + "/" + top, target,
                                          [&](kv::TRestoreTask &t) { t.RestoreMode = row.restoreMode; }));
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        const QString restored = target;
        EXPECT_EQ(treeDifference(src, restored), "") << qPrintable(files(target).join(","));
        // isFile is false both for a missing entry and for a folder of that name, the two ways an
        // entry without data could go wrong.
        EXPECT_TRUE(QFileInfo(restored + "/empty").isFile());
        EXPECT_TRUE(QFileInfo(restored + "/sub/deeper/none").isFile());
    }
}

TEST_F(KelvexRestore, HostileArchiveNamesAreRefusedAndNothingLeavesTheTarget)
{
    // Beside one good entry the archive holds two that climb out with ".." and one with an
    // absolute name. That one is written as "Xabs-evil" and changed in the finished bytes;
    // "/abs-evil" is just as long, nine characters, so the offsets and lengths in the zip still
    // hold.
    const QString script = "import zipfile,sys\n"
                           "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                           "z.writestr('good.txt','good')\n"
                           "z.writestr('../evil.txt','evil')\n"
                           "z.writestr('Xabs-evil.txt','evil')\n"
                           "z.writestr('sub/../../evil2.txt','evil')\n"
                           "z.close()\n"
                           "d=open(sys.argv[1],'rb').read().replace(b'Xabs-evil',b'/abs-evil')\n"
                           "open(sys.argv[1],'wb').write(d)\n";
    ASSERT_EQ(runTool(kvtest::python3(), {"-c", script, path("h.zip")}).exitCode, 0);
    // The target lies one folder deeper than needed, so that "../evil.txt" would land in "deep",
    // still inside the test's own folder, where it can be looked for.
    const QString target = path("deep/out");
    const Run r = restore(restoreTask("h.rsj", path("h.zip"), target, [](kv::TRestoreTask &t) { t.RestoreMode = 2; }));
    // A refused entry counts as an error but does not stop the run: the good file is there and the
    // code is 4.
    EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err);
    EXPECT_TRUE(QFile::exists(target + "/good.txt"));
    EXPECT_FALSE(QFile::exists(path("deep/evil.txt")));
    EXPECT_FALSE(QFile::exists(path("evil2.txt")));
    EXPECT_FALSE(QFile::exists("/abs-evil.txt"));
    // The full list of "deep" also covers places not named above, such as evil2.txt one level
    // above the target.
    EXPECT_EQ(files(path("deep")), QStringList{"out/good.txt"});
}

TEST_F(KelvexRestore, LinkFilesPointingOutsideAreRefused)
{
    const QString bk = path("bk");
    writeFile(bk + "/a.txt", "a");
    // A link file is text with a marker line, the link's target and a number. The first names an
    // absolute folder and also starts with a UTF-8 byte order mark, the second climbs up with
    // "..", and the third points to a folder that is restored as well.
    writeFile(bk + "/out.kvlink", QByteArray("\xEF\xBB\xBF# Junction\r\n/etc\r\n2\r\n"));
    writeFile(bk + "/up.kvlink", QByteArray("# Junction\r\n../..\r\n2\r\n"));
    writeFile(bk + "/in.kvlink", QByteArray("# Junction\r\nsub\r\n2\r\n"));
    QDir().mkpath(bk + "/sub");
    writeFile(bk + "/sub/b.txt", "b");
    const QString target = path("out");
    const Run r = restore(restoreTask("l.rsj", bk, target, [](kv::TRestoreTask &t) { t.AllowJunctions = true; }));
    EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err);
    // isSymLink looks at the entry itself, while exists() would follow the link and say nothing
    // about a link whose target is missing.
    EXPECT_FALSE(QFileInfo(target + "/out").isSymLink());
    EXPECT_FALSE(QFileInfo(target + "/up").isSymLink());
    // The link inside the tree is still made although the other two were refused. symLinkTarget
    // gives the absolute path, so the relative "sub" shows up below the target.
    EXPECT_EQ(QFileInfo(target + "/in").symLinkTarget(), target + "/sub");
    EXPECT_TRUE(QFile::exists(target + "/a.txt"));
}

TEST_F(KelvexRestore, NoFileIsWrittenThroughALinkInTheTarget)
{
    const QString bk = path("bk");
    writeFile(bk + "/sub/x.txt", "x");
    const QString target = path("out");
    QDir().mkpath(target);
    QDir().mkpath(path("elsewhere"));
    // The target already has "sub" as a link to another folder. Writing out/sub/x.txt in the plain
    // way would follow it and create elsewhere/x.txt, so the file has to fail and the run ends
    // with 4.
    ASSERT_TRUE(QFile::link(path("elsewhere"), target + "/sub"));
    const Run r = restore(restoreTask("t.rsj", bk, target));
    EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err);
    EXPECT_FALSE(QFile::exists(path("elsewhere/x.txt")));
}

TEST_F(KelvexRestore, OverwriteRulesDecideOverExistingFiles)
{
    const QString bk = path("bk");
    writeFile(bk + "/new.txt", "backup");
    writeFile(bk + "/old.txt", "backup");
    runTool("touch", {"-d", "2024-06-01 12:00", bk + "/new.txt", bk + "/old.txt"});
    // The names are seen from the backup, whose files are of June: new.txt is newer than its
    // target of January, old.txt is older than its target of December. Rule 0 replaces both, rule
    // 1 only the older target, and rule 2 keeps what exists.
    const struct {
        int overwrite;
        const char *newTxt, *oldTxt;
    } rows[] = {{0, "backup", "backup"}, {1, "backup", "target"}, {2, "target", "target"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.overwrite);
        const QString target = path(QString("out%1").arg(row.overwrite));
        // The times are set after the writing, which would otherwise give both targets the present
        // time.
        writeFile(target + "/new.txt", "target");
        writeFile(target + "/old.txt", "target");
        runTool("touch", {"-d", "2024-01-01 12:00", target + "/new.txt"});
        runTool("touch", {"-d", "2024-12-01 12:00", target + "/old.txt"});
        const Run r = restore(restoreTask(QString("o%1.rsj").arg(row.overwrite), bk, target,
                                          [&](kv::TRestoreTask &t) { t.Overwrite = row.overwrite; }));
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        EXPECT_EQ(readFile(target + "/new.txt"), QByteArray(row.newTxt));
        EXPECT_EQ(readFile(target + "/old.txt"), QByteArray(row.oldTxt));
    }
}

TEST_F(KelvexRestore, AgeFiltersSelectByFileTime)
{
    const QString bk = path("bk");
    writeFile(bk + "/jan.txt", "1");
    writeFile(bk + "/jun.txt", "6");
    runTool("touch", {"-d", "2024-01-15 12:00", bk + "/jan.txt"});
    runTool("touch", {"-d", "2024-06-15 12:00", bk + "/jun.txt"});
    const struct {
        int mode;
        const char *date;
        QStringList expected;
    } rows[] = {
        {1, "2024-03-01", {"jan.txt"}},
        {2, "2024-03-01", {"jun.txt"}},
        {11, "2024-06-15", {"jun.txt"}},
        {11, "2024-06-16", {}},
        {3, "2024-01-01", {"jan.txt", "jun.txt"}}, // older than one day
        {4, "2024-01-01", {}},                     // not older than one day
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(n);
        const QString target = path(QString("out%1").arg(n));
        // n is raised here, after the target's name was made from it, so task and target of a row
        // carry the same number.
        const Run r = restore(restoreTask(QString("a%1.rsj").arg(n++), bk, target, [&](kv::TRestoreTask &t) {
            t.Mode = row.mode;
            t.TimeCount = 1;
            t.Date = QDate::fromString(row.date, Qt::ISODate);
        }));
        // A filter that leaves no file is no error: the rows with an empty list also expect 0.
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        QStringList got = files(target);
        got.sort();
        EXPECT_EQ(got, row.expected);
    }
}

TEST_F(KelvexRestore, DamagedEntryFailsThatFileAndTheRunEndsWith4)
{
    const QString src = path("src");
    // Random bytes hardly compress, so this entry fills about the first 200000 bytes of the
    // archive, and the bytes 1000 to 1099 changed below lie inside its data. The headers, b.txt
    // and the directory at the end stay whole.
    writeFile(src + "/a.txt", randomBytes(200000, 3));
    writeFile(src + "/b.txt", "second");
    ASSERT_EQ(runTool("sh", {"-c", "cd '" + src + "' && zip -q '" + path("d.zip") + "' a.txt b.txt"}).exitCode, 0);
    QByteArray data = readFile(path("d.zip"));
    // XOR with a value other than 0 changes every one of the hundred bytes, so the entry can no
    // longer match its checksum.
    for (int i = 1000; i < 1100; ++i)
        data[i] = char(data[i] ^ 0x5A);
    writeFile(path("d.zip"), data);
    const Run r = restore(restoreTask("d.rsj", path("d.zip"), path("out"), [](kv::TRestoreTask &t) { t.RestoreMode = 2; }));
    EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err);
    EXPECT_EQ(readFile(path("out/b.txt")), QByteArray("second"));
    // The damaged file must be absent, not merely wrong: its data is only known to be bad once it
    // has been read, and by then nothing may stand under the final name.
    EXPECT_FALSE(QFile::exists(path("out/a.txt")));
}

TEST_F(KelvexRestore, MissingBackupAndUnsafeSyncTargetsEndWithTheirCodes)
{
    Run r = restore(restoreTask("m.rsj", path("nothing-here"), path("out")));
    EXPECT_EQ(r.exitCode, 3) << qPrintable(r.err);
    writeFile(path("bk/a.txt"), "a");
    // Synchronising deletes in the target, so some targets are refused outright: the root of the
    // file system, the backup itself, a folder inside the backup, which need not exist, and the
    // folder of m_home.
    for (const QString &target : {QStringLiteral("/"), path("bk"), path("bk/inner"), m_home.path()}) {
        SCOPED_TRACE(target.toStdString());
        r = restore(restoreTask("s.rsj", path("bk"), target, [](kv::TRestoreTask &t) { t.SyncMode = true; }));
        EXPECT_EQ(r.exitCode, 6) << qPrintable(r.err);
    }
    // A date that is no date is an invalid task, never today.
    const QString task = restoreTask("d.rsj", path("bk"), path("out"));
    // The class name is needed because the new variable text already hides the method of that name
    // in its own initialiser.
    QString text = KelvexHome::text(task);
    // The pattern stops at the end of the line, so only the value is exchanged and the rest of the
    // task stays valid. The code 6 below is then due to the date alone.
    text.replace(QRegularExpression("Date=[^\r\n]*"), "Date=31.31.31x");
    QFile f(task);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is written back as UTF-16: the bytes FF FE mark little-endian, then the string's
    // code units follow, two bytes each, hence size() * 2.
    f.write("\xff\xfe");
    f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    f.close();
    r = restore(task);
    EXPECT_EQ(r.exitCode, 6) << qPrintable(r.err);
}

TEST_F(KelvexRestore, SynchroniseDeletesWhatTheBackupDoesNotHold)
{
    writeFile(path("bk/a.txt"), "a");
    writeFile(path("out/a.txt"), "old");
    writeFile(path("out/extra.txt"), "x");
    QDir().mkpath(path("keep"));
    writeFile(path("keep/k.txt"), "k");
    // A link in the target points to a folder outside it. The deletion may not go through the
    // link, so k.txt must still be there at the end.
    ASSERT_TRUE(QFile::link(path("keep"), path("out/lnk")));
    const Run r = restore(restoreTask("s.rsj", path("bk"), path("out"), [](kv::TRestoreTask &t) { t.SyncMode = true; }));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_EQ(readFile(path("out/a.txt")), QByteArray("a"));
    EXPECT_FALSE(QFile::exists(path("out/extra.txt")));
    EXPECT_TRUE(QFile::exists(path("keep/k.txt")));
}

// Synchronisation deletes a target file only when the backup surely lacks it. A backup folder
// the run may not list, and files of one it may only list, are error lines with the entry and
// the system's reason, never an empty folder: the run ends with 4, what could be read is
// restored, and with errors nothing is synchronised, so every target file stays. Root runs
// kelvex as "nobody", whom permissions stop.
TEST_F(KelvexRestore, SynchronisationKeepsTargetsOfABackupThatCannotBeExamined)
{
    // a.txt can be read and is missing in the target, so its arrival shows that the run went on.
    // extra.txt is missing in the backup, and a synchronisation without errors would delete it.
    writeFile(path("bk/a.txt"), "a");
    writeFile(path("out/extra.txt"), "x");
    for (const char *folder : {"locked", "unsearchable"}) {
        writeFile(path(QStringLiteral("bk/%1/b.txt").arg(folder)), "b");
        // Each folder's target has a b.txt that the backup holds but cannot deliver and an
        // extra.txt that it lacks. Both must survive, the first with its old place in the tree,
        // the second because nothing is deleted.
        writeFile(path(QStringLiteral("out/%1/b.txt").arg(folder)), "live b");
        writeFile(path(QStringLiteral("out/%1/extra.txt").arg(folder)), "live");
    }
    const QString logFile = path("rlogs/restore.log");
    const QString task = restoreTask("s.rsj", path("bk"), path("out"), [&](kv::TRestoreTask &t) {
        t.SyncMode = true;
        t.LogFile = 2;
        t.LogName = logFile;
    });
    // Mode 0 stops the listing of the folder itself. Mode 0444 lets the names be read but not the
    // files behind them, as the search bit is missing. The modes are set once all files are
    // written and put back right after the run, so that later steps can enter the folders again.
    ASSERT_EQ(::chmod(QFile::encodeName(path("bk/locked")).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path("bk/unsearchable")).constData(), 0444), 0);
    const Run r = runUnprivileged(iniArgs() + QStringList{"-restore", "-prompt:quiet", task});
    ::chmod(QFile::encodeName(path("bk/locked")).constData(), 0755);
    ::chmod(QFile::encodeName(path("bk/unsearchable")).constData(), 0755);
    const QString log = text(logFile);

    EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + log);
    EXPECT_EQ(readFile(path("out/a.txt")), QByteArray("a"));
    // Six files in all: the five that were in the target before, and a.txt from the backup.
    QStringList kept = files(path("out"));
    kept.sort();
    EXPECT_EQ(kept, (QStringList{"a.txt", "extra.txt", "locked/b.txt", "locked/extra.txt", "unsearchable/b.txt",
                                 "unsearchable/extra.txt"}))
        << qPrintable(log);
    const QString denied = QStringLiteral("(Permission denied (EACCES))");
    // The two folders fail at different steps, so the messages differ: the listing of "locked"
    // fails and names the directory, while in "unsearchable" the listing works and the file b.txt
    // is named.
    EXPECT_TRUE(log.contains(QStringLiteral("Error accessing directory: \"%1\" %2").arg(path("bk/locked"), denied)))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Error accessing file: \"%1\" %2").arg(path("bk/unsearchable/b.txt"), denied)))
        << qPrintable(log);
    EXPECT_FALSE(log.contains(QStringLiteral("Synchronize"))) << qPrintable(log);
}

TEST_F(KelvexRestore, FromFtpServersPlainAndTls)
{
    const QString src = path("src");
    sourceTree(src);
    setFileTimes(src, "2023-05-06 07:08:09");
    // A gzip backup made by the program, laid out on each server as it would be uploaded.
    const Run b = backup(backupTask("gz.buj", {src}, path("bk"), [](kv::BackupTask &t) { t.Settings.Compress = true; }));
    ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
    const QString stored = backupRootOf(path("bk"));
    const struct {
        FtpTestServer::Kind kind;
        FtpTestServer::Tls tls;
        const char *what;
        int workers; // "CopyWorkers"
    } rows[] = {
        {FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, "pyftpdlib", 0},
        {FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, "pyftpdlib-4-workers", 4},
        {FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::Explicit, "pyftpdlib-tls-1-worker", 1},
        {FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::None, "vsftpd", 0},
        {FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::Explicit, "vsftpd-tls-4-workers", 4},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        FtpTestServer server;
        if (!server.start({row.kind, row.tls}))
            KV_SKIP_WITHOUT_PEER(server.why().toStdString());
        // The count is written to the settings before the run starts. For pyftpdlib the logins are
        // counted at the end of the row: each connection sends "PASS " once, so more than one
        // means separate connections for the downloads, which must agree with FtpLaneCount.
        ASSERT_FALSE(kv::WriteIniInteger(path("kv/Kelvex.ini"), "Config", "CopyWorkers", row.workers).failed());
        ASSERT_EQ(runTool("cp", {"-a", stored, server.root() + "/bk"}).exitCode, 0);
        const QString target = path(QString("out-") + row.what);
        // The source is left empty because the backup's place is given by the server and Directory
        // in the Ftp fields.
        const QString task = restoreTask(QString(row.what) + ".rsj", QString(), target, [&](kv::TRestoreTask &t) {
            t.FtpBackup = true;
            kv::InitFtpParams(t.Ftp);
            t.Ftp.Host = server.host();
            t.Ftp.Port = server.port();
            t.Ftp.Username = server.user();
            t.Ftp.Password = server.password().toUtf8();
            t.Ftp.Passive = true;
            t.Ftp.ForceUtf8 = true; // vsftpd announces no UTF8; the names are UTF-8
            t.Ftp.SecureMode = row.tls == FtpTestServer::Tls::None ? 0 : 2;
            // A login folder of "/" is handled apart, since joining it with "/bk" would give
            // "//bk".
            t.Ftp.Directory = server.loginDir() == "/" ? QStringLiteral("/bk") : server.loginDir() + "/bk";
            t.Ftp.ConnTimeout = 10000;
            t.Ftp.ResponseTimeOut = 10000;
        });
        const Run r = restore(task);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + r.out);
        EXPECT_EQ(treeDifference(src, target), "");
        // Mode, time and size of one file are compared exactly, so the restore must not leave the
        // time of the download on it.
        EXPECT_EQ(stat(target + "/a.txt"), stat(src + "/a.txt"));
        // Downloads have connections of their own unless one is set (or, by default, the
        // processors are too few to gain from them).
        if (row.kind == FtpTestServer::Kind::Pyftpdlib)
            EXPECT_EQ(server.commandLog().count("PASS ") > 1, kv::FtpLaneCount(row.workers) > 1);
    }
}

// A saved task of a zip backup on an FTP server (one archive, one per folder; plain and AES)
// restores every file, as the restore dialog's own start does, also beside the temporary archive
// of a backup that is still writing (or was killed); a wrong password is said once, by the
// archive's name on the server.
TEST_F(KelvexRestore, ASavedFtpZipTaskRestoresEveryFile)
{
    const QString src = path("src");
    sourceTree(src);
    setFileTimes(src, "2023-05-06 07:08:09");
    // One server is used for all rows; each row's archives lie in a folder of their own named
    // after the row.
    FtpTestServer server;
    if (!server.start(FtpTestServer::Options{}))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    const struct {
        const char *what;
        kv::TDestMode layout;
        bool aes;
        int restoreMode;
    } rows[] = {
        {"onezip", kv::dmOneZip, false, 2},
        {"onezip-aes", kv::dmOneZip, true, 2},
        {"folderzips", kv::dmZipSubdirs, false, 1},
        {"folderzips-aes", kv::dmZipSubdirs, true, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QString::fromLatin1(row.what);
        const QString dest = path("bk-" + name);
        const Run b = backup(backupTask(name + ".buj", {src}, dest, [&](kv::BackupTask &t) {
            t.Settings.DestMode = row.layout;
            if (row.aes) {
                t.Settings.EncryptMode = kv::emAes256;
                t.Settings.FixPassword = true;
                t.Settings.CryptPwd = "restore-pw-1";
            }
        }));
        ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
        // The server folder is the one of the (top) archive.
        QString top;
        for (const QString &f : files(dest))
            if (f.endsWith(".zip") && (top.isEmpty() || f.count('/') < top.count('/')))
                top = f;
        ASSERT_FALSE(top.isEmpty()) << qPrintable(files(dest).join(","));
        const QString served = server.root() + "/" + name;
        // The whole folder of the top archive is copied, so with one archive per folder those of
        // the subfolders are served too.
        ASSERT_EQ(runTool("cp", {"-a", QFileInfo(dest + "/" + top).path(), served}).exitCode, 0);
        // The archives get an old date before the temporary one is written, which makes that one
        // the newest zip in the folder. A restore that simply took the newest would pick it.
        setFileTimes(served, "2024-01-01 12:00");
        // A backup writing its next archive there: newer, half written, under a temporary name.
        const QByteArray archive = readFile(served + "/" + QFileInfo(top).fileName());
        // For "one.zip" the name becomes ".one.kvtmp-Ab12Cd.zip". It ends in ".zip" like a real
        // archive but holds only the first half of the bytes, so reading it as the backup would
        // fail.
        writeFile(served + "/." + QFileInfo(top).completeBaseName() + ".kvtmp-Ab12Cd.zip", archive.left(archive.size() / 2));
        const QString dir = server.loginDir() == "/" ? "/" + name : server.loginDir() + "/" + name;
        // Encrypted rows run twice, with the right password and with a wrong one. The others run
        // once without a password.
        for (const QByteArray &pwd : row.aes ? QList<QByteArray>{"restore-pw-1", "wrong"} : QList<QByteArray>{{}}) {
            const QString what = name + (pwd == "wrong" ? "-wrong" : "");
            SCOPED_TRACE(qPrintable(what));
            const QString target = path("out-" + what);
            const Run r = restore(restoreTask(what + ".rsj", QString(), target, [&](kv::TRestoreTask &t) {
                t.FtpBackup = true;
                kv::InitFtpParams(t.Ftp);
                t.Ftp.Host = server.host();
                t.Ftp.Port = server.port();
                t.Ftp.Username = server.user();
                t.Ftp.Password = server.password().toUtf8();
                t.Ftp.Passive = true;
                t.Ftp.ForceUtf8 = true;
                t.Ftp.Directory = dir;
                t.RestoreMode = row.restoreMode;
                t.Password = pwd;
            }));
            if (pwd != "wrong") {
                EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + r.out);
                EXPECT_EQ(treeDifference(src, target), "") << qPrintable(files(target).join(","));
                continue;
            }
            EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err);
            const QString url = QStringLiteral("ftp://%1:%2%3/").arg(server.host()).arg(server.port()).arg(dir);
            // The brackets capture the quoted name in each message, so the loop below collects one
            // name per message.
            static const QRegularExpression said(QStringLiteral("Wrong password for the encrypted backup: \"([^\"]*)\""));
            QStringList named;
            for (auto it = said.globalMatch(r.err); it.hasNext();)
                named << it.next().captured(1);
            // Exactly one message is wanted, also when the backup has an archive per folder and
            // each of them would fail with the same password.
            ASSERT_EQ(named.size(), 1) << qPrintable(r.err);
            EXPECT_TRUE(named.front().startsWith(url) && named.front().endsWith(".zip")) << qPrintable(r.err);
            EXPECT_FALSE(r.err.contains("kelvex-restore-")) << qPrintable(r.err);
            // The run may leave no target folder at all or an empty one; both are fine as long as
            // no file was written.
            EXPECT_TRUE(!QDir(target).exists() || files(target).isEmpty()) << qPrintable(files(target).join(","));
        }
    }
}

TEST_F(KelvexRestore, UnreachableFtpServerEndsWith3)
{
    const QString task = restoreTask("f.rsj", QString(), path("out"), [](kv::TRestoreTask &t) {
        t.FtpBackup = true;
        kv::InitFtpParams(t.Ftp);
        t.Ftp.Host = "127.0.0.1";
        // A port that was found free has no server behind it, so the connection cannot be made.
        // One attempt and a limit of three seconds keep the test short.
        t.Ftp.Port = kvtest::freeLocalPort();
        t.Ftp.Username = "nobody";
        t.Ftp.Password = "x";
        t.Ftp.ConnTimeout = 3000;
        t.Ftp.ConnAttempts = 1;
    });
    const Run r = restore(task);
    EXPECT_EQ(r.exitCode, 3) << qPrintable(r.err);
}

} // namespace
