/*
 * Holds the building blocks that several dialogs share: their glyph lists, the look and results of
 * their buttons, the arrangement of list editors and the collecting of list rows. Dialogs call
 * LoadDialogGlyphs first and then pass the list with numeric indexes to the button helpers, so the
 * order of the names is a contract between the two calls. The helpers keep no state of their own
 * apart from the constant icon table, and sizes are scaled to the form a widget belongs to.
 */
#include "ui/dialogs/DialogParts.h"

#include "foundation/run/DialogService.h"
#include "ui/dialogs/DialogRules.h"

#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/WindowPlacement.h"

#include <QGroupBox>
#include <QHash>
#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// The glyphs of these dialogs that the common designed set lacks; an installed icon set
// replaces them.
const QHash<QString, const char *> &entryIcons()
{
    // Built once, on the first call, and then shared. The values point to string literals, which
    // live as long as the program, so plain pointers are enough. Each drawing uses a 24 by 24 view
    // box, matching the size of the image list.
    static const QHash<QString, const char *> icons = {
        {QStringLiteral("bulb"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 2.5a6.5 6.5 0 0 0-3.8 11.8c.8.6 1.3 1.4 1.3 2.4v.8h5v-.8c0-1 .5-1.8 1.3-2.4A6.5 6.5 0 0 0 12 2.5z" fill="#f6c431" stroke="#a8740a" stroke-width="1.2" stroke-linejoin="round"/><rect x="9.3" y="18.5" width="5.4" height="3" rx="1" fill="#8a9bb0" stroke="#4a5868"/></svg>)"},
        {QStringLiteral("filter-blue"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 4h18l-7 8.5V20l-4-2v-5.5z" fill="#3f7ccf" stroke="#24508f" stroke-width="1.2" stroke-linejoin="round"/></svg>)"},
        {QStringLiteral("doc-view"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="3" y="3" width="18" height="18" rx="1.5" fill="#fff" stroke="#4a5868" stroke-width="1.2"/><path d="M3 9h18M3 15h18M9 3v18M15 3v18" stroke="#8a9bb0"/><text x="12" y="14.2" font-size="6" font-family="sans-serif" font-weight="bold" text-anchor="middle" fill="#24508f">A</text></svg>)"},
        {QStringLiteral("list-add"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 5h12M3 10h12M3 15h7" stroke="#7a8ca4" stroke-width="2"/><circle cx="17" cy="17" r="5.5" fill="#3a9a3a" stroke="#1f6a1f"/><path d="M17 14v6M14 17h6" stroke="#fff" stroke-width="2"/></svg>)"},
        {QStringLiteral("list-edit"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 5h12M3 10h12M3 15h6" stroke="#7a8ca4" stroke-width="2"/><path d="M12 20l1-4 7-7 3 3-7 7z" fill="#f6c431" stroke="#a8740a" stroke-linejoin="round"/></svg>)"},
        {QStringLiteral("list-repl"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 5h12M3 10h12M3 15h6" stroke="#7a8ca4" stroke-width="2"/><path d="M13 14h7l-2.5-2.5M21 19h-7l2.5 2.5" fill="none" stroke="#3f7ccf" stroke-width="1.8" stroke-linecap="round"/></svg>)"},
        {QStringLiteral("list-rem"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 5h12M3 10h12M3 15h7" stroke="#7a8ca4" stroke-width="2"/><circle cx="17" cy="17" r="5.5" fill="#d23c3c" stroke="#8f2424"/><path d="M14 17h6" stroke="#fff" stroke-width="2"/></svg>)"},
        {QStringLiteral("list-delete"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 5h12M3 10h12M3 15h7" stroke="#7a8ca4" stroke-width="2"/><circle cx="17" cy="17" r="5.5" fill="#d23c3c" stroke="#8f2424"/><path d="M15 15l4 4M19 15l-4 4" stroke="#fff" stroke-width="2"/></svg>)"},
        {QStringLiteral("list-default"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M3 5h12M3 10h12M3 15h6" stroke="#7a8ca4" stroke-width="2"/><path d="M20.5 17a4 4 0 1 1-1.2-2.9" fill="none" stroke="#3f7ccf" stroke-width="1.8"/><path d="M21 12v3.5h-3.5z" fill="#3f7ccf"/></svg>)"},
        {QStringLiteral("b-up"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 4l8 9h-5v7H9v-7H4z" fill="#3f7ccf" stroke="#24508f" stroke-linejoin="round"/></svg>)"},
        {QStringLiteral("b-down"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 20l8-9h-5V4H9v7H4z" fill="#3f7ccf" stroke="#24508f" stroke-linejoin="round"/></svg>)"},
        {QStringLiteral("prompt"),
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" fill="#3a9a3a" stroke="#1f6a1f"/><text x="12" y="16.5" font-size="12" font-family="sans-serif" font-weight="bold" text-anchor="middle" fill="#fff">?</text></svg>)"},
    };
    return icons;
}

} // namespace

// Returns a list in which the glyph index is the position in names: for "ok", "cancel", "bulb" the
// bulb is 2. Form becomes the owner, so callers do not delete the list. Dialogs call this from
// their initializer lists, so only the widget base of Form can be relied on here.
TSvgImageList *LoadDialogGlyphs(QWidget *Form, const QStringList &names)
{
    auto *glyphs = new TSvgImageList(Form, QSize(24, 24));
    for (const QString &name : names) {
        // A name missing from the table gives a null pointer and falls back to the common designed
        // icon.
        const char *own = entryIcons().value(name, nullptr);
        glyphs->add(name, own ? QByteArray(own) : DesignedIcon(name));
    }
    // Comes after the loop because the icon set replaces entries by name, which must already be in
    // the list.
    LoadSvgIcons(QStringLiteral("dialogs"), {glyphs});
    // The images are laid out for 96 dpi and brought to the form's resolution as the last step,
    // when the list is complete.
    glyphs->scale(96, PixelsPerInch(Form));
    return glyphs;
}

// Gives a button its caption, glyph, modal result and minimum size. The caption may widen the
// button beyond 90 units, since only a minimum is set.
void SetupImageButton(TNxButton *button, const QString &caption, TSvgImageList *glyphs, int glyph, TModalResult result)
{
    // Finds the dialog even when the button sits on a panel inside it. The button needs its parent
    // by now, or window() would return the button itself.
    const QWidget *form = button->window();
    button->setText(caption);
    button->SetImages(glyphs);
    button->SetImageIndex(glyph);
    button->SetLayout(blGlyphLeft);
    button->SetModalResult(result);
    button->setMinimumSize(ScaleByFormDpi(90, form), ScaleByFormDpi(34, form));
}

// The standard pair for dialogs whose glyph list starts with "ok" and "cancel". The first button
// becomes the default, so a dialog that should decline on Enter has to call SetupImageButton
// itself.
void SetupOkCancel(TNxButton *ok, TNxButton *cancel, TSvgImageList *glyphs, const QString &okCaption)
{
    SetupImageButton(ok, okCaption, glyphs, 0, mrOk);
    SetupImageButton(cancel, QStringLiteral("Cancel"), glyphs, 1, mrCancel);
    ok->setDefault(true);
    cancel->SetCancel(true);
}

void SetupMoveButtons(QGroupBox *group, TNxButton *up, TNxButton *down, TSvgImageList *glyphs, int upGlyph,
                      const QString &upHint, const QString &downHint)
{
    const QWidget *form = group->window();
    for (TNxButton *button : {up, down}) {
        button->SetImages(glyphs);
        button->setMinimumSize(ScaleByFormDpi(40, form), ScaleByFormDpi(34, form));
    }
    up->SetImageIndex(upGlyph);
    up->setToolTip(upHint);
    // The glyph for down must directly follow the one for up in the list: with upGlyph 4, down
    // uses 5.
    down->SetImageIndex(upGlyph + 1);
    down->setToolTip(downHint);
    // Installs the row as the group's layout, so the group must not have one yet. Adding the
    // buttons also makes them children of the group.
    auto *row = new QHBoxLayout(group);
    row->addWidget(up);
    row->addWidget(down);
}

// Puts the description above the list on the left and the buttons in a column on the right. The
// editing buttons appear in the order passed in. The form must not have a layout before the call.
void LayoutListEditor(QWidget *form, QWidget *desc, QWidget *list, const QList<QWidget *> &editing, QWidget *ok,
                      QWidget *cancel)
{
    auto *side = new QVBoxLayout;
    for (QWidget *widget : editing)
        side->addWidget(widget);
    // The stretch takes the spare height, which keeps the editing buttons at the top and the
    // closing buttons at the bottom.
    side->addStretch();
    side->addWidget(ok);
    side->addWidget(cancel);
    auto *left = new QVBoxLayout;
    left->addWidget(desc);
    // The list gets the extra height here, and the left column gets the extra width below, so
    // enlarging the form enlarges the list.
    left->addWidget(list, 1);
    const int m = ScaleByFormDpi(10, form);
    auto *layout = new QHBoxLayout(form);
    layout->setContentsMargins(m, m, m, m);
    layout->addLayout(left, 1);
    layout->addLayout(side);
}

// Pairs each row's text with the object at the same index, so the caller must keep both in the
// same order.
QList<TListEntry> ListEntries(const QListWidget *list, const QList<std::shared_ptr<void>> &objects)
{
    QList<TListEntry> entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append({list->item(i)->text(), objects.value(i)});
    return entries;
}

} // namespace kv
