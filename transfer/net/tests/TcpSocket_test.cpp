/*
 * Tests the socket layer over loopback by running real connections and checking the result, the
 * error kind and the error text at the client. The plain tests use a peer thread in the same
 * process, built from the same listener and socket classes, so both ends of a connection are under
 * test. The TLS tests start a Python process instead and create their certificates with the
 * openssl tool, so an independent implementation judges the handshake, the resumption and the
 * close. Peer threads capture variables of the test by reference, so those variables are declared
 * before the peer, and a peer that loops on a flag must be released before its destructor joins
 * the thread.
 */
#include "transfer/net/TcpSocket.h"

#include "testsupport/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace kv::net;

namespace {

// SetUp looks for this exact file before startPeer runs it, so an interpreter installed elsewhere
// does not count.
const QString Python = QStringLiteral("/usr/bin/python3");

// A free port on 127.0.0.1 with nobody listening on it.
quint16 closedPort()
{
    // The listener is opened just to learn a port number. The return value is read before the
    // local listener is destroyed, so the caller gets a number whose listener is already gone when
    // it connects.
    TcpListener listener;
    EXPECT_TRUE(listener.listen(QStringLiteral("127.0.0.1")));
    return listener.port();
}

// One connection from a listener, served on a thread by the given function.
struct LocalPeer {
    // The serving thread uses this member through the captured this pointer, so the object must
    // stay at its address until the thread has been joined.
    TcpListener listener;
    std::thread thread;

    // Listening happens before the thread starts, so port() is valid once the constructor returns,
    // and a client may connect before accept runs because the kernel queues it. If no client comes
    // within 20 s, serve is not called and the thread ends.
    template <class Serve>
    explicit LocalPeer(Serve serve, const QString &address = QStringLiteral("127.0.0.1"))
    {
        EXPECT_TRUE(listener.listen(address)) << listener.errorString().toStdString();
        thread = std::thread([this, serve] {
            TcpSocket peer;
            if (listener.accept(peer, 20000))
                serve(peer);
        });
    }
    // Destroying a std::thread that is still joinable ends the process, and so does an exception
    // from join here. The member must therefore hold a joinable thread at this point, and the
    // serve function must be able to return by itself.
    ~LocalPeer() { thread.join(); }
};

// Searches the process's own memory map for the library's file name, which Linux lists there once
// the library is loaded. A map that cannot be opened also gives false, so a false result alone
// proves little.
bool libsslMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libssl.so");
}

TEST(TcpSocket, PlainConnectionLeavesLibsslUnloaded)
{
    if (libsslMapped())
        GTEST_SKIP() << "an earlier test of this process used TLS";
    LocalPeer peer([](TcpSocket &s) {
        (void)s.writeAll(QByteArray("hello\r\n"));
        s.close();
    });
    TcpSocket socket;
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), peer.listener.port(), 5000));
    QByteArray line;
    ASSERT_TRUE(socket.readLine(line));
    socket.close();
    // Checked after close, so the whole life of a plain connection is covered, on the peer's side
    // as well because it runs in this process.
    EXPECT_FALSE(libsslMapped());
    QString error;
    // The counter-check: creating a context must load the library and the probe must see it.
    // Without this step the test would also pass if the probe could never find anything.
    EXPECT_TRUE(TlsContext::create({}, &error)) << error.toStdString();
    EXPECT_TRUE(libsslMapped());
}

TEST(TcpSocket, ReadsLinesEndedByCrLfOrLfAndRawBytesAfterThem)
{
    // A single write carries the three line forms and the raw tail, so readLine may receive more
    // than it returns. Whatever it holds back must still come out of the later read calls.
    LocalPeer peer([](TcpSocket &s) {
        (void)s.writeAll(QByteArray("220 ready\r\nbare\n\r\nrest-of-data"));
        s.close();
    });
    TcpSocket socket;
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), peer.listener.port(), 5000))
        << socket.errorString().toStdString();
    QByteArray line;
    ASSERT_TRUE(socket.readLine(line));
    EXPECT_EQ(line, "220 ready");
    ASSERT_TRUE(socket.readLine(line));
    EXPECT_EQ(line, "bare");
    // An empty line is a success with an empty result, which a caller must be able to tell from
    // the end of the stream.
    ASSERT_TRUE(socket.readLine(line));
    EXPECT_EQ(line, "");
    QByteArray rest;
    // Smaller than the 12 bytes of "rest-of-data", so the tail takes at least three reads and must
    // be joined without loss.
    char buffer[4];
    qint64 n;
    while ((n = socket.read(buffer, sizeof buffer)) > 0)
        rest.append(buffer, n);
    // read reports an orderly end as 0, while readLine, which still owes its caller a line, fails
    // with RemoteClosed.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rest, "rest-of-data");
    EXPECT_FALSE(socket.readLine(line));
    EXPECT_EQ(socket.error(), SocketError::RemoteClosed);
}

TEST(TcpSocket, WritesAndReadsSeveralMegabytesBothWays)
{
    const QByteArray payload = kvtest::randomBytes(6 * 1024 * 1024, 7);
    LocalPeer peer([&payload](TcpSocket &s) {
        // Echo: everything read goes back, so both directions fill their buffers at once.
        QByteArray got;
        char buffer[65536];
        while (got.size() < payload.size()) {
            const qint64 n = s.read(buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
            if (!s.writeAll(buffer, n))
                break;
        }
        s.close();
    });
    TcpSocket socket;
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("localhost"), peer.listener.port(), 5000, AddressFamily::IPv4));
    QByteArray echoed;
    // Writing needs its own thread. If one thread sent all 6 MiB before reading, the echoes would
    // fill the buffers, the peer would block in its write and stop reading, and both ends would
    // wait for each other. It also makes one socket serve a reader and a writer at the same time.
    std::thread writer([&] { EXPECT_TRUE(socket.writeAll(payload)); });
    char buffer[65536];
    qint64 n;
    while (echoed.size() < payload.size() && (n = socket.read(buffer, sizeof buffer)) > 0)
        echoed.append(buffer, n);
    writer.join();
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
    EXPECT_TRUE(echoed == payload);
}

TEST(TcpSocket, ReportsEachConnectFailureByKind)
{
    // Each row pairs a target with the error kind and a word of its text. The .invalid domain is
    // reserved and never resolves, so port 25 in that row is not reached.
    struct Row {
        QString host;
        quint16 port;
        SocketError error;
        const char *text;
    } rows[] = {
        {QStringLiteral("127.0.0.1"), closedPort(), SocketError::ConnectionRefused, "refused"},
        {QStringLiteral("no-such-host.invalid"), 25, SocketError::HostNotFound, "not found"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host.toStdString());
        TcpSocket socket;
        EXPECT_FALSE(socket.connectToHost(row.host, row.port, 5000));
        EXPECT_EQ(socket.error(), row.error);
        EXPECT_TRUE(socket.errorString().contains(QLatin1String(row.text))) << socket.errorString().toStdString();
        EXPECT_FALSE(socket.isOpen());
    }
}

TEST(TcpSocket, ConnectToAListenerThatTakesNoMoreTimesOut)
{
    // A listener that never accepts: once its queue is full the kernel drops further SYNs, so
    // the next connect waits without an answer.
    TcpListener full;
    ASSERT_TRUE(full.listen(QStringLiteral("127.0.0.1")));
    std::vector<std::unique_ptr<TcpSocket>> queued;
    bool timedOut = false;
    // The number of connections the queue takes is up to the kernel, so the loop tries up to eight
    // times and stops at the first time-out. Connects that succeed before that are expected and
    // only help to fill the queue.
    for (int i = 0; i < 8 && !timedOut; ++i) {
        auto socket = std::make_unique<TcpSocket>();
        if (!socket->connectToHost(QStringLiteral("127.0.0.1"), full.port(), 300)) {
            if (socket->error() == SocketError::ConnectionRefused)
                GTEST_SKIP() << "this kernel resets connections to a full queue (tcp_abort_on_overflow)";
            EXPECT_EQ(socket->error(), SocketError::Timeout) << socket->errorString().toStdString();
            // The limit of 300 ms appears in the message as 0.3 s, together with the host and
            // port.
            EXPECT_EQ(socket->errorString(), QStringLiteral("Connection to 127.0.0.1:%1 timed out after 0.3 s").arg(full.port()));
            timedOut = true;
        }
        // Keeps the earlier connections open while the next one is tried.
        queued.push_back(std::move(socket));
    }
    EXPECT_TRUE(timedOut);
}

TEST(TcpSocket, SilentPeerEndsReadAndLineWithATimeOut)
{
    // Declared before the peer and so destroyed after it, because the peer's thread reads the flag
    // until it is joined.
    std::atomic<bool> done{false};
    LocalPeer peer([&done](TcpSocket &s) {
        (void)s.writeAll(QByteArray("partial line without end"));
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s.abort();
    });
    TcpSocket socket;
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), peer.listener.port(), 5000));
    socket.setTimeout(200);
    QByteArray line;
    // The peer has sent text but no line feed and stays connected. readLine must neither hand out
    // the fragment as a line nor wait on, but fail once the 200 ms are over.
    EXPECT_FALSE(socket.readLine(line));
    EXPECT_EQ(socket.error(), SocketError::Timeout);
    EXPECT_TRUE(socket.errorString().contains(QLatin1String("No answer from 127.0.0.1:"))) << socket.errorString().toStdString();
    // Lets the peer's loop end; the join in its destructor would otherwise not return.
    done = true;
}

// interrupt() from another thread ends a read or a write that waits for a silent peer at once,
// long before the time-out, and every later call and connect of the socket fails at once.
TEST(TcpSocket, InterruptFromAnotherThreadEndsAWaitAndEveryLaterCall)
{
    // The first pass interrupts a waiting read, the second a waiting write.
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write);
        std::atomic<bool> done{false};
        LocalPeer peer([&done](TcpSocket &s) {
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            s.abort();
        });
        TcpSocket socket;
        ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), peer.listener.port(), 5000));
        // Far longer than the 10 s base allowance for the call below, so that a call which ends in
        // time was ended by interrupt() and not by its own time-out.
        socket.setTimeout(120000);
        std::atomic<bool> waiting{false};
        auto call = std::async(std::launch::async, [&] {
            waiting = true;
            if (write) {
                // The peer reads nothing: the buffers fill and the write waits.
                const QByteArray block(1024 * 1024, 'a');
                for (;;)
                    if (!socket.writeAll(block))
                        return false;
            }
            QByteArray line;
            return socket.readLine(line);
        });
        // The flag is set just before the blocking call, so interrupt() may arrive shortly before
        // the wait begins. The call must end in that case too, which works because an interruption
        // stays in force.
        ASSERT_TRUE(kvtest::waitUntil([&] { return waiting.load(); }));
        socket.interrupt();
        ASSERT_EQ(call.wait_for(std::chrono::milliseconds(kvtest::scaledMs(10000))), std::future_status::ready);
        EXPECT_FALSE(call.get());
        EXPECT_EQ(socket.error(), SocketError::Interrupted) << socket.errorString().toStdString();
        // The interruption is not used up by the call it ended: reading, writing and even a new
        // connect on the same socket still fail, and the error kind stays Interrupted.
        QByteArray line;
        EXPECT_FALSE(socket.readLine(line));
        EXPECT_FALSE(socket.writeAll(QByteArray("x")));
        EXPECT_FALSE(socket.connectToHost(QStringLiteral("127.0.0.1"), peer.listener.port(), 5000));
        EXPECT_EQ(socket.error(), SocketError::Interrupted);
        done = true;
    }
}

TEST(TcpSocket, LineLongerThanTheLimitFails)
{
    LocalPeer peer([](TcpSocket &s) {
        (void)s.writeAll(QByteArray(5000, 'x') + "\r\n");
        s.close();
    });
    TcpSocket socket;
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), peer.listener.port(), 5000));
    QByteArray line;
    // The line has 5000 characters against a limit of 1000, so the failure must name the length,
    // although a proper line end follows.
    EXPECT_FALSE(socket.readLine(line, 1000));
    EXPECT_EQ(socket.error(), SocketError::LineTooLong);
}

TEST(TcpSocket, WriteToAClosedPeerFailsWithoutSignal)
{
    LocalPeer peer([](TcpSocket &s) { s.abort(); });
    TcpSocket socket;
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), peer.listener.port(), 5000));
    // Waits until the peer has aborted, so that the writes below meet a connection that is already
    // gone.
    peer.thread.join();
    // The thread was joined just above, and a second join on it would throw. An empty thread gives
    // the destructor something to join.
    peer.thread = std::thread([] {});
    const QByteArray block(1024 * 1024, 'a');
    // The first writes can still succeed because the kernel merely buffers them, hence up to 50
    // blocks of 1 MiB. An unhandled SIGPIPE would end the whole test process, so reaching the
    // expectations below is part of the check.
    bool ok = true;
    for (int i = 0; i < 50 && ok; ++i)
        ok = socket.writeAll(block);
    EXPECT_FALSE(ok);
    EXPECT_EQ(socket.error(), SocketError::RemoteClosed) << socket.errorString().toStdString();
}

TEST(TcpListener, AcceptsOnTheAddressItWasGivenAndTimesOutWithoutClient)
{
    for (const QString &address : {QStringLiteral("127.0.0.1"), QStringLiteral("::1")}) {
        SCOPED_TRACE(address.toStdString());
        TcpListener listener;
        if (!listener.listen(address)) {
            ASSERT_EQ(address, QStringLiteral("::1")) << listener.errorString().toStdString();
            continue;   // a machine without IPv6 loopback
        }
        EXPECT_EQ(listener.address(), address);
        TcpSocket client;
        ASSERT_TRUE(client.connectToHost(address, listener.port(), 5000)) << client.errorString().toStdString();
        TcpSocket accepted;
        ASSERT_TRUE(listener.accept(accepted, 5000)) << listener.errorString().toStdString();
        // Each end must see the other's local port and address as its peer's, which shows that
        // accept filled in the socket for this very connection.
        EXPECT_EQ(accepted.peerPort(), client.localPort());
        EXPECT_EQ(accepted.localPort(), client.peerPort());
        EXPECT_EQ(client.peerAddress(), address);
        EXPECT_EQ(accepted.peerAddress(), client.localAddress());
        ASSERT_TRUE(client.writeAll(QByteArray("data\r\n")));
        QByteArray line;
        ASSERT_TRUE(accepted.readLine(line));
        EXPECT_EQ(line, "data");

        TcpSocket none;
        // The only client has been accepted already, so a second accept finds nobody and must give
        // up after 100 ms.
        EXPECT_FALSE(listener.accept(none, 100));
        EXPECT_EQ(listener.error(), SocketError::Timeout);
    }
}

// TLS against a Python peer (ssl module) with a self-signed certificate for localhost.
class TlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(Python) || !kvtest::haveTool(QStringLiteral("openssl")))
            KV_SKIP_WITHOUT_PEER("/usr/bin/python3 or openssl missing");
        ASSERT_TRUE(m_dir.isValid());
        makeCertificate(QStringLiteral("server"), QStringLiteral("localhost"));
        m_report = m_dir.filePath(QStringLiteral("report.txt"));
    }

    void makeCertificate(const QString &name, const QString &commonName, const QString &passphrase = {})
    {
        QStringList args{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                         QStringLiteral("-keyout"), path(name + QStringLiteral(".key")), QStringLiteral("-out"),
                         path(name + QStringLiteral(".pem")), QStringLiteral("-days"), QStringLiteral("30"),
                         QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")};
        // Without a pass phrase the key must be written unencrypted, or openssl would ask for one.
        if (passphrase.isEmpty())
            args << QStringLiteral("-nodes");
        else
            args << QStringLiteral("-passout") << QStringLiteral("pass:") + passphrase;
        const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("openssl"), args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // The certificate files named here, and those in extra, must exist before the call.
    void startPeer(const QStringList &extra = {})
    {
        QStringList args{QStringLiteral(KV_TEST_SOURCE_DIR "/tls_peer.py"), path(QStringLiteral("server.pem")),
                         path(QStringLiteral("server.key")), m_report};
        ASSERT_TRUE(m_peer.start(Python, args + extra)) << m_peer.errorString().toStdString();
    }

    std::shared_ptr<TlsContext> context(CertificateCheck check, bool trustServer, const QString &client = {},
                                        const QByteArray &passphrase = {})
    {
        TlsOptions options;
        options.check = check;
        // Trusting the self-signed certificate itself makes verification succeed. Without it no
        // authority vouches for the server, which is how the tests get an unverified certificate.
        if (trustServer)
            options.extraAuthoritiesFile = path(QStringLiteral("server.pem"));
        if (!client.isEmpty()) {
            options.certificateFile = path(client + QStringLiteral(".pem"));
            options.privateKeyFile = path(client + QStringLiteral(".key"));
            options.privateKeyPassphrase = passphrase;
        }
        QString error;
        auto result = TlsContext::create(options, &error);
        EXPECT_TRUE(result) << error.toStdString();
        return result;
    }

    // Connects, shakes hands and reads the peer's greeting.
    bool open(TcpSocket &socket, const std::shared_ptr<TlsContext> &ctx, const QString &name, QByteArray *hello,
              const TlsSession &resume = {})
    {
        if (!socket.connectToHost(QStringLiteral("127.0.0.1"), m_peer.port(), 5000))
            return false;
        if (!socket.startTls(ctx, name, resume))
            return false;
        // Reading the greeting also matters for resumption: under TLS 1.3 session tickets arrive
        // after the handshake, so the client takes them in while it reads.
        return socket.readLine(*hello);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Polls for up to 500 times 20 ms, about 10 s, and gives an empty result after that. The final
    // line feed marks a complete report, so one caught half written is read again.
    QByteArray waitReport()
    {
        // The peer writes the report after the end of the stream reached it.
        for (int i = 0; i < 500; ++i) {
            QFile f(m_report);
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray data = f.readAll();
                if (data.endsWith('\n'))
                    return data;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    // Declared before m_peer and so destroyed after it: the directory with the certificates and
    // the report outlives the peer object.
    QTemporaryDir m_dir;
    QString m_report;
    kvtest::PeerServer m_peer;
};

TEST_F(TlsTest, TrustedCertificateForTheNameConnectsAndEchoes)
{
    startPeer();
    TcpSocket socket;
    QByteArray hello;
    ASSERT_TRUE(open(socket, context(CertificateCheck::Required, true), QStringLiteral("localhost"), &hello))
        << socket.errorString().toStdString();
    // The peer's own view of the handshake: no session was resumed and no client certificate was
    // presented.
    EXPECT_EQ(hello, "HELLO reused=0 client=-");
    EXPECT_TRUE(socket.isEncrypted());
    EXPECT_TRUE(socket.certificateError().isEmpty()) << socket.certificateError().toStdString();
    EXPECT_TRUE(socket.tlsDescription().startsWith(QLatin1String("TLSv1."))) << socket.tlsDescription().toStdString();
    ASSERT_TRUE(socket.writeAll(QByteArray("ECHO grüß\r\n")));
    QByteArray line;
    ASSERT_TRUE(socket.readLine(line));
    EXPECT_EQ(line, QByteArray("grüß"));
}

TEST_F(TlsTest, CapturesThePeerCertificateAsOpenSslShowsIt)
{
    startPeer();
    TcpSocket socket;
    QByteArray hello;
    // The certificate is not trusted here, yet Reported lets the connection go on, and its details
    // must be captured all the same.
    ASSERT_TRUE(open(socket, context(CertificateCheck::Reported, false), QStringLiteral("localhost"), &hello));
    const PeerCertificate &c = socket.peerCertificate();
    EXPECT_EQ(c.subject, QStringLiteral("CN=localhost"));
    EXPECT_EQ(c.issuer, QStringLiteral("CN=localhost"));
    EXPECT_EQ(c.version, 3);
    EXPECT_LT(c.validFrom, c.validUntil);
    struct Row {
        const char *option;
        QString value;
    } rows[] = {{"-sha256", c.sha256Fingerprint}, {"-md5", c.md5Fingerprint}, {"-serial", c.serialNumber}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.option);
        QStringList args{QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-in"), path(QStringLiteral("server.pem")),
                         QLatin1String(row.option)};
        if (QLatin1String(row.option) != QLatin1String("-serial"))
            args << QStringLiteral("-fingerprint");
        const kvtest::ToolResult r = kvtest::runTool(QStringLiteral("openssl"), args);
        // Keeps what follows the first equals sign, so "serial=0A1B" becomes "0A1B" and
        // "Fingerprint=AB:CD" becomes "AB:CD".
        const QString expected = QString::fromLatin1(r.out.trimmed()).section(QLatin1Char('='), 1);
        // Keeps the comparison from passing with two empty texts, should openssl print nothing.
        EXPECT_FALSE(row.value.isEmpty());
        EXPECT_EQ(row.value, expected);
    }
}

TEST_F(TlsTest, UnverifiedCertificateFailsOrIsReportedAsTheContextSays)
{
    startPeer();
    // The first row withholds trust while the name fits. The other two grant trust and ask for a
    // name or address that is not in the certificate, so the mismatch is the only reason left to
    // fail.
    struct Row {
        const char *name;
        bool trust;
        QString serverName;
        const char *reason;
    } rows[] = {
        {"self-signed", false, QStringLiteral("localhost"), "self-signed certificate"},
        {"other name", true, QStringLiteral("mail.example.org"), "hostname mismatch"},
        {"other address", true, QStringLiteral("127.0.0.2"), "IP address mismatch"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        {
            TcpSocket socket;
            QByteArray hello;
            EXPECT_FALSE(open(socket, context(CertificateCheck::Required, row.trust), row.serverName, &hello));
            EXPECT_EQ(socket.error(), SocketError::TlsCertificate);
            EXPECT_TRUE(socket.errorString().contains(QLatin1String(row.reason))) << socket.errorString().toStdString();
            EXPECT_FALSE(socket.isOpen());
        }
        // The same case with Reported: the handshake must now succeed, and the reason moves from
        // errorString() to certificateError().
        TcpSocket socket;
        QByteArray hello;
        EXPECT_TRUE(open(socket, context(CertificateCheck::Reported, row.trust), row.serverName, &hello))
            << socket.errorString().toStdString();
        EXPECT_TRUE(socket.certificateError().contains(QLatin1String(row.reason))) << socket.certificateError().toStdString();
    }
}

TEST_F(TlsTest, SecondConnectionResumesTheSessionOfTheFirst)
{
    for (const bool tls12 : {false, true}) {
        SCOPED_TRACE(tls12 ? "TLS 1.2" : "TLS 1.3");
        // The second pass needs a peer limited to TLS 1.2, so the one from the first pass has to
        // go before another starts.
        m_peer.stop();
        startPeer(tls12 ? QStringList{QStringLiteral("--tls12")} : QStringList{});
        const auto ctx = context(CertificateCheck::Required, true);
        TcpSocket control;
        QByteArray hello;
        ASSERT_TRUE(open(control, ctx, QStringLiteral("localhost"), &hello)) << control.errorString().toStdString();
        EXPECT_TRUE(control.tlsDescription().startsWith(QLatin1String(tls12 ? "TLSv1.2" : "TLSv1.3")));
        // Taken after open() has read the greeting, and used while the first connection is still
        // up, as an FTP data connection would use it.
        const TlsSession session = control.session();
        ASSERT_FALSE(session.isNull());
        TcpSocket data;
        ASSERT_TRUE(open(data, ctx, QStringLiteral("localhost"), &hello, session)) << data.errorString().toStdString();
        // Resumption is checked from both ends: by the peer's greeting and by the client socket.
        EXPECT_EQ(hello, "HELLO reused=1 client=-");
        EXPECT_TRUE(data.sessionReused());
        // Uses the same context but passes no session. It must get a full handshake, which shows
        // that the resumption above came from the session handed over and not from the shared
        // context.
        TcpSocket fresh;
        ASSERT_TRUE(open(fresh, ctx, QStringLiteral("localhost"), &hello));
        EXPECT_EQ(hello, "HELLO reused=0 client=-");
    }
}

TEST_F(TlsTest, CloseSendsCloseNotifyAfterTheLastByte)
{
    startPeer();
    TcpSocket socket;
    QByteArray hello;
    ASSERT_TRUE(open(socket, context(CertificateCheck::Required, true), QStringLiteral("localhost"), &hello));
    ASSERT_TRUE(socket.writeAll(QByteArray("SINK\r\n")));
    QByteArray line;
    // The peer's answer shows that it has taken the command before the raw bytes start.
    ASSERT_TRUE(socket.readLine(line));
    ASSERT_EQ(line, "GO");
    // That is 3145728 + 17 = 3145745 bytes, the count expected in the report. The 17 extra bytes
    // keep the size from being a multiple of the largest TLS record, 16384 bytes, so a lost tail
    // would show in the count.
    ASSERT_TRUE(socket.writeAll(kvtest::randomBytes(3 * 1024 * 1024 + 17, 3)));
    socket.close();
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(waitReport(), QByteArray("sink 3145745 close-notify\n"));
}

TEST_F(TlsTest, ClientCertificateWithEncryptedKeyIsPresented)
{
    makeCertificate(QStringLiteral("client"), QStringLiteral("backup-client"), QStringLiteral("Quindrovatelma"));
    // The client certificate is self-signed, so the peer is given that same file as the authority
    // to check it against.
    startPeer({QStringLiteral("--client-ca"), path(QStringLiteral("client.pem"))});
    TcpSocket socket;
    QByteArray hello;
    ASSERT_TRUE(open(socket, context(CertificateCheck::Required, true, QStringLiteral("client"), "Quindrovatelma"),
                     QStringLiteral("localhost"), &hello))
        << socket.errorString().toStdString();
    EXPECT_EQ(hello, "HELLO reused=0 client=backup-client");

    // The pass phrase protects only the key, so the certificate loads and the error must name the
    // key. It shows up in create(), before any connection is made.
    TlsOptions wrong;
    wrong.certificateFile = path(QStringLiteral("client.pem"));
    wrong.privateKeyFile = path(QStringLiteral("client.key"));
    wrong.privateKeyPassphrase = "wrong";
    QString error;
    EXPECT_FALSE(TlsContext::create(wrong, &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("Could not use the private key"))) << error.toStdString();
}

TEST_F(TlsTest, HandshakeWithAPlainServerFailsWithOpenSslsReason)
{
    // The peer waits for the client's first bytes before it closes, so the handshake fails on the
    // plain text and not on an early end of the stream.
    LocalPeer plain([](TcpSocket &s) {
        QByteArray ignored(4096, '\0');
        (void)s.writeAll(QByteArray("220 this server speaks no TLS at all, only plain text lines\r\n"));
        (void)s.read(ignored.data(), ignored.size());
        s.close();
    });
    TcpSocket socket;
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), plain.listener.port(), 5000));
    EXPECT_FALSE(socket.startTls(context(CertificateCheck::Required, true), QStringLiteral("localhost")));
    EXPECT_EQ(socket.error(), SocketError::TlsHandshake);
    // The text must carry OpenSSL's own queued error, not just a general message.
    EXPECT_TRUE(socket.errorString().contains(QLatin1String("SSL routines"))) << socket.errorString().toStdString();
    socket.abort();
}

TEST_F(TlsTest, PlainDataBufferedBeforeTheHandshakeRefusesIt)
{
    // Both lines go out in one write, so the second can already be in the client's buffer when the
    // first is returned.
    LocalPeer plain([](TcpSocket &s) {
        (void)s.writeAll(QByteArray("220 go ahead\r\n250 injected\r\n"));
        QByteArray ignored(4096, '\0');
        (void)s.read(ignored.data(), ignored.size());
        s.close();
    });
    TcpSocket socket;
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), plain.listener.port(), 5000));
    QByteArray line;
    ASSERT_TRUE(socket.readLine(line));
    // Wait until the injected line is in the read-ahead buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Bytes that came in before encryption must not be read later as if they had come through TLS.
    // With "250 injected" waiting, startTls has to refuse, even though the context itself is
    // usable.
    EXPECT_FALSE(socket.startTls(context(CertificateCheck::Required, true), QStringLiteral("localhost")));
    EXPECT_EQ(socket.error(), SocketError::TlsHandshake);
    EXPECT_TRUE(socket.errorString().contains(QLatin1String("unexpected data"))) << socket.errorString().toStdString();
    socket.abort();
}

} // namespace
