/*
 * Checks the rules behind moving file types between a folder's include and exclude lists and
 * behind the file filters for attributes, size and time. A move changes three things together: the
 * two lists, the folder's file and byte totals, and the row selected afterwards in each list. The
 * tests therefore start from a folder whose totals equal the sums of its lists and compare all of
 * these after each move. The filter tests feed tables of inputs to functions that turn box clicks,
 * typed sizes and clock times into stored values.
 */
#include "taskeditor/model/SelectionTabs.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Exclude holds T0..T7 with i+1 files of (i+1)*100 bytes; Include holds INC with 10 files.
std::unique_ptr<TExtensionList> selectionTabsFolder()
{
    auto dir = std::make_unique<TExtensionList>(TTimePeriod{}, sdmNormal);
    for (int i = 0; i < 8; ++i) {
        const int at = dir->Exclude.Add(i == 7 ? QString::fromUtf16(NoExtTypeName) : QStringLiteral("T%1").arg(i));
        // The entry's Index equals its position in the list, and the moves have to keep it that
        // way.
        dir->Exclude.SetData(at, TExtListData{at, i + 1, (i + 1) * 100});
        // The totals grow with the entries and end at 36 files and 3600 bytes; the moves below are
        // checked against these sums.
        dir->ECount += i + 1;
        dir->EBytes += (i + 1) * 100;
    }
    const int at = dir->Include.Add(QStringLiteral("INC"));
    dir->Include.SetData(at, TExtListData{at, 10, 5000});
    dir->ICount = 10;
    dir->IBytes = 5000;
    return dir;
}

// "name:files:index" of every entry.
std::string entries(const TExtTypeList &list)
{
    QStringList out;
    for (int i = 0; i < list.Count(); ++i)
        out << TypeDisplayName(list.Name(i)) + u':' + QString::number(list.Data(i)->FileCount) + u':'
                + QString::number(list.Data(i)->Index);
    return out.join(' ').toStdString();
}

TEST(TypeMoves, SelectedTypesMoveWithTheirCountsAndTheFirstRowStaysSelected)
{
    auto dir = selectionTabsFolder();
    TTypeSelection select;
    // Rows 2, 5 and 7 of the exclude list (the view shows the list in entry order here).
    ASSERT_TRUE(MoveTypes(*dir, true, {7, 2, 5}, 2, select));
    // The rows were given as 7, 2, 5 but arrive as 7, 5, 2, from the highest row down. Both lists
    // are numbered anew, so the gaps in the exclude list close.
    EXPECT_EQ(entries(dir->Include), "INC:10:0 <none>:8:1 T5:6:2 T2:3:3");
    EXPECT_EQ(entries(dir->Exclude), "T0:1:0 T1:2:1 T3:4:2 T4:5:3 T6:7:4");
    EXPECT_EQ(dir->ICount, 10 + 3 + 6 + 8);
    EXPECT_EQ(dir->IBytes, 5000 + 300 + 600 + 800);
    // T2, T5 and the last type hold 3 + 6 + 8 = 17 files and 1700 bytes, which leave one side and
    // join the other.
    EXPECT_EQ(dir->ECount, 36 - 17);
    EXPECT_EQ(dir->EBytes, 3600 - 1700);
    EXPECT_EQ(select.IncludeItem, 3);  // the last type moved
    // A value of zero or more names an entry, and a negative one names a row as -(row + 1): row 2
    // gives -3 and row 0 gives -1. This keeps row 0 apart from entry 0.
    EXPECT_EQ(select.ExcludeItem, -3); // row 2
    // And back: the mirror image.
    ASSERT_TRUE(MoveTypes(*dir, false, {0}, 0, select));
    EXPECT_EQ(entries(dir->Exclude), "T0:1:0 T1:2:1 T3:4:2 T4:5:3 T6:7:4 INC:10:5");
    // The include side had 10 + 17 = 27 files and gives INC's 10 back, while the exclude side
    // rises from 19 to 29.
    EXPECT_EQ(dir->ICount, 17);
    EXPECT_EQ(dir->ECount, 29);
    EXPECT_EQ(select.ExcludeItem, 5);
    EXPECT_EQ(select.IncludeItem, -1);
}

TEST(TypeMoves, IncludeAllEmptiesTheOtherListAndItsCounters)
{
    for (const bool toInclude : {true, false}) {
        SCOPED_TRACE(toInclude);
        auto dir = selectionTabsFolder();
        // Both selections start at 4, so the -1 expected at the end (row 0) must have been set by
        // the move.
        TTypeSelection select{4, 4};
        ASSERT_TRUE(MoveAllTypes(*dir, toInclude, select));
        const TExtTypeList &emptied = toInclude ? dir->Exclude : dir->Include;
        EXPECT_TRUE(emptied.IsEmpty());
        EXPECT_EQ(toInclude ? dir->ECount : dir->ICount, 0);
        EXPECT_EQ(toInclude ? dir->EBytes : dir->IBytes, 0);
        // The target ends with the same sums in either direction: 36 + 10 files, 3600 + 5000 bytes
        // and 8 + 1 types.
        EXPECT_EQ(toInclude ? dir->ICount : dir->ECount, 46);
        EXPECT_EQ(toInclude ? dir->IBytes : dir->EBytes, 8600);
        EXPECT_EQ((toInclude ? dir->Include : dir->Exclude).Count(), 9);
        EXPECT_EQ(select.IncludeItem, -1);
        EXPECT_EQ(select.ExcludeItem, -1);
    }
}

// Under an active extension filter the lists are not theirs to change: a move (the double click
// included) does nothing.
TEST(TypeMoves, NothingMovesUnderAnExtensionFilter)
{
    auto dir = selectionTabsFolder();
    dir->EFilter.SetMode(fmInclude);
    dir->EFilter.SetFilter(QStringLiteral("DOC"));
    TTypeSelection select{7, 7};
    EXPECT_FALSE(TypeMovesEnabled(*dir));
    EXPECT_FALSE(MoveTypes(*dir, true, {1}, 1, select));
    EXPECT_FALSE(MoveAllTypes(*dir, false, select));
    EXPECT_EQ(dir->Exclude.Count(), 8);
    EXPECT_EQ(dir->Include.Count(), 1);
    // A refused move leaves the caller's selection untouched as well.
    EXPECT_EQ(select.IncludeItem, 7);
    // Nothing chosen moves nothing either.
    dir->EFilter.SetMode(fmOff);
    // The filter is off by now, so these two refusals come from the selection itself: an empty
    // one, and row 99 in a list of 8 entries.
    EXPECT_FALSE(MoveTypes(*dir, true, {}, 0, select));
    EXPECT_FALSE(MoveTypes(*dir, true, {99}, 0, select));
}

TEST(TypeMoves, GaugeTable)
{
    struct Case {
        qint64 size;
        TGauge gauge;
    };
    // The flag tells which of two scales applies, and 1 MiB still lies on the lower one. There, up
    // to 100 KiB, the level is KiB / 20: 30 KiB gives 1.5, rounded to the even 2. Above that it is
    // KiB / 200 plus 5: 1024 / 200 = 5.12 gives 5 + 5 = 10.
    const std::vector<Case> cases = {
        {1000, {false, 0}},
        {1024, {false, 0}},
        {1025, {false, 0}},          // round(0.05)
        {30720, {false, 2}},         // 1.5 rounds to even
        {51200, {false, 2}},         // 2.5 rounds to even
        {102400, {false, 5}},
        {102401, {false, 6}},        // just above 0.5 rounds up, + 5
        {1048576, {false, 10}},      // 5.12 -> 5, + 5
        {2 * 1048576, {true, 1}},
        {3 * 1048576, {true, 2}},    // 1.5 to even
        {10485760, {true, 5}},
        {200LL * 1048576, {true, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(GaugeLevel(c.size), c.gauge);
    }
}

TEST(FilesTab, AttributeBoxesExcludeEachOther)
{
    struct Case {
        TAttrMode before;
        bool onlyBox, checked;
        TAttrMode after;
    };
    // Checking one box replaces the other's mode, and unchecking the box in force gives amIgnore.
    // Unchecking "Only" while amExclude is in force changes nothing, because that box was not the
    // one that set the mode.
    const std::vector<Case> cases = {
        {amInclude, false, true, amExclude}, // "Not" for "Hidden" while "Only" is checked
        {amExclude, true, true, amInclude},
        {amInclude, true, false, amIgnore},
        {amExclude, false, false, amIgnore},
        {amExclude, true, false, amExclude},
        {amIgnore, true, true, amInclude},
    };
    for (const Case &c : cases) {
        const TAttrMode after = ClickAttrBox(c.before, c.onlyBox, c.checked);
        EXPECT_EQ(after, c.after) << int(c.before) << c.onlyBox << c.checked;
        EXPECT_FALSE(OnlyBoxChecked(after) && NotBoxChecked(after));
    }
}

TEST(FilesTab, SizeLimitsAreReadOrRefusedWhole)
{
    struct Case {
        TSizeMode mode;
        const char *min, *max;
        int result;
        TSizeLimits after;
    };
    // A refused input must leave these limits as they are, the mode included, so nothing is half
    // stored.
    const TSizeLimits start{szAll, 100, 9000};
    // Result 0 means accepted, 1 a bad minimum and 2 a bad maximum. A limit that the mode does not
    // use is not read, so "junk" passes there and the old value stays. "2K" counts in thousands
    // (2000), "5 KiB" in 1024s (5120).
    const std::vector<Case> cases = {
        {szSmaller, "junk", "5 KiB", 0, {szSmaller, 100, 5120}},
        {szLarger, "2K", "junk", 0, {szLarger, 2000, 9000}},
        {szBetween, "1", "1.5 MiB", 0, {szBetween, 1, 1572864}},
        {szBetween, "x1", "1", 1, start},
        {szBetween, "1", "KiB", 2, start},
        {szLarger, "-5", "1", 1, start},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.min) + "/" + c.max);
        TSizeLimits limits = start;
        EXPECT_EQ(ReadSizeLimits(limits, c.mode, c.min, c.max), c.result);
        EXPECT_EQ(limits, c.after);
    }
}

TEST(FilesTab, TodayFromStoresTheFractionOfADay)
{
    // 8:30 is 8 * 60 + 30 = 510 minutes out of the 1440 of a day.
    EXPECT_DOUBLE_EQ(SlotDayTime(QTime(8, 30)), 510.0 / 1440);
    EXPECT_EQ(TimeOfDayTime(510.0 / 1440), QTime(8, 30));
    // 1439 / 1440 has no exact binary value, so simply cutting off the fraction on the way back
    // could yield 23:58.
    EXPECT_EQ(TimeOfDayTime(SlotDayTime(QTime(23, 59))), QTime(23, 59));

    EXPECT_FALSE(CopyButtonsEnabled(0, sdmNormal));
    EXPECT_TRUE(CopyButtonsEnabled(1, sdmNormal));
    EXPECT_FALSE(CopyButtonsEnabled(2, sdmFiles));
    TExtensionList a(TTimePeriod{tmToday, trBoth, 3, 0.25, 45000, 45010}, sdmNormal);
    TExtensionList b(TTimePeriod{}, sdmNormal);
    // Copies from the first folder to the second; the whole period is compared, mode and range
    // included.
    CopyTimeSlot(a, b);
    EXPECT_EQ(b.TmPeriod, a.TmPeriod);
}

} // namespace
