/*
 * Lists the scheduled tasks that pass the program's filter, shows the selected task with one of
 * its triggers, and leaves creating, editing and importing to the wizard. m_rows is the model:
 * fillRows copies it into the tree in the same order and stores each task's folder index in its
 * item. Handlers pass on that folder index, not the row number, because sorting and filtering move
 * rows. After a change RefreshScheduledTasks lists the tasks again, selects one and shows its
 * details. Between Enter and Leave a timer updates the run times in place.
 */
#include "mainwindow/forms/SchedulerPage.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"

#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

constexpr ResString rsHeading{"Scheduled tasks that use Kelvane"};
constexpr ResString rsName{"Name"};
constexpr ResString rsLastRunTime{"Last run time"};
constexpr ResString rsNextRunTime{"Next run time"};
constexpr ResString rsBackupTask{"Backup task"};
constexpr ResString rsCreated{"Created:"};
constexpr ResString rsUserAccount{"User account:"};
constexpr ResString rsStatus{"Status:"};
constexpr ResString rsCreateSched{"New backup as scheduled task"};
constexpr ResString rsEditSched{"Edit scheduled task"};
constexpr ResString rsRunNow{"Run selected task immediately"};
constexpr ResString rsEditBackupTask{"Edit backup task"};
constexpr ResString rsDelSched{"Delete scheduled task"};
constexpr ResString rsSchedExport{"Export"};
constexpr ResString rsSchedImport{"Import"};
constexpr ResString rsPrevious{"Previous schedule"};
constexpr ResString rsNext{"Next schedule"};
constexpr ResString rsAddTrigger{"Add new schedule"};
constexpr ResString rsDelTrigger{"Delete schedule"};
constexpr ResString rsMenuNew{"New backup as scheduled task ..."};
constexpr ResString rsMenuEdit{"Edit scheduled task ..."};
constexpr ResString rsMenuDelete{"Delete scheduled task ..."};
constexpr ResString rsMenuLog{"Show backup log ..."};
constexpr ResString rsUpdateView{"Update view"};
constexpr ResString rsCancel{"Cancel"};
constexpr ResString rsDeleteTask{"Delete selected task?"};
constexpr ResString rsDeleteTrigger{"Delete selected schedule?"};
constexpr ResString rsCouldNotStart{"Could not start task: "};
constexpr ResString rsExportTitle{"Export Scheduled Task to file"};
constexpr ResString rsImportTitle{"Import Scheduled Task from file"};
constexpr ResString rsXmlFilter{"XML files (*.xml);;all (*)"};
constexpr ResString rsOpenTasks{"Open backup tasks"};
constexpr ResString rsBackupFilter{"Backup tasks (*.buj);;all (*)"};

// The wizard answers 4 (retry) after a logon error: the call is repeated with the retry flag.
template <class Call>
TModalResult repeatWhileRetry(Call ACall)
{
    // The first call passes false and the repeats pass true. ACall has to capture its output
    // variables by reference, so that they hold what the last call left in them.
    TModalResult result = ACall(false);
    while (result == mrRetry)
        result = ACall(true);
    return result;
}

// In screen coordinates, so a question or an error message opens just below the control it belongs
// to.
QPoint schedLowerLeft(const QWidget *AWidget)
{
    return AWidget->mapToGlobal(AWidget->rect().bottomLeft());
}

// Hands back the same pointer with its own type, so a control can be created, named and stored in
// one expression.
template <class T>
T *schedNamed(T *AWidget, const char *AName)
{
    AWidget->setObjectName(QLatin1String(AName));
    return AWidget;
}

QPushButton *schedButton(const ResString &AText, const char *AName, QWidget *AParent)
{
    return schedNamed(new QPushButton(AText.text(), AParent), AName);
}

QLineEdit *readOnlyEdit(const char *AName, QWidget *AParent)
{
    auto *edit = schedNamed(new QLineEdit(AParent), AName);
    edit->setReadOnly(true);
    return edit;
}

} // namespace

// The filter is made from m_services, since AServices has already been moved from; m_services must
// therefore stay declared before m_filter. clearTriggerView comes last because it needs the
// controls, and with the tree still empty it also blanks the details and disables the actions.
TSchedulerPage::TSchedulerPage(TSchedulerPageServices AServices, QWidget *AParent)
    : QWidget(AParent), m_services(std::move(AServices)), m_filter(ProgramTaskFilter(m_services.ProgramFile))
{
    setObjectName(QStringLiteral("tsScheduler"));
    buildControls();
    connectControls();
    clearTriggerView();
}

TSchedulerPage::~TSchedulerPage() = default;

void TSchedulerPage::buildControls()
{
    laHeading = schedNamed(new QLabel(rsHeading.text(), this), "laHeading");
    QFont bold = laHeading->font();
    bold.setBold(true);
    laHeading->setFont(bold);
    lvTasks = schedNamed(new QTreeWidget(this), "lvTasks");
    lvTasks->setColumnCount(3);
    lvTasks->setHeaderLabels({rsName.text(), rsLastRunTime.text(), rsNextRunTime.text()});
    lvTasks->setRootIsDecorated(false);
    lvTasks->setUniformRowHeights(true);
    lvTasks->setAlternatingRowColors(false);
    // The header just reports clicks and draws the arrow. The tree's own sorting stays off:
    // lvTasksColumnClick sorts m_rows and fills the tree again, which keeps row i and item i
    // together.
    lvTasks->header()->setSectionsClickable(true);
    lvTasks->header()->setSortIndicatorShown(true);
    lvTasks->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvTasks->setContextMenuPolicy(Qt::CustomContextMenu);

    laBuTask = schedNamed(new QLabel(rsBackupTask.text() + u':', this), "laBuTask");
    edBuTask = readOnlyEdit("edBuTask", this);
    edCreated = readOnlyEdit("edCreated", this);
    edUserAccount = readOnlyEdit("edUserAccount", this);
    edStatus = readOnlyEdit("edStatus", this);
    btnCreateSched = schedButton(rsCreateSched, "btnCreateSched", this);
    btnEditSched = schedButton(rsEditSched, "btnEditSched", this);
    btbRunWinSched = schedButton(rsRunNow, "btbRunWinSched", this);
    btbRunWinSched->setToolTip(rsRunNow.text());
    bbEditSchedTask = schedButton(rsEditBackupTask, "bbEditSchedTask", this);
    bbEditSchedTask->setToolTip(rsEditBackupTask.text());
    btnDelSched = schedButton(rsDelSched, "btnDelSched", this);
    btnExpSched = schedButton(rsSchedExport, "btnExpSched", this);
    btnImpSched = schedButton(rsSchedImport, "btnImpSched", this);
    laTrigger = schedNamed(new QLabel(this), "laTrigger");
    paTrgNr = schedNamed(new QLabel(this), "paTrgNr");
    laTriggerProp = schedNamed(new QLabel(this), "laTriggerProp");
    laTriggerProp->setWordWrap(true);
    // Room for three lines is kept, so the buttons below don't move when a short trigger text
    // replaces a longer one.
    laTriggerProp->setMinimumHeight(laTriggerProp->fontMetrics().height() * 3);
    laTriggerProp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    btnPrevTrigger = schedButton(rsPrevious, "btnPrevTrigger", this);
    btnNextTrigger = schedButton(rsNext, "btnNextTrigger", this);
    btnAddTrigger = schedButton(rsAddTrigger, "btnAddTrigger", this);
    btnDelTrigger = schedButton(rsDelTrigger, "btnDelTrigger", this);

    auto *details = new QGridLayout;
    details->addWidget(laBuTask, 0, 0);
    details->addWidget(edBuTask, 0, 1);
    details->addWidget(bbEditSchedTask, 0, 2);
    const QPair<const ResString *, QLineEdit *> fields[] = {
        {&rsCreated, edCreated}, {&rsUserAccount, edUserAccount}, {&rsStatus, edStatus}};
    int row = 1;
    // The label and its field share a row, as the row number goes up only after the field is
    // placed. The field spans two columns, reaching below the edit button of the first row.
    for (const auto &[text, edit] : fields) {
        details->addWidget(new QLabel(text->text(), this), row, 0);
        details->addWidget(edit, row++, 1, 1, 2);
    }
    auto *taskButtons = new QGridLayout;
    QPushButton *const buttons[] = {btnCreateSched, btnEditSched, btbRunWinSched, btnDelSched, btnExpSched, btnImpSched};
    // Fills the grid row by row: btnDelSched at index 3 goes to row 1, column 1.
    for (int i = 0; i < 6; ++i)
        taskButtons->addWidget(buttons[i], i / 2, i % 2);
    auto *triggerButtons = new QGridLayout;
    triggerButtons->addWidget(btnPrevTrigger, 0, 0);
    triggerButtons->addWidget(btnNextTrigger, 0, 1);
    triggerButtons->addWidget(btnAddTrigger, 1, 0);
    triggerButtons->addWidget(btnDelTrigger, 1, 1);

    auto *right = new QVBoxLayout;
    right->addLayout(details);
    right->addLayout(taskButtons);
    right->addSpacing(8);
    right->addWidget(laTrigger);
    right->addWidget(paTrgNr);
    right->addWidget(laTriggerProp);
    right->addLayout(triggerButtons);
    right->addStretch(1);

    auto *body = new QHBoxLayout;
    body->addWidget(lvTasks, 1);
    body->addLayout(right, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(laHeading);
    layout->addLayout(body, 1);

    pmScheduler = schedNamed(new QMenu(this), "pmScheduler");
    // The names are keys: connectControls and the code that enables menu items look the actions up
    // by them, so a name changed here must be changed there too.
    const QPair<const ResString *, const char *> items[] = {
        {&rsMenuNew, "pmiNewSched"},   {&rsMenuEdit, "pmiEditSched"}, {&rsMenuDelete, "pmiDelSched"},
        {&rsMenuLog, "pmiShowBackupLog"}, {&rsRunNow, "pmiRunSched"}, {&rsUpdateView, "pmiUpdateView"},
        {&rsCancel, "pmiCancel"}};
    for (const auto &[text, name] : items) {
        if (qstrcmp(name, "pmiShowBackupLog") == 0 || qstrcmp(name, "pmiUpdateView") == 0
            || qstrcmp(name, "pmiCancel") == 0)
            pmScheduler->addSeparator();
        pmScheduler->addAction(text->text())->setObjectName(QLatin1String(name));
    }
    tmTaskScheduler = schedNamed(new QTimer(this), "tmTaskScheduler");
    // Only the interval is set here; Enter starts the timer.
    tmTaskScheduler->setInterval(1000);
}

void TSchedulerPage::connectControls()
{
    connect(lvTasks, &QTreeWidget::itemSelectionChanged, this, &TSchedulerPage::selectedRowChanged);
    connect(lvTasks, &QTreeWidget::itemDoubleClicked, this, [this] { EditScheduledTask(m_trigger.Current); });
    connect(lvTasks->header(), &QHeaderView::sectionClicked, this, &TSchedulerPage::lvTasksColumnClick);
    // The menu is brought up to date just before it opens, because its log item depends on where
    // the caret stands in edBuTask at that moment.
    connect(lvTasks, &QWidget::customContextMenuRequested, this, [this](const QPoint &APos) {
        popupShown();
        pmScheduler->popup(lvTasks->viewport()->mapToGlobal(APos));
    });
    connect(btnCreateSched, &QPushButton::clicked, this, &TSchedulerPage::btnCreateSchedClick);
    connect(btnEditSched, &QPushButton::clicked, this, [this] { EditScheduledTask(m_trigger.Current); });
    connect(btbRunWinSched, &QPushButton::clicked, this, &TSchedulerPage::btbRunWinSchedClick);
    connect(bbEditSchedTask, &QPushButton::clicked, this, &TSchedulerPage::bbEditSchedTaskClick);
    connect(btnDelSched, &QPushButton::clicked, this, &TSchedulerPage::btnDelSchedClick);
    connect(btnExpSched, &QPushButton::clicked, this, &TSchedulerPage::btnExpSchedClick);
    connect(btnImpSched, &QPushButton::clicked, this, &TSchedulerPage::btnImpSchedClick);
    connect(btnPrevTrigger, &QPushButton::clicked, this, &TSchedulerPage::btnPrevTriggerClick);
    connect(btnNextTrigger, &QPushButton::clicked, this, &TSchedulerPage::btnNextTriggerClick);
    // The index -1 stands for no existing trigger, whereas the edit button passes the index of the
    // trigger shown.
    connect(btnAddTrigger, &QPushButton::clicked, this, [this] { EditScheduledTask(-1); });
    connect(btnDelTrigger, &QPushButton::clicked, this, &TSchedulerPage::btnDelTriggerClick);
    // Finds the actions by the names given in buildControls, which therefore has to run first; an
    // unknown name would give a null pointer to connect.
    auto action = [this](const char *AName) { return pmScheduler->findChild<QAction *>(QLatin1String(AName)); };
    connect(action("pmiNewSched"), &QAction::triggered, this, &TSchedulerPage::btnCreateSchedClick);
    connect(action("pmiEditSched"), &QAction::triggered, this, [this] { EditScheduledTask(m_trigger.Current); });
    connect(action("pmiDelSched"), &QAction::triggered, this, &TSchedulerPage::btnDelSchedClick);
    connect(action("pmiShowBackupLog"), &QAction::triggered, this, &TSchedulerPage::pmiShowBackupLogClick);
    connect(action("pmiRunSched"), &QAction::triggered, this, &TSchedulerPage::btbRunWinSchedClick);
    connect(action("pmiUpdateView"), &QAction::triggered, this, [this] { RefreshScheduledTasks(selectedTaskIndex(), 0); });
    connect(tmTaskScheduler, &QTimer::timeout, this, &TSchedulerPage::UpdateTaskRunTimes);
}

void TSchedulerPage::Enter()
{
    // The timer is started separately below, because the refresh restarts it only if it was
    // already running.
    RefreshScheduledTasks(selectedTaskIndex(), 0);
    tmTaskScheduler->start();
}

void TSchedulerPage::Leave()
{
    tmTaskScheduler->stop();
}

// Gives -1 without a scheduler, otherwise the number of rows, which is 0 when no task passes the
// filter. It leaves the tree without a selection; RefreshScheduledTasks sets one.
int TSchedulerPage::ListScheduledTasks()
{
    if (!IsAvailable()) {
        m_rows.clear();
        fillRows();
        return -1;
    }
    m_rows = kv::ListScheduledTasks(m_services.Scheduler, m_filter);
    // The low four bits of m_sortState name the column and SchedSortDescending is a separate flag.
    // For names in ascending order the rows keep the order in which the listing returned them;
    // otherwise the chosen sorting is applied again.
    if ((m_sortState & 0x0F) != scName || (m_sortState & SchedSortDescending))
        SortRows(m_rows, m_sortState);
    fillRows();
    return int(m_rows.size());
}

void TSchedulerPage::fillRows()
{
    // Emptying the tree would otherwise report a changed selection and run selectedRowChanged in
    // the middle of the refill. Callers that want a selection have to restore it afterwards.
    const QSignalBlocker block(lvTasks);
    lvTasks->setUpdatesEnabled(false);
    lvTasks->clear();
    const QIcon ok = style()->standardIcon(QStyle::SP_DialogApplyButton);
    const QIcon failed = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    QList<QTreeWidgetItem *> items;
    items.reserve(m_rows.size());
    for (const TSchedRow &row : m_rows) {
        auto *item = new QTreeWidgetItem({row.Name, row.LastRun, row.NextRun});
        // The folder index travels with the item, so the task can still be found after the rows
        // were sorted or filtered.
        item->setData(0, Qt::UserRole, row.TaskIndex);
        const bool error = LastResultFailed(row.LastResult);
        item->setIcon(0, error ? failed : ok);
        // The failed run's meaning shows when the mouse rests on the row's name.
        item->setToolTip(0, error ? BalloonText(row.LastResult) : QString());
        items.append(item);
    }
    lvTasks->addTopLevelItems(items);
    lvTasks->setUpdatesEnabled(true);
}

void TSchedulerPage::UpdateTaskRunTimes()
{
    // Each read asks the backend once per task (systemctl, crontab): the one-second tick reads
    // every few seconds; the page's own changes read at once through RefreshScheduledTasks.
    constexpr int TicksPerRead = 5;
    // The first four calls just count and the fifth reads. RefreshScheduledTasks also sets the
    // counter to 0, so the next read comes a full five ticks after a refresh.
    if (++m_ticksSinceRead < TicksPerRead)
        return;
    m_ticksSinceRead = 0;
    if (!IsAvailable() || m_rows.isEmpty())
        return;
    kv::UpdateTaskRunTimes(m_services.Scheduler, m_rows);
    // Row i and item i belong together because fillRows adds the items in the order of m_rows.
    // Changing the texts in place keeps the selection and the scroll position; the rows are not
    // sorted again, even when a run time is the sort column.
    for (int i = 0; i < m_rows.size() && i < lvTasks->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = lvTasks->topLevelItem(i);
        const TSchedRow &row = m_rows.at(i);
        item->setText(1, row.LastRun);
        item->setText(2, row.NextRun);
        const bool error = LastResultFailed(row.LastResult);
        item->setIcon(0, style()->standardIcon(error ? QStyle::SP_MessageBoxCritical : QStyle::SP_DialogApplyButton));
        item->setToolTip(0, error ? BalloonText(row.LastResult) : QString());
    }
}

// Turns a folder index into a row number: if the rows hold the folder indexes 4, 0 and 7, then 7
// gives row 2. The result is -1 for a task that is not listed.
int TSchedulerPage::IndexOfScheduledTask(int ATaskIndex) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).TaskIndex == ATaskIndex)
            return i;
    return -1;
}

int TSchedulerPage::selectedTaskIndex() const
{
    const QTreeWidgetItem *item = lvTasks->currentItem();
    // A tree can have a current item that is not selected, so both are checked; -1 means that no
    // task is selected.
    return item && item->isSelected() ? item->data(0, Qt::UserRole).toInt() : -1;
}

void TSchedulerPage::RefreshScheduledTasks(int ATaskIndex, int ATrgIndex)
{
    laTrigger->clear();
    // Covers both -1, no scheduler, and 0, no matching task. The timer is left as it was.
    if (ListScheduledTasks() <= 0) {
        clearTriggerView();
        enableSelectedTaskActions(false);
        return;
    }
    // The timer rests while rows and selection are being replaced. It is started again only if it
    // was running, so a refresh never starts it for a page that was not entered.
    const bool running = tmTaskScheduler->isActive();
    tmTaskScheduler->stop();
    m_ticksSinceRead = 0;
    // A task that is not given or not listed, for example after a deletion, falls back to the
    // first row; there is at least one row at this point.
    int row = ATaskIndex < 0 ? -1 : IndexOfScheduledTask(ATaskIndex);
    if (row < 0)
        row = 0;
    {
        // With signals on, the new selection would run selectedRowChanged and show trigger 0. The
        // call after this block shows ATrgIndex instead.
        const QSignalBlocker block(lvTasks);
        lvTasks->setCurrentItem(lvTasks->topLevelItem(row));
        lvTasks->topLevelItem(row)->setSelected(true);
    }
    showScheduledTask(m_rows.at(row).TaskIndex, ATrgIndex);
    if (running)
        tmTaskScheduler->start();
}

void TSchedulerPage::selectedRowChanged()
{
    const int index = selectedTaskIndex();
    // With the selection gone the details stay readable; just running and exporting are switched
    // off.
    if (index < 0) {
        enableSelectedTaskActions(false);
        return;
    }
    showScheduledTask(index, 0);
}

// The row of ATaskIndex must already be selected, because showTrigger reads the task from the
// selection and not from this argument.
void TSchedulerPage::showScheduledTask(int ATaskIndex, int ATrgIndex)
{
    sched::TWinTaskFolder *folder = m_services.Scheduler->TaskFolder();
    if (ATaskIndex < 0 || ATaskIndex >= folder->TaskCount())
        return;
    sched::TWinRegisteredTask *task = folder->GetTask(ATaskIndex);
    const TSchedTaskView view = DescribeScheduledTask(*task, m_filter, m_services.TaskDir);
    laTrigger->setText(TriggerCountText(view.MaxTrigger, task->TaskName()));
    edBuTask->setText(view.TaskFiles);
    laBuTask->setText(view.TaskLabel);
    bbEditSchedTask->setEnabled(!view.TaskFiles.isEmpty());
    edCreated->setText(view.Created);
    edUserAccount->setText(view.UserAccount);
    edStatus->setText(view.Status);
    // Has to come before m_trigger is set, because it resets it. The fields filled above keep
    // their text, since clearTriggerView empties them only when the tree has no items.
    clearTriggerView();
    m_trigger = ShowTrigger(*task->Definition(), ATrgIndex);
    showTrigger(m_trigger.Current);
    enableSelectedTaskActions(true);
}

void TSchedulerPage::showTrigger(int AIndex)
{
    const int index = selectedTaskIndex();
    if (index < 0)
        return;
    // The task is fetched again on each call and no pointer to it is kept, because a refresh of
    // the scheduler replaces the task objects.
    m_trigger = ShowTrigger(*m_services.Scheduler->TaskFolder()->GetTask(index)->Definition(), AIndex);
    btnPrevTrigger->setEnabled(m_trigger.Previous);
    btnNextTrigger->setEnabled(m_trigger.Next);
    btnDelTrigger->setEnabled(m_trigger.Delete);
    paTrgNr->setText(m_trigger.Number);
    laTriggerProp->setText(m_trigger.Text);
}

// Editing and deleting are not switched here: their handlers also accept an empty selection and
// then pass 0 to the wizard as the task number.
void TSchedulerPage::enableSelectedTaskActions(bool AOn)
{
    // "Run selected task immediately" with nothing selected would do nothing at all.
    btnExpSched->setEnabled(AOn);
    btbRunWinSched->setEnabled(AOn);
    if (auto *run = pmScheduler->findChild<QAction *>(QStringLiteral("pmiRunSched")))
        run->setEnabled(AOn);
}

void TSchedulerPage::clearTriggerView()
{
    m_trigger = TTriggerView();
    paTrgNr->clear();
    laTriggerProp->clear();
    btnPrevTrigger->setEnabled(false);
    btnNextTrigger->setEnabled(false);
    btnDelTrigger->setEnabled(false);
    // The task details are emptied only when no task is listed; with rows present, just the
    // trigger part is reset.
    if (lvTasks->topLevelItemCount() == 0) {
        edBuTask->clear();
        edCreated->clear();
        edUserAccount->clear();
        edStatus->clear();
        bbEditSchedTask->setEnabled(false);
        enableSelectedTaskActions(false);
    }
}

void TSchedulerPage::lvTasksColumnClick(int AColumn)
{
    m_sortState = NextSortState(m_sortState, AColumn);
    // Read before fillRows empties the tree. The folder index then finds the same task at its new
    // row; with nothing selected, no row is selected afterwards either.
    const int selected = selectedTaskIndex();
    SortRows(m_rows, m_sortState);
    fillRows();
    lvTasks->header()->setSortIndicator(AColumn, (m_sortState & SchedSortDescending) ? Qt::DescendingOrder
                                                                                     : Qt::AscendingOrder);
    const int row = IndexOfScheduledTask(selected);
    if (row >= 0) {
        // The same task stays selected, so its details and the trigger shown need no update and
        // the signal is held back.
        const QSignalBlocker block(lvTasks);
        lvTasks->setCurrentItem(lvTasks->topLevelItem(row));
    }
}

// Returns false without a wizard and after a cancel. The list is refreshed in both outcomes of the
// dialog; if the wizard leaves taskNr at -1, the first row gets selected.
bool TSchedulerPage::NewScheduledTask(const QString &ATaskName)
{
    if (!m_services.Wizard)
        return false;
    int taskNr = -1, trgNr = 0;
    const TModalResult result = repeatWhileRetry([&](bool ARetry) {
        return m_services.Wizard->Execute(-1, 0, sched::paBackup, m_services.TaskDir, ATaskName, QString(), taskNr, trgNr, ARetry);
    });
    RefreshScheduledTasks(taskNr, 0);
    return result != mrCancel;
}

void TSchedulerPage::EditScheduledTask(int ATrgIndex)
{
    if (!m_services.Wizard)
        return;
    // No tick should read the tasks while the wizard is changing them.
    tmTaskScheduler->stop();
    const int selected = selectedTaskIndex();
    // Preset with the present selection, so the refresh returns to the same task and trigger if
    // the wizard sets no others.
    int taskNr = selected, trgNr = ATrgIndex;
    const QString current = m_services.CurrentTask ? m_services.CurrentTask() : QString();
    (void)repeatWhileRetry([&](bool ARetry) {
        // The wizard's task number is the folder index plus 1: index 2 is passed as 3, and no
        // selection, -1, as 0. The trigger index is passed unchanged. Other callers use -1 for a
        // new task and -2 for an import.
        return m_services.Wizard->Execute(selected + 1, ATrgIndex, sched::paBackup, m_services.TaskDir, current, QString(),
                                          taskNr, trgNr, ARetry);
    });
    RefreshScheduledTasks(taskNr, trgNr);
    // The refresh found the timer stopped and left it so. It is started here only while the page
    // is visible, as the page may have been hidden in the meantime.
    if (isVisible())
        tmTaskScheduler->start();
}

void TSchedulerPage::btnCreateSchedClick()
{
    const QString current = m_services.CurrentTask ? m_services.CurrentTask() : QString();
    QStringList files;
    if (m_services.ChooseTaskFiles)
        files = m_services.ChooseTaskFiles(rsOpenTasks.text(), m_services.TaskDir, current);
    else
        files = QFileDialog::getOpenFileNames(this, rsOpenTasks.text(), MakeAbsolutePath(m_services.TaskDir, current),
                                              rsBackupFilter.text());
    if (files.isEmpty())
        return;
    // The files become one comma-separated list, so a name with a comma or a space has to be
    // quoted. With both files in the task folder, Daily.buj and My docs.buj give Daily.buj,"My
    // docs.buj".
    for (QString &file : files)
        file = QuoteIfContains(GetRelativePath(m_services.TaskDir, file), QStringLiteral(" ,"));
    (void)NewScheduledTask(files.join(u','));
}

void TSchedulerPage::btnDelSchedClick()
{
    const int selected = selectedTaskIndex();
    // Without a selection there is nothing to delete here, so the wizard opens with task number 0
    // and the window's current task, quoted like an entry of a list.
    if (selected < 0) {
        if (!m_services.Wizard)
            return;
        const QString current = m_services.CurrentTask ? m_services.CurrentTask() : QString();
        int taskNr = -1, trgNr = 0;
        (void)repeatWhileRetry([&](bool ARetry) {
            return m_services.Wizard->Execute(0, 0, sched::paBackup, m_services.TaskDir,
                                              QuoteIfContains(current, QStringLiteral(" ,")), QString(), taskNr, trgNr,
                                              ARetry);
        });
    } else {
        // The question names what goes; a "No" leaves the page as it is, schedule shown and all.
        sched::TWinTaskFolder *folder = m_services.Scheduler->TaskFolder();
        // Copied into a string of its own before the deletion, which works by name and after which
        // the task object must not be used.
        const QString name = folder->GetTask(selected)->TaskName();
        if (!ConfirmDialogAt(schedLowerLeft(btnDelSched), rsDeleteTask.text() + QStringLiteral("\r\n") + name))
            return;
        if (!folder->DeleteTask(name))
            ErrorDialogAt(schedLowerLeft(btnDelSched), folder->ErrorMessage());
    }
    // Also runs after a failed deletion, so the list shows what the scheduler really holds. With
    // -1 the first row is selected.
    RefreshScheduledTasks(-1, 0);
}

void TSchedulerPage::btbRunWinSchedClick()
{
    const int selected = selectedTaskIndex();
    if (selected < 0)
        return;
    sched::TWinRegisteredTask *task = m_services.Scheduler->TaskFolder()->GetTask(selected);
    // Run reports a failed start by an exception. It is caught here and shown at the mouse
    // pointer, because both the button and the menu item lead to this method.
    try {
        task->Run();
    } catch (const sched::EOleSysError &) {
        ErrorDialogAt(QCursor::pos(), rsCouldNotStart.text() + task->TaskName());
    }
    UpdateTaskRunTimes();
}

// A scheduled task can name several backup tasks. The caret in the read-only field chooses the one
// that the edit button and the log item work on.
QString TSchedulerPage::taskEntryAtCaret() const
{
    return TaskEntryAtCaret(edBuTask->text(), edBuTask->cursorPosition());
}

void TSchedulerPage::bbEditSchedTaskClick()
{
    const QString entry = taskEntryAtCaret();
    if (entry.isEmpty() || !m_services.EditTask)
        return;
    QString file = ExpandRelativePath(m_services.TaskDir, entry);
    // Only a name without an extension gets one: Daily becomes Daily.buj, while a name with
    // another extension is handed on as it is.
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".buj");
    m_services.EditTask(file);
}

void TSchedulerPage::popupShown()
{
    const QString suffix = QFileInfo(taskEntryAtCaret()).suffix();
    // The log item is offered for an entry without an extension or with buj in upper or lower
    // case: Daily and Daily.BUJ enable it, job.txt does not.
    pmScheduler->findChild<QAction *>(QStringLiteral("pmiShowBackupLog"))
        ->setEnabled(!edBuTask->text().isEmpty() && (suffix.isEmpty() || suffix.compare(u"buj", Qt::CaseInsensitive) == 0));
}

void TSchedulerPage::pmiShowBackupLogClick()
{
    const QString entry = taskEntryAtCaret();
    if (entry.isEmpty() || !m_services.ShowLog)
        return;
    // The log's name is derived from the full path of the task file, so a relative entry is
    // expanded first. Whether that log exists is not checked here.
    m_services.ShowLog(GetBackupLogName(AddExt(ExpandRelativePath(m_services.TaskDir, entry), QStringLiteral("buj"), 0)));
}

void TSchedulerPage::btnDelTriggerClick()
{
    const int selected = selectedTaskIndex();
    if (selected < 0 || !m_services.Wizard)
        return;
    // The question names the schedule shown ("Schedule 2: At logon of ..."), the one that goes.
    const QString question = rsDeleteTrigger.text() + QStringLiteral("\r\n") + m_trigger.Number + u' ' + m_trigger.Text;
    if (!ConfirmDialogAt(schedLowerLeft(edBuTask), question))
        return;
    const int trigger = m_trigger.Current;
    // DeleteTrigger takes no retry flag, so repeatWhileRetry is not used and the same call is
    // repeated. As in Execute, the task number is one above the folder index while the trigger
    // index is not shifted.
    TModalResult result = m_services.Wizard->DeleteTrigger(selected + 1, trigger);
    while (result == mrRetry)
        result = m_services.Wizard->DeleteTrigger(selected + 1, trigger);
    // Goes back to the first trigger, since the deleted one's index may now belong to another
    // trigger or to none.
    RefreshScheduledTasks(selected, 0);
}

void TSchedulerPage::btnPrevTriggerClick()
{
    if (selectedTaskIndex() >= 0 && m_trigger.Current > 0)
        showTrigger(m_trigger.Current - 1);
}

void TSchedulerPage::btnNextTriggerClick()
{
    // Max is a count and Current starts at 0: with three triggers the last one is 2, and 2 < 2
    // stops there.
    if (selectedTaskIndex() >= 0 && m_trigger.Current < m_trigger.Max - 1)
        showTrigger(m_trigger.Current + 1);
}

void TSchedulerPage::btnExpSchedClick()
{
    const int selected = selectedTaskIndex();
    if (selected < 0)
        return;
    sched::TWinRegisteredTask *task = m_services.Scheduler->TaskFolder()->GetTask(selected);
    const QString proposed = task->TaskName() + QStringLiteral(".xml");
    // A chooser set in the services takes the place of the file dialog; both give an empty name
    // when nothing was chosen. The proposed name is the task's own name with .xml added.
    const QString file = m_services.ChooseExportFile
                             ? m_services.ChooseExportFile(rsExportTitle.text(), m_services.TaskDir, proposed)
                             : QFileDialog::getSaveFileName(this, rsExportTitle.text(),
                                                            AddPathDelimiter(m_services.TaskDir) + proposed,
                                                            rsXmlFilter.text());
    if (file.isEmpty())
        return;
    QString error;
    // A name typed without an extension gets .xml, so Daily is written as Daily.xml. On failure
    // the text for the message comes back in error.
    if (!ExportTaskXml(QFileInfo(file).suffix().isEmpty() ? file + QStringLiteral(".xml") : file, task->Xml(), error))
        ErrorDialogAt(schedLowerLeft(btnExpSched), error);
}

void TSchedulerPage::btnImpSchedClick()
{
    if (!m_services.Wizard)
        return;
    const QString file = m_services.ChooseImportFile
                             ? m_services.ChooseImportFile(rsImportTitle.text(), m_services.TaskDir)
                             : QFileDialog::getOpenFileName(this, rsImportTitle.text(), m_services.TaskDir,
                                                            rsXmlFilter.text());
    if (file.isEmpty())
        return;
    int taskNr = -1, trgNr = 0;
    (void)repeatWhileRetry([&](bool ARetry) {
        // For an import, marked by -2, the path of the XML file goes where the other calls pass
        // the backup task names.
        return m_services.Wizard->Execute(-2, 0, sched::paBackup, m_services.TaskDir, file, QString(), taskNr, trgNr, ARetry);
    });
    RefreshScheduledTasks(taskNr, 0);
}

int TSchedulerPage::GetSchedIndex(const QString &ATask)
{
    if (!IsAvailable())
        return -1;
    // Refreshing the scheduler replaces the task objects the rows point to.
    m_rows.clear();
    // The tree is emptied together with m_rows, so no item keeps an outdated folder index. The
    // list stays empty until the tasks are listed again, so a caller that leaves the page visible
    // should refresh it afterwards.
    fillRows();
    return kv::GetSchedIndex(m_services.Scheduler, m_filter, ATask, m_services.TaskDir);
}

} // namespace kv

#include "moc_SchedulerPage.cpp"
