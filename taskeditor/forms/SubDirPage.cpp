/*
 * Lets the user mark subfolders of one source folder as included or excluded, either by clicking
 * folder icons or by applying text patterns. m_tree holds the current folder and its marks,
 * m_model presents it to the tree view, and m_maskExprs is the task's pattern list shown in the
 * list box, where the selection tells which patterns the current folder uses. The page stays
 * disabled until ShowDir is given a folder. Applying and removing patterns both end in
 * applyPatterns, which walks the folders, redraws the page and reports errors. Changed marks and a
 * changed pattern list are announced by separate signals.
 */
#include "taskeditor/forms/SubDirPage.h"

#include "ui_SubDirPage.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "taskeditor/dialogs/ShowFilesDlg.h"
#include "ui/dialogs/SelectFromListDlg.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressDialog>

namespace kv {

namespace {

constexpr ResString rsApplyingDirFilters{"Applying directory filters"};
constexpr ResString rsPatternNotApplied{"The pattern \"%s\" was not applied: %s"};
constexpr ResString rsDirPatterns{"Patterns for directory selection"};
constexpr ResString rsTextPattern{"Text pattern:"};
constexpr ResString rsShowSubDirFiles{"Show files of subdirectory ..."};
constexpr ResString rsPatternUnused{"Not used by any source folder: select it and press \"Apply\""};
constexpr ResString rsApplyNewPatterns{"Apply the new patterns to the selected source folder now?\n%s"};

// The window is served at least this often while patterns are applied.
constexpr int ServeEventsMs = 20;

// Draws in fractions of the size s, so the shape scales with the icon. For s = 16 the tab starts
// at y = 4, the body at y = 6.4, and the lower edge lies at 14.5. The half pixel offsets place the
// one pixel pen on the middle of a pixel instead of across two.
void drawFolder(QPainter &p, int s, bool link)
{
    const QColor body = link ? QColor(0x7f, 0xa7, 0xd9) : QColor(0xf0, 0xc0, 0x50);
    p.setPen(QPen(body.darker(160), 1));
    p.setBrush(body);
    QPainterPath path;
    path.moveTo(0.5, s * 0.25);
    path.lineTo(s * 0.4, s * 0.25);
    path.lineTo(s * 0.5, s * 0.4);
    path.lineTo(s - 0.5, s * 0.4);
    path.lineTo(s - 0.5, s - 1.5);
    path.lineTo(0.5, s - 1.5);
    path.closeSubpath();
    p.drawPath(path);
    if (link) { // a small arrow in the corner
        p.setPen(QPen(Qt::white, qMax(1.0, s / 10.0)));
        p.drawLine(QPointF(s * 0.15, s * 0.85), QPointF(s * 0.4, s * 0.6));
        p.drawLine(QPointF(s * 0.25, s * 0.6), QPointF(s * 0.4, s * 0.6));
        p.drawLine(QPointF(s * 0.4, s * 0.6), QPointF(s * 0.4, s * 0.75));
    }
}

} // namespace

// Draws the folder and lays a cross (excluded) or a tick (included) over it. The low three bits of
// AState give the state; ssLink is tested separately on the full value and changes the folder's
// colour and adds the arrow.
QPixmap TSubDirPage::StatePixmap(int AState, int ASize)
{
    QPixmap pixmap(ASize, ASize);
    pixmap.fill(Qt::transparent);
    const int state = AState & 7;
    // A value above the last known state gives a fully transparent pixmap of the requested size,
    // not a null one.
    if (state > ssPartlyIncluded)
        return pixmap;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    drawFolder(p, ASize, AState & ssLink);
    if (state == ssNone)
        return pixmap;
    // The partly states use the same sign as the full ones, drawn half transparent (alpha 120 of
    // 255).
    const bool grayed = state == ssPartlyExcluded || state == ssPartlyIncluded;
    const bool cross = state == ssExcluded || state == ssPartlyExcluded;
    QColor mark = cross ? QColor(0xd0, 0x20, 0x20) : QColor(0x20, 0x90, 0x30);
    if (grayed)
        mark.setAlpha(120);
    p.setPen(QPen(mark, qMax(2.0, ASize / 7.0), Qt::SolidLine, Qt::RoundCap));
    // The mark sits in the lower right part. For ASize = 20, a is 9 and b is 19: the cross joins
    // (9, 9) with (19, 19) and (19, 9) with (9, 19), while the tick runs from (9, 14) over (13,
    // 18) to (19, 7).
    const qreal a = ASize * 0.45, b = ASize * 0.95;
    if (cross) {
        p.drawLine(QPointF(a, a), QPointF(b, b));
        p.drawLine(QPointF(b, a), QPointF(a, b));
    } else {
        p.drawLine(QPointF(a, (a + b) / 2), QPointF((a + b) / 2 - 1, b - 1));
        p.drawLine(QPointF((a + b) / 2 - 1, b - 1), QPointF(b, a - 2));
    }
    return pixmap;
}

TSubDirPage::TSubDirPage(QWidget *AParent) : QWidget(AParent), ui(std::make_unique<Ui::SubDirPage>())
{
    ui->setupUi(this);
    m_model = new TSubDirItemModel(m_tree, this);
    // A view without an icon size of its own reports an invalid one, in which case the style's
    // small icon size is used. The icons are never drawn smaller than 16 pixels.
    const int size = ui->DirTreeView->iconSize().isValid() ? ui->DirTreeView->iconSize().height()
                                                           : style()->pixelMetric(QStyle::PM_SmallIconSize);
    m_model->StateIcon = [size](int AState) { return QVariant(StatePixmap(AState, qMax(16, size))); };
    ui->DirTreeView->setModel(m_model);
    // Both objects need the filter: mouse presses arrive at the viewport, key presses at the view
    // itself.
    ui->DirTreeView->viewport()->installEventFilter(this);
    ui->DirTreeView->installEventFilter(this);
    ReportError = [this](const QString &AText) { ErrorDialogAt(mapToGlobal(QPoint(0, 0)), AText); };
    ShowInfo = [this](const QString &AText) { InfoDialogAt(mapToGlobal(QPoint(0, 0)), AText); };

    connect(ui->DirTreeView, &QTreeView::expanded, this, [this](const QModelIndex &AIndex) {
        // Each opening reads the folder again; the root was read when the tree was built.
        if (AIndex.parent().isValid())
            m_model->ExpandNode(AIndex);
    });
    connect(ui->rbIncludeDirs, &QRadioButton::clicked, this, &TSubDirPage::modeClicked);
    connect(ui->rbExcludeDirs, &QRadioButton::clicked, this, &TSubDirPage::modeClicked);
    connect(ui->ApplyDirFilterBtn, &QPushButton::clicked, this, &TSubDirPage::ApplyPatternsClick);
    connect(ui->RemDirFilterBtn, &QPushButton::clicked, this, &TSubDirPage::RemovePatternsClick);
    connect(ui->EditDirFilterBtn, &QPushButton::clicked, this, &TSubDirPage::EditDirFilterBtnClick);
    connect(ui->DirFilterList, &QListWidget::itemDoubleClicked, this, &TSubDirPage::DirFilterListDblClick);
    buildTreeMenu();
    m_tree.MarksChanged = [this] { emit MarksChanged(); };
    // Nothing can be marked before ShowDir supplies a source folder.
    setEnabled(false);
}

TSubDirPage::~TSubDirPage()
{
    // Members are destroyed before Qt deletes the child objects, m_model among them, so the tree
    // is told here to stop notifying an observer.
    m_tree.SetObserver(nullptr);
}

// Loads a source folder into the page, or empties and disables it when ADir is null. The patterns
// and the junction switch are stored first because the walk over the folders depends on them.
void TSubDirPage::ShowDir(TExtensionList *ADir, const QStringList &AMaskExprs, bool AUseJunctions)
{
    m_maskExprs = AMaskExprs;
    m_tree.UseJunctions = AUseJunctions;
    if (ADir)
        m_tree.ShowDirFilters(*ADir, m_maskExprs, walkStep());
    else
        m_tree.Clear();
    // Also needed for the next walk: walkStep makes a new status window just when there is none,
    // so one left over after Cancel would stop the following walk at its first check.
    m_progress.reset();
    ui->DirTreeView->expand(m_model->index(0, 0));
    showPatterns();
    showModeButtons();
    setEnabled(ADir != nullptr);
    reportErrors();
}

QModelIndex TSubDirPage::IndexOfPath(const QString &APath) const
{
    return m_model->IndexOf(m_tree.Find(APath));
}

// Rebuilds the list box from m_maskExprs and selects the patterns found in the current folder's
// DirMask. A selection made by the user is lost, which is why callers that want a certain pattern
// selected call selectPattern afterwards.
void TSubDirPage::showPatterns()
{
    m_filling = true;
    ui->DirFilterList->clear();
    ui->DirFilterList->addItems(m_maskExprs);
    if (TExtensionList *dir = m_tree.Dir()) {
        for (int i = 0; i < ui->DirFilterList->count(); ++i)
            ui->DirFilterList->item(i)->setSelected(dir->DirMask.contains(ui->DirFilterList->item(i)->text()));
    }
    // A pattern in the list does nothing until "Apply" gives it to a source folder: say so.
    const QStringList used = patternsInUse();
    for (int i = 0; i < ui->DirFilterList->count(); ++i) {
        QListWidgetItem *item = ui->DirFilterList->item(i);
        const bool unused = !used.contains(item->text());
        QFont font = item->font();
        font.setItalic(unused);
        item->setFont(font);
        item->setToolTip(unused ? rsPatternUnused.text() : QString());
        // The flag is kept as item data as well, so it can be read without judging font or colour.
        item->setData(PatternUnusedRole, unused);
        // No else branch is needed: the items were created anew above and still have the normal
        // colour.
        if (unused)
            item->setForeground(ui->DirFilterList->palette().brush(QPalette::PlaceholderText));
    }
    m_filling = false;
}

// The callback, when set, decides which patterns count as used; without it the current folder's
// patterns are taken, or none when no folder is shown.
QStringList TSubDirPage::patternsInUse() const
{
    if (PatternsInUse)
        return PatternsInUse();
    const TExtensionList *dir = m_tree.Dir();
    return dir ? dir->DirMask : QStringList();
}

// Leaves nothing selected when the pattern is empty or not in the list.
void TSubDirPage::selectPattern(const QString &APattern)
{
    m_filling = true;
    ui->DirFilterList->clearSelection();
    const QList<QListWidgetItem *> found = ui->DirFilterList->findItems(APattern, Qt::MatchExactly);
    if (!APattern.isEmpty() && !found.isEmpty()) {
        found.first()->setSelected(true);
        // NoUpdate moves the current item without touching the selection just made.
        ui->DirFilterList->setCurrentItem(found.first(), QItemSelectionModel::NoUpdate);
    }
    m_filling = false;
}

void TSubDirPage::EditDirFilterBtnClick()
{
    EntryRequest request;
    request.Dialog = EntryDialog::SelectFromList;
    request.Pos = GetTopRightPosXY(ui->RemDirFilterBtn, 20, 0);
    request.Title = rsDirPatterns.text();
    request.HelpTopic = QStringLiteral("kv-selections.html#subdir");
    request.Desc = rsTextPattern.text();
    request.Options = (1 << soEdit) | (1 << soOrder) | (1 << soDelAll) | (1 << soNoConfirm);
    request.Convert = tcNone;
    request.List = m_maskExprs;
    const QList<QListWidgetItem *> chosen = ui->DirFilterList->selectedItems();
    request.Text = chosen.isEmpty() ? QString() : chosen.first()->text();
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return;
    // Kept so that offerToApply can tell which patterns this edit added.
    const QStringList before = m_maskExprs;
    m_maskExprs.clear();
    // Empty entries and repeats are dropped and the first occurrence keeps its place: a, b, a and
    // an empty entry become a, b.
    for (const QString &pattern : answer.List)
        if (!pattern.isEmpty() && !m_maskExprs.contains(pattern))
            m_maskExprs << pattern;
    showPatterns();
    // Has to follow showPatterns, which replaces the items. The new list is then announced before
    // offerToApply may give its patterns to a folder.
    selectPattern(answer.Text);
    emit MaskExprsChanged(m_maskExprs);
    offerToApply(before);
}

// A pattern added through "Edit" is meant for a folder: with one selected, offer to apply it
// there at once instead of leaving it without effect until "Apply".
void TSubDirPage::offerToApply(const QStringList &ABefore)
{
    TExtensionList *dir = m_tree.Dir();
    if (!dir)
        return;
    const QStringList used = patternsInUse();
    QStringList added;
    // A pattern counts as added if it is new to the list and not in use yet. With a before, a, b,
    // c now and c in use, just b is offered.
    for (const QString &pattern : std::as_const(m_maskExprs))
        if (!ABefore.contains(pattern) && !used.contains(pattern))
            added << pattern;
    if (added.isEmpty())
        return;
    const QString text = SafeFormat(rsApplyNewPatterns, added.join(QStringLiteral(", ")));
    if (ConfirmYesNoDialogAt(GetTopLeftPos(ui->ApplyDirFilterBtn), text) != mrYes)
        return;
    QStringList patterns;
    // applyPatterns takes the folder's complete new set, so the patterns it already has must be
    // passed along. Those no longer in the task's list drop out: a folder with a and x, a list of
    // a and b, and b newly added give a and b.
    for (const QString &pattern : std::as_const(dir->DirMask))
        if (m_maskExprs.contains(pattern))
            patterns << pattern;
    applyPatterns(patterns + added);
}

// The pattern changes in the task's list too: a change kept only in the list box would be lost
// when the task is saved.
void TSubDirPage::DirFilterListDblClick(QListWidgetItem *AItem)
{
    if (!AItem)
        return;
    // showPatterns adds the items in the order of m_maskExprs, so the row serves as the index into
    // that list. It is taken before the dialog opens.
    const int row = ui->DirFilterList->row(AItem);
    EntryRequest request;
    request.Dialog = EntryDialog::SimpleText;
    request.Pos = GetTopLeftPos(ui->EditDirFilterBtn);
    request.Desc = ui->gbDirFilter->title();
    request.Text = AItem->text();
    const EntryAnswer answer = dialogService().inputEntry(request);
    const QString text = answer.Text.trimmed();
    // Empty or blank text counts as a cancel, so a pattern cannot be deleted this way.
    if (answer.Result != mrOk || text.isEmpty() || text == AItem->text())
        return;
    if (row >= 0 && row < m_maskExprs.size())
        m_maskExprs[row] = text;
    AItem->setText(text);
    selectPattern(text);
    emit MaskExprsChanged(m_maskExprs);
}

void TSubDirPage::buildTreeMenu()
{
    m_treeMenu = new QMenu(this);
    m_treeMenu->setObjectName(QStringLiteral("pmTree"));
    QAction *show = m_treeMenu->addAction(rsShowSubDirFiles.text());
    show->setObjectName(QStringLiteral("itmShowfiles"));
    connect(show, &QAction::triggered, this, &TSubDirPage::itmShowfilesClick);
    ui->DirTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->DirTreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint &APos) {
        const QModelIndex index = ui->DirTreeView->indexAt(APos);
        // The menu action works on the current index, so a right click on a row makes that row
        // current first. A click on the empty area keeps the row that was current, and the action
        // is enabled if that one has a node.
        if (index.isValid())
            ui->DirTreeView->setCurrentIndex(index);
        m_treeMenu->actions().first()->setEnabled(m_model->NodeOf(ui->DirTreeView->currentIndex()) != nullptr);
        m_treeMenu->popup(ui->DirTreeView->viewport()->mapToGlobal(APos));
    });
}

void TSubDirPage::itmShowfilesClick()
{
    if (const TSubDirNode *node = m_model->NodeOf(ui->DirTreeView->currentIndex()))
        ShowFilesDialog(QString(), node->Path());
}

// Shows the include or exclude choice as the tree allows it. setChecked does not emit clicked, so
// this never runs modeClicked.
void TSubDirPage::showModeButtons()
{
    const bool visible = m_tree.ModeButtonsVisible();
    ui->rbIncludeDirs->setVisible(visible);
    ui->rbExcludeDirs->setVisible(visible);
    ui->rbIncludeDirs->setEnabled(m_tree.IncludeEnabled());
    if (TExtensionList *dir = m_tree.Dir())
        (dir->IncludeDirs ? ui->rbIncludeDirs : ui->rbExcludeDirs)->setChecked(true);
}

// Both radio buttons end here; the state of the include button tells which of them was chosen.
void TSubDirPage::modeClicked()
{
    if (m_filling || !m_tree.Dir())
        return;
    m_tree.SetIncludeDirs(ui->rbIncludeDirs->isChecked());
    ui->DirTreeView->expand(m_model->index(0, 0));
}

// Serves the window while the walk goes on and shows a status window with Cancel when it takes
// longer; false once Cancel was pressed.
TDirWalkStep TSubDirPage::walkStep()
{
    // Shared, because the returned function outlives this call and may be copied; all copies then
    // measure with the same timer.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [this, timer](const QString &AFolder) {
        // Keeps the cost per folder low. With folders that take 5 ms each, the calls at 5, 10 and
        // 15 ms return at once and the one at 20 ms serves the window.
        if (timer->elapsed() < ServeEventsMs)
            return true;
        timer->restart();
        if (!m_progress) {
            // Minimum and maximum of 0 give a busy indicator, as the number of folders is not
            // known beforehand. The minimum duration keeps the window from flashing up on short
            // walks.
            m_progress = std::make_unique<QProgressDialog>(rsApplyingDirFilters.text(), tr("Cancel"), 0, 0, this);
            m_progress->setWindowTitle(QStringLiteral("Kelvane"));
            m_progress->setWindowModality(Qt::WindowModal);
            m_progress->setMinimumDuration(500);
        }
        m_progress->setLabelText(rsApplyingDirFilters.text() + u'\n' + AFolder);
        // Delivers the click on Cancel; without it wasCanceled could not become true during the
        // walk.
        QCoreApplication::processEvents();
        return !m_progress->wasCanceled();
    };
}

// Replaces the folder's pattern set with APatterns. The page is redrawn and errors are reported
// whatever the outcome, but MarksChanged is sent only when the tree reports the walk as done,
// which is also the return value.
bool TSubDirPage::applyPatterns(const QStringList &APatterns)
{
    const bool done = m_tree.ApplyPatterns(APatterns, walkStep());
    m_progress.reset();
    ui->DirTreeView->expand(m_model->index(0, 0));
    showPatterns();
    showModeButtons();
    reportErrors();
    if (done)
        emit MarksChanged();
    return done;
}

// The selected patterns become the folder's set; with nothing selected the whole list is applied.
void TSubDirPage::ApplyPatternsClick()
{
    if (!m_tree.Dir())
        return;
    QStringList chosen;
    for (const QListWidgetItem *item : ui->DirFilterList->selectedItems())
        chosen << item->text();
    applyPatterns(chosen.isEmpty() ? m_maskExprs : chosen);
}

// Takes patterns away from the current folder, not from the task's list. With a, b, c on the
// folder and b selected, a and c are applied again; with nothing selected the empty set removes
// them all.
void TSubDirPage::RemovePatternsClick()
{
    TExtensionList *dir = m_tree.Dir();
    if (!dir)
        return;
    QStringList rest;
    if (!ui->DirFilterList->selectedItems().isEmpty()) {
        rest = dir->DirMask;
        for (const QListWidgetItem *item : ui->DirFilterList->selectedItems())
            rest.removeAll(item->text());
    }
    applyPatterns(rest);
}

// Joins the failed patterns into one message, a line for each, so the user does not have to close
// a dialog per pattern.
void TSubDirPage::reportErrors()
{
    const TExtensionList *dir = m_tree.Dir();
    if (!dir || dir->DirMaskErrors.empty())
        return;
    QStringList lines;
    for (const TDirPatternError &e : dir->DirMaskErrors)
        lines << SafeFormat(rsPatternNotApplied, e.Pattern, e.Reason);
    ReportError(lines.join(u'\n'));
}

// Tells whether a click hit the icon, with 6 pixels of tolerance to its right. For an item
// starting at x = 40 with 16 pixel icons, x from 40 to 61 counts. Clicks outside this range stay
// with the view, so the text can be selected without changing a mark.
bool TSubDirPage::onIcon(const QModelIndex &AIndex, QPoint APos) const
{
    const QRect item = ui->DirTreeView->visualRect(AIndex);
    const int icon = ui->DirTreeView->iconSize().isValid() ? ui->DirTreeView->iconSize().width() : 16;
    return APos.x() >= item.left() && APos.x() < item.left() + qMax(16, icon) + 6;
}

// Shared by mouse and keyboard. An index without a node is ignored; otherwise the toggled row
// becomes current and is scrolled into view.
void TSubDirPage::toggleAt(const QModelIndex &AIndex)
{
    if (TSubDirNode *node = m_model->NodeOf(AIndex)) {
        m_tree.Toggle(node);
        ui->DirTreeView->setCurrentIndex(AIndex);
        ui->DirTreeView->scrollTo(AIndex);
    }
}

bool TSubDirPage::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == ui->DirTreeView->viewport() && AEvent->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(AEvent);
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex index = ui->DirTreeView->indexAt(pos);
        if (mouse->button() == Qt::LeftButton && index.isValid() && onIcon(index, pos)) {
            toggleAt(index);
            // The press is consumed, so the view does not handle it as well; toggleAt has already
            // made the row current.
            return true;
        }
    } else if (AWatched == ui->DirTreeView && AEvent->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(AEvent);
        const QModelIndex current = ui->DirTreeView->currentIndex();
        // Space toggles just without modifiers, so combinations such as Ctrl+Space still reach the
        // view.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && current.isValid()) {
            toggleAt(current);
            return true;
        }
        if (key->key() == Qt::Key_F11 && current.isValid()) {
            if (const TSubDirNode *node = m_model->NodeOf(current))
                ShowInfo(SubDirNodeInfo(node->Text, node->State));
            // F11 on a current row is consumed even when the index has no node to describe.
            return true;
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

} // namespace kv

#include "moc_SubDirPage.cpp"
