#pragma once
// One of the sixteen automatic-backup slots: the task it runs, when it runs it, the state of its
// last run and its alternating schedule; its section "AutoTask" + n of "Kelvex.ini"; and the
// texts that describe its schedule. Dates are TDateTime values (days since 1899-12-30); the ini
// file stores them as day numbers (1 January of year 1 is day 1) and milliseconds of the day.
#include "foundation/files/FileTimes.h"
#include "foundation/program/BuConsts.h"
#include "shell/ProgramSettings.h"

#include <QString>

#include <functional>

namespace kv {

// The date-time the slots and their runner take as "now" (tests set it).
using TClock = std::function<TDateTime()>;

// The day number of TDateTime 0 (30 December 1899).
inline constexpr qint64 DateTimeDayNumber = 693594;
// 1 January 1900: earlier dates of the ini file mean "never".
inline constexpr qint64 FirstStoredDay = 693596;
inline constexpr qint64 MsPerDay = 86400000;

// A date-time as the ini file stores it, and back. MsOfDay is rounded to the millisecond.
[[nodiscard]] qint64 DayNumberOf(TDateTime ADateTime);
[[nodiscard]] qint64 MsOfDay(TDateTime ADateTime);
[[nodiscard]] TDateTime DateTimeOfDay(qint64 ADayNumber, qint64 AMs);
// The date alone, the time of day alone; the weekday 1 Monday to 7 Sunday.
[[nodiscard]] TDateTime DatePart(TDateTime ADateTime);
[[nodiscard]] TDateTime TimePart(TDateTime ADateTime);
[[nodiscard]] int WeekdayOf(TDateTime ADateTime);
// The time of day in the program's short time format ("hh:nn"), or its long one ("hh:nn:ss").
[[nodiscard]] QString TimeOfDayText(TDateTime ADateTime, bool ALong = false);
// Whether bit (AWeekday - 1) of the day mask (bit 0 Monday) is set.
[[nodiscard]] bool WeekdayInMask(int AMask, int AWeekday);

// The first day from ATime's day (IncludeToday) or the day after whose weekday is in AWeekDays,
// at ATime's time of day; with an empty mask 7 (inclusive) or 8 days after ATime's date.
[[nodiscard]] TDateTime NextScheduledDay(TDateTime ATime, int AWeekDays, bool IncludeToday);

// Limits that keep the cycle arithmetic of a hand-edited section sound.
inline constexpr int MaxCycleSteps = 732;

class TAutoTask : public AutoTaskSlot
{
public:
    // A slot for the task file AName (empty: a free slot) with the defaults of Reset. AClock
    // gives "today" when a section is read and for the schedule texts (default: the system clock).
    explicit TAutoTask(const QString &AName = QString(), TClock AClock = {});

    QString TaskPath() const override { return m_taskPath; }
    void SetTaskPath(const QString &APath) { m_taskPath = APath; }
    TAutoStart BuProcess() const override { return m_buProcess; }
    void SetBuProcess(TAutoStart AKind) { m_buProcess = AKind; }

    void LoadFromIni(const TMemIniFile &Ini, const QString &Section) override;
    void SaveToIni(TMemIniFile &Ini, const QString &Section) const override;
    void SaveScheduleToIni(TMemIniFile &Ini, const QString &Section, int ExitCode, bool Succeeded) override;

    // Everything but the task's path and name back to the defaults.
    void Reset();
    [[nodiscard]] bool IsActive() const { return m_buProcess != asNone; }
    [[nodiscard]] bool InUse() const { return !m_taskPath.isEmpty(); }
    [[nodiscard]] bool WeekdayInSchedule(TDateTime ADateTime) const;

    // The next run in words ("Today at 20:00", "By request", ...); empty for a free slot.
    [[nodiscard]] QString GetScheduleDesc() const;
    // The alternating schedule's short code ("D3/7-I"); empty without one.
    [[nodiscard]] QString GetAltSchedDesc() const;
    // The alternating schedule in lines joined by CR LF.
    [[nodiscard]] QString GetScheduleInfo() const;

    [[nodiscard]] TDateTime Now() const;

    quint8 ThPr = 3;                 // 0 idle .. 6 time-critical
    TInteraction AutoEnd = iaDelay;
    int ErrStatus = 0;
    TSchedule SchedProps;
    int WeekDay = 127;               // bit 0 Monday .. bit 6 Sunday
    bool RunIfMissed = true;
    TDateTime LastTime = 0;          // start of the last run that did not fail; 0 never
    TDateTime NextTime = 1.0 / 3.0;  // meaning by kind (see the ini table)
    QString TaskName;

private:
    void writeScheduleKeys(TMemIniFile &Ini, const QString &Section) const;
    void readCycles(const TMemIniFile &Ini, const QString &Section);

    TClock m_clock;
    QString m_taskPath;
    TAutoStart m_buProcess = asNone;
};

} // namespace kv
