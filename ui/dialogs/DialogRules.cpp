/*
 * Holds the decisions behind several entry dialogs as free functions: they take plain values,
 * return plain values and keep no changing state between calls. Two kinds of function act on
 * something else: ApplyLogMode fills the struct it is given, and the two selection movers call
 * back for each exchange of rows. The log settings form a round trip, from mode word and name
 * through ShowLogSettings into TLogControls, and back through LogWordOnOk and LogNameOnOk. The
 * placeholder functions all read one constant page table, so item counts, page switches and names
 * agree as long as that table is right.
 */
#include "ui/dialogs/DialogRules.h"

#include "foundation/crypto/PasswordStrength.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/Placeholders.h"
#include "foundation/text/StringUtils.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>

#include <cmath>

namespace kv {

bool FilterUsesAnd(const QString &text)
{
    return text.startsWith(u'+');
}

QString ApplyFilterEvaluation(const QString &text, bool useAnd)
{
    if (useAnd)
        return FilterUsesAnd(text) ? text : QLatin1Char('+') + text;
    return FilterUsesAnd(text) ? text.mid(1) : text;
}

QString MatchAllForKind(const QString &text, bool regular)
{
    if (regular && text.compare(QLatin1String("*"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(".");
    if (!regular && text.compare(QLatin1String("."), Qt::CaseInsensitive) == 0)
        return QStringLiteral("*");
    return text;
}

QStringList FilterLines(const QString &text)
{
    // The "+" goes first so that it does not end up in the first mask: "+a|b" gives "a" and "b".
    // The AND choice is lost here, so a caller that needs it for JoinFilterLines asks
    // FilterUsesAnd beforehand.
    return ApplyFilterEvaluation(text, false).split(u'|');
}

QString JoinFilterLines(QStringList lines, bool useAnd)
{
    // An empty text arrives from FilterLines as one empty line. If the user adds "x" below it, the
    // lines are "" and "x", and dropping the first gives "x" rather than "|x".
    if (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    return ApplyFilterEvaluation(lines.join(u'|'), useAnd);
}

QString FilterExampleA(bool regular)
{
    return regular ? QStringLiteral("\\D") : QStringLiteral("*");
}

QString FilterExampleB(bool regular)
{
    return regular ? QStringLiteral("A+[bc].") : QStringLiteral("[ab]*");
}

PasswordCheck CheckNewPassword(const QString &pwd, const QString &repeated, bool confirm, int minLen)
{
    // Acceptance is settled first, so the last line only picks the reason for a refusal, and
    // length wins over inequality. With minLen 6, "abc" against "abd" is TooShort, while "abcdef"
    // against "abcdeg" is Mismatch.
    if (!confirm || (pwd == repeated && (pwd.isEmpty() || pwd.length() >= minLen)))
        return PasswordCheck::Accepted;
    return pwd.length() < minLen ? PasswordCheck::TooShort : PasswordCheck::Mismatch;
}

PasswordCheck CheckAccountPassword(const QString &pwd, const QString &repeated, bool confirm, int minLen)
{
    // An empty password has length 0, so with a minLen of 6 it fails here and is reported as
    // TooShort, even when both entries are empty.
    if (!confirm || (pwd == repeated && (minLen == 0 || pwd.length() >= minLen)))
        return PasswordCheck::Accepted;
    return pwd.length() < minLen ? PasswordCheck::TooShort : PasswordCheck::Mismatch;
}

int PasswordQuality(const QString &pwd, int minLen)
{
    return pwd.length() < minLen ? 0 : GetPasswordStrength(pwd);
}

QRgb QualityBarColor(int x, int half)
{
    // Linear interpolation in floating point, rounded only at the end. steps must not be 0, which
    // the check of half below ensures before the first call.
    const auto mix = [](int from, int to, int step, int steps) {
        return int(std::lround(from + double(step) * (to - from) / steps));
    };
    if (half <= 0)
        return qRgb(255, 0, 0);
    // With half = 50, column 25 gives green 127.5, rounded to 128, hence (255, 128, 0). Column 50
    // is pure yellow.
    if (x <= half)
        return qRgb(255, mix(0, 255, x, half), 0);
    // Columns beyond 2 * half keep the final colour (0, 128, 0), so a bar one pixel wider than two
    // halves does not overshoot. With half = 50, column 75 is step 25 and gives (128, 192, 0).
    const int step = qMin(x - half, half);
    return qRgb(mix(255, 0, step, half), mix(255, 128, step, half), 0);
}

int OneLineDialogWidth(int designWidth, int textWidth, int margin)
{
    return qMax(designWidth, textWidth + margin);
}

int HexCharCode(const QString &text)
{
    bool ok = false;
    const int code = text.trimmed().toInt(&ok, 16);
    // " 1F " gives 31. "100" parses as 256 and "-1" as a negative number, so both are turned down
    // by the range check and not by the parser.
    return ok && !text.trimmed().isEmpty() && code >= 0 && code <= 0xFF ? code : -1;
}

int CharTableCode(int col, int row)
{
    // Columns and rows count from 1 because 0 is the header. Column 2 in row 5 is 1 + 16 * 4 = 65,
    // and CharTableCell turns 65 back into (2, 5). Neither function checks its range, so header
    // cells must be kept out by the caller.
    return (col - 1) + 16 * (row - 1);
}

QPoint CharTableCell(int code)
{
    return QPoint(code % 16 + 1, code / 16 + 1);
}

QList<int> MoveSelectionUp(QList<int> selected, const std::function<void(int, int)> &exchange)
{
    // Ascending order lets the upper entry of a run make room before the next one follows. The
    // other way round, two selected neighbours would merely change places with each other.
    std::sort(selected.begin(), selected.end());
    // blocked is the topmost row still open to a selected entry; it moves down whenever a selected
    // entry occupies it. For rows 0, 1 and 3, the first two stay and raise blocked to 2, then 3 is
    // exchanged with 2, giving 0, 1, 2.
    int blocked = 0;
    for (int &i : selected) {
        if (i > blocked) {
            exchange(i, i - 1);
            --i;
        }
        if (i == blocked)
            ++blocked;
    }
    return selected;
}

QList<int> MoveSelectionDown(int count, QList<int> selected, const std::function<void(int, int)> &exchange)
{
    std::sort(selected.begin(), selected.end(), std::greater<>());
    // Works from the end, so blocked starts at the last row and shrinks. With 5 entries and rows 2
    // and 4 selected, 4 stays, blocked becomes 3, and 2 moves to 3; the result is 4, 3.
    int blocked = count - 1;
    for (int &i : selected) {
        if (i < blocked) {
            exchange(i, i + 1);
            ++i;
        }
        if (i == blocked)
            --blocked;
    }
    return selected;
}

int CurrentAfterRemoval(int formerCurrent, int count)
{
    if (count <= 0)
        return -1;
    // Removing row 4 of 5 leaves 4 entries and selects row 3. A former index of -1 becomes 0 when
    // entries remain.
    return qBound(0, formerCurrent, count - 1);
}

bool CanReplaceEntry(const QStringList &entries, int current, const QString &text)
{
    // The comparison is case-sensitive and covers whole entries. Finding the text at current
    // itself is accepted, so confirming an entry unchanged is not refused.
    const qsizetype found = entries.indexOf(text);
    return found < 0 || found == current;
}

QString FileListEntry(const QString &baseDir, const QString &file)
{
    // Quoting comes after shortening, so a blank in baseDir alone does not put quotes around an
    // entry below it.
    return QuoteIfContains(GetRelativePath(baseDir, file), QStringLiteral(" ,"));
}

QStringList FileDialogFilters(const QString &filter)
{
    if (filter.isEmpty())
        return {QStringLiteral("* (*)")};
    const QStringList parts = filter.split(u'|');
    if (parts.size() < 2)
        return {filter};
    QStringList filters;
    // Parts are read in pairs of description and masks, and a last part without a partner is
    // dropped. "Text|*.txt;*.log|All|*" gives "Text (*.txt *.log)" and "All (*)", since Qt
    // separates masks by blanks.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString masks = parts.at(i + 1);
        masks.replace(u';', u' ');
        filters.append(parts.at(i) + QStringLiteral(" (") + masks.simplified() + QLatin1Char(')'));
    }
    return filters;
}

QPoint StatusListTopLeft(int pos, const QRect &workArea, QSize size)
{
    const int left = workArea.left() + 5;
    const int top = workArea.top() + 5;
    // Uses left plus width because QRect::right() lies one pixel short of that sum. For a 1920 x
    // 1080 area at (0, 0) and a 300 x 200 window, the bottom right position is (1615, 875).
    const int right = workArea.left() + workArea.width() - size.width() - 5;
    const int bottom = workArea.top() + workArea.height() - size.height() - 5;
    switch (pos) {
    case 1: return QPoint(left, top);
    case 2: return QPoint(right, top);
    case 3: return QPoint(left, bottom);
    case 4: return QPoint(right, bottom);
    default:
        return QPoint(workArea.left() + (workArea.width() - size.width()) / 2,
                      workArea.top() + (workArea.height() - size.height()) / 2);
    }
}

QString SelectionResult(const QStringList &entries, const QList<int> &selected, int current, bool multi)
{
    if (current < 0 || current >= entries.size())
        return QString();
    if (!multi)
        return entries.at(current);
    // The selection may come in any order, so it is sorted to give list order: rows 3 and 1 of a,
    // b, c, d return "b|d". Rows outside the list are skipped.
    QList<int> rows = selected;
    std::sort(rows.begin(), rows.end());
    QStringList picked;
    for (const int row : rows)
        if (row >= 0 && row < entries.size())
            picked.append(entries.at(row));
    return picked.join(u'|');
}

int ListSelectClientWidth(int widest, int minWidth)
{
    // The width does not grow smoothly. With minWidth 100, a widest entry of 88 gives 100, while
    // 89 already gives 111.
    return widest + 11 < minWidth ? minWidth : widest + 22;
}

int ListSelectClientHeight(int count, int height, int itemHeight)
{
    const int all = count * itemHeight;
    // Ten items of 16 pixels need 160. A height of 100 is used as it is, while 0, 160 or more
    // gives 166, the full list plus 6.
    return height != 0 && height < all ? height : all + 6;
}

double DayTimeOf(QTime time)
{
    return (time.hour() * 60 + time.minute()) / 1440.0;
}

namespace {

// Layout of one page: a single run of items that return names, plus at most one item that switches
// pages. Both together must add up to count.
struct PhPageTable {
    int count;           // items on the page
    int firstName;       // the first item that returns a name
    int firstIndex;      // its entry in the name table
    int names;           // how many items return names
    int switchItem;      // the item that switches pages, -1 none
    int switchTo;        // the page it switches to
};

const PhPageTable &phTable(TPhPage page)
{
    // The rows must follow the order of TPhPage, as the page number is the index. The "before" and
    // "after" pages share one name table, of which "before" offers just the first 8 entries; the
    // two log pages share theirs in the same way, with 10 and 7.
    static const PhPageTable tables[] = {
        {13, 0, 0, 12, 12, ppTime},     // date and time
        {13, 0, 0, 12, 12, ppDateTime}, // time
        {10, 0, 0, 9, 9, ppSystem},     // path
        {9, 0, 0, 9, -1, 0},            // system
        {7, 0, 0, 7, -1, 0},            // mail
        {9, 1, 0, 8, 0, ppDateTime},    // before
        {11, 1, 0, 10, 0, ppDateTime},  // after
        {10, 0, 0, 10, -1, 0},          // log
        {7, 0, 0, 7, -1, 0},            // other logs
        {13, 0, 0, 13, -1, 0},          // portable
    };
    return tables[qBound(0, int(page), int(ppPortable))];
}

QString phTableName(TPhPage page, int index)
{
    // The index is not checked here. PlaceholderName tests the item against the page's name run
    // first, so each name table needs at least firstIndex + names entries.
    const auto at = [index](const auto &table) { return table[std::size_t(index)]; };
    switch (page) {
    case ppDateTime: return at(DatePlaceholders);
    case ppTime: return at(TimePlaceholders);
    case ppPath: return at(PathPlaceholders);
    case ppSystem: return at(SystemPlaceholders);
    case ppMail: return at(MailPlaceholders);
    case ppPreExec:
    case ppPostExec: return at(CommandPlaceholders);
    case ppBuLog:
    case ppOtherLog: return at(LogPlaceholders);
    case ppPortable: return at(PortablePlaceholders);
    }
    return QString();
}

} // namespace

int PlaceholderItemCount(TPhPage page)
{
    return phTable(page).count;
}

int PlaceholderPageSwitch(TPhPage page, int item)
{
    const PhPageTable &t = phTable(page);
    return item == t.switchItem ? t.switchTo : -1;
}

QString PlaceholderName(TPhPage page, int item, int cycle)
{
    const PhPageTable &t = phTable(page);
    if (item < t.firstName || item >= t.firstName + t.names)
        return QString();
    // On the "before" page item 1 is the first name, so it reads entry 0 + 1 - 1 = 0.
    QString name = phTableName(page, t.firstIndex + item - t.firstName);
    // Only names with "#" on the time page count as counters; a "?" in any other name stays. The
    // cycle is inserted unchecked, so the caller keeps it within CounterMaxCycle.
    if (page == ppTime && name.contains(u'#'))
        name.replace(u'?', QString::number(cycle));
    return name;
}

int PlaceholderDefaultItem(TPhPage page)
{
    // Item 0 of these two pages switches to another page and returns no name, so the selection
    // starts at the first real name.
    return page == ppPreExec || page == ppPostExec ? 1 : 0;
}

int CounterMaxCycle(int item)
{
    switch (item) {
    case 3: return 366;
    case 4: return 53;
    case 5: return 12;
    case 6: return 99;
    case 7: return 99;
    default: return 0;
    }
}

int CycleFieldTop(int item, int count, int height)
{
    // Spreads the items over count + 1 equal steps and lifts the field by 5 pixels. Item 3 of 13
    // in 280 pixels gives 4 * 280 / 14 - 5 = 75.
    return int(std::lround(double(item + 1) * height / (count + 1) - 5));
}

int ShownCompareMode(int mode)
{
    return mode >= 1 && mode <= 3 ? mode : 0;
}

bool CompareModeOffered(int mode, bool noSizeCompare)
{
    return mode < 2 || !noSizeCompare;
}

QString LogDialogCaption(TLogKind kind)
{
    switch (kind) {
    case lkVerify: return QCoreApplication::translate("TLogDialog", "Settings for Verify log");
    case lkRestore: return QCoreApplication::translate("TLogDialog", "Settings for Restore log");
    case lkCleanup: return QCoreApplication::translate("TLogDialog", "Settings for Cleanup log");
    default: return QCoreApplication::translate("TLogDialog", "Settings for Backup log");
    }
}

QString LogNamePrefix(TLogKind kind)
{
    switch (kind) {
    case lkVerify: return QStringLiteral("V-");
    case lkRestore: return QStringLiteral("R-");
    case lkCleanup: return QStringLiteral("C-");
    default: return QString();
    }
}

// "%taskname%" is left in the text as a placeholder; a verify log gets "V-%taskname%.log".
QString DefaultTaskLogName(TLogKind kind) { return LogNamePrefix(kind) + QStringLiteral("%taskname%.log"); }

void ApplyLogMode(TLogControls &c, TLogKind kind, int mode)
{
    // Masking lets a caller pass a whole log word as well as a bare mode.
    c.Mode = mode & LogDlgModeMask;
    c.OptionsVisible = c.Mode > 0;
    c.Warning = false;
    c.Summary = false;
    if (c.Mode == 3 || kind == lkCleanup) {
        c.WarningVisible = false;
    } else if (c.Mode == 1) {
        c.WarningVisible = true;
        c.WarningCaption = QCoreApplication::translate("TLogDialog", "Show warnings and detailed error messages");
    } else {
        // The same box and the same bit 0x04 mean skipped files here and warnings in mode 1. In
        // long mode only lkBackup shows the box, so lkFtpBackup does not.
        c.WarningCaption = QCoreApplication::translate("TLogDialog", "Show skipped files in log");
        c.WarningVisible = kind == lkBackup;
    }
    c.SummaryVisible = c.Mode >= 2;
}

TLogControls ShowLogSettings(TLogKind kind, int word, const QString &name, const QString &logDir)
{
    TLogControls c;
    // Has to run before the boxes are set, because it unchecks Warning and Summary and decides the
    // visibility that the next lines test.
    ApplyLogMode(c, kind, word);
    c.Print = (word & LogDlgPrint) != 0;
    c.Warning = c.WarningVisible && (word & LogDlgWarnings) != 0;
    c.Summary = c.SummaryVisible && (word & LogDlgErrorSummary) != 0;
    c.TaskLog = !name.isEmpty();
    c.Name = name;
    c.DeleteEnabled = c.TaskLog;
    c.DeletePrevious = c.TaskLog && (word & LogDlgDeletePrevious) != 0;
    // A name with its own location, such as "%dest%/a.log" or "/var/a.log", does not go to the log
    // folder, so the folder line is emptied for it.
    const bool ownFolder = name.startsWith(QLatin1String("%dest%"), Qt::CaseInsensitive) || name.startsWith(u'/')
        || name.startsWith(u'\\') || name.contains(u':');
    c.Folder = c.TaskLog && ownFolder ? QString() : logDir;
    return c;
}

int LogWordOnOk(const TLogControls &c, int oldWord)
{
    // Clears the dialog's own bits first so that unchecked boxes really turn off. An old word of
    // 0x406 shown for a restore log in mode 2 becomes 0x402: the box for 0x04 is hidden there, and
    // 0x400 is kept.
    int word = (oldWord & ~LogDialogBits) | (c.Mode & LogDlgModeMask);
    if (c.Print)
        word |= LogDlgPrint;
    if (c.Warning && c.WarningVisible)
        word |= LogDlgWarnings;
    if (c.Summary && c.SummaryVisible)
        word |= LogDlgErrorSummary;
    if (c.TaskLog && c.DeletePrevious)
        word |= LogDlgDeletePrevious;
    return word;
}

QString LogNameOnOk(const TLogControls &c, const QString &logDir)
{
    if (!c.TaskLog || c.Name.trimmed().isEmpty())
        return QString();
    const QString name = AddExt(c.Name.trimmed(), QStringLiteral("log"), 0);
    if (logDir.isEmpty() || !name.startsWith(u'/'))
        return name;
    // remove() changes the string in place, so it works on a copy of logDir. If no relative path
    // comes back, the full name is kept.
    const QString relative = GetRelativePath(QString(logDir).remove(QRegularExpression(QStringLiteral("/+$"))), name);
    return relative.isEmpty() ? name : relative;
}

} // namespace kv
