#include "starter/ProgramTermination.h"

#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/ProcessTable.h"
#include "platform/WinErrors.h"
#include "platform/X11Windows.h"
#include "starter/GroupRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QSet>

#include <cerrno>

namespace kv::starter {
namespace {

constexpr ResString rsTerminateFailed{"Terminating of \"%s\" failed:"};
constexpr ResString rsNoProcess{"The window names no process of this computer and did not close"};
constexpr ResString rsDidNotEnd{"The program did not end"};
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
};

bool anyRunning(const QHash<quint32, TProgram> &APrograms)
{
    for (auto it = APrograms.cbegin(); it != APrograms.cend(); ++it) {
        if (sys::processRunning(it.key()))
            return true;
    }
    return false;
}

// Waits until every program has ended or the time is up; the event loop goes on meanwhile.
void waitForEnd(const QHash<quint32, TProgram> &APrograms, int AMs)
{
    const QDeadlineTimer deadline(AMs);
    while (anyRunning(APrograms) && !deadline.hasExpired())
        PumpEvents(EndPollMs);
}

// Sends the signal to the programs still running; those it cannot reach are reported and left.
void signalAll(QHash<quint32, TProgram> &APrograms, bool AForce, TTerminationResult &AResult)
{
    for (auto it = APrograms.begin(); it != APrograms.end();) {
        const int err = sys::processRunning(it.key()) ? sys::signalProcess(it.key(), AForce) : ESRCH;
        if (err == 0) {
            ++it;
            continue;
        }
        if (err != ESRCH)
            AResult.Failures.append({SafeFormat(rsTerminateFailed.text(), it->Name),
                                     SystemErrorMessage(winErrorFromErrno(err))});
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
    QHash<quint32, TProgram> programs;
    QHash<quint32, QString> unknown;  // windows without a process of ours to end: caption
    for (const sys::ClientWindow &w : *windows) {
        if (own.contains(w.pid))
            continue;
        display.closeWindow(w.id);
        result.Closed.append(w.caption);
        if (w.pid == 0) {
            unknown.insert(w.id, w.caption);
            continue;
        }
        if (programs.contains(w.pid))
            continue;
        const QString image = sys::processImagePath(w.pid);
        programs.insert(w.pid, {image.isEmpty() ? w.caption : image});
    }
    const auto unknownLeft = [&] {
        QStringList captions;
        for (const sys::ClientWindow &w : display.taskBarWindows().value_or(QList<sys::ClientWindow>())) {
            if (unknown.contains(w.id))
                captions.append(w.caption);
        }
        return captions;
    };
    const QDeadlineTimer closing(AWaits.CloseMs);
    while ((anyRunning(programs) || (!unknown.isEmpty() && !unknownLeft().isEmpty())) && !closing.hasExpired())
        PumpEvents(EndPollMs);
    for (const QString &caption : unknown.isEmpty() ? QStringList() : unknownLeft())
        result.Failures.append({SafeFormat(rsTerminateFailed.text(), caption), rsNoProcess.text()});
    signalAll(programs, false, result);
    waitForEnd(programs, AWaits.StopMs);
    signalAll(programs, true, result);
    waitForEnd(programs, AWaits.KillMs);
    for (auto it = programs.cbegin(); it != programs.cend(); ++it) {
        if (sys::processRunning(it.key()))
            result.Failures.append({SafeFormat(rsTerminateFailed.text(), it->Name), rsDidNotEnd.text()});
    }
    return result;
}

} // namespace kv::starter
