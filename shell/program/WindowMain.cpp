// Kelvex with windows: the program "kelvex" becomes this one when a display is reachable. Backup
// runs show the progress window; on Qt's offscreen platform they report on the console.
#include "mainwindow/autobackup/AutoRunner.h"
#include "mainwindow/forms/ControlPanel.h"
#include "restore/dialogs/ConfirmFilesDlg.h"
#include "shell/DisplayChoice.h"
#include "shell/MainWindowService.h"
#include "shell/ProgramStart.h"
#include "shell/widgets/ProgramEvents.h"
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
    // An offscreen platform is no display: nobody could answer the window or the start dialog.
    const bool display = kv::DisplayAvailable() && QGuiApplication::platformName() != u"offscreen";
    kv::THeadlessMainWindow headless;
    // The task editor's entries are plugged in once the editor exists.
    kv::TControlPanel windowed;
    kv::TMainWindowService &window = display ? static_cast<kv::TMainWindowService &>(windowed) : headless;
    kv::TRunDisplayFactory windowDisplay;
    kv::TUpdateChecksFactory updateChecks;
    if (display) {
        windowDisplay = [](const kv::TRunDisplayOptions &options) { return std::make_unique<kv::TWindowRunDisplay>(options); };
        // The weekly update check asks in a window, and wakes from sleep start it again.
        updateChecks = [](const kv::TUpdateCheckStart &start) { return std::make_unique<kv::TProgramEvents>(start); };
        // Prompting restore and cleanup runs show their candidates before they change anything.
        kv::InstallConfirmFilesDialog(QString());
    }
    return kv::ProgramMain(app.arguments().mid(1), window, kv::AutoBackupParts(), windowDisplay, updateChecks);
}
