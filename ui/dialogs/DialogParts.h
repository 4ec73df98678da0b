#pragma once
// What the entry dialogs build alike: their glyphs from the "dialogs" icon set and their image
// buttons with a modal result.
#include "foundation/run/ModalResults.h"

#include <QStringList>

#include <memory>

class QGroupBox;
class QListWidget;
class QWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

// The glyphs names (in order) of the "dialogs" icon set, 24 pixels, scaled to Form's dpi.
TSvgImageList *LoadDialogGlyphs(QWidget *Form, const QStringList &names);
// Caption, glyph on the left, modal result and the suite's minimum button size.
void SetupImageButton(TNxButton *button, const QString &caption, TSvgImageList *glyphs, int glyph, TModalResult result);
// OK (glyph 0, default button, mrOk) and Cancel (glyph 1, cancel button, mrCancel).
void SetupOkCancel(TNxButton *ok, TNxButton *cancel, TSvgImageList *glyphs,
                   const QString &okCaption = QStringLiteral("OK"));
// The up and down buttons of a move group side by side: glyphs upGlyph and upGlyph + 1, hints.
void SetupMoveButtons(QGroupBox *group, TNxButton *up, TNxButton *down, TSvgImageList *glyphs, int upGlyph,
                      const QString &upHint, const QString &downHint);

// The form of a list editor: the description above the list on the left; on the right the
// editing widgets from the top and OK and Cancel at the bottom.
void LayoutListEditor(QWidget *form, QWidget *desc, QWidget *list, const QList<QWidget *> &editing, QWidget *ok,
                      QWidget *cancel);

struct TListEntry;
// The rows of a list box with the objects kept beside them, as entries.
[[nodiscard]] QList<TListEntry> ListEntries(const QListWidget *list, const QList<std::shared_ptr<void>> &objects);

} // namespace kv
