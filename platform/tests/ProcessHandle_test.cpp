#include "platform/ProcessHandle.h"

#include "testsupport/TestSupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

using kv::sys::ProcessHandle;

namespace {

// sleep started directly (setpriv execs it, so the child's id is the sleeping process's), as
// another account when AAccount is given.
struct SleepingChild {
    QProcess process;
    explicit SleepingChild(const struct passwd *AAccount = nullptr)
    {
        if (!AAccount)
            process.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        else
            process.start(QStringLiteral("setpriv"),
                          {QStringLiteral("--reuid=%1").arg(AAccount->pw_uid), QStringLiteral("--regid=%1").arg(AAccount->pw_gid),
                           QStringLiteral("--clear-groups"), QStringLiteral("sleep"), QStringLiteral("600")});
        EXPECT_TRUE(process.waitForStarted(kvtest::scaledMs(10000)));
    }
    ~SleepingChild()
    {
        process.kill();
        process.waitForFinished(kvtest::scaledMs(10000));
    }
    [[nodiscard]] quint32 pid() const { return quint32(process.processId()); }
};

// Whether the process with this id runs under the user id (it may take a moment to change it).
bool runsAs(quint32 APid, quint32 AUid)
{
    const ProcessHandle h(APid);
    const QList<quint32> ids = h.userIds();
    return ids == QList<quint32>(4, AUid);
}

} // namespace

// The handle names the process it was opened for: its user ids (real, effective, saved,
// file-system), its run, its end by the signal it sends, and nothing once it has ended.
TEST(ProcessHandle, BindsTheProcessItWasOpenedFor)
{
    SleepingChild own;
    const quint32 pid = own.pid();
    ProcessHandle handle(pid);
    ASSERT_TRUE(handle.isValid()) << handle.error();
    EXPECT_EQ(handle.pid(), pid);
    EXPECT_TRUE(handle.running());
    EXPECT_EQ(handle.userIds(), QList<quint32>(4, quint32(::geteuid())));
    EXPECT_EQ(handle.terminate(false), 0);
    EXPECT_TRUE(kvtest::waitUntil([&] { return !handle.running(); })) << "the end shows on the handle";
    ASSERT_TRUE(kvtest::waitForEnd(own.process, 10000)); // the wait above may have let QProcess collect it
    EXPECT_EQ(own.process.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(handle.userIds().isEmpty());
    EXPECT_EQ(handle.terminate(true), ESRCH);

    const ProcessHandle moved = std::move(handle);
    EXPECT_FALSE(handle.isValid());  // NOLINT(bugprone-use-after-move): the moved-from handle holds nothing
    EXPECT_EQ(moved.pid(), pid);
    for (const quint32 none : {0u, 0x7ffffff0u}) {
        const ProcessHandle nothing(none);
        EXPECT_FALSE(nothing.isValid());
        EXPECT_EQ(nothing.error(), ESRCH);
        EXPECT_FALSE(nothing.running());
        EXPECT_EQ(nothing.terminate(false), ESRCH);
    }
}

// Another account's process shows that account's ids.
TEST(ProcessHandle, UserIdsOfAnotherAccountsProcess)
{
    if (::geteuid() != 0) {
        if (kvtest::peersRequired())
            GTEST_FAIL() << "only root starts a process as nobody (KV_REQUIRE_PEERS=1)";
        GTEST_SKIP() << "only root starts a process as nobody";
    }
    const struct passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    SleepingChild theirs(nobody);
    EXPECT_TRUE(kvtest::waitUntil([&] { return runsAs(theirs.pid(), nobody->pw_uid); }))
        << ProcessHandle(theirs.pid()).userIds().size();
}

// A process that has ended and been reaped leaves its id free for the next one: the handle of
// the first never reaches the second. Root makes the kernel hand the id out again at once
// (ns_last_pid); elsewhere, or when another process took the id meanwhile, the handle is only
// shown to reach nothing.
TEST(ProcessHandle, AReusedIdIsNotTheBoundProcess)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto first = std::make_unique<SleepingChild>();
        const quint32 pid = first->pid();
        const ProcessHandle handle(pid);
        ASSERT_TRUE(handle.isValid());
        first.reset();
        QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(pid - 1)) <= 0 || !last.flush()) {
            EXPECT_EQ(handle.terminate(false), ESRCH);
            EXPECT_FALSE(handle.running());
            GTEST_SKIP() << "the kernel hands out no chosen process id here";
        }
        last.close();
        SleepingChild second;
        if (second.pid() != pid)
            continue;
        EXPECT_FALSE(handle.running());
        EXPECT_TRUE(handle.userIds().isEmpty());
        EXPECT_EQ(handle.terminate(true), ESRCH);
        EXPECT_TRUE(ProcessHandle(pid).running()) << "the later process was hit";
        return;
    }
    GTEST_SKIP() << "other processes took the freed id each time";
}
