#pragma once
// The light and the dark look of the programs, and the colours of the active look for
// owner-drawn controls.
//
// Linux meaning: the light style is the style active when the unit is first used (Qt's Fusion in
// the programs) with the application's palette; the dark style "Windows10 Dark" is Fusion with a
// dark palette. The system preference comes from the desktop's colour scheme where it can be
// read: GTK_THEME ending in ":dark", the GNOME setting "color-scheme" ('prefer-dark'), or a KDE
// colour scheme whose name holds "Dark"; anything else, or nothing readable, means light.
//
// Colours are Windows colour values (TColor, 0x00BBGGRR); a non-zero highest byte marks a system
// colour (clBtnFace ...), resolved through the palette of the active look. GUI thread only.
#include <QColor>
#include <QPalette>
#include <QString>

namespace kv {

using TColor = quint32;

[[nodiscard]] constexpr TColor RGB(int r, int g, int b)
{
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clWindow = 0xFF000005;
inline constexpr TColor clWindowFrame = 0xFF000006;
inline constexpr TColor clWindowText = 0xFF000008;
inline constexpr TColor clHighlight = 0xFF00000D;
inline constexpr TColor clHighlightText = 0xFF00000E;
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clBtnShadow = 0xFF000010;
inline constexpr TColor clGrayText = 0xFF000011;
inline constexpr TColor clBtnText = 0xFF000012;
inline constexpr TColor clBtnHighlight = 0xFF000014;

// Colours of the elements of a style.
enum TStyleColor { scBorder, scButtonNormal, scComboBox, scEdit, scGenericBackground, scListBox, scPanel, scWindow };
// Text colours of the elements of a style.
enum TStyleFont { sfButtonTextNormal, sfButtonTextDisabled, sfEditBoxTextNormal, sfPanelTextNormal, sfWindowTextNormal };

// The name under which the dark look is known.
inline constexpr char DarkStyleName[] = "Windows10 Dark";

// Light style name := start style; dark style name := ADarkStyle.
void SetDarkStyleName(const QString &ADarkStyle);
// Switches to the dark or the light style when another one is active; a style that cannot be set
// is reported with an error message (dialog service) and the look stays.
void ApplyDarkStyle(bool ADark);
// ApplyDarkStyle(SystemPrefersDarkStyle()).
void ApplySystemStyle();
[[nodiscard]] bool SystemPrefersDarkStyle();
// The look a program starts with: names the dark style, then ADark ("dark" on the command line)
// switches to it; otherwise, when AFollowDesktop (the settings allow the dark style), the
// desktop's preference decides (ApplySystemStyle); else the light style. Also applies a changed
// preference at once.
void ApplyStartStyle(bool ADark, bool AFollowDesktop);
// True while a style other than the start style (the dark look) is active.
[[nodiscard]] bool IsVclStyleActive();
[[nodiscard]] QString ActiveStyleName();
[[nodiscard]] QPalette DarkPalette();

[[nodiscard]] TColor GetStyledColor(TStyleColor AStyleColor, TColor ADefault);
[[nodiscard]] TColor GetStyledFontColor(TStyleFont AStyleFont, TColor ADefault);
// AColor under the start style; otherwise a system colour as the active style shows it.
[[nodiscard]] TColor GetStyledSystemColor(TColor AColor);
// 0 for equal colours; 255 when exactly one is a system colour; else the root of the mean
// square of the differences of red, green and blue, rounded.
[[nodiscard]] int ColorDistance(TColor A, TColor B);

// The QColor of a colour value; system colours through the application's palette.
[[nodiscard]] QColor ColorToQColor(TColor color);
[[nodiscard]] TColor QColorToColor(const QColor &color);

} // namespace kv
