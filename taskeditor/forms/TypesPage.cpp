/*
 * Shows a source folder's included and excluded file types side by side and moves entries between
 * them. The page edits the folder object directly: a move passes it to a selection rule, calls
 * ShowDir to reload both models, then emits Changed, with true when files need counting again.
 * ShowDir also decides which controls are enabled, using TypeMovesEnabled. m_select carries the
 * rows to select from a move to the following ShowDir, and m_filling makes the move and mode
 * handlers return while the page is being loaded. A delegate draws the size column with its gauge.
 */
#include "taskeditor/forms/TypesPage.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "taskeditor/model/ExtTypeModel.h"
#include "ui/widgets/StyleUtils.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace kv {

namespace {

constexpr ResString rsTypes{"Types"};
constexpr ResString rsIncludeHint{"Back up only file types shown in window on left"};
constexpr ResString rsExcludeHint{"Back up all except file types shown on right"};
constexpr ResString rsExtFilterTitle{"Filter for file extensions"};
constexpr ResString rsTypesBackupFiles{"Backup files"};

// The rows as the classic theme draws them (light blue with navy text when selected), and the
// size column with its gauge before the size.
class TTypeItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        if (AIndex.column() != TExtTypeModel::ColSize) {
            QStyledItemDelegate::paint(APainter, AOption, AIndex);
            return;
        }
        // The gauge is laid out in units of 1/96 inch: at 144 dpi the scale is 1.5, and the text
        // moves right by 18 pixels to make room.
        const double scale = AOption.widget ? AOption.widget->logicalDpiX() / 96.0 : 1.0;
        QStyleOptionViewItem text(AOption);
        text.rect.setLeft(text.rect.left() + int(12 * scale));
        QStyledItemDelegate::paint(APainter, text, AIndex);
        // Takes the raw byte count from SizeRole, not the text shown in the cell.
        const TGauge gauge = GaugeLevel(AIndex.data(TExtTypeModel::SizeRole).toLongLong());
        // The painter is shared with the cells drawn afterwards, so the shift and scaling must be
        // undone by restore.
        APainter->save();
        // Centres a box 16 units high in the row: a row of 20 pixels at scale 1 puts it 2 pixels
        // down.
        APainter->translate(AOption.rect.left(), AOption.rect.top() + (AOption.rect.height() - 16 * scale) / 2);
        APainter->scale(scale, scale);
        APainter->setPen(Qt::black);
        APainter->setBrush(gauge.Red ? QColor(Qt::red) : QColor(0, 160, 0));
        APainter->drawRect(QRect(2, 2, 6, 12));
        // The yellow part uses a scale of ten units. Level 3 fills y 10 to 13 in a green gauge and
        // y 3 to 10 in a red one, so yellow grows with the level in green and shrinks in red.
        // Level 0 leaves the plain box.
        if (gauge.Level > 0) {
            APainter->setPen(Qt::NoPen);
            APainter->setBrush(Qt::yellow);
            // A green gauge fills from the bottom, a red one hangs from the top.
            APainter->drawRect(gauge.Red ? QRect(3, 3, 4, 10 - gauge.Level) : QRect(3, 13 - gauge.Level, 4, gauge.Level));
        }
        APainter->restore();
    }

protected:
    void initStyleOption(QStyleOptionViewItem *AOption, const QModelIndex &AIndex) const override
    {
        // The base class fills the option first; colours set before it could be overwritten.
        // QStyledItemDelegate::paint calls this method, so the size column gets the same colours.
        QStyledItemDelegate::initStyleOption(AOption, AIndex);
        if (IsVclStyleActive())
            return;
        // Both groups are set so that a selection keeps its colours when the window loses focus.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            AOption->palette.setColor(group, QPalette::Highlight, QColor(166, 202, 240));
            AOption->palette.setColor(group, QPalette::HighlightedText, QColor(0, 0, 128));
        }
    }
};

} // namespace

TTypesPage::TTypesPage(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("tsTypes"));
    setWindowTitle(rsTypes.text());
    m_include = new TExtTypeModel(this);
    m_exclude = new TExtTypeModel(this);
    auto *grid = new QGridLayout(this);
    m_includeRb = new QRadioButton(tr("Only these"), this);
    m_includeRb->setObjectName(QStringLiteral("IncludeRB"));
    m_includeRb->setToolTip(rsIncludeHint.text());
    m_excludeRb = new QRadioButton(tr("All except"), this);
    m_excludeRb->setObjectName(QStringLiteral("ExcludeRB"));
    m_excludeRb->setToolTip(rsExcludeHint.text());
    auto *inclLabel = new QLabel(tr("Back up only these file types"), this);
    inclLabel->setObjectName(QStringLiteral("laInclude"));
    auto *exclLabel = new QLabel(tr("Never back up these file types"), this);
    exclLabel->setObjectName(QStringLiteral("laExclude"));
    m_lvInclude = buildList("lvInclude", m_include);
    m_lvExclude = buildList("lvExclude", m_exclude);
    auto *buttons = new QVBoxLayout;
    buttons->addStretch();
    // The order in this array is fixed by the connections below: even indexes move types to the
    // include list, odd ones to the exclude list.
    m_moveBtns[0] = moveButton("AnBtn", QStringLiteral("<"), tr("Include selected file types"));
    m_moveBtns[1] = moveButton("AusBtn", QStringLiteral(">"), tr("Exclude selected file types"));
    m_moveBtns[2] = moveButton("AlleAnBtn", QStringLiteral("<<"), tr("Include all file types"));
    m_moveBtns[3] = moveButton("AlleAusBtn", QStringLiteral(">>"), tr("Exclude all file types"));
    for (QToolButton *button : m_moveBtns)
        buttons->addWidget(button);
    buttons->addStretch();
    m_extFilterBtn = new QPushButton(tr("Filter"), this);
    m_extFilterBtn->setObjectName(QStringLiteral("ExtFilterBtn"));
    m_extFilterBtn->setToolTip(tr("Apply a filter for file type selection"));
    grid->addWidget(m_includeRb, 0, 0);
    grid->addWidget(m_excludeRb, 0, 2);
    grid->addWidget(inclLabel, 1, 0);
    grid->addWidget(exclLabel, 1, 2);
    grid->addWidget(m_lvInclude, 2, 0);
    grid->addLayout(buttons, 2, 1);
    grid->addWidget(m_lvExclude, 2, 2);
    grid->addWidget(m_extFilterBtn, 3, 0, 1, 3, Qt::AlignLeft);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    connect(m_moveBtns[0], &QToolButton::clicked, this, [this] { MoveSelected(true); });
    connect(m_moveBtns[1], &QToolButton::clicked, this, [this] { MoveSelected(false); });
    connect(m_moveBtns[2], &QToolButton::clicked, this, [this] { MoveAll(true); });
    connect(m_moveBtns[3], &QToolButton::clicked, this, [this] { MoveAll(false); });
    // A double click sends a type to the opposite list, so each view is connected with the
    // direction that leads away from it.
    connect(m_lvExclude, &QTreeView::doubleClicked, this, [this] { MoveSelected(true); });
    connect(m_lvInclude, &QTreeView::doubleClicked, this, [this] { MoveSelected(false); });
    // Uses clicked, which setChecked does not emit; ShowDir can therefore set the buttons without
    // changing the folder's mode.
    connect(m_includeRb, &QRadioButton::clicked, this, [this] { modeClicked(); });
    connect(m_excludeRb, &QRadioButton::clicked, this, [this] { modeClicked(); });
    connect(m_extFilterBtn, &QPushButton::clicked, this, [this] { editExtensionFilter(); });
    // Comes last because ShowDir touches the models, views and buttons made above.
    ShowDir(nullptr);
}

void TTypesPage::AddToolsPanel(QWidget *APanel)
{
    // The cast relies on the constructor having installed a QGridLayout as this page's layout.
    auto *grid = static_cast<QGridLayout *>(layout());
    APanel->setParent(this);
    // Remembered so that ShowDir can leave the panel out when it disables the page's other
    // children.
    m_toolsPanel = APanel;
    grid->addWidget(APanel, 0, 3, 4, 1);
    // The lists keep the room; the panel takes what its buttons need.
    APanel->setMaximumWidth(fontMetrics().horizontalAdvance(QLatin1Char('X')) * 30);
}

QTreeView *TTypesPage::buildList(const char *AName, TExtTypeModel *AModel)
{
    auto *view = new QTreeView(this);
    view->setObjectName(QLatin1String(AName));
    view->setModel(AModel);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A view does not own its delegate; the parent given here is what frees it.
    view->setItemDelegate(new TTypeItemDelegate(view));
    view->header()->setSectionsClickable(true);
    view->header()->setSortIndicatorShown(true);
    view->header()->setStretchLastSection(true);
    view->setColumnWidth(0, 70);
    view->setColumnWidth(1, 48);
    view->header()->setMinimumSectionSize(40);
    view->header()->setDefaultSectionSize(60);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Sorting is left to the model: it works out column and direction from the click, and the
    // indicator is then read back from it. The view's own sorting is not switched on.
    connect(view->header(), &QHeaderView::sectionClicked, this, [view, AModel](int AColumn) {
        AModel->HeaderClicked(AColumn);
        view->header()->setSortIndicator(AModel->SortColumn(),
                                         AModel->Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    view->header()->setSortIndicator(0, Qt::AscendingOrder);
    return view;
}

QToolButton *TTypesPage::moveButton(const char *AName, const QString &AText, const QString &AHint)
{
    auto *button = new QToolButton(this);
    button->setObjectName(QLatin1String(AName));
    button->setText(AText);
    button->setToolTip(AHint);
    button->setMinimumWidth(36);
    return button;
}

void TTypesPage::ShowDir(TExtensionList *ADir)
{
    // Stays true until the selections are restored at the end, so no move or mode handler can act
    // on a half-loaded page.
    m_filling = true;
    m_dir = ADir;
    // The tools panel beside the lists works without a folder too.
    for (QWidget *w : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w != m_toolsPanel)
            w->setEnabled(ADir != nullptr);
    m_include->SetList(ADir ? &ADir->Include : nullptr);
    m_exclude->SetList(ADir ? &ADir->Exclude : nullptr);
    // A filter on extensions replaces the lists: no moves, the mode is the filter's.
    const bool moves = ADir && TypeMovesEnabled(*ADir);
    // Must follow the loop over the children, which has just enabled these buttons along with the
    // rest. The filter button is not narrowed here, so the user can still open a filter that
    // blocks the moves.
    for (QWidget *w : {static_cast<QWidget *>(m_includeRb), static_cast<QWidget *>(m_excludeRb)})
        w->setEnabled(moves);
    for (QToolButton *button : m_moveBtns)
        button->setEnabled(moves);
    // Three cases: a blocking filter shows its own mode, otherwise the folder's InclMode counts,
    // and without a folder "All except" is checked.
    if (ADir && !moves)
        (ADir->EFilter.Mode() == fmInclude ? m_includeRb : m_excludeRb)->setChecked(true);
    else
        (ADir && ADir->InclMode == buInclude ? m_includeRb : m_excludeRb)->setChecked(true);
    // Done after SetList, since the item has to be looked up in the newly loaded entries.
    selectRows(m_lvInclude, *m_include, m_select.IncludeItem);
    selectRows(m_lvExclude, *m_exclude, m_select.ExcludeItem);
    m_filling = false;
}

void TTypesPage::selectRows(QTreeView *AView, TExtTypeModel &AModel, int AItem)
{
    AView->clearSelection();
    // AItem is an entry of the list, not a row; the model turns it into the row under the present
    // sorting, and a negative result means nothing is to be selected.
    const int row = AModel.SelectionRow(AItem);
    if (row < 0)
        return;
    const QModelIndex index = AModel.index(row, 0);
    AView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    AView->scrollTo(index);
}

void TTypesPage::MoveSelected(bool AToInclude)
{
    // The check for moves is needed besides the disabled buttons: the lists stay enabled under a
    // filter, so a double click still gets here.
    if (!m_dir || m_filling || !TypeMovesEnabled(*m_dir))
        return;
    QTreeView *view = AToInclude ? m_lvExclude : m_lvInclude;
    const TExtTypeModel &model = AToInclude ? *m_exclude : *m_include;
    QList<int> entries;
    int first = -1;
    for (const QModelIndex &index : view->selectionModel()->selectedRows()) {
        // Rows depend on the sorting, so they are turned into entries of the folder's list before
        // the move.
        entries.append(model.EntryOf(index.row()));
        // Finds the topmost selected row, as selectedRows promises no order: rows 5, 2, 7 give 5,
        // then 2, then 2. It stays -1 when nothing is selected.
        first = first < 0 ? index.row() : std::min(first, index.row());
    }
    if (!MoveTypes(*m_dir, AToInclude, entries, first, m_select))
        return;
    // Reloads before the signal, so receivers find the page already showing the new lists and
    // selection.
    ShowDir(m_dir);
    emit Changed(true);
}

void TTypesPage::MoveAll(bool AToInclude)
{
    // The order of the tests matters: MoveAllTypes does the move itself and must not run without a
    // folder or during loading. Its false result ends the click without a reload or signal.
    if (!m_dir || m_filling || !MoveAllTypes(*m_dir, AToInclude, m_select))
        return;
    ShowDir(m_dir);
    emit Changed(true);
}

void TTypesPage::modeClicked()
{
    if (!m_dir || m_filling)
        return;
    const TIncludeMode mode = m_includeRb->isChecked() ? buInclude : buExclude;
    // Clicking the button that is already checked also emits clicked; this keeps it from being
    // reported as a change.
    if (mode == m_dir->InclMode)
        return;
    m_dir->InclMode = mode;
    // No entry has moved between the lists, so no recount is asked for.
    emit Changed(false);
}

void TTypesPage::editExtensionFilter()
{
    if (!m_dir)
        return;
    EntryRequest request;
    request.Dialog = EntryDialog::TextFilter;
    request.Pos = m_extFilterBtn->mapToGlobal(QPoint(0, m_extFilterBtn->height()));
    request.Title = rsExtFilterTitle.text();
    request.Desc = rsTypesBackupFiles.text();
    request.ShowRegular = true;
    request.ShowListBtn = true;
    // Hands over the folder's own filter by pointer; nothing is copied back after OK.
    request.Filter = &m_dir->EFilter;
    if (dialogService().inputEntry(request).Result != mrOk)
        return;
    // The filter decides whether moves are allowed, so the page is loaded again to lock or release
    // the buttons and show the right mode.
    ShowDir(m_dir);
    emit Changed(true);
}

} // namespace kv

#include "moc_TypesPage.cpp"
