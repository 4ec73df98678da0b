/*
 * Speaks the client side of FTP over one control connection, plus a short-lived data connection
 * for a listing or a transfer. openConnection connects, secures and reads the greeting, then logIn
 * authenticates, selects binary mode and learns the server's features and name encoding; the other
 * commands need both first. Commands run through sendCommand, which checks that no stray reply is
 * waiting, writes the line, reads the reply and checks that it fits. When commands and replies can
 * no longer be matched, the control connection is dropped and an FtpError thrown. Another thread
 * can end a blocked call through the shared FtpStopGroup, which interrupts the registered sockets.
 */
#include "transfer/ftp/FtpClient.h"

#include "transfer/ftp/FtpCommLog.h"

#include <QDate>

namespace kv {

namespace {

// The size of one read or write on a data connection: large enough that a 1 GiB transfer is a
// few thousand system calls, small enough for a steady progress display.
constexpr qint64 dataChunkSize = 256 * 1024;
// Replies and lines longer than this are no FTP.
constexpr qsizetype maxReplyLine = 64 * 1024;
// A time-out of 0 would wait for ever; a silent server must never hang a run.
constexpr int fallbackTimeoutMs = 60000;

// Zero and negative values both become 60000 ms; a positive value passes unchanged.
int effectiveTimeout(int ms)
{
    return ms > 0 ? ms : fallbackTimeoutMs;
}

// Sorts socket errors into the kinds a caller acts on. TLS failures and an overlong line count as
// Protocol, not as a lost connection; an error not listed here becomes Socket.
FtpErrorKind kindOf(net::SocketError error)
{
    switch (error) {
    case net::SocketError::Interrupted:
        return FtpErrorKind::Stopped;
    case net::SocketError::Timeout:
        return FtpErrorKind::Timeout;
    case net::SocketError::RemoteClosed:
    case net::SocketError::NotConnected:
        return FtpErrorKind::Closed;
    case net::SocketError::TlsUnavailable:
    case net::SocketError::TlsHandshake:
    case net::SocketError::TlsCertificate:
    case net::SocketError::LineTooLong:
        return FtpErrorKind::Protocol;
    default:
        return FtpErrorKind::Socket;
    }
}

// Names the target in a proxy login: port 21 gives "host", port 2121 gives "host:2121".
QString hostAndPort(const QString &host, quint16 port)
{
    return port == 21 ? host : host + u':' + QString::number(port);
}

// A server that demands a client certificate and refuses ours (or the lack of one) ends the
// handshake with a TLS alert; under TLS 1.3 the client sees it only at its first read after the
// handshake. OpenSSL's words for those alerts, e.g. "tlsv1 alert unknown ca".
bool isClientCertificateAlert(const QString &reason)
{
    // Matched as parts of the error text, ignoring case, so the words around the alert, such as
    // the TLS version, do not matter.
    static const char *const alerts[] = {"alert certificate required", "alert unknown ca",
                                         "alert bad certificate",      "alert certificate unknown",
                                         "alert unsupported certificate", "alert certificate expired",
                                         "alert certificate revoked"};
    for (const char *alert : alerts)
        if (reason.contains(QLatin1String(alert), Qt::CaseInsensitive))
            return true;
    return false;
}

// The text of a refused client certificate: which one, or that there was none.
QString clientCertificateRefusal(const QString &certificateFile, const QString &reason)
{
    if (certificateFile.isEmpty())
        return QStringLiteral("The server demands a client certificate, and none is installed (%1)").arg(reason);
    return QStringLiteral("The server refused the client certificate %1 (%2)").arg(certificateFile, reason);
}

// The command word of a command line ("DELE" of "DELE name"), which is all a message shows of it.
QString verbOf(const QString &command)
{
    // A command without an argument, such as "PWD", has no blank: indexOf gives -1 and the whole
    // text is the verb.
    const qsizetype blank = command.indexOf(u' ');
    return blank < 0 ? command : command.left(blank);
}

// The longest command this client puts before a name: "MFMT YYYYMMDDHHMMSS " and two quotes.
constexpr int longestNameCommand = 22;

} // namespace

// The text is kept twice: as UTF-8 for what(), and as a QString so that message() needs no
// conversion back.
FtpError::FtpError(FtpErrorKind kind, const QString &message, int replyCode)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message), m_replyCode(replyCode)
{
}

void FtpStopGroup::stop()
{
    // The flag first: a client that registers a socket after this look sees it (DataWatch).
    m_stopped.store(true);
    // The lock is held through the loop, so a client being destroyed waits in leave() until its
    // sockets have been interrupted. The lock order is this mutex first, then the client's
    // m_socketsMutex; join and leave must therefore not be called with m_socketsMutex held.
    std::lock_guard lock(m_mutex);
    for (FtpClient *client : m_members)
        client->interruptSockets();
}

// Does not look at the stop flag: a client joining a group that is already stopped must check it
// afterwards, as setStopGroup does.
void FtpStopGroup::join(FtpClient *Client)
{
    std::lock_guard lock(m_mutex);
    m_members.push_back(Client);
}

// Waits for a running stop(); once it returns, this group no longer touches the client.
void FtpStopGroup::leave(FtpClient *Client)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_members, Client);
}

// Makes the data socket of one transfer reachable for interruptSockets while it lives on the
// caller's stack. It must be declared after the socket: locals are destroyed in reverse order, so
// the pointer is cleared before the socket goes.
class FtpClient::DataWatch
{
public:
    DataWatch(FtpClient &client, net::TcpSocket &data) : m_client(client)
    {
        {
            std::lock_guard lock(m_client.m_socketsMutex);
            m_client.m_data = &data;
        }
        // The look at the flag comes after the registration. A stop that set the flag earlier is
        // seen here, and a later one finds the socket through m_data; with the order reversed, a
        // stop between the two steps would be missed.
        if (m_client.interrupted())
            data.interrupt();
    }
    ~DataWatch()
    {
        std::lock_guard lock(m_client.m_socketsMutex);
        m_client.m_data = nullptr;
    }
    DataWatch(const DataWatch &) = delete;
    DataWatch &operator=(const DataWatch &) = delete;

private:
    FtpClient &m_client;
};

// A new client gets a group of its own, so m_stopGroup is set from the start and a lone client can
// be stopped the same way as several sharing a group.
FtpClient::FtpClient() : m_stopGroup(std::make_shared<FtpStopGroup>())
{
    m_stopGroup->join(this);
}

FtpClient::~FtpClient()
{
    // Leaving comes first: from then on no stop() can reach the sockets that are torn down below.
    m_stopGroup->leave(this);
    setListener(nullptr);
    m_control.abort();
}

// Moves the client into a group shared with others. A null group or the present one changes
// nothing, so m_stopGroup stays valid.
void FtpClient::setStopGroup(std::shared_ptr<FtpStopGroup> group)
{
    if (!group || group == m_stopGroup)
        return;
    m_stopGroup->leave(this);
    m_stopGroup = std::move(group);
    m_stopGroup->join(this);
    // Catches a stop that ran through the new group's members before this client had joined.
    if (m_stopGroup->stopped())
        interruptSockets();
}

// May run on another thread than the one blocked in a socket call. The control socket lives as
// long as the client, while the data socket and the listener come and go, so these two are looked
// up under the lock.
void FtpClient::interruptSockets()
{
    m_control.interrupt();
    std::lock_guard lock(m_socketsMutex);
    if (m_data)
        m_data->interrupt();
    if (m_listener)
        m_listener->interrupt();
}

void FtpClient::throwIfInterrupted() const
{
    if (interrupted())
        throw FtpError(FtpErrorKind::Stopped, QStringLiteral("The connection to the server was stopped"));
}

void FtpClient::setListener(std::unique_ptr<net::TcpListener> listener)
{
    // Declared outside the locked block, so the old listener is destroyed after the mutex is
    // released, when interruptSockets can no longer find it.
    std::unique_ptr<net::TcpListener> old;
    {
        std::lock_guard lock(m_socketsMutex);
        old = std::move(m_listener);
        m_listener = std::move(listener);
    }
    // The same order as in DataWatch: publish first, then look at the flag, so a stop in between
    // is not lost.
    if (m_listener && interrupted())
        m_listener->interrupt();
}

// Turns false as soon as the group is stopped, even while m_connected is still set because
// dropConnection has not run yet.
bool FtpClient::isConnected() const
{
    return m_connected.load() && !interrupted();
}

// Compares the feature's first word, ignoring case: "MLST" matches the line "MLST type*;size*;",
// while "UTF8" does not match "UTF8X". The size test comes before at(), which would otherwise read
// past the end of an equal name. Before logIn has read the features the answer is false.
bool FtpClient::supports(const QString &name) const
{
    for (const QString &feature : m_features) {
        if (feature.startsWith(name, Qt::CaseInsensitive)
            && (feature.size() == name.size() || feature.at(name.size()) == u' ' || feature.at(name.size()) == u';'))
            return true;
    }
    return false;
}

void FtpClient::setKeepAlive(bool on)
{
    if (m_control.isOpen())
        m_control.setKeepAlive(on);
}

QByteArray FtpClient::encode(const QString &text) const
{
    switch (m_encoding) {
    case FtpTextEncoding::Utf8:
        return text.toUtf8();
    case FtpTextEncoding::EightBit:
        return text.toLatin1();
    case FtpTextEncoding::Ascii:
        break;
    }
    QByteArray out;
    out.reserve(text.size());
    // One '?' for each UTF-16 unit above 0x7F: "é" gives one, a character outside the basic plane
    // gives two.
    for (QChar c : text)
        out += c.unicode() < 0x80 ? char(c.unicode()) : '?';
    return out;
}

// Everything but UTF-8 is read as Latin-1, where each byte has a character, so a name with
// unexpected bytes still decodes without loss.
QString FtpClient::decode(const QByteArray &bytes) const
{
    return m_encoding == FtpTextEncoding::Utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// ---- Control connection -------------------------------------------------------------------------

void FtpClient::failSocket(const net::TcpSocket &socket, const QString &what)
{
    // Kind and text are taken before the connection is dropped: the socket passed in may be
    // m_control itself, which dropConnection aborts.
    const FtpErrorKind kind = kindOf(socket.error());
    const QString text = socket.errorString().isEmpty() ? what : socket.errorString();
    dropConnection();
    throw FtpError(kind, text);
}

// Can be called in any state and more than once; an error path often does so, first in failSocket
// and then in the catch block of openConnection or logIn.
void FtpClient::dropConnection()
{
    setListener(nullptr);
    m_control.abort();
    m_tlsActive = false;
    m_dataProtected = false;
    // exchange tells whether there was a connection to end, so repeated calls log the message
    // once.
    if (m_connected.exchange(false) && m_log)
        m_log->status(QStringLiteral("Disconnected."));
}

// Sends one line of bytes as it is. loginAs calls it directly for PASS and ACCT, whose arguments
// are bytes that must not go through encode. The checks come before any sending, so a refused line
// leaves the connection usable.
void FtpClient::writeLine(const QByteArray &line)
{
    // A line break inside an argument would end the command there and start another one.
    if (line.contains('\r') || line.contains('\n'))
        throw FtpError(FtpErrorKind::Protocol, QStringLiteral("A name with a line break cannot be sent to the server"));
    throwIfInterrupted();
    if (!m_connected)
        throw FtpError(FtpErrorKind::Closed, QStringLiteral("Not connected"));
    if (line.size() > m_settings.maxCommandLength)
        throw FtpError(FtpErrorKind::Protocol, QStringLiteral("A command of %1 bytes is longer than the server takes (%2): %3")
                                                   .arg(line.size())
                                                   .arg(m_settings.maxCommandLength)
                                                   .arg(printableEntryName(decode(line))));
    // The line end is added after the length check: a line of exactly maxCommandLength bytes
    // passes, and CR LF does not count.
    const QByteArray data = line + "\r\n";
    if (m_log)
        m_log->sent(data);
    if (!m_control.writeAll(data))
        failSocket(m_control, QStringLiteral("Could not send the command"));
}

// Collects lines until the assembler has a whole reply, since one reply may span several lines.
// The reply is also kept in m_lastReply. A lost connection, a malformed line and a 421 end in an
// exception with the connection dropped.
FtpReply FtpClient::readReply()
{
    FtpReplyAssembler assembler;
    QByteArray raw;
    for (;;) {
        QByteArray line;
        if (!m_control.readLine(line, maxReplyLine)) {
            // What arrived of an unfinished reply is logged before the failure, or it would appear
            // nowhere.
            if (m_log && !raw.isEmpty())
                m_log->received(raw);
            failSocket(m_control, QStringLiteral("No reply from the server"));
        }
        raw += line + "\r\n";
        const FtpReplyAssembler::Status status = assembler.addLine(decode(line));
        if (status == FtpReplyAssembler::Status::NeedMore)
            continue;
        if (m_log)
            m_log->received(raw);
        if (status == FtpReplyAssembler::Status::Malformed) {
            dropConnection();
            throw FtpError(FtpErrorKind::Protocol, QStringLiteral("Not an FTP reply: %1").arg(decode(line)));
        }
        m_lastReply = assembler.take();
        if (m_lastReply.code == 421) {
            // "Service not available, closing control connection": the server is gone.
            const QString text = m_lastReply.summary();
            dropConnection();
            throw FtpError(FtpErrorKind::Closed, text, 421);
        }
        return m_lastReply;
    }
}

// Does not return: it logs, drops the connection and throws. Going on would pair later replies
// with the wrong commands.
void FtpClient::failOutOfStep(const QString &why)
{
    if (m_log)
        m_log->error(why);
    dropConnection();
    throw FtpError(FtpErrorKind::OutOfStep, why);
}

// Guards the pairing of commands and replies. If a server answered one DELE with two 250 replies,
// the second would pass as the answer to the next DELE, and a failed deletion would look done. A
// negative count means that the connection has ended, zero that nothing is waiting. A waiting 421
// is thrown by readReply as Closed before the out-of-step error is reached.
void FtpClient::requireInStep(const QString &command, bool beforeCommand)
{
    const qsizetype pending = m_control.bytesAvailableNow();
    // A connection that ended after a reply (a server closing after 530) ends with that reply;
    // before a command it is the command's failure, with the reason found (a TLS alert).
    if (pending < 0 && beforeCommand)
        failSocket(m_control, QStringLiteral("The connection was closed"));
    if (pending <= 0)
        return;
    // A 421 that came unasked (an idle server closing) is a closed connection; anything else
    // is a reply meant for no command of ours.
    const FtpReply stray = readReply();
    failOutOfStep(QStringLiteral("The server sent a reply that no command asked for (%1) before or after \"%2\"; "
                                 "the connection is dropped")
                      .arg(stray.summary(), printableEntryName(verbOf(command))));
}

// Pass first as true for the reply directly after the command and false for the one that follows a
// 1xx, since different codes are valid there. A 1xx skips the check for further input, because the
// final reply may rightly be waiting already.
FtpReply FtpClient::readReplyTo(const QString &command, bool first)
{
    const FtpReply reply = readReply();
    const QString verb = verbOf(command);
    if (!replyAnswers(verb, reply.code, !first))
        failOutOfStep(QStringLiteral("The reply \"%1\" does not answer the command \"%2\"; the connection is dropped")
                          .arg(reply.summary(), verb));
    // A preliminary reply has another one after it, which may be there already.
    if (!reply.positivePreliminary())
        requireInStep(command, false);
    return reply;
}

FtpReply FtpClient::sendCommand(const QString &command)
{
    throwIfInterrupted();
    // Encoded before the length is judged, as the limit counts bytes: in UTF-8 an "é" takes two.
    const QByteArray line = encode(command);
    // A missing connection or an overlong line is left to writeLine, which throws the fitting
    // error for each.
    if (m_connected && line.size() <= m_settings.maxCommandLength)
        requireInStep(command, true);
    writeLine(line);
    return readReplyTo(command, true);
}

// For commands where any other code is a failure. The reply has been read completely by then, so
// after this Reply error the connection can still be used.
FtpReply FtpClient::command(const QString &command, std::initializer_list<int> expected)
{
    const FtpReply reply = sendCommand(command);
    for (int code : expected) {
        if (reply.code == code)
            return reply;
    }
    throw FtpError(FtpErrorKind::Reply, reply.summary(), reply.code);
}

void FtpClient::connectControl(const QString &host, quint16 port)
{
    m_control.abort();
    m_control.setTimeout(effectiveTimeout(m_settings.readTimeoutMs));
    const net::AddressFamily family = m_settings.ipv6 ? net::AddressFamily::IPv6 : net::AddressFamily::IPv4;
    if (!m_control.connectToHost(host, port, effectiveTimeout(m_settings.connectTimeoutMs), family)) {
        const FtpErrorKind kind = kindOf(m_control.error());
        // Closed would say that an existing connection was lost; here none was made, so it is
        // reported as Socket.
        throw FtpError(kind == FtpErrorKind::Closed ? FtpErrorKind::Socket : kind, m_control.errorString());
    }
    m_connected = true;
    if (m_log)
        m_log->status(QStringLiteral("Connected."));
}

void FtpClient::startControlTls()
{
    // The host passed is the FTP server's own name, even when the socket leads to a proxy.
    if (!m_control.startTls(m_tlsContext, m_settings.host)) {
        QString text = QStringLiteral("TLS could not be established: %1").arg(m_control.errorString());
        if (isClientCertificateAlert(m_control.errorString()))
            text = clientCertificateRefusal(m_settings.tlsOptions.certificateFile, m_control.errorString());
        // Read before dropConnection, which aborts the socket that holds the error.
        const FtpErrorKind kind = kindOf(m_control.error());
        dropConnection();
        throw FtpError(kind == FtpErrorKind::Timeout ? kind : FtpErrorKind::Protocol, text);
    }
    m_tlsActive = true;
    // Kept for the caller, who judges them before logIn sends a password.
    m_peerCertificate = m_control.peerCertificate();
    m_certificateError = m_control.certificateError();
}

// Starts afresh on every call: an old connection is dropped, and what was learned from it is
// cleared. It ends before the login. On failure the client is left disconnected.
void FtpClient::openConnection()
{
    dropConnection();
    throwIfInterrupted();
    m_tlsFallbackReason.clear();
    m_features.clear();
    m_greeting.clear();
    m_peerCertificate = {};
    m_certificateError.clear();
    // Until FEAT announces UTF8, names travel as Latin-1; a reconnection must not inherit the
    // encoding of the previous session.
    m_encoding = FtpTextEncoding::EightBit;
    const FtpTlsMode mode = m_settings.tlsMode;

    QString tlsError;
    // The context is created once and kept, so a later reconnection reuses it.
    if (mode != FtpTlsMode::None && !m_tlsContext) {
        net::TlsOptions options = m_settings.tlsOptions;
        // The caller decides on the server certificate between this step and the login.
        options.check = net::CertificateCheck::Reported;
        m_tlsContext = net::TlsContext::create(options, &tlsError);
    }
    if (mode != FtpTlsMode::None && !m_tlsContext) {
        // ExplicitIfOffered alone may go on without TLS, with the reason kept in
        // m_tlsFallbackReason; the other TLS modes fail here, before anything is connected.
        if (mode != FtpTlsMode::ExplicitIfOffered)
            throw FtpError(FtpErrorKind::Protocol, QStringLiteral("TLS is not available: %1").arg(tlsError));
        m_tlsFallbackReason = QStringLiteral("TLS is not available: %1").arg(tlsError);
    }

    const bool viaProxy = m_settings.proxyType != fpcmNone && !m_settings.proxyHost.isEmpty();
    connectControl(viaProxy ? m_settings.proxyHost : m_settings.host, viaProxy ? m_settings.proxyPort : m_settings.port);
    try {
        // With implicit TLS the handshake comes before the greeting, which is already encrypted;
        // with explicit TLS it follows AUTH below.
        if (mode == FtpTlsMode::Implicit)
            startControlTls();
        FtpReply reply = readReply();
        // A 1xx, such as 120 for a service that will be ready later, announces the real greeting,
        // so reading goes on.
        while (reply.positivePreliminary())
            reply = readReply();
        if (reply.code != 220)
            throw FtpError(FtpErrorKind::Reply, reply.summary(), reply.code);
        // Some servers greet in several 220 replies; they belong to no command.
        while (m_control.bytesAvailableNow() > 0) {
            const FtpReply more = readReply();
            if (more.code != 220)
                failOutOfStep(QStringLiteral("The server sent \"%1\" after its greeting; the connection is dropped")
                                  .arg(more.summary()));
            reply.lines += more.lines;
        }
        m_greeting = reply.lines.join(QStringLiteral("\r\n"));
        // Not sent through a proxy, because the proxy would receive the command instead of the
        // server it names.
        if (m_settings.sendHost && !viaProxy)
            sendCommand(QStringLiteral("HOST ") + m_settings.host);  // optional (RFC 7151): any answer will do
        if ((mode == FtpTlsMode::ExplicitIfOffered || mode == FtpTlsMode::ExplicitRequired) && m_tlsContext) {
            const FtpReply auth = sendCommand(QStringLiteral("AUTH TLS"));
            // After 234 the server expects the handshake at once, so no other command may come
            // between.
            if (auth.code == 234) {
                startControlTls();
            } else if (mode == FtpTlsMode::ExplicitRequired) {
                // Never log in without TLS when it is required: the password would travel in clear.
                throw FtpError(FtpErrorKind::Protocol,
                               QStringLiteral("The server does not offer TLS (AUTH TLS: %1)").arg(auth.summary()));
            } else {
                m_tlsFallbackReason = QStringLiteral("The server does not offer TLS (AUTH TLS: %1)").arg(auth.summary());
            }
        } else if (mode == FtpTlsMode::ExplicitRequired) {
            throw FtpError(FtpErrorKind::Protocol, m_tlsFallbackReason);
        }
    } catch (...) {
        dropConnection();
        throw;
    }
}

void FtpClient::logIn()
{
    // Remembered now because dropConnection clears m_tlsActive before the handlers below ask for
    // it.
    const bool tls = m_tlsActive;
    try {
        if (m_tlsActive) {
            // RFC 4217 requires PBSZ before PROT; under TLS its value is 0.
            command(QStringLiteral("PBSZ 0"), {200});
            const FtpReply prot = sendCommand(QStringLiteral("PROT P"));
            m_dataProtected = prot.code == 200;
            // A refusal is accepted in the mode that also accepts a session without TLS. Data
            // connections then run unencrypted: openData skips their handshake while
            // m_dataProtected is false.
            if (!m_dataProtected && m_settings.tlsMode != FtpTlsMode::ExplicitIfOffered)
                throw FtpError(FtpErrorKind::Protocol,
                               QStringLiteral("The server refuses protected data connections (PROT P: %1)").arg(prot.summary()));
        }
        login();
        // Binary mode: in ASCII mode the server could convert line ends and change file contents.
        command(QStringLiteral("TYPE I"), {200});
        const FtpReply feat = sendCommand(QStringLiteral("FEAT"));
        if (feat.code == 211) {
            // The first and last lines of the reply are its frame, "211-..." and "211 End". With
            // four lines, i runs over 1 and 2. Any code other than 211 leaves the list empty, so
            // supports() answers false and the older commands are used.
            for (qsizetype i = 1; i + 1 < feat.lines.size(); ++i) {
                const QString line = feat.lines.at(i).trimmed();
                if (!line.isEmpty())
                    m_features.append(line);
            }
        }
        // A server that announces UTF8 takes names in UTF-8 (RFC 2640).
        if (supports(QStringLiteral("UTF8")))
            m_encoding = FtpTextEncoding::Utf8;
    } catch (const FtpError &e) {
        dropConnection();
        // Not a lost connection: the server will not take this client, however often asked.
        if (tls && isClientCertificateAlert(e.message()))
            throw FtpError(FtpErrorKind::Protocol, clientCertificateRefusal(m_settings.tlsOptions.certificateFile, e.message()));
        // Under TLS 1.3 a server that refuses the client certificate may reset the connection
        // before its alert is read: a reset at the login's first command says as much as it can.
        if (tls && e.message().contains(QLatin1String("reset by peer"), Qt::CaseInsensitive))
            throw FtpError(FtpErrorKind::Protocol,
                           QStringLiteral("The server closed the connection after the TLS handshake: %1")
                               .arg(clientCertificateRefusal(m_settings.tlsOptions.certificateFile, e.message())));
        throw;
    } catch (...) {
        dropConnection();
        throw;
    }
}

void FtpClient::loginAs(const QString &user, const QByteArray &password)
{
    // A server that needs no password answers 230 at once, and PASS is skipped. readReplyTo has
    // already checked after USER that nothing else is waiting, so PASS can go straight to
    // writeLine.
    FtpReply reply = sendCommand(QStringLiteral("USER ") + user);
    if (reply.code == 331) {
        writeLine("PASS " + password);
        reply = readReplyTo(QStringLiteral("PASS"), true);
    }
    // For this proxy type the proxy's password goes out as the account, and then only when the
    // server asks for it with 332; for other types a 332 ends as a failed login.
    if (reply.code == 332 && m_settings.proxyType == fpcmUserHostFireWallID) {
        writeLine("ACCT " + m_settings.proxyPassword);
        reply = readReplyTo(QStringLiteral("ACCT"), true);
    }
    if (reply.code != 230 && reply.code != 202)
        throw FtpError(FtpErrorKind::Reply, reply.summary(), reply.code);
}

// Chooses the login sequence by proxy type. A type without a proxy host counts as no proxy, the
// same test by which openConnection picks the address.
void FtpClient::login()
{
    const FtpClientSettings &s = m_settings;
    const QString target = hostAndPort(s.host, s.port);
    const bool viaProxy = s.proxyType != fpcmNone && !s.proxyHost.isEmpty();
    if (!viaProxy) {
        loginAs(s.username, s.password);
        return;
    }
    switch (s.proxyType) {
    case fpcmUserSite:
        // "USER user@host" after the login to the proxy itself, when it has an account.
        if (!s.proxyUsername.isEmpty())
            loginAs(s.proxyUsername, s.proxyPassword);
        // With user "joe" and port 2121 the proxy gets "USER joe@host:2121"; with port 21 the port
        // is left out.
        loginAs(s.username + u'@' + target, s.password);
        break;
    case fpcmSite:
        if (!s.proxyUsername.isEmpty())
            loginAs(s.proxyUsername, s.proxyPassword);
        // The proxy connects to the target on this command, so the login to the server itself must
        // follow it.
        command(QStringLiteral("SITE ") + target, {200, 220, 230});
        loginAs(s.username, s.password);
        break;
    case fpcmOpen:
        if (!s.proxyUsername.isEmpty())
            loginAs(s.proxyUsername, s.proxyPassword);
        command(QStringLiteral("OPEN ") + target, {200, 220, 230});
        loginAs(s.username, s.password);
        break;
    case fpcmUserPass:
        // Both accounts travel in one login: "USER joe@proxyuser@host", then "PASS" with the two
        // passwords joined by '@' in the same order.
        loginAs(s.username + u'@' + s.proxyUsername + u'@' + target, s.password + '@' + s.proxyPassword);
        break;
    case fpcmTransparent:
        loginAs(s.proxyUsername, s.proxyPassword);
        loginAs(s.username, s.password);
        break;
    case fpcmUserHostFireWallID:
        // The proxy user follows after a blank, as in "USER joe@host proxyuser"; the proxy
        // password is sent by loginAs in answer to a 332.
        loginAs(s.username + u'@' + target + u' ' + s.proxyUsername, s.password);
        break;
    case fpcmNone:
        break;
    }
}

void FtpClient::disconnectFromServer()
{
    if (!m_connected)
        return;
    // A stopped connection says no goodbye: the server may not answer.
    if (interrupted()) {
        dropConnection();
        return;
    }
    try {
        sendCommand(QStringLiteral("QUIT"));
    } catch (const FtpError &) {
        // The connection ends either way.
    }
    // Ends the connection in an orderly way after QUIT; dropConnection then resets the state. If
    // QUIT failed, the connection may be gone already.
    m_control.close();
    dropConnection();
}

// ---- Commands -----------------------------------------------------------------------------------

QString FtpClient::currentDirectory()
{
    const FtpReply reply = command(QStringLiteral("PWD"), {257});
    const std::optional<QString> path = quotedPathOf(reply.firstLine());
    // A 257 without a readable quoted path is an error: an empty result could be mistaken for a
    // folder.
    if (!path)
        throw FtpError(FtpErrorKind::Reply, reply.summary(), reply.code);
    return *path;
}

void FtpClient::changeDirectory(const QString &path)
{
    command(QStringLiteral("CWD ") + path, {200, 250, 257});
}

void FtpClient::changeDirectoryUp()
{
    command(QStringLiteral("CDUP"), {200, 250, 257});
}

// Throws for no reply code, so the caller must look at the code in the result.
FtpReply FtpClient::makeDirectory(const QString &path)
{
    return sendCommand(QStringLiteral("MKD ") + path);
}

void FtpClient::removeDirectory(const QString &path)
{
    command(QStringLiteral("RMD ") + path, {200, 250});
}

void FtpClient::deleteFile(const QString &name)
{
    command(QStringLiteral("DELE ") + name, {200, 250});
}

void FtpClient::rename(const QString &from, const QString &to)
{
    // 350 means that the server holds the old name and waits for the new one. RNTO must be the
    // very next command, so nothing may be put between these two.
    command(QStringLiteral("RNFR ") + from, {350});
    command(QStringLiteral("RNTO ") + to, {200, 250});
}

// Like makeDirectory, leaves it to the caller to judge the code; a 5xx is returned, not thrown.
FtpReply FtpClient::modificationTime(const QString &name)
{
    return sendCommand(QStringLiteral("MDTM ") + name);
}

void FtpClient::setModificationTime(const QString &name, TDateTime time)
{
    const QString stamp = formatFtpTimeVal(time);
    // An empty stamp means that the time could not be formatted; without this check the command
    // would go out with no time in it.
    if (stamp.isEmpty())
        throw FtpError(FtpErrorKind::Protocol, QStringLiteral("Invalid time stamp"));
    // MFMT is the command made for setting a time. Without it the same stamp goes in front of the
    // name in MDTM, a form that some servers take as a request to set the time.
    if (supports(QStringLiteral("MFMT")))
        command(QStringLiteral("MFMT ") + stamp + u' ' + name, {200, 213, 250});
    else
        command(QStringLiteral("MDTM ") + stamp + u' ' + name, {200, 213, 250});
}

void FtpClient::noop()
{
    command(QStringLiteral("NOOP"), {200});
}

// ---- Data connections ---------------------------------------------------------------------------

void FtpClient::preparePassive(net::TcpSocket &data)
{
    std::optional<PassiveAddress> address;
    // EPSV names just a port and so suits both address families. If the server refuses it, an IPv4
    // connection falls back to PASV; with IPv6 the refusal is final, as a PASV reply can hold an
    // IPv4 address alone.
    if (m_settings.extendedPorts || m_settings.ipv6) {
        const FtpReply reply = sendCommand(QStringLiteral("EPSV"));
        if (reply.code == 229)
            address = parseEpsvReply(reply.firstLine());
        else if (m_settings.ipv6)
            throw FtpError(FtpErrorKind::Reply, reply.summary(), reply.code);
    }
    if (!address) {
        const FtpReply reply = command(QStringLiteral("PASV"), {227});
        address = parsePasvReply(reply.firstLine());
        if (!address)
            throw FtpError(FtpErrorKind::Protocol, QStringLiteral("No address in the reply: %1").arg(reply.summary()));
    }
    // The data connection goes to the server of the control connection, whatever address the
    // reply names: servers behind NAT name their inner address, and a hostile one could name
    // another machine.
    const QString host = m_control.peerAddress();
    data.setTimeout(effectiveTimeout(m_settings.readTimeoutMs));
    // A failure here drops the control connection as well, through failSocket.
    if (!data.connectToHost(host, address->port, effectiveTimeout(m_settings.connectTimeoutMs)))
        failSocket(data, QStringLiteral("Could not open the data connection"));
}

// Has the server connect to us. Listening starts before the address is announced, since the port
// must be known for the command and open when the server uses it. The address is the one the
// control connection already uses, which the server has reached.
void FtpClient::prepareActive(net::TcpListener &listener)
{
    const QString local = m_control.localAddress();
    if (!listener.listen(local)) {
        const QString text = listener.errorString();
        dropConnection();
        throw FtpError(FtpErrorKind::Socket, text);
    }
    const quint16 port = listener.port();
    if (m_settings.extendedPorts || m_settings.ipv6 || local.contains(u':')) {
        // Protocol numbers of EPRT: 1 for IPv4, 2 for IPv6, told apart by the colon in the
        // address.
        const int family = local.contains(u':') ? 2 : 1;
        command(QStringLiteral("EPRT |%1|%2|%3|").arg(family).arg(local).arg(port), {200});
        return;
    }
    QString address = local;
    address.replace(u'.', u',');
    command(QStringLiteral("PORT %1,%2,%3").arg(address).arg(port >> 8).arg(port & 0xFF), {200});
}

// Opens the data connection for one transfer command. The order is fixed by the protocol: agree on
// an address, send the command, wait for its 1xx, accept in active mode, then start TLS. After it
// returns, the final reply is still due and finishData must read it.
void FtpClient::openData(net::TcpSocket &data, const QString &commandLine)
{
    // A refused PORT or EPRT throws and leaves its listener behind; it is removed here before the
    // next transfer.
    setListener(nullptr);
    if (m_settings.passive) {
        preparePassive(data);
    } else {
        setListener(std::make_unique<net::TcpListener>());
        prepareActive(*m_listener);
    }
    FtpReply reply = sendCommand(commandLine);
    if (!reply.positivePreliminary()) {
        data.abort();
        setListener(nullptr);
        // The reply was final, so the control connection stays usable. A 4xx or 5xx is the
        // server's refusal; a 2xx or 3xx promises no data and breaks the protocol.
        throw FtpError(reply.code >= 400 ? FtpErrorKind::Reply : FtpErrorKind::Protocol, reply.summary(), reply.code);
    }
    if (m_listener) {
        data.setTimeout(effectiveTimeout(m_settings.readTimeoutMs));
        // After a failed accept the server still owes the final reply to the command, so the
        // control connection is dropped and not reused.
        if (!m_listener->accept(data, effectiveTimeout(m_settings.connectTimeoutMs))) {
            const QString text = m_listener->errorString();
            const net::SocketError error = m_listener->error();
            const FtpErrorKind kind = error == net::SocketError::Timeout       ? FtpErrorKind::Timeout
                                      : error == net::SocketError::Interrupted ? FtpErrorKind::Stopped
                                                                               : FtpErrorKind::Socket;
            dropConnection();
            throw FtpError(kind, text);
        }
        setListener(nullptr);
    }
    // The TLS handshake follows the 1xx reply: some servers reset a handshake that starts
    // earlier. The data connection resumes the control connection's session, which servers
    // such as vsftpd demand.
    if (m_dataProtected && !data.startTls(m_tlsContext, m_settings.host, m_control.session()))
        failSocket(data, QStringLiteral("TLS could not be established on the data connection"));
}

// Closes the data connection first, because on an upload the server sends its final reply after it
// has seen the end of the data. A 4xx or 5xx is returned, and the caller must check it.
FtpReply FtpClient::finishData(net::TcpSocket &data, const QString &command, bool orderlyClose)
{
    // An upload ends with the TLS close-notify and the end of sending; without it a server
    // may take the data as cut off (426).
    if (orderlyClose)
        data.close();
    else
        data.abort();
    // False, because openData has already read the 1xx that came first.
    return readReplyTo(command, false);
}

QByteArray FtpClient::readAllData(net::TcpSocket &data)
{
    QByteArray all;
    QByteArray buffer(dataChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 n = data.read(buffer.data(), buffer.size());
        if (n < 0)
            failSocket(data, QStringLiteral("Could not read the listing"));
        // Zero is the end of the stream. It does not prove that the listing is complete; the final
        // reply, checked in list, does.
        if (n == 0)
            return all;
        all.append(buffer.constData(), n);
        // Reports the running total, not the size of the last chunk.
        if (m_work)
            m_work(WorkMode::Read, all.size());
    }
}

// Returns the entries that later commands can name; the others are put into refused, which may be
// null.
std::vector<FtpListEntry> FtpClient::list(ListCommand how, QStringList *refused)
{
    // FEAT announces MLST, and that covers MLSD too (RFC 3659), so there is no separate feature to
    // look for.
    const bool mlsd = how == ListCommand::Best && supports(QStringLiteral("MLST"));
    net::TcpSocket data;
    const DataWatch watch(*this, data);
    openData(data, mlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST"));
    const QByteArray bytes = readAllData(data);
    const FtpReply reply = finishData(data, mlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST"), true);
    // Checked before parsing: a listing cut off with 426 would otherwise look like a folder with
    // fewer files.
    if (reply.code >= 400)
        throw FtpError(FtpErrorKind::Reply, reply.summary(), reply.code);
    QStringList lines;
    // Splits at LF and strips one CR, so both kinds of line end work; a final line break yields
    // one empty last line.
    for (const QByteArray &line : bytes.split('\n'))
        lines.append(decode(line.endsWith('\r') ? line.left(line.size() - 1) : line));
    std::vector<FtpListEntry> entries = parseListing(lines, mlsd, QDate::currentDate());
    QStringList dropped = dropUnusableEntries(entries);
    std::erase_if(entries, [&](const FtpListEntry &e) {
        // A name too long for a command line would make a later DELE or RETR throw in writeLine,
        // so it is reported here instead.
        if (fitsCommandLine(e.name))
            return false;
        dropped.append(e.name);
        return true;
    });
    if (refused)
        *refused = dropped;
    return entries;
}

// Reserves room for the longest command before a name. With a limit of 512, a name of 488 bytes
// holding two quotes just fits: 488 + 2 + 22 = 512.
bool FtpClient::fitsCommandLine(const QString &argument) const
{
    // A quote inside a quoted name is doubled.
    return encode(argument).size() + argument.count(u'"') + longestNameCommand <= m_settings.maxCommandLength;
}

// Sends source from its current position to its end. A refusal with 4xx or 5xx during or after the
// data comes back as the reply, while a refusal of the command itself is thrown by openData. The
// caller must therefore handle both.
FtpReply FtpClient::store(QIODevice &source, const QString &name, bool append)
{
    net::TcpSocket data;
    const DataWatch watch(*this, data);
    openData(data, (append ? QStringLiteral("APPE ") : QStringLiteral("STOR ")) + name);
    QByteArray buffer(dataChunkSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0) {
            // The transfer is half done and its final reply is still due, so the session cannot go
            // on.
            dropConnection();
            throw FtpError(FtpErrorKind::Protocol, QStringLiteral("Could not read the data to send: %1").arg(source.errorString()));
        }
        if (n == 0)
            break;
        if (!data.writeAll(buffer.constData(), n)) {
            // The server may have refused the data (a full disk, a quota): its reply says so.
            const net::SocketError error = data.error();
            // Saved before data.abort() and before reading the reply, so the original cause can
            // still be reported.
            const QString text = data.errorString();
            data.abort();
            FtpReply reply;
            try {
                reply = readReply();
            } catch (const FtpError &) {
                // No reply could be had either: the error of the data connection is thrown, being
                // the first cause, not the one that followed on the control connection.
                throw FtpError(kindOf(error), text);
            }
            // The caller judges the refusal: 4xx may be worth another try, 5xx is final.
            if (reply.code >= 400)
                return reply;
            // The reply is no refusal although not all data was sent. Taking a 226 here as success
            // would pass off a shortened file as complete.
            dropConnection();
            throw FtpError(kindOf(error), text);
        }
        total += n;
        if (m_work)
            m_work(WorkMode::Write, total);
    }
    return finishData(data, QStringLiteral("STOR"), true);
}

// Writes the file to dest from its current position. Unlike store, a refusal after the data is
// thrown too. Chunks are written as they arrive, so after an exception dest may hold part of the
// file, and the caller must discard it.
void FtpClient::retrieve(const QString &name, QIODevice &dest)
{
    net::TcpSocket data;
    const DataWatch watch(*this, data);
    openData(data, QStringLiteral("RETR ") + name);
    QByteArray buffer(dataChunkSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = data.read(buffer.data(), buffer.size());
        if (n < 0)
            failSocket(data, QStringLiteral("Could not read the file"));
        if (n == 0)
            break;
        // A short write, for example on a full disk, counts as a failure too. The server may still
        // be sending and its final reply is outstanding, so the connection is given up.
        if (dest.write(buffer.constData(), n) != n) {
            dropConnection();
            throw FtpError(FtpErrorKind::Protocol, QStringLiteral("Could not write the data received: %1").arg(dest.errorString()));
        }
        total += n;
        if (m_work)
            m_work(WorkMode::Read, total);
    }
    // The data ending says nothing about completeness, since a broken-off transfer can end the
    // same way; a 426 or 451 here tells the difference.
    const FtpReply reply = finishData(data, QStringLiteral("RETR"), true);
    if (reply.code >= 400)
        throw FtpError(FtpErrorKind::Reply, reply.summary(), reply.code);
}

} // namespace kv
