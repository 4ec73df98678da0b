/*
 * Turns integers, floating-point values and byte sizes into display text and reads such text back.
 * Integer output is padded first and grouped afterwards, so fill zeros are grouped along with the
 * value. Floating-point output picks an SI prefix, scales the value by its power of ten and rounds
 * it to significant digits; the reader strips the prefix letter, parses the rest and scales back
 * through the same table. The base readers throw on unreadable text, while the Try readers return
 * false and leave zero in the output. Nothing is kept between calls.
 */
#include "foundation/text/NumberUtils.h"

#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv {

namespace {

// Paddings beyond this are caller errors; clamping keeps a bad width from exhausting memory.
constexpr int MaxPadding = 4096;

// The locale is asked only when the caller passes a null QChar. Just the first UTF-16 unit of its
// decimal point is used, because the callers compare and insert a single character.
QChar effectiveSeparator(QChar requested)
{
    if (!requested.isNull())
        return requested;
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.at(0);
}

// QChar::isDigit would also accept digits of other scripts, for which the c - u'0' arithmetic in
// the readers gives wrong values.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Trims characters <= U+0020 at both ends (control characters and the blank).
QString trimLow(const QString &s)
{
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && s.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && s.at(end - 1).unicode() <= 0x20)
        --end;
    return s.mid(start, end - start);
}

double powerOfTen(int exponent)
{
    // Powers of ten up to 1e22 are exact in a double, so one multiplication or division by them
    // rounds only once. Beyond the table std::pow has to do, and its result may itself be rounded.
    static constexpr double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (exponent >= 0 && exponent <= 22)
        return exact[exponent];
    return std::pow(10.0, exponent);
}

// value * 10^exponent with the exact power of ten on the side that keeps the result correctly
// rounded (3 / 1000 rather than 3 * 0.001).
double scaleByPowerOfTen(double value, int exponent)
{
    return exponent >= 0 ? value * powerOfTen(exponent) : value / powerOfTen(-exponent);
}

// Blanks between groups of groupLen characters counted from the right, within the trailing run
// of digits only: a sign or padding blanks in front never form a group of their own.
QString groupDigits(const QString &text, int groupLen)
{
    if (groupLen <= 0)
        return text;
    // Walks back to the last blank or minus sign. In "  -12345" the run is "12345"; the two blanks
    // and the sign are copied unchanged.
    qsizetype start = text.size();
    while (start > 0 && text.at(start - 1) != u' ' && text.at(start - 1) != u'-')
        --start;
    QString result = text.left(start);
    const qsizetype count = text.size() - start;
    for (qsizetype i = 0; i < count; ++i) {
        // count - i is the number of digits still to be written. With 5 digits in groups of 3 the
        // blank falls at i = 2 and gives "12 345"; i > 0 keeps a run of 6 digits from starting
        // with a blank.
        if (i > 0 && (count - i) % groupLen == 0)
            result += u' ';
        result += text.at(start + i);
    }
    return result;
}

QString unsignedInBase(quint32 value, int base, int digits)
{
    return QString::number(value, base).toUpper().rightJustified(std::clamp(digits, 0, MaxPadding), u'0');
}

// Reads "[+|-]digits[sep digits][(e|E)[+|-]digits]" in full; false for anything else or for a
// value outside the double range.
bool parseNumber(const QString &text, QChar separator, double &number)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Collects the number in C-locale spelling. A missing part on either side of the separator is
    // filled with 0, so with a comma as separator ",5" becomes "0.5" and "5," becomes "5.0".
    QString normal;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        normal += text.at(i++);
    QString integerDigits;
    while (i < n && isAsciiDigit(text.at(i)))
        integerDigits += text.at(i++);
    QString fractionDigits;
    if (i < n && text.at(i) == separator) {
        ++i;
        while (i < n && isAsciiDigit(text.at(i)))
            fractionDigits += text.at(i++);
    }
    // A lone sign or separator must be refused here, before the zero filling below would turn it
    // into a valid 0.
    if (integerDigits.isEmpty() && fractionDigits.isEmpty())
        return false;
    normal += integerDigits.isEmpty() ? QStringLiteral("0") : integerDigits;
    normal += u'.';
    normal += fractionDigits.isEmpty() ? QStringLiteral("0") : fractionDigits;
    if (i < n && (text.at(i) == u'e' || text.at(i) == u'E')) {
        normal += u'e';
        ++i;
        if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
            normal += text.at(i++);
        const qsizetype exponentStart = i;
        while (i < n && isAsciiDigit(text.at(i)))
            normal += text.at(i++);
        // An exponent mark needs at least one digit behind it, so "1e" and "1e+" fail.
        if (i == exponentStart)
            return false;
    }
    // Whatever the steps above did not consume, such as a blank or a second separator, makes the
    // whole text invalid.
    if (i != n)
        return false;
    bool ok = false;
    const double value = QLocale::c().toDouble(normal, &ok);
    // The caller's number is written only after this test, so it keeps its old value on failure.
    if (!ok || !std::isfinite(value))
        return false;
    number = value;
    return true;
}

// ---- SI prefixes ----

struct SiPrefix {
    double from;       // smallest magnitude that takes this prefix
    int exponent;      // what the engineering notation writes
    char16_t letter;
};

// Each threshold lies just below its decade, so a value that rounds up is shown with the next
// prefix already.
constexpr SiPrefix SiPrefixes[] = {
    {9.99e11, 12, u'T'}, {9.99e8, 9, u'G'},   {999000.0, 6, u'M'}, {999.0, 3, u'k'},
    {0.0999, 0, 0},      {9.99e-5, -3, u'm'}, {9.99e-8, -6, u'\u00B5'}, {9.99e-11, -9, u'n'},
    {9.99e-14, -12, u'p'}, {1e-15, -15, u'f'},
};

const SiPrefix &prefixFor(double value)
{
    static constexpr SiPrefix none{0.0, 0, 0};
    const double magnitude = std::fabs(value);
    // Written as a negated range test so that NaN, which fails both comparisons, also gets no
    // prefix. Zero and magnitudes outside 1e-15 to 1e15 end here too.
    if (!(magnitude >= 1e-15 && magnitude <= 1e15))
        return none;
    // The table must stay sorted from large to small, as the first threshold reached wins. 0.05 is
    // below 0.0999 but above 9.99e-5, so it takes "m" and is shown as 50 m.
    for (const SiPrefix &prefix : SiPrefixes) {
        if (magnitude >= prefix.from)
            return prefix;
    }
    return none;
}

// value rounded to n significant digits, as text with the given separator: "0.5000", "1.500",
// "50.00", "460" (n = 2). The number of integer digits is taken from the rounded value, so a
// carry (9.99996 -> "10.00") never shifts the separator; a value that rounds to 0 gives "0."
// and n zeros.
QString mantissaText(double value, int n, QChar separator)
{
    const double magnitude = std::fabs(value);
    int integerDigits = 0;
    // Counts the digits in front of the separator: 150 reaches 10 and 100 but not 1000, hence 3.
    // Values below 1 have none. The cap ends the loop for an infinite magnitude, which no power of
    // ten exceeds.
    if (magnitude >= 1.0) {
        integerDigits = 1;
        while (integerDigits < 400 && magnitude >= powerOfTen(integerDigits))
            ++integerDigits;
    }
    // Moves the wanted n digits in front of the decimal point and rounds there; 47.123 with n = 4
    // and two integer digits becomes 4712. nearbyint rounds halves to even in the default rounding
    // mode.
    const auto roundAt = [&](int digitsBeforeSeparator) {
        return std::nearbyint(scaleByPowerOfTen(magnitude, n - digitsBeforeSeparator));
    };
    double f = roundAt(integerDigits);
    // Rounding produced one digit too many. 9.99996 with n = 4 gives 10000, so it is rounded again
    // with two integer digits, which gives 1000 and finally "10.00".
    if (f >= powerOfTen(n)) {
        ++integerDigits;
        f = roundAt(integerDigits);
    }
    // Returning before the sign is added keeps a tiny negative value from being shown as minus
    // zero.
    if (f == 0.0)
        return QStringLiteral("0") + separator + QString(n, u'0');

    // The left zeros matter for values below 0.1: 0.05 with n = 4 rounds to 500 and must become
    // "0500" to read "0.0500". f has at most n digits here, so it fits a qint64 for the n of 2 to
    // 8 that the callers pass.
    QString digits = QString::number(qint64(f)).rightJustified(n, u'0');
    QString text;
    if (integerDigits == 0)
        text = QStringLiteral("0") + separator + digits;
    else if (integerDigits < n)
        text = digits.left(integerDigits) + separator + digits.mid(integerDigits);
    else
        text = digits + QString(integerDigits - n, u'0');
    return value < 0 ? u'-' + text : text;
}

QString roundedIntegerText(double value)
{
    // + 0.0 turns a negative zero into zero, so -0.4 prints as "0".
    return QString::number(std::nearbyint(value) + 0.0, 'f', 0);
}

// "[+|-]digits" and nothing else.
bool isWholeNumber(const QString &text)
{
    // A sign alone must fail explicitly, since all_of is true for an empty range.
    const qsizetype start = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    return text.size() > start && std::all_of(text.cbegin() + start, text.cend(), isAsciiDigit);
}

// A whole number times base^power, exactly; false when the text is no whole number or the size
// does not fit 64 bits.
bool readWholeSize(const QString &text, quint64 base, int power, qint64 &size)
{
    if (!isWholeNumber(text))
        return false;
    const bool negative = text.startsWith(u'-');
    // The negative range reaches one further than the positive one, so -2^63 is accepted and +2^63
    // is not.
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    quint64 magnitude = 0;
    for (QChar c : QStringView(text).mid(text.startsWith(u'+') || negative ? 1 : 0)) {
        const quint64 digit = quint64(c.unicode() - u'0');
        // Tests before multiplying, so the product cannot wrap. At 922337203685477580 a next digit
        // of 7 still passes for a positive number, while 8 lowers the bound to 922337203685477579
        // and fails.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    for (int i = 0; i < power; ++i) {
        // Same idea for the unit factor: 8388608 TiB is 2^63 and is refused, while -8388608 TiB
        // just fits.
        if (magnitude > limit / base)
            return false;
        magnitude *= base;
    }
    // Negating in unsigned arithmetic also works for a magnitude of 2^63, which has no positive
    // qint64 counterpart.
    size = negative ? qint64(quint64(0) - magnitude) : qint64(magnitude);
    return true;
}

[[noreturn]] void raiseConvertError(const char *templ, const QString &s)
{
    throw EConvertError(SafeFormat(QString::fromLatin1(templ), s));
}

// The octal and binary readers: digits of 2^bitsPerDigit, accepted while the value fits 64 bits.
qint64 readPowerOfTwoBase(const QString &s, int bitsPerDigit, QChar prefix, const char *templ)
{
    if (s.isEmpty())
        raiseConvertError(templ, s);
    QString rest = s;
    const bool negative = rest.startsWith(u'-');
    if (negative)
        rest.remove(0, 1);
    if (rest.startsWith(prefix))
        rest.remove(0, 1);
    rest.remove(u' ');
    const quint64 digitLimit = quint64(1) << bitsPerDigit;
    quint64 value = 0;
    for (QChar c : rest) {
        if (!isAsciiDigit(c) || quint64(c.unicode() - u'0') >= digitLimit)
            raiseConvertError(templ, s);
        // The top bitsPerDigit bits must still be clear, otherwise the shift below would push them
        // out.
        if (value > (std::numeric_limits<quint64>::max() >> bitsPerDigit))
            raiseConvertError(templ, s);
        value = (value << bitsPerDigit) | quint64(c.unicode() - u'0');
    }
    return qint64(negative ? quint64(0) - value : value);
}

} // namespace

// The UTF-8 copy is made up front so that what() can hand out a pointer that stays valid as long
// as the exception object and needs no conversion in a noexcept function.
EConvertError::EConvertError(const QString &message)
    : m_message(message),
      m_what(message.toUtf8())
{
}

QString FormatIntWidth(qint64 value, int width)
{
    const QString text = QString::number(value);
    if (width <= 0)
        return text;
    return text.rightJustified(std::min(width, MaxPadding), u' ');
}

QString IntToStrZero(qint64 value, int digits)
{
    // Unsigned negation gives the right magnitude even for the smallest qint64. The sign is added
    // after the padding and does not count as a digit: -5 with 3 digits gives "-005".
    const quint64 magnitude = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    const QString text = QString::number(magnitude).rightJustified(std::clamp(digits, 0, MaxPadding), u'0');
    return value < 0 ? u'-' + text : text;
}

// Filling comes before grouping: 0x1F with 8 digits in groups of 4 gives "0000 001F".
QString IntToHexGroup(quint32 value, int digits, int groupLen)
{
    return groupDigits(unsignedInBase(value, 16, digits), groupLen);
}

// The width applies before the blanks go in, so grouped text can be wider: -1234 with width 6 and
// groups of 3 gives "-001 234" when zero-filled and " -1 234" otherwise.
QString IntToDecGroup(qint64 value, int width, int groupLen, bool zeroFill)
{
    return groupDigits(zeroFill ? IntToStrZero(value, width) : FormatIntWidth(value, width), groupLen);
}

QString IntToOctGroup(quint32 value, int digits, int groupLen)
{
    return groupDigits(unsignedInBase(value, 8, digits), groupLen);
}

QString IntToBinGroup(quint32 value, int digits, int groupLen)
{
    return groupDigits(unsignedInBase(value, 2, digits), groupLen);
}

qint64 HexStrToInt(const QString &s)
{
    static constexpr char templ[] = "%s is not a valid hex value";
    if (s.isEmpty())
        raiseConvertError(templ, s);
    QString rest = s;
    const bool negative = rest.startsWith(u'-');
    if (negative)
        rest.remove(0, 1);
    // Adding a missing "$" lets one check below cover both spellings. A lone "-" stays empty and a
    // lone "$" stays one character long, so both are refused, unlike in the octal and binary
    // readers.
    if (!rest.isEmpty() && !rest.startsWith(u'$'))
        rest.prepend(u'$');
    rest.remove(u' ');
    if (rest.size() < 2 || rest.at(0) != u'$')
        raiseConvertError(templ, s);
    quint64 value = 0;
    int significant = 0;
    for (qsizetype i = 1; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        const int digit = hexDigitValue(c);
        if (digit < 0)
            raiseConvertError(templ, s);
        // Leading zeros are not counted, so a long zero-filled text is still accepted. Sixteen
        // counted digits fill the 64 bits exactly, and a seventeenth would shift the first one
        // out.
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 16)
            raiseConvertError(templ, s);
        value = (value << 4) | quint64(digit);
    }
    return qint64(negative ? quint64(0) - value : value);
}

qint64 OctStrToInt(const QString &s)
{
    return readPowerOfTwoBase(s, 3, u'%', "%s is not a valid octal value");
}

qint64 BinStrToInt(const QString &s)
{
    return readPowerOfTwoBase(s, 1, u'!', "%s is not a valid binary value");
}

// Example: 0.0047 with 3 digits takes the prefix of exponent -3, is scaled to 4.7, becomes "4.70"
// and ends as "4.70E-3". With digits 0 it is "4.700" first and then "4.7E-3".
QString FloatToExpStr(double value, int digits, QChar decimalSeparator)
{
    if (!std::isfinite(value))
        return QString::number(value);
    if (digits == 1)
        return roundedIntegerText(value);
    const QChar separator = effectiveSeparator(decimalSeparator);
    const SiPrefix &prefix = prefixFor(value);
    const int n = digits == 0 ? 4 : std::clamp(digits, 2, 8);
    QString text = mantissaText(scaleByPowerOfTen(value, -prefix.exponent), n, separator);
    // Zeros may be removed only behind a separator. 2e15 takes no prefix and is written without
    // one, and stripping its zeros would change the value.
    if (digits == 0 && text.contains(separator)) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(separator))
            text.chop(1);
    }
    if (prefix.exponent != 0)
        text += u'E' + QString::number(prefix.exponent);
    return text;
}

// Example: 15000 with 3 digits and a blank as separator gives "15.0 k". Here digits 0 is raised to
// 2 and trailing zeros stay, unlike in FloatToExpStr.
QString FloatToPrefixStr(double value, int digits, const QString &separator, QChar decimalSeparator)
{
    if (!std::isfinite(value))
        return QString::number(value);
    if (digits == 1)
        return roundedIntegerText(value);
    const SiPrefix &prefix = prefixFor(value);
    QString text = mantissaText(scaleByPowerOfTen(value, -prefix.exponent), std::clamp(digits, 2, 8),
                                effectiveSeparator(decimalSeparator));
    if (prefix.exponent != 0)
        text += separator + QChar(prefix.letter);
    return text;
}

bool TryPrefixStrToFloat(const QString &s, double &value, QChar decimalSeparator)
{
    // Set first so that each failing return below leaves 0 behind.
    value = 0;
    QString text = trimLow(s);
    if (text.isEmpty())
        return true;
    int exponent = 0;
    const QChar last = text.back();
    if (!isAsciiDigit(last)) {
        const auto found = std::find_if(std::begin(SiPrefixes), std::end(SiPrefixes), [&](const SiPrefix &p) {
            // The row without a prefix has letter 0 and must not take part in the search.
            return p.letter != 0 && QChar(p.letter) == last;
        });
        if (found != std::end(SiPrefixes))
            exponent = found->exponent;
        else if (last == u'\u03BC') // Greek mu, which keyboards often give for "micro"
            exponent = -6;
        else
            return false;
        text.chop(1);
        text = trimLow(text);
    }
    double number = 0;
    if (!parseNumber(text, effectiveSeparator(decimalSeparator), number))
        return false;
    const double scaled = scaleByPowerOfTen(number, exponent);
    if (!std::isfinite(scaled))
        return false; // "1e308T" is beyond the double range
    value = scaled;
    return true;
}

QString FormatByteSize(qint64 size, bool decimalUnits, bool trimZero, QChar decimalSeparator)
{
    static const char *const binaryUnits[] = {"KiB", "MiB", "GiB"};
    static const char *const decimalUnitNames[] = {"kB", "MB", "GB"};
    const int base = decimalUnits ? 1000 : 1024;
    // Negative sizes also take this branch and are shown in plain bytes.
    if (size < base)
        return QString::number(size) + QStringLiteral(" B");

    // unit indexes the name tables from the first unit above bytes and stops at 2, so very large
    // sizes stay in GiB or GB.
    double v = double(size) / base;
    int unit = 0;
    if (v >= base) {
        v /= base;
        unit = 1;
        if (v >= base) {
            v /= base;
            unit = 2;
        }
    }
    int decimals = 2;
    // Keeps about three digits in the two smaller units: 1.50, 11.8, 118. The largest unit always
    // starts with two decimals.
    if (unit < 2)
        decimals = v < 10 ? 2 : (v < 100 ? 1 : 0);
    // 2050 bytes are 2.002 KiB, within 0.01 of 2, and are shown as "2 KiB".
    if (trimZero && decimals > 0) {
        const double tolerance = decimals == 1 ? 0.1 : 0.01;
        if (std::fabs(v - std::round(v)) < tolerance)
            decimals = 0;
    }
    QString text = QString::number(v, 'f', decimals);
    text.replace(u'.', effectiveSeparator(decimalSeparator));
    return text + u' ' + QLatin1String(decimalUnits ? decimalUnitNames[unit] : binaryUnits[unit]);
}

bool TryStrToByteSize(const QString &s, qint64 &size, QChar decimalSeparator)
{
    size = 0;
    QString text = trimLow(s);
    if (text.isEmpty())
        return true;
    // Suffix letters come off from the right: "5 KiB" loses "B", then "i", which selects 1024, and
    // then "K", which sets power to 1, leaving "5" for 5120. The order matters, as each test looks
    // at the last character only.
    if (text.endsWith(u'B', Qt::CaseInsensitive))
        text.chop(1);
    double base = 1000;
    if (text.endsWith(u'I', Qt::CaseInsensitive)) {
        text.chop(1);
        base = 1024;
    }
    text = trimLow(text);
    if (text.isEmpty())
        return false; // unit letters only

    const QChar last = text.back().toUpper();
    int power = 0;
    if (last < u'0')
        return false;
    if (!isAsciiDigit(last)) {
        static constexpr char16_t unitLetters[] = u"KMGT";
        const qsizetype letter = QStringView(unitLetters).indexOf(last);
        if (letter < 0)
            return false;
        power = int(letter) + 1;
        // The number is everything in front of the unit letter: "1 5K" is rejected, not read as 1K.
        text.chop(1);
        text = trimLow(text);
    }
    // Whole numbers are read exactly: a double holds only 53 bits, so "9007199254740993" or the
    // largest 64-bit size would come back changed.
    if (readWholeSize(text, quint64(base), power, size))
        return true;
    // Stops before the double path, where -9223372036854775809 would round to -2^63 and pass the
    // range test.
    if (isWholeNumber(text))
        return false; // whole, but beyond 64 bits
    const double factor = std::pow(base, double(power));
    double number = 0;
    if (!parseNumber(text, effectiveSeparator(decimalSeparator), number))
        return false;
    const double rounded = std::nearbyint(number * factor);
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The upper bound is exclusive because 2^63 does not fit a qint64, while -2^63 does.
    // Converting a double outside the range would be undefined behaviour.
    if (!(rounded >= -limit && rounded < limit))
        return false;
    size = qint64(rounded);
    return true;
}

} // namespace kv
