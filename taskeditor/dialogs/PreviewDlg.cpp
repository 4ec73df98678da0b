/*
 * Shows the files and folders of a backup selection in a table that can be filtered and searched.
 * The lines belong to the caller; the model holds a pointer to them and a list of the line numbers
 * to show, one per table row. Prepare hands over the lines and rebuild computes that list from the
 * chosen directory filter, anew for each change of it. Searching works on table rows and remembers
 * where to go on. Init and the destructor load and save the window's place in an ini file.
 */
#include "taskeditor/dialogs/PreviewDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace kv {

namespace {

// Unscaled widths; the constructor passes them through ScaleByFormDpi before use.
constexpr int TimeWidth = 120;
constexpr int SizeWidth = 70;
const QString PreviewSection = QStringLiteral("Preview");

} // namespace

// Borrows the lines, which must outlive their use by the model. The old index is dropped because
// its numbers refer to the previous lines, so the table is empty until SetIndex is called.
void TPreviewModel::SetLines(const std::vector<TPreviewLine> *ALines, bool AExclude, bool AShowCrTm)
{
    beginResetModel();
    m_lines = ALines;
    m_exclude = AExclude;
    m_showCrTm = AShowCrTm;
    m_index.clear();
    endResetModel();
}

// The numbers must be valid positions in the lines given to SetLines: data checks the table row
// against this list, but not the number found there.
void TPreviewModel::SetIndex(QList<int> AIndex)
{
    beginResetModel();
    m_index = std::move(AIndex);
    endResetModel();
}

int TPreviewModel::rowCount(const QModelIndex &AParent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return AParent.isValid() ? 0 : int(m_index.size());
}

int TPreviewModel::columnCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : 3;
}

QVariant TPreviewModel::data(const QModelIndex &AIndex, int ARole) const
{
    if (!m_lines || !AIndex.isValid() || AIndex.row() >= m_index.size())
        return {};
    const TPreviewRow row = PreviewRow((*m_lines)[size_t(m_index[AIndex.row()])], m_exclude);
    switch (ARole) {
    case Qt::DisplayRole:
        return AIndex.column() == 0 ? row.Name : AIndex.column() == 1 ? row.Time : row.Size;
    case Qt::DecorationRole:
        // The icon stands before the name only; the other columns would otherwise repeat it.
        if (AIndex.column() != 0)
            return {};
        return QApplication::style()->standardIcon(row.Kind == TPreviewKind::File     ? QStyle::SP_FileIcon
                                                   : row.Kind == TPreviewKind::Folder ? QStyle::SP_DirIcon
                                                                                      : QStyle::SP_DirClosedIcon);
    case Qt::ForegroundRole: {
        // Folders in the style's link colour, left-out folders in red, as the list shows them.
        const QPalette palette = QApplication::palette();
        if (row.Kind == TPreviewKind::Folder)
            return palette.color(QPalette::Link);
        if (row.Kind == TPreviewKind::LeftOut)
            return IsVclStyleActive() ? QColor(255, 110, 110) : QColor(Qt::red);
        return {};
    }
    case Qt::TextAlignmentRole:
        return AIndex.column() == 2 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant TPreviewModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    // Row headers and other roles, such as font or alignment, keep Qt's standard answers.
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole)
        return QAbstractTableModel::headerData(ASection, AOrientation, ARole);
    if (ASection == 0)
        return tr("Name");
    if (ASection == 1)
        return m_showCrTm ? tr("Created") : tr("Modified");
    return tr("Size");
}

TShowFilePreview::TShowFilePreview(QWidget *AParent)
    : QDialog(AParent ? AParent : MainForm()),
      laBase(new QLabel(this)),
      rgDirs(new QGroupBox(tr("Show directories"), this)),
      rbAll(new QRadioButton(tr("All"), rgDirs)),
      rbSelected(new QRadioButton(tr("Only selected"), rgDirs)),
      rbNotEmpty(new QRadioButton(tr("Only not empty"), rgDirs)),
      lvFiles(new QTableView(this)),
      edSearch(new QLineEdit(this)),
      btFind(new QPushButton(tr("Find"), this)),
      btFindNext(new QPushButton(tr("Find next"), this)),
      laHint(new QLabel(this)),
      bbClose(new QPushButton(tr("Close"), this)),
      Model(new TPreviewModel(this)),
      m_dirChoice(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("TShowFilePreview"));
    setWindowTitle(tr("Backup selection preview"));
    laBase->setObjectName(QStringLiteral("laBase"));
    rgDirs->setObjectName(QStringLiteral("rgDirs"));
    rbAll->setObjectName(QStringLiteral("rbAll"));
    rbSelected->setObjectName(QStringLiteral("rbSelected"));
    rbNotEmpty->setObjectName(QStringLiteral("rbNotEmpty"));
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    edSearch->setObjectName(QStringLiteral("edSearch"));
    edSearch->setToolTip(tr("Search for matching file or directory"));
    btFind->setObjectName(QStringLiteral("btFind"));
    btFindNext->setObjectName(QStringLiteral("btFindNext"));
    laHint->setObjectName(QStringLiteral("laHint"));
    bbClose->setObjectName(QStringLiteral("bbClose"));
    // The button ids are the TDirShow values themselves, so rebuild can cast checkedId straight
    // back to the filter.
    m_dirChoice->addButton(rbAll, int(TDirShow::All));
    m_dirChoice->addButton(rbSelected, int(TDirShow::OnlySelected));
    m_dirChoice->addButton(rbNotEmpty, int(TDirShow::OnlyNotEmpty));
    auto *choice = new QHBoxLayout(rgDirs);
    choice->addWidget(rbAll);
    choice->addWidget(rbSelected);
    choice->addWidget(rbNotEmpty);
    choice->addStretch(1);

    lvFiles->setModel(Model);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFiles->setShowGrid(false);
    lvFiles->verticalHeader()->hide();
    // Uniform rows: the view never measures rows it does not show.
    lvFiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvFiles->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Time and size keep their widths; the name takes the rest.
    QHeaderView *header = lvFiles->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(1, ScaleByFormDpi(TimeWidth, this));
    header->resizeSection(2, ScaleByFormDpi(SizeWidth, this));
    lvFiles->setWordWrap(false);
    lvFiles->setTextElideMode(Qt::ElideMiddle);

    auto *search = new QHBoxLayout;
    search->addWidget(edSearch, 1);
    search->addWidget(btFind);
    search->addWidget(btFindNext);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(laHint, 1);
    bottom->addWidget(bbClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(laBase);
    layout->addWidget(rgDirs);
    layout->addWidget(lvFiles, 1);
    layout->addLayout(search);
    layout->addLayout(bottom);
    // A starting size, which Init replaces if the ini file holds another.
    resize(ScaleByFormDpi(520, this), ScaleByFormDpi(480, this));

    // Sent for clicks only, not for setChecked, which is why Prepare calls rebuild on its own.
    connect(m_dirChoice, &QButtonGroup::idClicked, this, [this] { rebuild(false); });
    connect(btFind, &QPushButton::clicked, this, [this] { find(false); });
    connect(btFindNext, &QPushButton::clicked, this, [this] { find(true); });
    connect(edSearch, &QLineEdit::returnPressed, this, [this] { find(true); });
    connect(bbClose, &QPushButton::clicked, this, &QDialog::accept);
}

TShowFilePreview::~TShowFilePreview()
{
    // Without a name from Init there is nowhere to save to, and the dialog leaves no trace.
    if (m_iniName.isEmpty())
        return;
    TMemIniFile ini(m_iniName);
    // geometry leaves out the window frame, as setGeometry in Init does. Mixing in frameGeometry
    // would move the window a little with every opening.
    const QRect frame = geometry();
    ini.WriteInteger(PreviewSection, QStringLiteral("Top"), frame.top());
    ini.WriteInteger(PreviewSection, QStringLiteral("Left"), frame.left());
    ini.WriteInteger(PreviewSection, QStringLiteral("Height"), frame.height());
    ini.WriteInteger(PreviewSection, QStringLiteral("Width"), frame.width());
    (void)ini.UpdateFile();
}

void TShowFilePreview::Init(const QString &AIniName)
{
    // The first non-empty name wins. A second call would otherwise set the window back and
    // redirect the saving.
    if (!m_iniName.isEmpty() || AIniName.isEmpty())
        return;
    m_iniName = AIniName;
    const TMemIniFile ini(m_iniName);
    const QRect frame = geometry();
    // The present geometry is the fallback for each value, so a missing key leaves that side as it
    // is.
    const int top = ini.ReadInteger(PreviewSection, QStringLiteral("Top"), frame.top());
    const int left = ini.ReadInteger(PreviewSection, QStringLiteral("Left"), frame.left());
    const int height = ini.ReadInteger(PreviewSection, QStringLiteral("Height"), frame.height());
    const int width = ini.ReadInteger(PreviewSection, QStringLiteral("Width"), frame.width());
    setGeometry(left, top, width, height);
}

void TShowFilePreview::Prepare(const QString &ATitle, const QString &ABase, const QString &AHint,
                               TPreviewOptions AOptions, const std::vector<TPreviewLine> &AFL)
{
    setWindowTitle(ATitle);
    laBase->setText(ShortenPath(ABase, 45));
    laBase->setToolTip(ABase);
    laHint->setText(AHint);
    // Keeps a pointer, not a copy: AFL must stay alive and unchanged for as long as the dialog
    // uses it.
    m_lines = &AFL;
    // The model needs the new lines before rebuild gives it an index into them.
    Model->SetLines(&AFL, AOptions & poExclude, AOptions & poShowCrTm);
    rgDirs->setVisible(!(AOptions & poNoDirSel));
    // The filter is preset even when the group is hidden, because rebuild reads it from the
    // buttons in either case.
    m_dirChoice->button(int(InitialDirShow(AOptions)))->setChecked(true);
    m_findIndex = 0;
    rebuild(true);
}

void TShowFilePreview::Execute(const QString &ATitle, const QString &ABase, const QString &AHint,
                               TPreviewOptions AOptions, const std::vector<TPreviewLine> &AFL)
{
    Prepare(ATitle, ABase, AHint, AOptions, AFL);
    // Follows Init, whose saved position may lie on a screen that is no longer connected.
    KeepFormOnScreen(this);
    exec();
}

void TShowFilePreview::rebuild(bool AScroll)
{
    if (!m_lines)
        return;
    Model->SetIndex(BuildPreviewIndex(*m_lines, TDirShow(m_dirChoice->checkedId())));
    // The search position is a table row, and after a new filter the same row may show another
    // line. Searching starts over at the top.
    m_findIndex = 0;
    if (AScroll && Model->rowCount() > 0)
        lvFiles->scrollToTop();
}

void TShowFilePreview::find(bool ANext)
{
    if (!m_lines)
        return;
    // "Find" begins at row 0 each time, "Find next" behind the last hit.
    const int start = ANext ? m_findIndex : 0;
    const int hit = FindPreviewLine(*m_lines, Model->Index(), PreviewSearchMask(edSearch->text()), start);
    if (hit < 0) {
        // After a failed search the next "Find next" starts at the top again, so repeated presses
        // go round the list.
        m_findIndex = 0;
        InfoDialogAt(GetTopRightPos(btFindNext), tr("No more matches found!"));
        return;
    }
    // One past the hit, or the same row would be found again: a hit in row 7 lets the next search
    // start at 8.
    m_findIndex = hit + 1;
    const QModelIndex index = Model->index(hit, 0);
    lvFiles->selectRow(hit);
    lvFiles->scrollTo(index);
}

void ShowFilePreviewDialog(const QString &ATitle, const QString &ABase, const QString &AHint, TPreviewOptions AOptions,
                           const std::vector<TPreviewLine> &AFL)
{
    TShowFilePreview form;
    // Init has to come before Execute so that the window opens at its saved place. The place is
    // saved again when form is destroyed on return.
    form.Init(ProgramEnvironment()->IniDir + QStringLiteral("Kelvex.ini"));
    form.Execute(ATitle, ABase, AHint, AOptions, AFL);
}

} // namespace kv

#include "moc_PreviewDlg.cpp"
