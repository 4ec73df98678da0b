// Runs of the real kelvex whose files lie on a mount that stops answering (a FUSE folder whose
// reads never return, as sshfs or a share whose server is gone): a stop request ends the process
// within seconds while the read still hangs, for backup, restore, verify and cleanup, and a copy
// with a time-out fails with its time-out error while the run goes on to its end. A folder whose
// very look-up never answers is given up after a time bound, or at once on a stop request.
#include "platform/PathProbe.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/verify/VerifyTask.h"
#include "shell/tests/KelvexTestSupport.h"
#include "testsupport/StallingMount.h"

#include <csignal>

#include <sys/types.h>

using namespace kvtest;

namespace {

// How long a stopped run may take to end its process, read hanging or not.
constexpr int StopBoundMs = 10000;

class KelvexStall : public KelvexHome
{
protected:
    void TearDown() override
    {
        // The mount goes first: a process left hanging in a read is let go, then waited for.
        if (m_mount)
            m_mount->end();
        if (m_kelvex.state() != QProcess::NotRunning) {
            m_kelvex.kill();
            m_kelvex.waitForFinished(scaledMs(30000));
        }
    }

    // Mounts the stalling folder at Folder with a small and a larger file; false (the test
    // skips or, with KV_REQUIRE_PEERS=1, fails) where FUSE or fusepy is missing.
    [[nodiscard]] bool mountStalling(const QString &folder)
    {
        m_mount = std::make_unique<StallingMount>(folder, std::vector<std::pair<QString, qint64>>{
                                                             {QStringLiteral("small.txt"), 100},
                                                             {QStringLiteral("large.bin"), 3 << 20}});
        return m_mount->mounted();
    }

    void start(const QStringList &args)
    {
        m_kelvex.setProcessEnvironment(m_env);
        m_kelvex.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + args);
        ASSERT_TRUE(m_kelvex.waitForStarted(scaledMs(10000)));
    }

    // Waits until the run hangs in a read of the mount, sends SIGTERM and expects the process to
    // end within StopBoundMs with exit code 5 while the read still hangs.
    void stopWhileReading()
    {
        ASSERT_TRUE(waitUntil([&] { return m_mount->readsSeen() || m_kelvex.state() != QProcess::Running; }))
            << "the run never read from the mount";
        ASSERT_EQ(m_kelvex.state(), QProcess::Running) << qPrintable(output());
        QElapsedTimer stopped;
        stopped.start();
        (void)kvtest::signalProgram(m_kelvex, SIGTERM);
        const bool ended = kvtest::waitForEnd(m_kelvex, StopBoundMs);
        ASSERT_TRUE(ended) << "still running " << stopped.elapsed() << " ms after SIGTERM";
        EXPECT_EQ(m_kelvex.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_kelvex.exitCode(), 5) << qPrintable(output());
    }

    QString output() { return QString::fromUtf8(m_kelvex.readAllStandardOutput() + m_kelvex.readAllStandardError()); }

    QString logs(const QString &folder) const
    {
        QString all;
        for (const QString &name : QDir(folder).entryList({"*.log"}, QDir::Files))
            all += text(folder + u'/' + name);
        return all;
    }

    // A verify task of the backup folder Source against the folder "ref".
    QString verifyTask(const QString &source)
    {
        kv::TVerifyTask t;
        t.Origin = false;
        t.VerifyMode = kv::vlSingle;
        t.Source = source;
        t.DestDir = path("ref");
        t.ProtMode = 3;
        t.TaskLogName = path("vlogs/stall.log");
        const QString task = path("tasks/stall.vfj");
        EXPECT_TRUE(t.WriteTaskFile(task));
        return task;
    }

    std::unique_ptr<StallingMount> m_mount;
    QProcess m_kelvex;
};

TEST_F(KelvexStall, ABackupStoppedWhileASourceReadHangsEnds)
{
    writeFile(path("src/a.txt"), "local\n");
    if (!mountStalling(path("src/net")))
        KV_SKIP_WITHOUT_PEER(qPrintable(m_mount->why()));
    // No copy time-out: only the stop request ends the run.
    const QString job = backupTask("stall.buj", {path("src")}, path("dest"),
                                   [](kv::BackupTask &t) { t.Settings.CopyTimeout = 0; });
    start({"-force", "-prompt:quiet", "-logdir:" + path("logs"), job});
    stopWhileReading();
    EXPECT_TRUE(logs(path("logs")).contains("  ==> End: ")) << qPrintable(logs(path("logs")));
}

// The copy's time-out gives up the hanging copy with its error; the run goes on and the process
// ends without the read ever answering.
TEST_F(KelvexStall, ACopyOfAHangingFileTimesOutAndTheRunEnds)
{
    writeFile(path("src/a.txt"), "local\n");
    if (!mountStalling(path("src/net")))
        KV_SKIP_WITHOUT_PEER(qPrintable(m_mount->why()));
    const QString job = backupTask("stall.buj", {path("src")}, path("dest"),
                                   [](kv::BackupTask &t) { t.Settings.CopyTimeout = 5; });
    start({"-force", "-prompt:quiet", "-logdir:" + path("logs"), job});
    // Two files of 5 s each and the rest of the run.
    ASSERT_TRUE(kvtest::waitForEnd(m_kelvex, 40000)) << "the run waited for the hanging reads";
    const QString log = logs(path("logs"));
    EXPECT_EQ(m_kelvex.exitCode(), 4) << qPrintable(log + output());
    EXPECT_TRUE(log.contains("Timeout error on copying file: \"" + path("src/net/small.txt") + "\"")) << qPrintable(log);
    EXPECT_TRUE(log.contains("  ==> End: ")) << qPrintable(log);
    EXPECT_EQ(readFile(path("dest/a.txt")), "local\n");
    EXPECT_FALSE(QFileInfo::exists(path("dest/net/small.txt")));
}

TEST_F(KelvexStall, ARestoreStoppedWhileABackupReadHangsEnds)
{
    if (!mountStalling(path("bk")))
        KV_SKIP_WITHOUT_PEER(qPrintable(m_mount->why()));
    start({"-restore", "-prompt:quiet", restoreTask("stall.rsj", path("bk"), path("out"))});
    stopWhileReading();
    EXPECT_FALSE(QFileInfo::exists(path("out/small.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("out/large.bin")));
}

TEST_F(KelvexStall, AVerifyStoppedWhileABackupReadHangsEnds)
{
    writeFile(path("ref/small.txt"), QByteArray(100, 'x'));
    writeFile(path("ref/large.bin"), QByteArray(3 << 20, 'x'));
    if (!mountStalling(path("bk")))
        KV_SKIP_WITHOUT_PEER(qPrintable(m_mount->why()));
    start({"-verify", "-prompt:quiet", verifyTask(path("bk"))});
    stopWhileReading();
}


// A folder "net/gone" whose very look-up never answers (the share's server went away before the
// run), mounted for every test.
class KelvexSilentSource : public KelvexStall
{
protected:
    void SetUp() override
    {
        KelvexStall::SetUp();
        if (HasFatalFailure())
            return;
        m_mount = std::make_unique<StallingMount>(path("net"), std::vector<std::pair<QString, qint64>>{
                                                                   {QStringLiteral("gone"), -1}});
        if (!m_mount->mounted())
            KV_SKIP_WITHOUT_PEER(qPrintable(m_mount->why()));
    }
    // A backup of Sources into Dest, started as a scheduled run is.
    void startBackup(const QStringList &sources, const QString &dest)
    {
        start({"-force", "-prompt:quiet", "-logdir:" + path("logs"), backupTask("stall.buj", sources, dest)});
    }
    // The logs of a run that nothing stops, once it has ended by itself.
    QString logsAtItsEnd()
    {
        EXPECT_TRUE(kvtest::waitForEnd(m_kelvex, kv::sys::PathAnswerMs * 2 + 30000)) << "the run waited for the share";
        return logs(path("logs"));
    }
};

TEST_F(KelvexSilentSource, IsStoppedAsAnyRun)
{
    startBackup({path("net/gone")}, path("dest"));
    stopWhileReading();
}

// Left to itself the run gives up the folder after the look-up's time bound, reports it as not
// reachable and backs up the other folders.
TEST_F(KelvexSilentSource, IsReportedAndTheOtherFoldersAreBackedUp)
{
    writeFile(path("src/a.txt"), "local\n");
    startBackup({path("net/gone"), path("src")}, path("dest"));
    const QString log = logsAtItsEnd();
    EXPECT_EQ(m_kelvex.exitCode(), 3) << qPrintable(log + output());
    EXPECT_TRUE(log.contains("*** Error accessing directory: \"" + path("net/gone/") + "\"")) << qPrintable(log);
    EXPECT_TRUE(log.contains("-> System error: The operation timed out\r\n")) << qPrintable(log);
    EXPECT_EQ(readFile(path("dest/a.txt")), "local\n");
}

TEST_F(KelvexSilentSource, RestoreIsStoppedAsAnyRun)
{
    start({"-restore", "-prompt:quiet", restoreTask("stall.rsj", path("net/gone"), path("out"))});
    stopWhileReading();
}

TEST_F(KelvexSilentSource, VerifyIsStoppedAsAnyRun)
{
    QDir().mkpath(path("ref"));
    start({"-verify", "-prompt:quiet", verifyTask(path("net/gone"))});
    stopWhileReading();
}

TEST_F(KelvexSilentSource, CleanupIsStoppedAsAnyRun)
{
    kv::TCleanupTask t;
    t.Directory = path("net/gone");
    t.Mode = 0;
    t.LogFile = 3;
    const QString task = path("tasks/stall.cuj");
    ASSERT_TRUE(kv::SaveCleanupTask(task, t));
    start({"-clean", "-prompt:quiet", task});
    stopWhileReading();
}

// The same for a destination whose server went away.
TEST_F(KelvexSilentSource, AsDestinationIsStoppedAsAnyRun)
{
    writeFile(path("src/a.txt"), "local\n");
    startBackup({path("src")}, path("net/gone/bu"));
    stopWhileReading();
}

TEST_F(KelvexSilentSource, AsDestinationIsReported)
{
    writeFile(path("src/a.txt"), "local\n");
    startBackup({path("src")}, path("net/gone/bu"));
    const QString log = logsAtItsEnd();
    EXPECT_EQ(m_kelvex.exitCode(), 2) << qPrintable(log + output());
    EXPECT_EQ(log.count("*** Directory \"" + path("net/gone/bu") + "\" not available for backup! (The operation "
                        "timed out)"), 2) << qPrintable(log); // run log and error log
    EXPECT_TRUE(output().contains("failed with exit code 2")) << qPrintable(output());
}

} // namespace
