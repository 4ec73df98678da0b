#pragma once
// TAdvancedScheduleDialog ("Advanced Schedule Options"): expiry, repetition, time limit, missed
// starts, power and network conditions of a schedule (TAdvancedSettings). The units in which
// minutes are shown are the plain functions of SchedDlgRules.
#include "foundation/run/DialogService.h"
#include "scheduler/content/TriggerMapping.h"
#include "ui/widgets/ModalDialog.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QSpinBox;
class QTimeEdit;

namespace kv {

class TNxButton;
class TSvgImageList;
using sched::TAdvancedSettings;

class TAdvancedScheduleDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TAdvancedScheduleDialog(QWidget *parent = nullptr);

    void Prepare(const TAdvancedSettings &AdvSet, QDate Today);
    // True on OK with AdvSet updated; otherwise AdvSet stays.
    bool Execute(TAdvancedSettings &AdvSet);
    // Writes the controls into AdvSet (interval, duration and limit also when their box is clear;
    // EndDate only with an expiry).
    void Store(TAdvancedSettings &AdvSet) const;

    QCheckBox *cbExpire;
    QDateEdit *dpExpire;
    QTimeEdit *dtExpire;
    QCheckBox *cbRepeat;
    QSpinBox *edInterval;
    QComboBox *cbRepUnit;
    QSpinBox *edDuration;
    QComboBox *cbDurUnit;
    QCheckBox *cbStopAtEnd;
    QCheckBox *cbLimit;
    QSpinBox *edLimit;
    QComboBox *cbLimitUnit;
    QCheckBox *cbReRun;
    QCheckBox *cbPower;
    QCheckBox *cbOnBatteries;
    QCheckBox *cbWakeUp;
    QCheckBox *cbNetwork;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

private:
    void updateRepeatControls();
};

bool ShowAdvancedScheduleDialog(TAdvancedSettings &AdvSet);

} // namespace kv
