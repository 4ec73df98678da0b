/*
 * Converts the task scheduler's integer codes into the wrapper's enumerations and back, and
 * supplies the translated text of a value. The text tables and code arrays are indexed by the
 * enumerator itself, so their order must follow the enumerations and callers must pass a declared
 * enumerator. In the other direction, a code without a match becomes a default value instead of an
 * error.
 */
#include "scheduler/wintask/WinTaskConsts.h"

#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"


namespace kv::sched {

namespace {

// Both monthly trigger types show the same text, so the repeated entry must stay: without it the
// later texts would move up by one.
const char *const TriggerTexts[] = {N_("On an event"),
                                    N_("One time"),
                                    N_("Daily"),
                                    N_("Weekly"),
                                    N_("Monthly"),
                                    N_("Monthly"),
                                    N_("On idle"),
                                    N_("On task creation/modification"),
                                    N_("At startup"),
                                    N_("At log on"),
                                    N_("On session state change"),
                                    N_("Custom trigger")};
const char *const ActionTexts[] = {N_("Start a program"), N_("File handler"), N_("Send an email"),
                                   N_("Display a message")};
const char *const StatusTexts[] = {N_("Unknown"), N_("Ready"), N_("Queued"), N_("Running"), N_("Disabled")};
const char *const CompatibilityTexts[] = {N_("deprecated"), N_("Windows XP"), N_("Windows Vista"), N_("Windows 7"),
                                          N_("Windows 10")};
const char *const WeekTexts[] = {N_("First"), N_("Second"), N_("Third"), N_("Fourth"), N_("Last")};

QString everyAmount(quint32 n, const char *one, const char *many)
{
    // Zero also takes the plural phrase, so many must hold a %u for the number.
    return n == 1 ? _(one) : SafeFormat(_(many), n);
}

} // namespace

int TriggerTypeCode(TWinTaskTriggerType Value)
{
    // Enumerators 0 to 9 equal the platform's codes, which then skip 10: ttSessionStateChange is
    // 10 here but 11 there, ttCustom 11 here but 12 there.
    switch (Value) {
    case ttSessionStateChange: return 11;
    case ttCustom: return 12;
    default: return int(Value);
    }
}

TWinTaskTriggerType TriggerTypeOfCode(int Code)
{
    if (Code >= 0 && Code <= 9)
        return TWinTaskTriggerType(Code);
    // Code 10 and unknown codes end as ttCustom, which TriggerTypeCode writes back as 12.
    return Code == 11 ? ttSessionStateChange : ttCustom;
}

int ActionTypeCode(TWinTaskActionType Value)
{
    static const int codes[] = {0, 5, 6, 7};
    return codes[Value];
}

TWinTaskActionType ActionTypeOfCode(int Code)
{
    switch (Code) {
    case 5: return taCom;
    case 6: return taMail;
    case 7: return taMessage;
    default: return taExec;
    }
}

TWinTaskStatus StatusOfState(int State)
{
    // A cast would not do, as the orders differ: state 1 is disabled, while tsDisabled is 4.
    switch (State) {
    case 1: return tsDisabled;
    case 2: return tsQueued;
    case 3: return tsReady;
    case 4: return tsRunning;
    default: return tsUnknown;
    }
}

TWinTaskCompatibility CompatibilityOfCode(int Code)
{
    return Code >= 0 && Code <= 3 ? TWinTaskCompatibility(Code) : tcWin10;
}

TMultipleInstances MultipleInstancesOfCode(int Code)
{
    return Code >= 0 && Code <= 3 ? TMultipleInstances(Code) : miParallel;
}

TLogonType LogonTypeOfCode(int Code)
{
    return Code >= 1 && Code <= 6 ? TLogonType(Code) : ltNone;
}

int PriorityCode(TThreadPriority Value)
{
    // The scale runs the other way, with 0 for tpTimeCritical. Reading a code and writing it back
    // may change it: 8 becomes tpLower and returns as 7.
    static const int codes[] = {10, 9, 7, 5, 3, 1, 0};
    return codes[Value];
}

TThreadPriority PriorityOfCode(int Code)
{
    switch (Code) {
    case 0: return tpTimeCritical;
    case 1: return tpHighest;
    case 2:
    case 3: return tpHigher;
    case 7:
    case 8: return tpLower;
    case 9: return tpLowest;
    case 10: return tpIdle;
    default: return tpNormal;
    }
}

QString TriggerTypeText(TWinTaskTriggerType Value) { return _(TriggerTexts[Value]); }
QString ActionTypeText(TWinTaskActionType Value) { return _(ActionTexts[Value]); }
QString StatusText(TWinTaskStatus Value) { return _(StatusTexts[Value]); }
QString CompatibilityText(TWinTaskCompatibility Value) { return _(CompatibilityTexts[Value]); }

QString WeekText(int Bit)
{
    return Bit >= 0 && Bit <= 4 ? _(WeekTexts[Bit]) : QString();
}

QString AmountPhrase(quint32 Seconds)
{
    if (Seconds >= 86400)
        return everyAmount(Seconds / 86400, N_("every day"), N_("every %u days"));
    // Smaller units are dropped, not rounded: 5400 seconds give h = 1 and m = 30 and read "every
    // hour".
    const quint32 h = Seconds / 3600, m = (Seconds % 3600) / 60, s = Seconds % 60;
    if (h != 0)
        return everyAmount(h, N_("every hour"), N_("every %u hours"));
    if (m != 0)
        return everyAmount(m, N_("every minute"), N_("every %u minutes"));
    return everyAmount(s, N_("every second"), N_("every %u seconds"));
}

} // namespace kv::sched
