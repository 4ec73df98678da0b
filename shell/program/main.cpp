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

    // Where backup runs show their progress and ask their questions. Without a display (the
    // offscreen platform chosen above) it is the console. With a display, the progress window
    // takes this place: a TRunDisplay that runs the job in a thread of its own while the GUI
    // thread shows a TRunWindowUi (ui/RunWindowUi.h) goes here.
    kv::TConsoleRunDisplay console;
    kv::TRunDisplay *runDisplay = &console;
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // runDisplay = &windowDisplay;
    }
    return kv::ProgramMain(app.arguments().mid(1), window, runDisplay);
}
