/*
 * Runs an FTP or FTPS session: it decides on the certificate before the login, walks and changes
 * folders, and transfers files with a limited number of reconnects. Failures of the client arrive
 * as FtpError; they are collected in fIdError and turned into return values. The methods share
 * fCurrentDir, the folder a reconnect goes back to, and m_listing, which counts only while
 * fValidDirectoryListing is set. Settings have to be made before DoConnect. Local names are
 * escaped and changed in case on the way to the server, and RetrieveName turns listed names back.
 */
#include "transfer/ftp/ExtFtp.h"

#include "foundation/files/FileErrors.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "transfer/KnownServersFiles.h"
#include "transfer/ftp/FtpConsts.h"
#include "transfer/ftp/FtpPaths.h"
#include "transfer/net/SslLib.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// Reconnects one operation may make before it gives up: a server that accepts every new
// connection and drops each command must not keep a run busy for ever.
constexpr int maxReconnects = 3;
// In milliseconds. retryPause skips the wait when the connection has been stopped.
constexpr int retryPauseMs = 200;

const QString &connectionLostText = rsFtpConnectionLost;
const QString &tryingToReconnect = rsFtpTryReconnect;
const QString &reportedError = rsFtpReportedError;

// Makes line breaks visible, so that an error of several lines stays on one line. The pair is
// replaced first: "a\r\nb" becomes "a<EOL>b", while the other order would give "a<CR><LF>b".
QString markBreaks(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("<EOL>"));
    out.replace(u'\r', QStringLiteral("<CR>"));
    out.replace(u'\n', QStringLiteral("<LF>"));
    return out;
}

// The path of a CWD reply line: a quoted field (up to the first blank outside quotes, quotes
// removed), else the text from the first "/" on, else nothing.
QString pathOfChangeReply(const QString &line)
{
    // A quoted path wins because it may contain blanks: from 250 "/my data" is current the result
    // is /my data. Without quotes, "Directory is /home/x" gives /home/x.
    const qsizetype quote = line.indexOf(u'"');
    if (quote >= 0) {
        QString out;
        bool inQuotes = false;
        for (qsizetype i = quote; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (c == u'"') {
                // Two quotes in a row inside a quoted field stand for one quote in the name, so
                // "/a""b" yields /a"b.
                if (inQuotes && i + 1 < line.size() && line.at(i + 1) == u'"') {
                    out += c;
                    ++i;
                    continue;
                }
                inQuotes = !inQuotes;
                continue;
            }
            if (c == u' ' && !inQuotes)
                break;
            out += c;
        }
        return out.trimmed();
    }
    const qsizetype slash = line.indexOf(u'/');
    return slash >= 0 ? line.mid(slash).trimmed() : QString();
}

// Cuts a device back to Size bytes; false when it cannot be (a device that only appends and
// has been written to since).
bool truncateDevice(QIODevice &device, qint64 size)
{
    // Nothing written yet: nothing to cut (a device such as /dev/null cannot be resized).
    if (device.size() == size && (device.isSequential() || device.pos() == size))
        return true;
    // Only files and memory buffers can be cut. Any other device passes only if it already has the
    // wanted size.
    if (auto *file = qobject_cast<QFileDevice *>(&device)) {
        if (!file->resize(size))
            return false;
    } else if (auto *buffer = qobject_cast<QBuffer *>(&device)) {
        buffer->buffer().truncate(size);
    } else if (device.size() != size) {
        return false;
    }
    // Cutting does not set the write position. Without this seek the next attempt could write
    // behind the new end and leave a gap.
    return device.seek(size);
}

TDateTime toLocalDateTime(const QDateTime &utc)
{
    // Zero stands for an unknown time here; the time stamp methods below use it the same way.
    if (!utc.isValid())
        return 0;
    const QDateTime local = utc.toLocalTime();
    return DateAndTimeToDateTime(local.date(), local.time());
}

} // namespace

// ---- Construction and settings --------------------------------------------------------------

TExtFtp::TExtFtp()
{
    init();
}

TExtFtp::TExtFtp(const QString &Path, const QString &Root, const QString &Cert, const QString &Key, const QByteArray &Pwd)
{
    // Only files that exist are used: the root certificates add trusted authorities (the
    // suite checks servers by fingerprint or the user's consent anyway), a client certificate
    // is optional.
    const auto existing = [&Path](const QString &name) {
        // Path and name are simply joined, so Path has to end with a separator. An empty name, a
        // missing file or a folder gives an empty string, which means not used.
        return !name.isEmpty() && QFileInfo(Path + name).isFile() ? Path + name : QString();
    };
    fRoot = existing(Root);
    fCert = existing(Cert);
    fKey = existing(Key);
    // Certificate and key are useful only as a pair, so if one is missing the other is dropped as
    // well. With an empty fKey, applyTlsOptions does not ask for a passphrase either.
    if (fCert.isEmpty() || fKey.isEmpty())
        fCert.clear(), fKey.clear();
    fCertPwd = Pwd;
    init();
}

TExtFtp::~TExtFtp()
{
    // The client holds a pointer to fIdLogFile and must not write to it while the members are
    // being destroyed.
    m_client.setLog(nullptr);
    fIdLogFile.setActive(false);
}

void TExtFtp::init()
{
    m_client.settings().passive = true;
    m_client.settings().sendHost = true;
    m_client.setLog(&fIdLogFile);
    fIdLogFile.setFileName(QStringLiteral("FtpLog.txt"));
    // TLS needs libssl only; no certificate file of the suite.
    fTLS = net::loadSslLib() != nullptr;
    fEncoding = Encoding();
    fKnownServersFile = DefaultFtpKnownServersFile();
}

void TExtFtp::applyTlsOptions()
{
    net::TlsOptions &options = m_client.settings().tlsOptions;
    options.extraAuthoritiesFile = fRoot;
    options.certificateFile = fCert;
    options.privateKeyFile = fKey;
    // Without a key there is nothing to unlock, so the user is not asked for a passphrase.
    if (fKey.isEmpty())
        return;
    // The stored passphrase is the starting value; the callback gets it by reference and may
    // replace it.
    QString password = QString::fromLatin1(fCertPwd);
    if (fGetSSLPassword)
        fGetSSLPassword(password);
    options.privateKeyPassphrase = password.toLatin1();
}

void TExtFtp::SetParams(const TFtpParams &FtpPar)
{
    SetSecureTransfer(FtpPar.SecureMode);
    SetHost(FtpPar.Host);
    SetPort(quint16(FtpPar.Port));
    SetPassive(FtpPar.Passive);
    fForceUtf8 = FtpPar.ForceUtf8;
    fUseKeepAlive = FtpPar.KeepAlive != 0;
    SetUseIPv6(FtpPar.UseIPv6);
    fUseOpts = FtpPar.UseOpts;
    fUseExts = FtpPar.UseExts;
    SetUseHost(FtpPar.UseHost);
    SetUsername(FtpPar.Username);
    // certificateAccepted reads this mode: 2 compares with fPeerFingerprint, 1 asks the user, and
    // any other value accepts a verified certificate or falls back on the list of known servers.
    fVerifyPeerMode = FtpPar.CertVerify;
    fPeerFingerprint = FtpPar.Fingerprint;
    SetWriteLogFile(FtpPar.WriteLog);
    CMode = FtpPar.CaseMode;
    fQuotes = FtpPar.Quotes;
    fRepl = FtpPar.InvalidChars;
    // With the option off the offset is 0, so SetTimeStamp can add it without a check of its own.
    fTimeOffset = FtpPar.UseTimeOffset ? FtpPar.TimeOffset : 0;
    SetConnectTimeout(FtpPar.ConnTimeout);
    SetReadTimeout(FtpPar.ResponseTimeOut);
}

void TExtFtp::SetProxySettings(const TFtpProxyParams &Proxy)
{
    FtpClientSettings &s = m_client.settings();
    s.proxyType = Proxy.Mode;
    s.proxyHost = Proxy.Server;
    s.proxyPort = quint16(Proxy.Port);
    s.proxyUsername = Proxy.Username;
    s.proxyPassword = Proxy.Password;
}

void TExtFtp::SetSecureTransfer(int Value)
{
    // The requested mode stays even when libssl is missing: "require" and "implicit" then fail
    // to connect instead of sending the password in clear.
    FtpTlsMode mode = FtpTlsMode::None;
    // Values of 3 and above count as implicit TLS; 0 and negative values leave the connection
    // without TLS.
    if (Value == 1)
        mode = FtpTlsMode::ExplicitIfOffered;
    else if (Value == 2)
        mode = FtpTlsMode::ExplicitRequired;
    else if (Value >= 3)
        mode = FtpTlsMode::Implicit;
    m_client.settings().tlsMode = mode;
}

void TExtFtp::SetUseIPv6(bool Value)
{
    fUseIPv6 = Value;
    m_client.settings().ipv6 = Value;
}

void TExtFtp::SetTempDir(const QString &Dir)
{
    // The final slash lets file names be appended directly. An empty folder stays empty, as adding
    // a slash would turn it into the root.
    fTmpDir = Dir.isEmpty() || Dir.endsWith(u'/') ? Dir : Dir + u'/';
}

void TExtFtp::SetWriteLogFile(bool On)
{
    fIdLogFile.setActive(On);
}

QString TExtFtp::CapabilitiesString() const
{
    return ListToCommaText(m_client.features());
}

QString TExtFtp::ServerName() const
{
    const FtpClientSettings &s = m_client.settings();
    const QString host = fUseIPv6 ? u'[' + s.host + u']' : s.host;
    return (fTLS ? QStringLiteral("ftps") : QStringLiteral("ftp")) + QStringLiteral("://") + host + u':'
           + QString::number(s.port);
}

TFtpEncoding TExtFtp::Encoding()
{
    // The client's encoding is the one that counts; fEncoding is a copy brought up to date by each
    // call. SetEncoding compares with that copy, so DoConnect refreshes it after the login.
    switch (m_client.encoding()) {
    case FtpTextEncoding::Utf8: fEncoding = feUtf8; break;
    case FtpTextEncoding::EightBit: fEncoding = fe8Bit; break;
    case FtpTextEncoding::Ascii: fEncoding = feASCII; break;
    }
    return fEncoding;
}

void TExtFtp::SetEncoding(TFtpEncoding Value)
{
    // Sends nothing when the encoding is already set. ForceEncoding, in contrast, sends its
    // command every time it may.
    if (Value != fEncoding)
        ForceEncoding(Value, fUseOpts);
}

void TExtFtp::ForceEncoding(TFtpEncoding Value, bool UseOpts)
{
    try {
        if (Value == feUtf8) {
            if (UseOpts && Connected()) {
                // Any answer other than 200 or 220 leads to a second try with the other spelling,
                // whose reply is not evaluated.
                const FtpReply reply = m_client.sendCommand(QStringLiteral("OPTS UTF8 ON"));
                if (reply.code != 200 && reply.code != 220)
                    m_client.sendCommand(QStringLiteral("OPTS UTF-8 NLST"));
            }
        } else if (UseOpts && Connected()) {
            m_client.sendCommand(QStringLiteral("OPTS UTF8 OFF"));
        }
    } catch (const FtpError &e) {
        SetIndyError(e.message());
    }
    // Reached even when the server refused the command or the connection failed, so the caller
    // gets the encoding it asked for in any case.
    m_client.setEncoding(Value == feUtf8 ? FtpTextEncoding::Utf8
                         : Value == fe8Bit ? FtpTextEncoding::EightBit
                                           : FtpTextEncoding::Ascii);
    fEncoding = Value;
}

// ---- Error texts ------------------------------------------------------------------------------

void TExtFtp::SetIndyError(const QString &Text)
{
    // The first error is kept until it is cleared or read. Errors that follow from it, such as a
    // failed reconnect, do not hide the cause.
    if (fIdError.isEmpty())
        fIdError = markBreaks(Text.trimmed());
}

QString TExtFtp::IndyError()
{
    // Reading the error also clears it: a second call returns the last server response instead.
    if (!fIdError.isEmpty()) {
        const QString text = reportedError + fIdError;
        fIdError.clear();
        return text;
    }
    return rsFtpLastResponse + LastResponseString();
}

QString TExtFtp::LastResponseString() const
{
    QString text = m_client.lastReply().summary();
    // The stored error is added only if the reply does not contain it already, so the same text is
    // not shown twice.
    if (!fIdError.isEmpty() && !text.contains(fIdError, Qt::CaseInsensitive))
        text += QStringLiteral(" (") + fIdError + u')';
    return text;
}

// ---- Connecting -------------------------------------------------------------------------------

void TExtFtp::captureCertificate()
{
    const net::PeerCertificate &cert = m_client.peerCertificate();
    // Starts from empty data, so that nothing of an earlier connection remains when this one has
    // no certificate.
    fCertInfo = TCerticateInfo();
    fCertInfo.ValidUntil = NowDateTime();
    fFingerPrint = cert.md5Fingerprint;
    if (cert.isNull())
        return;
    fCertInfo.Fingerprint = cert.md5Fingerprint;
    fCertInfo.Sha256Fingerprint = cert.sha256Fingerprint;
    fCertInfo.Server = cert.subject;
    fCertInfo.Issuer = cert.issuer;
    fCertInfo.Version = cert.version;
    bool ok = false;
    // The serial number is hexadecimal, possibly with colons: "01:A4" becomes 0x1A4, that is 420.
    // Many serial numbers are longer than an int and give 0. That affects the display only, since
    // acceptance compares fingerprints.
    const qlonglong serial = QString(cert.serialNumber).remove(u':').toLongLong(&ok, 16);
    fCertInfo.SerialNumber = ok && serial >= INT_MIN && serial <= INT_MAX ? int(serial) : 0;
    fCertInfo.ValidUntil = toLocalDateTime(cert.validUntil);
    fCertInfo.VerifyError = m_client.certificateError();
}

QString TExtFtp::serverKey() const
{
    return net::serverKey(m_client.settings().host, m_client.settings().port);
}

// Looks up the server in the file of known servers. The same fingerprint is accepted and a
// different one refused, whatever Record says. An unknown server is accepted and recorded with
// Record set, and refused without it. A refusal leaves its explanation in fIdError.
bool TExtFtp::knownOrRecorded(bool Record)
{
    const FtpClientSettings &s = m_client.settings();
    const QString &reason = fCertInfo.VerifyError;
    const QString &now = fCertInfo.Sha256Fingerprint;
    const QString known = net::knownFingerprint(fKnownServersFile, s.host, s.port);
    if (!known.isEmpty() && known.compare(now, Qt::CaseInsensitive) == 0)
        return true;
    // A recorded certificate is not replaced here. Only confirmedByUser overwrites an entry, after
    // the user has agreed.
    if (!known.isEmpty()) {
        fIdError = rsFtpCertError + QStringLiteral(": ") + SafeFormat(rsFtpCertChanged, {serverKey(), reason, known, now});
        return false;
    }
    if (!Record) {
        fIdError = rsFtpCertError + QStringLiteral(": ") + SafeFormat(rsFtpCertNotAsked, {serverKey(), reason, now});
        return false;
    }
    // Trust on first use, as ssh does with host keys: the server is held to this certificate.
    if (net::recordFingerprint(fKnownServersFile, s.host, s.port, now))
        fConnectNotes << SafeFormat(rsFtpCertRecorded, {serverKey(), reason, now});
    else
        fConnectNotes << SafeFormat(rsFtpCertNotRecorded, {serverKey(), reason, now, fKnownServersFile});
    // A file that could not be written does not prevent the connection. The note tells about it,
    // and the next first connection finds the server unknown again.
    return true;
}

bool TExtFtp::confirmedByUser()
{
    const FtpClientSettings &s = m_client.settings();
    const QString known = net::knownFingerprint(fKnownServersFile, s.host, s.port);
    // With nobody to ask, a certificate passes if it verifies or is already recorded. Nothing new
    // is recorded on this path.
    if (!fConfirmCert)
        return fCertInfo.VerifyError.isEmpty() || knownOrRecorded(false);
    // The remark about an earlier certificate goes into a copy, so that fCertInfo.VerifyError
    // keeps the plain reason that is tested again after the question.
    TCerticateInfo shown = fCertInfo;
    if (!known.isEmpty() && known.compare(shown.Sha256Fingerprint, Qt::CaseInsensitive) != 0)
        shown.VerifyError += QStringLiteral("; the certificate recorded for this server was another (SHA-256 %1)").arg(known);
    if (!fConfirmCert(shown)) {
        fIdError = rsFtpCertError;
        return false;
    }
    // What the user accepted is what a later quiet run accepts.
    if (!fCertInfo.VerifyError.isEmpty() && known.compare(fCertInfo.Sha256Fingerprint, Qt::CaseInsensitive) != 0)
        (void)net::recordFingerprint(fKnownServersFile, s.host, s.port, fCertInfo.Sha256Fingerprint);
    return true;
}

// Decides in a fixed order: a connection without TLS has no certificate to check, then the pinned
// fingerprint, then the mode in fVerifyPeerMode. The first accepted certificate becomes the pin,
// so the mode, and with it a question to the user, matters only until then; later connects just
// compare.
bool TExtFtp::certificateAccepted()
{
    if (!m_client.isTlsActive())
        return true;
    // A reconnect within a run must meet the certificate the first connection accepted, so a
    // server swapped during the run is never trusted silently. (Only a session of another
    // object holds a pin without certificate checks: NewSession.)
    bool accepted = false;
    if (!fPinnedSha256.isEmpty()) {
        accepted = fCertInfo.Sha256Fingerprint.compare(fPinnedSha256, Qt::CaseInsensitive) == 0;
        if (!accepted)
            fIdError = rsFtpCertError;
        return accepted;
    }
    // The expected fingerprint may be the MD5 or the SHA-256 one, in upper or lower case. An empty
    // expectation is refused explicitly, since it would otherwise match a certificate whose
    // fingerprint is empty.
    if (fVerifyPeerMode == 2) {
        accepted = !fPeerFingerprint.isEmpty()
                   && (fPeerFingerprint.compare(fCertInfo.Fingerprint, Qt::CaseInsensitive) == 0
                       || fPeerFingerprint.compare(fCertInfo.Sha256Fingerprint, Qt::CaseInsensitive) == 0);
        if (!accepted)
            fIdError = rsFtpCertError;
    } else if (fVerifyPeerMode == 1) {
        accepted = confirmedByUser();
    } else {
        // A certificate that verifies passes without a look at the known servers; only one with an
        // error has to be known, or is recorded now.
        accepted = fCertInfo.VerifyError.isEmpty() || knownOrRecorded(true);
    }
    if (accepted)
        fPinnedSha256 = fCertInfo.Sha256Fingerprint;
    return accepted;
}

// Separates two kinds of failure. A refused certificate returns false with Refused set, and trying
// again would not change that. Connection and login errors leave as FtpError, and DoConnect may
// repeat those.
bool TExtFtp::connectOnce(bool &Refused)
{
    Refused = false;
    // Connection and TLS; nothing of the login has been sent yet.
    m_client.openConnection();
    captureCertificate();
    // The certificate is decided before the login, on every connect, asked for (Verify) or not:
    // a reconnect that skipped it could send the password to another server.
    if (!certificateAccepted()) {
        Refused = true;
        m_client.disconnectFromServer();
        return false;
    }
    if (!m_client.tlsFallbackReason().isEmpty()) {
        fIdLogFile.error(m_client.tlsFallbackReason());
        const QString note = SafeFormat(rsFtpUnencryptedLogin, {serverKey(), m_client.tlsFallbackReason()});
        // Several attempts within one DoConnect can come through here; the note is added only
        // once.
        if (!fConnectNotes.contains(note))
            fConnectNotes << note;
    }
    m_client.logIn();
    return true;
}

bool TExtFtp::DoConnect(int NRepeat, bool Verify)
{
    Q_UNUSED(Verify);  // every connect checks the certificate (connectOnce)
    // Errors and notes belong to one connect. A caller that still needs the old error has to save
    // it first, as retryAfter does.
    fIdError.clear();
    fConnectNotes.clear();
    const FtpClientSettings &s = m_client.settings();
    fIdLogFile.status(SafeFormat(rsFtpConnectTo, {s.host, int(s.port)}));
    fValidDirectoryListing = false;
    applyTlsOptions();
    m_client.settings().extendedPorts = fUseExts;

    // Zero or a negative number still means one attempt.
    const int attempts = std::max(1, NRepeat);
    bool connected = false;
    bool refused = false;
    // The loop ends with a connection, a refused certificate, a stop or the last attempt. Only an
    // FtpError leads to another round.
    for (int attempt = 1; attempt <= attempts && !connected && !refused && !m_client.interrupted(); ++attempt) {
        try {
            connected = connectOnce(refused);
        } catch (const FtpError &e) {
            SetIndyError(e.message());
            if (attempt < attempts) {
                retryPause();
                // Drops a connection that may be half open, for instance after a failed login,
                // before the next attempt opens a new one.
                m_client.disconnectFromServer();
            }
        }
    }
    if (!connected) {
        fIdLogFile.error(reportedError + fIdError);
        return false;
    }
    // Forced UTF-8 is used whatever the server answers. Otherwise it is switched on only if the
    // server lists the feature, and an error in reply to the command then ends the connection.
    if (fForceUtf8) {
        ForceEncoding(feUtf8, fUseOpts);
    } else if (fUseOpts && m_client.supports(QStringLiteral("UTF8"))) {
        try {
            m_client.command(QStringLiteral("OPTS UTF8 ON"), {200});
        } catch (const FtpError &e) {
            SetIndyError(e.message());
            fIdLogFile.error(reportedError + fIdError);
            m_client.disconnectFromServer();
            return false;
        }
    }
    fEncoding = Encoding();
    QString dir;
    // The folder after the login is kept in two forms: fDir for local use and fDirServer as the
    // server writes it. ftpChangeDir and ForceDir build on them, so a connect that cannot read the
    // folder counts as failed.
    const bool ok = ReadCurrentDir(dir);
    if (ok) {
        fDir = dir;
        fDirServer = EscapeChars(dir, fRepl);
    }
    return ok;
}

// Makes a second session with the same settings, not yet connected. The callbacks for certificate
// and passphrase are not handed on, so the new session asks no questions: it gets the passphrase
// already in use and the pinned fingerprint.
std::unique_ptr<TExtFtp> TExtFtp::NewSession() const
{
    auto s = std::make_unique<TExtFtp>();
    // Everything the client sends and how: host, login as in use, TLS mode and options, proxy,
    // time-outs, ports.
    s->m_client.settings() = m_client.settings();
    // A stop of this connection's run stops the session too.
    s->m_client.setStopGroup(m_client.stopGroup());
    // If TLS was optional but is in use here, the new session must insist on it; otherwise it
    // could send the same login unencrypted.
    if (m_client.isTlsActive() && s->m_client.settings().tlsMode == FtpTlsMode::ExplicitIfOffered)
        s->m_client.settings().tlsMode = FtpTlsMode::ExplicitRequired;
    s->fRoot = fRoot;
    s->fCert = fCert;
    s->fKey = fKey;
    // The passphrase this connection unlocked the key with: no second question.
    s->fCertPwd = fKey.isEmpty() ? fCertPwd : m_client.settings().tlsOptions.privateKeyPassphrase;
    s->CMode = CMode;
    s->fQuotes = fQuotes;
    s->fUseOpts = fUseOpts;
    // If this connection ended up with UTF-8, the new one is forced to it, so that both read and
    // write names alike.
    s->fForceUtf8 = fForceUtf8 || m_client.encoding() == FtpTextEncoding::Utf8;
    s->fUseIPv6 = fUseIPv6;
    s->fUseExts = fUseExts;
    s->fUseKeepAlive = fUseKeepAlive;
    s->fRepl = fRepl;
    s->fTimeOffset = fTimeOffset;
    s->fTmpDir = fTmpDir;
    s->fVerifyPeerMode = fVerifyPeerMode;
    s->fPeerFingerprint = fPeerFingerprint;
    s->fPinnedSha256 = fPinnedSha256;
    s->fKnownServersFile = fKnownServersFile;
    s->fTaskDir = fTaskDir;
    // Covers a TLS connection that has no pin yet: the certificate seen here becomes the one the
    // new session has to meet.
    if (s->fPinnedSha256.isEmpty() && m_client.isTlsActive())
        s->fPinnedSha256 = fCertInfo.Sha256Fingerprint;
    return s;
}

// With Check set a live connection is left as it is, its folder and listing included. Without
// Check the connection is dropped and built anew with up to three attempts, then Dir is entered.
// An empty Dir leaves the session in the login folder.
bool TExtFtp::ReConnect(const QString &Dir, bool Check, bool UpdateList)
{
    if (Check && Connected())
        return true;
    m_client.disconnectFromServer();
    if (!DoConnect(3, false))
        return false;
    // A connection back in another folder would let the caller's next command act there.
    if (!ChangeToDir(Dir)) {
        fIdLogFile.error(reportedError + fIdError);
        return false;
    }
    // The result is ignored on purpose of the return value: the connection stands and the folder
    // is right, even if the listing fails.
    if (UpdateList)
        GetFileList();
    return true;
}

FtpReply TExtFtp::Status()
{
    try {
        return m_client.sendCommand(QStringLiteral("STAT"));
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        return {};
    }
}

void TExtFtp::Disconnect()
{
    m_client.disconnectFromServer();
}

void TExtFtp::retryPause() const
{
    if (!m_client.interrupted())
        QThread::msleep(retryPauseMs);
}

// The common step between two attempts of an operation. True means connected again in fCurrentDir,
// so the caller may repeat its command. Reconnects belongs to the caller and limits one operation
// to maxReconnects, here 3.
bool TExtFtp::retryAfter(int &Reconnects, bool UpdateList)
{
    if (Reconnects >= maxReconnects || m_client.interrupted())
        return false;
    ++Reconnects;
    fIdLogFile.error(tryingToReconnect + QStringLiteral(" - ") + fIdError);
    retryPause();
    // The reason for the retry stays the operation's error text: a retry that fails as well
    // (a delete that the lost reply had done answers 550) does not hide it.
    const QString reason = fIdError;
    // DoConnect clears fIdError, which is why the reason was copied before this call.
    if (!ReConnect(fCurrentDir, false, UpdateList))
        return false;
    fIdError = reason;
    return true;
}

void TExtFtp::processEvents()
{
    // Keeps the window responsive during long walks, but only in the application's main thread; a
    // session in a worker thread leaves the event loop alone.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        QCoreApplication::processEvents();
}

// ---- Names ------------------------------------------------------------------------------------

QString TExtFtp::ModifyName(const QString &FName) const
{
    // Characters are escaped before the case is changed. fKeepCase is set only while SetRemoteDir
    // runs, so the folder named there keeps its spelling whatever CMode says.
    return ChangeCase(EscapeChars(FName, fRepl), fKeepCase ? tcNone : CMode);
}

// Tells whether Name lies in the task folder or, failing that, in the login folder. Returns the
// length of that part and puts its server form into Server, or returns -1. The part already exists
// on the server, so its case must not be changed.
qsizetype TExtFtp::keptFolder(const QString &Name, QString &Server) const
{
    for (const QString *kept : {&fTaskDir, &fDir}) {
        if (!kept->startsWith(u'/'))
            continue;
        const qsizetype n = kept->endsWith(u'/') ? kept->size() - 1 : kept->size();
        // Only whole levels match: "/backup" fits "/backup" and "/backup/a" but not "/backup2".
        // For the root the length is 0, and every absolute name fits.
        if (Name.startsWith(QStringView(*kept).left(n)) && (Name.size() == n || Name.at(n) == u'/')) {
            Server = EscapeChars(kept->left(n), fRepl);
            return n;
        }
    }
    return -1;
}

QString TExtFtp::serverPath(const QString &Name) const
{
    QString kept;
    const qsizetype n = keptFolder(Name, kept);
    // Only the part behind the kept folder gets the case rule. With "/Data" kept and a rule for
    // small letters, "/Data/Sub" becomes "/Data/sub".
    return n < 0 ? ModifyName(Name) : kept + ModifyName(Name.mid(n));
}

QString TExtFtp::RetrieveName(const QString &FName) const
{
    // Without replacement characters nothing was escaped, so a name that merely looks escaped has
    // to stay as it is.
    return fRepl.isEmpty() ? FName : UnescapeChars(FName);
}

QString TExtFtp::MakeQuotedPath(const QString &s) const
{
    if (!fQuotes || !s.contains(u' '))
        return s;
    QString inner = s;
    // Quotes inside the name are doubled, the form pathOfChangeReply undoes when it reads a path
    // from a reply.
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

int TExtFtp::lookup(const TFtpEntryList *List, const QString &FName) const
{
    // Entries and names meet in the server form, so a name with encoded characters is found.
    return List ? List->IndexOfServerName(ModifyName(FName)) : -1;
}

// ---- Listings ---------------------------------------------------------------------------------

bool TExtFtp::refreshListing()
{
    // A valid listing is reused without asking the server. Whatever changes the folder or its
    // entries therefore has to clear the flag, or callers would go on seeing the old state.
    if (fValidDirectoryListing)
        return true;
    int reconnects = 0;
    for (;;) {
        bool retry = false;
        if (!Connected()) {
            SetIndyError(connectionLostText);
            retry = true;
        } else {
            try {
                m_listing = listFolder();
                m_linksMarked = false;
                // Set only after the listing has arrived completely, so a failed attempt cannot
                // pass as a current one.
                fValidDirectoryListing = true;
                return true;
            } catch (const FtpError &e) {
                SetIndyError(e.message());
                // Only a lost connection is worth another attempt; a refusal by the server would
                // come again.
                retry = e.connectionLost();
            } catch (const std::exception &) {
                SetIndyError(QStringLiteral("Unknown/unspecified error"));
            }
        }
        // No list update during the reconnect: ReConnect would call GetFileList, which leads back
        // into this method. The next round of the loop fetches the listing anyway.
        if (!retry || !retryAfter(reconnects, false))
            break;
    }
    fValidDirectoryListing = false;
    return false;
}

std::vector<FtpListEntry> TExtFtp::listFolder(FtpClient::ListCommand How, qsizetype *Refused)
{
    QStringList refused;
    std::vector<FtpListEntry> entries = m_client.list(How, &refused);
    // With replacement characters the local form is another name, and it becomes a local path.
    if (!fRepl.isEmpty()) {
        // Drops entries whose local form would not be a single name, since that form is used to
        // build local paths. They join those the client has already refused.
        std::erase_if(entries, [&](const FtpListEntry &e) {
            if (isSingleEntryName(RetrieveName(e.name)))
                return false;
            refused.append(e.name);
            return true;
        });
    }
    if (!refused.isEmpty()) {
        QString folder;
        // The folder is needed for the warning only; if the server does not tell it, the
        // remembered one has to do.
        if (!ReadCurrentDir(folder))
            folder = fCurrentDir;
        for (const QString &name : std::as_const(refused)) {
            // A name that passes this test and was refused all the same was too long, so the
            // warning states its length.
            if (isSingleEntryName(name))
                ListingWarning(SafeFormat(rsFtpNameTooLong, {printableEntryName(folder), int(name.size()),
                                                             printableEntryName(name)}));
            else
                ListingWarning(SafeFormat(rsFtpNameSkipped, printableEntryName(folder), printableEntryName(name)));
        }
    }
    // Lets a caller count what was left out: deleteEmptyDirs must not take a folder for empty
    // because its entries were refused.
    if (Refused)
        *Refused = refused.size();
    return entries;
}

void TExtFtp::ListingWarning(const QString &Text)
{
    // The same folder may be listed several times during a walk, so each text is reported once per
    // session object.
    if (fWarned.contains(Text))
        return;
    fWarned.insert(Text);
    if (fListingWarning)
        fListingWarning(Text);
    else
        fIdLogFile.error(Text);
}

bool TExtFtp::WalkMayEnter(TFtpWalkGuard &Guard, int Depth)
{
    // The guard answers with the reason for a refusal, and an empty text means go on. It is given
    // fCurrentDir, so the folder has to be entered before this call.
    const QString refusal = Guard.Enter(fCurrentDir, Depth);
    if (refusal.isEmpty())
        return true;
    ListingWarning(refusal);
    return false;
}

// A server with MLST may report a link to a folder as a plain folder. A second listing in the LIST
// form shows the links, and entries of the same name are marked as such. Walks enter only real
// folders, so this keeps a deletion from following a link to files elsewhere.
bool TExtFtp::markLinks(std::vector<FtpListEntry> &Entries)
{
    const bool mlsd = m_client.supports(QStringLiteral("MLST"));
    const bool folders = std::any_of(Entries.cbegin(), Entries.cend(),
                                     [](const FtpListEntry &e) { return e.kind == FtpEntryKind::Directory; });
    // The second listing costs another transfer and is skipped when the first one has no folders
    // or did not come from such a server.
    if (!mlsd || !folders)
        return true;
    std::vector<FtpListEntry> unix;
    try {
        unix = listFolder(FtpClient::ListCommand::List);
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        // A failure is passed on, because the caller could not tell links from folders otherwise.
        return false;
    }
    QSet<QString> links;
    for (const FtpListEntry &e : unix) {
        if (e.kind == FtpEntryKind::Link)
            links.insert(e.name);
    }
    for (FtpListEntry &e : Entries) {
        if (e.kind == FtpEntryKind::Directory && links.contains(e.name))
            e.kind = FtpEntryKind::Link;
    }
    return true;
}

bool TExtFtp::fillList(TFtpEntryList *List, bool Directories)
{
    if (!List || !refreshListing())
        return false;
    // Links are looked up only when folders are asked for, and once per listing; m_linksMarked
    // goes back to false with each new listing.
    if (Directories && !m_linksMarked) {
        if (!markLinks(m_listing))
            return false;
        m_linksMarked = true;
    }
    // The list is emptied only now, so after a failure the caller still has its former content.
    List->Clear();
    for (const FtpListEntry &e : m_listing) {
        const bool wanted = Directories ? e.kind == FtpEntryKind::Directory && e.name != u"." && e.name != u".."
                                        : !e.isDirectory();
        if (wanted)
            List->Add(RetrieveName(e.name), std::make_unique<TFtpFileInfo>(e.name, e.size, e.modified, e.modifiedUtc));
    }
    return true;
}

bool TExtFtp::GetFileList(TFileList *AFileList)
{
    return fillList(AFileList, false);
}

bool TExtFtp::GetDirList(TDirectoryList *DirList)
{
    return fillList(DirList, true);
}

bool TExtFtp::FtpFileExists(const QString &FName)
{
    // Existence is read from the listing of the current folder, not asked with a command of its
    // own. A listing that fails also gives false.
    return GetFileList() && lookup(&FList, FName) >= 0;
}

bool TExtFtp::FtpDirExists(const QString &DName)
{
    TDirectoryList dirs;
    return GetDirList(&dirs) && lookup(&dirs, DName) >= 0;
}

qint64 TExtFtp::GetSize(const TFileList *AFileList, const QString &FName) const
{
    const int i = lookup(AFileList, FName);
    // 0 means an empty file as well as a name that is not in the list.
    return i >= 0 ? AFileList->Objects(i)->FSize : 0;
}

// ---- Files ------------------------------------------------------------------------------------

bool TExtFtp::DeleteFile(const QString &FName, bool InitListing)
{
    if (InitListing)
        fValidDirectoryListing = false;
    int reconnects = 0;
    for (;;) {
        try {
            m_client.deleteFile(serverArg(FName));
            return true;
        } catch (const FtpError &e) {
            SetIndyError(e.message());
            // Repeated only if the connection broke or the replies got out of step. A time-out or
            // a refusal by the server ends the operation at once.
            const bool retry = e.kind() == FtpErrorKind::Socket || e.kind() == FtpErrorKind::Closed
                               || e.kind() == FtpErrorKind::OutOfStep;
            if (!retry || !retryAfter(reconnects, true))
                return false;
        }
    }
}

// Returns 0 when the listing does not show the file, 1 when it was deleted and -1 when the
// deletion failed.
int TExtFtp::DeleteExistingFile(const QString &FName)
{
    if (!FtpFileExists(FName))
        return 0;
    return DeleteFile(FName, true) ? 1 : -1;
}

// Returns 1 when the file was deleted, 2 when ADir has no such file and 0 after an error.
int TExtFtp::DeleteSubDirFile(const QString &ADir, const QString &FName)
{
    const QString back = fCurrentDir.isEmpty() ? GetCurrentDir() : fCurrentDir;
    if (!ChangeToDir(ADir))
        return 0;
    TFileList files;
    if (!GetFileList(&files))
        return 0;
    int result = 2;
    const int i = lookup(&files, FName);
    if (i >= 0) {
        try {
            // Uses the name exactly as the server listed it, so neither the case rule nor the
            // escaping can turn it into another file.
            m_client.deleteFile(MakeQuotedPath(files.Objects(i)->FFileName));
            fValidDirectoryListing = false;
            result = 1;
        } catch (const FtpError &e) {
            SetIndyError(e.message());
            return 0;
        }
    }
    (void)leaveWalk(ADir, back);
    return result;
}

int TExtFtp::DeleteMatchingFiles(const QString &AMask)
{
    // The matches are collected before anything is deleted: a reconnect within DeleteFile reads
    // FList anew, and the indexes of a running loop would no longer fit.
    QStringList matching;
    for (int i = 0; i < FList.Count(); ++i) {
        try {
            if (FileMatchesMask(AMask, FList.Strings(i)))
                matching.append(FList.Strings(i));
        } catch (const std::exception &) {
            return 0;  // an illegal mask matches nothing
        }
    }
    for (const QString &name : matching)
        DeleteFile(name, true);
    return int(matching.size());
}

bool TExtFtp::RenameFile(const QString &OldName, const QString &NewName, bool InitListing)
{
    if (InitListing)
        fValidDirectoryListing = false;
    int reconnects = 0;
    for (;;) {
        try {
            m_client.rename(serverArg(OldName), serverArg(NewName));
            return true;
        } catch (const FtpError &e) {
            SetIndyError(e.message());
            const bool retry = e.kind() == FtpErrorKind::Socket || e.kind() == FtpErrorKind::Closed
                               || e.kind() == FtpErrorKind::OutOfStep;
            if (!retry || !retryAfter(reconnects, true))
                return false;
            // The rename may have happened before the connection broke.
            if (FtpFileExists(NewName))
                return true;
        }
    }
}

// ---- Time stamps ------------------------------------------------------------------------------

TDateTime TExtFtp::GetModTime(const QString &AFileName, bool AsGMT)
{
    FtpReply reply;
    try {
        reply = m_client.modificationTime(AFileName);
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        return 0;
    }
    if (reply.code != 213)
        return 0;
    const std::optional<TDateTime> value = parseFtpTimeVal(reply.firstLine().trimmed());
    if (!value)
        return 0;
    // MDTM answers in UTC (RFC 3659); every server is taken to follow it.
    return AsGMT ? *value : utcToLocalDateTime(*value);
}

TDateTime TExtFtp::GetTimeStamp(const TFileList *AFileList, const QString &FName, bool AsGMT)
{
    const int i = lookup(AFileList, FName);
    if (i < 0)
        return 0;
    const TFtpFileInfo *info = AFileList->Objects(i);
    const TDateTime listed = AsGMT ? info->FModifiedDateGMT : info->FModifiedDate;
    // The listed time is used only if the server supports MLST and the entry has a usable time.
    // Plain listings often lack seconds or the year, so in that case the server is asked for the
    // single file.
    if (m_client.features().isEmpty() || !m_client.supports(QStringLiteral("MLST")) || listed < 1.0)
        return GetModTime(MakeQuotedPath(info->FFileName), AsGMT);
    return listed;
}

// Returns 0 if the time is unknown, 1 if the server's file is older than tm, 2 if both agree
// within Delta seconds and 3 if it is newer. fdt receives the time that was found.
int TExtFtp::CheckTimeStamp(const QString &FName, TDateTime tm, int Delta, TDateTime &fdt, bool AsGMT)
{
    fdt = GetTimeStamp(FName, AsGMT);
    if (fdt <= 1.0)
        return 0;
    // Compared in whole milliseconds, so that a difference of exactly Delta seconds is inside.
    const qint64 diff = qint64(std::llround((fdt - tm) * 86400000.0));
    // With Delta 2 the window is 2000 ms: a difference of exactly 2 s gives 2000 and result 2, one
    // of 2.5 s gives 2500 and result 3.
    const qint64 window = qint64(Delta) * 1000;
    if (diff < -window)
        return 1;
    if (diff > window)
        return 3;
    return 2;
}

int TExtFtp::CheckTimeStamp(const QString &FName, TDateTime tm, int Delta, bool AsGMT)
{
    TDateTime fdt = 0;
    return CheckTimeStamp(FName, tm, Delta, fdt, AsGMT);
}

FILETIME TExtFtp::GetLocalFileTime(const TFileList *AFileList, const QString &FName)
{
    return DateTimeToFileTime(GetTimeStamp(AFileList, FName, false));
}

bool TExtFtp::SetTimeStamp(const QString &FName, TDateTime ATime, bool UseGMT)
{
    TDateTime utc = ATime;
    // fTimeOffset is in minutes, and 1440 of them make a day: an offset of 90 adds 0.0625 days.
    if (m_client.features().isEmpty() || !m_client.supports(QStringLiteral("MLST")) || !UseGMT)
        utc = localToUtcDateTime(ATime + fTimeOffset / 1440.0);
    try {
        m_client.setModificationTime(serverArg(FName), utc);
        return true;
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        return false;
    }
}

bool TExtFtp::SetTimeStampFromFile(const QString &ASourceFile, const QString &FName, bool CheckTime)
{
    TDateTime time = XlFileAge(ASourceFile, 0);
    const TDateTime now = NowDateTime();
    // Times are counted in days, so 1.0 allows one day ahead. A file dated further in the future
    // gets the current time instead.
    if (CheckTime && time > now + 1.0)
        time = now;
    return SetTimeStamp(FName, time, false);
}

// ---- Folders ----------------------------------------------------------------------------------

void TExtFtp::ftpChangeDir(const QString &DName)
{
    // Cleared before the command is sent, because after an error it is not certain which folder
    // the server is in.
    fValidDirectoryListing = false;
    QString server = serverPath(DName);
    // The root part keeps the case the server gave it.
    if (!fDirServer.isEmpty() && server.startsWith(fDirServer, Qt::CaseInsensitive))
        server = fDirServer + server.mid(fDirServer.size());
    m_client.changeDirectory(MakeQuotedPath(server));
}

// The simple form: no reconnect, and fCurrentDir stays as it was. ChangeToDir uses it after a
// reconnect and handles both itself.
bool TExtFtp::FtpChangeDir(const QString &DName)
{
    try {
        ftpChangeDir(DName);
        return true;
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        return false;
    }
}

bool TExtFtp::ReadCurrentDir(QString &Dir)
{
    // The second attempt is made only if the error counts as a lost connection while the client is
    // still connected. Dir keeps its value when both fail.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            Dir = RetrieveName(m_client.currentDirectory());
            return true;
        } catch (const FtpError &e) {
            SetIndyError(e.message());
            retryPause();
            if (!e.connectionLost() || !Connected())
                return false;
        }
    }
    return false;
}

// Goes further than ReadCurrentDir: it reconnects into the remembered folder and asks again. An
// empty result means that the folder could not be read.
QString TExtFtp::GetCurrentDir()
{
    QString dir;
    if (ReadCurrentDir(dir))
        return dir;
    fIdLogFile.error(tryingToReconnect + QStringLiteral(" - ") + fIdError);
    retryPause();
    if (!ReConnect(fCurrentDir, false, true))
        return {};
    dir.clear();
    ReadCurrentDir(dir);
    return dir;
}

bool TExtFtp::ChangeOneDirUp()
{
    fValidDirectoryListing = false;
    try {
        m_client.changeDirectoryUp();
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        return false;
    }
    // The reply has to be saved now, since the next line sends another command and replaces it.
    FChangeDirResponse = m_client.lastReply().summary();
    fCurrentDir = GetCurrentDir();
    return true;
}

bool TExtFtp::ChangeToDir(const QString &DName)
{
    // An empty name means to stay in the current folder and counts as success.
    if (DName.isEmpty())
        return true;
    bool result = false;
    try {
        ftpChangeDir(DName);
        result = true;
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        if (e.connectionLost()) {
            fIdLogFile.error(tryingToReconnect + QStringLiteral(" - ") + fIdError);
            retryPause();
            if (DoConnect(1, false)) {
                // After a new login the session is in the login folder, so a relative name makes
                // sense only once the former folder has been entered again.
                if (!DName.startsWith(u'/'))
                    FtpChangeDir(fCurrentDir);
                result = FtpChangeDir(DName);
            }
        }
    }
    const FtpReply &reply = m_client.lastReply();
    // fCurrentDir is taken from the path in the reply, else from an absolute DName, else by asking
    // the server. It must be right, because every reconnect returns to it.
    if (result && (reply.code == 250 || reply.code == 200)) {
        const QString path = pathOfChangeReply(reply.firstLine());
        if (!path.isEmpty())
            fCurrentDir = RetrieveName(path);
        else if (DName.startsWith(u'/'))
            fCurrentDir = RetrieveName(serverPath(DName));
        else
            result = ReadCurrentDir(fCurrentDir);
    } else if (result) {
        fIdLogFile.error(reportedError + QStringLiteral(" - ") + fIdError);
    }
    FChangeDirResponse = m_client.lastReply().summary();
    return result;
}

// Returns 0 if the folder could be entered without creating it, 1 if it was entered after the
// attempt to create it and -1 on failure.
int TExtFtp::ChangeToNewDir(const QString &DName)
{
    if (DName.isEmpty() || ChangeToDir(DName))
        return 0;
    FtpReply reply;
    try {
        reply = m_client.makeDirectory(serverArg(DName));
    } catch (const FtpError &) {
        reply = m_client.lastReply();
    }
    // The first, failed change of folder was only a test, so its error must not be reported.
    fIdError.clear();
    FChangeDirResponse = reply.summary();
    QString path = DName;
    if (reply.code == 257 || reply.code == 250 || reply.code == 200) {
        const std::optional<QString> quoted = quotedPathOf(reply.firstLine());
        // The path reported by the server is used only if it was decoded without replacement
        // characters (U+FFFD) and starts with the current folder. Otherwise the requested name is
        // entered.
        if (quoted && !quoted->contains(QChar(0xFFFD)) && quoted->startsWith(serverPath(fCurrentDir), Qt::CaseInsensitive))
            path = RetrieveName(*quoted);
    } else {
        fIdError = reply.summary();
    }
    // Tried even when the creation was refused, for the folder may have come into being in the
    // meantime.
    return ChangeToDir(path) ? 1 : -1;
}

// Enters a path of several levels and, with Create, makes the missing ones. DCount receives the
// number of levels that ForceDirUp may climb again. The whole path is tried first; only if that
// fails does it go level by level from the nearest known folder.
bool TExtFtp::ForceDir(const QString &DName, bool Create)
{
    DCount = 0;
    bool result = true;
    // A trailing "/" names no further level.
    const QString name = DName.size() > 1 ? ExcludeTrailingSlash(DName) : DName;
    if (!name.isEmpty()) {
        const QString server = serverPath(name);
        try {
            ftpChangeDir(name);
            // One more than the separators, without the leading one: "a/b" has one slash and
            // counts 2, "/a/b" has two and counts 2 as well.
            DCount = int(server.count(u'/') - (server.startsWith(u'/') ? 1 : 0)) + 1;
        } catch (const FtpError &e) {
            SetIndyError(e.message());
            QString rest;
            bool counted = true;
            QString base;
            const qsizetype kept = keptFolder(name, base);
            // A length of at least 2 means a real folder such as "/a"; -1 stands for no match and
            // 0 for the root, which is no useful starting point.
            if (kept >= 2) {
                // Levels below the task's or the login folder: entered from there (in the case
                // the server gave it), not counted.
                counted = false;
                try {
                    m_client.changeDirectory(MakeQuotedPath(base));
                    // Skips the kept part and its slash: for "/data/a/b" with "/data" kept, 5
                    // characters, mid(6) leaves "a/b".
                    rest = name.mid(kept + 1);
                } catch (const FtpError &e2) {
                    SetIndyError(e2.message());
                    result = false;
                }
            } else if (fDir.size() >= 2 && server.startsWith(fDirServer, Qt::CaseInsensitive) && !fDirServer.isEmpty()) {
                // Levels below the login folder: entered from there, not counted.
                counted = false;
                try {
                    m_client.changeDirectory(MakeQuotedPath(fDirServer));
                    rest = name.mid(fDir.size() + 1);
                } catch (const FtpError &e2) {
                    SetIndyError(e2.message());
                    result = false;
                }
            } else {
                rest = name;
            }
            int levels = 0;
            if (result) {
                QStringList parts = rest.split(u'/', Qt::SkipEmptyParts);
                if (rest.startsWith(u'/') && !parts.isEmpty()) {
                    // An absolute path: its levels are not counted either.
                    parts.first().prepend(u'/');
                    counted = false;
                }
                for (const QString &part : std::as_const(parts)) {
                    // ChangeToNewDir fails only with a negative result; 0 is a folder that was
                    // there already.
                    if (Create ? ChangeToNewDir(part) < 0 : !ChangeToDir(part)) {
                        result = false;
                        break;
                    }
                    ++levels;
                }
            }
            // Levels that were entered from a fixed folder are not counted, so ForceDirUp does
            // nothing after them.
            DCount = counted ? levels : 0;
        }
    }
    // Asked from the server, since the direct changes of folder above bypass fCurrentDir and a
    // failure may have stopped the walk halfway.
    fCurrentDir = GetCurrentDir();
    return result;
}

bool TExtFtp::ForceDirUp()
{
    fValidDirectoryListing = false;
    try {
        for (int i = 0; i < DCount; ++i)
            m_client.changeDirectoryUp();
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        return false;
    }
    // Set to zero so that a second call does not climb out of the starting folder.
    DCount = 0;
    fCurrentDir = GetCurrentDir();
    return true;
}

bool TExtFtp::SetRemoteDir(const QString &Dir, bool Create)
{
    // The task's folder is entered with the case given by the user. The flag applies to this one
    // call and goes back to false whatever the result.
    fKeepCase = true;
    const bool result = ForceDir(Dir, Create);
    fKeepCase = false;
    if (result)
        fTaskDir = fCurrentDir;
    fValidDirectoryListing = false;
    return result;
}

bool TExtFtp::DeleteDir(const QString &DName)
{
    fValidDirectoryListing = false;
    try {
        m_client.removeDirectory(serverArg(DName));
        return true;
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        return false;
    }
}

// Starts one level of a walk: remembers the folder to return to, enters DName, asks the guard and
// lists the entries with the links marked. An empty DName means the current folder.
bool TExtFtp::enterWalk(const QString &DName, QString &Back, std::vector<FtpListEntry> &Entries,
                        TFtpWalkGuard &Guard, int Depth)
{
    fValidDirectoryListing = false;
    Back = GetCurrentDir();
    if (DName.isEmpty())
        fCurrentDir = Back;
    if (!DName.isEmpty() && !ChangeToDir(DName)) {
        ChangeToDir(Back);
        return false;
    }
    // Asked only after the change, because the guard looks at the folder really entered and not at
    // the name.
    if (!WalkMayEnter(Guard, Depth)) {
        if (!DName.isEmpty())
            ChangeToDir(Back);
        return false;
    }
    try {
        Entries = listFolder();
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        return false;
    }
    return markLinks(Entries);
}

// Goes back to the folder that enterWalk remembered. "sub" needs one step up, "a/b" or "/x" a
// direct change to Back.
bool TExtFtp::leaveWalk(const QString &DName, const QString &Back)
{
    // One CDUP for one level, the remembered folder for a deeper or absolute path.
    if (ExcludeTrailingSlash(DName).contains(u'/'))
        return ChangeToDir(Back);
    try {
        m_client.changeDirectoryUp();
    } catch (const FtpError &e) {
        SetIndyError(e.message());
        return false;
    }
    fCurrentDir = Back;
    return true;
}

// Names are returned in the local form, since the walks pass them to ChangeToDir, which makes the
// server form again. Links are left out, as are "." and "..".
QStringList TExtFtp::subDirectories(const std::vector<FtpListEntry> &Entries) const
{
    QStringList dirs;
    for (const FtpListEntry &e : Entries) {
        if (e.kind == FtpEntryKind::Directory && e.name != u"." && e.name != u"..")
            dirs.append(RetrieveName(e.name));
    }
    return dirs;
}

bool TExtFtp::DeleteTree(const QString &DName, bool DelRoot, int &FCount)
{
    // One guard serves the whole walk, so it sees every folder entered on the way down. FCount is
    // only added to, and its starting value is up to the caller.
    TFtpWalkGuard guard;
    return deleteTree(DName, DelRoot, FCount, guard, 0);
}

bool TExtFtp::deleteTree(const QString &DName, bool DelRoot, int &FCount, TFtpWalkGuard &Guard, int Depth)
{
    QString back;
    std::vector<FtpListEntry> entries;
    if (!enterWalk(DName, back, entries, Guard, Depth))
        return false;
    for (const FtpListEntry &e : entries) {
        if (e.isDirectory())
            continue;
        try {
            m_client.deleteFile(MakeQuotedPath(e.name));
            ++FCount;
        } catch (const FtpError &err) {
            // A file that cannot be deleted does not stop the walk; its folder stays because it is
            // not empty. Only a lost connection ends everything.
            if (err.connectionLost())
                return false;
        }
        processEvents();
    }
    bool result = true;
    for (const QString &sub : subDirectories(entries)) {
        if (!deleteTree(sub, true, FCount, Guard, Depth + 1)) {
            result = false;
            break;
        }
    }
    // An empty name means the current folder: its contents go, but it is neither left nor removed.
    if (DName.isEmpty())
        return result;
    // The folder has to be left first, because DeleteDir names it relative to its parent.
    if (!leaveWalk(DName, back))
        return false;
    if (result && DelRoot)
        result = DeleteDir(DName);
    return result;
}

bool TExtFtp::DeleteEmptyDirs(const QString &DName, bool DelRoot, int &ADCount, const TStatusEvent &WasCanceled)
{
    TFtpWalkGuard guard;
    return deleteEmptyDirs(DName, DelRoot, ADCount, WasCanceled, guard, 0);
}

bool TExtFtp::deleteEmptyDirs(const QString &DName, bool DelRoot, int &ADCount, const TStatusEvent &WasCanceled,
                              TFtpWalkGuard &Guard, int Depth)
{
    QString back;
    std::vector<FtpListEntry> entries;
    if (!enterWalk(DName, back, entries, Guard, Depth))
        return false;
    processEvents();
    bool result = true;
    // The subfolders come first, so a folder that held nothing but empty folders is empty itself
    // when its turn comes.
    for (const QString &sub : subDirectories(entries)) {
        if (!deleteEmptyDirs(sub, true, ADCount, WasCanceled, Guard, Depth + 1)) {
            result = false;
            break;
        }
    }
    if (WasCanceled)
        result = !WasCanceled();
    processEvents();
    if (!DName.isEmpty()) {
        int count = -1;
        if (result) {
            try {
                // An entry that was left out still makes the folder not empty.
                qsizetype refused = 0;
                // Listed again, since the entries read on entering still contain the subfolders
                // removed in the meantime.
                count = int(listFolder(FtpClient::ListCommand::Best, &refused).size() + refused);
            } catch (const FtpError &e) {
                SetIndyError(e.message());
                result = false;
            }
        }
        result = leaveWalk(DName, back) && result;
        if (result && count == 0 && DelRoot) {
            result = DeleteDir(DName);
            if (result)
                ++ADCount;
        }
    }
    fValidDirectoryListing = false;
    // The walk has moved through other folders, so the listing is fetched again for the folder it
    // ends in.
    GetFileList();
    return result;
}

int TExtFtp::DirFiles(const QString &DName)
{
    TFtpWalkGuard guard;
    return dirFiles(DName, guard, 0);
}

int TExtFtp::dirFiles(const QString &DName, TFtpWalkGuard &Guard, int Depth)
{
    // The remembered folder saves a question to the server; it is asked only if nothing is
    // remembered.
    const QString back = DName.isEmpty() || !fCurrentDir.isEmpty() ? fCurrentDir : GetCurrentDir();
    if (!DName.isEmpty() && !ChangeToDir(DName))
        return 0;
    if (!WalkMayEnter(Guard, Depth)) {
        if (!DName.isEmpty())
            (void)leaveWalk(DName, back);
        return 0;
    }
    fValidDirectoryListing = false;
    if (!refreshListing() || !markLinks(m_listing))
        return 0;
    m_linksMarked = true;
    int count = 0;
    // The names are copied out of m_listing before the recursion, because each level below
    // replaces that listing with its own.
    QStringList subDirs;
    for (const FtpListEntry &e : m_listing) {
        if (!e.isDirectory())
            ++count;
        else if (e.kind == FtpEntryKind::Directory && e.name != u"." && e.name != u"..")
            subDirs.append(RetrieveName(e.name));
    }
    for (const QString &sub : std::as_const(subDirs))
        count += dirFiles(sub, Guard, Depth + 1);
    if (!DName.isEmpty())
        (void)leaveWalk(DName, back);
    return count;
}

// ---- Transfers --------------------------------------------------------------------------------

int TExtFtp::CopyFile(const QString &ASourceFile, const QString &ADestFile)
{
    if (!XlFileExists(ASourceFile))
        return ecOpen;
    if (ADestFile.isEmpty())
        return ecCreate;
    QFile source(MakeLongPathName(ASourceFile));
    if (!source.open(QIODevice::ReadOnly))
        return ecOpen;
    return Flush(source, ADestFile, false);
}

// The common frame of uploads and downloads. Prepare sets the stream back, Attempt does the
// transfer and returns 0 or an error code, and its bool argument forbids a further attempt.
// Between two attempts the connection is built anew and the current folder entered again.
int TExtFtp::transfer(TransferKind Kind, const std::function<bool()> &Prepare, const std::function<int(bool &)> &Attempt)
{
    if (!ReConnect(fCurrentDir, true, true))
        return m_client.interrupted() ? int(ecUserBreak) : feError | feFtpConnect;
    fAborted = false;
    int code = 0;
    int reconnects = 0;
    for (;;) {
        // A stream that cannot be set back for another attempt keeps the last failure.
        if (!Prepare()) {
            if (code == 0)
                code = Kind == TransferKind::Upload ? feError | feFtpWrite : feError | feFtpRead;
            break;
        }
        bool final = false;
        // Keep-alive is switched on only for the time of the transfer and off again after it, on
        // success and on failure alike.
        m_client.setKeepAlive(fUseKeepAlive);
        try {
            code = Attempt(final);
        } catch (const FtpError &e) {
            SetIndyError(e.message());
            switch (e.kind()) {
            case FtpErrorKind::Stopped:
                code = ecUserBreak;
                final = true;
                break;
            // A time-out does not end the loop; like a broken connection it leads to a reconnect
            // and a further attempt.
            case FtpErrorKind::Timeout:
                code = feFtpTimeoutError;
                break;
            case FtpErrorKind::Socket:
            case FtpErrorKind::Closed:
            case FtpErrorKind::OutOfStep:
                code = feError | feFtpClosed;
                break;
            default:
                // What remains are refusals and local failures, which a repetition would not cure.
                // For an upload, reply 425 means that the data connection could not be opened and
                // gets a code of its own.
                if (Kind == TransferKind::Download)
                    code = feError | feFtpRead;
                else
                    code = e.replyCode() == 425 ? feError | feFtpDataConnection : feError | feFtpWrite;
                final = true;
                break;
            }
        }
        m_client.setKeepAlive(false);
        // With three reconnects allowed, a transfer is tried four times at most.
        if (code == 0 || final || fAborted || reconnects >= maxReconnects)
            break;
        ++reconnects;
        fIdLogFile.error(tryingToReconnect + QStringLiteral(" - ") + fIdError);
        retryPause();
        if (!ReConnect(fCurrentDir, false, true)) {
            // A server that went silent is still the time-out that ended the transfer.
            if (code != feFtpTimeoutError)
                code = m_client.interrupted() ? int(ecUserBreak) : feError | feFtpConnect;
            break;
        }
    }
    // A stop that cuts the connection after the data is a stop, not a server that closed it.
    if (code == 0 && !ReConnect(fCurrentDir, true, true))
        code = m_client.interrupted() ? int(ecUserBreak) : feError | feFtpClosed;
    return code;
}

int TExtFtp::Flush(QIODevice &ASource, const QString &ADestFile, bool AAppend)
{
    // The source need not stand at its beginning; each attempt starts again from this position.
    const qint64 start = ASource.pos();
    const QString name = serverArg(ADestFile);
    return transfer(
        TransferKind::Upload, [&] { return ASource.seek(start); },
        [&](bool &Final) {
            const FtpReply reply = m_client.store(ASource, name, AAppend);
            // Replies below 400 are success. A 4xx code such as 450 is temporary and allows
            // another attempt, while a 5xx code such as 552 ends the transfer.
            if (reply.code < 400)
                return 0;
            SetIndyError(reply.summary());
            // A permanent refusal (full disk, quota, name not allowed) stays one.
            Final = reply.code >= 500;
            return feError | feFtpWrite;
        });
}

int TExtFtp::Fill(const QString &ASourceFile, QIODevice &ADest)
{
    const qint64 start = ADest.pos();
    const QString name = serverArg(ASourceFile);
    // Each attempt starts from the same place: nothing of a failed one stays in the stream.
    const int code = transfer(
        TransferKind::Download, [&] { return truncateDevice(ADest, start); },
        [&](bool &) {
            m_client.retrieve(name, ADest);
            // A device that can seek is set to its beginning, so the caller can read at once what
            // has arrived.
            if (!ADest.isSequential())
                ADest.seek(0);
            return 0;
        });
    // After the last failure the partial data is removed too, and the target is as long as it was
    // before the call.
    if (code != 0)
        (void)truncateDevice(ADest, start);
    return code;
}

} // namespace kv
