/*
 * Drives a real watch on a temporary tree and checks which changes it reports, in what order and
 * how they are grouped. The fixture collects every batch into one list; tests change files, pump
 * the event loop until the expected change shows up and then inspect the list. Files made before
 * start() must produce no changes, and several tests rely on that when they check the first entry.
 */
#include "platform/InotifyWatch.h"

#include "platform/WinErrors.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/inotify.h>

using namespace kv;
using namespace kv::sys;

namespace {

// Opening creates a missing file and each call appends one byte, so a first touch is a creation
// plus a write and later ones are writes only.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append)) << qPrintable(path);
    ASSERT_EQ(f.write("x"), 1);
}

class InotifyWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // The watched root lies one level below the temporary folder, which leaves room beside it
        // for files outside the tree.
        root = m_tmp.filePath(QStringLiteral("w"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub")));
        // Connected before any start, so the first batch cannot be missed. The batch counter lets
        // a test tell merged deliveries from single ones.
        QObject::connect(&watch, &InotifyWatch::changes, [this](const QList<InotifyWatch::Change> &batch) {
            ++batches;
            changes += batch;
        });
    }

    void start(unsigned kinds)
    {
        InotifyWatch::Options options;
        options.kinds = kinds;
        ASSERT_EQ(watch.start(root, options), ERROR_SUCCESS);
    }

    // Changes arrive through the event loop, so it must be pumped before each look at the
    // condition; sleeping alone would wait in vain.
    bool waitFor(const std::function<bool()> &condition)
    {
        return kvtest::waitUntil([&] {
            QCoreApplication::processEvents();
            return condition();
        });
    }

    // Compares the action and the new name only; a test that cares about the old name or the
    // folder flag compares a whole Change.
    bool seen(InotifyWatch::Action action, const QString &name) const
    {
        return std::any_of(changes.cbegin(), changes.cend(),
                           [&](const InotifyWatch::Change &c) { return c.action == action && c.name == name; });
    }

    // Members are destroyed in reverse order, so the watch is gone before its folder is deleted.
    QTemporaryDir m_tmp;
    QString root;
    InotifyWatch watch;
    QList<InotifyWatch::Change> changes;
    int batches = 0;
};

TEST_F(InotifyWatchTest, OptionsSelectTheEvents)
{
    // Different kinds may share kernel events: size and last write both map to modify and
    // close-after-write, attributes and security both to IN_ATTRIB. No kinds give an empty mask.
    struct Case {
        unsigned kinds;
        quint32 mask;
    } cases[] = {
        {InotifyWatch::Names, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO},
        {InotifyWatch::Size, IN_MODIFY | IN_CLOSE_WRITE},
        {InotifyWatch::LastWrite, IN_MODIFY | IN_CLOSE_WRITE},
        {InotifyWatch::Attributes, IN_ATTRIB},
        {InotifyWatch::Security, IN_ATTRIB},
        {InotifyWatch::LastAccess, IN_ACCESS},
        {0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(InotifyWatch::eventMask(c.kinds), c.mask) << c.kinds;
}

TEST_F(InotifyWatchTest, RenameIsOneChangeWithBothNames)
{
    touch(root + QStringLiteral("/sub/a.txt"));
    start(InotifyWatch::Names | InotifyWatch::LastWrite);
    // The file moves between two folders, so the kernel reports a departure from one and an
    // arrival in the other; the watch must join them into one change with names relative to the
    // root.
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/sub/a.txt"), root + QStringLiteral("/b.txt")));
    ASSERT_TRUE(waitFor([&] { return !changes.isEmpty(); }));
    const InotifyWatch::Change expected{InotifyWatch::Action::Renamed, QStringLiteral("b.txt"), QStringLiteral("sub/a.txt"),
                                        false};
    EXPECT_EQ(changes.front(), expected);
    // A file moved out of the tree is removed; one moved in is added.
    const QString out = m_tmp.filePath(QStringLiteral("out.txt"));
    // Only one half of the move happens inside the tree here, so there is nothing to join it with.
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/b.txt"), out));
    ASSERT_TRUE(waitFor([&] { return seen(InotifyWatch::Action::Removed, QStringLiteral("b.txt")); }));
    ASSERT_TRUE(QFile::rename(out, root + QStringLiteral("/sub/in.txt")));
    ASSERT_TRUE(waitFor([&] { return seen(InotifyWatch::Action::Added, QStringLiteral("sub/in.txt")); }));
}

TEST_F(InotifyWatchTest, ManyWritesOfOneReadAreOneBatch)
{
    start(InotifyWatch::Names | InotifyWatch::LastWrite);
    // Holding the reader back lets all events pile up in the kernel queue, so they are then read
    // together.
    watch.setReaderPaused(true);
    // i % 20 cycles through f0 to f19, so each file is touched ten times.
    for (int i = 0; i < 200; ++i)
        touch(root + QStringLiteral("/sub/f%1").arg(i % 20));
    watch.setReaderPaused(false);
    ASSERT_TRUE(waitFor([&] { return changes.size() >= 20; }));
    // One more round of events lets surplus changes arrive before the exact count is checked.
    QCoreApplication::processEvents();
    // 200 writes of 20 files: each file once, in one or very few batches.
    EXPECT_EQ(changes.size(), 20);
    EXPECT_LE(batches, 3);
}

TEST_F(InotifyWatchTest, StopHandsOverTheChangesTheKernelAlreadyHolds)
{
    start(InotifyWatch::Names | InotifyWatch::LastWrite);
    // The reader has not come round to the queue yet when the owner stops (a program ending).
    watch.setReaderPaused(true);
    touch(root + QStringLiteral("/sub/late.txt"));
    watch.stop();
    // Delivers only calls already queued for the watch, without running the event loop. The change
    // must therefore have been posted by the time stop() returned.
    QCoreApplication::sendPostedEvents(&watch, QEvent::MetaCall);
    EXPECT_TRUE(seen(InotifyWatch::Action::Added, QStringLiteral("sub/late.txt")));
}

TEST_F(InotifyWatchTest, LinksAreNotFollowed)
{
    const QString elsewhere = m_tmp.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The link exists before the start, so the watch meets it while setting up the tree.
    ASSERT_TRUE(QFile::link(elsewhere, root + QStringLiteral("/link")));
    start(InotifyWatch::Names | InotifyWatch::LastWrite);
    touch(elsewhere + QStringLiteral("/hidden.txt"));
    // The marker is touched after the hidden file, so once it is reported, a change seen through
    // the link should have come in too.
    touch(root + QStringLiteral("/marker.txt"));
    ASSERT_TRUE(waitFor([&] { return seen(InotifyWatch::Action::Added, QStringLiteral("marker.txt")); }));
    QCoreApplication::processEvents();
    for (const auto &c : std::as_const(changes))
        EXPECT_FALSE(c.name.startsWith(QStringLiteral("link"))) << qPrintable(c.name);
}

TEST_F(InotifyWatchTest, RenamedFolderReportsItsFilesUnderTheNewNameAfterTheRename)
{
    touch(root + QStringLiteral("/sub/a.txt"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub/deep")));
    touch(root + QStringLiteral("/sub/deep/b.txt"));
    start(InotifyWatch::Names | InotifyWatch::LastWrite);
    // Moving a folder gives no kernel events for the files inside it; the watch has to report them
    // itself under the new path, at every depth.
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/sub"), root + QStringLiteral("/moved")));
    ASSERT_TRUE(waitFor([&] { return seen(InotifyWatch::Action::Added, QStringLiteral("moved/deep/b.txt")); }));
    ASSERT_TRUE(waitFor([&] { return seen(InotifyWatch::Action::Added, QStringLiteral("moved/a.txt")); }));
    const InotifyWatch::Change rename{InotifyWatch::Action::Renamed, QStringLiteral("moved"), QStringLiteral("sub"), true};
    ASSERT_FALSE(changes.isEmpty());
    // The rename must come first, so that a listener knows the folder's new name before it hears
    // of files in it. The true marks a folder.
    EXPECT_EQ(changes.front(), rename);
    for (const auto &c : std::as_const(changes))
        EXPECT_FALSE(c.name.startsWith(QStringLiteral("sub/"))) << qPrintable(c.name);
}

TEST_F(InotifyWatchTest, SyncAnswersAfterEveryChangeMadeBefore)
{
    int synced = 0;
    QList<InotifyWatch::Change> atSync;
    QObject::connect(&watch, &InotifyWatch::synced, [&] {
        ++synced;
        // A snapshot taken when the answer arrives; changes delivered later cannot make up for
        // missing ones.
        atSync = changes;
    });
    start(InotifyWatch::Names | InotifyWatch::LastWrite);
    // Even rounds rename sub to other, odd rounds rename it back. The last round is 49, so the
    // folder ends as sub, and all 50 renames must be reported singly.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(QDir().rename(root + (i % 2 ? QStringLiteral("/other") : QStringLiteral("/sub")),
                                  root + (i % 2 ? QStringLiteral("/sub") : QStringLiteral("/other"))));
    watch.sync();
    ASSERT_TRUE(waitFor([&] { return synced == 1; }));
    ASSERT_EQ(atSync.size(), 50);
    EXPECT_EQ(atSync.back().name, QStringLiteral("sub"));
    // A stopped watch answers at once.
    watch.stop();
    watch.sync();
    ASSERT_TRUE(waitFor([&] { return synced == 2; }));
}

TEST_F(InotifyWatchTest, MissingFolderIsRefusedAtStart)
{
    InotifyWatch::Options options;
    QString text;
    EXPECT_EQ(watch.start(root + QStringLiteral("/none"), options, &text), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(watch.isRunning());
    // The error text must name the folder that was refused.
    EXPECT_TRUE(text.contains(QStringLiteral("/none")));
    touch(root + QStringLiteral("/file"));
    // The path exists but is a file, which gets its own code. The same watch object can be tried
    // again after a refusal.
    EXPECT_EQ(watch.start(root + QStringLiteral("/file"), options, &text), ERROR_DIRECTORY);
    EXPECT_FALSE(watch.isRunning());
}

} // namespace
