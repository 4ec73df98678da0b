/*
 * Checks how termination signals reach a run by raising real ones in the test process. A
 * TRunSignals object has the handlers installed for its lifetime, a TRunScope ties a run's control
 * to them, and a TListenerScope reports the signal and the running count. The first request
 * cancels the current run, the second cancels everything and the third ends the process, which is
 * why that case runs as a death test. Tests wait for the listener before they look at the control.
 */
#include "shell/RunSignals.h"

#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>

#include <unistd.h>

using namespace kv;

namespace {

// Some process (other than this one) has Text in its command line.
bool runSignalsProcessMentions(const QString &Text)
{
    const QByteArray needle = Text.toLocal8Bit();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        // Skips this process and the entries of /proc that are not process numbers.
        if (pid.toLongLong(&numeric) == ::getpid() || !numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        // A process that has ended since the listing cannot be opened and is passed over.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            return true;
    }
    return false;
}

TEST(RunSignals, TheFirstRequestCancelsTheRunTheSecondCancelsAll)
{
    const TRunSignals runSignals;
    TRunControl control;
    QSemaphore heard;
    std::atomic<int> lastSignal{0};
    std::atomic<int> lastCount{0};
    const TRunSignals::TListenerScope listener([&](int ASignal, int ACount) {
        lastSignal = ASignal;
        lastCount = ACount;
        // Released last, so that both values are stored by the time the waiting test goes on.
        heard.release();
    });
    const TRunSignals::TRunScope scope(control);
    // Paused first, so that the test can see the cancel lift it.
    control.SetPaused(true);

    ::raise(SIGINT);
    ASSERT_TRUE(heard.tryAcquire(1, 30000));
    EXPECT_EQ(lastSignal.load(), SIGINT);
    EXPECT_EQ(lastCount.load(), 1);
    EXPECT_EQ(control.CancelStatus(), bsCanceled);
    EXPECT_FALSE(control.Paused()) << "a cancel lifts the pause";

    ::raise(SIGTERM);
    ASSERT_TRUE(heard.tryAcquire(1, 30000));
    EXPECT_EQ(lastSignal.load(), SIGTERM);
    EXPECT_EQ(lastCount.load(), 2);
    EXPECT_EQ(control.CancelStatus(), bsCancelAll);
    EXPECT_EQ(TRunSignals::Count(), 2);

}

// The third request ends the program with the signal's default action, and first the programs
// it started for the run with their own process group.
TEST(RunSignalsDeathTest, TheThirdRequestEndsTheProgramAndItsRunningPrograms)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString marker = dir.filePath("alive");
    const auto third = [&] {
        const TRunSignals runSignals;
        sys::ChildProcess child;
        sys::ChildStartInfo info;
        // The shell ignores SIGTERM, and sleep inherits that, so a polite request would not end
        // either of them.
        info.arguments = {QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("trap '' TERM; sleep 30; touch '%1'").arg(marker)};
        info.ownGroup = true;
        // A failed start leaves with a plain exit code, which KilledBySignal does not accept.
        if (child.start(info) != 0)
            std::_Exit(3);
        for (int i = 0; i < 3; ++i)
            ::raise(SIGTERM);
        // Keeps the process alive until the third request ends it; returning would count as a
        // failure.
        for (;;)
            ::pause();
    };
    EXPECT_EXIT(third(), ::testing::KilledBySignal(SIGTERM), "");
    // The program was killed with its group, not left running.
    EXPECT_FALSE(runSignalsProcessMentions(marker)) << "the program outlived the one that started it";
}

TEST(RunSignals, ARunThatStartsAfterARequestIsCancelledAtOnce)
{
    const TRunSignals runSignals;
    QSemaphore heard;
    const TRunSignals::TListenerScope listener([&](int, int) { heard.release(); });
    ::raise(SIGTERM);
    // The request has to be handled before the new control exists, so that the scope below finds
    // it already counted.
    ASSERT_TRUE(heard.tryAcquire(1, 30000));

    TRunControl next;
    const TRunSignals::TRunScope scope(next);
    EXPECT_EQ(next.CancelStatus(), bsCanceled);
}

TEST(RunSignals, WithoutInstalledHandlersARunIsLeftAlone)
{
    {
        // Installs the handlers and removes them at once; the query below must then show the
        // default action.
        const TRunSignals runSignals;
    }
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    TRunControl control;
    const TRunSignals::TRunScope scope(control);
    EXPECT_EQ(control.CancelStatus(), bsOK);
}

} // namespace
