/*
 * Lets the user move file names between two lists and turns the right one into a text filter. Data
 * flows from a folder listing and the given filter into the widgets in Prepare, is edited there by
 * the two move handlers, and returns to the filter only through WriteFilter. Execute ties these
 * steps together in that order around the modal loop. The right list itself holds the picked names
 * while the dialog is open, so no separate copy has to be kept in step.
 */
#include "taskeditor/dialogs/SelectFilesDlg.h"

#include "foundation/paths/TextFilter.h"
#include "taskeditor/model/PickedFiles.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// Builds a button whose modal result tells what a click means: mrNone for the two move buttons,
// which must leave the dialog open, mrOk and mrCancel for the closing ones.
TNxButton *textButton(QWidget *AParent, const char *AName, const QString &AText, TModalResult AResult)
{
    auto *button = new TNxButton(AParent);
    button->setObjectName(QLatin1String(AName));
    button->setText(AText);
    button->SetModalResult(AResult);
    return button;
}

} // namespace

TSelectFilesDialog::TSelectFilesDialog(QWidget *AParent)
    : TModalDialog(AParent ? AParent : MainForm()),
      laDir(new QLabel(this)),
      FileListBox(new QListWidget(this)),
      lbFiles(new QListWidget(this)),
      cbExclude(new QCheckBox(tr("Backup all files except the selected"), this)),
      AddBtn(textButton(this, "AddBtn", QStringLiteral("→"), mrNone)),
      RemBtn(textButton(this, "RemBtn", QStringLiteral("←"), mrNone)),
      OkBtn(textButton(this, "OkBtn", tr("OK"), mrOk)),
      CancelBtn(textButton(this, "CancelBtn", tr("Cancel"), mrCancel))
{
    setObjectName(QStringLiteral("TSelectFilesDialog"));
    setWindowTitle(tr("Files to be backed up"));
    laDir->setObjectName(QStringLiteral("laDir"));
    laDir->setTextFormat(Qt::PlainText);
    FileListBox->setObjectName(QStringLiteral("FileListBox"));
    lbFiles->setObjectName(QStringLiteral("lbFiles"));
    cbExclude->setObjectName(QStringLiteral("cbExclude"));
    AddBtn->setToolTip(tr("Add selected files"));
    RemBtn->setToolTip(tr("Remove selected files"));
    CancelBtn->SetCancel(true);
    // Only the folder list sorts itself. The picked list must keep insertion order, because
    // AddSelected rebuilds its names by row and appends the new ones at the end.
    for (QListWidget *list : {FileListBox, lbFiles}) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSortingEnabled(list == FileListBox);
    }
    auto *layout = new QVBoxLayout(this);
    auto *dirRow = new QHBoxLayout;
    auto *dirLabel = new QLabel(tr("Directory:"), this);
    dirLabel->setObjectName(QStringLiteral("laDirectory"));
    dirRow->addWidget(dirLabel);
    dirRow->addWidget(laDir, 1);
    layout->addLayout(dirRow);
    // The two lists stay equally wide on both sides of the buttons.
    auto *lists = new QGridLayout;
    auto *moves = new QVBoxLayout;
    moves->addStretch();
    moves->addWidget(AddBtn);
    moves->addWidget(RemBtn);
    moves->addStretch();
    lists->addWidget(FileListBox, 0, 0);
    lists->addLayout(moves, 0, 1);
    lists->addWidget(lbFiles, 0, 2);
    lists->setColumnStretch(0, 1);
    lists->setColumnStretch(2, 1);
    layout->addLayout(lists, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(cbExclude);
    bottom->addStretch();
    bottom->addWidget(OkBtn);
    bottom->addWidget(CancelBtn);
    layout->addLayout(bottom);
    resize(560, 360);
    connectModalButtons();
    connect(AddBtn, &TNxButton::clicked, this, [this] { AddSelected(); });
    connect(RemBtn, &TNxButton::clicked, this, [this] { RemoveSelected(); });
    // The double-click handlers ignore the clicked item and act on the selection, so they do just
    // what the arrow buttons do.
    connect(FileListBox, &QListWidget::itemDoubleClicked, this, [this] { AddSelected(); });
    connect(lbFiles, &QListWidget::itemDoubleClicked, this, [this] { RemoveSelected(); });
}

void TSelectFilesDialog::Prepare(const QString &ADir, const TTextFilter &AFilter)
{
    laDir->setText(ADir);
    FileListBox->clear();
    // Hidden and system files are asked for explicitly, as QDir leaves them out by default;
    // folders are not listed.
    const QStringList files =
        QDir(ADir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    FileListBox->addItems(files);
    lbFiles->clear();
    // The picked names come from the filter alone and are not compared with the folder, so a name
    // whose file no longer exists still shows and can be removed.
    lbFiles->addItems(PickedFiles(AFilter));
    cbExclude->setChecked(AFilter.Mode() == fmExclude);
}

// Collects the names already picked, lets AddPickedFiles merge the selected ones into them, and
// shows what was added. The left list is left as it is.
void TSelectFilesDialog::AddSelected()
{
    QStringList picked;
    for (int i = 0; i < lbFiles->count(); ++i)
        picked << lbFiles->item(i)->text();
    QStringList chosen;
    for (const QListWidgetItem *item : FileListBox->selectedItems())
        chosen << item->text();
    // The old length marks where the new names begin, which relies on AddPickedFiles appending.
    // With 3 names before and 5 after, mid(3) gives the 2 new ones; if nothing was added it gives
    // an empty list.
    const int before = int(picked.size());
    AddPickedFiles(picked, chosen);
    lbFiles->addItems(picked.mid(before));
}

// Deleting a QListWidgetItem also takes it out of its list. The loop is unaffected by that, since
// selectedItems returns a separate list of pointers.
void TSelectFilesDialog::RemoveSelected()
{
    for (QListWidgetItem *item : lbFiles->selectedItems())
        delete item;
}

void TSelectFilesDialog::WriteFilter(TTextFilter &AFilter) const
{
    QStringList picked;
    for (int i = 0; i < lbFiles->count(); ++i)
        picked << lbFiles->item(i)->text();
    SetPickedFiles(AFilter, picked, cbExclude->isChecked());
}

// A negative coordinate on either axis selects DefaultPos. AFilter is written only after OK, so
// any other way of closing leaves the caller's filter untouched.
bool TSelectFilesDialog::Execute(QPoint APos, const QString &ADir, TTextFilter &AFilter)
{
    Prepare(ADir, AFilter);
    SetFormPosition(this, APos.x() < 0 || APos.y() < 0 ? DefaultPos : APos);
    if (execModal() != mrOk)
        return false;
    WriteFilter(AFilter);
    return true;
}

bool ShowSelectFilesDialog(QPoint APos, const QString &ADir, TTextFilter &AFilter)
{
    TSelectFilesDialog dialog;
    return dialog.Execute(APos, ADir, AFilter);
}

} // namespace kv

#include "moc_SelectFilesDlg.cpp"
