/*
 * Probes folders on different file systems and compares the reported traits with what each system
 * is expected to keep. The mounted cases depend on the machine allowing the mount, while the disk
 * case needs none.
 */
#include "platform/FolderTraits.h"

#include "testsupport/FolderMounts.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using kv::sys::FolderTraits;
using kv::sys::probeFolderTraits;

TEST(FolderTraits, EachFileSystemAnswersWhatItKeepsAndLeavesNoScratchFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char *name;
        std::optional<kvtest::FolderMount::Kind> kind; // none: the temporary folder's own disk
        FolderTraits expected;
    };
    const Case cases[] = {
        {"disk", std::nullopt, {true, true, true}},
        {"ramfs", kvtest::FolderMount::Ramfs, {true, false, true}},
        {"fatlike", kvtest::FolderMount::FatLike, {false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QLatin1String(c.name));
        // The folder serves as the mount point, so it must exist before the mount.
        QDir().mkpath(folder);
        std::optional<kvtest::FolderMount> mount;
        if (c.kind) {
            mount.emplace(*c.kind, folder);
            // A machine that cannot mount skips the case, unless peers are required; then the skip
            // counts as a failure.
            if (!mount->mounted()) {
                if (kvtest::peersRequired())
                    ADD_FAILURE() << mount->why().toStdString();
                continue;
            }
        }
        FolderTraits traits;
        // A folder still to be made is probed at its nearest existing parent.
        ASSERT_TRUE(probeFolderTraits(folder + QStringLiteral("/not/yet"), traits));
        EXPECT_EQ(traits.permissions, c.expected.permissions);
        EXPECT_EQ(traits.streams, c.expected.streams);
        EXPECT_EQ(traits.links, c.expected.links);
        // Shows that the probe removed its scratch file and did not create the missing "not/yet"
        // folders either.
        EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST(FolderTraits, NothingToProbeKeepsTheDefaults)
{
    FolderTraits traits;
    // Set by hand beforehand, so a failed probe that overwrote the field with true would be
    // noticed.
    traits.streams = false;
    // The nearest existing parent is /proc/self, where no scratch file can be created.
    EXPECT_FALSE(probeFolderTraits(QStringLiteral("/proc/self/nonexistent"), traits));
    EXPECT_FALSE(traits.streams);
    EXPECT_TRUE(traits.permissions);
}
