/*
 * Checks how a verify task turns its age settings into a time limit, how file times are tested
 * against such a limit, and how settings pass through a task file. The two age tests are tables of
 * plain values; the first passes its own "today", so its counted ages do not depend on the day it
 * runs. The two file tests work in a temporary folder: one writes a task and reads it into a
 * second object, the other builds an incomplete file by hand and checks what reading makes of it.
 */
#include "restore/verify/VerifyTask.h"

#include "foundation/ini/IniFileUtils.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A QDateTime built without a zone is local time, so the expected limits follow the time zone of
// the machine that runs the test.
qint64 midnight(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0)).toSecsSinceEpoch();
}

} // namespace

TEST(VerifyTask, AgeSelectionsGiveTheirLimitAndKind)
{
    // The 31st is chosen for the month rows: February 2026 has no such day, so one month back must
    // land on 28 February, and 13 months back on 28 February 2025.
    const QDate today(2026, 3, 31);
    struct Row {
        int mode, count;
        qint64 limit;
        int kind;
        const char *text;
    };
    // Modes 1, 2 and 11 take the fixed date set below, the counted modes go back from today: 2
    // weeks before 31 March is 17 March. Mode 0 and the unknown mode 42 both give kind 0 and the
    // midnight after today.
    const Row rows[] = {
        {0, 0, midnight(2026, 4, 1), 0, "All files"},
        {1, 0, midnight(2025, 6, 15), 1, "Only files older than"},
        {2, 0, midnight(2025, 6, 15), 2, "Only files since"},
        {3, 3, midnight(2026, 3, 28), 1, "Only files older than 3 days"},
        {4, 1, midnight(2026, 3, 30), 2, "Only files not older than 1 day"},
        {5, 2, midnight(2026, 3, 17), 1, "Only files older than 2 weeks"},
        {7, 1, midnight(2026, 2, 28), 1, "Only files older than 1 month"}, // calendar months
        {8, 13, midnight(2025, 2, 28), 2, "Only files not older than 13 months"},
        {10, 1, midnight(2025, 3, 31), 2, "Only files not older than 1 year"},
        {11, 0, midnight(2025, 6, 15), 3, "Only files only this date"},
        {42, 0, midnight(2026, 4, 1), 0, "All files"},
    };
    for (const Row &row : rows) {
        // All rows share the same checks, so the trace names the mode of the row that failed.
        SCOPED_TRACE(row.mode);
        TVerifyTask t;
        t.AgeMode = row.mode;
        t.TimeCount = row.count;
        t.Date = QDate(2025, 6, 15);
        const TVerifyAgeLimit a = t.GetAgeLimit(today);
        EXPECT_EQ(a.Limit, row.limit);
        EXPECT_EQ(a.Kind, row.kind);
        EXPECT_TRUE(a.Text.startsWith(QLatin1String(row.text))) << qPrintable(a.Text);
    }
}

TEST(VerifyTask, FileAgesAreTestedInSixtyFourBits)
{
    const qint64 limit = 5000000000; // beyond 2106: no 32-bit wrap
    struct Row {
        int kind;
        qint64 time;
        bool kept;
    };
    // The rows sit on both sides of each edge: kind 1 keeps times below the limit, kind 2 those
    // from the limit on, kind 3 the 86400 seconds that begin at it. Kind 0 keeps even time 0, and
    // the unknown kind 4 refuses the limit itself.
    const Row rows[] = {
        {0, 0, true},          {1, limit - 1, true},          {1, limit, false},
        {2, limit, true},      {2, limit - 1, false},         {3, limit, true},
        {3, limit + 86399, true}, {3, limit + 86400, false}, {3, limit - 1, false},
        {4, limit, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(CheckFileAge(row.kind, row.time, limit), row.kept) << row.kind << " " << row.time;
}

TEST(VerifyTask, TaskFilesKeepTheirSettings)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("t.vfj");
    TVerifyTask t;
    t.VerifyMode = vlFolderZips;
    t.Source = "/b/KV-Zip-x.zip";
    t.ZipBase = "/b";
    t.DestDir = "/src";
    t.Origin = false;
    t.AgeMode = 11;
    t.Date = QDate(2024, 2, 29);
    // A level and a flag bit together, 0x83; both must come back when ReadTaskFile is called
    // without its second argument.
    t.ProtMode = 3 | 0x80;
    t.DefPwd = "secret";
    t.UnCompress = false;
    t.RFilter.SetMode(fmInclude);
    t.RFilter.SetFilter("*.txt");
    t.BuJobName = "/tasks/Documents.buj";
    ASSERT_TRUE(t.WriteTaskFile(file));
    // A second object, so that the values checked below can only come from the file.
    TVerifyTask r;
    ASSERT_TRUE(r.ReadTaskFile(file));
    EXPECT_EQ(r.BuJobName, "/tasks/Documents.buj");
    EXPECT_EQ(r.VerifyMode, vlFolderZips);
    EXPECT_EQ(r.Source, t.Source);
    EXPECT_EQ(r.ZipBase, "/b");
    EXPECT_EQ(r.DestDir, "/src");
    EXPECT_FALSE(r.Origin);
    EXPECT_EQ(r.AgeMode, 11);
    EXPECT_EQ(r.Date, QDate(2024, 2, 29));
    EXPECT_EQ(r.ProtMode, 0x83);
    EXPECT_EQ(r.DefPwd, "secret");
    EXPECT_FALSE(r.UnCompress);
    EXPECT_EQ(r.RFilter.Mode(), fmInclude);
    EXPECT_TRUE(r.RFilter.MatchesFilter("a.txt"));
    EXPECT_FALSE(r.RFilter.MatchesFilter("a.doc"));
    // The password is not stored as it was typed.
    EXPECT_FALSE(kvtest::readFile(file).contains(QStringLiteral("secret").toUtf8()));
}

TEST(VerifyTask, ReadingAppliesTheDefaultsAndRules)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("t.vfj");
    {
        auto ini = TUnicodeIniFile::CreateForWrite(file);
        ini->WriteInteger("Verify", "VerifyMode", 1);
        ini->WriteString("Verify", "Source", "/backup/folder");
        ini->WriteBool("Verify", "Regular", true);
        ini->WriteInteger("Verify", "SendMail", 1);
        // Text that is no date must not fail the read; the task falls back to the current date.
        ini->WriteString("Verify", "Date", "no date");
        ini->WriteString("User", "Password", "ignored without a user");
        ASSERT_FALSE(ini->Close());
    }
    TVerifyTask t;
    // None of the keys written above sets the protection mode, so it comes from the second
    // argument: 2 | 0x40 ends up as 2.
    ASSERT_TRUE(t.ReadTaskFile(file, 2 | 0x40));
    EXPECT_EQ(t.VerifyMode, vlSingle); // not a zip archive
    EXPECT_EQ(t.RFilter.Filter(), ".");
    EXPECT_EQ(t.MailMode, mmAlways);   // kept without server and recipients ...
    EXPECT_EQ(t.RunMailMode(), mmNone); // ... but a run sends nothing
    EXPECT_EQ(t.Date, QDate::currentDate());
    EXPECT_EQ(t.ProtMode, 2);          // the level stays, the flag bits go
    EXPECT_TRUE(t.UserPwd.isEmpty());
    EXPECT_TRUE(t.Origin);
    EXPECT_TRUE(t.UnCompress);
    EXPECT_FALSE(t.ReadTaskFile(dir.filePath("missing.vfj")));
}
