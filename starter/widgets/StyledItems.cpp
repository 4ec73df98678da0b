#include "starter/widgets/StyledItems.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace kv::starter {

TStyledItemDelegate::TStyledItemDelegate(int AIndent, QObject *parent)
    : QStyledItemDelegate(parent), m_indent(AIndent)
{
}

void TStyledItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    const bool selected = o.state & QStyle::State_Selected;
    const bool enabled = o.state & QStyle::State_Enabled;
    const QPalette::ColorGroup group = enabled ? QPalette::Normal : QPalette::Disabled;
    painter->save();
    painter->fillRect(o.rect, o.palette.color(group, selected ? QPalette::Highlight : QPalette::Base));
    o.palette.setColor(QPalette::Text, o.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    o.palette.setColor(QPalette::HighlightedText, o.palette.color(group, QPalette::HighlightedText));
    // The style draws the check box and the text; the indent moves both off the edge.
    const int indent = o.widget ? qRound(m_indent * o.widget->logicalDpiX() / 96.0) : m_indent;
    o.rect.adjust(indent, 0, 0, 0);
    o.state &= ~QStyle::State_HasFocus;
    const QStyle *style = o.widget ? o.widget->style() : QApplication::style();
    o.backgroundBrush = Qt::NoBrush;
    style->drawControl(QStyle::CE_ItemViewItem, &o, painter, o.widget);
    painter->restore();
}

} // namespace kv::starter
