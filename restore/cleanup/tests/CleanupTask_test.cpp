/*
 * Checks that a cleanup task survives being saved to its ini file and loaded again, and what the
 * loader makes of keys that are missing, in the old format or unreadable. The tests write chosen
 * keys through taskWith or a whole task through SaveCleanupTask, then compare what LoadCleanupTask
 * returns. A setting that cannot be used is reported as text in Invalid, which is otherwise empty.
 * Today is passed in as a fixed date, so the default date can be checked.
 */
#include "restore/cleanup/CleanupTask.h"

#include "foundation/ini/IniFileUtils.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

const QDate Today(2024, 3, 31);

QString taskWith(const QTemporaryDir &dir, const QList<QPair<QString, QString>> &keys)
{
    const QString file = dir.filePath("t.cuj");
    // Calls with the same folder share one path. Without the removal a TimeCount from an earlier
    // row could remain, and a row meant to lack one would no longer test the old format.
    QFile::remove(file);
    auto ini = TUnicodeIniFile::CreateForWrite(file);
    for (const auto &k : keys)
        ini->WriteString("Cleanup", k.first, k.second);
    // EXPECT rather than ASSERT, because the fatal form needs a function returning void. The
    // writer is closed before the path is handed out for loading.
    EXPECT_FALSE(ini->Close());
    return file;
}

} // namespace

TEST(CleanupTask, MissingFileGivesTheDefaults)
{
    QTemporaryDir dir;
    // A missing file is no error: Invalid stays empty and the date comes from the argument. Mode 2
    // with a count of 4 means four weeks, which puts the age limit at 3 March for this Today.
    const TCleanupTask t = LoadCleanupTask(dir.filePath("none.cuj"), 0x21, Today);
    EXPECT_EQ(t.Mode, 2);
    EXPECT_EQ(t.TimeCount, 4);
    EXPECT_EQ(t.Subject, csFiles);
    EXPECT_TRUE(t.Compressed);
    EXPECT_TRUE(t.IgnoreEnc);
    EXPECT_TRUE(t.EmptyDirs);
    EXPECT_TRUE(t.EmptyRoot);
    EXPECT_EQ(t.Sync, 0);
    EXPECT_EQ(t.SecAge.Pack(), DefaultSecOptions);
    EXPECT_EQ(t.SpaceSize, DefaultCleanupSpaceSize);
    EXPECT_EQ(t.LogFile, 1);
    EXPECT_EQ(t.Date, Today);
    EXPECT_TRUE(t.Invalid.isEmpty());
}

TEST(CleanupTask, OldFormatModes)
{
    QTemporaryDir dir;
    // Without a TimeCount the mode stands for a fixed period and is converted: 1 becomes one week
    // (2, 1), 2 four weeks (2, 4), 3 six months (3, 6) and 4 one year (4, 1). A count of 2 leaves
    // mode 3 as it is, while a count of 0 is treated like a missing one.
    const struct {
        const char *mode, *count;
        int wantMode, wantCount;
    } rows[] = {
        {"1", nullptr, 2, 1}, {"2", nullptr, 2, 4}, {"3", nullptr, 3, 6}, {"4", nullptr, 4, 1},
        {"0", nullptr, 0, 1}, {"3", "2", 3, 2},     {"1", "0", 2, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.mode) + "/" + (r.count ? r.count : "-"));
        QList<QPair<QString, QString>> keys{{"Mode", r.mode}};
        if (r.count)
            keys.append(qMakePair(QStringLiteral("TimeCount"), QString::fromLatin1(r.count)));
        const TCleanupTask t = LoadCleanupTask(taskWith(dir, keys), 0, Today);
        EXPECT_EQ(t.Mode, r.wantMode);
        EXPECT_EQ(t.TimeCount, r.wantCount);
    }
}

TEST(CleanupTask, WhatCannotBeReadMakesTheTaskInvalid)
{
    QTemporaryDir dir;
    // A bad value matters only where the task uses it: the date in modes 5 and 6 but not in 2, the
    // folder when Sync is 2. The unclosed parenthesis is an error because Regular makes the filter
    // a regular expression. The Mode rows carry a TimeCount, which keeps the old format conversion
    // out of play.
    const struct {
        QList<QPair<QString, QString>> keys;
        bool invalid;
    } rows[] = {
        {{{"Mode", "5"}, {"TimeCount", "1"}, {"Date", "2023-07-01"}}, false},
        {{{"Mode", "5"}, {"TimeCount", "1"}, {"Date", "not a date"}}, true},
        {{{"Mode", "6"}, {"TimeCount", "1"}, {"Date", "31.31.2023"}}, true},
        {{{"Mode", "2"}, {"TimeCount", "1"}, {"Date", "not a date"}}, false}, // the date is not used
        {{{"Sync", "2"}, {"SyncDir", ""}}, true},
        {{{"Sync", "2"}, {"SyncDir", "/src"}}, false},
        {{{"Regular", "1"}, {"FilterMode", "1"}, {"Filter", "(unclosed"}}, true},
        {{{"Regular", "0"}, {"FilterMode", "1"}, {"Filter", "*.txt"}}, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.keys.first().second.toStdString() + " " + r.keys.last().second.toStdString());
        const TCleanupTask t = LoadCleanupTask(taskWith(dir, r.keys), 0, Today);
        EXPECT_EQ(!t.Invalid.isEmpty(), r.invalid) << qPrintable(t.Invalid);
    }
}

TEST(CleanupTask, SaveAndLoadKeepEverySetting)
{
    QTemporaryDir dir;
    // Mode, TimeCount, Date, Subject and EmptyDirs differ from what a missing file gives, so a key
    // that was not written or not read back would show up as its default.
    TCleanupTask t;
    t.Directory = "/backup";
    t.Mode = 5;
    t.TimeCount = 7;
    t.Date = QDate(2023, 2, 3);
    t.Subject = csSecCopies;
    t.Types = 2;
    t.TypeList = "tmp,log";
    t.Sync = 2;
    t.SyncDir = "/src";
    t.UseRecycler = true;
    t.EmptyDirs = false;
    t.FreeSpace = true;
    // Larger than 4294967295, so it comes back whole only if it is written and read as a 64-bit
    // number.
    t.SpaceSize = 5000000000LL;
    t.SecAge = TSecAgeOption::Unpack(73734);
    t.BakSec.Selection.include(ssFiles);
    t.BakSec.FileSuffix = "bak%bdate%";
    t.FilterMode = fmExclude;
    t.Filter = "*.iso";
    const QString file = dir.filePath("s.cuj");
    ASSERT_TRUE(SaveCleanupTask(file, t));
    const TCleanupTask r = LoadCleanupTask(file, 0, Today);
    EXPECT_EQ(r.Directory, t.Directory);
    EXPECT_EQ(r.Mode, 5);
    EXPECT_EQ(r.TimeCount, 7);
    EXPECT_EQ(r.Date, t.Date);
    EXPECT_EQ(r.Subject, csSecCopies);
    EXPECT_EQ(r.Types, 2);
    EXPECT_EQ(r.TypeList, t.TypeList);
    EXPECT_EQ(r.SyncDir, t.SyncDir);
    EXPECT_TRUE(r.UseRecycler);
    EXPECT_FALSE(r.EmptyDirs);
    EXPECT_EQ(r.SpaceSize, t.SpaceSize);
    EXPECT_EQ(r.SecAge.Pack(), 73734);
    EXPECT_TRUE(r.BakSec.Selection.contains(ssFiles));
    EXPECT_EQ(r.BakSec.FileSuffix, t.BakSec.FileSuffix);
    EXPECT_EQ(r.FilterMode, fmExclude);
    EXPECT_EQ(r.Filter, t.Filter);
    // The stored text is year-month-day, so it does not depend on a regional date format.
    EXPECT_EQ(ReadIniString(file, "Cleanup", "Date", {}), "2023-02-03");
}

// The account of a folder on a network share: the password is stored encoded, read only with a
// user name, and an empty one is written as an empty value.
TEST(CleanupTask, TheAccountKeepsItsPasswordEncoded)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("u.cuj");
    TCleanupTask t;
    t.Username = "alice";
    t.UserPwd = "s3cret";
    ASSERT_TRUE(SaveCleanupTask(file, t));
    // Reads the raw value past the loader, which would return the decoded password and so could
    // not show how it is stored.
    const QString stored = ReadIniString(file, "User", "Password", {});
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains("s3cret"));
    TCleanupTask back = LoadCleanupTask(file, 0, Today);
    EXPECT_EQ(back.Username, "alice");
    EXPECT_EQ(back.UserPwd, "s3cret");

    // Without a user name the password is no account's.
    auto ini = TUnicodeIniFile::CreateForWrite(file);
    ini->WriteString("User", "Username", "");
    EXPECT_FALSE(ini->Close());
    EXPECT_EQ(LoadCleanupTask(file, 0, Today).UserPwd, "");

    t.UserPwd.clear();
    ASSERT_TRUE(SaveCleanupTask(file, t));
    // The fallback tells an empty value from an absent key, which would give "missing". The save
    // goes to the same file, so the encoded password from before must be replaced too.
    EXPECT_EQ(ReadIniString(file, "User", "Password", {"missing"}), "");
}

TEST(CleanupTask, MailIsSentOnlyWithServerAndRecipients)
{
    QTemporaryDir dir;
    // SendMail is only the wish: 1 gives mmAlways and 2 gives mmError, but an empty server, empty
    // recipients or an unknown number such as 7 gives mmNone.
    const struct {
        const char *what;
        int sendMail;
        QString smtp, recipients;
        TMailMode mode;
    } rows[] = {
        {"always", 1, "mail.example.org", "a@example.org", mmAlways},
        {"on errors", 2, "mail.example.org", "a@example.org", mmError},
        {"no recipients", 1, "mail.example.org", "", mmNone},
        {"no server", 2, "", "a@example.org", mmNone},
        {"unknown mode", 7, "mail.example.org", "a@example.org", mmNone},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TCleanupTask t;
        t.SendMail = row.sendMail;
        t.MailData.SMTP = row.smtp;
        t.MailData.Recipients = row.recipients;
        t.MailData.Port = 2525;
        const QString file = dir.filePath("m.cuj");
        QFile::remove(file);
        ASSERT_TRUE(SaveCleanupTask(file, t));
        const TCleanupTask back = LoadCleanupTask(file, 0, Today);
        // Server and port must come back even in the rows that end in mmNone, so saving does not
        // lose an incomplete mail setup.
        EXPECT_EQ(back.MailData.SMTP, row.smtp);
        EXPECT_EQ(back.MailData.Port, 2525);
        EXPECT_EQ(back.MailMode(), row.mode);
    }
}
