/*
 * Translates between an option string and TShortcutOptions, in both directions. Reading starts
 * from a copy of the defaults, cuts the string into fields and hands each option field to
 * readField, so a value whose option is absent keeps its default and a later field overrides an
 * earlier one. What readField does not recognise is collected in Kept, which writing appends at
 * the end, so unknown options survive a read and a write. The tables of actions and prompt values
 * serve both directions.
 */
#include "taskeditor/model/ShortcutOptions.h"

#include "foundation/program/KvUtils.h"
#include "foundation/text/StringUtils.h"

namespace kv {

namespace {

// The index is the Status number, so the order here must follow the numbering of
// TShortcutOptions::Status.
const char *const PromptValues[] = {"quiet", "delay", "wait", "error", "silent"};

struct ActionOption {
    TShortcutAction action;
    const char *name;
    const char *value;
};
// Reading tries the values of end in this order, then those of suspend.
const ActionOption EndActions[] = {
    {TShortcutAction::Logoff, "end", "logoff"},     {TShortcutAction::Restart, "end", "restart"},
    {TShortcutAction::Shutdown, "end", "shutdown"}, {TShortcutAction::LockDown, "end", "lockdown"},
    {TShortcutAction::HybridDown, "end", "hybrid"},
};
const ActionOption SuspendActions[] = {
    {TShortcutAction::Standby, "suspend", "standby"},
    {TShortcutAction::Hibernate, "suspend", "hibernate"},
};

const ActionOption *optionOf(TShortcutAction action)
{
    for (const ActionOption &o : EndActions)
        if (o.action == action)
            return &o;
    for (const ActionOption &o : SuspendActions)
        if (o.action == action)
            return &o;
    return nullptr;
}

template <size_t N> bool matchAction(const ActionOption (&table)[N], const QString &value, TShortcutAction &action)
{
    for (const ActionOption &o : table) {
        // The first row that fits wins, so an abbreviation that fits both logoff and lockdown
        // gives Logoff. Without a match the caller's action stays as it was.
        if (MatchOption(value, QLatin1String(o.value))) {
            action = o.action;
            return true;
        }
    }
    return false;
}

// One option field without its "-" or "/"; false when it is dropped.
void readField(const QString &field, TShortcutOptions &v)
{
    const qsizetype colon = field.indexOf(QLatin1Char(':'));
    const bool hasValue = colon >= 0;
    const QString name = hasValue ? field.left(colon) : field;
    const QString value = hasValue ? field.mid(colon + 1) : QString();
    // Whether a value is present is part of each test: "-end" without a colon, or "-hide:1" with
    // one, passes them all by and ends up in Kept.
    if (hasValue && MatchOption(name, QStringLiteral("end"))) {
        matchAction(EndActions, value, v.Action);
        return;
    }
    if (hasValue && MatchOption(name, QStringLiteral("suspend"))) {
        matchAction(SuspendActions, value, v.Action);
        return;
    }
    if (hasValue && MatchOption(name, QStringLiteral("prompt"))) {
        // Tried in the order quiet, wait, error, delay, silent.
        for (int item : {0, 2, 3, 1, 4}) {
            if (MatchOption(value, QLatin1String(PromptValues[item]))) {
                v.Status = item;
                break;
            }
        }
        return;
    }
    if (!hasValue && MatchOption(name, QStringLiteral("hide"))) {
        v.NoSplash = true;
        return;
    }
    if (!hasValue && MatchOption(name, QStringLiteral("parallel"))) {
        v.Parallel = true;
        return;
    }
    if (!hasValue && MatchOption(name, QStringLiteral("noaction"))) {
        v.ActionChangeable = false;
        return;
    }
    if (hasValue && MatchOption(name, QStringLiteral("erractions"))) {
        QString rest = value;
        v.ActErr = int(ReadNextInt(rest, QLatin1Char(' '), 0));
        return;
    }
    // Quoted again when it holds a blank, so the kept option stays one field of the command line.
    const QString option = QStringLiteral("-") + field;
    // The leading blank lets Kept be joined to the other options as it is. A field given as "/x:a
    // b" is kept as "-x:a b" in quotes, the slash turned into a dash.
    v.Kept += QLatin1Char(' ') + (option.contains(QLatin1Char(' ')) ? QLatin1Char('"') + option + QLatin1Char('"') : option);
}

} // namespace

QString StatusPromptValue(int Status)
{
    // A number outside 0 to 4 falls back to item 1, so 7 gives "delay".
    return QLatin1String(PromptValues[Status >= 0 && Status < 5 ? Status : 1]);
}

TShortcutOptions ReadShortcutOptions(const QString &Options, const TShortcutOptions &Defaults)
{
    TShortcutOptions v = Defaults;
    v.Kept.clear();
    QString rest = Options.trimmed();
    while (!rest.isEmpty()) {
        const QString field = ReadNextQuotedField(rest, QLatin1Char(' '), QLatin1Char('"'));
        // Trimming after each field makes a run of blanks count as one separator and lets the loop
        // end on trailing blanks.
        rest = rest.trimmed();
        if (field.isEmpty() || (!field.startsWith(QLatin1Char('/')) && !field.startsWith(QLatin1Char('-'))))
            continue;
        readField(field.mid(1), v);
    }
    return v;
}

QString WriteShortcutOptions(const TShortcutOptions &Values)
{
    QString s = MakeOptionValue(QStringLiteral("prompt"), StatusPromptValue(Values.Status));
    if (Values.Parallel)
        s += MakeOption(QStringLiteral("parallel"));
    if (Values.NoSplash)
        s += MakeOption(QStringLiteral("hide"));
    if (!Values.ActionChangeable && !Values.Parallel)
        s += MakeOption(QStringLiteral("noaction"));
    // TShortcutAction::None stands in neither table, so optionOf gives nullptr and no action is
    // written.
    if (const ActionOption *o = optionOf(Values.Action))
        s += MakeOptionValue(QLatin1String(o->name), QLatin1String(o->value));
    if (Values.ActErr > 0)
        s += MakeOptionValue(QStringLiteral("erractions"), QString::number(Values.ActErr));
    return s + Values.Kept;
}

} // namespace kv
