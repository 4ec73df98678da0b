// KvWatchdog: watches the folders of chosen backup tasks and copies changed files to the tasks'
// destinations, periodically or at once on request. "kvwatchdog" links no GUI library, so that an
// unattended start without a display stays small at rest; a start that shows windows replaces
// itself by "kvwatchdog-window" beside it (same arguments, same process), as kelvex does.
#include "platform/ConsoleSignals.h"
#include "shell/DisplayChoice.h"
#include "watchdog/WatchdogStart.h"
#include "watchdog/program/WatchdogMain.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char *argv[])
{
    int exitCode = 0;
    kv::TWatchdogStartKind kind = kv::CheckWatchdogStart(argc, argv, exitCode);
    if (kind == kv::TWatchdogStartKind::Exit)
        return exitCode;
    if (kind == kv::TWatchdogStartKind::Windows) {
        const std::string tried = kv::ExecWindowProgram(argv, kv::WatchdogWindowProgramName);
        std::fprintf(stderr, "KvWatchdog: the window program %s cannot be started (%s).\n", tried.c_str(),
                     std::strerror(errno));
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        // An unattended start still monitors, without its window.
        if (!kv::ParseWatchdogOptions(args).Force)
            return 1;
    }
    // A platform asked for whose display does not answer is not this program's concern.
    kv::DropPlatformArguments(argc, argv);
    kv::sys::KeepRunningWithoutConsole();
    return kv::RunHeadlessWatchdog(argc, argv);
}
