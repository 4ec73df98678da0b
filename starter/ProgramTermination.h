#pragma once
// TerminatePrograms: the other programs that have a window on the task bar are ended before an
// unattended run ("term"). On Windows they are terminated outright; here their windows are first
// asked to close, as a click on their close button would, so that they can save and leave. A
// program still running after the close wait gets SIGTERM, one still running after the stop
// wait SIGKILL.
//
// Linux mapping: the window list is the X window manager's (platform/X11Windows). A Wayland
// session and a start without a display have none: nothing is ended, and the caller says so.
// A program is signalled only when it is proven to own the window and to belong to the account
// whose session the display is: the X server names the process that created the window, that
// process holds a live connection to the server now (the server's pid is the one that
// connected, which may have ended and its id gone to another process since), and all of its
// user ids are the account this starter runs as (a root starter thus never ends another
// account's program, nor the program of an account that happens to show a window on the
// display). The process is bound by a pidfd before it is examined, so a signal never reaches a
// later process that reuses its id. Every other window is only asked to close; one still open
// afterwards whose client no process is proven to be has its connection dropped by the X server
// (KillClient), the rest are failures. Left alone are this process and the programs it runs
// under (a terminal's window, whose end would end this run).
#include <QList>
#include <QString>

namespace kv::starter {

struct TTerminationWaits {
    int CloseMs = 10000;  // for the windows to close and their programs to end
    int StopMs = 5000;    // after SIGTERM
    int KillMs = 2000;    // after SIGKILL
};

struct TTerminationFailure {
    QString Message;     // "Terminating of "<program>" failed:"
    QString SystemText;  // why
};

struct TSignalledProgram {
    QString Name;  // the program file, else the caption of its first window
    quint32 Pid = 0;
    bool Forced = false;  // SIGKILL, else SIGTERM
};

struct TTerminationResult {
    bool HasWindowList = false;
    QStringList Closed;  // the captions of the windows asked to close
    QList<TSignalledProgram> Signalled;  // in the order sent
    QStringList Disconnected;  // the captions of the windows whose clients the X server dropped
    QList<TTerminationFailure> Failures;
};

// ADisplay and AWayland as the environment has them ($DISPLAY, whether $WAYLAND_DISPLAY is set).
[[nodiscard]] TTerminationResult TerminatePrograms(const QString &ADisplay, bool AWayland,
                                                   const TTerminationWaits &AWaits = TTerminationWaits());

} // namespace kv::starter
