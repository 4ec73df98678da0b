/*
 * Tests how a cleanup decides which backup entries may go: age limits, dates read out of names,
 * the comparison with the source folder, and the name masks for security copies. The age tests
 * pass a fixed Now, so the expected limits are plain constants. Where a test runs through a table,
 * SCOPED_TRACE names the row that failed, since the rows share one set of checks. The source
 * lookup works on real files in a temporary folder.
 */
#include "restore/cleanup/CleanupSelection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// The 31st at 15:30 brings out two rules: a step back into a shorter month ends on its last day,
// and a limit drops the time of day.
const QDateTime Now(QDate(2024, 3, 31), QTime(15, 30));

TSecSettings fileSuffix(const QString &suffix)
{
    TSecSettings s;
    s.Selection.include(ssFiles);
    s.FileSuffix = suffix;
    s.GetBDateSeparator();
    return s;
}

} // namespace

TEST(CleanupSelection, AgeLimitsByMode)
{
    // A limit is the start of a day: 10 days before 31 March gives 21 March 00:00, not 15:30. One
    // month back would be 31 February, so it becomes 29 February. Modes 5 and 6 take the given
    // date itself and differ in the age type.
    const struct {
        int mode, count;
        QDate date;
        const char *desc;
        QDate limit;
        TAgeType type;
    } rows[] = {
        {1, 10, {}, "Only files older than 10 days", QDate(2024, 3, 21), atOlder},
        {2, 3, {}, "Only files older than 3 weeks", QDate(2024, 3, 10), atOlder},
        {3, 1, {}, "Only files older than 1 month", QDate(2024, 2, 29), atOlder},
        {4, 2, {}, "Only files older than 2 years", QDate(2022, 3, 31), atOlder},
        {5, 1, QDate(2023, 7, 1), nullptr, QDate(2023, 7, 1), atOlder},
        {6, 1, QDate(2023, 7, 1), nullptr, QDate(2023, 7, 1), atSince},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        const TAgeLimit a = GetAgeLimit(r.mode, r.count, r.date, csFiles, Now);
        if (r.desc) {
            EXPECT_EQ(a.Desc, QString::fromLatin1(r.desc));
        }
        EXPECT_EQ(a.Limit, QDateTime(r.limit, QTime(0, 0)).toSecsSinceEpoch());
        EXPECT_EQ(a.AgeType, r.type);
    }
    const TAgeLimit all = GetAgeLimit(0, 1, {}, csFiles, Now);
    EXPECT_EQ(all.Desc, "All files");
    EXPECT_EQ(all.AgeType, atNone);
    // Without a limit even a time one hour after Now passes.
    EXPECT_TRUE(PassesAge(Now.toSecsSinceEpoch() + 3600, all));
    EXPECT_TRUE(GetAgeLimit(2, 3, {}, csRootDirs, Now).Desc.startsWith("Only root directories "));
}

TEST(CleanupSelection, AgeLimitsAreSixtyFourBitSeconds)
{
    // Dates after 2106 do not fit in 32 bits; the limit must still order them.
    const TAgeLimit a = GetAgeLimit(5, 1, QDate(2110, 1, 1), csFiles, Now);
    // 0xFFFFFFFF seconds end in February 2106. Cut to 32 bits, the limit for 2110 would wrap round
    // to 1973, and Now would no longer count as older.
    EXPECT_GT(a.Limit, qint64(0xFFFFFFFF));
    EXPECT_TRUE(PassesAge(Now.toSecsSinceEpoch(), a));
}

TEST(CleanupSelection, SecurityCopyAgeOption)
{
    // The count sits in the low bits, the unit above it and the switch on top: 73734 is 0x12006,
    // so 0x10000 is on, 0x2000 is years and the count is 6. 0x1000 holds no count and is read as
    // 1. Six months before 31 March gives 30 September.
    const struct {
        int packed, count;
        TSecAgeOption::TUnit unit;
        bool on;
        QDate limit;
    } rows[] = {
        {4102, 6, TSecAgeOption::Months, false, QDate(2023, 9, 30)},
        {73734, 6, TSecAgeOption::Years, true, QDate(2018, 3, 31)},
        {0x3002, 2, TSecAgeOption::Weeks, false, QDate(2024, 3, 17)},
        {0x1000, 1, TSecAgeOption::Months, false, QDate(2024, 2, 29)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.packed);
        const TSecAgeOption o = TSecAgeOption::Unpack(r.packed);
        EXPECT_EQ(o.Count, r.count);
        EXPECT_EQ(o.Unit, r.unit);
        EXPECT_EQ(o.On, r.on);
        EXPECT_EQ(GetSecAgeLimit(o, Now.date()), DateToLimit(r.limit));
    }
    EXPECT_EQ(TSecAgeOption::Unpack(73734).Pack(), 73734);
}

TEST(CleanupSelection, MaskDigitsFromAPosition)
{
    // Positions count from 1: with 4, the fourth character "2" is the first digit masked and the
    // "1" before it stays. Position 0 masks from the start.
    EXPECT_EQ(MaskDigits("a1b2-2023", 1), "a?b?-????");
    EXPECT_EQ(MaskDigits("a1b2-2023", 4), "a1b?-????");
    EXPECT_EQ(MaskDigits("12", 0), "??");
}

TEST(CleanupSelection, DatedNamesAndSecurityCopies)
{
    // The limit day itself is not old, so 1 June is refused while 1 May passes. Month 13 is no
    // date, and a name without a date is not taken as old.
    const qint64 limit = DateToLimit(QDate(2023, 6, 1));
    EXPECT_TRUE(IsOldDatedName("_sync2023-05-01", limit));
    EXPECT_FALSE(IsOldDatedName("_sync2023-06-01", limit));
    EXPECT_FALSE(IsOldDatedName("_sync2023-13-01", limit));
    EXPECT_FALSE(IsOldDatedName("plain", limit));

    const TSecSettings bak = fileSuffix("bak%bdate%");
    const TSecSettings none;
    // The dated suffix may stand before or after the extension, and a time may follow the date. 1
    // July lies after the limit of 1 June, so that copy is not old.
    const struct {
        const char *name;
        bool old;
    } rows[] = {
        {"report.bak2023-05-01.docx", true},
        {"report.docx.bak2023-05-01", true},
        {"report.bak2023-05-01-10-15-00.docx", true},
        {"report.bak2023-07-01.docx", false},
        {"report.docx", false},
        {"report2023-05-01.docx", false}, // the fixed part "bak" is missing
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(IsOldSecCopy(QLatin1String(r.name), limit, bak, none), r.old);
        // A match with either settings record is enough, so swapping the two must not change the
        // result.
        EXPECT_EQ(IsOldSecCopy(QLatin1String(r.name), limit, none, bak), r.old);
    }
    // A suffix that begins with the date searches from the first character.
    EXPECT_TRUE(IsOldSecCopy("2023-05-01.report", limit, fileSuffix("%bdate%"), none));
    // A record that selects no files takes no part.
    TSecSettings dirsOnly = bak;
    dirsOnly.Selection.clear();
    // The suffix is still set, so the empty selection alone turns down a name that passed above.
    EXPECT_FALSE(IsOldSecCopy("report.bak2023-05-01.docx", limit, dirsOnly, none));
}

TEST(CleanupSelection, CopiesAreSurplusOnlyWhenNoNameIsInTheSource)
{
    QTemporaryDir source;
    QDir(source.path()).mkpath("sub/folder.txt");
    for (const char *name : {"a.txt", "sub/b.txt"}) {
        QFile f(source.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A folder that cannot be searched, as root too: a link that leads to itself.
    ASSERT_TRUE(QFile::link(source.filePath("loop"), source.filePath("loop")));
    // At 303 bytes the name exceeds the 255 that common file systems allow, so looking it up fails
    // with an error. The array must outlive rows, which hold bare pointers into it.
    const QByteArray tooLong = QByteArray(300, 'n') + ".gz";
    using S = TEntryState;
    // A copy is Gone only if no form of its name (as stored, as displayed, or without a packing
    // extension) is a file in the same source folder. So a.txt.gz is Present through a.txt, but
    // the a.txt one level up does not count for sub/a.txt. If a lookup fails and no other name is
    // found, the state is Unknown, which keeps a failed lookup apart from a deleted source.
    const struct {
        const char *sub, *file, *display;
        TEntryState state;
        const char *doubt;   // the source entry named in the doubt
    } rows[] = {
        {"", "a.txt", "a.txt", S::Present, nullptr},
        {"", "a.txt.gz", "a.txt.gz", S::Present, nullptr},  // compressed copy, examination off
        {"", "a.txt.gze", "a.txt.gze", S::Present, nullptr},
        {"", "a.txt.enc", "a.txt.enc", S::Present, nullptr},
        {"", "a.txt.zip", "a.txt.zip", S::Present, nullptr},
        {"", "a.txt.gz", "a.txt", S::Present, nullptr},
        {"", "gone.txt.gz", "gone.txt", S::Gone, nullptr},
        {"", "gone.txt", "gone.txt", S::Gone, nullptr},
        {"sub", "b.txt.gz", "b.txt.gz", S::Present, nullptr},
        {"sub", "a.txt", "a.txt", S::Gone, nullptr},
        {"sub", "folder.txt", "folder.txt", S::Gone, nullptr}, // a folder of that name is no file
        {"a.txt", "x.txt", "x.txt", S::Gone, nullptr},         // below a file: nothing there
        {"loop", "x.txt.gz", "x.txt", S::Unknown, "loop/x.txt.gz"},
        {"", tooLong.constData(), "a.txt", S::Present, nullptr}, // one name present outweighs a doubt
        {"", tooLong.constData(), "gone.txt", S::Unknown, tooLong.constData()},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.sub) + "/" + r.file);
        const TSourceLook look =
            CopyNotInSource(source.path(), QLatin1String(r.sub), QLatin1String(r.file), QLatin1String(r.display));
        EXPECT_EQ(look.Check.State, r.state);
        if (r.doubt) {
            EXPECT_EQ(look.Path, source.filePath(QLatin1String(r.doubt)));
            EXPECT_NE(look.Check.Error, 0);
        }
    }
}

TEST(CleanupSelection, SecurityCopyMasksFollowTheSubject)
{
    TCleanupTask task;
    // The semicolon separates two suffix patterns and # stands for a digit, so report.old3.docx
    // matches the second. SyncSec is left at its defaults, which keeps the sync filter off.
    task.BakSec = fileSuffix("bak%bdate%;old#");
    task.BakSec.Selection.include(ssDirs);
    task.BakSec.DirPrefix = "~";
    TTextFilter bak(false, true), sync(false, true);
    task.Subject = csFiles;
    TSecMasks masks = BuildSecMasks(task, bak, sync);
    EXPECT_EQ(bak.Mode(), fmExclude);
    EXPECT_EQ(sync.Mode(), fmOff);
    EXPECT_FALSE(bak.MatchesFilter("report.bak2023-05-01.docx"));
    EXPECT_FALSE(bak.MatchesFilter("report.old3.docx"));
    EXPECT_TRUE(bak.MatchesFilter("report.docx"));
    EXPECT_EQ(masks.BakDirMask, "~*");
    EXPECT_TRUE(masks.SyncDirMask.isEmpty());
    task.Subject = csSecCopies;
    // The same filter objects are filled again, so this call must replace the exclude mode left by
    // the first. Cleaning up files leaves security copies out; csSecCopies selects them instead.
    masks = BuildSecMasks(task, bak, sync);
    EXPECT_EQ(bak.Mode(), fmInclude);
    EXPECT_TRUE(bak.MatchesFilter("report.bak2023-05-01.docx"));
}
