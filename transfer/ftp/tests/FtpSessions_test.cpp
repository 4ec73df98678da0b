/*
 * Runs TFtpSessions, a set of extra FTP sessions made from one main connection, against real FTP
 * servers started by the tests. A test connects the main TExtFtp first, builds the set from it,
 * and then moves sessions out with Take or TakeIdle and back with Give, while Connected,
 * Connecting and Refused show what the set counts. The cases cover parallel transfers, a server's
 * limit on connections, sessions connected ahead of need, and a certificate that changes. One test
 * needs no server and checks only which settings a new session inherits.
 */
#include "transfer/ftp/FtpSessions.h"

#include "testsupport/TestSupport.h"
#include "transfer/ftp/tests/FtpServers.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kv;
using kvtest::FtpTestServer;

namespace {

// With the default of 0 for maxPerAddress a test may hold four connections at once, the main one
// and three sessions. Tests about refusals pass 2 or 3 instead.
FtpTestServer::Options ftpSessionsOpts(FtpTestServer::Kind kind, FtpTestServer::Tls tls, int maxPerAddress = 0)
{
    FtpTestServer::Options o;
    o.kind = kind;
    o.tls = tls;
    o.maxPerAddress = maxPerAddress;
    return o;
}

// A gtest ASSERT needs a function that returns void, so a failed login is only noted here and the
// object is returned all the same. Callers assert Connected() before they use it.
std::unique_ptr<TExtFtp> mainConnection(const FtpTestServer &server, const TFtpParams &p)
{
    auto ftp = std::make_unique<TExtFtp>();
    ftp->SetParams(p);
    ftp->SetPassword(server.password().toLatin1());
    EXPECT_TRUE(ftp->DoConnect(1, true)) << ftp->IndyError().toStdString();
    return ftp;
}

// Avoids a double slash when the login folder is the root: "/" and "a" give "/a", while "/home/x"
// and "a" give "/home/x/a". The results are compared with CurrentDir() as text, so the form
// matters.
QString joinDir(const QString &Dir, const QString &Name)
{
    return Dir.endsWith(u'/') ? Dir + Name : Dir + u'/' + Name;
}

// A macro rather than a function, so that the server becomes a local of the test's own scope and
// lives until that scope ends. Inside a loop each pass therefore starts a fresh server.
#define START_SERVER(server, options)                                                                 \
    FtpTestServer server;                                                                             \
    if (!server.start(options))                                                                       \
        KV_SKIP_WITHOUT_PEER(server.why().toStdString());

} // namespace

// No server is needed: NewSession() hands over settings without connecting. The user name and the
// password are set but not compared here; the tests that log in with a session depend on them.
TEST(FtpSessions, NewSessionKeepsTheSettings)
{
    TFtpParams p;
    InitFtpParams(p);
    p.Host = QStringLiteral("nas.example");
    p.Port = 2121;
    p.Username = QStringLiteral("bob");
    p.CaseMode = tcLower;
    p.InvalidChars = QStringLiteral(":?");
    p.Quotes = true;
    p.UseTimeOffset = true;
    p.TimeOffset = 90;
    p.WriteLog = false;
    TExtFtp main;
    main.SetParams(p);
    main.SetPassword("pw");
    main.SetTempDir(QStringLiteral("/tmp/x"));
    main.SetVerifyPeerMode(2);
    main.SetPeerFingerprint(QStringLiteral("AB:CD"));
    const std::unique_ptr<TExtFtp> s = main.NewSession();
    EXPECT_FALSE(s->Connected());
    EXPECT_EQ(s->Host(), p.Host);
    EXPECT_EQ(s->Port(), 2121);
    EXPECT_EQ(s->CaseMode(), tcLower);
    EXPECT_EQ(s->ReplaceChars(), p.InvalidChars);
    EXPECT_TRUE(s->UseQuotes());
    EXPECT_EQ(s->TimeOffset(), 90);
    // SetTempDir was given the path without a slash at the end; the getter returns it with one.
    EXPECT_EQ(s->TempDir(), QStringLiteral("/tmp/x/"));
    EXPECT_EQ(s->VerifyPeerMode(), 2);
    EXPECT_EQ(s->PeerFingerprint(), QStringLiteral("AB:CD"));
    // Compared with the main connection's own result, not with a fixed text: this shows that the
    // case mode and the replaced characters act together in the same way in both objects.
    EXPECT_EQ(s->ModifyName(QStringLiteral("A:b")), main.ModifyName(QStringLiteral("A:b")));
}

// One server setup for the parameterised test. The name becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores. secureMode has to fit tls: the rows
// pair 0 with None, 2 with ExplicitRequired and 3 with Implicit.
struct SessionServer {
    const char *name;
    FtpTestServer::Kind kind;
    FtpTestServer::Tls tls;
    int secureMode;
};

// Holds no state: the test starts its own server from the parameter, so the rows cannot influence
// each other.
class FtpSessionsServers : public ::testing::TestWithParam<SessionServer>
{
};

// Three sessions in three folders transfer at once, each its own file, while the main
// connection stays where it is; sessions given back are reused, not connected again.
TEST_P(FtpSessionsServers, SessionsInFoldersTransferAtOnce)
{
    const SessionServer &c = GetParam();
    START_SERVER(server, ftpSessionsOpts(c.kind, c.tls));
    const TFtpParams p = kvtest::ftpParams(server, c.secureMode);
    auto main = mainConnection(server, p);
    ASSERT_TRUE(main->Connected());
    // CurrentDir() can still be empty after the login; then the server is asked. Every path below
    // is built on this value.
    const QString base = main->CurrentDir().isEmpty() ? main->GetCurrentDir() : main->CurrentDir();
    const QStringList folders = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c d")};
    // Going back to base after each folder puts the three side by side; without it "b" would be
    // made inside "a". The blank in "c d" checks that such names survive in commands.
    for (const QString &f : folders) {
        ASSERT_EQ(main->ChangeToNewDir(f), 1) << f.toStdString();
        ASSERT_TRUE(main->ChangeToDir(base));
    }

    // Declared after main, so it is destroyed before the connection it was made from.
    TFtpSessions sessions(*main, 3);
    std::vector<std::unique_ptr<TExtFtp>> taken;
    for (const QString &f : folders) {
        taken.push_back(sessions.Take(joinDir(base, f)));
        ASSERT_TRUE(taken.back()) << f.toStdString();
        EXPECT_EQ(taken.back()->CurrentDir(), joinDir(base, f));
        // A session must be encrypted exactly when the main connection is.
        EXPECT_EQ(taken.back()->TlsActive(), main->TlsActive());
    }
    EXPECT_EQ(sessions.Connected(), 3);
    // All three sessions are out and the maximum is 3, so Take without a wait mode returns null
    // instead of waiting or connecting a fourth time.
    EXPECT_FALSE(sessions.Take(base)) << "beyond Max";

    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock. The -1 differs from the 0 expected of a successful transfer.
    std::vector<int> uploads(3, -1), downloads(3, -1);
    std::vector<QByteArray> read(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        // i is captured by value because the loop changes it while the threads run; everything
        // else is shared by reference and outlives them through the joins below.
        threads.emplace_back([&, i] {
            // Sizes of 300000, 301000 and 302000 bytes with seeds 1, 2 and 3: data that ended up
            // in the wrong session would differ in length as well as in content.
            QByteArray data = kvtest::randomBytes(300000 + i * 1000, quint32(i + 1));
            QBuffer source(&data);
            source.open(QIODevice::ReadOnly);
            // The file has the same name in every session, so only the session's current folder
            // keeps the three uploads apart.
            uploads[i] = taken[i]->Flush(source, QStringLiteral("f.bin"), false);
            QBuffer dest(&read[i]);
            dest.open(QIODevice::WriteOnly);
            downloads[i] = taken[i]->Fill(QStringLiteral("f.bin"), dest);
        });
    }
    // The results are looked at only after all joins; until then the threads may still be writing
    // them.
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(folders[i].toStdString());
        EXPECT_EQ(uploads[i], 0);
        EXPECT_EQ(downloads[i], 0);
        const QByteArray expected = kvtest::randomBytes(300000 + i * 1000, quint32(i + 1));
        // Compared inside EXPECT_TRUE so that a mismatch does not print some 300 kB of binary
        // data.
        EXPECT_TRUE(read[i] == expected);
        bool ok = false;
        // Read through the server under the folder's name, which proves that the upload went to
        // that folder and not merely that the session can read back what it wrote.
        EXPECT_TRUE(server.readBack(folders[i] + QStringLiteral("/f.bin"), &ok) == expected);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(main->CurrentDir(), base);
    // A relative name, found only if the main connection's folder on the server is still base as
    // well.
    EXPECT_TRUE(main->FtpDirExists(QStringLiteral("c d")));

    for (std::unique_ptr<TExtFtp> &s : taken)
        sessions.Give(std::move(s));
    // Reused in another folder: no new connection.
    auto again = sessions.Take(joinDir(base, QStringLiteral("b")));
    ASSERT_TRUE(again);
    // The idle session may have been left in another folder, so Take has to change the folder
    // before handing it out.
    EXPECT_EQ(again->CurrentDir(), joinDir(base, QStringLiteral("b")));
    EXPECT_TRUE(again->FtpFileExists(QStringLiteral("f.bin")));
    EXPECT_EQ(sessions.Connected(), 3);
    // A broken session given back is dropped.
    again->Disconnect();
    sessions.Give(std::move(again));
    EXPECT_EQ(sessions.Connected(), 2);
}

// The last argument names each case after its row, for example
// Servers/FtpSessionsServers.SessionsInFoldersTransferAtOnce/vsftpdTls, instead of after an index.
INSTANTIATE_TEST_SUITE_P(
    Servers, FtpSessionsServers,
    ::testing::Values(SessionServer{"pyftpdlib", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, 0},
                      SessionServer{"pyftpdlibTls", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::ExplicitRequired, 2},
                      SessionServer{"vsftpdTls", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired, 2},
                      SessionServer{"vsftpdImplicit", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::Implicit, 3}),
    [](const ::testing::TestParamInfo<SessionServer> &info) { return std::string(info.param.name); });

// A server that allows two connections per address: the main one and one session. The set stops
// asking after the refusal and goes on with the session it has.
TEST(FtpSessions, ServerLimitEndsNewSessions)
{
    // These names appear only in the trace of a failure, so unlike the names of the parameterised
    // test they may contain blanks.
    struct Row {
        const char *name;
        FtpTestServer::Kind kind;
        FtpTestServer::Tls tls;
        int secureMode;
    } rows[] = {
        {"pyftpdlib max_cons_per_ip", FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, 0},
        {"vsftpd max_per_ip", FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        START_SERVER(server, ftpSessionsOpts(r.kind, r.tls, 2));
        auto main = mainConnection(server, kvtest::ftpParams(server, r.secureMode));
        ASSERT_TRUE(main->Connected());
        const QString base = main->CurrentDir();
        // The maximum of 4 is above what the server grants, so the refusal below comes from the
        // server and not from the set's own limit.
        TFtpSessions sessions(*main, 4, 1);
        auto first = sessions.Take(base);
        ASSERT_TRUE(first);
        EXPECT_FALSE(sessions.Refused());
        // This would be the third connection from the address, after the main one and first.
        EXPECT_FALSE(sessions.Take(base));
        EXPECT_TRUE(sessions.Refused());
        EXPECT_FALSE(sessions.RefusedText().isEmpty());
        EXPECT_EQ(sessions.Connected(), 1);
        // The sessions it has and the main connection go on.
        QByteArray data("session data");
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        EXPECT_EQ(first->Flush(source, QStringLiteral("s.txt"), false), 0);
        QByteArray more("main data");
        QBuffer other(&more);
        other.open(QIODevice::ReadOnly);
        EXPECT_EQ(main->Flush(other, QStringLiteral("m.txt"), false), 0);
        // (A client of the test would be a third connection: the files are read on the disk.)
        EXPECT_EQ(kvtest::readFile(server.root() + QStringLiteral("/s.txt")), data);
        EXPECT_EQ(kvtest::readFile(server.root() + QStringLiteral("/m.txt")), more);
        sessions.Give(std::move(first));
        auto reused = sessions.Take(base);
        ASSERT_TRUE(reused);
        EXPECT_TRUE(reused->FtpFileExists(QStringLiteral("s.txt")));
        EXPECT_EQ(sessions.Connected(), 1);
        // Waiting for the one session: until it comes back, or until the waiter gives up.
        int asked = 0;
        // reused is still out, so the set counts as busy and keeps asking the callback. It answers
        // true for 1 and 2 and false at 3, which ends the wait with exactly three calls.
        EXPECT_FALSE(sessions.Take(base, TFtpSessions::TWait::WhileBusy, [&] { return ++asked < 3; }));
        EXPECT_EQ(asked, 3);
        std::unique_ptr<TExtFtp> got;
        // No callback here: only Give can end this wait. It does not matter whether Give runs
        // before or after the waiter starts, and got is read only after the join.
        std::thread waiter([&] { got = sessions.Take(base, TFtpSessions::TWait::WhileBusy); });
        sessions.Give(std::move(reused));
        waiter.join();
        EXPECT_TRUE(got);
        // A set that has lost its last session waits for nothing.
        got->Disconnect();
        sessions.Give(std::move(got));
        EXPECT_EQ(sessions.Connected(), 0);
        // Without a callback nothing could end a wait here, so a set that still waited with no
        // session left would hang the test.
        EXPECT_FALSE(sessions.Take(base, TFtpSessions::TWait::WhileBusy));
    }
}

// Sessions made ahead log in on threads of their own and join the idle ones; TakeIdle never
// connects or waits, and a session that cannot enter a folder stays idle for the next.
TEST(FtpSessions, SessionsMadeAheadJoinTheIdleOnes)
{
    START_SERVER(server, ftpSessionsOpts(FtpTestServer::Kind::Pyftpdlib, FtpTestServer::Tls::None, 3));
    auto main = mainConnection(server, kvtest::ftpParams(server, 0));
    ASSERT_TRUE(main->Connected());
    const QString base = main->CurrentDir();
    TFtpSessions sessions(*main, 4, 1);
    // Nothing has been connected yet, and TakeIdle must not start a connection to satisfy the
    // call.
    EXPECT_FALSE(sessions.TakeIdle(base));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(sessions.ConnectAhead()) << i;
    EXPECT_FALSE(sessions.ConnectAhead()); // four being made: the set's maximum
    // Polls every 10 ms for at most 30 seconds, so a login that hangs fails the assertion below
    // instead of blocking the run.
    for (QDeadlineTimer deadline(30000); sessions.Connecting() > 0 && !deadline.hasExpired();)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sessions.Connecting(), 0);
    // The server grants three connections from one address: the main one and two of the four.
    EXPECT_EQ(sessions.Connected(), 2);
    EXPECT_TRUE(sessions.Refused());
    // Only two of four places are filled, yet the refusal alone is enough to stop further
    // attempts.
    EXPECT_FALSE(sessions.ConnectAhead());

    bool unenterable = false;
    // A session was idle but could not enter the folder: the result is null, the flag tells why,
    // and the count of 2 below shows that the session was not lost.
    EXPECT_FALSE(sessions.TakeIdle(joinDir(base, QStringLiteral("missing")), &unenterable));
    EXPECT_TRUE(unenterable);
    EXPECT_EQ(sessions.Connected(), 2);
    auto first = sessions.TakeIdle(base, &unenterable);
    auto second = sessions.TakeIdle(base, &unenterable);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->CurrentDir(), base);
    // Null again, but now because no session is idle. The flag must be false here although the
    // call with the missing folder had set it, so a caller can tell the two cases apart.
    EXPECT_FALSE(sessions.TakeIdle(base, &unenterable));
    EXPECT_FALSE(unenterable);
    QByteArray data("made ahead");
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    EXPECT_EQ(second->Flush(source, QStringLiteral("ahead.txt"), false), 0);
    EXPECT_EQ(kvtest::readFile(server.root() + QStringLiteral("/ahead.txt")), data);
    sessions.Give(std::move(first));
    sessions.Give(std::move(second));
    EXPECT_TRUE(sessions.TakeIdle(base));
}

// The server's certificate changes after the main connection accepted one: a new session
// refuses it, whatever the check the task asked for, and never asks the user.
TEST(FtpSessions, ChangedCertificateIsRefused)
{
    // Runs the whole scenario once for each certificate check a task can ask for, each time with a
    // new server and a new main connection.
    for (const int verifyMode : {0, 1, 2}) {
        SCOPED_TRACE(verifyMode);
        START_SERVER(server, ftpSessionsOpts(FtpTestServer::Kind::Vsftpd, FtpTestServer::Tls::ExplicitRequired));
        TFtpParams p = kvtest::ftpParams(server, 2);
        p.CertVerify = verifyMode;
        auto main = std::make_unique<TExtFtp>();
        main->SetParams(p);
        main->SetPassword(server.password().toLatin1());
        main->SetPeerFingerprint(QString());
        int asked = 0;
        // Accepts whatever it is asked and counts the questions, so that a question put by a
        // session would show up in the count.
        main->SetOnConfirmCert([&](const TCerticateInfo &) {
            ++asked;
            return true;
        });
        if (verifyMode == 2) {
            // Accept what the first connect meets: its fingerprint, taken from a probe.
            TExtFtp probe;
            probe.SetParams(kvtest::ftpParams(server, 2));
            probe.SetPassword(server.password().toLatin1());
            ASSERT_TRUE(probe.DoConnect(1, true));
            main->SetPeerFingerprint(probe.Fingerprint());
        }
        ASSERT_TRUE(main->DoConnect(1, true)) << main->IndyError().toStdString();
        // The main connection may have asked or not, depending on the mode; what counts is that
        // the number does not grow afterwards.
        const int askedByMain = asked;
        const QString base = main->CurrentDir();
        {
            // First the unchanged case: with the same certificate a session connects. The block
            // ends this set before the server restarts.
            TFtpSessions sessions(*main, 2, 1);
            auto s = sessions.Take(base);
            ASSERT_TRUE(s) << sessions.RefusedText().toStdString();
            sessions.Give(std::move(s));
        }
        ASSERT_TRUE(server.restartWithCertificate(1));
        // A new set made from the same main connection, whose accepted certificate is no longer
        // the one the server shows.
        TFtpSessions sessions(*main, 2, 1);
        EXPECT_FALSE(sessions.Take(base));
        EXPECT_TRUE(sessions.Refused());
        EXPECT_EQ(sessions.RefusedText(), QStringLiteral("Reported error: Error verifying server certificate"));
        EXPECT_EQ(asked, askedByMain);
        // Back to the accepted certificate: sessions are made again.
        ASSERT_TRUE(server.restartWithCertificate(0));
        // A set that was refused stops asking, so the return to the first certificate needs a set
        // of its own.
        TFtpSessions later(*main, 2, 1);
        EXPECT_TRUE(later.Take(base));
    }
}
