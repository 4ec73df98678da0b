#include "shell/RunSignals.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <csignal>

using namespace kv;

namespace {

bool waitFor(const std::function<bool()> &ACondition)
{
    QDeadlineTimer deadline(30000);
    while (!ACondition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

TEST(RunSignals, TheFirstRequestCancelsTheRunTheSecondCancelsAll)
{
    const TRunSignals runSignals;
    TRunControl control;
    std::atomic<int> heard{0};
    std::atomic<int> lastSignal{0};
    const TRunSignals::TListenerScope listener([&](int ASignal, int ACount) {
        lastSignal = ASignal;
        heard = ACount;
    });
    const TRunSignals::TRunScope scope(control);
    control.setPaused(true);

    ::raise(SIGINT);
    ASSERT_TRUE(waitFor([&] { return heard.load() == 1; }));
    EXPECT_EQ(lastSignal.load(), SIGINT);
    EXPECT_EQ(control.cancelStatus(), bsCanceled);
    EXPECT_FALSE(control.paused()) << "a cancel lifts the pause";

    ::raise(SIGTERM);
    ASSERT_TRUE(waitFor([&] { return heard.load() == 2; }));
    EXPECT_EQ(lastSignal.load(), SIGTERM);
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
    std::atomic<int> heard{0};
    const TRunSignals::TListenerScope listener([&](int, int ACount) { heard = ACount; });
    ::raise(SIGTERM);
    ASSERT_TRUE(waitFor([&] { return heard.load() == 1; }));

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
