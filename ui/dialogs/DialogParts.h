#pragma once
// What the entry dialogs build alike: their glyphs from the "dialogs" icon set and their image
// buttons with a modal result.
#include <QStringList>

class QWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

// The glyphs names (in order) of the "dialogs" icon set, 24 pixels, scaled to Form's dpi.
TSvgImageList *LoadDialogGlyphs(QWidget *Form, const QStringList &names);
// Caption, glyph on the left, modal result and the suite's minimum button size.
void SetupImageButton(TNxButton *button, const QString &caption, TSvgImageList *glyphs, int glyph, int result);

} // namespace kv
