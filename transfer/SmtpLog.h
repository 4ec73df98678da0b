#pragma once
// The SMTP communication log ("KvSmtp.log"): one line per piece of data received or sent and
// per status, each with its kind word and a time stamp:
//   "Recv 12/12/26 21:05:03.117: 250 OK<EOL>"
//   "Sent ...", "Stat ..." (an error status starts with "*** ")
// Line breaks inside the data are written as "<EOL>" (CR LF), "<CR>" and "<LF>"; lines end with
// CR LF; text is written in Windows-1252. Sent data holding "USER" or "PASS" are masked; the
// SMTP client masks AUTH credentials itself.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace kv {

class SmtpLogFile {
public:
    enum class Kind { Received, Sent, Status };

    // Opens fileName for appending (creating it) and writes an empty line and a line of 46 "=".
    // False when it cannot be opened; the log then stays off.
    bool open(const QString &fileName);
    void close() { m_file.close(); }
    bool isOpen() const { return m_file.isOpen(); }
    void write(Kind kind, const QByteArray &data);
    void writeStatus(const QString &text);
    // One line of a text already masked and marked (the FTP log masks by its own rule).
    void writeLine(Kind kind, const QByteArray &text);

    // The text of one log line without its stamp and line end (exposed for tests).
    static QByteArray lineText(Kind kind, const QByteArray &data);
    // Data with its line breaks written as "<EOL>", "<CR>" and "<LF>".
    static QByteArray markLineBreaks(const QByteArray &data);

private:
    QFile m_file;
};

} // namespace kv
