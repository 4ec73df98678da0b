/*
 * Checks sleep, shutdown blocking and power capabilities without putting the machine to sleep or
 * holding a real lock. The fixture puts shell scripts named systemctl and systemd-inhibit first on
 * PATH, so the calls run through the real session-command runner and end in files that the tests
 * read back. Where only the decision to start a helper matters, a runner object that starts
 * nothing is installed instead. Scripts may run detached, so recorded() waits for a stub's file to
 * appear before it reads it.
 */
#include "foundation/system/WinApiUtils.h"

#include "platform/SessionCommand.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kv;

namespace {

// Stand-ins for systemctl and systemd-inhibit on PATH that record their arguments, driven
// through the real session-command runner.
class SessionCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        writeStub("systemctl", "exit 0");
        writeStub("systemd-inhibit", "exec sleep 600");
        m_oldPath = qgetenv("PATH");
        // The old PATH stays behind the stub folder, since the scripts still need tools such as
        // cp, mv and sleep.
        qputenv("PATH", m_dir.filePath("bin").toLocal8Bit() + ':' + m_oldPath);
        // logind's bus: a file in its place is enough for the runner to start systemd-inhibit.
        kvtest::writeFile(m_dir.filePath("system_bus_socket"), {});
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + m_dir.filePath("system_bus_socket").toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("PATH", m_oldPath);
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // The tail runs after the record is in place, so a stub that stays running, such as the one
    // with sleep 600, is still recorded. The files are named after $0: systemctl.log grows with
    // each call, systemctl.args is the finished copy.
    void writeStub(const QString &name, const QByteArray &tail)
    {
        const QString file = m_dir.filePath("bin/" + name);
        // Every call appends its arguments to a log, then the log is copied and renamed into
        // place: a detached stub's record never shows up half written.
        kvtest::writeFile(file, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.log\"\n"
                                "cp \"$0.log\" \"$0.part\" && mv \"$0.part\" \"$0.args\"\n" + tail + "\n");
        QFile::setPermissions(file, QFileDevice::Permissions(0x7755));
    }
    // The arguments the stub received, one per line; waits until a detached stub has written.
    QByteArray recorded(const QString &name)
    {
        const QString file = m_dir.filePath("bin/" + name + ".args");
        // At most 3000 waits of 10 ms, about 30 seconds. A record left by an earlier call ends the
        // wait at once.
        for (int i = 0; i < 3000 && !QFile::exists(file); ++i)
            QThread::msleep(10);
        return kvtest::readFile(file);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

TEST_F(SessionCommandTest, SuspendAndHibernateGoThroughSystemctl)
{
    EXPECT_TRUE(CallSetSuspendState(false, false, false));
    EXPECT_TRUE(CallSetSuspendState(true, true, true));
    // The log holds both calls: the first gives suspend alone, the second hibernate and -i.
    EXPECT_EQ(recorded("systemctl"), "suspend\nhibernate\n-i\n");

    writeStub("systemctl", "exit 1");
    EXPECT_FALSE(CallSetSuspendState(false, false, false)) << "a refused suspend is reported";
}

TEST_F(SessionCommandTest, ShutdownBlockReasonHoldsAnInhibitor)
{
    if (!QFileInfo(QStringLiteral("/run/systemd/seats")).isDir())
        GTEST_SKIP() << "logind keeps no seats on this system";
    EXPECT_FALSE(ClearShutdownBlockReason(7)) << "nothing held";
    ASSERT_TRUE(SetShutdownBlockReason(7, "Backup is running"));
    // tail with --pid ends when the given process ends, so the lock does not outlive this program.
    EXPECT_EQ(recorded("systemd-inhibit"),
              "--what=shutdown\n--who=Kelvane\n--why=Backup is running\n--mode=block\ntail\n--pid="
                  + QByteArray::number(QCoreApplication::applicationPid()) + "\n-f\n/dev/null\n");
    EXPECT_TRUE(ClearShutdownBlockReason(7));
    EXPECT_FALSE(ClearShutdownBlockReason(7));
}

// The helper is out of reach of the terminal's Ctrl+C (a group of its own) and has ended when the
// release returns.
TEST_F(SessionCommandTest, TheInhibitorRunsInAGroupOfItsOwnAndEndsAtTheRelease)
{
    if (!QFileInfo(QStringLiteral("/run/systemd/seats")).isDir())
        GTEST_SKIP() << "logind keeps no seats on this system";
    const QString group = m_dir.filePath("bin/group");
    const QString ended = m_dir.filePath("bin/ended");
    // Field 5 of /proc/PID/stat is the process group. The sleep runs in the background because a
    // shell handles a signal during wait at once, but would hold the trap back until a foreground
    // command ends.
    writeStub("systemd-inhibit", "trap 'kill $! 2>/dev/null; echo TERM > \"" + ended.toUtf8() + "\"; exit 0' TERM\n"
                                 "cut -d' ' -f5 /proc/$$/stat > \"" + group.toUtf8() + ".tmp\"\n"
                                 "mv \"" + group.toUtf8() + ".tmp\" \"" + group.toUtf8() + "\"\n"
                                 "sleep 600 & wait $!");
    ASSERT_TRUE(SetShutdownBlockReason(8, "Backup is running"));
    // The trap is set before the group file appears, so once the file is there the script is ready
    // to record a TERM.
    ASSERT_TRUE(kvtest::waitUntil([&] { return QFile::exists(group); }));
    const int helperGroup = kvtest::readFile(group).trimmed().toInt();
    EXPECT_GT(helperGroup, 0);
    EXPECT_NE(helperGroup, int(::getpgrp()));
    EXPECT_TRUE(ClearShutdownBlockReason(8));
    EXPECT_EQ(kvtest::readFile(ended), "TERM\n") << "the release waits until the helper has ended";
}

// Records what would be started, with or without logind.
class SessionRunnerStandIn : public sys::SessionCommandRunner
{
public:
    bool managerRunning = false;
    QStringList started;
    int run(const QString &, const QStringList &) override { return 0; }
    bool sessionManagerRunning() const override { return managerRunning; }
    qint64 startDetached(const QString &program, const QStringList &) override
    {
        started << program;
        return 4711;
    }
    bool stopDetached(qint64) override { return true; }
};

TEST(ShutdownBlockReason, WithoutLogindNoInhibitorIsStarted)
{
    SessionRunnerStandIn runner;
    // The runner is a local object, so the pointer must be taken back before the test returns.
    sys::setSessionCommandRunner(&runner);
    EXPECT_FALSE(SetShutdownBlockReason(9, "Backup is running")) << "nothing can hold the lock";
    EXPECT_TRUE(runner.started.isEmpty()) << qPrintable(runner.started.join(' '));
    EXPECT_FALSE(ClearShutdownBlockReason(9));

    runner.managerRunning = true;
    EXPECT_TRUE(SetShutdownBlockReason(9, "Backup is running"));
    EXPECT_EQ(runner.started, QStringList{"systemd-inhibit"});
    EXPECT_TRUE(ClearShutdownBlockReason(9));
    sys::setSessionCommandRunner(nullptr);
}

TEST(PowerCapabilities, ReadFromSysPower)
{
    TSystemPowerCapabilities caps;
    const bool ok = GetPowerCapabilities(caps);
    // Without the file the call is expected to report failure; with it, mem stands for S3 and disk
    // for S4, so a file holding "freeze mem disk" sets both.
    EXPECT_EQ(ok, QFile::exists("/sys/power/state"));
    if (ok) {
        const QByteArray states = kvtest::readFile("/sys/power/state");
        EXPECT_EQ(caps.SystemS3, states.contains("mem"));
        EXPECT_EQ(caps.SystemS4, states.contains("disk"));
    }
}

} // namespace
