/*
 * Checks that a folder lock excludes other holders, both inside one process and against the flock
 * tool, and that release frees it. Each test locks folders in a temporary directory of its own.
 */
#include "platform/FolderLock.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

using kv::sys::FolderLock;

namespace {

TEST(FolderLock, OneHolderAtATimeByAnyPath)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("dest");
    ASSERT_TRUE(QDir().mkpath(dir));
    // The link leads to the same folder, so a lock that compared path text would miss the
    // conflict.
    ASSERT_EQ(::symlink(QFile::encodeName(dir).constData(), QFile::encodeName(tmp.filePath("link")).constData()), 0);

    FolderLock first;
    ASSERT_EQ(first.tryLock(dir), FolderLock::Result::Locked);
    EXPECT_TRUE(first.isHeld());
    // Both objects live in one process, so the lock has to conflict between holders, not just
    // between processes.
    FolderLock second;
    EXPECT_EQ(second.tryLock(dir), FolderLock::Result::Busy);
    EXPECT_EQ(second.tryLock(tmp.filePath("link")), FolderLock::Result::Busy);
    EXPECT_FALSE(second.isHeld());
    // Nothing is left in the folder.
    EXPECT_TRUE(QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    first.release();
    // An object that got Busy earlier can try again and succeed.
    EXPECT_EQ(second.tryLock(tmp.filePath("link")), FolderLock::Result::Locked);
    EXPECT_EQ(FolderLock().tryLock(tmp.filePath("missing")), FolderLock::Result::Unsupported);
}

TEST(FolderLock, AnotherProcessSeesTheLockUntilItIsReleased)
{
    if (!kvtest::havePeer("flock"))
        GTEST_SKIP() << "flock missing";
    QTemporaryDir tmp;
    FolderLock lock;
    ASSERT_EQ(lock.tryLock(tmp.path()), FolderLock::Result::Locked);
    // flock(1) is another process with a descriptor of its own.
    EXPECT_EQ(kvtest::runTool("flock", {"-n", tmp.path(), "true"}).exitCode, 1);
    lock.release();
    EXPECT_EQ(kvtest::runTool("flock", {"-n", tmp.path(), "true"}).exitCode, 0);
}

} // namespace
