/*
 * Turns the settings of a cleanup task into concrete tests on a backup file: whether its time or
 * the date in its name lies past a limit, whether it is a security copy, and whether it is gone
 * from the source. Limits are computed as seconds and then compared. Dates in names are found by
 * replacing digits with "?" and searching the masked text, whose positions equal those of the
 * name. The source lookups try several names for one copy and rank present before doubtful before
 * gone, so a failed examination does not count as a missing file.
 */
#include "restore/cleanup/CleanupSelection.h"

#include "backup/task/SecCopyNaming.h"
#include "foundation/text/StringUtils.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <optional>

namespace kv {

namespace {

const QString DateMask = QStringLiteral("???\?-?\?-?\?");

// The date "yyyy-mm-dd" at the 0-based position P of Name, or an invalid date.
QDate dateAt(const QString &Name, qsizetype P)
{
    // The -1 of a failed search ends here too, so callers may pass an indexOf result on unchecked.
    if (P < 0 || P + 10 > Name.size())
        return {};
    return QDate::fromString(Name.mid(P, 10), QStringLiteral("yyyy-MM-dd"));
}

bool olderThan(const QDate &date, qint64 limit)
{
    // Without a real date, as in "2023-13-45", a name is not old, whatever the limit.
    return date.isValid() && DateToLimit(date) < limit;
}

// Searches only behind the fixed part of the suffix. With FileSuffix "_bak_%bdate%" and the name
// "2020-01-01_bak_2024-03-05.txt" the fixed text is found at 10, masking starts at the 1-based
// position 11, the first date keeps its digits, and the search hits the copy's date at 15.
bool oldSecCopy(const QString &Name, qint64 Limit, const TSecSettings &Sec)
{
    static const QString bdate = QStringLiteral("%bdate%");
    if (!Sec.Selection.contains(ssFiles))
        return false;
    const qsizetype at = Sec.FileSuffix.indexOf(bdate, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    const QString fixed = Sec.FileSuffix.left(at);
    int start = 1;
    if (!fixed.isEmpty()) {
        const qsizetype found = Name.indexOf(fixed, 0, Qt::CaseInsensitive);
        if (found < 0)
            return false;
        start = int(found) + 1;
    }
    const QString m = MaskDigits(Name, start);
    // Three shapes are tried in turn: the date before a dot, the date ending the name, and the
    // date followed by a separator and three two-digit groups before a dot.
    qsizetype p = m.indexOf(DateMask + QLatin1Char('.'));
    if (p < 0) {
        const qsizetype last = m.lastIndexOf(DateMask);
        if (last >= 0 && last + 10 == Name.size())
            p = last;
    }
    if (p < 0) {
        const QChar sep = Sec.BDateSeparator.isNull() ? QLatin1Char('-') : Sec.BDateSeparator;
        p = m.indexOf(DateMask + sep + QStringLiteral("?\?-?\?-?\?."));
    }
    return p >= 0 && olderThan(dateAt(Name, p), Limit);
}

QString secFilterText(const TSecSettings &Sec)
{
    if (!Sec.Selection.contains(ssFiles) || Sec.FileSuffix.isEmpty())
        return {};
    QStringList parts;
    for (const QString &suffix : Sec.FileSuffix.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype hash = suffix.indexOf(QLatin1Char('#'));
        // A part such as "bak#1" is cut at the "#" and gives "*.bak*".
        parts << QStringLiteral("*.") + (hash >= 0 ? suffix.left(hash) : MakeSuffixMask(suffix)) + QLatin1Char('*');
    }
    return parts.join(QLatin1Char('|'));
}

void setSecFilter(TTextFilter &Filter, const QString &Text, int Subject)
{
    Filter.SetRegular(false);
    Filter.SetFilter(Text);
    Filter.SetMode(Text.isEmpty() ? fmOff : Subject == csFiles ? fmExclude : fmInclude);
}

} // namespace

qint64 DateToLimit(const QDate &ADate)
{
    // An invalid date has no meaningful second count, which is why olderThan checks validity
    // before calling this.
    return QDateTime(ADate, QTime(0, 0)).toSecsSinceEpoch();
}

// Limits fall on midnight, so the hour of the run does not matter: one day back from 10 May is 9
// May 00:00, and a file of 9 May is not yet older. Months are calendar months, cut to the last day
// where the target month is shorter.
TAgeLimit GetAgeLimit(int AMode, int ACount, const QDate &ADate, int ASubject, const QDateTime &ANow)
{
    const QDate today = ANow.date();
    const QString begin = ASubject == csRootDirs ? QStringLiteral("Only root directories ") : QStringLiteral("Only files ");
    const QString older = QStringLiteral("older than %1");
    TAgeLimit a;
    a.AgeType = atOlder;
    switch (AMode) {
    case 1:
        a.Desc = begin + older.arg(FormatQuantity(QStringLiteral("day"), QStringLiteral("days"), ACount, true));
        a.Limit = DateToLimit(today.addDays(-ACount));
        break;
    case 2:
        a.Desc = begin + older.arg(FormatQuantity(QStringLiteral("week"), QStringLiteral("weeks"), ACount, true));
        // The 64-bit factor widens the product before it can overflow an int.
        a.Limit = DateToLimit(today.addDays(-7LL * ACount));
        break;
    case 3:
        a.Desc = begin + older.arg(FormatQuantity(QStringLiteral("month"), QStringLiteral("months"), ACount, true));
        a.Limit = DateToLimit(today.addMonths(-ACount));
        break;
    case 4:
        a.Desc = begin + older.arg(FormatQuantity(QStringLiteral("year"), QStringLiteral("years"), ACount, true));
        a.Limit = DateToLimit(today.addMonths(-12 * ACount));
        break;
    case 5:
        a.Desc = begin + older.arg(QLocale().toString(ADate, QLocale::ShortFormat));
        a.Limit = DateToLimit(ADate);
        break;
    case 6:
        a.Desc = begin + QStringLiteral("since %1").arg(QLocale().toString(ADate, QLocale::ShortFormat));
        a.Limit = DateToLimit(ADate);
        a.AgeType = atSince;
        break;
    default:
        a.Desc = QStringLiteral("All files");
        // Mode 0 and values outside 1 to 6 end here; PassesAge ignores the limit for atNone.
        a.Limit = ANow.toSecsSinceEpoch() + 86400;
        a.AgeType = atNone;
    }
    return a;
}

// Six months before 2024-08-31 give 2024-02-29. The On flag is not consulted, so the caller has to
// test it.
qint64 GetSecAgeLimit(const TSecAgeOption &AOption, const QDate &AToday)
{
    switch (AOption.Unit) {
    case TSecAgeOption::Months: return DateToLimit(AToday.addMonths(-AOption.Count));
    case TSecAgeOption::Years: return DateToLimit(AToday.addMonths(-12 * AOption.Count));
    default: return DateToLimit(AToday.addDays(-7LL * AOption.Count));
    }
}

// A time equal to the limit belongs to "since" and not to "older", so modes 5 and 6 with one date
// split the files without gap or overlap.
bool PassesAge(qint64 ATime, const TAgeLimit &AAge)
{
    switch (AAge.AgeType) {
    case atOlder: return ATime < AAge.Limit;
    case atSince: return ATime >= AAge.Limit;
    default: return true;
    }
}

// The length stays the same, which lets callers use a position in the mask as one in S.
// MaskDigits("a1b2", 3) gives "a1b?"; a From below 1 counts as 1.
QString MaskDigits(const QString &S, int From)
{
    QString r = S;
    for (qsizetype i = qMax(From, 1) - 1; i < r.size(); ++i)
        if (r[i] >= QLatin1Char('0') && r[i] <= QLatin1Char('9'))
            r[i] = QLatin1Char('?');
    return r;
}

// Only the first date-shaped run counts; if it is no real date, a later one is not tried.
bool IsOldDatedName(const QString &Name, qint64 ALimit)
{
    return olderThan(dateAt(Name, MaskDigits(Name, 1).indexOf(DateMask)), ALimit);
}

bool IsOldSecCopy(const QString &Name, qint64 ALimit, const TSecSettings &ABakSec, const TSecSettings &ASyncSec)
{
    return oldSecCopy(Name, ALimit, ABakSec) || oldSecCopy(Name, ALimit, ASyncSec);
}

TSourceLook NotInSource(const QString &ASyncRoot, const QString &ASubDir, const QString &AFileName)
{
    TSourceLook look;
    look.Path = ASyncRoot;
    if (!look.Path.endsWith(QLatin1Char('/')))
        look.Path += QLatin1Char('/');
    if (!ASubDir.isEmpty())
        look.Path += ASubDir + QLatin1Char('/');
    look.Path += AFileName;
    look.Check = CheckEntryGone(look.Path);
    // A link is a file of the source whatever it points to; a folder is no file.
    if (look.Check.State == TEntryState::Present && look.Check.Folder)
        look.Check = {TEntryState::Gone, false, 0};
    return look;
}

// Removes one extension at most: "a.txt.gz.enc" gives "a.txt.gz". A name that is nothing but the
// extension gives an empty result.
QString StripCopyExtension(const QString &AName)
{
    for (const char *ext : {".gz", ".gze", ".zip", ".enc"}) {
        const QString e = QLatin1String(ext);
        if (AName.size() > e.size() && AName.endsWith(e, Qt::CaseInsensitive))
            return AName.left(AName.size() - e.size());
    }
    return {};
}

TSourceLook CopyNotInSource(const QString &ASyncRoot, const QString &ASubDir, const QString &AFileName,
                            const QString &ADisplayName)
{
    QStringList names{AFileName};
    if (ADisplayName != AFileName)
        names << ADisplayName;
    // For "a.txt.gz" shown as "a.txt" the stripped name is already in the list and is not looked
    // up twice.
    if (const QString stripped = StripCopyExtension(AFileName); !stripped.isEmpty() && !names.contains(stripped))
        names << stripped;
    std::optional<TSourceLook> doubt;
    TSourceLook look;
    for (const QString &name : names) {
        look = NotInSource(ASyncRoot, ASubDir, name);
        if (look.Check.State == TEntryState::Present)
            return look;
        // The first doubt is kept while the search goes on, because a later name may still prove
        // present.
        if (look.Check.Unknown() && !doubt)
            doubt = look;
    }
    return doubt ? *doubt : look;
}

TSecMasks BuildSecMasks(const TCleanupTask &ATask, TTextFilter &ABakFilter, TTextFilter &ASyncFilter)
{
    setSecFilter(ABakFilter, secFilterText(ATask.BakSec), ATask.Subject);
    setSecFilter(ASyncFilter, secFilterText(ATask.SyncSec), ATask.Subject);
    TSecMasks masks;
    if (ATask.BakSec.Selection.contains(ssDirs) && !ATask.BakSec.DirPrefix.isEmpty())
        masks.BakDirMask = MakeSuffixMask(ATask.BakSec.DirPrefix) + QLatin1Char('*');
    if (ATask.SyncSec.Selection.contains(ssDirs) && !ATask.SyncSec.DirPrefix.isEmpty())
        masks.SyncDirMask = MakeSuffixMask(ATask.SyncSec.DirPrefix) + QLatin1Char('*');
    return masks;
}

} // namespace kv
