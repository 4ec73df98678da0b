/*
 * Animated and positional progress bars. A timer, or counted calls of Nudge(), runs Step(), which
 * advances FProgressCurrent and requests a repaint; the paint code turns that counter into a
 * picture and also wraps it. TCustomProgress paints moving slanted stripes, while TNewProgressBar
 * paints one block, placed by FPos in the npsNormal style and by the counter in the others.
 * Reset() ties style and timer together.
 */
#include "ui/Prgrss.h"

#include <QPainter>
#include <QPolygon>

#include <cmath>

namespace kv {
namespace {

// MulDiv as Windows computes it: -1 for a zero divisor.
int barMulDiv(int value, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    // The product is formed in double, so it cannot overflow int; halves round away from zero.
    return int(std::lround(double(value) * numerator / denominator));
}

} // namespace

TCustomProgress::TCustomProgress(QWidget *parent) : QWidget(parent)
{
    resize(150, 14);
    FProgressTimer.setInterval(FProgressInterval);
    connect(&FProgressTimer, &QTimer::timeout, this, &TCustomProgress::Step);
}

// Acts on the timer alone and leaves FProgressStatus unchanged.
void TCustomProgress::Pause(bool Paused)
{
    if (Paused)
        FProgressTimer.stop();
    else
        FProgressTimer.start();
}

// Here the interval serves as a number of calls: at 50, the 51st call makes a step and counting
// restarts.
void TCustomProgress::Nudge()
{
    if (FProgressStatus != psNudge)
        return;
    if (++NudgeCounter > FProgressInterval) {
        Step();
        NudgeCounter = 0;
    }
}

// Setting the current status again returns early, so it does not restart a paused timer.
void TCustomProgress::SetStatus(TProgressStatus Value)
{
    if (Value == FProgressStatus)
        return;
    FProgressStatus = Value;
    if (Value == psOn)
        FProgressTimer.start();
    else
        FProgressTimer.stop();
    if (Value == psNudge)
        NudgeCounter = 0;
    update();
}

void TCustomProgress::SetForeColor(TColor Value)
{
    if (Value != FProgressForeColor) {
        FProgressForeColor = Value;
        update();
    }
}

void TCustomProgress::SetBackColor(TColor Value)
{
    if (Value != FProgressBackColor) {
        FProgressBackColor = Value;
        update();
    }
}

void TCustomProgress::SetInterval(int Value)
{
    if (Value == FProgressInterval)
        return;
    FProgressInterval = Value;
    FProgressTimer.setInterval(Value);
}

// Has no upper limit: the counter grows until a paint wraps it, also while the widget is hidden.
void TCustomProgress::Step()
{
    FProgressCurrent += FIncr;
    emit OnIncrement();
    update();
}

void TCustomProgress::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int h = height();
    // The stripes repeat every 2 * h pixels, so at height 14 a shift of 28 looks the same as 0.
    if (FProgressCurrent >= 2 * h)
        FProgressCurrent = 0;
    painter.fillRect(rect(), ColorToQColor(FProgressBackColor));
    const QColor fore = ColorToQColor(FProgressForeColor);
    painter.setPen(fore);
    painter.setBrush(fore);
    // qMax keeps the step above zero; at height 0 the loop would otherwise never end. Each stripe
    // leans by h: at height 14 and counter 0, x = 28 spans 14 to 28 at the top and 0 to 14 at the
    // bottom.
    for (int x = 0; x <= width() + h; x += 2 * qMax(h, 1)) {
        const int xs = x + FProgressCurrent;
        painter.drawPolygon(QPolygon({QPoint(xs - h, 1), QPoint(xs, 1), QPoint(xs - h, h - 1), QPoint(xs - 2 * h, h - 1)}));
    }
}

// --- TNewProgressBar

TNewProgressBar::TNewProgressBar(QWidget *parent) : TCustomProgress(parent)
{
    resize(151, 11);
    FProgressForeColor = RGB(0, 112, 160);
    FProgressBackColor = clBtnFace;
    Reset();
}

void TNewProgressBar::Reset()
{
    if (FStyle == npsNormal) {
        FPos = 0;
        SetStatus(psOff);
    } else {
        // These styles move by themselves, so the timer must run; the start values match those
        // BarRect() wraps to.
        SetStatus(psOn);
        FBarFwd = true;
        FProgressCurrent = FStyle == npsReverse ? 0 : FBarWidth / 10;
    }
    update();
}

void TNewProgressBar::SetStyle(TNewProgressBarStyle Value)
{
    if (Value == FStyle)
        return;
    FStyle = Value;
    Reset();
}

// Generates setters that store and repaint without checking ranges.
#define KV_SETTER(Name, Field, Type) \
    void TNewProgressBar::Name(Type Value) \
    { \
        if (Value != Field) { \
            Field = Value; \
            update(); \
        } \
    }
KV_SETTER(SetPosition, FPos, int)
KV_SETTER(SetMin, FMin, int)
KV_SETTER(SetMax, FMax, int)
KV_SETTER(SetBarWidth, FBarWidth, int)
KV_SETTER(SetBorder, FBorder, int)
KV_SETTER(SetFlat, FFlat, bool)
KV_SETTER(SetTransparent, FTrans, bool)
#undef KV_SETTER

int TNewProgressBar::Inset() const
{
    // A border too thick for the height is cut back: at height 11, border 5 gives 6, which becomes
    // 4 and leaves a bar 3 pixels high.
    int a = FBorder + 1;
    if (a > height() / 2)
        a = height() / 2 - 1;
    return a;
}

// Not a pure query: it wraps the counter and flips the direction for the moving styles.
QRect TNewProgressBar::BarRect()
{
    const int a = Inset();
    const int w = width();
    const int h = height();
    switch (FStyle) {
    case npsNormal: {
        // With width 151, inset 2 and position 50 of 0 to 100, 73.5 rounds to 74 pixels. Equal
        // FMin and FMax yield -1 and so no bar.
        const int barWidth = barMulDiv(FPos - FMin, w - 2 * a, FMax - FMin);
        return barWidth > 0 ? QRect(a, a, barWidth, h - 2 * a) : QRect();
    }
    case npsReverse: {
        // At width 151 and bar width 40 the direction flips once the counter reaches 109. The
        // counter always rises; on the way back it is subtracted from the right-hand position.
        if (FProgressCurrent >= w - FBarWidth - 2) {
            FProgressCurrent = 0;
            FBarFwd = !FBarFwd;
        }
        const int left = FBarFwd ? a + FProgressCurrent : w - FBarWidth - a - FProgressCurrent;
        return QRect(left, a, FBarWidth, h - 2 * a);
    }
    case npsContinuous: {
        // The counter is the bar's leading edge before clipping, so the bar slides in at the left
        // and out at the right. With width 151 and bar width 40 it returns to 4 on reaching 187,
        // when almost nothing is left visible.
        if (FProgressCurrent >= w + FBarWidth - FBarWidth / 10)
            FProgressCurrent = FBarWidth / 10;
        const int right = qMin(FProgressCurrent, w - a);
        const int left = FProgressCurrent - FBarWidth >= 2 ? FProgressCurrent - FBarWidth : a;
        return right > left ? QRect(left, a, right - left, h - 2 * a) : QRect();
    }
    }
    return QRect();
}

void TNewProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    TColor back = BackColor();
    TColor bar = BarColor();
    if (IsVclStyleActive()) {
        back = GetStyledColor(scPanel, back);
        bar = GetStyledColor(scComboBox, bar);
        // Styled colours this close would hide the bar, so its own colour is used instead, mapped
        // as a system colour.
        if (ColorDistance(back, bar) < 50)
            bar = GetStyledSystemColor(BarColor());
    }
    QColor background = ColorToQColor(back);
    // Transparent here means filled with the palette's window colour; the frame is still drawn.
    if (FTrans)
        background = palette().color(QPalette::Window);
    const int w = width();
    const int h = height();
    painter.setPen(ColorToQColor(GetStyledSystemColor(clBtnShadow)));
    painter.setBrush(background);
    painter.drawRect(0, 0, w - 1, h - 1);
    if (!FFlat) {
        // Redraws the right and bottom edges in the highlight colour over the shadow frame, for a
        // sunken look.
        painter.setPen(ColorToQColor(GetStyledSystemColor(clBtnHighlight)));
        painter.drawLine(w - 1, 0, w - 1, h - 1);
        painter.drawLine(w - 1, h - 1, 0, h - 1);
    }
    const QRect block = BarRect();
    if (!block.isEmpty())
        painter.fillRect(block, ColorToQColor(bar));
}

} // namespace kv

#include "moc_Prgrss.cpp"
