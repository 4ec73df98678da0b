/*
 * Lets a history list show its entries in a QMenu: the list adds, checks and removes items by
 * position, and a click travels back to it as a position. Positions count every action in the
 * menu, also those added by others. Once the menu is destroyed the calls do nothing, but the
 * history is a plain pointer and must outlive the clicks.
 */
#include "foundation/widgets/HListBox.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace kv {

namespace {
// Group index of an item, kept on its action.
constexpr const char groupProperty[] = "kvHistoryGroup";
} // namespace

QMenuHistoryMenu::QMenuHistoryMenu(QMenu *menu, THistoryList *history, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
    , m_history(history)
    , m_radioGroup(new QActionGroup(this))
{
    // At most one radio item is checked, and none is allowed too.
    m_radioGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
}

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
        // Only membership in the adapter's own group counts as radio.
        result.radio = a->actionGroup() == m_radioGroup;
        result.groupIndex = a->property(groupProperty).toInt();
    }
    return result;
}

void QMenuHistoryMenu::addItem(const HistoryMenuItem &item)
{
    if (!m_menu)
        return;
    if (item.separator) {
        m_menu->addSeparator();
        return;
    }
    QAction *a = m_menu->addAction(item.caption);
    a->setEnabled(item.enabled);
    a->setProperty(groupProperty, item.groupIndex);
    // Must precede setChecked, as only a checkable action can show as checked.
    a->setCheckable(item.radio || item.checked);
    if (item.radio)
        a->setActionGroup(m_radioGroup);
    a->setChecked(item.checked);
    connect(a, &QAction::triggered, this, [this, a] {
        if (!m_menu || !m_history)
            return;
        // Looked up at click time, because removing items shifts the positions.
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
        // removeAction only detaches; actions with another parent belong to someone else and
        // survive.
        if (a->parent() == m_menu)
            delete a;
    }
}

} // namespace kv
