// The preview's index, rows, search and summary over structured preview lines.
#include "taskeditor/model/PreviewIndex.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// The folder marker "*" stands in front of the path in Text, while the name is also handed over
// without it. The count feeds the row wording ("No files", "1 file", "12 files"); time and size
// stay empty.
TPreviewLine folder(const QString &AName, int ACount)
{
    return {u'*' + AName, ACount, AName, {}, {}};
}
TPreviewLine leftOut(const QString &AName)
{
    return {u'#' + AName, 0, AName, {}, {}};
}
TPreviewLine file(const QString &AName, const QString &ATime = QStringLiteral("01.02.2026 10:00"),
                  const QString &ASize = QStringLiteral("1 KB"))
{
    // Text joins the marker (a blank) and the three parts with bars. For "x|y.txt" it therefore
    // holds three bars instead of two, and cutting it at the first one would give the name "x".
    return {u' ' + AName + u'|' + ATime + u'|' + ASize, 0, AName, ATime, ASize};
}

// ./ (2 files), ./empty (0), #./skip, ./docs (1 file with "|" in its name)
const std::vector<TPreviewLine> lines = {
    folder("./", 2),  file("a.txt"),       file("report.doc"),
    folder("./empty", 0), leftOut("./skip"), folder("./docs", 1), file("x|y.txt"),
};

} // namespace

TEST(PreviewIndex, TheChoiceDecidesWhichFoldersShow)
{
    struct Row {
        TDirShow show;
        QList<int> index;
    };
    // The numbers are positions in the lines table: 3 is ./empty, 4 is ./skip and 6 is the file
    // with a bar in its name. OnlySelected drops 4, OnlyNotEmpty drops 3 and 4, and the files stay
    // under each choice.
    const Row rows[] = {
        {TDirShow::All, {0, 1, 2, 3, 4, 5, 6}},
        {TDirShow::OnlySelected, {0, 1, 2, 3, 5, 6}}, // the empty folder stays
        {TDirShow::OnlyNotEmpty, {0, 1, 2, 5, 6}},    // and goes here; left-out never
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.show));
        EXPECT_EQ(BuildPreviewIndex(lines, row.show), row.index);
    }
    EXPECT_TRUE(BuildPreviewIndex({}, TDirShow::All).isEmpty());
}

TEST(PreviewIndex, OptionsPickTheStartingChoice)
{
    EXPECT_EQ(InitialDirShow(0), TDirShow::OnlySelected);
    // These two flags have no say in the starting choice; either of the two flags below is enough
    // on its own to hide empty folders.
    EXPECT_EQ(InitialDirShow(poExclude | poShowCrTm), TDirShow::OnlySelected);
    EXPECT_EQ(InitialDirShow(poNotEmpty), TDirShow::OnlyNotEmpty);
    EXPECT_EQ(InitialDirShow(poNoDirSel), TDirShow::OnlyNotEmpty);
}

TEST(PreviewIndex, RowsComeFromTheLinesPartsNotFromSplittingAtTheBar)
{
    struct Row {
        TPreviewLine line;
        bool exclude;
        TPreviewKind kind;
        QString name, time, size;
    };
    // The exclude flag turns the wording of a left-out folder round: false gives "excluded", true
    // gives "not excluded". A folder row shows its file count in the time column and leaves the
    // size empty.
    const Row rows[] = {
        {file("x|y.txt", "03.04.2026 12:30", "2,5 MB"), false, TPreviewKind::File, "x|y.txt", "03.04.2026 12:30", "2,5 MB"},
        {folder("./", 0), false, TPreviewKind::Folder, "./", "No files", ""},
        {folder("./a", 1), false, TPreviewKind::Folder, "./a", "1 file", ""},
        {folder("./b", 12), false, TPreviewKind::Folder, "./b", "12 files", ""},
        {leftOut("./c"), false, TPreviewKind::LeftOut, "./c", "excluded", ""},
        {leftOut("./c"), true, TPreviewKind::LeftOut, "./c", "not excluded", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line.Text.toStdString());
        const TPreviewRow r = PreviewRow(row.line, row.exclude);
        EXPECT_EQ(r.Kind, row.kind);
        EXPECT_EQ(r.Name, row.name);
        EXPECT_EQ(r.Time, row.time);
        EXPECT_EQ(r.Size, row.size);
    }
}

TEST(PreviewIndex, SearchMasksAndFindNextOverTheShownLines)
{
    EXPECT_EQ(PreviewSearchMask("doc"), "*doc*");
    // A word that already holds "*" or "?" keeps its form, so the user can anchor it; a plain word
    // is wrapped in stars to match anywhere.
    EXPECT_EQ(PreviewSearchMask("a?txt"), "a?txt"); // used unchanged
    EXPECT_EQ(PreviewSearchMask("*.doc"), "*.doc");
    const QList<int> index = BuildPreviewIndex(lines, TDirShow::All);
    // A plain word finds files holding it and folder lines whose path holds it.
    const QString mask = PreviewSearchMask("DOC");
    EXPECT_EQ(FindPreviewLine(lines, index, mask, 0), 2);  // report.doc
    // Searching on starts one position behind the last hit (2 + 1 = 3), otherwise report.doc would
    // be found again. The upper-case mask also shows that case is ignored.
    EXPECT_EQ(FindPreviewLine(lines, index, mask, 3), 5);  // ./docs
    EXPECT_EQ(FindPreviewLine(lines, index, mask, 6), -1); // no more matches; Find starts at 0 again
    // "?" unchanged: the whole line must match, marker included.
    EXPECT_EQ(FindPreviewLine(lines, index, "?a.txt*", 0), 1);
    // The line's text begins with the blank marker, so a mask starting at "a" cannot match it as a
    // whole.
    EXPECT_EQ(FindPreviewLine(lines, index, "a.txt*", 0), -1);
    // Only shown lines are searched.
    EXPECT_EQ(FindPreviewLine(lines, BuildPreviewIndex(lines, TDirShow::OnlyNotEmpty), "*skip*", 0), -1);
    EXPECT_EQ(FindPreviewLine(lines, index, "*skip*", 0), 4);
    // An unclosed bracket ends in "not found" like a mask without a match.
    EXPECT_EQ(FindPreviewLine(lines, index, "[abc", 0), -1);
}

TEST(PreviewIndex, Summary)
{
    EXPECT_EQ(PreviewSummary(0, 0), "No files");
    // Just the count and its singular or plural form are pinned here; how the size is written is
    // left open.
    EXPECT_TRUE(PreviewSummary(1, 2048).startsWith("1 file totaling "));
    EXPECT_TRUE(PreviewSummary(3, 2048).startsWith("3 files totaling "));
}
