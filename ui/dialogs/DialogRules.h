#pragma once
// The validation and enable rules of the entry dialogs as plain functions, so that they are
// tested without widgets and the forms only wire them to their controls.
#include <QString>
#include <QStringList>
#include <QtGui/QRgb>

namespace kv {

// --- Filter dialog. A filter text that begins with "+" is evaluated with AND, else with OR.
[[nodiscard]] bool FilterUsesAnd(const QString &text);
// The text with a leading "+" for AND (unless it has one) or without it for OR.
[[nodiscard]] QString ApplyFilterEvaluation(const QString &text, bool useAnd);
// Switching to regular expressions turns "*" into "." and back (case-insensitive); other texts
// stay as they are.
[[nodiscard]] QString MatchAllForKind(const QString &text, bool regular);
// The masks of a text one per line for the list editor: without a leading "+", split at "|"
// (an empty text gives one empty line).
[[nodiscard]] QStringList FilterLines(const QString &text);
// The lines joined with "|" again: a leading empty line is dropped, later ones keep their
// place; "+" in front for AND.
[[nodiscard]] QString JoinFilterLines(QStringList lines, bool useAnd);
// The examples of the error box for a refused filter text.
[[nodiscard]] QString FilterExampleA(bool regular);
[[nodiscard]] QString FilterExampleB(bool regular);

// --- New-password and account dialogs: may the dialog close with OK?
enum class PasswordCheck { Accepted, TooShort, Mismatch };
// Without confirm nothing is checked; else it closes with both entries equal and the password
// empty or at least minLen long. Refused: TooShort when the password is below minLen, else
// Mismatch.
[[nodiscard]] PasswordCheck CheckNewPassword(const QString &pwd, const QString &repeated, bool confirm, int minLen);
// As above, but an empty password is refused when minLen > 0.
[[nodiscard]] PasswordCheck CheckAccountPassword(const QString &pwd, const QString &repeated, bool confirm, int minLen);
// The percentage that the quality bar shows: the rating, or 0 below the minimum length.
[[nodiscard]] int PasswordQuality(const QString &pwd, int minLen);

// The colour of column x (0 .. 2 half) of the quality bar: red to yellow over the first half,
// yellow to green over the second.
[[nodiscard]] QRgb QualityBarColor(int x, int half);

// --- Compare-mode dialog. The modes are 0 newer times, 1 differing times, 2 differing times or
// sizes, 3 differing sizes only.
// The mode whose button is checked for mode: 1, 2 and 3 as they are, anything else 0.
[[nodiscard]] int ShownCompareMode(int mode);
// Whether the button of mode is offered: the size modes 2 and 3 only when sizes can be compared.
[[nodiscard]] bool CompareModeOffered(int mode, bool noSizeCompare);
// The bounds of the time-stamp tolerance in seconds.
inline constexpr int MinTimeTolerance = 1;
inline constexpr int MaxTimeTolerance = 7200;

// --- Placement of the one-line dialogs: the larger of the design width and the text's width
// plus the margin.
[[nodiscard]] int OneLineDialogWidth(int designWidth, int textWidth, int margin);

} // namespace kv
