/*
 * Checks the decisions behind the dialogs as plain function calls, without opening a dialog. Text,
 * indexes, sizes or bit words go in, and the returned value is compared with a fixed result.
 * Larger groups of cases sit in tables whose loops name the failing row. The log tests chain two
 * steps, as a dialog would: ShowLogSettings turns a stored word and name into control states, then
 * LogWordOnOk or LogNameOnOk turns those states back into what is stored.
 */
#include "ui/dialogs/DialogRules.h"

#include "foundation/crypto/PasswordStrength.h"

#include <gtest/gtest.h>

using namespace kv;

// A leading plus sign marks a filter whose parts are combined with AND. Setting or clearing the
// mark must be repeatable: a filter that already has it gains no second one, and one without it
// stays as it is. A plus further along, as in "a+", is ordinary text.
TEST(DialogRules, FilterEvaluationAndKindSwitches)
{
    EXPECT_EQ(ApplyFilterEvaluation(QStringLiteral("*.txt|*.doc"), true), QStringLiteral("+*.txt|*.doc"));
    EXPECT_EQ(ApplyFilterEvaluation(QStringLiteral("+*.txt|*.doc"), true), QStringLiteral("+*.txt|*.doc"));
    EXPECT_EQ(ApplyFilterEvaluation(QStringLiteral("+*.txt|*.doc"), false), QStringLiteral("*.txt|*.doc"));
    EXPECT_EQ(ApplyFilterEvaluation(QStringLiteral("*.txt"), false), QStringLiteral("*.txt"));
    EXPECT_TRUE(FilterUsesAnd(QStringLiteral("+a")));
    EXPECT_FALSE(FilterUsesAnd(QStringLiteral("a+")));
    // Only a text that is exactly the other kind's match-all pattern is swapped: "*" becomes "."
    // for regular expressions and "." becomes "*" for wildcards. "*.txt" and "a.b" merely contain
    // those characters and must survive a switch of kind.
    const struct {
        const char *text;
        bool regular;
        const char *expected;
    } kinds[] = {
        {"*", true, "."},  {".", false, "*"},      {"*", false, "*"},
        {".", true, "."},  {"*.txt", true, "*.txt"}, {"a.b", false, "a.b"},
    };
    for (const auto &row : kinds) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MatchAllForKind(QLatin1String(row.text), row.regular), QLatin1String(row.expected));
    }
}

TEST(DialogRules, FilterLinesRoundTrip)
{
    EXPECT_EQ(FilterLines(QStringLiteral("+*.txt|*.doc")), (QStringList{QStringLiteral("*.txt"), QStringLiteral("*.doc")}));
    // An empty filter gives one empty line, not an empty list.
    EXPECT_EQ(FilterLines(QString()), QStringList{QString()});
    // The leading empty line leaves no bar behind, but the one between a and b stays as an empty
    // part, giving "a||b".
    EXPECT_EQ(JoinFilterLines({QString(), QStringLiteral("a"), QString(), QStringLiteral("b")}, false),
              QStringLiteral("a||b"));
    EXPECT_EQ(JoinFilterLines({QStringLiteral("a"), QStringLiteral("b")}, true), QStringLiteral("+a|b"));
    // Only the joined text is checked, so this does not fix where the first example ends and the
    // second begins.
    EXPECT_EQ(FilterExampleA(true) + FilterExampleB(true), QStringLiteral("\\DA+[bc]."));
    EXPECT_EQ(FilterExampleA(false) + FilterExampleB(false), QStringLiteral("*[ab]*"));
}

// Both checks test the length before the match, so "abc" against "xyz" with a minimum of 8 is
// TooShort, not Mismatch. They part in one row: two empty fields are accepted for a new password,
// but an account password must still reach the minimum. Without confirmation neither length nor
// match counts.
TEST(DialogRules, PasswordClosingChecks)
{
    using C = PasswordCheck;
    const struct {
        const char *name;
        const char *pwd;
        const char *rep;
        bool confirm;
        int minLen;
        C newPwd;
        C account;
    } rows[] = {
        {"no confirm: anything", "abc", "xyz", false, 8, C::Accepted, C::Accepted},
        {"equal and long enough", "abcdefgh", "abcdefgh", true, 8, C::Accepted, C::Accepted},
        {"different", "abcdefgh", "abcdefgi", true, 8, C::Mismatch, C::Mismatch},
        {"equal but short", "abcde", "abcde", true, 8, C::TooShort, C::TooShort},
        {"short and different", "abc", "xyz", true, 8, C::TooShort, C::TooShort},
        {"equal empty", "", "", true, 8, C::Accepted, C::TooShort},
        {"equal empty without minimum", "", "", true, 0, C::Accepted, C::Accepted},
        {"different without minimum", "a", "b", true, 0, C::Mismatch, C::Mismatch},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString pwd = QString::fromUtf8(row.pwd), rep = QString::fromUtf8(row.rep);
        EXPECT_EQ(CheckNewPassword(pwd, rep, row.confirm, row.minLen), row.newPwd);
        EXPECT_EQ(CheckAccountPassword(pwd, rep, row.confirm, row.minLen), row.account);
    }
}

TEST(DialogRules, QualityAndItsBar)
{
    const QString strong = QStringLiteral("Tr0ub4dor&3x!");
    // Four characters against a minimum of 8 score 0 whatever their mix; from the minimum on, the
    // general strength value is passed through unchanged.
    EXPECT_EQ(PasswordQuality(QStringLiteral("Ab1!"), 8), 0);
    EXPECT_EQ(PasswordQuality(strong, 8), GetPasswordStrength(strong));
    EXPECT_GT(PasswordQuality(strong, 8), 0);
    // The bar fades from red to yellow between 0 and the maximum, then to dark green at twice the
    // maximum. At 50 of 100 the green part is 127.5 and must come out as 128; at 150 red is again
    // 127.5 and green 191.5, giving 128 and 192. Truncating would fail both.
    EXPECT_EQ(QualityBarColor(0, 100), qRgb(255, 0, 0));
    EXPECT_EQ(QualityBarColor(50, 100), qRgb(255, 128, 0));
    EXPECT_EQ(QualityBarColor(100, 100), qRgb(255, 255, 0));
    EXPECT_EQ(QualityBarColor(200, 100), qRgb(0, 128, 0));
    EXPECT_EQ(QualityBarColor(150, 100), qRgb(128, 192, 0));
}

TEST(DialogRules, OneLineWidth)
{
    // The wider value wins: 100 + 20 stays below 360, while 500 + 20 exceeds it and gives 520.
    EXPECT_EQ(OneLineDialogWidth(360, 100, 20), 360);
    EXPECT_EQ(OneLineDialogWidth(360, 500, 20), 520);
}

// A code must fit one byte: "100" is 256 and is refused with -1, as are empty, non-hex and
// negative texts. Zero is a valid code, so callers must test for -1 and not for zero.
TEST(DialogRules, CharTableCodesAndCells)
{
    const struct {
        const char *text;
        int code;
    } rows[] = {{"41", 0x41}, {"0", 0}, {"ff", 255}, {"FF", 255}, {"100", -1}, {"", -1}, {"xy", -1}, {"-1", -1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(HexCharCode(QLatin1String(row.text)), row.code);
    }
    // Cells are counted from 1 in both directions: 0x41 is 4 * 16 + 1, so it sits in column 1 + 1
    // and row 4 + 1.
    EXPECT_EQ(CharTableCell(0x41), QPoint(2, 5));
    EXPECT_EQ(CharTableCode(2, 5), 0x41);
    // Codes 15 and 16 lie on either side of a row change, and 0 and 255 are the two ends of the
    // table, where an offset error would show.
    for (int code : {0, 15, 16, 200, 255})
        EXPECT_EQ(CharTableCode(CharTableCell(code).x(), CharTableCell(code).y()), code);
}

// A selected entry at the edge stays put and also blocks the selected entries directly behind it,
// so {0,1} up changes nothing. The selection may arrive unsorted, as {3,1} does. The new indexes
// come back in processing order: ascending for up, descending for down.
TEST(DialogRules, MovingASelectionKeepsBlockedRunsAndOrder)
{
    const struct {
        const char *name;
        bool up;
        QList<int> selected;
        const char *expected;
        QList<int> moved;
    } rows[] = {
        {"{0,2} up", true, {0, 2}, "acbde", {0, 1}},
        {"{0,1} up", true, {0, 1}, "abcde", {0, 1}},
        {"{1,3} up", true, {3, 1}, "badce", {0, 2}},
        {"{3,4} down", false, {3, 4}, "abcde", {4, 3}},
        {"{0,4} down", false, {0, 4}, "bacde", {4, 1}},
        {"{1,2} down", false, {1, 2}, "adbce", {3, 2}},
        {"nothing", true, {}, "abcde", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QString list = QStringLiteral("abcde");
        // The rules never see the list itself and move entries only through this callback, so one
        // rule can serve different kinds of list. Moving down also needs the count to find the
        // bottom edge.
        const auto exchange = [&list](int a, int b) { std::swap(list[a], list[b]); };
        const QList<int> moved = row.up ? MoveSelectionUp(row.selected, exchange)
                                        : MoveSelectionDown(int(list.size()), row.selected, exchange);
        EXPECT_EQ(list, QLatin1String(row.expected));
        EXPECT_EQ(moved, row.moved);
    }
}

TEST(DialogRules, ListEntriesAfterRemovalEditAndAdd)
{
    // The second argument is the count after the removal: index 4 with 4 entries left falls back
    // to 3, index 1 stays on the entry that moved up, and an empty list gives -1.
    EXPECT_EQ(CurrentAfterRemoval(4, 4), 3) << "the removed entry was the last";
    EXPECT_EQ(CurrentAfterRemoval(1, 4), 1);
    EXPECT_EQ(CurrentAfterRemoval(0, 0), -1);
    const QStringList entries{QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_TRUE(CanReplaceEntry(entries, 0, QStringLiteral("c")));
    // An entry may be replaced by its own text; only a match with another entry is refused as a
    // duplicate.
    EXPECT_TRUE(CanReplaceEntry(entries, 0, QStringLiteral("a")));
    EXPECT_FALSE(CanReplaceEntry(entries, 0, QStringLiteral("b")));
    // Files below the folder are stored relative to it, and a blank or a comma in the name brings
    // quotes. A file outside the folder keeps its full path.
    EXPECT_EQ(FileListEntry(QStringLiteral("/data"), QStringLiteral("/data/Sub/a b.txt")), QStringLiteral("\"Sub/a b.txt\""));
    EXPECT_EQ(FileListEntry(QStringLiteral("/data"), QStringLiteral("/data/x,y")), QStringLiteral("\"x,y\""));
    EXPECT_EQ(FileListEntry(QStringLiteral("/data"), QStringLiteral("/other/c.txt")), QStringLiteral("/other/c.txt"));
    // The input alternates captions and patterns separated by bars, and semicolons inside a
    // pattern become the blanks that Qt filters expect. An empty input still yields one usable
    // filter.
    EXPECT_EQ(FileDialogFilters(QStringLiteral("Text files|*.txt;*.log|All files|*")),
              (QStringList{QStringLiteral("Text files (*.txt *.log)"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(FileDialogFilters(QString()), QStringList{QStringLiteral("* (*)")});
}

TEST(DialogRules, StatusListCornersAndSelectionText)
{
    const QRect work(0, 0, 1000, 800);
    const QSize size(200, 100);
    // Corners keep a margin of 5: 1000 - 200 - 5 is 795 and 800 - 100 - 5 is 695. QRect::right()
    // and bottom() return one less than the edge, so using them here would be off by one. Corner 0
    // centres the window.
    EXPECT_EQ(StatusListTopLeft(1, work, size), QPoint(5, 5));
    EXPECT_EQ(StatusListTopLeft(2, work, size), QPoint(795, 5));
    EXPECT_EQ(StatusListTopLeft(3, work, size), QPoint(5, 695));
    EXPECT_EQ(StatusListTopLeft(4, work, size), QPoint(795, 695));
    EXPECT_EQ(StatusListTopLeft(0, work, size), QPoint(400, 350));
    const QStringList e{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    // Multiple selection follows the order of the list, not that of the indexes, so {3,0,2} gives
    // a, c, d. Single selection takes the entry at the separate index 2, and a negative index
    // gives an empty result even though entry 1 is selected.
    EXPECT_EQ(SelectionResult(e, {3, 0, 2}, 2, true), QStringLiteral("a|c|d"));
    EXPECT_EQ(SelectionResult(e, {3, 0, 2}, 2, false), QStringLiteral("c"));
    EXPECT_EQ(SelectionResult(e, {1}, -1, true), QString());
}

TEST(DialogRules, DropDownListSize)
{
    // Thirty rows of 17 plus 6 make 516, which the limit of 200 cuts; a limit of 0 means no limit.
    // Three rows need 57 and stay below it.
    EXPECT_EQ(ListSelectClientHeight(30, 200, 17), 200);
    EXPECT_EQ(ListSelectClientHeight(30, 0, 17), 516);
    EXPECT_EQ(ListSelectClientHeight(3, 200, 17), 57);
    EXPECT_EQ(ListSelectClientWidth(100, 250), 250);
    // The text width gains 22 before the comparison: 245 + 22 is 267 and beats 250, while 100 + 22
    // does not.
    EXPECT_EQ(ListSelectClientWidth(245, 250), 267);
    EXPECT_DOUBLE_EQ(DayTimeOf(QTime(13, 30, 59)), (13 * 60 + 30) / 1440.0) << "seconds do not count";
}

// The cycle length enters the name only for counter items such as "%w#4%"; "%time%" ignores the 7
// passed with it. An item that stands for no placeholder gives an empty name, which callers must
// not insert.
TEST(DialogRules, PlaceholderNames)
{
    const struct {
        TPhPage page;
        int item;
        int cycle;
        const char *name;
    } rows[] = {
        {ppPreExec, 1, 2, "%taskname%"}, {ppPreExec, 8, 2, "%password%"}, {ppPostExec, 10, 2, "%status%"},
        {ppTime, 4, 4, "%w#4%"},         {ppTime, 3, 7, "%d#7%"},        {ppTime, 0, 7, "%time%"},
        {ppSystem, 8, 2, "%programdata%"}, {ppDateTime, 11, 2, "%year%"}, {ppPath, 6, 2, "%progpath%"},
        {ppMail, 6, 2, "%status%"},      {ppBuLog, 9, 2, "%volume%"},    {ppOtherLog, 6, 2, "%computername%"},
        {ppPortable, 0, 2, "%device%"},  {ppPortable, 12, 2, "%year%"},   {ppDateTime, 12, 2, ""},
        {ppPreExec, 0, 2, ""},           {ppOtherLog, 7, 2, ""},
    };
    for (const auto &row : rows) {
        // Several rows expect an empty name, so the item number is needed to tell them apart in a
        // failure.
        SCOPED_TRACE(std::string(row.name) + " item " + std::to_string(row.item));
        EXPECT_EQ(PlaceholderName(row.page, row.item, row.cycle), QLatin1String(row.name));
    }
    // Item 12 on the date page has no name, as the table shows, and leads to another page instead.
    // An ordinary item gives -1, so item 1 of ppPostExec is not a switch while item 0 is.
    EXPECT_EQ(PlaceholderPageSwitch(ppDateTime, 12), ppTime);
    EXPECT_EQ(PlaceholderPageSwitch(ppTime, 12), ppDateTime);
    EXPECT_EQ(PlaceholderPageSwitch(ppPath, 9), ppSystem);
    EXPECT_EQ(PlaceholderPageSwitch(ppPostExec, 0), ppDateTime);
    EXPECT_EQ(PlaceholderPageSwitch(ppPostExec, 1), -1);
    // Item 0 has no placeholder name on ppPreExec, so the default there is 1; ppMail can start at
    // 0.
    EXPECT_EQ(PlaceholderDefaultItem(ppPreExec), 1);
    EXPECT_EQ(PlaceholderDefaultItem(ppMail), 0);
    EXPECT_EQ(CounterMaxCycle(3), 366);
    EXPECT_EQ(CounterMaxCycle(4), 53);
    EXPECT_EQ(CounterMaxCycle(5), 12);
    EXPECT_EQ(CounterMaxCycle(6), 99);
    // Item 2 is not a counter, and its maximum of 0 says so.
    EXPECT_EQ(CounterMaxCycle(2), 0);
    EXPECT_EQ(CycleFieldTop(3, 13, 280), 75);
}

// Any stored mode must lead to an existing button, so 7 and -1 both fall back to 0. Modes 2 and 3
// are withdrawn when the second argument is true, while 0 and 1 remain, so the fallback is still
// on offer.
TEST(DialogRules, CompareModeButtons)
{
    const struct {
        int mode;
        int shown;
    } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 0}, {-1, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        EXPECT_EQ(ShownCompareMode(row.mode), row.shown);
    }
    EXPECT_TRUE(CompareModeOffered(0, true));
    EXPECT_TRUE(CompareModeOffered(1, true));
    EXPECT_FALSE(CompareModeOffered(2, true));
    EXPECT_FALSE(CompareModeOffered(3, true));
    EXPECT_TRUE(CompareModeOffered(3, false));
}

// The word is loaded into controls and written back without a user change, so each difference
// comes from the rules alone. The two lowest bits hold the mode: 0x1C7 has mode 3, 0x86 mode 2 and
// 0x81 mode 1. In the first row bit 0x04 is dropped, turning 0x1C7 into 0x1C3.
TEST(LogDialogRules, WordKeepsBitsItDoesNotOwn)
{
    struct Row {
        TLogKind kind;
        int word;
        const char *name;
        int expected;
    } rows[] = {
        {lkBackup, 0x1C7, "task.log", 0x1C3},  // verbose drops the warnings bit
        {lkBackup, 0x5C7, "task.log", 0x5C3},  // 0x400 (list of errors) belongs to the task
        {lkBackup, 0x1C7, "", 0xC3},           // no own file: nothing to delete
        {lkBackup, 0x45, "", 0x45},            // short with warnings and print
        {lkCleanup, 0x86, "", 0x82},           // a cleanup log has no warnings box
        {lkVerify, 0x86, "", 0x82},            // long mode: skipped files only for backups
        {lkBackup, 0x86, "", 0x86},
        {lkBackup, 0x81, "", 0x01},            // short mode has no error summary
    };
    for (const auto &row : rows) {
        const TLogControls c = ShowLogSettings(row.kind, row.word, QString::fromLatin1(row.name), QStringLiteral("/l"));
        // The old word goes in again beside the controls, so that a bit the dialog does not own,
        // such as 0x400, can be carried into the result.
        EXPECT_EQ(LogWordOnOk(c, row.word), row.expected) << std::hex << row.word << " kind " << row.kind;
    }
}

TEST(LogDialogRules, ControlsByKindAndMode)
{
    // Word 0x05 is mode 1 with bit 0x04 set. The same word shows a checked warnings box for a
    // verify log but none for a cleanup log.
    const TLogControls cleanup = ShowLogSettings(lkCleanup, 0x05, QString(), QStringLiteral("/l"));
    EXPECT_FALSE(cleanup.WarningVisible);
    const TLogControls shortMode = ShowLogSettings(lkVerify, 0x05, QString(), QStringLiteral("/l"));
    EXPECT_TRUE(shortMode.WarningVisible);
    EXPECT_TRUE(shortMode.Warning);
    EXPECT_EQ(shortMode.WarningCaption, QStringLiteral("Show warnings and detailed error messages"));
    EXPECT_FALSE(shortMode.DeleteEnabled);
    EXPECT_EQ(shortMode.Folder, QStringLiteral("/l"));
    // The two lowest bits of 0x100 are zero, so logging is off and the options are hidden, yet the
    // delete setting must still be read and kept.
    const TLogControls off = ShowLogSettings(lkBackup, 0x100, QStringLiteral("%dest%/x.log"), QStringLiteral("/l"));
    EXPECT_FALSE(off.OptionsVisible);
    EXPECT_TRUE(off.DeletePrevious);
    EXPECT_TRUE(off.Folder.isEmpty()) << "the name carries its own folder";
    EXPECT_EQ(DefaultTaskLogName(lkVerify), QStringLiteral("V-%taskname%.log"));
    EXPECT_EQ(DefaultTaskLogName(lkBackup), QStringLiteral("%taskname%.log"));
    EXPECT_EQ(LogDialogCaption(lkRestore), QStringLiteral("Settings for Restore log"));
    TLogControls chosen = ShowLogSettings(lkBackup, 0x87, QString(), QStringLiteral("/l"));
    // Word 0x87 starts in mode 3 with bit 0x04 set. Mode 2 brings the box back under a different
    // caption, and it must start unchecked: the bit means something else in each mode, so the old
    // state may not carry over.
    ApplyLogMode(chosen, lkBackup, 2);
    EXPECT_TRUE(chosen.WarningVisible);
    EXPECT_FALSE(chosen.Warning);
    EXPECT_EQ(chosen.WarningCaption, QStringLiteral("Show skipped files in log"));
}

// The extension is added unless the name already ends in .log in any letter case, so "mylog.txt"
// becomes "mylog.txt.log". A path below the log folder is cut to the part after it, subfolder
// included, while a path elsewhere stays complete.
TEST(LogDialogRules, NameOnOk)
{
    struct Row {
        const char *name;
        const char *expected;
    } rows[] = {
        {"mylog", "mylog.log"},
        {"mylog.txt", "mylog.txt.log"},
        {"mylog.LOG", "mylog.LOG"},
        {"/var/logs/kv/sub/a.log", "sub/a.log"},
        {"/elsewhere/a", "/elsewhere/a.log"},
    };
    for (const auto &row : rows) {
        TLogControls c = ShowLogSettings(lkBackup, 1, QString::fromLatin1(row.name), QStringLiteral("/var/logs/kv/"));
        EXPECT_EQ(LogNameOnOk(c, QStringLiteral("/var/logs/kv/")), QString::fromLatin1(row.expected)) << row.name;
    }
    TLogControls none = ShowLogSettings(lkBackup, 1, QStringLiteral("x"), QStringLiteral("/l"));
    // With the task's own log switched off, the loaded name "x" must not be stored; the empty name
    // is what records that choice.
    none.TaskLog = false;
    EXPECT_TRUE(LogNameOnOk(none, QStringLiteral("/l")).isEmpty());
}
