#pragma once
// The alternating-schedule dialog as data: the state of its controls, how the recurrence, the
// steps and the backup mode change them, and the schedule that OK writes back. The dialog
// (forms/ScheduleDialog) copies this state into its widgets and the user's changes back.
#include "foundation/program/BuConsts.h"

#include <QString>

namespace kv {

struct TScheduleDialogState {
    int StepMode = 0;          // "Recurrence": none, daily, weekly, one per week
    int Mode = 0;              // "Backup mode", a TSchedMode
    int Steps = 7;             // "Steps per cycle"
    int StepsMax = 31;         // its range is 1 .. StepsMax
    bool StepsEnabled = false;
    int Current = 1;           // "Current step", range 1 .. Steps
    bool CurrentEnabled = false;
    bool ModeEnabled = false;
    int FullDay = 0;           // "Full backup on", 0 Monday .. 6 Sunday
    bool FullVisible = false;  // "Full backup on" and "Start backup cycle"
    bool Immediate = true;     // "Immediately", else "On next <day>"
    int LastMode = 0;          // the recurrence shown before the last change
    int LastZyk = 1000;        // what LastZyk gets on OK
};

// The dialog's state for ASched; AToday is today's weekday (1 Monday .. 7 Sunday).
[[nodiscard]] TScheduleDialogState ShowSchedule(const TSchedule &ASched, int AToday);
// The recurrence became AIndex (nothing when it is the shown one).
void RecurrenceChanged(TScheduleDialogState &AState, int AIndex, int AToday);
// "Steps per cycle" became AValue (kept within its range).
void StepsChanged(TScheduleDialogState &AState, int AValue, int AToday);
// The backup mode became AMode. Only a daily recurrence resets the steps to a week; under the
// weekly ones the steps stay as the user set them.
void ModeChanged(TScheduleDialogState &AState, int AMode, int AToday);
// The schedule OK writes: ASched with the dialog's values.
[[nodiscard]] TSchedule ScheduleOnOk(const TScheduleDialogState &AState, TSchedule ASched, int AToday);
// The caption of the second start choice: "On next " + the full-backup weekday.
[[nodiscard]] QString NextFullDayCaption(int AFullDay);
// The weekday names of the full-backup combo, Monday first.
[[nodiscard]] QStringList FullDayNames();

} // namespace kv
