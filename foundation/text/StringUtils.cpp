/*
 * Searches, changes, splits, joins, quotes and sorts text, and sorts raw arrays. Positions given
 * and returned by the search functions count from 1, with 0 for "not found", while the code inside
 * works with Qt's indexes from 0. Case-insensitive work goes through mapCase, which keeps the
 * length, so that a match in upper-cased text can be applied to the original. The ReadNext
 * functions consume the caller's string field by field, whereas the GetFirst functions leave it
 * alone. Integer fields go through one strict parser and fall back to the caller's default.
 */
#include "foundation/text/StringUtils.h"

#include "foundation/text/ExtSysUtils.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv {

namespace {

constexpr char16_t kBlank = u' ';

bool isBlankOrControl(QChar c)
{
    return c.unicode() <= kBlank;
}

// One code point to one, so that positions in the mapped text are positions in the original
// (QString::toUpper would turn "ß" into "SS").
QString mapCase(const QString &s, bool upper)
{
    QString r = s;
    // The non-const data() detaches r from s, so writing through the pointer leaves the caller's
    // text alone.
    char16_t *d = reinterpret_cast<char16_t *>(r.data());
    const qsizetype n = r.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (QChar::isHighSurrogate(d[i]) && i + 1 < n && QChar::isLowSurrogate(d[i + 1])) {
            const char32_t cp = QChar::surrogateToUcs4(d[i], d[i + 1]);
            const char32_t m = upper ? QChar::toUpper(cp) : QChar::toLower(cp);
            // The mapped pair is written only when it still needs two units. Otherwise the
            // original stays, since a shorter result would shift the positions behind it.
            if (QChar::requiresSurrogates(m)) {
                d[i] = QChar::highSurrogate(m);
                d[i + 1] = QChar::lowSurrogate(m);
            }
            ++i;
            continue;
        }
        const char32_t m = upper ? QChar::toUpper(char32_t(d[i])) : QChar::toLower(char32_t(d[i]));
        // The counterpart for single units: a result that would need two is not stored.
        if (!QChar::requiresSurrogates(m))
            d[i] = char16_t(m);
    }
    return r;
}

QString upperText(const QString &s)
{
    return mapCase(s, true);
}

QString lowerText(const QString &s)
{
    return mapCase(s, false);
}

// Unlike QString::trimmed, this leaves Unicode spaces such as U+00A0 in place and removes control
// characters such as U+0001.
QString trimmedControl(const QString &s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlankOrControl(s.at(b)))
        ++b;
    while (e > b && isBlankOrControl(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

// Optional blanks, an optional sign, then decimal digits or hexadecimal ones behind "$", "0x" or
// "0X", and nothing else. Decimal values outside the 64-bit range fail; hexadecimal ones may use
// all 64 bits ("$FFFFFFFFFFFFFFFF" is -1).
bool parseInt64(QStringView s, qint64 &value)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < n && (s.at(i) == u'-' || s.at(i) == u'+')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && s.at(i) == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && s.at(i) == u'0' && (s.at(i + 1) == u'x' || s.at(i + 1) == u'X')) {
        hex = true;
        i += 2;
    }
    // Nothing behind the sign or prefix means failure; this covers the empty text, "-", "$" and
    // "0x".
    if (i >= n)
        return false;
    quint64 magnitude = 0;
    // Applies to decimal digits only. The negative side reaches one further, so
    // -9223372036854775808 can be read.
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    for (; i < n; ++i) {
        if (hex) {
            const int h = hexDigitValue(s.at(i));
            // The top four bits must be free before the next shift; leading zeros therefore do no
            // harm.
            if (h < 0 || magnitude > (~quint64(0) >> 4))
                return false;
            magnitude = magnitude << 4 | quint64(h);
            continue;
        }
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        // Checked before multiplying so that the magnitude cannot wrap.
        if (magnitude > (limit - (c - u'0')) / 10)
            return false;
        magnitude = magnitude * 10 + (c - u'0');
    }
    // Unsigned negation is defined for 2^63 as well. A signed hexadecimal text follows the same
    // path, so "-$10" gives -16. value is left untouched on failure.
    value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

// Reads a quoted item starting at the Quote at i: the text up to the closing quote, a doubled
// quote inside standing for one; i moves behind the closing quote (to the end when it is missing).
QString extractQuoted(const QString &s, qsizetype &i, QChar quote)
{
    QString r;
    ++i;
    while (i < s.size()) {
        if (s.at(i) == quote) {
            // A doubled quote must be tested before a closing one: "a""b" in quotes reads as a"b,
            // not as a alone.
            if (i + 1 < s.size() && s.at(i + 1) == quote) {
                r += quote;
                i += 2;
                continue;
            }
            ++i;
            return r;
        }
        r += s.at(i++);
    }
    return r;
}

// Comma text as the string list reads it: items separated by commas, or by blanks outside
// quotes; quoted items dequoted; a comma at the very end adds an empty item. A NUL counts as a
// blank: an item ends at it, so it must also be skipped, or the scan would never move on.
QStringList parseCommaText(const QString &s)
{
    QStringList items;
    const auto isSpace = [](QChar c) { return c.unicode() <= kBlank; };
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && isSpace(s.at(i)))
        ++i;
    while (i < n) {
        if (s.at(i) == u'"') {
            items << extractQuoted(s, i, u'"');
        } else {
            const qsizetype start = i;
            while (i < n && s.at(i).unicode() > kBlank && s.at(i) != u',')
                ++i;
            items << s.mid(start, i - start);
        }
        while (i < n && isSpace(s.at(i)))
            ++i;
        if (i < n && s.at(i) == u',') {
            // Looks for a comma as the very last character; a comma followed only by blanks adds
            // no item.
            if (i + 1 == n)
                items << QString();
            do
                ++i;
            while (i < n && isSpace(s.at(i)));
        }
    }
    return items;
}

QString toCommaText(const QStringList &items)
{
    // Joined plainly, one empty item would give an empty text, which parseCommaText reads as no
    // items at all.
    if (items.size() == 1 && items.first().isEmpty())
        return QStringLiteral("\"\"");
    QStringList out;
    out.reserve(items.size());
    for (const QString &item : items) {
        // Quotes what parseCommaText would treat as a separator or as a quote, so that the items
        // come back unchanged.
        const bool quote = std::any_of(item.cbegin(), item.cend(), [](QChar c) {
            return c.unicode() <= kBlank || c == u'"' || c == u',';
        });
        out << (quote ? u'"' + QString(item).replace(u'"', QStringLiteral("\"\"")) + u'"' : item);
    }
    return out.join(u',');
}

QString localeDecimalSeparator()
{
    const QString d = QLocale().decimalPoint();
    return d.isEmpty() ? QStringLiteral(".") : d;
}

// text is an optional second argument and null when the format takes the number alone. In a format
// with both, the number comes first. Numbers below 10000 are not grouped even when thousandSep is
// set.
QString pluralFormat(const QString &fmt, int n, bool thousandSep, const QString *text)
{
    if (thousandSep && n >= 10000) {
        // "%d" is grouped too: left alone it would meet a floating-point argument and fail.
        const QString grouped = QString(fmt)
                                    .replace(QStringLiteral("%u"), QStringLiteral("%.0n"))
                                    .replace(QStringLiteral("%d"), QStringLiteral("%.0n"));
        return text ? SafeFormat(grouped, double(n), *text) : SafeFormat(grouped, double(n));
    }
    return text ? SafeFormat(fmt, n, *text) : SafeFormat(fmt, n);
}

} // namespace

// --- Search and tests ---

qsizetype TextPos(const QString &SubStr, const QString &S)
{
    return TextPosEx(SubStr, S, 1);
}

// Offset counts from 1 and is not relative to the result: looking for "b" in "aBcb" from 3 gives
// 4. An indexOf result of -1 becomes 0 through the final + 1.
qsizetype TextPosEx(const QString &SubStr, const QString &S, qsizetype Offset)
{
    if (SubStr.isEmpty() || Offset < 1 || Offset > S.size())
        return 0;
    return upperText(S).indexOf(upperText(SubStr), Offset - 1) + 1;
}

bool ContainsChars(const QString &S, const QString &Chars)
{
    const QString upper = upperText(S);
    return std::any_of(Chars.cbegin(), Chars.cend(),
                       [&](QChar c) { return upper.contains(upperText(QString(c))); });
}

int CountSubStr(const QString &SubStr, const QString &S)
{
    if (SubStr.isEmpty())
        return 0;
    int count = 0;
    for (qsizetype at = S.indexOf(SubStr, 1); at >= 0; at = S.indexOf(SubStr, at + 1))
        ++count;
    return count;
}

// Start and result count from 1, and a Start below 1 means the beginning. "12a" gives 3, a text of
// digits only gives 0.
qsizetype FindNonDigit(const QString &S, qsizetype Start)
{
    for (qsizetype i = std::max<qsizetype>(Start, 1) - 1; i < S.size(); ++i) {
        if (S.at(i) < u'0' || S.at(i) > u'9')
            return i + 1;
    }
    return 0;
}

// The result -1 marks a character that is no digit; the readers here and in the number conversions
// test for it before using the value.
int hexDigitValue(QChar C)
{
    const char16_t u = C.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// Param may be an abbreviation: "Ver" matches "verbose". Only Param is lowered, so Keyword has to
// be given in lower case. An empty Param matches any keyword.
bool MatchOption(const QString &Param, const QString &Keyword)
{
    if (Param.size() > Keyword.size())
        return false;
    return QStringView(Keyword).left(Param.size()) == lowerText(Param);
}

// Cuts at the first colon, so a value may contain more of them: "out:a:b" with the keyword
// "output" leaves "a:b". Param is changed only when the result is true.
bool ReadOptionValue(QString &Param, const QString &Keyword)
{
    const qsizetype colon = Param.indexOf(u':');
    if (colon < 0 || !MatchOption(Param.left(colon), Keyword))
        return false;
    Param.remove(0, colon + 1);
    return true;
}

// --- Changing, removing and replacing characters ---

QString ChangeCase(const QString &S, TTextChange Mode)
{
    switch (Mode) {
    case tcLower: return lowerText(S);
    case tcUpper: return upperText(S);
    default: return S;
    }
}

// Touches ASCII a to z only; a first letter such as "é" stays as it is.
QString UpperFirstChar(const QString &S)
{
    if (S.isEmpty() || S.at(0) < u'a' || S.at(0) > u'z')
        return S;
    QString r = S;
    r[0] = QChar(S.at(0).unicode() - u'a' + u'A');
    return r;
}

QString MakeSpaces(int Count)
{
    return Count <= 0 ? QString() : QString(Count, u' ');
}

QString PadWithSpaces(const QString &S, int Width)
{
    return S.size() >= Width ? S : S + QString(Width - S.size(), u' ');
}

// Counts above 255 are silently cut to 255, a limit that MakeSpaces does not have.
QString RepeatChar(QChar Ch, int Count)
{
    return QString(std::clamp(Count, 0, 255), Ch);
}

QString RemoveChars(const QString &S, const QString &Chars)
{
    QString r;
    r.reserve(S.size());
    for (QChar c : S) {
        if (!Chars.contains(c))
            r += c;
    }
    return r;
}

QString RemoveSpaces(const QString &S)
{
    return RemoveChar(S, u' ');
}

QString RemoveControlChars(const QString &S)
{
    QString r;
    r.reserve(S.size());
    for (QChar c : S) {
        if (c.unicode() >= kBlank)
            r += c;
    }
    return r;
}

// The carriage return is replaced first, then the line feed goes with the other control
// characters, so CR LF yields a single Ch. A lone line feed disappears without replacement, as
// does Ch itself if it is a control character.
QString ReplaceLineBreaks(const QString &S, QChar Ch)
{
    return RemoveControlChars(ReplaceChar(S, u'\r', Ch));
}

QString ReplaceChar(const QString &S, QChar OldCh, QChar NewCh)
{
    return QString(S).replace(OldCh, NewCh);
}

QString RemoveChar(const QString &S, QChar Ch)
{
    return QString(S).remove(Ch);
}

QString TrimLeftChar(const QString &S, QChar Ch)
{
    qsizetype i = 0;
    while (i < S.size() && S.at(i) == Ch)
        ++i;
    return S.mid(i);
}

QString TrimRightChar(const QString &S, QChar Ch)
{
    qsizetype n = S.size();
    while (n > 0 && S.at(n - 1) == Ch)
        --n;
    return S.left(n);
}

// The result starts with Ch itself; it is empty when Ch does not occur.
QString CopyFromChar(const QString &S, QChar Ch)
{
    const qsizetype at = S.indexOf(Ch);
    return at < 0 ? QString() : S.mid(at);
}

// Each character becomes "%" and four hexadecimal digits, ":" for instance "%003A". The characters
// are handled one after another on the growing result, so a "%" in Chars has to come first;
// otherwise it would escape the marks written for earlier ones.
QString EscapeChars(const QString &S, const QString &Chars)
{
    QString r = S;
    for (QChar c : Chars) {
        const QString code = u'%' + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
        r.replace(c, code);
    }
    return r;
}

QString UnescapeChars(const QString &S)
{
    QString r;
    r.reserve(S.size());
    const qsizetype n = S.size();
    qsizetype i = 0;
    while (i < n) {
        // i + 4 < n makes sure that four characters follow the "%". A "%" without four hexadecimal
        // digits is copied as ordinary text.
        if (S.at(i) == u'%' && i + 4 < n) {
            int code = 0;
            bool ok = true;
            for (qsizetype k = 1; k <= 4 && ok; ++k) {
                const int h = hexDigitValue(S.at(i + k));
                ok = h >= 0;
                code = code << 4 | h;
            }
            if (ok) {
                r += QChar(char16_t(code));
                // Skips the whole code, so a decoded "%" is not taken as the start of another one.
                i += 5;
                continue;
            }
        }
        r += S.at(i++);
    }
    return r;
}

// With a point as decimal separator and a comma as Sep, "1234567.1234567" becomes
// "1,234,567.123,456,7". The sign is taken off first and put back at the end, so it never counts
// as a digit position.
QString InsertThousandSeparators(const QString &S, QChar Sep, bool FractionOnly)
{
    QString t = trimmedControl(S);
    if (t.isEmpty() || Sep.isNull())
        return t;
    const bool negative = t.startsWith(u'-');
    if (negative)
        t.remove(0, 1);
    const auto withSign = [negative](const QString &s) { return negative ? u'-' + s : s; };

    // 1-based positions, as the grouping rules are stated: D the decimal separator, E the first
    // non-digit behind it.
    qsizetype d = t.indexOf(localeDecimalSeparator()) + 1;
    if (d == 0 && FractionOnly)
        return withSign(t);
    qsizetype e = FindNonDigit(t, d + 1);
    // No non-digit follows: the fraction, or a number without one, runs to the end of the text. D
    // and E are then set just behind the last character.
    if (e == 0) {
        if (d == 0)
            d = t.size() + 1;
        e = t.size() + 1;
    } else if (d == 0) {
        // Without a decimal separator the integer part ends at the first non-digit, so "12345 km"
        // becomes "12,345 km".
        d = e;
    }
    // Fraction digits stand at D+1 .. E-1: a separator behind every third one that has another
    // digit after it. Right to left, so that earlier positions stay valid.
    for (qsizetype k = ((e - 1 - d - 1) / 3) * 3; k >= 3; k -= 3) {
        if (d + k < e - 1)
            t.insert(d + k, Sep);
    }
    if (!FractionOnly) {
        // Runs after the fraction, because insertions in front would shift D and E. p > 1 keeps a
        // separator from landing before the first digit: "123" has D = 4 and p = 1, and stays
        // unchanged.
        for (qsizetype p = d - 3; p > 1; p -= 3)
            t.insert(p - 1, Sep);
    }
    return withSign(t);
}

// --- Fields and lists ---

QString ReadNextField(QString &S, QChar Sep)
{
    const qsizetype at = S.indexOf(Sep);
    if (at < 0) {
        QString field = S;
        S.clear();
        return field;
    }
    QString field = S.left(at);
    S.remove(0, at + 1);
    return field;
}

QString GetFirstField(const QString &S, QChar Sep)
{
    const qsizetype at = S.indexOf(Sep);
    return at < 0 ? S : S.left(at);
}

QString GetFirstFieldTrimmed(const QString &S, QChar Sep)
{
    return trimmedControl(GetFirstField(S, Sep));
}

qint64 GetFirstFieldInt(const QString &S, QChar Sep, qint64 Default)
{
    qint64 value = 0;
    // parseInt64 refuses trailing blanks, hence the trimmed field.
    return parseInt64(GetFirstFieldTrimmed(S, Sep), value) ? value : Default;
}

qint64 ReadNextInt(QString &S, QChar Sep, qint64 Default)
{
    qsizetype lead = 0;
    while (lead < S.size() && isBlankOrControl(S.at(lead)))
        ++lead;
    S.remove(0, lead);
    if (S.isEmpty())
        return Default;
    // The field is consumed before it is parsed, so an unreadable one yields Default and the next
    // call goes on behind it: "x,7" leaves "7".
    const QString field = ReadNextField(S, Sep);
    qint64 value = 0;
    return parseInt64(field, value) ? value : Default;
}

QString ReadNextQuotedField(QString &S, QChar Sep, QChar Quote)
{
    qsizetype lead = 0;
    while (lead < S.size() && isBlankOrControl(S.at(lead)))
        ++lead;
    S.remove(0, lead);
    if (S.isEmpty())
        return QString();
    if (S.at(0) != Quote)
        return ReadNextField(S, Sep);

    // p: 1-based position of the first Sep outside quotes, or Length(S) + 1.
    qsizetype p = S.size() + 1;
    bool inQuotes = true;
    // A separator counts only outside quotes. A doubled quote flips the state twice and so leaves
    // it unchanged. For "a,b",c the loop stops at the second comma with p = 6.
    for (qsizetype i = 1; i < S.size(); ++i) {
        if (S.at(i) == Quote) {
            inQuotes = !inQuotes;
        } else if (S.at(i) == Sep && !inQuotes) {
            p = i + 1;
            break;
        }
    }
    QString field;
    // An empty quoted field "" has p = 3, so there is nothing to dequote and field stays empty.
    if (p > 3) {
        QString raw = S.left(p - 1);
        while (!raw.isEmpty() && isBlankOrControl(raw.back()))
            raw.chop(1);
        // Dequote; without a closing quote the text stays as it is, opening quote included.
        qsizetype i = 1;
        bool closed = false;
        while (i < raw.size()) {
            if (raw.at(i) == Quote) {
                if (i + 1 < raw.size() && raw.at(i + 1) == Quote) {
                    field += Quote;
                    i += 2;
                    continue;
                }
                closed = true;
                break;
            }
            field += raw.at(i++);
        }
        if (!closed)
            field = raw;
    }
    // Drops the separator as well. For the last field p lies one past the end, and remove() then
    // simply empties S.
    S.remove(0, p);
    return field;
}

QString FieldsToLines(const QString &S, QChar Sep, QChar Quote, int &Count)
{
    QString rest = S;
    QString result = ReadNextQuotedField(rest, Sep, Quote);
    Count = result.isEmpty() ? 0 : 1;
    // Each call takes at least one character off a non-empty rest, so the loop ends. A separator
    // at the very end adds no further line.
    while (!rest.isEmpty()) {
        result += QStringLiteral("\r\n") + ReadNextQuotedField(rest, Sep, Quote);
        ++Count;
    }
    return result;
}

// Unlike CommaTextToList, this splits at commas only: "a b,c" gives two lines here but three items
// there.
QString CommaTextToLines(const QString &S)
{
    int count = 0;
    return FieldsToLines(S, u',', u'"', count);
}

QString CommaTextToLines(const QString &S, int &Count)
{
    return FieldsToLines(S, u',', u'"', Count);
}

QStringList CommaTextToList(const QString &S)
{
    return parseCommaText(S);
}

QString ListToCommaText(const QStringList &Items)
{
    return toCommaText(Items);
}

QString SortCommaText(const QString &S)
{
    QStringList items = parseCommaText(S);
    const auto compare = [](const QString &a, const QString &b) {
        return QString::localeAwareCompare(upperText(a), upperText(b));
    };
    // Stable sorting puts items that differ in case side by side in their original order, and
    // unique then keeps the first: "b,A,a" becomes "A,b". Both steps must use the same comparison,
    // as unique sees neighbours only.
    std::stable_sort(items.begin(), items.end(), [&](const QString &a, const QString &b) { return compare(a, b) < 0; });
    items.erase(std::unique(items.begin(), items.end(), [&](const QString &a, const QString &b) { return compare(a, b) == 0; }),
                items.end());
    return toCommaText(items);
}

// The result includes both delimiters. In "x%A%y" it is "%A%" and Pos becomes 5, the position of
// "y". When no pair is left, the result is empty and Pos keeps its value.
QString GetNextEnclosed(const QString &S, QChar Delim, qsizetype &Pos)
{
    const qsizetype first = S.indexOf(Delim, std::max<qsizetype>(Pos, 1) - 1);
    if (first < 0)
        return QString();
    const qsizetype second = S.indexOf(Delim, first + 1);
    if (second < 0)
        return QString();
    Pos = second + 2;
    return S.mid(first, second - first + 1);
}

// --- Quoting and environment variables ---

QString QuoteIfContains(const QString &S, const QString &Chars)
{
    if (S.isEmpty())
        return S;
    // An empty Chars means quoting without condition, though an empty S has already been returned
    // unquoted.
    const bool quote = Chars.isEmpty() || std::any_of(Chars.cbegin(), Chars.cend(), [&](QChar c) { return S.contains(c); });
    if (!quote)
        return S;
    return u'"' + QString(S).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString QuoteIfSpaces(const QString &S)
{
    return QuoteIfContains(S, QStringLiteral(" "));
}

QString UnquoteText(const QString &S)
{
    // The size test keeps a single quote character from being taken as both the opening and the
    // closing one.
    if (S.size() < 2 || !S.startsWith(u'"') || !S.endsWith(u'"'))
        return S;
    return S.mid(1, S.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
}

QString ReplaceEnvVar(const QString &S, const QString &Token)
{
    QString name = Token;
    if (name.startsWith(u'%'))
        name.remove(0, 1);
    if (name.endsWith(u'%'))
        name.chop(1);
    name.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (name.isEmpty() || Token.isEmpty())
        return S;
    const QString value = qEnvironmentVariable(name.toLocal8Bit().constData());
    // A variable that is unset or empty leaves the token standing in the text.
    if (value.isEmpty())
        return S;
    // Token and value are searched in one pass, so a value that holds the token is not replaced
    // again.
    QString r;
    const QString upperS = upperText(S);
    const QString upperToken = upperText(Token);
    qsizetype from = 0;
    for (qsizetype at = upperS.indexOf(upperToken); at >= 0; at = upperS.indexOf(upperToken, from)) {
        r += QStringView(S).mid(from, at - from);
        r += value;
        // Positions found in the upper-cased text are used on S itself, which works because
        // upperText keeps the length.
        from = at + Token.size();
    }
    r += QStringView(S).mid(from);
    return r;
}

QString ReplaceEnvVars(const QString &S)
{
    QString result = S;
    qsizetype pos = 1;
    // Tokens are collected from S, not from the growing result, so a variable named only inside an
    // inserted value is not expanded.
    for (QString token = GetNextEnclosed(S, u'%', pos); !token.isEmpty(); token = GetNextEnclosed(S, u'%', pos))
        result = ReplaceEnvVar(result, token);
    return result;
}

// --- Plural and quantity texts ---

QString FormatPlural(const QString &ZeroText, const QString &OneText, const QString &ManyFmt, int N, bool ThousandSep)
{
    if (N == 1)
        return OneText;
    if (N == 0 && !ZeroText.isEmpty())
        return ZeroText;
    return pluralFormat(ManyFmt, N, ThousandSep, nullptr);
}

QString FormatPluralStr(const QString &ZeroText, const QString &OneFmt, const QString &ManyFmt, int N, const QString &S,
                        bool ThousandSep)
{
    // OneFmt receives S alone, whereas ManyFmt receives the number first and S second.
    if (N == 1)
        return SafeFormat(OneFmt, S);
    if (N == 0 && !ZeroText.isEmpty())
        return ZeroText;
    return pluralFormat(ManyFmt, N, ThousandSep, &S);
}

QString FormatQuantity(const QString &Singular, const QString &Plural, int N, bool ThousandSep)
{
    if (N == 1)
        return QStringLiteral("1 ") + Singular;
    const QString number = ThousandSep && N >= 10000 ? SafeFormat(QStringLiteral("%.0n"), double(N)) : QString::number(N);
    return number + u' ' + Plural;
}

// --- Sorting ---

namespace {

// Elements are moved as raw bytes through two scratch buffers of one element each. less is held by
// reference, so a sorter must not outlive the function object it was given.
struct ArraySorter {
    char *data;
    std::size_t size;
    const std::function<bool(const void *, const void *)> &less;
    std::vector<char> pivot;
    std::vector<char> swapBuffer;

    char *at(qsizetype i) const { return data + std::size_t(i) * size; }

    // Hoare partition around the middle element; recursion goes into the smaller side only, so
    // the stack stays logarithmic even for adversarial input. The scans are bounded by the range:
    // with a consistent Less they never reach the bounds anyway, but a Less that is no strict
    // order (say "<=") would otherwise run them off the array.
    void sort(qsizetype l, qsizetype r)
    {
        while (l < r) {
            // The pivot is copied because the swaps below may move the element it came from.
            std::memcpy(pivot.data(), at(l + (r - l) / 2), size);
            qsizetype i = l;
            qsizetype j = r;
            do {
                while (i < r && less(at(i), pivot.data()))
                    ++i;
                while (j > l && less(pivot.data(), at(j)))
                    --j;
                // Both indexes advance after each exchange, also for elements equal to the pivot,
                // so the outer loop ends. For 3, 1, 2 the pivot is 1; 3 and 1 change places, and
                // the next turn sorts the rest, 3 and 2.
                if (i <= j) {
                    // With i == j the copies would have the same source and target, which memcpy
                    // does not allow.
                    if (i != j) {
                        std::memcpy(swapBuffer.data(), at(i), size);
                        std::memcpy(at(i), at(j), size);
                        std::memcpy(at(j), swapBuffer.data(), size);
                    }
                    ++i;
                    --j;
                }
            } while (i <= j);
            // The larger side is handled by the next turn of the while loop instead of a call.
            if (j - l < r - i) {
                if (l < j)
                    sort(l, j);
                l = i;
            } else {
                if (i < r)
                    sort(i, r);
                r = j;
            }
        }
    }
};

} // namespace

// Suited to element types that may be copied byte by byte, since no constructor or assignment
// runs. Equal elements may change their order. Less must say "comes before" strictly. A null
// array, fewer than two elements, a zero size or an empty Less leaves everything as it is.
void QuickSortArray(void *Data, int Count, std::size_t ElemSize, const std::function<bool(const void *, const void *)> &Less)
{
    if (!Data || Count < 2 || ElemSize == 0 || !Less)
        return;
    ArraySorter sorter{static_cast<char *>(Data), ElemSize, Less, std::vector<char>(ElemSize), std::vector<char>(ElemSize)};
    sorter.sort(0, Count - 1);
}

} // namespace kv
