/*
 * Supplies the small pictures for the shell's dialogs from SVG text that is compiled in. A private
 * table maps an icon name to its drawing, and LoadShellIcons builds an image list for a form by
 * walking the wanted names, taking the table's drawing where there is one and falling back to
 * DesignedIcon otherwise. The list is then offered to the installed icon set and scaled to the
 * form's resolution, in that order. Callers address the pictures by their position in the name
 * list, so that order is part of the contract.
 */
#include "shell/widgets/ShellIcons.h"

#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/SvgImageList.h"
#include "ui/widgets/WindowPlacement.h"

#include <QHash>
#include <QWidget>

namespace kv {

namespace {

// The body is joined to the svg frame by the preprocessor's pasting of adjacent string literals,
// so it must itself be a literal. The drawings use single quotes for their attributes, which saves
// escaping inside the C++ string. Coordinates run from 0 to 24 on both axes, whatever size is
// rendered later.
#define KV_SVG(body) "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">" body "</svg>"

// Returns a reference to the one shared table, so a lookup does not copy it. The values are plain
// pointers to string literals, which live as long as the program, so a pointer taken from here
// stays valid.
const QHash<QString, const char *> &shellIcons()
{
    // Built on the first call and kept from then on; C++ guarantees that this happens once, even
    // with several threads. Names must be unique, since a later entry with the same key would
    // replace the earlier one. Some drawings are variants of each other and should be changed
    // together: "l-backup-run" is "backup-run" moved one unit to the left, and "kelvane-error"
    // differs from "kelvane" only in its background colour.
    static const QHash<QString, const char *> icons = {
        {QStringLiteral("gear-blue"),
         KV_SVG("<circle cx='12' cy='12' r='7.5' fill='none' stroke='#2f6fc0' stroke-width='3.5' stroke-dasharray='3 2.9'/>"
                "<circle cx='12' cy='12' r='5.2' fill='#3f7ccf' stroke='#24508f'/><circle cx='12' cy='12' r='2' fill='#fff'/>")},
        {QStringLiteral("app-active"),
         KV_SVG("<rect x='2.5' y='4' width='19' height='16' rx='2' fill='#e8f1fb' stroke='#3a6ea8'/>"
                "<rect x='2.5' y='4' width='19' height='4' rx='1.5' fill='#3a6ea8'/><path d='M8 11.5v6l5.5-3z' fill='#2e9b3e'/>")},
        {QStringLiteral("app-inactive"),
         KV_SVG("<rect x='2.5' y='4' width='19' height='16' rx='2' fill='#eeeeee' stroke='#888'/>"
                "<rect x='2.5' y='4' width='19' height='4' rx='1.5' fill='#888'/><rect x='8' y='11.5' width='6' height='6' fill='#aaa'/>")},
        {QStringLiteral("clock"),
         KV_SVG("<circle cx='12' cy='12' r='9' fill='#fdfdfd' stroke='#3a6ea8' stroke-width='1.6'/>"
                "<path d='M12 6.5V12l3.8 2.3' fill='none' stroke='#333' stroke-width='1.6' stroke-linecap='round'/>")},
        {QStringLiteral("crypt"),
         KV_SVG("<path d='M7.5 10V7.5a4.5 4.5 0 0 1 9 0V10' fill='none' stroke='#777' stroke-width='2'/>"
                "<rect x='5' y='10' width='14' height='10' rx='1.5' fill='#e3a21a' stroke='#9a6a06'/><circle cx='12' cy='15' r='1.6' fill='#5a3d02'/>")},
        {QStringLiteral("compress"),
         KV_SVG("<rect x='4' y='3' width='16' height='18' rx='1.5' fill='#f4d35e' stroke='#9a7b0a'/>"
                "<path d='M12 3v10' stroke='#333' stroke-width='2' stroke-dasharray='1.5 1.5'/><rect x='10' y='13' width='4' height='4' fill='#333'/>")},
        {QStringLiteral("comp-crypt"),
         KV_SVG("<rect x='3' y='3' width='12' height='16' rx='1.5' fill='#f4d35e' stroke='#9a7b0a'/>"
                "<path d='M9 3v8' stroke='#333' stroke-width='1.6' stroke-dasharray='1.4 1.4'/>"
                "<path d='M14 14v-1.5a3 3 0 0 1 6 0V14' fill='none' stroke='#777' stroke-width='1.6'/>"
                "<rect x='12.5' y='14' width='9' height='7' rx='1' fill='#e3a21a' stroke='#9a6a06'/>")},
        {QStringLiteral("doc-add"),
         KV_SVG("<path d='M5 2.5h9l5 5v14H5z' fill='#fff' stroke='#555'/><path d='M14 2.5v5h5' fill='none' stroke='#555'/>"
                "<circle cx='16' cy='17' r='5' fill='#2e9b3e'/><path d='M16 14v6M13 17h6' stroke='#fff' stroke-width='1.8'/>")},
        {QStringLiteral("mail"),
         KV_SVG("<rect x='2.5' y='5.5' width='19' height='13' rx='1.5' fill='#fff' stroke='#3a6ea8' stroke-width='1.4'/>"
                "<path d='M3 6.5l9 7 9-7' fill='none' stroke='#3a6ea8' stroke-width='1.4'/>")},
        {QStringLiteral("control-panel"),
         KV_SVG("<rect x='2.5' y='3.5' width='19' height='17' rx='2' fill='#e8f1fb' stroke='#3a6ea8'/>"
                "<path d='M6 9h12M6 13h12M6 17h8' stroke='#3a6ea8' stroke-width='1.6'/><circle cx='9' cy='9' r='1.8' fill='#e3a21a'/>"
                "<circle cx='15' cy='13' r='1.8' fill='#e3a21a'/>")},
        {QStringLiteral("app-edit"),
         KV_SVG("<path d='M5 2.5h9l5 5v14H5z' fill='#fff' stroke='#555'/>"
                "<path d='M8 17.5l1-3.5 7.5-7.5 2.5 2.5-7.5 7.5z' fill='#f4b400' stroke='#8a6400'/>")},
        {QStringLiteral("backup-run"),
         KV_SVG("<path d='M4 13a8 8 0 0 1 14-5.3' fill='none' stroke='#2e9b3e' stroke-width='2.6' stroke-linecap='round'/>"
                "<path d='M19.5 3.5v5.5h-5.5z' fill='#2e9b3e'/><path d='M9.5 11v8l6.5-4z' fill='#3a6ea8'/>")},
        {QStringLiteral("run"), KV_SVG("<circle cx='12' cy='12' r='9.5' fill='#2e9b3e'/><path d='M9.5 7v10l8-5z' fill='#fff'/>")},
        {QStringLiteral("doc-view"),
         KV_SVG("<path d='M4 2.5h9l5 5v14H4z' fill='#fff' stroke='#555'/><circle cx='13' cy='14' r='3.5' fill='none' stroke='#3a6ea8' stroke-width='1.8'/>"
                "<path d='M15.5 16.5l4 4' stroke='#3a6ea8' stroke-width='2.2' stroke-linecap='round'/>")},
        {QStringLiteral("l-backup-run"),
         KV_SVG("<path d='M3 13a8 8 0 0 1 14-5.3' fill='none' stroke='#2e9b3e' stroke-width='2.6' stroke-linecap='round'/>"
                "<path d='M18.5 3.5v5.5h-5.5z' fill='#2e9b3e'/><path d='M8.5 11v8l6.5-4z' fill='#3a6ea8'/>")},
        {QStringLiteral("l-backup-standby"),
         KV_SVG("<path d='M15 3.5a8.5 8.5 0 1 0 5.5 13.2A7 7 0 0 1 15 3.5z' fill='#5b6fd6' stroke='#2c3a8a'/>"
                "<path d='M5 12v7l5.5-3.5z' fill='#2e9b3e'/>")},
        {QStringLiteral("l-backup-shutdown"),
         KV_SVG("<path d='M7.5 6.5a8 8 0 1 0 9 0' fill='none' stroke='#c0392b' stroke-width='2.4' stroke-linecap='round'/>"
                "<path d='M12 2.5v8.5' stroke='#c0392b' stroke-width='2.4' stroke-linecap='round'/>")},
        {QStringLiteral("kelvane"),
         KV_SVG("<rect x='2' y='2' width='20' height='20' rx='4' fill='#2f6fc0'/>"
                "<path d='M12 5v10M7.5 10.5 12 15l4.5-4.5' fill='none' stroke='#fff' stroke-width='2.6' stroke-linecap='round' stroke-linejoin='round'/>"
                "<path d='M6.5 18.5h11' stroke='#fff' stroke-width='2.2' stroke-linecap='round'/>")},
        {QStringLiteral("kelvane-error"),
         KV_SVG("<rect x='2' y='2' width='20' height='20' rx='4' fill='#c0392b'/>"
                "<path d='M12 5v10M7.5 10.5 12 15l4.5-4.5' fill='none' stroke='#fff' stroke-width='2.6' stroke-linecap='round' stroke-linejoin='round'/>"
                "<path d='M6.5 18.5h11' stroke='#fff' stroke-width='2.2' stroke-linecap='round'/>")},
    };
    return icons;
}

#undef KV_SVG

} // namespace

// The position of a name in Names becomes the index of its picture. With {"cancel",
// "control-panel", "app-edit", "backup-run"} a button that wants "backup-run" asks for index 3, so
// inserting a name in the middle means renumbering the caller's later buttons.
TSvgImageList *LoadShellIcons(QWidget *Form, const QStringList &Names, QSize Size)
{
    // The list is tied to Form and is not deleted here; the caller only keeps the pointer.
    auto *list = new TSvgImageList(Form, Size);
    for (const QString &name : Names) {
        // A null result means that the table has no such name. "control-panel" is found here,
        // while "cancel" is not and comes from DesignedIcon.
        const char *own = shellIcons().value(name, nullptr);
        list->add(name, own ? QByteArray(own) : DesignedIcon(name));
    }
    // Comes after the loop because the replacement works on names already in the list, and before
    // scaling so that replaced pictures are scaled as well.
    LoadDefaultSvgIcons({list});
    // Sizes are given for 96 dpi. On a form at 144 dpi a 24 pixel icon becomes 36 pixels.
    list->scale(96, PixelsPerInch(Form));
    return list;
}

} // namespace kv
