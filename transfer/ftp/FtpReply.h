#pragma once
// FTP control-connection replies: assembling a reply from its lines (single- and multi-line
// forms), and reading the values some replies carry (the quoted path of 257, the address of
// 227 and the port of 229).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

struct FtpReply {
    int code = 0;
    // The text of every line, the code and its separator removed from the first and the last
    // line; the inner lines of a multi-line reply as the server sent them.
    QStringList lines;

    [[nodiscard]] QString firstLine() const { return lines.isEmpty() ? QString() : lines.first(); }
    // "code text" of the first line (the code alone when there is no text).
    [[nodiscard]] QString summary() const;
    [[nodiscard]] bool positivePreliminary() const { return code >= 100 && code < 200; }
    [[nodiscard]] bool positive() const { return code >= 200 && code < 400; }
    [[nodiscard]] bool transientFailure() const { return code >= 400 && code < 500; }
    [[nodiscard]] bool permanentFailure() const { return code >= 500; }
};

// Collects the lines of one reply. A reply is "ddd text", or "ddd-text", any lines, and a last
// line "ddd text" with the same code. Lines come without their CR LF.
class FtpReplyAssembler
{
public:
    enum class Status { NeedMore, Complete, Malformed };
    // Adds one line; Complete when it ended the reply (take it with take()).
    Status addLine(const QString &line);
    [[nodiscard]] FtpReply take();

private:
    FtpReply m_reply;
    bool m_multiLine = false;
};

// Whether a reply with Code can answer a command with Verb (case ignored), after RFC 959 (5.4)
// and the extensions this client sends: every error code (4xx, 5xx) can, of the others only
// those of the command's sequence. AfterData: the reply that ends a transfer, after its 1xx one.
// A verb not in the table takes any code.
[[nodiscard]] bool replyAnswers(const QString &verb, int code, bool afterData = false);

// The path of a reply such as 257 "/a ""b""" created: the text in the first pair of double
// quotes with doubled quotes made single; nullopt when the text has no quote.
[[nodiscard]] std::optional<QString> quotedPathOf(const QString &text);

struct PassiveAddress {
    QString host;   // empty for EPSV: the control connection's peer
    quint16 port = 0;
};
// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"; nullopt when the six numbers are not there.
[[nodiscard]] std::optional<PassiveAddress> parsePasvReply(const QString &text);
// "229 Entering Extended Passive Mode (|||port|)"; any delimiter character is accepted.
[[nodiscard]] std::optional<PassiveAddress> parseEpsvReply(const QString &text);

} // namespace kv
