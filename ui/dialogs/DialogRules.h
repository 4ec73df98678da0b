#pragma once
// The validation and enable rules of the entry dialogs as plain functions, so that they are
// tested without widgets and the forms only wire them to their controls.
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QtGui/QRgb>

#include <functional>
#include <memory>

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

// --- Character table: 17 x 17 cells, row 0 and column 0 are the hex headers.
// The code of a hex text from 0 to FF; -1 for any other text.
[[nodiscard]] int HexCharCode(const QString &text);
[[nodiscard]] int CharTableCode(int col, int row);
// The cell (x column, y row) of a code from 0 to 255.
[[nodiscard]] QPoint CharTableCell(int code);

// --- List editing. An entry of a list that carries an object; the list shares it, so an
// object of an entry dropped from every list is freed.
struct TListEntry {
    QString Text;
    std::shared_ptr<void> Object;
};
using TEntryList = QList<TListEntry>;

// Moves each selected entry one place up (exchange(i, i - 1)); a selected run at the top stays,
// the selected entries keep their order. Returns the new indices in ascending order.
[[nodiscard]] QList<int> MoveSelectionUp(QList<int> selected, const std::function<void(int, int)> &exchange);
// The mirror image towards the end of a list of count entries; the indices in descending order.
[[nodiscard]] QList<int> MoveSelectionDown(int count, QList<int> selected,
                                           const std::function<void(int, int)> &exchange);
// The current entry after a removal: the former index, or the last entry; -1 for an empty list.
[[nodiscard]] int CurrentAfterRemoval(int formerCurrent, int count);
// An edited entry may replace the current one when no other entry holds that text.
[[nodiscard]] bool CanReplaceEntry(const QStringList &entries, int current, const QString &text);
// A chosen file as an entry of a file list: relative to baseDir when below it, in double
// quotes when it holds a blank or a comma.
[[nodiscard]] QString FileListEntry(const QString &baseDir, const QString &file);
// The name filters of a file dialog from a filter of the form "description|masks|..." (masks
// separated by ";"); a text without "|" is one filter of its own; empty gives all files.
[[nodiscard]] QStringList FileDialogFilters(const QString &filter);

// --- Status list: the top-left corner of a window of size at a corner of workArea, 5 pixels
// from its edges (TStatusListPos); centred for any other value.
[[nodiscard]] QPoint StatusListTopLeft(int pos, const QRect &workArea, QSize size);

// --- List selection: what AText returns. Empty without a current entry; with multi the
// selected entries in list order joined by "|", else the current entry.
[[nodiscard]] QString SelectionResult(const QStringList &entries, const QList<int> &selected, int current, bool multi);

// --- Drop-down list: client width from the widest entry and the smallest width, client height
// from the entry count, the height asked for (0 = all) and the item height.
[[nodiscard]] int ListSelectClientWidth(int widest, int minWidth);
[[nodiscard]] int ListSelectClientHeight(int count, int height, int itemHeight);

// --- Time slot: the time of day as a fraction of a day, hours and minutes only.
[[nodiscard]] double DayTimeOf(QTime time);

// --- Placeholders. The pages of the placeholder dialog, in the order of their tables.
enum TPhPage { ppDateTime, ppTime, ppPath, ppSystem, ppMail, ppPreExec, ppPostExec, ppBuLog, ppOtherLog, ppPortable };
// The number of items of a page (those that switch pages included).
[[nodiscard]] int PlaceholderItemCount(TPhPage page);
// The page that an item switches to; -1 when it returns a name.
[[nodiscard]] int PlaceholderPageSwitch(TPhPage page, int item);
// The name an item returns; counters with cycle in place of every "?". Empty for an item that
// switches pages or lies outside the page.
[[nodiscard]] QString PlaceholderName(TPhPage page, int item, int cycle);
// The item selected when a page opens.
[[nodiscard]] int PlaceholderDefaultItem(TPhPage page);
// The largest cycle of a counter item of the time page (3 .. 7); 0 for any other item.
[[nodiscard]] int CounterMaxCycle(int item);
// The top of the cycle field beside item of a group of count items and height pixels.
[[nodiscard]] int CycleFieldTop(int item, int count, int height);

// --- Log settings dialog. The log mode word: bits 0-1 the mode (off, short, long, verbose),
// 0x04 warnings (short) or skipped files (long), 0x40 print, 0x80 error summary, 0x100 delete
// the previous entries of a task log file. Any other bit (0x400 "Show list of errors during
// backup" of a backup task, ...) belongs to someone else and is kept.
enum TLogKind : int { lkBackup, lkFtpBackup, lkVerify, lkRestore, lkCleanup };
inline constexpr int LogDlgModeMask = 0x03;
inline constexpr int LogDlgWarnings = 0x04;
inline constexpr int LogDlgPrint = 0x40;
inline constexpr int LogDlgErrorSummary = 0x80;
inline constexpr int LogDlgDeletePrevious = 0x100;
inline constexpr int LogDlgPerTask = 0x200; // program setting: a log file per task
inline constexpr int LogDialogBits = LogDlgModeMask | LogDlgWarnings | LogDlgPrint | LogDlgErrorSummary | LogDlgDeletePrevious;

[[nodiscard]] QString LogDialogCaption(TLogKind kind);
// "V-", "R-", "C-"; none for backups.
[[nodiscard]] QString LogNamePrefix(TLogKind kind);
// The name "Use following log file for current task" proposes: prefix + "%taskname%.log".
[[nodiscard]] QString DefaultTaskLogName(TLogKind kind);

// What the controls of the dialog show.
struct TLogControls {
    int Mode = 0;
    bool Print = false;
    bool OptionsVisible = false;
    bool WarningVisible = false;
    bool Warning = false;
    QString WarningCaption;
    bool SummaryVisible = false;
    bool Summary = false;
    bool TaskLog = false;       // "Use following log file for current task"
    QString Name;
    bool DeleteEnabled = false;
    bool DeletePrevious = false;
    QString Folder;             // the folder line; empty hides it
};
// The controls for a word and a name; logDir is the program's log folder.
[[nodiscard]] TLogControls ShowLogSettings(TLogKind kind, int word, const QString &name, const QString &logDir);
// A mode chosen by the user: options, captions and visibility follow, the boxes are unchecked.
void ApplyLogMode(TLogControls &controls, TLogKind kind, int mode);
// OK: the word from the controls, with every bit the dialog does not own taken from oldWord.
[[nodiscard]] int LogWordOnOk(const TLogControls &controls, int oldWord);
// OK: empty for the default log file; else ".log" unless the name has that extension, and
// relative to logDir when it lies inside it.
[[nodiscard]] QString LogNameOnOk(const TLogControls &controls, const QString &logDir);

} // namespace kv
