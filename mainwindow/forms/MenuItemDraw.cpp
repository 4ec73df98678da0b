/*
 * Paints the rows of a pop-up menu and scales their size to the monitor's dpi.
 * SetMainMenuItemDrawing installs a paint and a measure callback on the menu; each call reads the
 * style and dpi afresh, so a changed style or another monitor needs no second installation.
 * Horizontal offsets are derived from the row height, so the layout grows with the row.
 */
#include "mainwindow/forms/MenuItemDraw.h"

#include "ui/MenuUtils.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QStyle>

namespace kv {

namespace {

// System colours the drawing asks the style for.
constexpr TColor clMenu = 0xFF000004;
constexpr TColor clMenuText = 0xFF000007;
constexpr int IconSize = 16;  // of the status icons at 96 dpi

QColor styled(TColor AColor)
{
    return ColorToQColor(GetStyledSystemColor(AColor));
}

void drawArrow(QPainter *APainter, const QIcon &AArrow, int AX, int AY, int ASize)
{
    const QIcon arrow = AArrow.isNull() ? QApplication::style()->standardIcon(QStyle::SP_ArrowRight) : AArrow;
    arrow.paint(APainter, QRect(AX, AY, ASize, ASize));
}

} // namespace

TMenuItemLook CurrentMenuItemLook(const QMenu *AMenu)
{
    // Arrow stays null here, so drawArrow falls back to the application style's right arrow.
    TMenuItemLook look;
    look.StyleActive = IsVclStyleActive();
    look.Dpi = PixelsPerInch(AMenu);
    return look;
}

QString MenuItemCaption(const QString &AText)
{
    return AText.section(u'\t', 0, 0).remove(u'&');
}

void DrawMainMenuItem(QPainter *APainter, const QStyleOptionMenuItem &AItem, const TMenuItemLook &ALook)
{
    const QRect r = AItem.rect;
    const int h = r.height();
    // A separator never counts as selected, so it keeps the menu's background under the mouse.
    const bool selected = (AItem.state & QStyle::State_Selected) && AItem.menuItemType != QStyleOptionMenuItem::Separator;
    APainter->save();
    APainter->fillRect(r, styled(selected ? clHighlight : clMenu));
    if (AItem.menuItemType == QStyleOptionMenuItem::Separator) {
        // The start style's border colour: the palette's mid tone (the window colour would hide it).
        APainter->setPen(ALook.StyleActive ? ColorToQColor(clSilver) : AItem.palette.color(QPalette::Mid));
        const int y = r.top() + h / 2;
        // Inset by one row height at both ends: a row 200 wide and 22 high at x 0 gets a line from
        // 22 to 178.
        APainter->drawLine(r.left() + h, y, r.left() + r.width() - h, y);
        APainter->restore();
        return;
    }
    APainter->setClipRect(r);
    APainter->setFont(AItem.font);
    QColor text = styled(selected ? clHighlightText : clMenuText);
    // Tested after the selection, so a disabled item keeps its grey text even while highlighted.
    if (!(AItem.state & QStyle::State_Enabled))
        text = AItem.palette.color(QPalette::Disabled, QPalette::WindowText);
    APainter->setPen(text);
    // The top offset is 3 pixels in a 22-pixel row and 6 in a 44-pixel one; qMax keeps the width
    // from going negative in a very narrow row.
    const QRect textRect(r.left() + h, r.top() + h * 3 / 22, qMax(0, r.width() - h), h);
    APainter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, MenuItemCaption(AItem.text));
    // At 144 dpi the icon is 24 pixels, and a 33-pixel row leaves a margin of 4.
    const int icon = qMin(h, IconSize * ALook.Dpi / 96);
    const int margin = (h - icon) / 2;
    // The chosen item of a radio group (the language in use).
    if (AItem.checkType == QStyleOptionMenuItem::Exclusive && AItem.checked)
        drawArrow(APainter, ALook.Arrow, r.left() + margin, r.top() + margin, icon);
    // QRect::right() is left + width - 1, hence the + 1 for a right margin equal to the left one.
    if (AItem.menuItemType == QStyleOptionMenuItem::SubMenu && ALook.StyleActive)
        drawArrow(APainter, ALook.Arrow, r.right() + 1 - icon - margin, r.top() + margin, icon);
    APainter->restore();
}

QSize MeasureMainMenuItem(QSize AProposed, int ADpi)
{
    // Integer division rounds down: 100 x 22 at 120 dpi gives 125 x 27.
    return QSize(AProposed.width() * ADpi / 96, AProposed.height() * ADpi / 96);
}

void SetMainMenuItemDrawing(QMenu *AMenu)
{
    SetPopupOwnerDraw(
        AMenu,
        [AMenu](QPainter *APainter, const QStyleOptionMenuItem &AItem) {
            DrawMainMenuItem(APainter, AItem, CurrentMenuItemLook(AMenu));
        },
        [AMenu](const QStyleOptionMenuItem &, QSize ASize) { return MeasureMainMenuItem(ASize, PixelsPerInch(AMenu)); });
}

} // namespace kv
