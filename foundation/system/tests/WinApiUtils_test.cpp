#include "foundation/system/WinApiUtils.h"

#include "platform/SessionCommand.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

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
        qputenv("PATH", m_dir.filePath("bin").toLocal8Bit() + ':' + m_oldPath);
    }
    void TearDown() override { qputenv("PATH", m_oldPath); }

    void writeStub(const QString &name, const QByteArray &tail)
    {
        const QString file = m_dir.filePath("bin/" + name);
        kvtest::writeFile(file, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\n" + tail + "\n");
        QFile::setPermissions(file, QFileDevice::Permissions(0x7755));
    }
    // The arguments the stub received, one per line; waits until a detached stub has written.
    QByteArray recorded(const QString &name)
    {
        const QString file = m_dir.filePath("bin/" + name + ".args");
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
    EXPECT_EQ(recorded("systemctl"), "suspend\nhibernate\n-i\n");

    writeStub("systemctl", "exit 1");
    EXPECT_FALSE(CallSetSuspendState(false, false, false)) << "a refused suspend is reported";
}

TEST_F(SessionCommandTest, ShutdownBlockReasonHoldsAnInhibitor)
{
    EXPECT_FALSE(ClearShutdownBlockReason(7)) << "nothing held";
    ASSERT_TRUE(SetShutdownBlockReason(7, "Backup is running"));
    EXPECT_EQ(recorded("systemd-inhibit"),
              "--what=shutdown\n--who=Kelvane\n--why=Backup is running\n--mode=block\ntail\n--pid="
                  + QByteArray::number(QCoreApplication::applicationPid()) + "\n-f\n/dev/null\n");
    EXPECT_TRUE(ClearShutdownBlockReason(7));
    EXPECT_FALSE(ClearShutdownBlockReason(7));
}

TEST(PowerCapabilities, ReadFromSysPower)
{
    TSystemPowerCapabilities caps;
    const bool ok = GetPowerCapabilities(caps);
    EXPECT_EQ(ok, QFile::exists("/sys/power/state"));
    if (ok) {
        const QByteArray states = kvtest::readFile("/sys/power/state");
        EXPECT_EQ(caps.SystemS3, states.contains("mem"));
        EXPECT_EQ(caps.SystemS4, states.contains("disk"));
    }
}

} // namespace
