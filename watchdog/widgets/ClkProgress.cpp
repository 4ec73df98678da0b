/*
 * Draws a round clock whose first-colour sector grows clockwise as the interval passes.
 * SetPosition turns a position into whole degrees and asks for a repaint; paintEvent works from
 * that stored angle and the toggle, and closes a full turn by putting the angle back to 0 and
 * swapping the two colours. SetPosition divides by the interval in force at the call, so the
 * interval has to be set first.
 */
#include "watchdog/widgets/ClkProgress.h"

#include "ui/widgets/WindowPlacement.h"

#include <QEvent>
#include <QPainter>

namespace kv {

namespace {

// MulDiv: 64-bit product, rounded quotient.
int mulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // Half of c is added with the sign of p, so the division rounds to nearest: 26 × 144 / 96
    // becomes (3744 + 48) / 96 = 39.
    const qint64 p = qint64(a) * b;
    return int((p + (p >= 0 ? c / 2 : -c / 2)) / c);
}

} // namespace

TClkProgress::TClkProgress(QWidget *parent) : TCustomProgress(parent)
{
    FProgressForeColor = clBlack;
    FProgressBackColor = clWhite;
    setFixedSize(26, 26);
    scaleToScreen();
}

bool TClkProgress::event(QEvent *event)
{
    // Sent to every widget of a window that has moved to another screen.
    if (event->type() == QEvent::ScreenChangeInternal)
        scaleToScreen();
    return TCustomProgress::event(event);
}

void TClkProgress::scaleToScreen()
{
    const int ppi = PixelsPerInch(this);
    if (ppi == m_ppi || ppi <= 0)
        return;
    // Scales the present size by new over old resolution, so m_ppi may change only after both
    // products are taken.
    setFixedSize(mulDiv(width(), ppi, m_ppi), mulDiv(height(), ppi, m_ppi));
    m_ppi = ppi;
    update();
}

void TClkProgress::Reset()
{
    FProgressCurrent = 0;
    m_toggle = true;
    update();
}

int TClkProgress::Position() const
{
    return mulDiv(FProgressCurrent, Interval(), 360);
}

void TClkProgress::SetPosition(int Value)
{
    const int angle = mulDiv(Value, 360, qMax(Interval(), 1));
    if (angle == FProgressCurrent)
        return;
    FProgressCurrent = angle;
    update();
}

void TClkProgress::SetFlat(bool Value)
{
    if (Value == FFlat)
        return;
    FFlat = Value;
    update();
}

void TClkProgress::paintEvent(QPaintEvent *)
{
    if (FProgressCurrent >= 360) {
        FProgressCurrent = 0;
        m_toggle = !m_toggle;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int h = height();
    const QPalette &pal = palette();
    if (FFlat) {
        painter.setPen(pal.color(QPalette::Dark));
        painter.setBrush(pal.color(QPalette::Button));
        painter.drawEllipse(QRectF(0.5, 0.5, h - 1, h - 1));
    } else {
        painter.setPen(pal.color(QPalette::Dark));
        painter.setBrush(pal.color(QPalette::Dark));
        painter.drawEllipse(QRectF(0, 0, h - 1, h - 1));
        painter.setPen(pal.color(QPalette::Light));
        painter.setBrush(pal.color(QPalette::Light));
        painter.drawEllipse(QRectF(1, 1, h - 1, h - 1));
    }
    painter.setPen(pal.color(QPalette::Button));
    const int d = DialDiameter(h);
    const QRectF dial(1, 1, d - 1, d - 1);
    const QColor first = ColorToQColor(m_toggle ? FProgressForeColor : FProgressBackColor);
    const QColor second = ColorToQColor(m_toggle ? FProgressBackColor : FProgressForeColor);
    // At angle 0 the pie below covers the whole dial, so the first colour is not needed.
    if (FProgressCurrent > 0) {
        painter.setBrush(first);
        painter.drawEllipse(dial);
    }
    // From twelve o'clock counter-clockwise round to the angle: what has not passed yet.
    painter.setBrush(second);
    painter.setPen(Qt::NoPen);
    // Qt counts sixteenths of a degree from three o'clock, positive counter-clockwise. At angle 90
    // the pie spans 270 degrees and leaves the quarter from twelve to three in the first colour.
    painter.drawPie(dial, 90 * 16, (360 - FProgressCurrent) * 16);
}

} // namespace kv

#include "moc_ClkProgress.cpp"
