/*
 * Sets keys in one section of an ini text and leaves the content of the other lines, with their
 * comments and blanks, as it was. SetIniFileSectionValues puts the byte order mark aside, turns
 * the bytes into a string and passes it to SetIniSectionValues. That splits the text into lines,
 * finds or appends the section, lets setValue treat one key at a time and joins the lines again.
 * Each line carries its own line end, so files with mixed line ends keep them.
 */
#include "taskeditor/model/IniSectionEdit.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace kv {

namespace {

struct TextLine {
    QString content;
    QString end; // "\r\n", "\r", "\n" or empty for a last line without break
};

// Joining content and end of all lines gives the input back exactly. "a\r\nb" becomes "a" with
// "\r\n" and "b" with an empty end; an empty text has no lines.
std::vector<TextLine> splitLines(const QString &text)
{
    std::vector<TextLine> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype stop = pos;
        while (stop < text.size() && text[stop] != u'\r' && text[stop] != u'\n')
            ++stop;
        TextLine line{text.mid(pos, stop - pos), {}};
        // "\r\n" must be taken as a pair, or it would count as two breaks with an empty line
        // between.
        if (stop < text.size())
            line.end = (text[stop] == u'\r' && stop + 1 < text.size() && text[stop + 1] == u'\n') ? text.mid(stop, 2)
                                                                                                   : text.mid(stop, 1);
        pos = stop + line.end.size();
        lines.push_back(std::move(line));
    }
    return lines;
}

bool isHeader(const QString &content)
{
    const QString t = content.trimmed();
    return t.startsWith(u'[') && t.endsWith(u']');
}

bool isSection(const QString &content, const QString &section)
{
    // Blanks inside the brackets and case do not matter: "[ Main ]" matches "main".
    const QString t = content.trimmed();
    return isHeader(content) && t.mid(1, t.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
}

// Position of the "=" of a key line named key, -1 for any other line.
qsizetype keyEquals(const QString &content, const QString &key)
{
    // Commented-out keys do not count, so ";Dir=x" stays and a real "Dir" line is added. The
    // position returned refers to the untrimmed content, because setValue cuts there.
    const QString t = content.trimmed();
    if (t.startsWith(u';') || t.startsWith(u'#'))
        return -1;
    const qsizetype eq = content.indexOf(u'=');
    if (eq < 0 || content.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
        return -1;
    return eq;
}

void setValue(std::vector<TextLine> &lines, size_t header, const QString &key, const QString &value,
              const QString &eol)
{
    // The search ends at the next header, so a key of the same name in a later section is not
    // touched.
    size_t stop = header + 1;
    while (stop < lines.size() && !isHeader(lines[stop].content))
        ++stop;
    // Starting at the header puts the first key of an empty section right below it. Otherwise a
    // new key follows the last non-blank line, ahead of the blank lines that separate the next
    // section.
    size_t lastFilled = header;
    for (size_t i = header + 1; i < stop; ++i) {
        QString &content = lines[i].content;
        if (!content.trimmed().isEmpty())
            lastFilled = i;
        const qsizetype eq = keyEquals(content, key);
        if (eq < 0)
            continue;
        // An equal value leaves the line untouched, even its trailing blanks. The first line with
        // the key decides; later duplicates stay as they are.
        if (content.mid(eq + 1).trimmed() == value)
            return;
        // Blanks after the "=" are kept: "Dir =  old" becomes "Dir =  new".
        qsizetype start = eq + 1;
        while (start < content.size() && (content[start] == u' ' || content[start] == u'\t'))
            ++start;
        content = content.left(start) + value;
        return;
    }
    // The last line of a text may lack a break; without this the new key would be joined to it.
    if (lines[lastFilled].end.isEmpty())
        lines[lastFilled].end = eol;
    lines.insert(lines.begin() + qsizetype(lastFilled) + 1, TextLine{key + u'=' + value, eol});
}

QString firstLineEnd(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n')
            return QStringLiteral("\n");
        if (text[i] == u'\r')
            return (i + 1 < text.size() && text[i + 1] == u'\n') ? QStringLiteral("\r\n") : QStringLiteral("\r");
    }
    // A text without any break gets "\n" for the lines added to it.
    return QStringLiteral("\n");
}

} // namespace

QString SetIniSectionValues(const QString &Text, const QString &Section, const TIniValues &Values)
{
    const QString eol = firstLineEnd(Text);
    std::vector<TextLine> lines = splitLines(Text);
    size_t header = 0;
    while (header < lines.size() && !isSection(lines[header].content, Section))
        ++header;
    // The header index equals the old line count here, so after push_back it points at the new
    // header line.
    if (header == lines.size()) {
        if (!lines.empty() && lines.back().end.isEmpty())
            lines.back().end = eol;
        lines.push_back(TextLine{u'[' + Section + u']', eol});
    }
    // Insertions happen below the header, so its index stays valid for the next key, and new keys
    // end up in the order of Values.
    for (const auto &[key, value] : Values)
        setValue(lines, header, key, value, eol);
    QString result;
    result.reserve(Text.size() + 64);
    for (const TextLine &line : lines)
        result += line.content + line.end;
    return result;
}

std::optional<QByteArray> SetIniFileSectionValues(const QByteArray &Data, IniEncoding Encoding,
                                                  const QString &Section, const TIniValues &Values)
{
    // The mark is cut off before the text is searched, since it would otherwise stand before the
    // "[" of a header in the first line. It only sets the length to skip; Encoding alone selects
    // the conversion.
    qsizetype bom = 0;
    if (Data.startsWith("\xEF\xBB\xBF"))
        bom = 3;
    else if (Data.startsWith("\xFF\xFE") || Data.startsWith("\xFE\xFF"))
        bom = 2;
    const QByteArrayView body = QByteArrayView(Data).sliced(bom);
    if (Encoding == IniEncoding::Utf16LE || Encoding == IniEncoding::Utf16BE) {
        const auto codec = Encoding == IniEncoding::Utf16LE ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder decode(codec, QStringConverter::Flag::Stateless);
        QStringEncoder encode(codec, QStringConverter::Flag::Stateless);
        const QString text = decode(body);
        const QByteArray out = encode(SetIniSectionValues(text, Section, Values));
        return Data.left(bom) + out;
    }
    // The 8-bit encodings are edited byte for byte: each byte is one character of the edited text,
    // and only the new values are encoded.
    TIniValues encoded;
    for (const auto &[key, value] : Values) {
        QByteArray bytes;
        if (Encoding == IniEncoding::Utf8) {
            bytes = value.toUtf8();
        } else {
            // A value that does not survive the way to the 8-bit code page and back ends the whole
            // edit with nullopt, instead of being written altered.
            bytes = StringToAnsi(value);
            if (AnsiToString(bytes) != value)
                return std::nullopt;
        }
        // In UTF-8 "é" is the bytes C3 A9 and becomes two characters here, which toLatin1 below
        // turns back into the same two bytes. Section and key names are not encoded, so they need
        // to be ASCII to match in every encoding.
        encoded.emplace_back(key, QString::fromLatin1(bytes));
    }
    const QString text = QString::fromLatin1(body.data(), body.size());
    return Data.left(bom) + SetIniSectionValues(text, Section, encoded).toLatin1();
}

} // namespace kv
