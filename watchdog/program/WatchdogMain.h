#pragma once
// What both watchdog programs do before and without a window: "--help", the choice of the kind
// of start, the application's names, TERM, and the unattended start without any window.
#include "copyengine/ExtFileTools.h"
#include "watchdog/ForceRequests.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kv {

enum class TWatchdogStartKind : std::uint8_t { Exit, Windows, Headless };

// Before any application object: "--help" needs no display; without a reachable one (and with
// no offscreen platform chosen) only an unattended start can run, without windows; anything else
// would need a window nobody sees, and ends with the reason on standard error and ExitCode 2.
TWatchdogStartKind CheckWatchdogStart(int argc, char **argv, int &ExitCode);

void NameWatchdogApplication();

// Another watchdog of the user runs (it serves the request socket): this start must not watch
// and copy beside it. A start with windows asks that one to show its window. One line on standard
// error tells what happened; the result is the exit code to end with (0 when the running one does
// what was asked, 1 when it has no window to show), or -1 when no other runs.
int EndBesideRunningWatchdog(bool ShowWindow);

// An unattended start without a display: the cycle without any window. Ends with 1 when nothing
// can be monitored, with 0 beside a watchdog that runs already, else on TERM with 0 after saving
// what is pending.
int RunHeadlessWatchdog(int argc, char *argv[]);

// Requests from other programs go to the host's cycle, and are answered with its folders' states.
template <class THost>
void ServeRequests(TForceServer &Force, THost &Host)
{
    QObject::connect(&Force, &TForceServer::requested, &Host, [&Host](bool on) { Host.Cycle().RequestBackup(on); });
    Force.States = [&Host] { return Host.Cycle().FolderStates(); };
}

// Listens for requests once the host monitors. Another watchdog that took the socket meanwhile
// (two starts at once) keeps it, and this start ends as a second start does.
template <class THost>
void ListenOrEndBeside(TForceServer &Force, THost &Host)
{
    if (Force.listen())
        return;
    if (const int code = EndBesideRunningWatchdog(false); code >= 0) {
        Host.Cycle().StopWatchers();
        QCoreApplication::exit(code);
    }
}

// How long the end waits for the copies it cancelled: the engine's grace for a copy stuck in a
// read, and a little more.
inline constexpr int CopiesEndMs = TCancelGrace::GraceMs + 1000;

// TERM or the end of the session, in the host's thread: the watchers stop, the copies under way
// are given up (what they had not copied stays pending), the pending lists are saved and the
// program ends without a last backup. quit() would ask the windows, and a window going to the
// tray refuses. A copy that does not end (a mount that stopped answering) is not waited for:
// the program leaves at once, with its settings saved.
template <class THost>
auto EndWatchdogOnSignal(THost &Host)
{
    return [&Host](int, int) {
        QMetaObject::invokeMethod(&Host, [&Host] {
            Host.Cycle().StopWatchers();
            const bool copiesEnded = Host.Cycle().Run().CancelCopies(CopiesEndMs);
            (void)Host.SaveSettingsQuietly();
            if (!copiesEnded) {
                std::fflush(nullptr);
                std::_Exit(0);
            }
            QCoreApplication::exit(0);
        }, Qt::QueuedConnection);
    };
}

} // namespace kv
