#pragma once
// Small helpers for windows: saving and restoring a window's placement (TFormPos), switching
// tooltips of a form, appending to an edit field and remembering combo-box texts.
//
// Owner-drawn menus (SetMenuItemDrawHandlers, InitOwnerDrawMenu) have no counterpart: Qt menus
// are drawn by the style, which already follows the light and dark palettes.
#include "foundation/program/BuConsts.h"

#include <QPoint>
#include <QRect>
#include <QSize>

class QLineEdit;
class QWidget;

namespace kv {

class THistoryCombo;

// The placement rules of RestoreFormPos on their own: from the saved position and size, the
// work area of the chosen monitor and whether that monitor has the saved pixels per inch, the
// top-left corner and the size to use (the current size when the pixels per inch differ, which
// then goes into Pos.w and Pos.h). Pos.wdiff is left to the caller.
struct TFormPlacement {
    QPoint TopLeft;
    QSize Size;
};
TFormPlacement PlaceFormPos(TFormPos &Pos, QPoint Saved, const QRect &WorkArea, bool SameDpi, QSize CurrentSize);

// Moves Form to the saved place on the saved monitor (the first one when the desktop has one
// monitor, else the one nearest to the multi-monitor position), kept inside its work area, and
// gives it the saved size when the monitor has the saved pixels per inch. Sets Pos.wdiff to the
// form's width minus Pos.w.
void RestoreFormPos(TFormPos &Pos, QWidget *Form);
// Only for a visible Form: its left and top into xprim/yprim (one monitor) or xmult/ymult
// (several), its width and height into w and h; dpi is left to the caller.
void SaveFormPos(TFormPos &Pos, const QWidget *Form);

// Switches the tooltips of every child of Control (recursively) on or off.
void SetShowHints(QWidget *Control, bool Show);
// Whether the tooltip of Control is shown (not switched off by SetShowHints).
[[nodiscard]] bool ShowsHints(const QWidget *Control);

// Appends Text, focuses the field and puts the caret at the end with nothing selected.
void AppendEditText(QLineEdit *Edit, const QString &Text);
// Adds Text to the combo box's history.
void AddComboHistory(THistoryCombo *Combo, const QString &Text);
void AddComboTextToHistory(THistoryCombo *Combo);

} // namespace kv
