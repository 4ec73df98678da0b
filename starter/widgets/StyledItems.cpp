#include "starter/widgets/StyledItems.h"

#include <QPainter>
#include <QWidget>

namespace kv::starter {

TStyledItemDelegate::TStyledItemDelegate(int AIndent, QObject *parent)
    : QStyledItemDelegate(parent), m_indent(AIndent)
{
}

int TStyledItemDelegate::Indent() const
{
    return qRound(m_indent * m_dpi / 96.0);
}

void TStyledItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    // The whole row in the style's colours, then the item (check box and text) off the edge.
    painter->fillRect(option.rect, option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base));
    QStyleOptionViewItem o(option);
    o.rect.adjust(Indent(), 0, 0, 0);
    o.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, o, index);
}

} // namespace kv::starter
