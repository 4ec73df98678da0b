// The server certificate is decided between the TLS handshake and the login: a refused one never
// sees USER or PASS. The servers record every command line they receive.
#include "transfer/ftp/ExtFtp.h"
#include "transfer/KnownServersFiles.h"

#include "testsupport/TestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kv;
using kvtest::FtpTestServer;

namespace {

#define START_SERVER(server, options)                                                                 \
    FtpTestServer server;                                                                             \
    if (!server.start(options))                                                                       \
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());

FtpTestServer::Options explicitTls()
{
    FtpTestServer::Options o;
    o.tls = FtpTestServer::Tls::ExplicitRequired;
    return o;
}

QString ftpCertificateOpensslFingerprint(const QString &certFile, const char *digest)
{
    const kvtest::ToolResult r = kvtest::runTool(
        QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                    QLatin1String("-") + QLatin1String(digest), QStringLiteral("-in"), certFile});
    const QString text = QString::fromLatin1(r.out).trimmed();
    return text.mid(text.indexOf(u'=') + 1);
}

QString sha256Of(int certificate)
{
    return ftpCertificateOpensslFingerprint(kvtest::ftpTestCertificate(certificate).certFile, "sha256");
}

// A connection with its own known-servers file; Root names a file of trusted authorities.
struct Client {
    QString knownFile;
    QString root;
    int mode = 0;
    QString fingerprint;
    TConfirmPeerCert ask;

    std::unique_ptr<TExtFtp> connect(const FtpTestServer &server, bool expectOk) const
    {
        auto ftp = root.isEmpty() ? std::make_unique<TExtFtp>()
                                  : std::make_unique<TExtFtp>(QFileInfo(root).absolutePath() + u'/',
                                                              QFileInfo(root).fileName(), QString(), QString(), QByteArray());
        TFtpParams p = kvtest::ftpParams(server, 2);
        p.CertVerify = mode;
        p.Fingerprint = fingerprint;
        ftp->SetParams(p);
        ftp->SetPassword(p.Password);
        ftp->SetKnownServersFile(knownFile);
        ftp->SetOnConfirmCert(ask);
        const bool ok = ftp->DoConnect(3, true);
        EXPECT_EQ(ok, expectOk) << ftp->IndyError().toStdString();
        return ftp;
    }
};

unsigned modeOf(const QString &file)
{
    struct stat st{};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// The command lines the server received from Offset (bytes) on.
QByteArray commandsFrom(const FtpTestServer &server, qsizetype offset)
{
    return server.commandLog().mid(offset);
}

void expectNoLogin(const QByteArray &commands)
{
    EXPECT_TRUE(commands.contains("AUTH TLS")) << commands.constData();
    for (const char *login : {"USER", "PASS", "ACCT", "PBSZ", "PROT"})
        EXPECT_FALSE(commands.contains(login)) << login << " in:\n" << commands.constData();
}

} // namespace

TEST(FtpKnownServers, OneLinePerServerInAPrivateFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sub/known.txt"));
    EXPECT_EQ(net::knownFingerprint(file, QStringLiteral("ftp.example"), 21), QString());
    ASSERT_TRUE(net::recordFingerprint(file, QStringLiteral("FTP.Example"), 21, QStringLiteral("AA:BB")));
    ASSERT_TRUE(net::recordFingerprint(file, QStringLiteral("::1"), 2121, QStringLiteral("CC:DD")));
    ASSERT_TRUE(net::recordFingerprint(file, QStringLiteral("ftp.example"), 21, QStringLiteral("EE:FF")));
    EXPECT_EQ(kvtest::readFile(file), QByteArray("[::1]:2121 CC:DD\nftp.example:21 EE:FF\n"));
    EXPECT_EQ(net::knownFingerprint(file, QStringLiteral("ftp.example"), 21), QStringLiteral("EE:FF"));
    EXPECT_EQ(net::knownFingerprint(file, QStringLiteral("ftp.example"), 2121), QString());
    EXPECT_EQ(modeOf(file), 0600u);
    // Forgetting a server keeps the others; forgetting one that is not there succeeds.
    EXPECT_TRUE(net::forgetFingerprint(file, QStringLiteral("ftp.example"), 21));
    EXPECT_TRUE(net::forgetFingerprint(file, QStringLiteral("other"), 21));
    EXPECT_EQ(kvtest::readFile(file), QByteArray("[::1]:2121 CC:DD\n"));
}

// Every kind of refusal ends the connection before the login: nothing of USER, PASS or ACCT (nor
// the data protection that belongs to the login) reaches the server, and no further attempt is
// made.
TEST(FtpCertificate, ARefusedCertificateGetsNoLogin)
{
    START_SERVER(server, explicitTls());
    QTemporaryDir dir;
    const QString known = dir.filePath(QStringLiteral("known.txt"));
    struct Row {
        const char *what;
        Client client;
        QString errorHas;
    } rows[] = {
        // The recorded certificate is another one (the server's certificate changed).
        {"mode 0, changed", {known, {}, 0, {}, {}}, QStringLiteral("has changed")},
        {"mode 1 without anyone to ask", {dir.filePath(QStringLiteral("none.txt")), {}, 1, {}, {}},
         QStringLiteral("no one can be asked")},
        {"mode 1, the user says no", {dir.filePath(QStringLiteral("none.txt")), {}, 1, {}, [](const TCerticateInfo &) {
              return false;
          }},
         QStringLiteral("Error verifying server certificate")},
        {"mode 2, another fingerprint",
         {known, {}, 2, QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"), {}},
         QStringLiteral("Error verifying server certificate")},
    };
    ASSERT_TRUE(net::recordFingerprint(known, server.host(), server.port(), sha256Of(1)));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const qsizetype before = server.commandLog().size();
        auto ftp = r.client.connect(server, false);
        EXPECT_FALSE(ftp->Connected());
        const QByteArray commands = commandsFrom(server, before);
        expectNoLogin(commands);
        EXPECT_EQ(commands.count("AUTH TLS"), 1) << "a refusal is final";
        EXPECT_TRUE(ftp->IndyError().contains(r.errorHas));
    }
    // The same server is logged in to when its certificate passes.
    const qsizetype before = server.commandLog().size();
    Client fine{known, {}, 2, sha256Of(0), {}};
    fine.connect(server, true);
    const QByteArray commands = commandsFrom(server, before);
    EXPECT_LT(commands.indexOf("AUTH TLS"), commands.indexOf("USER"));
}

// Mode 0 and a certificate that does not verify: the first connection records its fingerprint
// and says so; later ones meet it silently; a changed certificate is refused with a line that
// names both fingerprints and how to accept the new one; cleared, the new one is recorded.
TEST(FtpCertificate, TrustOnFirstUse)
{
    START_SERVER(server, explicitTls());
    QTemporaryDir dir;
    const QString known = dir.filePath(QStringLiteral("settings/known.txt"));
    const Client client{known, {}, 0, {}, {}};
    auto first = client.connect(server, true);
    ASSERT_EQ(first->ConnectNotes().size(), 1);
    const QString note = first->ConnectNotes().first();
    EXPECT_TRUE(note.contains(QStringLiteral("is not verified"))) << note.toStdString();
    EXPECT_TRUE(note.contains(sha256Of(0))) << note.toStdString();
    EXPECT_EQ(net::knownFingerprint(known, server.host(), server.port()), sha256Of(0));
    EXPECT_EQ(modeOf(known), 0600u);
    first->Disconnect();

    auto again = client.connect(server, true);
    EXPECT_TRUE(again->ConnectNotes().isEmpty());
    again->Disconnect();

    ASSERT_TRUE(server.restartWithCertificate(1));
    const qsizetype before = server.commandLog().size();
    auto changed = client.connect(server, false);
    expectNoLogin(commandsFrom(server, before));
    const QString error = changed->IndyError();
    EXPECT_TRUE(error.contains(sha256Of(0))) << error.toStdString();
    EXPECT_TRUE(error.contains(sha256Of(1))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("certificate page of the FTP settings"))) << error.toStdString();
    EXPECT_EQ(net::knownFingerprint(known, server.host(), server.port()), sha256Of(0));

    ASSERT_TRUE(net::forgetFingerprint(known, server.host(), server.port()));
    auto renewed = client.connect(server, true);
    EXPECT_EQ(renewed->ConnectNotes().size(), 1);
    EXPECT_EQ(net::knownFingerprint(known, server.host(), server.port()), sha256Of(1));
}

// A certificate that verifies (here against the test certificate as a trusted authority) is
// accepted in modes 0 and 1 without a question and without a record; one that does not is shown
// to the user with the reason, and what the user accepted a quiet run accepts later.
TEST(FtpCertificate, VerifiedCertificatesAndTheQuestion)
{
    START_SERVER(server, explicitTls());
    QTemporaryDir dir;
    const QString known = dir.filePath(QStringLiteral("known.txt"));
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        Client trusted{known, kvtest::ftpTestCertificate(0).certFile, mode, {}, {}};
        auto ftp = trusted.connect(server, true);
        EXPECT_TRUE(ftp->ConnectNotes().isEmpty());
        EXPECT_TRUE(ftp->CertInfo().VerifyError.isEmpty()) << ftp->CertInfo().VerifyError.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(known));

    int asked = 0;
    TCerticateInfo shown;
    Client interactive{known, {}, 1, {}, [&](const TCerticateInfo &info) {
                           ++asked;
                           shown = info;
                           return true;
                       }};
    auto ftp = interactive.connect(server, true);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(shown.VerifyError.contains(QStringLiteral("self-signed"))) << shown.VerifyError.toStdString();
    EXPECT_EQ(net::knownFingerprint(known, server.host(), server.port()), sha256Of(0));
    const Client quiet{known, {}, 1, {}, {}};
    quiet.connect(server, true);
}
