/*
 * Runs the modal question before a restore or cleanup: a folder tree and a file table over one
 * borrowed list, with check boxes, search, sorting and external viewing. Execute calls Prepare,
 * which builds a TConfirmTree and fills the widgets, shows the form, and ends with Finish, which
 * drops the pointers into the list and deletes temporary copies. Selection changes go to the tree
 * object, and refreshStates copies its states back to the widgets. The table model and the form
 * share m_fileIndex, which maps a table row to a list entry. The service at the end carries calls
 * from worker threads to the GUI thread.
 */
#include "restore/dialogs/ConfirmFilesDlg.h"

#include "foundation/files/FileTimes.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/GnuGetText.h"
#include "restore/dialogs/ExtViewDlg.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QThread>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace kv {

namespace {

// Init and the destructor must use the same section and key names, or settings written at the end
// would not be found at the next start.
constexpr char ConfirmSection[] = "Utilities";
constexpr int kCopyBufSize = 1 << 20;

// Takes the text by value because replace() works in place. Every "%s" gets the same argument:
// "Delete %s" with "files" becomes "Delete files".
QString fmt(QString AText, const QString &AArg)
{
    return AText.replace(QLatin1String("%s"), AArg);
}

Qt::CheckState checkOf(TNodeState AState)
{
    switch (AState) {
    case nsAll: return Qt::Checked;
    case nsPart: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
    }
}

} // namespace

// The file list as a virtual table: rows come from FileIndex on demand, so a folder with many
// files costs nothing until it is shown, and sorting moves only the index array.
class TConfirmRowModel : public QAbstractTableModel
{
public:
    TConfirmRowModel(QObject *parent) : QAbstractTableModel(parent) {}

    // Swaps all three pointers inside one model reset, so the view drops its old indexes and never
    // combines the rows of one list with the entries of another. Three null pointers give an empty
    // table.
    void reset(const TFileTransferList *AList, const TConfirmTree *ATree, const std::vector<int> *ARows)
    {
        beginResetModel();
        m_list = AList;
        m_tree = ATree;
        m_rows = ARows;
        endResetModel();
    }
    // Announces changed data without a reset, so the current row and the scroll position survive a
    // click on a check box. An empty table is left out because it has no index (0, 0) to name.
    void repaint()
    {
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A table has no nested rows, so a valid parent must report 0. Null m_rows is the state
        // before the first fill and after Finish.
        return parent.isValid() || !m_rows ? 0 : int(m_rows->size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        if (section == ccName)
            return _("Name");
        if (section == ccDate)
            return _("Date");
        return m_tree && m_tree->DirMode() ? QString() : _("Size");
    }
    QVariant data(const QModelIndex &idx, int role) const override
    {
        // The row is only a position in the index array; the array's value is the entry number in
        // the list. With rows {7, 9, 8}, row 1 shows entry 9.
        if (!m_rows || idx.row() >= int(m_rows->size()))
            return {};
        const int e = (*m_rows)[size_t(idx.row())];
        const TFileTransferInfo &info = m_list->FileTransferInfo(e);
        const bool error = info.FType == ftError;
        // The check mark is read from the list itself and the model has no setData, so the view
        // cannot change it; a click reaches ClickRow instead. Error entries get no box and show
        // only their text.
        if (role == Qt::CheckStateRole && idx.column() == ccName && !error)
            return info.IsSelected ? Qt::Checked : Qt::Unchecked;
        // A cleanup restores nothing, so it has no destination to show.
        if (role == Qt::ToolTipRole && !m_tree->CleanMode() && !error)
            return _("Restore to: ") + info.FDest;
        if (role != Qt::DisplayRole)
            return {};
        if (idx.column() == ccName)
            return m_list->Strings(e);
        if (error)
            return {};
        if (idx.column() == ccDate) {
            const QDateTime t = QDateTime::fromSecsSinceEpoch(DateTimeToUnixTime(info.FTimeStamp));
            return info.FTimeStamp == 0 || !t.isValid() ? QStringLiteral("???")
                                                        : QLocale().toString(t, QLocale::ShortFormat);
        }
        return m_tree->DirMode() ? QString() : SizeToStr(m_tree->RowSize(e));
    }

private:
    // Borrowed pointers. m_rows points at the form's m_fileIndex, so a changed index array has to
    // be followed by reset(), and Finish must clear these before the tree is destroyed.
    const TFileTransferList *m_list = nullptr;
    const TConfirmTree *m_tree = nullptr;
    const std::vector<int> *m_rows = nullptr;
};

// Members serve as parents for later ones, and C++ initialises them in the order of their
// declaration, not of this list. The class must therefore keep Splitter before pnTree, pnTree
// before tvDirs and gbSearch, and gbSearch before its fields. A null parent is replaced by
// MainForm().
TConfirmFiles::TConfirmFiles(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      lbSource(new QLabel(this)),
      edSource(new QLineEdit(this)),
      lbDest(new QLabel(this)),
      lbInfo(new QLabel(this)),
      Splitter(new QSplitter(Qt::Horizontal, this)),
      pnTree(new QWidget(Splitter)),
      tvDirs(new QTreeWidget(pnTree)),
      gbSearch(new QGroupBox(pnTree)),
      edSearch(new QLineEdit(gbSearch)),
      btFind(new TNxButton(gbSearch)),
      btFindNext(new TNxButton(gbSearch)),
      rbDir(new QRadioButton(gbSearch)),
      rbFile(new QRadioButton(gbSearch)),
      btSelectAll(new TNxButton(pnTree)),
      btDeselectAll(new TNxButton(pnTree)),
      btExpand(new TNxButton(pnTree)),
      btCollapse(new TNxButton(pnTree)),
      lvFiles(new QTreeView(Splitter)),
      lbCount(new QLabel(this)),
      lbSize(new QLabel(this)),
      lbQuestion(new QLabel(this)),
      btSettings(new TNxButton(this)),
      YesBtn(new TNxButton(this)),
      NoBtn(new TNxButton(this)),
      pmFiles(new QMenu(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")})),
      m_model(new TConfirmRowModel(this))
{
    setObjectName(QStringLiteral("TConfirmFiles"));
    const std::pair<QObject *, const char *> names[] = {
        {lbSource, "lbSource"},   {edSource, "edSource"},       {lbDest, "lbDest"},       {lbInfo, "lbInfo"},
        {Splitter, "Splitter"},   {pnTree, "pnTree"},           {tvDirs, "tvDirs"},       {gbSearch, "gbSearch"},
        {edSearch, "edSearch"},   {btFind, "btFind"},           {btFindNext, "btFindNext"}, {rbDir, "rbDir"},
        {rbFile, "rbFile"},       {btSelectAll, "btSelectAll"}, {btDeselectAll, "btDeselectAll"},
        {btExpand, "btExpand"},   {btCollapse, "btCollapse"},   {lvFiles, "lvFiles"},     {lbCount, "lbCount"},
        {lbSize, "lbSize"},       {lbQuestion, "lbQuestion"},   {btSettings, "btSettings"}, {YesBtn, "YesBtn"},
        {NoBtn, "NoBtn"},         {pmFiles, "pmFiles"}};
    for (const auto &[object, name] : names)
        object->setObjectName(QLatin1String(name));
    // These labels get their text for each request in Prepare and updateCounts, partly from the
    // caller's own strings. The mark has to be set before TranslateComponent runs at the end of
    // the constructor.
    for (QWidget *w : {static_cast<QWidget *>(lbSource), static_cast<QWidget *>(lbDest),
                       static_cast<QWidget *>(lbInfo), static_cast<QWidget *>(lbCount),
                       static_cast<QWidget *>(lbSize), static_cast<QWidget *>(lbQuestion)})
        w->setProperty("kvNoTranslate", true);
    edSource->setReadOnly(true);
    lbInfo->setWordWrap(true);
    SetupImageButton(YesBtn, _("Yes"), imlGlyphs, 0, mrYes);
    SetupImageButton(NoBtn, _("No"), imlGlyphs, 1, mrNo);
    NoBtn->SetCancel(true);
    btFind->setText(_("Find"));
    btFindNext->setText(_("Find next"));
    gbSearch->setTitle(_("Search"));
    rbDir->setText(_("Directory"));
    rbFile->setText(_("File"));
    rbFile->setChecked(true);
    btSelectAll->setText(_("Select all"));
    btDeselectAll->setText(_("Deselect all"));
    btExpand->setText(_("Show all directories"));
    btCollapse->setText(_("Show only root directories"));
    btSettings->setText(_("Settings"));
    btSettings->setToolTip(_("Settings for file preview and comparison"));

    tvDirs->setHeaderHidden(true);
    lvFiles->setModel(m_model);
    lvFiles->setRootIsDecorated(false);
    // With equal row heights the view can compute positions without measuring each row, which
    // keeps long lists fast.
    lvFiles->setUniformRowHeights(true);
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    lvFiles->header()->setSectionsClickable(true);
    lvFiles->header()->setSortIndicatorShown(true);
    lvFiles->header()->setStretchLastSection(false);
    lvFiles->header()->setSectionResizeMode(ccName, QHeaderView::Stretch);
    lvFiles->header()->setMinimumSectionSize(ScaleByFormDpi(60, this));

    auto *search = new QGridLayout(gbSearch);
    search->addWidget(edSearch, 0, 0, 1, 2);
    search->addWidget(rbFile, 1, 0);
    search->addWidget(rbDir, 1, 1);
    search->addWidget(btFind, 2, 0);
    search->addWidget(btFindNext, 2, 1);
    auto *treeSide = new QVBoxLayout(pnTree);
    treeSide->setContentsMargins(0, 0, 0, 0);
    treeSide->addWidget(tvDirs, 1);
    treeSide->addWidget(gbSearch);
    auto *selection = new QGridLayout;
    selection->addWidget(btSelectAll, 0, 0);
    selection->addWidget(btDeselectAll, 0, 1);
    selection->addWidget(btExpand, 1, 0);
    selection->addWidget(btCollapse, 1, 1);
    treeSide->addLayout(selection);
    Splitter->addWidget(pnTree);
    Splitter->addWidget(lvFiles);
    Splitter->setStretchFactor(1, 2);

    auto *head = new QGridLayout;
    head->addWidget(lbSource, 0, 0);
    head->addWidget(edSource, 0, 1);
    head->addWidget(lbDest, 1, 0, 1, 2);
    head->addWidget(lbInfo, 2, 0, 1, 2);
    auto *counts = new QHBoxLayout;
    counts->addWidget(lbCount, 1);
    counts->addWidget(lbSize);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(lbQuestion, 1);
    buttons->addWidget(btSettings);
    buttons->addWidget(YesBtn);
    buttons->addWidget(NoBtn);
    auto *main = new QVBoxLayout(this);
    main->addLayout(head);
    main->addWidget(Splitter, 1);
    main->addLayout(counts);
    main->addLayout(buttons);
    resize(ScaleByFormDpi(760, this), ScaleByFormDpi(520, this));
    connectModalButtons();

    connect(tvDirs, &QTreeWidget::currentItemChanged, this, [this] { fillFileList(); });
    // Fires for every change of an item, including those made by fillTree and refreshStates.
    // Without the m_syncing test, drawing a check mark would count as a click and toggle the
    // selection again.
    connect(tvDirs, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item) {
        if (!m_syncing)
            ClickNodeCheck(item->data(0, Qt::UserRole).toInt());
    });
    connect(lvFiles, &QTreeView::clicked, this, [this](const QModelIndex &idx) { ClickRow(idx.row()); });
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this, [this](int c) { ClickColumn(c); });
    connect(lvFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) { showContextMenu(p); });
    connect(btFind, &QPushButton::clicked, this, [this] { Find(false); });
    connect(edSearch, &QLineEdit::returnPressed, this, [this] { Find(false); });
    connect(btFindNext, &QPushButton::clicked, this, [this] { Find(true); });
    // m_findIndex counts tree nodes in a directory search and list entries in a file search. A
    // position from one kind means nothing in the other, so switching starts from the beginning.
    connect(rbDir, &QRadioButton::toggled, this, [this] { m_findIndex = 0; });
    connect(btSelectAll, &QPushButton::clicked, this, [this] { selectAll(true); });
    connect(btDeselectAll, &QPushButton::clicked, this, [this] { selectAll(false); });
    connect(btExpand, &QPushButton::clicked, tvDirs, &QTreeWidget::expandAll);
    // Collapsing everything would also hide the first level, so the root node is opened again and
    // its direct subfolders stay visible.
    connect(btCollapse, &QPushButton::clicked, this, [this] {
        tvDirs->collapseAll();
        if (m_tree && m_tree->RootNode() >= 0)
            tvDirs->expandItem(m_items[size_t(m_tree->RootNode())]);
    });
    connect(btSettings, &QPushButton::clicked, this, [this] { editPrograms(); });

    // The arguments go to the program as a list without a shell, so spaces in file names need no
    // quoting. With no program set, only the first argument is used, as the file to open; value(0)
    // gives an empty string for an empty list.
    Launcher = [](const QString &AProgram, const QStringList &AArgs, const QString &AWorkDir) {
        if (AProgram.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(AArgs.value(0)));
        else
            QProcess::startDetached(AProgram, AArgs, AWorkDir);
    };
    AskPassword = [this](const QString &ATitle, const QString &APrompt, QByteArray &APwd) {
        return InputPassword(ATitle, APrompt, false, APwd) == mrOk;
    };
    TranslateComponent(this, QLatin1String(DefaultTextDomain));
}

// Writes only if Init accepted an ini name. The values are whatever the three public fields hold
// at this moment, so the form has to be destroyed, not just hidden, for them to be saved.
TConfirmFiles::~TConfirmFiles()
{
    if (m_iniName.isEmpty())
        return;
    TUnicodeIniFile ini(m_iniName, TUnicodeIniFile::Access::Write);
    ini.WriteString(QLatin1String(ConfirmSection), QStringLiteral("Viewer"), ViewProg);
    ini.WriteString(QLatin1String(ConfirmSection), QStringLiteral("CompareProg"), CompProg);
    ini.WriteString(QLatin1String(ConfirmSection), QStringLiteral("CompareOptions"), CompOpt);
    (void)ini.Close();
}

// The first non-empty name wins and later calls do nothing. Reading again would overwrite values
// changed in the running form, since they reach the ini only in the destructor.
void TConfirmFiles::Init(const QString &AIniName)
{
    if (!m_iniName.isEmpty() || AIniName.isEmpty())
        return;
    m_iniName = AIniName;
    const TMemIniFile ini(AIniName);
    ViewProg = ini.ReadString(QLatin1String(ConfirmSection), QStringLiteral("Viewer"), QString());
    CompProg = ini.ReadString(QLatin1String(ConfirmSection), QStringLiteral("CompareProg"), QString());
    CompOpt = ini.ReadString(QLatin1String(ConfirmSection), QStringLiteral("CompareOptions"), QString());
}

// Picks the wording by request mode: the second text when directories are cleaned up, the first
// for everything else. Both arguments are message keys and are translated here.
QString TConfirmFiles::plural(const char *AFiles, const char *ADirs) const
{
    return m_request.CMode == cmCleanUpDirs ? _(ADirs) : _(AFiles);
}

// Copies the request but keeps only a pointer to the list, so the list must outlive the form's use
// of it until Finish. Returns false, after a message, when the request counts no candidates; no
// tree is built then.
bool TConfirmFiles::Prepare(const TConfirmRequest &ARequest, TFileTransferList &AFileList)
{
    m_request = ARequest;
    m_list = &AFileList;
    m_tempFiles.clear();
    m_findIndex = 0;
    if (ARequest.Anzahl == 0) {
        InfoDialog(ARequest.CMode == cmCleanUpDirs ? _("No matching directories found!") : _("No matching files found!"));
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_tree = std::make_unique<TConfirmTree>(AFileList, ARequest.CMode, ARequest.ShowEmpty);
    m_tree->Build();
    const bool dirMode = m_tree->DirMode();
    // The directory mode is a flat list of folders, so the tree with its search and selection
    // buttons has no use and is hidden. The form is reused, so this is set both ways on each run.
    pnTree->setVisible(!dirMode);
    m_column = ccName; // "Name" counts as sorted last: its first click sorts descending
    m_reverse = false;
    lvFiles->header()->setSortIndicator(ccName, Qt::AscendingOrder);
    fillTree();
    QApplication::restoreOverrideCursor();

    QString caption;
    if (m_tree->CleanMode()) {
        const QString what = plural("files", "directories");
        caption = fmt(_("Delete %s"), what);
        lbSource->setText(_("Root directory:"));
        lbDest->setText(dirMode ? _("Select directories:")
                                : (ARequest.sDest.isEmpty() ? _("Select files:") : ARequest.sDest));
        lbQuestion->setText(fmt(_("Should all selected %s be deleted?"), what));
    } else {
        caption = _("Restore files");
        lbSource->setText(ARequest.CMode == cmRestoreZip ? _("From zip archive:") : _("From directory:"));
        lbDest->setText(ARequest.sDest);
        lbQuestion->setText(_("Should all selected files be restored?"));
    }
    if (!ARequest.Taskname.isEmpty())
        caption += QStringLiteral(" [") + ARequest.Taskname + QStringLiteral(" ]");
    setWindowTitle(caption);
    QString source = ARequest.Source;
    // Removes trailing slashes but stops at one character: "/data//" becomes "/data", while "/"
    // stays as it is.
    while (source.size() > 1 && source.endsWith(QLatin1Char('/')))
        source.chop(1);
    edSource->setText(source);
    QStringList info;
    for (const QString &line : {ARequest.sAlter, ARequest.sTypen})
        if (!line.isEmpty())
            info << line;
    if (!ARequest.sFilter.isEmpty())
        info << ARequest.sFilter;
    lbInfo->setText(info.join(QLatin1Char('\n')));
    lbInfo->setVisible(!info.isEmpty());
    // The menu is rebuilt for each request, since actions from the previous run would pile up.
    // showContextMenu finds the actions by position, so "Show file" must be added first and
    // "Compare file" second.
    pmFiles->clear();
    if (ARequest.ContextMode != cmNone) {
        pmFiles->addAction(_("Show file"), this, [this] { ViewRow(lvFiles->currentIndex().row()); });
        if (ARequest.ContextMode == cmAll)
            pmFiles->addAction(_("Compare file"), this, [this] { CompareRow(lvFiles->currentIndex().row()); });
    }
    updateCounts();
    // With the focus on "No", a stray press of the space bar declines instead of starting the
    // work.
    NoBtn->setFocus();
    return true;
}

// Finish runs on each path, also when Prepare gave up, because Prepare has already stored the list
// pointer by then. The answer is taken before the cleanup, and the selection survives because it
// lives in the caller's list.
bool TConfirmFiles::Execute(const TConfirmRequest &ARequest, TFileTransferList &AFileList)
{
    bool ok = false;
    if (Prepare(ARequest, AFileList))
        ok = execModal() == mrYes;
    Finish();
    return ok;
}

// The order matters. Clearing the tree widget can still raise a change of the current item, which
// calls fillFileList, so m_tree has to exist until the widget and the model have let go. m_items
// holds pointers to items that clear() has just deleted and must be emptied with it.
void TConfirmFiles::Finish()
{
    m_syncing = true;
    tvDirs->clear();
    m_syncing = false;
    m_items.clear();
    m_fileIndex.clear();
    m_model->reset(nullptr, nullptr, nullptr);
    for (const QString &name : std::as_const(m_tempFiles))
        QFile::remove(name);
    m_tempFiles.clear();
    m_tree.reset();
    m_list = nullptr;
}

// Every way of closing the dialog passes here. "Yes" with nothing selected shows an error and
// returns without calling the base class, so the form stays open; other results go through.
void TConfirmFiles::done(int r)
{
    if (ModalResultOf(r) == mrYes && m_tree && m_tree->SelectCount() == 0) {
        ErrorDialog(fmt(_("No %s selected!"), plural("files", "directories")));
        return;
    }
    TModalDialog::done(r);
}

// Mirrors the nodes as widget items, with m_items[n] belonging to node n. One forward pass is
// enough because a parent has a lower number than its children, so its item exists when the child
// needs it.
void TConfirmFiles::fillTree()
{
    m_syncing = true;
    tvDirs->clear();
    m_items.assign(m_tree->Nodes().size(), nullptr);
    for (int n = 0; n < int(m_tree->Nodes().size()); ++n) {
        const TConfirmNode &node = m_tree->Nodes()[size_t(n)];
        auto *item = node.Parent < 0 ? new QTreeWidgetItem(tvDirs) : new QTreeWidgetItem(m_items[size_t(node.Parent)]);
        item->setText(0, node.Text);
        // The item carries its node number, which is how currentNode and the check handler get
        // back from widget to tree.
        item->setData(0, Qt::UserRole, n);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, checkOf(node.State));
        m_items[size_t(n)] = item;
    }
    for (int top : m_tree->TopNodes())
        tvDirs->expandItem(m_items[size_t(top)]);
    m_syncing = false;
    // Done after m_syncing is released. The explicit fillFileList below is still needed: in
    // directory mode there are no items, so no change of the current item would fill the table.
    if (!m_items.empty())
        tvDirs->setCurrentItem(m_items.front());
    fillFileList();
}

// Gives -1 when no item is current. TConfirmTree::Rows answers that with no rows, except in
// directory mode, where it ignores the node.
int TConfirmFiles::currentNode() const
{
    const QTreeWidgetItem *item = tvDirs->currentItem();
    return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

// Shows the current folder's entries in list order and drops any sorting chosen before. The reset
// must follow the new m_fileIndex, because the model reads that very vector.
void TConfirmFiles::fillFileList()
{
    if (!m_tree)
        return;
    m_fileIndex = m_tree->Rows(currentNode());
    m_column = ccName;
    m_reverse = false;
    lvFiles->header()->setSortIndicator(ccName, Qt::AscendingOrder);
    m_model->reset(m_list, m_tree.get(), &m_fileIndex);
    lvFiles->header()->resizeSection(ccDate, ScaleByFormDpi(150, this));
    lvFiles->header()->resizeSection(ccSize, ScaleByFormDpi(80, this));
}

// One click can change a whole branch and all its parents, so every item is redrawn from its
// node's state. The row order is left alone; only check marks, totals and counts change.
void TConfirmFiles::refreshStates()
{
    m_syncing = true;
    for (int n = 0; n < int(m_items.size()); ++n)
        m_items[size_t(n)]->setCheckState(0, checkOf(m_tree->Nodes()[size_t(n)].State));
    m_syncing = false;
    m_model->repaint();
    updateCounts();
}

void TConfirmFiles::updateCounts()
{
    lbCount->setText(m_tree->CountText());
    lbSize->setText(m_tree->SizeText());
}

void TConfirmFiles::SelectNode(int ANode)
{
    if (ANode >= 0 && ANode < int(m_items.size()))
        tvDirs->setCurrentItem(m_items[size_t(ANode)]);
}

// A click anywhere in the row toggles it, not only one on the box. The row is translated through
// m_fileIndex, so the right entry is hit after sorting too.
void TConfirmFiles::ClickRow(int ARow)
{
    if (!m_tree || ARow < 0 || ARow >= int(m_fileIndex.size()))
        return;
    m_tree->ToggleRow(currentNode(), m_fileIndex[size_t(ARow)]);
    refreshStates();
}

// Qt has already flipped the box when this runs, but the tree decides the new state. If ToggleNode
// refuses, the selection is unchanged and refreshStates puts the old mark back.
void TConfirmFiles::ClickNodeCheck(int ANode)
{
    if (!m_tree)
        return;
    if (!m_tree->ToggleNode(ANode))
        InfoDialog(_("Since there are too many subdirectories\r\nonly selection of the lowest branch is possible!"));
    SelectNode(ANode);
    fillFileList();
    refreshStates();
}

// Needs a successful Prepare, since m_tree is used directly.
void TConfirmFiles::selectAll(bool ASelect)
{
    m_tree->SelectAll(ASelect);
    fillFileList();
    refreshStates();
}

// A second click on the same column reverses it, while another column starts ascending. After a
// refill, Name gives descending, then Size ascending, then Size again descending. The rows are
// fetched anew and sorted, and the arrow is set from m_reverse so that it matches them.
void TConfirmFiles::ClickColumn(int AColumn)
{
    if (!m_tree || AColumn < ccName || AColumn > ccSize)
        return;
    m_reverse = AColumn == m_column && !m_reverse;
    m_column = AColumn;
    m_fileIndex = m_tree->Rows(currentNode());
    m_tree->SortRows(m_fileIndex, TConfirmColumn(AColumn), m_reverse);
    lvFiles->header()->setSortIndicator(AColumn, m_reverse ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_model->reset(m_list, m_tree.get(), &m_fileIndex);
}

// A new search starts at 0, "Find next" after the last hit. With matching nodes 4 and 9, the calls
// give 4 (next start 5), 9 (next start 10), and then nothing from 10 on, so the second try from 0
// finds 4 again. A search without a hit leaves the position unchanged.
void TConfirmFiles::Find(bool ANext)
{
    if (!m_tree)
        return;
    if (!ANext)
        m_findIndex = 0;
    const QString mask = ConfirmSearchMask(edSearch->text());
    if (rbDir->isChecked()) {
        int n = m_tree->FindDir(mask, m_findIndex);
        if (n < 0 && m_findIndex > 0)
            n = m_tree->FindDir(mask, 0); // wrap
        if (n < 0) {
            ErrorDialog(_("No matching directories found!"));
            return;
        }
        m_findIndex = n + 1;
        SelectNode(n);
        return;
    }
    int e = m_tree->FindFile(mask, m_findIndex);
    if (e < 0 && m_findIndex > 0)
        e = m_tree->FindFile(mask, 0);
    // A file that no folder in the tree holds cannot be shown, so it is reported like a search
    // without a hit.
    const int node = e < 0 ? -1 : m_tree->NodeOfFile(e);
    if (node < 0) {
        ErrorDialog(_("No matching files for Cleanup found!"));
        return;
    }
    m_findIndex = e + 1;
    // Changing the current item refills m_fileIndex at once through the connected signal, so the
    // lookup below already sees the right folder. If the folder was current before, the list keeps
    // its sorting; the position is searched for that reason and not computed.
    SelectNode(node);
    const auto it = std::find(m_fileIndex.begin(), m_fileIndex.end(), e);
    if (it != m_fileIndex.end()) {
        const QModelIndex idx = m_model->index(int(it - m_fileIndex.begin()), 0);
        lvFiles->setCurrentIndex(idx);
        lvFiles->scrollTo(idx);
    }
}

void TConfirmFiles::showContextMenu(const QPoint &APos)
{
    if (m_request.ContextMode == cmNone || pmFiles->actions().isEmpty())
        return;
    // No viewer is fine because the desktop opens the file then, but a configured one has to
    // exist. Comparing has no such fallback and needs an existing program.
    const bool viewable = ViewProg.isEmpty() || QFileInfo::exists(ViewProg);
    pmFiles->actions().first()->setEnabled(viewable);
    if (pmFiles->actions().size() > 1)
        pmFiles->actions().at(1)->setEnabled(!CompProg.isEmpty() && QFileInfo::exists(CompProg));
    pmFiles->popup(lvFiles->viewport()->mapToGlobal(APos));
}

// Fills AView with a readable file for the row and returns true only when it is ready. A row of
// -1, which the menu passes when nothing is current, is rejected here.
bool TConfirmFiles::prepareViewFile(int ARow, TViewCopy &AView)
{
    if (!m_list || ARow < 0 || ARow >= int(m_fileIndex.size()))
        return false;
    const int e = m_fileIndex[size_t(ARow)];
    QString tempDir = TempDir;
    if (tempDir.isEmpty()) {
        // Per user and private: other accounts must not read a decrypted copy.
        tempDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/kv-view-") +
                  QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(tempDir);
        QFile::setPermissions(tempDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The first pass uses the password from the request. If one is needed, the answer is stored in
    // m_request.CryptPwd and the second pass uses it; cancelling or an empty password ends the
    // attempt without an error message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        AView = PrepareViewCopy(*m_list, e, m_request.CryptPwd, m_request.KeyMode, tempDir, kCopyBufSize);
        if (AView.Result != TViewResult::NeedPassword)
            break;
        const QString prompt = fmt(_("To view encrypted file:\r\n%s\r\nrequires a password!"),
                                   ShortenPath(m_list->FileTransferInfo(e).FSource, 50));
        if (!AskPassword(windowTitle(), prompt, m_request.CryptPwd) || m_request.CryptPwd.isEmpty())
            return false;
    }
    if (AView.Result == TViewResult::BadPassword || AView.Result == TViewResult::Failed) {
        ErrorDialog(AView.Error);
        return false;
    }
    if (AView.Result != TViewResult::Ready)
        return false;
    // Only copies flagged Temporary are listed, because Finish deletes every listed file. Viewing
    // the same file twice lists it once.
    if (AView.Temporary && !m_tempFiles.contains(AView.FileName))
        m_tempFiles << AView.FileName;
    return true;
}

void TConfirmFiles::ViewRow(int ARow)
{
    TViewCopy view;
    if (!prepareViewFile(ARow, view))
        return;
    Launcher(ViewProg, ViewerArguments(view.FileName), QFileInfo(view.FileName).absolutePath());
}

// The original's path comes from the prepared view, so the copy is made before the check. If the
// original is gone, the copy stays listed and Finish removes it.
void TConfirmFiles::CompareRow(int ARow)
{
    TViewCopy view;
    if (!prepareViewFile(ARow, view))
        return;
    if (!QFileInfo::exists(view.OrigName)) {
        ErrorDialog(fmt(_("Original file not found: \"%s\""), view.OrigName));
        return;
    }
    Launcher(CompProg, CompareArguments(view.OrigName, view.FileName, CompOpt),
             QFileInfo(view.FileName).absolutePath());
}

void TConfirmFiles::editPrograms()
{
    SelectExternalPrograms(ViewProg, CompProg, CompOpt);
}

// GUI thread only, as it creates and runs a widget. Init is called each time, but just the first
// non-empty ini name takes effect.
bool ShowConfirmFiles(const TConfirmRequest &ARequest, TFileTransferList &AFileList, const QString &AIniName)
{
    static TConfirmFiles *form = nullptr;
    if (!form) {
        form = new TConfirmFiles(nullptr);
        // The constructor put the form under MainForm(), which would delete it along with itself
        // and leave the static pointer dangling. Without a parent, the handler below is its owner.
        form->setParent(nullptr);
        // Deletes the form while the application object still exists, which is also when its
        // destructor saves the program settings.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            delete form;
            form = nullptr;
        });
    }
    form->Init(AIniName);
    return form->Execute(ARequest, AFileList);
}

namespace {

// The form as the runs' confirmation: the runs work on threads of their own, the form lives in the
// GUI thread, and the run waits for the answer.
class TConfirmFilesService : public TFileConfirmation
{
public:
    explicit TConfirmFilesService(const QString &AIniName) : m_iniName(AIniName) {}

    bool ShowConfirmFiles(const TConfirmRequest &ARequest, TFileTransferList &AList) override
    {
        const QString ini = m_iniName.isEmpty() ? IniName : m_iniName; // the program's, known once it started
        // A blocking queued call from the GUI thread to itself would wait forever, so that case
        // calls the form directly.
        if (QThread::currentThread() == qApp->thread())
            return kv::ShowConfirmFiles(ARequest, AList, ini);
        bool result = false;
        // The lambda captures locals by reference, which works because the calling thread is
        // blocked until the GUI thread has finished it.
        QMetaObject::invokeMethod(
            qApp, [&] { result = kv::ShowConfirmFiles(ARequest, AList, ini); }, Qt::BlockingQueuedConnection);
        return result;
    }

private:
    QString m_iniName;
};

} // namespace

void InstallConfirmFilesDialog(const QString &AIniName)
{
    // The static object is built on the first call, so a different AIniName in a later call has no
    // effect. It lives until the program ends, as the registered pointer needs.
    static TConfirmFilesService service(AIniName);
    SetProgramConfirmation(&service);
}

} // namespace kv

#include "moc_ConfirmFilesDlg.cpp"
