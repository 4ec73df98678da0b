/*
 * Exercises the mail report of a backup run, from choosing recipients and expanding the subject to
 * delivery, attachments and logging. Two tests call the static rule functions directly with tables
 * of input and expected text. The others use a fixture that opens a real log in a temporary folder
 * and runs the report against it. Where delivery matters, a local SMTP sink accepts the mail, and
 * the test compares the parsed message with the log, the recorded window calls and the files on
 * disk. The log must be open before the report is built, and it has to be flushed before its file
 * is read back.
 */
#include "backup/run/MailReport.h"

#include "foundation/run/ScriptedRunUi.h"
#include "foundation/text/StringUtils.h"
#include "transfer/tests/SmtpSink.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::SmtpSink;

namespace {

// Records the progress the report gives the status window.
class ProgressUi : public TScriptedRunUi {
public:
    // Values are kept in call order, so the last one shows where the progress bar ended.
    QList<int> Progress;
    int Closed = 0;
    // Neither override forwards to the base class, so progress and closing are checked through
    // these fields and not through Calls().
    void SetStatusProgress(int AValue) override { Progress << AValue; }
    void CloseStatusWindow() override { ++Closed; }
};

// Returns the digest as lower-case hex text, the form in which the sink reports the hash of an
// attachment.
QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

class MailReportTest : public ::testing::Test {
protected:
    // The order matters: paths are set first, then both folders are created, then the log is
    // opened in them, and only then is the report built on the open log. A failed ASSERT here ends
    // the setup, and GoogleTest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_settings.LogDir = m_dir.filePath(QStringLiteral("logs/"));
        m_settings.DefaultLogName = m_settings.LogDir + QStringLiteral("Kelvex.log");
        m_settings.TempDir = m_dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(m_settings.LogDir);
        QDir().mkpath(m_settings.TempDir);
        m_log = std::make_unique<RunLog>(m_settings);
        ASSERT_EQ(m_log->OpenLogFile(3, QString(), true), 0);
        m_log->InitLog(QStringLiteral("Data backup"));
        // The umlaut and the sharp s become multi-byte sequences in UTF-8, so a later byte
        // comparison of the attached log would reveal a change of encoding.
        m_log->WriteToLog(1, QStringLiteral("  Grüße aus dem Log"));
        m_report = std::make_unique<TMailReport>(*m_log, m_ui);
        m_env.UserName = QStringLiteral("bob");
        m_env.ProgramSettings.OtherSettings.SMTPLog = true;
        m_mail.SMTP = QStringLiteral("127.0.0.1");
        m_mail.Sender = QStringLiteral("backup@example.org");
        m_mail.Recipients = QStringLiteral("admin@example.org");
        m_start = QDateTime(QDate(2026, 12, 12), QTime(21, 0));
        // The end lies 1:05:07 after the start, which agrees with the elapsed time that send()
        // passes as ready-made text.
        m_end = QDateTime(QDate(2026, 12, 12), QTime(22, 5, 7));
    }

    // Runs the full sequence of starting the mail, adding a body line and sending. The status
    // texts say OK whatever the error argument is, so a test that passes true checks the effect of
    // the flag alone, not of the wording.
    TMailReport::TOutcome send(TMailMode mm, bool error, TInteraction ia = iaQuiet)
    {
        m_report->InitMail(mm, m_start, QStringLiteral("Data backup"), QStringLiteral("Backup task: Daily"));
        m_report->AddToMail(mm, QStringLiteral("  Source: /home/bob"));
        return m_report->SendMail(mm, m_mail, m_start, m_end, QStringLiteral("/tasks/Daily.buj"), QStringLiteral("Backup on "),
                                  QStringLiteral("  Status: OK - Elapsed time: 1:05:07"), QStringLiteral("  Status: OK"),
                                  error, ia, m_env);
    }

    // Flushes first because the text is read from the file on disk, where lines still held in a
    // buffer would be missing.
    QString logText()
    {
        m_log->FlushLogFile(1);
        return QString::fromUtf8(kvtest::readFile(m_settings.DefaultLogName));
    }

    // Members are destroyed in reverse order, so the report goes before the window object and the
    // log it was built with, and the log goes before the folder that holds its files. Keep this
    // order when adding members.
    QTemporaryDir m_dir;
    RunLogSettings m_settings;
    std::unique_ptr<RunLog> m_log;
    ProgressUi m_ui;
    std::unique_ptr<TMailReport> m_report;
    TProgramEnvironment m_env;
    TMailData m_mail;
    QDateTime m_start, m_end;
};

TEST(MailReportRules, RecipientMarksAndUserName)
{
    struct Row {
        const char *recipients;
        bool error;
        const char *result;
    } rows[] = {
        {"a@x.org,#b@x.org", false, "a@x.org"},
        {"a@x.org,#b@x.org", true, "a@x.org,b@x.org"},
        {"*a@x.org", true, ""},
        {" a@x.org , ,*c@x.org,%USERNAME%@x.org", false, "a@x.org,bob@x.org"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.recipients);
        EXPECT_EQ(TMailReport::RunRecipients(QLatin1String(row.recipients), row.error, QStringLiteral("bob")),
                  QLatin1String(row.result));
    }
}

// Placeholder names match in any letter case, and the task name is the file name without folder
// and extension. From 03:04:05 to 04:05:06 on the next day is 24 hours plus 1:01:01, so the
// duration reads 25:01:01: hours run past 24 and are not split into days.
TEST(MailReportRules, SubjectPlaceholders)
{
    const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
    const QDateTime end(QDate(2026, 1, 3), QTime(4, 5, 6));
    struct Row {
        const char *subject;
        const char *result;
    } rows[] = {
        {"%taskname% %status%", "Daily OK"},
        {"%TaskName% by %username% on %COMPUTERNAME%/%computer%", "Daily by bob on pc/pc"},
        {"%start% - %end% (%duration%)", "2026-01-02 03:04 - 2026-01-03 04:05 (25:01:01)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.subject);
        EXPECT_EQ(TMailReport::ExpandSubject(QLatin1String(row.subject), QStringLiteral("/t/Daily.buj"), QStringLiteral("bob"),
                                             QStringLiteral("pc"), start, end, QStringLiteral("OK")),
                  QLatin1String(row.result));
    }
}

// Even when no mail is due, SendMail has to end the temporary log copy. TempProt drops to false,
// and a line written afterwards must not reach the copy.
TEST_F(MailReportTest, OnlyOnErrorsSendsNothingForACleanRunButClosesTheCopy)
{
    ASSERT_TRUE(m_log->TempProt);
    EXPECT_EQ(send(mmError, false), TMailReport::TOutcome::NotDue);
    EXPECT_FALSE(m_log->TempProt);
    m_log->WriteToLog(1, QStringLiteral("  after the report"));
    EXPECT_FALSE(kvtest::readFile(m_log->TempLogName).contains("after the report"));
}

// With error false the * address is dropped and so is the # address, which leaves an empty list.
// The outcome is settled before any delivery, so this test needs no sink.
TEST_F(MailReportTest, OnlyUnmarkedOrHalfMarkedRecipientsLeftOutLogsNoRecipients)
{
    m_mail.Recipients = QStringLiteral("*a@x.org,#b@x.org");
    EXPECT_EQ(send(mmAlways, false), TMailReport::TOutcome::NoRecipients);
    EXPECT_TRUE(logText().contains(QLatin1String("  *** No recipients specified to receive a mail after backup without errors")));
}

TEST_F(MailReportTest, ReportWithThePlainLogAttachedAndProgress)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    m_mail.Port = sink.port();
    m_mail.LogMode = mmAlways;
    m_mail.Recipients = QStringLiteral("admin@example.org,#oncall@example.org,*never@example.org");
    // Read before sending, as the attachment must match the copy as it stood at this point,
    // without the lines that the sending itself writes to the log.
    const QByteArray copy = kvtest::readFile(m_log->TempLogName);
    // The error flag brings in the # recipient, and iaPrompt is the interaction under which the
    // status window is expected.
    ASSERT_EQ(send(mmAlways, true, iaPrompt), TMailReport::TOutcome::Sent);
    ASSERT_EQ(sink.messageCount(), 1);
    EXPECT_EQ(sink.envelope(1).value("to").toArray().toVariantList(),
              QVariantList({QStringLiteral("admin@example.org"), QStringLiteral("oncall@example.org")}));
    const QJsonObject m = sink.parsed(1);
    // The date follows the short format of the current locale, so the expected text is built the
    // same way and the test does not depend on the machine's language.
    EXPECT_EQ(m.value("subject").toString(),
              QStringLiteral("Kelvane: Backup on ") + QLocale().toString(m_start.date(), QLocale::ShortFormat)
                  + QStringLiteral(" 21:00:00"));
    EXPECT_EQ(m.value("x-priority").toString(), QStringLiteral("2 (High)"));
    EXPECT_EQ(m.value("from").toString(), QStringLiteral("Kelvane <backup@example.org>"));
    const QJsonArray parts = m.value("parts").toArray();
    ASSERT_EQ(parts.size(), 2);
    const QStringList body = parts.at(0).toObject().value("text").toString().split(QStringLiteral("\r\n"));
    // Guards the indexed access below, since QStringList::at() must not be called with an index
    // past the end.
    ASSERT_GE(body.size(), 4);
    EXPECT_EQ(body.at(0), QStringLiteral("Kelvane - 64-bit (6.0.0.0) - Data backup"));
    // Only the two ends of the line are compared, which leaves the format of the start time
    // between them open.
    EXPECT_TRUE(body.at(1).startsWith(QLatin1String("  ==> Start: ")) && body.at(1).endsWith(QLatin1String(" - Backup task: Daily")));
    EXPECT_EQ(body.at(2), QStringLiteral("  Source: /home/bob"));
    EXPECT_EQ(body.at(3), QStringLiteral("  Status: OK - Elapsed time: 1:05:07"));
    const QJsonObject log = parts.at(1).toObject();
    EXPECT_EQ(log.value("type").toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(log.value("charset").toString(), QStringLiteral("utf-8"));
    EXPECT_EQ(log.value("filename").toString(), QFileInfo(m_log->TempLogName).fileName());
    EXPECT_EQ(log.value("sha256").toString().toLatin1(), sha256(copy));

    EXPECT_TRUE(m_ui.Calls().contains(QStringLiteral("StatusWindow: Kelvane | Sending mail"))) << m_ui.Calls().join(u'\n').toStdString();
    ASSERT_FALSE(m_ui.Progress.isEmpty());
    EXPECT_EQ(m_ui.Progress.last(), 100);
    EXPECT_EQ(m_ui.Closed, 1);
    const QString text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("  ==> Preparing mail delivery (Mode: 5 - SMTP: 127.0.0.1:%1 - Security: No) with attached log")
                                  .arg(sink.port())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("  ==> Mail notifications were sent to: admin@example.org,oncall@example.org")));
    // This protocol file is expected because SetUp switched SMTPLog on.
    EXPECT_TRUE(QFile::exists(m_settings.LogDir + QStringLiteral("KvSmtp.log")));
    // Nothing of the send is left in the temporary folder.
    EXPECT_EQ(QDir(m_settings.TempDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList({QFileInfo(m_log->TempLogName).fileName()}));
}

// Sends the same log twice through one report, first as a plain zip and then as an encrypted one,
// and opens each result with an independent tool.
TEST_F(MailReportTest, ZippedLogOpensWithAndWithoutPassword)
{
    KV_REQUIRE_SMTP_SINK();
    const QString sevenZip = kvtest::haveTool(QStringLiteral("7zz")) ? QStringLiteral("7zz") : QStringLiteral("7z");
    if (!kvtest::haveTool(QStringLiteral("unzip")) || !kvtest::haveTool(sevenZip))
        KV_SKIP_WITHOUT_PEER("unzip or 7zz missing");
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    m_mail.Port = sink.port();
    // The log is attached only for runs with errors in this mode, which is why the loop sends with
    // error set to true.
    m_mail.LogMode = mmError;
    m_mail.Subject = QStringLiteral("%taskname% %status%");
    const QByteArray copy = kvtest::readFile(m_log->TempLogName);
    struct Row {
        TZipMode mode;
        QByteArray key;
    } rows[] = {{zmYes, {}}, {zmEncrypt, "zip-secret"}};
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.mode));
        m_mail.ZipMode = row.mode;
        m_mail.CryptKey = row.key;
        ASSERT_EQ(send(mmAlways, true), TMailReport::TOutcome::Sent);
        // The sink counts messages from 1, so n is raised before use and then also numbers the
        // saved file.
        const QJsonObject m = sink.parsed(++n);
        EXPECT_EQ(m.value("subject").toString(), QStringLiteral("Daily OK"));
        const QJsonArray parts = m.value("parts").toArray();
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts.at(1).toObject().value("type").toString(), QStringLiteral("application/zip"));
        const QString zipName = parts.at(1).toObject().value("filename").toString();
        // completeBaseName() removes only the last suffix, so a name such as a.b.log would give
        // a.b.zip.
        EXPECT_EQ(zipName, QFileInfo(m_log->TempLogName).completeBaseName() + QStringLiteral(".zip"));
        // The attachment as the recipient saves it.
        const QString saved = m_dir.filePath(QStringLiteral("saved%1.zip").arg(n));
        // The script takes the first part that has a file name, undoes its transfer encoding and
        // writes the raw bytes to the path given as second argument.
        const kvtest::ToolResult extract = kvtest::runTool(
            SmtpSink::python(),
            {QStringLiteral("-c"),
             QStringLiteral("import email,email.policy,sys;m=email.message_from_bytes(open(sys.argv[1],'rb').read(),policy=email.policy.default);"
                            "p=[x for x in m.walk() if x.get_filename()][0];open(sys.argv[2],'wb').write(p.get_payload(decode=True))"),
             sink.messageFile(n), saved});
        ASSERT_EQ(extract.exitCode, 0) << extract.err.toStdString();
        if (row.key.isEmpty()) {
            const kvtest::ToolResult t = kvtest::runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), saved});
            EXPECT_EQ(t.exitCode, 0) << t.out.toStdString();
            const kvtest::ToolResult p = kvtest::runTool(QStringLiteral("unzip"), {QStringLiteral("-p"), saved});
            EXPECT_EQ(p.out, copy);
        } else {
            const kvtest::ToolResult t = kvtest::runTool(sevenZip, {QStringLiteral("t"), QStringLiteral("-pzip-secret"), saved});
            EXPECT_EQ(t.exitCode, 0) << t.out.toStdString();
            // The wrong password must fail as well, because an archive that was not encrypted
            // would pass the first check with any password.
            const kvtest::ToolResult wrong = kvtest::runTool(sevenZip, {QStringLiteral("t"), QStringLiteral("-pwrong"), saved});
            EXPECT_NE(wrong.exitCode, 0);
        }
        EXPECT_TRUE(logText().contains(QLatin1String("with attached log (zip)")));
    }
    EXPECT_EQ(QDir(m_settings.TempDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(), 1);
}

TEST_F(MailReportTest, FurtherAttachmentsFromTheListThatExist)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    m_mail.Port = sink.port();
    // The comma, blanks and quotes in this name would break a simple split at commas, so the name
    // has to survive the quoting of the list and of the mail header.
    const QString odd = m_dir.filePath(QStringLiteral("a, b \"c\".txt"));
    kvtest::writeFile(odd, "odd name\r\n");
    m_mail.Attachments = ListToCommaText({odd, m_dir.filePath(QStringLiteral("missing.txt"))});
    ASSERT_EQ(send(mmAlways, false), TMailReport::TOutcome::Sent);
    const QJsonArray parts = sink.parsed(1).value("parts").toArray();
    // One part is the body and the other the existing file, so the missing file is skipped without
    // making the delivery fail.
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts.at(1).toObject().value("filename").toString(), QStringLiteral("a, b \"c\".txt"));
}

// One refused recipient makes the outcome Failed even though the message still reaches the other
// one, hence a message count of 1. The same heading is then expected in the log, in FailureText()
// and in the error window.
TEST_F(MailReportTest, FailedDeliveryIsLoggedWithEachReason)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start({QStringLiteral("--refuse"), QStringLiteral("gone@example.org")}));
    m_mail.Port = sink.port();
    m_mail.Recipients = QStringLiteral("gone@example.org,admin@example.org");
    EXPECT_EQ(send(mmAlways, false, iaErrorPrompt), TMailReport::TOutcome::Failed);
    EXPECT_EQ(sink.messageCount(), 1);
    QString text = logText();
    const QString heading = QStringLiteral("Error during mail delivery (SMTP: 127.0.0.1:%1)").arg(sink.port());
    EXPECT_TRUE(text.contains(QStringLiteral("  *** ") + heading)) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("      - Could not deliver mail to gone@example.org!"))) << text.toStdString();
    // The one line of a run without a window names the reasons too.
    EXPECT_EQ(m_report->FailureText(), heading + QStringLiteral(": Could not deliver mail to gone@example.org!"));
    EXPECT_TRUE(m_ui.Calls().contains(QStringLiteral("Error: ") + heading)) << m_ui.Calls().join(u'\n').toStdString();

    // With the sink stopped nothing listens on the port any more, so the connection itself fails.
    // A fresh report with its own window object shows that iaQuietError makes no window calls,
    // while the reason still goes to the shared log.
    sink.stop();
    ProgressUi quietUi;
    TMailReport quietReport(*m_log, quietUi);
    EXPECT_EQ(quietReport.SendMail(mmAlways, m_mail, m_start, m_end, QString(), QStringLiteral("Backup on "), QString(),
                                   QString(), true, iaQuietError, m_env),
              TMailReport::TOutcome::Failed);
    EXPECT_TRUE(quietUi.Calls().isEmpty()) << quietUi.Calls().join(u'\n').toStdString();
    text = logText();
    EXPECT_TRUE(text.contains(QStringLiteral("refused"))) << text.toStdString();
}

} // namespace
