#include "ui/dialogs/DialogParts.h"

#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/WindowPlacement.h"

#include <QHash>

namespace kv {

namespace {

// The glyphs of these dialogs that the common designed set lacks; an installed icon set
// replaces them.
const QHash<QString, const char *> &entryIcons()
{
    static const QHash<QString, const char *> icons = {
        {QStringLiteral("bulb"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 2.5a6.5 6.5 0 0 0-3.8 11.8c.8.6 1.3 1.4 1.3 2.4v.8h5v-.8c0-1 .5-1.8 1.3-2.4A6.5 6.5 0 0 0 12 2.5z" fill="#f6c431" stroke="#a8740a" stroke-width="1.2" stroke-linejoin="round"/><rect x="9.3" y="18.5" width="5.4" height="3" rx="1" fill="#8a9bb0" stroke="#4a5868"/></svg>)"},
        {QStringLiteral("filter-blue"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 4h18l-7 8.5V20l-4-2v-5.5z" fill="#3f7ccf" stroke="#24508f" stroke-width="1.2" stroke-linejoin="round"/></svg>)"},
    };
    return icons;
}

} // namespace

TSvgImageList *LoadDialogGlyphs(QWidget *Form, const QStringList &names)
{
    auto *glyphs = new TSvgImageList(Form, QSize(24, 24));
    for (const QString &name : names) {
        const char *own = entryIcons().value(name, nullptr);
        glyphs->add(name, own ? QByteArray(own) : DesignedIcon(name));
    }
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
