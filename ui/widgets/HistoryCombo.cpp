/*
 * Holds a combo box whose drop-down items mirror a THistoryList, and an adapter that lets such a
 * list show its entries in a QMenu. The editing methods change FHistoryList first and then call
 * UpdateList, which rebuilds the items from it, so items put straight into the combo box are lost
 * at the next rebuild. Focus events record the text on entry and compare and store it on leaving.
 * The ini names, once set, serve both loading and the save in the destructor. The adapter
 * translates between positions in the menu and its actions.
 */
#include "ui/widgets/HistoryCombo.h"

#include "foundation/run/DialogService.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QtDebug>

namespace kv {

namespace {
// Group index of an item, kept on its action.
constexpr const char groupProperty[] = "kvHistoryGroup";
// The style of an editable combo box (csDropDown or csSimple), kept on the widget.
constexpr const char styleProperty[] = "kvComboStyle";
} // namespace

TComboStyle ComboStyle(const QComboBox *combo)
{
    if (!combo->isEditable())
        return csDropDownList;
    // A combo box that never went through SetComboStyle lacks the property; toInt() then gives 0,
    // which is not csSimple, so an editable one counts as csDropDown.
    return combo->property(styleProperty).toInt() == int(csSimple) ? csSimple : csDropDown;
}

void SetComboStyle(QComboBox *combo, TComboStyle style)
{
    // Read before the switch, so that an edit field newly created by setEditable starts with the
    // text shown until then.
    const QString text = combo->currentText();
    const bool editable = style != csDropDownList;
    if (combo->isEditable() != editable) {
        combo->setEditable(editable);
        if (editable)
            combo->setEditText(text);
    }
    // csDropDownList is stored as csDropDown, so a combo box later made editable by other means
    // reports csDropDown and not an outdated csSimple.
    combo->setProperty(styleProperty, int(style == csSimple ? csSimple : csDropDown));
}

// ---- THistoryCombo ----------------------------------------------------------------------------

THistoryCombo::THistoryCombo(QWidget *parent)
    : QComboBox(parent)
    , FHistoryList(std::make_unique<THistoryList>())
{
    setEditable(true);
    // Otherwise Enter in the edit field would insert an item that FHistoryList knows nothing of.
    setInsertPolicy(QComboBox::NoInsert);
    SetComboStyle(this, csSimple);
    // Comes after setEditable, because without an edit field there is nothing to route.
    routeContextMenu();
}

THistoryCombo::~THistoryCombo()
{
    // The overload of LoadFromIni for an open file sets neither name; a history loaded that way is
    // saved by the caller through SaveToIni.
    if (FIniFileName.isEmpty() || FIniSection.isEmpty())
        return;
    const IniWriteError error = FHistoryList->SaveToIni(
        FIniFileName, FIniSection, FEraseSection ? SectionErase::Yes : SectionErase::No);
    if (error)
        qWarning().noquote() << error.message;
}

void THistoryCombo::Loaded()
{
    if (FIniFileName.isEmpty() || FIniSection.isEmpty())
        return;
    FHistoryList->LoadFromIni(FIniFileName, FIniSection);
    UpdateList();
}

void THistoryCombo::LoadFromIni(const QString &iniName, const QString &iniSection)
{
    // Kept even when the file does not exist yet, so that the destructor can still save to it. The
    // history and the items stay as they are in that case.
    FIniFileName = iniName;
    FIniSection = iniSection;
    if (iniSection.isEmpty() || !QFileInfo::exists(iniName))
        return;
    FHistoryList->LoadFromIni(iniName, iniSection);
    UpdateList();
}

void THistoryCombo::LoadFromIni(const TMemIniFile &ini, const QString &iniSection)
{
    FHistoryList->LoadFromIni(ini, iniSection);
    UpdateList();
}

void THistoryCombo::SaveToIni(TMemIniFile &ini, const QString &iniSection, SectionErase erase)
{
    FHistoryList->SaveToIni(ini, iniSection, erase);
}

void THistoryCombo::AssignList(const QStringList &list)
{
    FHistoryList->AssignList(list);
    UpdateList();
}

void THistoryCombo::AddItem(const QString &s)
{
    FHistoryList->AddString(s);
    UpdateList();
}

void THistoryCombo::AddItemObject(const QString &s, const QVariant &object)
{
    FHistoryList->AddStringObject(s, object);
    UpdateList();
}

void THistoryCombo::DeleteItem(const QString &s)
{
    FHistoryList->RemString(s);
    UpdateList();
}

// An empty text matches the first entry, because every string starts with it. With the entries
// "Backup" and "archive", "ARC" gives 1 and "x" gives -1.
int THistoryCombo::FindItem(const QString &text) const
{
    const QStringList &entries = FHistoryList->Strings();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].startsWith(text, Qt::CaseInsensitive))
            return int(i);
    }
    return -1;
}

void THistoryCombo::UpdateList()
{
    // Taken before clear(), which empties the edit field too.
    const QString text = currentText();
    // Keeps the combo box's own signals from reporting the rebuild as if the user had picked or
    // typed something.
    const QSignalBlocker blocker(this);
    clear();
    const QStringList &entries = FHistoryList->Strings();
    for (qsizetype i = 0; i < entries.size(); ++i)
        addItem(entries[i], FHistoryList->Objects(int(i)));
    // Three entries give csDropDown; the same three in a read-only control, or no entries, give
    // csSimple.
    SetComboStyle(this, entries.isEmpty() || FReadOnly ? csSimple : csDropDown);
    // The policy sits on the edit field, and the style change may just have created a new one.
    routeContextMenu();
    // The first item added to an empty combo box becomes the current one. Dropping that selection
    // clears the edit field, so the text has to be put back last.
    setCurrentIndex(-1);
    setEditText(text);
}

void THistoryCombo::SetReadOnly(bool value)
{
    FReadOnly = value;
    if (QLineEdit *edit = lineEdit())
        edit->setReadOnly(value);
    // Needs FReadOnly set already, since the style is chosen from it: read-only takes the
    // drop-down list away, and turning it off brings the list back when there are entries.
    UpdateList();
}

void THistoryCombo::showPopup()
{
    // Qt opens the list by mouse and keyboard through this virtual method, so one test covers
    // both.
    if (ComboStyle(this) == csSimple)
        return; // no drop-down list in this style
    QComboBox::showPopup();
}

void THistoryCombo::routeContextMenu()
{
    // With this policy Qt hands the context menu event to the parent widget, the combo box, where
    // contextMenuEvent answers it.
    if (QLineEdit *edit = lineEdit())
        edit->setContextMenuPolicy(Qt::NoContextMenu);
}

QMenu *THistoryCombo::CreatePopupMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pmHistory"));
    QAction *edit = menu->addAction(QStringLiteral("Edit list ..."));
    edit->setObjectName(QStringLiteral("pmiEditList"));
    // Determined once, at creation, so a menu that is kept does not follow later changes of the
    // history.
    edit->setEnabled(!FReadOnly && FHistoryList->Count() > 0);
    connect(edit, &QAction::triggered, this, [this] { EditList(); });
    menu->addSeparator();
    // Needs no handler, since choosing an item closes the menu by itself.
    menu->addAction(QStringLiteral("Cancel"))->setObjectName(QStringLiteral("pmiCancel"));
    return menu;
}

bool THistoryCombo::EditList()
{
    EntryRequest request;
    request.Dialog = EntryDialog::HistoryList;
    request.Pos = mapToGlobal(rect().bottomLeft());
    request.Title = toolTip();
    // The editor works on this list in the request; the history changes only after mrOk.
    request.List = FHistoryList->Strings();
    request.AllowDelete = true;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return false;
    FHistoryList->AssignList(answer.List);
    UpdateList();
    // Raised last, so that a slot finds the history and the items already up to date.
    Q_EMIT ListEdited();
    return true;
}

void THistoryCombo::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = CreatePopupMenu();
    // popup() returns while the menu is still open, so the menu cannot be freed here and deletes
    // itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void THistoryCombo::focusInEvent(QFocusEvent *event)
{
    // While the control counts as modified, the older text stays the base of comparison. Entered
    // with "a" and left with "b", it is modified; entered again and set back to "a", it is
    // unmodified on leaving.
    if (!FModified)
        FSaveText = currentText();
    QComboBox::focusInEvent(event);
}

void THistoryCombo::focusOutEvent(QFocusEvent *event)
{
    // Leaving an editable combo box lets Qt swap the text for an item that differs only in
    // letter case; the history keeps the letter case the user typed.
    const QString text = currentText();
    QComboBox::focusOutEvent(event);
    if (currentText() != text)
        setEditText(text);
    // A popup of our own takes the focus without the user leaving the control.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    Q_EMIT Exited();
    // Compares the text read on entry to this handler, so a text set by a slot of Exited does not
    // count. A change of letter case alone, "Docs" to "docs", is no modification.
    FModified = text.compare(FSaveText, Qt::CaseInsensitive) != 0;
    if (FAutoUpdate) {
        FHistoryList->AddString(text);
        UpdateList();
    }
}

QMenuHistoryMenu::QMenuHistoryMenu(QMenu *menu, THistoryList *history, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_history(history)
    , m_radioGroup(new QActionGroup(this))
{
    // At most one radio item is checked, and having none checked is a valid state too.
    m_radioGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
}

// m_history is a plain pointer, so the list has to outlive the adapter. One adapter may sit in
// both menu places, hence two separate tests.
QMenuHistoryMenu::~QMenuHistoryMenu()
{
    // An adapter that goes first must not stay attached: the list would call into it later.
    if (m_history && m_history->Menu() == this)
        m_history->SetMenu(nullptr);
    if (m_history && m_history->Menu2() == this)
        m_history->SetMenu2(nullptr);
}

// Positions count separators too. A deleted menu or an index out of range gives null, on which
// item() returns a default item and the changing methods do nothing.
QAction *QMenuHistoryMenu::actionAt(int index) const
{
    if (!m_menu)
        return nullptr;
    const QList<QAction *> actions = m_menu->actions();
    return index >= 0 && index < actions.size() ? actions[index] : nullptr;
}

int QMenuHistoryMenu::itemCount() const
{
    return m_menu ? int(m_menu->actions().size()) : 0;
}

HistoryMenuItem QMenuHistoryMenu::item(int index) const
{
    HistoryMenuItem result;
    if (QAction *a = actionAt(index)) {
        result.caption = a->isSeparator() ? QStringLiteral("-") : a->text();
        result.separator = a->isSeparator();
        result.enabled = a->isEnabled();
        result.checked = a->isChecked();
        result.radio = a->actionGroup() == m_radioGroup;
        result.groupIndex = a->property(groupProperty).toInt();
    }
    return result;
}

void QMenuHistoryMenu::addItem(const HistoryMenuItem &item)
{
    if (!m_menu)
        return;
    // The group index is not kept for a separator; item() reports 0 for it.
    if (item.separator) {
        m_menu->addSeparator();
        return;
    }
    QAction *a = m_menu->addAction(item.caption);
    a->setEnabled(item.enabled);
    a->setProperty(groupProperty, item.groupIndex);
    // Comes before setChecked, as a check mark needs a checkable action. A plain item stays
    // uncheckable, or a click would toggle a mark on it.
    a->setCheckable(item.radio || item.checked);
    if (item.radio)
        a->setActionGroup(m_radioGroup);
    a->setChecked(item.checked);
    connect(a, &QAction::triggered, this, [this, a] {
        if (!m_menu || !m_history)
            return;
        // Looked up at the click, because items added or removed since then may have moved the
        // action.
        const int index = int(m_menu->actions().indexOf(a));
        if (index >= 0)
            m_history->HistoryItemClick(this, index);
    });
}

void QMenuHistoryMenu::setItemChecked(int index, bool checked)
{
    if (QAction *a = actionAt(index)) {
        if (checked)
            a->setCheckable(true);
        a->setChecked(checked);
    }
}

void QMenuHistoryMenu::removeItem(int index)
{
    if (QAction *a = actionAt(index)) {
        m_menu->removeAction(a);
        // An action owned by someone else may be in use elsewhere, so it is merely taken out of
        // the menu. Later items move up one place, so remove several from the highest index down.
        if (a->parent() == m_menu)
            delete a;
    }
}

} // namespace kv

#include "moc_HistoryCombo.cpp"
