#pragma once
// The starter's error mail: its settings (the starter's own TMailData, not the per-task mail
// settings of transfer/MailData) and the mail of an unattended run that counted errors.
#include "transfer/MailData.h"

#include <QString>
#include <QStringList>

namespace kv {
class TmMailer;
}

namespace kv::starter {

struct TMailData {
    QString SMTP;
    QString Username;
    QString Password;
    QString Sender;      // an address, or a display name when it holds no "@"
    QString ReplyTo;
    QString Recipients;  // comma list
    QString Subject;     // empty: the translated "KvStarter error report"
    int Port = 25;
    TSecTransfer SecureMode = stNone;
    bool WriteLog = false;  // the SMTP communication log; never stored
    bool Enabled = false;   // mail after an unattended run with errors
    bool operator==(const TMailData &) const = default;
};

// The mail dialog's defaults: empty texts, port 25, no TLS, nothing enabled.
[[nodiscard]] TMailData MailDefaultValues();

// The address the error mail goes out from: Sender when it holds one, else ReplyTo when that
// does; empty when neither does.
[[nodiscard]] QString SenderAddress(const TMailData &AMailData);
// This account's own address on this machine ("user@host"), offered where no sender is set.
[[nodiscard]] QString OwnMailAddress();

// The translated "KvStarter error report".
[[nodiscard]] QString ErrorReportTitle();
// "1 error", "%u errors".
[[nodiscard]] QString ErrorCountText(int ACount);

// What SendErrorMail needs of the run.
struct TErrorMailRun {
    QStringList LogList;   // the lines of the starter log of this run
    int ErrCount = 0;
    QString ProgVersName;  // "User-Agent"
    QString LogDir;        // folder of the communication log "KvSmtp.log"
};

// Sends the log of the run to the recipients through AMailer, from SenderAddress, or from
// OwnMailAddress when the settings give none (a relay drops mail without a sender). Returns the
// empty text when the mail was delivered, else why not (the run adds it to its log).
[[nodiscard]] QString SendErrorMail(TmMailer &AMailer, const TMailData &AMailData, const TErrorMailRun &ARun);

} // namespace kv::starter
