/*
 * Holds the rules behind the scheduler dialogs as plain functions without widgets or state. One
 * group converts minutes to a number with a unit and TDateTime values to picker dates and times,
 * and back. ParseShortcutCmdLine and BuildShortcutCmdLine read and write the command line of a
 * shortcut through TShortcutValues, so their option names and action numbers must stay in step.
 * The rest supplies texts, sort order, results and file filters for task lists.
 */
#include "scheduler/dialogs/SchedDlgRules.h"

#include "foundation/program/KvUtils.h"
#include "foundation/text/StringUtils.h"
#include "scheduler/content/TaskOptions.h"

#include <cmath>

namespace kv {

namespace {

// Day 0 of a TDateTime; the whole part counts days from here and the fraction is the time of day.
const QDate DateBase(1899, 12, 30);

} // namespace

// Whole hours are shown as hours, anything else as minutes: 480 gives 8 hours, 90 stays 90
// minutes.
TUnitValue RepeatUnitOf(int Minutes)
{
    if (Minutes % 60 != 0)
        return {1, Minutes, 1439};
    return {0, Minutes / 60, 167};
}

// Uses days for whole days and for anything from a week up, minutes only below one day, and hours
// otherwise. 4320 gives 3 days and 90 gives 90 minutes; 1530 gives 25 hours, the odd half hour
// being dropped.
TUnitValue LimitUnitOf(int Minutes)
{
    if (Minutes % 1440 == 0 || Minutes >= 10080)
        return {0, Minutes / 1440, 365};
    if (Minutes % 60 != 0 && Minutes < 1440)
        return {2, Minutes, 1439};
    return {1, Minutes / 60, 167};
}

int RepeatMinutes(int Unit, int Position)
{
    return Unit == 0 ? Position * 60 : Position;
}

int LimitMinutes(int Unit, int Position)
{
    return Unit == 0 ? Position * 1440 : Unit == 1 ? Position * 60 : Position;
}

TUnitDefault RepeatUnitDefault(int Unit)
{
    return Unit == 1 ? TUnitDefault{1439, 30, 10} : TUnitDefault{167, 1, 1};
}

TUnitDefault LimitUnitDefault(int Unit)
{
    if (Unit == 0)
        return {3650, 3, 1};
    if (Unit == 1)
        return {167, 6, 1};
    return {1439, 30, 10};
}

QDate DefaultExpiryDate(QDate Today)
{
    return Today.addDays(QDate::isLeapYear(Today.year()) ? 366 : 365);
}

QDate DateOf(TDateTime Value)
{
    return DateBase.addDays(qint64(std::floor(Value)));
}

QTime TimeOf(TDateTime Value)
{
    const double fraction = Value - std::floor(Value);
    // Rounds to the nearest second, because a time such as 08:30 may be held as slightly less than
    // 30600 seconds and would lose one by truncation.
    return QTime(0, 0).addSecs(int(std::lround(fraction * 86400.0)) % 86400);
}

// Seconds are left out: 2 January 1900 at 12:00:30 gives 3.5.
TDateTime DateTimeOfPickers(QDate Date, QTime Time)
{
    return double(DateBase.daysTo(Date)) + (Time.hour() * 60 + Time.minute()) / 1440.0;
}

// Takes the line apart field by field. A field without a leading slash or dash is a group name,
// matched without regard to case and dropped if unknown or repeated. Options that match nothing,
// such as the -force that BuildShortcutOptions writes, are skipped. When several power options
// occur, the last one recognised decides Action.
TShortcutValues ParseShortcutCmdLine(const QString &CmdLine, const QStringList &AllGroups, bool AllowLock)
{
    TShortcutValues v;
    QStringList chosen;
    QString rest = CmdLine;
    while (!rest.trimmed().isEmpty()) {
        const QString token = ReadNextQuotedField(rest, u' ', u'"');
        if (token.isEmpty())
            continue;
        if (!token.startsWith(u'/') && !token.startsWith(u'-')) {
            for (const QString &group : AllGroups)
                if (group.compare(token, Qt::CaseInsensitive) == 0 && !chosen.contains(group))
                    chosen.append(group);
            continue;
        }
        const QString option = token.mid(1);
        QString value = option;
        // Options without a value are accepted only when no colon follows the name.
        const bool bare = !option.isEmpty() && !option.contains(u':');
        if (bare && MatchOption(option, QStringLiteral("prompt"))) {
            v.Action = 1;
            continue;
        }
        if (ReadOptionValue(value, QStringLiteral("suspend"))) {
            if (MatchOption(value, QStringLiteral("standby")))
                v.Action = 2;
            else if (MatchOption(value, QStringLiteral("hibernate")))
                v.Action = 3;
            continue;
        }
        // ReadOptionValue works on value in place, so each attempt starts from a fresh copy of the
        // option.
        value = option;
        if (ReadOptionValue(value, QStringLiteral("end"))) {
            if (MatchOption(value, QStringLiteral("logoff")))
                v.Action = 4;
            else if (MatchOption(value, QStringLiteral("restart")))
                v.Action = 6;
            else if (MatchOption(value, QStringLiteral("poweroff")) || MatchOption(value, QStringLiteral("shutdown")))
                v.Action = 5;
            continue;
        }
        value = option;
        if (ReadOptionValue(value, QStringLiteral("erractions"))) {
            // Text that is not a number gives 0, for which BuildShortcutOptions writes no option.
            v.ActErr = value.toInt();
            continue;
        }
        if (bare && MatchOption(option, QStringLiteral("term"))) {
            v.Term = true;
            continue;
        }
        if (bare && MatchOption(option, QStringLiteral("lockscreen"))) {
            v.LockScreen = AllowLock;
            continue;
        }
        value = option;
        if (ReadOptionValue(value, QStringLiteral("ini"))) {
            v.IniPath = value;
            continue;
        }
        value = option;
        if (ReadOptionValue(value, QStringLiteral("logmode"))) {
            bool ok = false;
            const int level = value.toInt(&ok);
            // Only a numeric 0 turns the log off; a value that is not a number turns it on.
            v.WriteLog = ok ? level != 0 : true;
            continue;
        }
    }
    // The list order, not the order of the command line.
    for (const QString &group : AllGroups)
        if (chosen.contains(group))
            v.Groups.append(group);
    return v;
}

QString BuildShortcutOptions(const TShortcutValues &Values)
{
    QString s = QStringLiteral("-force");
    if (!Values.IniPath.isEmpty())
        s += MakeOptionValue(QStringLiteral("ini"), Values.IniPath);
    if (Values.WriteLog)
        s += MakeOptionValue(QStringLiteral("logmode"), QStringLiteral("1"));
    if (Values.LockScreen)
        s += MakeOption(QStringLiteral("lockscreen"));
    // Indexed by Action with the numbers the parser assigns; the empty first entry stands for no
    // action. Action 5 splits at the colon into option "end" and value "shutdown".
    static const char *const actions[] = {"", "prompt", "suspend:standby", "suspend:hibernate", "end:logoff",
                                          "end:shutdown", "end:restart"};
    if (Values.Action == 1)
        s += MakeOption(QStringLiteral("prompt"));
    else if (Values.Action >= 2 && Values.Action <= 6) {
        const QString action = QLatin1String(actions[Values.Action]);
        s += MakeOptionValue(action.section(u':', 0, 0), action.section(u':', 1));
        // Terminating programs goes with every power action, standby and hibernate too.
        if (Values.Term)
            s += MakeOption(QStringLiteral("term"));
    }
    if (Values.ActErr > 0)
        s += MakeOptionValue(QStringLiteral("erractions"), QString::number(Values.ActErr));
    return s;
}

// Groups come first, quoted when they contain a space so that the parser reads them as one field:
// Daily "My Docs" -force.
QString BuildShortcutCmdLine(const TShortcutValues &Values)
{
    QString s;
    for (const QString &group : Values.Groups)
        s += (group.contains(u' ') ? u'"' + group + u'"' : group) + u' ';
    return s + BuildShortcutOptions(Values);
}

} // namespace kv

namespace kv {

QString LastRunText(const QString &TimeText)
{
    return TimeText.isEmpty() ? QStringLiteral("Not yet run") : TimeText;
}

// A known time wins, and without triggers the text stays empty. Only then does the kind of the
// first trigger supply a wording.
QString NextRunText(const QString &TimeText, int TriggerCount, bool FirstIsEvent, bool FirstIsLogon)
{
    if (!TimeText.isEmpty() || TriggerCount < 1)
        return TimeText;
    if (FirstIsEvent)
        return QStringLiteral("on wake up");
    if (FirstIsLogon)
        return QStringLiteral("on logon");
    return QString();
}

// A second click on the same column reverses the order; a newly chosen column starts ascending if
// it is column 0 and descending otherwise.
bool NextSortDescending(int Clicked, int SortColumn, bool Descending)
{
    if (Clicked == SortColumn)
        return !Descending;
    return Clicked != 0;
}

// The condition covers both tests: mrYes results when nothing is selected or something changed,
// and the dialog's own result passes through only for an unchanged selection.
TModalResult SelectionResult(TModalResult ModalResult, bool Selected, bool Changed)
{
    return !Selected || Changed ? mrYes : ModalResult;
}

QString TaskFileFilter(int AAction)
{
    switch (AAction) {
    case sched::paRestore:
        return QStringLiteral("Restore tasks|*.rsj");
    case sched::paCleanup:
        return QStringLiteral("Cleanup tasks|*.cuj");
    case sched::paVerify:
        return QStringLiteral("Verify tasks|*.vfj");
    default:
        return QStringLiteral("Backup tasks|*.buj");
    }
}

TTaskListText TaskListText(const QString &Tasks)
{
    int count = 0;
    TTaskListText result;
    // Must run before the next line, which relies on the count it fills in. Several tasks are
    // shown as a number with the names in the hint; a single one is shown as given.
    result.Hint = FieldsToLines(Tasks, u',', u'"', count);
    result.Text = count > 1 ? SafeFormat(QStringLiteral("%u selected tasks"), {count}) : Tasks;
    return result;
}

} // namespace kv
