/*
 * Builds a folder tree whose branches are read from disk when they are opened, and moves paths
 * between it, the text field and the source list. Each tree item carries its path and a mark
 * telling whether its subfolders were read; fill() sets that mark and is reached from expanding,
 * from updating and from ShowFolder(). Selection changes write the field, and the add button sends
 * either the selection or the field by signal. Two event filters handle dragging: the one on the
 * tree sends paths and takes row numbers, while TDirListDragDrop on the list does the reverse.
 */
#include "taskeditor/forms/FolderBrowser.h"

#include "foundation/run/DialogService.h"
#include "ui/browser/ShellDirDlg.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// Both roles are stored in column 0 of an item: its folder path, and whether fill() has already
// listed its subfolders.
constexpr int BrowserPathRole = Qt::UserRole + 1;
constexpr int ReadRole = Qt::UserRole + 2;

// An empty result means no folder: there is no item, or it is one of the two headings, which get
// no path. The selection tests below rely on this.
QString browserFolderPath(const QTreeWidgetItem *AItem)
{
    return AItem ? AItem->data(0, BrowserPathRole).toString() : QString();
}

bool isFolderDrag(const QMimeData *AData)
{
    return AData && AData->hasFormat(QLatin1String(FolderDragMime));
}

} // namespace

// The tree is filled before its signals are connected, and selectionChanged() runs last to give
// the add button its first state: with nothing selected and an empty field it is disabled.
TFolderBrowser::TFolderBrowser(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("tsDirs"));
    setWindowTitle(tr("Directories"));
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("ShellTreeView"));
    m_tree->setHeaderHidden(true);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setAcceptDrops(true);
    m_tree->viewport()->setAcceptDrops(true);
    // Mouse and drag events of a scroll area go to its viewport, so a filter on the tree itself
    // would miss them.
    m_tree->viewport()->installEventFilter(this);
    m_edFolder = new QLineEdit(this);
    m_edFolder->setObjectName(QStringLiteral("edFolder"));
    m_phPathBtn = new QPushButton(QStringLiteral("%"), this);
    m_phPathBtn->setObjectName(QStringLiteral("PhPathBtn"));
    m_phPathBtn->setToolTip(tr("Insert placeholder"));
    // Taking the focus would make the line edit drop its text selection, which PhPathBtnClick()
    // needs because insert() replaces it.
    m_phPathBtn->setFocusPolicy(Qt::NoFocus);
    m_phPathBtn->setFixedWidth(m_phPathBtn->sizeHint().height());
    m_addBtn = new QPushButton(tr("Add directory") + u'\n' + tr("to task"), this);
    m_addBtn->setObjectName(QStringLiteral("AddBtn"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree, 1);
    auto *field = new QHBoxLayout;
    field->setSpacing(2);
    field->addWidget(m_edFolder, 1);
    field->addWidget(m_phPathBtn);
    layout->addLayout(field);
    layout->addWidget(m_addBtn);
    const struct {
        const char *text;
        QList<TDirTopItem> items;
    } roots[] = {{"Computer", ComputerItems()}, {"Network", NetworkItems()}};
    for (const auto &root : roots) {
        auto *top = new QTreeWidgetItem(m_tree, {tr(root.text)});
        // A heading counts as read, so opening it does not make fill() list a folder for it; its
        // children come from the loop below.
        top->setData(0, ReadRole, true);
        for (const TDirTopItem &item : root.items)
            addFolder(top, item.Text.isEmpty() ? item.Path : item.Text, item.Path);
        // Short lists start open, long ones closed: 11 entries are shown at once, 12 are not.
        top->setExpanded(root.items.size() < 12);
    }
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *AItem) { fill(AItem); });
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    connect(m_addBtn, &QPushButton::clicked, this, [this] {
        // One folder as the field shows it (it may have been edited), several as selected; without
        // a selection what the field holds.
        const QStringList folders = SelectedFolders();
        const QString typed = m_edFolder->text().trimmed();
        // A selection that includes a heading fails CanAdd(), and then nothing is sent, even if
        // other selected items are folders.
        if (m_tree->selectedItems().isEmpty() && !typed.isEmpty())
            emit AddFolders({typed});
        else if (CanAdd())
            emit AddFolders(folders.size() == 1 ? QStringList{typed} : folders);
    });
    // textChanged also fires when the program sets the text, so the hint and the button follow
    // selection changes as well as typing.
    connect(m_edFolder, &QLineEdit::textChanged, this, [this](const QString &AText) {
        // The whole text as hint when it does not fit.
        m_edFolder->setToolTip(m_edFolder->fontMetrics().horizontalAdvance(AText) > m_edFolder->width() ? AText
                                                                                                      : QString());
        m_addBtn->setEnabled(AddEnabled());
    });
    connect(m_phPathBtn, &QPushButton::clicked, this, &TFolderBrowser::PhPathBtnClick);
    buildTreeMenu();
    selectionChanged();
}

void TFolderBrowser::buildTreeMenu()
{
    m_treeMenu = new QMenu(this);
    m_treeMenu->setObjectName(QStringLiteral("pmDir"));
    QAction *add = m_treeMenu->addAction(tr("Add to task"));
    add->setObjectName(QStringLiteral("itAddToTask"));
    // click() does nothing while the button is disabled, so the menu entry obeys the same
    // condition as the button.
    connect(add, &QAction::triggered, m_addBtn, &QPushButton::click);
    QAction *update = m_treeMenu->addAction(tr("Update"));
    update->setObjectName(QStringLiteral("itUpdateTree"));
    update->setShortcut(QKeySequence(Qt::Key_F6));
    update->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut works through the widget that owns the action; being in the pop-up menu alone
    // would not tie F6 to the tree.
    m_tree->addAction(update); // F6 while the tree has the focus
    connect(update, &QAction::triggered, this, &TFolderBrowser::UpdateTreeClick);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this, add](const QPoint &APos) {
        // The state is copied at each opening of the menu, since nothing else keeps the action in
        // step with the button.
        add->setEnabled(m_addBtn->isEnabled());
        m_treeMenu->popup(m_tree->viewport()->mapToGlobal(APos));
    });
}

void TFolderBrowser::UpdateTreeClick()
{
    QTreeWidgetItem *item = m_tree->currentItem();
    if (!item)
        return;
    // A folder never read stays unread: it is read when it is opened.
    if (item->data(0, ReadRole).toBool()) {
        const bool open = item->isExpanded();
        // takeChildren() hands the items over to the caller, so they have to be deleted here.
        // Deeper branches lose their opened state with them.
        qDeleteAll(item->takeChildren());
        // The mark has to be cleared before fill(), which returns at once for an item that counts
        // as read.
        item->setData(0, ReadRole, false);
        fill(item);
        item->setExpanded(open);
    }
    m_tree->scrollToItem(item);
}

QTreeWidgetItem *TFolderBrowser::addFolder(QTreeWidgetItem *AParent, const QString &AText, const QString &APath)
{
    auto *item = new QTreeWidgetItem(AParent, {AText});
    item->setData(0, BrowserPathRole, APath);
    item->setToolTip(0, APath);
    // Read on expanding: one placeholder child offers the arrow.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // The arrow comes from the indicator policy alone, as no child item is created. fill()
    // corrects the policy once it knows whether there are subfolders.
    return item;
}

// Lists the subfolders one level deep, hidden ones included, the first time an item needs them.
// Later calls return at once, so callers may call it freely; changes on disk show up after
// UpdateTreeClick().
void TFolderBrowser::fill(QTreeWidgetItem *AItem)
{
    if (AItem->data(0, ReadRole).toBool())
        return;
    AItem->setData(0, ReadRole, true);
    const QDir dir(browserFolderPath(AItem));
    const QFileInfoList subs = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &sub : subs)
        addFolder(AItem, sub.fileName(), sub.absoluteFilePath());
    // A folder without subfolders, or one that cannot be listed, gives an empty list and loses its
    // arrow.
    AItem->setChildIndicatorPolicy(subs.isEmpty() ? QTreeWidgetItem::DontShowIndicator
                                                  : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

QStringList TFolderBrowser::SelectedFolders() const
{
    QStringList folders;
    for (const QTreeWidgetItem *item : m_tree->selectedItems())
        if (!browserFolderPath(item).isEmpty())
            folders << browserFolderPath(item);
    return folders;
}

bool TFolderBrowser::CanAdd() const
{
    const QList<QTreeWidgetItem *> items = m_tree->selectedItems();
    // all_of is true for an empty range, hence the separate test for an empty selection.
    // SelectedFolders() cannot replace this check, because it silently leaves the headings out.
    return !items.isEmpty() && std::all_of(items.begin(), items.end(), [](const QTreeWidgetItem *AItem) {
        return !browserFolderPath(AItem).isEmpty();
    });
}

void TFolderBrowser::selectionChanged()
{
    const QStringList folders = SelectedFolders();
    if (folders.size() > 1)
        m_edFolder->setText(tr("%1 directories selected!").arg(folders.size()));
    else if (folders.size() == 1)
        m_edFolder->setText(folders.first());
    // Needed although textChanged does the same: setText() with an unchanged text sends no signal,
    // and without a selected folder the field is not set at all.
    m_addBtn->setEnabled(AddEnabled());
}

bool TFolderBrowser::AddEnabled() const
{
    // Without a selection the typed folder (perhaps with placeholders) is what is added.
    if (m_tree->selectedItems().isEmpty())
        return !m_edFolder->text().trimmed().isEmpty();
    // With a selection the field does not count here; one heading among the selected items
    // disables the button.
    return CanAdd();
}

void TFolderBrowser::PhPathBtnClick()
{
    EntryRequest request;
    request.Dialog = EntryDialog::Placeholder;
    request.PhType = ptPath;
    request.Pos = GetBottomRightPos(m_phPathBtn);
    const EntryAnswer answer = dialogService().inputEntry(request);
    // A cancelled dialog or an empty answer leaves both field and selection as they were.
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    // Several folders selected: the field shows their count, which a placeholder replaces.
    if (SelectedFolders().size() < 2)
        m_edFolder->insert(answer.Text);
    else
        m_edFolder->setText(answer.Text);
    // The selection goes because the button would otherwise send several selected folders instead
    // of the text. The text is kept aside and put back, as clearing the selection runs
    // selectionChanged(), which may write the field.
    const QString text = m_edFolder->text();
    m_tree->clearSelection();
    m_tree->setCurrentItem(nullptr, 0, QItemSelectionModel::NoUpdate);
    m_edFolder->setText(text);
    m_addBtn->setEnabled(AddEnabled());
}

// Compares the path text exactly and reads nothing from disk. Pass a non-empty path, since the
// headings have an empty one.
QTreeWidgetItem *TFolderBrowser::ItemOf(const QString &APath) const
{
    QTreeWidgetItemIterator it(m_tree);
    for (; *it; ++it)
        if (browserFolderPath(*it) == APath)
            return *it;
    return nullptr;
}

bool TFolderBrowser::ShowFolder(const QString &APath)
{
    // cleanPath() removes doubled and trailing slashes, so that the plain text comparisons below
    // work.
    const QString target = QDir::cleanPath(APath);
    // The deepest top item that holds the path, then down one name at a time.
    QTreeWidgetItem *best = nullptr;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        for (int j = 0; j < m_tree->topLevelItem(i)->childCount(); ++j) {
            QTreeWidgetItem *item = m_tree->topLevelItem(i)->child(j);
            const QString root = browserFolderPath(item);
            // The added slash keeps "/media/usb2" from counting as part of "/media/usb"; the root
            // "/" already ends in one. For "/media/usb/photos" both "/" and "/media/usb" hold the
            // path, and the longer one wins.
            const bool holds = target == root || target.startsWith(root == u'/' ? root : root + u'/');
            if (holds && (!best || root.size() > browserFolderPath(best).size()))
                best = item;
        }
    QTreeWidgetItem *item = best;
    // Each round reads one level and moves to the child that equals or contains the target.
    // Without such a child the item becomes null and the result is false, but the branches opened
    // on the way stay open.
    while (item && browserFolderPath(item) != target) {
        fill(item);
        item->setExpanded(true);
        QTreeWidgetItem *next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i) {
            const QString path = browserFolderPath(item->child(i));
            if (target == path || target.startsWith(path + u'/'))
                next = item->child(i);
        }
        item = next;
    }
    if (!item)
        return false;
    // Making the item current also selects it, which puts its path into the field through
    // selectionChanged().
    m_tree->setCurrentItem(item);
    m_tree->scrollToItem(item);
    return true;
}

void TFolderBrowser::startDrag()
{
    const QStringList folders = SelectedFolders();
    if (folders.isEmpty())
        return;
    auto *data = new QMimeData;
    // One path a line in UTF-8, the form in which TDirListDragDrop splits it again. The drag takes
    // ownership of the data.
    data->setData(QLatin1String(FolderDragMime), folders.join(u'\n').toUtf8());
    auto *drag = new QDrag(m_tree);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

// The press is noted and passed on, so that the tree still selects. A move with the left button
// held is consumed once it is far enough from the press, which keeps the tree from treating it as
// its own selecting.
bool TFolderBrowser::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched != m_tree->viewport())
        return QWidget::eventFilter(AWatched, AEvent);
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
        m_pressPos = static_cast<QMouseEvent *>(AEvent)->position().toPoint();
        break;
    case QEvent::MouseMove: {
        const auto *move = static_cast<QMouseEvent *>(AEvent);
        // The distance is the sum of both axes: from (10,10) to (16,15) is 6 + 5 = 11, which
        // starts a drag if the distance is set to 10.
        if ((move->buttons() & Qt::LeftButton)
            && (move->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            startDrag();
            return true;
        }
        break;
    }
    // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both. Returning true keeps
    // the tree's own handling from changing the answer.
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Only an entry of the source-folder list is taken here.
        auto *drag = static_cast<QDragMoveEvent *>(AEvent);
        if (drag->mimeData()->hasFormat(QLatin1String(SourceEntryDragMime)))
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(AEvent);
        if (!drop->mimeData()->hasFormat(QLatin1String(SourceEntryDragMime))) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // The data is the row number as decimal text, taken when the drag began. Removing the
        // entry is left to the receiver of the signal.
        emit RemoveEntry(drop->mimeData()->data(QLatin1String(SourceEntryDragMime)).toInt());
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

// The list is the parent, so this object lives as long as the list does; whatever the two
// callbacks capture must live as long.
TDirListDragDrop::TDirListDragDrop(QListWidget *AList, std::function<bool()> ACanAdd,
                                   std::function<void(const QStringList &)> ADrop)
    : QObject(AList), m_list(AList), m_canAdd(std::move(ACanAdd)), m_drop(std::move(ADrop))
{
    m_list->setAcceptDrops(true);
    m_list->viewport()->setAcceptDrops(true);
    m_list->viewport()->installEventFilter(this);
}

bool TDirListDragDrop::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
        m_pressPos = static_cast<QMouseEvent *>(AEvent)->position().toPoint();
        break;
    case QEvent::MouseMove: {
        const auto *move = static_cast<QMouseEvent *>(AEvent);
        // The press was passed on to the list, so the current row is already the pressed entry. It
        // is -1 when there is none, and then no drag starts.
        const int row = m_list->currentRow();
        if ((move->buttons() & Qt::LeftButton) && row >= 0
            && (move->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            auto *data = new QMimeData;
            data->setData(QLatin1String(SourceEntryDragMime), QByteArray::number(row));
            auto *drag = new QDrag(m_list);
            drag->setMimeData(data);
            // The result of the drag is not used: the entry disappears through RemoveEntry(), not
            // here.
            drag->exec(Qt::MoveAction);
            return true;
        }
        break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(AEvent);
        // Files from other programs go to the form (its own drop); browser folders only while
        // they can be added; anything else is refused.
        if (drag->mimeData()->hasUrls() && !isFolderDrag(drag->mimeData()))
            return false;
        // The condition is asked anew at every move, so the cursor shows whether a drop would be
        // taken.
        if (isFolderDrag(drag->mimeData()) && m_canAdd())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(AEvent);
        if (drop->mimeData()->hasUrls() && !isFolderDrag(drop->mimeData()))
            return false;
        // Asked again at the drop, with the same order of tests as while dragging: foreign files
        // first, then our type and the condition.
        if (!isFolderDrag(drop->mimeData()) || !m_canAdd()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        m_drop(QString::fromUtf8(drop->mimeData()->data(QLatin1String(FolderDragMime))).split(u'\n', Qt::SkipEmptyParts));
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(AWatched, AEvent);
}

} // namespace kv

#include "moc_FolderBrowser.cpp"
