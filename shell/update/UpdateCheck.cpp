/*
 * Finds out whether a newer program version is offered, asks the user about it and keeps the
 * settings for this in the program's ini file. TUpdateThread fetches a short text over HTTPS,
 * compares its first field with the version in the request and leaves a TUpdateResult behind a
 * mutex. CheckForUpdate waits for that result at once, while TWeeklyUpdateCheck starts the thread
 * when a check is due and collects the result later through Poll. Both finish in UpdateCheckDone,
 * so dialogs are shown by the caller's thread and not by the worker.
 */
#include "shell/update/UpdateCheck.h"

#include "foundation/crypto/Crypt.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/run/DialogService.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

namespace kv {

namespace {

const QString secUpdates = QStringLiteral("Updates");
const QString secProxy = QStringLiteral("Proxy");
// Check days are stored as the number of days after this one, so 1 is the day after it.
const QDate dayZero(1899, 12, 30);

// The number of a version field; text that is no number counts as 0.
qint64 fieldValue(const QString &field)
{
    bool ok = false;
    const qint64 value = field.trimmed().toLongLong(&ok);
    // Negative numbers count as 0 too.
    return ok && value > 0 ? value : 0;
}

IniWriteError writeConfig(const QString &configName, const std::function<void(TMemIniFile &)> &write)
{
    // A failed write shows up in the result of Close, which the Save functions hand on to their
    // callers.
    auto ini = TUnicodeIniFile::CreateForWrite(configName);
    write(*ini);
    return ini->Close();
}

} // namespace

// Compares field by field as numbers, so 6.9 is older than 6.10. Missing fields count as 0, which
// makes 6.4 and 6.4.0 equal. The first difference decides; fields after Parts are ignored, and
// equal versions are not older.
bool IsOlderVersion(const QString &V1, const QString &V2, int Parts)
{
    const QStringList a = V1.split(u'.');
    const QStringList b = V2.split(u'.');
    for (int i = 0; i < Parts; ++i) {
        const qint64 x = i < a.size() ? fieldValue(a[i]) : 0;
        const qint64 y = i < b.size() ? fieldValue(b[i]) : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

QStringList UpdateFileFields(const QString &Text)
{
    QString text;
    text.reserve(Text.size());
    for (const QChar c : Text) {
        // The carriage return becomes the separator and the line feed is dropped with the other
        // control characters, so a CR LF pair separates once and leaves no empty field.
        if (c == u'\r')
            text += u'|';
        else if (c.unicode() >= 0x20)
            text += c;
    }
    return text.split(u'|');
}

bool UpdateCheckDue(const QDate &Today, int UpdateDay, const QDate &LastCheck, QDate *NewLastCheck)
{
    const int weekday = Today.dayOfWeek();
    // Without a valid last check, 8 days are assumed, which makes the check due on any weekday.
    const qint64 days = LastCheck.isValid() ? LastCheck.daysTo(Today) : 8;
    // Goes back to the latest update day, today included, and is set even if no check is due. With
    // today Wednesday (3) and the update day Friday (5), (3 - 5 + 7) % 7 = 5 days back is last
    // Friday.
    if (NewLastCheck)
        *NewLastCheck = Today.addDays(-((weekday - UpdateDay + 7) % 7));
    // After exactly 7 days the check waits for its weekday; from the 8th day on it runs on any
    // day, so a missed update day is made up for.
    return (weekday == UpdateDay && days >= 7) || days > 7;
}

QString TUpdateSettings::BaseUrl() const
{
    QString server = Server.trimmed();
    while (server.endsWith(u'/'))
        server.chop(1);
    return server + UpdateServerPath;
}

void LoadUpdateSettings(const QString &ConfigName, TUpdateSettings &Settings, const QDate &Today)
{
    // Yesterday is the fallback for a missing or unusable entry, so a program without a stored
    // check day does not find a check due right away. Without an ini file the other settings keep
    // the values the caller put in.
    Settings.LastUpdateCheck = Today.addDays(-1);
    if (!QFileInfo::exists(ConfigName))
        return;
    const TMemIniFile ini(ConfigName);
    Settings.CheckUpdates = ini.ReadBool(secUpdates, QStringLiteral("AutoUpdate"), Settings.CheckUpdates);
    Settings.Server = ini.ReadString(secUpdates, QStringLiteral("Server"), Settings.Server);
    Settings.DownloadDir = ini.ReadString(secUpdates, QStringLiteral("DownloadDir"), QString());
    Settings.CleanUpDl = ini.ReadBool(secUpdates, QStringLiteral("DeleteOlderVersion"), true);
    // -1 marks a missing UseHashCheck; only then does the key UseMd5Checksum count, with 2 if that
    // is missing as well.
    Settings.CheckHash = ini.ReadInteger(secUpdates, QStringLiteral("UseHashCheck"), -1);
    if (Settings.CheckHash < 0)
        Settings.CheckHash = ini.ReadInteger(secUpdates, QStringLiteral("UseMd5Checksum"), 2);
    Settings.LastCheckedVersion = ini.ReadString(secUpdates, QStringLiteral("LastCheckedVersion"), QString());
    Settings.UpdateDay = ini.ReadInteger(secUpdates, QStringLiteral("WeekDay"), 0);
    // 0 means that no day has been chosen; TWeeklyUpdateCheck::Start then draws one.
    if (Settings.UpdateDay < 0 || Settings.UpdateDay > 7)
        Settings.UpdateDay = 0;
    // Only the number in front of the first ";" counts.
    const QString lastCheck = ini.ReadString(secUpdates, QStringLiteral("LastCheck"), QString()).section(u';', 0, 0);
    bool ok = false;
    const qint64 day = lastCheck.trimmed().toLongLong(&ok);
    if (ok && day >= 1)
        Settings.LastUpdateCheck = dayZero.addDays(day);

    // The values already in the structure serve as defaults, so a missing key leaves them alone.
    // The password is the exception: it is always replaced by the decoded entry.
    TProxyParams &proxy = Settings.Proxy;
    proxy.UseProxy = ini.ReadBool(secProxy, QStringLiteral("UseProxy"), proxy.UseProxy);
    proxy.Server = ini.ReadString(secProxy, QStringLiteral("Server"), proxy.Server);
    proxy.Port = ini.ReadInteger(secProxy, QStringLiteral("Port"), proxy.Port);
    proxy.Username = ini.ReadString(secProxy, QStringLiteral("Username"), proxy.Username);
    proxy.Password =
        AnsiToString(DecodeSettingsPassword(ini.ReadString(secProxy, QStringLiteral("Password"), QString()).toLatin1()));
}

// Writes the update switch, the server and the proxy. What the checks themselves record is left to
// SaveUpdateInfo, SaveUpdateDay and SaveLastCheck, so saving here does not put back an older check
// day.
IniWriteError SaveUpdateSettings(const QString &ConfigName, const TUpdateSettings &Settings)
{
    return writeConfig(ConfigName, [&](TMemIniFile &ini) {
        ini.WriteBool(secUpdates, QStringLiteral("AutoUpdate"), Settings.CheckUpdates);
        ini.WriteString(secUpdates, QStringLiteral("Server"), Settings.Server);
        const TProxyParams &proxy = Settings.Proxy;
        ini.WriteBool(secProxy, QStringLiteral("UseProxy"), proxy.UseProxy);
        ini.WriteString(secProxy, QStringLiteral("Server"), proxy.Server);
        ini.WriteInteger(secProxy, QStringLiteral("Port"), proxy.Port);
        ini.WriteString(secProxy, QStringLiteral("Username"), proxy.Username);
        // The encoding must stay the counterpart of the decoding in LoadUpdateSettings, including
        // the conversion to ANSI before it.
        ini.WriteString(secProxy, QStringLiteral("Password"),
                        QString::fromLatin1(EncodeSettingsPassword(StringToAnsi(proxy.Password))));
    });
}

IniWriteError SaveUpdateInfo(const QString &ConfigName, const TUpdateSettings &Settings)
{
    return writeConfig(ConfigName, [&](TMemIniFile &ini) {
        ini.WriteString(secUpdates, QStringLiteral("DownloadDir"), Settings.DownloadDir);
        ini.WriteBool(secUpdates, QStringLiteral("DeleteOlderVersion"), Settings.CleanUpDl);
        // A value that was read from UseMd5Checksum is stored under UseHashCheck, which takes
        // precedence from the next load on.
        ini.WriteInteger(secUpdates, QStringLiteral("UseHashCheck"), Settings.CheckHash);
        ini.WriteString(secUpdates, QStringLiteral("LastCheckedVersion"), Settings.LastCheckedVersion);
    });
}

IniWriteError SaveUpdateDay(const QString &ConfigName, int UpdateDay)
{
    return writeConfig(ConfigName, [&](TMemIniFile &ini) { ini.WriteInteger(secUpdates, QStringLiteral("WeekDay"), UpdateDay); });
}

IniWriteError SaveLastCheck(const QString &ConfigName, const QDate &Day)
{
    return writeConfig(ConfigName, [&](TMemIniFile &ini) {
        // The number is what LoadUpdateSettings reads back; the ISO date after the ";" only makes
        // the entry readable.
        ini.WriteString(secUpdates, QStringLiteral("LastCheck"),
                        QStringLiteral("%1 ; %2").arg(dayZero.daysTo(Day)).arg(Day.toString(Qt::ISODate)));
    });
}

TUpdateThread::TUpdateThread(TUpdateRequest Request) : m_request(std::move(Request))
{
    m_result.Version = m_request.Version;
}

// The worker uses the members of this object, so it must have ended before they go. Cancelling
// first keeps the wait short.
TUpdateThread::~TUpdateThread()
{
    Cancel();
    if (m_thread)
        m_thread->wait();
}

void TUpdateThread::Start()
{
    // One object makes one check: a second call does nothing, even after the first has finished.
    if (m_thread)
        return;
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start(QThread::LowPriority);
}

void TUpdateThread::Cancel()
{
    // Only sets the flag. The worker notices it by polling and ends the transfer in its own
    // thread.
    m_cancelled = true;
}

bool TUpdateThread::Finished() const
{
    return m_thread && m_thread->isFinished();
}

bool TUpdateThread::Wait(int Ms)
{
    // A thread that was not started counts as not finished, so a loop around Wait needs Start
    // before it.
    if (!m_thread)
        return false;
    return Ms < 0 ? m_thread->wait() : m_thread->wait(QDeadlineTimer(Ms));
}

TUpdateResult TUpdateThread::Result() const
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

// Body of the worker thread. Each way out goes through finish, which publishes the local result in
// one step under the lock. The failing branches fill in only ErrorMsg and leave Status at its
// initial value.
void TUpdateThread::run()
{
    TUpdateResult result;
    result.Version = m_request.Version;
    const auto finish = [&] {
        // A cancel wins even if the answer has already arrived.
        if (m_cancelled)
            result.Status = TUpdateStatus::usCancel;
        std::lock_guard lock(m_mutex);
        m_result = result;
    };
    const QUrl url(m_request.BaseUrl + m_request.VerName);
    if (m_request.BaseUrl.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        result.ErrorMsg = QStringLiteral("Invalid IP Address");
        return finish();
    }
    // What the server says is only ever shown, but a forged "newer version" would still send the
    // user to a page; only a verified server may say it.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        result.ErrorMsg = QStringLiteral("The update server must be reached over HTTPS (%1)").arg(url.toDisplayString());
        return finish();
    }

    // Created here because a QNetworkAccessManager has to be used in the thread it belongs to.
    QNetworkAccessManager manager;
    const TProxyParams &proxy = m_request.Proxy;
    // Without a proxy of its own the request gets NoProxy explicitly, so a proxy set for the whole
    // application is not picked up.
    if (proxy.UseProxy && !proxy.Server.isEmpty())
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxy.Server, quint16(proxy.Port), proxy.Username,
                                       proxy.Password));
    else
        manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request(url);
    // A redirect from HTTPS to plain HTTP is refused; otherwise it would undo the scheme check
    // above.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The certificate is added to the default ones and does not replace them. If the file is
    // missing, the defaults stand alone.
    if (!m_request.RootCertificate.isEmpty() && QFileInfo::exists(m_request.RootCertificate))
        tls.addCaCertificates(QSslCertificate::fromPath(m_request.RootCertificate, QSsl::Pem));
    request.setSslConfiguration(tls);

    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    bool timedOut = false;
    // Only the first line counts: once it is complete, the rest is not waited for (a server that
    // answers HTTP/1.0 without a length may keep the connection open after its last byte).
    QByteArray body;
    bool haveLine = false;
    QTimer silence;
    silence.setSingleShot(true);
    // Restarted with each arrival of data, so it limits the silence and not the whole transfer.
    // The abort makes the reply finish, which ends the loop; timedOut then selects the right
    // message.
    QObject::connect(&silence, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        silence.start(m_request.TimeoutMs);
        // Never collects more than 64 KiB. A body that reaches this size without a line break is
        // treated as complete, so an endless answer cannot hold the loop.
        body += reply->read(64 * 1024 - body.size());
        haveLine = body.contains('\r') || body.contains('\n') || body.size() >= 64 * 1024;
        if (haveLine)
            loop.quit();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Cancel is called from another thread, but the reply may only be aborted in this one, so the
    // flag is looked at every 20 ms.
    QTimer cancelPoll;
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
        if (m_cancelled)
            reply->abort();
    });
    silence.start(m_request.TimeoutMs);
    cancelPoll.start(20);
    // If the reply has already finished, its signal will not come again and the loop would have
    // nothing to end it.
    if (!reply->isFinished())
        loop.exec();
    silence.stop();
    cancelPoll.stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A short answer without a line break ends with the reply; what is still unread then counts as
    // the line.
    if (!haveLine && reply->error() == QNetworkReply::NoError)
        body += reply->read(64 * 1024 - body.size());
    // The status is 0 if no HTTP answer came at all; that case is left to the network error below.
    // A complete line from an error page is rejected here.
    if (status != 0 && status != 200) {
        result.ErrorMsg = QStringLiteral("HTTP %1 (%2)").arg(status).arg(url.toDisplayString());
    } else if (!haveLine && reply->error() != QNetworkReply::NoError) {
        // Reached only without a complete line: once the line is there, a later connection error
        // no longer matters.
        result.ErrorMsg = timedOut ? QStringLiteral("Read timed out (%1)").arg(url.toDisplayString()) : reply->errorString();
    } else {
        const QString serverVersion = UpdateFileFields(QString::fromUtf8(body)).value(0).trimmed();
        if (IsOlderVersion(m_request.Version, serverVersion, m_request.Level)) {
            result.Status = TUpdateStatus::usAvail;
            result.Version = serverVersion;
        } else {
            result.Status = TUpdateStatus::usNotAvail;
        }
    }
    // The server may still be sending after the first line. The reply is ended and deleted while
    // the manager and the loop it is connected to still exist.
    reply->abort();
    delete reply;
    finish();
}

TUpdateResult RunUpdateCheck(const TUpdateRequest &Request, const std::function<bool()> &KeepWaiting)
{
    TUpdateThread thread(Request);
    thread.Start();
    // Asks KeepWaiting about every 10 ms; an empty function means waiting to the end. After a
    // cancel the loop goes on until the thread has really ended, so the result read below is
    // final.
    while (!thread.Wait(10)) {
        if (KeepWaiting && !KeepWaiting())
            thread.Cancel();
    }
    return thread.Result();
}

QString WeeklyCompareVersion(const QString &ProgramVersion, const QString &LastCheckedVersion)
{
    // A version the user has already dealt with is the one to beat: with program 6.4.12 and last
    // checked 6.5.0, the weekly check stays silent about 6.5.0 but reports 6.6.0. Once the program
    // itself is newer than the remembered version, its own version counts again.
    if (!LastCheckedVersion.isEmpty() && !IsOlderVersion(LastCheckedVersion, ProgramVersion))
        return LastCheckedVersion;
    return ProgramVersion;
}

// ShowFault is true for the manual check, which reports every outcome except a cancel. The weekly
// check passes false and speaks up only if there is an update.
void UpdateCheckDone(const TUpdateResult &Result, bool ShowFault, TUpdateSettings &Settings, const QString &ConfigName,
                     TUpdateHost &Host)
{
    switch (Result.Status) {
    case TUpdateStatus::usAvail: {
        const QString text = QStringLiteral("There is an update available to\r\nKelvane Version %1").arg(Result.Version)
                             + QStringLiteral("\r\nOpen the download page?");
        // Yes, Later (the manual check's No) or, in the weekly check, No: not this version again.
        TModalResult answer = mrCancel;
        if (ShowFault)
            answer = ConfirmDialog(text) ? mrYes : mrCancel;
        else
            answer = ConfirmYesNoDialogAt(DefaultPos, text);
        // Nothing is remembered here, so the next weekly check offers the same version again.
        if (answer == mrCancel)
            break;
        if (answer == mrYes)
            Host.OpenUrl(DownloadPage);
        // Reached by Yes and by the weekly No alike: the version is remembered in memory and on
        // disk, and WeeklyCompareVersion keeps it from being offered again.
        Settings.LastCheckedVersion = Result.Version;
        (void)SaveUpdateInfo(ConfigName, Settings);
        break;
    }
    case TUpdateStatus::usNotAvail:
        if (ShowFault)
            InfoDialog(QStringLiteral("There is no new update available!"));
        break;
    case TUpdateStatus::usNoServer:
        if (ShowFault)
            InfoDialog(QStringLiteral("Update server is not available!") + QStringLiteral("\r\n") + Result.ErrorMsg);
        break;
    case TUpdateStatus::usCancel:
        break;
    }
}

TUpdateRequest MakeUpdateRequest(const TUpdateSettings &Settings, const QString &Version, const QString &ProgramDir)
{
    // Fields not set here, such as the timeout and the compare level, keep the defaults of
    // TUpdateRequest.
    TUpdateRequest request;
    request.BaseUrl = Settings.BaseUrl();
    request.Version = Version;
    request.Proxy = Settings.Proxy;
    request.RootCertificate = JoinPath(ProgramDir, UpdateRootCertificate);
    return request;
}

void CheckForUpdate(TUpdateSettings &Settings, const QString &ConfigName, const QString &ProgramVersion,
                    const QString &ProgramDir, TUpdateHost &Host, const QDate &Today)
{
    // Stored before the check, so a failed or cancelled attempt also counts as this week's check.
    Settings.LastUpdateCheck = Today;
    (void)SaveLastCheck(ConfigName, Today);
    const TUpdateResult result =
        RunUpdateCheck(MakeUpdateRequest(Settings, ProgramVersion, ProgramDir), [&Host] { return Host.KeepWaiting(); });
    UpdateCheckDone(result, true, Settings, ConfigName, Host);
}

bool TWeeklyUpdateCheck::Start(TUpdateSettings &Settings, const QString &ConfigName, const QString &ProgramVersion,
                               const QString &ProgramDir, bool Allowed, const QDate &Today)
{
    if (Settings.UpdateDay == 0) {
        // The upper bound is exclusive, so this draws 1 to 7. The day is stored even if checks are
        // switched off, and it stays the same from then on.
        Settings.UpdateDay = QRandomGenerator::global()->bounded(1, 8);
        (void)SaveUpdateDay(ConfigName, Settings.UpdateDay);
    }
    // A check whose result has not been collected by Poll blocks a new one.
    if (!Settings.CheckUpdates || !Allowed || m_thread)
        return false;
    QDate lastWeekday;
    if (!UpdateCheckDue(Today, Settings.UpdateDay, Settings.LastUpdateCheck, &lastWeekday))
        return false;
    // Stores the regular update day and not today, so a check made up for on a Wednesday does not
    // shift the next one away from Friday.
    Settings.LastUpdateCheck = lastWeekday;
    (void)SaveLastCheck(ConfigName, lastWeekday);
    // Only the address is kept, so the settings must live until Poll has delivered the result.
    m_settings = &Settings;
    m_configName = ConfigName;
    m_thread = std::make_unique<TUpdateThread>(
        MakeUpdateRequest(Settings, WeeklyCompareVersion(ProgramVersion, Settings.LastCheckedVersion), ProgramDir));
    m_thread->Start();
    return true;
}

// True means nothing is left to wait for, including when no check was started; false asks the
// caller to poll again. While the run window is shown, a finished result is held back, so its
// dialog does not appear over a run.
bool TWeeklyUpdateCheck::Poll(TUpdateHost &Host)
{
    if (!m_thread)
        return true;
    if (!m_thread->Finished() || Host.RunWindowShown())
        return false;
    const TUpdateResult result = m_thread->Result();
    // Released before the dialogs: if one of them lets events through and Poll is called again, it
    // finds no thread and does not handle the result twice.
    m_thread.reset();
    UpdateCheckDone(result, false, *m_settings, m_configName, Host);
    return true;
}

} // namespace kv
