/*
 * Turns a message description into the bytes of a mail. writeMessage puts out the header lines,
 * chooses between a single part, alternatives and a mixed container with attachments, and hands
 * the parts to Writer. Writer streams them to the device and picks the transfer encoding of a text
 * by examining its content with isSevenBitText. The first failure stops the writing, so after a
 * false result the device may hold a partial message. The encoding functions for text, headers and
 * addresses keep no state between calls.
 */
#include "transfer/MimeMessage.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

namespace kv::mime {

namespace {

constexpr qsizetype MaxLine = 998;
constexpr qsizetype QpLine = 76;
// Bytes per base64 line (76 characters) and per read of a file being encoded.
constexpr qsizetype Base64LineBytes = 57;
// A multiple of 57, so that a full chunk ends on a full line and no "=" padding lands in the
// middle of the file: 57 bytes are 19 groups of 3, which become 76 characters.
constexpr qsizetype Base64Chunk = Base64LineBytes * 1024;

const char Crlf[] = "\r\n";

// Tab, CR and LF count as not printable, so a value with a line break that goes through headerText
// is encoded and cannot begin a header line of its own. Empty text passes.
bool isPrintableAscii(const QByteArray &text)
{
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E)
            return false;
    }
    return true;
}

char hexDigit(int value)
{
    return "0123456789ABCDEF"[value & 0x0F];
}

// "name" as a quoted string when it holds characters that an atom may not.
QByteArray quotedIfNeeded(const QByteArray &name)
{
    static const QByteArray specials = QByteArrayLiteral("()<>[]:;@\\,.\"");
    bool plain = true;
    for (const char c : name)
        plain = plain && !specials.contains(c);
    if (plain)
        return name;
    // Within the quotes only the quote and the backslash need a backslash before them; the comma
    // in Doe, J. is covered by the quotes themselves.
    QByteArray quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The parameter "key" of a MIME header for a file name: quoted when ASCII, else RFC 2231.
QByteArray fileNameParameter(const char *key, const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    if (isPrintableAscii(utf8) && !utf8.contains('"') && !utf8.contains('\\'))
        return QByteArray(key) + "=\"" + utf8 + '"';
    // ASCII names with a quote or a backslash come here too, which avoids escapes inside a quoted
    // string. The name ü.txt gives filename*=UTF-8''%C3%BC.txt.
    return QByteArray(key) + "*=UTF-8''" + utf8.toPercentEncoding();
}

QByteArray newBoundary()
{
    // Neither base64 nor quoted-printable output can hold "=_"; text parts are checked below.
    return "=_kv_" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
           + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

// Carries the device and the error text through the nested parts. Both are borrowed and must
// outlive the writer; the error pointer may be null. The methods return false on failure, so calls
// chained with && write nothing more after the first one that fails.
class Writer {
public:
    Writer(QIODevice &device, QString *error) : m_device(device), m_error(error) {}

    bool put(const QByteArray &data)
    {
        if (m_device.write(data) == data.size())
            return true;
        return fail(QStringLiteral("Writing the message failed: %1").arg(m_device.errorString()));
    }
    bool line(const QByteArray &text) { return put(text + Crlf); }
    bool fail(const QString &text)
    {
        if (m_error)
            *m_error = text;
        return false;
    }

    // The blank line from put(Crlf) ends the part's headers and must follow both of them. Text
    // that contains the boundary prefix is encoded even when it is 7-bit: its "=" becomes "=3D",
    // so no line of it can look like a delimiter.
    bool textPart(const Part &part)
    {
        if (isSevenBitText(part.text) && !part.text.contains("=_kv_"))
            return line("Content-Type: " + part.contentType) && line("Content-Transfer-Encoding: 7bit") && put(Crlf)
                   && put(part.text);
        return line("Content-Type: " + part.contentType) && line("Content-Transfer-Encoding: quoted-printable")
               && put(Crlf) && put(quotedPrintable(part.text));
    }

    bool attachment(const Part &part)
    {
        QFile file(part.fileName);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot read the attachment \"%1\": %2").arg(part.fileName, file.errorString()));
        const QString name = QFileInfo(part.fileName).fileName();
        QByteArray type = part.contentType;
        const QByteArray nameParameter = isPrintableAscii(name.toUtf8()) ? fileNameParameter("name", name)
                                                                          : "name=\"" + headerText(name) + '"';
        type += ";\r\n " + nameParameter;
        const QByteArray disposition = "Content-Disposition: attachment;\r\n " + fileNameParameter("filename", name);
        // A text file is held in memory whole, because its encoding must be known before the
        // headers go out. Other types are base64 in any case and can be read in chunks.
        if (part.contentType.toLower().startsWith("text/")) {
            // Text small enough to look at whole: as it is when it may go so, else base64.
            const QByteArray data = file.readAll();
            if (file.error() != QFileDevice::NoError)
                return fail(QStringLiteral("Cannot read the attachment \"%1\": %2").arg(part.fileName, file.errorString()));
            if (isSevenBitText(data) && !data.contains("=_kv_"))
                return line("Content-Type: " + type) && line("Content-Transfer-Encoding: 7bit") && line(disposition)
                       && put(Crlf) && put(data);
            return line("Content-Type: " + type) && line("Content-Transfer-Encoding: base64") && line(disposition)
                   && put(Crlf) && put(base64Lines(data));
        }
        if (!line("Content-Type: " + type) || !line("Content-Transfer-Encoding: base64") || !line(disposition)
            || !put(Crlf))
            return false;
        for (;;) {
            const QByteArray chunk = file.read(Base64Chunk);
            // read gives an empty array at the end and on an error alike, so the error is checked
            // first; otherwise a file that fails halfway would pass as complete.
            if (file.error() != QFileDevice::NoError)
                return fail(QStringLiteral("Cannot read the attachment \"%1\": %2").arg(part.fileName, file.errorString()));
            if (chunk.isEmpty())
                return true;
            if (!put(base64Lines(chunk)))
                return false;
        }
    }

    bool part(const Part &part) { return part.fileName.isEmpty() ? textPart(part) : attachment(part); }

    // The parts between the delimiters of boundary.
    bool multipart(const QByteArray &boundary, const QList<Part> &parts)
    {
        for (const Part &p : parts) {
            // The CR LF before the dashes belongs to the delimiter, not to the part, so a file
            // without a final line break arrives without one.
            if (!put("\r\n--" + boundary + Crlf) || !part(p))
                return false;
        }
        return put("\r\n--" + boundary + "--\r\n");
    }

private:
    QIODevice &m_device;
    QString *m_error;
};

} // namespace

QByteArray base64Lines(const QByteArray &data)
{
    QByteArray result;
    // Room for the text and its line ends: 100 bytes need 34 groups of 4, 136 characters, plus 2
    // for the full line and 2 for the rest, 140 in all.
    result.reserve((data.size() + 2) / 3 * 4 + data.size() / Base64LineBytes * 2 + 2);
    for (qsizetype at = 0; at < data.size(); at += Base64LineBytes)
        result += data.mid(at, Base64LineBytes).toBase64() + Crlf;
    return result;
}

QByteArray quotedPrintable(const QByteArray &text)
{
    QByteArray result;
    result.reserve(text.size() + text.size() / 8);
    qsizetype lineLength = 0;
    // A piece is one literal character or a whole "=XX" group, so a soft break never splits a
    // group: after 73 characters "=3D" would make 76, over the limit of 75, and moves to the next
    // line.
    auto append = [&](const QByteArray &piece) {
        // A soft line break keeps every encoded line within 76 characters, "=" included.
        if (lineLength + piece.size() > QpLine - 1) {
            result += "=\r\n";
            lineLength = 0;
        }
        result += piece;
        lineLength += piece.size();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text.at(i));
        if (b == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') {
            result += Crlf;
            lineLength = 0;
            ++i;
            continue;
        }
        // A blank or tab at the end of a line may be stripped on the way, so there, and at the end
        // of the text, it is written as "=20" or "=09".
        const bool lineEnd = i + 1 == text.size() || (text.at(i + 1) == '\r' && i + 2 < text.size() && text.at(i + 2) == '\n');
        const bool literal = (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !lineEnd);
        if (literal)
            append(QByteArray(1, char(b)));
        else
            append(QByteArray("=") + hexDigit(b >> 4) + hexDigit(b));
    }
    return result;
}

QByteArray headerText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (isPrintableAscii(utf8))
        return utf8;
    // Each encoded word holds whole characters: 45 bytes give the 60 base64 characters that fit
    // with "=?UTF-8?B?" and "?=" into 75.
    constexpr qsizetype WordBytes = 45;
    QList<QByteArray> words;
    QByteArray current;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray character = text.mid(i, length).toUtf8();
        // The word is closed before the character that would take it past 45 bytes: of 23 letters
        // of 2 bytes each, 22 fill a word with 44 bytes and the last one opens the next.
        if (current.size() + character.size() > WordBytes) {
            words << current;
            current.clear();
        }
        current += character;
        i += length;
    }
    if (!current.isEmpty())
        words << current;
    QByteArray result;
    for (const QByteArray &word : words) {
        // Mail readers drop the folding between two encoded words, so the pieces join again
        // without an added blank.
        if (!result.isEmpty())
            result += "\r\n ";
        result += "=?UTF-8?B?" + word.toBase64() + "?=";
    }
    return result;
}

QByteArray addressText(const QString &name, const QString &address)
{
    const QByteArray bare = address.trimmed().toUtf8();
    if (name.trimmed().isEmpty())
        return bare;
    const QByteArray utf8 = name.trimmed().toUtf8();
    const QByteArray shown = isPrintableAscii(utf8) ? quotedIfNeeded(utf8) : headerText(name.trimmed());
    return shown + " <" + bare + '>';
}

bool isSevenBitText(const QByteArray &data)
{
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data.at(i));
        if (b == 0 || b >= 0x80)
            return false;
        if (b == '\r') {
            if (i + 1 >= data.size() || data.at(i + 1) != '\n')
                return false;
            continue;
        }
        if (b == '\n') {
            if (i == 0 || data.at(i - 1) != '\r')
                return false;
            lineStart = i + 1;
            continue;
        }
        // i - lineStart is the number of characters before this one in its line: the 998th has 997
        // and passes, the 999th has 998 and fails. The CR LF is not counted.
        if (i - lineStart >= MaxLine)
            return false;
    }
    return true;
}

QString typeForFileName(const QString &fileName)
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("log"), QStringLiteral("text/plain")},
        {QStringLiteral("ini"), QStringLiteral("text/plain")},
        {QStringLiteral("csv"), QStringLiteral("text/csv")},
        {QStringLiteral("htm"), QStringLiteral("text/html")},
        {QStringLiteral("html"), QStringLiteral("text/html")},
        {QStringLiteral("xml"), QStringLiteral("text/xml")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("rtf"), QStringLiteral("application/rtf")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("gz"), QStringLiteral("application/gzip")},
        {QStringLiteral("7z"), QStringLiteral("application/x-7z-compressed")},
        {QStringLiteral("tar"), QStringLiteral("application/x-tar")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"), QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("odt"), QStringLiteral("application/vnd.oasis.opendocument.text")},
        {QStringLiteral("ods"), QStringLiteral("application/vnd.oasis.opendocument.spreadsheet")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("svg"), QStringLiteral("image/svg+xml")},
    };
    // suffix gives what follows the last dot, so backup.tar.gz is looked up as gz.
    return types.value(QFileInfo(fileName).suffix().toLower(), QStringLiteral("application/octet-stream"));
}

bool writeMessage(const Message &message, QIODevice &device, QString *error)
{
    Writer out(device, error);
    for (const QByteArray &header : message.headers) {
        if (!out.line(header))
            return false;
    }
    if (!out.line("MIME-Version: 1.0"))
        return false;
    const QList<Part> &body = message.bodyParts;
    // A lone part needs no container: its Content-Type line becomes a header of the message
    // itself. Its blank line closes the header block, so the message's own headers must be out
    // before this.
    if (message.attachments.isEmpty() && body.size() == 1)
        return out.part(body.first());
    // The leading CR LF is the blank line that ends the headers.
    const QByteArray preamble = "\r\nThis is a multi-part message in MIME format.\r\n";
    if (message.attachments.isEmpty()) {
        const QByteArray boundary = newBoundary();
        return out.line("Content-Type: multipart/alternative;\r\n boundary=\"" + boundary + '"') && out.put(preamble)
               && out.multipart(boundary, body);
    }
    const QByteArray mixed = newBoundary();
    if (!out.line("Content-Type: multipart/mixed;\r\n boundary=\"" + mixed + '"') || !out.put(preamble))
        return false;
    // With no body part at all, the container holds just the attachments.
    if (body.size() == 1) {
        if (!out.put("\r\n--" + mixed + Crlf) || !out.part(body.first()))
            return false;
    } else if (!body.isEmpty()) {
        // The alternatives form one part of the mixed container and need a boundary of their own.
        // multipart closes that inner level, and the attachments continue on the outer one.
        const QByteArray alternative = newBoundary();
        if (!out.put("\r\n--" + mixed + Crlf)
            || !out.line("Content-Type: multipart/alternative;\r\n boundary=\"" + alternative + '"') || !out.put(Crlf)
            || !out.multipart(alternative, body))
            return false;
    }
    for (const Part &attachment : message.attachments) {
        if (!out.put("\r\n--" + mixed + Crlf) || !out.part(attachment))
            return false;
    }
    return out.put("\r\n--" + mixed + "--\r\n");
}

} // namespace kv::mime
