/*
 * Shows the list of backup tasks and comment lines beside a panel describing one task, and runs,
 * edits, sorts and removes the entries. The list itself belongs to the program and is reached
 * through m_services.List; m_currentTask names the task that the buttons act on, and m_info holds
 * what was last read from its file. Handlers that change the list call listChanged, set
 * m_currentTask where needed, and then let SelectCurrentBackupTask find the row again. That ends
 * in ShowBackupTaskInfo, which renews m_info and the panel and may start a query for free space,
 * answered later in volumeDone. Several tasks run either in one child process or through a
 * TRunTasks batch.
 */
#include "mainwindow/forms/BackupPage.h"

#include "ui_BackupPage.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/WinExecute.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/StringUtils.h"
#include "mainwindow/model/BackupList.h"
#include "mainwindow/model/BackupListModel.h"
#include "mainwindow/model/StartCommands.h"
#include "shell/RunTasks.h"
#include "ui/dialogs/MemoDlg.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/TextContrast.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyledItemDelegate>

namespace kv {

namespace {

constexpr ResString rsSortTasks{"Sort tasks alphabetically?"};
constexpr ResString rsRemoveSelected{"Remove selected items from list?"};
constexpr ResString rsRemoveAll{"Remove all items from list?\r\nAre you sure you wish to do this?"};
constexpr ResString rsCheckToConfirm{"Check to confirm this action"};
constexpr ResString rsPageYes{"Yes"};
constexpr ResString rsInsertComment{"Insert comment line"};
constexpr ResString rsEditComment{"Edit comment"};
constexpr ResString rsPageDescription{"Description:"};
constexpr ResString rsPageBackupTask{"Backup task"};
constexpr ResString rsTaskDescription{"Description for backup task:"};
constexpr ResString rsNoMoreMatching{"No more matching tasks found!"};
constexpr ResString rsNoMatching{"No matching task found!"};
constexpr ResString rsSelectBackupTask{"Select backup task"};
constexpr ResString rsInSequence{"In sequence"};
constexpr ResString rsInParallel{"In parallel"};
constexpr ResString rsStatusWindow{"Status window"};
constexpr ResString rsCloseAutomatically{"Close automatically"};
constexpr ResString rsErrorStartingKelvane{"Error on starting Kelvane: %1"};

// Red sits in the lowest byte here, so 0x0000FF gives pure red; rgbColour reads the same number as
// pure blue. Mixing up the two swaps red and blue.
QColor windowsColour(quint32 ABgr)
{
    return QColor(int(ABgr & 0xFF), int((ABgr >> 8) & 0xFF), int((ABgr >> 16) & 0xFF));
}

QColor rgbColour(quint32 ARgb)
{
    return QColor(int((ARgb >> 16) & 0xFF), int((ARgb >> 8) & 0xFF), int(ARgb & 0xFF));
}

// "color: ..." of a status text in AColour, made readable on AWidget's background in either look.
QString statusStyle(const QWidget *AWidget, const QColor &AColour, const QString &AExtra = QString())
{
    // The background is read from the palette at the time of the call, so a style made before a
    // change of look has to be built again; fillPanel and clearPanel do so each time they run.
    const QColor background = AWidget->palette().color(AWidget->backgroundRole());
    return QStringLiteral("color: ") + ReadableTextColor(AColour, background).name() + AExtra;
}

// Comment lines bold in their colours (swapped when selected), a missing task greyed; the text
// 5 pixels from the left.
class TBackupListDelegate : public QStyledItemDelegate
{
public:
    // Both colours arrive in the byte order of windowsColour and are converted once, not on each
    // paint.
    TBackupListDelegate(quint32 ABg, quint32 AFg, QObject *AParent)
        : QStyledItemDelegate(AParent), m_bg(windowsColour(ABg)), m_fg(windowsColour(AFg))
    {
    }

    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        const bool comment = AIndex.data(TBackupListModel::IsCommentRole).toBool();
        const bool selected = AOption.state.testFlag(QStyle::State_Selected);
        // An ordinary line starts from the palette; the branches below then replace what differs
        // for a comment or a missing task.
        QColor bg = selected ? AOption.palette.highlight().color() : AOption.palette.base().color();
        QColor fg = selected ? AOption.palette.highlightedText().color() : AOption.palette.text().color();
        QFont font = AOption.font;
        if (comment) {
            bg = selected ? m_fg : m_bg;
            fg = selected ? m_bg : m_fg;
            font.setBold(true);
        } else if (AIndex.data(TBackupListModel::MissingRole).toBool()) {
            // Only the text colour changes, so a missing task that is selected still gets the
            // highlight as its background.
            fg = AOption.palette.color(QPalette::Disabled, QPalette::Text);
            font.setItalic(true);
        }
        // The view hands the same painter to one row after another; without save and restore the
        // bold font and the pen would leak into the next row.
        APainter->save();
        APainter->fillRect(AOption.rect, bg);
        APainter->setFont(font);
        APainter->setPen(fg);
        // Only the left edge moves by 5 pixels. The right edge stays, so the text can use the rest
        // of the row.
        APainter->drawText(AOption.rect.adjusted(5, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                           AIndex.data(Qt::DisplayRole).toString());
        APainter->restore();
    }

private:
    QColor m_bg, m_fg;
};

// Lines no wider than the list: a long one is cut with "…" (its hint holds it whole) instead of
// letting the list scroll sideways.
class TBoxWideDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
        // The viewport is measured rather than the view, because its width leaves out the frame
        // and a vertical scroll bar. A line of 500 pixels in a viewport of 300 reports 300; a
        // shorter one keeps its own width. Without a view in the option the hint stays as the base
        // class made it.
        if (const auto *view = qobject_cast<const QAbstractItemView *>(AOption.widget))
            size.setWidth(std::min(size.width(), view->viewport()->width()));
        return size;
    }
};

QString backupTaskDir()
{
    return ProgramEnvironment()->TaskDir;
}

QPoint topLeft(const QWidget *AWidget)
{
    // The dialogs are placed in screen coordinates, so the widget's own origin has to be mapped
    // first.
    return AWidget->mapToGlobal(QPoint(0, 0));
}

QPoint backupBottomLeft(const QWidget *AWidget)
{
    // QRect counts its bottom row of pixels as inside, so for a widget 20 pixels high this is y =
    // 19, just within its lower edge.
    return AWidget->mapToGlobal(AWidget->rect().bottomLeft());
}

// The text of an input dialog through the dialog service; false when cancelled.
bool inputText(QPoint APos, const QString &ATitle, const QString &ADesc, QString &AText)
{
    // AText goes in as the proposed text and is overwritten on OK alone. After a cancel the caller
    // still has its old value, which lets the callers simply return.
    EntryRequest request;
    request.Dialog = EntryDialog::SimpleText;
    request.Pos = APos;
    request.Title = ATitle;
    request.Desc = ADesc;
    request.Text = AText;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return false;
    AText = answer.Text;
    return true;
}

} // namespace

// The initialisers read m_services and not AServices, which has been moved from by then. The list
// is dereferenced here, so m_services.List must point to a list before the page is created.
TBackupPage::TBackupPage(TBackupPageServices AServices, QWidget *AParent)
    : QWidget(AParent),
      ui(std::make_unique<Ui::TBackupPage>()),
      m_services(std::move(AServices)),
      m_model(new TBackupListModel(*m_services.List, this)),
      m_volume(new TVolumeQuery(m_services.FreeSpace, m_services.VolumeTimeoutMs, this))
{
    ui->setupUi(this);
    // The name row keeps the height of its state images, shown or not: the panel below stays put
    // from one task to the next.
    ui->laBackupName->setMinimumHeight(ui->imgMode->sizeHint().height());
    // The view has no selection model until it has a model, so this comes before anything that
    // calls selectedRows or selectRows.
    ui->lbMyBackups->setModel(m_model);
    // A view doesn't take ownership of its delegate; the page as parent deletes it.
    ui->lbMyBackups->setItemDelegate(new TBackupListDelegate(m_services.CommentBg, m_services.CommentFg, this));
    ui->lbTimeSched->setItemDelegate(new TBoxWideDelegate(this));
    ui->pnFind->hide();
    // A caller may pass its own way of starting a child process; otherwise StartProcess is used
    // and its result dropped. startSeveral catches EProcessError around the call.
    if (!m_services.StartChild)
        m_services.StartChild = [](const QString &cmd) { (void)StartProcess(cmd, QString()); };
    connect(m_volume, &TVolumeQuery::Finished, this, &TBackupPage::volumeDone);
    // A click also sends the next search back to the top of the list. Selections made by code
    // don't emit clicked, so such code has to refresh the panel itself.
    connect(ui->lbMyBackups, &QListView::clicked, this, [this] {
        showSelected();
        m_findLast = 0;
    });
    connect(ui->lbMyBackups, &QListView::doubleClicked, this, &TBackupPage::listDoubleClicked);
    // One table ties the buttons to their handlers, so a further plain button needs one more pair
    // here. Buttons that need a condition or an argument are connected separately below.
    const std::pair<QAbstractButton *, void (TBackupPage::*)()> buttons[] = {
        {ui->bbBuStart, &TBackupPage::bbBuStartClick},       {ui->bbBuScheduler, &TBackupPage::bbBuSchedulerClick},
        {ui->bbBuShortcut, &TBackupPage::bbBuShortcutClick}, {ui->bbBuOpen, &TBackupPage::bbBuOpenClick},
        {ui->bbBuNew, &TBackupPage::bbBuNewClick},           {ui->bbBuEdit, &TBackupPage::bbBuEditClick},
        {ui->bbBuComment, &TBackupPage::bbBuCommentClick},   {ui->bbBuSort, &TBackupPage::bbBuSortClick},
        {ui->bbBuUp, &TBackupPage::bbBuUpClick},             {ui->bbBuDown, &TBackupPage::bbBuDownClick},
        {ui->bbBuRemove, &TBackupPage::bbBuRemoveClick},     {ui->bbBuRemoveAll, &TBackupPage::bbBuRemoveAllClick},
        {ui->bbBuViewLog, &TBackupPage::bbBuViewLogClick},   {ui->paTaskLog, &TBackupPage::paTaskLogClick},
        {ui->sbFind, &TBackupPage::sbFindClick},             {ui->sbFindClear, &TBackupPage::sbFindClearClick},
    };
    for (const auto &[button, handler] : buttons)
        connect(button, &QAbstractButton::clicked, this, handler);
    connect(ui->edFind, &QLineEdit::returnPressed, this, &TBackupPage::sbFindClick);
    // Without the service the button is hidden for good, as nothing later shows it again.
    ui->bbBuAddSchedule->setVisible(bool(m_services.AddSchedule));
    connect(ui->bbBuAddSchedule, &QAbstractButton::clicked, this, [this] {
        if (m_services.AddSchedule && !m_currentTask.isEmpty())
            m_services.AddSchedule(ui->bbBuAddSchedule->mapToGlobal(QPoint(0, ui->bbBuAddSchedule->height())), m_currentTask);
    });
    ui->bbBuEditSchedule->setVisible(bool(m_services.EditSchedule));
    // Shared by the button and the double click. The slot number travels in the item's UserRole;
    // the line saying that there is no schedule has none, so nothing is opened for it.
    const auto editSchedule = [this] {
        const QListWidgetItem *item = ui->lbTimeSched->currentItem();
        if (m_services.EditSchedule && !m_currentTask.isEmpty() && item && item->data(Qt::UserRole).isValid())
            m_services.EditSchedule(item->data(Qt::UserRole).toInt(), m_currentTask);
    };
    connect(ui->bbBuEditSchedule, &QAbstractButton::clicked, this, editSchedule);
    connect(ui->lbTimeSched, &QListWidget::itemDoubleClicked, this, editSchedule);
    // The state images open the editor at the page of what they show: the method at page 1, the
    // others at page 2; the scheduler image the scheduled-task page.
    connect(ui->imgMode, &QAbstractButton::clicked, this, [this] { editCurrentTask(1); });
    // The casts give the braced list one element type; the images could not be deduced to a common
    // base otherwise.
    for (QAbstractButton *image : {static_cast<QAbstractButton *>(ui->imgSec), static_cast<QAbstractButton *>(ui->imgMail),
                                   static_cast<QAbstractButton *>(ui->imgExec), static_cast<QAbstractButton *>(ui->imgUser)})
        connect(image, &QAbstractButton::clicked, this, [this] { editCurrentTask(2); });
    connect(ui->imgSched, &QAbstractButton::clicked, this, [this] {
        if (m_services.ShowScheduledTask)
            m_services.ShowScheduledTask(m_info.SchedIndex);
    });
    // A text edit gets its mouse events on its viewport, so a filter on meBackupDesc itself would
    // not see the double click.
    ui->meBackupDesc->viewport()->installEventFilter(this);
    ui->bbBuNew->setEnabled(bool(m_services.Editor.NewBackupTask));
    ui->bbBuEdit->setEnabled(bool(m_services.Editor.EditBackupTask));
    // Nothing has been read yet, so m_info still has its initial values and the panel starts out
    // empty.
    clearPanel();
}

TBackupPage::~TBackupPage()
{
    // volumeDone writes to m_info and ui, so a running query is given up before the members are
    // destroyed.
    AbandonVolumeQuery();
}

QList<int> TBackupPage::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : ui->lbMyBackups->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model reports rows in no promised order. Callers take rows.first() as the
    // topmost selected line and pass the list on for moving and removing, so it is sorted upwards
    // here.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TBackupPage::selectRows(const QList<int> &ARows, int ACurrent)
{
    QItemSelectionModel *selection = ui->lbMyBackups->selectionModel();
    // clearSelection leaves the current index where it was; only the last step below moves it.
    selection->clearSelection();
    for (int row : ARows)
        selection->select(m_model->index(row), QItemSelectionModel::Select);
    // NoUpdate moves the current index without touching the selection. With the usual flags,
    // setting the current row could reduce several selected rows to one. A negative ACurrent
    // leaves the current index alone.
    if (ACurrent >= 0)
        selection->setCurrentIndex(m_model->index(ACurrent), QItemSelectionModel::NoUpdate);
}

void TBackupPage::Reload()
{
    m_model->Reload();
    UpdateFindPanel();
}

void TBackupPage::ForgetTask(const QString &AFile)
{
    if (!m_services.List)
        return;
    // Entries may hold a short name, so each is expanded with the "buj" extension before it is
    // compared, without regard to case. Comment lines stay even if their text equals the file
    // name, and a file listed twice loses both entries.
    const auto removed = m_services.List->removeIf([&AFile](const TTaskListEntry &AEntry) {
        return !AEntry.IsComment
               && ExpandTaskFileName(AEntry.Name, QStringLiteral("buj")).compare(AFile, Qt::CaseInsensitive) == 0;
    });
    if (removed == 0)
        return;
    // Otherwise SelectCurrentBackupTask below would go on looking for the task just forgotten.
    if (m_currentTask.compare(AFile, Qt::CaseInsensitive) == 0)
        m_currentTask.clear();
    Reload();
    // Selecting reads a task file and may start a volume query, which a hidden page has no use
    // for.
    if (isVisible())
        (void)SelectCurrentBackupTask();
}

void TBackupPage::listChanged()
{
    m_model->Reload();
    UpdateFindPanel();
}

void TBackupPage::UpdateFindPanel()
{
    // The find row appears only when the list doesn't fit. The first row's height stands for all:
    // 30 rows of 20 pixels need 600, so a viewport of 400 shows it. An empty list needs 0 and
    // hides it.
    const QListView *list = ui->lbMyBackups;
    const int rowHeight = m_model->rowCount() > 0 ? list->sizeHintForRow(0) : 0;
    ui->pnFind->setVisible(list->viewport()->height() < rowHeight * m_model->rowCount());
}

void TBackupPage::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    UpdateFindPanel();
}

// Brings list and panel in line with m_currentTask. True means that a row was found and its task
// could be taken as shown; on false, nothing is selected and the panel was given an empty name.
bool TBackupPage::SelectCurrentBackupTask()
{
    ui->lbMyBackups->selectionModel()->clearSelection();
    UpdateFindPanel();
    const TTaskList &list = *m_services.List;
    if (list.isEmpty()) {
        ShowBackupTaskInfo(QString());
        return false;
    }
    const int row = CurrentTaskRow(list, backupTaskDir(), m_currentTask);
    if (row < 0) {
        ShowBackupTaskInfo(QString());
        return false;
    }
    selectRows({row}, row);
    ui->lbMyBackups->scrollTo(m_model->index(row));
    ShowBackupTaskInfo(list[row].Name);
    return true;
}

void TBackupPage::showSelected()
{
    const QModelIndex current = ui->lbMyBackups->currentIndex();
    // A Ctrl+click can deselect a row and still leave it current. The panel then follows the
    // topmost row that is still selected, or is emptied when there is none.
    if (!current.isValid() || !ui->lbMyBackups->selectionModel()->isSelected(current)) {
        const QList<int> rows = selectedRows();
        ShowBackupTaskInfo(rows.isEmpty() ? QString() : EntryTaskFile(m_services.List->at(rows.first())));
        return;
    }
    ShowBackupTaskInfo(EntryTaskFile(m_services.List->at(current.row())));
}

// The way by which a task becomes the shown one: m_info, m_currentTask, the panel and the buttons
// change together here. The result tells whether the task could be read.
bool TBackupPage::ShowBackupTaskInfo(const QString &ATaskFile)
{
    // A query still running for the task shown before never reaches the panel.
    m_volume->Abandon();
    TTaskInfoContext context;
    context.Slots = m_services.Slots;
    context.Dark = IsVclStyleActive();
    context.SchedIndex = m_services.SchedIndex;
    context.DestinationInfo = m_services.DestinationInfo;
    // The whole of m_info is replaced before anything is drawn, since fillPanel, clearPanel and
    // enableTaskButtons all read it.
    m_info = ReadTaskInfo(ATaskFile, context);
    // A task whose file could not be read stays current, so Start doesn't take the page for one
    // without a task and offer a new one. With neither a result nor a read error, no task is
    // current.
    if (m_info.Result || m_info.ReadError)
        m_currentTask = m_info.TaskFile;
    else
        m_currentTask.clear();
    if (m_info.Result)
        fillPanel();
    else
        clearPanel();
    // Started after the panel is filled, because the answer replaces the hint text that fillPanel
    // has just set.
    if (m_info.WaitForVolume)
        m_volume->Start(m_info.VolumePath);
    enableTaskButtons(m_info.Result);
    return m_info.Result;
}

void TBackupPage::fillPanel()
{
    const TTaskInfo &i = m_info;
    ui->pnSelBackup->setToolTip(i.TaskFile);
    ui->laBackupName->setToolTip(i.TaskFile);
    ui->laBackupName->setText(i.Name);
    ui->meBackupDesc->setPlainText(i.NoteLines.join(u'\n'));
    // Up to three lines go without a scroll bar; from the fourth on it is always there.
    ui->meBackupDesc->setVerticalScrollBarPolicy(i.NoteLines.size() >= 4 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Indexed by MethodImage, so the order has to match those values: 0 gives "E", 1 "C" and 2
    // "EC". miHidden must not be used as an index, hence the test before the text is set.
    static constexpr const char *methodMarks[] = {"E", "C", "EC"};
    ui->imgMode->setVisible(i.MethodImage != miHidden);
    if (i.MethodImage != miHidden)
        ui->imgMode->setText(QString::fromLatin1(methodMarks[i.MethodImage]));
    ui->imgMode->setToolTip(i.MethodHint);
    ui->imgSec->setVisible(i.ShowSec);
    ui->imgMail->setVisible(i.ShowMail);
    ui->imgExec->setVisible(i.ShowExec);
    ui->imgUser->setVisible(i.ShowUser);
    ui->imgSched->setVisible(i.SchedIndex >= 0);
    ui->edBuDest->setText(i.Destination);
    ui->edBuDest->setPlaceholderText(i.DestHint);
    ui->edBuDest->setToolTip(i.SummaryHint);
    ui->pbDestHint->setText(i.HintText);
    ui->pbDestHint->setStyleSheet(statusStyle(ui->pbDestHint, rgbColour(i.HintColour)));
    ui->laBuMethod->setText(i.MethodText);
    ui->laBuMethod->setToolTip(i.SummaryHint);
    ui->laBuSync->setText(i.SyncText);
    // The panel is reached from the keyboard by the "g" of its "Log" (Alt+L shows the log).
    QString logText = QString(i.LogText).replace(u'&', QStringLiteral("&&"));
    // Only a "g" before the colon counts, so that a letter of the log's name is never underlined:
    // "Log: a&b" has become "Log: a&&b" and now turns into "Lo&g: a&&b". Text without a colon gets
    // no mark, because indexOf then returns -1.
    if (const qsizetype g = logText.indexOf(u'g'); g >= 0 && g < logText.indexOf(u':'))
        logText.insert(g, u'&');
    // A button takes its shortcut from the marked letter whenever its text is set.
    ui->paTaskLog->setText(logText);
    ui->laLastBuTime->setText(i.LastBackupText);
    ui->laLastBuTime->setToolTip(i.LastHint);
    const bool dark = IsVclStyleActive();
    // A failed backup is red in either look; the dark test decides only between the two blues.
    const QColor lastColour = i.LastFailed ? QColor(Qt::red) : dark ? QColor(0x87CEFA) : QColor(Qt::blue);
    ui->laLastBuTime->setStyleSheet(statusStyle(ui->laLastBuTime, lastColour));
    ui->laBackupName->setStyleSheet(
        statusStyle(ui->laBackupName, dark ? QColor(0xFF4500) : QColor(0xDC143C), QStringLiteral("; font-weight: bold")));
    ui->paTaskLog->setStyleSheet(statusStyle(ui->paTaskLog, dark ? QColor(0x87CEFA) : QColor(0x4169E1)));
    ui->bbBuViewLog->setToolTip(i.LogHint);
    ui->lbTimeSched->clear();
    if (i.Schedules.isEmpty()) {
        // This line gets no UserRole data, which is how editSchedule tells it from a real
        // schedule.
        ui->lbTimeSched->addItem(NoScheduleText());
        ui->lbTimeSched->setEnabled(false);
        ui->bbBuEditSchedule->setEnabled(false);
        return;
    }
    // Schedules and ScheduleSlots run side by side: entry k of one belongs to entry k of the
    // other, so both must have the same length.
    for (int k = 0; k < i.Schedules.size(); ++k) {
        auto *item = new QListWidgetItem(i.Schedules[k], ui->lbTimeSched);
        item->setData(Qt::UserRole, i.ScheduleSlots[k]);
        // A line cut to the box's width is read whole in its hint.
        item->setToolTip(i.Schedules[k]);
    }
    // With a current row set, the edit button works at once, without a click in the list first.
    ui->lbTimeSched->setCurrentRow(0);
    ui->lbTimeSched->setEnabled(true);
    ui->bbBuEditSchedule->setEnabled(true);
}

void TBackupPage::clearPanel()
{
    for (QWidget *w : {static_cast<QWidget *>(ui->imgMode), static_cast<QWidget *>(ui->imgSec),
                       static_cast<QWidget *>(ui->imgMail), static_cast<QWidget *>(ui->imgExec),
                       static_cast<QWidget *>(ui->imgUser), static_cast<QWidget *>(ui->imgSched)})
        w->hide();
    ui->pnSelBackup->setToolTip(QString());
    // The name comes from m_info and not from an empty string, so whatever ReadTaskInfo gave as
    // the name is still shown when there is no result.
    ui->laBackupName->setText(m_info.Name);
    ui->meBackupDesc->clear();
    ui->edBuDest->clear();
    ui->edBuDest->setToolTip(QString());
    ui->pbDestHint->setText(QString());
    ui->pbDestHint->setStyleSheet(statusStyle(ui->pbDestHint, rgbColour(NoTaskHintColour)));
    ui->laBuMethod->clear();
    ui->laBuSync->clear();
    ui->paTaskLog->setText(QString());
    if (!m_info.ReadError)
        ui->laLastBuTime->clear();
    ui->lbTimeSched->clear();
    ui->lbTimeSched->setEnabled(false);
    ui->bbBuEditSchedule->setEnabled(false);
}

void TBackupPage::enableTaskButtons(bool AResult)
{
    for (QWidget *w : {static_cast<QWidget *>(ui->bbBuStart), static_cast<QWidget *>(ui->bbBuViewLog),
                       static_cast<QWidget *>(ui->bbBuShortcut)})
        w->setEnabled(AResult);
    // Narrows what the loop has just set: a shortcut needs the service as well as a task.
    ui->bbBuShortcut->setEnabled(AResult && bool(m_services.Editor.CreateShortcut));
    ui->bbBuScheduler->setEnabled(AResult && bool(m_services.NewScheduledTask));
    // Doesn't depend on AResult, because editCurrentTask creates a new task when none is current.
    ui->bbBuEdit->setEnabled(!m_info.ReadError && bool(m_services.Editor.EditBackupTask));
    // Without a task the Start button creates one.
    if (!AResult && !m_info.ReadError && m_info.TaskFile.isEmpty())
        ui->bbBuStart->setEnabled(bool(m_services.Editor.NewBackupTask));
}

void TBackupPage::volumeDone(bool ASuccess, qint64 AFree, qint64 ATotal)
{
    // The text is kept in m_info as well, so that it agrees with the panel. The colour stays the
    // one fillPanel chose.
    m_info.HintText = ServerSpaceText(ASuccess, AFree, ATotal);
    ui->pbDestHint->setText(m_info.HintText);
}

void TBackupPage::AbandonVolumeQuery()
{
    m_volume->Abandon();
}

void TBackupPage::AddBackupTask(const QString &AFileName)
{
    // The method hides the free function of the same name, so the kv:: is needed; without it the
    // method would be looked up instead.
    const int row = kv::AddBackupTask(*m_services.List, backupTaskDir(), AFileName);
    listChanged();
    // The name is taken back from the list entry, so m_currentTask has the form in which the list
    // yields it.
    m_currentTask = EntryTaskFile(m_services.List->at(row));
    SelectCurrentBackupTask();
}

void TBackupPage::listDoubleClicked(const QModelIndex &AIndex)
{
    if (!AIndex.isValid())
        return;
    TTaskListEntry &entry = (*m_services.List)[AIndex.row()];
    if (entry.IsComment) {
        QString text = entry.Name;
        // The comment is changed in the list only after OK; a cancelled dialog leaves model and
        // list untouched.
        if (inputText(topLeft(ui->bbBuOpen), rsEditComment, rsPageDescription, text)) {
            entry.Name = text;
            listChanged();
        }
        return;
    }
    // editCurrentTask works on m_currentTask, so the clicked line is made current first. If it
    // yields neither a result nor a read error, m_currentTask is empty and the next call creates a
    // new task.
    ShowBackupTaskInfo(EntryTaskFile(entry));
    editCurrentTask(0);
}

void TBackupPage::bbBuOpenClick()
{
    // The default chooser is stored in m_services on first use and serves later calls too.
    if (!m_services.ChooseTaskFiles) {
        m_services.ChooseTaskFiles = [](const QString &title, const QString &dir) {
            EntryRequest request;
            request.Dialog = EntryDialog::FileOpen;
            request.Title = title;
            request.Text = dir;
            request.FileFilter = QStringLiteral("Backup tasks|*.buj|all|*.*");
            request.DefaultExt = QStringLiteral("buj");
            request.MultiSelect = true;
            const EntryAnswer answer = dialogService().inputEntry(request);
            if (answer.Result != mrOk)
                return QStringList();
            // An answer may carry a single file in Text with an empty List; it is turned into a
            // list of one, so the code below sees one form.
            return answer.List.isEmpty() && !answer.Text.isEmpty() ? QStringList{answer.Text} : answer.List;
        };
    }
    // The dialog starts beside the current task if that file exists, otherwise in the task folder.
    const QString dir = QFileInfo(m_currentTask).isFile() ? QFileInfo(m_currentTask).absolutePath() : backupTaskDir();
    const QStringList files = m_services.ChooseTaskFiles(rsSelectBackupTask, dir);
    if (files.isEmpty())
        return;
    // One file is placed at the topmost selected row, or at row 0 when nothing is selected.
    // Several are added without a position.
    if (files.size() == 1) {
        const QList<int> rows = selectedRows();
        kv::AddBackupTask(*m_services.List, backupTaskDir(), files.first(), rows.isEmpty() ? 0 : rows.first());
    } else {
        for (const QString &file : files)
            kv::AddBackupTask(*m_services.List, backupTaskDir(), file);
    }
    listChanged();
    m_currentTask = files.last();
    SelectCurrentBackupTask();
}

void TBackupPage::FirstStart()
{
    // A list that already yields a row for an empty task name needs no first step.
    if (CurrentTaskRow(*m_services.List, backupTaskDir(), QString()) >= 0)
        return;
    // Task files already in the folder are offered for opening; a folder without any leads
    // straight to a new task.
    if (!QDir(backupTaskDir()).entryList({QStringLiteral("*.buj")}, QDir::Files).isEmpty())
        bbBuOpenClick();
    else
        bbBuNewClick();
}

void TBackupPage::bbBuNewClick()
{
    if (!m_services.Editor.NewBackupTask)
        return;
    const bool ftp = m_info.DestTag == 2;
    QString folder;
    // The new task is offered the destination of the one shown. With DestTag 1 the last part is
    // dropped, so "D:/Backup/a.zip" gives "D:/Backup"; otherwise the destination is passed whole.
    // With DestTag 2 the folder stays empty and the current task's file is passed instead.
    if (!ftp && !m_info.Destination.isEmpty())
        folder = m_info.DestTag == 1 ? QFileInfo(m_info.Destination).path() : m_info.Destination;
    const QString saved = m_services.Editor.NewBackupTask(folder, ftp ? m_currentTask : QString());
    if (!saved.isEmpty())
        AddBackupTask(saved);
}

void TBackupPage::bbBuEditClick()
{
    editCurrentTask(0);
}

void TBackupPage::editCurrentTask(int APage)
{
    if (m_currentTask.isEmpty()) {
        bbBuNewClick();
        return;
    }
    if (!m_services.Editor.EditBackupTask)
        return;
    const QString saved = m_services.Editor.EditBackupTask(m_currentTask, APage);
    if (!saved.isEmpty()) {
        // The editor may return another file than the one it was given, so the saved name goes
        // through the list again and becomes current.
        kv::AddBackupTask(*m_services.List, backupTaskDir(), saved);
        listChanged();
        m_currentTask = saved;
    }
    // Runs after a cancelled edit too, and so reads the task file anew in either case.
    SelectCurrentBackupTask();
}

void TBackupPage::bbBuCommentClick()
{
    QString text = QStringLiteral("==> ");
    if (!inputText(topLeft(ui->bbBuComment), rsInsertComment, rsPageDescription, text))
        return;
    // The comment goes in at the topmost selected row, or at the head of the list when none is
    // selected.
    const QList<int> rows = selectedRows();
    InsertComment(*m_services.List, rows.isEmpty() ? 0 : rows.first(), text);
    listChanged();
}

void TBackupPage::bbBuSortClick()
{
    if (m_services.List->isEmpty()
        || !ConfirmDialogAt(ui->bbBuSort->mapToGlobal(ui->bbBuSort->rect().topRight()), rsSortTasks))
        return;
    const QList<int> rows = selectedRows();
    // Row numbers mean nothing after the sort, so a copy of the entry is kept and looked up again
    // by value. Of several equal entries the first is then selected.
    const TTaskListEntry selected = rows.isEmpty() ? TTaskListEntry() : m_services.List->at(rows.first());
    SortBetweenComments(*m_services.List);
    listChanged();
    const int row = int(m_services.List->indexOf(selected));
    if (row >= 0)
        selectRows({row}, row);
}

void TBackupPage::bbBuUpClick()
{
    // The selected rows are read before the list changes. The result holds their new places, which
    // are selected again after the model has been reloaded, so the button can be pressed
    // repeatedly for the same block.
    const TMoveResult moved = MoveSelected(*m_services.List, selectedRows(), TMoveDirection::Up);
    listChanged();
    selectRows(moved.Selection, moved.FirstMoved);
}

void TBackupPage::bbBuDownClick()
{
    const TMoveResult moved = MoveSelected(*m_services.List, selectedRows(), TMoveDirection::Down);
    listChanged();
    selectRows(moved.Selection, moved.FirstMoved);
}

void TBackupPage::bbBuRemoveClick()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty() || !ConfirmDialogAt(topLeft(ui->bbBuRemove), rsRemoveSelected))
        return;
    // The value returned is the row to show next, counted in the shortened list; a negative one
    // means that there is none, and m_currentTask becomes empty.
    const int current = RemoveSelected(*m_services.List, rows);
    listChanged();
    m_currentTask = current >= 0 ? EntryTaskFile(m_services.List->at(current)) : QString();
    SelectCurrentBackupTask();
}

void TBackupPage::bbBuRemoveAllClick()
{
    // The answer carries the chosen option in its low byte and the ticked box as 0x100. Yes
    // without the tick is 0 and Yes with it 0x100, so comparing the whole value refuses both an
    // unticked Yes and a cancel.
    const int answer = SelectOptionAt(topLeft(ui->bbBuRemoveAll), ui->gbMyBackups->title(), rsRemoveAll,
                                      mtConfirmation, 0, {rsPageYes.text()}, rsCheckToConfirm);
    // Only Yes with the box ticked.
    if (answer != (0 | 0x100))
        return;
    m_services.List->clear();
    m_currentTask.clear();
    listChanged();
    SelectCurrentBackupTask();
}

void TBackupPage::bbBuViewLogClick()
{
    if (m_services.ShowLog && m_info.Result)
        m_services.ShowLog(m_info.LogFile);
}

bool TBackupPage::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == ui->meBackupDesc->viewport() && AEvent->type() == QEvent::MouseButtonDblClick) {
        meBackupDescDblClick();
        // The event ends here; passed on, it would also select a word in the text edit.
        return true;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TBackupPage::meBackupDescDblClick()
{
    if (m_model->rowCount() == 0 || !m_info.Result)
        return;
    // The dialog edits the lines the panel shows: a plain-text note stays one line.
    QString note = ListToCommaText(m_info.NoteLines);
    if (!EditCommaText(topLeft(ui->meBackupDesc), rsPageBackupTask.text() + QStringLiteral(": ") + m_info.Name,
                       rsTaskDescription, note))
        return;
    // Returns an empty string on success and otherwise the message to show.
    const QString error = WriteTaskNote(m_currentTask, note);
    if (!error.isEmpty()) {
        // The panel keeps what the file holds.
        ErrorDialogAt(topLeft(ui->meBackupDesc), error);
        return;
    }
    // The file is read again rather than the note copied, so the panel shows what was really
    // stored.
    ShowBackupTaskInfo(m_currentTask);
    ui->bbBuEdit->setFocus();
}

void TBackupPage::paTaskLogClick()
{
    if (!m_info.Result || !m_services.Editor.EditLogSettings)
        return;
    int mode = m_info.LogMode;
    // The name is read straight from the task file and is empty when the key is absent. The dialog
    // gets mode and name as variables, and both are written back after OK.
    QString name = ReadIniString(m_currentTask, QStringLiteral("Global"), QStringLiteral("LogName"), QString());
    if (!m_services.Editor.EditLogSettings(backupBottomLeft(ui->paTaskLog), m_info.FtpBackup, mode, name))
        return;
    const QString error = WriteTaskLog(m_currentTask, mode, TaskLogDialogBits, name);
    if (!error.isEmpty()) {
        // The panel keeps what the file holds.
        ErrorDialogAt(backupBottomLeft(ui->paTaskLog), error);
        return;
    }
    ShowBackupTaskInfo(m_currentTask);
}

void TBackupPage::sbFindClick()
{
    // The search goes on from m_findLast: a hit in row 4 stores 5, and the next press starts
    // there.
    const int row = FindEntry(*m_services.List, ui->edFind->text(), m_findLast);
    if (row < 0) {
        // A start above 0 means that an earlier hit was found, so the message says that there are
        // no more. The reset below lets the next press begin at the top.
        ErrorDialogAt(backupBottomLeft(ui->edFind), m_findLast != 0 ? rsNoMoreMatching : rsNoMatching);
        m_findLast = 0;
        return;
    }
    m_findLast = row + 1;
    const TTaskListEntry &entry = m_services.List->at(row);
    // A comment has no task file, so its row is selected directly and the panel keeps the task it
    // was showing.
    if (entry.IsComment) {
        selectRows({row}, row);
        ui->lbMyBackups->scrollTo(m_model->index(row));
        return;
    }
    m_currentTask = EntryTaskFile(entry);
    SelectCurrentBackupTask();
}

void TBackupPage::sbFindClearClick()
{
    ui->edFind->clear();
    ui->edFind->setFocus();
    m_findLast = 0;
}

void TBackupPage::bbBuStartClick()
{
    if (m_currentTask.isEmpty() && !m_info.ReadError) {
        bbBuNewClick();
        return;
    }
    // A finished batch is dropped before the choice below, so that a single task can again be
    // started by itself.
    if (m_runTasks && m_runTasks->Terminated())
        m_runTasks.reset();
    const QList<int> rows = selectedRows();
    // While a batch is still running, even a single task goes through startSeveral and can join
    // it.
    if (rows.size() <= 1 && !m_runTasks) {
        if (!QFileInfo(m_currentTask).isFile()) {
            ErrorDialog(TaskNotFoundText(m_currentTask));
            return;
        }
        if (m_services.StartOne)
            m_services.StartOne(m_currentTask);
        // Reads the task again, as the run may have changed what the panel shows.
        ShowBackupTaskInfo(m_currentTask);
        return;
    }
    startSeveral(rows);
    showSelected();
}

void TBackupPage::startSeveral(const QList<int> &ARows)
{
    const int answer = SelectOptionAt(topLeft(ui->bbBuScheduler), ui->bbBuStart->text(), RunChoiceText(int(ARows.size())),
                                      mtConfirmation, 0, {rsInSequence.text(), rsInParallel.text()},
                                      rsStatusWindow.text() + QStringLiteral(": ") + rsCloseAutomatically.text());
    if (answer < 0)
        return;
    // The box adds 0x100 to the option: 0x101 means in parallel with the box ticked, 0 in sequence
    // without it. The low byte is therefore tested separately below.
    const bool delay = (answer & 0x100) != 0;
    const QStringList files = SelectedTaskFiles(*m_services.List, ARows, true);
    const QString ini = m_services.IniName ? m_services.IniName() : QString();
    if ((answer & 0xFF) == 0) {
        if (files.isEmpty())
            return;
        try {
            // In sequence, one child process is given all files; in parallel, the command line
            // holds no file and startParallel adds them one by one.
            m_services.StartChild(SequenceCommandLine(m_services.ProgramFile, ini, delay, files));
        } catch (const EProcessError &e) {
            ErrorDialog(rsErrorStartingKelvane.text().arg(e.message()));
        }
        return;
    }
    startParallel(BatchCommandLine(m_services.ProgramFile, ini, delay), files);
}

void TBackupPage::startParallel(const QString &ACmdLine, const QStringList &AFiles)
{
    if (AFiles.isEmpty())
        return;
    // An existing batch takes the new files as well and keeps the command line it was made with;
    // ACmdLine counts only when a batch is created.
    if (!m_runTasks) {
        m_runTasks = std::make_unique<TRunTasks>(ACmdLine);
        // Queued, so that the dialog opens in the page's thread and not in the batch's.
        connect(m_runTasks.get(), &TRunTasks::StartFailed, this, [](const QString &text) { ErrorDialog(text); },
                Qt::QueuedConnection);
        TRunTasks *batch = m_runTasks.get();
        connect(batch, &QThread::finished, this, [this, batch] {
            // A failed child is an error of the batch, not a success.
            int failed = 0;
            // Counts the children that ended with a code other than 0: codes 0, 2, 0, 1 report 2.
            for (int code : batch->ExitCodes())
                failed += code != 0 ? 1 : 0;
            if (failed > 0 && m_services.BatchFailed)
                m_services.BatchFailed(failed);
        });
    }
    // The batch is held until all files have been added, so it doesn't work through a half-filled
    // list.
    m_runTasks->SetPaused(true);
    for (const QString &file : AFiles)
        m_runTasks->AddTask(file);
    m_runTasks->SetPaused(false);
    QCoreApplication::processEvents();
}

void TBackupPage::bbBuSchedulerClick()
{
    if (!m_services.NewScheduledTask)
        return;
    const QList<int> rows = selectedRows();
    QStringList files = SelectedTaskFiles(*m_services.List, rows, false);
    // With at most one task among the selected rows, the task shown in the panel is scheduled.
    if (files.size() <= 1)
        files = QStringList{m_currentTask};
    // The task made is shown on the scheduled-task page.
    if (m_services.NewScheduledTask(SchedulerArgument(files)) && m_services.ShowScheduledTask)
        m_services.ShowScheduledTask(-1);
}

void TBackupPage::bbBuShortcutClick()
{
    const QList<int> rows = selectedRows();
    // One row or none makes a shortcut to the current task; from two rows on, a joint shortcut is
    // made from the selected files.
    if (rows.size() <= 1) {
        if (m_services.Editor.CreateShortcut)
            m_services.Editor.CreateShortcut(m_currentTask);
        return;
    }
    if (!m_services.Editor.CreateMultiShortcut)
        return;
    const QStringList files = SelectedTaskFiles(*m_services.List, rows, false);
    const TMultiShortcut s = MultiShortcut(m_currentTask, files);
    m_services.Editor.CreateMultiShortcut(s.Name, s.Description, files);
}

} // namespace kv

#include "moc_BackupPage.cpp"
