/*
 * Sends real mails from a TmMailer to an SmtpSink on the local machine and compares what arrived
 * with what was put in. The fixture prepares a complete mailer; a test then starts a sink, sets
 * the port, sends, and looks at three places: the mailer's error and warning lists, the sink's
 * records, and the communication log on disk. The mailer is often used for several sends in one
 * test, so the tests also show what a send resets and what it keeps. The last tests check the MIME
 * helpers without a server.
 */
#include "transfer/Mailer.h"

#include "transfer/MimeMessage.h"
#include "transfer/SmtpLog.h"
#include "transfer/net/KnownServers.h"
#include "transfer/net/TcpSocket.h"
#include "transfer/tests/SmtpSink.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::SmtpSink;

namespace {

// Gives the digest as lowercase hex, the form in which the sink reports the digest of a decoded
// part. Large binary attachments are compared this way, without their bytes passing through JSON.
QString sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Joins the entries as type number, colon and message, for instance "1:" followed by the text of a
// server error. An empty list gives an empty string, so a test can compare the whole outcome of a
// send with one expected text.
QString errorsText(const TmMailer &m)
{
    QStringList lines;
    for (const TSendError &e : m.ErrorList())
        lines << QStringLiteral("%1:%2").arg(int(e.ErrType)).arg(e.ErrMsg);
    return lines.join(QStringLiteral(" | "));
}

// GoogleTest builds a new object for each test, so errors, log and settings do not leak from one
// test into the next. Members are destroyed in reverse order: the mailer goes first, then the
// sink, and the folder that holds their files last. Keep m_dir in front when adding members.
class MailerTest : public ::testing::Test {
protected:
    // Sets what a plain mail needs except the port, which is not known before a sink runs. A test
    // must therefore call startSink() or set m_mailer.Port itself before send(). The log and the
    // list of known servers live in the temporary folder, so nothing outside it is read or changed
    // for them. A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        KV_REQUIRE_SMTP_SINK();
        ASSERT_TRUE(m_dir.isValid());
        m_mailer.Host = QStringLiteral("127.0.0.1");
        m_mailer.From = {QStringLiteral("Kelvane"), QStringLiteral("backup@example.org")};
        m_mailer.Recipients = ParseMailAddresses(QStringLiteral("admin@example.org"));
        m_mailer.Subject = QStringLiteral("Report");
        m_mailer.ContentType = ctUtf8;
        m_mailer.AddToBody(QStringLiteral("Backup OK"));
        m_mailer.SetLogname(path(QStringLiteral("KvSmtp.log")));
        m_mailer.KnownServersFile = path(QStringLiteral("KnownSmtpServers.txt"));
        m_mailer.TempDir = m_dir.path();
    }

    // The port can be read after the sink has started, not before, hence the order. The result is
    // returned instead of being asserted here, because an ASSERT in a helper would leave just the
    // helper and let the test carry on; callers wrap the call in ASSERT_TRUE.
    bool startSink(const QStringList &options = {})
    {
        if (!m_sink.start(options))
            return false;
        m_mailer.Port = m_sink.port();
        return true;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Logging is on just for the duration of one send and is off again before the caller reads the
    // file. The result is kept in a variable, so a failed send switches the log off as well.
    bool send()
    {
        m_mailer.SetWriteLogFile(true);
        const bool ok = m_mailer.Send();
        m_mailer.SetWriteLogFile(false);
        return ok;
    }

    // Latin-1 turns each byte into one character, so no byte can be lost in decoding. A log that
    // cannot be opened reads as an empty string; a test that looks for the absence of a text
    // should therefore also look for one that must be there, as the authentication test does with
    // its mask.
    QString smtpLog() const
    {
        QFile f(path(QStringLiteral("KvSmtp.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    SmtpSink m_sink;
    TmMailer m_mailer;
};

TEST_F(MailerTest, PlainMessageWithEveryKindOfPartArrivesIntactAndEncoded)
{
    ASSERT_TRUE(startSink());
    const QByteArray binary = kvtest::randomBytes(300000, 5);
    // A Unix log: LF line ends, UTF-8 with a byte-order mark, one line far beyond 998 octets.
    const QByteArray log = "\xEF\xBB\xBF" "Sicherung gestartet: Größe\n" + QByteArray(3000, 'x') + "\nEnde\n";
    // A line that starts with a dot would be damaged if the sender did not double the dot for
    // SMTP, and the missing last line end must not be added to the file. The digest below would
    // show either change.
    const QByteArray plain = "line one\r\n.leading dot\r\nlast line without end";
    kvtest::writeFile(path(QStringLiteral("data.bin")), binary);
    kvtest::writeFile(path(QStringLiteral("KV 26-12-12 21-00-00.log")), log);
    kvtest::writeFile(path(QStringLiteral("notes.txt")), plain);
    kvtest::writeFile(path(QStringLiteral("report.pdf")), binary.left(1000));
    kvtest::writeFile(path(QStringLiteral("log.zip")), binary.left(777));
    kvtest::writeFile(path(QStringLiteral("Grüße, Ärger.bin")), binary.left(123));

    m_mailer.Subject = QStringLiteral("Daily OK – Sicherung erfolgreich ✓ with a rather long subject that needs several encoded words");
    m_mailer.ClearBody();
    m_mailer.AddToBody(QStringLiteral("Kelvane - 64-bit (6.0.0.0) - Data backup"));
    m_mailer.AddToBody(QStringLiteral("  ==> Größe: 12 MB"));
    m_mailer.AddToBody(QStringLiteral(".a line that starts with a dot"));
    // This line is longer than the 998 characters that a mail line may have, so the body has to be
    // encoded with soft breaks and still come back as one line.
    m_mailer.AddToBody(QString(2000, u'y'));
    m_mailer.CCList = ParseMailAddresses(QStringLiteral("\"Doe, Jane\" <jane@example.org>"));
    m_mailer.BCCList = ParseMailAddresses(QStringLiteral("hidden@example.org"));
    m_mailer.From = {QStringLiteral("Jörg's Server"), QStringLiteral("backup@example.org")};
    m_mailer.Priority = mpHigh;
    m_mailer.AddExtraHeader(QStringLiteral("User-Agent"), QStringLiteral("Kelvane - 64-bit (6.0.0)"));
    m_mailer.AddExtraHeader(QStringLiteral("Sender"), QStringLiteral("backup@example.org"));
    m_mailer.AddExtraHeader(QStringLiteral("Reply-To"), QStringLiteral("admin@example.org"));
    // An entry may name its type after a bar: a full MIME type with charset, or the short form
    // zip, which becomes application/zip. Without it the type follows from the file name, as for
    // .txt and .pdf, and .bin ends as application/octet-stream. The last name holds a comma and
    // umlauts, and must neither be split nor lose its letters.
    m_mailer.Attachments.AttachedFiles = {
        path(QStringLiteral("data.bin")),
        path(QStringLiteral("KV 26-12-12 21-00-00.log")) + QStringLiteral("|text/plain; charset=utf-8"),
        path(QStringLiteral("notes.txt")),
        path(QStringLiteral("report.pdf")),
        path(QStringLiteral("log.zip")) + QStringLiteral("|zip"),
        path(QStringLiteral("Grüße, Ärger.bin")),
    };
    ASSERT_TRUE(send()) << errorsText(m_mailer).toStdString();
    ASSERT_EQ(m_sink.messageCount(), 1);

    const QJsonObject envelope = m_sink.envelope(1);
    EXPECT_EQ(envelope.value("from").toString(), QStringLiteral("backup@example.org"));
    // The envelope lists To, CC and BCC recipients in this order. The hidden one may appear here
    // alone; the check for the bcc header below makes sure that the message itself does not give
    // it away.
    EXPECT_EQ(envelope.value("to").toArray().toVariantList(),
              QVariantList({QStringLiteral("admin@example.org"), QStringLiteral("jane@example.org"),
                            QStringLiteral("hidden@example.org")}));
    EXPECT_FALSE(envelope.value("tls").toBool());
    EXPECT_EQ(envelope.value("helo").toString(), QSysInfo::machineHostName());

    const QJsonObject m = m_sink.parsed(1);
    EXPECT_TRUE(m.value("defects").toArray().isEmpty()) << QJsonDocument(m).toJson().toStdString();
    EXPECT_EQ(m.value("subject").toString(), m_mailer.Subject);
    EXPECT_TRUE(m.value("rawsubject").toString().startsWith(QLatin1String("Subject: =?UTF-8?B?")));
    EXPECT_EQ(m.value("from").toString(), QStringLiteral("Jörg's Server <backup@example.org>"));
    EXPECT_EQ(m.value("cc").toString(), QStringLiteral("\"Doe, Jane\" <jane@example.org>"));
    EXPECT_FALSE(m.value("bcc").toBool());
    EXPECT_EQ(m.value("x-priority").toString(), QStringLiteral("2 (High)"));
    EXPECT_EQ(m.value("user-agent").toString(), QStringLiteral("Kelvane - 64-bit (6.0.0)"));
    EXPECT_EQ(m.value("sender").toString(), QStringLiteral("backup@example.org"));
    EXPECT_EQ(m.value("reply-to").toString(), QStringLiteral("admin@example.org"));
    EXPECT_EQ(m.value("type").toString(), QStringLiteral("multipart/mixed"));
    // Nothing a server could refuse: 7-bit, short lines, no bare line feeds.
    EXPECT_FALSE(m.value("eightbit").toBool());
    EXPECT_LE(m.value("maxline").toInt(), 998);
    EXPECT_FALSE(m.value("barelf").toBool());

    const QJsonArray parts = m.value("parts").toArray();
    // One part for the body and six for the attachments.
    ASSERT_EQ(parts.size(), 7);
    const QJsonObject body = parts.at(0).toObject();
    EXPECT_EQ(body.value("type").toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(body.value("charset").toString(), QStringLiteral("utf-8"));
    EXPECT_EQ(body.value("cte").toString(), QStringLiteral("quoted-printable"));
    EXPECT_EQ(body.value("text").toString(), m_mailer.Body.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    struct Row {
        const char *type;
        QByteArray data;
        QString fileName;
    } rows[] = {
        {"application/octet-stream", binary, QStringLiteral("data.bin")},
        {"text/plain", log, QStringLiteral("KV 26-12-12 21-00-00.log")},
        {"text/plain", plain, QStringLiteral("notes.txt")},
        {"application/pdf", binary.left(1000), QStringLiteral("report.pdf")},
        {"application/zip", binary.left(777), QStringLiteral("log.zip")},
        {"application/octet-stream", binary.left(123), QStringLiteral("Grüße, Ärger.bin")},
    };
    // Part 0 is the body, so the attachment in row i is part i + 1.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(rows[i].fileName.toStdString());
        const QJsonObject part = parts.at(i + 1).toObject();
        EXPECT_EQ(part.value("type").toString(), QLatin1String(rows[i].type));
        EXPECT_EQ(part.value("filename").toString(), rows[i].fileName);
        EXPECT_EQ(part.value("sha256").toString(), sha256Of(rows[i].data));
    }
    // Part 2 is the Unix log: its bare line feeds, long line and non-ASCII bytes rule out plain
    // transfer, so it goes as base64 and keeps its bytes. Part 3 is the text file with proper line
    // ends, short lines and ASCII characters, which may go as it is.
    EXPECT_EQ(parts.at(2).toObject().value("charset").toString(), QStringLiteral("utf-8"));
    EXPECT_EQ(parts.at(2).toObject().value("cte").toString(), QStringLiteral("base64"));
    EXPECT_EQ(parts.at(3).toObject().value("cte").toString(), QStringLiteral("7bit"));
}

// A message with one kind of text is sent as a single part, and with both kinds as
// multipart/alternative with the plain text first. ctAscii and ctHtml are labelled iso-8859-1, so
// the umlauts must really be written in that charset: finding the word again after decoding proves
// that label and bytes agree.
TEST_F(MailerTest, BodyKindsGiveTheirParts)
{
    ASSERT_TRUE(startSink());
    struct Row {
        const char *name;
        TContentType type;
        QStringList body;
        QStringList html;
        const char *messageType;
        QStringList partTypes;
        QStringList charsets;
    } rows[] = {
        {"utf-8", ctUtf8, {QStringLiteral("Größe")}, {}, "text/plain", {QStringLiteral("text/plain")}, {QStringLiteral("utf-8")}},
        {"ascii", ctAscii, {QStringLiteral("Größe")}, {}, "text/plain", {QStringLiteral("text/plain")}, {QStringLiteral("iso-8859-1")}},
        {"html only", ctHtml, {}, {QStringLiteral("<p>Größe</p>")}, "text/html", {QStringLiteral("text/html")}, {QStringLiteral("iso-8859-1")}},
        {"html and text", ctHtml, {QStringLiteral("Größe")}, {QStringLiteral("<p>Größe</p>")}, "multipart/alternative",
         {QStringLiteral("text/plain"), QStringLiteral("text/html")}, {QStringLiteral("iso-8859-1"), QStringLiteral("iso-8859-1")}},
    };
    // The same sink collects the messages of the whole loop and numbers them from 1, so the
    // counter goes up before it is used.
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m_mailer.ContentType = row.type;
        m_mailer.Body = row.body;
        m_mailer.HTMLBody = row.html;
        ASSERT_TRUE(send()) << errorsText(m_mailer).toStdString();
        const QJsonObject m = m_sink.parsed(++n);
        EXPECT_EQ(m.value("type").toString(), QLatin1String(row.messageType));
        const QJsonArray parts = m.value("parts").toArray();
        ASSERT_EQ(parts.size(), row.partTypes.size());
        for (int i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts.at(i).toObject().value("type").toString(), row.partTypes.at(i));
            EXPECT_EQ(parts.at(i).toObject().value("charset").toString(), row.charsets.at(i));
            EXPECT_TRUE(parts.at(i).toObject().value("text").toString().contains(QStringLiteral("Größe")));
        }
    }
}

// With stExplicit a mail still goes out in clear when the server has no STARTTLS, while stRequired
// and stImplicit fail without delivering anything. The tls column matters for delivered rows only;
// failed rows are judged by their error text. Each row needs its own sink because the options are
// given at start. The mailer is shared, so finding exactly one error in a failing row also shows
// that the list starts anew with each send.
TEST_F(MailerTest, TlsModesReachTheServerEncryptedOrSayWhyNot)
{
    struct Row {
        const char *name;
        QStringList sink;
        TSecTransfer mode;
        bool delivered;
        bool tls;
        const char *error;
    } rows[] = {
        {"STARTTLS offered, if available", {QStringLiteral("--tls")}, stExplicit, true, true, ""},
        {"STARTTLS required by both", {QStringLiteral("--tls"), QStringLiteral("--require-starttls")}, stRequired, true, true, ""},
        {"implicit", {QStringLiteral("--tls"), QStringLiteral("--implicit")}, stImplicit, true, true, ""},
        {"no STARTTLS, if available", {}, stExplicit, true, false, ""},
        {"TLS offered, none asked", {QStringLiteral("--tls")}, stNone, true, false, ""},
        {"no STARTTLS, required", {}, stRequired, false, false, "does not offer STARTTLS"},
        {"implicit against plain", {}, stImplicit, false, false, "TLS handshake with 127.0.0.1"},
    };
    // The sink's certificate is self-signed and would otherwise be refused before the modes could
    // be compared.
    m_mailer.AcceptUnverifiedCertificate = true;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SmtpSink sink;
        ASSERT_TRUE(sink.start(row.sink));
        m_mailer.Port = sink.port();
        m_mailer.SetSecureTransfer(row.mode);
        EXPECT_EQ(send(), row.delivered) << errorsText(m_mailer).toStdString();
        EXPECT_EQ(sink.messageCount(), row.delivered ? 1 : 0);
        if (row.delivered) {
            EXPECT_EQ(sink.envelope(1).value("tls").toBool(), row.tls);
        } else {
            ASSERT_EQ(m_mailer.ErrorList().size(), 1);
            EXPECT_EQ(m_mailer.ErrorList().at(0).ErrType, seSmtp);
            EXPECT_TRUE(m_mailer.ErrorList().at(0).ErrMsg.contains(QLatin1String(row.error))) << errorsText(m_mailer).toStdString();
        }
    }
}

// The first send has to stop after the handshake and before the login: an empty sink record means
// that user and password were never offered to the unverified server. The second send uses the
// same sink with the setting switched on. It succeeds, leaves a note in the log and stores the
// fingerprint under host and port. Looking for a colon in the stored value keeps the test
// independent of the certificate's actual digest.
TEST_F(MailerTest, SelfSignedCertificateIsRefusedUnlessTheSettingAcceptsIt)
{
    ASSERT_TRUE(startSink({QStringLiteral("--tls"), QStringLiteral("--auth")}));
    m_mailer.SetSecureTransfer(stRequired);
    m_mailer.UserId = QStringLiteral("alice");
    m_mailer.Password = QStringLiteral("secret");
    EXPECT_FALSE(send());
    ASSERT_EQ(m_mailer.ErrorList().size(), 1);
    EXPECT_TRUE(m_mailer.ErrorList().at(0).ErrMsg.contains(QLatin1String("self-signed certificate"))) << errorsText(m_mailer).toStdString();
    EXPECT_EQ(m_sink.messageCount(), 0);
    EXPECT_TRUE(m_sink.record().isEmpty()) << m_sink.record().toStdString();

    m_mailer.AcceptUnverifiedCertificate = true;
    EXPECT_TRUE(send()) << errorsText(m_mailer).toStdString();
    EXPECT_EQ(m_sink.messageCount(), 1);
    EXPECT_TRUE(smtpLog().contains(QLatin1String("is not verified (self-signed certificate); accepted by the program "
                                                 "setting, its SHA-256 fingerprint is now recorded")))
        << smtpLog().toStdString();
    EXPECT_TRUE(kv::net::knownFingerprint(m_mailer.KnownServersFile, m_mailer.Host, quint16(m_mailer.Port)).contains(u':'));
}

// The order of preference depends on the connection: CRAM-MD5 comes first in clear and LOGIN first
// under TLS, where the channel already hides the password. The --exclude lists remove the
// preferred mechanisms to reach the next choice. The sink's record names the mechanism, the user,
// the result and whether the line was encrypted, so one string comparison covers them.
TEST_F(MailerTest, AuthenticationPicksTheMechanismAndMasksItInTheLog)
{
    struct Row {
        const char *name;
        QStringList sink;
        TSecTransfer mode;
        const char *record;
    } rows[] = {
        // In clear the password itself goes only when nothing better is offered.
        {"clear: CRAM first", {QStringLiteral("--auth"), QStringLiteral("--auth-clear")}, stNone, "auth CRAM-MD5 alice ok clear\n"},
        {"clear without CRAM: LOGIN", {QStringLiteral("--auth"), QStringLiteral("--auth-clear"), QStringLiteral("--exclude"), QStringLiteral("CRAM-MD5")},
         stNone, "auth LOGIN alice ok clear\n"},
        {"TLS: LOGIN first", {QStringLiteral("--tls"), QStringLiteral("--auth")}, stRequired, "auth LOGIN alice ok tls\n"},
        {"TLS: PLAIN", {QStringLiteral("--tls"), QStringLiteral("--auth"), QStringLiteral("--exclude"), QStringLiteral("LOGIN,CRAM-MD5")},
         stExplicit, "auth PLAIN alice ok tls\n"},
        {"implicit: CRAM-MD5 alone", {QStringLiteral("--tls"), QStringLiteral("--implicit"), QStringLiteral("--auth"), QStringLiteral("--exclude"), QStringLiteral("LOGIN,PLAIN")},
         stImplicit, "auth CRAM-MD5 alice ok tls\n"},
    };
    m_mailer.AcceptUnverifiedCertificate = true;
    m_mailer.UserId = QStringLiteral("alice");
    m_mailer.Password = QStringLiteral("secret");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Removing the old log makes sure that the mask found below belongs to this row's session
        // and not to an earlier one.
        QFile::remove(path(QStringLiteral("KvSmtp.log")));
        SmtpSink sink;
        ASSERT_TRUE(sink.start(row.sink));
        m_mailer.Port = sink.port();
        m_mailer.SetSecureTransfer(row.mode);
        EXPECT_TRUE(send()) << errorsText(m_mailer).toStdString();
        EXPECT_EQ(sink.record(), QLatin1String(row.record));
        EXPECT_EQ(sink.messageCount(), 1);
        const QString log = smtpLog();
        EXPECT_TRUE(log.contains(QLatin1String("xxxxxx"))) << log.toStdString();
        // The password is searched for as it is and in base64, the user name in base64, and last
        // the combined answer of the PLAIN mechanism. That one begins with a zero byte, so its
        // length must be given: 1 + 5 + 1 + 6 = 13. Without the number the array would end at the
        // first zero and be empty.
        for (const QByteArray &secret : {QByteArray("secret"), QByteArray("secret").toBase64(), QByteArray("alice").toBase64(),
                                         QByteArray("\0alice\0secret", 13).toBase64()})
            EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret.toStdString() << "\n" << log.toStdString();
    }
}

// The sink has seen the login attempt and noted it as failed, which separates this case from those
// where no login was tried. The user gets the fixed text, and the send ends before any message is
// handed over.
TEST_F(MailerTest, RefusedLoginIsAuthenticationFailedAndNothingIsSent)
{
    ASSERT_TRUE(startSink({QStringLiteral("--auth"), QStringLiteral("--auth-clear")}));
    m_mailer.UserId = QStringLiteral("alice");
    m_mailer.Password = QStringLiteral("wrong");
    EXPECT_FALSE(send());
    ASSERT_EQ(m_mailer.ErrorList().size(), 1);
    EXPECT_EQ(m_mailer.ErrorList().at(0).ErrType, seSmtp);
    EXPECT_EQ(m_mailer.ErrorList().at(0).ErrMsg, QStringLiteral("Authentication Failed"));
    EXPECT_EQ(m_sink.messageCount(), 0);
    EXPECT_TRUE(m_sink.record().contains(QLatin1String("failed"))) << m_sink.record().toStdString();
}

// The server offers a login in clear, but required TLS has to end the session first. The log check
// is limited to lines starting with Sent, because the server's own list of abilities may name AUTH
// in a received line without anything having been given away.
TEST_F(MailerTest, RequiredTlsWithoutStartTlsSendsNoCredentials)
{
    ASSERT_TRUE(startSink({QStringLiteral("--auth"), QStringLiteral("--auth-clear")}));
    m_mailer.UserId = QStringLiteral("alice");
    m_mailer.Password = QStringLiteral("secret");
    m_mailer.SetSecureTransfer(stRequired);
    EXPECT_FALSE(send());
    EXPECT_TRUE(errorsText(m_mailer).contains(QLatin1String("does not offer STARTTLS"))) << errorsText(m_mailer).toStdString();
    EXPECT_TRUE(m_sink.record().isEmpty()) << m_sink.record().toStdString();
    EXPECT_EQ(m_sink.messageCount(), 0);
    for (const QString &line : smtpLog().split(QStringLiteral("\r\n")))
        EXPECT_FALSE(line.startsWith(QLatin1String("Sent ")) && line.contains(QLatin1String("AUTH"))) << line.toStdString();
}

// "If available" against a server without STARTTLS: the password itself never goes in clear.
// A challenge-response login goes ahead with one warning; without one nothing is sent.
TEST_F(MailerTest, IfAvailableWithoutStartTlsLogsInOnlyWithoutSendingThePassword)
{
    struct Row {
        const char *name;
        QStringList sink;
        bool delivered;
        const char *record;
        const char *error;
    } rows[] = {
        {"CRAM-MD5 offered", {QStringLiteral("--auth"), QStringLiteral("--auth-clear")}, true, "auth CRAM-MD5 alice ok clear\n", ""},
        {"only LOGIN and PLAIN", {QStringLiteral("--auth"), QStringLiteral("--auth-clear"), QStringLiteral("--exclude"), QStringLiteral("CRAM-MD5")},
         false, "", "127.0.0.1 offers no STARTTLS and no safe login (CRAM-MD5, CRAM-SHA1): the password was not sent"},
    };
    m_mailer.UserId = QStringLiteral("alice");
    m_mailer.Password = QStringLiteral("secret");
    m_mailer.SetSecureTransfer(stExplicit);
    const QString warning = QStringLiteral("The login to 127.0.0.1 went unencrypted: the server offers no STARTTLS");
    // The second row runs after a row that left a warning and still expects none, so the warnings
    // have to be cleared by each send, like the errors. In the delivered case the warning must be
    // in the list and in the log, there with *** in front.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(path(QStringLiteral("KvSmtp.log")));
        SmtpSink sink;
        ASSERT_TRUE(sink.start(row.sink));
        m_mailer.Port = sink.port();
        EXPECT_EQ(send(), row.delivered) << errorsText(m_mailer).toStdString();
        EXPECT_EQ(sink.record(), QLatin1String(row.record));
        EXPECT_EQ(sink.messageCount(), row.delivered ? 1 : 0);
        EXPECT_EQ(errorsText(m_mailer), row.delivered ? QString() : QStringLiteral("1:") + QLatin1String(row.error));
        EXPECT_EQ(m_mailer.Warnings(), row.delivered ? QStringList{warning} : QStringList{});
        const QString log = smtpLog();
        EXPECT_EQ(log.contains(QStringLiteral("*** ") + warning), row.delivered) << log.toStdString();
        if (!row.delivered) {
            for (const QString &line : log.split(QStringLiteral("\r\n")))
                EXPECT_FALSE(line.startsWith(QLatin1String("Sent ")) && line.contains(QLatin1String("AUTH"))) << line.toStdString();
        }
    }
    // With TLS the login is nothing to warn about; the self-signed certificate is.
    SmtpSink tls;
    ASSERT_TRUE(tls.start({QStringLiteral("--tls"), QStringLiteral("--auth")}));
    m_mailer.Port = tls.port();
    m_mailer.AcceptUnverifiedCertificate = true;
    EXPECT_TRUE(send()) << errorsText(m_mailer).toStdString();
    EXPECT_EQ(tls.record(), QStringLiteral("auth LOGIN alice ok tls\n"));
    ASSERT_EQ(m_mailer.Warnings().size(), 1) << m_mailer.Warnings().join(u'\n').toStdString();
    EXPECT_TRUE(m_mailer.Warnings().at(0).contains(QLatin1String("is not verified (self-signed certificate)")))
        << m_mailer.Warnings().at(0).toStdString();
}

// A login needs both values. With one of them missing the mail goes out without any, even though
// the server offers it; the sink accepts mails without login, so both sends arrive while its
// record stays empty.
TEST_F(MailerTest, UserOrPasswordAloneMeansNoAuthentication)
{
    ASSERT_TRUE(startSink({QStringLiteral("--auth"), QStringLiteral("--auth-clear")}));
    for (const auto &[user, password] : {std::pair{QStringLiteral("alice"), QString()}, std::pair{QString(), QStringLiteral("secret")}}) {
        m_mailer.UserId = user;
        m_mailer.Password = password;
        EXPECT_TRUE(send()) << errorsText(m_mailer).toStdString();
    }
    EXPECT_TRUE(m_sink.record().isEmpty()) << m_sink.record().toStdString();
    EXPECT_EQ(m_sink.messageCount(), 2);
}

// Send() returns false as soon as one recipient was refused, even when the message was delivered
// to the rest, so false does not mean that nothing was sent. The refused address is listed first,
// which makes the stop in the second part happen before the good one has its turn.
TEST_F(MailerTest, RefusedRecipientFollowsContinueOnFailedRecipient)
{
    ASSERT_TRUE(startSink({QStringLiteral("--refuse"), QStringLiteral("gone@example.org,left@example.org")}));
    m_mailer.Recipients = ParseMailAddresses(QStringLiteral("gone@example.org, admin@example.org"));

    m_mailer.ContinueOnFailedRecipient = true;
    EXPECT_FALSE(send());
    ASSERT_EQ(m_mailer.ErrorList().size(), 1) << errorsText(m_mailer).toStdString();
    EXPECT_EQ(m_mailer.ErrorList().at(0).ErrType, seFailedRecipient);
    EXPECT_EQ(m_mailer.ErrorList().at(0).ErrMsg, QStringLiteral("gone@example.org"));
    ASSERT_EQ(m_sink.messageCount(), 1);
    EXPECT_EQ(m_sink.envelope(1).value("to").toArray().toVariantList(), QVariantList({QStringLiteral("admin@example.org")}));

    // Now the refusal ends the send: the recipient's entry is followed by a general error with the
    // server's 550 reply. The message count stays at 1, from the send before.
    m_mailer.ContinueOnFailedRecipient = false;
    EXPECT_FALSE(send());
    ASSERT_EQ(m_mailer.ErrorList().size(), 2) << errorsText(m_mailer).toStdString();
    EXPECT_EQ(m_mailer.ErrorList().at(0).ErrType, seFailedRecipient);
    EXPECT_EQ(m_mailer.ErrorList().at(1).ErrType, seSmtp);
    EXPECT_TRUE(m_mailer.ErrorList().at(1).ErrMsg.contains(QLatin1String("550"))) << errorsText(m_mailer).toStdString();
    EXPECT_EQ(m_sink.messageCount(), 1);

    // Nobody left: no message.
    m_mailer.ContinueOnFailedRecipient = true;
    m_mailer.Recipients = ParseMailAddresses(QStringLiteral("gone@example.org,left@example.org"));
    EXPECT_FALSE(send());
    // Two refused addresses give entries 0 and 1, and entry 2 reports that no recipient remained.
    ASSERT_EQ(m_mailer.ErrorList().size(), 3) << errorsText(m_mailer).toStdString();
    EXPECT_EQ(m_mailer.ErrorList().at(2).ErrType, seSmtp);
    EXPECT_EQ(m_sink.messageCount(), 1);
}

// A sink is started just to obtain a port that is valid on this machine. When the block ends the
// sink is destroyed, so the connection is refused at once and the test does not have to wait for a
// time-out.
TEST_F(MailerTest, UnreachableServerIsAnErrorEntry)
{
    {
        SmtpSink sink;
        ASSERT_TRUE(sink.start());
        m_mailer.Port = sink.port();
    }   // stopped: nobody listens there now
    EXPECT_FALSE(send());
    ASSERT_EQ(m_mailer.ErrorList().size(), 1);
    EXPECT_EQ(m_mailer.ErrorList().at(0).ErrType, seSmtp);
    EXPECT_TRUE(m_mailer.ErrorList().at(0).ErrMsg.contains(QLatin1String("refused"))) << errorsText(m_mailer).toStdString();
}

TEST_F(MailerTest, SilentServerEndsTheSendWithATimeOut)
{
    // A server that accepts and never greets.
    net::TcpListener silent;
    ASSERT_TRUE(silent.listen(QStringLiteral("127.0.0.1")));
    m_mailer.Port = silent.port();
    // The value is in milliseconds and appears in the message as seconds, 300 becoming 0.3. Kept
    // short because the test really waits for it.
    m_mailer.ReadTimeout = 300;
    EXPECT_FALSE(send());
    ASSERT_EQ(m_mailer.ErrorList().size(), 1);
    EXPECT_EQ(m_mailer.ErrorList().at(0).ErrType, seSmtp);
    EXPECT_EQ(m_mailer.ErrorList().at(0).ErrMsg, QStringLiteral("No answer from 127.0.0.1:%1 within 0.3 s").arg(silent.port()));
}

// The first send fails on one recipient but still delivers, so the second message has number 2. It
// must have two parts, since the attachment list is kept, and the body text exactly once, since a
// send must not add to Body.
TEST_F(MailerTest, SecondSendStartsWithAnEmptyErrorListAndKeepsTheRest)
{
    ASSERT_TRUE(startSink({QStringLiteral("--refuse"), QStringLiteral("gone@example.org")}));
    m_mailer.ContinueOnFailedRecipient = true;
    m_mailer.Recipients = ParseMailAddresses(QStringLiteral("gone@example.org,admin@example.org"));
    kvtest::writeFile(path(QStringLiteral("a.txt")), "attached\r\n");
    m_mailer.Attachments.AttachedFiles = {path(QStringLiteral("a.txt"))};
    EXPECT_FALSE(send());
    EXPECT_EQ(m_mailer.ErrorList().size(), 1);
    m_mailer.Recipients = ParseMailAddresses(QStringLiteral("admin@example.org"));
    EXPECT_TRUE(send()) << errorsText(m_mailer).toStdString();
    EXPECT_TRUE(m_mailer.ErrorList().isEmpty());
    const QJsonObject second = m_sink.parsed(2);
    ASSERT_EQ(second.value("parts").toArray().size(), 2);
    EXPECT_EQ(second.value("parts").toArray().at(0).toObject().value("text").toString(), QStringLiteral("Backup OK\r\n"));
}

TEST_F(MailerTest, ProgressEventsCountTheMessageMeasuredInTheTemporaryFolder)
{
    ASSERT_TRUE(startSink());
    // size starts at -1 so that a callback that is never called cannot pass for a correct one. The
    // callbacks hold references to these local variables while the mailer belongs to the fixture
    // and lives longer, so it must not send again after the test body has ended.
    qint64 size = -1;
    qint64 last = 0;
    int ends = 0;
    m_mailer.OnBeginSend = [&](TWorkMode mode, qint64 max) {
        EXPECT_EQ(mode, wmWrite);
        size = max;
    };
    m_mailer.OnSending = [&](TWorkMode, qint64 count) { last = count; };
    m_mailer.OnEndSend = [&](TWorkMode) { ++ends; };
    kvtest::writeFile(path(QStringLiteral("big.bin")), kvtest::randomBytes(500000, 9));
    m_mailer.Attachments.AttachedFiles = {path(QStringLiteral("big.bin"))};
    ASSERT_TRUE(send()) << errorsText(m_mailer).toStdString();
    // The size announced before sending has to match the bytes that the sink received, and the
    // last progress value must reach it, or a progress bar would stop short of its end or run past
    // it.
    EXPECT_EQ(size, m_sink.message(1).size());
    EXPECT_EQ(last, size);
    EXPECT_EQ(ends, 1);
    // Hidden files are listed too, so a temporary message file left behind would be noticed. QDir
    // sorts by name without regard to case, which puts big.bin in front of KvSmtp.log.
    const QStringList left = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList({QStringLiteral("big.bin"), QStringLiteral("KvSmtp.log")}));

    // The measured message goes to TempDir: a folder that cannot take it fails the send.
    m_mailer.TempDir = path(QStringLiteral("no/such/folder"));
    EXPECT_FALSE(send());
    EXPECT_TRUE(errorsText(m_mailer).contains(QLatin1String("no/such/folder"))) << errorsText(m_mailer).toStdString();
    // Without OnBeginSend the message is built in memory.
    m_mailer.OnBeginSend = nullptr;
    // TempDir still names the missing folder, so success shows that it is not used on this path.
    // The count is 2 because the failed send in between delivered nothing.
    EXPECT_TRUE(send()) << errorsText(m_mailer).toStdString();
    EXPECT_EQ(m_sink.messageCount(), 2);
}

TEST_F(MailerTest, CommunicationLogHasItsLineFormat)
{
    ASSERT_TRUE(startSink());
    ASSERT_TRUE(send());
    const QString log = smtpLog();
    ASSERT_TRUE(log.startsWith(QStringLiteral("\r\n") + QString(46, u'=') + QStringLiteral("\r\n"))) << log.toStdString();
    // The separator takes 50 characters: a line end of 2, 46 equals signs and another line end of
    // 2. What follows are the lines of the session.
    const QStringList lines = log.mid(50).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 8);
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(line.startsWith(QLatin1String("Recv ")) || line.startsWith(QLatin1String("Sent "))
                    || line.startsWith(QLatin1String("Stat ")));
        EXPECT_FALSE(line.contains(u'\n') || line.contains(u'\r'));
    }
    EXPECT_TRUE(log.contains(QLatin1String(": EHLO ") + QSysInfo::machineHostName() + QLatin1String("<EOL>")));
    EXPECT_TRUE(log.contains(QLatin1String(": QUIT<EOL>")));

    // Masking applies to sent lines alone, since the same text in a received line stays readable.
    // It replaces the rest of the command including its line end, so no <EOL> follows the mask.
    // Elsewhere a CR LF pair becomes <EOL> and a lone CR or LF gets its own mark, which keeps a
    // log entry on one line.
    struct Row {
        SmtpLogFile::Kind kind;
        QByteArray data;
        QByteArray text;
    } rows[] = {
        {SmtpLogFile::Kind::Sent, "USER bob\r\n", "USER xxxxxx"},
        {SmtpLogFile::Kind::Sent, "PASS 1234\r\n", "PASS xxxxxx"},
        {SmtpLogFile::Kind::Received, "a\r\nb\rc\n", "a<EOL>b<CR>c<LF>"},
        {SmtpLogFile::Kind::Received, "PASS 1234", "PASS 1234"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(SmtpLogFile::lineText(row.kind, row.data), row.text);
}

// No server is involved here. A missing attachment makes SaveToFile() return false before a file
// appears under the target name, and the failure is not added to ErrorList(), so a caller has to
// look at the return value. Once the attachment exists, the same mailer can save without further
// preparation.
TEST_F(MailerTest, SaveToFileWritesTheMessageAndFailsOnAMissingAttachment)
{
    m_mailer.Attachments.AttachedFiles = {path(QStringLiteral("missing.pdf"))};
    EXPECT_FALSE(m_mailer.SaveToFile(path(QStringLiteral("m.eml"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("m.eml"))));
    EXPECT_TRUE(m_mailer.ErrorList().isEmpty());
    kvtest::writeFile(path(QStringLiteral("missing.pdf")), "%PDF-1.4\n");
    ASSERT_TRUE(m_mailer.SaveToFile(path(QStringLiteral("m.eml"))));
    const QJsonObject m = SmtpSink::parseFile(path(QStringLiteral("m.eml")));
    EXPECT_EQ(m.value("subject").toString(), QStringLiteral("Report"));
    EXPECT_EQ(m.value("parts").toArray().at(1).toObject().value("type").toString(), QStringLiteral("application/pdf"));
}

// Text may be sent unencoded if it is ASCII without zero bytes, its line ends are complete CR LF
// pairs and no line is too long. The limit of 998 does not count the line end: 998 letters plus CR
// LF pass and 999 do not. The zero-byte row passes its length, as the array would otherwise end
// after the a.
TEST(Mime, SevenBitTextRule)
{
    struct Row {
        QByteArray data;
        bool sevenBit;
    } rows[] = {
        {"", true},
        {"a\r\nb\r\n", true},
        {"a\nb", false},
        {"a\rb", false},
        {"gr\xC3\xB6\xC3\x9F" "e", false},
        {QByteArray("a\0b", 3), false},
        {QByteArray(998, 'x') + "\r\n", true},
        {QByteArray(999, 'x') + "\r\n", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.data.left(20).toStdString());
        EXPECT_EQ(mime::isSevenBitText(row.data), row.sevenBit);
    }
}

// Empty entries between commas are skipped, and a comma inside a quoted name does not separate
// addresses. Parsing takes the quotes off the name and addressText() puts them back, because the
// bare comma would split the address in a header.
TEST(Mime, AddressesAndHeaderWords)
{
    const TMailAddresses a = ParseMailAddresses(QStringLiteral(" a@b.org ,, \"Doe, J.\" <j@d.org>, Ann <ann@x.org>,"));
    ASSERT_EQ(a.size(), 3);
    EXPECT_EQ(a.at(0).Address, QStringLiteral("a@b.org"));
    EXPECT_EQ(a.at(1).Name, QStringLiteral("Doe, J."));
    EXPECT_EQ(a.at(1).Address, QStringLiteral("j@d.org"));
    EXPECT_EQ(a.at(2).Name, QStringLiteral("Ann"));
    EXPECT_EQ(mime::addressText(QStringLiteral("Doe, J."), QStringLiteral("j@d.org")), QByteArray("\"Doe, J.\" <j@d.org>"));
    EXPECT_EQ(mime::headerText(QStringLiteral("plain")), QByteArray("plain"));
    const QByteArray words = mime::headerText(QString(40, QChar(0x1F600)).prepend(QStringLiteral("x")));
    // An encoded word may have at most 75 characters. Long headers are folded over several lines,
    // and trimming removes the white space that belongs to the fold and not to the word.
    for (const QByteArray &word : words.split('\n'))
        EXPECT_LE(word.trimmed().size(), 75);
}

} // namespace
