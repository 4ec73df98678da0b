/*
 * Browses a folder and its subfolders in a read-only list, without leaving the folder it was
 * opened on. Prepare fixes that root, and each later move, by double click or by the up button,
 * goes through OpenDir, which keeps the model, the path label and the up button in step. Column
 * widths are counted in characters and recomputed on every resize, with the name column taking
 * what the others leave.
 */
#include "taskeditor/dialogs/ShowFilesDlg.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/ExtSysUtils.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>

namespace kv {

namespace {
// Widths of the size, type and date columns in characters.
constexpr int FixedColumns[] = {12, 15, 17};
// The three widths add up to 44; the remaining 4 characters are left free, so the columns together
// stay a little narrower than the view.
constexpr int FixedChars = 48;
} // namespace

TShowFilesDialog::TShowFilesDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      paDir(new QLabel(this)),
      ShellListView(new QTreeView(this)),
      btnUp(new TNxButton(this)),
      CloseBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("up"), QStringLiteral("ok")})),
      m_model(new QFileSystemModel(this))
{
    setObjectName(QStringLiteral("TShowFilesDialog"));
    paDir->setObjectName(QStringLiteral("paDir"));
    ShellListView->setObjectName(QStringLiteral("ShellListView"));
    btnUp->setObjectName(QStringLiteral("btnUp"));
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    SetupImageButton(btnUp, QStringLiteral("One directory up"), imlGlyphs, 0, mrNone);
    SetupImageButton(CloseBtn, QStringLiteral("Close"), imlGlyphs, 1, mrOk);
    CloseBtn->SetCancel(true);
    m_model->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    m_model->setReadOnly(true);
    ShellListView->setModel(m_model);
    ShellListView->setRootIsDecorated(false);
    // The tree view serves as a flat list: folders do not unfold in place, and a double click
    // makes the folder the new root instead.
    ShellListView->setItemsExpandable(false);
    ShellListView->setSortingEnabled(true);
    ShellListView->sortByColumn(0, Qt::AscendingOrder);
    ShellListView->setExpandsOnDoubleClick(false);
    paDir->setFrameShape(QFrame::Panel);
    const int m = ScaleByFormDpi(8, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(paDir);
    layout->addWidget(ShellListView, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnUp);
    buttons->addStretch(1);
    buttons->addWidget(CloseBtn);
    layout->addLayout(buttons);
    resize(ScaleByFormDpi(640, this), ScaleByFormDpi(420, this));
    connectModalButtons();
    connect(ShellListView, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        if (m_model->isDir(index))
            OpenDir(m_model->filePath(index));
    });
    // Going up stops at the root. OpenDir stores the path with a trailing delimiter, which is
    // stripped before the parent is taken.
    connect(btnUp, &TNxButton::clicked, this, [this] {
        if (m_current != m_root)
            OpenDir(GetParentDir(withoutTrailingDelimiters(m_current)));
    });
    setColumnWidths(32);
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

// The name column never gets fewer than 8 characters, even when the argument is smaller or
// negative.
void TShowFilesDialog::setColumnWidths(int nameChars)
{
    const int x = ShellListView->fontMetrics().horizontalAdvance(QLatin1Char('X'));
    ShellListView->setColumnWidth(0, qMax(nameChars, 8) * x);
    for (int i = 0; i < 3; ++i)
        ShellListView->setColumnWidth(i + 1, FixedColumns[i] * x);
}

void TShowFilesDialog::resizeEvent(QResizeEvent *event)
{
    TModalDialog::resizeEvent(event);
    const int x = ShellListView->fontMetrics().horizontalAdvance(QLatin1Char('X'));
    // For an 800 pixel viewport and an X 8 pixels wide, 100 characters fit, so the name column
    // gets 52, or 416 pixels, and the others 352. The qMax prevents a division by zero.
    setColumnWidths(ShellListView->viewport()->width() / qMax(x, 1) - FixedChars);
}

void TShowFilesDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    KeepFormOnScreen(this);
}

void TShowFilesDialog::Prepare(const QString &ATitle, const QString &Dir)
{
    setWindowTitle(ATitle.isEmpty() ? QStringLiteral("Show files") : ATitle);
    // The root must be set before OpenDir, which compares the current folder with it to enable the
    // up button.
    m_root = AddPathDelimiter(Dir);
    OpenDir(m_root);
}

void TShowFilesDialog::OpenDir(const QString &Dir)
{
    // Both this path and the root pass through AddPathDelimiter, so the plain string comparison
    // sees them in the same form.
    m_current = AddPathDelimiter(Dir);
    ShellListView->setRootIndex(m_model->setRootPath(m_current));
    paDir->setText(m_current);
    ShellListView->setToolTip(QStringLiteral("Directory:") + QLatin1Char(' ') + m_current);
    // Case matters for Linux file names: the root is left only by its exact name.
    btnUp->setEnabled(m_current != m_root);
}

void ShowFilesDialog(const QString &ATitle, const QString &Dir)
{
    // Checked before the dialog is built, so a missing folder or a path to a file gives a message
    // instead of a list.
    if (!QFileInfo(Dir).isDir()) {
        ErrorDialog(SafeFormat(QStringLiteral("Directory not found:\r\n%s!"), {Dir}));
        return;
    }
    TShowFilesDialog dialog;
    dialog.Prepare(ATitle, Dir);
    dialog.execModal();
}

} // namespace kv

#include "moc_ShowFilesDlg.cpp"
