/*
 * Moves one automatic-backup slot between its ini section and memory, works out dates and weekdays
 * for the schedule, and puts that schedule into words. LoadFromIni replaces values that are out of
 * range and leaves the packed cycle numbers to readCycles; SaveToIni and writeScheduleKeys pack
 * them again in the same form, so both directions have to change together. The free date functions
 * split a TDateTime into day number, milliseconds and weekday for both the storage and the texts.
 * The description methods read the loaded fields and change nothing.
 */
#include "mainwindow/autobackup/AutoTask.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

constexpr ResString rsOnNextLogon{"On next logon"};
constexpr ResString rsTomorrowOnLogon{"Tomorrow on logon"};
constexpr ResString rsTodayAt{"Today at "};
constexpr ResString rsNextDayAt{"Next %s at %s"};
constexpr ResString rsOnLogoffNotBefore{"On logoff not before %s"};
constexpr ResString rsOnFirstLogonOn{"On first logon on "};
constexpr ResString rsTodayOnNextLogoff{"Today on next logoff"};
constexpr ResString rsOnFirstLogoffOn{"On first logoff on "};
constexpr ResString rsByRequest{"By request"};
constexpr ResString rsDeactivated{"Deactivated"};
constexpr ResString rsNoScheduleConfigured{"No schedule configured!"};
constexpr ResString rsModeDiff{"As in task + Differential"};
constexpr ResString rsModeIncr{"As in task + Incremental"};
constexpr ResString rsModeNormal{"As defined in task"};
constexpr ResString rsMode{"Mode: "};
constexpr ResString rsWeekCycle{"Daily - %u-week cycle"};
constexpr ResString rsFullOn{"Full on %s"};
constexpr ResString rsCurrentStep{"Current step: %s"};
constexpr ResString rsEach{"each"};
constexpr ResString rsWeek{"week"};
constexpr ResString rsDay{"day"};
constexpr ResString rsDailyWeeklyChange{"Daily - weekly change (%s weeks)"};
constexpr ResString rsWeeklyChange{"Weekly change (%s weeks)"};
constexpr ResString rsDailyChange{"Daily change (%s days)"};

const QString crlf = QStringLiteral("\r\n");
const QString taskSeparator = QStringLiteral(" ; ");
// The last day a date of the ini file may name (31 December 9999).
constexpr qint64 LastStoredDay = 3652059;

// A time format of the suite's notation ("hh:nn", "hh:nn:ss am/pm") as Qt's.
QString qtTimeFormat(QString AFormat)
{
    // Tested before the replacement below removes the marker. "hh:nn:ss am/pm" becomes "hh:mm:ss
    // AP" with a 12-hour "hh"; "hh:nn" becomes "HH:mm", the form that Qt reads as 24-hour.
    const bool twelveHour = AFormat.contains(QLatin1String("am/pm"), Qt::CaseInsensitive);
    AFormat.replace(QLatin1String("am/pm"), QLatin1String("AP"), Qt::CaseInsensitive);
    AFormat.replace(QLatin1String("nn"), QLatin1String("mm"));
    if (!twelveHour)
        AFormat.replace(QLatin1String("hh"), QLatin1String("HH"));
    return AFormat;
}

QString fileNameWithoutExt(const QString &APath)
{
    return QFileInfo(APath).completeBaseName();
}

// A value out of range gives the default, not the nearest bound: a Priority of 9 is read as 3. The
// callers cast the result to an enum or a small integer and depend on this check.
int readRanged(const TMemIniFile &Ini, const QString &Section, const char *AKey, int ADefault, int AMin, int AMax)
{
    const int v = Ini.ReadInteger(Section, QLatin1String(AKey), ADefault);
    return v < AMin || v > AMax ? ADefault : v;
}

// The stored value is a number followed by readable text, as dateValue and timeValue write it, so
// it is fetched as a string and the part before the first semicolon counts.
qint64 readFirstField(const TMemIniFile &Ini, const QString &Section, const char *AKey, qint64 ADefault)
{
    return GetFirstFieldInt(Ini.ReadString(Section, QLatin1String(AKey), QString()), u';', ADefault);
}

QString dateValue(qint64 ADay, TDateTime ADateTime)
{
    return QString::number(ADay) + IniDateSuffix(ADateTime);
}

// 20:00 is stored as "72000000 ; " and the time in the program's long format. LoadFromIni uses the
// number alone, so the text may change with the format settings.
QString timeValue(qint64 AMs, TDateTime ADateTime)
{
    return QString::number(AMs) + taskSeparator + TimeOfDayText(ADateTime, true);
}

QString modeLetters(TSchedMode AMode)
{
    switch (AMode) {
    case smDiff: return QStringLiteral("D");
    case smIncr: return QStringLiteral("I");
    case smDiff2: return QStringLiteral("D2");
    case smIncr2: return QStringLiteral("I2");
    default: return {};
    }
}

} // namespace

// QTime::addMSecs wraps at midnight. MsOfDay stays below a full day, so the cast to int fits and a
// time just short of midnight does not turn into 00:00.
QString TimeOfDayText(TDateTime ADateTime, bool ALong)
{
    const TProgramEnvironmentPtr e = ProgramEnvironment();
    const QTime time = QTime(0, 0).addMSecs(int(MsOfDay(ADateTime)));
    return e->ProgramFormatSettings.toString(time, qtTimeFormat(ALong ? e->LongTimeFormat : e->ShortTimeFormat));
}

// Rounds down for negative values too: -0.25 belongs to the day before day zero, at 18:00. MsOfDay
// and TimePart use the same floor, so day and time of day fit together.
qint64 DayNumberOf(TDateTime ADateTime)
{
    return qint64(std::floor(ADateTime)) + DateTimeDayNumber;
}

qint64 MsOfDay(TDateTime ADateTime)
{
    // Rounding can reach 86400000 for a time within half a millisecond of midnight. That would
    // name the next day while DayNumberOf still gives this one, so it is capped at 86399999.
    const qint64 ms = std::llround((ADateTime - std::floor(ADateTime)) * double(MsPerDay));
    return std::min(ms, MsPerDay - 1);
}

// The reverse of DayNumberOf and MsOfDay: day 693596 with 28800000 ms gives 2 + 1/3, which is 1
// January 1900 at 08:00.
TDateTime DateTimeOfDay(qint64 ADayNumber, qint64 AMs)
{
    return double(ADayNumber - DateTimeDayNumber) + double(AMs) / double(MsPerDay);
}

TDateTime DatePart(TDateTime ADateTime)
{
    return std::floor(ADateTime);
}

TDateTime TimePart(TDateTime ADateTime)
{
    return ADateTime - std::floor(ADateTime);
}

// Example: day number 693594 (30 December 1899) leaves 6 when divided by 7, and (6 + 6) % 7 + 1 =
// 6, a Saturday.
int WeekdayOf(TDateTime ADateTime)
{
    // Day number 0 mod 7 is a Sunday.
    const qint64 day = DayNumberOf(ADateTime);
    return int(((day % 7) + 6) % 7) + 1;
}

// The range is checked before the shift, because shifting by a negative count is undefined. Friday
// is 5 and tests bit 4, the value 16.
bool WeekdayInMask(int AMask, int AWeekday)
{
    return AWeekday >= 1 && AWeekday <= 7 && (AMask & (1 << (AWeekday - 1))) != 0;
}

TDateTime NextScheduledDay(TDateTime ATime, int AWeekDays, bool IncludeToday)
{
    const TDateTime oneSecond = 1.0 / 86400.0;
    const int c = WeekdayOf(ATime + oneSecond);
    int k = IncludeToday ? 0 : 1;
    const int last = k + 6;
    // Walks at most seven days and wraps from Sunday to Monday. From a Monday with mask 5 (Monday,
    // Wednesday) and today excluded, k = 1 tests Tuesday and fails, k = 2 tests Wednesday and
    // stops. With Monday alone in the mask, k reaches 7 and finds the Monday a week later.
    while (k <= last && (AWeekDays & (1 << ((c - 1 + k) % 7))) == 0)
        ++k;
    const TDateTime monday = DatePart(ATime) - WeekdayOf(ATime) + 1;
    return monday + c - 1 + k + TimePart(ATime);
}

// The name shown is the file name without its folder and last extension. Reset may run after the
// initializers because it leaves name, path and clock alone.
TAutoTask::TAutoTask(const QString &AName, TClock AClock)
    : TaskName(fileNameWithoutExt(AName)), m_clock(std::move(AClock)), m_taskPath(AName)
{
    Reset();
}

TDateTime TAutoTask::Now() const
{
    return m_clock ? m_clock() : NowDateTime();
}

void TAutoTask::Reset()
{
    m_buProcess = asNone;
    AutoEnd = iaDelay;
    ErrStatus = 0;
    ThPr = 3;
    // The values are positional: step mode, last step, current step, week, number of steps,
    // full-backup day, mode. A last step of 1000 lies above MaxCycleSteps, so it equals no real
    // step and stands for a cycle that has not started.
    SchedProps = TSchedule{0, 1000, 1, 0, 1, 0, smNormal};
    WeekDay = 127;
    RunIfMissed = true;
    LastTime = 0;
    NextTime = 1.0 / 3.0;
}

bool TAutoTask::WeekdayInSchedule(TDateTime ADateTime) const
{
    return WeekdayInMask(WeekDay, WeekdayOf(ADateTime));
}

// Unpacks two combined numbers. Cycles holds full-backup day * 1000 + steps, ActCycle holds week *
// 1000 + step. The limits are applied in the order steps, then current step, then week, because
// the later ones depend on the number of steps.
void TAutoTask::readCycles(const TMemIniFile &Ini, const QString &Section)
{
    TSchedule &s = SchedProps;
    s.StepMode = Ini.ReadInteger(Section, QStringLiteral("StepMode"), 0);
    const int c = Ini.ReadInteger(Section, QStringLiteral("Cycles"), 1);
    s.NumZyk = s.StepMode == 1 ? c : c % 1000;
    s.FullZyk = 0;
    // Only step mode 1 can get here, as the other modes have dropped the thousands. 2014 gives day
    // 2 (Wednesday, counted from 0) and 14 steps, a two-week cycle.
    if (s.NumZyk > 1000) {
        s.FullZyk = s.NumZyk / 1000;
        s.NumZyk %= 1000;
    }
    // A zero cycle would divide by zero; a full-backup day past Sunday names no weekday.
    s.NumZyk = std::clamp(s.NumZyk, 1, MaxCycleSteps);
    if (s.FullZyk > 6)
        s.FullZyk = 0;
    const int a = Ini.ReadInteger(Section, QStringLiteral("ActCycle"), 1);
    s.WeekZyk = a > 1000 ? a / 1000 : 0;
    s.AktZyk = a > 1000 ? a % 1000 : a;
    // NumZyk is at least 1 by now. std::clamp is undefined when its lower bound exceeds the upper
    // one, so this line must stay below the clamp of NumZyk.
    s.AktZyk = std::clamp(s.AktZyk, 1, s.NumZyk);
    // The week counts from 0: 14 steps allow 0 and 1, while a cycle shorter than two weeks allows
    // 0 alone.
    if (s.WeekZyk < 0 || s.WeekZyk >= std::max(1, s.NumZyk / 7))
        s.WeekZyk = 0;
    s.SchedMode = TSchedMode(readRanged(Ini, Section, "SchedMode", smNormal, smNormal, smIncr2));
    s.LastZyk = Ini.ReadInteger(Section, QStringLiteral("LastCycle"), 1000);
}

// The task path is not read here; it has to come from the constructor or SetTaskPath. An empty
// Caption keeps the present TaskName. Mode must be read before WeekDay, whose meaning for older
// sections depends on it.
void TAutoTask::LoadFromIni(const TMemIniFile &Ini, const QString &Section)
{
    const QString caption = Ini.ReadString(Section, QStringLiteral("Caption"), QString());
    if (!caption.isEmpty())
        TaskName = caption;
    m_buProcess = TAutoStart(readRanged(Ini, Section, "Mode", asNone, asNone, asByRequest));
    AutoEnd = TInteraction(readRanged(Ini, Section, "AutoEnd", iaDelay, iaPrompt, iaQuietError));
    ThPr = quint8(readRanged(Ini, Section, "Priority", 3, 0, 6));
    ErrStatus = Ini.ReadInteger(Section, QStringLiteral("ErrorStatus"), 0);

    const int v = Ini.ReadInteger(Section, QStringLiteral("WeekDay"), 127);
    RunIfMissed = (v & 0x100) != 0;
    // Written before the day mask existed: a daily-at slot ran every day.
    WeekDay = (v & 0x200) == 0 && m_buProcess == asDailyAt ? 127 : v & 0xFF;

    const TDateTime now = Now();
    const qint64 today = DayNumberOf(now);
    const qint64 lastDay = readFirstField(Ini, Section, "LastDate", 0);
    const qint64 lastMs = std::clamp<qint64>(readFirstField(Ini, Section, "LastTime", 0), 0, MsPerDay - 1);
    LastTime = lastDay < FirstStoredDay || lastDay > LastStoredDay ? 0 : DateTimeOfDay(lastDay, lastMs);
    // A clock that was set back must not hold the schedule off for days.
    if (LastTime > DatePart(now) + 1)
        LastTime = 0;
    qint64 nextDay = readFirstField(Ini, Section, "BackupDate", today);
    const qint64 nextMs = std::clamp<qint64>(readFirstField(Ini, Section, "BackupTime", 28800000), 0, MsPerDay - 1);
    // The time of day survives even when the date is replaced. The default NextTime of 1/3 is
    // stored with day 693594, below FirstStoredDay, and so comes back as today at 08:00.
    if (nextDay < FirstStoredDay || nextDay > LastStoredDay)
        nextDay = today;
    NextTime = DateTimeOfDay(nextDay, nextMs);
    readCycles(Ini, Section);
}

// Writes the part of the section that moves with the runs. A slot that has not run yet gets
// LastDate "0", which LoadFromIni finds below FirstStoredDay and turns back into LastTime 0.
void TAutoTask::writeScheduleKeys(TMemIniFile &Ini, const QString &Section) const
{
    const TSchedule &s = SchedProps;
    Ini.WriteInteger(Section, QStringLiteral("ActCycle"), s.WeekZyk * 1000 + s.AktZyk);
    Ini.WriteInteger(Section, QStringLiteral("LastCycle"), s.LastZyk);
    const qint64 lastDay = DayNumberOf(LastTime);
    Ini.WriteString(Section, QStringLiteral("LastDate"),
                    LastTime > 0 && lastDay >= FirstStoredDay ? dateValue(lastDay, LastTime) : QStringLiteral("0"));
    Ini.WriteString(Section, QStringLiteral("LastTime"), timeValue(LastTime > 0 ? MsOfDay(LastTime) : 0, LastTime));
    Ini.WriteString(Section, QStringLiteral("BackupDate"), dateValue(DayNumberOf(NextTime), NextTime));
    // A next time less than one second after midnight is stored as midnight itself.
    const qint64 nextMs = MsOfDay(NextTime);
    Ini.WriteString(Section, QStringLiteral("BackupTime"), timeValue(nextMs < 1000 ? 0 : nextMs, NextTime));
}

// Works on a copy, so that a free slot is written with default values and an empty name while the
// object stays as it is. All keys of the section are deleted first, including any that this class
// does not write.
void TAutoTask::SaveToIni(TMemIniFile &Ini, const QString &Section) const
{
    TAutoTask written(*this);
    if (written.m_taskPath.isEmpty()) {
        written.Reset();
        written.TaskName.clear();
    }
    // The section keeps its place in the file; only its keys are replaced.
    for (const QString &key : Ini.ReadSection(Section))
        Ini.DeleteKey(Section, key);
    const TSchedule &s = written.SchedProps;
    Ini.WriteString(Section, QStringLiteral("Name"), written.m_taskPath);
    Ini.WriteString(Section, QStringLiteral("Caption"), written.TaskName);
    Ini.WriteInteger(Section, QStringLiteral("Mode"), written.m_buProcess);
    Ini.WriteInteger(Section, QStringLiteral("AutoEnd"), written.AutoEnd);
    Ini.WriteInteger(Section, QStringLiteral("Priority"), written.ThPr);
    Ini.WriteInteger(Section, QStringLiteral("ErrorStatus"), written.ErrStatus);
    Ini.WriteInteger(Section, QStringLiteral("StepMode"), s.StepMode);
    Ini.WriteInteger(Section, QStringLiteral("Cycles"), s.FullZyk * 1000 + s.NumZyk);
    Ini.WriteInteger(Section, QStringLiteral("ActCycle"), s.WeekZyk * 1000 + s.AktZyk);
    Ini.WriteInteger(Section, QStringLiteral("SchedMode"), s.SchedMode);
    Ini.WriteInteger(Section, QStringLiteral("LastCycle"), s.LastZyk);
    // 0x200 tells LoadFromIni that the day mask is valid for a daily-at slot as well. Monday and
    // Wednesday with catch-up give 5 + 256 + 512 = 773.
    Ini.WriteInteger(Section, QStringLiteral("WeekDay"),
                     (written.WeekDay & 0xFF) + (written.RunIfMissed ? 0x100 : 0) + 0x200);
    // Rewrites ActCycle and LastCycle in their places, then adds the four date keys.
    written.writeScheduleKeys(Ini, Section);
}

// After a failed run the error code alone goes into the file, which keeps the step and dates it
// had. The code is stored in the object first, because SaveToIni writes from a copy of it.
void TAutoTask::SaveScheduleToIni(TMemIniFile &Ini, const QString &Section, int ExitCode, bool Succeeded)
{
    ErrStatus = ExitCode;
    // After a run that counts the whole section is written again: a hand-edited one comes back
    // with the values this slot ran with, in the table's order.
    if (Succeeded)
        SaveToIni(Ini, Section);
    else
        Ini.WriteInteger(Section, QStringLiteral("ErrorStatus"), ErrStatus);
}

// Which part of NextTime counts depends on the kind: daily-at uses weekday and time, logoff the
// time alone, the two first-of-day kinds the weekday alone, and the others ignore it.
QString TAutoTask::GetScheduleDesc() const
{
    if (m_taskPath.isEmpty())
        return {};
    const QString t = TimeOfDayText(NextTime);
    const bool today = WeekdayOf(NextTime) == WeekdayOf(Now());
    const QString day = GetLongDayName(WeekdayOf(NextTime));
    switch (m_buProcess) {
    case asLogon: return rsOnNextLogon;
    case asDaily: return rsTomorrowOnLogon;
    case asDailyAt: return today ? rsTodayAt.text() + t : SafeFormat(rsNextDayAt, day, t);
    case asLogoff: return SafeFormat(rsOnLogoffNotBefore, t);
    case asWeekly: return rsOnFirstLogonOn.text() + day;
    case asWeekDay: return today ? rsTodayOnNextLogoff.text() : rsOnFirstLogoffOn.text() + day;
    case asByRequest: return rsByRequest;
    default: return rsDeactivated;
    }
}

QString TAutoTask::GetAltSchedDesc() const
{
    const TSchedule &s = SchedProps;
    if (s.StepMode <= 0)
        return {};
    const QString letters = s.StepMode == 1 ? QStringLiteral("D") : s.StepMode == 2 ? QStringLiteral("DW") : QStringLiteral("W");
    QString code = letters + QString::number(s.AktZyk) + u'/' + QString::number(s.NumZyk);
    if (s.SchedMode != smNormal)
        code += u'-' + modeLetters(s.SchedMode);
    return code;
}

QString TAutoTask::GetScheduleInfo() const
{
    const TSchedule &s = SchedProps;
    if (s.StepMode == 0)
        return rsNoScheduleConfigured;
    const QString m = s.SchedMode == smDiff || s.SchedMode == smDiff2   ? rsModeDiff.text()
                      : s.SchedMode == smIncr || s.SchedMode == smIncr2 ? rsModeIncr.text()
                                                                        : rsModeNormal.text();
    const QString head = rsMode.text() + m + crlf;
    // Whole weeks with an alternating mode are described by weekday, since AktZyk is then the
    // weekday and WeekZyk the week. Without an alternating mode the same cycle falls through to
    // the plain daily text.
    if (s.StepMode == 1 && s.NumZyk % 7 == 0 && s.SchedMode != smNormal) {
        QString a = s.AktZyk >= 1 && s.AktZyk <= 7 ? GetShortDayName(s.AktZyk) : QString();
        if (s.NumZyk > 7)
            a += QStringLiteral(", ") + OrdinalText(s.WeekZyk + 1) + rsWeek.text();
        // Weeks from one full backup to the next. 14 steps give 2; a doubled mode has two full
        // backups in the cycle, so it gives 1 and the text says "each Wednesday" without an
        // ordinal. The comparison relies on the doubled modes coming last in TSchedMode.
        int k = s.NumZyk / 7;
        if (s.SchedMode >= smDiff2)
            k /= 2;
        QString f = GetLongDayName(s.FullZyk + 1);
        f = k <= 1 ? rsEach.text() + u' ' + f : rsEach.text() + u' ' + OrdinalText(k) + f;
        const QString templ = rsWeekCycle.text() + crlf + rsFullOn.text();
        return head + SafeFormat(templ, s.NumZyk / 7, f) + crlf + SafeFormat(rsCurrentStep, a);
    }
    QString templ;
    if (s.StepMode == 2)
        templ = rsDailyWeeklyChange.text() + crlf + rsCurrentStep.text() + u' ' + rsWeek.text();
    else if (s.StepMode == 3)
        templ = rsWeeklyChange.text() + crlf + rsCurrentStep.text() + rsWeek.text();
    else
        templ = rsDailyChange.text() + crlf + rsCurrentStep.text() + rsDay.text();
    // A doubled cycle is shown as two halves: 10 steps become "2x5".
    const QString n = s.SchedMode < smDiff2 ? QString::number(s.NumZyk) : QStringLiteral("2x") + QString::number(s.NumZyk / 2);
    return head + SafeFormat(templ, n, OrdinalText(s.AktZyk));
}

} // namespace kv
