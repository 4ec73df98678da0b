/*
 * Translates between an automatic backup slot and plain values for its page, and builds the rows
 * of the schedule overview. AutoPageState fills a TAutoPageControls from the slot, ControlsForKind
 * presets that struct for another start kind, and ApplyPickedTime and StoreAutoTask write it back.
 * The current time comes in as a parameter, so results don't depend on a clock read here. No state
 * is kept between calls; changes land in the slot passed in.
 */
#include "mainwindow/model/AutoBackupPage.h"

#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsBackupSchedule{"Backup schedule"};
constexpr ResString rsAutoNotYetRun{"Not yet run"};
constexpr ResString rsAutoLog{"Log: "};
constexpr ResString rsAt{"at"};
constexpr ResString rsNotBefore{"not before"};
constexpr ResString rsDisable{"Do you really want to disable this automatic backup (%s)?"};
constexpr ResString rsChange{"Do you really want to change this automatic backup (%s)?"};
constexpr ResString rsAutoBackupTask{"Backup task"};
constexpr ResString rsNoAutoBackups{"No automatic backups configured"};

// A tenth of a second: the time of day of a weekday date set by the page.
constexpr TDateTime TenthSecond = 0.1 / 86400.0;

TDateTime minutesOfDay(int AMinutes)
{
    // A TDateTime counts days, so minutes become a fraction of 1440: 720 gives 0.5, which is noon.
    return AMinutes / 1440.0;
}

int pickerMinutesOf(TDateTime ATime)
{
    // Rounds to whole seconds before dropping them, so that 08:30 stored as a fraction slightly
    // too small still gives 510 and not 509. The final modulo turns a time that rounds up to
    // midnight, 1440, into 0.
    return int(std::llround(TimePart(ATime) * 1440.0 * 60.0) / 60) % 1440;
}

// Today at the picked time, a day later when that is not after ANow.
TDateTime pickedTime(int AMinutes, TDateTime ANow)
{
    const TDateTime t = DatePart(ANow) + minutesOfDay(AMinutes);
    return t > ANow ? t : t + 1;
}

QString dateTimeText(TDateTime AValue)
{
    QDate date;
    QTime time;
    // A value that can't be turned into a date and time is shown as empty text.
    if (!DateTimeToDateAndTime(AValue, date, time))
        return QString();
    const QLocale locale;
    return locale.toString(date, QLocale::ShortFormat) + u' ' + locale.toString(time, QLocale::ShortFormat);
}

} // namespace

int PriorityItemOf(quint8 AThPr)
{
    // The combo's order differs from the stored numbers, so neither may be cast to the other.
    // Stored 3 and unknown values show as normal, and ThPrOfItem writes normal back as 3.
    switch (AThPr) {
    case 1: return piVeryLow;
    case 2: return piLow;
    case 4: return piHigh;
    default: return piNormal;
    }
}

quint8 ThPrOfItem(int AItem)
{
    switch (AItem) {
    case piVeryLow: return 1;
    case piLow: return 2;
    case piHigh: return 4;
    default: return 3;
    }
}

bool PickerShown(TAutoStart AKind)
{
    return AKind == asDailyAt || AKind == asLogoff;
}

bool WeekdaysShown(TAutoStart AKind)
{
    return AKind == asDailyAt || AKind == asWeekly || AKind == asWeekDay || AKind == asByRequest;
}

TAutoPageState AutoPageState(TAutoTask &ASlot, int AIndex, int ALogMode)
{
    TAutoPageState s;
    s.Slot = AIndex;
    s.GroupCaption = OrdinalText(AIndex + 1) + rsBackupSchedule.text();
    // Changes the slot itself, and must come before the kind is read into the controls below, or
    // an unnamed slot would still show its old kind.
    if (ASlot.TaskName.isEmpty())
        ASlot.SetBuProcess(asNone);
    s.Name = ASlot.TaskName;
    s.NameHint = ASlot.TaskPath();
    s.EditEnabled = !s.Name.isEmpty();
    s.LastRun = ASlot.LastTime == 0 ? rsAutoNotYetRun.text() : dateTimeText(ASlot.LastTime);
    s.LastStatus = ASlot.ErrStatus == 0 ? QString() : ExitCodeText(ASlot.ErrStatus);
    s.LogText = rsAutoLog.text() + LogModeText(ALogMode);
    s.SchedInfo = ASlot.GetScheduleInfo();
    TAutoPageControls &c = s.Controls;
    c.Name = ASlot.TaskName;
    c.Kind = ASlot.BuProcess();
    c.PickerMinutes = pickerMinutesOf(ASlot.NextTime);
    c.PickerVisible = PickerShown(c.Kind);
    c.WeekDays = ASlot.WeekDay;
    c.WeekdaysVisible = WeekdaysShown(c.Kind);
    c.RunIfMissed = ASlot.RunIfMissed;
    // Modes beyond iaQuietError have no entry on the page and are shown as iaDelay. Storing the
    // page then writes iaDelay to the slot.
    c.AutoEnd = ASlot.AutoEnd <= iaQuietError ? int(ASlot.AutoEnd) : int(iaDelay);
    c.Priority = PriorityItemOf(ASlot.ThPr);
    s.TimeLabel = c.Kind == asLogoff ? rsNotBefore.text() : rsAt.text();
    s.WeekdaysBesideTime = c.Kind == asDailyAt;
    s.RunIfMissedVisible = c.WeekdaysVisible && c.Kind != asByRequest;
    return s;
}

void StoreAutoTask(TAutoTask &ASlot, const TAutoPageControls &AControls, TDateTime ANow)
{
    ASlot.TaskName = AControls.Name;
    // Has to be compared before the kind and weekdays are overwritten below; afterwards the two
    // sides would match.
    const bool changed = AControls.Kind != ASlot.BuProcess() || AControls.WeekDays != ASlot.WeekDay;
    ASlot.SetBuProcess(AControls.Kind);
    switch (AControls.Kind) {
    case asWeekly:
    case asWeekDay:
        ASlot.WeekDay = AControls.WeekDays;
        ASlot.RunIfMissed = AControls.RunIfMissed;
        // Recomputed only after a change of kind or days, so storing an untouched page doesn't
        // shift the date already planned.
        if (changed)
            ASlot.NextTime = NextScheduledDay(ANow, ASlot.WeekDay, AControls.Kind == asWeekDay);
        break;
    // NextTime stays as it is for this kind; ApplyPickedTime is what derives it from the picker.
    case asDailyAt:
        ASlot.WeekDay = AControls.WeekDays;
        ASlot.RunIfMissed = AControls.RunIfMissed;
        break;
    case asByRequest:
        ASlot.WeekDay = AControls.WeekDays;
        ASlot.RunIfMissed = false;
        break;
    default:
        ASlot.RunIfMissed = false;
        // An unreadable picker falls back to noon tomorrow: today's midnight plus 1.5 days.
        ASlot.NextTime = AControls.PickerMinutes < 0 ? DatePart(ANow) + 1.5 : pickedTime(AControls.PickerMinutes, ANow);
        break;
    }
    ASlot.AutoEnd = AControls.AutoEnd >= 0 && AControls.AutoEnd <= iaQuietError ? TInteraction(AControls.AutoEnd) : iaDelay;
    ASlot.ThPr = ThPrOfItem(AControls.Priority);
}

QString ChangeAutoStartQuestion(TAutoStart AFrom, TAutoStart ATo, const QString &AName)
{
    // No question is needed when the kind stays the same or no automatic start was set before.
    if (AFrom == ATo || AFrom == asNone)
        return QString();
    return SafeFormat(ATo == asNone ? rsDisable.text() : rsChange.text(), {AName});
}

TAutoPageControls ControlsForKind(TAutoPageControls AControls, TAutoStart AKind, TDateTime ANow)
{
    AControls.Kind = AKind;
    AControls.PickerVisible = PickerShown(AKind);
    // Takes the current minute with seconds dropped, 10:15:40 giving 615. The small addend keeps a
    // whole minute from falling to the one before through floating-point error.
    if (AKind == asDailyAt)
        AControls.PickerMinutes = int(std::floor(TimePart(ANow) * 1440.0 + 1e-7));
    else if (AKind == asLogoff)
        AControls.PickerMinutes = 8 * 60;
    // 127 sets the bits of all seven days, 1 just Monday. The weekday kinds thus start with a
    // single day chosen.
    AControls.WeekDays = AKind == asDailyAt || AKind == asByRequest ? 127 : 1;
    AControls.WeekdaysVisible = WeekdaysShown(AKind);
    AControls.RunIfMissed = AControls.WeekdaysVisible && AKind != asByRequest;
    AControls.AutoEnd = AKind == asDailyAt || AKind == asLogoff || AKind == asWeekDay ? iaDelay : iaPrompt;
    return AControls;
}

void ApplyPickedTime(TAutoTask &ASlot, const TAutoPageControls &AControls, TDateTime ANow)
{
    // The base time for the search. Without a picker it is a tenth of a second after today's
    // midnight, moved on one day for the weekly kind. An unreadable picker gives noon tomorrow, as
    // in StoreAutoTask.
    TDateTime b;
    if (AControls.PickerVisible)
        b = AControls.PickerMinutes < 0 ? DatePart(ANow) + 1.5 : pickedTime(AControls.PickerMinutes, ANow);
    else
        b = DatePart(ANow) + TenthSecond + (AControls.Kind == asWeekly ? 1 : 0);
    // With weekdays in play the base is just the starting point and NextScheduledDay picks the
    // date from the mask; otherwise the base is the next time itself.
    if (AControls.WeekdaysVisible) {
        ASlot.WeekDay = AControls.WeekDays;
        ASlot.NextTime = NextScheduledDay(b, ASlot.WeekDay, true);
    } else {
        ASlot.NextTime = b;
    }
}

QList<TScheduleRow> ScheduleRows(const TAutoTaskList &ASlots)
{
    QList<TScheduleRow> rows;
    for (int i = 0; i < ASlots.Count(); ++i) {
        const TAutoTask *slot = ASlots.Slot(i);
        // Unused slots give no rows, so a row's position says nothing about its slot. The number
        // in Data has to carry it.
        if (!slot || !slot->InUse())
            continue;
        const int n = i + 1;
        rows << TScheduleRow{OrdinalText(n), rsAutoBackupTask.text() + QStringLiteral(": ") + slot->TaskName, n, true};
        QString text = slot->GetScheduleDesc();
        const QString code = slot->GetAltSchedDesc();
        if (slot->IsActive() && !code.isEmpty())
            text += QStringLiteral(" (") + code + u')';
        // Packs the slot number and two flags into one value: slot index 2, active and failed,
        // gives 3 + 0x80 + 0x100 = 0x183. The number must stay below 128 or it would run into the
        // active bit.
        rows << TScheduleRow{QString(), text, n + (slot->IsActive() ? 0x80 : 0) + (slot->ErrStatus > 0 ? 0x100 : 0), false};
    }
    if (rows.isEmpty())
        rows << TScheduleRow{QString(), rsNoAutoBackups.text(), 0, false};
    return rows;
}

int SlotOfRowData(int AData)
{
    // Undoes the packing: 0x183 - 1 = 0x182, masked to 2. Task rows carry no flags and work the
    // same way. Data 0 skips the mask and becomes -1, since masking would turn it into 127.
    return AData >= 2 ? (AData - 1) & 0x7F : AData - 1;
}

QStringList AutoTaskHints(const TAutoTaskList &ASlots)
{
    QStringList hints;
    // A null slot still adds an empty hint, so that the hint's position stays equal to the slot
    // index.
    for (int i = 0; i < ASlots.Count(); ++i)
        hints << (ASlots.Slot(i) ? ASlots.Slot(i)->TaskName : QString());
    return hints;
}

} // namespace kv
