#pragma once
// F1 in the toolkit's file dialogs: they have no help of their own, so the key opens the page of
// the window the dialog was opened from (a dialog's help topic, or the "kvHelpTopic" property a
// window keeps current), looked for up that window's owners.
#include <QString>

#include <functional>

class QWidget;

namespace kv {

// The page F1 opens for AWindow: a TModalDialog's help topic, else its "kvHelpTopic" property;
// empty when it has none.
[[nodiscard]] QString WindowHelpTopic(const QWidget *AWindow);

// Installs the key for every file dialog of the program (once; later calls change only AShow).
// AShow opens a page (default ShowHelp).
void InstallFileDialogHelp(std::function<void(const QString &ATopic)> AShow = {});

} // namespace kv
