#include "transfer/ftp/FtpCommLog.h"

#include <QDateTime>
#include <QLocale>

namespace kv {

void FtpCommLog::setFileName(const QString &fileName)
{
    QMutexLocker lock(&m_mutex);
    m_fileName = fileName;
}

QString FtpCommLog::fileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileName;
}

bool FtpCommLog::setActive(bool on)
{
    QMutexLocker lock(&m_mutex);
    if (!on) {
        m_file.close();
        return true;
    }
    if (m_file.isOpen())
        return true;
    if (m_fileName.isEmpty())
        return false;
    m_file.setFileName(m_fileName);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    m_file.write("\r\n" + QByteArray(46, '=') + "\r\n");
    m_file.flush();
    return true;
}

bool FtpCommLog::isActive() const
{
    QMutexLocker lock(&m_mutex);
    return m_file.isOpen();
}

QByteArray FtpCommLog::markLineBreaks(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + 8);
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data.at(i);
        if (c == '\r' && i + 1 < data.size() && data.at(i + 1) == '\n') {
            out += "<EOL>";
            ++i;
        } else if (c == '\r') {
            out += "<CR>";
        } else if (c == '\n') {
            out += "<LF>";
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray FtpCommLog::maskedCommand(const QByteArray &data)
{
    static const char *const secret[] = {"PASS", "ACCT", "AUTH", "ADAT"};
    const qsizetype space = data.indexOf(' ');
    const QByteArray verb = (space < 0 ? data.trimmed() : data.left(space)).toUpper();
    for (const char *s : secret) {
        if (verb == s)
            return verb + " xxxxxx";
    }
    return markLineBreaks(data);
}

void FtpCommLog::sent(const QByteArray &data)
{
    writeLine("Sent", maskedCommand(data));
}

void FtpCommLog::received(const QByteArray &data)
{
    writeLine("Recv", markLineBreaks(data));
}

void FtpCommLog::status(const QString &text)
{
    writeLine("Stat", text.toLocal8Bit());
}

void FtpCommLog::error(const QString &text)
{
    status(QStringLiteral("*** ") + text);
}

void FtpCommLog::writeLine(const char *kind, const QByteArray &text)
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = QLocale::system().toString(now.date(), QLocale::ShortFormat) + u' '
                          + now.time().toString(QStringLiteral("hh:mm:ss.zzz"));
    m_file.write(QByteArray(kind) + ' ' + stamp.toLocal8Bit() + ": " + text + "\r\n");
    m_file.flush();
}

} // namespace kv
