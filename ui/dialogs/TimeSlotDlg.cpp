/*
 * Lets the user choose which files count by their time: all, since or before a date, within a
 * period, today from a time of day, or older or newer than a number of days. Prepare loads a
 * TTimePeriod, UpdateControls moves the few shared input fields into the row of the checked mode,
 * and Period builds the result from the controls. FromDate serves as date picker and as time
 * picker, so the real values are kept in m_fromDate and m_dayTime and the picker only displays
 * them. fromChanged and toChanged keep the start date from passing the end date while the user
 * edits.
 */
#include "ui/dialogs/TimeSlotDlg.h"

#include "foundation/files/FileTimes.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/GnuGetText.h"
#include "ui/controls/NumberEd.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QButtonGroup>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace kv {

namespace {

// The modes in the order of the buttons from top to bottom.
const TTimeMode ButtonModes[] = {tmAll, tmNewer, tmOlder, tmSpan, tmToday, tmPrevDays, tmLastDays};

// A date-time as the pickers show it; an unset date (0) shows today.
QDateTime pickerValue(double dateTime, double dayTime)
{
    // A value that can't be converted is treated like an unset one. The time read here is not
    // used, because the time of day comes from the second argument.
    QDate date;
    QTime time;
    if (dateTime == 0.0 || !DateTimeToDateAndTime(dateTime, date, time))
        date = QDate::currentDate();
    // The time of day is a fraction of a day; only hours and minutes are shown.
    const double fraction = dayTime - std::floor(dayTime);
    // A day has 1440 minutes: 0.75 gives 1080, which is 18:00. Rounding can reach 1440 just before
    // midnight, as 0.9999 does, and QTime would be invalid for hour 24, so the value is capped at
    // 1439, or 23:59.
    const int minutes = qBound(0, int(std::lround(fraction * 1440)), 1439);
    return QDateTime(date, QTime(minutes / 60, minutes % 60));
}

} // namespace

TTimeSlotDialog::TTimeSlotDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()), gbxTimeSlot(new QGroupBox(this)),
      rbTmAll(new QRadioButton(gbxTimeSlot)), rbTmNewer(new QRadioButton(gbxTimeSlot)),
      rbTmOlder(new QRadioButton(gbxTimeSlot)), rbTmSpan(new QRadioButton(gbxTimeSlot)),
      rbTmToday(new QRadioButton(gbxTimeSlot)), rbTmPrevDays(new QRadioButton(gbxTimeSlot)),
      rbTmLastDays(new QRadioButton(gbxTimeSlot)), lbFrom(new QLabel(gbxTimeSlot)),
      FromDate(new QDateTimeEdit(gbxTimeSlot)), lbTo(new QLabel(gbxTimeSlot)),
      ToDate(new QDateTimeEdit(gbxTimeSlot)), paDays(new QWidget(gbxTimeSlot)),
      reDays(new TRangeEdit(paDays)), udDays(new TNumUpDown(paDays)), lbDays(new QLabel(paDays)),
      rgTimeSelect(new QGroupBox(this)), rbModified(new QRadioButton(rgTimeSelect)),
      rbCreated(new QRadioButton(rgTimeSelect)), rbBoth(new QRadioButton(rgTimeSelect)),
      OKBtn(new TNxButton(this)), CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TTimeSlotDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    const std::pair<QWidget *, const char *> names[] = {
        {gbxTimeSlot, "gbxTimeSlot"},
        {rbTmAll, "rbTmAll"},
        {rbTmNewer, "rbTmNewer"},
        {rbTmOlder, "rbTmOlder"},
        {rbTmSpan, "rbTmSpan"},
        {rbTmToday, "rbTmToday"},
        {rbTmPrevDays, "rbTmPrevDays"},
        {rbTmLastDays, "rbTmLastDays"},
        {lbFrom, "lbFrom"},
        {FromDate, "FromDate"},
        {lbTo, "lbTo"},
        {ToDate, "ToDate"},
        {paDays, "paDays"},
        {reDays, "reDays"},
        {udDays, "udDays"},
        {lbDays, "lbDays"},
        {rgTimeSelect, "rgTimeSelect"},
        {rbModified, "rbModified"},
        {rbCreated, "rbCreated"},
        {rbBoth, "rbBoth"},
        {OKBtn, "OKBtn"},
        {CancelBtn, "CancelBtn"},
    };
    // Object names identify the controls, so they are set before TranslateComponent goes over the
    // form.
    for (const auto &[widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    setWindowTitle(QStringLiteral("Select time slot for backup"));
    gbxTimeSlot->setTitle(QStringLiteral("Time slot"));
    rbTmAll->setText(QStringLiteral("All"));
    rbTmAll->setChecked(true);
    rbTmNewer->setText(QStringLiteral("All since"));
    rbTmOlder->setText(QStringLiteral("All before"));
    rbTmSpan->setText(QStringLiteral("Time period"));
    rbTmToday->setText(QStringLiteral("Today from"));
    rbTmPrevDays->setText(QStringLiteral("Older than"));
    rbTmLastDays->setText(QStringLiteral("Not older than"));
    lbFrom->setText(QStringLiteral("from:"));
    lbTo->setText(QStringLiteral("to:"));
    lbDays->setText(QStringLiteral("days"));
    for (QDateTimeEdit *picker : {FromDate, ToDate}) {
        picker->setCalendarPopup(true);
        picker->setToolTip(QStringLiteral("Select date"));
        // Room for the widest date with the drop-down button beside it.
        picker->setMinimumWidth(picker->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00")) +
                                ScaleByFormDpi(44, this));
    }
    // At least one day; the two day modes share this field and its range.
    reDays->SetMinValue(1);
    reDays->SetMaxValue(9999);
    reDays->SetValue(1);
    reDays->setAlignment(Qt::AlignRight);
    reDays->setToolTip(QStringLiteral("Number of days"));
    rgTimeSelect->setTitle(QStringLiteral("Timestamp"));
    rbModified->setText(QStringLiteral("Modified"));
    rbModified->setChecked(true);
    rbCreated->setText(QStringLiteral("Created"));
    rbBoth->setText(QStringLiteral("Both"));
    auto *refs = new QButtonGroup(this);
    for (QRadioButton *button : {rbModified, rbCreated, rbBoth})
        refs->addButton(button);
    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs);

    // The day field with its up/down beside it, and the label behind them.
    const int fieldHeight = FromDate->sizeHint().height();
    const int editWidth = ScaleByFormDpi(64, this);
    reDays->setGeometry(0, 0, editWidth, fieldHeight);
    udDays->SetAssociate(reDays);
    lbDays->adjustSize();
    lbDays->setGeometry(editWidth + 16 + ScaleByFormDpi(6, this), 0, lbDays->width(), fieldHeight);
    // QRect::right() is the last column inside the rectangle, one less than left plus width, hence
    // the 1. The panel has a fixed size because its children are placed by hand and not by a
    // layout.
    paDays->setFixedSize(lbDays->geometry().right() + 1, fieldHeight);

    auto *grid = new QGridLayout(gbxTimeSlot);
    // The widest row, the period, fills columns 0 to 4. The empty column 5 takes the rest of the
    // width, so the fields stay close to their buttons.
    grid->setColumnStretch(5, 1);
    const QList<QRadioButton *> buttons = modeButtons();
    for (int row = 0; row < buttons.size(); ++row) {
        grid->addWidget(buttons.at(row), row, 0);
        // Each row is as high as an input field from the start, so the rows don't jump when a
        // field moves into one of them.
        grid->setRowMinimumHeight(row, fieldHeight);
        // clicked is sent for the user's action but not for setChecked, so code that checks a
        // button has to call UpdateControls itself, as the end of this constructor and Prepare do.
        connect(buttons.at(row), &QRadioButton::clicked, this, &TTimeSlotDialog::UpdateControls);
    }
    auto *refRow = new QHBoxLayout(rgTimeSelect);
    for (QRadioButton *button : {rbModified, rbCreated, rbBoth})
        refRow->addWidget(button);
    const int m = ScaleByFormDpi(10, this);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(gbxTimeSlot);
    layout->addWidget(rgTimeSelect);
    layout->addLayout(bottom);

    // The start picker also shows a time, so it needs the signal for both parts; for the end
    // picker only the date counts.
    connect(FromDate, &QDateTimeEdit::dateTimeChanged, this, &TTimeSlotDialog::fromChanged);
    connect(ToDate, &QDateTimeEdit::dateChanged, this, &TTimeSlotDialog::toChanged);
    connectModalButtons();
    TranslateComponent(this, QLatin1String(DefaultTextDomain));
    // As wide as the widest mode (the period), so that the form keeps its size when the mode
    // changes.
    rbTmSpan->setChecked(true);
    UpdateControls();
    // Measured while the period row is filled. The minimum stays after the switch back to the
    // first mode below.
    gbxTimeSlot->setMinimumWidth(gbxTimeSlot->sizeHint().width());
    rbTmAll->setChecked(true);
    UpdateControls();
}

// The order has to match ButtonModes entry by entry, because Prepare and Period translate between
// button and mode by index. It is also the order of the grid rows.
QList<QRadioButton *> TTimeSlotDialog::modeButtons() const
{
    return {rbTmAll, rbTmNewer, rbTmOlder, rbTmSpan, rbTmToday, rbTmPrevDays, rbTmLastDays};
}

// Rebuilds the input part for the checked mode: everything is hidden and the start picker set back
// to a date first, then only the fields of that mode are placed and shown. It reads nothing but
// the radio buttons, so it can be called again at any time.
void TTimeSlotDialog::UpdateControls()
{
    auto *grid = static_cast<QGridLayout *>(gbxTimeSlot->layout());
    // Looks the row up in the grid instead of using a fixed number, so the fields follow their
    // button if the rows are rearranged.
    const auto rowOf = [grid](QWidget *button) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(button), &row, &column, &rowSpan, &columnSpan);
        return row;
    };
    const auto env = ProgramEnvironment();
    // Without a program environment the ISO date and a 24-hour time are used.
    const QString dateFormat = env ? env->DatePickerFormat : QStringLiteral("yyyy-MM-dd");
    const QString timeFormat = env ? env->TimePickerFormat : QStringLiteral("HH:mm");
    paDays->hide();
    {
        // Changing the format can also change the picker's value. With signals on, fromChanged
        // would take that for the user's input and overwrite the kept date or time.
        const QSignalBlocker block(FromDate);
        FromDate->setDisplayFormat(dateFormat);
    }
    ToDate->setDisplayFormat(dateFormat);
    FromDate->setCalendarPopup(true);
    lbFrom->hide();
    lbTo->hide();
    FromDate->hide();
    ToDate->hide();
    if (rbTmNewer->isChecked()) {
        // Adding a widget that the grid already holds moves it to the new cell, which is how one
        // picker serves several modes.
        grid->addWidget(FromDate, rowOf(rbTmNewer), 2);
        FromDate->show();
    } else if (rbTmOlder->isChecked()) {
        grid->addWidget(ToDate, rowOf(rbTmOlder), 2);
        ToDate->show();
    } else if (rbTmSpan->isChecked()) {
        const int row = rowOf(rbTmSpan);
        grid->addWidget(lbFrom, row, 1);
        grid->addWidget(FromDate, row, 2);
        grid->addWidget(lbTo, row, 3);
        grid->addWidget(ToDate, row, 4);
        for (QWidget *w : {static_cast<QWidget *>(lbFrom), static_cast<QWidget *>(FromDate),
                           static_cast<QWidget *>(lbTo), static_cast<QWidget *>(ToDate)})
            w->show();
    } else if (rbTmToday->isChecked()) {
        {
            const QSignalBlocker block(FromDate);
            // Showing the time of day turns the picker into a time field; showsTime recognises
            // this state by the format. The calendar popup is switched off with it, as there is no
            // date to pick.
            FromDate->setDisplayFormat(timeFormat);
        }
        FromDate->setCalendarPopup(false);
        grid->addWidget(FromDate, rowOf(rbTmToday), 2);
        FromDate->show();
    } else if (rbTmPrevDays->isChecked() || rbTmLastDays->isChecked()) {
        // The panel spans columns 2 to 4, the space the period mode uses for its second label and
        // the two pickers.
        grid->addWidget(paDays, rowOf(rbTmPrevDays->isChecked() ? rbTmPrevDays : rbTmLastDays), 2, 1, 3);
        paDays->show();
    }
    // Comes last, after the format is final, and puts the kept date and time back into the picker
    // whatever the switch did to its value.
    showFrom();
}

// Tells the two uses of the start picker apart by an hour letter in the format: HH:mm is a time,
// yyyy-MM-dd is not. A date format that contains an h in either case would be taken for a time.
bool TTimeSlotDialog::showsTime() const
{
    return FromDate->displayFormat().contains(u'H') || FromDate->displayFormat().contains(u'h');
}

void TTimeSlotDialog::showFrom()
{
    // Blocked so that displaying the kept values does not come back through fromChanged as an
    // edit.
    const QSignalBlocker block(FromDate);
    FromDate->setDateTime(QDateTime(m_fromDate, m_dayTime));
}

void TTimeSlotDialog::fromChanged()
{
    // The picker shows either the date or the time of day; it keeps only the part it shows.
    if (showsTime()) {
        m_dayTime = FromDate->time();
        return;
    }
    m_fromDate = FromDate->date();
    // A start moved past the end takes the end along: with an end of 5 May, choosing 10 May sets
    // both to 10 May. setDate then runs toChanged, which finds the dates equal and stops, so the
    // two don't call each other endlessly.
    if (m_fromDate > ToDate->date())
        ToDate->setDate(m_fromDate);
}

void TTimeSlotDialog::toChanged()
{
    // The mirror case: an end before the start pulls the start back to the same day. This also
    // happens in the mode that shows only the end date, where the hidden start follows.
    if (ToDate->date() >= m_fromDate)
        return;
    m_fromDate = ToDate->date();
    showFrom();
}

void TTimeSlotDialog::Prepare(const TTimePeriod &TimeSlot)
{
    const QDateTime from = pickerValue(TimeSlot.Dat1, TimeSlot.DayTime);
    m_fromDate = from.date();
    m_dayTime = from.time();
    {
        // With signals on, loading the end date could run toChanged, which might pull back the
        // start date just stored above.
        const QSignalBlocker block(ToDate);
        ToDate->setDateTime(pickerValue(TimeSlot.Dat2, 0.0));
    }
    showFrom();
    reDays->SetValue(TimeSlot.Days);
    // The first button is the fallback for a mode without a button of its own, such as the tmOff
    // that Execute leaves behind on cancel.
    QRadioButton *button = rbTmAll;
    const QList<QRadioButton *> buttons = modeButtons();
    for (int i = 0; i < buttons.size(); ++i)
        if (ButtonModes[i] == TimeSlot.Mode)
            button = buttons.at(i);
    button->setChecked(true);
    (TimeSlot.TmRef == trCreate ? rbCreated
     : TimeSlot.TmRef == trBoth ? rbBoth
                                : rbModified)
        ->setChecked(true);
    // Needed because setChecked sends no clicked signal; without this call the fields of the
    // former mode would stay visible.
    UpdateControls();
}

// Starts from a copy of base, so whatever is not set here keeps its value. The dates, time of day
// and day count are filled in for every mode, even when their fields are hidden, so the mode
// decides which of them apply.
TTimePeriod TTimeSlotDialog::Period(const TTimePeriod &base) const
{
    TTimePeriod period = base;
    // Both dates are stored as midnight at the start of their day; the time of day travels
    // separately in DayTime and is taken from m_dayTime, not from the picker, which may be showing
    // a date.
    period.Dat1 = DateAndTimeToDateTime(m_fromDate, QTime(0, 0));
    period.Dat2 = DateAndTimeToDateTime(ToDate->date(), QTime(0, 0));
    period.DayTime = DayTimeOf(m_dayTime);
    period.Days = int(reDays->Value());
    period.Mode = tmAll;
    const QList<QRadioButton *> buttons = modeButtons();
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons.at(i)->isChecked())
            period.Mode = ButtonModes[i];
    period.TmRef = rbCreated->isChecked() ? trCreate : rbBoth->isChecked() ? trBoth : trModify;
    return period;
}

void TTimeSlotDialog::showEvent(QShowEvent *event)
{
    // The fields are arranged again once the base class has handled the event, and only then is
    // the form checked against the screen, as the arrangement can affect its size.
    TModalDialog::showEvent(event);
    UpdateControls();
    KeepFormOnScreen(this);
}

bool TTimeSlotDialog::Execute(TTimePeriod &TimeSlot)
{
    Prepare(TimeSlot);
    SetFormPosition(this, DefaultPos, false);
    if (execModal() != mrOk) {
        // Cancelling is not neutral here: the mode becomes tmOff while the other fields keep their
        // values. A caller that wants its old mode back has to save it before the call.
        TimeSlot.Mode = tmOff;
        return false;
    }
    // The old slot is the base for the new one, so fields without a control pass through
    // unchanged.
    TimeSlot = Period(TimeSlot);
    return true;
}

bool SelectTimeSlot(TTimePeriod &TimeSlot)
{
    TTimeSlotDialog dialog;
    return dialog.Execute(TimeSlot);
}

} // namespace kv

#include "moc_TimeSlotDlg.cpp"
