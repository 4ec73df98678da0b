#pragma once
// The FTP communication log: every command sent, every reply received and the connection's
// status lines, appended to a file while it is switched on, in the form of the suite's SMTP log
// (SmtpLogFile):
//   Sent 12/12/26 21:00:00.123: CWD backup<EOL>
//   Recv 12/12/26 21:00:00.125: 250 OK.<EOL>
//   Stat 12/12/26 21:00:00.125: Connected.
// Only the arguments of PASS, ACCT, AUTH and ADAT are masked ("PASS xxxxxx"): a file or user
// name that happens to contain "USER" or "PASS" is logged as it is. Thread-safe: the GUI thread
// and a transfer thread may write in turn.
#include "transfer/SmtpLog.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

namespace kv {

class FtpCommLog
{
public:
    void setFileName(const QString &fileName);
    [[nodiscard]] QString fileName() const;
    // Opens the file for appending (creating it) and writes an empty line and a line of "=";
    // false when it cannot be opened. Switching off closes it.
    bool setActive(bool on);
    [[nodiscard]] bool isActive() const;

    void sent(const QByteArray &data);
    void received(const QByteArray &data);
    void status(const QString &text);
    // A status line "*** " + text.
    void error(const QString &text);

    // The form a sent command takes in the log (masking applied, breaks marked).
    [[nodiscard]] static QByteArray maskedCommand(const QByteArray &data);

private:
    mutable QMutex m_mutex;
    QString m_fileName;
    SmtpLogFile m_file;
};

} // namespace kv
