// Ctrl+C and stop requests during a forced run of the real program: the run is cancelled as its
// Cancel button does. It ends with exit code 5 and the log's end lines, the lock marker is
// removed, no temporary copy is left in the destination and every file under its final name is
// whole.
#include "shell/tests/KelvexTestSupport.h"

#include <csignal>

#include <sys/types.h>

namespace {

constexpr int FileCount = 300;

class KelvexSignalTest : public kvtest::KelvexHome, public ::testing::WithParamInterface<int>
{
protected:
    // Large enough that a run is still copying when its first file shows in the destination.
    void sourceFiles(const QString &ARoot, quint32 ASeed, int ACount = FileCount)
    {
        for (int i = 0; i < ACount; ++i)
            kvtest::writeFile(ARoot + QStringLiteral("/d%1/f%2.bin").arg(i % 7).arg(i),
                              kvtest::randomBytes(256 * 1024, ASeed + quint32(i)));
    }

    // Waits until ADest holds a file under its final name, or the program has ended.
    bool waitForFirstCopy(const QProcess &AProcess, const QString &ADest)
    {
        return waitUntil([&] {
            for (const QString &name : files(ADest))
                if (!isTemporaryName(name))
                    return true;
            return AProcess.state() != QProcess::Running;
        });
    }

    // No temporary name in ADest and every file there equals its source; returns their number.
    int checkDestination(const QString &ASource, const QString &ADest)
    {
        int copied = 0;
        for (const QString &name : files(ADest)) {
            EXPECT_FALSE(isTemporaryName(name)) << qPrintable(name);
            if (isTemporaryName(name))
                continue;
            ++copied;
            EXPECT_EQ(kvtest::readFile(ADest + u'/' + name), kvtest::readFile(ASource + u'/' + name)) << qPrintable(name);
        }
        return copied;
    }

    // The lock markers left anywhere in the private home.
    QStringList lockMarkers() const
    {
        QStringList markers;
        QDirIterator it(m_home.path(), {QStringLiteral("Kelvex.lock")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            markers << it.next();
        return markers;
    }
};

TEST_P(KelvexSignalTest, ASignalCancelsTheRunCleanly)
{
    const int signal = GetParam();
    sourceFiles(path("src"), 1);
    // A speed limit keeps the run copying until the signal, however fast the copy is.
    const QString task = backupTask("signal.buj", {path("src")}, path("dest"), [](kv::BackupTask &t) { t.Settings.MaxRate = 20000; });

    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    ASSERT_TRUE(process.waitForStarted(scaledMs(10000)));
    // The first copied file under its final name: the run is under way.
    ASSERT_TRUE(waitForFirstCopy(process, path("dest")));
    ASSERT_EQ(process.state(), QProcess::Running) << "the run ended before the signal";
    (void)kvtest::signalProgram(process, signal);
    ASSERT_TRUE(kvtest::waitForEnd(process, 60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    const QString log = text(defaultLog());
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << qPrintable(out);
    EXPECT_EQ(process.exitCode(), 5) << qPrintable(out + log);

    // The log's end: the status line with the cancel and the counts.
    EXPECT_TRUE(log.contains(QStringLiteral("Status: Canceled by user - Elapsed time: "))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Backup: "))) << qPrintable(log);
    EXPECT_TRUE(out.contains(QStringLiteral("Canceled by user"))) << qPrintable(out.right(600));

    // No lock marker anywhere, so the next start does not offer to catch up a broken run.
    EXPECT_EQ(lockMarkers(), QStringList());

    const int copied = checkDestination(path("src"), path("dest"));
    EXPECT_GE(copied, 1);
    EXPECT_LT(copied, FileCount) << "the run was not cancelled";

    // The next run completes the backup.
    const Run next = run(iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    EXPECT_EQ(next.exitCode, 0) << qPrintable(next.out + next.err + text(defaultLog()));
    EXPECT_EQ(treeDifference(path("src"), path("dest")), "");
}

// A stop request to the parent of a parallel run reaches its children: each cancels its run.
TEST_F(KelvexSignalTest, AStoppedParallelRunStopsItsChildren)
{
    // Two runs side by side, and the signal takes a detour through the parent: more files.
    sourceFiles(path("src1"), 1, 3 * FileCount);
    sourceFiles(path("src2"), 100000, 3 * FileCount);
    // A speed limit keeps both children copying until the signal, however busy the machine is.
    const auto slow = [](kv::BackupTask &t) { t.Settings.MaxRate = 20000; };
    const QString task1 = backupTask("one.buj", {path("src1")}, path("dest1"), slow);
    const QString task2 = backupTask("two.buj", {path("src2")}, path("dest2"), slow);

    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:quiet", "-parallel", task1, task2});
    ASSERT_TRUE(process.waitForStarted(scaledMs(10000)));
    ASSERT_TRUE(waitForFirstCopy(process, path("dest1")));
    ASSERT_TRUE(waitForFirstCopy(process, path("dest2")));
    ASSERT_EQ(process.state(), QProcess::Running) << "the run ended before the signal";
    (void)kvtest::signalProgram(process, SIGTERM);
    ASSERT_TRUE(kvtest::waitForEnd(process, 60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << qPrintable(out);
    EXPECT_EQ(process.exitCode(), 5) << qPrintable(out + text(defaultLog()));
    EXPECT_LT(checkDestination(path("src1"), path("dest1")), 3 * FileCount) << "the first child was not cancelled";
    EXPECT_LT(checkDestination(path("src2"), path("dest2")), 3 * FileCount) << "the second child was not cancelled";
    EXPECT_EQ(lockMarkers(), QStringList());
}

// Whether the process catches SIGTERM (its stop handling is in place), from /proc/PID/status.
bool catchesStopSignal(qint64 APid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(APid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
}

// A stop request while a forced start waits out its delay (-delay, as the starter's parallel
// groups use): the program ends at once with exit code 5, and nothing is copied.
TEST_F(KelvexSignalTest, AStopDuringTheStartDelayEndsTheProgramAtOnce)
{
    sourceFiles(path("src"), 1, 3);
    const QString task = backupTask("delayed.buj", {path("src")}, path("dest"));
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:quiet", "-delay:600", task});
    ASSERT_TRUE(process.waitForStarted(scaledMs(10000)));
    ASSERT_TRUE(waitUntil([&] { return catchesStopSignal(process.processId()); }));
    (void)kvtest::signalProgram(process, SIGTERM);
    const bool ended = kvtest::waitForEnd(process, 10000);
    if (!ended)
        process.kill();
    ASSERT_TRUE(ended) << "the delay was waited out";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 5) << qPrintable(process.readAllStandardError());
    EXPECT_EQ(files(path("dest")), QStringList());
}

// Some process has Text in its command line.
bool processMentions(const QString &Text)
{
    const QByteArray needle = Text.toLocal8Bit();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            return true;
    }
    return false;
}

// A stop request while the program before or after the backup runs (waiting without a time-out)
// ends the program and the run: exit code 5 and the log's end. Three requests in a row end the
// program at once, and the program with it.
TEST_F(KelvexSignalTest, AStopRequestEndsTheProgramBeforeOrAfterTheBackup)
{
    // The program ignores SIGTERM, as a careless script may.
    kvtest::writeFile(path("tasks/waits.sh"),
                      "#!/bin/sh\ntrap '' TERM\ntouch \"$(dirname \"$0\")/started\"\nwhile :; do sleep 1; done\n");
    QFile::setPermissions(path("tasks/waits.sh"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    kvtest::writeFile(path("src/a.txt"), "a");
    const struct {
        bool before;
        int requests;
    } rows[] = {{true, 1}, {false, 1}, {true, 3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << (row.before ? "before" : "after") << ", requests " << row.requests);
        QFile::remove(path("tasks/started"));
        QDir(path("logs")).removeRecursively();
        const kv::TExternalProg program{path("tasks/waits.sh"), 0, kv::WaitEnabled};
        const bool before = row.before;
        const QString task = backupTask("program.buj", {path("src")}, path("dest"), [program, before](kv::BackupTask &t) {
            (before ? t.Settings.BuPreCmd : t.Settings.BuPostCmd) = program;
        });
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral(KV_KELVEX_PATH),
                      iniArgs() + QStringList{"-force", "-prompt:quiet", "-logdir:" + path("logs"), task});
        ASSERT_TRUE(process.waitForStarted(scaledMs(10000)));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(path("tasks/started")); }))
            << qPrintable(QString::fromUtf8(process.readAllStandardError()) + text(defaultLog()) + [&] {
                   QString all;
                   for (const QString &f : QDir(path("logs")).entryList(QDir::Files))
                       all += text(path("logs/" + f));
                   return all;
               }());
        const pid_t pid = pid_t(process.processId());
        ASSERT_GT(pid, 0);
        for (int i = 0; i < row.requests; ++i)
            ::kill(pid, SIGTERM);
        ASSERT_TRUE(kvtest::waitForEnd(process, 60000)) << "the stop request did not end the run";
        EXPECT_FALSE(processMentions(path("tasks/waits.sh"))) << "the program was left running";
        if (row.requests >= 3) {
            // Ended at once: by the signal, or by the run's own end when that came first.
            EXPECT_TRUE(process.exitStatus() == QProcess::CrashExit || process.exitCode() == 5);
            continue;
        }
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        QString log;
        for (const QString &name : QDir(path("logs")).entryList({"*.log"}, QDir::Files))
            log += text(path("logs/" + name));
        EXPECT_EQ(process.exitCode(), 5) << qPrintable(log);
        EXPECT_TRUE(log.contains(QStringLiteral("Canceled by user"))) << qPrintable(log);
        EXPECT_TRUE(log.contains(QStringLiteral("==> End: "))) << qPrintable(log);
    }
}

// A stop request after the backup has completed, while the program is ending: whatever exit code
// it ends with, one that is not 0 is explained by one line on the console.
TEST_F(KelvexSignalTest, AStopAfterTheBackupCompletedIsNeverASilentFailure)
{
    kvtest::writeFile(path("src/a.txt"), "a");
    const QString task = backupTask("late.buj", {path("src")}, path("dest"));
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(QStringLiteral(KV_KELVEX_PATH), iniArgs() + QStringList{"-force", "-prompt:quiet", task});
    ASSERT_TRUE(process.waitForStarted(scaledMs(10000)));
    QByteArray out;
    ASSERT_TRUE(waitUntil([&] {
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
        return out.contains("Backup completed") || process.state() != QProcess::Running;
    }));
    (void)kvtest::signalProgram(process, SIGTERM);
    ASSERT_TRUE(kvtest::waitForEnd(process, 60000));
    EXPECT_EQ(files(path("dest")), QStringList{QStringLiteral("a.txt")});
    // In its last moments, past its stop handling, the program ends by the signal itself.
    if (process.exitStatus() == QProcess::CrashExit)
        return;
    const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.exitCode() == 0)
        EXPECT_TRUE(err.isEmpty()) << qPrintable(err);
    else
        EXPECT_TRUE(err.startsWith(QStringLiteral("Kelvex: ")) && !err.contains(u'\n'))
            << process.exitCode() << ": " << qPrintable(err);
}

// SIGHUP: the terminal or the ssh session the run was started from went away.
INSTANTIATE_TEST_SUITE_P(Signals, KelvexSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGINT    ? "Interrupt"
                                                : info.param == SIGTERM ? "Terminate"
                                                                        : "HangUp");
                         });

} // namespace
