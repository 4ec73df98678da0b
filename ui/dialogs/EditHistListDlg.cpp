/*
 * Runs a modal editor over a list of texts, each of which carries an object. Prepare copies the
 * caller's entries into the list box and into m_objects; the row number alone ties a text to its
 * object, so code that adds, removes or swaps rows has to do the same in both. Removed entries
 * move to DelList, which keeps their objects alive while the dialog runs. Execute calls Prepare,
 * runs the dialog and writes the result back to the caller only after OK.
 */
#include "ui/dialogs/EditHistListDlg.h"

#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/InpText.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

namespace kv {

namespace {

const char *const ListDomain = "dialogs-svg";

} // namespace

// Members are initialised in the order the class declares them, so gbxMove has to stay declared
// before UpBtn and DownBtn, which take it as their parent. The order of the glyph names matters
// too: the setup calls below pick images by position, 2 for "list-repl", 3 for "list-rem" and from
// 4 on for the two arrows.
TEditHistListDialog::TEditHistListDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()), lbDesc(new QLabel(this)),
      lbxStringList(new QListWidget(this)), btnEdit(new TNxButton(this)), btnDelete(new TNxButton(this)),
      gbxMove(new QGroupBox(this)), UpBtn(new TNxButton(gbxMove)), DownBtn(new TNxButton(gbxMove)),
      OKBtn(new TNxButton(this)), CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"),
                                        QStringLiteral("list-repl"), QStringLiteral("list-rem"),
                                        QStringLiteral("b-up"), QStringLiteral("b-down")}))
{
    setObjectName(QStringLiteral("TEditHistListDialog"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    lbDesc->setObjectName(QStringLiteral("lbDesc"));
    lbxStringList->setObjectName(QStringLiteral("lbxStringList"));
    btnEdit->setObjectName(QStringLiteral("btnEdit"));
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    gbxMove->setObjectName(QStringLiteral("gbxMove"));
    UpBtn->setObjectName(QStringLiteral("UpBtn"));
    DownBtn->setObjectName(QStringLiteral("DownBtn"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    setWindowTitle(QStringLiteral("Edit list entries"));
    lbDesc->setProperty("kvNoTranslate", true);
    lbDesc->setBuddy(lbxStringList);
    lbxStringList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbxStringList->setProperty("kvNoTranslate", true);
    SetupImageButton(btnEdit, QStringLiteral("Edit"), imlGlyphs, 2, mrNone);
    btnEdit->setToolTip(QStringLiteral("Edit item"));
    SetupImageButton(btnDelete, QStringLiteral("Remove"), imlGlyphs, 3, mrNone);
    btnDelete->setToolTip(QStringLiteral("Remove item"));
    gbxMove->setTitle(QStringLiteral("Move entry"));
    SetupMoveButtons(gbxMove, UpBtn, DownBtn, imlGlyphs, 4, QStringLiteral("Move item up"),
                     QStringLiteral("Move item down"));
    SetupOkCancel(OKBtn, CancelBtn, imlGlyphs);

    LayoutListEditor(this, lbDesc, lbxStringList, {btnEdit, btnDelete, gbxMove}, OKBtn, CancelBtn);
    // These limits bound the list width that Prepare computes. A primary screen 1920 wide gives a
    // MaxWidth of 640; without a screen both limits are equal and the width is fixed.
    MinWidth = ScaleByFormDpi(220, this);
    lbxStringList->setMinimumWidth(MinWidth);
    const QScreen *screen = QGuiApplication::primaryScreen();
    MaxWidth = screen ? screen->geometry().width() / 3 : MinWidth;
    resize(sizeHint().width(), ScaleByFormDpi(300, this));

    connect(btnEdit, &QAbstractButton::clicked, this, &TEditHistListDialog::EditCurrent);
    connect(btnDelete, &QAbstractButton::clicked, this, &TEditHistListDialog::DeleteSelected);
    connect(UpBtn, &QAbstractButton::clicked, this, &TEditHistListDialog::MoveUp);
    connect(DownBtn, &QAbstractButton::clicked, this, &TEditHistListDialog::MoveDown);
    connectModalButtons();
    // Comes after all captions and tool tips are set, while the caller's own title and description
    // arrive later, in Prepare.
    TranslateComponent(this, QLatin1String(ListDomain));
}

// Clears rows, objects and DelList together, so that a dialog prepared a second time starts with
// nothing from the run before. An empty Titel keeps the title from the constructor.
void TEditHistListDialog::Prepare(const QString &Titel, const QString &Desc, const TEntryList &HList,
                                  bool ADelete, bool AEdit, int AIndex)
{
    if (!Titel.isEmpty())
        setWindowTitle(Titel);
    lbDesc->setText(Desc);
    lbxStringList->clear();
    m_objects.clear();
    DelList.clear();
    btnDelete->setVisible(ADelete);
    btnEdit->setVisible(AEdit);
    QStringList texts;
    // Both lists grow in the same pass, which is what makes m_objects[i] belong to row i.
    for (const TListEntry &entry : HList) {
        texts.append(entry.Text);
        m_objects.append(entry.Object);
    }
    lbxStringList->addItems(texts);
    // The widest text plus a margin, held between the two limits. Without DPI scaling and with
    // limits 220 and 640, a widest text of 400 gives 430, and one of 100 gives 130, which is
    // raised to 220.
    ListWidth =
        qBound(MinWidth, GetMaxItemWidth(texts, lbxStringList->font()) + ScaleByFormDpi(30, this), MaxWidth);
    lbxStringList->setMinimumWidth(ListWidth);
    // An index outside the list means that nothing is preselected. The text is kept rather than
    // the row, because rows shift when entries are moved or removed.
    m_hasRemembered = AIndex >= 0 && AIndex < texts.size();
    if (m_hasRemembered) {
        m_remembered = texts.at(AIndex);
        lbxStringList->setCurrentRow(AIndex);
    }
}

void TEditHistListDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    KeepFormOnScreen(this);
}

TEntryList TEditHistListDialog::Entries() const
{
    return ListEntries(lbxStringList, m_objects);
}

// Walks the rows from top to bottom, so the result is in ascending order. DeleteSelected relies on
// that when it goes through it backwards.
QList<int> TEditHistListDialog::selectedRows() const
{
    QList<int> rows;
    for (int i = 0; i < lbxStringList->count(); ++i)
        if (lbxStringList->item(i)->isSelected())
            rows.append(i);
    return rows;
}

// Makes current the current row and then selects rows as well. A negative current leaves the
// current row as it is. The row numbers must exist, since the items are used without a check.
void TEditHistListDialog::reselect(const QList<int> &rows, int current)
{
    lbxStringList->clearSelection();
    // Has to come before the loop: ClearAndSelect would drop the selections made there.
    if (current >= 0)
        lbxStringList->setCurrentRow(current, QItemSelectionModel::ClearAndSelect);
    for (const int row : rows)
        lbxStringList->item(row)->setSelected(true);
}

// Swaps the texts of the two items and leaves the items themselves in place, so the selection and
// the current row don't follow the move; the callers restore them through reselect. The objects
// are swapped along to keep the rows paired.
void TEditHistListDialog::exchange(int a, int b)
{
    QListWidgetItem *first = lbxStringList->item(a);
    QListWidgetItem *second = lbxStringList->item(b);
    const QString text = first->text();
    first->setText(second->text());
    second->setText(text);
    m_objects.swapItemsAt(a, b);
}

void TEditHistListDialog::DeleteSelected()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // Read before the removal, because the list box picks another current row by itself when the
    // current item is taken out.
    const int current = lbxStringList->currentRow();
    // Goes from the last row to the first, so that the row numbers still to come stay right. With
    // rows 1 and 3 selected, row 3 goes first and row 1 is still row 1.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        // The text has to be copied and the object taken over before the item is deleted. takeItem
        // gives up ownership of the item, hence the delete.
        DelList.append({lbxStringList->item(*it)->text(), m_objects.takeAt(*it)});
        delete lbxStringList->takeItem(*it);
    }
    const int next = CurrentAfterRemoval(current, lbxStringList->count());
    reselect({}, next);
}

// Works on the current row, not on the selection. Only the text changes, so the entry keeps its
// object and its place.
void TEditHistListDialog::EditCurrent()
{
    const int current = lbxStringList->currentRow();
    if (current < 0)
        return;
    QString text = lbxStringList->item(current)->text();
    if (!InputTextWithHistory(GetBottomRightPos(btnEdit), DGetText(ListDomain, "Edit item"), lbDesc->text(),
                              false, QString(), nullptr, false, text))
        return;
    // The row's own old text is still among these, so its index is passed along with them. A
    // refused text is dropped and the entry stays as it was.
    QStringList texts;
    for (int i = 0; i < lbxStringList->count(); ++i)
        texts.append(lbxStringList->item(i)->text());
    if (!CanReplaceEntry(texts, current, text)) {
        ErrorDialogAt(GetTopLeftPos(btnEdit),
                      SafeFormat(DGetText(ListDomain, "Item \"%s\" already exists!"), text));
        return;
    }
    lbxStringList->item(current)->setText(text);
    reselect({}, current);
}

// MoveSelectionUp works out the swaps and has exchange carry them out. The rows it returns are
// selected again, so a further click moves the same entries on. An empty selection returns early,
// as there would be no first row to make current.
void TEditHistListDialog::MoveUp()
{
    const QList<int> rows = selectedRows();
    if (lbxStringList->count() == 0 || rows.isEmpty())
        return;
    lbxStringList->clearSelection();
    const QList<int> moved = MoveSelectionUp(rows, [this](int a, int b) { exchange(a, b); });
    reselect(moved, moved.first());
}

// The counterpart of MoveUp; it passes the row count as well, since the bottom edge of the list
// depends on it.
void TEditHistListDialog::MoveDown()
{
    const QList<int> rows = selectedRows();
    if (lbxStringList->count() == 0 || rows.isEmpty())
        return;
    lbxStringList->clearSelection();
    const QList<int> moved =
        MoveSelectionDown(lbxStringList->count(), rows, [this](int a, int b) { exchange(a, b); });
    reselect(moved, moved.first());
}

bool TEditHistListDialog::Execute(QPoint APos, const QString &Titel, const QString &Desc, TEntryList &HList,
                                  bool ADelete, bool AEdit, int &AIndex)
{
    Prepare(Titel, Desc, HList, ADelete, AEdit, AIndex);
    SetFormPosition(this, APos, false);
    const bool ok = execModal() == mrOk;
    if (ok) {
        // Replacing the caller's list drops the last hold on the removed entries' objects.
        DelList.clear();
        HList = Entries();
        // With AEdit the texts may have changed, so the current row is reported. Otherwise the
        // edit button is hidden and the remembered text still finds its entry: with "b"
        // preselected in a, b, c, removing "a" gives 0 and removing "b" gives -1. If a text occurs
        // twice, the first one counts. Without a preselection AIndex is left alone.
        if (AEdit)
            AIndex = lbxStringList->currentRow();
        else if (m_hasRemembered)
            AIndex = int(TextsOf(HList).indexOf(m_remembered));
    }
    // Done after Cancel too, where the caller's untouched list still holds the objects. It must
    // follow Entries, which reads m_objects. The rows stay in the list box without their objects,
    // so Prepare has to run before the dialog is used again.
    DelList.clear();
    m_objects.clear();
    return ok;
}

bool EditHistoryList(QPoint APos, const QString &ATitle, const QString &ADesc, TEntryList &AList,
                     bool ADelete, bool AEdit, int &AIndex)
{
    TEditHistListDialog dialog;
    return dialog.Execute(APos, ATitle, ADesc, AList, ADelete, AEdit, AIndex);
}

bool DeleteHistoryEntries(QPoint APos, const QString &ATitle, const QString &ADesc, TEntryList &AList)
{
    // With -1 nothing is preselected, and as editing is off too, Execute leaves the index
    // unchanged.
    int index = -1;
    return EditHistoryList(APos, ATitle, ADesc, AList, true, false, index);
}

TEntryList EntriesOf(const QStringList &texts)
{
    TEntryList entries;
    for (const QString &text : texts)
        entries.append({text, nullptr});
    return entries;
}

// Keeps the order, so a position in the result is also the position of the entry; Execute uses
// this to find the preselected one.
QStringList TextsOf(const TEntryList &entries)
{
    QStringList texts;
    for (const TListEntry &entry : entries)
        texts.append(entry.Text);
    return texts;
}

} // namespace kv

#include "moc_EditHistListDlg.cpp"
