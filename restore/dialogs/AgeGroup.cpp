/*
 * Builds the group box for choosing files by age and keeps its six radio buttons, the period or
 * date page below them and one mode number in step. Clicks and unit choices go through SetAgeMode,
 * which stores the mode and derives the button, the page and the unit from it; then Changed is
 * emitted. Mode 0 is all, 1 before a date, 2 since a date, 3 to 10 a period and 11 a single date.
 * Count and date live in their widgets, whose setters block signals so that filling them from code
 * does not look like an edit.
 */
#include "restore/dialogs/AgeGroup.h"

#include "foundation/text/GnuGetText.h"
#include "restore/dialogs/RestoreRules.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>

#include <algorithm>

namespace kv {

namespace {

// The index in this list is the unit number that SetAgeMode derives from a mode, so the order must
// stay.
const char *const TimeUnits[] = {"days", "weeks", "months", "years"};

} // namespace

TAgeGroup::TAgeGroup(QWidget *parent)
    : QGroupBox(parent),
      rbAll(new QRadioButton(this)),
      rbOlder(new QRadioButton(this)),
      rbNewer(new QRadioButton(this)),
      rbBefore(new QRadioButton(this)),
      rbSince(new QRadioButton(this)),
      rbDate(new QRadioButton(this)),
      pcDate(new QStackedWidget(this)),
      reCount(new QSpinBox),
      cbTimeUnits(new QComboBox),
      dpDate(new QDateEdit(pcDate))
{
    const std::pair<QObject *, const char *> names[] = {
        {rbAll, "rbAll"},       {rbOlder, "rbOlder"}, {rbNewer, "rbNewer"},         {rbBefore, "rbBefore"},
        {rbSince, "rbSince"},   {rbDate, "rbDate"},   {pcDate, "pcDate"},           {reCount, "reCount"},
        {cbTimeUnits, "cbTimeUnits"}, {dpDate, "dpDate"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    setTitle(QStringLiteral("Age of files"));
    rbAll->setText(QStringLiteral("All"));
    rbOlder->setText(QStringLiteral("All older than"));
    rbNewer->setText(QStringLiteral("All newer than"));
    rbBefore->setText(QStringLiteral("All before"));
    rbSince->setText(QStringLiteral("All since"));
    rbDate->setText(QStringLiteral("Only this date"));
    reCount->setRange(1, 999);
    for (const char *unit : TimeUnits)
        cbTimeUnits->addItem(_(unit));
    auto *period = new QWidget(pcDate);
    period->setObjectName(QStringLiteral("tsPeriod"));
    auto *periodRow = new QHBoxLayout(period);
    periodRow->setContentsMargins(0, 0, 0, 0);
    reCount->setParent(period);
    cbTimeUnits->setParent(period);
    periodRow->addWidget(reCount);
    periodRow->addWidget(cbTimeUnits, 1);
    // The page order counts: SetAgeMode shows page 0 for a period and page 1 for a date.
    pcDate->addWidget(period);
    pcDate->addWidget(dpDate);
    pcDate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    dpDate->setCalendarPopup(true);
    dpDate->setMaximumDate(QDate::currentDate().addDays(365));
    dpDate->setDate(QDate::currentDate());
    auto *grid = new QGridLayout(this);
    grid->addWidget(rbAll, 0, 0);
    grid->addWidget(rbOlder, 1, 0);
    grid->addWidget(rbNewer, 2, 0);
    grid->addWidget(rbBefore, 0, 1);
    grid->addWidget(rbSince, 1, 1);
    grid->addWidget(rbDate, 2, 1);
    grid->addWidget(pcDate, 3, 0, 1, 2);

    const std::pair<QRadioButton *, int> kinds[] = {{rbAll, 0}, {rbBefore, 1}, {rbSince, 2},
                                                    {rbOlder, 3}, {rbNewer, 4}, {rbDate, 11}};
    // The mode is copied into the lambda, as the loop variable is gone when the click comes.
    for (const auto &[button, mode] : kinds)
        connect(button, &QRadioButton::clicked, this, [this, m = mode] {
            // Older and newer keep the chosen time unit.
            SetAgeMode(m == 3 || m == 4 ? AgeModeForUnit(cbTimeUnits->currentIndex(), m == 3 ? 1 : 0) : m);
            emit Changed();
        });
    // The current mode is passed on because it tells older (odd) from newer (even).
    connect(cbTimeUnits, &QComboBox::activated, this, [this](int unit) {
        SetAgeMode(AgeModeForUnit(unit, m_ageMode));
        emit Changed();
    });
    connect(reCount, &QSpinBox::valueChanged, this, &TAgeGroup::Changed);
    connect(dpDate, &QDateEdit::dateChanged, this, &TAgeGroup::Changed);
    SetAgeMode(0);
}

// Modes 3 to 10 pair older and newer for each unit: 8 is even, so newer, and (8 - 3) / 2 = 2 picks
// months. Values outside 0 to 11 are clamped, so 15 becomes 11.
void TAgeGroup::SetAgeMode(int AMode)
{
    m_ageMode = std::clamp(AMode, 0, 11);
    QRadioButton *button = rbAll;
    if (m_ageMode == 1)
        button = rbBefore;
    else if (m_ageMode == 2)
        button = rbSince;
    else if (m_ageMode == 11)
        button = rbDate;
    else if (m_ageMode >= 3)
        button = m_ageMode % 2 == 1 ? rbOlder : rbNewer;
    button->setChecked(true);
    pcDate->setVisible(m_ageMode != 0);
    if (m_ageMode == 1 || m_ageMode == 2 || m_ageMode == 11) {
        pcDate->setCurrentIndex(1);
    } else if (m_ageMode >= 3) {
        pcDate->setCurrentIndex(0);
        cbTimeUnits->setCurrentIndex((m_ageMode - 3) / 2);
        reCount->setToolTip(_("Enter number of ") + cbTimeUnits->currentText());
    }
}

int TAgeGroup::TimeCount() const
{
    return reCount->value();
}

void TAgeGroup::SetTimeCount(int ACount)
{
    const QSignalBlocker quiet(reCount);
    reCount->setValue(std::clamp(ACount, 1, 999));
}

QDate TAgeGroup::Date() const
{
    return dpDate->date();
}

// An invalid date is ignored and the shown one stays.
void TAgeGroup::SetDate(const QDate &ADate)
{
    const QSignalBlocker quiet(dpDate);
    if (ADate.isValid())
        dpDate->setDate(ADate);
}

void TAgeGroup::SetMaximumDate(const QDate &ADate)
{
    dpDate->setMaximumDate(ADate);
}

} // namespace kv

#include "moc_AgeGroup.cpp"
