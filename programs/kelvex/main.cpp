// Kelvex, the backup program, without any GUI library: command-line, scheduled and console runs.
// A start that would show windows becomes the window program beside it (shell/DisplayChoice.h).
#include "mainwindow/autobackup/AutoRunner.h"
#include "platform/ConsoleSignals.h"
#include "shell/DisplayChoice.h"
#include "shell/MainWindowService.h"
#include "shell/ProgramStart.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    kv::sys::KeepRunningWithoutConsole();
    // First of all, so that the window program starts exactly as if it had been started itself.
    if (kv::WindowsWanted(argc, argv)) {
        const std::string tried = kv::ExecWindowProgram(argv);
        std::fprintf(stderr, "Kelvex: the window program %s cannot be started (%s); the run reports on the console.\n",
                     tried.c_str(), std::strerror(errno));
    }
    kv::DropPlatformArguments(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvex"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));
    kv::THeadlessMainWindow window;
    return kv::LeaveProgram(kv::ProgramMain(app.arguments().mid(1), window, kv::AutoBackupParts()));
}
