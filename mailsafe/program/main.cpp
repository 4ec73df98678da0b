// KvMailSafe without any GUI library: "--help" and the unattended backup ("-force"), which need
// no display and never show a box; messages go to standard error and the system log, the end is
// an exit code. A start for the window becomes the window program beside it, as kelvex does
// (shell/DisplayChoice.h), when a display is reachable.
#include "mailsafe/MailSafeStart.h"
#include "platform/ConsoleSignals.h"
#include "shell/DisplayChoice.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char *argv[])
{
    kv::sys::KeepRunningWithoutConsole();
    const QStringList args = kv::ProgramArguments(argc, argv);
    if (kv::IsUsageRequest(args)) {
        std::fputs(qPrintable(kv::MailSafeUsage()), stdout);
        return 0;
    }
    const kv::TMailSafeCommandLine cmdLine = kv::ParseMailSafeCommandLine(args);
    if (!cmdLine.Force && kv::WindowsWanted(argc, argv)) {
        const std::string tried = kv::ExecWindowProgram(argv, kv::MailSafeWindowProgram);
        std::fprintf(stderr, "KvMailSafe: the window program %s cannot be started (%s).\n", tried.c_str(),
                     std::strerror(errno));
        return 1;
    }
    kv::DropPlatformArguments(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KvMailSafe"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    return kv::RunWithoutWindow(cmdLine);
}
