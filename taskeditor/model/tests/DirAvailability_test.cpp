#include "taskeditor/model/DirAvailability.h"

#include "EditorTestSupport.h"
#include "platform/PathProbe.h"
#include "testsupport/StallingMount.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace kv;

namespace {

// A folder layer whose folder "/hung" blocks until released, as a dead network mount does.
struct HungMount {
    std::mutex mutex;
    std::condition_variable released;
    bool free = false;
    std::atomic<int> late{0};

    bool probe(const QString &path)
    {
        if (path != QStringLiteral("/hung"))
            return TDirAvailability::FolderReachable(path);
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return free; });
        ++late;
        return true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            free = true;
        }
        released.notify_all();
    }
};

} // namespace

TEST(DirAvailability, AHungFolderTurnsNotAvailableWhileTheEventLoopRuns)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    auto mount = std::make_shared<HungMount>();
    TDirAvailability check;
    check.Probe = [mount](const QString &path) { return mount->probe(path); };
    check.Group = [](const QString &path) { return path; }; // each folder a mount of its own
    check.TimeLimitMs = 300;
    std::map<int, bool> results;
    QObject::connect(&check, &TDirAvailability::Checked, [&](int i, bool ok) {
        EXPECT_FALSE(results.count(i)) << "reported twice: " << i;
        results[i] = ok;
    });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    check.Check({tmp.path(), QStringLiteral("/hung"), tmp.filePath(QStringLiteral("missing"))});
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return results.size() == 3; }, 30000));
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_FALSE(results[2]);
    EXPECT_GT(ticks, 2); // the loop kept running while the folder hung
    EXPECT_FALSE(check.Pending());

    // The hung folder answers late: the answer is dropped.
    mount->release();
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return mount->late.load() == 1; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(results[1]);
}

TEST(DirAvailability, ANewerCheckDropsTheResultsOfTheOlderOne)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    auto mount = std::make_shared<HungMount>();
    TDirAvailability check;
    check.Probe = [mount](const QString &path) { return mount->probe(path); };
    check.Group = [](const QString &path) { return path; };
    check.TimeLimitMs = 60000;
    std::vector<std::pair<int, bool>> results;
    QObject::connect(&check, &TDirAvailability::Checked, [&](int i, bool ok) { results.emplace_back(i, ok); });
    check.Check({QStringLiteral("/hung")});
    check.Check({tmp.path()});
    mount->release();
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return !results.empty() && mount->late.load() == 1; }, 30000));
    QCoreApplication::processEvents();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::make_pair(0, true));
}

TEST(DirAvailability, FoldersOfOneMountShareAThreadAndAHungMountHoldsUpOnlyItsOwn)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    auto mount = std::make_shared<HungMount>();
    TDirAvailability check;
    std::atomic<int> probes{0};
    check.Probe = [mount, &probes](const QString &path) {
        ++probes;
        return mount->probe(path);
    };
    // "/hung" and "/hung-too" lie on the dead mount, the rest on a healthy one.
    check.Group = [](const QString &path) { return path.startsWith(QStringLiteral("/hung")) ? "dead" : "disk"; };
    check.TimeLimitMs = 500;
    std::map<int, bool> results;
    QObject::connect(&check, &TDirAvailability::Checked, [&](int i, bool ok) { results[i] = ok; });
    QStringList paths{QStringLiteral("/hung"), QStringLiteral("/hung-too")};
    for (int i = 0; i < 50; ++i)
        paths.append(tmp.path());
    check.Check(paths);
    ASSERT_TRUE(kvtest::waitWithEvents([&] { return results.size() == size_t(paths.size()); }));
    EXPECT_FALSE(results[0]);
    EXPECT_FALSE(results[1]);
    for (int i = 2; i < int(paths.size()); ++i)
        EXPECT_TRUE(results[i]) << i;
    EXPECT_EQ(probes.load(), 51); // the second folder of the dead mount waits behind the first
    mount->release();
    ASSERT_TRUE(kvtest::waitUntil([&] { return probes.load() == 52; }));
}

// The program's own look at a real FUSE folder whose look-up never answers: it never waits in the
// mount (a thread waiting there would keep the program from ending), here once an earlier look
// has found the folder silent.
TEST(DirAvailability, AFolderThatNeverAnswersIsNotWaitedForInTheMount)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString mountPoint = tmp.filePath(QStringLiteral("net"));
    kvtest::StallingMount mount(mountPoint, {{QStringLiteral("gone"), -1}});
    if (!mount.mounted())
        KV_SKIP_WITHOUT_PEER(qPrintable(mount.why()));
    const kvtest::ReleaseWhenLate guard(mount, kvtest::scaledMs(60000));
    EXPECT_FALSE(sys::pathAnswers(mountPoint + QStringLiteral("/gone"), 300));
    EXPECT_FALSE(TDirAvailability::FolderReachable(mountPoint + QStringLiteral("/gone")));
    EXPECT_FALSE(guard.released()) << "the look waited in the mount";
    mount.end();
}
