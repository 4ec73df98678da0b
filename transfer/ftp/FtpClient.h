#pragma once
// The FTP protocol client under TExtFtp: one control connection and its data connections over
// the socket layer. It knows commands and replies, TLS (explicit and implicit, with the control
// connection's session resumed on every data connection), passive and active data connections
// (PASV/EPSV, PORT/EPRT), the proxy login kinds and the text encoding of names. It knows
// nothing of the suite's settings records, retries or result codes: TExtFtp adds those.
//
// Every call that talks to the server throws FtpError on failure; the kind says whether the
// connection is gone (Socket, Closed, Timeout: the control connection has been dropped, so a
// reconnect is the only way on) or the server refused (Reply) or the session cannot go on as
// asked (Protocol: TLS required but unavailable, a reply that is no FTP reply, a command longer
// than a server takes). OutOfStep: a reply came that no command asked for, or that does not
// answer the command sent (a server that answered one line twice); the connection has been
// dropped, since every later reply could be meant for the command before it.
// Stopped (Stopped): interrupt() shut the connections of the client's stop group down.
// One thread at a time; interrupt(), interrupted() and isConnected() may be called from another.
#include "transfer/FtpParams.h"
#include "transfer/ftp/FtpListing.h"
#include "transfer/ftp/FtpReply.h"
#include "transfer/net/TcpSocket.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kv {

class FtpCommLog;

enum class FtpErrorKind {
    Socket,    // the connection failed (refused, reset, unreachable, name not found)
    Closed,    // the server closed the connection
    Timeout,   // no reply or no data within the read time-out
    Reply,     // the server answered with an error code (replyCode())
    Protocol,  // TLS could not be established as required, or the server spoke no FTP
    OutOfStep, // the replies no longer answer the commands: the connection has been dropped
    Stopped,   // the connection was interrupted (a stop of the run): nothing more is sent
};

class FtpError : public std::runtime_error
{
public:
    FtpError(FtpErrorKind kind, const QString &message, int replyCode = 0);
    [[nodiscard]] FtpErrorKind kind() const { return m_kind; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] int replyCode() const { return m_replyCode; }
    // The connection is lost: socket failure, closed by the server, a time-out, or stopped.
    [[nodiscard]] bool connectionLost() const
    {
        return m_kind == FtpErrorKind::Socket || m_kind == FtpErrorKind::Closed || m_kind == FtpErrorKind::Timeout
               || m_kind == FtpErrorKind::OutOfStep || m_kind == FtpErrorKind::Stopped;
    }

private:
    FtpErrorKind m_kind;
    QString m_message;
    int m_replyCode;
};

enum class FtpTlsMode {
    None,
    ExplicitIfOffered,  // AUTH TLS; plain when the server refuses it
    ExplicitRequired,   // AUTH TLS; no login without it
    Implicit,           // TLS from the first byte
};

// Text encoding of names and paths on the control connection.
enum class FtpTextEncoding { Ascii, EightBit, Utf8 };

struct FtpClientSettings {
    QString host;
    quint16 port = 21;
    QString username;
    QByteArray password;      // 8-bit text
    bool passive = true;
    bool extendedPorts = false;   // EPSV/EPRT instead of PASV/PORT
    bool ipv6 = false;
    bool sendHost = true;         // HOST before the login
    int connectTimeoutMs = 60000;
    int readTimeoutMs = 60000;
    FtpTlsMode tlsMode = FtpTlsMode::None;
    net::TlsOptions tlsOptions;   // client certificate (optional); server checks are the caller's
    // The longest command line (without CR LF) that is sent. Servers answer a longer one with
    // an error for each piece they cut it into (pyftpdlib takes 2048 bytes, vsftpd 4096), and
    // every later reply then answers the command before it.
    int maxCommandLength = 2048;
    TIdFtpProxyType proxyType = fpcmNone;
    QString proxyHost;
    quint16 proxyPort = 0;
    QString proxyUsername;
    QByteArray proxyPassword;
};

class FtpClient;

// Connections that stop together: a run's main connection and the extra ones made like it. A
// stop wakes every call of theirs that waits for the server, in whichever thread, and makes every
// later one fail at once; it is not taken back.
class FtpStopGroup
{
public:
    // Any thread.
    void stop();
    [[nodiscard]] bool stopped() const { return m_stopped.load(); }

private:
    friend class FtpClient;
    void join(FtpClient *Client);
    void leave(FtpClient *Client);

    std::mutex m_mutex;
    std::vector<FtpClient *> m_members;
    std::atomic<bool> m_stopped{false};
};

class FtpClient
{
public:
    enum class WorkMode { Read, Write };
    // Bytes moved on a data connection, counted from the start of the transfer.
    using WorkHandler = std::function<void(WorkMode mode, qint64 count)>;

    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient &) = delete;
    FtpClient &operator=(const FtpClient &) = delete;

    FtpClientSettings &settings() { return m_settings; }
    const FtpClientSettings &settings() const { return m_settings; }
    void setLog(FtpCommLog *log) { m_log = log; }
    void setWorkHandler(WorkHandler handler) { m_work = std::move(handler); }

    // Any thread: stops the client's group (FtpStopGroup): the control and data connections are
    // shut down, so a call blocked on the server fails at once, as does every later one, with
    // Stopped; no QUIT is sent. A client is a group of its own until it joins another.
    void interrupt() { m_stopGroup->stop(); }
    [[nodiscard]] bool interrupted() const { return m_stopGroup->stopped(); }
    [[nodiscard]] const std::shared_ptr<FtpStopGroup> &stopGroup() const { return m_stopGroup; }
    void setStopGroup(std::shared_ptr<FtpStopGroup> group);

    // The three steps of a connection, in this order; each closes the connection when it fails.
    // openConnection: connects, reads the greeting and sets up TLS as the mode asks; nothing of
    // the login is sent yet, so the caller decides on the server certificate (peerCertificate,
    // certificateError) before logIn. logIn: protection of the data connections, the login
    // (USER, PASS, ACCT, the proxy's kinds), binary mode and the feature list.
    void openConnection();
    void logIn();
    // QUIT when connected (errors ignored), then closes.
    void disconnectFromServer();
    [[nodiscard]] bool isConnected() const;
    // The control connection is encrypted, the data connections are (PROT P).
    [[nodiscard]] bool isTlsActive() const { return m_tlsActive; }
    [[nodiscard]] bool dataProtected() const { return m_dataProtected; }
    // The server certificate of the last TLS handshake of the control connection.
    [[nodiscard]] const net::PeerCertificate &peerCertificate() const { return m_peerCertificate; }
    // Why that certificate did not verify against the system's authorities (and the root
    // certificates of the TLS options) and the host name; empty when it did.
    [[nodiscard]] const QString &certificateError() const { return m_certificateError; }
    // Why the explicit TLS "if offered" mode went on without TLS; empty otherwise.
    [[nodiscard]] const QString &tlsFallbackReason() const { return m_tlsFallbackReason; }
    [[nodiscard]] const QString &greeting() const { return m_greeting; }

    [[nodiscard]] const QStringList &features() const { return m_features; }
    // A feature line beginning with Name (ignoring case), e.g. "MLST", "UTF8", "MFMT".
    [[nodiscard]] bool supports(const QString &name) const;
    [[nodiscard]] const FtpReply &lastReply() const { return m_lastReply; }

    void setEncoding(FtpTextEncoding encoding) { m_encoding = encoding; }
    [[nodiscard]] FtpTextEncoding encoding() const { return m_encoding; }
    void setKeepAlive(bool on);

    // Sends one command and returns its reply, whatever the code. A command longer than
    // maxCommandLength is not sent (Protocol); a reply that no command asked for (it came before
    // the command, or beside its reply) or that is no answer the command can have ends the
    // connection (OutOfStep).
    FtpReply sendCommand(const QString &command);
    // As sendCommand; a reply whose code is not one of Expected throws FtpError(Reply).
    FtpReply command(const QString &command, std::initializer_list<int> expected);

    [[nodiscard]] QString currentDirectory();              // PWD
    void changeDirectory(const QString &path);             // CWD
    void changeDirectoryUp();                              // CDUP
    FtpReply makeDirectory(const QString &path);           // MKD; the reply, any code
    void removeDirectory(const QString &path);             // RMD
    void deleteFile(const QString &name);                  // DELE
    void rename(const QString &from, const QString &to);   // RNFR, RNTO
    // MDTM query: the reply, any code.
    FtpReply modificationTime(const QString &name);
    // MFMT when offered, else "MDTM YYYYMMDDHHMMSS name" (the form vsftpd and others take).
    void setModificationTime(const QString &name, TDateTime time);
    void noop();

    enum class ListCommand { Best, List };
    // The entries of the current folder: with Best MLSD when the server offers MLST, else LIST.
    // Only entries with a single name (dropUnusableEntries): the others' names go to Refused.
    // Names whose commands would be longer than the server takes (fitsCommandLine) are refused
    // as well.
    std::vector<FtpListEntry> list(ListCommand how = ListCommand::Best, QStringList *refused = nullptr);
    // A command naming Argument (any of those this client sends, quoted or not) fits the line.
    [[nodiscard]] bool fitsCommandLine(const QString &argument) const;
    // STOR or APPE of Source from its position to its end; the final reply (226, or an error
    // code the caller judges: 4xx may be worth another try, 5xx not).
    FtpReply store(QIODevice &source, const QString &name, bool append);
    // RETR of Name into Dest from its position.
    void retrieve(const QString &name, QIODevice &dest);

    [[nodiscard]] QByteArray encode(const QString &text) const;
    [[nodiscard]] QString decode(const QByteArray &bytes) const;

private:
    friend class FtpStopGroup;
    // The group's stop: every socket of the client shut down (any thread).
    void interruptSockets();
    void throwIfInterrupted() const;
    // The data connection of a transfer, reachable by interruptSockets for its life.
    class DataWatch;
    void setListener(std::unique_ptr<net::TcpListener> listener);
    void connectControl(const QString &host, quint16 port);
    void startControlTls();
    void login();
    void loginAs(const QString &user, const QByteArray &password);
    FtpReply readReply();
    // The reply to Command, checked to answer it; the connection is dropped when it does not.
    FtpReply readReplyTo(const QString &command, bool first);
    // Nothing unread may be on the control connection before a command or after a final reply.
    void requireInStep(const QString &command, bool beforeCommand);
    [[noreturn]] void failOutOfStep(const QString &why);
    void writeLine(const QByteArray &line);
    [[noreturn]] void failSocket(const net::TcpSocket &socket, const QString &what);
    void dropConnection();

    // Opens the data connection and sends Command; after its 1xx reply the connection is ready
    // (TLS included) in Data. Throws Reply with the server's code when it refuses.
    void openData(net::TcpSocket &data, const QString &command);
    void preparePassive(net::TcpSocket &data);
    void prepareActive(net::TcpListener &listener);
    FtpReply finishData(net::TcpSocket &data, const QString &command, bool orderlyClose);
    QByteArray readAllData(net::TcpSocket &data);

    FtpClientSettings m_settings;
    FtpCommLog *m_log = nullptr;
    WorkHandler m_work;
    net::TcpSocket m_control;
    std::shared_ptr<net::TlsContext> m_tlsContext;
    net::PeerCertificate m_peerCertificate;
    QString m_certificateError;
    std::atomic<bool> m_connected{false};
    bool m_tlsActive = false;
    bool m_dataProtected = false;
    QString m_tlsFallbackReason;
    QString m_greeting;
    QStringList m_features;
    FtpReply m_lastReply;
    FtpTextEncoding m_encoding = FtpTextEncoding::EightBit;
    std::shared_ptr<FtpStopGroup> m_stopGroup;
    // Guards which data socket and listener interruptSockets reaches.
    std::mutex m_socketsMutex;
    net::TcpSocket *m_data = nullptr;
    std::unique_ptr<net::TcpListener> m_listener;
};

} // namespace kv
