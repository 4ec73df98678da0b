/*
 * Decides how a start of the watchdog goes on and runs it without windows. CheckWatchdogStart
 * works on the raw arguments and picks help, windows, headless or an error exit.
 * RunHeadlessWatchdog then builds the application, the start data, the watchdog and the request
 * server, and does the real start from inside the event loop. There EndBesideRunningWatchdog comes
 * first, so that a second start ends before it monitors anything.
 */
#include "watchdog/program/WatchdogMain.h"

#include "shell/DisplayChoice.h"
#include "shell/RunSignals.h"
#include "watchdog/ForceRequests.h"
#include "watchdog/HeadlessWatchdog.h"
#include "watchdog/WatchdogStart.h"

#include <QTimer>

#include <cstdio>
#include <cstring>

namespace kv {

namespace {

constexpr char Usage[] =
    "Usage: kvwatchdog [-hide] [-force] [-dark]\n"
    "Watches the folders of chosen backup tasks and copies changed files to the tasks' destinations,\n"
    "periodically or at once on request. The folders and their tasks are chosen in its window.\n"
    "\n"
    "Options (one dash or two, \"/\" too; each may be shortened to its first letters):\n"
    "  -hide       closing the window keeps the program running in the notification area\n"
    "  -force      start monitoring at once (unattended: no message box; what would be shown is\n"
    "              logged and written to standard error; runs without a display too)\n"
    "  -dark       dark style\n"
    "  --help, -?  this text\n"
    "\n"
    "Other programs ask for an immediate backup through the socket \"KvWatchdogForce-<uid>\" (<uid>:\n"
    "the user's number, as \"id -u\" shows it) in $XDG_RUNTIME_DIR, else in /tmp/kv-runtime-<uid>\n"
    "(a line \"1\"; \"state\" only asks); the answer \"ok\" is followed by one line\n"
    "per folder (position, state, pending files, folder, task file; tabs between) and an empty line.\n"
    "One runs per user: a second start says so and ends (one with its window asks the running one\n"
    "to show its own). TERM ends the program at any time; the files still pending are kept for its\n"
    "next start, which also queues every file that changed while it was not running.\n"
    "\n"
    "Exit codes: 0 ended (by TERM, from its window, or beside a running KvWatchdog); 1 nothing can be\n"
    "monitored, or no window to show (why is written to standard error); 2 a window is needed and no\n"
    "display is reachable.\n";

// Compares whole arguments, case included. "-h" is therefore no call for help but stays a short
// form of "-hide".
bool asksForHelp(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *help : {"--help", "-help", "/help", "-?", "/?", "--?"})
            if (std::strcmp(argv[i], help) == 0)
                return true;
    }
    return false;
}

} // namespace

TWatchdogStartKind CheckWatchdogStart(int argc, char **argv, int &ExitCode)
{
    ExitCode = 0;
    // Asked before the display is looked at, so help works without one.
    if (asksForHelp(argc, argv)) {
        std::fputs(Usage, stdout);
        return TWatchdogStartKind::Exit;
    }
    // Windows as kelvex decides it: a platform asked for counts only when its display answers
    // (an exported QT_QPA_PLATFORM would otherwise make Qt abort). The offscreen platform is
    // taken as asked for: the window program runs on it without a screen.
    if (WindowsWanted(argc, argv) || IsOffscreenPlatform(RequestedPlatform(argc, argv)))
        return TWatchdogStartKind::Windows;
    // No application object exists yet, so the arguments are converted here instead of coming from
    // QCoreApplication.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Without a display only "-force" leads on; "-hide" or "-dark" alone ends with code 2.
    if (ParseWatchdogOptions(args).Force)
        return TWatchdogStartKind::Headless;
    std::fputs("KvWatchdog: no display (DISPLAY or WAYLAND_DISPLAY) to show its window; start it with\n"
               "\"-force\" to monitor without one, or see \"kvwatchdog --help\".\n",
               stderr);
    ExitCode = 2;
    return TWatchdogStartKind::Exit;
}

// Returns -1 when no other watchdog serves and the start may go on, else the exit code: 0 when
// nothing more was wanted or the other one showed its window, 1 when a window was wanted and the
// other has none.
int EndBesideRunningWatchdog(bool ShowWindow)
{
    if (!TForceServer::anotherServes())
        return -1;
    if (!ShowWindow) {
        std::fputs("KvWatchdog: already running (another start of it monitors and serves requests); this start ends.\n",
                   stderr);
        return 0;
    }
    if (TForceServer::requestShow()) {
        std::fputs("KvWatchdog: already running; its window is shown.\n", stderr);
        return 0;
    }
    std::fputs("KvWatchdog: already running without a window (an unattended start); this start ends.\n", stderr);
    return 1;
}

void NameWatchdogApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("KvWatchdog"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));
}

int RunHeadlessWatchdog(int argc, char *argv[])
{
    // Has to come first: the arguments and the program's own path, both read by ReadWatchdogStart,
    // come from it.
    QCoreApplication app(argc, argv);
    NameWatchdogApplication();
    const TWatchdogStart start = ReadWatchdogStart(app.arguments().mid(1), QStringLiteral(KV_PROGRAM_VERSION));
    // Before the watchdog is built, so that its tasks read with the main program's language and
    // defaults.
    SetUpWatchdogEnvironment(start);
    THeadlessWatchdog watchdog(start.IniName, start.JobDir, start.Main.LogDir, start.ProgVersName);
    // Declared after the watchdog and so destroyed before it: the server never outlives the object
    // its requests go to.
    TForceServer force;
    ServeRequests(force, watchdog);
    TRunSignals signalWatch;
    TRunSignals::TListenerScope onSignal(EndWatchdogOnSignal(watchdog));
    // Runs once the event loop has started, because QCoreApplication::exit has no effect before
    // exec().
    QTimer::singleShot(0, &watchdog, [&watchdog, &force] {
        // No window is asked for here, so the result is -1 to go on or 0 to end.
        if (const int code = EndBesideRunningWatchdog(false); code >= 0) {
            QCoreApplication::exit(code);
            return;
        }
        if (!watchdog.Start()) {
            QCoreApplication::exit(1);
            return;
        }
        ListenOrEndBeside(force, watchdog);
    });
    return app.exec();
}

} // namespace kv
