#include "starter/ProgramTermination.h"

#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessTable.h"
#include "platform/SystemAccount.h"
#include "platform/WinErrors.h"
#include "platform/X11Windows.h"
#include "starter/GroupRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

namespace kv::starter {
namespace {

constexpr ResString rsTerminateFailed{"Terminating of \"%s\" failed:"};
constexpr ResString rsNoProcess{"No running process of this computer is known to have made the window, and it did not close"};
constexpr ResString rsOtherAccount{"The window's program belongs to another account, and the window did not close"};
constexpr ResString rsDidNotEnd{"The program did not end"};
constexpr ResString rsNotConnected{"The process the X server names for the window holds no connection to it (its client "
                                   "ended, and the process id may be another program's now), and the window did not close"};
constexpr int EndPollMs = 50;

// This process and the ones it runs under.
QSet<quint32> ownLine()
{
    QSet<quint32> line;
    for (quint32 pid = quint32(QCoreApplication::applicationPid()); pid > 1 && !line.contains(pid);
         pid = sys::parentProcessId(pid))
        line.insert(pid);
    return line;
}

struct TProgram {
    QString Name;  // the program file, else the caption of its first window
    sys::ProcessHandle Handle;
};
using TPrograms = std::map<quint32, TProgram>;

// A window whose program is not signalled: it is asked to close, and one that stays either has
// its client dropped by the X server or is a failure.
struct TCloseOnly {
    QString Caption;
    QString WhyNot;  // why its program is not signalled, for the failure when it stays
    bool Disconnect = false;
};

bool anyRunning(const TPrograms &APrograms)
{
    return std::any_of(APrograms.cbegin(), APrograms.cend(), [](const auto &p) { return p.second.Handle.running(); });
}

// Waits until every program has ended or the time is up; the event loop goes on meanwhile.
void waitForEnd(const TPrograms &APrograms, int AMs)
{
    const QDeadlineTimer deadline(AMs);
    while (anyRunning(APrograms) && !deadline.hasExpired())
        PumpEvents(EndPollMs);
}

// The process that made the window, bound, when it holds a connection to this display and runs
// under AUser alone (every user id of it, so also no set-user-id program started from that
// account); else nullopt and why not. ADisconnect tells whether the window's client is to be
// dropped by the X server instead: nothing proves which process it is, so none is signalled.
std::optional<sys::ProcessHandle> bindOwnProcess(sys::X11Windows &ADisplay, quint32 APid, quint32 AUser,
                                                 QString &AWhyNot, bool &ADisconnect)
{
    AWhyNot = rsNoProcess.text();
    ADisconnect = true;
    if (APid == 0)
        return std::nullopt;
    sys::ProcessHandle handle(APid);
    if (!handle.isValid()) {
        if (handle.error() != ESRCH)
            AWhyNot = errnoText(handle.error());
        return std::nullopt;
    }
    const QList<quint32> ids = handle.userIds();
    if (ids.isEmpty())
        return std::nullopt;
    if (!std::all_of(ids.cbegin(), ids.cend(), [AUser](quint32 AId) { return AId == AUser; })) {
        // Another account's program is left alone, also when it only got the id of an ended client.
        AWhyNot = rsOtherAccount.text();
        ADisconnect = false;
        return std::nullopt;
    }
    if (!ADisplay.holdsConnection(handle)) {
        AWhyNot = rsNotConnected.text();
        return std::nullopt;
    }
    ADisconnect = false;
    return handle;
}

// Whether one of the windows is still on the task bar.
bool anyShown(sys::X11Windows &ADisplay, const QHash<quint32, TCloseOnly> &AWindows)
{
    if (AWindows.isEmpty())
        return false;
    const QList<sys::ClientWindow> shown = ADisplay.taskBarWindows().value_or(QList<sys::ClientWindow>());
    return std::any_of(shown.cbegin(), shown.cend(), [&](const sys::ClientWindow &w) { return AWindows.contains(w.id); });
}

// The windows still open whose client no process is proven to be are dropped by the X server;
// they are left in AWindows until they are gone.
void disconnectShown(sys::X11Windows &ADisplay, QHash<quint32, TCloseOnly> &AWindows, TTerminationResult &AResult)
{
    for (const sys::ClientWindow &w : ADisplay.taskBarWindows().value_or(QList<sys::ClientWindow>())) {
        const auto it = AWindows.find(w.id);
        if (it == AWindows.end() || !it->Disconnect)
            continue;
        if (ADisplay.killClient(w.id))
            AResult.Disconnected.append(it->Caption);
    }
}

// The windows that are still open are failures: their programs cannot be ended here.
void reportShown(sys::X11Windows &ADisplay, const QHash<quint32, TCloseOnly> &AWindows, TTerminationResult &AResult)
{
    if (AWindows.isEmpty())
        return;
    for (const sys::ClientWindow &w : ADisplay.taskBarWindows().value_or(QList<sys::ClientWindow>())) {
        const auto it = AWindows.constFind(w.id);
        if (it != AWindows.cend())
            AResult.Failures.append({SafeFormat(rsTerminateFailed.text(), it->Caption), it->WhyNot});
    }
}

// Sends the signal to the programs still running; those it cannot reach are reported and left.
void signalAll(TPrograms &APrograms, bool AForce, TTerminationResult &AResult)
{
    for (auto it = APrograms.begin(); it != APrograms.end();) {
        const TProgram &program = it->second;
        const int err = program.Handle.running() ? program.Handle.terminate(AForce) : ESRCH;
        if (err == 0) {
            AResult.Signalled.append({program.Name, it->first, AForce});
            ++it;
            continue;
        }
        if (err != ESRCH)
            AResult.Failures.append({SafeFormat(rsTerminateFailed.text(), program.Name),
                                     errnoText(err)});
        it = APrograms.erase(it);
    }
}

} // namespace

TTerminationResult TerminatePrograms(const QString &ADisplay, bool AWayland, const TTerminationWaits &AWaits)
{
    TTerminationResult result;
    if (AWayland || ADisplay.isEmpty())
        return result;
    sys::X11Windows display(ADisplay.toLocal8Bit());
    const std::optional<QList<sys::ClientWindow>> windows = display.taskBarWindows();
    if (!windows)
        return result;
    result.HasWindowList = true;
    const QSet<quint32> own = ownLine();
    // The account whose session the display is: the one this starter runs as.
    const quint32 user = sys::userId();
    TPrograms programs;
    QHash<quint32, TCloseOnly> closeOnly;  // by window id
    for (const sys::ClientWindow &w : *windows) {
        if (own.contains(w.pid))
            continue;
        display.closeWindow(w.id);
        result.Closed.append(w.caption);
        if (programs.count(w.pid) != 0)
            continue;
        QString whyNot;
        bool disconnect = false;
        std::optional<sys::ProcessHandle> handle = bindOwnProcess(display, w.pid, user, whyNot, disconnect);
        if (!handle) {
            closeOnly.insert(w.id, {w.caption, whyNot, disconnect});
            continue;
        }
        const QString image = sys::processImagePath(w.pid);
        programs.emplace(w.pid, TProgram{image.isEmpty() ? w.caption : image, std::move(*handle)});
    }
    const QDeadlineTimer closing(AWaits.CloseMs);
    while ((anyRunning(programs) || anyShown(display, closeOnly)) && !closing.hasExpired())
        PumpEvents(EndPollMs);
    disconnectShown(display, closeOnly, result);
    const QDeadlineTimer dropping(AWaits.KillMs);
    while (anyShown(display, closeOnly) && !dropping.hasExpired())
        PumpEvents(EndPollMs);
    reportShown(display, closeOnly, result);
    signalAll(programs, false, result);
    waitForEnd(programs, AWaits.StopMs);
    signalAll(programs, true, result);
    waitForEnd(programs, AWaits.KillMs);
    for (const auto &[pid, program] : programs) {
        if (program.Handle.running())
            result.Failures.append({SafeFormat(rsTerminateFailed.text(), program.Name), rsDidNotEnd.text()});
    }
    return result;
}

} // namespace kv::starter
