// How restore, verify and cleanup runs of the real kelvex end: a stopped run says so with exit
// code 5, the task names resolve as those of backups, the destination lock keeps two runs out of
// one folder, the console lines name what happened, and a failed run raises the failure counter.
#include "foundation/ini/IniFileUtils.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/restorerun/RestoreTask.h"
#include "restore/verify/VerifyTask.h"
#include "shell/tests/KelvexTestSupport.h"
#include "testsupport/StallingMount.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>

using namespace kvtest;

namespace {

class KelvexRunStatusTest : public KelvexHome
{
protected:
    Run backup(const QString &task)
    {
        return run(iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task});
    }

    QString verifyTask(const QString &name, const QString &backup, const QString &reference, const QString &log = {})
    {
        kv::TVerifyTask t;
        t.Origin = false;
        t.VerifyMode = kv::vlSingle;
        t.Source = backup;
        t.DestDir = reference;
        t.ProtMode = 3;
        t.TaskLogName = log;
        const QString file = path("tasks/" + name);
        EXPECT_TRUE(t.WriteTaskFile(file));
        return file;
    }

    QString cleanupTask(const QString &name, const QString &folder)
    {
        kv::TCleanupTask t;
        t.Directory = folder;
        t.Mode = 0;
        t.LogFile = 3;
        const QString file = path("tasks/" + name);
        EXPECT_TRUE(kv::SaveCleanupTask(file, t));
        return file;
    }

    std::unique_ptr<QProcess> start(const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    static bool holdsLock(qint64 pid, const QString &dir)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
            return false;
        const QString inode = QStringLiteral(":%1 ").arg(quint64(st.st_ino));
        for (const QString &line : QString::fromLatin1(readFile("/proc/locks")).split('\n'))
            if (line.contains("FLOCK") && line.contains(inode) && line.contains(QStringLiteral(" %1 ").arg(pid)))
                return true;
        return false;
    }
};

TEST_F(KelvexRunStatusTest, AVerifyStoppedAtAnyMomentIsReportedCancelled)
{
    constexpr int Files = 3000;
    for (int i = 0; i < Files; ++i)
        writeFile(path(QStringLiteral("src/d%1/f%2.txt").arg(i % 30, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0'))),
                  QByteArray::number(i));
    ASSERT_EQ(backup(backupTask("b.buj", {path("src")}, path("dest"))).exitCode, 0);
    // A reference missing from the start: counted as not found long before the run ends.
    ASSERT_TRUE(QFile::remove(path("src/d00/f0000.txt")));
    const QString log = path("vlogs/v.log");
    const QString task = verifyTask("v.vfj", path("dest"), path("src"), log);
    int cancelled = 0;
    for (int moment = 0; moment < 20; ++moment) {
        SCOPED_TRACE(moment);
        QFile::remove(log);
        auto verify = start({"-verify", "-prompt:quiet", task});
        // Stopped once a share of the files was compared (the log shows how far the run came),
        // never before the run began: the program takes Ctrl+C over with its run.
        const int compared = moment * Files / 20;
        EXPECT_TRUE(waitUntil([&] {
            return (QFile::exists(log) && text(log).count(QStringLiteral("Verified: ")) >= compared)
                   || verify->state() != QProcess::Running;
        }));
        (void)kvtest::signalProgram(*verify, SIGINT);
        ASSERT_TRUE(kvtest::waitForEnd(*verify, 60000));
        const QString out = QString::fromUtf8(verify->readAllStandardOutput() + verify->readAllStandardError());
        const QString logged = text(log);
        if (verify->exitCode() == 5) {
            ++cancelled;
            EXPECT_TRUE(logged.contains("Status: Canceled by user (")) << qPrintable(logged.right(800));
            EXPECT_TRUE(out.contains("exit code 5")) << qPrintable(out);
            EXPECT_FALSE(out.contains("Verification completed")) << qPrintable(out);
        } else if (verify->exitStatus() == QProcess::CrashExit) {
            // The signal came after the run had ended and given its handler back: the program
            // ends by the signal, and the run's log stands as written.
            EXPECT_EQ(verify->exitCode(), SIGINT) << qPrintable(out);
            EXPECT_TRUE(logged.contains(QStringLiteral("(%1 files verified)").arg(Files))) << qPrintable(logged.right(800));
        } else {
            // Only a run that reached its end reports its result.
            EXPECT_EQ(verify->exitCode(), 4) << qPrintable(out);
            EXPECT_TRUE(logged.contains(QStringLiteral("(%1 files verified)").arg(Files))) << qPrintable(logged.right(800));
        }
    }
    EXPECT_GE(cancelled, 5);
}

TEST_F(KelvexRunStatusTest, RelativeTaskNamesOfEveryKindAreLookedUpInTheCurrentFolderFirst)
{
    sourceTree(path("src"));
    ASSERT_EQ(backup(backupTask("b.buj", {path("src")}, path("dest"))).exitCode, 0);
    QDir().mkpath(path("here"));
    QDir().mkpath(path("clean-here"));
    // The same names in the current folder (runs that succeed) and in the task folder (runs
    // whose folders are missing).
    restoreTask("../here/job.rsj", path("dest"), path("out-here"));
    restoreTask("job.rsj", path("dest"), path("missing/out"));
    verifyTask("../here/job.vfj", path("dest"), path("src"));
    verifyTask("job.vfj", path("missing/dest"), path("src"));
    cleanupTask("../here/job.cuj", path("clean-here"));
    cleanupTask("job.cuj", path("missing/clean"));
    m_workingDir = path("here");
    for (const char *kind : {"-restore", "-verify", "-clean"}) {
        for (const char *name : {"job", "./job"}) {
            SCOPED_TRACE((QByteArray(kind) + ' ' + name).constData());
            const Run r = run(iniArgs() + QStringList{"-taskdir:" + path("tasks"), QLatin1String(kind), "-prompt:quiet",
                                                      QLatin1String(name)});
            EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        }
    }
    EXPECT_EQ(treeDifference(path("src"), path("out-here")), "");
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
}

TEST_F(KelvexRunStatusTest, ASecondRestoreIntoTheTargetOfARunningOneIsRefused)
{
    // The backup is a folder whose reads answer only when the test lets them: the first restore
    // is held in its first read and keeps its target for as long as the test needs, however fast
    // the copy is. The mount ends before the run is waited for.
    std::unique_ptr<QProcess> first;
    StallingMount backupFolder(path("dest"), {{"large.bin", 1 << 20}, {"small.txt", 6}});
    if (!backupFolder.mounted())
        KV_SKIP_WITHOUT_PEER(backupFolder.why().toStdString());
    const QString target = path("out");
    QDir().mkpath(target);
    // What a killed restore leaves, and a name that only looks alike.
    writeFile(target + "/.large.bin.kvtmp-abc123", "partial");
    writeFile(target + "/.keep.kvtmp-12", "the user's");
    const QString task = restoreTask("r.rsj", path("dest"), target);

    first = start({"-restore", "-prompt:quiet", task});
    ASSERT_TRUE(waitUntil([&] { return backupFolder.readsSeen() || first->state() != QProcess::Running; }));
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAllStandardError().constData();
    ASSERT_TRUE(holdsLock(first->processId(), target)) << "the first run reads the backup before it holds its target";
    const Run second = run(iniArgs() + QStringList{"-restore", "-prompt:quiet", task});
    backupFolder.release();
    EXPECT_EQ(second.exitCode, 2) << qPrintable(second.err);
    EXPECT_TRUE(second.err.contains("The destination \"" + target + "\" is in use by another run")) << qPrintable(second.err);
    EXPECT_FALSE(second.err.contains("Destination path not found")) << qPrintable(second.err);

    ASSERT_TRUE(kvtest::waitForEnd(*first, 120000));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().constData();
    EXPECT_EQ(treeDifference(path("dest"), target, {".keep.kvtmp-12"}), "");
    EXPECT_TRUE(QFileInfo::exists(target + "/.keep.kvtmp-12"));
}

TEST_F(KelvexRunStatusTest, EveryKindEndsWithOneLineThatSaysWhatHappened)
{
    sourceTree(path("src"));
    ASSERT_EQ(backup(backupTask("b.buj", {path("src")}, path("dest"))).exitCode, 0);
    writeFile(path("clean/old.txt"), "old\n");
    // An archive whose unsafe entries are refused while the others are restored.
    const QString script = "import zipfile,sys\n"
                           "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                           "z.writestr('good.txt','good')\n"
                           "z.writestr('../evil.txt','evil')\n"
                           "z.close()\n";
    ASSERT_EQ(runTool(kvtest::python3(), {"-c", script, path("h.zip")}).exitCode, 0);
    kv::TRestoreTask partial;
    partial.Source = path("h.zip");
    partial.DestDir = path("out-partial");
    partial.RestoreMode = 2;
    partial.Date = QDate::currentDate();
    ASSERT_TRUE(kv::WriteRestoreTask(path("tasks/partial.rsj"), partial));
    QDir().mkpath(path("dest-empty"));
    writeFile(path("dest-empty/kept.txt"), "kept\n");
    QDir().mkpath(path("empty"));
    const QString emptySync = backupTask("sync.buj", {path("empty")}, path("dest-empty"),
                                         [](kv::BackupTask &t) { t.Settings.SyncMode = 1; });
    // An empty source is one error line and exit code 4 in every layout.
    const QString emptyPlain = backupTask("plain.buj", {path("empty")}, path("dest-plain"));
    const QString emptyClear = backupTask("clear.buj", {path("empty")}, path("dest-empty"),
                                          [](kv::BackupTask &t) { t.Settings.ClearDest = true; });
    const QString emptyZip = backupTask("zip.buj", {path("empty")}, path("dest-zip"), [](kv::BackupTask &t) {
        t.Settings.DestMode = kv::dmOneZip;
        t.Settings.ZipName = "all.zip";
    });
    const struct {
        const char *what;
        QStringList arguments;
        int exitCode;
        const char *line;    // on standard output or error
        const char *notLine; // nowhere
    } rows[] = {
        {"restore", {"-restore", restoreTask("r.rsj", path("dest"), path("out"))}, 0,
         "Restore finished: 4 files restored (", ""},
        {"cleanup", {"-clean", cleanupTask("c.cuj", path("clean"))}, 0, "Cleanup finished: 1 file deleted", ""},
        {"partial restore", {"-restore", path("tasks/partial.rsj")}, 4, "(1 file restored)", "No files restored"},
        {"empty source, synchronised", {"-force", emptySync}, 4, "is empty: its destination is left unchanged", ""},
        {"empty source, separate files", {"-force", emptyPlain}, 4, "is empty: its destination is left unchanged", ""},
        {"empty source, destination cleared", {"-force", emptyClear}, 4, "is empty: its destination is left unchanged", ""},
        {"empty source, one archive", {"-force", emptyZip}, 4, "is empty: its destination is left unchanged", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const Run r = run(iniArgs() + QStringList{"-prompt:quiet"} + row.arguments);
        EXPECT_EQ(r.exitCode, row.exitCode) << qPrintable(r.out + r.err);
        EXPECT_TRUE((r.out + r.err).contains(QLatin1String(row.line))) << qPrintable(r.out + r.err);
        if (*row.notLine) {
            EXPECT_FALSE((r.out + r.err).contains(QLatin1String(row.notLine))) << qPrintable(r.out + r.err);
        }
        // A failure is one line on standard error, what cron mails or a script reads.
        if (row.exitCode != 0) {
            EXPECT_EQ(r.err.trimmed().count(u'\n'), 0) << qPrintable(r.err);
        }
    }
}

TEST_F(KelvexRunStatusTest, TheVerifyLogExplainsItsCodes)
{
    sourceTree(path("src"));
    ASSERT_EQ(backup(backupTask("b.buj", {path("src")}, path("dest"))).exitCode, 0);
    ASSERT_TRUE(QFile::remove(path("src/a.txt")));
    writeFile(path("src/sub/deeper/Übersicht.txt"), "changed\n");
    const QString log = path("vlogs/codes.log");
    const Run r = run(iniArgs() + QStringList{"-verify", "-prompt:quiet", verifyTask("codes.vfj", path("dest"), path("src"), log)});
    EXPECT_EQ(r.exitCode, 4) << qPrintable(r.err);
    const QString logged = text(log);
    EXPECT_TRUE(logged.contains("(N)")) << qPrintable(logged);
    EXPECT_TRUE(logged.contains("(D)")) << qPrintable(logged);
    EXPECT_TRUE(logged.contains("(N) = reference file not found, (D) = difference to reference file")) << qPrintable(logged);
}

} // namespace

// The failure counter of the settings file, which the window's error image shows: every run that
// fails raises it, in whichever way it was started (one task, several in one start, several side
// by side), and neither a good run nor a stopped one does.
TEST_F(KelvexRunStatusTest, EveryFailedRunRaisesTheFailureCounterAndAStoppedOneDoesNot)
{
    sourceTree(path("src"));
    QDir().mkpath(path("empty"));
    const QString good = backupTask("good.buj", {path("src")}, path("dest-good"));
    const QString missing = backupTask("missing.buj", {path("gone")}, path("dest-missing"));
    const QString empty = backupTask("empty.buj", {path("empty")}, path("dest-empty"));
    const QString ini = path("kv/Kelvex.ini");
    const auto counter = [&] { return kv::ReadIniInteger(ini, "Config", "ErrorCount", 0); };
    const struct {
        const char *what;
        QStringList arguments;
        int exitCode;
        int raisedBy;
    } rows[] = {
        {"a good run", {"-force", good}, 0, 0},
        {"a missing source", {"-force", missing}, 3, 1},
        {"an empty source", {"-force", empty}, 4, 1},
        {"two failing tasks in one start", {"-force", missing, empty}, 4, 2},
        {"two failing tasks side by side", {"-force", "-parallel", missing, empty}, 4, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const int before = counter();
        const Run r = run(iniArgs() + QStringList{"-prompt:quiet", "-logdir:" + path("logs")} + row.arguments);
        EXPECT_EQ(r.exitCode != 0, row.exitCode != 0) << r.exitCode << qPrintable(r.out + r.err);
        EXPECT_EQ(counter(), before + row.raisedBy) << qPrintable(r.out + r.err);
    }

    // A run stopped by the user (exit code 5) is no failure to report: held in its first read.
    StallingMount held(path("held"), {{"big.bin", 1 << 20}});
    if (!held.mounted())
        KV_SKIP_WITHOUT_PEER(held.why().toStdString());
    const int before = counter();
    auto stopped = start({"-force", "-prompt:quiet", backupTask("held.buj", {path("held")}, path("dest-held"))});
    ASSERT_TRUE(waitUntil([&] { return held.readsSeen() || stopped->state() != QProcess::Running; }));
    (void)kvtest::signalProgram(*stopped, SIGTERM);
    held.release();
    ASSERT_TRUE(kvtest::waitForEnd(*stopped, 60000));
    EXPECT_EQ(stopped->exitCode(), 5) << stopped->readAllStandardError().constData();
    EXPECT_EQ(counter(), before);
}
