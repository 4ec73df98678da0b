#pragma once
// What the test mail of the mail settings and the mail report of the runs share: the sender
// rule, the texts of a delivery's result, the settings check, and the test mail itself (the
// dialog shows its result).
#include "transfer/MailData.h"
#include "transfer/Mailer.h"

#include <QString>
#include <QStringList>

namespace kv {

// "Error during mail delivery (SMTP: %s:%u)" with host and port.
[[nodiscard]] QString MailDeliveryErrorText(const QString &Host, int Port);
// One line per entry of the error list: "Could not deliver mail to %s!" for a refused
// recipient, else the entry's text.
[[nodiscard]] QStringList MailErrorLines(const TSendErrors &Errors);
// "Mail notifications were sent to: %s".
[[nodiscard]] QString MailsSentText(const QString &Recipients);
// The program title with bitness and Parts version components: "Kelvane - 64-bit (6.0.0)".
[[nodiscard]] QString MailProgramText(const QString &ProductName, const QString &Version, int Parts);

// Sender of the mail: a Sender text without "@" is the display name and ReplyTo the address;
// otherwise "Kelvane" and the Sender address.
[[nodiscard]] TMailAddress MailSenderOf(const TMailData &AMailData);
// Fills the sender, the extra headers "User-Agent", "Sender" and "Reply-To", host, port,
// credentials and TLS mode; the HELO name is this machine's host name.
void SetMailerConnection(TmMailer &AMailer, const TMailData &AMailData, const QString &UserAgent);

// The first failing rule of the mail settings, in the dialog's order; empty when they pass. A
// user name is needed only with a password (a relay that takes mail without login needs none).
[[nodiscard]] QString CheckMailSettings(const TMailData &AMailData);

struct TMailTestResult {
    bool Ok = false;
    QString Text;   // the text of the result window
};

// The test mail with the values of AMailData: every address of the recipient list whatever its
// mark, no attachments, the communication log LogDir + "KvSmtp.log" written. The mailer's own
// settings (content type, AcceptUnverifiedCertificate) stay as its owner set them. Never throws.
TMailTestResult SendTestMail(TmMailer &AMailer, const TMailData &AMailData, const QString &LogDir,
                             const QString &ProductName, const QString &Version);

} // namespace kv
