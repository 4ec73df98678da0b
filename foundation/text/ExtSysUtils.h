#pragma once
// A text formatter that never fails, the text of a Windows error code, tests on the integer
// results of the file layers and slash conversion. Stateless; every routine may run on any thread.
#include <QString>

#include <cstddef>
#include <initializer_list>
#include <span>
#include <type_traits>

namespace kv {

// One typed argument of SafeFormat, in the spirit of Pascal's "array of const": each value keeps
// the kind it was passed as, and a template type that does not accept that kind is a format
// error (never a silent conversion).
//   Int      int, short, and the other integers that fit 32 bits signed
//   Int64    64-bit and unsigned integers (an unsigned 64-bit value keeps its sign for %d)
//   Double   double and float
//   String   QString, QStringView, const char * (UTF-8)
//   Char     QChar, char16_t, char
//   Pointer  any object pointer (and nullptr)
class FormatArg
{
public:
    enum class Kind : unsigned char { Int, Int64, Double, String, Char, Pointer };

    FormatArg(int v) : m_kind(Kind::Int) { m_value.i = v; }
    FormatArg(unsigned v) : m_kind(Kind::Int64) { m_value.i = v; }
    FormatArg(long v) : m_kind(Kind::Int64) { m_value.i = v; }
    FormatArg(unsigned long v) : m_kind(Kind::Int64), m_unsigned(true) { m_value.i = qint64(v); }
    FormatArg(long long v) : m_kind(Kind::Int64) { m_value.i = v; }
    FormatArg(unsigned long long v) : m_kind(Kind::Int64), m_unsigned(true) { m_value.i = qint64(v); }
    FormatArg(double v) : m_kind(Kind::Double) { m_value.d = v; }
    FormatArg(const QString &s) : m_kind(Kind::String), m_text(s) {}
    FormatArg(QString &&s) : m_kind(Kind::String), m_text(std::move(s)) {}
    FormatArg(QStringView s) : m_kind(Kind::String), m_text(s.toString()) {}
    FormatArg(const char *s) : m_kind(Kind::String), m_text(QString::fromUtf8(s)) {}
    FormatArg(QChar c) : m_kind(Kind::Char) { m_value.c = c.unicode(); }
    FormatArg(char16_t c) : m_kind(Kind::Char) { m_value.c = c; }
    FormatArg(char c) : m_kind(Kind::Char) { m_value.c = static_cast<unsigned char>(c); }
    FormatArg(const void *p) : m_kind(Kind::Pointer) { m_value.p = p; }
    FormatArg(std::nullptr_t) : m_kind(Kind::Pointer) { m_value.p = nullptr; }
    // A Boolean has no format type; refuse it at compile time rather than print it as 0/1.
    FormatArg(bool) = delete;

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isUnsigned() const { return m_unsigned; }
    [[nodiscard]] qint64 integer() const { return m_value.i; }
    [[nodiscard]] double real() const { return m_value.d; }
    [[nodiscard]] char16_t character() const { return m_value.c; }
    [[nodiscard]] const void *pointer() const { return m_value.p; }
    [[nodiscard]] const QString &text() const { return m_text; }

private:
    Kind m_kind;
    bool m_unsigned = false;
    union {
        qint64 i;
        double d;
        char16_t c;
        const void *p;
    } m_value{};
    QString m_text;
};

// Formats Fmt with Args. Template syntax, as every message text of the suite uses it:
//   "%" [index ":"] ["-"] [width] ["." precision] type      "%%" stands for one "%"
// index, width and precision are decimal numbers or "*" (taken from the next argument, which
// must be an integer). The index (0-based) selects the argument for this specifier; later
// specifiers continue behind it. "-" pads on the right instead of the left. Types (either case):
//   d  signed decimal (precision = minimum digits, zero-filled)     Int, Int64
//   u  unsigned decimal (a negative Int prints as its 32-bit value)  Int, Int64
//   x  upper-case hexadecimal (precision = minimum digits; a negative Int prints as its 32-bit
//      two's complement)                                              Int, Int64
//   e  scientific, precision = significant digits (default 15)      Double
//   f  fixed, precision = decimals (default 2)                       Double
//   g  general, shortest of fixed and scientific (default 15 digits) Double
//   n  as f, with the locale's thousands separator                   Double
//   m  money in the locale's currency format (precision = decimals)  Double
//   p  pointer as upper-case hexadecimal                             Pointer
//   s  text (precision = maximum characters)                         String, Char
// Decimal and thousands separators come from the default QLocale (the process-wide number
// format settings).
// Never throws: for a malformed specifier, an argument of the wrong kind, too few arguments or
// any other failure the result is "Format error: " followed by Fmt unchanged. Extra arguments are
// ignored. Width and precision above 65536 count as malformed (they would only exhaust memory).
[[nodiscard]] QString SafeFormat(const QString &Fmt, std::span<const FormatArg> Args) noexcept;

[[nodiscard]] inline QString SafeFormat(const QString &Fmt, std::initializer_list<FormatArg> Args)
{
    return SafeFormat(Fmt, std::span<const FormatArg>(Args.begin(), Args.size()));
}

// SafeFormat(fmt, a, b, c): the usual call.
template <typename... A>
    requires(std::is_constructible_v<FormatArg, const A &> && ...)
[[nodiscard]] QString SafeFormat(const QString &Fmt, const A &...Args)
{
    if constexpr (sizeof...(A) == 0) {
        return SafeFormat(Fmt, std::span<const FormatArg>());
    } else {
        const FormatArg list[] = {FormatArg(Args)...};
        return SafeFormat(Fmt, std::span<const FormatArg>(list));
    }
}

// The text of a suite error code: the system's text (kv::winErrorText, "Permission denied
// (EACCES)") without trailing blanks and full stops; a code without text gives "Unknown error N".
// Always returns a text.
[[nodiscard]] QString SystemErrorMessage(int ErrorCode);

// Tests on the integer results of the file and copy layers, whose high bits name the operation:
// only the low 16 bits say whether and which error happened.
[[nodiscard]] inline bool ErrorCodeOk(int Code) { return (Code & 0xFFFF) == 0; }
[[nodiscard]] inline bool ErrorCodeFailed(int Code) { return (Code & 0xFFFF) != 0; }
[[nodiscard]] inline bool ErrorCodeIs(int Code, int Value) { return (Code & 0xFFFF) == Value; }

// Every "/" replaced by a backslash (zip entry names and FTP paths to Windows paths).
[[nodiscard]] QString SlashToBackslash(const QString &S);
// Every backslash replaced by "/" (Windows paths to zip entry names and FTP paths).
[[nodiscard]] QString BackslashToSlash(const QString &S);

} // namespace kv
