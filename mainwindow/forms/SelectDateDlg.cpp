/*
 * Lets the user pick a calendar day or a count of units back from now, and writes the choice to
 * the caller's TDateSelection only on OK. Execute loads the controls from the selection, opens the
 * matching page through SetMode and reads the controls back after the modal run. One number
 * carries the mode throughout: 0 is the fixed page, and a unit's combo index plus one is the
 * relative page. Changes of count or unit end in showPreview, which takes its day from
 * LogDelLimit.
 */
#include "mainwindow/forms/SelectDateDlg.h"

#include "foundation/files/FileTimes.h"
#include "mainwindow/model/OldLogs.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// Returns the widget it has just named, with its concrete type, so the constructor's initializer
// list can create, name and store a control in one expression.
template <class T>
T *dateNamed(T *AWidget, const char *AName)
{
    AWidget->setObjectName(QLatin1String(AName));
    return AWidget;
}

} // namespace

// Members are initialised in the order the header declares them. pcMode must stay declared ahead
// of its two pages, and the pages ahead of their controls, or a child would be given a parent
// pointer that is not set yet.
TSelectDateDialog::TSelectDateDialog(QWidget *AParent)
    : TModalDialog(AParent), rbFixed(dateNamed(new QRadioButton(QStringLiteral("Fixed date"), this), "rbFixed")),
      rbRelative(dateNamed(new QRadioButton(QStringLiteral("Relative date"), this), "rbRelative")),
      pcMode(dateNamed(new QStackedWidget(this), "pcMode")), tsFixed(dateNamed(new QWidget(pcMode), "tsFixed")),
      tsRelative(dateNamed(new QWidget(pcMode), "tsRelative")),
      DateTimePicker(dateNamed(new QDateEdit(tsFixed), "DateTimePicker")),
      reCount(dateNamed(new QSpinBox(tsRelative), "reCount")), cbTimeUnit(dateNamed(new QComboBox(tsRelative), "cbTimeUnit")),
      laDate(dateNamed(new QLabel(tsRelative), "laDate")), OKBtn(dateNamed(new TNxButton(this), "OKBtn")),
      CancelBtn(dateNamed(new TNxButton(this), "CancelBtn")),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TSelectDateDialog"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    DateTimePicker->setCalendarPopup(true);
    DateTimePicker->setToolTip(QStringLiteral("Select date"));
    reCount->setRange(1, 999);
    reCount->setValue(1);
    // The order is part of the mode number: day is 1, week 2, month 3 and year 4, the values that
    // showPreview and Execute pass on.
    cbTimeUnit->addItems({QStringLiteral("day(s)"), QStringLiteral("week(s)"), QStringLiteral("month(s)"),
                          QStringLiteral("year(s)")});
    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs);

    auto *fixed = new QHBoxLayout(tsFixed);
    fixed->addWidget(new QLabel(QStringLiteral("Select date:"), tsFixed));
    fixed->addWidget(DateTimePicker, 1);
    auto *relative = new QGridLayout(tsRelative);
    relative->addWidget(reCount, 0, 0);
    relative->addWidget(cbTimeUnit, 0, 1);
    relative->addWidget(laDate, 1, 0, 1, 2);
    pcMode->addWidget(tsFixed);
    pcMode->addWidget(tsRelative);
    auto *modes = new QHBoxLayout;
    modes->addWidget(rbFixed);
    modes->addWidget(rbRelative);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(modes);
    layout->addWidget(pcMode);
    layout->addLayout(buttons);

    // SetMode checks the radio buttons itself; it does not come back here, because clicked, unlike
    // toggled, is not emitted by setChecked.
    connect(rbFixed, &QRadioButton::clicked, this, [this] {
        if (isVisible())
            SetMode(0);
    });
    connect(rbRelative, &QRadioButton::clicked, this, [this] {
        if (isVisible())
            SetMode(cbTimeUnit->currentIndex() + 1);
    });
    connect(reCount, &QSpinBox::valueChanged, this, &TSelectDateDialog::showPreview);
    connect(cbTimeUnit, &QComboBox::currentIndexChanged, this, &TSelectDateDialog::unitChanged);
    connectModalButtons();
}

void TSelectDateDialog::SetMode(int AMode)
{
    rbFixed->setChecked(AMode == 0);
    rbRelative->setChecked(AMode != 0);
    pcMode->setCurrentWidget(AMode == 0 ? tsFixed : tsRelative);
    // A mode beyond the last unit still shows the relative page, but leaves the unit as it was.
    if (AMode > 0 && AMode <= cbTimeUnit->count())
        cbTimeUnit->setCurrentIndex(AMode - 1);
    // Called even though a new unit already refreshes the preview through unitChanged: when the
    // index stays the same, no signal comes.
    showPreview();
}

void TSelectDateDialog::unitChanged()
{
    reCount->setToolTip(QStringLiteral("Number of ") + cbTimeUnit->currentText());
    showPreview();
}

void TSelectDateDialog::showPreview()
{
    const TDateSelection relative{cbTimeUnit->currentIndex() + 1, reCount->value(), 0, 0.0};
    const QDate date = LogDelLimit(relative, Now()).date();
    laDate->setText(QStringLiteral("< ") + QLocale().toString(date, QLocale::ShortFormat));
}

bool TSelectDateDialog::Execute(QPoint APos, const QString &ATitle, TDateSelection &DateSel)
{
    setWindowTitle(ATitle);
    // Set here because the combo box got its first unit before unitChanged was connected, so that
    // slot may not have run yet.
    reCount->setToolTip(QStringLiteral("Number of ") + cbTimeUnit->currentText());
    // Keeps the count in the spin box's range: 0 becomes 1 and 5000 becomes 999.
    reCount->setValue(std::clamp(DateSel.Count, 1, 999));
    QDate date;
    QTime time;
    // A stored date that cannot be converted is replaced by the current day of the Now clock.
    DateTimePicker->setDate(DateTimeToDateAndTime(DateSel.Date, date, time) ? date : Now().date());
    SetMode(DateSel.Mode);
    SetFormPosition(this, APos, false);
    if (execModal() != mrOk)
        return false;
    // With the relative page shown and "month(s)" chosen, index 2 gives mode 3. Count and date are
    // stored in both modes, the date at midnight.
    DateSel.Mode = pcMode->currentWidget() == tsFixed ? 0 : cbTimeUnit->currentIndex() + 1;
    DateSel.Count = reCount->value();
    DateSel.Date = DateAndTimeToDateTime(DateTimePicker->date(), QTime(0, 0));
    return true;
}

bool ShowSelectDateDialog(QPoint APos, const QString &ATitle, TDateSelection &DateSel)
{
    TSelectDateDialog dialog;
    return dialog.Execute(APos, ATitle, DateSel);
}

} // namespace kv

#include "moc_SelectDateDlg.cpp"
