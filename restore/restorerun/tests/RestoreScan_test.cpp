/*
 * Table-driven GoogleTest checks for the rules that decide what a restore picks up: age filters,
 * overwrite decisions, acceptable relative names, newest-version selection and security-copy
 * handling. Most tests loop over rows of inputs with the expected result, and a scoped trace
 * identifies the failing row. Times are whole seconds since the epoch, and the current day is
 * passed in, so results don't depend on when the tests run. The last three tests instead work on a
 * transfer list, folder paths and a restore task, where markers and item order matter.
 */
#include "restore/restorerun/RestoreScan.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

TEST(RestoreScan, AgeTestKinds)
{
    // Kind 3 is the half-open day from r: r + 86399 passes, r + 86400 doesn't. Kind 2 accepts r
    // itself, while kind 1 needs a time strictly before it. Kind 0 accepts even time 0, and the
    // out-of-range kind 4 rejects. The 1 << 33 row guards the 64-bit width: cut to 32 bits it
    // would become 0 and wrongly count as older than r.
    const qint64 r = 1700000000;
    const struct {
        int kind;
        qint64 t;
        bool expected;
    } rows[] = {
        {3, r, true},      {3, r + 86399, true}, {3, r + 86400, false}, {3, r - 1, false},
        {2, r, true},      {2, r - 1, false},    {1, r, false},         {1, r - 1, true},
        {0, 0, true},      {4, r, false},        {1, qint64(1) << 33, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.kind << " " << row.t);
        EXPECT_EQ(CheckFileAge(row.kind, row.t, r), row.expected);
    }
}

TEST(RestoreScan, AgeFilterOfEachMode)
{
    const QDate today(2024, 3, 31);
    const QDate date(2024, 1, 15);
    // Local midnight, built from the calendar date rather than by subtracting multiples of 86400,
    // so a daylight saving change between the dates can't shift the expected value.
    const auto midnight = [](const QDate &d) { return QDateTime(d, QTime(0, 0)).toSecsSinceEpoch(); };
    // With a count of 2, modes 3 and 4 go back two days to 29 March, mode 5 two weeks, mode 8 two
    // months and mode 9 two years. Modes 1, 2 and 11 take the given date and ignore the count.
    // Mode 0 refers to tomorrow's midnight.
    const struct {
        int mode;
        int kind;
        QDate ref;
    } rows[] = {
        {0, 0, today.addDays(1)},  {1, 1, date},
        {2, 2, date},              {3, 1, today.addDays(-2)},
        {4, 2, today.addDays(-2)}, {5, 1, today.addDays(-14)},
        {8, 2, QDate(2024, 1, 31)}, {9, 1, QDate(2022, 3, 31)},
        {11, 3, date},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        const TAgeFilter f = GetAgeFilter(row.mode, 2, date, today);
        EXPECT_EQ(f.AgeType, row.kind);
        EXPECT_EQ(f.RefTime, midnight(row.ref));
    }
    EXPECT_EQ(GetAgeFilter(0, 5, date, today).Text, "All files");
    EXPECT_TRUE(GetAgeFilter(11, 1, date, today).Text.startsWith("Only files only this date "));
    // Months are calendar months, clamped to the month's end.
    EXPECT_EQ(GetAgeFilter(7, 1, date, QDate(2024, 3, 31)).RefTime, midnight(QDate(2024, 2, 29)));
}

TEST(RestoreScan, OverwriteRule)
{
    const qint64 d = 1700000000;
    using D = TOverwriteDecision;
    // The tolerance passed below is 2 seconds, so d + 2 still counts as not newer and d + 3
    // restores. With ignoreDst, a difference of exactly one hour is also treated as equal, but
    // 3603 is 3 seconds off the hour and restores. A destTime of -1 means there is no destination
    // file, so modes 1 and 2 both restore. Mode 0 overwrites even with an older file.
    const struct {
        int overwrite;
        qint64 fileTime, destTime;
        bool ignoreDst;
        D expected;
    } rows[] = {
        {1, d + 2, d, false, D::SkipNotNewer}, {1, d + 3, d, false, D::Restore},
        {1, d + 3600, d, true, D::SkipNotNewer}, {1, d + 3603, d, true, D::Restore},
        {1, d - 100, d, false, D::SkipNotNewer}, {1, d, -1, false, D::Restore},
        {2, d + 100000, d, false, D::SkipExists}, {2, d, -1, false, D::Restore},
        {0, d - 100000, d, false, D::Restore},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.overwrite << " " << row.fileTime - d);
        EXPECT_EQ(OverwriteRule(row.overwrite, row.fileTime, row.destTime, 2, row.ignoreDst), row.expected);
    }
}

TEST(RestoreScan, NamesThatWouldLeaveTheTargetAreUnsafe)
{
    // Dots matter only as a whole path component, so "a..b" passes. Backslashes count as
    // separators on every platform, and a drive prefix is refused even without a slash, as in
    // "c:x". An empty name is refused too.
    const struct {
        const char *name;
        bool safe;
    } rows[] = {
        {"a.txt", true},        {"sub/a.txt", true},   {"a..b", true},        {"..", false},
        {"../evil", false},     {"sub/../../x", false}, {"/abs", false},      {"\\abs", false},
        {"C:\\x", false},       {"c:x", false},        {"sub\\..\\..\\x", false}, {"", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsSafeRelativeName(QString::fromUtf8(row.name)), row.safe);
    }
}

TEST(RestoreScan, SelectNewestKeepsTheLatestOfEachNamePerFolder)
{
    TFileTransferList list;
    list.AddItem("root", ftRoot, "/b", "/d", 0, 0);
    list.AddAndSelectItem("./", ftDir, "/b", "/d", 0, 0);
    list.AddItem("a.zip", ftZipName, "/b/a.zip", "/d", 0, 0);
    // Both a.txt entries share the folder and target but come from different archives, so the
    // comparison has to reach across the ftZipName items between them.
    const int old = list.AddItem("a.txt", ftZipFile, "a.txt", "/d/a.txt", 100, 0, 0, 0, 0, false, false, false, true);
    list.AddItem("b.zip", ftZipName, "/b/b.zip", "/d", 0, 0);
    const int newer = list.AddItem("a.txt", ftZipFile, "a.txt", "/d/a.txt", 200, 0, 1, 0, 0, false, false, false, true);
    // Equal times: the entry listed first wins, so exactly one of the two stays selected.
    const int tie1 = list.AddItem("c.txt", ftZipFile, "c.txt", "/d/c.txt", 50, 0, 2, 0, 0, false, false, false, true);
    const int tie2 = list.AddItem("c.txt", ftZipFile, "c.txt", "/d/c.txt", 50, 0, 3, 0, 0, false, false, false, true);
    SelectNewest(list);
    EXPECT_FALSE(list.Selected(old));
    EXPECT_TRUE(list.Selected(newer));
    EXPECT_TRUE(list.Selected(tie1));
    EXPECT_FALSE(list.Selected(tie2));
}

TEST(RestoreScan, StripSecDirsMapsIncludedCopyFoldersOntoTheirFolders)
{
    // Marked components are dropped wherever they occur, including the last, so "a/~old/b/~X"
    // gives "a/b". The marker counts only at the start of a component, which leaves "not~old"
    // alone. When the function returns false, the output isn't checked.
    const struct {
        const char *path;
        bool includeDirs;
        bool applies;
        const char *stripped;
    } rows[] = {
        {"~2024-05-01/a", true, true, "a"},
        {"a/~old/b/~X", true, true, "a/b"},
        {"a/b", true, true, "a/b"},
        {"a/~old", false, false, ""},
        {"a/not~old", true, true, "a/not~old"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        QString out;
        EXPECT_EQ(StripSecDirs(QString::fromUtf8(row.path), {row.includeDirs, false, "~", "bak"}, out), row.applies);
        if (row.applies)
            EXPECT_EQ(out, QString::fromUtf8(row.stripped));
    }
}

TEST(RestoreScan, SecurityCopiesLeftOutUnlessIncluded)
{
    // The task is changed step by step, and each exclusion is built after the change it should
    // reflect. MatchesFilter returning true means the file is kept.
    TRestoreTask task;
    task.BakSec = {false, false, "~", "bak"};
    task.SyncSec = {false, false, "_", "sync"};
    TSecCopyExclusion off = MakeSecCopyExclusion(task);
    EXPECT_TRUE(off.Files.MatchesFilter("a.txt.bak"));
    EXPECT_FALSE(off.DirExcluded("~old"));
    task.SecurityCopies = true;
    TSecCopyExclusion all = MakeSecCopyExclusion(task);
    EXPECT_TRUE(all.Files.MatchesFilter("a.txt"));
    EXPECT_FALSE(all.Files.MatchesFilter("a.txt.bak"));
    // The marker is also recognised before the extension, not just at the end of the name.
    EXPECT_FALSE(all.Files.MatchesFilter("a.sync.txt"));
    EXPECT_TRUE(all.DirExcluded("~old"));
    EXPECT_TRUE(all.DirExcluded("_gone"));
    EXPECT_FALSE(all.DirExcluded("data"));
    // SecurityCopies stays true here, so it's the include flags alone that let the copies through
    // again.
    task.BakSec.IncludeFiles = task.BakSec.IncludeDirs = true;
    task.SyncSec.IncludeFiles = task.SyncSec.IncludeDirs = true;
    TSecCopyExclusion none = MakeSecCopyExclusion(task);
    EXPECT_TRUE(none.Files.MatchesFilter("a.txt.bak"));
    EXPECT_FALSE(none.DirExcluded("~old"));
}

} // namespace
