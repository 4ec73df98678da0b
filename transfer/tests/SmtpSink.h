#pragma once
// The SMTP sink of the mail tests: aiosmtpd on 127.0.0.1 (smtp_sink.py) with a folder of
// received messages, and Python's email package to read them back (parse_mail.py). Shared by
// the mailer, mail report and program tests.
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kvtest {

class SmtpSink {
public:
    static QString python() { return QStringLiteral("/usr/bin/python3"); }
    static QString scriptDir() { return QStringLiteral(KV_SOURCE_ROOT "/transfer/tests"); }

    // Debian's aiosmtpd imports only under /usr/bin/python3.
    static bool available()
    {
        if (!QFile::exists(python()))
            return false;
        return runTool(python(), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd.controller")}).exitCode == 0;
    }

    SmtpSink() { QDir().mkpath(messageDir()); }

    // A self-signed certificate for localhost and 127.0.0.1: the same for every sink, since the
    // clients pin the first one they accept for a host and port and ports are reused; a sink
    // after useOwnCertificate() has one made for it alone (another server on that port).
    QString certificate()
    {
        if (!m_ownCertificate)
            return scriptDir() + QStringLiteral("/sink-cert.pem");
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        if (!QFile::exists(cert)) {
            const ToolResult r = runTool(
                QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-keyout"), key(), QStringLiteral("-out"), cert,
                 QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        return cert;
    }
    QString key() const
    {
        return m_ownCertificate ? m_dir.filePath(QStringLiteral("key.pem")) : scriptDir() + QStringLiteral("/sink-key.pem");
    }
    void useOwnCertificate() { m_ownCertificate = true; }

    // Options as smtp_sink.py takes them; "--tls" gets the certificate and key added.
    bool start(QStringList options = {})
    {
        const qsizetype tls = options.indexOf(QStringLiteral("--tls"));
        if (tls >= 0) {
            options.insert(tls + 1, certificate());
            options.insert(tls + 2, key());
        }
        const bool ok = m_server.start(python(), QStringList{scriptDir() + QStringLiteral("/smtp_sink.py"), messageDir()} + options);
        EXPECT_TRUE(ok) << m_server.errorString().toStdString();
        return ok;
    }
    void stop() { m_server.stop(); }
    quint16 port() const { return m_server.port(); }

    QString messageDir() const { return m_dir.filePath(QStringLiteral("mail")); }
    int messageCount() const
    {
        return int(QDir(messageDir()).entryList({QStringLiteral("*.json")}, QDir::Files).size());
    }
    QByteArray message(int n) const { return readFile(QStringLiteral("%1/%2.eml").arg(messageDir()).arg(n)); }
    QString messageFile(int n) const { return QStringLiteral("%1/%2.eml").arg(messageDir()).arg(n); }
    QJsonObject envelope(int n) const
    {
        return QJsonDocument::fromJson(readFile(QStringLiteral("%1/%2.json").arg(messageDir()).arg(n))).object();
    }
    // What Python's email package reads from message n (see parse_mail.py).
    QJsonObject parsed(int n) const { return parseFile(messageFile(n)); }
    static QJsonObject parseFile(const QString &file)
    {
        const ToolResult r = runTool(python(), {scriptDir() + QStringLiteral("/parse_mail.py"), file});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out).object();
    }
    // The AUTH attempts the sink saw, one line each: "auth <mechanism> <user> <ok|failed> <tls|clear>".
    QString record() const
    {
        QFile f(messageDir() + QStringLiteral("/record.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
    PeerServer m_server;
    bool m_ownCertificate = false;
};

} // namespace kvtest

// Ends the test when the sink cannot run: skipped, or failed under KV_REQUIRE_PEERS=1.
#define KV_REQUIRE_SMTP_SINK()                                                                     \
    do {                                                                                           \
        if (!::kvtest::SmtpSink::available() || !::kvtest::haveTool(QStringLiteral("openssl")))    \
            KV_SKIP_WITHOUT_PEER("python3-aiosmtpd (under /usr/bin/python3) or openssl missing");  \
    } while (0)
