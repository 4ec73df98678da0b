// Where the entries of a one-archive backup go below a restore target or compare folder.
#include "restore/common/ArchiveBase.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

// Runs ArchiveEntryBase over lists of stored entry names and targets, and checks how much of the
// leading path it returns as the base. EntryBelowBase then cuts such a base off single entry
// names. The folders below the temporary directory are really created, because the expected base
// also depends on what the target already holds.
TEST(ArchiveBase, TheTargetDecidesWhichLeadingFoldersAreLeftOut)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString t = tmp.path();
    // Only "holds" contains the stored path's beginning, "home/ann", so it expects an empty base;
    // "unrelated" has content too, but expects the full one.
    QDir().mkpath(t + "/holds/home/ann");
    QDir().mkpath(t + "/unrelated/other");
    const QStringList whole{"home/ann/Docs/", "home/ann/Docs/a.txt", "home/ann/Docs/sub/b.txt", "home/ann/Docs/empty/"};
    // Docs has no file of its own here, yet the base must end at "Docs/" and not run on into
    // "sub/".
    const QStringList onlySub{"home/ann/Docs/", "home/ann/Docs/sub/", "home/ann/Docs/sub/b.txt"};
    const QStringList ofOneFolder{"a.txt", "sub/b.txt"};
    const struct {
        const char *what;
        QStringList names;
        QString target;
        QString base;
    } rows[] = {
        {"the root the backup wrote from", whole, "/", ""},
        {"the source folder itself", whole, "/home/ann/Docs", "home/ann/Docs/"},
        {"the source folder with a trailing slash", whole, "/home/ann/Docs/", "home/ann/Docs/"},
        {"a folder above the source", whole, "/home/ann", "home/ann/"},
        {"the source folder below a mount point", whole, "/mnt/x/ann/Docs", "home/ann/Docs/"},
        {"an empty folder", whole, t + "/empty-target", "home/ann/Docs/"},
        {"a folder holding other things", whole, t + "/unrelated", "home/ann/Docs/"},
        {"a folder that holds the stored paths", whole, t + "/holds", ""},
        {"a source folder holding only one folder", onlySub, t + "/new", "home/ann/Docs/"},
        {"an archive of one source folder", ofOneFolder, t + "/new", ""},
        {"no entries", {}, t + "/new", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ArchiveEntryBase(row.names, row.target), row.base);
    }
}

TEST(ArchiveBase, EntriesBelowTheBase)
{
    EXPECT_EQ(EntryBelowBase("home/ann/Docs/a.txt", "home/ann/Docs/"), "a.txt");
    EXPECT_EQ(EntryBelowBase("home/ann/Docs/sub/", "home/ann/Docs/"), "sub/");
    EXPECT_EQ(EntryBelowBase("home/ann/Docs/a.txt", ""), "home/ann/Docs/a.txt");
    // A name that does not begin with the base comes back whole.
    EXPECT_EQ(EntryBelowBase("other/a.txt", "home/"), "other/a.txt");
}
