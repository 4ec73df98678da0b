/*
 * Treats the items of an ordinary combo box as its history. The load and add routines copy the
 * texts out, let the list routines change the copy and put it back through showItems, which also
 * chooses selection and style; saving needs just the copy.
 */
#include "ui/widgets/ListWidgetUtils.h"

#include <QComboBox>
#include <QListWidget>

namespace kv {

namespace {

// Takes the texts alone, so icons and user data of the items are gone after showItems has refilled
// the combo box.
QStringList comboItems(const QComboBox *combo)
{
    QStringList items;
    items.reserve(combo->count());
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// Puts items into the combo, selects the first and sets the style from the count (a pick list
// keeps its style when keepPickList is set).
void showItems(QComboBox *combo, const QStringList &items, bool keepPickList)
{
    {
        // Listeners hear nothing of the refill. The blocker ends with this block, so signals from
        // the style and selection steps below can get through.
        const QSignalBlocker blocker(combo);
        combo->clear();
        combo->addItems(items);
    }
    if (!(keepPickList && ComboStyle(combo) == csDropDownList))
        SetComboStyle(combo, items.size() > 1 ? csDropDown : csSimple);
    if (!items.isEmpty())
        combo->setCurrentIndex(0);
}

} // namespace

void LoadComboHistory(const QString &fileName, const QString &section, QComboBox *combo, int count,
                      QuoteCoding quotes)
{
    if (!combo)
        return;
    QStringList items = comboItems(combo);
    ReadHistoryFromFile(fileName, section, QString(), items, count < 0 ? combo->maxVisibleItems() : count, quotes);
    showItems(combo, items, false);
}

IniWriteError SaveComboHistory(const QString &fileName, const QString &section, SectionErase erase,
                               QComboBox *combo, int count, QuoteCoding quotes)
{
    const QStringList items = combo ? comboItems(combo) : QStringList();
    // Without a combo box a negative count is passed on unchanged, together with an empty list.
    const int n = count < 0 && combo ? combo->maxVisibleItems() : count;
    return WriteHistoryToFile(fileName, section, QString(), erase, items, n, quotes);
}

void AddToComboHistory(QComboBox *combo, const QString &text)
{
    if (!combo)
        return;
    QStringList items = comboItems(combo);
    AddToHistoryList(items, text, combo->maxVisibleItems());
    showItems(combo, items, true);
}

QString GetSelectedItemText(const QListWidget *listBox)
{
    if (!listBox)
        return {};
    const QList<QListWidgetItem *> selected = listBox->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

} // namespace kv
