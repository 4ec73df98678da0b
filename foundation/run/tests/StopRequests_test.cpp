#include "foundation/run/StopRequests.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace kv;

// Runs registered inside each other (a run entry and the window of its run): a request cancels
// the innermost, a second one cancels all; once the inner scope ends the outer run is the one.
TEST(StopRequests, ARequestCancelsTheInnermostRunAndCloseForgetsTheRequests)
{
    TStopRequests::Open();
    TRunControl outer, inner;
    int heard = 0;
    {
        const TStopRequests::TListenerScope listener([&](int ASignal, int ACount) {
            EXPECT_EQ(ASignal, SIGTERM);
            heard = ACount;
        });
        const TStopRequests::TRunScope outerScope(outer);
        {
            const TStopRequests::TRunScope innerScope(inner);
            EXPECT_EQ(TStopRequests::Request(SIGTERM), 1);
            EXPECT_EQ(inner.CancelStatus(), bsCanceled);
            EXPECT_EQ(outer.CancelStatus(), bsOK);
        }
        EXPECT_TRUE(TStopRequests::RunActive());
        EXPECT_EQ(TStopRequests::Request(SIGTERM), 2);
        EXPECT_EQ(outer.CancelStatus(), bsCancelAll);
    }
    EXPECT_EQ(heard, 2);
    EXPECT_FALSE(TStopRequests::RunActive());
    TStopRequests::Close();
    EXPECT_EQ(TStopRequests::Count(), 0);
    // Closed, a run is left alone.
    TRunControl later;
    const TStopRequests::TRunScope scope(later);
    EXPECT_FALSE(TStopRequests::RunActive());
    EXPECT_EQ(later.CancelStatus(), bsOK);
}
