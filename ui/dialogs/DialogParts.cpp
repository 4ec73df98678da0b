#include "ui/dialogs/DialogParts.h"

#include "foundation/widgets/ImageLoader.h"
#include "foundation/widgets/NxButtons.h"
#include "foundation/widgets/SvgImageList.h"
#include "foundation/widgets/WinUtils.h"

namespace kv {

TSvgImageList *LoadDialogGlyphs(QWidget *Form, const QStringList &names)
{
    auto *glyphs = new TSvgImageList(Form, QSize(24, 24));
    AddDesignedIcons(*glyphs, names);
    LoadSvgIcons(QStringLiteral("dialogs"), {glyphs});
    glyphs->scale(96, PixelsPerInch(Form));
    return glyphs;
}

void SetupImageButton(TNxButton *button, const QString &caption, TSvgImageList *glyphs, int glyph, int result)
{
    const QWidget *form = button->window();
    button->setText(caption);
    button->setImages(glyphs);
    button->setImageIndex(glyph);
    button->setLayout(blGlyphLeft);
    button->setModalResult(result);
    button->setMinimumSize(ScaleByFormDpi(90, form), ScaleByFormDpi(34, form));
}

} // namespace kv
