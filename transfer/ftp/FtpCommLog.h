#pragma once
// The FTP communication log: every command sent, every reply received and the connection's
// status lines, appended to a file while it is switched on.
//   Sent 12.12.2026 21:00:00.123: CWD backup<EOL>
//   Recv 12.12.2026 21:00:00.125: 250 OK.<EOL>
//   Stat 12.12.2026 21:00:00.125: Connected.
// Line breaks inside a text are written as "<EOL>" (CR LF), "<CR>" and "<LF>". The arguments of
// PASS, ACCT, AUTH and ADAT never reach the file ("PASS xxxxxx"); nothing else is masked. The
// file is 8-bit text: the bytes as they went over the wire. Thread-safe.
#include <QByteArray>
#include <QFile>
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
    [[nodiscard]] static QByteArray markLineBreaks(const QByteArray &data);

private:
    void writeLine(const char *kind, const QByteArray &text);

    mutable QMutex m_mutex;
    QString m_fileName;
    QFile m_file;
};

} // namespace kv
