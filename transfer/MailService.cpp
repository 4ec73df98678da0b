/*
 * Applies the saved mail settings to a TmMailer, words the result of a delivery and runs the test
 * mail. CheckMailSettings looks at the settings alone and is not called by SendTestMail, so a
 * caller that wants the check makes it first. SendTestMail fills the content, lets
 * SetMailerConnection set server, sender and headers, then sends and turns the mailer's error list
 * or warnings into one text. The mailer belongs to the caller and keeps the values set here after
 * the call.
 */
#include "transfer/MailService.h"

#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"

#include <QDateTime>
#include <QLocale>
#include <QSysInfo>

namespace kv {

namespace {

constexpr ResString rsMailError{"Error during mail delivery (SMTP: %s:%u)"};
constexpr ResString rsNoDelivery{"Could not deliver mail to %s!"};
constexpr ResString rsMailsSent{"Mail notifications were sent to: %s"};
constexpr ResString rsTestSubject{"Mail delivery test on "};
constexpr ResString rsTestBody{"This is a test mail from "};
constexpr ResString rsNoServer{"Please specify an SMTP server!"};
constexpr ResString rsNoUser{"Please specify a user name!"};
constexpr ResString rsNoRecipient{"Please specify at least one recipient!"};
constexpr ResString rsNoReplyAddress{"Please specify a valid reply address!"};

QString versionParts(const QString &Version, int Parts)
{
    return Version.split(u'.').mid(0, Parts).join(u'.');
}

} // namespace

QString MailDeliveryErrorText(const QString &Host, int Port)
{
    return SafeFormat(rsMailError, Host, Port);
}

QStringList MailErrorLines(const TSendErrors &Errors)
{
    QStringList lines;
    // For a refused recipient ErrMsg holds just the address, so it needs a sentence around it; the
    // other kinds carry a full text.
    for (const TSendError &e : Errors)
        lines << (e.ErrType == seFailedRecipient ? SafeFormat(rsNoDelivery, e.ErrMsg) : e.ErrMsg);
    return lines;
}

QString MailsSentText(const QString &Recipients)
{
    return SafeFormat(rsMailsSent, Recipients);
}

QString MailProgramText(const QString &ProductName, const QString &Version, int Parts)
{
    return ProductName + BitnessText() + QStringLiteral(" (") + versionParts(Version, Parts) + u')';
}

TMailAddress MailSenderOf(const TMailData &AMailData)
{
    // A Sender "Backup" is sent as the name Backup with the ReplyTo address. In the other case
    // ReplyTo does not enter the From line and appears only in the Reply-To header.
    if (!AMailData.Sender.contains(u'@'))
        return {AMailData.Sender, AMailData.ReplyTo};
    return {QStringLiteral("Kelvane"), AMailData.Sender};
}

void SetMailerConnection(TmMailer &AMailer, const TMailData &AMailData, const QString &UserAgent)
{
    AMailer.Host = AMailData.SMTP;
    AMailer.Port = AMailData.Port;
    AMailer.UserId = AMailData.Username;
    AMailer.Password = AMailData.Password;
    AMailer.SetSecureTransfer(AMailData.SecureMode);
    // The greeting names this machine: servers may refuse a name that is no host name.
    AMailer.HeloName = QSysInfo::machineHostName().isEmpty() ? QStringLiteral("localhost") : QSysInfo::machineHostName();
    AMailer.From = MailSenderOf(AMailData);
    // Headers a caller added before this call are lost; add further ones after it.
    AMailer.ClearExtraHeaders();
    AMailer.AddExtraHeader(QStringLiteral("User-Agent"), UserAgent);
    // Reads From, so it must follow the assignment above.
    AMailer.AddExtraHeader(QStringLiteral("Sender"), AMailer.From.Address);
    // An empty ReplyTo adds no header, because AddExtraHeader does not store empty contents.
    AMailer.AddExtraHeader(QStringLiteral("Reply-To"), AMailData.ReplyTo);
}

QString CheckMailSettings(const TMailData &AMailData)
{
    if (AMailData.SMTP.trimmed().isEmpty())
        return rsNoServer;
    // A relay without login takes neither: the mailer logs in only with both.
    if (AMailData.Username.trimmed().isEmpty() && !AMailData.Password.isEmpty())
        return rsNoUser;
    // A list such as " , " is not empty but names nobody, so the entries are tested one by one.
    bool recipient = false;
    for (const QString &entry : AMailData.Recipients.split(u','))
        recipient = recipient || !entry.trimmed().isEmpty();
    if (!recipient)
        return rsNoRecipient;
    // MailSenderOf takes the From address from one of these two fields, so one of them must hold
    // an "@".
    if (!AMailData.Sender.contains(u'@') && !AMailData.ReplyTo.contains(u'@'))
        return rsNoReplyAddress;
    return {};
}

TMailTestResult SendTestMail(TmMailer &AMailer, const TMailData &AMailData, const QString &LogDir,
                             const QString &ProductName, const QString &Version)
{
    // The mailer may have been used before: body, copy lists and attachments are emptied so that
    // nothing of an earlier mail goes out with the test.
    AMailer.ClearBody();
    const QDateTime now = QDateTime::currentDateTime();
    AMailer.Subject = QStringLiteral("Kelvane: ") + rsTestSubject.text() + QLocale().toString(now, QLocale::ShortFormat);
    AMailer.AddToBody(rsTestBody.text() + ProductName + QStringLiteral(" (") + Version + u')');
    // The test goes to every address of the list, whatever its mark.
    QStringList addresses;
    for (QString entry : AMailData.Recipients.split(u',')) {
        // Trimmed first, so that a mark after a blank, as in "a, #b", is still found at the start.
        entry = entry.trimmed();
        if (entry.startsWith(u'#') || entry.startsWith(u'*'))
            entry.remove(0, 1);
        if (!entry.isEmpty())
            addresses << entry;
    }
    const QString recipients = addresses.join(u',');
    AMailer.Recipients = ParseMailAddresses(recipients);
    AMailer.CCList.clear();
    AMailer.BCCList.clear();
    AMailer.Attachments.Clear();
    SetMailerConnection(AMailer, AMailData, MailProgramText(ProductName, Version, 3));
    // The name is appended directly, so LogDir must end with a separator.
    AMailer.SetLogname(LogDir + QStringLiteral("KvSmtp.log"));
    AMailer.SetWriteLogFile(true);
    const bool sent = AMailer.Send();
    // Closes the log, so the file is open only for this one delivery.
    AMailer.SetWriteLogFile(false);

    TMailTestResult result;
    // One refused recipient is enough for the error text, even if the server took the mail for the
    // others.
    result.Ok = sent && AMailer.ErrorList().isEmpty();
    if (result.Ok) {
        // Puts the addresses on a line of their own below the sentence.
        result.Text = MailsSentText(recipients).replace(QStringLiteral(": "), QStringLiteral(":\r\n"));
        for (const QString &warning : AMailer.Warnings())
            result.Text += QStringLiteral("\r\n\r\n") + warning;
        return result;
    }
    result.Text = MailDeliveryErrorText(AMailData.SMTP, AMailData.Port);
    for (const QString &line : MailErrorLines(AMailer.ErrorList()))
        result.Text += QStringLiteral("\r\n - ") + line;
    return result;
}

} // namespace kv
