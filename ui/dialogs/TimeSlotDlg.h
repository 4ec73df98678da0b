#pragma once
// TTimeSlotDialog edits the time filter of a file selection (TTimePeriod): all files, those
// since or before a date, within a period, from a time of today on, or older or not older than a
// number of days, by their modified or created time or both. The backup run opens it through
// SelectTimeSlot when a selection asks for its period at run time; callers below the toolkit ask
// through the dialog service (EntryDialog::TimeSlot).
#include "foundation/program/BuConsts.h"
#include "ui/widgets/ModalDialog.h"

#include <QDate>
#include <QTime>

class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace kv {

class TNumUpDown;
class TNxButton;
class TRangeEdit;
class TSvgImageList;

class TTimeSlotDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TTimeSlotDialog(QWidget *parent = nullptr);

    // True for OK (TimeSlot takes the chosen period); on Cancel or Esc only the mode changes, to
    // tmOff.
    bool Execute(TTimePeriod &TimeSlot);
    // Sets the controls from TimeSlot as Execute does, without showing the dialog.
    void Prepare(const TTimePeriod &TimeSlot);
    // The period the controls show; fields the controls do not hold come from base.
    [[nodiscard]] TTimePeriod Period(const TTimePeriod &base) const;
    // Shows the pickers, labels and day field that the selected mode needs beside its button.
    void UpdateControls();

    QGroupBox *gbxTimeSlot;
    QRadioButton *rbTmAll;
    QRadioButton *rbTmNewer;
    QRadioButton *rbTmOlder;
    QRadioButton *rbTmSpan;
    QRadioButton *rbTmToday;
    QRadioButton *rbTmPrevDays;
    QRadioButton *rbTmLastDays;
    QLabel *lbFrom;
    QDateTimeEdit *FromDate;
    QLabel *lbTo;
    QDateTimeEdit *ToDate;
    QWidget *paDays;
    TRangeEdit *reDays;
    TNumUpDown *udDays;
    QLabel *lbDays;
    QGroupBox *rgTimeSelect;
    QRadioButton *rbModified;
    QRadioButton *rbCreated;
    QRadioButton *rbBoth;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;

private:
    [[nodiscard]] QList<QRadioButton *> modeButtons() const;
    [[nodiscard]] bool showsTime() const;
    // Shows the remembered start date and time of day in FromDate.
    void showFrom();
    void fromChanged();
    void toChanged();

    QDate m_fromDate = QDate::currentDate();
    QTime m_dayTime = QTime(0, 0);
};

bool SelectTimeSlot(TTimePeriod &TimeSlot);

} // namespace kv
