#pragma once
// Free text routines that every unit calls: case-insensitive search, character removal and
// replacement, field splitting of separated and quoted lists, command-line quoting and option
// matching, environment variables in texts, plural texts and an array sort.
//
// Text positions count from 1; 0 means "not found". Case-insensitive comparisons map each
// character to its simple upper case (one code point to one, as Windows does), so positions in
// the mapped text are positions in the original. A "character set" is a QString whose characters
// are the members. Stateless and reentrant.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>

namespace kv {

// Letter case of file and folder names written by backups and FTP transfers.
enum TTextChange { tcNone = 0, tcLower = 1, tcUpper = 2 };

// --- Search and tests ---

// Position of the first occurrence of SubStr in S, case-insensitive; 0 when absent or SubStr is
// empty.
[[nodiscard]] qsizetype TextPos(const QString &SubStr, const QString &S);
// As TextPos, searching from position Offset; 0 when absent or Offset lies outside S.
[[nodiscard]] qsizetype TextPosEx(const QString &SubStr, const QString &S, qsizetype Offset);
// True when S contains at least one of Chars, case-insensitive; false for an empty set.
[[nodiscard]] bool ContainsChars(const QString &S, const QString &Chars);
// Occurrences of SubStr in S that begin at position 2 or later, overlapping ones included;
// case-sensitive. Count of "/" + 1 is the number of levels of a path ("/a/b" and "a/b" give 1).
[[nodiscard]] int CountSubStr(const QString &SubStr, const QString &S);
// Position of the first character at or after Start that is no digit 0-9; 0 when the digits run
// to the end of S.
[[nodiscard]] qsizetype FindNonDigit(const QString &S, qsizetype Start);
// Value of a hexadecimal digit (0-9, A-F, a-f); -1 for any other character.
[[nodiscard]] int hexDigitValue(QChar C);
[[nodiscard]] inline bool IsEmptyStr(const QString &S) { return S.isEmpty(); }
[[nodiscard]] inline bool IsNotEmptyStr(const QString &S) { return !S.isEmpty(); }
// True when lower-cased Param is a prefix of Keyword (given in lower case). Any prefix matches,
// an empty Param matches every keyword, a Param longer than Keyword never matches.
[[nodiscard]] bool MatchOption(const QString &Param, const QString &Keyword);
// Param is name ":" value. When the name matches Keyword by MatchOption, Param becomes the value
// and the result is true; otherwise Param is unchanged and the result is false.
bool ReadOptionValue(QString &Param, const QString &Keyword);

// --- Changing, removing and replacing characters ---

[[nodiscard]] QString ChangeCase(const QString &S, TTextChange Mode);
// S with its first character upper-cased when it is one of a-z.
[[nodiscard]] QString UpperFirstChar(const QString &S);
[[nodiscard]] QString MakeSpaces(int Count);
[[nodiscard]] QString PadWithSpaces(const QString &S, int Width);
// Count (0..255, clamped) copies of Ch.
[[nodiscard]] QString RepeatChar(QChar Ch, int Count);
[[nodiscard]] QString RemoveChars(const QString &S, const QString &Chars);
// S without any blank (U+0020); other white space stays.
[[nodiscard]] QString RemoveSpaces(const QString &S);
// S without any character below U+0020.
[[nodiscard]] QString RemoveControlChars(const QString &S);
// Every CR replaced by Ch, then every character below U+0020 removed: one line for logs.
[[nodiscard]] QString ReplaceLineBreaks(const QString &S, QChar Ch);
[[nodiscard]] QString ReplaceChar(const QString &S, QChar OldCh, QChar NewCh);
[[nodiscard]] QString RemoveChar(const QString &S, QChar Ch);
[[nodiscard]] QString TrimLeftChar(const QString &S, QChar Ch);
[[nodiscard]] QString TrimRightChar(const QString &S, QChar Ch);
// The part of S from the first Ch on, Ch included; empty when S holds no Ch.
[[nodiscard]] QString CopyFromChar(const QString &S, QChar Ch);
// For each character of Chars in turn, every occurrence in S becomes "%" and its code in four
// upper-case hexadecimal digits (":" -> "%003A"). A "%" listed after other characters also
// escapes the "%" of earlier escapes.
[[nodiscard]] QString EscapeChars(const QString &S, const QString &Chars);
// Reverse of EscapeChars, left to right; a "%" not followed by four hexadecimal digits stays.
[[nodiscard]] QString UnescapeChars(const QString &S);
// Groups the digits of a number text with Sep (integer part leftwards from the locale's decimal
// separator, fraction rightwards); only the fraction when FractionOnly. A leading "-" is kept.
[[nodiscard]] QString InsertThousandSeparators(const QString &S, QChar Sep, bool FractionOnly);

// --- Fields and lists ---

// The text before the first Sep (all of S when none); that text and the Sep leave S.
QString ReadNextField(QString &S, QChar Sep);
[[nodiscard]] QString GetFirstField(const QString &S, QChar Sep);
// GetFirstField without leading and trailing characters <= U+0020.
[[nodiscard]] QString GetFirstFieldTrimmed(const QString &S, QChar Sep);
// GetFirstFieldTrimmed read as a signed decimal or "$"/"0x" hexadecimal 64-bit integer; Default
// when it is no such number.
[[nodiscard]] qint64 GetFirstFieldInt(const QString &S, QChar Sep, qint64 Default);
// Leading characters <= U+0020 leave S; Default when S is then empty. Otherwise the field before
// the first Sep leaves S (with the Sep) and is read as a 64-bit integer (optional blanks, sign,
// decimal digits or hexadecimal ones behind "$", "0x", "0X"); Default when it is no number.
qint64 ReadNextInt(QString &S, QChar Sep, qint64 Default);
// The next field of a separated list whose fields may be enclosed in Quote (with doubled quotes
// inside); the field and its Sep leave S.
QString ReadNextQuotedField(QString &S, QChar Sep, QChar Quote);
// The fields of S (ReadNextQuotedField) joined by CR LF; Count the number of fields, the first
// counted only when it is not empty.
[[nodiscard]] QString FieldsToLines(const QString &S, QChar Sep, QChar Quote, int &Count);
[[nodiscard]] QString CommaTextToLines(const QString &S);
[[nodiscard]] QString CommaTextToLines(const QString &S, int &Count);
// The items of a string list's comma text: separated by commas, or by blanks outside double
// quotes; quoted items dequoted. ListToCommaText writes such a text, quoting items that hold a
// blank, a control character, a comma or a double quote.
[[nodiscard]] QStringList CommaTextToList(const QString &S);
[[nodiscard]] QString ListToCommaText(const QStringList &Items);
// The items of comma text S sorted case-insensitively, case-insensitive duplicates kept once.
[[nodiscard]] QString SortCommaText(const QString &S);
// The text from the first Delim at or after Pos up to the next Delim, both included; Pos moves
// behind it. Empty (Pos unchanged) when there are not two delimiters.
[[nodiscard]] QString GetNextEnclosed(const QString &S, QChar Delim, qsizetype &Pos);

// --- Quoting and environment variables ---

// Empty S stays empty. When Chars is empty or S contains one of Chars, S in double quotes with
// inner double quotes doubled; otherwise S.
[[nodiscard]] QString QuoteIfContains(const QString &S, const QString &Chars);
[[nodiscard]] QString QuoteIfSpaces(const QString &S);
// The reverse of QuoteIfContains: S that begins and ends with a double quote loses them and its
// doubled inner quotes become single; any other S stays as it is.
[[nodiscard]] QString UnquoteText(const QString &S);
// Token is "%" name "%" ("%%" inside stands for one "%"). When the variable is set and not empty
// every occurrence of Token in S (case-insensitive) becomes its value; otherwise S unchanged.
[[nodiscard]] QString ReplaceEnvVar(const QString &S, const QString &Token);
// Every %name% token of S, found left to right in the text as written, replaced by its variable;
// values are never scanned again, unset variables leave their tokens.
[[nodiscard]] QString ReplaceEnvVars(const QString &S);

// --- Plural and quantity texts (built with SafeFormat, so they never throw) ---

// N = 1: OneText as it is; N = 0 and ZeroText not empty: ZeroText; else ManyFmt with N. With
// ThousandSep and N >= 10000 each "%u" (and "%d") becomes "%.0n" so the count is grouped.
[[nodiscard]] QString FormatPlural(const QString &ZeroText, const QString &OneText, const QString &ManyFmt, int N,
                                   bool ThousandSep = false);
// As FormatPlural; N = 1 formats OneFmt with S, ManyFmt is formatted with N and S.
[[nodiscard]] QString FormatPluralStr(const QString &ZeroText, const QString &OneFmt, const QString &ManyFmt, int N,
                                      const QString &S, bool ThousandSep = false);
// "1 " Singular, or the number, a blank and Plural (grouped with ThousandSep and N >= 10000).
[[nodiscard]] QString FormatQuantity(const QString &Singular, const QString &Plural, int N, bool ThousandSep = false);

// --- Sorting ---

// Sorts Count elements of ElemSize bytes at Data in place (quicksort, not stable); Less gets the
// addresses of two elements. Elements are moved as raw bytes, so they must be trivially copyable.
void QuickSortArray(void *Data, int Count, std::size_t ElemSize,
                    const std::function<bool(const void *, const void *)> &Less);

} // namespace kv
