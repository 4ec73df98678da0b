/*
 * Checks a single directory watcher by itself: what it needs to start, when it signals a change of
 * its state, and which file actions it passes on. The fixture connects both signals before any
 * test runs, counting the changed signals and storing the notifications in order. Notifications
 * arrive only while the test handles events.
 */
#include "watchdog/DirectoryWatch.h"

#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

class DirectoryWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        root = m_tmp.path();
        QObject::connect(&watch, &TDirectoryWatch::changed, [this] { ++changes; });
        QObject::connect(&watch, &TDirectoryWatch::notify, [this](int id, TWatchAction a, const QString &name) {
            // Each notification must carry the number given to the constructor, which is how a
            // receiver tells several watchers apart.
            EXPECT_EQ(id, 7);
            seen << qMakePair(a, name);
        });
    }

    QTemporaryDir m_tmp;
    QString root;
    TDirectoryWatch watch{7};
    int changes = 0;
    QList<QPair<TWatchAction, QString>> seen;
};

TEST_F(DirectoryWatchTest, StartNeedsAFolderThatCanBeWatched)
{
    QString text;
    // No directory is set yet, so the start fails and explains itself in text.
    EXPECT_FALSE(watch.Start(&text));
    EXPECT_EQ(text, QStringLiteral("Please specify a directory to watch"));
    watch.SetDirectory(root + QStringLiteral("/none"));
    EXPECT_FALSE(watch.Start(&text));
    EXPECT_EQ(text, QStringLiteral("Error watching \"%1/none\": No such file or directory (ENOENT)").arg(root));
    EXPECT_FALSE(watch.Running());
}

TEST_F(DirectoryWatchTest, SettersRestartOnlyOnANewValue)
{
    // The spaces around the path are cut off before it is stored.
    watch.SetDirectory(QStringLiteral("  ") + root + QStringLiteral(" "));
    EXPECT_EQ(watch.Directory(), root);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(watch.Start());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(watch.Start()); // running: nothing
    EXPECT_EQ(changes, 2);
    // After trimming, this is the directory already set, and the next two calls set values the
    // watch already has. None of the three may restart it.
    watch.SetDirectory(root + QStringLiteral("  "));
    watch.SetWatchSubTree(true);
    watch.SetWatchActions(AllWatchActions);
    EXPECT_EQ(changes, 2);
    // A new value on a running watch: stop, start, and the change itself.
    watch.SetWatchActions(waSet(waAdded));
    // The count stood at 2, and stop, start and the new value add three.
    EXPECT_EQ(changes, 5);
    EXPECT_TRUE(watch.Running());
    watch.Stop();
    watch.Stop();
    // Only the first Stop counts, 5 + 1; stopping a stopped watch signals nothing.
    EXPECT_EQ(changes, 6);
}

TEST_F(DirectoryWatchTest, ActionsOutsideTheSetReachNoHandler)
{
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a/b")));
    watch.SetDirectory(root);
    // Modified and removed are left out, so the write and the deletion below must stay unseen.
    watch.SetWatchActions(waSet(waAdded) | waSet(waRenamedOld) | waSet(waRenamedNew));
    ASSERT_TRUE(watch.Start());
    {
        QFile f(root + QStringLiteral("/a/b/x.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1");
    }
    // A move between two watched folders is told as a pair, the old name and then the new.
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/a/b/x.txt"), root + QStringLiteral("/a/y.txt")));
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/a/y.txt")));
    {
        // Written last as an end mark: once it has been seen, an unwanted report of the earlier
        // steps would already stand in seen.
        QFile f(root + QStringLiteral("/marker"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(kvtest::waitUntil([&] {
        QCoreApplication::processEvents();
        return seen.contains(qMakePair(waAdded, QStringLiteral("marker")));
    }));
    const QList<QPair<TWatchAction, QString>> expected{{waAdded, QStringLiteral("a/b/x.txt")},
                                                       {waRenamedOld, QStringLiteral("a/b/x.txt")},
                                                       {waRenamedNew, QStringLiteral("a/y.txt")},
                                                       {waAdded, QStringLiteral("marker")}};
    EXPECT_EQ(seen, expected);
}

} // namespace
