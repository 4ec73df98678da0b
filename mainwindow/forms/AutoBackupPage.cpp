/*
 * Edits the automatic backup slots, one at a time, and lists their coming runs. ShowAutoTask
 * copies a slot into the controls and StoreAutoTask writes the controls back, so edits must be
 * stored before another slot is shown. m_autoTaskNr names the shown slot, m_autoMode its start
 * kind, and m_atShowing keeps signals raised by filling the controls from counting as user input.
 * Slot data belongs to the list in m_services, whose callbacks also reach the rest of the program.
 * After slot data changes, UpdateSchedules rebuilds the lower list from it.
 */
#include "mainwindow/forms/AutoBackupPage.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "mainwindow/forms/ScheduleDialog.h"
#include "ui/controls/CheckBoxes.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/TextContrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

constexpr ResString rsReplace{"Replace automatic task no. %u?"};
constexpr ResString rsSelectTask{"Select backup task"};
constexpr ResString rsAutoRemove{"Do you really want to remove this automatic backup (%s)?"};
constexpr ResString rsRunUnscheduled{"Run unscheduled backup"};
constexpr ResString rsAddSchedule{"Add new schedule for this backup?"};
constexpr ResString rsMaxSchedules{"The maximum number of 16 backup schedules is exceeded!"};

// The position is the value: the chosen index is cast to TAutoStart and a stored kind is used as
// the index. The order has to match that enum.
const char *const startKinds[] = {"Never", "Always on logon", "Daily on logon", "Daily at selected time",
                                  "Always on logoff", "On first logon", "On first logoff", "By request"};
// The index of the chosen text is what controls() returns as AutoEnd, so reordering changes the
// meaning of stored values.
const char *const statusWindows[] = {"Wait for prompt", "Close automatically", "Not visible", "Wait only on errors",
                                     "Not visible except on errors"};
// As with the status window, the position in this table is the value handed on as Priority.
const char *const priorities[] = {"Normal", "Very low", "Low", "High"};
// Seven entries for the seven bits that controls() keeps with the mask 0x7F.
const char *const weekdays[] = {"Monday|Mo", "Tuesday|Tu", "Wednesday|We", "Thursday|Th",
                                "Friday|Fr", "Saturday|Sa", "Sunday|Su"};

// Item data role for TScheduleRow's Data number, from which SlotOfRowData finds the slot when a
// row is clicked.
constexpr int RowData = Qt::UserRole;

// The tables above hold source texts only; the text to show is looked up when this is called,
// while the page is being built.
QString TranslateText(const char *ASource)
{
    return ResString(ASource).text();
}

// The length is deduced from the array, so an entry added to a table needs no count changed.
template <size_t N>
QStringList texts(const char *const (&AItems)[N])
{
    QStringList list;
    for (const char *item : AItems)
        list << TranslateText(item);
    return list;
}

// The object name matters beyond styling: bbLoadAutoTaskClick finds its button by it.
QPushButton *autoButton(QWidget *AParent, const char *AName, const QString &AText, const QString &AHint = QString())
{
    auto *b = new QPushButton(AText, AParent);
    b->setObjectName(QString::fromLatin1(AName));
    b->setToolTip(AHint);
    return b;
}

template <class T>
T *autoNamed(T *AWidget, const char *AName)
{
    AWidget->setObjectName(QString::fromLatin1(AName));
    return AWidget;
}

} // namespace

// The controls come first because the hints are written to the slot buttons. No slot is loaded
// here; that takes a call of ShowAutoTask.
TAutoBackupPage::TAutoBackupPage(TAutoPageServices AServices, QWidget *AParent)
    : QWidget(AParent), m_services(std::move(AServices))
{
    setObjectName(QStringLiteral("tsAutoBackup"));
    buildControls();
    UpdateAutoTaskHints();
}

void TAutoBackupPage::buildControls()
{
    auto *page = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    for (int i = 0; i < AutoTaskCount; ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QStringLiteral("AutoTaskBtn%1").arg(i));
        // Buttons count from 1 and slots from 0: slot 0 is the button "1".
        b->setText(QString::number(i + 1));
        b->setCheckable(true);
        // Buttons of one parent release each other, so checking the new slot's button in
        // ShowAutoTask is enough to clear the previous one.
        b->setAutoExclusive(true);
        b->setMinimumWidth(28);
        connect(b, &QToolButton::clicked, this, [this, i] { slotButtonClick(i); });
        m_slotButtons[i] = b;
        buttons->addWidget(b);
    }
    buttons->addStretch();
    page->addLayout(buttons);

    gbAutoStart = autoNamed(new QGroupBox(this), "gbAutoStart");
    auto *grid = new QGridLayout(gbAutoStart);
    AutoTaskName = autoNamed(new QLineEdit(gbAutoStart), "AutoTaskName");
    auto *bbLoad = autoButton(gbAutoStart, "bbLoadAutoTask", TranslateText("&Select"));
    bbRemTask = autoButton(gbAutoStart, "bbRemTask", TranslateText("&Delete"));
    bbEditTask = autoButton(gbAutoStart, "bbEditTask", TranslateText("&Edit"), TranslateText("Edit backup task"));
    btbRunAuto = autoButton(gbAutoStart, "btbRunAuto", TranslateText("&Run"), rsRunUnscheduled.text());
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(AutoTaskName, 1);
    for (QPushButton *b : {bbLoad, bbRemTask, bbEditTask, btbRunAuto})
        nameRow->addWidget(b);
    grid->addLayout(nameRow, 0, 0, 1, 2);
    cbAutoStart = autoNamed(new QComboBox(gbAutoStart), "cbAutoStart");
    cbAutoStart->addItems(texts(startKinds));
    grid->addWidget(cbAutoStart, 1, 0);
    auto *when = new QHBoxLayout;
    laAutoTime = autoNamed(new QLabel(gbAutoStart), "laAutoTime");
    dtpAutoTime = autoNamed(new QTimeEdit(gbAutoStart), "dtpAutoTime");
    dtpAutoTime->setDisplayFormat(QStringLiteral("HH:mm"));
    ccWeekdays = autoNamed(new TCheckComboBox(gbAutoStart), "ccWeekdays");
    ccWeekdays->SetItems(texts(weekdays));
    ccWeekdays->SetHintPrefix(TranslateText("Selected days: "));
    ccWeekdays->setMinimumWidth(170);
    laWeekdays = autoNamed(new QLabel(TranslateText("on these days of the week"), gbAutoStart), "laWeekdays");
    for (QWidget *w : std::initializer_list<QWidget *>{laAutoTime, dtpAutoTime, ccWeekdays, laWeekdays})
        when->addWidget(w);
    when->addStretch();
    grid->addLayout(when, 1, 1);
    // The row keeps the height of its tallest control, shown or not.
    int rowHeight = cbAutoStart->sizeHint().height();
    for (QWidget *w : std::initializer_list<QWidget *>{laAutoTime, dtpAutoTime, ccWeekdays, laWeekdays})
        rowHeight = std::max(rowHeight, w->sizeHint().height());
    grid->setRowMinimumHeight(1, rowHeight);
    cbRunIfMissed = autoNamed(new QCheckBox(TranslateText("Run on next logon if scheduled start was missed"), gbAutoStart),
                          "cbRunIfMissed");
    // Kinds without the box keep its row: the page does not jump under the mouse.
    QSizePolicy keepRow = cbRunIfMissed->sizePolicy();
    keepRow.setRetainSizeWhenHidden(true);
    cbRunIfMissed->setSizePolicy(keepRow);
    grid->addWidget(cbRunIfMissed, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    page->addWidget(gbAutoStart);

    auto *middle = new QHBoxLayout;
    auto *gbSchedInfo = autoNamed(new QGroupBox(TranslateText("Alternating schedule"), this), "gbSchedInfo");
    auto *schedLayout = new QHBoxLayout(gbSchedInfo);
    laSchedInfo = autoNamed(new QLabel(gbSchedInfo), "laSchedInfo");
    laSchedInfo->setMinimumWidth(220);
    laSchedInfo->setWordWrap(true);
    laSchedInfo->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto *bbAltSched = autoButton(gbSchedInfo, "bbAltSched", TranslateText("Settings"));
    schedLayout->addWidget(laSchedInfo, 1);
    schedLayout->addWidget(bbAltSched, 0, Qt::AlignTop);
    middle->addWidget(gbSchedInfo, 1);
    auto *pnAutoStatus = autoNamed(new QGroupBox(TranslateText("Status window"), this), "pnAutoStatus");
    auto *status = new QGridLayout(pnAutoStatus);
    AutoEndCbx = autoNamed(new QComboBox(pnAutoStatus), "AutoEndCbx");
    AutoEndCbx->addItems(texts(statusWindows));
    LastAutoBuTime = autoNamed(new QLabel(pnAutoStatus), "LastAutoBuTime");
    LastBackupStatus = autoNamed(new QLabel(pnAutoStatus), "LastBackupStatus");
    laAutoLog = autoNamed(new QLabel(pnAutoStatus), "laAutoLog");
    auto *bbShowLog = autoButton(pnAutoStatus, "bbShowLog", TranslateText("Show log"));
    status->addWidget(AutoEndCbx, 0, 0, 1, 2);
    status->addWidget(new QLabel(TranslateText("Last backup:"), pnAutoStatus), 1, 0);
    status->addWidget(LastAutoBuTime, 1, 1);
    status->addWidget(LastBackupStatus, 2, 0, 1, 2);
    status->addWidget(laAutoLog, 3, 0);
    status->addWidget(bbShowLog, 3, 1, Qt::AlignRight);
    middle->addWidget(pnAutoStatus, 1);
    page->addLayout(middle);

    auto *lower = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(TranslateText("Schedule for coming backups"), this));
    lvSchedules = autoNamed(new QTreeWidget(this), "lvSchedules");
    lvSchedules->setColumnCount(2);
    lvSchedules->setHeaderHidden(true);
    lvSchedules->setRootIsDecorated(false);
    lvSchedules->setColumnWidth(0, 60);
    left->addWidget(lvSchedules, 1);
    lower->addLayout(left, 1);
    auto *right = new QVBoxLayout;
    auto *bbSchedList = autoButton(this, "bbSchedList", TranslateText("Copy"), TranslateText("Copy list of schedules to clipboard"));
    right->addWidget(bbSchedList);
    right->addStretch();
    right->addWidget(new QLabel(TranslateText("Backup priority"), this));
    PriorityCB = autoNamed(new QComboBox(this), "PriorityCB");
    PriorityCB->addItems(texts(priorities));
    right->addWidget(PriorityCB);
    lower->addLayout(right);
    page->addLayout(lower, 1);

    connect(bbLoad, &QPushButton::clicked, this, &TAutoBackupPage::bbLoadAutoTaskClick);
    connect(bbRemTask, &QPushButton::clicked, this, &TAutoBackupPage::bbRemTaskClick);
    connect(bbEditTask, &QPushButton::clicked, this, &TAutoBackupPage::bbEditTaskClick);
    connect(btbRunAuto, &QPushButton::clicked, this, &TAutoBackupPage::btbRunAutoClick);
    connect(bbShowLog, &QPushButton::clicked, this, &TAutoBackupPage::bbShowLogClick);
    connect(bbAltSched, &QPushButton::clicked, this, &TAutoBackupPage::bbAltSchedClick);
    connect(bbSchedList, &QPushButton::clicked, this, &TAutoBackupPage::bbSchedListClick);
    // The activated signal comes only from a choice by the user. setCurrentIndex does not raise
    // it, so filling the box never asks the question in ChangeAutoStart.
    connect(cbAutoStart, &QComboBox::activated, this, [this](int index) { ChangeAutoStart(TAutoStart(index), false); });
    // timeChanged, in contrast, is also raised by setTime; dtpAutoTimeChange therefore tests
    // m_atShowing.
    connect(dtpAutoTime, &QTimeEdit::timeChanged, this, [this] { dtpAutoTimeChange(); });
    connect(ccWeekdays, &TCheckComboBox::CheckClick, this, [this] { dtpAutoTimeChange(); });
    connect(lvSchedules, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { lvSchedulesClick(item); });
    connect(lvSchedules, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { lvSchedulesDblClick(item); });
}

// Uses the supplied clock when there is one, otherwise the local system time. Time-dependent steps
// on this page ask here, so they agree on one source.
TDateTime TAutoBackupPage::now() const
{
    if (m_services.Clock)
        return m_services.Clock();
    const QDateTime t = QDateTime::currentDateTime();
    return DateAndTimeToDateTime(t.date(), t.time());
}

// The result depends on m_autoTaskNr and is null without a slot list, so callers test it before
// use.
TAutoTask *TAutoBackupPage::shown() const
{
    return m_services.Slots ? m_services.Slots->Slot(m_autoTaskNr) : nullptr;
}

QPoint TAutoBackupPage::lowerLeft(const QWidget *AWidget) const
{
    return AWidget->mapToGlobal(QPoint(0, AWidget->height()));
}

// Reads the log setting from the task file itself. An empty path or a missing file gives 0; a file
// without the entry gives DefaultLogMode.
int TAutoBackupPage::logModeOf(const QString &ATaskFile) const
{
    if (ATaskFile.isEmpty() || !QFileInfo(ATaskFile).isFile())
        return 0;
    TMemIniFile ini(ATaskFile);
    return ini.ReadInteger(QStringLiteral("Global"), QStringLiteral("LogFile"), m_services.DefaultLogMode);
}

// Takes a snapshot of the page. Kind comes from m_autoMode and not from the box, because the box
// already shows the new choice while ChangeAutoStart is still asking for consent.
TAutoPageControls TAutoBackupPage::controls() const
{
    TAutoPageControls c;
    c.Name = AutoTaskName->text();
    c.Kind = m_autoMode;
    const QTime t = dtpAutoTime->time();
    // Minutes since midnight: 13:45 becomes 13 * 60 + 45 = 825. An invalid time becomes -1.
    c.PickerMinutes = t.isValid() ? t.hour() * 60 + t.minute() : -1;
    // isHidden tells whether the control itself was hidden. isVisible would also be false while
    // the whole page is out of view, and a store at that moment would take the picker for unused.
    c.PickerVisible = !dtpAutoTime->isHidden();
    c.WeekDays = int(ccWeekdays->Selected() & 0x7F);
    c.WeekdaysVisible = !ccWeekdays->isHidden();
    c.RunIfMissed = cbRunIfMissed->isChecked();
    c.AutoEnd = AutoEndCbx->currentIndex();
    c.Priority = PriorityCB->currentIndex();
    return c;
}

void TAutoBackupPage::setControls(const TAutoPageControls &AControls)
{
    // The old flag is put back at the end instead of false, so a call from within ShowAutoTask
    // leaves the flag set for the rest of that method.
    const bool showing = m_atShowing;
    m_atShowing = true;
    cbAutoStart->setCurrentIndex(AControls.Kind);
    laAutoTime->setText(AControls.Kind == asLogoff ? TranslateText("not before") : TranslateText("at"));
    // Turns minutes back into a time: 825 gives 825 / 60 = 13 and 825 % 60 = 45.
    dtpAutoTime->setTime(QTime(AControls.PickerMinutes / 60, AControls.PickerMinutes % 60));
    laAutoTime->setVisible(AControls.PickerVisible);
    dtpAutoTime->setVisible(AControls.PickerVisible);
    ccWeekdays->SetSelected(quint32(AControls.WeekDays));
    ccWeekdays->setVisible(AControls.WeekdaysVisible);
    laWeekdays->setVisible(AControls.WeekdaysVisible);
    // A start by request has no scheduled time to miss, so the box stays hidden for it even when
    // the weekdays are shown.
    cbRunIfMissed->setVisible(AControls.WeekdaysVisible && AControls.Kind != asByRequest);
    cbRunIfMissed->setChecked(AControls.RunIfMissed);
    AutoEndCbx->setCurrentIndex(AControls.AutoEnd);
    PriorityCB->setCurrentIndex(AControls.Priority);
    m_atShowing = showing;
}

// Loads a slot and makes it the current one. Edits of the previous slot are not stored here, so a
// caller that wants them kept stores first. An index without a slot changes nothing.
void TAutoBackupPage::ShowAutoTask(int AIndex)
{
    TAutoTask *slot = m_services.Slots ? m_services.Slots->Slot(AIndex) : nullptr;
    if (!slot)
        return;
    m_autoTaskNr = AIndex;
    // setChecked does not raise clicked, so this does not lead back into slotButtonClick.
    m_slotButtons[AIndex]->setChecked(true);
    m_atShowing = true;
    const TAutoPageState s = AutoPageState(*slot, AIndex, logModeOf(slot->TaskPath()));
    gbAutoStart->setTitle(s.GroupCaption);
    AutoTaskName->setText(s.Name);
    AutoTaskName->setToolTip(s.NameHint);
    // An empty slot has nothing to edit, run or delete.
    for (QPushButton *b : {bbEditTask, btbRunAuto, bbRemTask})
        b->setEnabled(s.EditEnabled);
    LastAutoBuTime->setText(s.LastRun);
    LastBackupStatus->setText(s.LastStatus);
    laAutoLog->setText(s.LogText);
    // Has to follow the slot along with the controls: the next store takes the kind from here and
    // would otherwise write the previous slot's kind.
    m_autoMode = s.Controls.Kind;
    setControls(s.Controls);
    laSchedInfo->setText(s.SchedInfo);
    m_atShowing = false;
}

void TAutoBackupPage::StoreAutoTask()
{
    // The kv:: is needed: inside the class the plain name means this method, which hides the free
    // function that does the writing.
    if (TAutoTask *slot = shown())
        kv::StoreAutoTask(*slot, controls(), now());
}

void TAutoBackupPage::LeavePage()
{
    // The store needs the number, so it comes before the reset to -1, which stands for no slot
    // shown.
    StoreAutoTask();
    m_autoTaskNr = -1;
}

TAutoFlags TAutoBackupPage::UpdateAutoFlags()
{
    const TAutoFlags flags = m_services.Slots ? m_services.Slots->UpdateAutoFlags() : TAutoFlags{};
    // Only switches keep-running on; when no slot waits, the setting is left alone.
    if (flags.WaitActive && m_services.SetKeepRunning)
        m_services.SetKeepRunning(true);
    return flags;
}

void TAutoBackupPage::slotButtonClick(int ASlot)
{
    // Must come before ShowAutoTask, which overwrites the controls and moves m_autoTaskNr to the
    // new slot.
    StoreAutoTask();
    UpdateAutoFlags();
    ShowAutoTask(ASlot);
    UpdateSchedules(ASlot);
}

// Switches the shown slot to another start kind. AForce skips the question, as bbRemTaskClick
// needs after its own confirmation. Calls made while the controls are being filled are ignored.
void TAutoBackupPage::ChangeAutoStart(TAutoStart AMode, bool AForce)
{
    if (m_atShowing || !shown())
        return;
    if (!AForce) {
        // An empty question means the change needs no consent. On refusal the slot is shown again,
        // which puts the box back to the old kind, since neither m_autoMode nor the slot has
        // changed yet.
        const QString question = ChangeAutoStartQuestion(m_autoMode, AMode, AutoTaskName->text());
        if (!question.isEmpty() && ConfirmYesNoDialogAt(lowerLeft(cbAutoStart), question) != mrYes) {
            ShowAutoTask(m_autoTaskNr);
            return;
        }
    }
    // Set before the store, because controls() reads the kind from this member.
    m_autoMode = AMode;
    StoreAutoTask();
    UpdateSchedules(m_autoTaskNr);
    UpdateAutoFlags();
    // Works out which controls the new kind shows and with which values, starting from what the
    // page holds now.
    const TAutoPageControls c = ControlsForKind(controls(), AMode, now());
    setControls(c);
    // The slot was stored before the box was ticked for the new kind: it keeps what the box shows.
    shown()->RunIfMissed = c.RunIfMissed;
    if (c.PickerVisible)
        dtpAutoTime->setFocus();
    // setControls held back the signals, so the new time and weekdays are passed to the slot by
    // this direct call. It works only because m_atShowing is false again by now.
    dtpAutoTimeChange();
}

// Serves the time picker and the weekday box alike: the whole control state is applied to the slot
// and the list of coming runs rebuilt.
void TAutoBackupPage::dtpAutoTimeChange()
{
    TAutoTask *slot = shown();
    if (m_atShowing || !slot)
        return;
    ApplyPickedTime(*slot, controls(), now());
    UpdateSchedules(m_autoTaskNr);
}

// Rebuilds the list from the slots. ASelIndex only chooses the row to highlight; the slot shown on
// the page stays the same.
void TAutoBackupPage::UpdateSchedules(int ASelIndex)
{
    // Cleared before the test, so the list is empty when there are no slots.
    lvSchedules->clear();
    if (!m_services.Slots)
        return;
    const QIcon error = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    QTreeWidgetItem *selected = nullptr;
    for (const TScheduleRow &row : ScheduleRows(*m_services.Slots)) {
        auto *item = new QTreeWidgetItem(lvSchedules, {row.Caption, row.Text});
        item->setData(0, RowData, row.Data);
        if (row.IsTaskRow) {
            QFont bold = item->font(0);
            bold.setBold(true);
            item->setFont(0, bold);
            item->setFont(1, bold);
            // Only a task row can become the selection; schedule rows of the same slot are passed
            // over.
            if (SlotOfRowData(row.Data) == ASelIndex)
                selected = item;
        } else if (row.Data > 0) {
            // Green and red in the dark style's light shades, readable on the list's background.
            const bool dark = IsVclStyleActive();
            const QColor colour = row.Active() ? (dark ? QColor(0x90EE90) : QColor(0, 128, 0))
                                               : (dark ? QColor(0xFFA07A) : QColor(200, 0, 0));
            // Colour goes to the text column only, green for an active schedule and red for
            // others, adjusted to the list's background. Rows that are no task row and have Data
            // of 0 or less stay plain.
            item->setForeground(1, ReadableTextColor(colour, lvSchedules->palette().color(QPalette::Base)));
            if (row.Failed())
                item->setIcon(0, error);
        }
    }
    if (selected) {
        // Selecting by code does not raise itemClicked, so the rebuild does not call
        // lvSchedulesClick.
        lvSchedules->setCurrentItem(selected);
        lvSchedules->scrollToItem(selected);
    }
}

void TAutoBackupPage::UpdateAutoTaskHints()
{
    if (!m_services.Slots)
        return;
    const QStringList hints = AutoTaskHints(*m_services.Slots);
    // Bounded by both the buttons and the hints, so a shorter hint list leaves the remaining
    // buttons untouched.
    for (int i = 0; i < AutoTaskCount && i < hints.size(); ++i)
        m_slotButtons[i]->setToolTip(hints[i]);
}

void TAutoBackupPage::lvSchedulesClick(QTreeWidgetItem *AItem)
{
    // Rows that belong to no slot give a negative number and are ignored.
    const int slot = SlotOfRowData(AItem->data(0, RowData).toInt());
    if (slot < 0)
        return;
    // The bold font set in UpdateSchedules is what marks a task row here, so a change of that look
    // changes this test as well.
    if (!AItem->data(0, RowData).isNull() && !(AItem->font(0).bold())) {
        // A schedule row: the task row above it is the selection.
        const int index = lvSchedules->indexOfTopLevelItem(AItem);
        // Takes the row directly above, so a schedule row has to follow its task row immediately.
        // Row 0 has none above.
        if (index > 0)
            lvSchedules->setCurrentItem(lvSchedules->topLevelItem(index - 1));
    }
    if (slot != m_autoTaskNr)
        StoreAutoTask();
    UpdateAutoFlags();
    ShowAutoTask(slot);
}

void TAutoBackupPage::lvSchedulesDblClick(QTreeWidgetItem *AItem)
{
    const TAutoTask *slot = m_services.Slots ? m_services.Slots->Slot(SlotOfRowData(AItem->data(0, RowData).toInt())) : nullptr;
    // Does nothing unless the row leads to a slot, its task file exists and a handler for opening
    // is set.
    if (slot && QFileInfo(slot->TaskPath()).isFile() && m_services.OpenTask)
        m_services.OpenTask(slot->TaskPath());
}

// Puts a task into a free slot and shows it. False means that nothing was added: no name or slot
// list, consent refused, or no free slot, where only the last shows an error.
bool TAutoBackupPage::AddSchedule(QPoint APos, const QString &ATaskName, bool ANoPrompt)
{
    if (ATaskName.isEmpty() || !m_services.Slots)
        return false;
    if (!ANoPrompt && ConfirmYesNoDialogAt(APos, rsAddSchedule.text()) != mrYes)
        return false;
    const int free = m_services.Slots->GetFreeAutoTask();
    if (free < 0) {
        ErrorDialog(rsMaxSchedules.text());
        return false;
    }
    // Stored before the new slot is written, because the free slot may be the one on the page. A
    // later store would hand it the old name from the name field.
    StoreAutoTask();
    m_autoTaskNr = -1;
    TAutoTask *slot = m_services.Slots->Slot(free);
    slot->SetTaskPath(ATaskName);
    slot->TaskName = QFileInfo(ATaskName).completeBaseName();
    ShowAutoTask(free);
    UpdateSchedules(free);
    UpdateAutoTaskHints();
    return true;
}

void TAutoBackupPage::bbLoadAutoTaskClick()
{
    TAutoTask *slot = shown();
    if (!slot || !m_services.ChooseTaskFile)
        return;
    auto *b = findChild<QPushButton *>(QStringLiteral("bbLoadAutoTask"));
    // Only a slot with a name asks before it is replaced. The number shown counts from 1, so slot
    // 2 asks about task no. 3.
    if (!AutoTaskName->text().isEmpty()
        && ConfirmYesNoDialogAt(b->mapToGlobal(QPoint(b->width(), b->height())),
                                SafeFormat(rsReplace.text(), {m_autoTaskNr + 1})) != mrYes)
        return;
    const QString file = m_services.ChooseTaskFile(ProgramEnvironment()->TaskDir);
    if (file.isEmpty())
        return;
    // The slot is written first and the page filled from it afterwards, so the name field takes
    // over the new name.
    slot->SetTaskPath(file);
    slot->TaskName = QFileInfo(file).completeBaseName();
    UpdateSchedules(m_autoTaskNr);
    ShowAutoTask(m_autoTaskNr);
    UpdateAutoTaskHints();
    UpdateAutoFlags();
}

void TAutoBackupPage::bbRemTaskClick()
{
    TAutoTask *slot = shown();
    if (!slot)
        return;
    if (ConfirmYesNoDialogAt(lowerLeft(bbRemTask), SafeFormat(rsAutoRemove.text(), {AutoTaskName->text()})) == mrYes) {
        slot->SetTaskPath(QString());
        slot->TaskName.clear();
        // The field is emptied as well because ChangeAutoStart stores the page, which would
        // otherwise bring the old name back into the slot.
        AutoTaskName->clear();
        slot->Reset();
        cbAutoStart->setCurrentIndex(asNone);
        // Setting the box index does not raise activated, so the change is called directly. It is
        // forced because the removal was already confirmed.
        ChangeAutoStart(asNone, true);
        UpdateAutoTaskHints();
        // The page shows the emptied slot at once: its last backup, its buttons.
        ShowAutoTask(m_autoTaskNr);
    }
    UpdateSchedules(m_autoTaskNr);
    UpdateAutoFlags();
}

void TAutoBackupPage::bbEditTaskClick()
{
    const TAutoTask *slot = shown();
    if (!slot || slot->TaskName.isEmpty() || !m_services.EditTask)
        return;
    // A non-empty return is taken as the file to open; an empty one ends the edit without opening
    // anything.
    const QString saved = m_services.EditTask(slot->TaskPath());
    if (!saved.isEmpty() && m_services.OpenTask)
        m_services.OpenTask(saved);
}

void TAutoBackupPage::btbRunAutoClick()
{
    if (!shown() || !m_services.RunBackupTasks)
        return;
    if (ConfirmYesNoDialogAt(lowerLeft(bbRemTask), rsRunUnscheduled.text()) != mrYes)
        return;
    // The run reads the slot from the list: what the page shows counts.
    StoreAutoTask();
    // Kept in a local so that the same slot is shown again after the run, with its last time and
    // status reloaded. The task is passed as "#" and the number from 1: slot 0 runs as "#1".
    const int slot = m_autoTaskNr;
    (void)m_services.RunBackupTasks(u'#' + QString::number(slot + 1), iaPrompt);
    ShowAutoTask(slot);
    UpdateSchedules(slot);
}

void TAutoBackupPage::bbShowLogClick()
{
    const TAutoTask *slot = shown();
    // The log name is derived from the task path, so a slot without a task has no log to show.
    if (slot && !slot->TaskPath().isEmpty() && m_services.ShowLog)
        m_services.ShowLog(GetTaskLogName(QStringLiteral("Global"), slot->TaskPath()));
}

void TAutoBackupPage::bbAltSchedClick()
{
    TAutoTask *slot = shown();
    if (!slot)
        return;
    // The schedule text and the list below are made from the slot, so pending edits go into it
    // before the dialog opens.
    StoreAutoTask();
    // A supplied EditSchedule replaces the built-in dialog. Either one works directly on the
    // slot's SchedProps, and its result decides whether the display is refreshed.
    const bool ok = m_services.EditSchedule ? m_services.EditSchedule(slot->SchedProps)
                                            : ShowScheduleDialog(slot->SchedProps, WeekdayOf(now()));
    if (!ok)
        return;
    laSchedInfo->setText(slot->GetScheduleInfo());
    UpdateSchedules(m_autoTaskNr);
}

QString TAutoBackupPage::ScheduleListText() const
{
    // Without slots the text is empty, and the copy button then puts an empty text on the
    // clipboard.
    return m_services.Slots ? m_services.Slots->ScheduleListText(m_services.VersionText) : QString();
}

void TAutoBackupPage::bbSchedListClick()
{
    QApplication::clipboard()->setText(ScheduleListText());
}

} // namespace kv

#include "moc_AutoBackupPage.cpp"
