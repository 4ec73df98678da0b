#include "shell/RunSignals.h"

#include <gtest/gtest.h>

#include <QSemaphore>

#include <atomic>
#include <csignal>

using namespace kv;

namespace {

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
        heard.release();
    });
    const TRunSignals::TRunScope scope(control);
    control.setPaused(true);

    ::raise(SIGINT);
    ASSERT_TRUE(heard.tryAcquire(1, 30000));
    EXPECT_EQ(lastSignal.load(), SIGINT);
    EXPECT_EQ(lastCount.load(), 1);
    EXPECT_EQ(control.cancelStatus(), bsCanceled);
    EXPECT_FALSE(control.paused()) << "a cancel lifts the pause";

    ::raise(SIGTERM);
    ASSERT_TRUE(heard.tryAcquire(1, 30000));
    EXPECT_EQ(lastSignal.load(), SIGTERM);
    EXPECT_EQ(lastCount.load(), 2);
    EXPECT_EQ(control.cancelStatus(), bsCancelAll);
    EXPECT_EQ(TRunSignals::Count(), 2);

    // From now on the default action applies (a third request ends the program).
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(RunSignals, ARunThatStartsAfterARequestIsCancelledAtOnce)
{
    const TRunSignals runSignals;
    QSemaphore heard;
    const TRunSignals::TListenerScope listener([&](int, int) { heard.release(); });
    ::raise(SIGTERM);
    ASSERT_TRUE(heard.tryAcquire(1, 30000));

    TRunControl next;
    const TRunSignals::TRunScope scope(next);
    EXPECT_EQ(next.cancelStatus(), bsCanceled);
}

TEST(RunSignals, WithoutInstalledHandlersARunIsLeftAlone)
{
    {
        const TRunSignals runSignals;
    }
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    TRunControl control;
    const TRunSignals::TRunScope scope(control);
    EXPECT_EQ(control.cancelStatus(), bsOK);
}

} // namespace
