/*
 * Appends time-stamped lines to a log file and flushes after each one. Data goes from write
 * through lineText, which masks and marks it, to writeLine; callers of writeLine skip both steps.
 * Nothing is written until open has succeeded.
 */
#include "transfer/SmtpLog.h"

#include "foundation/ini/IniFileUtils.h"

#include <QDateTime>
#include <QLocale>

namespace kv {

bool SmtpLogFile::open(const QString &fileName)
{
    m_file.close();
    m_file.setFileName(fileName);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    m_file.write("\r\n" + QByteArray(46, '=') + "\r\n");
    m_file.flush();
    return true;
}

QByteArray SmtpLogFile::lineText(Kind kind, const QByteArray &data)
{
    QByteArray text = data;
    if (kind == Kind::Sent) {
        if (text.contains("USER"))
            text = "USER xxxxxx";
        else if (text.contains("PASS"))
            text = "PASS xxxxxx";
    }
    return markLineBreaks(text);
}

QByteArray SmtpLogFile::markLineBreaks(const QByteArray &data)
{
    QByteArray text = data;
    // The pair goes first: "250 OK" with CR LF becomes "250 OK<EOL>", while replacing the single
    // characters first would give "<CR><LF>".
    text.replace("\r\n", "<EOL>");
    text.replace('\r', "<CR>");
    text.replace('\n', "<LF>");
    return text;
}

void SmtpLogFile::write(Kind kind, const QByteArray &data)
{
    writeLine(kind, lineText(kind, data));
}

void SmtpLogFile::writeLine(Kind kind, const QByteArray &text)
{
    if (!m_file.isOpen())
        return;
    // Indexed by Kind, so the order must stay Received, Sent, Status.
    static const char *const words[] = {"Recv ", "Sent ", "Stat "};
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = QLocale().toString(now.date(), QLocale::ShortFormat) + now.time().toString(QStringLiteral(" hh:mm:ss.zzz"));
    m_file.write(words[int(kind)] + StringToAnsi(stamp) + ": " + text + "\r\n");
    m_file.flush();
}

void SmtpLogFile::writeStatus(const QString &text)
{
    write(Kind::Status, StringToAnsi(text));
}

} // namespace kv
