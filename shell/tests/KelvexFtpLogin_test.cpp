// The real kelvex program logging in to FTP servers in the ways that take more than an account:
// with the suite's client certificate at a vsftpd that demands and checks one, and through an
// FTP proxy of each login kind in front of pyftpdlib. The test server's certificate is trusted
// through SSL_CERT_FILE, so only the client certificate decides.
#include "shell/tests/KelvexTestSupport.h"

#include "transfer/ftp/tests/FtpServers.h"

namespace {

using kvtest::FtpTestProxy;
using kvtest::FtpTestServer;

class KelvexFtpLoginTest : public kvtest::KelvexHome
{
protected:
    // The program copied into Dir: it takes the suite's certificate files ("kelvex.crt",
    // "kelvex.key", "kelvexroot.pem") from its own folder.
    QString programIn(const QString &dir)
    {
        QDir().mkpath(dir);
        const QString program = dir + QStringLiteral("/kelvex");
        EXPECT_TRUE(QFile::copy(QStringLiteral(KV_KELVEX_PATH), program));
        return program;
    }

    // A self-signed client certificate named Name, its key encrypted with the suite's pass
    // phrase, as the suite's files in Dir.
    static void clientCertificate(const QString &dir, const QString &name)
    {
        const kvtest::ToolResult r = kvtest::runTool(
            "openssl", {"req", "-x509", "-newkey", "rsa:2048", "-keyout", dir + "/kelvex.key", "-passout",
                        "pass:Quindrovatelma", "-out", dir + "/kelvex.crt", "-days", "30", "-subj", "/CN=" + name});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }

    // A task backing Src up into the server folder Dir of Server (TLS required with SecureMode 2).
    QString ftpTask(const QString &name, const FtpTestServer &server, const QString &dir, int secureMode,
                    const std::function<void(kv::TFtpParams &)> &change = {})
    {
        return backupTask(name, {path("src")}, QString(), [&](kv::BackupTask &t) {
            t.Settings.BuFtp = true;
            kv::TFtpParams &p = t.Settings.FtpPar;
            p = kvtest::ftpParams(server, secureMode);
            p.Directory = dir;
            p.ForceUtf8 = true;
            p.ConnAttempts = 2;
            if (change)
                change(p);
        });
    }

    Run backup(const QString &task, const QString &program = QStringLiteral(KV_KELVEX_PATH))
    {
        return run(iniArgs() + QStringList{"-force", "-prompt:quiet", task}, program);
    }

    QString lastLog() const
    {
        const QString all = text(defaultLog());
        return all.mid(all.lastIndexOf("Data backup"));
    }
};

TEST_F(KelvexFtpLoginTest, VsftpdDemandingAClientCertificateTakesTheSuitesAndRefusesOthers)
{
    FtpTestServer server;
    FtpTestServer::Options o;
    o.kind = FtpTestServer::Kind::Vsftpd;
    o.tls = FtpTestServer::Tls::ExplicitRequired;
    QDir().mkpath(path("suite"));
    clientCertificate(path("suite"), "kelvex-backup");
    o.clientAuthorities = path("suite/kelvex.crt");
    if (!server.start(o))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    m_env.insert("SSL_CERT_FILE", kvtest::ftpTestCertificate(o.certificate).certFile);
    sourceTree(path("src"));

    const QString suite = programIn(path("suite"));
    const QString foreign = programIn(path("foreign"));
    clientCertificate(path("foreign"), "kelvex-backup");
    const QString none = programIn(path("none"));
    struct Row {
        const char *name;
        QString program;
        int exitCode;
    } rows[] = {
        {"foreign certificate", foreign, 2},
        {"no certificate", none, 2},
        {"the suite's certificate", suite, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString dir = QStringLiteral("backup-%1").arg(row.exitCode);
        const Run result = backup(ftpTask("cert.buj", server, dir, 2), row.program);
        EXPECT_EQ(result.exitCode, row.exitCode) << qPrintable(result.err + lastLog());
        const QString log = lastLog();
        if (row.exitCode == 0) {
            EXPECT_EQ(treeDifference(path("src"), server.root() + u'/' + dir), "");
            continue;
        }
        EXPECT_FALSE(QFileInfo::exists(server.root() + u'/' + dir)) << "no login without the certificate";
        // The failed line names the connection and why: the server wants a certificate it trusts.
        const qsizetype failed = log.indexOf("Connection to FTP server failed (");
        ASSERT_GE(failed, 0) << qPrintable(log);
        const QString line = log.mid(failed, log.indexOf(u'\n', failed) - failed);
        EXPECT_TRUE(line.contains("client certificate", Qt::CaseInsensitive)) << qPrintable(line);
    }
}

TEST_F(KelvexFtpLoginTest, EveryProxyKindLogsInAndTheBackupLands)
{
    FtpTestServer server;
    if (!server.start({}))
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());
    sourceTree(path("src"));
    const QString target = server.host() + u':' + QString::number(server.port());
    const QString user = server.user();
    const QString pass = server.password();
    const QString pUser = QStringLiteral("gatekeeper");
    const QString pPass = QStringLiteral("Gate-pw-1618");
    struct Row {
        const char *kind;
        kv::TIdFtpProxyType mode;
        QStringList login;  // the lines the proxy must receive first
    } rows[] = {
        {"usersite", kv::fpcmUserSite, {"USER " + pUser, "PASS " + pPass, "USER " + user + u'@' + target, "PASS " + pass}},
        {"site", kv::fpcmSite, {"USER " + pUser, "PASS " + pPass, "SITE " + target, "USER " + user, "PASS " + pass}},
        {"open", kv::fpcmOpen, {"USER " + pUser, "PASS " + pPass, "OPEN " + target, "USER " + user, "PASS " + pass}},
        {"userpass", kv::fpcmUserPass, {"USER " + user + u'@' + pUser + u'@' + target, "PASS " + pass + u'@' + pPass}},
        {"transparent", kv::fpcmTransparent, {"USER " + pUser, "PASS " + pPass, "USER " + user, "PASS " + pass}},
        {"userhostfw", kv::fpcmUserHostFireWallID, {"USER " + user + u'@' + target + u' ' + pUser, "PASS " + pass, "ACCT " + pPass}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind);
        FtpTestProxy proxy;
        ASSERT_TRUE(proxy.start(server, QLatin1String(row.kind), pUser, pPass)) << qPrintable(proxy.why());
        const QString dir = QStringLiteral("backup-") + QLatin1String(row.kind);
        const QString task = ftpTask("proxy.buj", server, dir, 0, [&](kv::TFtpParams &p) {
            p.Proxy.Mode = row.mode;
            p.Proxy.Server = QStringLiteral("127.0.0.1");
            p.Proxy.Port = proxy.port();
            p.Proxy.Username = pUser;
            p.Proxy.Password = pPass.toLatin1();
        });
        const Run result = backup(task);
        EXPECT_EQ(result.exitCode, 0) << qPrintable(result.err + lastLog());
        EXPECT_EQ(treeDifference(path("src"), server.root() + u'/' + dir), "");
        const QString received = QString::fromUtf8(proxy.commandLog());
        EXPECT_TRUE(received.startsWith(row.login.join(u'\n') + u'\n')) << qPrintable(received);
    }
}

} // namespace
