#pragma once
// Owner-drawn pop-up menus: one pair of draw and measure handlers for every item of a menu and
// its sub-menus. Qt meaning: the handlers sit in a proxy style set on each menu, so they draw
// and size the menu items that the style would draw (separators and scrollers included, told
// apart by the option's menuItemType).
#include <QSize>
#include <QStyleOptionMenuItem>

#include <functional>

class QMenu;
class QPainter;

namespace kv {

using TMenuDrawItem = std::function<void(QPainter *painter, const QStyleOptionMenuItem &item)>;
// Gets the size the style proposes and returns the size to use.
using TMenuMeasureItem = std::function<QSize(const QStyleOptionMenuItem &item, QSize size)>;

void SetPopupOwnerDraw(QMenu *Popup, const TMenuDrawItem &OnDrawItem, const TMenuMeasureItem &OnMeasureItem);
// Gives every sub-menu of Item, at any depth, both handlers.
void SetItemsOwnerDraw(QMenu *Item, const TMenuDrawItem &OnDrawItem, const TMenuMeasureItem &OnMeasureItem);

} // namespace kv
