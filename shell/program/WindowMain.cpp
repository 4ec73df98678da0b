// Kelvex with windows: the program "kelvex" becomes this one when a display is reachable. Backup
// runs show the progress window; on Qt's offscreen platform they report on the console.
#include "shell/DisplayChoice.h"
#include "shell/MainWindowService.h"
#include "shell/ProgramStart.h"
#include "restore/dialogs/ConfirmFilesDlg.h"
#include "shell/widgets/WindowRunDisplay.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    kv::SelectPlatformForDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvex"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    kv::THeadlessMainWindow window;

    // An offscreen platform is no display: nobody could answer the window.
    kv::TRunDisplayFactory windowDisplay;
    if (kv::DisplayAvailable() && QGuiApplication::platformName() != u"offscreen") {
        windowDisplay = [](const kv::TRunDisplayOptions &options) { return std::make_unique<kv::TWindowRunDisplay>(options); };
        // Prompting restore and cleanup runs show their candidates before they change anything.
        kv::InstallConfirmFilesDialog(QString());
    }
    return kv::ProgramMain(app.arguments().mid(1), window, windowDisplay);
}
