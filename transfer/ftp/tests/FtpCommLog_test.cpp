/*
 * Checks the FTP command log in two stages: first the masking of single command lines as plain
 * text, then a log file that is switched on, off and on again in a temporary folder. The second
 * test reads the file back and compares it piece by piece, so it depends on the exact header,
 * entry prefixes and line ends.
 */
#include "transfer/ftp/FtpCommLog.h"

#include "testsupport/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

TEST(FtpCommLog, MasksOnlyCredentials)
{
    // Masking goes by the command word in any letter case, so "pass" comes out as "PASS" while a
    // file name containing PASS stays readable. Masked rows carry no <EOL> mark.
    const struct {
        const char *sent;
        const char *logged;
    } rows[] = {
        {"PASS s3cret\r\n", "PASS xxxxxx"},
        {"pass s3cret\r\n", "PASS xxxxxx"},
        {"ACCT acc\r\n", "ACCT xxxxxx"},
        {"AUTH TLS\r\n", "AUTH xxxxxx"},
        {"USER alice\r\n", "USER alice<EOL>"},
        {"STOR USER-PASSWORDS.txt\r\n", "STOR USER-PASSWORDS.txt<EOL>"},
        {"CWD a\rb\nc\r\n", "CWD a<CR>b<LF>c<EOL>"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.sent);
        EXPECT_EQ(FtpCommLog::maskedCommand(r.sent), QByteArray(r.logged));
    }
}

TEST(FtpCommLog, WritesLinesOnlyWhileActive)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("KvFtp.log"));
    FtpCommLog log;
    log.setFileName(name);
    log.status(QStringLiteral("before"));
    ASSERT_TRUE(log.setActive(true));
    log.sent("USER alice\r\n");
    log.sent("PASS secret\r\n");
    log.received("230 Login successful.\r\n");
    log.error(QStringLiteral("Reported error: x"));
    log.setActive(false);
    log.status(QStringLiteral("after"));

    const QByteArray text = kvtest::readFile(name);
    EXPECT_TRUE(text.startsWith("\r\n" + QByteArray(46, '=') + "\r\n"));
    EXPECT_FALSE(text.contains("before"));
    EXPECT_FALSE(text.contains("after"));
    EXPECT_FALSE(text.contains("secret"));
    // Splitting at LF leaves a CR on each piece. The header fills pieces 0 (its leading empty
    // line) and 1 (the 46 equals signs), so the first entry is piece 2.
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_TRUE(lines[2].startsWith("Sent ")) << lines[2].constData();
    EXPECT_TRUE(lines[2].endsWith(": USER alice<EOL>\r"));
    EXPECT_TRUE(lines[3].endsWith(": PASS xxxxxx\r"));
    EXPECT_TRUE(lines[4].startsWith("Recv "));
    EXPECT_TRUE(lines[4].endsWith(": 230 Login successful.<EOL>\r"));
    EXPECT_TRUE(lines[5].startsWith("Stat "));
    EXPECT_TRUE(lines[5].endsWith(": *** Reported error: x\r"));

    // Switching on again appends.
    ASSERT_TRUE(log.setActive(true));
    log.status(QStringLiteral("again"));
    log.setActive(false);
    EXPECT_TRUE(kvtest::readFile(name).startsWith(text));
}
