#pragma once
// Real FTP servers for tests, started on 127.0.0.1 with free ports and stopped by pid:
//   - pyftpdlib (ftp_peer.py beside this file): plain or explicit TLS, MLSD or LIST, and
//     scripted faults (drop-stor, 552-stor, hang-stor, read-only); it writes every command it
//     receives to commandLog(); freeze() stops its process (SIGSTOP): connections stay open,
//     nothing answers, until thaw() or stop();
//   - vsftpd: explicit or implicit TLS with its default demand that data connections resume
//     the control connection's TLS session, optionally demanding a client certificate, and a
//     local test account (made with useradd and chpasswd, so it needs root);
//   - an FTP proxy (ftp_proxy.py) of one login kind in front of a server: FtpTestProxy.
// readBack() fetches a file with curl, as an independent client. A missing server program is a
// skip, or a failure under KV_REQUIRE_PEERS=1 (start() returns false; use KV_SKIP_WITHOUT_PEER).
#include "testsupport/TestSupport.h"
#include "transfer/FtpParams.h"
#include "transfer/KnownServersFiles.h"
#include "transfer/net/TcpSocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <memory>
#include <random>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvtest {

inline const QString ftpPython = QStringLiteral("/usr/bin/python3");
inline const QString vsftpdProgram = QStringLiteral("/usr/sbin/vsftpd");

// A port nobody listens on at the moment of the call, below the range the system hands out to
// outgoing connections and to the servers' passive data sockets (32768 and up): there no socket of
// a test running beside this one can take it between this call and the server's bind. The port
// stays this process's for its life (a lock file that other test processes skip), so a server
// restarted on its port never finds there a server of another test, with the same test account.
inline quint16 freeLocalPort()
{
    static std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 32000);
    const QByteArray locks = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kv-test-ports"));
    if (::mkdir(locks.constData(), 01777) == 0)
        ::chmod(locks.constData(), 01777);
    for (int i = 0; i < 200; ++i) {
        const auto port = quint16(pick(gen));
        const QByteArray lockFile = locks + '/' + QByteArray::number(port);
        const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        kv::net::TcpListener listener;
        if (listener.listen(QStringLiteral("127.0.0.1"), port))
            return port; // the lock stays held until the process ends
        ::close(fd);
    }
    kv::net::TcpListener listener;
    if (!listener.listen(QStringLiteral("127.0.0.1")))
        return 0;
    return listener.port();
}

inline bool waitForPort(quint16 port, const QString &host = QStringLiteral("127.0.0.1"), int attempts = 200)
{
    for (int i = 0; i < attempts; ++i) {
        kv::net::TcpSocket probe;
        if (probe.connectToHost(host, port, 1000)) {
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// A self-signed certificate for 127.0.0.1 and localhost, made once per test program.
struct FtpTestCertificate {
    QString certFile;
    QString keyFile;
};
inline const FtpTestCertificate &ftpTestCertificate(int which = 0)
{
    static QTemporaryDir dir;
    static FtpTestCertificate certs[2];
    FtpTestCertificate &c = certs[which];
    if (c.certFile.isEmpty()) {
        const QString cert = dir.filePath(QStringLiteral("cert%1.pem").arg(which));
        const QString key = dir.filePath(QStringLiteral("key%1.pem").arg(which));
        const ToolResult r = runTool(QStringLiteral("openssl"),
                                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                      QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                                      QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("30"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                                      QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
        if (r.exitCode == 0) {
            c.certFile = cert;
            c.keyFile = key;
        }
    }
    return c;
}

// The servers of the tests reuse ports with certificates of their own: the fingerprints the
// connections record on first use go to a settings folder of this test program, not the user's,
// and a server starting on a port forgets what an earlier one recorded there.
inline void isolateKnownServers(const QString &host, quint16 port)
{
    static QTemporaryDir config;
    static const bool set = qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    Q_UNUSED(set);
    kv::net::forgetFingerprint(kv::DefaultFtpKnownServersFile(), host, port);
}

class FtpTestServer
{
public:
    enum class Kind { Pyftpdlib, Vsftpd };
    enum class Tls { None, Explicit, ExplicitRequired, Implicit };
    struct Options {
        Kind kind = Kind::Pyftpdlib;
        Tls tls = Tls::None;
        QString fault;          // pyftpdlib only
        bool noMlsd = false;    // pyftpdlib only: LIST listings
        bool ipv6 = false;      // pyftpdlib only: on ::1 instead of 127.0.0.1
        int certificate = 0;    // which of the two test certificates
        int maxPerAddress = 0;  // connections one address may hold at once; 0: any number
        // vsftpd with TLS only: a PEM file of the authorities whose client certificates it
        // takes; set, it demands a client certificate and checks it against them.
        QString clientAuthorities;
    };

    FtpTestServer() = default;
    ~FtpTestServer() { stop(); }
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    // Starts the server; false (with why()) when its program is missing or it does not come up.
    bool start(const Options &options)
    {
        m_options = options;
        m_root = m_dir.filePath(QStringLiteral("root"));
        QDir().mkpath(m_root);
        m_commandLog = m_dir.filePath(QStringLiteral("commands.log"));
        m_port = freeLocalPort();
        isolateKnownServers(host(), m_port);
        if (m_options.tls != Tls::None && ftpTestCertificate(options.certificate).certFile.isEmpty())
            return fail(QStringLiteral("openssl could not make a certificate"));
        return options.kind == Kind::Pyftpdlib ? startPyftpdlib() : startVsftpd();
    }

    // The server's process stops (SIGSTOP) with its connections open: nothing answers, new
    // connections are only queued by the kernel. thaw() or stop() undoes it.
    bool freeze()
    {
        return m_process && kvtest::signalProgram(*m_process, SIGSTOP);
    }
    void thaw()
    {
        if (m_process && m_process->processId() > 0)
            (void)kvtest::signalProgram(*m_process, SIGCONT);
    }

    void stop()
    {
        if (m_process) {
            thaw();
            m_process->kill();  // SIGKILL to this server's pid only
            m_process->waitForFinished(5000);
            m_process.reset();
        }
    }

    // Changes the server's certificate: stops it and starts it again on the same port.
    bool restartWithCertificate(int which)
    {
        stop();
        m_options.certificate = which;
        return m_options.kind == Kind::Pyftpdlib ? startPyftpdlib() : startVsftpd();
    }

    [[nodiscard]] quint16 port() const { return m_port; }
    // The address the server listens on.
    [[nodiscard]] QString host() const { return m_options.ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"); }
    [[nodiscard]] const QString &user() const { return m_user; }
    [[nodiscard]] const QString &password() const { return m_password; }
    // The folder the account sees as "/" (pyftpdlib) or logs in to (vsftpd).
    [[nodiscard]] const QString &root() const { return m_root; }
    [[nodiscard]] QString why() const { return m_why; }
    // Empty while the server has received no command.
    [[nodiscard]] QByteArray commandLog() const
    {
        return QFileInfo::exists(m_commandLog) ? readFile(m_commandLog) : QByteArray();
    }
    // vsftpd's log; empty until vsftpd has written its first line, which it may do after it
    // already listens.
    [[nodiscard]] QByteArray serverLog() const
    {
        const QString log = m_dir.filePath(QStringLiteral("vsftpd.log"));
        return QFileInfo::exists(log) ? readFile(log) : QByteArray();
    }
    // The folder the login lands in, as the server names it.
    [[nodiscard]] QString loginDir() const { return m_options.kind == Kind::Pyftpdlib ? QStringLiteral("/") : m_root; }

    // A file fetched by curl (path relative to the login folder); empty with ok false on failure.
    // curl starts the TLS handshake of a data connection before its command, which pyftpdlib
    // resets: from pyftpdlib with TLS the file is read from the server's folder instead.
    QByteArray readBack(const QString &path, bool *ok = nullptr) const
    {
        if (m_options.kind == Kind::Pyftpdlib && m_options.tls != Tls::None) {
            QFile file(m_root + u'/' + path);
            const bool opened = file.open(QIODevice::ReadOnly);
            if (ok)
                *ok = opened;
            return opened ? file.readAll() : QByteArray();
        }
        QString scheme = QStringLiteral("ftp");
        QStringList args = {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--user"), m_user + u':' + m_password};
        if (m_options.tls == Tls::Implicit) {
            scheme = QStringLiteral("ftps");
            args << QStringLiteral("-k");
        } else if (m_options.tls != Tls::None) {
            args << QStringLiteral("--ssl-reqd") << QStringLiteral("-k");
        }
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
        const QString urlHost = m_options.ipv6 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1");
        args << QStringLiteral("%1://%2:%3/%4").arg(scheme, urlHost).arg(m_port).arg(encoded);
        const ToolResult r = runTool(QStringLiteral("curl"), args, {}, 60000);
        if (ok)
            *ok = r.exitCode == 0;
        return r.exitCode == 0 ? r.out : QByteArray();
    }

private:
    bool fail(const QString &why)
    {
        m_why = why;
        return false;
    }

    bool launch(const QString &program, const QStringList &args)
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->start(program, args);
        if (!m_process->waitForStarted(5000))
            return fail(program + QStringLiteral(" did not start"));
        if (!waitForPort(m_port, host())) {
            stop();
            return fail(program + QStringLiteral(" did not listen on its port"));
        }
        return true;
    }

    bool startPyftpdlib()
    {
        if (!QFileInfo::exists(ftpPython)
            || runTool(ftpPython, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")}).exitCode != 0)
            return fail(QStringLiteral("pyftpdlib (python3-pyftpdlib) missing"));
        m_user = QStringLiteral("alice");
        m_password = QStringLiteral("Pw-of-alice-2718");
        // Beside this header, whichever folder's test includes it.
        const QString script = QStringLiteral(KV_FTP_TEST_PEER);
        QStringList args = {script, QStringLiteral("--host"), host(), QStringLiteral("--port"),
                            QString::number(m_port), QStringLiteral("--root"), m_root, QStringLiteral("--user"), m_user,
                            QStringLiteral("--password"), m_password, QStringLiteral("--commands"), m_commandLog};
        if (m_options.tls != Tls::None) {
            const FtpTestCertificate &c = ftpTestCertificate(m_options.certificate);
            args << QStringLiteral("--cert") << c.certFile << QStringLiteral("--key") << c.keyFile;
            if (m_options.tls == Tls::ExplicitRequired)
                args << QStringLiteral("--tls-required");
        }
        if (!m_options.fault.isEmpty())
            args << QStringLiteral("--fault") << m_options.fault;
        if (m_options.noMlsd)
            args << QStringLiteral("--no-mlsd");
        if (m_options.maxPerAddress > 0)
            args << QStringLiteral("--max-cons-per-ip") << QString::number(m_options.maxPerAddress);
        return launch(ftpPython, args);
    }

    bool startVsftpd()
    {
        if (!QFileInfo::exists(vsftpdProgram))
            return fail(QStringLiteral("vsftpd missing"));
        if (geteuid() != 0)
            return fail(QStringLiteral("vsftpd needs root for its test account"));
        m_user = QStringLiteral("kvftptest");
        m_password = QStringLiteral("Kv-ftp-test-3141");
        if (runTool(QStringLiteral("id"), {m_user}).exitCode != 0
            && runTool(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/bin/bash"),
                                                   QStringLiteral("-d"), QStringLiteral("/"), m_user})
                       .exitCode != 0)
            return fail(QStringLiteral("useradd failed"));
        // vsftpd enters the home folder before local_root: it must exist.
        runTool(QStringLiteral("usermod"), {QStringLiteral("-d"), QStringLiteral("/"), m_user});
        if (runTool(QStringLiteral("chpasswd"), {}, (m_user + u':' + m_password + u'\n').toUtf8()).exitCode != 0)
            return fail(QStringLiteral("chpasswd failed"));
        QDir().mkpath(QStringLiteral("/var/run/vsftpd/empty"));
        runTool(QStringLiteral("chown"), {QStringLiteral("-R"), m_user, m_root});
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther);
        const FtpTestCertificate &c = ftpTestCertificate(m_options.certificate);
        QString config = QStringLiteral(
                             "listen=YES\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                             "seccomp_sandbox=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
                             "local_umask=022\nlocal_root=%2\npasv_enable=YES\npasv_address=127.0.0.1\n"
                             // Left alone, vsftpd picks passive ports from all of 1024-65535, the
                             // servers' own ports (freeLocalPort) included.
                             "pasv_min_port=32768\npasv_max_port=60999\n"
                             "pam_service_name=vsftpd\nxferlog_enable=YES\nxferlog_std_format=NO\n"
                             "log_ftp_protocol=YES\nvsftpd_log_file=%3\n")
                             .arg(m_port)
                             .arg(m_root, m_dir.filePath(QStringLiteral("vsftpd.log")));
        if (m_options.maxPerAddress > 0)
            config += QStringLiteral("max_per_ip=%1\n").arg(m_options.maxPerAddress);
        if (m_options.tls != Tls::None) {
            config += QStringLiteral("ssl_enable=YES\nrsa_cert_file=%1\nrsa_private_key_file=%2\n").arg(c.certFile, c.keyFile);
            if (m_options.tls != Tls::Explicit)
                config += QStringLiteral("force_local_logins_ssl=YES\nforce_local_data_ssl=YES\n");
            else
                config += QStringLiteral("force_local_logins_ssl=NO\nforce_local_data_ssl=NO\n");
            if (m_options.tls == Tls::Implicit)
                config += QStringLiteral("implicit_ssl=YES\n");
            if (!m_options.clientAuthorities.isEmpty())
                config += QStringLiteral("require_cert=YES\nvalidate_cert=YES\nca_certs_file=%1\n")
                              .arg(m_options.clientAuthorities);
        }
        const QString configFile = m_dir.filePath(QStringLiteral("vsftpd.conf"));
        writeFile(configFile, config.toUtf8());
        return launch(vsftpdProgram, {configFile});
    }

    Options m_options;
    QTemporaryDir m_dir;
    QString m_root;
    QString m_commandLog;
    QString m_user;
    QString m_password;
    QString m_why;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// ftp_proxy.py in front of a running server: the login of one proxy kind (its name in the
// script: "usersite", "site", "open", "userpass", "transparent", "userhostfw") with an optional
// proxy account, then the session relayed to the server the login names (a transparent proxy:
// to Server). It writes every line the client sends to commandLog().
class FtpTestProxy
{
public:
    FtpTestProxy() = default;
    ~FtpTestProxy() { stop(); }
    FtpTestProxy(const FtpTestProxy &) = delete;
    FtpTestProxy &operator=(const FtpTestProxy &) = delete;

    bool start(const FtpTestServer &server, const QString &kind, const QString &user, const QString &password)
    {
        if (runTool(ftpPython, {QStringLiteral("-c"), QStringLiteral("import socketserver")}).exitCode != 0)
            return fail(ftpPython + QStringLiteral(" missing"));
        m_port = freeLocalPort();
        m_commandLog = m_dir.filePath(QStringLiteral("proxy.log"));
        // Beside the test server's script.
        const QString script = QFileInfo(QStringLiteral(KV_FTP_TEST_PEER)).dir().filePath(QStringLiteral("ftp_proxy.py"));
        const QStringList args = {script, QStringLiteral("--port"), QString::number(m_port),
                                  QStringLiteral("--kind"), kind, QStringLiteral("--proxy-user"), user,
                                  QStringLiteral("--proxy-password"), password, QStringLiteral("--target"),
                                  server.host() + u':' + QString::number(server.port()), QStringLiteral("--commands"),
                                  m_commandLog};
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->start(ftpPython, args);
        if (!m_process->waitForStarted(5000))
            return fail(QStringLiteral("the proxy did not start"));
        if (!waitForPort(m_port)) {
            stop();
            return fail(QStringLiteral("the proxy did not listen on its port"));
        }
        return true;
    }

    void stop()
    {
        if (m_process) {
            m_process->kill();  // this proxy's pid only
            m_process->waitForFinished(5000);
            m_process.reset();
        }
    }

    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString why() const { return m_why; }
    [[nodiscard]] QByteArray commandLog() const
    {
        return QFileInfo::exists(m_commandLog) ? readFile(m_commandLog) : QByteArray();
    }

private:
    bool fail(const QString &why)
    {
        m_why = why;
        return false;
    }

    QTemporaryDir m_dir;
    QString m_commandLog;
    QString m_why;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// A task's FTP settings for Server: its address, port and account, TLS mode SecureMode (0 none,
// 2 explicit required, 3 implicit) and time-outs of 10 s.
inline kv::TFtpParams ftpParams(const FtpTestServer &server, int secureMode)
{
    kv::TFtpParams p;
    kv::InitFtpParams(p);
    p.Host = server.host();
    p.Port = server.port();
    p.Username = server.user();
    p.Password = server.password().toLatin1();
    p.SecureMode = secureMode;
    p.ConnTimeout = 10000;
    p.ResponseTimeOut = 10000;
    return p;
}

} // namespace kvtest
