/*
 * Builds the modal dialog for the advanced schedule options and carries TAdvancedSettings through
 * it. Execute loads the controls with Prepare, runs the dialog and calls Store only after OK.
 * Minutes are shown as a number plus a unit box; the functions of SchedDlgRules choose the unit on
 * the way in and multiply it out on the way back. Signal handlers keep dependent controls enabled
 * only while their check box is ticked, and a unit picked by the user resets the number beside it.
 */
#include "scheduler/dialogs/AdvancedScheduleDlg.h"

#include "scheduler/dialogs/SchedDlgRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTimeEdit>

namespace kv {

namespace {

// Returns the widget with its own type, so that a member can be created and named in one
// expression of the constructor's initialiser list.
template <class T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QCheckBox *checkBox(QWidget *parent, const char *name, const char *caption)
{
    auto *box = named(new QCheckBox(QLatin1String(caption), parent), name);
    return box;
}

// The order of the items is the unit number that the SchedDlgRules functions use: 0 hours and 1
// minutes for repetition, 0 days, 1 hours and 2 minutes for the limit.
QComboBox *unitBox(QWidget *parent, const char *name, std::initializer_list<const char *> items)
{
    auto *box = named(new QComboBox(parent), name);
    for (const char *item : items)
        box->addItem(QLatin1String(item));
    return box;
}

// The maximum goes in before the value because a spin box clamps to its range: with Qt's initial
// maximum of 99, 150 minutes would be cut to 99. Setting the index from code does not emit
// activated, so applyDefault does not overwrite the number.
void showUnit(QSpinBox *edit, QComboBox *unit, const TUnitValue &value)
{
    unit->setCurrentIndex(value.Unit);
    edit->setMaximum(value.Maximum);
    edit->setValue(value.Position);
}

// Puts a starting number for the new unit in place of the old one instead of converting it: going
// from 2 hours to minutes gives 30, not 120. The tooltip reads the box's current text, so it
// follows the translated unit.
void applyDefault(QSpinBox *edit, QComboBox *unit, const TUnitDefault &d)
{
    edit->setMaximum(d.Maximum);
    edit->setValue(d.Position);
    edit->setSingleStep(d.Step);
    edit->setToolTip(QStringLiteral("Number of ") + unit->currentText());
}

} // namespace

// The widgets are children of the dialog, or become so through its layout, and Qt deletes them
// with it. Without a parent the dialog attaches itself to the main form.
TAdvancedScheduleDialog::TAdvancedScheduleDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      cbExpire(checkBox(this, "cbExpire", "Expire:")),
      dpExpire(named(new QDateEdit(this), "dpExpire")),
      dtExpire(named(new QTimeEdit(this), "dtExpire")),
      cbRepeat(checkBox(this, "cbRepeat", "Repeat task:")),
      edInterval(named(new QSpinBox(this), "edInterval")),
      cbRepUnit(unitBox(this, "cbRepUnit", {"hour(s)", "minute(s)"})),
      edDuration(named(new QSpinBox(this), "edDuration")),
      cbDurUnit(unitBox(this, "cbDurUnit", {"hour(s)", "minute(s)"})),
      cbStopAtEnd(checkBox(this, "cbStopAtEnd", "Stop all running tasks at end of repetition duration")),
      cbLimit(checkBox(this, "cbLimit", "Stop task if it runs longer than:")),
      edLimit(named(new QSpinBox(this), "edLimit")),
      cbLimitUnit(unitBox(this, "cbLimitUnit", {"day(s)", "hour(s)", "minute(s)"})),
      cbReRun(checkBox(this, "cbReRun", "Run task as soon as possible after a scheduled start is missed")),
      cbPower(checkBox(this, "cbPower", "Start the task only if the computer is on AC power")),
      cbOnBatteries(checkBox(this, "cbOnBatteries", "Stop if the computer switches to battery power")),
      cbWakeUp(checkBox(this, "cbWakeUp", "Wake the computer to run this task")),
      cbNetwork(checkBox(this, "cbNetwork", "Start the task only if a network connection is available")),
      OKBtn(named(new TNxButton(this), "OKBtn")),
      CancelBtn(named(new TNxButton(this), "CancelBtn")),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TAdvancedScheduleDialog"));
    setWindowTitle(QStringLiteral("Advanced Schedule Options"));
    dpExpire->setToolTip(QStringLiteral("Select date"));
    dpExpire->setCalendarPopup(true);
    // Date and time here are only initial contents; Prepare sets both again whether or not there
    // is an expiry.
    dpExpire->setDate(QDate::currentDate());
    dtExpire->setToolTip(QStringLiteral("Select time"));
    dtExpire->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    dtExpire->setTime(QTime(12, 0));
    cbRepUnit->setCurrentIndex(0);
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *g = new QGridLayout(this);
    g->setContentsMargins(m, m, m, m);
    // Ties the window to the layout's size hint, so the user cannot resize it and it follows
    // changes in the texts.
    g->setSizeConstraint(QLayout::SetFixedSize);
    g->addWidget(cbExpire, 0, 0);
    g->addWidget(dpExpire, 0, 1);
    g->addWidget(dtExpire, 0, 2);
    g->addWidget(cbRepeat, 1, 0, 1, 3);
    auto *every = named(new QLabel(QStringLiteral("Every:"), this), "laInterval");
    every->setBuddy(edInterval);
    g->addWidget(every, 2, 0, Qt::AlignRight);
    g->addWidget(edInterval, 2, 1);
    g->addWidget(cbRepUnit, 2, 2);
    auto *duration = named(new QLabel(QStringLiteral("for a duration of:"), this), "laDuration");
    duration->setBuddy(edDuration);
    g->addWidget(duration, 3, 0, Qt::AlignRight);
    g->addWidget(edDuration, 3, 1);
    g->addWidget(cbDurUnit, 3, 2);
    g->addWidget(cbStopAtEnd, 4, 0, 1, 3);
    g->addWidget(cbLimit, 5, 0);
    g->addWidget(edLimit, 5, 1);
    g->addWidget(cbLimitUnit, 5, 2);
    g->addWidget(cbReRun, 6, 0, 1, 3);
    g->addWidget(cbPower, 7, 0, 1, 3);
    g->addWidget(cbOnBatteries, 8, 0, 1, 3);
    g->addWidget(cbWakeUp, 9, 0, 1, 3);
    g->addWidget(cbNetwork, 10, 0, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    g->addLayout(buttons, 11, 0, 1, 3);

    // toggled also fires when code changes the tick, but not when the state stays the same, which
    // is why Prepare sets the enabled states itself.
    connect(cbExpire, &QCheckBox::toggled, this, [this](bool on) {
        dpExpire->setEnabled(on);
        dtExpire->setEnabled(on);
    });
    connect(cbRepeat, &QCheckBox::toggled, this, &TAdvancedScheduleDialog::updateRepeatControls);
    connect(cbLimit, &QCheckBox::toggled, this, [this](bool on) {
        edLimit->setEnabled(on);
        cbLimitUnit->setEnabled(on);
    });
    // clicked fires for the user alone, so loading settings does not tick the battery box. Ticking
    // the power box ticks and enables it; clearing the power box clears and disables it.
    connect(cbPower, &QCheckBox::clicked, this, [this](bool on) {
        cbOnBatteries->setEnabled(on);
        cbOnBatteries->setChecked(on);
    });
    // activated is also emitted when the user picks the unit already shown, which puts the default
    // number back.
    connect(cbRepUnit, &QComboBox::activated, this,
            [this](int unit) { applyDefault(edInterval, cbRepUnit, RepeatUnitDefault(unit)); });
    connect(cbDurUnit, &QComboBox::activated, this,
            [this](int unit) { applyDefault(edDuration, cbDurUnit, RepeatUnitDefault(unit)); });
    connect(cbLimitUnit, &QComboBox::activated, this,
            [this](int unit) { applyDefault(edLimit, cbLimitUnit, LimitUnitDefault(unit)); });
    connectModalButtons();
    // Comes after all widgets have been created and given their English texts, so the whole form
    // can be translated in one go.
    TranslateComponent(this, QStringLiteral("sched"));
}

// Only enables or disables; ticks and numbers stay, so switching repetition off and on again loses
// nothing.
void TAdvancedScheduleDialog::updateRepeatControls()
{
    const bool on = cbRepeat->isChecked();
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget *w : {static_cast<QWidget *>(edInterval), static_cast<QWidget *>(cbRepUnit),
                       static_cast<QWidget *>(edDuration), static_cast<QWidget *>(cbDurUnit),
                       static_cast<QWidget *>(cbStopAtEnd)})
        w->setEnabled(on);
}

// Fills every setting's control and must run before each showing, as the dialog keeps no copy of
// AdvSet. A new check box starts clear, so setting it to false emits nothing; the enabled states
// are therefore set explicitly here.
void TAdvancedScheduleDialog::Prepare(const TAdvancedSettings &AdvSet, QDate Today)
{
    cbExpire->setChecked(AdvSet.UseEndDate);
    dpExpire->setEnabled(AdvSet.UseEndDate);
    dtExpire->setEnabled(AdvSet.UseEndDate);
    if (AdvSet.UseEndDate) {
        dpExpire->setDate(DateOf(AdvSet.EndDate));
        dtExpire->setTime(TimeOf(AdvSet.EndDate));
    } else {
        dpExpire->setDate(DefaultExpiryDate(Today));
        dtExpire->setTime(DefaultExpiryTime);
    }
    cbRepeat->setChecked(AdvSet.RepeatTask);
    showUnit(edInterval, cbRepUnit, RepeatUnitOf(AdvSet.MinutesInterval));
    showUnit(edDuration, cbDurUnit, RepeatUnitOf(AdvSet.MinutesDuration));
    cbStopAtEnd->setChecked(AdvSet.StopEndDuration);
    // Called directly because cbRepeat emits no signal when its tick does not change.
    updateRepeatControls();
    cbLimit->setChecked(AdvSet.UseLimit);
    edLimit->setEnabled(AdvSet.UseLimit);
    cbLimitUnit->setEnabled(AdvSet.UseLimit);
    showUnit(edLimit, cbLimitUnit, LimitUnitOf(AdvSet.MinutesLimit));
    cbReRun->setChecked(AdvSet.ReRun);
    cbPower->setChecked(AdvSet.PowerOnly);
    cbOnBatteries->setEnabled(AdvSet.PowerOnly);
    // The battery box shows a tick only together with the power box, so Store yields StopBattery
    // false whenever PowerOnly is false.
    cbOnBatteries->setChecked(AdvSet.PowerOnly && AdvSet.StopBattery);
    cbWakeUp->setChecked(AdvSet.WakeUp);
    cbNetwork->setChecked(AdvSet.NetworkOnly);
    adjustSize();
}

// Turns number and unit back into minutes: 3 days give 4320. A limit that its unit could not show
// exactly comes back rounded down even if untouched, for example 1530 minutes, shown as 25 hours,
// as 1500.
void TAdvancedScheduleDialog::Store(TAdvancedSettings &AdvSet) const
{
    AdvSet.UseEndDate = cbExpire->isChecked();
    if (AdvSet.UseEndDate)
        AdvSet.EndDate = DateTimeOfPickers(dpExpire->date(), dtExpire->time());
    AdvSet.MinutesInterval = RepeatMinutes(cbRepUnit->currentIndex(), edInterval->value());
    AdvSet.RepeatTask = cbRepeat->isChecked();
    AdvSet.MinutesDuration = RepeatMinutes(cbDurUnit->currentIndex(), edDuration->value());
    AdvSet.StopEndDuration = cbStopAtEnd->isChecked();
    AdvSet.MinutesLimit = LimitMinutes(cbLimitUnit->currentIndex(), edLimit->value());
    AdvSet.UseLimit = cbLimit->isChecked();
    AdvSet.ReRun = cbReRun->isChecked();
    AdvSet.PowerOnly = cbPower->isChecked();
    AdvSet.StopBattery = cbOnBatteries->isChecked();
    AdvSet.WakeUp = cbWakeUp->isChecked();
    AdvSet.NetworkOnly = cbNetwork->isChecked();
}

bool TAdvancedScheduleDialog::Execute(TAdvancedSettings &AdvSet)
{
    Prepare(AdvSet, QDate::currentDate());
    if (execModal() != mrOk)
        return false;
    Store(AdvSet);
    return true;
}

// The dialog lives on the stack for this one call, and its child widgets go with it on return.
bool ShowAdvancedScheduleDialog(TAdvancedSettings &AdvSet)
{
    TAdvancedScheduleDialog dialog;
    return dialog.Execute(AdvSet);
}

} // namespace kv

#include "moc_AdvancedScheduleDlg.cpp"
