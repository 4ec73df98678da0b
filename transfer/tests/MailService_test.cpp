/*
 * Checks the step from stored mail settings to a test mail: SendTestMail() fills a mailer, sends
 * through it and turns the outcome into a text for the user. The mails go to an SmtpSink on the
 * local machine, whose records show the envelope, the login and the parsed message.
 * CheckMailSettings() is tested on its own by spoiling one complete set of settings in different
 * ways.
 */
#include "transfer/MailService.h"

#include "transfer/tests/SmtpSink.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::SmtpSink;

namespace {

// The three recipients carry different marks, none, # and *, and the sender is a bare name, so the
// address has to come from ReplyTo. Tests change single fields of this complete set.
TMailData testSettings(quint16 port)
{
    TMailData d;
    d.SMTP = QStringLiteral("127.0.0.1");
    d.Port = port;
    d.Username = QStringLiteral("alice");
    d.Password = QStringLiteral("secret");
    d.Sender = QStringLiteral("Backup Server");
    d.ReplyTo = QStringLiteral("me@example.org");
    d.Recipients = QStringLiteral("a@example.org,#b@example.org,*c@example.org");
    return d;
}

TEST(MailService, TestMailGoesToEveryAddressWhateverItsMark)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start({QStringLiteral("--auth"), QStringLiteral("--auth-clear")}));
    QTemporaryDir logDir;
    TmMailer mailer;
    mailer.ContentType = ctUtf8;
    // This file is left from a supposed earlier send. SendTestMail() has to drop it, which is why
    // the message below may have just one part.
    mailer.Attachments.AttachedFiles = {QStringLiteral("/left/over/by/an/earlier/send.log")};
    const TMailTestResult r =
        SendTestMail(mailer, testSettings(sink.port()), logDir.path() + u'/', QStringLiteral("Kelvane"), QStringLiteral("6.0.1.2"));
    ASSERT_TRUE(r.Ok) << r.Text.toStdString();
    EXPECT_EQ(r.Text, QStringLiteral("Mail notifications were sent to:\r\na@example.org,b@example.org,c@example.org"));
    ASSERT_EQ(sink.messageCount(), 1);
    EXPECT_EQ(sink.envelope(1).value("to").toArray().size(), 3);
    EXPECT_EQ(sink.envelope(1).value("from").toString(), QStringLiteral("me@example.org"));
    EXPECT_EQ(sink.record(), QStringLiteral("auth CRAM-MD5 alice ok clear\n"));
    const QJsonObject m = sink.parsed(1);
    EXPECT_TRUE(m.value("subject").toString().startsWith(QLatin1String("Kelvane: Mail delivery test on ")));
    EXPECT_EQ(m.value("from").toString(), QStringLiteral("Backup Server <me@example.org>"));
    EXPECT_EQ(m.value("sender").toString(), QStringLiteral("me@example.org"));
    EXPECT_EQ(m.value("reply-to").toString(), QStringLiteral("me@example.org"));
    // The header carries three places of the version, 6.0.1, while the body text shows the full
    // 6.0.1.2.
    EXPECT_EQ(m.value("user-agent").toString(), QStringLiteral("Kelvane - 64-bit (6.0.1)"));
    const QJsonArray parts = m.value("parts").toArray();
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts.at(0).toObject().value("text").toString(), QStringLiteral("This is a test mail from Kelvane (6.0.1.2)\r\n"));
    QFile log(logDir.filePath(QStringLiteral("KvSmtp.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("QUIT"));
}

// One refused recipient makes the result a failure although the message still reaches the other
// two. The sender is an address here, so it is used for the envelope in place of ReplyTo, and the
// program name becomes the display name.
TEST(MailService, FailedTestMailListsEachError)
{
    KV_REQUIRE_SMTP_SINK();
    SmtpSink sink;
    ASSERT_TRUE(sink.start({QStringLiteral("--refuse"), QStringLiteral("b@example.org")}));
    QTemporaryDir logDir;
    TmMailer mailer;
    mailer.ContinueOnFailedRecipient = true;
    TMailData d = testSettings(sink.port());
    d.Username.clear();
    d.Sender = QStringLiteral("backup@example.org");
    const TMailTestResult r = SendTestMail(mailer, d, logDir.path() + u'/', QStringLiteral("Kelvane"), QStringLiteral("6.0.0.0"));
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Text, QStringLiteral("Error during mail delivery (SMTP: 127.0.0.1:%1)\r\n - Could not deliver mail to b@example.org!")
                          .arg(sink.port()));
    ASSERT_EQ(sink.messageCount(), 1);
    EXPECT_EQ(sink.envelope(1).value("from").toString(), QStringLiteral("backup@example.org"));
    EXPECT_EQ(sink.parsed(1).value("from").toString(), QStringLiteral("Kelvane <backup@example.org>"));
}

// A password without a user name is an error, but leaving out both is accepted as a relay without
// login. Commas alone do not count as a recipient. An empty ReplyTo is accepted if Sender is
// itself an address; the default sender, a bare name, cannot stand in for it.
TEST(MailService, SettingsCheckNamesTheFirstMissingValue)
{
    struct Row {
        const char *name;
        std::function<void(TMailData &)> change;
        const char *message;
    } rows[] = {
        {"complete", [](TMailData &) {}, ""},
        {"no server", [](TMailData &d) { d.SMTP.clear(); }, "Please specify an SMTP server!"},
        {"no user", [](TMailData &d) { d.Username.clear(); }, "Please specify a user name!"},
        {"relay without login", [](TMailData &d) { d.Username.clear(); d.Password.clear(); }, ""},
        {"no recipient", [](TMailData &d) { d.Recipients = QStringLiteral(",,"); }, "Please specify at least one recipient!"},
        {"no reply address", [](TMailData &d) { d.ReplyTo.clear(); }, "Please specify a valid reply address!"},
        {"sender address", [](TMailData &d) { d.ReplyTo.clear(); d.Sender = QStringLiteral("b@x.org"); }, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TMailData d = testSettings(25);
        row.change(d);
        EXPECT_EQ(CheckMailSettings(d), QLatin1String(row.message));
    }
}

} // namespace
