// Kelvex, the backup program: its main window, command-line and scheduled runs.
#include "shell/BackupRunEntries.h"
#include "shell/MainWindowService.h"
#include "shell/ProgramStart.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    // Without TZ, glibc looks at /etc/localtime again on every local-time conversion: a backup
    // run converts file times several times per file, and those checks made up most of the
    // system calls of a run over unchanged files. Naming the file reads it once.
    if (qEnvironmentVariableIsEmpty("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
    kv::SelectPlatformForDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvex"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    kv::THeadlessMainWindow window;

    // Backup runs show the progress window when a display is reachable, else the console.
    return kv::ProgramMain(app.arguments().mid(1), window);
}
