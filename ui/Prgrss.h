#pragma once
// TCustomProgress, an animated busy indicator driven by a timer (or by Nudge calls from a work
// loop), and TNewProgressBar, the suite's progress bar: a position between Min and Max, or a
// block that runs back and forth (npsReverse) or through again and again (npsContinuous). Each
// animation step only schedules a repaint; all drawing happens in paintEvent.
#include "foundation/run/RunInterfaces.h"
#include "ui/widgets/StyleUtils.h"

#include <QTimer>
#include <QWidget>

namespace kv {

enum TProgressStatus { psOn, psOff, psNudge };

class TCustomProgress : public QWidget
{
    Q_OBJECT
public:
    explicit TCustomProgress(QWidget *parent = nullptr);

    void Start() { SetStatus(psOn); }
    void Stop() { SetStatus(psOff); }
    // Stops or restarts the timer without changing the status.
    void Pause(bool Paused);
    // In psNudge: one animation step every Interval + 1 calls.
    void Nudge();

    [[nodiscard]] TProgressStatus Status() const { return FProgressStatus; }
    void SetStatus(TProgressStatus Value);
    [[nodiscard]] TColor ForeColor() const { return FProgressForeColor; }
    void SetForeColor(TColor Value);
    [[nodiscard]] TColor BackColor() const { return FProgressBackColor; }
    void SetBackColor(TColor Value);
    [[nodiscard]] int Interval() const { return FProgressInterval; }
    void SetInterval(int Value);
    [[nodiscard]] int Increment() const { return FIncr; }
    void SetIncrement(int Value) { FIncr = Value; }
    [[nodiscard]] int Current() const { return FProgressCurrent; }
    [[nodiscard]] bool TimerActive() const { return FProgressTimer.isActive(); }

    [[nodiscard]] QSize sizeHint() const override { return QSize(150, 14); }

signals:
    // Every animation step.
    void OnIncrement();

protected:
    void paintEvent(QPaintEvent *event) override;
    // One animation step.
    void Step();

    TProgressStatus FProgressStatus = psOff;
    QTimer FProgressTimer;
    TColor FProgressForeColor = RGB(0, 0, 255);
    TColor FProgressBackColor = RGB(255, 0, 0);
    int FProgressInterval = 10;
    int FProgressCurrent = 0;
    int FIncr = 2;
    int NudgeCounter = 0;
};

// The block of a busy bar: its left edge and width in pixels of the bar's inner area.
struct TProgressBlock {
    int Left = 0;
    int Width = 0;
};

class TNewProgressBar : public TCustomProgress
{
    Q_OBJECT
public:
    explicit TNewProgressBar(QWidget *parent = nullptr);

    void Reset();
    [[nodiscard]] TNewProgressBarStyle Style() const { return FStyle; }
    void SetStyle(TNewProgressBarStyle Value);
    [[nodiscard]] int Position() const { return FPos; }
    // Not clamped: callers keep it within Min..Max.
    void SetPosition(int Value);
    [[nodiscard]] int Min() const { return FMin; }
    void SetMin(int Value);
    [[nodiscard]] int Max() const { return FMax; }
    void SetMax(int Value);
    [[nodiscard]] int BarWidth() const { return FBarWidth; }
    void SetBarWidth(int Value);
    [[nodiscard]] int Border() const { return FBorder; }
    void SetBorder(int Value);
    [[nodiscard]] bool Flat() const { return FFlat; }
    void SetFlat(bool Value);
    [[nodiscard]] bool Transparent() const { return FTrans; }
    void SetTransparent(bool Value);
    [[nodiscard]] TColor BarColor() const { return ForeColor(); }
    void SetBarColor(TColor Value) { SetForeColor(Value); }

    // The inset of the bar from the frame: Border + 1, at most height / 2 - 1.
    [[nodiscard]] int Inset() const;
    // The bar's rectangle (npsNormal) or the running block at the current offset; advances the
    // block's restart and direction as painting does. An empty rectangle when nothing is drawn.
    [[nodiscard]] QRect BarRect();
    [[nodiscard]] QSize sizeHint() const override { return QSize(151, 11); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int FBarWidth = 50;
    int FBorder = 1;
    int FPos = 0;
    int FMin = 0;
    int FMax = 100;
    bool FBarFwd = true;
    bool FFlat = true;
    bool FTrans = true;
    TNewProgressBarStyle FStyle = npsNormal;
};

} // namespace kv
