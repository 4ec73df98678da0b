/*
 * Runs ConnectFtp against a local test server, with scripted answers where a password prompt is
 * expected. The cases go from the earliest refusal to the latest: missing host or user, cancelled
 * prompt, missing folder, wrong password, changed certificate. The server's command log shows how
 * far an attempt got before it failed.
 */
#include "transfer/ftp/FtpConnect.h"

#include "foundation/run/ScriptedDialogService.h"
#include "testsupport/TestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::FtpTestServer;

namespace {

// Leaves Password empty, so ConnectFtp has to ask for one unless the test fills it in afterwards.
TFtpParams taskParams(const FtpTestServer &server)
{
    TFtpParams p;
    InitFtpParams(p);
    p.Host = QStringLiteral("127.0.0.1");
    p.Port = server.port();
    p.Username = server.user();
    p.Directory = QStringLiteral("backups/2026 Dez");
    p.ConnTimeout = 10000;
    p.ResponseTimeOut = 10000;
    return p;
}

} // namespace

TEST(FtpConnect, MissingHostOrUserAsksNothing)
{
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    TFtpParams p;
    InitFtpParams(p);
    // Host stays as InitFtpParams left it; the second half swaps the roles, with the host set and
    // the user cleared.
    p.Username = QStringLiteral("u");
    std::unique_ptr<TExtFtp> ftp;
    EXPECT_FALSE(ConnectFtp(p, ftp));
    EXPECT_FALSE(ftp);
    p.Host = QStringLiteral("127.0.0.1");
    p.Username.clear();
    EXPECT_FALSE(ConnectFtp(p, ftp));
    EXPECT_TRUE(dialogs.calls().isEmpty());
}

TEST(FtpConnect, CancelledPasswordPromptContactsNoServer)
{
    FtpTestServer server;
    if (!server.start({}))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    dialogs.answerPassword(mrCancel);
    std::unique_ptr<TExtFtp> ftp;
    EXPECT_FALSE(ConnectFtp(taskParams(server), ftp));
    EXPECT_FALSE(ftp);
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls().at(0).password.Title, QStringLiteral("FTP connection"));
    EXPECT_EQ(dialogs.calls().at(0).password.Prompt,
              QStringLiteral("Connection to FTP server: 127.0.0.1:%1\r\nfor user: alice\r\nrequires a password!")
                  .arg(server.port()));
    // The log holds the received command lines, so an empty one means the prompt comes before even
    // USER is sent.
    EXPECT_TRUE(server.commandLog().isEmpty());
}

TEST(FtpConnect, PromptedPasswordConnectsIntoTheTaskFolder)
{
    FtpTestServer server;
    if (!server.start({}))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    ScriptedDialogService dialogs;
    DialogServiceScope scope(dialogs);
    // Two answers are needed: the typed password is not stored in p, so both the failing call and
    // the successful one ask again.
    dialogs.answerPassword(mrOk, server.password());
    dialogs.answerPassword(mrOk, server.password());
    TFtpParams p = taskParams(server);
    const QString folder = server.root() + QStringLiteral("/backups/2026 Dez");
    std::unique_ptr<TExtFtp> ftp;
    // The runs read or clean a backup there: a missing folder fails with the server's reason and
    // is not made.
    QString reason;
    EXPECT_FALSE(ConnectFtp(p, ftp, {}, &reason));
    EXPECT_FALSE(ftp);
    EXPECT_TRUE(reason.contains(QStringLiteral("550"))) << reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/backups")));
    // Also rules out an attempt to create the folder that the server merely rejected.
    EXPECT_EQ(server.commandLog().count("MKD"), 0);

    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(ConnectFtp(p, ftp));
    ASSERT_TRUE(ftp);
    EXPECT_TRUE(ftp->Connected());
    EXPECT_EQ(ftp->CurrentDir(), QStringLiteral("/backups/2026 Dez"));
    EXPECT_TRUE(p.Password.isEmpty());  // the caller's record keeps no typed password

    // A wrong password fails after the task's attempts and leaves nothing behind.
    p.Password = "wrong";
    p.ConnAttempts = 2;
    // A separate pointer, because ftp still holds the open connection from above.
    std::unique_ptr<TExtFtp> second;
    EXPECT_FALSE(ConnectFtp(p, second));
    EXPECT_FALSE(second);
    // The earlier logins sent the right password, so the whole log can be counted: 2 attempts give
    // 2 lines.
    EXPECT_EQ(server.commandLog().count("PASS wrong"), 2);
}

// The runs of restore, verify and cleanup connect through here: a server whose self-signed
// certificate changed since it was recorded is refused before the login, and the reason names
// the change.
TEST(FtpConnect, AChangedCertificateIsRefusedWithItsReason)
{
    FtpTestServer server;
    FtpTestServer::Options o;
    o.tls = FtpTestServer::Tls::ExplicitRequired;
    if (!server.start(o))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    TFtpParams p = taskParams(server);
    p.SecureMode = 2;
    p.Password = server.password().toLatin1();
    p.ConnAttempts = 2;
    // The folder must exist, or the first connection would fail for that reason instead of
    // reaching the certificate check below.
    ASSERT_TRUE(QDir().mkpath(server.root() + u'/' + p.Directory));
    std::unique_ptr<TExtFtp> ftp;
    QString reason;
    ASSERT_TRUE(ConnectFtp(p, ftp, {}, &reason)) << reason.toStdString();
    // The single note belongs to the first meeting with an unverified certificate, which also
    // records its fingerprint. Without that record the new certificate would count as a first one
    // and be accepted.
    EXPECT_EQ(ftp->ConnectNotes().size(), 1);
    // Emptied here so that the check after the refused attempt shows that no new connection was
    // handed out.
    ftp.reset();
    ASSERT_TRUE(server.restartWithCertificate(1));
    // The successful login above already put USER and PASS in the log, so only what arrives after
    // this offset counts.
    const qsizetype mark = server.commandLog().size();
    EXPECT_FALSE(ConnectFtp(p, ftp, {}, &reason));
    EXPECT_FALSE(ftp);
    EXPECT_TRUE(reason.contains(QStringLiteral("has changed"))) << reason.toStdString();
    const QByteArray commands = server.commandLog().mid(mark);
    EXPECT_TRUE(commands.contains("AUTH TLS")) << commands.constData();
    EXPECT_FALSE(commands.contains("USER") || commands.contains("PASS")) << commands.constData();
}
