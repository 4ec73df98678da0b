#pragma once
// TClkProgress: the round clock of the watchdog's window. The dial's angle (the base class's
// current value, 0-359 degrees) shows how much of the backup interval has passed: the sector from
// twelve o'clock clockwise to the angle has the first colour, the rest the second; each full turn
// swaps the roles of ForeColor and BackColor (Toggle). Designed 26 x 26 at 96 dpi, it keeps that
// size on the screen: created at the screen's resolution and rescaled when its window reaches a
// screen of another resolution.
#include "ui/Prgrss.h"

namespace kv {

class TClkProgress : public TCustomProgress
{
    Q_OBJECT
public:
    explicit TClkProgress(QWidget *parent = nullptr);

    // Angle 0, Toggle on, repaint.
    void Reset();
    // Angle × Interval / 360, rounded.
    [[nodiscard]] int Position() const;
    // The angle becomes Value × 360 / Interval, rounded; a changed angle repaints.
    void SetPosition(int Value);
    [[nodiscard]] bool Flat() const { return FFlat; }
    void SetFlat(bool Value);
    [[nodiscard]] bool Toggle() const { return m_toggle; }
    [[nodiscard]] int Angle() const { return FProgressCurrent; }

    // The dial's diameter for a control of height H: always odd.
    [[nodiscard]] static int DialDiameter(int H) { return (H - 1) % 2 == 1 ? H - 1 : H - 2; }

    [[nodiscard]] QSize sizeHint() const override { return size(); }
    // The resolution its size is scaled for.
    [[nodiscard]] int PixelsPerInchScaled() const { return m_ppi; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void scaleToScreen();

    bool m_toggle = true;
    bool FFlat = true;
    int m_ppi = 96;
};

} // namespace kv
