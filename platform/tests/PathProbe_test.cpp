#include "platform/PathProbe.h"
#include "platform/tests/MountFixture.h"
#include "testsupport/StallingMount.h"
#include "testsupport/TestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace kv::sys;

// Which mounts cost a child process: network and FUSE types by the table's mount points as text
// (the longest point a path begins with, a later mount over the same point winning).
TEST(PathProbe, OnlyNetworkAndFuseMountsMayStall)
{
    kvtest::MountFixture fx;
    fx.addMountAt(QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/sda1"));
    const QString nfs = fx.addMount(QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("server:/export"));
    const QString fuse = fx.addMount(QStringLiteral("fuse"), QStringLiteral("fuse.sshfs"), QStringLiteral("u@host:"));
    const QString own = fx.addMount(QStringLiteral("own"), QStringLiteral("fuse"), QStringLiteral("Stalling"));
    const QString disk = fx.addMount(QStringLiteral("nfs/disk"), QStringLiteral("ext4"), QStringLiteral("/dev/sdb1"));
    const QString cover = fx.addMount(QStringLiteral("covered"), QStringLiteral("cifs"), QStringLiteral("//s/share"));
    fx.addMountAt(cover, QStringLiteral("btrfs"), QStringLiteral("/dev/sdc1"));
    const struct {
        QString path;
        bool stall;
    } rows[] = {
        {nfs, true},
        {nfs + QStringLiteral("/a/b"), true},
        {fuse + QStringLiteral("/x"), true},
        {own + QStringLiteral("/x"), true},
        {disk + QStringLiteral("/x"), false},           // a local disk mounted below the share
        {cover + QStringLiteral("/x"), false},          // the share is hidden by the later mount
        {nfs + QStringLiteral("2/x"), false},           // a name that only begins like the point
        {QStringLiteral("/home/u"), false},
        {QStringLiteral("relative/nfs"), false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(mayStall(row.path), row.stall) << qPrintable(row.path);
    // Not probed: answers at once, whatever the path.
    EXPECT_TRUE(pathAnswers(QStringLiteral("/home/u/none"), 0));
}

// A real FUSE mount: a name that answers (present or missing) answers; one whose look-up never
// answers gives up after the bound, and neither it nor what lies below it is waited for again
// until that look-up has ended.
TEST(PathProbe, GivesUpALookUpThatNeverAnswersAndRemembersIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mountPoint = dir.filePath(QStringLiteral("net"));
    kvtest::StallingMount mount(mountPoint, {{QStringLiteral("file.txt"), 10}, {QStringLiteral("gone"), -1}});
    if (!mount.mounted())
        KV_SKIP_WITHOUT_PEER(qPrintable(mount.why()));
    ASSERT_TRUE(mayStall(mountPoint + QStringLiteral("/gone")));
    // Should a look-up be waited for without bound, the mount answers after this and the test fails.
    const kvtest::ReleaseWhenLate guard(mount, kvtest::scaledMs(60000));
    EXPECT_TRUE(pathAnswers(mountPoint + QStringLiteral("/file.txt"), kvtest::scaledMs(20000)));
    EXPECT_TRUE(pathAnswers(mountPoint + QStringLiteral("/missing"), kvtest::scaledMs(20000)));
    EXPECT_FALSE(pathAnswers(mountPoint + QStringLiteral("/gone"), 300));
    EXPECT_TRUE(mount.readsSeen());
    // Remembered: not waited for a second time, for the folder or below it.
    EXPECT_FALSE(pathAnswers(mountPoint + QStringLiteral("/gone"), 600000));
    EXPECT_FALSE(pathAnswers(mountPoint + QStringLiteral("/gone/deeper"), 600000));
    EXPECT_FALSE(guard.released());
    // The mount answers again: so does the path, once the look-up left waiting has ended.
    mount.release();
    EXPECT_TRUE(kvtest::waitUntil([&] { return pathAnswers(mountPoint + QStringLiteral("/gone"), kvtest::scaledMs(20000)); }));
    mount.end();
}

// A stop request ends the look-up waiting then; a later one is made and waited for as before.
TEST(PathProbe, AStopRequestEndsTheWaitingLookUpOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mountPoint = dir.filePath(QStringLiteral("net"));
    kvtest::StallingMount mount(mountPoint, {{QStringLiteral("first"), -1}, {QStringLiteral("second"), -1}});
    if (!mount.mounted())
        KV_SKIP_WITHOUT_PEER(qPrintable(mount.why()));
    const kvtest::ReleaseWhenLate guard(mount, kvtest::scaledMs(60000));
    std::atomic<int> answer{-1};
    std::thread waiting([&] { answer = pathAnswers(mountPoint + QStringLiteral("/first"), 600000) ? 1 : 0; });
    const bool asked = kvtest::waitUntil([&] { return mount.readsSeen(); });
    endPathProbes();
    waiting.join();
    ASSERT_TRUE(asked);
    EXPECT_EQ(answer.load(), 0);
    // The daemon answers nothing while "first" waits: the later look-up is waited for to its bound.
    QElapsedTimer later;
    later.start();
    EXPECT_FALSE(pathAnswers(mountPoint + QStringLiteral("/second"), 300));
    EXPECT_GE(later.elapsed(), 300) << "the later look-up was not waited for";
    EXPECT_FALSE(guard.released());
    mount.end();
}
