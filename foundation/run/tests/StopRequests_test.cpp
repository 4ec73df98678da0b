#include "foundation/run/StopRequests.h"

#include "platform/PathProbe.h"
#include "testsupport/StallingMount.h"
#include "testsupport/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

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

// A run waiting in the look-up of a share whose server went away (platform/PathProbe.h) is
// stopped by a request (SIGTERM) or by its own cancel (the progress window). The look-up gives up
// only once the run is marked stopped, so the run, looking at its flag the moment the look-up
// returns, reads the "no answer" as its stop and never as a folder that is missing.
TEST(StopRequests, ALookUpGivenUpByAStopReadsAsTheStop)
{
    const struct {
        const char *what;
        bool request; // else the run's own cancel
    } rows[] = {{"a stop request", true}, {"the run's cancel", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString mountPoint = dir.filePath(QStringLiteral("net"));
        kvtest::StallingMount mount(mountPoint, {{QStringLiteral("gone"), -1}});
        if (!mount.mounted())
            KV_SKIP_WITHOUT_PEER(qPrintable(mount.why()));
        // Should the look-up not give up, the mount answers after this and the row fails.
        const kvtest::ReleaseWhenLate guard(mount, kvtest::scaledMs(60000));
        TStopRequests::Open();
        TRunControl control;
        enum Seen { Waiting, Answered, Missing, Stopped };
        std::atomic<Seen> seen{Waiting};
        bool asked = false;
        {
            const TStopRequests::TRunScope scope(control);
            std::thread run([&] {
                // A request gives up every waiting look-up, also one that does not ask the run.
                sys::StopQuery stopped;
                if (!row.request)
                    stopped = [&] { return control.Stopped(); };
                const bool answered = sys::pathAnswers(mountPoint + QStringLiteral("/gone"), 600000, stopped);
                seen = answered ? Answered : control.Stopped() ? Stopped : Missing;
            });
            asked = kvtest::waitUntil([&] { return mount.readsSeen(); });
            if (row.request)
                (void)TStopRequests::Request(SIGTERM);
            else
                control.Cancel(false);
            run.join();
        }
        TStopRequests::Close();
        EXPECT_TRUE(asked);
        EXPECT_EQ(seen.load(), Stopped);
        EXPECT_FALSE(guard.released());
        mount.end();
    }
}
