/*
 * Every read or write of the file name and the log file runs under m_mutex, so lines from two
 * threads do not mix.
 */
#include "transfer/ftp/FtpCommLog.h"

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
    // An open log stays on the file it was opened with; a name set meanwhile counts only after
    // switching off and on again.
    if (m_file.isOpen())
        return true;
    return !m_fileName.isEmpty() && m_file.open(m_fileName);
}

bool FtpCommLog::isActive() const
{
    QMutexLocker lock(&m_mutex);
    return m_file.isOpen();
}

QByteArray FtpCommLog::maskedCommand(const QByteArray &data)
{
    static const char *const secret[] = {"PASS", "ACCT", "AUTH", "ADAT"};
    const qsizetype space = data.indexOf(' ');
    // A verb without arguments is trimmed, so "pass\r\n" is found as well; "pass abc" comes out as
    // "PASS xxxxxx".
    const QByteArray verb = (space < 0 ? data.trimmed() : data.left(space)).toUpper();
    for (const char *s : secret) {
        if (verb == s)
            return verb + " xxxxxx";
    }
    return SmtpLogFile::markLineBreaks(data);
}

void FtpCommLog::sent(const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    m_file.writeLine(SmtpLogFile::Kind::Sent, maskedCommand(data));
}

void FtpCommLog::received(const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    m_file.writeLine(SmtpLogFile::Kind::Received, SmtpLogFile::markLineBreaks(data));
}

void FtpCommLog::status(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_file.writeStatus(text);
}

// Takes no lock itself: status() locks m_mutex, which is not recursive, so locking here too would
// deadlock.
void FtpCommLog::error(const QString &text)
{
    status(QStringLiteral("*** ") + text);
}

} // namespace kv
