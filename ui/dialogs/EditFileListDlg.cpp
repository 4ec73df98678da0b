/*
 * Runs a modal editor for an ordered list of files in which each row may carry an object.
 * EditFileList creates the dialog, and Execute fills it through Prepare, runs it and copies the
 * rows back to the caller only on OK. The texts live in the list widget and the objects in
 * m_objects at the same index, so code that adds, removes or moves a row must do the same to both.
 * Adding and replacing both get their files from chooseFiles, which reports a cancelled choice as
 * an empty list.
 */
#include "ui/dialogs/EditFileListDlg.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "foundation/text/StringUtils.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace kv {

// The widgets are children of the dialog, which deletes them. UpBtn and DownBtn take gbxMove as
// parent, so gbxMove must be declared before them in the class: members are initialised in
// declaration order, not in the order written here. The position of a name in the glyph list is
// the glyph number used below, so inserting a name shifts the ones after it.
TEditFileListDialog::TEditFileListDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()), lbDesc(new QLabel(this)),
      lbxStringList(new QListWidget(this)), btnAdd(new TNxButton(this)), btnEdit(new TNxButton(this)),
      btnDelete(new TNxButton(this)), gbxMove(new QGroupBox(this)), UpBtn(new TNxButton(gbxMove)),
      DownBtn(new TNxButton(gbxMove)), BitBtn1(new TNxButton(this)), OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)), OpenDialog(new QFileDialog(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"),
                                        QStringLiteral("list-add"), QStringLiteral("list-edit"),
                                        QStringLiteral("list-rem"), QStringLiteral("b-up"),
                                        QStringLiteral("b-down"), QStringLiteral("list-delete")}))
{
    setObjectName(QStringLiteral("TEditFileListDialog"));
    // CustomizeWindowHint switches off the default title bar buttons, leaving a title without a
    // close button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    lbDesc->setObjectName(QStringLiteral("lbDesc"));
    lbxStringList->setObjectName(QStringLiteral("lbxStringList"));
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnEdit->setObjectName(QStringLiteral("btnEdit"));
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    gbxMove->setObjectName(QStringLiteral("gbxMove"));
    UpBtn->setObjectName(QStringLiteral("UpBtn"));
    DownBtn->setObjectName(QStringLiteral("DownBtn"));
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    setWindowTitle(QStringLiteral("Edit items from list"));
    lbDesc->setProperty("kvNoTranslate", true);
    lbDesc->setBuddy(lbxStringList);
    lbxStringList->setProperty("kvNoTranslate", true);
    // The suite's own file dialog, so that it looks alike everywhere and tests can answer it.
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setProperty("kvNoTranslate", true);
    // mrNone gives the editing buttons no modal result; their work is done by the slots connected
    // below, and only OK and Cancel carry a result.
    SetupImageButton(btnAdd, QStringLiteral("Add"), imlGlyphs, 2, mrNone);
    SetupImageButton(btnEdit, QStringLiteral("Edit"), imlGlyphs, 3, mrNone);
    SetupImageButton(btnDelete, QStringLiteral("Remove"), imlGlyphs, 4, mrNone);
    gbxMove->setTitle(QStringLiteral("Move item"));
    // 5 stands for two glyphs, 5 for up and 6 for down, which is why "Remove all" continues with
    // 7.
    SetupMoveButtons(gbxMove, UpBtn, DownBtn, imlGlyphs, 5, QStringLiteral("Move file up"),
                     QStringLiteral("Move file down"));
    SetupImageButton(BitBtn1, QStringLiteral("Remove all"), imlGlyphs, 7, mrNone);
    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs);

    LayoutListEditor(this, lbDesc, lbxStringList, {btnAdd, btnEdit, btnDelete, gbxMove, BitBtn1}, OKBtn,
                     CancelBtn);
    // Set before the resize, since sizeHint() takes the list's minimum width into account.
    lbxStringList->setMinimumWidth(ScaleByFormDpi(260, this));
    resize(sizeHint().width(), ScaleByFormDpi(340, this));

    connect(btnAdd, &QAbstractButton::clicked, this, &TEditFileListDialog::AddFiles);
    connect(btnEdit, &QAbstractButton::clicked, this, &TEditFileListDialog::ReplaceCurrent);
    connect(btnDelete, &QAbstractButton::clicked, this, &TEditFileListDialog::DeleteCurrent);
    connect(BitBtn1, &QAbstractButton::clicked, this, &TEditFileListDialog::DeleteAll);
    connect(UpBtn, &QAbstractButton::clicked, this, &TEditFileListDialog::MoveUp);
    connect(DownBtn, &QAbstractButton::clicked, this, &TEditFileListDialog::MoveDown);
    connectModalButtons();
    // Comes after the captions and hints are set. A title or description passed to Prepare arrives
    // later and is not touched by this call.
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

void TEditFileListDialog::Prepare(const QString &Titel, const QString &Desc, const QString &Prompt,
                                  const QString &Dir, const QString &Ext, const TEntryList &SList,
                                  TEditOptions Options)
{
    // An empty title keeps the one set by the constructor.
    if (!Titel.isEmpty())
        setWindowTitle(Titel);
    FPath = Dir;
    FPrompt = Prompt;
    FExt = Ext;
    lbDesc->setText(Desc);
    lbxStringList->clear();
    // Cleared together with the rows, so that a second call does not pair new rows with old
    // objects.
    m_objects.clear();
    btnAdd->setVisible(Options.contains(eoAdd));
    btnDelete->setVisible(Options.contains(eoDelete));
    btnEdit->setVisible(Options.contains(eoEdit));
    gbxMove->setVisible(Options.contains(eoOrder));
    for (const TListEntry &entry : SList) {
        lbxStringList->addItem(entry.Text);
        // Null objects are appended too; skipping them would shift the objects of all later rows.
        m_objects.append(entry.Object);
    }
    // Edit, Remove and the move buttons do nothing without a current row, so the first one is
    // selected from the start.
    if (lbxStringList->count() > 0)
        lbxStringList->setCurrentRow(0);
}

void TEditFileListDialog::showEvent(QShowEvent *event)
{
    // Execute has already placed the window at the requested point; the position is corrected
    // here, when the window is shown.
    TModalDialog::showEvent(event);
    KeepFormOnScreen(this);
}

TEntryList TEditFileListDialog::Entries() const
{
    return ListEntries(lbxStringList, m_objects);
}

QStringList TEditFileListDialog::chooseFiles(const QString &title, bool multiple)
{
    const QListWidgetItem *current = lbxStringList->currentItem();
    // Entries with a blank or comma are stored in quotes, which would hide an absolute path. With
    // "/data/my file.txt" as the current entry the dialog opens in /data; a relative entry opens
    // it in FPath.
    const QString entry = current ? UnquoteText(current->text()) : QString();
    OpenDialog->setDirectory(IsAbsolutePath(entry) ? QFileInfo(entry).path() : FPath);
    // One file dialog serves both adding and replacing, so name, mode, filters and title are set
    // anew each time and nothing remains from the previous use.
    OpenDialog->selectFile(QString());
    OpenDialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    OpenDialog->setNameFilters(FileDialogFilters(FExt));
    OpenDialog->setWindowTitle(title);
    if (OpenDialog->exec() != QDialog::Accepted)
        return {};
    return OpenDialog->selectedFiles();
}

void TEditFileListDialog::AddFiles()
{
    const QStringList files = chooseFiles(SafeFormat(_("Add %s"), FPrompt), true);
    for (const QString &file : files) {
        lbxStringList->addItem(FileListEntry(FPath, file));
        // A file chosen here has no object, but the empty place is needed to keep the indices in
        // step. Files already in the list are not filtered out, so the same file can appear twice.
        m_objects.append(nullptr);
    }
}

void TEditFileListDialog::ReplaceCurrent()
{
    const int current = lbxStringList->currentRow();
    if (current < 0)
        return;
    const QStringList files = chooseFiles(SafeFormat(_("Replace %s"), FPrompt), false);
    // Only the text changes. The row keeps its object in m_objects, which then belongs to the new
    // file.
    if (!files.isEmpty())
        lbxStringList->item(current)->setText(FileListEntry(FPath, files.first()));
}

void TEditFileListDialog::DeleteCurrent()
{
    const int current = lbxStringList->currentRow();
    if (current < 0)
        return;
    // takeItem() hands the item over to the caller, so it must be deleted here.
    delete lbxStringList->takeItem(current);
    m_objects.removeAt(current);
    // The next entry moves up into the selection, or the last one is taken: removing row 2 of 3
    // selects row 1. An empty list gives -1, which means no current row.
    lbxStringList->setCurrentRow(CurrentAfterRemoval(current, lbxStringList->count()));
}

void TEditFileListDialog::DeleteAll()
{
    lbxStringList->clear();
    m_objects.clear();
}

void TEditFileListDialog::moveCurrent(int delta)
{
    const int current = lbxStringList->currentRow();
    const int other = current + delta;
    if (current < 0 || other < 0 || other >= lbxStringList->count())
        return;
    QListWidgetItem *item = lbxStringList->takeItem(current);
    lbxStringList->insertItem(other, item);
    // Taking a row out and inserting it elsewhere equals a swap only between neighbours. With a
    // delta other than 1 or -1 the objects would no longer match their rows.
    m_objects.swapItemsAt(current, other);
    // The selection follows the moved entry, so repeated clicks carry the same one further.
    lbxStringList->setCurrentRow(other);
}

void TEditFileListDialog::MoveUp()
{
    moveCurrent(-1);
}

void TEditFileListDialog::MoveDown()
{
    moveCurrent(1);
}

bool TEditFileListDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc,
                                  const QString &Prompt, const QString &Dir, const QString &Ext,
                                  TEntryList &SList, TEditOptions Options)
{
    Prepare(Titel, Desc, Prompt, Dir, Ext, SList, Options);
    SetFormPosition(this, APos, false);
    const bool ok = execModal() == mrOk;
    // SList is written only on OK; after a cancel the caller's list is as it was.
    if (ok)
        SList = Entries();
    // Gives up the dialog's shares in the objects. It must come after Entries(), which still reads
    // them.
    m_objects.clear();
    return ok;
}

bool EditFileList(QPoint APos, const QString &ATitle, const QString &ADesc, const QString &APrompt,
                  const QString &ADir, const QString &AExt, TEntryList &AList, TEditOptions AOptions)
{
    // A new dialog for each call, so no title, rows or hidden buttons carry over from an earlier
    // one.
    TEditFileListDialog dialog;
    return dialog.Execute(APos, ATitle, ADesc, APrompt, ADir, AExt, AList, AOptions);
}

} // namespace kv

#include "moc_EditFileListDlg.cpp"
