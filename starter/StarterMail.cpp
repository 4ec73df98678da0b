/*
 * Prepares and sends the error mail of an unattended run. SendErrorMail fills the caller's mailer
 * with server data, sender, headers and body, sends it, and turns the outcome into a text that is
 * empty on success. The mailer may carry content from an earlier use, so its headers and body are
 * cleared before they are filled.
 */
#include "starter/StarterMail.h"

#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"
#include "platform/SystemAccount.h"
#include "transfer/Mailer.h"

#include <QSysInfo>

namespace kv::starter {
namespace {

constexpr ResString rsErrorReport{"KvStarter error report"};
constexpr ResString rsOneError{"1 error"};
constexpr ResString rsErrors{"%u errors"};

QString sendErrors(const TmMailer &AMailer)
{
    QStringList texts;
    for (const TSendError &e : AMailer.ErrorList())
        texts << e.ErrMsg;
    // An empty text would mean "delivered" to the caller, so a failure without any message still
    // yields "?".
    return texts.isEmpty() ? QStringLiteral("?") : texts.join(QStringLiteral("; "));
}

} // namespace

TMailData MailDefaultValues()
{
    return TMailData();
}

QString SenderAddress(const TMailData &AMailData)
{
    // The "@" is the whole test. Sender "Backup" with ReplyTo "me@host" gives "me@host".
    if (AMailData.Sender.contains(u'@'))
        return AMailData.Sender;
    return AMailData.ReplyTo.contains(u'@') ? AMailData.ReplyTo : QString();
}

QString OwnMailAddress()
{
    const QString host = QSysInfo::machineHostName();
    return sys::userName() + u'@' + (host.isEmpty() ? QStringLiteral("localhost") : host);
}

QString ErrorCountText(int ACount)
{
    return FormatPlural(QString(), rsOneError, rsErrors, ACount, true);
}

QString ErrorReportTitle()
{
    return rsErrorReport.text();
}

QString SendErrorMail(TmMailer &AMailer, const TMailData &AMailData, const TErrorMailRun &ARun)
{
    AMailer.Subject = AMailData.Subject.isEmpty() ? ErrorReportTitle() : AMailData.Subject;
    AMailer.Recipients = ParseMailAddresses(AMailData.Recipients);
    AMailer.Host = AMailData.SMTP;
    AMailer.Port = AMailData.Port;
    AMailer.UserId = AMailData.Username;
    AMailer.Password = AMailData.Password;
    AMailer.SetSecureTransfer(AMailData.SecureMode);
    AMailer.HeloName = QStringLiteral("Kelvane");
    AMailer.ContentType = ctUtf8;
    // The name is appended directly, so LogDir has to end with a path delimiter.
    AMailer.SetLogname(ARun.LogDir + QStringLiteral("KvSmtp.log"));
    AMailer.SetWriteLogFile(AMailData.WriteLog);
    // A sender without "@" is a display name; the reply-to address then sends.
    const QString address = SenderAddress(AMailData);
    const QString from = address.isEmpty() ? OwnMailAddress() : address;
    // Sender "me@host" gives the name "KvStarter" with that address; Sender "Backup" stays as the
    // name, in front of the reply-to or own address.
    if (AMailData.Sender.contains(u'@') || AMailData.Sender.isEmpty())
        AMailer.From = {QStringLiteral("KvStarter"), from};
    else
        AMailer.From = {AMailData.Sender, from};
    AMailer.ClearExtraHeaders();
    AMailer.AddExtraHeader(QStringLiteral("User-Agent"), ARun.ProgVersName);
    // Reads From back, so it must follow the assignment above.
    AMailer.AddExtraHeader(QStringLiteral("Sender"), AMailer.From.Address);
    AMailer.AddExtraHeader(QStringLiteral("Reply-To"), AMailData.ReplyTo);
    AMailer.ClearBody();
    AMailer.AddToBody(ErrorReportTitle() + QStringLiteral(" - ")
                      + ErrorCountText(ARun.ErrCount) + u':');
    AMailer.AddToBody(QString());
    for (const QString &line : ARun.LogList)
        AMailer.AddToBody(line);
    const bool sent = AMailer.Send();
    // The mailer belongs to the caller, so its log is switched off again whether or not the mail
    // went out.
    AMailer.SetWriteLogFile(false);
    return sent ? QString() : sendErrors(AMailer);
}

} // namespace kv::starter
