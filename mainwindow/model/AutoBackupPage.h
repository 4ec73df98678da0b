#pragma once
// The automatic-backup page as data: what the page shows of one slot at a given "now", what the
// page's controls write back into the slot, the questions a change of the start kind asks, the
// controls a new start kind sets up, and the rows of the overview list. The form copies these in
// and out; nothing here touches a widget.
#include "mainwindow/autobackup/AutoTaskList.h"

#include <QList>
#include <QString>

namespace kv {

// The priority combo's items in their order: "Normal", "Very low", "Low", "High".
enum TPriorityItem : int { piNormal, piVeryLow, piLow, piHigh };
[[nodiscard]] int PriorityItemOf(quint8 AThPr);
[[nodiscard]] quint8 ThPrOfItem(int AItem);

// What the page's controls hold (copied out of the widgets).
struct TAutoPageControls {
    QString Name;
    TAutoStart Kind = asNone;     // the combo's kind (AutoMode)
    int PickerMinutes = 0;        // the picker's time of day in minutes; -1 when it cannot be read
    bool PickerVisible = false;
    int WeekDays = 127;           // the weekday box's selection, bit 0 Monday
    bool WeekdaysVisible = false;
    bool RunIfMissed = false;
    int AutoEnd = iaDelay;        // the status window's index
    int Priority = piNormal;
};

// What the page shows of a slot.
struct TAutoPageState {
    int Slot = -1;
    QString GroupCaption;         // "1st Backup schedule"
    QString Name;
    QString NameHint;             // the task path
    bool EditEnabled = false;
    QString LastRun;              // date and time, or "Not yet run"
    QString LastStatus;           // the exit code's text, empty for 0
    QString LogText;              // "Log: ..."
    QString SchedInfo;
    TAutoPageControls Controls;
    QString TimeLabel;            // "at" or "not before"
    bool WeekdaysBesideTime = false; // the weekday box stands beside the picker (daily at)
    bool RunIfMissedVisible = false;
};

// The weekday box is shown for these kinds; the picker for daily-at and logoff.
[[nodiscard]] bool PickerShown(TAutoStart AKind);
[[nodiscard]] bool WeekdaysShown(TAutoStart AKind);

// The page's state for slot AIndex; ALogMode is the log mode of the slot's task file (0 when
// the file does not exist). A slot without a name is shown (and set) as "Never".
[[nodiscard]] TAutoPageState AutoPageState(TAutoTask &ASlot, int AIndex, int ALogMode);

// Writes the controls back into the slot (the page's StoreAutoTask) at ANow.
void StoreAutoTask(TAutoTask &ASlot, const TAutoPageControls &AControls, TDateTime ANow);

// The question a change from AFrom to ATo asks (with the task's name); empty when it asks none.
[[nodiscard]] QString ChangeAutoStartQuestion(TAutoStart AFrom, TAutoStart ATo, const QString &AName);

// The controls a newly chosen kind sets up at ANow: the picker's time, the weekday selection,
// "Run on next logon ..." ticked when shown, the status window; the name and priority stay.
[[nodiscard]] TAutoPageControls ControlsForKind(TAutoPageControls AControls, TAutoStart AKind, TDateTime ANow);

// The slot's next time after the picker or the weekday box changed (the page's dtpAutoTimeChange).
void ApplyPickedTime(TAutoTask &ASlot, const TAutoPageControls &AControls, TDateTime ANow);

// One row of the overview list: row A names the task, row B gives its schedule.
struct TScheduleRow {
    QString Caption;
    QString Text;                 // row A: "Backup task: <name>"; row B: the schedule (and code)
    int Data = 0;                 // slot + 1, with $80 active and $100 failed on row B
    bool IsTaskRow = false;
    [[nodiscard]] bool Active() const { return Data & 0x80; }
    [[nodiscard]] bool Failed() const { return Data & 0x100; }
};
[[nodiscard]] QList<TScheduleRow> ScheduleRows(const TAutoTaskList &ASlots);
// The slot a row's data names; -1 for the single row of an empty list.
[[nodiscard]] int SlotOfRowData(int AData);

// The slot buttons' hints: each slot's task name.
[[nodiscard]] QStringList AutoTaskHints(const TAutoTaskList &ASlots);

} // namespace kv
