/*
 * Lets the user type a source folder, pick it in a browser or add a placeholder to it. All three
 * ways end in edFolder, whose text is the only state, and Dir returns it as it stands. The browser
 * and the placeholder list are reached through dialogService, which takes a request and returns a
 * result with a text. ShowPhDirDialog copies the path in, runs the dialog and copies it out on OK.
 */
#include "taskeditor/dialogs/PhDirDlg.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/widgets/WindowPlacement.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv {

TPhDirDialog::TPhDirDialog(QWidget *AParent)
    : QDialog(AParent ? AParent : MainForm()),
      laHint(new QLabel(this)),
      edFolder(new QLineEdit(this)),
      btnSelect(new QPushButton(tr("Select directory"), this)),
      PhPathBtn(new QPushButton(QStringLiteral("%"), this))
{
    setObjectName(QStringLiteral("TPhDirDialog"));
    setWindowTitle(tr("Select directory to be backed up"));
    laHint->setObjectName(QStringLiteral("laHint"));
    laHint->setWordWrap(true);
    edFolder->setObjectName(QStringLiteral("edFolder"));
    btnSelect->setObjectName(QStringLiteral("btnSelect"));
    PhPathBtn->setObjectName(QStringLiteral("PhPathBtn"));
    PhPathBtn->setToolTip(tr("Insert placeholder"));
    // The field keeps its selection for the placeholder to replace.
    PhPathBtn->setFocusPolicy(Qt::NoFocus);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    auto *field = new QHBoxLayout;
    field->addWidget(edFolder, 1);
    field->addWidget(btnSelect);
    field->addWidget(PhPathBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(laHint);
    layout->addLayout(field);
    layout->addWidget(buttons);
    // The form is held at its size hint and cannot be resized by hand, so it shrinks when the hint
    // line is hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // With the form's size fixed by the layout, this minimum is what gives long paths their room.
    edFolder->setMinimumWidth(ScaleByFormDpi(440, this));
    connect(btnSelect, &QPushButton::clicked, this, &TPhDirDialog::selectDirectory);
    connect(PhPathBtn, &QPushButton::clicked, this, &TPhDirDialog::insertPlaceholder);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TPhDirDialog::Prepare(const QString &ACaption, const QString &ADir)
{
    laHint->setText(ACaption);
    laHint->setVisible(!ACaption.isEmpty());
    edFolder->setText(ADir);
    adjustSize();
}

QString TPhDirDialog::Dir() const
{
    return edFolder->text();
}

void TPhDirDialog::selectDirectory()
{
    const QString documents = GetDocumentsDir();
    EntryRequest request;
    request.Dialog = EntryDialog::Folder;
    request.Title = tr("Select directory to be backed up");
    request.Hidden = true;
    request.FileView = true;
    request.Desc = documents;
    // Expansion serves the starting point only. The field keeps its placeholders unless a folder
    // is actually chosen.
    request.Text = GetExistingDir(ExpandPathPlaceholders(edFolder->text()), documents);
    const EntryAnswer answer = dialogService().inputEntry(request);
    // A cancelled browser or an empty answer leaves the typed path alone.
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    QString folder = answer.Text;
    // Trailing slashes are cut, so "/data/photos//" becomes "/data/photos". The length test keeps
    // the root "/" from becoming empty.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    edFolder->setText(folder);
}

void TPhDirDialog::insertPlaceholder()
{
    EntryRequest request;
    request.Dialog = EntryDialog::Placeholder;
    request.PhType = ptPath;
    request.Pos = GetBottomRightPos(PhPathBtn);
    const EntryAnswer answer = dialogService().inputEntry(request);
    // insert replaces the selected text, or adds at the cursor when nothing is selected; the rest
    // of the path stays.
    if (answer.Result == mrOk && !answer.Text.isEmpty())
        edFolder->insert(answer.Text);
}

bool ShowPhDirDialog(QPoint APos, const QString &ACaption, QString &ADir)
{
    TPhDirDialog dialog;
    dialog.Prepare(ACaption, ADir);
    SetFormPosition(&dialog, APos);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Written after OK only, so ADir survives a cancel.
    ADir = dialog.Dir();
    return true;
}

} // namespace kv

#include "moc_PhDirDlg.cpp"
