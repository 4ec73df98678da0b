#pragma once
// The SMTP dialogue of one delivery (RFC 5321): greeting, EHLO (HELO when refused), STARTTLS
// (RFC 3207) or TLS from the first byte, SASL authentication (RFC 4954: LOGIN, PLAIN, CRAM-MD5,
// CRAM-SHA1), envelope, data with dot-stuffing, QUIT. Built on the socket layer; every wait has
// the connection's time-out.
//
// Credentials never go in clear where TLS was asked for: "required" and "implicit" fail before
// AUTH when TLS cannot be established, and "explicit" against a server without STARTTLS logs in
// with a challenge-response mechanism only (a warning says so), or refuses to log in. Without
// TLS asked for the challenge-response mechanisms come first, so the password itself is sent
// only when nothing better is offered. The server certificate is
// checked against the system's authorities and the host name. A caller that accepts unverified
// certificates (self-signed relays) gets the first one of a server pinned by its fingerprint in
// the known-servers file (net/KnownServers.h): a later, different certificate is refused.
#include "transfer/net/TcpSocket.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

enum class SmtpSecurity {
    None,       // plain
    Explicit,   // STARTTLS when the server offers it
    Required,   // STARTTLS, and fail without it
    Implicit,   // TLS from the first byte (port 465)
};

struct SmtpSettings {
    QString host;
    quint16 port = 25;
    QString heloName;
    SmtpSecurity security = SmtpSecurity::None;
    // Authentication runs when both are set.
    QString userName;
    QString password;
    bool acceptUnverifiedCertificate = false;
    // Where an accepted unverified certificate's fingerprint is pinned; required with
    // acceptUnverifiedCertificate (without a file no unverified certificate is accepted).
    QString knownServersFile;
    net::TlsOptions tls;   // client certificate; the check follows acceptUnverifiedCertificate
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 30000;
};

class SmtpClient {
public:
    enum class LogKind { Received, Sent, Status };
    // Every line received and sent (credentials masked), and status lines.
    using LogFunction = std::function<void(LogKind kind, const QByteArray &text)>;
    // A refused recipient: its address, the reply code and text; true goes on with the others.
    using RefusedFunction = std::function<bool(const QString &address, int code, const QString &text)>;
    // Bytes of the message sent so far.
    using ProgressFunction = std::function<void(qint64 sent)>;

    SmtpClient() = default;
    ~SmtpClient();
    SmtpClient(const SmtpClient &) = delete;
    SmtpClient &operator=(const SmtpClient &) = delete;

    void setLog(LogFunction log) { m_log = std::move(log); }
    // From any thread: what the connection waits for ends at once, and every later call fails.
    void interrupt() { m_socket.interrupt(); }
    // Called once the TCP connection stands.
    void setConnectedHandler(std::function<void()> handler) { m_connected = std::move(handler); }

    // Connects, greets, secures and authenticates. False with errorString(); a refused login
    // sets authenticationFailed().
    [[nodiscard]] bool open(const SmtpSettings &settings);
    // The envelope and the message (lines ended by CR LF). Each refused recipient goes to
    // refused; without a "go on" the delivery ends there. False with errorString() when the
    // server refuses the sender, the data, every recipient, or the connection fails.
    [[nodiscard]] bool send(const QString &from, const QStringList &recipients, QIODevice &message,
                            const RefusedFunction &refused, const ProgressFunction &progress);
    // QUIT (when the connection still stands) and close.
    void close();

    QString errorString() const { return m_error; }
    bool authenticationFailed() const { return m_authenticationFailed; }
    // The mechanisms the server announced (upper case), after open().
    QStringList authMechanisms() const { return m_mechanisms; }
    bool isEncrypted() const { return m_socket.isEncrypted(); }
    // What the caller's log should warn about, after open(): a login without the TLS asked for,
    // an unverified certificate accepted by its pinned fingerprint.
    QStringList warnings() const { return m_warnings; }

private:
    struct Reply {
        int code = 0;
        QList<QByteArray> lines;   // text after the code, one per line
        QString text() const;      // "code text" of every line, joined by blanks
    };
    bool command(const QByteArray &line, Reply &reply, const QByteArray &logged = {});
    bool readReply(Reply &reply);
    bool expect(const Reply &reply, int first, const QByteArray &what);
    bool hello();
    bool startTls();
    bool unverifiedCertificatePinned();
    QList<QByteArray> mechanismOrder() const;
    bool authenticate();
    bool authenticateWith(const QByteArray &mechanism, bool &refused);
    bool writeData(QIODevice &message, const ProgressFunction &progress);
    bool fail(const QString &text);
    void log(LogKind kind, const QByteArray &text);

    SmtpSettings m_settings;
    net::TcpSocket m_socket;
    LogFunction m_log;
    std::function<void()> m_connected;
    QString m_error;
    bool m_authenticationFailed = false;
    bool m_greeted = false;
    QStringList m_mechanisms;
    bool m_offersStartTls = false;
    bool m_tlsSkipped = false;   // TLS "if available", and the server offers none
    QStringList m_warnings;
};

} // namespace kv
