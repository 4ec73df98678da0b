/*
 * Lets the user edit a TSchedule and writes it back only on OK. The values being edited live in
 * m_state, not in the controls: a click or an edit changes the state, mostly through a rule
 * function, and showState then copies the whole state back into the controls. That copying fires
 * some of the same signals as the user's input, so m_showing is set meanwhile and the handlers
 * leave the state alone.
 */
#include "mainwindow/forms/ScheduleDialog.h"

#include "foundation/text/BuStrings.h"
#include "ui/controls/NumberEd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kv {

namespace {

QString tr_(const char *ASource)
{
    return ResString(ASource).text();
}

// The position in each of these two arrays is the button's id in its group, which is compared with
// StepMode or Mode of the state; reordering the texts would change what a click means.
const char *const recurrences[] = {"None", "Daily", "Weekly", "1 per week"};
const char *const scheduleModes[] = {"As defined in task", "1x As defined in task + Differential",
                             "1x As defined in task + Incremental", "2x As defined in task + Differential",
                             "2x As defined in task + Incremental"};

// The range 1 to 31 is a starting value; showState sets narrower or wider upper limits from the
// state each time it runs.
TRangeEdit *rangeEdit(QWidget *AParent, const char *AName, const char *AHint)
{
    auto *e = new TRangeEdit(AParent);
    e->setObjectName(QString::fromLatin1(AName));
    e->setToolTip(tr_(AHint));
    e->SetMinValue(1);
    e->SetMaxValue(31);
    e->setFixedWidth(56);
    return e;
}

TNumUpDown *upDown(QWidget *AParent, const char *AName, TRangeEdit *AEdit)
{
    auto *u = new TNumUpDown(AParent);
    u->setObjectName(QString::fromLatin1(AName));
    u->SetAssociate(AEdit);
    u->setFixedWidth(16);
    return u;
}

} // namespace

TScheduleDialog::TScheduleDialog(int AToday, QWidget *AParent) : QDialog(AParent), m_today(AToday)
{
    setObjectName(QStringLiteral("ScheduleDialog"));
    setWindowTitle(tr_("Alternating schedule"));
    buildControls();
}

void TScheduleDialog::buildControls()
{
    auto *form = new QVBoxLayout(this);
    auto *rgSched = new QGroupBox(tr_("Recurrence"), this);
    rgSched->setObjectName(QStringLiteral("rgSched"));
    auto *schedGrid = new QGridLayout(rgSched);
    m_sched = new QButtonGroup(this);
    // The grid fills column by column: button 1 goes to row 1, column 0 and button 2 to row 0,
    // column 1.
    for (int i = 0; i < 4; ++i) {
        auto *rb = new QRadioButton(tr_(recurrences[i]), rgSched);
        rb->setObjectName(QStringLiteral("rgSched%1").arg(i));
        m_sched->addButton(rb, i);
        schedGrid->addWidget(rb, i % 2, i / 2);
    }
    auto *rgZyk = new QGroupBox(tr_("Steps"), this);
    rgZyk->setObjectName(QStringLiteral("rgZyk"));
    auto *zykGrid = new QGridLayout(rgZyk);
    reAktZyk = rangeEdit(rgZyk, "reAktZyk", "Number of current cycle");
    udAktZyk = upDown(rgZyk, "udAktZyk", reAktZyk);
    reZyklus = rangeEdit(rgZyk, "reZyklus", "Number of recurrent cycles");
    udZyklus = upDown(rgZyk, "udZyklus", reZyklus);
    reZyklus->SetValue(7);
    zykGrid->addWidget(new QLabel(tr_("Current step:"), rgZyk), 0, 0);
    zykGrid->addWidget(reAktZyk, 0, 1);
    zykGrid->addWidget(udAktZyk, 0, 2);
    zykGrid->addWidget(new QLabel(tr_("Steps per cycle:"), rgZyk), 1, 0);
    zykGrid->addWidget(reZyklus, 1, 1);
    zykGrid->addWidget(udZyklus, 1, 2);
    zykGrid->setHorizontalSpacing(0);
    // The empty fourth column takes the spare width, so the arrows stay right beside their number
    // fields.
    zykGrid->setColumnStretch(3, 1);
    auto *top = new QHBoxLayout;
    top->addWidget(rgSched, 1);
    top->addWidget(rgZyk);
    form->addLayout(top);

    rgMode = new QGroupBox(tr_("Backup mode"), this);
    rgMode->setObjectName(QStringLiteral("rgMode"));
    auto *modeLayout = new QVBoxLayout(rgMode);
    m_mode = new QButtonGroup(this);
    for (int i = 0; i < 5; ++i) {
        auto *rb = new QRadioButton(tr_(scheduleModes[i]), rgMode);
        rb->setObjectName(QStringLiteral("rgMode%1").arg(i));
        m_mode->addButton(rb, i);
        modeLayout->addWidget(rb);
    }
    form->addWidget(rgMode);

    auto *bottom = new QHBoxLayout;
    gbFull = new QGroupBox(tr_("Full backup on"), this);
    gbFull->setObjectName(QStringLiteral("gbFull"));
    auto *fullLayout = new QVBoxLayout(gbFull);
    cbFull = new QComboBox(gbFull);
    cbFull->setObjectName(QStringLiteral("cbFull"));
    cbFull->setToolTip(tr_("Day of week"));
    cbFull->addItems(FullDayNames());
    fullLayout->addWidget(cbFull);
    fullLayout->addStretch();
    gbStart = new QGroupBox(tr_("Start backup cycle"), this);
    gbStart->setObjectName(QStringLiteral("gbStart"));
    auto *startLayout = new QVBoxLayout(gbStart);
    rbImmediate = new QRadioButton(tr_("Immediately"), gbStart);
    rbImmediate->setObjectName(QStringLiteral("rbImmediate"));
    rbImmediate->setChecked(true);
    rbSched = new QRadioButton(gbStart);
    rbSched->setObjectName(QStringLiteral("rbSched"));
    startLayout->addWidget(rbImmediate);
    startLayout->addWidget(rbSched);
    bottom->addWidget(gbFull, 1);
    bottom->addWidget(gbStart, 1);
    form->addLayout(bottom);
    // The groups come and go: the buttons keep their place.
    form->addStretch();

    auto *box = new QDialogButtonBox(this);
    auto *ok = box->addButton(tr_("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKBtn"));
    ok->setDefault(true);
    box->addButton(tr_("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelBtn"));
    form->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The two groups report clicks, which setChecked does not cause. The text, index and toggled
    // signals connected below also come when showState sets a control, hence their m_showing
    // checks.
    connect(m_sched, &QButtonGroup::idClicked, this, &TScheduleDialog::rgSchedClick);
    connect(m_mode, &QButtonGroup::idClicked, this, &TScheduleDialog::rgModeClick);
    connect(reZyklus, &QLineEdit::textChanged, this, &TScheduleDialog::reZyklusChange);
    connect(reAktZyk, &QLineEdit::textChanged, this, [this] {
        if (!m_showing)
            m_state.Current = int(reAktZyk->Value());
    });
    // The caption of rbSched follows the weekday even while the state is being shown; only the
    // write to m_state is held back.
    connect(cbFull, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_showing)
            m_state.FullDay = index;
        rbSched->setText(NextFullDayCaption(index));
    });
    // One connection serves both radio buttons: they share the parent gbStart and exclude each
    // other, so choosing rbSched switches rbImmediate off and stores false.
    connect(rbImmediate, &QRadioButton::toggled, this, [this](bool on) {
        if (!m_showing)
            m_state.Immediate = on;
    });
}

void TScheduleDialog::showState()
{
    m_showing = true;
    const TScheduleDialogState &s = m_state;
    // A hand-edited section may hold any number.
    if (QAbstractButton *b = m_sched->button(s.StepMode))
        b->setChecked(true);
    if (QAbstractButton *b = m_mode->button(s.Mode))
        b->setChecked(true);
    // Each upper limit is set before its value, so the value meets the range it belongs to. The
    // current step ends at the steps per cycle: with Steps 5 it can be 1 to 5.
    reZyklus->SetMaxValue(s.StepsMax);
    reZyklus->SetValue(s.Steps);
    reAktZyk->SetMaxValue(s.Steps);
    reAktZyk->SetValue(s.Current);
    reAktZyk->setEnabled(s.CurrentEnabled);
    udAktZyk->setEnabled(s.CurrentEnabled);
    reZyklus->setEnabled(s.StepsEnabled);
    udZyklus->setEnabled(s.StepsEnabled);
    rgMode->setEnabled(s.ModeEnabled);
    cbFull->setCurrentIndex(s.FullDay);
    // Set here as well, because the combo box sends no signal when its index stays the same.
    rbSched->setText(NextFullDayCaption(s.FullDay));
    gbFull->setVisible(s.FullVisible);
    gbStart->setVisible(s.FullVisible);
    (s.Immediate ? rbImmediate : rbSched)->setChecked(true);
    m_showing = false;
}

void TScheduleDialog::ShowSchedule(const TSchedule &ASched)
{
    // The kv:: prefix is needed: inside the class the plain name would find this method and not
    // the rule function that builds the state.
    m_state = kv::ShowSchedule(ASched, m_today);
    showState();
}

void TScheduleDialog::rgSchedClick(int AIndex)
{
    if (m_showing)
        return;
    // The rule may change more than the recurrence itself, so the whole state is shown again and
    // not just the clicked group.
    RecurrenceChanged(m_state, AIndex, m_today);
    showState();
}

void TScheduleDialog::rgModeClick(int AIndex)
{
    if (m_showing)
        return;
    ModeChanged(m_state, AIndex, m_today);
    showState();
}

// Runs on each keystroke, so the rule also sees intermediate numbers: typing 14 into the empty
// field passes 1 first and then 14.
void TScheduleDialog::reZyklusChange()
{
    if (m_showing)
        return;
    const qint64 value = reZyklus->Value();
    if (value < 1)
        return; // an edit in progress (empty text)
    StepsChanged(m_state, int(value), m_today);
    showState();
}

// Changes neither the dialog nor ASched, so it can be called while the dialog is open to see what
// OK would give.
TSchedule TScheduleDialog::Result(const TSchedule &ASched) const
{
    return ScheduleOnOk(m_state, ASched, m_today);
}

bool TScheduleDialog::Execute(TSchedule &ASched)
{
    // The state is rebuilt from ASched at each run, so nothing of an earlier, cancelled run is
    // carried over. On Cancel ASched stays as it was.
    ShowSchedule(ASched);
    if (exec() != QDialog::Accepted)
        return false;
    ASched = Result(ASched);
    return true;
}

bool ShowScheduleDialog(TSchedule &ASched, int AToday)
{
    TScheduleDialog dialog(AToday, QApplication::activeWindow());
    return dialog.Execute(ASched);
}

} // namespace kv

#include "moc_ScheduleDialog.cpp"
