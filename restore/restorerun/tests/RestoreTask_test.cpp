/*
 * Checks that a restore task keeps its values on the way through its task file, and how reading
 * corrects values that do not fit. A test either saves a task with WriteRestoreTask or lays down
 * the file's text itself with writeUtf16, then reads it into a fresh TRestoreTask, so that nothing
 * left over from the written object can pass a check. The files live in a QTemporaryDir, which is
 * removed when the test ends.
 */
#include "restore/restorerun/RestoreTask.h"

#include "testsupport/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Puts a byte order mark before the UTF-16 units, which are written as they lie in memory; mark
// and text agree on a little-endian machine. A failed open is recorded and ends this helper only,
// not the calling test.
void writeUtf16(const QString &file, const QString &text)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xff\xfe");
    f.write(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

TEST(RestoreTask, WrittenTaskReadsBackTheSame)
{
    QTemporaryDir dir;
    TRestoreTask t;
    t.Source = "/b/KV.zip";
    t.DestDir = "/d";
    // Differs on purpose from 2, the value a file without this key reads as, so a lost key would
    // show.
    t.Overwrite = 1;
    t.Mode = 11;
    t.TimeCount = 7;
    t.Date = QDate(2024, 2, 29);
    t.RestoreMode = 2;
    t.SyncMode = true;
    t.UnCompress = 3;
    t.Password = "secret";
    // One flag is on and the other off: a reader that swapped them would fail below.
    t.BakSec = {true, false, "~", "bak"};
    t.Timespan = 5;
    t.UserName = "u";
    t.UserPwd = "p";
    const QString file = dir.filePath("t.rsj");
    ASSERT_TRUE(WriteRestoreTask(file, t));
    TRestoreTask r;
    ASSERT_TRUE(ReadRestoreTask(file, r).Ok);
    EXPECT_EQ(r.Source, t.Source);
    EXPECT_EQ(r.DestDir, t.DestDir);
    EXPECT_EQ(r.Overwrite, 1);
    EXPECT_EQ(r.Mode, 11);
    EXPECT_EQ(r.TimeCount, 7);
    EXPECT_EQ(r.Date, t.Date);
    EXPECT_EQ(r.RestoreMode, 2);
    EXPECT_TRUE(r.SyncMode);
    EXPECT_EQ(r.Password, "secret");
    EXPECT_TRUE(r.BakSec.IncludeDirs);
    EXPECT_FALSE(r.BakSec.IncludeFiles);
    EXPECT_EQ(r.Timespan, 5);
    EXPECT_EQ(r.UserPwd, "p");
    // The literal has 15 UTF-16 units, hence 30 bytes without its terminator. This pins the ISO
    // form of the date in the file, which reading it back alone would not prove.
    const QByteArray iso = QByteArray::fromRawData(reinterpret_cast<const char *>(u"Date=2024-02-29"), 30);
    EXPECT_TRUE(kvtest::readFile(file).contains(iso));
}

TEST(RestoreTask, DefaultsAndCorrectionsOnReading)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("t.rsj");
    // SourceDir stands in place of Source here, and Overwrite is left out.
    writeUtf16(file, "[Restore]\r\nSourceDir=/old\r\nDestDir=/d\r\nRestoreMode=1\r\nTimespan=0\r\nTimeCount=0\r\n"
                     "Date=2023-07-01\r\n[User]\r\nPassword=zzz\r\n");
    TRestoreTask t;
    ASSERT_TRUE(ReadRestoreTask(file, t).Ok);
    EXPECT_EQ(t.Source, "/old");
    EXPECT_EQ(t.DestDir, "/d");
    EXPECT_EQ(t.RestoreMode, 0); // no ".zip" source
    // A stored 0 is replaced, by 2 for Timespan and by 1 for TimeCount.
    EXPECT_EQ(t.Timespan, 2);
    EXPECT_EQ(t.TimeCount, 1);
    EXPECT_EQ(t.Overwrite, 2);
    // The plain Password=zzz of section [User] must not be taken over as the account's password.
    EXPECT_TRUE(t.UserPwd.isEmpty());
    EXPECT_EQ(t.Date, QDate(2023, 7, 1));
}

// The layout of a zip backup survives the task file: an FTP backup names no local source (its
// server is section "Ftp"), a local one names its archive; only a local folder reads as separate
// files.
TEST(RestoreTask, AZipLayoutIsKeptForAnFtpBackupAndALocalArchive)
{
    // The last row stores a layout of 3, which reads as 0 even for an FTP backup.
    const struct {
        const char *source;
        bool ftp;
        int stored;
        int read;
    } rows[] = {
        {"", true, 2, 2},
        {"", true, 1, 1},
        {"/stale/local/folder", true, 2, 2},
        {"/b/KV-Zip.zip", false, 2, 2},
        {"/b/KV-Zip.zip", false, 1, 1},
        {"/b", false, 2, 0},
        {"", false, 1, 0},
        {"", true, 3, 0},
    };
    QTemporaryDir dir;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.source << " ftp " << row.ftp << " mode " << row.stored);
        TRestoreTask t;
        t.Source = QString::fromLatin1(row.source);
        t.DestDir = QStringLiteral("/d");
        t.FtpBackup = row.ftp;
        t.RestoreMode = row.stored;
        t.Date = QDate(2024, 1, 1);
        // The row's index, 0 to 7, names its file. The loop has to take rows by reference, as a
        // copy's address would give no index.
        const QString file = dir.filePath(QStringLiteral("z%1.rsj").arg(int(&row - rows)));
        ASSERT_TRUE(WriteRestoreTask(file, t));
        TRestoreTask r;
        ASSERT_TRUE(ReadRestoreTask(file, r).Ok);
        EXPECT_EQ(r.RestoreMode, row.read);
        EXPECT_EQ(r.FtpBackup, row.ftp);
        // Without a source of either kind the target is not read.
        EXPECT_EQ(r.DestDir, row.ftp || *row.source ? QStringLiteral("/d") : QString());
    }
}

TEST(RestoreTask, DateInNeitherFormIsAnInvalidTask)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("t.rsj");
    writeUtf16(file, "[Restore]\r\nSource=/b\r\nDestDir=/d\r\nDate=31.31.31x\r\n");
    TRestoreTask t;
    const TRestoreTaskLoad load = ReadRestoreTask(file, t);
    EXPECT_FALSE(load.Ok);
    EXPECT_TRUE(load.Error.contains("31.31.31x"));
}

} // namespace

// SendMail is what the file keeps, RunMailMode() what a run does with it: 2 with server and
// recipients gives mmError, while 2 without recipients is kept but gives mmNone. The unknown value
// 7 reads as 0.
TEST(RestoreTask, SendMailIsKeptAndARunMailsOnlyWithServerAndRecipients)
{
    struct Case {
        int sendMail;
        QString smtp;
        QString recipients;
        int kept;
        TMailMode run;
    };
    const Case cases[] = {
        {1, QString(), QString(), 1, mmNone},
        {2, QStringLiteral("127.0.0.1"), QString(), 2, mmNone},
        {1, QString(), QStringLiteral("a@example.org"), 1, mmNone},
        {2, QStringLiteral("127.0.0.1"), QStringLiteral("a@example.org"), 2, mmError},
        {7, QStringLiteral("127.0.0.1"), QStringLiteral("a@example.org"), 0, mmNone},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        TRestoreTask t;
        t.Source = "/b";
        t.SendMail = c.sendMail;
        t.MailData.SMTP = c.smtp;
        t.MailData.Recipients = c.recipients;
        // Cases with the same SendMail share a file, so the later write has to replace the earlier
        // content.
        const QString file = dir.filePath(QStringLiteral("m%1.rsj").arg(c.sendMail));
        ASSERT_TRUE(WriteRestoreTask(file, t));
        TRestoreTask r;
        ASSERT_TRUE(ReadRestoreTask(file, r).Ok);
        EXPECT_EQ(r.SendMail, c.kept) << c.sendMail << " " << c.smtp.toStdString();
        EXPECT_EQ(r.RunMailMode(), c.run) << c.sendMail << " " << c.smtp.toStdString();
    }
}
