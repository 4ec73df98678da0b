#include "foundation/system/LatestQuery.h"

#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace kv;

namespace {

// Waits for ACondition while the events of this thread go on.
bool waitWithEvents(const std::function<bool()> &ACondition)
{
    return kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return ACondition();
    });
}

} // namespace

// Requests within the pause are asked once, for the last of them; the answer arrives on the
// owner's thread.
TEST(LatestQuery, RequestsWithinThePauseAskOnceForTheLast)
{
    LatestQuery query(kvtest::scaledMs(200));
    std::atomic<int> asked = 0;
    QStringList shown;
    QThread *answeredOn = nullptr;
    for (const char *text : {"a", "ab", "abc"}) {
        query.request([&, text]() -> LatestQuery::Apply {
            ++asked;
            return [&, text] {
                shown << QString::fromLatin1(text);
                answeredOn = QThread::currentThread();
            };
        });
    }
    EXPECT_TRUE(query.pending());
    ASSERT_TRUE(waitWithEvents([&] { return !query.pending(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(shown, QStringList{"abc"});
    EXPECT_EQ(answeredOn, QThread::currentThread());
}

// An answer that comes after a later request was answered is dropped, while the later one does
// not wait for it.
TEST(LatestQuery, ALateAnswerToAnEarlierRequestIsDropped)
{
    LatestQuery query(0);
    std::atomic<bool> release = false;
    QStringList shown;
    query.requestNow([&]() -> LatestQuery::Apply {
        while (!release)
            QThread::msleep(5);
        return [&] { shown << QStringLiteral("early"); };
    });
    query.requestNow([&]() -> LatestQuery::Apply { return [&] { shown << QStringLiteral("late"); }; });
    ASSERT_TRUE(waitWithEvents([&] { return !query.pending(); }));
    EXPECT_EQ(shown, QStringList{"late"});
    EXPECT_EQ(query.running(), 1);
    release = true;
    ASSERT_TRUE(waitWithEvents([&] { return query.running() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QStringList{"late"});
}

// The owner gone while its question still runs: the answer has nowhere to go.
TEST(LatestQuery, AnOwnerGoneBeforeTheAnswerGetsNone)
{
    std::atomic<bool> release = false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    bool applied = false;
    {
        LatestQuery query(0);
        query.requestNow([&release, done, &applied]() -> LatestQuery::Apply {
            while (!release)
                QThread::msleep(5);
            *done = true;
            return [&applied] { applied = true; };
        });
    }
    release = true;
    ASSERT_TRUE(waitWithEvents([&] { return done->load(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(applied);
}
