#pragma once
// Window routines of every form: keeping a form inside the work area of its screen, placing a
// dialog at a point or centred, screen points at the corners of controls, text measuring and
// shortening, and scaling of pixel values designed at 96 dpi.
//
// Qt meaning: coordinates are Qt's device-independent pixels and the dpi of a screen is its
// logical dpi, so values designed at 96 dpi scale with the user's font scaling, while Qt itself
// takes care of the device pixel ratio. The "main form" that DefaultPos centres on is the one
// given to SetMainForm (else the active window).
#include "foundation/run/WinUtils.h"

#include <QFont>
#include <QFontMetrics>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QScreen;
class QWidget;

namespace kv {

// --- Placement
// Moves a Width x Height rectangle at (Left, Top) into WorkArea, keeping margins of 20 pixels
// (left, right, top) and 30 pixels (bottom) scaled from 96 dpi to Dpi.
void AdjustToWorkArea(int &Left, int &Top, int Width, int Height, const QRect &WorkArea, int Dpi);
// The same in the work area of the screen nearest to (Left, Top).
void AdjustToWorkArea(int &Left, int &Top, int Width, int Height);
void KeepFormOnScreen(QWidget *Form);
// ScreenCenterPos: centre of the screen; DefaultPos: centre of the main form; any other point:
// top-left corner (bottom-left when Above), a negative coordinate keeping the form's own; then
// kept in the work area.
void SetFormPosition(QWidget *Form, QPoint Pos, bool Above = false);
void SetMainForm(QWidget *Form);
[[nodiscard]] QWidget *MainForm();

// --- Screen points of a control's corners
[[nodiscard]] QPoint GetTopLeftPosEx(const QWidget *Control, QPoint Offset);
[[nodiscard]] QPoint GetTopLeftPos(const QWidget *Control);
[[nodiscard]] QPoint GetBottomLeftPosEx(const QWidget *Control, QPoint Offset);
[[nodiscard]] QPoint GetBottomLeftPos(const QWidget *Control);
[[nodiscard]] QPoint GetBottomLeftPosXY(const QWidget *Control, int DX, int DY);
[[nodiscard]] QPoint GetTopRightPosEx(const QWidget *Control, QPoint Offset);
[[nodiscard]] QPoint GetTopRightPos(const QWidget *Control);
[[nodiscard]] QPoint GetTopRightPosXY(const QWidget *Control, int DX, int DY);
[[nodiscard]] QPoint GetBottomRightPosEx(const QWidget *Control, QPoint Offset);
[[nodiscard]] QPoint GetBottomRightPos(const QWidget *Control);
[[nodiscard]] QPoint GetCursorPosition();
[[nodiscard]] QPoint GetCursorPosOffset(QPoint Offset);

// --- Text measuring (lines separated by CR LF)
[[nodiscard]] int GetTextLinesWidth(const QString &Text, const QFontMetrics &Canvas);
[[nodiscard]] int GetTextWidth(const QString &Text, const QFont &Font);
[[nodiscard]] int GetMaxTextWidth(const QString &Text, const QFont &Font);
[[nodiscard]] int GetMaxItemWidth(const QStringList &Strings, const QFont &Font);
// X: width of the widest line; Y: lines x height of "X".
[[nodiscard]] QPoint GetTextSize(const QString &Text, const QFont &Font);
// Text cut at the end with "..." to fit MaxWidth (at least its first 3 characters and "...");
// texts of up to 3 characters and texts that fit stay whole.
[[nodiscard]] QString ShortenText(const QString &Text, const QFontMetrics &Canvas, int MaxWidth);

// --- Scaling from 96 dpi
[[nodiscard]] int PixelsPerInch(const QWidget *Form);
[[nodiscard]] int ScaleByFormDpi(int Value, const QWidget *Form);
[[nodiscard]] int ScaleByMonitorDpi(int Value, const QScreen *Monitor);
[[nodiscard]] QPoint ScalePointByFormDpi(QPoint P, const QWidget *Form);
[[nodiscard]] QPoint ScaleSizeByFormDpi(int X, int Y, const QWidget *Form);
[[nodiscard]] int ScaleFromDpi(int Value, int FromDpi, const QWidget *Form);
// Scales the icon size of a button (from an enlargement of 120 % on), of every button among the
// children of WinControl at any depth.
void ScaleButtonGlyph(QWidget *Control, int FromDpi, int ToDpi);
void ScaleButtonGlyphs(QWidget *WinControl, int FromDpi, int ToDpi);

// --- Form routines
// Lets the keyboard reach (or skip) every label and read-only line edit among the children.
void SetReadOnlyTabStops(QWidget *WinControl, bool TabStop);
void AdjustClientSize(QWidget *Form, const QWidget *Control, int Margin);
void AdjustClientWidth(QWidget *Form, const QWidget *Control, int Margin);

} // namespace kv
