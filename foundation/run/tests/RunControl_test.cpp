#include "foundation/run/RunControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace kv;

TEST(RunControl, PauseHoldsAWaiterUntilResumeOrCancel)
{
    TRunControl control;
    std::atomic<int> notified{0};
    const int id = control.AddListener([&] { ++notified; });
    control.SetPaused(true);
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        control.WaitWhilePaused(-1);
        released = true;
    });
    EXPECT_TRUE(control.WaitWhilePaused(20)); // still paused after a bounded wait
    EXPECT_FALSE(released.load());
    control.Cancel(false);
    waiter.join();
    EXPECT_TRUE(released.load());
    EXPECT_FALSE(control.Paused());
    EXPECT_EQ(control.CancelStatus(), bsCanceled);
    control.Cancel(true);
    EXPECT_EQ(control.CancelStatus(), bsCancelAll);
    control.Cancel(false); // a later cancel of this task does not narrow "cancel all"
    EXPECT_EQ(control.CancelStatus(), bsCancelAll);
    EXPECT_EQ(notified.load(), 4);
    control.RemoveListener(id);
    control.Reset();
    EXPECT_FALSE(control.Stopped());
    EXPECT_EQ(notified.load(), 4);
}

TEST(RunControl, CancelFromAnotherThreadCallsTheInterruptHookAndStaysUntilReset)
{
    // The hook releases a "job" blocked as on a socket, until the socket is closed.
    TRunControl control;
    std::atomic<bool> unblocked{false};
    control.SetInterrupt([&] { unblocked = true; });
    std::promise<void> blocked;
    std::thread job([&] {
        blocked.set_value();
        while (!unblocked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    blocked.get_future().wait();
    std::thread other([&] { control.Cancel(); });
    job.join();
    other.join();
    EXPECT_TRUE(unblocked.load());
    EXPECT_EQ(control.CancelStatus(), bsCanceled);
    // Sticky: a later job is not held at a closed gate and sees the cancel at once.
    control.SetPaused(true);
    EXPECT_FALSE(control.WaitWhilePaused(-1));
    EXPECT_TRUE(control.Stopped());
    control.Reset();
    EXPECT_FALSE(control.Stopped());
    EXPECT_FALSE(control.Paused());
}

TEST(RunControl, TheInterruptHookNeverRunsAfterClearInterruptReturned)
{
    TRunControl control;
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        while (!stop) {
            control.Cancel();
            control.Reset();
        }
    });
    std::atomic<int> late{0};
    for (int i = 0; i < 2000; ++i) {
        auto cleared = std::make_shared<std::atomic<bool>>(false);
        control.SetInterrupt([cleared, &late] {
            if (*cleared)
                ++late;
        });
        control.ClearInterrupt();
        *cleared = true;
    }
    stop = true;
    canceller.join();
    EXPECT_EQ(late.load(), 0);
}

// A cancel hook fires once on the first cancel (not on a pause), at once when the run is
// cancelled already, and never after its destructor returned, whatever thread cancels meanwhile.
TEST(RunControl, ACancelHookFiresOnceOnCancelAndNeverAfterItsEnd)
{
    TRunControl control;
    int fired = 0;
    {
        const TCancelHook hook(control, [&fired] { ++fired; });
        control.SetPaused(true);
        control.SetPaused(false);
        EXPECT_EQ(fired, 0);
        control.Cancel();
        control.Cancel(true);
        EXPECT_EQ(fired, 1);
    }
    {
        const TCancelHook late(control, [&fired] { ++fired; });
        EXPECT_EQ(fired, 2);
    }
    control.Reset();
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        while (!stop) {
            control.Cancel();
            control.Reset();
        }
    });
    std::atomic<int> afterEnd{0};
    for (int i = 0; i < 2000; ++i) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        {
            const TCancelHook hook(control, [ended, &afterEnd] {
                if (*ended)
                    ++afterEnd;
            });
        }
        *ended = true;
    }
    stop = true;
    canceller.join();
    EXPECT_EQ(afterEnd.load(), 0);
}

TEST(RunControl, AGivenUpWaiterLeavesTheGateOfAPausedRun)
{
    TRunControl control;
    control.SetPaused(true);
    std::atomic<bool> released{false};
    std::atomic<bool> left{false};
    std::thread waiter([&] {
        control.WaitWhilePaused(-1, &released);
        left = true;
    });
    EXPECT_TRUE(control.WaitWhilePaused(20)); // the others stay at the gate
    EXPECT_FALSE(left.load());
    released = true;
    control.Wake();
    waiter.join();
    EXPECT_TRUE(left.load());
    EXPECT_TRUE(control.Paused());
    EXPECT_FALSE(control.Stopped());
}
