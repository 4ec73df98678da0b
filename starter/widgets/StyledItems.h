#pragma once
// The item delegate of the starter's group combo box and task list: the entries on the active
// style's colours (selection, window, text, disabled) with a left indent.
#include <QStyledItemDelegate>

namespace kv::starter {

class TStyledItemDelegate : public QStyledItemDelegate
{
public:
    // AIndent: pixels (at 96 dpi) between the item's left edge and its text.
    TStyledItemDelegate(int AIndent, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The dpi of the monitor the list is on; the indent follows it.
    void SetDpi(int ADpi) { m_dpi = ADpi > 0 ? ADpi : 96; }
    [[nodiscard]] int Indent() const;

private:
    int m_indent;
    int m_dpi = 96;
};

} // namespace kv::starter
