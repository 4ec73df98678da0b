#include "platform/NativeNames.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

constexpr char16_t EscapeBase = 0xDC00;

bool isEscapedByte(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

bool allAscii(const char *bytes, qsizetype size)
{
    // Eight bytes at a time: every name of a walk and every path of a copy passes here.
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; i < size; ++i) {
        if (uchar(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

// The length of the valid UTF-8 sequence at bytes (0 when there is none) and its code point.
int validSequence(const uchar *bytes, qsizetype left, char32_t &point)
{
    const uchar b = bytes[0];
    int length = 0;
    char32_t least = 0;
    if ((b & 0xE0) == 0xC0) {
        length = 2;
        point = b & 0x1F;
        least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        point = b & 0x0F;
        least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4;
        point = b & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((bytes[k] & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (bytes[k] & 0x3F);
    }
    // Overlong forms, surrogates and points beyond Unicode are not valid UTF-8: their bytes are
    // escaped one by one, so they too come back unchanged.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

void appendUtf8(QByteArray &out, char32_t point)
{
    if (point < 0x80) {
        out += char(point);
    } else if (point < 0x800) {
        out += char(0xC0 | (point >> 6));
        out += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += char(0xE0 | (point >> 12));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    } else {
        out += char(0xF0 | (point >> 18));
        out += char(0x80 | ((point >> 12) & 0x3F));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    }
}

} // namespace

QByteArray encodeFileName(QStringView name)
{
    // Names without escaped bytes take Qt's fast encoder.
    if (std::none_of(name.begin(), name.end(), [](QChar c) { return c.isSurrogate(); }))
        return name.toUtf8();
    QByteArray out;
    out.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = name[i].unicode();
        if (c < 0x80) {
            out += char(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(name[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(c, name[i + 1].unicode()));
            ++i;
        } else if (isEscapedByte(c)) {
            out += char(c - EscapeBase);
        } else if (QChar::isSurrogate(c)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

bool isEncodedName(QByteArrayView native, QStringView name)
{
    // Every character but ASCII encodes to bytes from 0x80 up, and ASCII to itself: ASCII bytes
    // are the encoding of exactly the same text, compared in place (the usual path).
    if (allAscii(native.data(), native.size()))
        return QLatin1String(native.data(), native.size()) == name;
    return encodeFileName(name) == native;
}

QString decodeFileName(const char *bytes, qsizetype size)
{
    if (allAscii(bytes, size))
        return QString::fromLatin1(bytes, size);
    // Valid UTF-8 takes Qt's fast decoder, which marks every invalid sequence with U+FFFD.
    QString fast = QString::fromUtf8(bytes, size);
    if (!fast.contains(QChar(QChar::ReplacementCharacter)))
        return fast;
    QString out;
    out.reserve(size);
    const auto *p = reinterpret_cast<const uchar *>(bytes);
    for (qsizetype i = 0; i < size;) {
        if (p[i] < 0x80) {
            out += QChar(p[i]);
            ++i;
            continue;
        }
        char32_t point = 0;
        const int length = validSequence(p + i, size - i, point);
        if (length == 0) {
            out += QChar(char16_t(EscapeBase + p[i]));
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            out += QChar(QChar::highSurrogate(point));
            out += QChar(QChar::lowSurrogate(point));
        } else {
            out += QChar(char16_t(point));
        }
        i += length;
    }
    return out;
}

QString decodeFileName(const char *bytes)
{
    return decodeFileName(bytes, qsizetype(std::strlen(bytes)));
}

QString decodeFileName(const QByteArray &bytes)
{
    return decodeFileName(bytes.constData(), bytes.size());
}

bool holdsEscapedBytes(QStringView name)
{
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = name[i].unicode();
        // The low half of a pair is part of a character, not an escaped byte.
        if (isEscapedByte(c) && !(i > 0 && QChar::isHighSurrogate(name[i - 1].unicode())))
            return true;
    }
    return false;
}

QString printableText(const QString &text)
{
    const auto needsEscape = [](char16_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || QChar::isSurrogate(c);
    };
    const qsizetype n = text.size();
    qsizetype first = 0;
    while (first < n && !needsEscape(text[first].unicode()))
        ++first;
    if (first == n)
        return text;
    static const char hex[] = "0123456789abcdef";
    QString out = text.left(first);
    for (qsizetype i = first; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (!needsEscape(c)) {
            out += QChar(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += QChar(c);
            out += text[++i];
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else if (c == u'\t') {
            out += QLatin1String("\\t");
        } else if (c < 0x80 || isEscapedByte(c)) {
            const int byte = isEscapedByte(c) ? c - EscapeBase : c;
            out += QLatin1String("\\x");
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0xF]);
        } else {
            out += QLatin1String("\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
                out += QLatin1Char(hex[(c >> shift) & 0xF]);
        }
    }
    return out;
}

} // namespace kv
