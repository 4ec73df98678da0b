#pragma once
// The icons of the program shell's dialogs (start dialog, tray popup, start confirmation,
// settings): designed SVG pictures by name, replaced by the "default" icon set when one is
// installed.
#include <QSize>
#include <QStringList>

class QWidget;

namespace kv {

class TSvgImageList;

// An image list of Form with the named icons in order, at Size (96 dpi) scaled to Form's dpi.
TSvgImageList *LoadShellIcons(QWidget *Form, const QStringList &Names, QSize Size);

} // namespace kv
