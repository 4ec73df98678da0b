#include "backup/task/DirPatterns.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>


using namespace kv;

namespace {

// The entries of List relative to Base, in order, "*" after one tagged by a pattern.
std::string tagsText(const TSubDirList &list, const QString &base)
{
    QStringList entries;
    for (const auto &[path, byMask] : list.Entries())
        entries << (path.startsWith(base + u'/') ? path.mid(base.size() + 1) : path) + (byMask ? "*" : "");
    return entries.join(", ").toStdString();
}

// A source folder with names that tell the pattern kinds apart: case, a name beginning with
// "#", a hidden folder, nested matches below a match, and links into the tree and onto it.
class DirPatternsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char *dir : {"cache1/inner/cache9", "Cache2", "docs/old/older", "docs/new/cache3", "mail/log1",
                                "mail/logs/x", ".hidden/cache4", "#tag", "tag"})
            QDir().mkpath(src(QLatin1String(dir)));
        ASSERT_TRUE(QFile::link(src("docs"), src("shortcut")));
        ASSERT_TRUE(QFile::link(src("docs"), src("cachelink")));
    }

    QString src(const QString &rel = {}) const
    {
        return rel.isEmpty() ? m_dir.filePath("src") : m_dir.filePath("src/" + rel);
    }

    // The folder with Patterns applied to Tagged (relative paths, tagged by hand).
    std::unique_ptr<TExtensionList> folder(const QStringList &patterns, const QStringList &tagged = {}) const
    {
        auto dir = std::make_unique<TExtensionList>(TTimePeriod{}, sdmNormal);
        dir->SPath = src();
        dir->DirMask = patterns;
        for (const QString &rel : tagged)
            dir->SubDirList.Add(src(rel));
        return dir;
    }

    // The entries of List relative to the source folder, in order, "*" after one tagged by a
    // pattern.
    std::string relative(const TSubDirList &list) const
    {
        return tagsText(list, src());
    }

    QTemporaryDir m_dir;
};

struct PatternCase {
    const char *what;
    QStringList patterns;
    std::string tagged; // as relative() gives it
};

TEST_F(DirPatternsTest, EachKindOfPatternTagsTheFoldersItMatchesAndNothingBelowThem)
{
    const std::vector<PatternCase> cases = {
        {"a mask ignores case and stops at a match", {"*cache*"},
         ".hidden/cache4*, Cache2*, cache1*, cachelink*, docs/new/cache3*"},
        {"a mask list", {"old|new"}, "docs/new*, docs/old*"},
        {"a regular expression is searched in the name", {"#^log\\d$"}, "mail/log1*"},
        {"an unanchored regular expression", {"#OG"}, "mail/log1*, mail/logs*"},
        {"two \"#\" start a mask beginning with \"#\"", {"##tag"}, "#tag*"},
        {"a lone \"#\" and an empty pattern apply nothing", {"#", ""}, ""},
        {"a pattern with \"/\" is matched against the full path", {"*/docs/old/"}, "docs/old*"},
        {"patterns add up", {"tag", "*cache*"},
         ".hidden/cache4*, Cache2*, cache1*, cachelink*, docs/new/cache3*, tag*"},
        {"a link is matched by name but never entered", {"older"}, "docs/old/older*"},
    };
    for (const PatternCase &c : cases) {
        SCOPED_TRACE(c.what);
        auto dir = folder(c.patterns);
        ApplyDirFilters(*dir, true);
        EXPECT_EQ(relative(dir->SubDirList), c.tagged);
        EXPECT_TRUE(dir->DirMaskErrors.empty());
    }
}

TEST_F(DirPatternsTest, APatternThatDoesNotCompileIsRecordedAndTheOthersStillApply)
{
    auto dir = folder({"#(unclosed", "[abc", "*cache*"});
    ApplyDirFilters(*dir, true);
    EXPECT_EQ(relative(dir->SubDirList), ".hidden/cache4*, Cache2*, cache1*, cachelink*, docs/new/cache3*");
    ASSERT_EQ(dir->DirMaskErrors.size(), 2u);
    EXPECT_EQ(dir->DirMaskErrors[0].Pattern, "#(unclosed");
    EXPECT_TRUE(dir->DirMaskErrors[0].Reason.startsWith("Illegal regular expression!"))
        << qPrintable(dir->DirMaskErrors[0].Reason);
    EXPECT_GT(dir->DirMaskErrors[0].Reason.size(), QString("Illegal regular expression!").size()); // PCRE2's reason
    EXPECT_EQ(dir->DirMaskErrors[1], (TDirPatternError{"[abc", "Illegal mask!"}));

    // Applying again starts a new record.
    dir->DirMask = QStringList{"*cache*"};
    ApplyDirFilters(*dir, true);
    EXPECT_TRUE(dir->DirMaskErrors.empty());
}

// A folder tagged by hand that a pattern also matches counts as tagged by the pattern; taking
// the patterns back removes what they match, whoever tagged it, and keeps the other hand tags.
TEST_F(DirPatternsTest, TakingPatternsBackRemovesWhatTheyMatch)
{
    auto dir = folder({"old", "log*"}, {"docs/old", "tag"});
    ApplyDirFilters(*dir, true);
    EXPECT_EQ(relative(dir->SubDirList), "docs/old*, mail/log1*, mail/logs*, tag");
    ApplyDirFilters(*dir, false);
    EXPECT_EQ(relative(dir->SubDirList), "tag");
}

// The source folder itself may be a link (a folder moved to another disk): the walk starts
// there; only links below it are not entered.
TEST_F(DirPatternsTest, ASourceFolderThatIsALinkIsWalked)
{
    const QString link = m_dir.filePath("linked source");
    ASSERT_TRUE(QFile::link(src(), link));
    auto dir = folder({"old"});
    dir->SPath = link;
    ApplyDirFilters(*dir, true);
    EXPECT_EQ(tagsText(dir->SubDirList, link), "docs/old*");

    // A folder that cannot be listed tags nothing and raises nothing.
    dir->SPath = m_dir.filePath("missing");
    dir->SubDirList.Clear();
    ApplyDirFilters(*dir, true);
    EXPECT_TRUE(dir->SubDirList.IsEmpty());
}

// The walk reports every folder it lists, before listing and after each entry, never through a
// link, also not through one that leads back to the source folder.
TEST_F(DirPatternsTest, TheWalkReportsItsStepsAndNeverFollowsALinkBack)
{
    ASSERT_TRUE(QFile::link(src(), src("docs/new/back")));
    auto dir = folder({"nothing matches"});
    QStringList folders;
    int steps = 0;
    EXPECT_TRUE(ApplyDirFilters(*dir, true, [&](const QString &folder) {
        ++steps;
        if (!folders.contains(folder))
            folders << folder;
        return true;
    }));
    folders.sort();
    QStringList expected{src()};
    for (const char *rel : {"#tag", ".hidden", ".hidden/cache4", "Cache2", "cache1", "cache1/inner", "cache1/inner/cache9",
                            "docs", "docs/new", "docs/new/cache3", "docs/old", "docs/old/older", "mail", "mail/log1",
                            "mail/logs", "mail/logs/x", "tag"})
        expected << src(QLatin1String(rel));
    expected.sort();
    EXPECT_EQ(folders, expected);
    // One step per folder listed and one per entry found (links and the folders included).
    EXPECT_GE(steps, int(expected.size()) * 2);
    EXPECT_TRUE(dir->SubDirList.IsEmpty());
}

// A cancel at any step leaves the tags as they were before the call, whatever was tagged so far.
TEST_F(DirPatternsTest, ACancelLeavesTheTagsAsTheyWere)
{
    for (const int cancelAt : {1, 2, 5, 12, 30}) {
        SCOPED_TRACE(cancelAt);
        auto dir = folder({"*cache*", "old"}, {"mail", "docs/old"});
        const TSubDirList before = dir->SubDirList;
        int steps = 0;
        EXPECT_FALSE(ApplyDirFilters(*dir, true, [&](const QString &) { return ++steps < cancelAt; }));
        EXPECT_EQ(steps, cancelAt);
        EXPECT_EQ(relative(dir->SubDirList), relative(before));
    }
    // Without a cancel the same call tags.
    auto dir = folder({"*cache*", "old"}, {"mail", "docs/old"});
    EXPECT_TRUE(ApplyDirFilters(*dir, true, [](const QString &) { return true; }));
    EXPECT_EQ(relative(dir->SubDirList), ".hidden/cache4*, Cache2*, cache1*, cachelink*, docs/new/cache3*, docs/old*, mail");
}

} // namespace
