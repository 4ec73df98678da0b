#include "transfer/ftp/FtpReply.h"

#include <QRegularExpression>

namespace kv {

namespace {

// "ddd" followed by ' ' or '-' or the end of the line; the code or -1.
int leadingCode(const QString &line, QChar &separator)
{
    if (line.size() < 3)
        return -1;
    for (int i = 0; i < 3; ++i) {
        if (!line.at(i).isDigit() || line.at(i).unicode() > '9')
            return -1;
    }
    separator = line.size() > 3 ? line.at(3) : QChar(u' ');
    if (separator != u' ' && separator != u'-')
        return -1;
    return line.left(3).toInt();
}

} // namespace

QString FtpReply::summary() const
{
    const QString text = firstLine();
    return text.isEmpty() ? QString::number(code) : QString::number(code) + u' ' + text;
}

FtpReplyAssembler::Status FtpReplyAssembler::addLine(const QString &line)
{
    QChar separator;
    const int code = leadingCode(line, separator);
    if (!m_multiLine) {
        if (code < 0)
            return Status::Malformed;
        m_reply.code = code;
        m_reply.lines.append(line.mid(4));
        if (separator == u'-') {
            m_multiLine = true;
            return Status::NeedMore;
        }
        return Status::Complete;
    }
    if (code == m_reply.code && separator == u' ') {
        m_reply.lines.append(line.mid(4));
        m_multiLine = false;
        return Status::Complete;
    }
    m_reply.lines.append(line);
    return Status::NeedMore;
}

FtpReply FtpReplyAssembler::take()
{
    FtpReply reply = std::move(m_reply);
    m_reply = FtpReply();
    m_multiLine = false;
    return reply;
}

std::optional<QString> quotedPathOf(const QString &text)
{
    const qsizetype start = text.indexOf(u'"');
    if (start < 0)
        return std::nullopt;
    QString path;
    for (qsizetype i = start + 1; i < text.size(); ++i) {
        if (text.at(i) != u'"') {
            path += text.at(i);
            continue;
        }
        if (i + 1 < text.size() && text.at(i + 1) == u'"') {
            path += u'"';
            ++i;
            continue;
        }
        return path;
    }
    return path;  // an unterminated quote: the rest of the line
}

std::optional<PassiveAddress> parsePasvReply(const QString &text)
{
    static const QRegularExpression numbers(
        QStringLiteral("(\\d{1,3}),\\s*(\\d{1,3}),\\s*(\\d{1,3}),\\s*(\\d{1,3}),\\s*(\\d{1,3}),\\s*(\\d{1,3})"));
    const QRegularExpressionMatch m = numbers.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = m.captured(i + 1).toInt();
        if (v[i] > 255)
            return std::nullopt;
    }
    PassiveAddress address;
    address.host = QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
    address.port = quint16(v[4] * 256 + v[5]);
    return address;
}

std::optional<PassiveAddress> parseEpsvReply(const QString &text)
{
    const qsizetype open = text.indexOf(u'(');
    const qsizetype close = text.indexOf(u')', open + 1);
    if (open < 0 || close < open + 5)
        return std::nullopt;
    const QString inner = text.mid(open + 1, close - open - 1);
    const QChar d = inner.at(0);
    const QStringList parts = inner.split(d);
    // "|||port|" splits into "", "", "", "port", "".
    if (parts.size() != 5)
        return std::nullopt;
    bool ok = false;
    const uint port = parts.at(3).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    PassiveAddress address;
    address.port = quint16(port);
    return address;
}

} // namespace kv
