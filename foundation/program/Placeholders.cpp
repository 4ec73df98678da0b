/*
 * Replaces percent-delimited names in text with values by walking fixed name tables, where a
 * name's position is the case number in the function that supplies its value. Text for dates
 * passes through the date table, then the counters when the count is positive, then the time
 * table. Text for paths passes through the folder table and then the one named after Windows
 * variables. Clock, names, folders and variables are read through a PlaceholderEnvironment, by
 * default one shared object over the running system. Two further functions expand nothing: one
 * cuts a path before its first percent sign, the other tells whether a text holds time-dependent
 * names.
 */
#include "foundation/program/Placeholders.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/system/WinShell.h"
#include "platform/SystemAccount.h"
#include "platform/XdgDirs.h"

#include <QCoreApplication>

namespace kv {

// Positions are the case numbers of dateValue, so moving or inserting an entry needs the same
// change there. The percent sign at both ends keeps "%user%" from matching inside "%username%",
// and "%month%" inside "%lmonth%".
const std::array<QString, 14> DatePlaceholders = {
    QStringLiteral("%date%"),  QStringLiteral("%yaw%"),   QStringLiteral("%dow%"),
    QStringLiteral("%ldow%"),  QStringLiteral("%dnw%"),   QStringLiteral("%day%"),
    QStringLiteral("%week%"),  QStringLiteral("%dom%"),   QStringLiteral("%wom%"),
    QStringLiteral("%month%"), QStringLiteral("%lmonth%"), QStringLiteral("%year%"),
    QStringLiteral("%user%"),  QStringLiteral("%computer%"),
};

// Positions are used twice: as case numbers of timeValue and as the index list in
// HasDatePlaceholders. The entries with "?" match only a literal question mark; tokens with a
// number are handled by expandCounter.
const std::array<QString, 12> TimePlaceholders = {
    QStringLiteral("%time%"),     QStringLiteral("%hour%"),         QStringLiteral("%minute%"),
    QStringLiteral("%d#?%"),      QStringLiteral("%w#?%"),          QStringLiteral("%m#?%"),
    QStringLiteral("%y#?%"),      QStringLiteral("%v#?%"),          QStringLiteral("%username%"),
    QStringLiteral("%computername%"), QStringLiteral("%volume%"),   QStringLiteral("%mode%"),
};

// Positions are the case numbers of pathValue.
const std::array<QString, 11> PathPlaceholders = {
    QStringLiteral("%perspath%"),  QStringLiteral("%apppath%"),   QStringLiteral("%profile%"),
    QStringLiteral("%desktop%"),   QStringLiteral("%favorites%"), QStringLiteral("%progfiles%"),
    QStringLiteral("%progpath%"),  QStringLiteral("%username%"),  QStringLiteral("%computername%"),
    QStringLiteral("%user%"),      QStringLiteral("%computer%"),
};

// Positions are the case numbers of systemValue.
const std::array<QString, 10> SystemPlaceholders = {
    QStringLiteral("%appdata%"),
    QStringLiteral("%localappdata%"),
    QStringLiteral("%allusersprofile%"),
    QStringLiteral("%public%"),
    QStringLiteral("%programfiles%"),
    QStringLiteral("%commonprogramfiles%"),
    QStringLiteral("%programfiles(x86)%"),
    QStringLiteral("%commonprogramfiles(x86)%"),
    QStringLiteral("%programdata%"),
    QStringLiteral("%userprofile%"),
};

const std::array<QString, 8> MailPlaceholders = {
    QStringLiteral("%taskname%"), QStringLiteral("%username%"), QStringLiteral("%computername%"),
    QStringLiteral("%start%"),    QStringLiteral("%end%"),      QStringLiteral("%duration%"),
    QStringLiteral("%status%"),   QStringLiteral("%computer%"),
};

const std::array<QString, 13> PortablePlaceholders = {
    QStringLiteral("%device%"), QStringLiteral("%date%"),  QStringLiteral("%yaw%"),
    QStringLiteral("%dow%"),    QStringLiteral("%ldow%"),  QStringLiteral("%dnw%"),
    QStringLiteral("%day%"),    QStringLiteral("%week%"),  QStringLiteral("%dom%"),
    QStringLiteral("%wom%"),    QStringLiteral("%month%"), QStringLiteral("%lmonth%"),
    QStringLiteral("%year%"),
};

namespace {

// Holds no data of its own, so a single constant instance can serve every caller.
class SystemPlaceholderEnvironment final : public PlaceholderEnvironment {
public:
    QDateTime currentDateTime() const override { return QDateTime::currentDateTime(); }
    QString userName() const override { return sys::userName(); }
    QString computerName() const override { return sys::shortHostName(); }
    QString environmentVariable(const QString &name) const override
    {
        // The converted name is a temporary that lives until the end of this statement, long
        // enough for the lookup. An unset variable gives an empty string.
        return qEnvironmentVariable(name.toLocal8Bit().constData());
    }

    // The folders come from the shell layer, so placeholders and the rest of the suite agree.
    QString folder(PlaceholderFolder which) const override
    {
        switch (which) {
        case PlaceholderFolder::Documents:
            return GetUserDocumentsFolder();
        case PlaceholderFolder::AppData:
            return GetAppDataFolder();
        case PlaceholderFolder::LocalAppData:
            return withoutTrailingDelimiters(sys::xdgDataHome());
        case PlaceholderFolder::Profile:
            return withoutTrailingDelimiters(sys::homeDir());
        case PlaceholderFolder::Desktop:
            return GetDesktopFolder();
        case PlaceholderFolder::Favorites:
            return GetFavoritesFolder();
        case PlaceholderFolder::ProgramFiles:
            return GetKnownFolder(FOLDERID_ProgramFiles);
        case PlaceholderFolder::CommonProgramFiles:
            return QStringLiteral("/usr/share");
        case PlaceholderFolder::AllUsersProfile:
            return GetCommonAppDataFolder();
        case PlaceholderFolder::Public:
            return withoutTrailingDelimiters(sys::xdgUserDir(QStringLiteral("PUBLICSHARE"), false));
        case PlaceholderFolder::ProgramDir:
            // Qt can tell the program's folder only once an application object exists; before that
            // the placeholder becomes empty.
            return QCoreApplication::instance() ? withoutTrailingDelimiters(QCoreApplication::applicationDirPath())
                                                : QString();
        }
        return {};
    }
};

QString twoDigits(int v)
{
    // Two is a minimum width: 7 gives "07", while a longer number is kept whole.
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// Week of the month, 1..6: weeks run Monday to Sunday and belong to the month of their
// Thursday, so a week that starts in one month and has its Thursday in the next is week 1 of
// the next, and the first days of a month whose week has its Thursday in the month before get
// that month's last week number. Either way it is the number of the week's Thursday in its month.
int weekOfMonth(const QDate &date)
{
    // Qt numbers Monday 1 and Sunday 7, so adding 4 minus the day number lands on the Thursday of
    // the same week. Saturday 2024-06-01 gives 4 - 6 = -2, hence May 30, and (30 - 1) / 7 + 1 = 5:
    // the fifth week of May.
    const QDate thursday = date.addDays(4 - date.dayOfWeek());
    return (thursday.day() - 1) / 7 + 1;
}

QString dateValue(int index, const QDate &date, const QLocale &names, const PlaceholderEnvironment &env)
{
    int isoYear = 0;
    // isoYear receives the year that the week belongs to, which case 1 must use in place of the
    // calendar year. For 2024-12-30 the week is 1 and isoYear 2025, so "%yaw%" gives "2025-01"
    // while "%year%" gives "2024".
    const int isoWeek = date.weekNumber(&isoYear);
    switch (index) {
    case 0:
        return QStringLiteral("%1-%2-%3")
            .arg(date.year(), 4, 10, QLatin1Char('0'))
            .arg(twoDigits(date.month()), twoDigits(date.day()));
    case 1:
        return QStringLiteral("%1-%2").arg(isoYear, 4, 10, QLatin1Char('0')).arg(twoDigits(isoWeek));
    case 2:
        // Some locales end short names with a dot; it is removed so that it does not end up in a
        // file name.
        return names.standaloneDayName(date.dayOfWeek(), QLocale::ShortFormat).remove(QLatin1Char('.'));
    case 3:
        return names.standaloneDayName(date.dayOfWeek(), QLocale::LongFormat).remove(QLatin1Char('.'));
    case 4:
        return QString::number(date.dayOfWeek());
    case 5:
        // Filled to three digits, so 1 February gives "032" and the values of one year sort as
        // text in date order.
        return QStringLiteral("%1").arg(date.dayOfYear(), 3, 10, QLatin1Char('0'));
    case 6:
        return twoDigits(isoWeek);
    case 7:
        return twoDigits(date.day());
    case 8:
        return QString::number(weekOfMonth(date));
    case 9:
        return twoDigits(date.month());
    case 10:
        return names.standaloneMonthName(date.month(), QLocale::LongFormat).remove(QLatin1Char('.'));
    case 11:
        return QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
    case 12:
        return env.userName();
    case 13:
        return env.computerName();
    }
    return {};
}

// The value of a counter of cycle length n, zero-filled to the digits of n up to three.
QString counterValue(qint64 position, int n)
{
    // The width follows the cycle length, not the value, so all values of a cycle up to 999 are
    // equally long: with n = 10 the first is "01" and the last "10".
    const int width = n < 10 ? 1 : n < 100 ? 2 : 3;
    // Counts 1 to n and starts again: position 45 with n = 7 gives 44 % 7 + 1 = 3. Adding n and
    // taking the remainder again keeps the result in range for positions below 1, where C++
    // remainders can be negative: position 0 gives 7.
    const qint64 value = ((position - 1) % n + n) % n + 1;
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// Replaces the first counter token of one kind ("%d#7%") and every other occurrence of exactly
// that token. A token without a closing "%" is left as written; one whose cycle length is not a
// positive number becomes empty.
void expandCounter(QString &text, QChar kind, qint64 position)
{
    const QString prefix = QLatin1Char('%') + kind + QLatin1Char('#');
    // Only the first token of this kind is looked up, so a second one with another cycle length
    // stays in the text.
    const qsizetype start = text.indexOf(prefix, 0, Qt::CaseInsensitive);
    if (start < 0)
        return;
    // The search starts behind the opening percent sign, which would otherwise be found as its own
    // closing one.
    const qsizetype close = text.indexOf(QLatin1Char('%'), start + 1);
    if (close < 0)
        return;
    QString value;
    // The prefix is three characters long, so this holds when at least one character stands
    // between "#" and the closing sign. "%d#%" fails here and is replaced by the empty value.
    if (close > start + 3) {
        bool ok = false;
        const int n = text.mid(start + 3, close - start - 3).toInt(&ok);
        if (ok && n > 0)
            value = counterValue(position, n);
    }
    // The token is cut out with its number, so in "%d#7%_%D#7%_%d#5%" the first two are replaced
    // and the last is not.
    const QString token = text.mid(start, close - start + 1);
    text.replace(token, value, Qt::CaseInsensitive);
}

QString timeValue(int index, const QTime &time, const PlaceholderEnvironment &env)
{
    switch (index) {
    case 0:
        return twoDigits(time.hour()) + twoDigits(time.minute()) + twoDigits(time.second());
    case 1:
        return twoDigits(time.hour());
    case 2:
        return twoDigits(time.minute());
    case 8:
        return env.userName();
    case 9:
        return env.computerName();
    }
    return {}; // the literal counter names, %volume% and %mode%
}

// An environment variable of the Windows name when set, else the folder.
QString variableOrFolder(const PlaceholderEnvironment &env, const char *variable, PlaceholderFolder folder)
{
    // A variable that is set but empty counts as unset and leads to the folder.
    const QString value = env.environmentVariable(QLatin1String(variable));
    if (!value.isEmpty())
        return withoutTrailingDelimiters(value);
    return env.folder(folder);
}

QString pathValue(int index, const PlaceholderEnvironment &env)
{
    switch (index) {
    case 0:
        return env.folder(PlaceholderFolder::Documents);
    case 1:
        return env.folder(PlaceholderFolder::AppData);
    case 2:
        return env.folder(PlaceholderFolder::Profile);
    case 3:
        return env.folder(PlaceholderFolder::Desktop);
    case 4:
        return env.folder(PlaceholderFolder::Favorites);
    case 5:
        return env.folder(PlaceholderFolder::ProgramFiles);
    case 6:
        return env.folder(PlaceholderFolder::ProgramDir);
    case 7:
        return env.userName();
    case 8:
        return env.computerName();
    }
    return {}; // %user% and %computer% are empty in paths
}

QString systemValue(int index, const PlaceholderEnvironment &env)
{
    // Cases 4 and 6, like 5 and 7, read different variables but share one fallback folder. Cases
    // 0, 1 and 9 go straight to the folder without looking at a variable.
    switch (index) {
    case 0:
        return env.folder(PlaceholderFolder::AppData);
    case 1:
        return env.folder(PlaceholderFolder::LocalAppData);
    case 2:
    case 8:
        return variableOrFolder(env, "ALLUSERSPROFILE", PlaceholderFolder::AllUsersProfile);
    case 3:
        return variableOrFolder(env, "PUBLIC", PlaceholderFolder::Public);
    case 4:
        return variableOrFolder(env, "ProgramW6432", PlaceholderFolder::ProgramFiles);
    case 5:
        return variableOrFolder(env, "CommonProgramW6432", PlaceholderFolder::CommonProgramFiles);
    case 6:
        return variableOrFolder(env, "ProgramFiles(x86)", PlaceholderFolder::ProgramFiles);
    case 7:
        return variableOrFolder(env, "CommonProgramFiles(x86)", PlaceholderFolder::CommonProgramFiles);
    case 9:
        return env.folder(PlaceholderFolder::Profile);
    }
    return {};
}

// Applies the names in table order, each to the result of the ones before, so an inserted value is
// itself searched for later names. Where two names share a percent sign, as in "%date%time%", the
// earlier table entry takes it and the other is left without its opening sign.
template <std::size_t N, typename ValueOf>
void replaceNames(QString &text, const std::array<QString, N> &names, ValueOf valueOf)
{
    for (std::size_t i = 0; i < N; ++i) {
        // The test makes valueOf run only for names that occur, so no folder or variable is looked
        // up needlessly.
        if (text.contains(names[i], Qt::CaseInsensitive))
            text.replace(names[i], valueOf(int(i)), Qt::CaseInsensitive);
    }
}

} // namespace

const PlaceholderEnvironment &systemPlaceholderEnvironment()
{
    // Created on first use, which C++ makes thread-safe, and kept until program exit, so the
    // returned reference can be held.
    static const SystemPlaceholderEnvironment env;
    return env;
}

QString ExpandDatePlaceholders(const QString &Text, int Count, const PlaceholderEnvironment &env)
{
    // A default-constructed QLocale is the application's default locale at the time of the call.
    return ExpandDatePlaceholders(Text, QLocale(), Count, env);
}

QString ExpandDatePlaceholders(const QString &Text, const QLocale &FormatSettings, int Count,
                               const PlaceholderEnvironment &env)
{
    if (!Text.contains(QLatin1Char('%')))
        return Text;
    // One reading of the clock, so that a run crossing midnight cannot mix two days in one name.
    const QDateTime now = env.currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    QString text = Text;

    replaceNames(text, DatePlaceholders, [&](int i) { return dateValue(i, date, FormatSettings, env); });

    // The year returned with the week number is not needed for counters. On 1 February, day 32,
    // "%d#7%" gives 31 % 7 + 1 = 4; the day and week counters start over with the new year and may
    // cut a cycle short.
    if (Count > 0) {
        int isoYear = 0;
        expandCounter(text, QLatin1Char('d'), date.dayOfYear());
        expandCounter(text, QLatin1Char('w'), date.weekNumber(&isoYear));
        expandCounter(text, QLatin1Char('m'), date.month());
        expandCounter(text, QLatin1Char('y'), date.year());
        expandCounter(text, QLatin1Char('v'), Count);
    }

    // Runs after the counters. With a count of zero or less, "%d#7%" passes through unchanged, but
    // a literal "%d#?%" is a table name and becomes empty.
    replaceNames(text, TimePlaceholders, [&](int i) { return timeValue(i, time, env); });
    return text;
}

QString ExpandPathPlaceholders(const QString &Text, const PlaceholderEnvironment &env)
{
    if (!Text.contains(QLatin1Char('%')))
        return Text;
    QString text = Text;
    replaceNames(text, PathPlaceholders, [&](int i) { return pathValue(i, env); });
    replaceNames(text, SystemPlaceholders, [&](int i) { return systemValue(i, env); });
    return text;
}

QString StripPlaceholderPath(const QString &Path)
{
    // The first percent sign decides, whether or not a known name follows it:
    // "/backup/set-%date%/x" gives "/backup/". The backward search may start on the sign itself,
    // since it is no delimiter; starting one before it would pass -1 for a leading "%", which Qt
    // takes as the end of the string.
    const qsizetype percent = Path.indexOf(QLatin1Char('%'));
    if (percent < 0)
        return Path;
    // Everything up to and including the last delimiter in front of the component with "%".
    const qsizetype delimiter = Path.lastIndexOf(QLatin1Char('/'), percent);
    return delimiter < 0 ? QString() : Path.left(delimiter + 1);
}

bool HasDatePlaceholders(const QString &Text)
{
    if (!Text.contains(QLatin1Char('%')))
        return false;
    for (const QString &name : DatePlaceholders) {
        if (Text.contains(name, Qt::CaseInsensitive))
            return true;
    }
    // Indexes into TimePlaceholders. Positions 3 to 6, the literal day, week, month and year
    // counters, are left out because the prefix test below finds them too.
    static const int timeNames[] = {0, 1, 2, 7, 8, 9, 10, 11};
    for (int i : timeNames) {
        if (Text.contains(TimePlaceholders[std::size_t(i)], Qt::CaseInsensitive))
            return true;
    }
    // Counters are recognised by their prefix because the cycle length varies; neither the number
    // nor the closing sign is checked.
    static const char *const counters[] = {"%d#", "%w#", "%m#", "%y#"};
    for (const char *counter : counters) {
        if (Text.contains(QLatin1String(counter), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace kv
