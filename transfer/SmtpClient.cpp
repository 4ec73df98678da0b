/*
 * Speaks the client side of SMTP over a socket. open connects, sets up TLS as the settings ask,
 * greets the server and logs in; send then delivers one message, and close ends the session.
 * command and readReply form a strict exchange of one command and one reply, expect judges the
 * reply, and fail keeps the reason of a failure in m_error. What hello learns about the server
 * decides on STARTTLS and, through m_mechanisms, on the login.
 */
#include "transfer/SmtpClient.h"

#include "transfer/net/KnownServers.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace kv {

namespace {

constexpr qsizetype MaxReplyLine = 64 * 1024;
constexpr qint64 DataChunk = 64 * 1024;
const QByteArray Masked = QByteArrayLiteral("xxxxxx");

// An empty address gives "<>", which SMTP reads in MAIL FROM as the empty return path.
QByteArray angleAddress(const QString &address)
{
    return '<' + address.trimmed().toUtf8() + '>';
}

} // namespace

SmtpClient::~SmtpClient()
{
    m_socket.abort();
}

QString SmtpClient::Reply::text() const
{
    QStringList parts;
    for (const QByteArray &line : lines)
        parts << QString::fromUtf8(line).trimmed();
    return QStringLiteral("%1 %2").arg(code).arg(parts.join(u' ')).trimmed();
}

void SmtpClient::log(LogKind kind, const QByteArray &text)
{
    if (m_log)
        m_log(kind, text);
}

// Returns false so that callers can write "return fail(...)". A later failure replaces the text of
// an earlier one, which is why close saves m_error around QUIT.
bool SmtpClient::fail(const QString &text)
{
    m_error = text;
    log(LogKind::Status, "*** " + text.toUtf8());
    return false;
}

// Collects the lines of one reply: a hyphen after the code means that more follow, a blank or
// nothing ends it. "250-mail", "250-STARTTLS" and "250 HELP" give code 250 and the lines mail,
// STARTTLS and HELP.
bool SmtpClient::readReply(Reply &reply)
{
    reply = {};
    for (;;) {
        QByteArray line;
        if (!m_socket.readLine(line, MaxReplyLine))
            return fail(m_socket.errorString());
        log(LogKind::Received, line + "\r\n");
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        if (!ok || code < 100 || code > 599 || (line.size() > 3 && line.at(3) != ' ' && line.at(3) != '-'))
            return fail(QStringLiteral("Invalid reply from %1: %2").arg(m_settings.host, QString::fromUtf8(line.left(200))));
        // The lines of one reply must agree on the code; 0 means that no line has been read yet.
        if (reply.code != 0 && code != reply.code)
            return fail(QStringLiteral("Invalid reply from %1: %2").arg(m_settings.host, QString::fromUtf8(line.left(200))));
        reply.code = code;
        reply.lines << line.mid(4);
        if (line.size() <= 3 || line.at(3) == ' ')
            return true;
    }
}

// A non-empty logged replaces the line in the log, so a line with credentials must come with one.
// True means that a reply arrived, not that it was favourable: the caller has to judge reply.code.
bool SmtpClient::command(const QByteArray &line, Reply &reply, const QByteArray &logged)
{
    log(LogKind::Sent, (logged.isEmpty() ? line : logged) + "\r\n");
    if (!m_socket.writeAll(line + "\r\n"))
        return fail(m_socket.errorString());
    return readReply(reply);
}

bool SmtpClient::expect(const Reply &reply, int first, const QByteArray &what)
{
    // Just the first digit counts: 251 passes where 250 is expected, 451 does not.
    if (reply.code / 100 == first / 100)
        return true;
    return fail(QStringLiteral("%1 refused by %2: %3").arg(QString::fromLatin1(what), m_settings.host, reply.text()));
}

bool SmtpClient::open(const SmtpSettings &settings)
{
    m_settings = settings;
    m_error.clear();
    m_authenticationFailed = false;
    m_greeted = false;
    m_mechanisms.clear();
    m_offersStartTls = false;
    m_tlsSkipped = false;
    m_warnings.clear();
    m_socket.setTimeout(settings.readTimeoutMs);
    log(LogKind::Status, QStringLiteral("Connecting to %1:%2").arg(settings.host).arg(settings.port).toUtf8());
    if (!m_socket.connectToHost(settings.host, settings.port, settings.connectTimeoutMs))
        return fail(m_socket.errorString());
    log(LogKind::Status, "Connected.");
    if (m_connected)
        m_connected();
    // With implicit TLS the server sends its greeting only after the handshake, so reading first
    // would wait for a line that does not come.
    if (settings.security == SmtpSecurity::Implicit && !startTls())
        return false;
    Reply reply;
    if (!readReply(reply) || !expect(reply, 220, "Connection"))
        return false;
    m_greeted = true;
    if (!hello())
        return false;
    if (settings.security == SmtpSecurity::Explicit || settings.security == SmtpSecurity::Required) {
        if (m_offersStartTls) {
            // The second hello is needed because the first one no longer counts once TLS has
            // started, and the server may now offer other login mechanisms.
            if (!command("STARTTLS", reply) || !expect(reply, 220, "STARTTLS") || !startTls() || !hello())
                return false;
        } else if (settings.security == SmtpSecurity::Required) {
            return fail(QStringLiteral("%1 does not offer STARTTLS, and the connection requires TLS").arg(settings.host));
        } else {
            // Makes mechanismOrder leave out LOGIN and PLAIN, and authenticate add a warning.
            m_tlsSkipped = true;
            log(LogKind::Status, "The server offers no STARTTLS: the connection stays unencrypted.");
        }
    }
    if (settings.userName.isEmpty() || settings.password.isEmpty())
        return true;
    return authenticate();
}

bool SmtpClient::hello()
{
    Reply reply;
    const QByteArray name = m_settings.heloName.isEmpty() ? QByteArrayLiteral("localhost") : m_settings.heloName.toUtf8();
    if (!command("EHLO " + name, reply))
        return false;
    // Replaced rather than added to, so that what the server offered in clear does not count after
    // STARTTLS.
    m_mechanisms.clear();
    m_offersStartTls = false;
    if (reply.code / 100 != 2) {
        // A server without extensions: no STARTTLS and no AUTH.
        if (!command("HELO " + name, reply) || !expect(reply, 250, "HELO"))
            return false;
        return true;
    }
    for (qsizetype i = 1; i < reply.lines.size(); ++i) {
        const QByteArray keyword = reply.lines.at(i).trimmed().toUpper();
        if (keyword == "STARTTLS")
            m_offersStartTls = true;
        else if (keyword.startsWith("AUTH ") || keyword.startsWith("AUTH=")) {
            // Both prefixes are five characters long. "AUTH PLAIN LOGIN" followed by "AUTH=LOGIN"
            // gives PLAIN and LOGIN; the repeated name is dropped.
            for (const QByteArray &mechanism : keyword.mid(5).split(' ')) {
                if (!mechanism.isEmpty() && !m_mechanisms.contains(QString::fromLatin1(mechanism)))
                    m_mechanisms << QString::fromLatin1(mechanism);
            }
        }
    }
    return true;
}

bool SmtpClient::startTls()
{
    net::TlsOptions options = m_settings.tls;
    options.check = m_settings.acceptUnverifiedCertificate ? net::CertificateCheck::Reported : net::CertificateCheck::Required;
    QString error;
    const std::shared_ptr<net::TlsContext> context = net::TlsContext::create(options, &error);
    if (!context)
        return fail(error);
    if (!m_socket.startTls(context, m_settings.host)) {
        // A relay with a certificate of its own (self-signed) is common: the way out belongs
        // with the reason.
        if (m_socket.error() == net::SocketError::TlsCertificate)
            return fail(m_socket.errorString()
                        + QStringLiteral(" (a server with an unverified certificate is accepted with \"Accept an "
                                         "unverified server certificate\" in the mail settings: SmtpUnverified=1)"));
        return fail(m_socket.errorString());
    }
    log(LogKind::Status, "TLS established: " + m_socket.tlsDescription().toUtf8());
    // A certificate with an error counts as established TLS only when it matches the recorded one
    // or can be recorded now. False stops open before the login.
    return m_socket.certificateError().isEmpty() || unverifiedCertificatePinned();
}

// The setting accepts what the user saw accepted, not any certificate for good: the first
// unverified certificate of a server is recorded, and a later one must be the same (another key
// or host answering there does not get the login).
bool SmtpClient::unverifiedCertificatePinned()
{
    const net::PeerCertificate certificate = m_socket.peerCertificate();
    const QString &file = m_settings.knownServersFile;
    const QString server = net::serverKey(m_settings.host, m_settings.port);
    const QString reason = m_socket.certificateError();
    const QString now = certificate.sha256Fingerprint;
    // Without a file or a fingerprint a later change of the certificate could not be noticed, so
    // the connection is refused.
    if (file.isEmpty() || now.isEmpty())
        return fail(QStringLiteral("The certificate of %1 is not verified (%2), and there is no file to record it in")
                        .arg(server, reason));
    const QString known = net::knownFingerprint(file, m_settings.host, m_settings.port);
    if (!known.isEmpty() && known.compare(now, Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("The certificate of %1 has changed and is not verified (%2): accepted SHA-256 "
                                   "fingerprint %3, now %4. The login was not sent. If the new certificate is "
                                   "expected, remove the line of %1 from %5")
                        .arg(server, reason, known, now, file));
    // A failed recording refuses the certificate, because the next connection would again take
    // whatever it meets as the first one.
    if (known.isEmpty() && !net::recordFingerprint(file, m_settings.host, m_settings.port, now))
        return fail(QStringLiteral("The certificate of %1 is not verified (%2); its SHA-256 fingerprint %3 could not "
                                   "be recorded in %4, so it was not accepted")
                        .arg(server, reason, now, file));
    // known still holds the state from before the recording, which tells a first contact from a
    // repeated one. The values go in through a single arg call, so a percent sign in the
    // certificate's subject is not taken for a place marker.
    m_warnings << (known.isEmpty() ? QStringLiteral("The certificate of %1 (%2) is not verified (%3); accepted by the "
                                                    "program setting, its SHA-256 fingerprint is now recorded: %4")
                                   : QStringLiteral("The certificate of %1 (%2) is not verified (%3); accepted by its "
                                                    "recorded SHA-256 fingerprint %4"))
                      .arg(server, certificate.subject, reason, now);
    log(LogKind::Status, "*** " + m_warnings.back().toUtf8());
    return true;
}

QList<QByteArray> SmtpClient::mechanismOrder() const
{
    // With TLS the order of the mechanisms as the suite registers them; in clear the ones that
    // never send the password come first.
    if (m_socket.isEncrypted())
        return {"LOGIN", "PLAIN", "CRAM-MD5", "CRAM-SHA1"};
    // TLS was asked for but the server offers none: the password itself never goes in clear.
    if (m_tlsSkipped)
        return {"CRAM-MD5", "CRAM-SHA1"};
    return {"CRAM-MD5", "CRAM-SHA1", "LOGIN", "PLAIN"};
}

bool SmtpClient::authenticate()
{
    const QList<QByteArray> order = mechanismOrder();
    if (m_tlsSkipped) {
        const bool safeOffered = std::any_of(order.begin(), order.end(), [this](const QByteArray &mechanism) {
            return m_mechanisms.contains(QString::fromLatin1(mechanism));
        });
        if (!safeOffered)
            return fail(QStringLiteral("%1 offers no STARTTLS and no safe login (CRAM-MD5, CRAM-SHA1): the password was "
                                       "not sent")
                            .arg(m_settings.host));
        m_warnings << QStringLiteral("The login to %1 went unencrypted: the server offers no STARTTLS").arg(m_settings.host);
        log(LogKind::Status, "*** " + m_warnings.back().toUtf8());
    }
    bool tried = false;
    for (const QByteArray &mechanism : order) {
        if (!m_mechanisms.contains(QString::fromLatin1(mechanism)))
            continue;
        tried = true;
        bool refused = false;
        if (authenticateWith(mechanism, refused))
            return true;
        if (!refused)
            return false;   // the connection failed
    }
    if (!tried)
        log(LogKind::Status, "*** The server offers no supported authentication mechanism.");
    // Reached when the mechanisms tried were all refused or none was offered; a failed exchange
    // returns above without setting this.
    m_authenticationFailed = true;
    return fail(QStringLiteral("Authentication Failed"));
}

// Has three outcomes: true for a login, false with refused set when the server said no and the
// next mechanism may be tried, and false with refused unset when the exchange itself failed and
// m_error holds the reason.
bool SmtpClient::authenticateWith(const QByteArray &mechanism, bool &refused)
{
    const QByteArray user = m_settings.userName.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    Reply reply;
    auto answer = [&](const QByteArray &data) { return command(data.toBase64(), reply, Masked); };
    auto done = [&]() {
        if (reply.code == 235)
            return true;
        // command also reads the answer to the cancel, so the next mechanism starts with commands
        // and replies in step.
        if (reply.code == 334) {
            // A challenge we have no answer for: cancel the exchange.
            if (!command("*", reply))
                return false;
        }
        refused = true;
        log(LogKind::Status, "*** AUTH " + mechanism + " refused: " + reply.text().toUtf8());
        return false;
    };
    if (mechanism == "PLAIN") {
        // An empty identity, the user and the password, separated by NUL bytes: user u with
        // password p gives 00 75 00 70, sent as AHUAcA==.
        const QByteArray credentials = '\0' + user + '\0' + password;
        if (!command("AUTH PLAIN " + credentials.toBase64(), reply, "AUTH PLAIN " + Masked))
            return false;
        if (reply.code == 334 && !answer(credentials))
            return false;
        return done();
    }
    if (mechanism == "LOGIN") {
        if (!command("AUTH LOGIN", reply))
            return false;
        // Each answer goes out only on a 334. After a refusal reply keeps its code, the remaining
        // steps are passed over, and done judges it.
        if (reply.code == 334 && !answer(user))
            return false;
        if (reply.code == 334 && !answer(password))
            return false;
        return done();
    }
    // Any name other than CRAM-MD5 gets SHA-1 here, so a further mechanism in mechanismOrder needs
    // a branch of its own above.
    const auto algorithm = mechanism == "CRAM-MD5" ? QCryptographicHash::Md5 : QCryptographicHash::Sha1;
    if (!command("AUTH " + mechanism, reply))
        return false;
    if (reply.code == 334) {
        const QByteArray challenge = QByteArray::fromBase64(reply.lines.value(0).trimmed());
        // The password is the key and the challenge the message, so the password itself does not
        // travel. The digest goes out in lower-case hex, 32 digits for MD5 and 40 for SHA-1.
        const QByteArray digest = QMessageAuthenticationCode::hash(challenge, password, algorithm).toHex();
        if (!answer(user + ' ' + digest))
            return false;
    }
    return done();
}

bool SmtpClient::send(const QString &from, const QStringList &recipients, QIODevice &message,
                      const RefusedFunction &refused, const ProgressFunction &progress)
{
    m_error.clear();
    Reply reply;
    if (!command("MAIL FROM:" + angleAddress(from), reply) || !expect(reply, 250, "MAIL FROM"))
        return false;
    int accepted = 0;
    for (const QString &recipient : recipients) {
        if (!command("RCPT TO:" + angleAddress(recipient), reply))
            return false;
        if (reply.code / 100 == 2) {
            ++accepted;
            continue;
        }
        const QString text = QString::fromUtf8(reply.lines.join(' ')).trimmed();
        // Without a callback, or when it returns false, a refused recipient ends the send before
        // any message data. True leaves this one out and goes on with the rest.
        if (!refused || !refused(recipient.trimmed(), reply.code, text))
            return fail(QStringLiteral("RCPT TO refused by %1: %2").arg(m_settings.host, reply.text()));
    }
    // An empty recipient list ends here too. The result of RSET is ignored, since fail sets the
    // error afterwards.
    if (accepted == 0) {
        (void)command("RSET", reply);
        return fail(QStringLiteral("%1 accepted none of the recipients").arg(m_settings.host));
    }
    if (!command("DATA", reply) || !expect(reply, 354, "DATA"))
        return false;
    if (!writeData(message, progress))
        return false;
    // Only this reply tells whether the server has taken the message; the 354 before it merely
    // allowed the data.
    return readReply(reply) && expect(reply, 250, "The message");
}

bool SmtpClient::writeData(QIODevice &message, const ProgressFunction &progress)
{
    // Lines that begin with "." get a second one (RFC 5321 4.5.2); the end is "." on a line of
    // its own. The log keeps the header block and the size, not the whole message.
    qint64 sent = 0;
    // Kept across chunks, since a line may begin exactly at a chunk border.
    bool lineStart = true;
    bool headerLogged = false;
    QByteArray header;
    // The start values stand for the line end of the DATA command, so an empty message is ended by
    // "." and CR LF without a further line break before it.
    char previous = '\n';
    char beforePrevious = '\r';
    for (;;) {
        const QByteArray chunk = message.read(DataChunk);
        if (chunk.isEmpty()) {
            if (message.atEnd() || !message.isReadable())
                break;
            return fail(QStringLiteral("Reading the message failed: %1").arg(message.errorString()));
        }
        if (!headerLogged) {
            header += chunk;
            // The search runs over the collected text, so a blank line split between two chunks is
            // found. end + 2 keeps the line end of the last header; a block without a blank line
            // is cut at 256 KB.
            const qsizetype end = header.indexOf("\r\n\r\n");
            if (end >= 0 || header.size() > 256 * 1024) {
                log(LogKind::Sent, header.left(end >= 0 ? end + 2 : 256 * 1024));
                headerLogged = true;
                header.clear();
            }
        }
        QByteArray out;
        out.reserve(chunk.size() + chunk.size() / 64);
        for (const char c : chunk) {
            if (lineStart && c == '.')
                out += '.';
            out += c;
            lineStart = c == '\n';
        }
        // Must run before previous is overwritten, because a chunk of one byte needs it: after a
        // chunk ending in CR, a chunk of just LF gives CR and LF, and the end mark adds no line
        // break.
        beforePrevious = chunk.size() >= 2 ? chunk.at(chunk.size() - 2) : previous;
        previous = chunk.back();
        if (!m_socket.writeAll(out))
            return fail(m_socket.errorString());
        // Counts the message's own bytes without the doubled dots, so the progress ends at the
        // size of the message.
        sent += chunk.size();
        if (progress)
            progress(sent);
    }
    if (!headerLogged && !header.isEmpty())
        log(LogKind::Sent, header);
    const QByteArray end = beforePrevious == '\r' && previous == '\n' ? QByteArrayLiteral(".\r\n") : QByteArrayLiteral("\r\n.\r\n");
    log(LogKind::Status, QStringLiteral("Message data: %1 bytes").arg(sent).toUtf8());
    log(LogKind::Sent, end);
    if (!m_socket.writeAll(end))
        return fail(m_socket.errorString());
    return true;
}

void SmtpClient::close()
{
    if (!m_socket.isOpen())
        return;
    // On a broken connection QUIT could get no reply, and without a greeting there is no session
    // to quit, so both cases just drop the socket.
    if (m_socket.error() != net::SocketError::None || !m_greeted) {
        m_socket.abort();
        log(LogKind::Status, "Disconnected.");
        return;
    }
    Reply reply;
    const QString error = m_error;
    (void)command("QUIT", reply);
    m_error = error;   // a failing QUIT changes nothing about the delivery
    m_socket.close();
    log(LogKind::Status, "Disconnected.");
}

} // namespace kv
