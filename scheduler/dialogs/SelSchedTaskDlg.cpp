/*
 * Lists the scheduled tasks that start one program and lets the user run, stop, enable, delete or
 * pick one for editing. Execute calls Prepare, which fills the list through LoadTaskList, and then
 * runs the dialog modally with a timer polling for state changes. Each row stores its task's
 * folder index, and the actions go from the selected row through that index to the task, then
 * relist. LoadTaskList also records the state of every folder task, which UpdateStates compares
 * with the current one. The scheduler given to Prepare is kept as a plain pointer and has to
 * outlive the dialog's use of it.
 */
#include "scheduler/dialogs/SelSchedTaskDlg.h"

#include "foundation/program/KvTexts.h"
#include "foundation/text/ExtSysUtils.h"
#include "scheduler/dialogs/SchedDlgRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// The values are the tree's column numbers, in the order of the header labels. NextSortDescending
// treats column 0 as the name, so colName has to stay first.
enum Column { colName, colStatus, colLastRun, colNextRun };
// Held by the name column of a row: the task's index in the folder, which differs from the row
// number once rows are filtered or sorted.
constexpr int IndexRole = Qt::UserRole;
// Held by both time columns as a number, with 0.0 for a missing time.
constexpr int TimeRole = Qt::UserRole + 1;
constexpr int ResultRole = Qt::UserRole + 2;

// A row that sorts names and states as text (ignoring case) and the time columns by time, so
// that "Not yet run" and other texts sort as the oldest.
class TaskRow : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Defines the ascending order only; the tree turns it round for a descending sort. A row
    // without a time carries 0.0, so it comes first ascending and last descending.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == colLastRun || column == colNextRun)
            return data(column, TimeRole).toDouble() < other.data(column, TimeRole).toDouble();
        return text(column).toLower().localeAwareCompare(other.text(column).toLower()) < 0;
    }
};

// Draws the filled circle of the status column. On the 12 by 12 pixmap it spans 1 to 11, which
// leaves a pixel on each side for the antialiased outline.
QIcon ball(const QColor &color)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    painter.setPen(color.darker());
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(pixmap);
}

// Creates a read-only field. The constructor passes gbDetails as the parent from its initialisers,
// so gbDetails has to stay declared before the fields in the class. The name is set here because
// the row lambda derives the label's name from it.
QLineEdit *field(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setReadOnly(true);
    return edit;
}

// The text shortened like a path to the field's width; the full text as its hint when shortened.
void setEditText(QLineEdit *edit, const QString &text)
{
    // Before the form is laid out the field has no width of its own yet: the text stays whole.
    const QString shown = edit->isVisible() ? edit->fontMetrics().elidedText(text, Qt::ElideMiddle, edit->width() - 8) : text;
    edit->setText(shown);
    // A cut text is recognised by being shorter than the full one. Otherwise the hint is cleared,
    // which also removes one left by the previously shown task.
    edit->setToolTip(shown.size() < text.size() ? text : QString());
    // A text wider than the field then shows its beginning instead of its end.
    edit->setCursorPosition(0);
}

} // namespace

// Builds and connects the controls without touching any task: m_scheduler is still null here, and
// the list stays empty until Prepare.
TSelectSchedTaskDialog::TSelectSchedTaskDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      lvTasks(new QTreeWidget(this)),
      gbDetails(new QGroupBox(this)),
      edApplication(field(gbDetails, "edApplication")),
      edParameters(field(gbDetails, "edParameters")),
      edWorkDir(field(gbDetails, "edWorkDir")),
      edComment(field(gbDetails, "edComment")),
      edCreator(field(gbDetails, "edCreator")),
      edStatus(field(gbDetails, "edStatus")),
      edUserAccount(field(gbDetails, "edUserAccount")),
      tsStatus(new QCheckBox(gbDetails)),
      lbTriggers(new QListWidget(gbDetails)),
      btbEdit(new TNxButton(this)),
      btnDelete(new TNxButton(this)),
      btbCancel(new TNxButton(this)),
      btbRun(new TNxButton(this)),
      tmUpdate(new QTimer(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("close"), QStringLiteral("error"), QStringLiteral("ok"),
                                        QStringLiteral("arrow-rev-green"), QStringLiteral("error-red")}))
{
    setObjectName(QStringLiteral("TSelectSchedTaskDialog"));
    setWindowTitle(QStringLiteral("Select Scheduled Task"));
    lvTasks->setObjectName(QStringLiteral("lvTasks"));
    lvTasks->setColumnCount(4);
    lvTasks->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Status"), QStringLiteral("Last run time"),
                              QStringLiteral("Next run time")});
    lvTasks->setRootIsDecorated(false);
    lvTasks->setAllColumnsShowFocus(true);
    lvTasks->setMinimumSize(ScaleByFormDpi(600, this), ScaleByFormDpi(150, this));
    lvTasks->header()->setSectionsClickable(true);
    lvTasks->header()->setSortIndicatorShown(true);
    // Agrees with the initial m_sortColumn 0 and m_descending false. TaskRow gets its column from
    // this header too, by way of sortColumn().
    lvTasks->header()->setSortIndicator(colName, Qt::AscendingOrder);
    lvTasks->header()->resizeSection(colName, ScaleByFormDpi(200, this));
    gbDetails->setObjectName(QStringLiteral("gbDetails"));
    tsStatus->setObjectName(QStringLiteral("tsStatus"));
    lbTriggers->setObjectName(QStringLiteral("lbTriggers"));
    lbTriggers->setFixedHeight(ScaleByFormDpi(60, this));
    btbEdit->setObjectName(QStringLiteral("btbEdit"));
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btbCancel->setObjectName(QStringLiteral("btbCancel"));
    btbRun->setObjectName(QStringLiteral("btbRun"));
    // The image numbers are positions in the glyph list loaded above: 0 close, 1 error, 2 ok, 3
    // arrow-rev-green, 4 error-red. Delete gets mrNone because DeleteSelected itself decides
    // whether the dialog ends.
    SetupImageButton(btbEdit, QStringLiteral("Edit task"), imlGlyphs, 2, mrOk);
    SetupImageButton(btnDelete, QStringLiteral("Delete task"), imlGlyphs, 4, mrNone);
    SetupImageButton(btbCancel, QStringLiteral("Close"), imlGlyphs, 0, mrCancel);
    btbCancel->SetCancel(true);
    btbRun->SetImages(imlGlyphs);
    btbRun->SetImageIndex(3);
    btbRun->setToolTip(QStringLiteral("Run task"));
    btbRun->setFixedSize(ScaleByFormDpi(34, this), ScaleByFormDpi(30, this));

    auto *details = new QGridLayout(gbDetails);
    // Puts the caption in column c and the widget in the next one. The long fields use a span of 3
    // and fill columns 1 to 3; rows 4 and 5 hold two pairs, at columns 0 and 2.
    const auto row = [&](int r, int c, const char *caption, QWidget *w, int span = 1) {
        auto *label = new QLabel(QLatin1String(caption), gbDetails);
        label->setObjectName(QStringLiteral("la") + w->objectName().mid(2));
        label->setBuddy(w);
        details->addWidget(label, r, c);
        details->addWidget(w, r, c + 1, 1, span);
    };
    row(0, 0, "Application:", edApplication, 3);
    row(1, 0, "Command line parameters:", edParameters, 3);
    row(2, 0, "Start in (optional):", edWorkDir, 3);
    row(3, 0, "Description:", edComment, 3);
    row(4, 0, "Creator:", edCreator);
    row(4, 2, "Created:", edStatus);
    row(5, 0, "User account:", edUserAccount);
    row(5, 2, "Enabled:", tsStatus);
    auto *laSchedule = new QLabel(QStringLiteral("Time schedule:"), gbDetails);
    laSchedule->setObjectName(QStringLiteral("laSchedule"));
    details->addWidget(laSchedule, 6, 0, Qt::AlignTop);
    details->addWidget(lbTriggers, 6, 1, 1, 3);
    details->setColumnStretch(1, 1);
    details->setColumnStretch(3, 1);

    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(lvTasks, 1);
    layout->addWidget(gbDetails);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btbRun);
    buttons->addStretch(1);
    buttons->addWidget(btbEdit);
    buttons->addWidget(btnDelete);
    buttons->addWidget(btbCancel);
    layout->addLayout(buttons);

    // Polls once a second. Execute starts the timer, so a dialog that was only prepared does not
    // poll.
    tmUpdate->setInterval(1000);
    connect(tmUpdate, &QTimer::timeout, this, &TSelectSchedTaskDialog::UpdateStates);
    // Follows the current row however it is changed. LoadTaskList blocks this signal during a
    // rebuild and calls ShowTaskDetails itself.
    connect(lvTasks, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { ShowTaskDetails(item); });
    connect(lvTasks, &QTreeWidget::itemDoubleClicked, this, [this] { endModal(mrOk); });
    connect(lvTasks->header(), &QHeaderView::sectionClicked, this, &TSelectSchedTaskDialog::SortByColumn);
    connect(btbRun, &QAbstractButton::clicked, this, &TSelectSchedTaskDialog::RunSelected);
    connect(btnDelete, &QAbstractButton::clicked, this, &TSelectSchedTaskDialog::DeleteSelected);
    // clicked is emitted for the user's action but not for setChecked, so showEnabledState can
    // update the box without switching the task on or off.
    connect(tsStatus, &QCheckBox::clicked, this, &TSelectSchedTaskDialog::SetSelectedEnabled);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("sched"));
}

// The current row counts only while it is also selected, since a tree can have a current item that
// is not highlighted.
int TSelectSchedTaskDialog::SelectedTask() const
{
    const QTreeWidgetItem *item = lvTasks->currentItem();
    return item && item->isSelected() ? item->data(colName, IndexRole).toInt() : -1;
}

// Resolves the index anew on each call and checks it against the present task count. The result is
// null without a scheduler, a folder or a selection, and callers test for that.
sched::TWinRegisteredTask *TSelectSchedTaskDialog::selectedTaskObject() const
{
    const int index = SelectedTask();
    sched::TWinTaskFolder *folder = m_scheduler ? m_scheduler->TaskFolder() : nullptr;
    return folder && index >= 0 && index < folder->TaskCount() ? folder->GetTask(index) : nullptr;
}

// Rebuilds all rows and selects one again. It needs a scheduler: Prepare calls it only with one,
// and the other callers work on a list that Prepare has filled. Without ARefresh the selection
// stays at the same row number, with it the first row is selected.
int TSelectSchedTaskDialog::LoadTaskList(bool ARefresh)
{
    sched::TWinTaskFolder *folder = m_scheduler->TaskFolder();
    // Has to be read before clear() removes the items. What is remembered is the row number, not
    // the task.
    int position = ARefresh ? -1 : lvTasks->indexOfTopLevelItem(lvTasks->currentItem());
    // Stays in force until the method returns, so neither clear() nor setCurrentItem below
    // triggers ShowTaskDetails on a half-built list.
    const QSignalBlocker block(lvTasks);
    lvTasks->setSortingEnabled(false);
    lvTasks->clear();
    if (ARefresh)
        folder->Refresh();
    m_lastStatus.clear();
    for (int i = 0; i < folder->TaskCount(); ++i) {
        sched::TWinRegisteredTask *task = folder->GetTask(i);
        // Recorded before the filter, so that entry i belongs to folder task i even when the task
        // gets no row. UpdateStates relies on this pairing.
        m_lastStatus.append(task->Status());
        // Keeps only tasks for which the filter program is found among their actions; a negative
        // index means it is not.
        if (task->IndexOfApp(m_filter) < 0)
            continue;
        auto *row = new TaskRow(lvTasks);
        row->setText(colName, task->TaskName());
        row->setData(colName, IndexRole, i);
        row->setText(colStatus, task->StatusAsString());
        const qint32 result = task->LastResult();
        row->setData(colStatus, ResultRole, result);
        // The colour reflects the last result, not the state written beside it: green for 0, red
        // for anything else, with the system's message for the code as the hint.
        row->setIcon(colStatus, ball(result != 0 ? QColor(Qt::red) : QColor(0, 170, 0)));
        if (result != 0)
            row->setToolTip(colStatus, SystemErrorMessage(result));
        row->setText(colLastRun, LastRunText(task->LastRunTimeAsString()));
        row->setData(colLastRun, TimeRole, task->LastRunTimeAsString().isEmpty() ? 0.0 : task->LastRunTime());
        sched::TWinTask *definition = task->Definition();
        // Guards GetTrigger(0) below, which is then not called for a task without triggers.
        const bool hasTrigger = definition->TriggerCount() > 0;
        const QString next = task->NextRunTimeAsString();
        row->setText(colNextRun, NextRunText(next, definition->TriggerCount(),
                                             hasTrigger && definition->GetTrigger(0)->TriggerType() == sched::ttEvent,
                                             hasTrigger && definition->GetTrigger(0)->TriggerType() == sched::ttLogon));
        row->setData(colNextRun, TimeRole, next.isEmpty() ? 0.0 : task->NextRunTime());
    }
    // Applies the user's last chosen order again, since the rows were added in folder order.
    lvTasks->sortItems(m_sortColumn, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    const int rows = lvTasks->topLevelItemCount();
    if (rows > 0) {
        // Covers a refresh (-1), a list that had no current row, and a list that became shorter:
        // with 3 rows, position 3 falls back to 0.
        if (position < 0 || position >= rows)
            position = 0;
        lvTasks->setCurrentItem(lvTasks->topLevelItem(position));
        lvTasks->topLevelItem(position)->setSelected(true);
    }
    ShowTaskDetails(lvTasks->currentItem());
    return rows;
}

// Fills the group from the task behind Item. The trigger list is emptied first, so without a valid
// task it stays empty, and a repeated call for the same task drops the trigger row chosen there.
void TSelectSchedTaskDialog::ShowTaskDetails(const QTreeWidgetItem *Item)
{
    lbTriggers->clear();
    sched::TWinTaskFolder *folder = m_scheduler ? m_scheduler->TaskFolder() : nullptr;
    const int index = Item ? Item->data(colName, IndexRole).toInt() : -1;
    if (!folder || index < 0 || index >= folder->TaskCount())
        return;
    sched::TWinRegisteredTask *task = folder->GetTask(index);
    sched::TWinTask *definition = task->Definition();
    gbDetails->setTitle(QStringLiteral("Properties of task: ") + task->TaskName());
    setEditText(edUserAccount, definition->GetUserId());
    setEditText(edComment, definition->GetDescription());
    setEditText(edStatus, definition->DateAsString());
    setEditText(edCreator, definition->GetAuthor());
    // The fields show a single action of the task, the one the definition reports as selected; the
    // index is checked before use.
    const int action = definition->SelectedAction();
    if (action >= 0 && action < definition->ActionCount()) {
        setEditText(edApplication, definition->GetAction(action)->GetPath());
        setEditText(edParameters, definition->GetAction(action)->GetArguments());
        setEditText(edWorkDir, definition->GetAction(action)->GetWorkingDirectory());
    }
    showEnabledState(task->Status());
    updateRunButton(task->Status());
    // Triggers are listed in definition order, so the row number is the trigger index that Execute
    // returns. The number shown starts at 1.
    for (int i = 0; i < definition->TriggerCount(); ++i)
        lbTriggers->addItem(QString::number(i + 1) + QStringLiteral(": ") + definition->GetTrigger(i)->TriggerString());
}

// Only a ready or a disabled task can be switched. In other states, such as running, the box shows
// "Yes" but is locked.
void TSelectSchedTaskDialog::showEnabledState(sched::TWinTaskStatus AStatus)
{
    tsStatus->setEnabled(AStatus == sched::tsReady || AStatus == sched::tsDisabled);
    tsStatus->setChecked(AStatus != sched::tsDisabled);
    tsStatus->setText(tsStatus->isChecked() ? QStringLiteral("Yes") : QStringLiteral("No"));
}

// One button serves both purposes: its image and hint turn to stopping while the task runs, and
// RunSelected makes the same distinction when clicked.
void TSelectSchedTaskDialog::updateRunButton(sched::TWinTaskStatus AStatus)
{
    btbRun->setEnabled(AStatus != sched::tsDisabled);
    const bool running = AStatus == sched::tsRunning;
    btbRun->SetImageIndex(running ? 1 : 3);
    btbRun->setToolTip(running ? QStringLiteral("Stop task") : QStringLiteral("Run task"));
}

void TSelectSchedTaskDialog::UpdateStates()
{
    sched::TWinTaskFolder *folder = m_scheduler->TaskFolder();
    for (int i = 0; i < folder->TaskCount() && i < m_lastStatus.size(); ++i)
        if (folder->GetTask(i)->Status() != m_lastStatus.at(i)) {
            // Replaces m_lastStatus as well, so the loop ends at the first difference; one rebuild
            // covers all other changes.
            LoadTaskList(false);
            return;
        }
}

void TSelectSchedTaskDialog::SortByColumn(int Column)
{
    // Must see the old m_sortColumn to tell a second click from a new column. From the name
    // ascending, a click on column 2 gives descending, another one ascending, and a click on
    // column 0 ascending again.
    m_descending = NextSortDescending(Column, m_sortColumn, m_descending);
    m_sortColumn = Column;
    const Qt::SortOrder order = m_descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    lvTasks->header()->setSortIndicator(Column, order);
    lvTasks->sortItems(Column, order);
}

// Stops a running task or starts a ready one after a confirmation; in any other state it only
// relists. The state is asked from the task now, as it may have changed since the button was last
// updated.
void TSelectSchedTaskDialog::RunSelected()
{
    sched::TWinRegisteredTask *task = selectedTaskObject();
    if (!task)
        return;
    if (task->Status() == sched::tsRunning) {
        if (ConfirmDialog(QStringLiteral("Stop selected task?"))) {
            try {
                task->Stop();
            } catch (...) {
                // A failed stop is not reported: the list shows the state.
            }
        }
    } else if (task->Status() == sched::tsReady && ConfirmDialog(QStringLiteral("Run selected task?"))) {
        try {
            task->Run();
        } catch (...) {
            ErrorDialog(QStringLiteral("Could not start task: ") + task->TaskName());
        }
    }
    LoadTaskList(false);
    // Looked up again because the rebuilt list may have another task selected.
    if ((task = selectedTaskObject()))
        updateRunButton(task->Status());
    // Handles pending events, so the rebuilt list can be painted before the handler returns.
    QCoreApplication::processEvents();
}

// Deletes by name and reads the folder again, since the indices of the remaining tasks may shift.
// A failed deletion leaves list and m_changed as they were.
void TSelectSchedTaskDialog::DeleteSelected()
{
    sched::TWinRegisteredTask *task = selectedTaskObject();
    if (!task || !ConfirmDialog(QStringLiteral("Delete selected task?")))
        return;
    sched::TWinTaskFolder *folder = m_scheduler->TaskFolder();
    if (!folder->DeleteTask(task->TaskName())) {
        ErrorDialog(folder->ErrorMessage());
        return;
    }
    // Stays set until the next Prepare, so Execute returns mrYes even if the user then edits or
    // closes.
    m_changed = true;
    // With no rows left the dialog ends by itself. This goes straight to the base class; Execute
    // stops the timer afterwards.
    if (LoadTaskList(true) == 0)
        TModalDialog::done(ModalResultNumber(mrYes));
}

void TSelectSchedTaskDialog::SetSelectedEnabled(bool On)
{
    sched::TWinRegisteredTask *task = selectedTaskObject();
    if (!task)
        return;
    try {
        task->SetEnabled(On);
    } catch (...) {
        ErrorDialog(QStringLiteral("Could not change the task: ") + task->TaskName());
    }
    // Also runs after a failure, so that the box returns to the task's real state.
    LoadTaskList(false);
}

// Sizes the time columns by the current time as displayed and gives the name column the rest. At
// scale 1 with a 600 wide viewport and w = 130: 600 - 260 - 140 = 200 for the name, 110 for the
// status and 145 for each time. The name never gets less than 120.
void TSelectSchedTaskDialog::resizeEvent(QResizeEvent *event)
{
    TModalDialog::resizeEvent(event);
    const int w = lvTasks->fontMetrics().horizontalAdvance(DateTimeToDisplayStr(NowDateTime()));
    QHeaderView *header = lvTasks->header();
    header->resizeSection(colStatus, ScaleByFormDpi(110, this));
    header->resizeSection(colLastRun, w + ScaleByFormDpi(15, this));
    header->resizeSection(colNextRun, w + ScaleByFormDpi(15, this));
    header->resizeSection(colName, qMax(ScaleByFormDpi(120, this), lvTasks->viewport()->width() - 2 * w
                                                                          - ScaleByFormDpi(30 + 110, this)));
    // The fields have their new widths once the layout ran.
    QTimer::singleShot(0, this, [this] { ShowTaskDetails(lvTasks->currentItem()); });
}

// Answering yes keeps the dialog open with the timer still running. Answering no closes it with
// mrOk, which SelectionResult turns into mrYes because nothing is selected.
void TSelectSchedTaskDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk && SelectedTask() < 0 && ConfirmDialog(QStringLiteral("No task selected - rectify?")))
        return;
    tmUpdate->stop();
    TModalDialog::done(r);
}

int TSelectSchedTaskDialog::Prepare(const QString &ATitle, sched::TWinTaskScheduler *ATaskSchedule, const QString &AFilter)
{
    setWindowTitle(QStringLiteral("Select Scheduled Task") + QStringLiteral(" (") + ATitle + u')');
    m_scheduler = ATaskSchedule;
    m_filter = AFilter;
    m_changed = false;
    return m_scheduler ? LoadTaskList(true) : 0;
}

TModalResult TSelectSchedTaskDialog::Execute(const QString &ATitle, sched::TWinTaskScheduler *ATaskSchedule,
                                             const QString &AFilter, int &ATaskIndex, int &ATrgIndex)
{
    // Returns before anything is shown; both index parameters keep the caller's values.
    if (Prepare(ATitle, ATaskSchedule, AFilter) == 0)
        return mrNo;
    lvTasks->setFocus();
    tmUpdate->start();
    const TModalResult result = execModal();
    tmUpdate->stop();
    ATaskIndex = SelectedTask();
    // -1 means a task without triggers. If no trigger row was chosen, currentRow() is -1 and the
    // first trigger, 0, is taken. For other results ATrgIndex is left alone.
    if (result == mrOk)
        ATrgIndex = lbTriggers->count() == 0 ? -1 : qMax(0, lbTriggers->currentRow());
    return SelectionResult(result, ATaskIndex >= 0, m_changed);
}

TModalResult ShowSelectSchedTaskDialog(const QString &ATitle, sched::TWinTaskScheduler *ATaskSchedule, const QString &AFilter,
                                       int &ATaskIndex, int &ATrgIndex)
{
    TSelectSchedTaskDialog dialog;
    return dialog.Execute(ATitle, ATaskSchedule, AFilter, ATaskIndex, ATrgIndex);
}

} // namespace kv

#include "moc_SelSchedTaskDlg.cpp"
