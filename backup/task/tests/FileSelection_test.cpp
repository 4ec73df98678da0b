/*
 * Checks the rules that decide whether a file belongs to a backup selection, first one by one
 * (type, attributes, time, size, name) and then combined in FileSelected. Most of these tests are
 * tables of rows run against a fixed "today" and last backup time, so the results don't depend on
 * the real clock. PreviewScanTest then runs the same rules over a real folder tree with tagged
 * folders and links. It compares the listing in a shortened form, where * marks a folder that
 * takes part and # one that doesn't.
 */
#include "backup/task/FileSelection.h"

#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

namespace {

TDateTime fileSelectionDt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    TDateTime v = 0;
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void. An
    // invalid date is reported and the function still returns a value.
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, v));
    return v;
}

TTimePeriod span(TTimeMode mode)
{
    TTimePeriod p;
    p.Mode = mode;
    return p;
}

TFileInfo file(const char *name, qint64 size = 0, quint32 attr = 0, TDateTime modified = 0, TDateTime created = 0)
{
    TFileInfo f;
    f.Name = QString::fromLatin1(name);
    f.Size = size;
    f.Attr = attr;
    f.DateTime = modified;
    f.CreationTime = created;
    return f;
}

// Today is 10 March 2024 at midnight and the last backup ran on 9 March at 12:00. The expected
// results of the time tests are worked out from these two moments.
TSelectionTimes times()
{
    TSelectionTimes t;
    t.Heute = fileSelectionDt(2024, 3, 10);
    t.LastBackupTime = fileSelectionDt(2024, 3, 9, 12, 0);
    return t;
}

} // namespace

TEST(FileSelection, TypeNames)
{
    EXPECT_EQ(FileTypeName(QStringLiteral("Makefile")), QStringLiteral("<ohne>"));
    // Only the part after the last dot counts, in upper case. A name without a dot gets the type
    // <ohne>.
    EXPECT_EQ(FileTypeName(QStringLiteral("a.tar.gz")), QStringLiteral("GZ"));
    EXPECT_EQ(FileTypeName(QStringLiteral("photo.JpG")), QStringLiteral("JPG"));
    EXPECT_EQ(FileTypeName(QStringLiteral("notes.tXt_1-Z")), QStringLiteral("TXT_1-Z"));
    // Upper case can lengthen the type: the sharp s becomes SS, so five letters turn into six.
    EXPECT_EQ(FileTypeName(QString::fromUtf8("bild.jpg\u00e4\u00df")), QString::fromUtf8("JPG\u00c4SS"));  // Unicode rules past ASCII
}

TEST(FileSelection, TypeLists)
{
    TExtensionList l(TTimePeriod(), sdmNormal);
    QString ext;
    EXPECT_TRUE(TypeSelected(QStringLiteral("a.xyz"), l, ext)); // new list: every type
    l.InclMode = buInclude;
    EXPECT_FALSE(TypeSelected(QStringLiteral("a.xyz"), l, ext)); // empty include list: none
    l.Include.Add(QStringLiteral("DOC"));
    l.Include.Add(QStringLiteral("<ohne>"));
    struct Row {
        const char *name;
        TIncludeMode mode;
        bool selected;
    };
    // Both lists are filled, but only the one that belongs to the current mode is consulted. That
    // is why README is selected in either mode: it is listed in Include and missing from Exclude.
    l.Exclude.Add(QStringLiteral("TMP"));
    const Row rows[] = {
        {"a.doc", buInclude, true},   {"a.DOC", buInclude, true}, {"a.xls", buInclude, false},
        {"README", buInclude, true},  {"a.tmp", buExclude, false}, {"a.doc", buExclude, true},
        {"README", buExclude, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        l.InclMode = row.mode;
        EXPECT_EQ(TypeSelected(QString::fromLatin1(row.name), l, ext), row.selected);
        // The type name is handed back for rejected files too.
        EXPECT_EQ(ext, FileTypeName(QString::fromLatin1(row.name)));
    }
    // The type filter decides by the type name when it is on.
    l.EFilter.SetFilter(QStringLiteral("X*|PDF"));
    l.EFilter.SetMode(fmInclude);
    EXPECT_TRUE(TypeSelected(QStringLiteral("a.xls"), l, ext));
    EXPECT_TRUE(TypeSelected(QStringLiteral("a.pdf"), l, ext));
    // The last table row left exclude mode on, and DOC isn't excluded there, so this rejection
    // comes from the type filter alone.
    EXPECT_FALSE(TypeSelected(QStringLiteral("a.doc"), l, ext));
}

TEST(FileSelection, SelectionThatTakesNoFile)
{
    // Only one combination can be known to take nothing without looking at files: include mode, no
    // type listed, and the type filter off. An active filter replaces the lists, so an empty
    // include list no longer matters.
    const struct {
        const char *what;
        TIncludeMode mode;
        const char *include;
        TFilterMode filter;
        bool takesNoFile;
    } rows[] = {
        {"include list empty", buInclude, "", fmOff, true},
        {"include list with a type", buInclude, "DOC", fmOff, false},
        {"exclude mode, nothing excluded", buExclude, "", fmOff, false},
        {"type filter decides", buInclude, "", fmInclude, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TExtensionList l(TTimePeriod(), sdmNormal);
        l.InclMode = row.mode;
        if (*row.include)
            l.Include.Add(QString::fromLatin1(row.include));
        if (row.filter != fmOff) {
            l.EFilter.SetFilter(QStringLiteral("PDF"));
            l.EFilter.SetMode(row.filter);
        }
        EXPECT_EQ(SelectionTakesNoFile(l), row.takesNoFile);
    }
}

TEST(FileSelection, Attributes)
{
    const quint32 A = FILE_ATTRIBUTE_ARCHIVE, H = FILE_ATTRIBUTE_HIDDEN, R = FILE_ATTRIBUTE_READONLY,
                  S = FILE_ATTRIBUTE_SYSTEM;
    struct Row {
        TAttributes modes;
        quint32 attr;
        bool match;
    };
    // The modes stand in the order archive, read-only, hidden, system. Include demands the
    // attribute, exclude forbids it, and every condition has to hold. In the second row the
    // archive bit fits, but the hidden bit rejects the file.
    const Row rows[] = {
        {{}, A | H | R | S, true},
        {{amInclude, amIgnore, amExclude, amIgnore}, A | H, false},
        {{amInclude, amIgnore, amExclude, amIgnore}, A, true},
        {{amInclude, amIgnore, amIgnore, amIgnore}, 0, false},
        {{amIgnore, amInclude, amIgnore, amIgnore}, R, true},
        {{amIgnore, amExclude, amIgnore, amIgnore}, R | A, false},
        {{amIgnore, amIgnore, amIgnore, amInclude}, S, true},
        {{amIgnore, amIgnore, amIgnore, amExclude}, A, true},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(AttributesMatch(rows[i].modes, rows[i].attr), rows[i].match);
    }
}

TEST(FileSelection, TimeModesWithAFixedClock)
{
    struct Row {
        TTimeMode mode;
        TDateTime dat1, dat2;
        int days;
        TDateTime x;
        bool selected;
    };
    const TDateTime mar1 = fileSelectionDt(2024, 3, 1), mar3 = fileSelectionDt(2024, 3, 3), mar5 = fileSelectionDt(2024, 3, 5);
    // The rows sit on both sides of each limit. A span includes the whole of its last day, so 3
    // March 23:59 passes and 4 March 0:00 doesn't. tmNewer includes its date, while tmOlder stops
    // short of it. With 2 days, tmLastDays begins on 8 March (10 - 2) and tmPrevDays takes what
    // lies before. tmUpdate needs a time later than the last backup, not equal to it.
    const Row rows[] = {
        {tmAll, 0, 0, 1, fileSelectionDt(1990, 1, 1), true},
        {tmSpan, mar1, mar3, 1, fileSelectionDt(2024, 3, 3, 23, 59), true},
        {tmSpan, mar1, mar3, 1, fileSelectionDt(2024, 3, 4), false},
        {tmSpan, mar1, mar3, 1, mar1, true},
        {tmSpan, mar1, mar3, 1, fileSelectionDt(2024, 2, 29, 23, 59), false},
        {tmNewer, mar5, 0, 1, mar5, true},
        {tmNewer, mar5, 0, 1, fileSelectionDt(2024, 3, 4, 23, 59), false},
        {tmOlder, 0, mar5, 1, fileSelectionDt(2024, 3, 4, 23, 59), true},
        {tmOlder, 0, mar5, 1, mar5, false},
        {tmToday, 0, 0, 1, fileSelectionDt(2024, 3, 10, 6, 0), true},
        {tmToday, 0, 0, 1, fileSelectionDt(2024, 3, 10, 5, 59), false},
        {tmLastDays, 0, 0, 2, fileSelectionDt(2024, 3, 8, 0, 1), true},
        {tmLastDays, 0, 0, 2, fileSelectionDt(2024, 3, 7, 23, 59), false},
        {tmPrevDays, 0, 0, 2, fileSelectionDt(2024, 3, 7, 23, 59), true},
        {tmPrevDays, 0, 0, 2, fileSelectionDt(2024, 3, 8), false},
        {tmUpdate, 0, 0, 1, fileSelectionDt(2024, 3, 9, 12, 0, 1), true},
        {tmUpdate, 0, 0, 1, fileSelectionDt(2024, 3, 9, 12, 0), false},
        {tmOff, 0, 0, 1, mar5, false},
        {tmPrompt, 0, 0, 1, mar5, false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        TTimePeriod p = span(rows[i].mode);
        p.Dat1 = rows[i].dat1;
        p.Dat2 = rows[i].dat2;
        p.Days = rows[i].days;
        // A quarter of a day is 6:00, the hour from which tmToday selects. tmLastDays ignores it:
        // 8 March 0:01 still passes.
        p.DayTime = 0.25;
        EXPECT_EQ(PeriodMatches(p, rows[i].x, times()), rows[i].selected);
    }
}

TEST(FileSelection, TimeReferences)
{
    TTimePeriod p = span(tmSpan);
    p.Dat1 = fileSelectionDt(2024, 3, 1);
    p.Dat2 = fileSelectionDt(2024, 3, 3);
    const TFileInfo modInside = file("a", 0, 0, fileSelectionDt(2024, 3, 2), fileSelectionDt(2020, 1, 1));
    const TFileInfo createInside = file("a", 0, 0, fileSelectionDt(2020, 1, 1), fileSelectionDt(2024, 3, 2));
    p.TmRef = trModify;
    EXPECT_TRUE(TimeSpanMatches(p, modInside, times()));
    EXPECT_FALSE(TimeSpanMatches(p, createInside, times()));
    p.TmRef = trCreate;
    EXPECT_FALSE(TimeSpanMatches(p, modInside, times()));
    EXPECT_TRUE(TimeSpanMatches(p, createInside, times()));
    // With trBoth it is enough that one of the two times lies in the span. Each file here has its
    // other time in 2020 and is selected all the same.
    p.TmRef = trBoth;
    EXPECT_TRUE(TimeSpanMatches(p, modInside, times()));
    EXPECT_TRUE(TimeSpanMatches(p, createInside, times()));
}

TEST(FileSelection, NamesSizesAndCommandLineSpans)
{
    TExtensionList l(TTimePeriod(), sdmNormal);
    struct Row {
        TSizeMode mode;
        qint64 size;
        bool selected;
    };
    const Row rows[] = {
        {szAll, 5, true},       {szSmaller, 99, true},  {szSmaller, 100, false}, {szLarger, 101, true},
        {szLarger, 100, false}, {szBetween, 100, true}, {szBetween, 99, false},  {szBetween, 101, false},
    };
    for (const Row &row : rows) {
        // Mode times 1000 plus size gives each row its own number, as the sizes stay below 1000.
        SCOPED_TRACE(int(row.mode) * 1000 + row.size);
        // Both limits are 100, which shows the edges: smaller and larger leave out the limit
        // itself, between includes it at both ends.
        l.SizeLimits = TSizeLimits{row.mode, 100, 100};
        EXPECT_EQ(FileSelected(file("a.txt", row.size), l, times()), row.selected);
    }
    // The last row left the range at exactly 100 bytes, which would reject the empty files used
    // from here on.
    l.SizeLimits = TSizeLimits();

    l.FFilter.SetFilter(QStringLiteral("*.txt|readme"));
    l.FFilter.SetMode(fmInclude);
    EXPECT_TRUE(FileSelected(file("a.TXT"), l, times()));
    EXPECT_TRUE(FileSelected(file("readme"), l, times()));
    EXPECT_FALSE(FileSelected(file("a.doc"), l, times()));
    // The name filter tests the name passed separately, not the one in the file record, so x.txt
    // gets a.doc through.
    EXPECT_TRUE(MatchesSelection(QStringLiteral("x.txt"), file("a.doc"), l, times()));
    l.FFilter.SetMode(fmExclude);
    EXPECT_FALSE(FileSelected(file("a.txt"), l, times()));
    EXPECT_TRUE(FileSelected(file("a.doc"), l, times()));
    l.FFilter.SetMode(fmOff);

    l.TmPeriod = span(tmNewer);
    l.TmPeriod.Dat1 = fileSelectionDt(2024, 3, 5);
    const TFileInfo old = file("a.txt", 1, 0, fileSelectionDt(2024, 1, 1));
    EXPECT_FALSE(FileSelected(old, l, times()));
    // The file dates from 1 January. The folder's span (from 5 March) rejects it, while the
    // command line's span (before 1 February) accepts it.
    TSelectionTimes cmd = times();
    cmd.CmdTmPeriod = span(tmOlder);
    cmd.CmdTmPeriod.Dat2 = fileSelectionDt(2024, 2, 1);
    EXPECT_TRUE(FileSelected(old, l, cmd)); // the command line's span replaces the folder's
    cmd.CmdTmPeriod = span(tmError);
    l.TmPeriod = span(tmAll);
    EXPECT_FALSE(FileSelected(old, l, cmd)); // an invalid span selects nothing
}

// Builds the tree for the preview tests: selected and excluded types, a tagged folder with a
// subfolder, a link back to the base folder and one to a folder outside. The test framework
// creates a new object for each test, so changes to settings, list and messages don't carry over.
class PreviewScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.filePath(QStringLiteral("src"));
        outside = m_dir.filePath(QStringLiteral("outside"));
        kvtest::writeFile(base + "/a.txt", QByteArray(10, 'a'));
        kvtest::writeFile(base + "/b.doc", QByteArray(20, 'b'));
        // This file turns up in neither the selected nor the excluded listing, and the message
        // count shows that it isn't examined as a file either.
        kvtest::writeFile(base + "/Kelvex.lock", QByteArray(3, 'l'));
        kvtest::writeFile(base + "/sub1/c.txt", QByteArray(30, 'c'));
        kvtest::writeFile(base + "/tagged/d.txt", QByteArray(40, 'd'));
        kvtest::writeFile(base + "/tagged/inner/e.txt", QByteArray(50, 'e'));
        kvtest::writeFile(outside + "/f.txt", QByteArray(60, 'f'));
        ASSERT_TRUE(QFile::link(base, base + "/loop"));
        ASSERT_TRUE(QFile::link(outside, base + "/zlink"));
        list.Exclude.Add(QStringLiteral("DOC"));
        list.SubDirList.Add(base + "/tagged");
    }

    std::vector<TPreviewLine> scan(bool listExcluded, int &count, qint64 &bytes)
    {
        std::vector<TPreviewLine> lines;
        // The callback only counts its calls, which lets a test see how often the scan gives the
        // program a chance to handle messages.
        const TPreviewContext context{settings, times(), [this] { ++messages; }};
        PreviewScan(context, base, QString(), base, false, listExcluded, false, false, count, bytes, lines, list);
        return lines;
    }

    // Reduces the lines to what can be compared. File lines begin with a space and have fields
    // separated by |; the first and third (name and size) are kept, the second is dropped. Folder
    // lines get their file count in brackets.
    static QStringList shape(const std::vector<TPreviewLine> &lines)
    {
        QStringList out;
        for (const TPreviewLine &l : lines) {
            if (l.Text.startsWith(u' '))
                out << l.Text.section(u'|', 0, 0) + u'|' + l.Text.section(u'|', 2, 2);
            else
                out << l.Text + QStringLiteral(" (%1)").arg(l.Count);
        }
        return out;
    }

    QTemporaryDir m_dir;
    QString base, outside;
    TBackupTaskSettings settings;
    TExtensionList list{TTimePeriod(), sdmNormal};
    int messages = 0;
};

TEST_F(PreviewScanTest, SelectedFilesSkipTaggedFoldersAndLinksWithoutJunctions)
{
    int count = 0;
    qint64 bytes = 0;
    const auto lines = scan(false, count, bytes);
    // b.doc is an excluded type, and tagged is named with # but not entered, since listed folders
    // are left out. That leaves 10 + 30 bytes.
    EXPECT_EQ(shape(lines), (QStringList{"*./ (1)", " a.txt|10 B", "*./sub1 (1)", " c.txt|30 B", "#./tagged (0)"}));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytes, 40);
    // The three files are a.txt, b.doc and c.txt, so a rejected file triggers the callback as
    // well.
    EXPECT_EQ(messages, 3); // after every file examined
}

TEST_F(PreviewScanTest, LinksAreFollowedWithJunctionsButNeverInALoop)
{
    settings.UseJunctions = true;
    int count = 0;
    qint64 bytes = 0;
    const auto lines = scan(false, count, bytes);
    // zlink leads outside and is entered like a normal folder. The link named loop leads back to
    // the folder being listed and doesn't appear at all.
    EXPECT_EQ(shape(lines), (QStringList{"*./ (1)", " a.txt|10 B", "*./sub1 (1)", " c.txt|30 B", "#./tagged (0)",
                                         "*./zlink (1)", " f.txt|60 B"}));
    EXPECT_EQ(count, 3);
}

TEST_F(PreviewScanTest, ExcludedFilesAndFolders)
{
    int count = 0;
    qint64 bytes = 0;
    const auto lines = scan(true, count, bytes);
    // When excluded files are listed, the scan does enter the tagged folder and names inner too,
    // but d.txt and e.txt aren't listed or counted. Only b.doc, excluded by its type, is.
    EXPECT_EQ(shape(lines),
              (QStringList{"*./ (1)", " b.doc|20 B", "*./sub1 (0)", "#./tagged (0)", "#./tagged/inner (0)"}));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(bytes, 20);
}

TEST_F(PreviewScanTest, TaggedOnlyWithFullPaths)
{
    // Now the tagged folder is the only one that takes part. Its subfolder inherits this, although
    // only tagged itself is in the list.
    list.IncludeDirs = true;
    int count = 0;
    qint64 bytes = 0;
    std::vector<TPreviewLine> lines;
    // The empty callback shows that a scan also works without message handling.
    const TPreviewContext context{settings, times(), {}};
    // The seventh argument, false in scan(), switches the folder lines to full paths with a
    // closing slash.
    PreviewScan(context, base, QString(), base, false, false, true, false, count, bytes, lines, list);
    EXPECT_EQ(shape(lines), (QStringList{"#" + base + "/ (0)", "#" + base + "/sub1/ (0)", "*" + base + "/tagged/ (1)",
                                         " d.txt|40 B", "*" + base + "/tagged/inner/ (1)", " e.txt|50 B"}));
    EXPECT_EQ(count, 2);
}

TEST_F(PreviewScanTest, TwoFoldersLinkingToEachOtherAreListedOnce)
{
    settings.UseJunctions = true;
    kvtest::writeFile(base + "/A/x.txt", QByteArray(1, 'x'));
    kvtest::writeFile(base + "/B/y.txt", QByteArray(2, 'y'));
    // The four places with files are A, A/toB, B and B/toA, so x.txt and y.txt each appear twice.
    // A/toB/toA would be A again and ends the descent.
    ASSERT_TRUE(QFile::link(base + "/B", base + "/A/toB"));
    ASSERT_TRUE(QFile::link(base + "/A", base + "/B/toA"));
    int count = 0;
    qint64 bytes = 0;
    const QStringList lines = shape(scan(false, count, bytes));
    // Each folder is listed as itself and once through the other's link; the link back from there
    // leads into a folder being listed and is skipped.
    EXPECT_EQ(lines.filter(" x.txt").size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(" y.txt").size(), 2) << lines.join('\n').toStdString();
}
