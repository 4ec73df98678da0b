#pragma once
// The enumerations of the scheduled-task wrapper and their display texts (translated when read),
// with the mappings from the platform's codes.
#include <QString>

namespace kv::sched {

enum TWinTaskTriggerType {
    ttEvent,
    ttTime,
    ttDaily,
    ttWeekly,
    ttMonthly,
    ttMonthlyDow,
    ttIdle,
    ttRegistration,
    ttBoot,
    ttLogon,
    ttSessionStateChange,
    ttCustom
};
enum TWinTaskActionType { taExec, taCom, taMail, taMessage };
enum TWinTaskStatus { tsUnknown, tsReady, tsQueued, tsRunning, tsDisabled };
enum TWinTaskCompatibility { tcAT, tcXP, tcVista, tcWin7, tcWin10 };
enum TMultipleInstances { miParallel, miQueue, miIgnoreNew, miStopExisting };
enum TLogonType { ltNone, ltPassword, ltS4U, ltToken, ltGroup, ltService, ltTokenPassword };
// The class library's thread priorities.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Platform code <-> value.
[[nodiscard]] int TriggerTypeCode(TWinTaskTriggerType Value);
[[nodiscard]] TWinTaskTriggerType TriggerTypeOfCode(int Code);
[[nodiscard]] int ActionTypeCode(TWinTaskActionType Value);
[[nodiscard]] TWinTaskActionType ActionTypeOfCode(int Code);
// State 1 disabled, 2 queued, 3 ready, 4 running.
[[nodiscard]] TWinTaskStatus StatusOfState(int State);
[[nodiscard]] TWinTaskCompatibility CompatibilityOfCode(int Code);
[[nodiscard]] TMultipleInstances MultipleInstancesOfCode(int Code);
[[nodiscard]] TLogonType LogonTypeOfCode(int Code);
[[nodiscard]] int PriorityCode(TThreadPriority Value);
[[nodiscard]] TThreadPriority PriorityOfCode(int Code);

// Display texts.
[[nodiscard]] QString TriggerTypeText(TWinTaskTriggerType Value);
[[nodiscard]] QString ActionTypeText(TWinTaskActionType Value);
[[nodiscard]] QString StatusText(TWinTaskStatus Value);
[[nodiscard]] QString CompatibilityText(TWinTaskCompatibility Value);
// "First" .. "Fourth", "Last" for bits 0..4.
[[nodiscard]] QString WeekText(int Bit);
// The amount phrase of a number of seconds: "every day", "every %u hours", ... (only the largest
// unit that is not zero).
[[nodiscard]] QString AmountPhrase(quint32 Seconds);

} // namespace kv::sched
