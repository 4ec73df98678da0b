/*
 * Checks the tree behind the confirmation form as a model, without any widget. TConfirmTree takes
 * a flat TFileTransferList, and Build turns its entries into nodes with a parent, children, a text
 * and a check state. Toggling a node or a row writes the selection into that same list, so the
 * tests look at both sides, and the list has to live as long as its tree. Two kinds of index are
 * in play: rows and FindFile give list entries, while node functions use positions in Nodes().
 */
#include "restore/dialogs/ConfirmTree.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A folder backup as the restore scan lists it: a heading, then each folder followed by its files.
struct Backup {
    TFileTransferList list;
    QString root = QStringLiteral("/b");

    // An empty rel means the backup's root: its path is "/b" without a trailing slash, where
    // "docs" gives "/b/docs".
    int dir(const QString &rel)
    {
        const QString path = rel.isEmpty() ? root : root + QLatin1Char('/') + rel;
        return list.AddAndSelectItem(QStringLiteral("./") + rel, ftDir, path, QStringLiteral("/r/") + rel, 0, 0);
    }
    // A file belongs to the folder added last. Its path is built from the root and the name alone,
    // so "a.txt" below folder a still gets "/b/a.txt"; the place in the tree comes from the list
    // order. Half of size is passed as the second size.
    int file(const QString &name, qint64 size = 10, TDateTime t = 0)
    {
        return list.AddItem(name, ftFile, root + QLatin1Char('/') + name, QStringLiteral("/r/") + name, t, 0, 0, size,
                            size / 2, false, false, false, true);
    }
    void files(int n)
    {
        for (int i = 0; i < n; ++i)
            file(QStringLiteral("f%1").arg(i));
    }
    Backup() { list.AddItem(root, ftRoot, root, QStringLiteral("/r"), 0, 0); }
};

// Returns the first node with that name, or -1. Tests index Nodes() with the result, so a name has
// to be unique and present, or checked first as with x below.
int nodeNamed(const TConfirmTree &t, const QString &name)
{
    for (int n = 0; n < int(t.Nodes().size()); ++n)
        if (t.Nodes()[size_t(n)].Name == name)
            return n;
    return -1;
}

} // namespace

TEST(ConfirmTree, CountsOwnFilesAndFilesBelow)
{
    Backup b;
    b.dir({});
    b.files(1);
    b.dir(QStringLiteral("docs"));
    b.files(3);
    b.dir(QStringLiteral("docs/a"));
    b.files(5);
    b.dir(QStringLiteral("docs/a/deep")); // an in-between-free chain: deep below a
    b.files(7);
    TConfirmTree t(b.list, cmRestore, false);
    t.Build();
    ASSERT_TRUE(t.ShowCounts());
    // The first number counts the folder's own files, the second those in the folders below: 3+5+7
    // = 15 for the root and 5+7 = 12 for docs. The leaf deep shows one number only.
    EXPECT_EQ(t.Nodes()[size_t(t.RootNode())].Text, QStringLiteral("/b (1+15)"));
    EXPECT_EQ(t.Nodes()[size_t(nodeNamed(t, QStringLiteral("docs")))].Text, QStringLiteral("docs (3+12)"));
    EXPECT_EQ(t.Nodes()[size_t(nodeNamed(t, QStringLiteral("deep")))].Text, QStringLiteral("deep (7)"));
    EXPECT_EQ(t.Rows(nodeNamed(t, QStringLiteral("docs"))).size(), 3u);
    EXPECT_EQ(t.CountText(), QStringLiteral("16 files selected"));
}

TEST(ConfirmTree, FolderMissingFromTheListIsMadeOnTheWay)
{
    Backup b;
    b.dir(QStringLiteral("x/y"));
    b.files(2);
    TConfirmTree t(b.list, cmRestore, false);
    t.Build();
    const int x = nodeNamed(t, QStringLiteral("x"));
    ASSERT_GE(x, 0);
    // x was not listed; it exists only as a step to x/y, so it has no list entry behind it and
    // shows no files of its own.
    EXPECT_EQ(t.Nodes()[size_t(x)].Entry, -1);
    EXPECT_EQ(t.Nodes()[size_t(x)].Text, QStringLiteral("x (0+2)"));
    // Linux names differ by case: two folders, not one.
    Backup c;
    c.dir(QStringLiteral("Docs"));
    c.dir(QStringLiteral("docs"));
    TConfirmTree u(c.list, cmRestore, false);
    u.Build();
    EXPECT_EQ(u.Nodes()[size_t(u.RootNode())].Children.size(), 2u);
}

TEST(ConfirmTree, ErrorLineAloneIsTheFolderRow)
{
    Backup b;
    b.dir({});
    b.list.AddError(QStringLiteral("Cannot read folder"));
    TConfirmTree t(b.list, cmRestore, false);
    t.Build();
    // With no file in the folder the error line takes its place as a row, and it can be unchecked
    // like one.
    const std::vector<int> rows = t.Rows(t.RootNode());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(b.list.FileType(rows[0]), ftError);
    t.ToggleRow(t.RootNode(), rows[0]);
    EXPECT_FALSE(b.list.Selected(rows[0]));
}

TEST(ConfirmTree, ManyFoldersDropTheCountsAndRefuseSubtreeChecks)
{
    // Runs exactly at the limit and one above it. The loop below starts at 1 because top already
    // counts as one folder.
    for (const int dirs : {MaxCountedDirs, MaxCountedDirs + 1}) {
        Backup b;
        b.dir(QStringLiteral("top"));
        for (int i = 1; i < dirs; ++i)
            b.dir(QStringLiteral("top/d%1").arg(i));
        TConfirmTree t(b.list, cmCleanupFiles, false);
        t.Build();
        const int top = nodeNamed(t, QStringLiteral("top"));
        EXPECT_EQ(t.ShowCounts(), dirs == MaxCountedDirs) << dirs;
        EXPECT_EQ(t.ToggleNode(top), dirs == MaxCountedDirs) << dirs;
        // A refused toggle must change nothing: above the limit top keeps nsAll, at the limit it
        // goes to nsNone.
        EXPECT_EQ(t.Nodes()[size_t(top)].State, dirs == MaxCountedDirs ? nsNone : nsAll) << dirs;
        // A leaf folder can always be checked.
        EXPECT_TRUE(t.ToggleNode(nodeNamed(t, QStringLiteral("d1"))));
    }
}

TEST(ConfirmTree, FolderStatesFollowFilesAndSubfolders)
{
    struct Case {
        bool emptyDirs;
        bool ownFiles;
        TNodeState expected;
    } cases[] = {
        {false, true, nsNone}, // own files all off, subfolders all off
        {true, true, nsPart},  // empty folders are handled on their own: the folder stays
        {false, false, nsPart},// no own files counts as "all of them"
    };
    for (const Case &c : cases) {
        Backup b;
        b.dir(QStringLiteral("p"));
        std::vector<int> own;
        if (c.ownFiles)
            own = {b.file(QStringLiteral("o1")), b.file(QStringLiteral("o2"))};
        b.dir(QStringLiteral("p/s"));
        b.files(2);
        TConfirmTree t(b.list, cmCleanupFiles, c.emptyDirs);
        t.Build();
        const int p = nodeNamed(t, QStringLiteral("p"));
        // The subfolder goes off first, then each own file, so the state of p is judged with no
        // file below it selected.
        ASSERT_TRUE(t.ToggleNode(nodeNamed(t, QStringLiteral("s"))));
        for (int e : own)
            t.ToggleRow(p, e);
        EXPECT_EQ(t.Nodes()[size_t(p)].State, c.expected) << c.emptyDirs << c.ownFiles;
        // The folder's own list entry stays selected while its state is nsPart; only nsNone clears
        // it.
        EXPECT_EQ(b.list.Selected(t.Nodes()[size_t(p)].Entry), c.expected != nsNone);
    }
}

TEST(ConfirmTree, NodeCheckReachesFilesSubfoldersAndParents)
{
    Backup b;
    b.dir({});
    const int top = b.file(QStringLiteral("top.txt"));
    b.dir(QStringLiteral("a"));
    const int fa = b.file(QStringLiteral("a.txt"));
    b.dir(QStringLiteral("a/b"));
    const int fb = b.file(QStringLiteral("b.txt"));
    TConfirmTree t(b.list, cmRestore, false);
    t.Build();
    const int a = nodeNamed(t, QStringLiteral("a"));
    ASSERT_TRUE(t.ToggleNode(a));
    EXPECT_FALSE(b.list.Selected(fa));
    EXPECT_FALSE(b.list.Selected(fb));
    EXPECT_TRUE(b.list.Selected(top));
    EXPECT_EQ(t.Nodes()[size_t(nodeNamed(t, QStringLiteral("b")))].State, nsNone);
    // top.txt is still on, so the root is only partly selected and one file of three remains.
    EXPECT_EQ(t.Nodes()[size_t(t.RootNode())].State, nsPart);
    EXPECT_EQ(t.CountText(), QStringLiteral("1 file selected"));
    EXPECT_EQ(t.SelectCount(), 1);
    // A row click back in the deepest folder makes its ancestors partly selected again.
    t.ToggleRow(nodeNamed(t, QStringLiteral("b")), fb);
    EXPECT_EQ(t.Nodes()[size_t(nodeNamed(t, QStringLiteral("b")))].State, nsAll);
    EXPECT_EQ(t.Nodes()[size_t(a)].State, nsPart);
    ASSERT_TRUE(t.ToggleNode(a)); // partly -> all
    EXPECT_TRUE(b.list.Selected(fa));
    EXPECT_EQ(t.Nodes()[size_t(t.RootNode())].State, nsAll);
    t.SelectAll(false);
    EXPECT_EQ(t.SelectCount(), 0);
    // Nothing selected gives an empty text, not a count of zero.
    EXPECT_EQ(t.CountText(), QString());
}

TEST(ConfirmTree, SizesFollowTheKindOfList)
{
    Backup b;
    b.dir({});
    b.file(QStringLiteral("x"), 100); // USize 100, FSize 50
    TConfirmTree restore(b.list, cmRestore, false);
    restore.Build();
    // A restore adds up USize, a cleanup FSize, so the same file gives 100 here and 50 below.
    EXPECT_EQ(restore.SelectedSize(), 100);
    TConfirmTree clean(b.list, cmCleanupFiles, false);
    clean.Build();
    EXPECT_EQ(clean.SelectedSize(), 50);
}

TEST(ConfirmTree, RootDirectoryListCountsFolders)
{
    TFileTransferList l;
    l.AddItem(QStringLiteral("/data"), ftRoot, QStringLiteral("/data"), QString(), 0, 0);
    for (const char *d : {"old1", "old2", "old3"})
        l.AddAndSelectItem(QString::fromLatin1(d), ftDir, QStringLiteral("/data/") + QString::fromLatin1(d),
                           QString(), 0, 0);
    TConfirmTree t(l, cmCleanUpDirs, false);
    t.Build();
    // A directory list is shown without picking a node: -1 stands for no node and returns each
    // folder as a row.
    std::vector<int> rows = t.Rows(-1);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(t.CountText(), QStringLiteral("3 directories selected"));
    EXPECT_EQ(t.SizeText(), QString());
    t.ToggleRow(-1, rows[0]);
    t.ToggleRow(-1, rows[1]);
    EXPECT_EQ(t.CountText(), QStringLiteral("1 directory selected"));
}

TEST(ConfirmTree, SortsByEachColumnFromListOrder)
{
    Backup b;
    b.dir({});
    const int x = b.file(QStringLiteral("b.txt"), 30, 3.0);
    const int y = b.file(QStringLiteral("A.txt"), 10, 1.0);
    const int z = b.file(QStringLiteral("c.txt"), 20, 2.0);
    TConfirmTree t(b.list, cmRestore, false);
    t.Build();
    struct Case {
        TConfirmColumn column;
        bool reverse;
        std::vector<int> expected;
    } cases[] = {
        {ccName, false, {y, x, z}}, // case ignored
        {ccName, true, {z, x, y}},
        {ccDate, false, {y, z, x}},
        {ccSize, true, {x, z, y}},
    };
    for (const Case &c : cases) {
        // Rows are fetched anew for each case, so a sort starts from list order x, y, z. With
        // dates 3, 1, 2 that gives y, z, x; with sizes 30, 10, 20 in reverse x, z, y.
        std::vector<int> rows = t.Rows(t.RootNode());
        t.SortRows(rows, c.column, c.reverse);
        EXPECT_EQ(rows, c.expected) << int(c.column) << c.reverse;
    }
}

TEST(ConfirmTree, SearchFindsFilesAndFolders)
{
    // Plain text is wrapped in stars to match anywhere in a name; text that already has a star is
    // used as it is.
    EXPECT_EQ(ConfirmSearchMask(QStringLiteral("rep")), QStringLiteral("*rep*"));
    EXPECT_EQ(ConfirmSearchMask(QStringLiteral("*.doc")), QStringLiteral("*.doc"));
    Backup b;
    b.dir({});
    b.file(QStringLiteral("notes.txt"));
    b.dir(QStringLiteral("Reports"));
    const int r1 = b.file(QStringLiteral("Report-1.doc"));
    const int r2 = b.file(QStringLiteral("report-2.doc"));
    TConfirmTree t(b.list, cmRestore, false);
    t.Build();
    const QString mask = ConfirmSearchMask(QStringLiteral("REPORT"));
    // The start index is included in the search, so the next search begins one past the last hit.
    // The folder Reports comes earlier in the list and would match, but FindFile passes over it.
    EXPECT_EQ(t.FindFile(mask, 0), r1);
    EXPECT_EQ(t.FindFile(mask, r1 + 1), r2);
    EXPECT_EQ(t.FindFile(mask, r2 + 1), -1);
    EXPECT_EQ(t.NodeOfFile(r2), nodeNamed(t, QStringLiteral("Reports")));
    EXPECT_EQ(t.FindDir(ConfirmSearchMask(QStringLiteral("reports")), 0), nodeNamed(t, QStringLiteral("Reports")));
    EXPECT_EQ(t.FindFile(QStringLiteral("[abc"), 0), -1); // an unclosed set matches nothing
}

TEST(ConfirmTree, ArchiveFoldersAreRelativeToTheArchive)
{
    TFileTransferList l;
    l.AddItem(QStringLiteral("backup.zip"), ftRoot, QStringLiteral("/media/b"), QStringLiteral("/r"), 0, 0);
    l.AddItem(QStringLiteral("./"), ftZipName, QStringLiteral("/media/b/backup.zip"), QStringLiteral("/r/"), 0, 0);
    // Inside an archive, paths have no leading folder: the top folder's is empty and the next is
    // "sub/". The root node takes its text from the heading, backup.zip.
    l.AddAndSelectItem(QStringLiteral("./"), ftDir, QString(), QStringLiteral("/r"), 0, 0);
    l.AddItem(QStringLiteral("a.txt"), ftZipFile, QStringLiteral("a.txt"), QStringLiteral("/r/a.txt"), 0, 0, 0, 1, 1,
              false, false, false, true);
    l.AddAndSelectItem(QStringLiteral("./sub/"), ftDir, QStringLiteral("sub/"), QStringLiteral("/r/sub"), 0, 0);
    l.AddItem(QStringLiteral("b.txt"), ftZipFile, QStringLiteral("sub/b.txt"), QStringLiteral("/r/sub/b.txt"), 0, 0, 1,
              1, 1, false, false, false, true);
    TConfirmTree t(l, cmRestoreZip, false);
    t.Build();
    EXPECT_EQ(t.Nodes()[size_t(t.RootNode())].Text, QStringLiteral("backup.zip (1+1)"));
    const int sub = nodeNamed(t, QStringLiteral("sub"));
    ASSERT_GE(sub, 0);
    EXPECT_EQ(t.Nodes()[size_t(sub)].Parent, t.RootNode());
    EXPECT_EQ(t.Rows(sub).size(), 1u);
}
