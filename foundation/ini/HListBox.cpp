/*
 * Keeps a list of recent strings, newest first, each with an object at the same index, and mirrors
 * it at the end of one or two menus and of a string list. Adding or removing a string takes the
 * mirrored items out, alters the entries and builds the items again. The removal has to come
 * first, because it finds the checked entry by matching menu positions to the entries as they
 * still stand. MenuSizeBefore and ListSizeBefore mark where the owner's own items end. The entries
 * can be loaded from and saved to an ini section.
 */
#include "foundation/ini/HListBox.h"

namespace kv {

namespace {

const QString historyPrefix = QStringLiteral("History");
// Group index of the mirrored items, so that radio items exclude only each other.
constexpr int historyGroupIndex = 99;

} // namespace

HistoryMenu::~HistoryMenu() = default;

THistoryList::THistoryList() = default;

THistoryList::~THistoryList()
{
    removeMenuItems();
}

int THistoryList::IndexOf(const QString &s) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].compare(s, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// Index 0 gives "1 text", 9 gives "A text" and 15 gives "10 text". HistoryItemClick reads the
// number back from before the first blank, so the two must keep the same format. Without hot keys
// an ampersand is doubled to show as a plain character: R&D becomes R&&D.
QString THistoryList::MenuCaption(int index, const QString &text, bool showHotKeys)
{
    QString caption = QString::number(index + 1, 16).toUpper() + u' ' + text;
    if (!showHotKeys)
        caption.replace(QStringLiteral("&"), QStringLiteral("&&"));
    return caption;
}

void THistoryList::insertTop(const QString &s, const QVariant &object)
{
    if (s.isEmpty())
        return;
    removeMenuItems();
    // A string already present, whatever its case, moves to the top with its new spelling and
    // object instead of appearing twice.
    const int present = IndexOf(s);
    if (present >= 0) {
        m_items.removeAt(present);
        m_objects.removeAt(present);
    }
    m_items.prepend(s);
    m_objects.prepend(object);
    if (m_items.size() > m_maxLen) {
        m_items.removeLast();
        m_objects.removeLast();
    }
    buildMenuItems();
    refreshList();
}

void THistoryList::AddString(const QString &s)
{
    insertTop(s, QVariant());
}

void THistoryList::AddStringObject(const QString &s, const QVariant &object)
{
    insertTop(s, object);
}

void THistoryList::RemString(const QString &s)
{
    const int present = IndexOf(s);
    if (present < 0)
        return;
    removeMenuItems();
    m_items.removeAt(present);
    m_objects.removeAt(present);
    buildMenuItems();
    refreshList();
}

void THistoryList::ClearAll()
{
    removeMenuItems();
    if (m_list) {
        while (m_list->size() > ListSizeBefore)
            m_list->removeLast();
    }
    m_items.clear();
    m_objects.clear();
}

bool THistoryList::SelectMenuItem(const QString &s)
{
    const int present = IndexOf(s);
    if (present < 0)
        return false;
    if (!m_menu)
        return true;
    const int target = MenuSizeBefore + SeparatorCount + present;
    if (target < m_menu->itemCount()) {
        if (m_radioMenu) {
            for (int i = MenuSizeBefore + SeparatorCount; i < m_menu->itemCount(); ++i)
                m_menu->setItemChecked(i, i == target);
        } else {
            m_menu->setItemChecked(target, true);
        }
    }
    return true;
}

void THistoryList::SetMenu(HistoryMenu *value)
{
    // The old menu is cleared with its own counts before the new one is measured. Items that
    // others append to the menu after this call lie behind MenuSizeBefore and are removed at the
    // next rebuild.
    removeMenuItems();
    m_menu = value;
    SeparatorCount = 0;
    MenuSizeBefore = m_menu ? m_menu->itemCount() : 0;
    buildMenuItems();
}

void THistoryList::SetMenu2(HistoryMenu *value)
{
    removeMenuItems();
    m_menu2 = value;
    buildMenuItems();
}

void THistoryList::SetStrList(QStringList *value)
{
    // Cut back first: if value is the same list again, its mirrored strings would otherwise be
    // counted as its own.
    if (m_list) {
        while (m_list->size() > ListSizeBefore)
            m_list->removeLast();
    }
    m_list = value;
    ListSizeBefore = m_list ? int(m_list->size()) : 0;
    refreshList();
}

void THistoryList::SetMaxLen(int value)
{
    if (value < 1 || value > MaxMaxLen)
        return;
    m_maxLen = value;
    while (m_items.size() > m_maxLen) {
        m_items.removeLast();
        m_objects.removeLast();
    }
}

void THistoryList::SetShowHotKeys(bool value)
{
    if (value == m_showHotKeys)
        return;
    m_showHotKeys = value;
    changed();
}

void THistoryList::SetRadioMenu(bool value)
{
    if (value == m_radioMenu)
        return;
    m_radioMenu = value;
    changed();
}

void THistoryList::changed()
{
    removeMenuItems();
    buildMenuItems();
}

void THistoryList::removeMenuItems()
{
    if (m_menu) {
        // The checked entry is remembered by its text, since its position may change before
        // buildMenuItems checks it again.
        FCheckedItem.clear();
        // Runs backwards so that the remaining indices stay valid. With 2 own items and a
        // separator, index 3 is entry 0, while index 2, the separator, gives -1 and is passed
        // over.
        for (int i = m_menu->itemCount() - 1; i >= MenuSizeBefore; --i) {
            const HistoryMenuItem item = m_menu->item(i);
            const int entry = i - MenuSizeBefore - SeparatorCount;
            if (!item.separator && item.checked && entry >= 0 && entry < m_items.size())
                FCheckedItem = m_items[entry];
            m_menu->removeItem(i);
        }
        SeparatorCount = 0;
    }
    // No count of own items is kept for the second menu, so it is emptied completely.
    if (m_menu2) {
        for (int i = m_menu2->itemCount() - 1; i >= 0; --i)
            m_menu2->removeItem(i);
    }
}

void THistoryList::buildMenuItems()
{
    if (!m_menu)
        return;
    if (MenuSizeBefore > 0) {
        HistoryMenuItem separator;
        separator.separator = true;
        separator.caption = QStringLiteral("-");
        m_menu->addItem(separator);
        SeparatorCount = 1;
    }
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        HistoryMenuItem item;
        item.caption = MenuCaption(int(i), m_items[i], m_showHotKeys);
        item.enabled = true;
        item.radio = m_radioMenu;
        item.checked = m_radioMenu && !FCheckedItem.isEmpty()
                       && m_items[i].compare(FCheckedItem, Qt::CaseInsensitive) == 0;
        item.groupIndex = historyGroupIndex;
        m_menu->addItem(item);
    }
    // The second menu copies the finished items, separator included, from the first; without a
    // first menu it gets none.
    if (m_menu2) {
        for (int i = MenuSizeBefore; i < m_menu->itemCount(); ++i)
            m_menu2->addItem(m_menu->item(i));
    }
}

void THistoryList::refreshList()
{
    if (!m_list)
        return;
    while (m_list->size() > ListSizeBefore)
        m_list->removeLast();
    m_list->append(m_items);
}

void THistoryList::HistoryItemClick(HistoryMenu *menu, int index)
{
    if (!menu || index < 0 || index >= menu->itemCount())
        return;
    const HistoryMenuItem item = menu->item(index);
    if (item.separator)
        return;
    if (item.radio) {
        for (int i = 0; i < menu->itemCount(); ++i) {
            const HistoryMenuItem other = menu->item(i);
            if (i != index && other.radio && other.groupIndex == item.groupIndex && other.checked)
                menu->setItemChecked(i, false);
        }
    }
    menu->setItemChecked(index, true);

    // The entry is found by its number and not by its position, so a click works in either menu.
    // "A notes" gives A, hex for 10, and so m_items[9]; a hot key mark as in "&A" is dropped.
    QString number = item.caption.section(u' ', 0, 0);
    const qsizetype amp = number.indexOf(u'&');
    if (amp >= 0)
        number.remove(amp, 1);
    bool ok = false;
    const int n = number.toInt(&ok, 16);
    if (!ok || n <= 0 || n > m_items.size())
        return;
    if (OnAutoItemClick) {
        OnAutoItemClick(m_menu, m_items[n - 1]);
        return;
    }
    if (OnAutoItemClickIndex)
        OnAutoItemClickIndex(m_menu, n - 1);
}

// Only the entries change here; the menus and the list follow at their next rebuild. Empty or
// missing keys are skipped and the entries close up: History0 and History2 become entries 0 and 1.
void THistoryList::LoadFromIni(const TMemIniFile &ini, const QString &section)
{
    m_items.clear();
    m_objects.clear();
    for (int i = 0; i < m_maxLen; ++i) {
        QString value = ini.ReadString(section, historyPrefix + QString::number(i), QString());
        if (value.isEmpty())
            continue;
        if (value == u'?')
            value = QStringLiteral(" ");
        m_items.append(value);
        m_objects.append(QVariant());
    }
}

void THistoryList::LoadFromIni(const QString &iniName, const QString &section)
{
    const TMemIniFile ini(iniName);
    LoadFromIni(ini, section);
}

void THistoryList::SaveToIni(TMemIniFile &ini, const QString &section, SectionErase erase)
{
    // Without the erase, keys of a longer earlier list remain: after saving five and then three
    // entries, History3 and History4 would still be loaded.
    if (erase == SectionErase::Yes)
        ini.EraseSection(section);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        // The ini format trims values: a lone blank would come back empty.
        const QString &entry = m_items[i];
        ini.WriteString(section, historyPrefix + QString::number(i),
                        entry == u' ' ? QStringLiteral("?") : entry);
    }
}

IniWriteError THistoryList::SaveToIni(const QString &iniName, const QString &section, SectionErase erase)
{
    TMemIniFile ini(iniName);
    SaveToIni(ini, section, erase);
    return ini.UpdateFile();
}

void THistoryList::AssignList(const QStringList &list)
{
    m_items = list.mid(0, m_maxLen);
    // The objects are reset to as many empty values, since both lists are accessed by the same
    // index and must keep the same length.
    m_objects = QList<QVariant>(m_items.size());
}

} // namespace kv
