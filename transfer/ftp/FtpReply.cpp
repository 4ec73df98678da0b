/*
 * Turns the text of control-connection replies into codes and values. The assembler takes one line
 * per call and keeps the unfinished reply in between; a complete reply has to be taken before the
 * next one's first line is added, or the lines of both run together. The other functions keep no
 * state: one checks a code against the command it answers, the rest read a path or a data address
 * out of the reply's text.
 */
#include "transfer/ftp/FtpReply.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace kv {

namespace {

// "ddd" followed by ' ' or '-' or the end of the line; the code or -1.
int leadingCode(const QString &line, QChar &separator)
{
    if (line.size() < 3)
        return -1;
    for (int i = 0; i < 3; ++i) {
        // isDigit also accepts the digits of other scripts, which lie above '9' in Unicode; the
        // second test keeps the ASCII ones only.
        if (!line.at(i).isDigit() || line.at(i).unicode() > '9')
            return -1;
    }
    // A bare "226" is read as if a space followed, so it can end a reply.
    separator = line.size() > 3 ? line.at(3) : QChar(u' ');
    if (separator != u' ' && separator != u'-')
        return -1;
    return line.left(3).toInt();
}

struct VerbReplies {
    const char *verb;
    std::array<int, 4> codes;  // unused places 0
};

// The positive codes each command can get. Transfers: the first reply; 226 and 250 end them.
const VerbReplies verbReplies[] = {
    {"CWD", {200, 250, 257}},  {"CDUP", {200, 250, 257}}, {"XCUP", {200, 250, 257}}, {"PWD", {257}},
    {"MKD", {200, 250, 257}},  {"RMD", {200, 250}},       {"DELE", {200, 250}},      {"RNFR", {350}},
    {"RNTO", {200, 250}},      {"MDTM", {200, 213, 250}}, {"MFMT", {200, 213, 250}}, {"SIZE", {213}},
    {"NOOP", {200}},           {"TYPE", {200}},           {"PASV", {227}},           {"EPSV", {229}},
    {"PORT", {200}},           {"EPRT", {200}},           {"FEAT", {211}},           {"PBSZ", {200}},
    {"PROT", {200}},           {"STAT", {211, 212, 213}}, {"QUIT", {221}},           {"USER", {230, 232, 331, 332}},
    {"PASS", {202, 230, 332}}, {"ACCT", {202, 230}},
    {"LIST", {125, 150}},      {"MLSD", {125, 150}},      {"NLST", {125, 150}},      {"RETR", {110, 125, 150}},
    {"STOR", {110, 125, 150}}, {"APPE", {125, 150}},
};

} // namespace

bool replyAnswers(const QString &verb, int code, bool afterData)
{
    if (code < 100)
        return false;
    // Errors pass before the table is searched, so its rows list no 4xx or 5xx codes.
    if (code >= 400 && code < 600)
        return true;
    if (afterData)
        return code == 226 || code == 250;
    for (const VerbReplies &entry : verbReplies) {
        if (verb.compare(QLatin1String(entry.verb), Qt::CaseInsensitive) != 0)
            continue;
        // The 0 of an unused place cannot match, as codes below 100 were turned away above.
        return std::find(entry.codes.begin(), entry.codes.end(), code) != entry.codes.end();
    }
    return true;
}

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
        // For a line that is just the code, mid(4) starts past the end and gives an empty text.
        m_reply.lines.append(line.mid(4));
        if (separator == u'-') {
            m_multiLine = true;
            return Status::NeedMore;
        }
        return Status::Complete;
    }
    // Only the same code with a space closes the reply: after "211-Features", both "211-x" and
    // "213 x" are kept whole as inner lines.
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
    // A moved-from reply still has its code, so a fresh one is put in its place.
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
        // Two quotes in a row stand for one, and the second is skipped; a lone quote ends the
        // path.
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
        // Three digits can hold up to 999, which fits neither an address byte nor half a port.
        if (v[i] > 255)
            return std::nullopt;
    }
    PassiveAddress address;
    address.host = QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
    // The high byte comes first: 195,80 gives 195 * 256 + 80 = 50000.
    address.port = quint16(v[4] * 256 + v[5]);
    return address;
}

std::optional<PassiveAddress> parseEpsvReply(const QString &text)
{
    const qsizetype open = text.indexOf(u'(');
    const qsizetype close = text.indexOf(u')', open + 1);
    // Also refuses a missing ")", where close is -1, and makes sure inner has a first character to
    // read as the delimiter.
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
