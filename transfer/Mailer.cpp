/*
 * Builds a MIME message from the public fields of TmMailer and delivers it through an SmtpClient,
 * or writes it to a file with the same builder. Send finishes the message before it connects, so a
 * message that cannot be built never reaches the server. Errors and warnings of a delivery collect
 * in m_errors and m_warnings, which the next Send clears. Abort is meant to run on another thread
 * while Send works; the two meet at m_clientMutex, which guards m_client and m_aborted.
 */
#include "transfer/Mailer.h"

#include "transfer/KnownServersFiles.h"

#include "transfer/MimeMessage.h"
#include "transfer/SmtpClient.h"
#include "transfer/SmtpLog.h"
#include "transfer/net/SslLib.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryFile>

namespace kv {

namespace {

QString defaultHeloName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

QByteArray addressListText(const TMailAddresses &List)
{
    QList<QByteArray> items;
    for (const TMailAddress &a : List)
        items << mime::addressText(a.Name, a.Address);
    // Puts each address on a header line of its own; the blank after the line break marks it as a
    // continuation of the same header.
    return items.join(",\r\n ");
}

// The bytes of a text part in its charset, lines ended by CR LF.
QByteArray bodyText(const QStringList &Lines, bool Utf8)
{
    QByteArray text;
    for (const QString &line : Lines) {
        QString l = line;
        // CR goes first, so that "a\r\nb" does not become "a\r\r\nb" when LF is widened below.
        l.remove(u'\r');
        l.replace(u'\n', QStringLiteral("\r\n"));
        text += (Utf8 ? l.toUtf8() : l.toLatin1()) + "\r\n";
    }
    return text;
}

} // namespace

// Works in two passes: the first cuts the text at the separating commas, the second splits each
// entry into name and address. Entries without angle brackets are taken whole as the address, with
// an empty name. The addresses are not checked for validity.
TMailAddresses ParseMailAddresses(const QString &Text)
{
    // Commas inside double quotes or angle brackets belong to the entry.
    QStringList entries;
    QString current;
    bool quoted = false;
    bool angle = false;
    for (const QChar c : Text) {
        if (c == u'"')
            quoted = !quoted;
        else if (c == u'<' && !quoted)
            angle = true;
        else if (c == u'>' && !quoted)
            angle = false;
        // In "Doe, Jo" <x>, y the first comma stands inside quotes and stays; only the second one
        // separates, which gives two entries.
        if (c == u',' && !quoted && !angle) {
            entries << current;
            current.clear();
            continue;
        }
        current += c;
    }
    // The last entry has no comma behind it. An empty text adds one empty entry here, which the
    // loop below skips, so the result is an empty list.
    entries << current;
    TMailAddresses result;
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        TMailAddress address;
        // The last pair of brackets counts, so a "<" inside the display name stays part of the
        // name.
        const qsizetype open = entry.lastIndexOf(u'<');
        const qsizetype close = entry.lastIndexOf(u'>');
        if (open >= 0 && close > open) {
            address.Address = entry.mid(open + 1, close - open - 1).trimmed();
            QString name = entry.left(open).trimmed();
            // The length test keeps a name that is a single quote character from being treated as
            // a quoted pair.
            if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
                name = name.mid(1, name.size() - 2);
            address.Name = name;
        } else {
            address.Address = entry;
        }
        result << address;
    }
    return result;
}

TmMailer::TmMailer()
    : HeloName(defaultHeloName()),
      m_logName(QDir::tempPath() + QStringLiteral("/SmtpLog.txt")),
      m_log(std::make_unique<SmtpLogFile>())
{
}

TmMailer::~TmMailer() = default;

void TmMailer::Abort()
{
    const std::lock_guard guard(m_clientMutex);
    // Kept as a flag as well, so that an Abort that comes before Send has made its client still
    // stops that delivery.
    m_aborted = true;
    if (m_client)
        m_client->interrupt();
}

QString TmMailer::About() const
{
    return QStringLiteral("Kelvane SMTP mailer: STARTTLS and implicit TLS, AUTH LOGIN, PLAIN, CRAM-MD5 and CRAM-SHA1, "
                          "MIME with attachments");
}

void TmMailer::SetLogname(const QString &Value)
{
    // A log in use continues under the new name; a closed one stays closed and just remembers the
    // name for SetWriteLogFile.
    const bool wasOpen = m_log->isOpen();
    m_log->close();
    m_logName = Value;
    if (wasOpen)
        (void)m_log->open(m_logName);
}

void TmMailer::SetWriteLogFile(bool Value)
{
    if (!Value) {
        m_log->close();
        return;
    }
    // Switching on an open log changes nothing, so the file is not opened a second time.
    if (!m_log->isOpen())
        (void)m_log->open(m_logName);
}

// Keeps one entry per header name, compared without regard to case. A new value replaces the old
// one in its place, and empty contents remove the header.
void TmMailer::AddExtraHeader(const QString &fId, const QString &fContents)
{
    for (qsizetype i = 0; i < m_extraHeaders.size(); ++i) {
        if (m_extraHeaders.at(i).first.compare(fId, Qt::CaseInsensitive) != 0)
            continue;
        if (fContents.isEmpty())
            m_extraHeaders.removeAt(i);
        else
            m_extraHeaders[i].second = fContents;
        return;
    }
    if (!fContents.isEmpty())
        m_extraHeaders.append({fId, fContents});
}

void TmMailer::addError(TSendErrorType Type, const QString &Text)
{
    m_errors.append({Type, Text});
}

void TmMailer::logStatus(const QString &Text)
{
    m_log->writeStatus(Text);
}

bool TmMailer::buildMessage(QIODevice &Device, QString &Error) const
{
    mime::Message message;
    QList<QByteArray> &h = message.headers;
    h << "From: " + mime::addressText(From.Name, From.Address);
    if (!Recipients.isEmpty())
        h << "To: " + addressListText(Recipients);
    if (!CCList.isEmpty())
        h << "Cc: " + addressListText(CCList);
    // BCCList gets no header, so the receivers cannot see it; Send adds those addresses to the
    // envelope only.
    h << "Subject: " + mime::headerText(Subject);
    h << "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1();
    // Time in milliseconds and 64 random bits, both in base 36, keep two mails of the same moment
    // apart.
    h << "Message-ID: <" + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + '.'
             + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + '@'
             + (HeloName.isEmpty() ? defaultHeloName() : HeloName).toUtf8() + '>';
    // Both arrays are indexed by Priority, so their order must follow that enumeration. Normal
    // priority writes neither header.
    static const char *const priorities[] = {"1 (Highest)", "2 (High)", "3 (Normal)", "4 (Low)", "5 (Lowest)"};
    static const char *const importance[] = {"high", "high", "normal", "low", "low"};
    if (Priority != mpNormal) {
        h << QByteArray("X-Priority: ") + priorities[Priority];
        h << QByteArray("Importance: ") + importance[Priority];
    }
    for (const auto &header : m_extraHeaders)
        h << header.first.toLatin1() + ": " + mime::headerText(header.second);

    switch (ContentType) {
    case ctUtf8:
        message.bodyParts << mime::Part{"text/plain; charset=utf-8", bodyText(Body, true), {}};
        break;
    case ctHtml:
        // The plain text comes before the HTML because MIME lists alternatives from the simplest
        // to the richest. An empty Body leaves the HTML part alone.
        if (!Body.isEmpty())
            message.bodyParts << mime::Part{"text/plain; charset=iso-8859-1", bodyText(Body, false), {}};
        message.bodyParts << mime::Part{"text/html; charset=iso-8859-1", bodyText(HTMLBody, false), {}};
        break;
    case ctAscii:
        message.bodyParts << mime::Part{"text/plain; charset=iso-8859-1", bodyText(Body, false), {}};
        break;
    }
    for (const QString &line : Attachments.AttachedFiles) {
        // An entry is a file name with an optional type after "|": "a.zip|zip" becomes
        // application/zip, "a.log|text/plain" stays as given, and "a.zip" or "a.zip|" gets its
        // type from the file name.
        const qsizetype bar = line.indexOf(u'|');
        const QString name = bar < 0 ? line : line.left(bar);
        QString type = bar < 0 ? QString() : line.mid(bar + 1).trimmed();
        if (type.isEmpty())
            type = mime::typeForFileName(name);
        else if (!type.contains(u'/'))
            type = QStringLiteral("application/") + type;
        message.attachments << mime::Part{type.toLatin1(), {}, name};
    }
    return mime::writeMessage(message, Device, &Error);
}

bool TmMailer::SaveToFile(const QString &AFilename)
{
    QFile file(AFilename);
    QString error;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The flush belongs to the test: buffered bytes may fail to reach the disk only at that point.
    const bool ok = buildMessage(file, error) && file.flush();
    // Closed before the removal, since Windows does not delete a file that is still open. A failed
    // write leaves no partial file, but an older file of that name is gone too.
    file.close();
    if (!ok)
        QFile::remove(AFilename);
    return ok;
}

// Runs in fixed steps: check TLS, build the message, copy the settings, publish the client for
// Abort, connect, send, collect the results. It blocks until the delivery has ended and gives true
// only when no error was recorded.
bool TmMailer::Send()
{
    m_errors.clear();
    m_warnings.clear();
    // Tested first, so that a mail that needs TLS fails before any connection is made. Without TLS
    // the library is not loaded here.
    if (m_secure != stNone && !net::loadSslLib()) {
        addError(seNoSecure, QLatin1String(SendErrorNoSecureText));
        if (m_log->isOpen()) {
            logStatus(QStringLiteral("*** ") + QLatin1String(SendErrorNoSecureText));
            logStatus(QStringLiteral("*** ") + net::sslLibError());
        }
        return false;
    }

    // The message: measured in a file of its own when the caller shows progress, else in memory.
    std::unique_ptr<QIODevice> message;
    QString error;
    if (OnBeginSend) {
        const QString dir = TempDir.isEmpty() ? QDir::tempPath() : TempDir;
        // The temporary file removes itself when message is destroyed, on each way out of Send.
        auto file = std::make_unique<QTemporaryFile>(QDir(dir).filePath(QStringLiteral("SendMail-XXXXXX.tmp")));
        if (!file->open()) {
            addError(seUnknown, QStringLiteral("Cannot create a temporary file in %1: %2").arg(dir, file->errorString()));
            return false;
        }
        message = std::move(file);
    } else {
        message = std::make_unique<QBuffer>();
        message->open(QIODevice::ReadWrite);
    }
    if (!buildMessage(*message, error)) {
        addError(seUnknown, error);
        return false;
    }
    const qint64 size = message->size();
    // Building left the position at the end; without the rewind the client would find nothing to
    // read.
    message->seek(0);
    if (OnBeginSend)
        OnBeginSend(wmWrite, size);

    SmtpSettings settings;
    settings.host = Host;
    settings.port = quint16(Port);
    settings.heloName = HeloName;
    settings.userName = UserId;
    settings.password = Password;
    settings.acceptUnverifiedCertificate = AcceptUnverifiedCertificate;
    settings.knownServersFile = KnownServersFile.isEmpty() ? DefaultSmtpKnownServersFile() : KnownServersFile;
    settings.connectTimeoutMs = ConnectTimeout;
    settings.readTimeoutMs = ReadTimeout;
    switch (m_secure) {
    case stNone: settings.security = SmtpSecurity::None; break;
    case stExplicit: settings.security = SmtpSecurity::Explicit; break;
    case stRequired: settings.security = SmtpSecurity::Required; break;
    case stImplicit: settings.security = SmtpSecurity::Implicit; break;
    }
    if (!ClientCertificate.isEmpty()) {
        settings.tls.certificateFile = ClientCertificate;
        settings.tls.privateKeyFile = ClientKey;
        settings.tls.privateKeyPassphrase = KeyPassphrase;
        // Called after KeyPassphrase was filled in, so the handler gets that value to start with.
        if (OnSSLPassword)
            OnSSLPassword(settings.tls.privateKeyPassphrase);
    }

    SmtpClient client;
    {
        // Publishing the client and testing m_aborted under one lock leaves no gap: an Abort
        // either finds m_client set or has set the flag before it is read here.
        const std::lock_guard guard(m_clientMutex);
        m_client = &client;
        if (m_aborted)
            client.interrupt();
    }
    // Declared after client and so run before client is destroyed. Without it, Abort could call
    // interrupt on an object whose stack frame is gone.
    const auto forget = qScopeGuard([this] {
        const std::lock_guard guard(m_clientMutex);
        m_client = nullptr;
    });
    client.setLog([this](SmtpClient::LogKind kind, const QByteArray &text) {
        switch (kind) {
        case SmtpClient::LogKind::Received: m_log->write(SmtpLogFile::Kind::Received, text); break;
        case SmtpClient::LogKind::Sent: m_log->write(SmtpLogFile::Kind::Sent, text); break;
        case SmtpClient::LogKind::Status: m_log->writeStatus(QString::fromUtf8(text)); break;
        }
    });
    // Remembers that OnConnected was due, so that OnDisconnected is called only after a connection
    // that really came about.
    bool connected = false;
    client.setConnectedHandler([this, &connected] {
        connected = true;
        if (OnConnected)
            OnConnected();
    });
    QStringList envelope;
    // The server delivers by this list and not by the headers, so the BCC addresses must be in it.
    for (const TMailAddresses *list : {&Recipients, &CCList, &BCCList}) {
        for (const TMailAddress &a : *list)
            envelope << a.Address;
    }
    bool ok = client.open(settings);
    if (ok) {
        const auto refused = [this](const QString &Address, int Code, const QString &Text) {
            Q_UNUSED(Code);
            QString shown = Address;
            // With no address to name, the server's text stands in for it, without control
            // characters such as CR and LF, which would break the line in the error list.
            if (shown.isEmpty()) {
                for (const QChar c : Text) {
                    if (c.unicode() >= 32)
                        shown += c;
                }
            }
            addError(seFailedRecipient, shown);
            // Tells the client whether to go on with the remaining recipients.
            return ContinueOnFailedRecipient;
        };
        const auto progress = [this](qint64 Sent) {
            if (OnSending)
                OnSending(wmWrite, Sent);
        };
        ok = client.send(From.Address, envelope, *message, refused, progress);
        // Follows send whether it worked or not, but is left out when the connection could not be
        // opened.
        if (OnEndSend)
            OnEndSend(wmWrite);
    }
    // Error text and warnings are fetched before close, so that closing the connection cannot
    // change them.
    const QString failure = client.errorString();
    m_warnings = client.warnings();
    client.close();
    if (connected && OnDisconnected)
        OnDisconnected();
    // Comes after any refused recipients in the list, so the general failure is the last entry.
    if (!ok)
        addError(seSmtp, failure.isEmpty() ? QLatin1String(SendErrorUnknownText) : failure);
    // With three recipients, one refused and ContinueOnFailedRecipient set, client.send may
    // succeed, yet the one entry in m_errors makes the result false.
    return m_errors.isEmpty();
}

} // namespace kv
