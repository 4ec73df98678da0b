#pragma once
// Numbers to texts and back: fixed-width, zero-filled and grouped integers; hexadecimal, octal
// and binary texts and their readers; floating-point values in engineering notation or with SI
// prefix letters; byte sizes in binary (KiB) or decimal (kB) units and the reader of size texts.
//
// Stateless and reentrant. Wherever a routine takes a DecimalSeparator, a null QChar means the
// decimal separator of the default QLocale (the process-wide number format); any other character
// is used in its place for that call only.
#include <QByteArray>
#include <QFlags>
#include <QString>

#include <exception>
#include <type_traits>

namespace kv {

// Display mode of a numeric edit. Hexadecimal texts may carry the prefix "$", octal texts "%",
// binary texts "!".
enum TNumMode { nmDecimal, nmHex, nmOctal, nmBin, nmZeroDec };

// Raised by the base readers (HexStrToInt, OctStrToInt, BinStrToInt) for a text they cannot read.
class EConvertError : public std::exception
{
public:
    explicit EConvertError(const QString &message);
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// --- Integers ---

// Width <= 0: plain decimal. Width > 0: right-aligned in Width columns (never cut).
[[nodiscard]] QString FormatIntWidth(qint64 value, int width);
// Decimal with at least Digits digits, zero-filled; a minus sign stands before the zeros.
[[nodiscard]] QString IntToStrZero(qint64 value, int digits);
// Upper-case hexadecimal with at least Digits digits, a blank between groups of GroupLen digits
// counted from the right (GroupLen <= 0: no blanks).
[[nodiscard]] QString IntToHexGroup(quint32 value, int digits, int groupLen);
// IntToStrZero(Value, Width) when ZeroFill, else FormatIntWidth(Value, Width); then the digits
// grouped as above (the sign and the padding blanks are not part of a group).
[[nodiscard]] QString IntToDecGroup(qint64 value, int width, int groupLen, bool zeroFill);
[[nodiscard]] QString IntToOctGroup(quint32 value, int digits, int groupLen);
[[nodiscard]] QString IntToBinGroup(quint32 value, int digits, int groupLen);

// Readers of "$1F", "-1F", "%17", "!101" and the like. An optional leading "-" negates; blanks
// between the digits are ignored. Hexadecimal takes up to 16 significant digits as the 64-bit
// pattern; octal and binary digits are accepted as long as the value fits 64 bits, and an empty
// octal or binary remainder reads as 0.
// Raise EConvertError with "<S> is not a valid hex value" (octal value, binary value).
[[nodiscard]] qint64 HexStrToInt(const QString &s);
[[nodiscard]] qint64 OctStrToInt(const QString &s);
[[nodiscard]] qint64 BinStrToInt(const QString &s);

// The low 16 bits of a small set (its first two bytes), for showing it as a hexadecimal number.
template <typename Enum>
[[nodiscard]] quint16 SetToWord(QFlags<Enum> value)
{
    return quint16(quint32(value.toInt()) & 0xFFFFu);
}
template <typename Int>
    requires std::is_integral_v<Int>
[[nodiscard]] quint16 SetToWord(Int value)
{
    return quint16(value);
}

// --- Floating-point values ---

// Engineering notation: the value scaled by its SI prefix, then "E" and the prefix's exponent
// (E-3, E3, E12) unless no prefix applies. Digits 1: the value rounded to an integer (halves to
// even), no exponent. Digits 0: four significant digits, trailing fraction zeros removed.
// Otherwise Digits significant digits (limited to 2..8).
[[nodiscard]] QString FloatToExpStr(double value, int digits, QChar decimalSeparator = QChar());
// As FloatToExpStr, with Separator and the prefix letter (f p n µ m k M G T) in place of the
// exponent. Digits 1: the rounded integer; otherwise Digits significant digits (2..8).
[[nodiscard]] QString FloatToPrefixStr(double value, int digits, const QString &separator,
                                       QChar decimalSeparator = QChar());
// Reads "4.7 k", "10µ", "2.5e3". A trailing prefix letter is case-sensitive (m milli, M mega);
// the Greek small letter mu (U+03BC) is read as µ too. An empty text reads as 0. False (Value 0)
// for any other text.
[[nodiscard]] bool TryPrefixStrToFloat(const QString &s, double &value, QChar decimalSeparator = QChar());

// --- Sizes ---

// "512 B", "1.50 KiB", "118 MiB", "5.50 GiB" (or kB, MB, GB with DecimalUnits). With TrimZero,
// a value within 0.1 (one decimal) or 0.01 (two decimals) of a whole number drops its decimals.
[[nodiscard]] QString FormatByteSize(qint64 size, bool decimalUnits, bool trimZero,
                                     QChar decimalSeparator = QChar());
// Reads "100", "5K" (5000), "5 KiB" (5120), "1.5 GiB", "2T", "-5". Size 0 for an empty text.
// Whole numbers are read exactly (also beyond the 53 bits of a double), fractions through a
// double, rounded half to even. False (Size 0) for an unreadable text, a text of unit letters
// only, or a size outside 64 bits.
[[nodiscard]] bool TryStrToByteSize(const QString &s, qint64 &size, QChar decimalSeparator = QChar());

} // namespace kv
