/*
 * Offers code pages for text files and decodes bytes by code page number. One constant table joins
 * number, display name and iconv charset: GetCodePageList keeps the rows iconv can open, and
 * DecodeCodePage finds its charset there through CodePageCharset. CodePageOfBom works apart from
 * the table and only looks at the first bytes. Nothing is kept between calls.
 */
#include "ui/viewer/CodePages.h"

#include "foundation/ini/IniFileUtils.h"

#include <QStringDecoder>

#include <algorithm>
#include <iconv.h>

namespace kv {

namespace {

struct CodePageName {
    int codePage;
    const char *name;
    const char *charset;
};

// Windows' names of the code pages, as its code-page information gives them.
constexpr CodePageName codePages[] = {
    {437, "OEM - United States", "CP437"},
    {737, "OEM - Greek 437G", "CP737"},
    {775, "OEM - Baltic", "CP775"},
    {850, "OEM - Multilingual Latin I", "CP850"},
    {852, "OEM - Latin II", "CP852"},
    {855, "OEM - Cyrillic", "CP855"},
    {857, "OEM - Turkish", "CP857"},
    {860, "OEM - Portuguese", "CP860"},
    {862, "OEM - Hebrew", "CP862"},
    {866, "OEM - Russian", "CP866"},
    {874, "ANSI/OEM - Thai", "CP874"},
    {932, "ANSI/OEM - Japanese Shift-JIS", "CP932"},
    {936, "ANSI/OEM - Simplified Chinese GBK", "CP936"},
    {949, "ANSI/OEM - Korean", "CP949"},
    {950, "ANSI/OEM - Traditional Chinese Big5", "CP950"},
    {1200, "Unicode UTF-16, little endian", "UTF-16LE"},
    {1201, "Unicode UTF-16, big endian", "UTF-16BE"},
    {1250, "ANSI - Central European", "CP1250"},
    {1251, "ANSI - Cyrillic", "CP1251"},
    {1252, "ANSI - Latin I", "CP1252"},
    {1253, "ANSI - Greek", "CP1253"},
    {1254, "ANSI - Turkish", "CP1254"},
    {1255, "ANSI - Hebrew", "CP1255"},
    {1256, "ANSI - Arabic", "CP1256"},
    {1257, "ANSI - Baltic", "CP1257"},
    {1258, "ANSI/OEM - Viet Nam", "CP1258"},
    {20866, "Russian - KOI8", "KOI8-R"},
    {21866, "Ukrainian - KOI8-U", "KOI8-U"},
    {28591, "ISO 8859-1 Latin I", "ISO-8859-1"},
    {28592, "ISO 8859-2 Central Europe", "ISO-8859-2"},
    {28595, "ISO 8859-5 Cyrillic", "ISO-8859-5"},
    {28597, "ISO 8859-7 Greek", "ISO-8859-7"},
    {28599, "ISO 8859-9 Latin 5", "ISO-8859-9"},
    {28605, "ISO 8859-15 Latin 9", "ISO-8859-15"},
    {65000, "UTF-7", "UTF-7"},
    {65001, "UTF-8", "UTF-8"},
};

// Opens a converter and closes it again just to learn whether it exists, since the set of
// converters depends on the system.
bool iconvHas(const char *charset)
{
    const iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == iconv_t(-1))
        return false;
    iconv_close(cd);
    return true;
}

} // namespace

// Builds the list in a local variable, so List keeps its old content when the result is false.
bool GetCodePageList(QList<TCodePageItem> &List, const QString &FirstEntry)
{
    QList<TCodePageItem> items;
    for (const CodePageName &cp : codePages)
        if (iconvHas(cp.charset))
            items.append({QStringLiteral("%1 - (%2)").arg(QLatin1String(cp.name)).arg(cp.codePage), cp.codePage});
    if (items.isEmpty())
        return false;
    std::sort(items.begin(), items.end(),
              [](const TCodePageItem &a, const TCodePageItem &b) { return a.Text.compare(b.Text, Qt::CaseInsensitive) < 0; });
    // Added after sorting so that it stays on top. Its code page 0 matches no row of the table.
    if (!FirstEntry.isEmpty())
        items.prepend({QLatin1Char(' ') + FirstEntry, 0});
    List = items;
    return true;
}

QString CodePageCharset(int codePage)
{
    for (const CodePageName &cp : codePages)
        if (cp.codePage == codePage)
            return QLatin1String(cp.charset);
    return QString();
}

int CodePageOfBom(const QByteArray &bytes, int *bomLength)
{
    int length = 0;
    int codePage = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        length = 3;
        codePage = Utf8CodePage;
    } else if (bytes.startsWith("\xFF\xFE")) {
        length = 2;
        codePage = Utf16LeCodePage;
    } else if (bytes.startsWith("\xFE\xFF")) {
        length = 2;
        codePage = Utf16BeCodePage;
    }
    // The length is written in every case, as 0 when there is no mark, so the caller need not
    // initialize it.
    if (bomLength)
        *bomLength = length;
    return codePage;
}

bool DecodeCodePage(const QByteArray &bytes, int codePage, QString &text)
{
    // The common cases without iconv: Qt's own decoders report invalid input.
    if (codePage == Utf8CodePage || codePage == Utf16LeCodePage || codePage == Utf16BeCodePage) {
        // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold
        // it back for a next call.
        QStringDecoder decoder(codePage == Utf8CodePage ? QStringConverter::Utf8
                               : codePage == Utf16LeCodePage ? QStringConverter::Utf16LE
                                                             : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Stateless);
        // The conversion to QString does the actual decoding, so hasError must be asked after it.
        // text is changed only on success.
        QString decoded = decoder.decode(bytes);
        if (decoder.hasError())
            return false;
        text = std::move(decoded);
        return true;
    }
    // Windows maps the five bytes Windows-1252 leaves undefined to the control characters of the
    // same number; iconv refuses them. ANSI text therefore always decodes.
    if (codePage == AnsiCodePage) {
        text = AnsiToString(bytes);
        return true;
    }
    const QString charset = CodePageCharset(codePage);
    if (charset.isEmpty())
        return false;
    const iconv_t cd = iconv_open("UTF-16LE", charset.toLatin1().constData());
    if (cd == iconv_t(-1))
        return false;
    QByteArray out;
    // Four bytes of output per input byte plus 16, so 10 bytes get 56. If that were too little,
    // iconv would fail and so would the call; the text is never silently cut.
    out.resize(bytes.size() * 4 + 16);
    // iconv's signature wants a non-const pointer, but it only moves the pointer and does not
    // write to the input.
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // A sequence that is invalid or incomplete ends in -1, and no partial text is handed out.
    if (rc == size_t(-1) || inLeft != 0)
        return false;
    // outLeft is the unused room. Ten bytes of CP437 leave 36 of 56, so 20 bytes remain, which are
    // 10 QChars. Taking them over directly relies on a little-endian host, where QChar has the
    // byte order of UTF-16LE.
    out.truncate(out.size() - qsizetype(outLeft));
    text = QString(reinterpret_cast<const QChar *>(out.constData()), out.size() / 2);
    return true;
}

} // namespace kv
