#pragma once
// LED-like lamps: TSpotIndicator (a framed spot with a 3-D rim) and TLamp (a plain disc), each
// drawn in its on or off colour. Both are drawn as circles of the control's height.
#include "ui/widgets/StyleUtils.h"

#include <QWidget>

namespace kv {

class TCustomIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit TCustomIndicator(QWidget *parent = nullptr);

    [[nodiscard]] TColor ColorOn() const { return FColorOn; }
    void SetColorOn(TColor Value);
    [[nodiscard]] TColor ColorOff() const { return FColorOff; }
    void SetColorOff(TColor Value);
    [[nodiscard]] bool Indicate() const { return FIndicate; }
    void SetIndicate(bool Value);
    // The colour the spot is filled with now.
    [[nodiscard]] virtual TColor SpotColor() const;

    [[nodiscard]] QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void changeEvent(QEvent *event) override;

    TColor FColorOff = clBlack;
    TColor FColorOn = clWhite;
    bool FIndicate = false;
};

class TSpotIndicator : public TCustomIndicator
{
    Q_OBJECT
public:
    explicit TSpotIndicator(QWidget *parent = nullptr);
    [[nodiscard]] int Border() const { return FBorder; }
    void SetBorder(int Value);
    // Button face while disabled.
    [[nodiscard]] TColor SpotColor() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int FBorder = 2;
};

class TLamp : public TCustomIndicator
{
    Q_OBJECT
public:
    explicit TLamp(QWidget *parent = nullptr);
    [[nodiscard]] bool LightOn() const { return Indicate(); }
    void SetLightOn(bool Value) { SetIndicate(Value); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace kv
