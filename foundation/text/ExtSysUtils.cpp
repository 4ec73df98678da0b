/*
 * Expands Pascal-style format templates, and adds small helpers for system error texts and slash
 * conversion. SafeFormat runs a Formatter, which copies plain text and hands each specifier to
 * conversion; that reads the fields, takes the argument, converts it by type and pads the result.
 * A failure travels up as false or an empty optional, and SafeFormat alone turns it into the error
 * text. Most floating-point output is first made as plain digits of the absolute value and then
 * given its sign and separators by localizeNumber. No state is kept between calls.
 */
#include "foundation/text/ExtSysUtils.h"

#include "platform/WinErrors.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <optional>

namespace kv {

namespace {

// Larger widths and precisions come only from broken templates; refusing them keeps a bad text
// from allocating gigabytes.
constexpr int kMaxField = 65536;
// Fixed-point output switches to general format beyond this many integer digits, as 18 is the
// most a double carries meaningfully.
constexpr int kMaxFloatDigits = 18;

QString tr(const char *text)
{
    return QCoreApplication::translate("kv::ExtSysUtils", text);
}

QString upperHex(quint64 v)
{
    return QString::number(v, 16).toUpper();
}

// Counts digits only, so callers add a minus sign afterwards. A minDigits of -1, meaning no
// precision was given, leaves the text as it is.
QString zeroFilled(QString digits, int minDigits)
{
    if (digits.size() < minDigits)
        digits.prepend(QString(minDigits - digits.size(), u'0'));
    return digits;
}

// Splits a plain "123.45" text (C locale) and joins it again with the locale's separators.
QString localizeNumber(const QString &plain, bool negative, bool group, const QLocale &locale)
{
    const qsizetype dot = plain.indexOf(u'.');
    QString intPart = dot < 0 ? plain : plain.left(dot);
    const QString fraction = dot < 0 ? QString() : plain.mid(dot + 1);
    if (group) {
        const QString sep = locale.groupSeparator();
        // Works from the right so that an inserted separator does not shift the places still to
        // come: "1234567" gets one at 4, then at 1, and becomes "1,234,567" with a comma as
        // separator.
        for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
            intPart.insert(i, sep);
    }
    QString result = intPart;
    if (dot >= 0)
        result += locale.decimalPoint() + fraction;
    // A value that rounds to zero loses its minus: -0.004 with two decimals arrives as "0.00" and
    // stays "0.00".
    const bool allZero = std::all_of(plain.cbegin(), plain.cend(), [](QChar c) { return c == u'0' || c == u'.'; });
    if (negative && !allZero)
        result.prepend(u'-');
    return result;
}

// The number formatters call this first, because the code after it takes digit text apart and has
// no place for NaN or infinity.
std::optional<QString> specialFloat(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    return std::nullopt;
}

// Decimal exponent of |v| after rounding to the given significant digits.
int roundedExponent(double absValue, int digits)
{
    // The exponent is read from the rounded text because rounding can raise it: 9.9996 to four
    // digits is "1.000e+01", which gives 1, though the value itself lies below 10.
    const QString e = QString::number(absValue, 'e', digits - 1);
    return e.mid(e.indexOf(u'e') + 1).toInt();
}

QString formatExponent(double v, int precision, const QLocale &locale)
{
    if (auto s = specialFloat(v))
        return *s;
    // A negative precision means none was given and selects 15 digits; zero is raised to one,
    // since the mantissa needs a digit.
    const int digits = std::clamp(precision < 0 ? 15 : precision, 1, kMaxFloatDigits);
    const QString e = QString::number(std::fabs(v), 'E', digits - 1);
    const qsizetype at = e.indexOf(u'E');
    const QString mantissa = e.left(at);
    const QChar expSign = e.at(at + 1);
    // Qt writes at least two exponent digits, here filled to three: 1234.5 with precision 3 gives
    // "1.23E+03" and then "1.23E+003".
    const QString expDigits = zeroFilled(e.mid(at + 2), 3);
    return localizeNumber(mantissa, v < 0, false, locale) + u'E' + expSign + expDigits;
}

QString trimFractionZeros(QString plain)
{
    // Without a point the trailing zeros belong to the integer, so "100" must stay. With one,
    // "2.500" becomes "2.5" and "3.000" becomes "3".
    if (!plain.contains(u'.'))
        return plain;
    while (plain.endsWith(u'0'))
        plain.chop(1);
    if (plain.endsWith(u'.'))
        plain.chop(1);
    return plain;
}

QString formatGeneral(double v, int precision, const QLocale &locale)
{
    if (auto s = specialFloat(v))
        return *s;
    const int digits = std::clamp(precision < 0 ? 15 : precision, 1, kMaxFloatDigits);
    const double a = std::fabs(v);
    // Zero has to leave here, as it would otherwise pass the test for small values below and print
    // in scientific form.
    if (a == 0)
        return QStringLiteral("0");
    const int exponent = roundedExponent(a, digits);
    // The upper limit uses the rounded exponent: 999.7 with three digits has exponent 3 and prints
    // as "1E3". The lower limit uses the value itself, so 0.00001234 is still printed in fixed
    // form.
    if (exponent >= digits || a < 1e-5) {
        const QString e = QString::number(a, 'E', digits - 1);
        const qsizetype at = e.indexOf(u'E');
        QString result = localizeNumber(trimFractionZeros(e.left(at)), v < 0, false, locale) + u'E';
        if (exponent < 0)
            result += u'-';
        return result + QString::number(std::abs(exponent));
    }
    // The number of decimals is chosen to give the wanted significant digits: 1234.5 has exponent
    // 3, so 15 digits leave 11 decimals, and trimming the zeros returns "1234.5".
    const QString plain = trimFractionZeros(QString::number(a, 'f', std::max(0, digits - 1 - exponent)));
    return localizeNumber(plain, v < 0, false, locale);
}

QString formatFixed(double v, int precision, bool group, const QLocale &locale)
{
    if (auto s = specialFloat(v))
        return *s;
    const int decimals = std::clamp(precision < 0 ? 2 : precision, 0, kMaxFloatDigits);
    // From here on grouping and the requested decimals are dropped; 1e18 prints as "1E18".
    if (std::fabs(v) >= 1e18)
        return formatGeneral(v, 15, locale);
    return localizeNumber(QString::number(std::fabs(v), 'f', decimals), v < 0, group, locale);
}

QString formatMoney(double v, int precision, const QLocale &locale)
{
    if (auto s = specialFloat(v))
        return *s;
    if (std::fabs(v) >= 1e18)
        return formatGeneral(v, 15, locale);
    // The value goes in with its sign, because the locale decides how a negative amount is shown.
    // A precision of -1 leaves the number of decimals to the locale too.
    return locale.toCurrencyString(v, locale.currencySymbol(), precision < 0 ? -1 : std::min(precision, kMaxFloatDigits));
}

// One pass over one template. It holds a reference and a span, so template and arguments must
// outlive it, and run is meant for a single call because m_next is not set back.
class Formatter
{
public:
    Formatter(const QString &fmt, std::span<const FormatArg> args) : m_fmt(fmt), m_args(args) {}

    // The formatted text, or nothing when the template does not fit the arguments.
    std::optional<QString> run()
    {
        QString out;
        out.reserve(m_fmt.size() + 16);
        const qsizetype n = m_fmt.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = m_fmt.at(i++);
            if (c != u'%') {
                out += c;
                continue;
            }
            // A "%" at the very end has no type and makes the whole template fail; the text
            // gathered so far is dropped.
            if (i >= n)
                return std::nullopt;
            if (m_fmt.at(i) == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (!conversion(i, out))
                return std::nullopt;
        }
        return out;
    }

private:
    // Reads a decimal number or "*" (the next argument, an integer) at i into value; leaves
    // value empty when neither stands there. False when the field is malformed.
    bool field(qsizetype &i, std::optional<int> &value)
    {
        value.reset();
        if (i < m_fmt.size() && m_fmt.at(i) == u'*') {
            ++i;
            // A "*" uses up an argument, so the value of the specifier is the one after it.
            const FormatArg *arg = next();
            if (!arg || (arg->kind() != FormatArg::Kind::Int && arg->kind() != FormatArg::Kind::Int64))
                return false;
            // The range is checked on the 64-bit value, before it is narrowed to int.
            if (arg->integer() > kMaxField || arg->integer() < -kMaxField)
                return false;
            value = int(arg->integer());
            return true;
        }
        while (i < m_fmt.size() && m_fmt.at(i) >= u'0' && m_fmt.at(i) <= u'9') {
            value = value.value_or(0) * 10 + (m_fmt.at(i).unicode() - u'0');
            // Checking after each digit also keeps the next multiplication by ten far inside the
            // range of int.
            if (*value > kMaxField)
                return false;
            ++i;
        }
        return true;
    }

    const FormatArg *next()
    {
        // An explicit index can point past the last argument; this is where that is caught.
        if (m_next < 0 || m_next >= qsizetype(m_args.size()))
            return nullptr;
        return &m_args[m_next++];
    }

    bool conversion(qsizetype &i, QString &out)
    {
        // A leading number may be an index or a width, and only the character after it decides. In
        // "%1:5d" the colon makes 1 the index and 5 is read as width; in "%5d" the 5 itself is the
        // width. In "%-5d" nothing is read here, and the minus is handled below.
        std::optional<int> first;
        if (!field(i, first))
            return false;
        if (i < m_fmt.size() && m_fmt.at(i) == u':') {
            if (!first || *first < 0)
                return false;
            m_next = *first;
            ++i;
            first.reset();
        }
        bool left = false;
        std::optional<int> width = first;
        if (!width) {
            if (i < m_fmt.size() && m_fmt.at(i) == u'-') {
                left = true;
                ++i;
            }
            if (!field(i, width))
                return false;
        }
        // Only "*" can deliver a negative width, since digits in the template carry no sign.
        if (width && *width < 0) {
            // a negative width from "*" pads on the right, as C does
            left = true;
            width = -*width;
        }
        int precision = -1;
        if (i < m_fmt.size() && m_fmt.at(i) == u'.') {
            ++i;
            std::optional<int> p;
            if (!field(i, p))
                return false;
            // A negative precision from "*" becomes -1, which the converters treat as not given.
            precision = p ? std::max(*p, -1) : 0; // "%.d": an empty precision is zero
        }
        if (i >= m_fmt.size())
            return false;
        const char16_t type = m_fmt.at(i++).toLower().unicode();
        // The value is taken after width and precision, so "%*.*f" expects the arguments in the
        // order width, precision, value.
        const FormatArg *arg = next();
        if (!arg)
            return false;
        std::optional<QString> text = convert(type, *arg, precision);
        if (!text)
            return false;
        // Width is a minimum: a longer text is never cut.
        if (width && *width > text->size()) {
            const QString pad(*width - text->size(), u' ');
            if (left)
                *text += pad;
            else
                text->prepend(pad);
        }
        out += *text;
        return true;
    }

    // Gives nothing when the kind of the argument does not suit the type, or when the type letter
    // is unknown; no kind is converted to another to make it fit.
    std::optional<QString> convert(char16_t type, const FormatArg &arg, int precision)
    {
        using K = FormatArg::Kind;
        const bool isInt = arg.kind() == K::Int || arg.kind() == K::Int64;
        switch (type) {
        case u'd': {
            if (!isInt)
                return std::nullopt;
            const qint64 v = arg.integer();
            // Values above the signed maximum are stored as negative qint64, so they are read back
            // as unsigned before printing.
            if (arg.isUnsigned())
                return zeroFilled(QString::number(quint64(v)), precision);
            // Subtracting in unsigned arithmetic also works for the smallest qint64, whose
            // positive counterpart, 9223372036854775808, does not fit a signed 64-bit integer.
            const quint64 magnitude = v < 0 ? 0 - quint64(v) : quint64(v);
            QString digits = zeroFilled(QString::number(magnitude), precision);
            if (v < 0)
                digits.prepend(u'-');
            return digits;
        }
        case u'u':
            if (!isInt)
                return std::nullopt;
            return zeroFilled(QString::number(unsignedValue(arg)), precision);
        case u'x':
            if (!isInt)
                return std::nullopt;
            return zeroFilled(upperHex(unsignedValue(arg)), precision);
        case u'e':
        case u'f':
        case u'g':
        case u'n':
        case u'm': {
            if (arg.kind() != K::Double)
                return std::nullopt;
            // Created for each conversion, so a changed default locale takes effect with the next
            // number.
            const QLocale locale;
            const double v = arg.real();
            if (type == u'e')
                return formatExponent(v, precision, locale);
            if (type == u'g')
                return formatGeneral(v, precision, locale);
            if (type == u'm')
                return formatMoney(v, precision, locale);
            return formatFixed(v, precision, type == u'n', locale);
        }
        case u'p':
            if (arg.kind() != K::Pointer)
                return std::nullopt;
            // Two digits for each byte of a pointer, so 16 where pointers have 64 bits; a given
            // precision is ignored.
            return zeroFilled(upperHex(quintptr(arg.pointer())), int(sizeof(void *) * 2));
        case u's': {
            QString s;
            if (arg.kind() == K::String)
                s = arg.text();
            else if (arg.kind() == K::Char)
                s = QChar(arg.character());
            else
                return std::nullopt;
            // Counts UTF-16 units, as QString does; -1 means no limit.
            if (precision >= 0 && precision < s.size())
                s.truncate(precision);
            return s;
        }
        default:
            return std::nullopt;
        }
    }

    // For an Int of -1, "%u" gives 4294967295 and "%x" gives FFFFFFFF; without the 32-bit step the
    // sign would spread over all 64 bits.
    static quint64 unsignedValue(const FormatArg &arg)
    {
        // A 32-bit argument prints as its 32-bit two's complement, a 64-bit one as its 64-bit one.
        if (arg.kind() == FormatArg::Kind::Int)
            return quint32(qint32(arg.integer()));
        return quint64(arg.integer());
    }

    const QString &m_fmt;
    std::span<const FormatArg> m_args;
    // Position of the next argument, counted from 0 and shared by "*" fields and values; an index
    // in the template resets it.
    qsizetype m_next = 0;
};

} // namespace

QString SafeFormat(const QString &Fmt, std::span<const FormatArg> Args) noexcept
{
    try {
        // An empty result and an exception end in the same error text, so "%d" with a string
        // argument gives "Format error: %d".
        if (std::optional<QString> text = Formatter(Fmt, Args).run())
            return *std::move(text);
    } catch (...) {
        // fall through to the error text: formatting a message must never throw
    }
    return tr("Format error: ") + Fmt;
}

QString SystemErrorMessage(int ErrorCode)
{
    QString text = winErrorText(ErrorCode);
    // Blanks, control characters and full stops are removed in any mixture, so "Denied. " followed
    // by a line break becomes "Denied". A text made only of these ends up empty and gets the
    // fallback with the number.
    while (!text.isEmpty() && (text.back().unicode() <= 0x20 || text.back() == u'.'))
        text.chop(1);
    if (text.isEmpty())
        return tr("Unknown error") + u' ' + QString::number(ErrorCode);
    return text;
}

QString SlashToBackslash(const QString &S)
{
    return QString(S).replace(u'/', u'\\');
}

// Not a full inverse of SlashToBackslash: a text that held both kinds of slash does not get its
// original mixture back.
QString BackslashToSlash(const QString &S)
{
    return QString(S).replace(u'\\', u'/');
}

} // namespace kv
