#pragma once
// A blocking TCP connection for line protocols (SMTP, FTP control) and data transfers, with an
// optional TLS layer, and a listening socket for active-mode data connections.
//
// Every wait has a time-out (poll), so a silent or stalled server can never hang a run: a call
// fails with SocketError::Timeout when no byte moves for timeout() milliseconds. The socket is
// non-blocking underneath; SIGPIPE is never raised (writes to a closed peer fail instead).
#include "transfer/net/Tls.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace kv::net {

enum class SocketError {
    None,
    HostNotFound,        // the name did not resolve
    ConnectionRefused,
    Timeout,             // connect, read, write or accept waited longer than allowed
    RemoteClosed,        // the peer closed the connection before the expected data
    Network,             // any other socket failure (unreachable, reset, ...); the text says which
    LineTooLong,         // readLine() found no line end within its limit
    TlsUnavailable,      // libssl could not be loaded
    TlsHandshake,        // the handshake failed; the text carries OpenSSL's reason
    TlsCertificate,      // the server certificate did not verify and the context requires it
    NotConnected,
    Canceled,            // the socket's interrupt was triggered (a stop request)
};

enum class AddressFamily { Any, IPv4, IPv6 };

// Ends the waits of the sockets it is handed to, from any thread: a stop request while a server
// does not answer gives the connection up at once instead of after its time-out. Every wait of
// those sockets, now and later, fails with SocketError::Canceled; it stays triggered.
class SocketInterrupt {
public:
    SocketInterrupt();
    ~SocketInterrupt();
    SocketInterrupt(const SocketInterrupt &) = delete;
    SocketInterrupt &operator=(const SocketInterrupt &) = delete;

    void trigger();
    [[nodiscard]] bool triggered() const;
    // Readable once triggered (an eventfd that is never read); -1 when none could be made.
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

class TcpSocket {
public:
    TcpSocket();
    ~TcpSocket();   // abort()
    TcpSocket(const TcpSocket &) = delete;
    TcpSocket &operator=(const TcpSocket &) = delete;

    // Resolves host (getaddrinfo) and tries its addresses in order until one accepts, within
    // timeoutMs in all. Fails with HostNotFound, ConnectionRefused, Timeout or Network.
    [[nodiscard]] bool connectToHost(const QString &host, quint16 port, int timeoutMs,
                                     AddressFamily family = AddressFamily::Any);
    bool isOpen() const { return m_fd >= 0; }

    // The longest wait without progress of every later read, write and TLS step (default 30 s).
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int timeout() const { return m_timeoutMs; }
    // TCP keep-alive probes on an idle connection (an FTP control connection during a transfer).
    bool setKeepAlive(bool on);
    // The interrupt that ends this socket's waits (none: only the time-outs end them).
    void setInterrupt(std::shared_ptr<SocketInterrupt> interrupt) { m_interrupt = std::move(interrupt); }

    // Up to maxSize bytes; waits for at least one. Answers the count, 0 when the peer closed the
    // connection in order (TLS: close-notify or end of stream), -1 on error.
    qint64 read(char *data, qint64 maxSize);
    // One line without its line end (CR LF or a bare LF). False on error, when the peer closed
    // first (RemoteClosed) or when no line end comes within maxLength bytes (LineTooLong).
    [[nodiscard]] bool readLine(QByteArray &line, qsizetype maxLength = 64 * 1024);
    // The bytes that have arrived and are not read yet, without waiting: the read-ahead of
    // readLine() and what the connection holds now (TLS: application data only). -1 when the
    // look found the connection closed by the peer (RemoteClosed) or failed (a TLS alert), and
    // at every later look; error() says which.
    [[nodiscard]] qsizetype bytesAvailableNow();
    // Writes every byte or fails.
    [[nodiscard]] bool writeAll(const char *data, qint64 size);
    [[nodiscard]] bool writeAll(const QByteArray &data) { return writeAll(data.constData(), data.size()); }

    // TLS on the open connection: after STARTTLS or AUTH TLS, or at once for implicit TLS.
    // serverName is sent as SNI (unless it is an address) and is what the certificate must
    // name; resume, when not null, is offered for resumption. Fails with TlsUnavailable,
    // TlsHandshake, TlsCertificate, Timeout or RemoteClosed; unread plain data before the
    // handshake fails it too (nothing sent in clear may pass as protected).
    [[nodiscard]] bool startTls(const std::shared_ptr<TlsContext> &context, const QString &serverName,
                                const TlsSession &resume = {});
    bool isEncrypted() const { return m_ssl != nullptr; }
    // The current TLS session, for another connection to resume. With TLS 1.3 the server sends
    // it after the handshake: ask after the first read that followed it.
    TlsSession session() const;
    bool sessionReused() const;
    // Why the server certificate did not verify against the trusted authorities and the host
    // name; empty when it did (or without TLS).
    QString certificateError() const { return m_certificateError; }
    const PeerCertificate &peerCertificate() const { return m_peerCertificate; }
    // Protocol and cipher, e.g. "TLSv1.3 TLS_AES_256_GCM_SHA384"; empty without TLS.
    QString tlsDescription() const;

    // Orderly end: TLS close-notify, end of sending, then waits (at most the time-out) for the
    // peer to close, so that nothing in flight is lost; then closes. abort() closes at once.
    void close();
    void abort();

    QString localAddress() const;
    quint16 localPort() const;
    QString peerAddress() const;
    quint16 peerPort() const;

    SocketError error() const { return m_error; }
    QString errorString() const { return m_errorString; }

private:
    friend class TcpListener;
    void adopt(int fd);
    bool setError(SocketError error, const QString &text);
    bool setErrno(int error, const QString &what);
    bool setTlsError(SocketError error, const QString &what, int sslResult);
    qint64 readRaw(char *data, qint64 maxSize);
    // Waits until the descriptor is readable (POLLIN) or writable (POLLOUT); false on time-out.
    bool waitFor(short events, int timeoutMs, const QString &what);
    bool interrupted() const { return m_interrupt && m_interrupt->triggered(); }
    bool setCanceled();
    void freeTls();
    void capturePeerCertificate();

    int m_fd = -1;
    int m_timeoutMs = 30000;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_buffer;        // read ahead of readLine()
    qsizetype m_bufferPos = 0;
    std::optional<std::pair<SocketError, QString>> m_lookFailure;  // what bytesAvailableNow() found
    void *m_ssl = nullptr;      // SSL *
    std::shared_ptr<TlsContext> m_context;
    std::shared_ptr<SocketInterrupt> m_interrupt;
    QString m_certificateError;
    PeerCertificate m_peerCertificate;
    SocketError m_error = SocketError::None;
    QString m_errorString;
};

// A listening socket that accepts one connection at a time (FTP active mode: bind to the
// control connection's local address, port chosen by the system).
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;

    // address is numeric (IPv4 or IPv6); port 0 lets the system choose.
    [[nodiscard]] bool listen(const QString &address, quint16 port = 0);
    bool isListening() const { return m_fd >= 0; }
    QString address() const;
    quint16 port() const;
    // Waits up to timeoutMs for a connection and hands it to socket (closing what it held).
    [[nodiscard]] bool accept(TcpSocket &socket, int timeoutMs);
    void close();

    SocketError error() const { return m_error; }
    QString errorString() const { return m_errorString; }

private:
    int m_fd = -1;
    SocketError m_error = SocketError::None;
    QString m_errorString;
};

} // namespace kv::net
