// Kelvex, the backup program: its main window, command-line and scheduled runs.
#include "shell/BackupRunEntries.h"
#include "shell/MainWindowService.h"
#include "shell/ProgramStart.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    kv::SelectPlatformForDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvex"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    kv::THeadlessMainWindow window;

    // Backup runs show the progress window when a display is reachable, else the console.
    return kv::ProgramMain(app.arguments().mid(1), window);
}
