/*
 * Exercises the FTP client class TExtFtp: first its local logic (name encoding, quoting, error
 * text, server name, counting of attempts), then whole sessions against pyftpdlib and vsftpd
 * servers started for the test. A server test builds options, starts a server, derives connection
 * parameters from it and connects through connectTo or by hand. It then checks the same action
 * from several sides: the client's return code, the files found directly on the server's disk, and
 * the log of commands the server received. Servers can be given a named fault, such as a dropped
 * transfer or a doubled reply, so that retries and recovery can be counted in that log. Steps
 * within a test share one connection and its current folder, so their order matters.
 */
#include "transfer/ftp/ExtFtp.h"

#include "foundation/files/FileErrors.h"
#include "testsupport/TestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace kv;
using kvtest::FtpTestServer;

namespace {

// Times are counted in days, so one second is 1.0 / 86400, the unit the time checks below use. An
// impossible date only records a failure: the test goes on with whatever v then holds.
TDateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, v));
    return v;
}

// Returns the client even when the connect fails, because the check here records the failure
// without stopping the caller. A test whose next steps need a connection therefore has to look at
// Connected() itself.
std::unique_ptr<TExtFtp> connectTo(const TFtpParams &p, bool expectOk = true)
{
    auto ftp = std::make_unique<TExtFtp>();
    if (qEnvironmentVariableIsSet("KV_FTP_TEST_LOG"))
        ftp->SetLogname(qEnvironmentVariable("KV_FTP_TEST_LOG"));
    // The log name is set before the parameters, which carry a log switch of their own (WriteLog),
    // so that logging has its file name by the time it can start.
    ftp->SetParams(p);
    if (qEnvironmentVariableIsSet("KV_FTP_TEST_LOG"))
        ftp->SetWriteLogFile(true);
    ftp->SetPassword(p.Password);
    // A single attempt, so a test that expects a refusal does not pay for repeated ones.
    const bool ok = ftp->DoConnect(1, true);
    EXPECT_EQ(ok, expectOk) << ftp->IndyError().toStdString();
    return ftp;
}

// A macro, not a function, because the server object has to be declared in the test's own scope:
// it lives until that scope ends, which inside a loop means one server for each round. It expands
// to several statements, so it cannot be the body of an if without braces.
#define START_SERVER(server, options)                                                                 \
    FtpTestServer server;                                                                             \
    if (!server.start(options))                                                                       \
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());

// Sets just these three fields and leaves the others at their defaults. Tests that need noMlsd or
// ipv6 set them on an Options object before starting the server. An empty fault names no
// misbehaviour.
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
    // Each replaced character becomes a percent sign and its code as four hexadecimal digits: ':'
    // is U+003A and gives %003a, '?' is U+003F and gives %003f. The case change applies to the
    // whole result, so the hex digits come out in lower case as well.
    EXPECT_EQ(ftp.ModifyName(QStringLiteral("A:b?")), QStringLiteral("a%003ab%003f"));
    EXPECT_EQ(ftp.RetrieveName(QStringLiteral("a%003ab%003f")), QStringLiteral("a:b?"));
    // Decoding takes hex digits in either case, which matters because without a case change the
    // client writes them in upper case, as the upload test below shows with %003A.
    EXPECT_EQ(ftp.RetrieveName(QStringLiteral("a%003Ab%003F")), QStringLiteral("a:b?"));
    // Without a set of characters to replace, the decoding is off too. Otherwise a file whose real
    // name contains "%003a" would show up under a name that the server does not know.
    ftp.SetReplaceChars(QString());
    EXPECT_EQ(ftp.RetrieveName(QStringLiteral("a%003ab")), QStringLiteral("a%003ab"));

    EXPECT_EQ(ftp.MakeQuotedPath(QStringLiteral("a b")), QStringLiteral("a b"));
    ftp.SetUseQuotes(true);
    // Even with quoting switched on, a name is quoted just when it needs it; a name without a
    // blank stays as it is.
    EXPECT_EQ(ftp.MakeQuotedPath(QStringLiteral("ab")), QStringLiteral("ab"));
    EXPECT_EQ(ftp.MakeQuotedPath(QStringLiteral("a b")), QStringLiteral("\"a b\""));
    // Quotes inside a quoted path are doubled, so a "b" becomes an opening quote, a, a blank, two
    // quotes, b, two quotes and the closing quote.
    EXPECT_EQ(ftp.MakeQuotedPath(QStringLiteral("a \"b\"")), QStringLiteral("\"a \"\"b\"\"\""));

    // A file missing from the listing has size 0: an empty local file does not differ.
    EXPECT_FALSE(ftp.CheckSize(QStringLiteral("absent"), 0));
    EXPECT_TRUE(ftp.CheckSize(QStringLiteral("absent"), 1));
}

TEST(ExtFtp, ErrorTextKeepsTheFirstErrorUntilRead)
{
    TExtFtp ftp;
    // The text is trimmed at both ends and its line breaks are made visible so that it fits on one
    // line: the pair CR LF counts as one break and becomes <EOL>, while a CR or LF standing alone
    // becomes <CR> or <LF>.
    ftp.SetIndyError(QStringLiteral("  first\r\nline two\rx\ny "));
    // Dropped, because the first error has not been read yet: the cause of a failure is not
    // covered up by the errors that follow from it.
    ftp.SetIndyError(QStringLiteral("second"));
    EXPECT_EQ(ftp.IndyError(), QStringLiteral("Reported error: first<EOL>line two<CR>x<LF>y"));
    // The read above cleared the stored error, so a second read falls back to the last reply of
    // the server. IndyError() therefore changes state, and a caller that needs the text twice has
    // to keep it.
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
    // The scheme in the name depends on whether TLS can be used at all, not on a connection, so
    // the expected text is built from the same question.
    const QString scheme = ftp.CanUseTls() ? QStringLiteral("ftps") : QStringLiteral("ftp");
    // An IPv6 address is put in brackets, since its own colons could not be told from the one in
    // front of the port.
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
    // The test relies on nothing listening on this port, so that the connect is refused at once
    // and does not run into a time-out.
    ftp.SetPort(kvtest::freeLocalPort());
    ftp.SetUsername(QStringLiteral("u"));
    EXPECT_FALSE(ftp.DoConnect(3, false));
    EXPECT_FALSE(ftp.Connected());
    EXPECT_TRUE(ftp.IndyError().startsWith(QStringLiteral("Reported error: ")));
    // Nothing to transfer over: 282.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // The transfer reports the missing connection by its return value, an error flag combined with
    // the reason, and does not try to write into the void.
    EXPECT_EQ(ftp.Flush(buffer, QStringLiteral("x"), false), feError | feFtpConnect);
}

TEST(ExtFtp, EachAttemptIsOneConnection)
{
    // A server that accepts and hangs up at once, counting the connections.
    kv::net::TcpListener listener;
    ASSERT_TRUE(listener.listen(QStringLiteral("127.0.0.1")));
    std::atomic<int> accepted{0};
    // The thread has no stop signal: it ends when 3 seconds pass without a new connection. The
    // join at the end of the test therefore takes about that long.
    std::thread peer([&] {
        for (;;) {
            kv::net::TcpSocket s;
            if (!listener.accept(s, 3000))
                return;
            // Counted before the hang-up, so that by the time the client sees its connection
            // closed, the count already includes it.
            ++accepted;
            s.abort();
        }
    });
    // Zero attempts still means one connection, hence the std::max below: the three rounds expect
    // 1, 1 and 3 connections.
    for (int attempts : {0, 1, 3}) {
        SCOPED_TRACE(attempts);
        const int before = accepted;
        TExtFtp ftp;
        ftp.SetHost(QStringLiteral("127.0.0.1"));
        ftp.SetPort(listener.port());
        ftp.SetUsername(QStringLiteral("u"));
        EXPECT_FALSE(ftp.DoConnect(attempts, false));
        EXPECT_EQ(accepted - before, std::max(1, attempts));
    }
    // Needed before the test returns: the thread uses listener and accepted by reference, and
    // destroying a std::thread that has not been joined ends the program.
    peer.join();
}

// ---- Against real servers -----------------------------------------------------------------------

struct ServerCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits only, as GoogleTest requires.
    const char *name;
    FtpTestServer::Kind kind;
    FtpTestServer::Tls tls;
    // The table pairs 0 with plain servers, 1 and 2 with explicit TLS and 3 with implicit TLS. The
    // modes 1 and 2 differ when the server offers no TLS: 1 goes on without it, 2 refuses, as the
    // TLS tests further down show.
    int secureMode;
    bool passive;
    bool extendedPorts = false;  // EPSV/EPRT
};

class ExtFtpServers : public ::testing::TestWithParam<ServerCase>
{
};

// One long session in which each block builds on the one before: the folder entered by ForceDir
// stays the current one for the upload, the listing, the time checks, the download and the rename,
// and its remains are what the tree deletion at the end has to clear. A step moved or left out
// changes the counts expected later.
TEST_P(ExtFtpServers, FoldersFilesTimesAndTrees)
{
    const ServerCase &c = GetParam();
    START_SERVER(server, opts(c.kind, c.tls));
    TFtpParams p = kvtest::ftpParams(server, c.secureMode);
    // With these characters set, a name containing ':' or '?' is stored on the server in encoded
    // form, while the client's methods go on taking the local form.
    p.InvalidChars = QStringLiteral(":?");
    p.Passive = c.passive;
    p.UseExts = c.extendedPorts;
    p.UseHost = true;     // servers without HOST answer 500, which the login passes over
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
    // 716,813 bytes, an odd size, so the last block is not a full one.
    const QByteArray data = kvtest::randomBytes(700 * 1024 + 13);
    const QString source = local.filePath(QStringLiteral("src.bin"));
    kvtest::writeFile(source, data);
    const QString name = QStringLiteral("D\u00e4ten x:y?.bin");
    ASSERT_EQ(ftp->CopyFile(source, name), 0) << ftp->IndyError().toStdString();
    bool ok = false;
    // Read from the server's side under the encoded name. This is what shows that the encoding
    // took place, since the client's own lookups translate names in both directions.
    EXPECT_EQ(server.readBack(QStringLiteral("a b/\u00fcber/c/D\u00e4ten x%003Ay%003F.bin"), &ok), data);
    EXPECT_TRUE(ok);

    // The listing shows it under its local name, and lookups by the local name find it.
    ftp->SetValidDirectoryListing(false);
    ASSERT_TRUE(ftp->GetFileList());
    ASSERT_EQ(ftp->FileList().Count(), 1);
    // Strings holds the decoded name for comparison with local files, and the attached object
    // keeps the name as the server has it. Commands have to use the latter, or the server would
    // not find the file.
    EXPECT_EQ(ftp->FileList().Strings(0), name);
    EXPECT_EQ(ftp->FileList().Objects(0)->FFileName, QStringLiteral("D\u00e4ten x%003Ay%003F.bin"));
    EXPECT_TRUE(ftp->FtpFileExists(name));
    EXPECT_EQ(ftp->GetSize(name), data.size());
    // False means that the sizes agree; the method answers whether they differ.
    EXPECT_FALSE(ftp->CheckSize(name, data.size()));
    // Deleting a file that is not there counts as no deletion and not as an error: the result is
    // 0, against 1 for the file removed further down.
    EXPECT_EQ(ftp->DeleteExistingFile(QStringLiteral("absent")), 0);

    // Times: set as local time, read back from the listing or MDTM.
    const TDateTime when = dt(2021, 6, 7, 8, 9, 10);
    ASSERT_TRUE(ftp->SetTimeStamp(name, when, false)) << ftp->IndyError().toStdString();
    // Marks the listing held by the client as outdated, so that the next GetFileList asks the
    // server and brings the new time.
    ftp->SetValidDirectoryListing(false);
    ASSERT_TRUE(ftp->GetFileList());
    TDateTime remote = 0;
    // The result tells how the given time stands to the remote one: 2 for equal within the
    // tolerance of 2 seconds, 1 when the given time is later and 3 when it is earlier. The two
    // checks below are 3 seconds off, just outside the tolerance.
    EXPECT_EQ(ftp->CheckTimeStamp(name, when, 2, remote, false), 2);
    EXPECT_NEAR(remote, when, 1.0 / 86400);
    EXPECT_EQ(ftp->CheckTimeStamp(name, when + 3.0 / 86400, 2, false), 1);
    EXPECT_EQ(ftp->CheckTimeStamp(name, when - 3.0 / 86400, 2, false), 3);
    // Looks at the file on disk as well, in local time. An error in the time zone that was made
    // both in setting and in reading would cancel out in the checks above.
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
    // The listing is not marked as outdated here, so the client itself has to keep its lookups
    // right after a rename and, below, after a delete.
    EXPECT_FALSE(ftp->FtpFileExists(name));
    EXPECT_TRUE(ftp->FtpFileExists(QStringLiteral("neu name.bin")));
    EXPECT_EQ(ftp->DeleteExistingFile(QStringLiteral("neu name.bin")), 1);
    EXPECT_FALSE(ftp->FtpFileExists(QStringLiteral("neu name.bin")));

    // A tree with files at several levels goes entirely.
    ASSERT_EQ(ftp->CopyFile(source, QStringLiteral("f1")), 0);
    ASSERT_TRUE(ftp->ForceDirUp());
    ASSERT_TRUE(ftp->ChangeToDir(QStringLiteral("a b")));
    ASSERT_EQ(ftp->CopyFile(source, QStringLiteral("f2")), 0);
    // The tree is deleted by name from its parent, so the client has to leave it first.
    ASSERT_EQ(ftp->ChangeOneDirUp(), true);
    EXPECT_EQ(ftp->DirFiles(QStringLiteral("a b")), 2);
    int files = 0;
    ASSERT_TRUE(ftp->DeleteTree(QStringLiteral("a b"), true, files)) << ftp->IndyError().toStdString();
    EXPECT_EQ(files, 2);
    // The named folder itself goes too, not just its contents, and the client is still in the
    // login folder afterwards.
    EXPECT_TRUE(QDir(server.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(ftp->CurrentDir(), server.loginDir());
    ftp->Disconnect();
    if (c.extendedPorts) {
        EXPECT_TRUE(server.commandLog().contains(c.passive ? "EPSV" : "EPRT"));
    }
}

// The tests take their names from the rows. Rows that leave out the last value run without the
// extended port commands. VsftpdExplicitIfOffered uses the lenient mode against a server that
// insists on TLS, so it passes only if the client really takes up the offer.
INSTANTIATE_TEST_SUITE_P(
    Servers, ExtFtpServers,
    ::testing::Values(ServerCase{"PyftpdlibPlain", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, 0, true},
                      ServerCase{"PyftpdlibPlainActive", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, 0, false},
                      ServerCase{"PyftpdlibExplicitTls", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::ExplicitRequired, 2, true},
                      ServerCase{"VsftpdExplicitTls", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired, 2, true},
                      ServerCase{"VsftpdExplicitIfOffered", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired, 1, true},
                      ServerCase{"VsftpdImplicitTls", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::Implicit, 3, true},
                      ServerCase{"VsftpdPlainActive", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::None, 0, false},
                      ServerCase{"VsftpdExplicitTlsActive", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired, 2, false},
                      ServerCase{"PyftpdlibEpsv", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, 0, true, true},
                      ServerCase{"PyftpdlibEprt", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, 0, false, true}),
    [](const ::testing::TestParamInfo<ServerCase> &info) { return std::string(info.param.name); });

// A case change lowers the names the client creates below the task's folder, never the folder
// the user typed (relative or absolute) nor the server's path above it; vsftpd names folders by
// their absolute paths, which are entered again as they are.
// A server that stopped answering (its process stopped) in the middle of an upload: Interrupt
// from another thread ends the upload at once with 128, long before the reply time-out, and every
// later command of the connection and of a session made from it fails at once, without waiting
// for the server.
TEST(ExtFtpStop, InterruptEndsATransferToASilentServerAndEveryLaterCommand)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None));
    TFtpParams p = kvtest::ftpParams(server, 0);
    // Two minutes, far above the limit of 10 scaled seconds used below: an upload that ends within
    // the limit was ended by Interrupt and not by a time-out.
    p.ResponseTimeOut = 120000;
    p.ConnTimeout = 120000;
    auto ftp = connectTo(p);
    // Made and connected before the interruption, to show that the stop also reaches a session
    // that already exists. One created after the interruption is tried at the end.
    std::unique_ptr<TExtFtp> session = ftp->NewSession();
    ASSERT_TRUE(session->DoConnect(1, false)) << session->IndyError().toStdString();
    // Atomic because the upload's thread writes it through the callback while the test's thread
    // waits on it.
    std::atomic<qint64> sent{0};
    ftp->SetOnWork([&sent](FtpClient::WorkMode, qint64 Count) { sent = Count; });
    // 64 MiB, so that the upload is still running when the server is frozen.
    QByteArray data(64 * 1024 * 1024, 'k');
    QBuffer source(&data);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    auto upload = std::async(std::launch::async, [&] { return ftp->Flush(source, QStringLiteral("big.bin"), false); });
    // Waiting for the first bytes makes sure that the server stops in the middle of the transfer
    // and not before it.
    ASSERT_TRUE(kvtest::waitUntil([&] { return sent.load() > 0; }));
    ASSERT_TRUE(server.freeze());
    ftp->Interrupt();
    const auto bound = std::chrono::milliseconds(kvtest::scaledMs(10000));
    ASSERT_EQ(upload.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(upload.get(), ecUserBreak) << ftp->IndyError().toStdString();
    EXPECT_TRUE(ftp->Interrupted());
    EXPECT_TRUE(session->Interrupted());
    EXPECT_FALSE(ftp->Connected());
    EXPECT_FALSE(session->Connected());
    auto later = std::async(std::launch::async, [&] {
        // The chain yields true only if each of the commands fails. It runs on a thread of its own
        // so that a command that waits for the server shows up as a missed limit instead of
        // blocking the test here.
        return !session->GetFileList() && !session->ChangeToDir(QStringLiteral("/")) && !ftp->ReConnect(QStringLiteral("/"), false, true)
               && !ftp->DeleteFile(QStringLiteral("big.bin"), true) && !ftp->NewSession()->DoConnect(3, false);
    });
    ASSERT_EQ(later.wait_for(bound), std::future_status::ready);
    EXPECT_TRUE(later.get());
    ftp->Disconnect();
    session->Disconnect();
    server.thaw();
}

TEST(ExtFtpCase, OnlyTheNamesBelowTheTaskFolderChangeCase)
{
    for (const FtpTestServer::Kind kind : {FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Kind::Vsftpd}) {
        SCOPED_TRACE(kind == FtpTestServer::Kind::Pyftpdlib ? "pyftpdlib" : "vsftpd");
        START_SERVER(server, opts(kind, FtpTestServer::Tls::None));
        // The test process creates the root folder, so it is handed to the account vsftpd works
        // under; otherwise that account could not create folders in it.
        if (kind == FtpTestServer::Kind::Vsftpd)
            kvtest::runTool(QStringLiteral("chown"), {QStringLiteral("-R"), server.user(), server.root()});
        // A login folder of "/" is turned into an empty text, so that putting "/Absolute" behind
        // it does not give a path with two slashes.
        const QString login = server.loginDir() == QLatin1String("/") ? QString() : server.loginDir();
        for (const QString &typed : {QStringLiteral("Backups/Daily Set"), login + QStringLiteral("/Absolute/Mixed Case")}) {
            SCOPED_TRACE(typed.toStdString());
            TFtpParams p = kvtest::ftpParams(server, 0);
            p.CaseMode = tcLower;
            p.ForceUtf8 = true;
            auto ftp = connectTo(p);
            if (!ftp->Connected())
                return;
            // Maps the typed folder to its place on disk. An absolute path loses the login folder
            // and one slash: with an empty login, "/Absolute/Mixed Case" is cut at 1 and gives
            // "Absolute/Mixed Case". A relative path is used as it is.
            const QString local = server.root() + u'/' + (typed.startsWith(u'/') ? typed.mid(login.size() + 1) : typed);
            ASSERT_TRUE(ftp->SetRemoteDir(typed)) << ftp->IndyError().toStdString();
            EXPECT_TRUE(QFileInfo(local).isDir()) << local.toStdString();
            const QString task = ftp->CurrentDir();
            // The last two parts of the path have to come back in the case they were typed in.
            EXPECT_TRUE(task.endsWith(typed.section(u'/', -2))) << task.toStdString();

            EXPECT_EQ(ftp->ChangeToNewDir(QStringLiteral("Music")), 1) << ftp->IndyError().toStdString();
            EXPECT_TRUE(QFileInfo(local + QStringLiteral("/music")).isDir());
            // The absolute path of the task folder is entered unchanged. If its names were
            // lowered, the server, whose file system tells cases apart, would not find it.
            ASSERT_TRUE(ftp->ChangeToDir(task)) << ftp->IndyError().toStdString();
            // One path with both kinds of names: the part up to the task folder keeps its case and
            // only "Videos/Clips" behind it is lowered.
            ASSERT_TRUE(ftp->ForceDir(task + QStringLiteral("/Videos/Clips"))) << ftp->IndyError().toStdString();
            EXPECT_TRUE(QFileInfo(local + QStringLiteral("/videos/clips")).isDir());
            EXPECT_TRUE(ftp->ChangeToDir(task + QStringLiteral("/Music"))) << ftp->IndyError().toStdString();
            EXPECT_TRUE(ftp->CurrentDir().endsWith(QStringLiteral("/music"))) << ftp->CurrentDir().toStdString();

            // A session of its own for a worker goes back into the same folders.
            std::unique_ptr<TExtFtp> session = ftp->NewSession();
            session->SetPassword(p.Password);
            ASSERT_TRUE(session->DoConnect(1, false)) << session->IndyError().toStdString();
            // The new session has not called SetRemoteDir itself, so it has to know from the
            // client it came from where the task folder ends and the lowering begins.
            EXPECT_TRUE(session->ChangeToDir(task + QStringLiteral("/videos/clips"))) << session->IndyError().toStdString();
        }
        // On disk, no lower-case twin of a typed folder may exist. The checks above could pass
        // with one lying beside the right folder.
        EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/backups")));
        EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/absolute")));
    }
}

// A symbolic link on the server is never a folder of the listings, also where MLSD follows it
// (pyftpdlib lists a link to a folder as "type=dir"), and a tree deletion removes the link, never
// what it points to. vsftpd shows links in its LIST as links.
TEST(ExtFtpLinks, LinksAreNeverFoldersAndTreesAreNotDeletedThroughThem)
{
    for (const FtpTestServer::Kind kind : {FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Kind::Vsftpd}) {
        SCOPED_TRACE(kind == FtpTestServer::Kind::Pyftpdlib ? "pyftpdlib" : "vsftpd");
        START_SERVER(server, opts(kind, FtpTestServer::Tls::None));
        const QString root = server.root();
        kvtest::writeFile(root + "/other/keep.txt", "kept\n");
        kvtest::writeFile(root + "/tree/real/a.txt", "a\n");
        ASSERT_TRUE(QFile::link(root + "/other", root + "/tree/link"));
        // This link lies inside the folder that is deleted below. Followed as a folder, it would
        // lead the deletion to keep.txt.
        ASSERT_TRUE(QFile::link(root + "/other", root + "/tree/real/inner"));
        if (kind == FtpTestServer::Kind::Vsftpd)
            kvtest::runTool(QStringLiteral("chown"), {QStringLiteral("-R"), server.user(), root});
        auto ftp = connectTo(kvtest::ftpParams(server, 0));
        if (!ftp->Connected())
            continue;
        ASSERT_TRUE(ftp->ChangeToDir(server.loginDir() + QStringLiteral("/tree")));
        TDirectoryList dirs;
        TFileList files;
        ASSERT_TRUE(ftp->GetDirList(&dirs));
        ASSERT_TRUE(ftp->GetFileList(&files));
        EXPECT_GE(dirs.IndexOf(QStringLiteral("real")), 0);
        EXPECT_LT(dirs.IndexOf(QStringLiteral("link")), 0);
        EXPECT_GE(files.IndexOf(QStringLiteral("link")), 0);
        // The two are a.txt and the link "inner", which counts as a file; keep.txt behind the link
        // is not counted.
        EXPECT_EQ(ftp->DirFiles(QStringLiteral("real")), 2);
        int deleted = 0;
        EXPECT_TRUE(ftp->DeleteTree(QStringLiteral("real"), true, deleted)) << ftp->IndyError().toStdString();
        EXPECT_FALSE(QFileInfo::exists(root + "/tree/real"));
        // The file behind the link has to be untouched while the link itself is gone with its
        // folder.
        EXPECT_EQ(kvtest::readFile(root + "/other/keep.txt"), "kept\n");
    }
}

// ---- TLS modes and certificates -----------------------------------------------------------------

TEST(ExtFtpTls, RequiredOrImplicitTlsNeverFallsBackToPlain)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None));
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        TFtpParams p = kvtest::ftpParams(server, mode);
        // Keeps the round with implicit TLS short: there the client starts with a TLS handshake,
        // which a plain server does not answer as one.
        p.ResponseTimeOut = 3000;
        auto ftp = connectTo(p, false);
        EXPECT_FALSE(ftp->Connected());
    }
    // The password never left the client: the server saw no PASS at all.
    const QByteArray commands = server.commandLog();
    // Also proves that the log recorded this session, without which the missing PASS below would
    // say nothing.
    EXPECT_TRUE(commands.contains("AUTH TLS")) << commands.constData();
    EXPECT_FALSE(commands.contains("PASS"));
    EXPECT_FALSE(commands.contains(server.password().toUtf8()));
}

TEST(ExtFtpTls, IfOfferedFallsBackWithAWarning)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None));
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("KvFtp.log"));
    auto ftp = std::make_unique<TExtFtp>();
    // Set before SetParams, since the parameters switch logging on here.
    ftp->SetLogname(log);
    TFtpParams p = kvtest::ftpParams(server, 1);
    p.WriteLog = true;
    ftp->SetParams(p);
    ftp->SetPassword(p.Password);
    ASSERT_TRUE(ftp->DoConnect(1, true)) << ftp->IndyError().toStdString();
    ftp->Disconnect();
    // The client is disconnected and destroyed before its log is read, so that the closing entries
    // are in the file.
    ftp.reset();
    const QByteArray text = kvtest::readFile(log);
    EXPECT_TRUE(text.contains("*** The server does not offer TLS")) << text.constData();
    // The log holds every exchange but no credential.
    EXPECT_TRUE(text.contains("Sent ")) << text.constData();
    EXPECT_TRUE(text.contains(": PASS xxxxxx\r\n"));
    EXPECT_TRUE(text.contains(": USER alice<EOL>\r\n"));
    EXPECT_TRUE(text.contains("Stat ") && text.contains(": Connected.\r\n") && text.contains(": Disconnected.\r\n"));
    EXPECT_TRUE(text.contains(": Connection to FTP server: 127.0.0.1:"));
    EXPECT_FALSE(text.contains(server.password().toUtf8()));
}

namespace {

// Gets the reference value from the openssl tool, independently of the client's own calculation.
// The tool prints a label, '=' and the fingerprint, of which the part behind the '=' is returned.
// If the tool fails, the result is empty.
QString opensslFingerprint(const QString &certFile, const char *digest)
{
    const kvtest::ToolResult r = kvtest::runTool(
        QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                    QLatin1String("-") + QLatin1String(digest), QStringLiteral("-in"), certFile});
    const QString text = QString::fromLatin1(r.out).trimmed();
    return text.mid(text.indexOf(u'=') + 1);
}

} // namespace

TEST(ExtFtpTls, FingerprintChecksOnEveryConnect)
{
    FtpTestServer::Options o = opts(FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired);
    START_SERVER(server, o);
    const QString md5 = opensslFingerprint(kvtest::ftpTestCertificate(0).certFile, "md5");
    const QString sha256 = opensslFingerprint(kvtest::ftpTestCertificate(0).certFile, "sha256");
    // An MD5 fingerprint has 16 bytes: 32 hex digits and 15 colons make 47 characters. The check
    // stops the test if openssl gave nothing, since an empty value would match the wrong row
    // below.
    ASSERT_EQ(md5.size(), 47);

    struct Row {
        const char *what;
        QString fingerprint;
        bool accepted;
    } rows[] = {
        {"stored MD5 in lower case", md5.toLower(), true},
        {"SHA-256", sha256, true},
        {"another MD5", QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF"), false},
        {"none", QString(), false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TFtpParams p = kvtest::ftpParams(server, 2);
        // In this mode the stored fingerprint decides. As the rows show, it may be MD5 or SHA-256
        // and in either case of letters, and an empty one refuses the certificate instead of
        // accepting any.
        p.CertVerify = 2;
        p.Fingerprint = r.fingerprint;
        auto ftp = connectTo(p, r.accepted);
        // Known after a refusal too, so that a user can be shown which certificate the server
        // presented. It is the MD5 value even when the stored one is SHA-256.
        EXPECT_EQ(ftp->Fingerprint(), md5);
        EXPECT_EQ(ftp->CertInfo().Sha256Fingerprint, sha256);
        EXPECT_TRUE(ftp->CertInfo().Issuer.contains(QStringLiteral("localhost")));
        if (!r.accepted) {
            EXPECT_EQ(ftp->IndyError(), QStringLiteral("Reported error: Error verifying server certificate"));
        }
    }

    // A run connected with an accepted certificate; the server's certificate then changes: the
    // reconnect of the run refuses it.
    TFtpParams p = kvtest::ftpParams(server, 2);
    p.CertVerify = 2;
    p.Fingerprint = md5;
    auto ftp = connectTo(p);
    ASSERT_TRUE(server.restartWithCertificate(1));
    // The reconnect has to check the certificate anew; trusting the result of the first connect
    // would let the changed one through.
    EXPECT_FALSE(ftp->ReConnect(QString(), false, false));
    EXPECT_EQ(ftp->IndyError(), QStringLiteral("Reported error: Error verifying server certificate"));
}

TEST(ExtFtpTls, AskingTheUser)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::Implicit));
    TFtpParams p = kvtest::ftpParams(server, 3);
    // In this mode the decision belongs to the callback set with SetOnConfirmCert.
    p.CertVerify = 1;
    // No one to ask: refused.
    connectTo(p, false);

    int asked = 0;
    TCerticateInfo seen;
    auto ftp = std::make_unique<TExtFtp>();
    ftp->SetParams(p);
    ftp->SetPassword(p.Password);
    // Set before DoConnect, since the question comes up while the connection is being made. The
    // details are copied out so that they can be checked after the callback has returned.
    ftp->SetOnConfirmCert([&](const TCerticateInfo &info) {
        ++asked;
        seen = info;
        return true;
    });
    ASSERT_TRUE(ftp->DoConnect(1, true)) << ftp->IndyError().toStdString();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen.Fingerprint, opensslFingerprint(kvtest::ftpTestCertificate(0).certFile, "md5"));
    EXPECT_EQ(seen.Version, 3);
    EXPECT_GT(seen.ValidUntil, NowDateTime() + 29);
    // A reconnect with the same certificate needs no second question.
    ASSERT_TRUE(ftp->ReConnect(QString(), false, false));
    // The acceptance is remembered for the client's later connects, so an unattended run is not
    // held up by a question.
    EXPECT_EQ(asked, 1);
}

// ---- Retries ------------------------------------------------------------------------------------

TEST(ExtFtpRetry, DroppedUploadIsSentAgainWhole)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, QStringLiteral("drop-stor")));
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    const QByteArray data = kvtest::randomBytes(2 * 1024 * 1024 + 7);
    QBuffer source;
    source.setData(data);
    source.open(QIODevice::ReadOnly);
    // The first attempt has already read part of the source, so the retry has to go back to where
    // it began; going on from the current position would leave a file without its start.
    ASSERT_EQ(ftp->Flush(source, QStringLiteral("big.bin"), false), 0) << ftp->IndyError().toStdString();
    EXPECT_EQ(server.readBack(QStringLiteral("big.bin")), data);
    // One for the dropped attempt and one for the repeated one.
    EXPECT_EQ(server.commandLog().count("STOR big.bin"), 2);
    EXPECT_TRUE(ftp->Connected());
}

TEST(ExtFtpRetry, DroppedDownloadStartsAgainFromNothing)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, QStringLiteral("drop-retr")));
    const QByteArray data = kvtest::randomBytes(3 * 1024 * 1024 + 1);
    kvtest::writeFile(server.root() + QStringLiteral("/big.bin"), data);
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    // Into a file that holds something already: it stays in front of the download.
    QTemporaryDir dir;
    QFile dest(dir.filePath(QStringLiteral("dest")));
    ASSERT_TRUE(dest.open(QIODevice::ReadWrite));
    // The download starts at position 4. After the drop, what the first attempt wrote has to go,
    // but only back to that position: the expected file is "head" followed by the 3,145,729 bytes,
    // with no piece of the first attempt between.
    dest.write("head");
    ASSERT_EQ(ftp->Fill(QStringLiteral("big.bin"), dest), 0) << ftp->IndyError().toStdString();
    dest.close();
    EXPECT_EQ(kvtest::readFile(dest.fileName()), "head" + data);
    EXPECT_EQ(server.commandLog().count("RETR big.bin"), 2);
}

TEST(ExtFtpRetry, DownloadIntoADeviceThatCannotBeResized)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None));
    kvtest::writeFile(server.root() + QStringLiteral("/f.bin"), kvtest::randomBytes(100 * 1024));
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    // A device like /dev/null can be written but not cut to a size, so a transfer must not fail
    // because the preparation for a retry is impossible.
    QFile sink(QStringLiteral("/dev/null"));
    ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
    EXPECT_EQ(ftp->Fill(QStringLiteral("f.bin"), sink), 0) << ftp->IndyError().toStdString();
}

TEST(ExtFtpRetry, PermanentRefusalAfterTheDataIsNotRetried)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, QStringLiteral("552-stor")));
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    QBuffer source;
    source.setData(kvtest::randomBytes(200 * 1024));
    source.open(QIODevice::ReadOnly);
    // A reply in the 500 range is final in FTP, so sending the data again would only repeat the
    // refusal. The code names the write as the cause, and the connection counts as intact.
    EXPECT_EQ(ftp->Flush(source, QStringLiteral("full.bin"), false), feError | feFtpWrite);
    EXPECT_EQ(server.commandLog().count("STOR full.bin"), 1);
    EXPECT_EQ(ftp->LastResponseCode(), 552);
    EXPECT_TRUE(ftp->IndyError().contains(QStringLiteral("552")));
}

TEST(ExtFtpRetry, SilentServerEndsWithTheTimeOutCode)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, QStringLiteral("hang-stor")));
    TFtpParams p = kvtest::ftpParams(server, 0);
    p.ResponseTimeOut = 500;
    auto ftp = connectTo(p);
    QBuffer source;
    source.setData("x");
    source.open(QIODevice::ReadOnly);
    // The time-out has a result of its own, so that a caller can tell a silent server from one
    // that refused.
    EXPECT_EQ(ftp->Flush(source, QStringLiteral("a"), false), feFtpTimeoutError);
    // One attempt and three reconnects, then the operation gives up.
    EXPECT_EQ(server.commandLog().count("STOR a"), 4);
    QBuffer dest;
    dest.open(QIODevice::ReadWrite);
    EXPECT_EQ(ftp->Fill(QStringLiteral("a"), dest), feFtpTimeoutError);
}

// A server that stops answering in the middle of an upload (its process stopped): the reconnect
// after the time-out finds it silent too, and the upload ends with the time-out code, not as a
// failed connect.
TEST(ExtFtpRetry, ServerThatStopsAnsweringMidTransferEndsWithTheTimeOutCode)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None));
    TFtpParams p = kvtest::ftpParams(server, 0);
    p.ResponseTimeOut = 500;
    // Both limits are short because both are used up in turn: the reply time-out ends the
    // transfer, and the connection time-out bounds the attempts to reach the frozen server again.
    p.ConnTimeout = 500;
    auto ftp = connectTo(p);
    QByteArray data(64 * 1024 * 1024, 's');
    QBuffer source(&data);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    bool frozen = false;
    ftp->SetOnWork([&](FtpClient::WorkMode, qint64 Count) {
        // Freezes the server once, as soon as data has gone out. If the freeze fails, the flag
        // stays false and the next progress call tries again.
        if (Count > 0 && !frozen)
            frozen = server.freeze();
    });
    EXPECT_EQ(ftp->Flush(source, QStringLiteral("big.bin"), false), feFtpTimeoutError) << ftp->IndyError().toStdString();
    EXPECT_TRUE(frozen);
    server.thaw();
}

TEST(ExtFtpRetry, AbortedTransferIsNotRetried)
{
    // The same fault that leads to a second STOR in the first retry test, so the single STOR
    // counted here is due to the abort.
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, QStringLiteral("drop-stor")));
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    QBuffer source;
    source.setData(kvtest::randomBytes(1024 * 1024));
    source.open(QIODevice::ReadOnly);
    ftp->SetOnWork([&](FtpClient::WorkMode, qint64 count) {
        if (count > 0)
            ftp->AbortTransfer();
    });
    EXPECT_EQ(ftp->Flush(source, QStringLiteral("b.bin"), false), feError | feFtpClosed);
    EXPECT_EQ(server.commandLog().count("STOR b.bin"), 1);
}

// ---- Listings in the LIST form --------------------------------------------------------------------

TEST(ExtFtpListing, UnixListWithoutMlsd)
{
    FtpTestServer::Options o = opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None);
    // Leaves the client with the text lines of LIST, where names with blanks have to be picked out
    // from behind the other columns.
    o.noMlsd = true;
    START_SERVER(server, o);
    kvtest::writeFile(server.root() + QStringLiteral("/with blank.txt"), "12345");
    QDir().mkpath(server.root() + QStringLiteral("/sub dir/inner"));
    kvtest::writeFile(server.root() + QStringLiteral("/sub dir/inner/x"), "1");
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    ASSERT_TRUE(ftp->GetFileList());
    ASSERT_EQ(ftp->FileList().Count(), 1);
    EXPECT_EQ(ftp->FileList().Strings(0), QStringLiteral("with blank.txt"));
    EXPECT_EQ(ftp->GetSize(QStringLiteral("with blank.txt")), 5);
    TDirectoryList dirs;
    ASSERT_TRUE(ftp->GetDirList(&dirs));
    ASSERT_EQ(dirs.Count(), 1);
    EXPECT_EQ(dirs.Strings(0), QStringLiteral("sub dir"));
    EXPECT_TRUE(ftp->FtpDirExists(QStringLiteral("sub dir")));
    // Without MLSD the time comes from MDTM, to the second.
    ASSERT_TRUE(ftp->SetTimeStamp(QStringLiteral("with blank.txt"), dt(2020, 1, 2, 3, 4, 5), false));
    // Half a second, so a time rounded to minutes, as a LIST line would give it, would fail here:
    // the time was set with 5 seconds.
    EXPECT_NEAR(ftp->GetTimeStamp(QStringLiteral("with blank.txt"), false), dt(2020, 1, 2, 3, 4, 5), 0.5 / 86400);
    // An empty name stands for the current folder. The two files are "with blank.txt" and "sub
    // dir/inner/x".
    EXPECT_EQ(ftp->DirFiles(QString()), 2);
    // Empty folders go bottom-up; the folder with a file stays.
    QDir().mkpath(server.root() + QStringLiteral("/empty/e1/e2"));
    int removed = 0;
    ASSERT_TRUE(ftp->DeleteEmptyDirs(QString(), false, removed, nullptr));
    // The three are e2, e1 and empty. Each becomes empty only when the one below it has gone, so a
    // pass from the top down would find just e2.
    EXPECT_EQ(removed, 3);
    EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/empty")));
    EXPECT_TRUE(QFileInfo::exists(server.root() + QStringLiteral("/sub dir/inner/x")));
    EXPECT_EQ(ftp->DeleteSubDirFile(QStringLiteral("sub dir/inner"), QStringLiteral("x")), 1);
    // The pattern is in upper case and the file in lower case, so matching ignores case. The
    // result is the number of files deleted.
    EXPECT_EQ(ftp->DeleteMatchingFiles(QStringLiteral("*.TXT")), 1);
    EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/with blank.txt")));
}

TEST(ExtFtpIPv6, PassiveAndActiveOverIPv6)
{
    FtpTestServer::Options o;
    o.ipv6 = true;
    START_SERVER(server, o);
    // Both rounds use one server, so the log read at the end covers the passive and the active
    // transfer, and the second upload replaces the file of the first.
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive);
        TFtpParams p = kvtest::ftpParams(server, 0);
        p.Host = QStringLiteral("::1");
        p.UseIPv6 = true;
        p.Passive = passive;
        auto ftp = connectTo(p);
        EXPECT_TRUE(ftp->ServerName().endsWith(QStringLiteral("://[::1]:%1").arg(server.port())));
        QBuffer data;
        data.setData(kvtest::randomBytes(300 * 1024));
        data.open(QIODevice::ReadOnly);
        ASSERT_EQ(ftp->Flush(data, QStringLiteral("v6.bin"), false), 0) << ftp->IndyError().toStdString();
        EXPECT_EQ(server.readBack(QStringLiteral("v6.bin")), data.data());
        EXPECT_TRUE(ftp->FtpFileExists(QStringLiteral("v6.bin")));
    }
    // Extended commands: IPv6 addresses do not fit PASV and PORT.
    const QByteArray commands = server.commandLog();
    EXPECT_TRUE(commands.contains("EPSV"));
    // The 2 between the bars is the protocol number for IPv6 in the EPRT command, followed by the
    // address the client is listening on.
    EXPECT_TRUE(commands.contains("EPRT |2|::1|"));
    EXPECT_FALSE(commands.contains("PASV"));
}

TEST(ExtFtpTimes, FutureFileTimeBecomesNow)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None));
    kvtest::writeFile(server.root() + QStringLiteral("/f"), "x");
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("f"));
    kvtest::writeFile(source, "x");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addYears(1), QFileDevice::FileModificationTime));
    file.close();
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    ASSERT_TRUE(ftp->SetTimeStampFromFile(source, QStringLiteral("f"), true));
    // Seconds the file's time lies in the past. Down to -2 allows for rounding between the clocks
    // and up to 120 for a slow run; a time still a year ahead would give a large negative number.
    const qint64 age = QFileInfo(server.root() + QStringLiteral("/f")).lastModified().secsTo(QDateTime::currentDateTime());
    EXPECT_GE(age, -2);
    EXPECT_LE(age, 120);
    // Without the check the future time goes to the server as it is.
    ASSERT_TRUE(ftp->SetTimeStampFromFile(source, QStringLiteral("f"), false));
    // 300 days instead of a full year leaves room for the length of the year and the time the test
    // takes.
    EXPECT_GT(QFileInfo(server.root() + QStringLiteral("/f")).lastModified(), QDateTime::currentDateTime().addDays(300));
}

// ---- Replies in step with their commands --------------------------------------------------------

// A listing name whose command no server takes is left out with a warning that names its start,
// and never sent: pyftpdlib answers a 100,000-character line with an error for each piece of it,
// and every later command would read the reply meant for the one before.
TEST(ExtFtpReplies, NameLongerThanACommandLineIsSkippedNotSent)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, QStringLiteral("long-name")));
    kvtest::writeFile(server.root() + QStringLiteral("/tree/a.txt"), "a\n");
    kvtest::writeFile(server.root() + QStringLiteral("/tree/sub/b.txt"), "b\n");
    kvtest::writeFile(server.root() + QStringLiteral("/keep.txt"), "kept\n");
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    QStringList warnings;
    ftp->SetOnListingWarning([&](const QString &text) { warnings << text; });
    int deleted = 0;
    EXPECT_TRUE(ftp->DeleteTree(QStringLiteral("tree"), true, deleted)) << ftp->IndyError().toStdString();
    // a.txt and sub/b.txt. The overlong name exists only in the listing, so leaving it out does
    // not keep the folder from being removed.
    EXPECT_EQ(deleted, 2);
    EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/tree")));
    EXPECT_EQ(kvtest::readFile(server.root() + QStringLiteral("/keep.txt")), "kept\n");
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("its name of 100000 characters is too long")))
        << warnings.first().toStdString();
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("\"long-nnn"))) << warnings.first().toStdString();
    // The warning quotes just the beginning of the name, so that 100,000 characters do not end up
    // in a log or a message.
    EXPECT_LT(warnings.first().size(), 300);
    // Every command went out whole and was answered once.
    EXPECT_FALSE(server.commandLog().contains("TOO-LONG"));
    EXPECT_TRUE(ftp->Connected());
    EXPECT_TRUE(ftp->FtpFileExists(QStringLiteral("keep.txt")));
}

// A command longer than the server's line is refused before it is sent; the connection goes on.
TEST(ExtFtpReplies, OverLongCommandIsNotSent)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None));
    kvtest::writeFile(server.root() + QStringLiteral("/a.txt"), "a\n");
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    EXPECT_FALSE(ftp->DeleteFile(QString(3000, u'x'), true));
    EXPECT_TRUE(ftp->IndyError().contains(QStringLiteral("longer than the server takes")));
    EXPECT_TRUE(ftp->Connected());
    // Shows that the refusal left no reply outstanding: this delete gets its own answer.
    EXPECT_TRUE(ftp->DeleteFile(QStringLiteral("a.txt"), true)) << ftp->IndyError().toStdString();
    EXPECT_FALSE(server.commandLog().contains("TOO-LONG"));
}

// A server that answers DELE twice: the second reply is never taken for the next command's. The
// connection is dropped and made again, each delete acts on the name it was meant for in the
// folder it was meant for, and reports the failure it could not confirm.
TEST(ExtFtpReplies, ReplyAnsweredTwiceDropsTheConnection)
{
    START_SERVER(server, opts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, QStringLiteral("double-dele")));
    kvtest::writeFile(server.root() + QStringLiteral("/dir/a.txt"), "a\n");
    kvtest::writeFile(server.root() + QStringLiteral("/dir/b.txt"), "b\n");
    // Same names in the login folder, where a new connection starts out. If the client did not go
    // back into /dir after the reconnect, the next delete would hit these files.
    kvtest::writeFile(server.root() + QStringLiteral("/a.txt"), "root a\n");
    kvtest::writeFile(server.root() + QStringLiteral("/b.txt"), "root b\n");
    auto ftp = connectTo(kvtest::ftpParams(server, 0));
    ASSERT_TRUE(ftp->ChangeToDir(QStringLiteral("/dir")));
    // The file is gone, but the surplus reply means that the client cannot be sure which answer
    // belongs to the command, so it reports a failure rather than a success it cannot prove.
    EXPECT_FALSE(ftp->DeleteFile(QStringLiteral("a.txt"), true));
    EXPECT_TRUE(ftp->IndyError().contains(QStringLiteral("no command asked for")));
    EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/dir/a.txt")));
    // The next command is answered by its own reply: the folder is still the one entered.
    EXPECT_EQ(ftp->GetCurrentDir(), QStringLiteral("/dir"));
    EXPECT_FALSE(ftp->DeleteFile(QStringLiteral("b.txt"), true));
    EXPECT_FALSE(QFileInfo::exists(server.root() + QStringLiteral("/dir/b.txt")));
    EXPECT_EQ(kvtest::readFile(server.root() + QStringLiteral("/a.txt")), "root a\n");
    EXPECT_EQ(kvtest::readFile(server.root() + QStringLiteral("/b.txt")), "root b\n");
    // The server logs the full path each DELE was resolved to, so an attempt on a file in the
    // login folder shows up here even if it did not succeed.
    const QString log = QString::fromUtf8(server.commandLog());
    EXPECT_FALSE(log.contains(QStringLiteral("RESOLVED DELE /a.txt"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("RESOLVED DELE /b.txt"))) << log.toStdString();
}
