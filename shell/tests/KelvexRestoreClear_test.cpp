// Restores of the real kelvex that empty their target first ("ClearDest", as the mail-profile
// program writes them): the restored tree takes the target's place only when the whole backup
// came back. A backup folder or archive that cannot be read ends the run with 4 and leaves the
// target as it was; a run killed at any moment leaves the old or the complete new tree; what a
// killed run left beside the target is completed by the next one.
#include "restore/restorerun/RestoreTask.h"
#include "shell/tests/KelvexTestSupport.h"
#include "testsupport/FolderMounts.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <random>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvtest;

namespace {

// A FUSE mirror of the folder named first (python3-fusepy): entries named by the third argument fail as
// asked ("open": the folder or file cannot be opened; "list": the folder opens but its listing
// fails with an I/O error); "none" fails nothing. The mirror is writable, and like most FUSE
// file systems it cannot exchange two names in one step.
constexpr char ClearMirrorFs[] = R"(
import errno, os, sys
from fusepy import FUSE, Operations, FuseOSError
class Mirror(Operations):
    def __init__(self, root, mode, name):
        self.root, self.mode, self.name = root, mode, name
    def _p(self, path):
        return self.root + path
    def _bad(self, path):
        return self.mode != 'none' and os.path.basename(path) == self.name
    def getattr(self, path, fh=None):
        st = os.lstat(self._p(path))
        return {k: getattr(st, k) for k in ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink', 'st_size', 'st_uid')}
    def opendir(self, path):
        if self._bad(path) and self.mode == 'open':
            raise FuseOSError(errno.EACCES)
        return 0
    def readdir(self, path, fh):
        if self._bad(path) and self.mode == 'list':
            raise FuseOSError(errno.EIO)
        return ['.', '..'] + os.listdir(self._p(path))
    def open(self, path, flags):
        if self._bad(path):
            raise FuseOSError(errno.EACCES)
        return os.open(self._p(path), flags)
    def create(self, path, mode, fi=None):
        return os.open(self._p(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)
    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)
    def truncate(self, path, length, fh=None):
        os.truncate(self._p(path), length)
    def flush(self, path, fh):
        return 0
    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0
    def release(self, path, fh):
        os.close(fh)
        return 0
    def mkdir(self, path, mode):
        os.mkdir(self._p(path), mode)
    def rmdir(self, path):
        os.rmdir(self._p(path))
    def unlink(self, path):
        os.unlink(self._p(path))
    def rename(self, old, new):
        os.rename(self._p(old), self._p(new))
    def chmod(self, path, mode):
        os.chmod(self._p(path), mode)
    def chown(self, path, uid, gid):
        os.chown(self._p(path), uid, gid)
    def utimens(self, path, times=None):
        os.utime(self._p(path), times)
    def symlink(self, target, source):
        os.symlink(source, self._p(target))
    def readlink(self, path):
        return os.readlink(self._p(path))
    def statfs(self, path):
        st = os.statvfs(self._p(path))
        return {k: getattr(st, k) for k in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail', 'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}
FUSE(Mirror(sys.argv[1], sys.argv[2], sys.argv[3]), sys.argv[4], foreground=True, nothreads=True)
)";

#define KV_NEED_MIRROR(m)                                                                                         \
    if (!(m).mounted()) {                                                                                         \
        if (qEnvironmentVariableIntValue("KV_REQUIRE_PEERS"))                                                     \
            FAIL() << "FUSE mirror not mounted: " << qPrintable((m).why());                                       \
        GTEST_SKIP() << "FUSE mirror not mounted: " << qPrintable((m).why());                                     \
    }

class KelvexRestoreClear : public KelvexHome
{
protected:
    Run restore(const QString &task) { return run(iniArgs() + QStringList{"-restore", "-prompt:quiet", task}); }

    // A restore task of the task-file code with ClearDest set, as the mail-profile program
    // writes it (the task-file code never writes the key itself).
    QString clearingTask(const QString &name, const QString &source, const QString &dest,
                         const std::function<void(kv::TRestoreTask &)> &change = {}, bool clear = true)
    {
        const QString task = restoreTask(name, source, dest, [&](kv::TRestoreTask &t) {
            t.LogFile = 2;
            t.LogName = path("rlogs/" + name + ".log");
            if (change)
                change(t);
        });
        if (!clear)
            return task;
        QString text = KelvexHome::text(task);
        text.replace(QRegularExpression("(\\[Restore\\]\r?\n)"), "\\1ClearDest=1\r\n");
        EXPECT_TRUE(text.contains("ClearDest=1"));
        QFile f(task);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xff\xfe");
        f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        return task;
    }
    QString runLog(const QString &name) const { return text(path("rlogs/" + name + ".log")); }

    // Every file below Root by its relative path, with a digest of its contents.
    static QMap<QString, QByteArray> tree(const QString &root)
    {
        QMap<QString, QByteArray> map;
        for (const QString &file : files(root))
            map.insert(file, QCryptographicHash::hash(readFile(root + "/" + file), QCryptographicHash::Sha1));
        return map;
    }

    // The names an interrupted replacement leaves beside Target: the fixed ones and those with a
    // random ending.
    static QStringList sideFolders(const QString &target)
    {
        const QFileInfo t(target);
        QStringList found;
        for (const QString &name : QDir(t.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            for (const char *suffix : {".kvnew", ".kvold"})
                if (name.startsWith("." + t.fileName() + suffix))
                    found << name;
        return found;
    }

    // A mail profile of Files files below Root ("old" or "new" contents, some names in both).
    static void profile(const QString &root, const QByteArray &tag, int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString folder = i % 3 == 0 ? "Mail/Local Folders" : i % 3 == 1 ? "ImapMail/imap.example" : "";
            const QString name = (tag == "old" && i % 2 ? "old-" : "") + QString("f%1.msf").arg(i);
            writeFile(root + "/" + (folder.isEmpty() ? name : folder + "/" + name), tag + QByteArray(64 + i % 700, char('a' + i % 26)));
        }
    }
};

// A backup folder whose opening or listing fails (as root too: the mirror refuses it): an
// error line naming it with the system's reason, exit 4. With the clear nothing of the target
// goes; without it what could be read is restored and nothing else is touched.
TEST_F(KelvexRestoreClear, AnUnreadableBackupFolderEndsWith4AndTheTargetKeepsItsFiles)
{
    writeFile(path("bk/prefs.js"), "new prefs");
    writeFile(path("bk/Mail/Inbox/msg1"), "backed-up mail");
    writeFile(path("bk/Mail/Sent"), "sent");
    const struct {
        const char *mode, *reason;
    } rows[] = {{"open", "(Permission denied (EACCES))"}, {"list", "(Input/output error (EIO))"}};
    for (const auto &row : rows) {
        for (const bool clear : {true, false}) {
            const QString name = QString("%1-%2").arg(row.mode).arg(clear ? "clear" : "keep");
            SCOPED_TRACE(name.toStdString());
            FolderMount mirror(path("mnt-" + name), ClearMirrorFs, {path("bk"), row.mode, "Inbox"});
            KV_NEED_MIRROR(mirror);
            const QString out = path("out-" + name);
            writeFile(out + "/prefs.js", "live prefs");
            writeFile(out + "/Mail/Inbox/live", "live mail");
            writeFile(out + "/keep.txt", "kept");
            const Run r = restore(clearingTask(name + ".rsj", path("mnt-" + name), out, {}, clear));
            const QString log = runLog(name + ".rsj");
            EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + log);
            const QString inbox = path("mnt-" + name + "/Mail/Inbox");
            EXPECT_TRUE(log.contains(QString("Error accessing directory: \"%1\" (").arg(inbox))) << qPrintable(log);
            EXPECT_TRUE(log.contains(QString::fromLatin1(row.reason))) << qPrintable(log);
            EXPECT_FALSE(log.contains("Status: OK")) << qPrintable(log);
            EXPECT_EQ(readFile(out + "/Mail/Inbox/live"), QByteArray("live mail"));
            EXPECT_EQ(readFile(out + "/keep.txt"), QByteArray("kept"));
            EXPECT_EQ(readFile(out + "/prefs.js"), QByteArray(clear ? "live prefs" : "new prefs"));
            EXPECT_EQ(QFileInfo::exists(out + "/Mail/Sent"), !clear);
            EXPECT_TRUE(sideFolders(out).isEmpty()) << qPrintable(sideFolders(out).join(','));
        }
    }
}

// The same for a zip backup whose archive cannot be opened, and a clearing restore of a
// readable archive replaces the whole target.
TEST_F(KelvexRestoreClear, AnArchiveBackupClearsOnlyWhenItCanBeRead)
{
    writeFile(path("src/prefs.js"), "new prefs");
    writeFile(path("src/Mail/Inbox/msg1"), "backed-up mail");
    const Run b = run(iniArgs() + QStringList{"-force", "-prompt:quiet",
                                              backupTask("zip.buj", {path("src")}, path("bk"),
                                                         [](kv::BackupTask &t) { t.Settings.DestMode = kv::dmOneZip; })});
    ASSERT_EQ(b.exitCode, 0) << qPrintable(b.err);
    QString archive;
    for (const QString &f : files(path("bk")))
        if (f.endsWith(".zip"))
            archive = f;
    ASSERT_FALSE(archive.isEmpty());
    const auto live = [&](const QString &out) {
        writeFile(out + "/prefs.js", "live prefs");
        writeFile(out + "/Mail/Inbox/live", "live mail");
    };

    FolderMount mirror(path("mnt"), ClearMirrorFs, {path("bk"), "open", QFileInfo(archive).fileName()});
    KV_NEED_MIRROR(mirror);
    live(path("out1"));
    Run r = restore(clearingTask("z1.rsj", path("mnt/" + archive), path("out1"), [](kv::TRestoreTask &t) { t.RestoreMode = 2; }));
    EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains(QFileInfo(archive).fileName())) << qPrintable(r.err);
    EXPECT_EQ(readFile(path("out1/Mail/Inbox/live")), QByteArray("live mail"));
    EXPECT_EQ(readFile(path("out1/prefs.js")), QByteArray("live prefs"));

    live(path("out2"));
    r = restore(clearingTask("z2.rsj", path("bk/" + archive), path("out2"), [](kv::TRestoreTask &t) { t.RestoreMode = 2; }));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + runLog("z2.rsj"));
    QStringList restored = files(path("out2"));
    restored.sort();
    EXPECT_EQ(restored, (QStringList{"Mail/Inbox/msg1", "prefs.js"}));
    EXPECT_EQ(readFile(path("out2/prefs.js")), QByteArray("new prefs"));
    EXPECT_TRUE(sideFolders(path("out2")).isEmpty());
}

// A file that fails on its way back (an archive entry that is damaged, a copy the backup's file
// system will not open) ends a clearing restore with 4 and the target as it was: the files
// restored beside it go, and none is counted as restored.
TEST_F(KelvexRestoreClear, AFileThatFailsLeavesTheTargetOfAClearingRestoreAsItWas)
{
    writeFile(path("src/a.txt"), randomBytes(200000, 3));
    writeFile(path("src/b.txt"), "second");
    QDir().mkpath(path("zips"));
    ASSERT_EQ(runTool("sh", {"-c", "cd '" + path("src") + "' && zip -q '" + path("zips/d.zip") + "' a.txt b.txt"}).exitCode, 0);
    QByteArray zip = readFile(path("zips/d.zip"));
    for (int i = 1000; i < 1100; ++i)
        zip[i] = char(zip[i] ^ 0x5A);
    writeFile(path("zips/d.zip"), zip);
    FolderMount mirror(path("mnt"), ClearMirrorFs, {path("src"), "open", "a.txt"});
    KV_NEED_MIRROR(mirror);
    const struct {
        const char *what, *source;
        int restoreMode;
    } rows[] = {{"damaged-entry", "zips/d.zip", 2}, {"unreadable-copy", "mnt", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString out = path(QString("out-") + row.what);
        writeFile(out + "/a.txt", "live a");
        writeFile(out + "/live.txt", "live");
        const QString name = QString(row.what) + ".rsj";
        const Run r = restore(clearingTask(name, path(row.source), out, [&](kv::TRestoreTask &t) { t.RestoreMode = row.restoreMode; }));
        EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err + runLog(name));
        EXPECT_TRUE(r.err.contains("No files restored")) << qPrintable(r.err);
        EXPECT_TRUE(runLog(name).contains(QString("The destination was left as it was: \"%1\"").arg(out))) << qPrintable(runLog(name));
        QStringList kept = files(out);
        kept.sort();
        EXPECT_EQ(kept, (QStringList{"a.txt", "live.txt"}));
        EXPECT_EQ(readFile(out + "/a.txt"), QByteArray("live a"));
        EXPECT_TRUE(sideFolders(out).isEmpty()) << qPrintable(sideFolders(out).join(','));
    }
}

// Killed at random moments, a clearing restore of a profile of 420 files leaves under the
// target's name the old tree or the complete new one, every file of it; the next run completes
// what a killed one left beside the target.
TEST_F(KelvexRestoreClear, AKilledClearingRestoreLeavesTheOldOrTheCompleteNewTree)
{
    constexpr int Files = 420;
    constexpr int Kills = 20;
    profile(path("bk"), "new", Files);
    const QString out = path("out");
    const auto resetOld = [&] {
        QDir(out).removeRecursively();
        profile(out, "old", Files);
    };
    resetOld();
    const QMap<QString, QByteArray> oldTree = tree(out), newTree = tree(path("bk"));
    ASSERT_EQ(oldTree.size(), Files);
    const QString task = clearingTask("kill.rsj", path("bk"), out, [](kv::TRestoreTask &t) { t.Overwrite = 1; });
    const QStringList args = iniArgs() + QStringList{"-restore", "-prompt:quiet", task};

    QElapsedTimer timer;
    timer.start();
    const Run full = run(args);
    ASSERT_EQ(full.exitCode, 0) << qPrintable(full.err + runLog("kill.rsj"));
    const qint64 runTime = timer.elapsed();
    ASSERT_EQ(tree(out), newTree);

    // Past the start, where a kill would only prove that nothing happened yet. Only kills that hit
    // a working restore count; one after the end changes nothing and is tried again.
    kvtest::KillMoments moments(runTime / 4, std::max<qint64>(runTime, 50), 20261215);
    int hits = 0, oldKept = 0, newWhole = 0;
    for (int round = 0; hits < Kills; ++round) {
        SCOPED_TRACE(round);
        resetOld();
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(KV_KELVEX_PATH, args);
        ASSERT_TRUE(process.waitForStarted());
        QThread::msleep(moments.next());
        (void)kvtest::signalProgram(process, SIGKILL);
        ASSERT_TRUE(kvtest::waitForEnd(process, 60000));
        const bool hit = process.exitStatus() == QProcess::CrashExit && process.exitCode() == SIGKILL;
        hits += hit;
        if (!hit) {
            ASSERT_TRUE(moments.missed()) << "the restores end before their kill";
        }
        const QMap<QString, QByteArray> now = tree(out);
        EXPECT_TRUE(now == oldTree || now == newTree) << now.size() << " files";
        oldKept += now == oldTree;
        newWhole += now == newTree;
    }
    // The leftovers of the last kill are completed: the new tree, nothing beside it.
    const Run last = run(args);
    EXPECT_EQ(last.exitCode, 0) << qPrintable(last.err);
    EXPECT_EQ(tree(out), newTree);
    EXPECT_TRUE(sideFolders(out).isEmpty()) << qPrintable(sideFolders(out).join(','));
    std::printf("%d of %d kills hit a working restore: %d left the old tree, %d the new one\n", hits, Kills, oldKept,
                newWhole);
}

// What a replacement killed on its way leaves beside the target (also without an exchange of
// names: the old folder aside), completed by the next clearing restore, which then replaces the
// target as usual. Onto a file system without the exchange (FUSE) the replacement goes the
// other way and ends the same.
TEST_F(KelvexRestoreClear, LeftoversOfAKilledReplacementAreCompletedAndFuseTargetsAreReplacedToo)
{
    profile(path("bk"), "new", 12);
    const QMap<QString, QByteArray> newTree = tree(path("bk"));
    const struct {
        const char *what;
        bool target, fresh, aside;
        const char *logged;
    } rows[] = {
        {"an unfinished new folder", true, true, false, "Folder of an interrupted restore was deleted"},
        {"the old folder aside, the new one complete", false, true, true, "Restored folder of an interrupted restore took its place"},
        {"the old folder aside alone", false, false, true, "Folder moved aside by an interrupted restore was put back"},
        {"the old folder aside of a finished swap", true, false, true, "Old folder of an interrupted restore was deleted"},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString out = path(QString("p%1/out").arg(++n));
        if (row.target)
            profile(out, "old", 12);
        if (row.fresh)
            profile(path(QString("p%1/.out.kvnew").arg(n)), "new", 5);
        if (row.aside)
            profile(path(QString("p%1/.out.kvold").arg(n)), "old", 12);
        const QString name = QString("left%1.rsj").arg(n);
        const Run r = restore(clearingTask(name, path("bk"), out));
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        EXPECT_TRUE(runLog(name).contains(QString::fromLatin1(row.logged))) << qPrintable(runLog(name));
        EXPECT_EQ(tree(out), newTree);
        EXPECT_TRUE(sideFolders(out).isEmpty()) << qPrintable(sideFolders(out).join(','));
    }

    profile(path("fuse-real/out"), "old", 12);
    FolderMount mirror(path("fuse"), ClearMirrorFs, {path("fuse-real"), "none", ""});
    KV_NEED_MIRROR(mirror);
    const Run r = restore(clearingTask("fuse.rsj", path("bk"), path("fuse/out")));
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + runLog("fuse.rsj"));
    EXPECT_EQ(tree(path("fuse/out")), newTree);
    EXPECT_TRUE(sideFolders(path("fuse/out")).isEmpty());
}

// Under the fixed side name beside the target, in a folder every user may write to, lies what no
// restore made: a file of "nobody"'s or a folder of theirs (as root), or a file of the caller's.
// The clearing restore goes through with a side name of its own, leaves that entry as it was,
// says so, and claims no deletion.
TEST_F(KelvexRestoreClear, AForeignEntryUnderTheSideNameNeitherBlocksNorIsDeleted)
{
    profile(path("bk"), "new", 12);
    const QMap<QString, QByteArray> newTree = tree(path("bk"));
    const struct {
        const char *what;
        int owner;  // -1: the caller
        bool folder;
    } rows[] = {{"nobody's file", 65534, false}, {"nobody's folder", 65534, true}, {"the caller's file", -1, false}};
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.owner >= 0 && ::geteuid() != 0)
            continue;
        const QString shared = path(QString("shared%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString out = shared + "/out";
        profile(out, "old", 12);
        const QString foreign = shared + "/.out.kvnew";
        const QString content = row.folder ? foreign + "/theirs.txt" : foreign;
        writeFile(content, "not the restore's");
        if (row.owner >= 0) {
            ASSERT_EQ(::chown(QFile::encodeName(content).constData(), row.owner, row.owner), 0);
            ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), row.owner, row.owner), 0);
        }
        const QString name = QString("foreign%1.rsj").arg(n);
        const Run r = restore(clearingTask(name, path("bk"), out));
        const QString log = runLog(name);
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + log);
        EXPECT_EQ(tree(out), newTree);
        EXPECT_EQ(readFile(content), QByteArray("not the restore's"));
        EXPECT_EQ(QFileInfo(foreign).isDir(), row.folder);
        EXPECT_FALSE(log.contains("Folder of an interrupted restore was deleted")) << qPrintable(log);
        EXPECT_TRUE(log.contains(QString("Not made by a restore of this user, left alone: \"%1\"").arg(foreign))) << qPrintable(log);
        EXPECT_EQ(sideFolders(out), QStringList{".out.kvnew"});
    }
}

// A clearing restore killed once its copy was complete, on a file system without an exchange of
// names (the mirror holds the rename until the kill): at the moment the old folder was to step
// aside, or with the old folder aside and the target's name missing. A plain restore of the
// same target completes that first: the target is the old or the restored folder, with the
// plain restore's files in it, and nothing is left beside it.
TEST_F(KelvexRestoreClear, AReplacementKilledAfterItsCopyIsCompletedByAPlainRestore)
{
    profile(path("bk"), "new", 12);
    const QMap<QString, QByteArray> newTree = tree(path("bk"));
    const struct {
        const char *side;
        const char *logged;
        bool oldKept;
        bool nothing; // the plain restore finds nothing to restore: it completes the swap all the same
    } rows[] = {
        {"from", "Folder of an interrupted restore was deleted", true, false},
        {"to", "Restored folder of an interrupted restore took its place", false, false},
        {"from", "Folder of an interrupted restore was deleted", true, true},
        {"to", "Restored folder of an interrupted restore took its place", false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.side);
        SCOPED_TRACE(row.nothing);
        const QString side = QString::fromLatin1(row.side) + (row.nothing ? "-nothing" : "");
        const QString real = path("real-" + side);
        profile(real + "/out", "old", 12);
        QMap<QString, QByteArray> expected = row.oldKept ? tree(real + "/out") : QMap<QString, QByteArray>();
        if (!row.nothing || !row.oldKept)
            expected.insert(newTree);
        const QString gate = path("gate-" + side);
        writeFile(gate, "");
        FolderMount mirror(path("m-" + side), GatedMirrorFs, {real, gate, QString::fromLatin1(row.side), "out"});
        KV_NEED_MIRROR(mirror);
        const QString out = path("m-" + side + "/out");

        QProcess kelvex;
        kelvex.setProcessEnvironment(m_env);
        kelvex.start(KV_KELVEX_PATH, iniArgs() + QStringList{"-restore", "-prompt:quiet", clearingTask("kill-" + side + ".rsj", path("bk"), out)});
        ASSERT_TRUE(kelvex.waitForStarted());
        EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(gate + ".waiting") || kelvex.state() == QProcess::NotRunning; }, scaledMs(60000)));
        ASSERT_EQ(kelvex.state(), QProcess::Running) << kelvex.readAllStandardError().constData();
        // The rename it waits in is answered (failed) only once the kill is on its way, so no
        // step of the program's own follows; until then the process cannot end.
        (void)kvtest::signalProgram(kelvex, SIGKILL);
        QFile::remove(gate);
        ASSERT_TRUE(kvtest::waitForEnd(kelvex, 30000));
        // What the kill left, seen beside the mirror.
        EXPECT_EQ(QFileInfo(real + "/out").isDir(), row.oldKept);
        EXPECT_EQ(sideFolders(real + "/out").size(), row.oldKept ? 1 : 2) << qPrintable(sideFolders(real + "/out").join(','));

        const QString name = "plain-" + side + ".rsj";
        const Run r = restore(clearingTask(name, path("bk"), out, [&](kv::TRestoreTask &t) {
            t.Overwrite = 0;
            if (row.nothing) {
                t.FilterMode = kv::fmInclude;
                t.Filter = "*.none";
            }
        }, false));
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err + runLog(name));
        EXPECT_TRUE(runLog(name).contains(QString::fromLatin1(row.logged))) << qPrintable(runLog(name));
        EXPECT_EQ(tree(out), expected);
        EXPECT_TRUE(sideFolders(out).isEmpty()) << qPrintable(sideFolders(out).join(','));
    }
}

// A clearing restore run by an account without a home (nobody, HOME=/nonexistent): the record of
// its replacement lies beside the target, so it needs nothing of a home and replaces the target.
TEST_F(KelvexRestoreClear, AClearingRestoreAsNobodyWithoutAHomeReplacesItsTarget)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs kelvex as nobody, which needs root";
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        KV_SKIP_WITHOUT_PEER("setpriv is needed to run kelvex as nobody");
    // A folder nobody may enter, outside the private home (which only its owner may).
    QTemporaryDir place(QDir::tempPath() + "/kv-nobody-XXXXXX");
    ASSERT_TRUE(place.isValid());
    const QString w = place.path();
    profile(w + "/bk", "new", 12);
    profile(w + "/out", "old", 12);
    const QMap<QString, QByteArray> newTree = tree(w + "/bk");
    kv::TRestoreTask t;
    t.Source = w + "/bk";
    t.DestDir = w + "/out";
    t.Overwrite = 0;
    t.Date = QDate::currentDate();
    t.LogFile = 2;
    t.LogName = w + "/restore.log";
    const QString task = w + "/clear.rsj";
    ASSERT_TRUE(kv::WriteRestoreTask(task, t));
    QString content = KelvexHome::text(task);
    content.replace(QRegularExpression("(\\[Restore\\]\r?\n)"), "\\1ClearDest=1\r\n");
    ASSERT_TRUE(content.contains("ClearDest=1"));
    {
        QFile f(task);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xff\xfe");
        f.write(reinterpret_cast<const char *>(content.utf16()), content.size() * 2);
    }
    ASSERT_EQ(runTool("chown", {"-R", "65534:65534", w}).exitCode, 0);
    ASSERT_EQ(runTool("chmod", {"0755", w}).exitCode, 0);
    QProcessEnvironment env = m_env;
    env.insert("HOME", "/nonexistent");
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        env.remove(QLatin1String(name));
    QProcess kelvex;
    kelvex.setProcessEnvironment(env);
    kelvex.setWorkingDirectory(w);
    kelvex.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", KV_KELVEX_PATH, "-ini:" + w + "/kv/Kelvex.ini",
                             "-noupdate", "-restore", "-prompt:quiet", task});
    ASSERT_TRUE(kvtest::waitForEnd(kelvex, 120000));
    EXPECT_EQ(kelvex.exitCode(), 0) << kelvex.readAllStandardError().constData() << qPrintable(text(w + "/restore.log"));
    EXPECT_EQ(tree(w + "/out"), newTree);
    EXPECT_TRUE(sideFolders(w + "/out").isEmpty()) << qPrintable(sideFolders(w + "/out").join(','));
    EXPECT_TRUE(QDir(w).entryList({".kvswap-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

} // namespace
