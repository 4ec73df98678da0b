#pragma once
// The drawn look the main window gives the items of its pop-up menus (the utilities menu with the
// user's programs, the language menu): the menu's or the selection's colour, a thin separator
// line, the caption a row height in, the chosen language marked by an arrow at the left and, under
// the dark style, sub-menus by an arrow at the right.
#include <QIcon>
#include <QSize>
#include <QStyleOptionMenuItem>

class QMenu;
class QPainter;

namespace kv {

struct TMenuItemLook {
    bool StyleActive = false;  // a style other than the start style (the dark look)
    QIcon Arrow;               // the right arrow; the style's own when null
    int Dpi = 96;              // of the monitor the menu is on
};

// The look now: the active style and the dpi of AMenu's screen.
[[nodiscard]] TMenuItemLook CurrentMenuItemLook(const QMenu *AMenu);
void DrawMainMenuItem(QPainter *APainter, const QStyleOptionMenuItem &AItem, const TMenuItemLook &ALook);
// Both proposed measures scaled from 96 dpi.
[[nodiscard]] QSize MeasureMainMenuItem(QSize AProposed, int ADpi);
// The caption as drawn: the text before a shortcut's tab, without "&".
[[nodiscard]] QString MenuItemCaption(const QString &AText);
// AMenu and its sub-menus draw their items so.
void SetMainMenuItemDrawing(QMenu *AMenu);

} // namespace kv
