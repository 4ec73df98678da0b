// Power events from logind's signal on a private bus that stands in for the system bus, mount
// table changes from a real tmpfs mount, and the resume schedule.
#include "shell/widgets/SystemEvents.h"

#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

TEST(SystemEvents, logindSleepSignalsArriveAsSuspendAndResume)
{
    if (!kvtest::havePeer("dbus-daemon") || !kvtest::havePeer("dbus-send"))
        KV_SKIP_WITHOUT_PEER("dbus-daemon or dbus-send missing");
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    // A bus of its own, not the process's system bus that other tests of this program may have
    // opened already (Qt keeps that one).
    QDBusConnection system = QDBusConnection::connectToBus(address, "kvtest-system");
    ASSERT_TRUE(system.isConnected());

    {
        TSystemEvents none(system);
        EXPECT_FALSE(none.PowerEventsAvailable()) << "nobody speaks for logind yet";
    }
    // This process stands in for logind by owning its name; the signal comes from dbus-send.
    ASSERT_TRUE(system.registerService("org.freedesktop.login1"));
    TSystemEvents events(system);
    ASSERT_TRUE(events.PowerEventsAvailable());
    QSignalSpy suspending(&events, &TSystemEvents::Suspending);
    QSignalSpy resumed(&events, &TSystemEvents::Resumed);
    const auto send = [&](const char *value) {
        const kvtest::ToolResult sent = kvtest::runTool(
            "dbus-send", {"--bus=" + address, "--type=signal", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager.PrepareForSleep", QString("boolean:") + value});
        EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    };
    send("true");
    EXPECT_TRUE(suspending.wait(10000));
    send("false");
    EXPECT_TRUE(resumed.wait(10000));
    EXPECT_EQ(suspending.count(), 1);
    EXPECT_EQ(resumed.count(), 1);
    QDBusConnection::disconnectFromBus("kvtest-system");
    bus.kill();
    bus.waitForFinished();
}

TEST(SystemEvents, aMountedFileSystemIsADeviceChange)
{
    TSystemEvents events;
    ASSERT_TRUE(events.MountEventsAvailable());
    QTemporaryDir dir;
    QSignalSpy changed(&events, &TSystemEvents::MountsChanged);
    const kvtest::ToolResult mounted = kvtest::runTool("mount", {"-t", "tmpfs", "kvtest", dir.path()});
    if (mounted.exitCode != 0)
        GTEST_SKIP() << "no right to mount here: " << mounted.err.toStdString();
    EXPECT_TRUE(changed.wait(10000));
    const int afterMount = int(changed.count());
    EXPECT_EQ(kvtest::runTool("umount", {dir.path()}).exitCode, 0);
    EXPECT_TRUE(changed.count() > afterMount || changed.wait(10000));
}

TEST(ResumeSchedule, theTimerStopsOnSuspendAndRunsAgainAfterTheDelay)
{
    QTimer schedule;
    schedule.setInterval(60000);
    schedule.start();
    int checks = 0;
    TResumeSchedule resume(schedule, [&] { ++checks; });
    resume.Suspending();
    EXPECT_FALSE(schedule.isActive());
    resume.Resumed(0);
    EXPECT_TRUE(resume.Waiting());
    EXPECT_FALSE(schedule.isActive()) << "not before the delay";
    while (checks == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(schedule.isActive());
    EXPECT_EQ(checks, 1);

    resume.Resumed(3600);
    resume.Suspending();
    EXPECT_FALSE(resume.Waiting()) << "a new sleep cancels the wait";
}
