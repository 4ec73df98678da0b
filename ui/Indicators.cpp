/*
 * Draws small round lamps whose fill follows an on/off flag. The setters store a changed value and
 * request a repaint, while an unchanged value costs nothing. Each paintEvent then asks the virtual
 * SpotColor() for the fill, which is how a subclass can bring in further state without touching
 * the setters.
 */
#include "ui/Indicators.h"

#include <QEvent>
#include <QPainter>

namespace kv {

TCustomIndicator::TCustomIndicator(QWidget *parent) : QWidget(parent)
{
    resize(16, 16);
}

void TCustomIndicator::SetColorOn(TColor Value)
{
    if (Value != FColorOn) {
        FColorOn = Value;
        update();
    }
}

void TCustomIndicator::SetColorOff(TColor Value)
{
    if (Value != FColorOff) {
        FColorOff = Value;
        update();
    }
}

void TCustomIndicator::SetIndicate(bool Value)
{
    if (Value != FIndicate) {
        FIndicate = Value;
        update();
    }
}

TColor TCustomIndicator::SpotColor() const
{
    return FIndicate ? FColorOn : FColorOff;
}

// The enabled state takes part in TSpotIndicator's fill, so a change of it has to repaint too.
void TCustomIndicator::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

TSpotIndicator::TSpotIndicator(QWidget *parent) : TCustomIndicator(parent)
{
    FColorOff = clWhite;
    FColorOn = RGB(255, 0, 0);
}

void TSpotIndicator::SetBorder(int Value)
{
    if (Value != FBorder) {
        FBorder = Value;
        update();
    }
}

TColor TSpotIndicator::SpotColor() const
{
    return isEnabled() ? TCustomIndicator::SpotColor() : clBtnFace;
}

void TSpotIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int d = height();
    // The half-pixel offset centres the one-pixel pen on pixels: at height 16 the outline runs
    // from 0.5 to 15.5.
    const QRectF outer(0.5, 0.5, d - 1, d - 1);
    painter.setPen(QColor(128, 128, 128));
    painter.setBrush(Qt::white);
    painter.drawEllipse(outer);
    // The lower-right half of the rim, from the bottom-left to the top-right point.
    painter.setPen(QColor(192, 192, 192));
    painter.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock.
    painter.drawArc(outer, -135 * 16, 180 * 16);
    painter.drawEllipse(outer.adjusted(1, 1, -1, -1));
    // With a border of 2 the inset is 3, so a 16-pixel control gets a 9-pixel spot.
    const qreal inset = FBorder + 1;
    painter.setPen(Qt::NoPen);
    painter.setBrush(ColorToQColor(SpotColor()));
    painter.drawEllipse(outer.adjusted(inset, inset, -inset, -inset));
}

TLamp::TLamp(QWidget *parent) : TCustomIndicator(parent)
{
    FColorOff = RGB(128, 128, 128);
    FColorOn = RGB(228, 188, 27);
    FIndicate = true;
}

void TLamp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int d = height();
    painter.setPen(QPen(QColor(128, 128, 128), 1));
    painter.setBrush(ColorToQColor(SpotColor()));
    painter.drawEllipse(QRectF(0.5, 0.5, d - 1, d - 1));
}

} // namespace kv

#include "moc_Indicators.cpp"
