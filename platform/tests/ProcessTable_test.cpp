#include "platform/ProcessTable.h"

#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace kv;

namespace {

// A child running a copy of sleep under a name of its own, so no other process can match it.
struct NamedChild {
    QTemporaryDir dir;
    QString exe;
    QProcess process;
    explicit NamedChild(const QString &name)
    {
        exe = dir.path() + '/' + name;
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), exe));
        QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner);
        process.start(exe, {QStringLiteral("600")});
        EXPECT_TRUE(process.waitForStarted());
    }
    ~NamedChild()
    {
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

TEST(ProcessTable, FindsAChildByNameAndByPathWithoutCase)
{
    const QString name = QStringLiteral("KvProbe-%1").arg(QCoreApplication::applicationPid());
    {
        NamedChild child(name);
        const quint32 pid = quint32(child.process.processId());
        ASSERT_TRUE(kvtest::waitUntil([&] { return GetProcessImagePath(pid) == child.exe; }));
        EXPECT_TRUE(IsProcessRunning(name, false));
        EXPECT_TRUE(IsProcessRunning(name.toLower(), false));
        EXPECT_TRUE(IsProcessRunning(child.exe.toUpper(), true));
        EXPECT_FALSE(IsProcessRunning(child.exe, false));  // a name is no path
        EXPECT_FALSE(IsProcessRunning(name, true));        // nor a path a name
        bool listed = false;
        for (const sys::ProcessEntry &e : sys::processSnapshot())
            listed = listed || (e.pid == pid && e.exeName == name);
        EXPECT_TRUE(listed);
    }
    EXPECT_FALSE(IsProcessRunning(name, false));
}

TEST(ProcessTable, ImagePathOfNoProcessIsEmpty)
{
    EXPECT_EQ(GetProcessImagePath(0), QString());
    EXPECT_EQ(GetProcessImagePath(quint32(QCoreApplication::applicationPid())),
              QCoreApplication::applicationFilePath());
    EXPECT_EQ(GetProcessImagePath(0x7ffffff0u), QString());
}

// A child's parent is this process; it runs until it is stopped and, once ended, no longer runs
// even before it is reaped; a signal to it then finds no process.
TEST(ProcessTable, AChildRunsUntilStoppedAndNamesItsParent)
{
    NamedChild child(QStringLiteral("KvStop-%1").arg(QCoreApplication::applicationPid()));
    const auto pid = quint32(child.process.processId());
    EXPECT_EQ(sys::parentProcessId(pid), quint32(QCoreApplication::applicationPid()));
    EXPECT_TRUE(sys::processRunning(pid));
    EXPECT_EQ(sys::signalProcess(pid, false), 0);
    EXPECT_TRUE(kvtest::waitUntil([&] { return !sys::processRunning(pid); }));
    // Seen ended through /proc; the wait above may already have let QProcess collect it.
    ASSERT_TRUE(kvtest::waitForEnd(child.process, 10000));
    EXPECT_EQ(child.process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(sys::signalProcess(pid, true), ESRCH);
    EXPECT_FALSE(sys::processRunning(0));
    EXPECT_EQ(sys::parentProcessId(0), 0u);
}
