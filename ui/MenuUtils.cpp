/*
 * Routes the drawing and measuring of menu items to caller-supplied functions through a proxy
 * style, one instance per menu. SetPopupOwnerDraw() covers the menu itself and then walks its
 * sub-menus recursively.
 */
#include "ui/MenuUtils.h"

#include <QAction>
#include <QMenu>
#include <QProxyStyle>

namespace kv {
namespace {

class OwnerDrawMenuStyle : public QProxyStyle
{
public:
    OwnerDrawMenuStyle(TMenuDrawItem draw, TMenuMeasureItem measure)
        : m_draw(std::move(draw)), m_measure(std::move(measure))
    {
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        // An empty handler, or an option of another type, falls through to the normal style, so
        // either handler may be left out.
        if (element == CE_MenuItem && m_draw)
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
                m_draw(painter, *item);
                return;
            }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        // The base style measures first because the handler receives its proposal.
        const QSize proposed = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_MenuItem && m_measure)
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option))
                return m_measure(*item, proposed);
        return proposed;
    }

private:
    TMenuDrawItem m_draw;
    TMenuMeasureItem m_measure;
};

void setOwnerDraw(QMenu *menu, const TMenuDrawItem &draw, const TMenuMeasureItem &measure)
{
    auto *style = new OwnerDrawMenuStyle(draw, measure);
    // QWidget::setStyle() does not take ownership, so the menu is made the parent and deletes the
    // style with itself.
    style->setParent(menu);
    menu->setStyle(style);
}

} // namespace

void SetPopupOwnerDraw(QMenu *Popup, const TMenuDrawItem &OnDrawItem, const TMenuMeasureItem &OnMeasureItem)
{
    setOwnerDraw(Popup, OnDrawItem, OnMeasureItem);
    SetItemsOwnerDraw(Popup, OnDrawItem, OnMeasureItem);
}

void SetItemsOwnerDraw(QMenu *Item, const TMenuDrawItem &OnDrawItem, const TMenuMeasureItem &OnMeasureItem)
{
    // Visits the actions present now; a sub-menu added later needs another call. Item's own style
    // stays as it is.
    for (QAction *action : Item->actions()) {
        QMenu *sub = action->menu();
        if (!sub)
            continue;
        setOwnerDraw(sub, OnDrawItem, OnMeasureItem);
        SetItemsOwnerDraw(sub, OnDrawItem, OnMeasureItem);
    }
}

} // namespace kv
