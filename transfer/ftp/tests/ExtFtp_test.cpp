#include "transfer/ftp/ExtFtp.h"

#include "foundation/FileErrors.h"
#include "testsupport/TestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::FtpTestServer;

namespace {

TDateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, v));
    return v;
}

TFtpParams paramsFor(const FtpTestServer &server, int secureMode)
{
    TFtpParams p;
    InitFtpParams(p);
    p.Host = QStringLiteral("127.0.0.1");
    p.Port = server.port();
    p.Username = server.user();
    p.Password = server.password().toLatin1();
    p.SecureMode = secureMode;
    p.ConnTimeout = 10000;
    p.ResponseTimeOut = 10000;
    return p;
}

std::unique_ptr<TExtFtp> connectTo(const TFtpParams &p, bool expectOk = true)
{
    auto ftp = std::make_unique<TExtFtp>();
    if (qEnvironmentVariableIsSet("KV_FTP_TEST_LOG"))
        ftp->SetLogname(qEnvironmentVariable("KV_FTP_TEST_LOG"));
    ftp->SetParams(p);
    if (qEnvironmentVariableIsSet("KV_FTP_TEST_LOG"))
        ftp->SetWriteLogFile(true);
    ftp->SetPassword(p.Password);
    const bool ok = ftp->DoConnect(1, true);
    EXPECT_EQ(ok, expectOk) << ftp->IndyError().toStdString();
    return ftp;
}

#define START_SERVER(server, options)                                                                 \
    FtpTestServer server;                                                                             \
    if (!server.start(options))                                                                       \
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());

FtpTestServer::Options opts(FtpTestServer::Kind kind, FtpTestServer::Tls tls, const QString &fault = {})
{
    FtpTestServer::Options o;
    o.kind = kind;
    o.tls = tls;
    o.fault = fault;
    return o;
}

} // namespace

// ---- Without a server ---------------------------------------------------------------------------

TEST(ExtFtp, NameConversion)
{
    TExtFtp ftp;
    ftp.SetReplaceChars(QStringLiteral(":?"));
    ftp.SetCaseMode(tcLower);
    EXPECT_EQ(ftp.ModifyName(QStringLiteral("A:b?")), QStringLiteral("a%003ab%003f"));
    EXPECT_EQ(ftp.RetrieveName(QStringLiteral("a%003ab%003f")), QStringLiteral("a:b?"));
    EXPECT_EQ(ftp.RetrieveName(QStringLiteral("a%003Ab%003F")), QStringLiteral("a:b?"));
    ftp.SetReplaceChars(QString());
    EXPECT_EQ(ftp.RetrieveName(QStringLiteral("a%003ab")), QStringLiteral("a%003ab"));

    EXPECT_EQ(ftp.MakeQuotedPath(QStringLiteral("a b")), QStringLiteral("a b"));
    ftp.SetUseQuotes(true);
    EXPECT_EQ(ftp.MakeQuotedPath(QStringLiteral("ab")), QStringLiteral("ab"));
    EXPECT_EQ(ftp.MakeQuotedPath(QStringLiteral("a b")), QStringLiteral("\"a b\""));
    EXPECT_EQ(ftp.MakeQuotedPath(QStringLiteral("a \"b\"")), QStringLiteral("\"a \"\"b\"\"\""));
}

TEST(ExtFtp, ErrorTextKeepsTheFirstErrorUntilRead)
{
    TExtFtp ftp;
    ftp.SetIndyError(QStringLiteral("  first\r\nline two\rx\ny "));
    ftp.SetIndyError(QStringLiteral("second"));
    EXPECT_EQ(ftp.IndyError(), QStringLiteral("Reported error: first<EOL>line two<CR>x<LF>y"));
    EXPECT_TRUE(ftp.IndyError().startsWith(QStringLiteral("Last FTP response: ")));
    ftp.SetIndyError(QStringLiteral("second"));
    EXPECT_EQ(ftp.IndyError(), QStringLiteral("Reported error: second"));
}

TEST(ExtFtp, ServerName)
{
    TExtFtp ftp;
    ftp.SetHost(QStringLiteral("fe80::1"));
    ftp.SetPort(21);
    ftp.SetUseIPv6(true);
    const QString scheme = ftp.CanUseTls() ? QStringLiteral("ftps") : QStringLiteral("ftp");
    EXPECT_EQ(ftp.ServerName(), scheme + QStringLiteral("://[fe80::1]:21"));
    ftp.SetUseIPv6(false);
    ftp.SetHost(QStringLiteral("nas"));
    EXPECT_EQ(ftp.ServerName(), scheme + QStringLiteral("://nas:21"));
}

TEST(ExtFtp, TlsNeedsNoCertificateFiles)
{
    // libssl is on every machine that runs the suite; no certificate file ships with it.
    TExtFtp ftp(QStringLiteral("/nonexistent/"), QStringLiteral("r.pem"), QStringLiteral("c.crt"),
                QStringLiteral("c.key"), "pw");
    EXPECT_TRUE(ftp.CanUseTls());
}

TEST(ExtFtp, ConnectionRefusedEndsAfterTheAttempts)
{
    TExtFtp ftp;
    ftp.SetHost(QStringLiteral("127.0.0.1"));
    ftp.SetPort(kvtest::freeLocalPort());
    ftp.SetUsername(QStringLiteral("u"));
    EXPECT_FALSE(ftp.DoConnect(3, false));
    EXPECT_FALSE(ftp.Connected());
    EXPECT_TRUE(ftp.IndyError().startsWith(QStringLiteral("Reported error: ")));
    // Nothing to transfer over: 282.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    EXPECT_EQ(ftp.Flush(buffer, QStringLiteral("x"), false), feError | feFtpConnect);
}

// ---- Against real servers -----------------------------------------------------------------------

struct ServerCase {
    const char *name;
    FtpTestServer::Kind kind;
    FtpTestServer::Tls tls;
    int secureMode;
    bool passive;
};

class ExtFtpServers : public ::testing::TestWithParam<ServerCase>
{
};

TEST_P(ExtFtpServers, FoldersFilesTimesAndTrees)
{
    const ServerCase &c = GetParam();
    START_SERVER(server, opts(c.kind, c.tls));
    TFtpParams p = paramsFor(server, c.secureMode);
    p.InvalidChars = QStringLiteral(":?");
    p.Passive = c.passive;
    p.ForceUtf8 = true;   // vsftpd announces no UTF8 but keeps the bytes it is sent
    p.UseOpts = true;
    auto ftp = connectTo(p);
    if (!ftp->Connected())
        return;
    EXPECT_EQ(ftp->RemoteDir(), server.loginDir());

    // Nested folders: the levels are created and counted, and ForceDirUp comes back.
    const QString folder = QStringLiteral("a b/\u00fcber/c");
    ASSERT_TRUE(ftp->ForceDir(folder)) << ftp->IndyError().toStdString();
    EXPECT_EQ(ftp->DCount, 3);
    EXPECT_TRUE(ftp->CurrentDir().endsWith(QStringLiteral("/a b/\u00fcber/c"))) << ftp->CurrentDir().toStdString();
    EXPECT_TRUE(QFileInfo(server.root() + QStringLiteral("/a b/\u00fcber/c")).isDir());
    ASSERT_TRUE(ftp->ForceDirUp());
    EXPECT_EQ(ftp->CurrentDir(), server.loginDir());
    ASSERT_TRUE(ftp->ForceDir(folder));
    EXPECT_EQ(ftp->DCount, 3);   // existing levels count the same

    // Upload: a name with blanks, non-ASCII and encoded characters; more than one TLS record
    // and more than the 100 KiB after which an unclean close loses data.
    QTemporaryDir local;
    const QByteArray data = kvtest::randomBytes(700 * 1024 + 13);
    const QString source = local.filePath(QStringLiteral("src.bin"));
    kvtest::writeFile(source, data);
    const QString name = QStringLiteral("D\u00e4ten x:y?.bin");
    ASSERT_EQ(ftp->CopyFile(source, name), 0) << ftp->IndyError().toStdString();
    bool ok = false;
    EXPECT_EQ(server.readBack(QStringLiteral("a b/\u00fcber/c/D\u00e4ten x%003Ay%003F.bin"), &ok), data);
    EXPECT_TRUE(ok);

    // The listing shows it under its local name, and lookups by the local name find it.
    ftp->SetValidDirectoryListing(false);
    ASSERT_TRUE(ftp->GetFileList());
    ASSERT_EQ(ftp->FileList().Count(), 1);
    EXPECT_EQ(ftp->FileList().Strings(0), name);
    EXPECT_EQ(ftp->FileList().Objects(0)->FFileName, QStringLiteral("D\u00e4ten x%003Ay%003F.bin"));
    EXPECT_TRUE(ftp->FtpFileExists(name));
    EXPECT_EQ(ftp->GetSize(name), data.size());
    EXPECT_FALSE(ftp->CheckSize(name, data.size()));
    EXPECT_EQ(ftp->DeleteExistingFile(QStringLiteral("absent")), 0);

    // Times: set as local time, read back from the listing or MDTM.
    const TDateTime when = dt(2021, 6, 7, 8, 9, 10);
    ASSERT_TRUE(ftp->SetTimeStamp(name, when, false)) << ftp->IndyError().toStdString();
    ftp->SetValidDirectoryListing(false);
    ASSERT_TRUE(ftp->GetFileList());
    TDateTime remote = 0;
    EXPECT_EQ(ftp->CheckTimeStamp(name, when, 2, remote, false), 2);
    EXPECT_NEAR(remote, when, 1.0 / 86400);
    EXPECT_EQ(ftp->CheckTimeStamp(name, when + 3.0 / 86400, 2, false), 1);
    EXPECT_EQ(ftp->CheckTimeStamp(name, when - 3.0 / 86400, 2, false), 3);
    EXPECT_EQ(QFileInfo(server.root() + QStringLiteral("/a b/\u00fcber/c/D\u00e4ten x%003Ay%003F.bin")).lastModified(),
              QDateTime(QDate(2021, 6, 7), QTime(8, 9, 10)));

    // Download into a stream that holds other data: only the file arrives, from the start.
    QBuffer back;
    back.open(QIODevice::ReadWrite);
    ASSERT_EQ(ftp->Fill(name, back), 0) << ftp->IndyError().toStdString();
    EXPECT_EQ(back.data(), data);
    EXPECT_EQ(back.pos(), 0);

    // Rename, then delete.
    ASSERT_TRUE(ftp->RenameFile(name, QStringLiteral("neu name.bin"), true));
    EXPECT_FALSE(ftp->FtpFileExists(name));
    EXPECT_TRUE(ftp->FtpFileExists(QStringLiteral("neu name.bin")));
    EXPECT_EQ(ftp->DeleteExistingFile(QStringLiteral("neu name.bin")), 1);
    EXPECT_FALSE(ftp->FtpFileExists(QStringLiteral("neu name.bin")));

    // A tree with files at several levels goes entirely.
    ASSERT_EQ(ftp->CopyFile(source, QStringLiteral("f1")), 0);
    ASSERT_TRUE(ftp->ForceDirUp());
    ASSERT_TRUE(ftp->ChangeToDir(QStringLiteral("a b")));
    ASSERT_EQ(ftp->CopyFile(source, QStringLiteral("f2")), 0);
    ASSERT_EQ(ftp->ChangeOneDirUp(), true);
    EXPECT_EQ(ftp->DirFiles(QStringLiteral("a b")), 2);
    int files = 0;
    ASSERT_TRUE(ftp->DeleteTree(QStringLiteral("a b"), true, files)) << ftp->IndyError().toStdString();
    EXPECT_EQ(files, 2);
    EXPECT_TRUE(QDir(server.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(ftp->CurrentDir(), server.loginDir());
    ftp->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ExtFtpServers,
    ::testing::Values(ServerCase{"PyftpdlibPlain", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, 0, true},
                      ServerCase{"PyftpdlibPlainActive", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, 0, false},
                      ServerCase{"PyftpdlibExplicitTls", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::ExplicitRequired, 2, true},
                      ServerCase{"VsftpdExplicitTls", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired, 2, true},
                      ServerCase{"VsftpdExplicitIfOffered", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired, 1, true},
                      ServerCase{"VsftpdImplicitTls", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::Implicit, 3, true},
                      ServerCase{"VsftpdPlainActive", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::None, 0, false}),
    [](const ::testing::TestParamInfo<ServerCase> &info) { return std::string(info.param.name); });
