/*
 * Holds the rules of the alternating-schedule dialog without any widgets. ShowSchedule builds the
 * state from a stored schedule, the three Changed functions adjust it after a user's edit, and
 * ScheduleOnOk turns it back into a schedule. Throughout, a daily cycle of whole weeks is tied to
 * the calendar: its current step is today's weekday and cannot be edited.
 */
#include "mainwindow/model/ScheduleRules.h"

#include "foundation/text/BuStrings.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace kv {

namespace {

constexpr ResString rsOnNext{"On next "};

constexpr int DailyMax = 366;
constexpr int WeeklyMax = 52;
constexpr int NoneMax = 31;

// A range edit keeps its value within its range.
int clampTo(int AValue, int AMax)
{
    return std::clamp(AValue, 1, std::max(AMax, 1));
}

void setSteps(TScheduleDialogState &AState, int AValue, int AMax)
{
    // The order matters: Steps is cut to the new maximum first, then Current to the new Steps.
    // Going from 7 steps to 4 moves a current step of 6 to 4.
    AState.StepsMax = AMax;
    AState.Steps = clampTo(AValue, AMax);
    AState.Current = clampTo(AState.Current, AState.Steps);
}

// The current step greyed at today's weekday: the daily cycle of whole weeks follows the calendar.
void currentAtToday(TScheduleDialogState &AState, int AToday)
{
    AState.CurrentEnabled = false;
    AState.Current = clampTo(AToday, AState.Steps);
}

} // namespace

TScheduleDialogState ShowSchedule(const TSchedule &ASched, int AToday)
{
    TScheduleDialogState s;
    s.Mode = ASched.SchedMode;
    const int max = ASched.StepMode == 1 ? DailyMax : ASched.StepMode >= 2 ? WeeklyMax : NoneMax;
    // From smDiff2 upwards NumZyk holds twice the steps, so a stored 14 is shown as 7.
    // ScheduleOnOk doubles it again.
    setSteps(s, ASched.SchedMode < smDiff2 ? ASched.NumZyk : ASched.NumZyk / 2, max);
    s.Current = 1;
    s.StepMode = ASched.StepMode;
    s.LastMode = ASched.StepMode;
    s.FullDay = std::clamp(ASched.FullZyk, 0, 6);
    const bool whole = ASched.NumZyk % 7 == 0;
    if (ASched.StepMode == 0) {
        s.CurrentEnabled = s.StepsEnabled = s.ModeEnabled = false;
    } else {
        // Weekly recurrences leave the current step editable; a daily one does so only when the
        // cycle is not whole weeks, such as 10.
        s.CurrentEnabled = ASched.StepMode >= 2 || !whole;
        if (s.CurrentEnabled)
            s.Current = clampTo(ASched.AktZyk, s.Steps);
        else
            currentAtToday(s, AToday);
        s.StepsEnabled = s.ModeEnabled = true;
    }
    s.FullVisible = ASched.SchedMode != smNormal && whole;
    s.LastZyk = ASched.LastZyk;
    return s;
}

void RecurrenceChanged(TScheduleDialogState &AState, int AIndex, int AToday)
{
    // Without this test, choosing the shown recurrence again would reset the user's steps and
    // LastZyk.
    if (AIndex == AState.LastMode)
        return;
    AState.StepMode = AIndex;
    AState.FullVisible = false;
    AState.LastZyk = 1000; // a changed recurrence starts a new cycle
    if (AIndex == 0) {
        AState.CurrentEnabled = AState.StepsEnabled = AState.ModeEnabled = false;
        AState.Mode = smNormal;
    } else {
        AState.StepsEnabled = true;
        AState.Current = 1;
        if (AIndex == 1) {
            setSteps(AState, 7, DailyMax);
            currentAtToday(AState, AToday);
            AState.FullVisible = AState.Mode != smNormal;
        } else {
            setSteps(AState, 4, WeeklyMax);
            AState.Current = 1;
            AState.CurrentEnabled = true;
        }
        AState.ModeEnabled = true;
    }
    AState.LastMode = AIndex;
}

void StepsChanged(TScheduleDialogState &AState, int AValue, int AToday)
{
    setSteps(AState, AValue, AState.StepsMax);
    // With a daily recurrence, 14 steps fix the current step to today; 10 steps free it and
    // restart at 1.
    if (AState.StepMode == 1 && AState.Steps % 7 == 0) {
        currentAtToday(AState, AToday);
    } else {
        AState.Current = 1;
        AState.CurrentEnabled = true;
    }
    // CurrentEnabled is false here only for a daily cycle of whole weeks, so the full-backup
    // choice stays hidden for the others.
    AState.FullVisible = AState.Mode != smNormal && !AState.CurrentEnabled;
}

void ModeChanged(TScheduleDialogState &AState, int AMode, int AToday)
{
    AState.Mode = std::clamp(AMode, 0, int(smIncr2));
    if (AState.StepMode != 1)
        return;
    setSteps(AState, 7, DailyMax);
    currentAtToday(AState, AToday);
    AState.FullVisible = AState.Mode != smNormal && AState.Steps % 7 == 0;
}

TSchedule ScheduleOnOk(const TScheduleDialogState &AState, TSchedule ASched, int AToday)
{
    ASched.StepMode = AState.StepMode;
    ASched.SchedMode = TSchedMode(AState.Mode);
    ASched.NumZyk = AState.Mode >= smDiff2 ? AState.Steps * 2 : AState.Steps;
    // Today is taken afresh rather than from the state. Doubling the steps does not affect the
    // test, as 2 and 7 share no factor.
    ASched.AktZyk = ASched.NumZyk % 7 != 0 || ASched.StepMode != 1 ? AState.Current : AToday;
    ASched.FullZyk = ASched.StepMode == 1 ? AState.FullDay : 0;
    // Immediate is true by default, so visibility must be tested too, or OK would restart cycles
    // for which the choice was never offered.
    if (AState.FullVisible && AState.Immediate) {
        // The runner starts the cycle with a full backup at once.
        ASched.WeekZyk = 0;
        ASched.LastZyk = 0;
    } else {
        ASched.LastZyk = AState.LastZyk;
    }
    return ASched;
}

QStringList FullDayNames()
{
    QStringList names;
    // Qt counts weekdays from 1 for Monday, so list index 0 is Monday, as in FullDay.
    for (int day = 1; day <= 7; ++day)
        names << QLocale().dayName(day, QLocale::LongFormat);
    return names;
}

QString NextFullDayCaption(int AFullDay)
{
    return rsOnNext.text() + FullDayNames().value(std::clamp(AFullDay, 0, 6));
}

} // namespace kv
