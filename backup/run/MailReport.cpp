/*
 * Collects the body of a run's report mail while the run goes on and sends it once the run is
 * over. InitMail starts the body, AddToMail extends it, and SendMail decides whether a mail is
 * due, filters recipients, builds the subject, gathers attachments and hands everything to the one
 * mailer that the object keeps for its lifetime. During the send the mailer calls back into
 * MailStart, MailProgress and MailEnd, which share m_size and m_showProgress to drive the status
 * window. The result goes to the run log and, on failure, into m_failure.
 */
#include "backup/run/MailReport.h"

#include "backup/context/RunTexts.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipWrite.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "transfer/MailService.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <QTemporaryDir>

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsPreparing{"Preparing mail delivery (Mode: %u - SMTP: %s:%u - Security: %s)"};
constexpr ResString rsWithLog{"with attached log"};
constexpr ResString rsZip{"zip"};
constexpr ResString rsNoRecipients{"No recipients specified to receive a mail after backup without errors"};
constexpr ResString rsZipError{"Error creating zip compressed log file as mail attachment (%s)"};
constexpr ResString rsStatusLabel{"Status: "};

// The date follows the default locale, while the time is fixed to 24-hour form with seconds, so
// log-style lines look alike under every locale.
QString dateTimeText(const QDateTime &dt)
{
    return QLocale().toString(dt.date(), QLocale::ShortFormat) + u' ' + dt.time().toString(QStringLiteral("hh:mm:ss"));
}

bool mailQuiet(TInteraction IaMode)
{
    return IaMode == iaQuiet || IaMode == iaQuietError;
}

} // namespace

TMailReport::TMailReport(RunLog &Log, TRunUi &Ui) : m_log(Log), m_ui(Ui), m_mailer(std::make_unique<TmMailer>())
{
    m_mailer->ContentType = ctUtf8;
}

TMailReport::~TMailReport() = default;

void TMailReport::InitMail(TMailMode mm, const QDateTime &dt, const QString &Action, const QString &AText)
{
    // With mmNone an earlier body stays as it is, since no mail will use it.
    if (mm == mmNone)
        return;
    const RunLogSettings &s = m_log.settings();
    // The mailer outlives a single send, so lines left from an earlier report must go before the
    // new heading is added.
    m_mailer->ClearBody();
    QString first = s.ProductName + QStringLiteral(" - 64-bit") + QStringLiteral(" (") + s.ProgramVersion + u')';
    if (!Action.isEmpty())
        first += QStringLiteral(" - ") + Action;
    m_mailer->AddToBody(first);
    m_mailer->AddToBody(QLatin1String(LogStartPrefix) + rsStart.text() + dateTimeText(dt) + QStringLiteral(" - ") + AText);
}

void TMailReport::AddToMail(TMailMode mm, const QString &AText)
{
    if (mm != mmNone)
        m_mailer->AddToBody(AText);
}

QString TMailReport::ExpandSubject(const QString &Template, const QString &Task, const QString &UserName,
                                   const QString &ComputerName, const QDateTime &Start, const QDateTime &End,
                                   const QString &Status)
{
    // An end before the start counts as zero, giving "0:00:00" instead of negative parts.
    const qint64 seconds = std::max<qint64>(0, Start.secsTo(End));
    // Hours are neither padded nor wrapped at a day: 3725 seconds give "1:02:05" and 90000 seconds
    // give "25:00:00".
    const QString duration = QStringLiteral("%1:%2:%3")
                                 .arg(seconds / 3600)
                                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm");
    const std::pair<const char *, QString> values[] = {
        {"%taskname%", QFileInfo(Task).completeBaseName()},
        {"%username%", UserName},
        {"%computername%", ComputerName},
        {"%start%", Start.toString(format)},
        {"%end%", End.toString(format)},
        {"%duration%", duration},
        {"%status%", Status},
        {"%computer%", ComputerName},
    };
    QString subject = Template;
    // Replacement runs in table order on the growing text. The closing percent sign is part of
    // each name, so "%computer%" cannot match inside "%computername%". Unknown placeholders stay
    // in the subject as typed.
    for (const auto &[name, value] : values)
        subject.replace(QLatin1String(name), value, Qt::CaseInsensitive);
    return subject;
}

// Example: "anna, *ben, #carl" gives "anna" for a run without errors and "anna,carl" for one with
// errors.
QString TMailReport::RunRecipients(const QString &Recipients, bool Error, const QString &UserName)
{
    QStringList list;
    for (QString entry : Recipients.split(u',')) {
        // Trimming comes first because the marks are recognised only as the first character of an
        // entry.
        entry = entry.trimmed();
        if (entry.isEmpty() || entry.startsWith(u'*'))
            continue;
        if (entry.startsWith(u'#')) {
            if (!Error)
                continue;
            entry.remove(0, 1);
        }
        entry.replace(QStringLiteral("%username%"), UserName, Qt::CaseInsensitive);
        list << entry;
    }
    return list.join(u',');
}

void TMailReport::MailStart(TWorkMode AWorkMode, qint64 AWorkCountMax)
{
    // The size is kept even while no window shows; MailProgress does the check for that.
    if (AWorkMode == wmWrite)
        m_size = AWorkCountMax;
}

void TMailReport::MailProgress(TWorkMode AWorkMode, qint64 AWorkCount)
{
    // The size test also guards the division below, as m_size is 0 until a write has announced its
    // length.
    if (AWorkMode != wmWrite || !m_showProgress || m_size <= 0)
        return;
    // Halves go to the even percentage (the default rounding mode).
    m_ui.SetStatusProgress(int(std::nearbyint(double(AWorkCount) * 100.0 / double(m_size))));
    m_ui.UpdateView();
}

void TMailReport::MailEnd(TWorkMode AWorkMode)
{
    if (AWorkMode == wmWrite && m_showProgress)
        m_ui.SetStatusProgress(100);
}

void TMailReport::attachFiles(const TMailData &AMailData, bool AttachLog, const QTemporaryDir &Work)
{
    TmMailer &mailer = *m_mailer;
    // Attachments of an earlier send would otherwise go out again with this mail.
    mailer.Attachments.Clear();
    const QString copy = m_log.TempLogName;
    if (AttachLog && !copy.isEmpty() && QFileInfo::exists(copy)) {
        if (AMailData.ZipMode == zmNo) {
            // The part after "|" gives the content type along with the path; the zipped log below
            // uses the same form.
            mailer.Attachments.AttachedFiles << copy + QStringLiteral("|text/plain; charset=utf-8");
        } else {
            // Only the last extension is replaced: "run.2.log" becomes "run.2.zip" in the work
            // folder.
            const QString zipName = QDir(Work.path()).filePath(QFileInfo(copy).completeBaseName() + QStringLiteral(".zip"));
            // Only zmEncrypt passes the task's key; every other zip mode hands over an empty
            // password.
            const QByteArray password = AMailData.ZipMode == zmEncrypt ? AMailData.CryptKey : QByteArray();
            try {
                // Thrown inside the try block so that a work folder that could not be made is
                // logged like any other zip error and the send goes on.
                if (!Work.isValid())
                    throw EZipError(Work.errorString(), 257);
                TZipWrite zip(zipName, QFileInfo(copy).absolutePath(), password, 0, 0);
                zip.SetTempDir(Work.path());
                zip.AddFile(copy, true);
                // A zip archive's directory lists the entries already written, so this has to
                // follow AddFile.
                zip.WriteDirectory();
            } catch (const EZipError &e) {
                m_log.WriteToLog(TLogLevel::Short, QLatin1String(LogErrorPrefix) + SafeFormat(rsZipError, e.Message()));
            } catch (const std::exception &e) {
                m_log.WriteToLog(TLogLevel::Short, QLatin1String(LogErrorPrefix) + SafeFormat(rsZipError, QString::fromLocal8Bit(e.what())));
            }
            if (QFileInfo::exists(zipName))
                mailer.Attachments.AttachedFiles << zipName + QStringLiteral("|zip");
        }
    }
    // The task's own files are added whether or not the log is. Missing files and folders are
    // passed over without a log line.
    for (const QString &file : CommaTextToList(AMailData.Attachments)) {
        if (!file.isEmpty() && QFileInfo(file).isFile())
            mailer.Attachments.AttachedFiles << file;
    }
}

void TMailReport::logSendResult(bool Ok, const TMailData &AMailData, const QString &Recipients, TInteraction IaMode)
{
    if (Ok) {
        m_log.WriteToLog(TLogLevel::Short, QLatin1String(LogStartPrefix) + MailsSentText(Recipients));
    } else {
        const QString heading = MailDeliveryErrorText(AMailData.SMTP, AMailData.Port);
        const QStringList reasons = MailErrorLines(m_mailer->ErrorList());
        // With reasons "a" and "b" the text becomes the heading followed by ": a; b". The log gets
        // the same content split over several lines.
        m_failure = reasons.isEmpty() ? heading : heading + QStringLiteral(": ") + reasons.join(QStringLiteral("; "));
        m_log.WriteToLog(TLogLevel::Short, QLatin1String(LogErrorPrefix) + heading);
        // The reasons at the default level: the heading alone leaves a run nobody watched unexplained.
        for (const QString &line : reasons)
            m_log.WriteToLog(TLogLevel::Short, QStringLiteral("      - ") + line);
        // The box shows only the heading, and only in the two prompting modes; in the others the
        // log and FailureText() carry the failure.
        if (IaMode == iaPrompt || IaMode == iaErrorPrompt)
            m_ui.ShowError(heading);
    }
}

TMailReport::TOutcome TMailReport::SendMail(TMailMode mm, const TMailData &AMailData, const QDateTime &ATime,
                                            const QDateTime &ETime, const QString &ATask, const QString &ASubj,
                                            const QString &AText, const QString &AStat, bool Error,
                                            TInteraction IaMode, const TProgramEnvironment &Environment)
{
    // Cleared before any return, so a report that is not due or has no recipients never shows the
    // failure of an earlier send.
    m_failure.clear();
    // The temporary copy of the log ends here: what follows reaches the log file only.
    m_log.CloseTempCopy();
    if (!(mm == mmAlways || (mm == mmError && Error)))
        return TOutcome::NotDue;

    // The log has its own mode, judged by the same rule as the mail: always, or only after errors.
    const bool attachLog = AMailData.LogMode == mmAlways || (AMailData.LogMode == mmError && Error);
    // The printed mode number is raised by 4 for a run with errors, so the one figure tells both.
    QString preparing = QLatin1String(LogStartPrefix)
                        + SafeFormat(rsPreparing, Error ? int(mm) + 4 : int(mm), AMailData.SMTP, AMailData.Port,
                                     GetSecureModeName(AMailData.SecureMode));
    if (attachLog) {
        preparing += u' ' + rsWithLog.text();
        if (AMailData.ZipMode != zmNo)
            preparing += QStringLiteral(" (") + rsZip.text() + u')';
    }
    m_log.WriteToLog(TLogLevel::Verbose, preparing);

    TmMailer &mailer = *m_mailer;
    const bool showStatus = !mailQuiet(IaMode);
    m_showProgress = showStatus;
    // The handlers capture this object, which owns the mailer and cannot be copied, so the pointer
    // stays valid as long as they do.
    mailer.OnBeginSend = [this](TWorkMode Mode, qint64 Max) { MailStart(Mode, Max); };
    mailer.OnSending = [this](TWorkMode Mode, qint64 Count) { MailProgress(Mode, Count); };
    mailer.OnEndSend = [this](TWorkMode Mode) { MailEnd(Mode); };
    mailer.ContinueOnFailedRecipient = true;

    const QString userName = Environment.UserName;
    const QString recipients = RunRecipients(AMailData.Recipients, Error, userName);
    // Leaving here comes before the status window opens and the work folder is made, so nothing
    // needs undoing.
    if (recipients.isEmpty()) {
        m_log.WriteToLog(TLogLevel::Short, QLatin1String(LogErrorPrefix) + rsNoRecipients.text());
        return TOutcome::NoRecipients;
    }
    if (showStatus) {
        m_ui.ShowStatusWindow(m_log.settings().ProductName, rsSendingMail, false, 0);
        m_ui.UpdateView();
    }

    const QString computer = QSysInfo::machineHostName();
    // "  Status: OK" is reduced to "OK", so a template can put its own wording around %status%.
    QString status = AStat.trimmed();
    if (status.startsWith(rsStatusLabel.text()))
        status = status.mid(rsStatusLabel.text().size()).trimmed();
    mailer.Subject = AMailData.Subject.isEmpty()
                         ? QStringLiteral("Kelvane: ") + ASubj + dateTimeText(ATime)
                         : ExpandSubject(AMailData.Subject, ATask, userName, computer, ATime, ETime, status);
    if (!AText.isEmpty())
        mailer.AddToBody(AText);

    const RunLogSettings &logSettings = m_log.settings();
    mailer.Recipients = ParseMailAddresses(recipients);
    mailer.CCList.clear();
    mailer.BCCList.clear();
    SetMailerConnection(mailer, AMailData, MailProgramText(logSettings.ProductName, logSettings.ProgramVersion, 3));
    mailer.Priority = Error ? mpHigh : mpNormal;
    mailer.AcceptUnverifiedCertificate = Environment.ProgramSettings.OtherSettings.SMTPUnverified;
    mailer.SetLogname(logSettings.LogDir + QStringLiteral("KvSmtp.log"));
    mailer.SetWriteLogFile(Environment.ProgramSettings.OtherSettings.SMTPLog);

    // A private folder for what this send writes: the zipped log and the measured message.
    // (QTemporaryDir makes it with mode 0700 and a unique name.)
    QString tempBase = logSettings.TempDir.isEmpty() ? QDir::tempPath() : logSettings.TempDir;
    // A configured folder that does not exist is replaced by the system's temporary folder.
    if (!QDir(tempBase).exists())
        tempBase = QDir::tempPath();
    // The folder is deleted when this local object goes out of scope, so it has to live until
    // Send() has returned.
    QTemporaryDir work(QDir(tempBase).filePath(QStringLiteral("KvMail-XXXXXX")));
    // The mailer gets an empty path when the folder could not be made; a plain log can still be
    // attached then, as it needs no work folder.
    mailer.TempDir = work.isValid() ? work.path() : QString();

    attachFiles(AMailData, attachLog, work);

    const bool sent = mailer.Send();
    if (showStatus)
        m_ui.CloseStatusWindow();
    // An error noted by the mailer makes the outcome Failed even if Send() returned true. Warnings
    // are logged below and do not change the outcome.
    const bool ok = sent && mailer.ErrorList().isEmpty();
    for (const QString &warning : mailer.Warnings())
        m_log.WriteToLog(TLogLevel::Warning, QLatin1String(LogErrorPrefix) + warning);
    logSendResult(ok, AMailData, recipients, IaMode);
    mailer.SetWriteLogFile(false);
    // The mailer lives on after the work folder is gone, so it must not keep that path.
    mailer.TempDir.clear();
    return ok ? TOutcome::Sent : TOutcome::Failed;
}

} // namespace kv
