/*
 * Decides whether a task may start at this moment, and runs its program under the task's limits.
 * letDueStartThrough handles the first part: under a lock it compares the triggers with the last
 * start already let through and records the new one. runTaskFile handles the second: it reads the
 * definition, checks the power and network conditions, and has superviseCommand watch the program
 * until it ends or must be stopped. Both keep their progress in the state file beside the task
 * file, which is also what the backends read for status and stop.
 */
#include "scheduler/backends/TaskGate.h"

#include "foundation/system/WinExecute.h"
#include "foundation/text/StringUtils.h"
#include "platform/ChildProcess.h"
#include "platform/EventLog.h"
#include "platform/StopSignals.h"
#include "platform/WinErrors.h"
#include "scheduler/store/NextRun.h"
#include "scheduler/store/TaskTimes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv::sched {

namespace {

// A timer or cron fires a little after the minute; systemd's accuracy adds at most a minute.
constexpr qint64 FiringSlackSeconds = 130;

// Looks for a planned start in a window that ends just after now. With no random delay, a check at
// 08:00:20 searches from 07:58:10, so a start planned for 08:00 is found although the timer fired
// late. A random delay of 600 seconds widens the window to 730 seconds.
bool isDueTrigger(const TriggerData &t, const TaskDefinitionData &task, const QDateTime &now, TaskState &state)
{
    if (!t.enabled || !hasClock(t))
        return false;
    QDateTime notBefore = now.addSecs(-(FiringSlackSeconds + DurationToSeconds(t.randomDelay)));
    // The last start let through replaces the window's beginning in two cases. If it lies inside
    // the window, the search moves forward to it, so that the same start is not counted again. If
    // missed starts are to be made up, the search goes back to it however old it is.
    if (state.lastDue.isValid() && (task.settings->runIfMissed || state.lastDue > notBefore))
        notBefore = state.lastDue;
    const QDateTime due = latestRun(t, notBefore, now.addSecs(1));
    if (!due.isValid())
        return false;
    // Changed in memory only, and only when a start was found; the caller has to write the state.
    state.lastDue = due;
    return true;
}

// The state file is "<name>.state" beside "<name>.xml".
QString stateFileFor(const QString &taskFile)
{
    // "Backup.xml" gives "Backup.state". A name without that ending keeps its full length and just
    // gets the suffix.
    return (taskFile.endsWith(QLatin1String(".xml")) ? taskFile.chopped(4) : taskFile) + QStringLiteral(".state");
}

// How often a supervised program's power and clock are looked at.
constexpr int SupervisePollMs = 500;
// How long a program that is stopped may take to end before it is killed.
constexpr int StopGraceMs = 10000;

// An environment variable can point the power and network checks at another folder. A variable
// that is set but empty counts as unset.
QString sysFolder(const char *variable, const char *fallback)
{
    const QString dir = qEnvironmentVariable(variable);
    return dir.isEmpty() ? QLatin1String(fallback) : dir;
}

QString firstLine(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // A file that cannot be opened and an empty first line both give an empty string, so the
    // comparisons in the callers simply do not match. The trim removes the line feed that sysfs
    // values end with.
    return QString::fromUtf8(f.readLine()).trimmed();
}

} // namespace

// One mains supply that is online outweighs everything else, even a discharging battery. Without
// one, an offline mains supply or a discharging battery means battery power. A desktop with no
// supplies listed counts as on mains, and so does a laptop whose only entry is a charging battery.
bool onBatteryPower()
{
    const QDir dir(sysFolder("KV_POWER_SUPPLY_DIR", "/sys/class/power_supply"));
    bool mainsOnline = false, mainsOffline = false, discharging = false;
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString type = firstLine(dir.filePath(name + QStringLiteral("/type")));
        if (type == QLatin1String("Mains")) {
            const QString online = firstLine(dir.filePath(name + QStringLiteral("/online")));
            mainsOnline = mainsOnline || online == QLatin1String("1");
            mainsOffline = mainsOffline || online == QLatin1String("0");
        } else if (type == QLatin1String("Battery")) {
            discharging = discharging
                          || firstLine(dir.filePath(name + QStringLiteral("/status"))) == QLatin1String("Discharging");
        }
    }
    if (mainsOnline)
        return false;
    return mainsOffline || discharging;
}

bool networkAvailable()
{
    const QDir dir(sysFolder("KV_NET_CLASS_DIR", "/sys/class/net"));
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        // The loopback interface exists without any connection and must not count as one.
        if (name == QLatin1String("lo"))
            continue;
        const QString state = firstLine(dir.filePath(name + QStringLiteral("/operstate")));
        // Tunnels report "unknown" and tell by their carrier whether they carry anything.
        if (state == QLatin1String("up")
            || (state == QLatin1String("unknown") && firstLine(dir.filePath(name + QStringLiteral("/carrier"))) == u'1'))
            return true;
    }
    return false;
}

// An empty string means the task may start. Only the first obstacle is named, with power checked
// before network.
QString heldBackBecause(const TaskDefinitionData &task)
{
    if (task.settings->disallowOnBatteries && onBatteryPower())
        return QStringLiteral("the computer is on battery power and the task starts only on AC power");
    if (task.settings->runOnlyIfNetwork && !networkAvailable())
        return QStringLiteral("no network connection is available and the task starts only with one");
    return QString();
}

// The shortest limit that applies wins, and 0 means no limit, so it never replaces a real one.
// With 3600 seconds on the task and 600 on trigger 0, index 0 gives 600. A negative index takes in
// the enabled triggers, while a given index counts even if that trigger is disabled. An index past
// the end leaves the task's own limit.
quint32 runTimeLimit(const TaskDefinitionData &task, int triggerIndex)
{
    quint32 limit = DurationToSeconds(task.settings->executionTimeLimit);
    auto shorter = [&limit](quint32 seconds) {
        if (seconds > 0 && (limit == 0 || seconds < limit))
            limit = seconds;
    };
    for (qsizetype i = 0; i < task.triggers.size(); ++i)
        if (triggerIndex < 0 ? task.triggers[i]->enabled : i == triggerIndex)
            shorter(DurationToSeconds(task.triggers[i]->executionTimeLimit));
    return limit;
}

// Written to standard error for whoever started the gate and to the system log as a warning. The
// flush makes the line appear at once, even if the gate ends abruptly afterwards.
void gateLog(const QString &line)
{
    std::fprintf(stderr, "kvschedgate: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    sys::writeSyslog(QStringLiteral("kvschedgate"), sys::syslogPriority(sys::EventWarning), line);
}

// Expects the positive error number, so the negative result of superviseCommand has to be negated
// first.
QString startErrorText(int error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return QStringLiteral("the program was not found");
    case ERROR_ACCESS_DENIED: return QStringLiteral("the program cannot be executed");
    case ERROR_DIRECTORY: return QStringLiteral("the working folder does not exist");
    default: return winErrorText(error);
    }
}

bool readTaskFile(const QString &taskFile, TaskDefinitionData &task, QString *why)
{
    QFile f(taskFile);
    if (!f.open(QIODevice::ReadOnly)) {
        if (why)
            *why = f.errorString();
        return false;
    }
    QString error;
    if (!definitionFromXml(QString::fromUtf8(f.readAll()), task, &error)) {
        if (why)
            *why = error;
        return false;
    }
    return true;
}

// Blocks until the program has ended. A negative result is the negated start error, and otherwise
// it is the program's exit code, also after a forced stop. The callback runs once, after a
// successful start and before the waiting begins, so the caller can record the process id while
// the program is alive.
int superviseCommand(const QStringList &command, const QString &workDir, quint32 limitSeconds, bool stopOnBattery,
                     const std::function<void(qint64 pid)> &started)
{
    // SIGTERM, SIGINT or SIGHUP to the gate (a service stopped, kill, Ctrl+C, the terminal closed)
    // ends the program with it rather than leaving it running without its limits, and the run is
    // recorded. Before the start: a stop that comes meanwhile ends the program as soon as it runs.
    const sys::StopSignalScope stopSignals;
    sys::ChildProcess process;
    sys::ChildStartInfo info;
    info.arguments = command;
    info.workDir = workDir;
    // With a group of its own, the program can be stopped together with the processes it started,
    // without the signal reaching the gate.
    info.ownGroup = true;
    // An empty command is reported as error 2, the same code as a program that was not found, and
    // nothing is started.
    const int startError = command.isEmpty() ? 2 : process.start(info);
    if (startError != 0)
        return -startError;
    if (started)
        started(process.pid());
    // The widening comes before the multiplication: in 32 bits, a limit above 4294967 seconds,
    // about 49.7 days, would wrap to a short one.
    const QDeadlineTimer limit = limitSeconds > 0 ? QDeadlineTimer(qint64(limitSeconds) * 1000) : QDeadlineTimer::Forever;
    // "Switches to battery": a program started on battery keeps running until mains came and went.
    bool wasOnMains = stopOnBattery && !onBatteryPower();
    while (!process.waitForFinished(SupervisePollMs)) {
        QString why;
        // The reasons are tested in order, so a stop signal is named even if the limit ran out in
        // the same round.
        if (const int signal = sys::StopSignalScope::Received())
            why = QStringLiteral("the gate got %1").arg(sys::SignalName(signal));
        else if (limit.hasExpired())
            why = QStringLiteral("it ran longer than its limit of %1 seconds").arg(limitSeconds);
        else if (stopOnBattery) {
            // Read once per round and used for both the test and the remembered value, so that no
            // change slips in between. A start on battery followed by battery, mains, battery
            // stops the program only at the last reading.
            const bool battery = onBatteryPower();
            if (battery && wasOnMains)
                why = QStringLiteral("the computer switched to battery power");
            wasOnMains = !battery;
        }
        if (why.isEmpty())
            continue;
        gateLog(QStringLiteral("%1 stopped: %2").arg(command.first(), why));
        // The program first gets 10 seconds to end by itself. The exit code below is read only
        // after this call.
        process.terminateGroup(StopGraceMs);
        break;
    }
    return process.exitCode();
}

// Tells whether the calendar written for a trigger would also fire at times the trigger does not
// mean, so that each firing needs a check by isDue. A trigger without a clock has no calendar and
// needs none.
bool needsGate(const TriggerData &t, const QDateTime &now, CalendarForm form)
{
    if (!hasClock(t))
        return false;
    // An end date or a repetition calls for the gate in both calendar forms, whatever the trigger
    // type.
    if (!t.endBoundary.isEmpty() || DurationToSeconds(t.repetitionInterval) > 0)
        return true;
    const QDateTime start = IsoStrToLocal(t.startBoundary);
    // A daily calendar written today would fire tomorrow even if the trigger begins next month. A
    // one-time trigger is left out because its start is the very moment it fires.
    if (start.isValid() && start > now && t.type != TriggerTime)
        return true;
    const bool cron = form == CalendarForm::Cron;
    switch (t.type) {
    case TriggerTime: return cron; // cron has no year
    // A calendar cannot count days from a start date: "every 3 days" is written wider, and the
    // gate drops the firings in between. Weekly intervals above 1 work the same way.
    case TriggerDaily: return t.daysInterval > 1;
    case TriggerWeekly: return t.weeksInterval > 1;
    case TriggerMonthly: return cron && (t.runOnLastDayOfMonth || (t.daysOfMonth & 0x80000000u));
    case TriggerMonthlyDow: {
        // The last week needs the gate in both forms. Cron needs it for the other weeks too,
        // because a line that restricts both day of month and weekday fires when either one
        // matches.
        const bool lastWeek = t.runOnLastWeekOfMonth || (t.weeksOfMonth & 0x10);
        return lastWeek || cron;
    }
    default: return false;
    }
}

// With an index, only that trigger is asked, and an index past the end is never due, as when a
// trigger was removed from the task. With a negative index the first due trigger settles it and
// the later ones are not looked at. All triggers share the single lastDue in the state.
bool isDue(const TaskDefinitionData &task, int triggerIndex, const QDateTime &now, TaskState &state)
{
    if (triggerIndex >= 0)
        return triggerIndex < task.triggers.size() && isDueTrigger(*task.triggers[triggerIndex], task, now, state);
    for (const auto &t : task.triggers)
        if (isDueTrigger(*t, task, now, state))
            return true;
    return false;
}

// Reading the state, deciding and writing it back happen under one exclusive lock. Two gates woken
// for the same start therefore go one after the other, and the second sees the lastDue the first
// has written. If the file cannot be opened, the check goes on without the lock.
bool letDueStartThrough(const QString &taskFile, const TaskDefinitionData &task, int triggerIndex, const QDateTime &now)
{
    // The task file is only read here, so its lock keeps no writer of the store waiting.
    const int fd = ::open(QFile::encodeName(taskFile).constData(), O_RDONLY | O_CLOEXEC);
    // A signal can interrupt the wait for the lock, which is then simply repeated. Any other error
    // ends the loop and the check goes on unlocked.
    if (fd >= 0)
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    const QString stateFile = stateFileFor(taskFile);
    TaskState state = readStateFile(stateFile);
    // A task that has never fired has no point to search for missed starts from, so the time its
    // file was saved serves. A daily 09:00 task saved at 10:00 does not count that morning's start
    // as missed, but does count the next day's.
    if (!state.lastDue.isValid() && task.settings->runIfMissed)
        state.lastDue = QFileInfo(taskFile).lastModified();
    const bool due = isDue(task, triggerIndex, now, state);
    // Without a due start the file stays as it was, and the substitute taken from the file time is
    // not stored.
    if (due)
        writeStateFile(stateFile, state);
    // Closing the descriptor also releases the lock, so this has to come after the state is
    // written.
    if (fd >= 0)
        ::close(fd);
    return due;
}

// Only the first action of type 0 is used; other types and later actions are passed over. The
// program path comes first in the list, followed by the split arguments. An empty list means there
// is nothing to start.
QStringList actionCommand(const TaskDefinitionData &task)
{
    for (const auto &a : task.actions) {
        if (a->type != 0)
            continue;
        QStringList command{UnquoteText(a->path)};
        command += SplitCommandArguments(a->arguments);
        return command;
    }
    return {};
}

QString actionWorkingDirectory(const TaskDefinitionData &task)
{
    // Must pick the same action as actionCommand, or the program would start in another action's
    // folder.
    for (const auto &a : task.actions)
        if (a->type == 0)
            return UnquoteText(a->workingDirectory);
    return QString();
}

QString stateFileOf(const QString &taskFile) { return stateFileFor(taskFile); }

TaskState readStateFile(const QString &stateFile)
{
    // The store reads state by task path; the gate knows only the file, so it reads it here.
    TaskStore store(QFileInfo(stateFile).absolutePath());
    // The folder of the file acts as the root of a store, so a task in a subfolder is addressed
    // there as a top-level one. completeBaseName() cuts only the last suffix: "Backup.v2.state"
    // gives "\Backup.v2".
    return store.readState(QStringLiteral("\\") + QFileInfo(stateFile).completeBaseName());
}

bool writeStateFile(const QString &stateFile, const TaskState &state)
{
    TaskStore store(QFileInfo(stateFile).absolutePath());
    return store.writeState(QStringLiteral("\\") + QFileInfo(stateFile).completeBaseName(), state);
}

// Returns the program's exit code, 0 when a condition held the start back, and 2 when the task
// could not be read or its program not started.
int runTaskFile(const QString &taskFile, int triggerIndex)
{
    TaskDefinitionData task;
    const QString stateFile = stateFileFor(taskFile);
    QString why;
    if (!readTaskFile(taskFile, task, &why)) {
        gateLog(QStringLiteral("The task \"%1\" cannot be read: %2").arg(taskFile, why));
        // A task without its file has no state to show either.
        if (QFileInfo::exists(taskFile)) {
            TaskState state = readStateFile(stateFile);
            state.lastRun = QDateTime::currentDateTime();
            state.lastResult = int(StoreNotFound);
            writeStateFile(stateFile, state);
        }
        return 2;
    }
    TaskState state = readStateFile(stateFile);
    why = heldBackBecause(task);
    if (!why.isEmpty()) {
        gateLog(QStringLiteral("The task \"%1\" was not started: %2").arg(taskFile, why));
        // Holding back is not a failure, and nothing is written: the last run and its result still
        // describe the previous real start.
        return 0;
    }
    state.lastRun = QDateTime::currentDateTime();
    const int code = superviseCommand(actionCommand(task), actionWorkingDirectory(task), runTimeLimit(task, triggerIndex),
                                      task.settings->stopOnBatteries, [&](qint64 pid) {
                                          // Written as soon as the program runs, because
                                          // superviseCommand returns only after its end. Until
                                          // then, this record is what lets the status show Running
                                          // and lets a stop request find the process.
                                          state.runningPid = pid;
                                          state.lastResult = TaskIsRunning;
                                          writeStateFile(stateFile, state);
                                      });
    // No program ran, so the callback was not called, and the start time set above reaches the
    // file only with the write below.
    if (code < 0) {
        const QStringList command = actionCommand(task);
        gateLog(command.isEmpty()
                    ? QStringLiteral("The task \"%1\" has no program to start").arg(taskFile)
                    : QStringLiteral("The task \"%1\" could not start \"%2\": %3")
                          .arg(taskFile, command.first(), startErrorText(-code)));
        state.lastResult = -code; // the Windows error of the start: 2 not found, 5 not executable
        writeStateFile(stateFile, state);
        return 2;
    }
    state = readStateFile(stateFile); // the gate may have moved lastDue meanwhile
    // Cleared once the program has ended, since the system may give the same id to another
    // process, which would then pass for this task.
    state.runningPid = 0;
    // A program ended by a signal reports 128 + the signal, never a success.
    state.lastResult = code;
    writeStateFile(stateFile, state);
    return code;
}

} // namespace kv::sched
