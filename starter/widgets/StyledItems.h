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

private:
    int m_indent;
};

} // namespace kv::starter
