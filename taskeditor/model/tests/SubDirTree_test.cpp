#include "taskeditor/model/SubDirTree.h"

#include "backup/task/BackupTask.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// A source folder on disk: src/{A/{P/{N,S},Q},B,Docs/sub,Docs2,docs}, and "outside" beside it.
class SubDirTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        for (const char *dir : {"A/P/N/deep", "A/P/S", "A/Q", "B", "Docs/sub", "Docs2", "docs"})
            ASSERT_TRUE(QDir().mkpath(src(QLatin1String(dir))));
        ASSERT_TRUE(QDir().mkpath(m_tmp.filePath("outside/inner")));
        m_dir.SPath = src();
    }

    QString src(const QString &rel = {}) const
    {
        return rel.isEmpty() ? m_tmp.filePath("src") : m_tmp.filePath("src/" + rel);
    }

    // The tags relative to the source folder, in order, "*" after a tag set by a pattern.
    std::string tags() const
    {
        QStringList out;
        for (const auto &[path, byMask] : m_dir.SubDirList.Entries())
            out << path.mid(src().size() + 1) + (byMask ? "*" : "");
        return out.join(", ").toStdString();
    }

    // "name:state" of every loaded node below ANode, depth first.
    static std::string states(const TSubDirNode *ANode)
    {
        QStringList out;
        std::function<void(const TSubDirNode *, const QString &)> walk = [&](const TSubDirNode *n, const QString &pre) {
            for (const auto &c : n->Children) {
                out << pre + c->Text + u':' + QString::number(c->State);
                walk(c.get(), pre + c->Text + u'/');
            }
        };
        walk(ANode, QString());
        return out.join(' ').toStdString();
    }

    TSubDirNode *node(const QString &rel) const { return m_tree.Find(src(rel)); }

    // Expands every folder named, in order.
    void expand(std::initializer_list<const char *> rels)
    {
        for (const char *rel : rels) {
            TSubDirNode *n = node(QLatin1String(rel));
            ASSERT_NE(n, nullptr) << rel;
            m_tree.Expand(n);
        }
    }

    QTemporaryDir m_tmp;
    TExtensionList m_dir{TTimePeriod{}, sdmNormal};
    TSubDirTree m_tree;
};

TEST_F(SubDirTreeTest, TaggingTheRootTagsItsChildrenAndShowsItPartlyTagged)
{
    struct Case {
        bool include;
        int root;
        std::string states;
    };
    for (const Case &c : {Case{false, 2, "A:1 B:1 Docs:1 docs:1 Docs2:1"}, Case{true, 4, "A:3 B:3 Docs:3 docs:3 Docs2:3"}}) {
        SCOPED_TRACE(c.include);
        m_dir.SubDirList.Clear();
        m_dir.IncludeDirs = c.include;
        m_tree.Show(&m_dir);
        ASSERT_NE(m_tree.Root(), nullptr);
        EXPECT_EQ(m_tree.Root()->State, 0);
        m_tree.Toggle(m_tree.Root());
        EXPECT_EQ(m_tree.Root()->State, c.root);
        EXPECT_EQ(tags(), "A, B, Docs, Docs2, docs");
        EXPECT_EQ(states(m_tree.Root()), c.states);
        EXPECT_TRUE(m_tree.ExDirChanged);
        // A folder read after the tag inherits it.
        m_tree.Expand(node("A"));
        EXPECT_EQ(states(node("A")), c.include ? "P:3 Q:3" : "P:1 Q:1");
    }
}

// Untagging a folder whose grandparent is tagged: the grandparent's tag becomes tags on its
// other children and on the folder's siblings; nothing at or below the folder stays tagged.
TEST_F(SubDirTreeTest, UntaggingBelowATaggedGrandparentTagsTheRemainingBranches)
{
    m_tree.Show(&m_dir);
    m_tree.Toggle(node("A"));
    EXPECT_EQ(tags(), "A");
    expand({"A", "A/P", "A/P/N"});
    EXPECT_EQ(states(node("A")), "P:1 P/N:1 P/N/deep:1 P/S:1 Q:1");
    m_tree.Toggle(node("A/P/N"));
    EXPECT_EQ(tags(), "A/P/S, A/Q");
    EXPECT_EQ(states(m_tree.Root()), "A:2 A/P:2 A/P/N:0 A/P/N/deep:0 A/P/S:1 A/Q:1 B:0 Docs:0 docs:0 Docs2:0");
    // Untagging a partly tagged folder drops every tag below it.
    m_tree.Toggle(node("A"));
    EXPECT_EQ(tags(), "");
    EXPECT_EQ(states(node("A")), "P:0 P/N:0 P/N/deep:0 P/S:0 Q:0");
    EXPECT_EQ(m_tree.Root()->State, 0);
}

// An unread folder that is partly tagged loses all tags below it when untagged.
TEST_F(SubDirTreeTest, UntaggingAnUnreadPartlyTaggedFolderDropsTheTagsBelowIt)
{
    m_dir.SubDirList.Add(src("A/P/N"));
    m_dir.SubDirList.Add(src("A/Q"));
    m_dir.SubDirList.Add(src("B"));
    m_tree.Show(&m_dir);
    ASSERT_TRUE(node("A")->Unread());
    EXPECT_EQ(node("A")->State, 2);
    m_tree.Toggle(node("A"));
    EXPECT_EQ(tags(), "B");
}

// Tags compare whole path components with exact case.
TEST_F(SubDirTreeTest, TagsCompareWholeComponentsWithExactCase)
{
    struct Case {
        const char *tagged;
        std::string states;
    };
    const std::vector<Case> cases = {
        {"Docs", "A:0 B:0 Docs:1 docs:0 Docs2:0"},
        {"Docs/sub", "A:0 B:0 Docs:2 docs:0 Docs2:0"},
        {"Docs2", "A:0 B:0 Docs:0 docs:0 Docs2:1"},
        {"docs", "A:0 B:0 Docs:0 docs:1 Docs2:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tagged);
        m_dir.SubDirList.Clear();
        m_dir.SubDirList.Add(src(QLatin1String(c.tagged)));
        m_tree.Show(&m_dir);
        EXPECT_EQ(states(m_tree.Root()), c.states);
    }
    // Untagging "Docs" keeps "Docs2".
    m_dir.SubDirList.Clear();
    m_dir.SubDirList.Add(src("Docs2"));
    m_dir.SubDirList.Add(src("Docs/sub"));
    m_tree.Show(&m_dir);
    m_tree.Toggle(node("Docs"));
    EXPECT_EQ(tags(), "Docs2");
}

// Links are shown only with junctions on, and never one whose target holds the folder read.
TEST_F(SubDirTreeTest, LinksAreHiddenWhenTheyLeadBackOrJunctionsAreOff)
{
    ASSERT_TRUE(QFile::link(src(), src("A/back")));
    ASSERT_TRUE(QFile::link(m_tmp.path(), src("up")));
    ASSERT_TRUE(QFile::link(m_tmp.filePath("outside"), src("out")));
    ASSERT_TRUE(QFile::link(src("A/P"), src("B/sideways")));
    ASSERT_TRUE(QFile::link(m_tmp.filePath("missing"), src("dangling")));
    // A link to a file and a file are no folders.
    kvtest::writeFile(m_tmp.filePath("plain.txt"), "x");
    kvtest::writeFile(src("A/file.txt"), "x");
    ASSERT_TRUE(QFile::link(m_tmp.filePath("plain.txt"), src("tofile")));
    struct Case {
        bool junctions;
        std::string states;
    };
    const std::vector<Case> cases = {
        {false, "A:0 A/P:0 A/Q:0 B:0 Docs:0 docs:0 Docs2:0"},
        {true, "A:0 A/P:0 A/Q:0 B:0 B/sideways:8 Docs:0 docs:0 Docs2:0 out:8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.junctions);
        m_tree.UseJunctions = c.junctions;
        m_tree.Show(&m_dir);
        expand({"A", "B"});
        EXPECT_EQ(states(m_tree.Root()), c.states);
    }
    // A link keeps its image when tagged; its target is where its content is read.
    TSubDirNode *out = node("out");
    m_tree.Toggle(out);
    EXPECT_EQ(out->State, 9);
    EXPECT_EQ(out->Data->LinkName, QFileInfo(m_tmp.filePath("outside")).canonicalFilePath());
    m_tree.Expand(out);
    EXPECT_EQ(states(out), "inner:1");
    EXPECT_EQ(tags(), "out");
}

struct PatternCase {
    const char *what;
    QStringList patterns;
    std::string tags;
};

TEST_F(SubDirTreeTest, PatternsTagWhatTheyMatchAndTheTreeShowsIt)
{
    const std::vector<PatternCase> cases = {
        {"\"#\" and a regular expression", {"#^[PQ]$"}, "A/P*, A/Q*"},
        {"\"##\" is a mask beginning with \"#\"", {"##*"}, ""},
        {"\"#\" alone does nothing", {"#"}, ""},
        {"a mask ignores case", {"doc*"}, "Docs*, Docs2*, docs*"},
        {"a pattern with \"/\" is matched against full paths", {"*/A/P/"}, "A/P*"},
        {"a pattern with \"/\" must match the whole path", {"A/P"}, ""},
    };
    const QStringList known{"#^[PQ]$", "##*", "#", "doc*", "*/A/P/", "A/P"};
    for (const PatternCase &c : cases) {
        SCOPED_TRACE(c.what);
        m_dir.SubDirList.Clear();
        m_dir.DirMask = c.patterns;
        EXPECT_EQ(m_tree.ShowDirFilters(m_dir, known), c.patterns);
        EXPECT_EQ(tags(), c.tags);
        EXPECT_TRUE(m_dir.DirMaskErrors.empty());
    }
    // The tree shows the pattern tags.
    m_dir.SubDirList.Clear();
    m_dir.DirMask = QStringList{"#^[PQ]$"};
    m_tree.ShowDirFilters(m_dir, known);
    EXPECT_EQ(states(m_tree.Root()), "A:2 B:0 Docs:0 docs:0 Docs2:0");
    m_tree.Expand(node("A"));
    EXPECT_EQ(states(node("A")), "P:1 Q:1");
    // A pattern the task no longer knows is dropped when the folder is shown.
    m_dir.DirMask = QStringList{"gone", "doc*"};
    EXPECT_EQ(m_tree.ShowDirFilters(m_dir, known), QStringList{"doc*"});
}

// A tag set by hand becomes a pattern tag when a pattern matches it; taking the pattern back
// removes it. A toggle turns every pattern tag into a hand tag and forgets the patterns.
TEST_F(SubDirTreeTest, AHandTagBecomesAPatternTagAndGoesWithItsPattern)
{
    m_tree.Show(&m_dir);
    m_tree.Toggle(node("B"));
    m_tree.Toggle(node("Docs2"));
    EXPECT_EQ(tags(), "B, Docs2");
    EXPECT_TRUE(m_tree.ApplyPatterns({"B"}));
    EXPECT_EQ(tags(), "B*, Docs2");
    EXPECT_EQ(node("B")->State, 1); // the tree was rebuilt
    EXPECT_TRUE(m_tree.ApplyPatterns({}));
    EXPECT_EQ(tags(), "Docs2");
    EXPECT_EQ(node("B")->State, 0);

    EXPECT_TRUE(m_tree.ApplyPatterns({"Docs"}));
    EXPECT_EQ(tags(), "Docs*, Docs2, docs*");
    m_tree.Toggle(node("A"));
    EXPECT_EQ(tags(), "A, Docs, Docs2, docs");
    EXPECT_TRUE(m_dir.DirMask.isEmpty());
}

// Applying patterns can be cancelled: tags and patterns stay as they were. A pattern that does
// not compile is recorded for the editor to report.
TEST_F(SubDirTreeTest, ApplyingPatternsCanBeCancelledAndReportsBrokenPatterns)
{
    m_tree.Show(&m_dir);
    ASSERT_TRUE(m_tree.ApplyPatterns({"B"}));
    for (const int cancelAt : {1, 8, 30}) {
        SCOPED_TRACE(cancelAt);
        int steps = 0;
        EXPECT_FALSE(m_tree.ApplyPatterns({"A", "P"}, [&](const QString &) { return ++steps < cancelAt; }));
        EXPECT_EQ(tags(), "B*");
        EXPECT_EQ(m_dir.DirMask, QStringList{"B"});
    }
    EXPECT_TRUE(m_tree.ApplyPatterns({"#(", "A"}));
    EXPECT_EQ(tags(), "A*");
    ASSERT_EQ(m_dir.DirMaskErrors.size(), 1u);
    EXPECT_EQ(m_dir.DirMaskErrors[0].Pattern, "#(");
}

// A folder of single files or a portable folder shows only its root, tagged when it has tags,
// and no mode buttons; nothing can be toggled.
TEST_F(SubDirTreeTest, ALockedFolderShowsItsRootOnly)
{
    for (const TSubDirMode mode : {sdmFiles, sdmPortable}) {
        SCOPED_TRACE(int(mode));
        TExtensionList dir(TTimePeriod{}, mode);
        dir.SPath = src();
        dir.SubDirList.Add(src("A"));
        m_tree.Show(&dir);
        ASSERT_NE(m_tree.Root(), nullptr);
        EXPECT_EQ(m_tree.Root()->State, 3);
        EXPECT_TRUE(m_tree.Root()->Children.empty());
        EXPECT_FALSE(m_tree.ModeButtonsVisible());
        m_tree.Toggle(m_tree.Root());
        EXPECT_EQ(m_tree.Root()->State, 3);
        EXPECT_FALSE(m_tree.ExDirChanged);
    }
    m_tree.Show(&m_dir);
    EXPECT_TRUE(m_tree.ModeButtonsVisible());
    EXPECT_TRUE(m_tree.IncludeEnabled());
}

TEST_F(SubDirTreeTest, SwitchingTheModeKeepsTheTags)
{
    m_dir.SubDirList.Add(src("A/P"));
    m_dir.SubDirList.Add(src("B"));
    m_tree.Show(&m_dir);
    EXPECT_EQ(states(m_tree.Root()), "A:2 B:1 Docs:0 docs:0 Docs2:0");
    int changes = 0;
    m_tree.MarksChanged = [&] { ++changes; };
    m_tree.SetIncludeDirs(true);
    EXPECT_EQ(tags(), "A/P, B");
    EXPECT_EQ(m_tree.Root()->State, 4);
    EXPECT_EQ(states(m_tree.Root()), "A:4 B:3 Docs:0 docs:0 Docs2:0");
    m_tree.SetIncludeDirs(false);
    EXPECT_EQ(tags(), "A/P, B");
    EXPECT_EQ(changes, 2);
}

// The task file keeps the hand tags, relative to the source folder; pattern tags are computed
// again when it is read.
TEST_F(SubDirTreeTest, HandTagsAreSavedRelativePatternTagsAreNot)
{
    BackupTask task;
    auto dir = std::make_unique<TExtensionList>(task.DefaultTimePeriod(), sdmNormal);
    dir->VPath = dir->SPath = src();
    TExtensionList &shown = *dir;
    task.SourceDirs.push_back(std::move(dir));
    task.Settings.MaskExprs = QStringList{"Q"};
    m_tree.Show(&shown);
    m_tree.Toggle(node("B"));
    m_tree.Expand(node("A"));
    m_tree.Toggle(node("A/P"));
    ASSERT_TRUE(m_tree.ApplyPatterns({"Q"}));
    ASSERT_EQ(shown.SubDirList.Count(), 3);

    const QString file = m_tmp.filePath("tags.buj");
    ASSERT_TRUE(task.WriteTaskFile(file));
    const QJsonObject sections = QJsonDocument::fromJson(kvtest::iniSectionsByPython(file)).object();
    const QJsonObject folder = sections.value("Dir000").toObject();
    EXPECT_EQ(folder.value("SubCount").toString(), "2");
    EXPECT_EQ(folder.value("SubDir000").toString(), "A/P");
    EXPECT_EQ(folder.value("SubDir001").toString(), "B");
    EXPECT_FALSE(folder.contains("SubDir002"));
    EXPECT_EQ(folder.value("DirFilter").toString(), "Q");

    BackupTask read;
    ASSERT_TRUE(read.ReadTaskFile(file, true, iaNone));
    ASSERT_EQ(read.SourceDirs.size(), 1u);
    EXPECT_EQ(read.SourceDirs[0]->SubDirList, shown.SubDirList);
}

// The folders come through the reader: a tree needs no disk, and only what is expanded is read.
TEST(SubDirTreeReader, OnlyExpandedFoldersAreRead)
{
    QStringList reads;
    TSubDirTree tree([&reads](const QString &folder) {
        reads << folder;
        std::vector<TSubDirEntry> entries;
        if (folder.count(u'/') < 4)
            entries = {{"b", rtNone, {}}, {"a", rtNone, {}}, {"C", rtNone, {}}};
        return entries;
    });
    TExtensionList dir(TTimePeriod{}, sdmNormal);
    dir.SPath = "/virtual/root/";
    tree.Show(&dir);
    EXPECT_EQ(reads, QStringList{"/virtual/root"});
    ASSERT_EQ(tree.Root()->Children.size(), 3u);
    EXPECT_EQ(tree.Root()->Children[0]->Text, "a");
    EXPECT_EQ(tree.Root()->Children[2]->Text, "C");
    EXPECT_TRUE(tree.Root()->Children[1]->Unread());
    tree.Expand(tree.Root()->Children[1].get());
    EXPECT_EQ(reads, (QStringList{"/virtual/root", "/virtual/root/b"}));
    EXPECT_EQ(tree.Find("/virtual/root/b/a")->Path(), "/virtual/root/b/a");
    EXPECT_TRUE(tree.Find("/virtual/root/b/a")->Unread());
    tree.Expand(tree.Find("/virtual/root/b/a"));
    EXPECT_TRUE(tree.Find("/virtual/root/b/a")->Children.empty());
}

TEST(SubDirTreeTexts, StateIconsAndTheInformationLine)
{
    EXPECT_EQ(SubDirStateIcon(0), "FolderNotChecked");
    EXPECT_EQ(SubDirStateIcon(4), "FolderHookGrayed");
    EXPECT_EQ(SubDirStateIcon(9), "LinkCrossChecked");
    EXPECT_EQ(SubDirStateIcon(12), "LinkHookGrayed");
    EXPECT_EQ(SubDirNodeInfo("old", 2), "Select subdirectories\nSubdirectory: old - partially excluded");
    EXPECT_EQ(SubDirNodeInfo("old", 3), "Select subdirectories\nSubdirectory: old - included");
    EXPECT_EQ(SubDirNodeInfo("old", 11), "Select subdirectories\nSubdirectory: old - ");
}

} // namespace
