/*
 * Lets the user edit a list of programs in a modal dialog and shows such a list as items in a
 * menu. Execute copies the caller's list into AppList, the button handlers change only that copy,
 * and OK copies it back. After a change a handler calls ShowList, which rebuilds the list box from
 * the copy; the box row serves as the index into AppList, so the two must keep the same order. The
 * menu class holds a reference to its list and reads it only while building items, so a changed
 * list appears after UpdateMenu or SetMenu.
 */
#include "mainwindow/forms/AppListDlg.h"

#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

namespace kv {

namespace {

constexpr ResString rsCaption{"Edit application list"};
constexpr ResString rsSelectApp{"Select application"};
constexpr ResString rsAppTitle{"Application (%s)"};
constexpr ResString rsDescription{"Description:"};
constexpr ResString rsRemove{"Remove application: \"%s\"?"};

// Returns the pointer with its own type, so a widget can be created, named and stored in one
// member initializer.
template <class T>
T *named(T *AWidget, const char *AName)
{
    AWidget->setObjectName(QLatin1String(AName));
    return AWidget;
}

} // namespace

// Members are initialised in the order the class declares them: gbApplication and gbOrder have to
// stay declared before the buttons that take them as parent.
TAppListDialog::TAppListDialog(QWidget *AParent)
    : TModalDialog(AParent), lbxStringList(named(new QListWidget(this), "lbxStringList")),
      gbApplication(named(new QGroupBox(QStringLiteral("Application"), this), "gbApplication")),
      btnAdd(named(new TNxButton(gbApplication), "btnAdd")), btnDelete(named(new TNxButton(gbApplication), "btnDelete")),
      btnEdit(named(new TNxButton(gbApplication), "btnEdit")), btnRename(named(new TNxButton(gbApplication), "btnRename")),
      gbOrder(named(new QGroupBox(QStringLiteral("Change order"), this), "gbOrder")),
      UpBtn(named(new TNxButton(gbOrder), "UpBtn")), DownBtn(named(new TNxButton(gbOrder), "DownBtn")),
      edAppPath(named(new QLineEdit(this), "edAppPath")), OKBtn(named(new TNxButton(this), "OKBtn")),
      CancelBtn(named(new TNxButton(this), "CancelBtn")),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("list-add"),
                                        QStringLiteral("list-rem"), QStringLiteral("list-repl"), QStringLiteral("list-edit"),
                                        QStringLiteral("b-up"), QStringLiteral("b-down")}))
{
    setObjectName(QStringLiteral("TAppListDialog"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowTitle(rsCaption.text());
    // The image numbers follow the order of the names given to LoadDialogGlyphs: 2 is list-add, 3
    // list-rem, 4 list-repl, 5 list-edit. A name inserted before them shifts these numbers.
    SetupImageButton(btnAdd, QStringLiteral("Add"), imlGlyphs, 2, mrNone);
    SetupImageButton(btnDelete, QStringLiteral("Remove"), imlGlyphs, 3, mrNone);
    SetupImageButton(btnEdit, QStringLiteral("Change"), imlGlyphs, 4, mrNone);
    SetupImageButton(btnRename, QStringLiteral("Rename"), imlGlyphs, 5, mrNone);
    auto *appButtons = new QVBoxLayout(gbApplication);
    for (TNxButton *button : {btnAdd, btnDelete, btnEdit, btnRename})
        appButtons->addWidget(button);
    SetupMoveButtons(gbOrder, UpBtn, DownBtn, imlGlyphs, 6, QStringLiteral("Move item up"),
                     QStringLiteral("Move item down"));
    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs);
    edAppPath->setReadOnly(true);

    auto *right = new QVBoxLayout;
    right->addWidget(gbApplication);
    right->addWidget(gbOrder);
    right->addStretch(1);
    auto *body = new QHBoxLayout;
    body->addWidget(lbxStringList, 1);
    body->addLayout(right);
    auto *path = new QHBoxLayout;
    auto *pathLabel = new QLabel(QStringLiteral("Path:"), this);
    pathLabel->setBuddy(edAppPath);
    path->addWidget(pathLabel);
    path->addWidget(edAppPath, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(path);
    layout->addLayout(buttons);
    resize(ScaleByFormDpi(460, this), ScaleByFormDpi(320, this));

    // Covers selection by the user. Row -1 means nothing is selected and empties the path field.
    connect(lbxStringList, &QListWidget::currentRowChanged, this, [this](int ARow) {
        edAppPath->setText(ARow >= 0 && ARow < AppList.Count() ? AppList.GetApp(ARow) : QString());
    });
    connect(btnAdd, &QAbstractButton::clicked, this, &TAppListDialog::btnAddClick);
    connect(btnDelete, &QAbstractButton::clicked, this, &TAppListDialog::btnDeleteClick);
    connect(btnEdit, &QAbstractButton::clicked, this, &TAppListDialog::btnEditClick);
    connect(btnRename, &QAbstractButton::clicked, this, &TAppListDialog::btnRenameClick);
    connect(UpBtn, &QAbstractButton::clicked, this, &TAppListDialog::UpBtnClick);
    connect(DownBtn, &QAbstractButton::clicked, this, &TAppListDialog::DownBtnClick);
    connectModalButtons();
}

void TAppListDialog::ShowList(int AIndex)
{
    // Clearing and refilling would emit currentRowChanged for rows in between. With the signals
    // blocked, the path field has to be set by hand below.
    const QSignalBlocker block(lbxStringList);
    lbxStringList->clear();
    for (int i = 0; i < AppList.Count(); ++i) {
        auto *item = new QListWidgetItem(AppList.GetCaption(i), lbxStringList);
        if (!AppList.AppExists(i))
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    }
    // Also covers the empty list: Execute asks for row 0, which is not below a count of 0, so
    // nothing is selected.
    if (AIndex < 0 || AIndex >= AppList.Count()) {
        lbxStringList->setCurrentRow(-1);
        edAppPath->clear();
        return;
    }
    lbxStringList->setCurrentRow(AIndex);
    edAppPath->setText(AppList.GetApp(AIndex));
}

QPoint TAppListDialog::inputPos(const QWidget *AButton) const
{
    // Global position 100 pixels left of and 10 below the button's lower left corner. A button 24
    // high at (500, 300) has its bottom left at (500, 323), which gives (400, 333).
    return AButton->mapToGlobal(AButton->rect().bottomLeft()) + QPoint(-100, 10);
}

QString TAppListDialog::chooseApp(const QString &ADir, const QString &AFile) const
{
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = rsSelectApp.text();
    // Without a file name the request carries only the folder; with one it carries the full path
    // of the present program.
    request.Text = AFile.isEmpty() ? ADir : QDir(ADir).filePath(AFile);
    request.FileFilter = QStringLiteral("Programs|*");
    request.ExecutablesOnly = true;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return {};
    // The first listed file wins over the text field. An empty answer after OK looks like a cancel
    // to the callers.
    return answer.List.isEmpty() ? answer.Text : answer.List.first();
}

// ACaption goes in as the proposed text and is overwritten only on OK. An emptied text still
// returns true, so the callers test the caption for emptiness as well.
bool TAppListDialog::askCaption(const QWidget *AButton, const QString &AFile, QString &ACaption) const
{
    EntryRequest request;
    request.Dialog = EntryDialog::InputText;
    request.Pos = inputPos(AButton);
    request.Title = SafeFormat(rsAppTitle.text(), QFileInfo(AFile).fileName());
    request.Desc = rsDescription.text();
    request.Text = ACaption;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return false;
    ACaption = answer.Text;
    return true;
}

void TAppListDialog::btnAddClick()
{
    const int row = lbxStringList->currentRow();
    // Browsing starts beside the selected program, or in ProgPath when no row is selected.
    const QString dir = row >= 0 ? QFileInfo(AppList.GetApp(row)).absolutePath() : ProgPath;
    const QString file = chooseApp(dir, QString());
    if (file.isEmpty())
        return;
    // Only the last suffix is dropped: "tool.v2.bin" proposes "tool.v2".
    QString caption = QFileInfo(file).completeBaseName();
    if (!askCaption(btnAdd, file, caption) || caption.isEmpty())
        return;
    ShowList(AppList.AddApp(caption, file));
}

void TAppListDialog::btnDeleteClick()
{
    const int row = lbxStringList->currentRow();
    if (row < 0 || row >= AppList.Count())
        return;
    if (!ConfirmDialogAt(inputPos(btnDelete), SafeFormat(rsRemove.text(), AppList.GetCaption(row))))
        return;
    AppList.Delete(row);
    // The entry after the removed one moves up into its row. Removing row 4 of 5 leaves a count of
    // 4 and selects row 3; removing the only entry gives -1, no selection.
    ShowList(std::min(row, AppList.Count() - 1));
}

void TAppListDialog::btnEditClick()
{
    const int row = lbxStringList->currentRow();
    if (row < 0 || row >= AppList.Count())
        return;
    const QFileInfo old(AppList.GetApp(row));
    const QString file = chooseApp(old.absolutePath(), old.fileName());
    if (file.isEmpty())
        return;
    // The proposal comes from the newly chosen file, not from the old caption.
    QString caption = QFileInfo(file).completeBaseName();
    if (!askCaption(btnEdit, file, caption) || caption.isEmpty())
        return;
    // Both values are written only after both dialogs were confirmed, so a cancel in either leaves
    // the entry as it was.
    AppList.PutCaption(row, caption);
    AppList.PutApp(row, file);
    ShowList(row);
}

void TAppListDialog::btnRenameClick()
{
    const int row = lbxStringList->currentRow();
    if (row < 0 || row >= AppList.Count())
        return;
    QString caption = AppList.GetCaption(row);
    if (!askCaption(btnRename, AppList.GetApp(row), caption) || caption.isEmpty())
        return;
    AppList.PutCaption(row, caption);
    ShowList(row);
}

void TAppListDialog::UpBtnClick()
{
    const int row = lbxStringList->currentRow();
    // Row 0 has nothing above it, and -1 means no selection; both end here.
    if (row <= 0 || row >= AppList.Count())
        return;
    AppList.Exchange(row, row - 1);
    ShowList(row - 1);
}

void TAppListDialog::DownBtnClick()
{
    const int row = lbxStringList->currentRow();
    // The last row has no neighbour below. For an empty list the row is -1 and the first test ends
    // it.
    if (row < 0 || row >= AppList.Count() - 1)
        return;
    AppList.Exchange(row, row + 1);
    ShowList(row + 1);
}

// AList is written only after OK; on cancel it keeps its content and false is returned. AppPath is
// just the start folder for adding while no row is selected.
bool TAppListDialog::Execute(QPoint APos, const QString &ATitle, const QString &AppPath, TAppList &AList)
{
    setWindowTitle(ATitle);
    ProgPath = AppPath;
    AppList.Assign(AList);
    ShowList(0);
    SetFormPosition(this, APos, false);
    if (execModal() != mrOk)
        return false;
    AList.Assign(AppList);
    return true;
}

bool ShowAppListDialog(QPoint APos, const QString &ATitle, const QString &AppPath, TAppList &AList)
{
    TAppListDialog dialog;
    return dialog.Execute(APos, ATitle, AppPath, AList);
}

// The list is held by reference and has to outlive this object.
TAppListMenu::TAppListMenu(const TAppList &AList, std::function<void(const QString &)> AOnClick, QObject *AParent)
    : QObject(AParent), m_list(AList), m_onClick(std::move(AOnClick))
{
}

// The old items are removed first, while m_menu and m_menuSize still describe the old menu. Only
// then are the new menu's own actions counted, which also makes attaching the same menu twice
// work. Null detaches.
void TAppListMenu::SetMenu(QMenu *AMenu)
{
    removeItems();
    m_menu = AMenu;
    m_menuSize = AMenu ? int(AMenu->actions().size()) : 0;
    addItems();
}

void TAppListMenu::UpdateMenu()
{
    removeItems();
    addItems();
}

// Items are recognised by position alone: whatever stands past m_menuSize goes. With 3 own
// actions, a separator and 2 programs, the loop removes from the end until 3 of 6 remain. The
// attached menu must still exist here.
void TAppListMenu::removeItems()
{
    if (!m_menu)
        return;
    while (m_menu->actions().size() > m_menuSize) {
        QAction *last = m_menu->actions().constLast();
        m_menu->removeAction(last);
        // removeAction only takes the action out of the menu; deleting it frees it and ends its
        // connection.
        delete last;
    }
}

void TAppListMenu::addItems()
{
    if (!m_menu)
        return;
    m_menu->addSeparator()->setObjectName(QStringLiteral("miAppSeparator"));
    for (int i = 0; i < m_list.Count(); ++i) {
        QAction *item = new QAction(m_list.GetCaption(i), m_menu);
        item->setObjectName(QStringLiteral("mi") + AppKey(i));
        // A program on a disk that is not there now stays listed, only not startable.
        item->setEnabled(m_list.AppExists(i));
        // The path is copied into the handler, so a click passes the path read at build time and
        // does not depend on list positions later.
        const QString path = m_list.GetApp(i);
        connect(item, &QAction::triggered, this, [this, path] {
            // Calling an empty std::function would throw, so a missing handler makes the click do
            // nothing.
            if (m_onClick)
                m_onClick(path);
        });
        m_menu->addAction(item);
    }
}

} // namespace kv

#include "moc_AppListDlg.cpp"
