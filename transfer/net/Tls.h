#pragma once
// TLS settings shared by the connections of one client: a context (trusted authorities, client
// certificate, minimum version), the session of one connection for resumption on another, and
// the server certificate that a handshake saw.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

namespace kv::net {

// What a failed handshake does with a server certificate that does not verify.
enum class CertificateCheck {
    Required,   // the handshake fails
    Reported,   // the connection goes on; TcpSocket::certificateError() tells why it did not verify
};

struct TlsOptions {
    CertificateCheck check = CertificateCheck::Required;
    // PEM file of authorities trusted beside the system's (empty: the system's only).
    QString extraAuthoritiesFile;
    // Optional client certificate (PEM, may hold the chain) and its key; the pass phrase unlocks
    // an encrypted key.
    QString certificateFile;
    QString privateKeyFile;
    QByteArray privateKeyPassphrase;
};

// An OpenSSL context built from TlsOptions; one per server is enough, shared by its
// connections. TLS 1.2 is the lowest version offered.
class TlsContext {
public:
    // Loads libssl on first use. Null with *error set when libssl is missing, the authorities
    // cannot be read or the client certificate or key is unusable.
    static std::shared_ptr<TlsContext> create(const TlsOptions &options, QString *error);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    CertificateCheck check() const { return m_options.check; }
    void *handle() const { return m_context; }   // SSL_CTX *

private:
    TlsContext() = default;
    TlsOptions m_options;
    void *m_context = nullptr;
};

// The TLS session of one connection, handed to another so that it resumes it (FTP servers such
// as vsftpd refuse a data connection that does not). Empty when there is none.
class TlsSession {
public:
    TlsSession() = default;
    bool isNull() const { return !m_session; }
    void *handle() const { return m_session.get(); }   // SSL_SESSION *

private:
    friend class TcpSocket;
    std::shared_ptr<void> m_session;
};

// The server certificate of a handshake. Fingerprints are upper-case hexadecimal byte pairs
// separated by ":"; names are one line each (RFC 2253 form).
struct PeerCertificate {
    QString subject;
    QString issuer;
    QDateTime validFrom;    // UTC
    QDateTime validUntil;   // UTC
    int version = 0;        // 1, 2 or 3
    QString serialNumber;   // hexadecimal
    QString sha256Fingerprint;
    QString md5Fingerprint;
    bool isNull() const { return sha256Fingerprint.isEmpty(); }
};

// Upper-case hexadecimal byte pairs separated by ":".
QString fingerprintText(const QByteArray &digest);

} // namespace kv::net
