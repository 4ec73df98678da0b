#pragma once
// TScheduleDialog, "Alternating schedule": the recurrence of an automatic backup's steps, the
// steps per cycle, the current step, the backup mode, the full-backup weekday and how the cycle
// starts. The rules are mainwindow/model/ScheduleRules; the dialog copies them into its controls.
#include "mainwindow/model/ScheduleRules.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QRadioButton;

namespace kv {

class TRangeEdit;
class TNumUpDown;

class TScheduleDialog : public QDialog
{
    Q_OBJECT
public:
    // AToday: today's weekday, 1 Monday .. 7 Sunday.
    explicit TScheduleDialog(int AToday, QWidget *AParent = nullptr);

    // Shows ASched modally; on OK writes it back and returns true.
    bool Execute(TSchedule &ASched);
    // The dialog shows ASched (what Execute does before it runs the dialog).
    void ShowSchedule(const TSchedule &ASched);
    // What OK would write into ASched.
    [[nodiscard]] TSchedule Result(const TSchedule &ASched) const;
    [[nodiscard]] const TScheduleDialogState &State() const { return m_state; }

private:
    void buildControls();
    void showState();
    void rgSchedClick(int AIndex);
    void rgModeClick(int AIndex);
    void reZyklusChange();

    int m_today;
    TScheduleDialogState m_state;
    bool m_showing = false;
    QButtonGroup *m_sched = nullptr;
    QButtonGroup *m_mode = nullptr;
    QGroupBox *rgMode = nullptr;
    TRangeEdit *reAktZyk = nullptr;
    TNumUpDown *udAktZyk = nullptr;
    TRangeEdit *reZyklus = nullptr;
    TNumUpDown *udZyklus = nullptr;
    QGroupBox *gbFull = nullptr;
    QComboBox *cbFull = nullptr;
    QGroupBox *gbStart = nullptr;
    QRadioButton *rbImmediate = nullptr;
    QRadioButton *rbSched = nullptr;
};

// Creates the dialog, runs it on ASched and frees it; true on OK.
bool ShowScheduleDialog(TSchedule &ASched, int AToday);

} // namespace kv
