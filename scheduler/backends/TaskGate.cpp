#include "scheduler/backends/TaskGate.h"

#include "foundation/system/WinExecute.h"
#include "foundation/text/StringUtils.h"
#include "platform/ChildProcess.h"
#include "scheduler/store/NextRun.h"
#include "scheduler/store/TaskTimes.h"

#include <QFile>
#include <QFileInfo>

namespace kv::sched {

namespace {

// A timer or cron fires a little after the minute; systemd's accuracy adds at most a minute.
constexpr qint64 FiringSlackSeconds = 130;

bool isDueTrigger(const TriggerData &t, const TaskDefinitionData &task, const QDateTime &now, TaskState &state)
{
    if (!t.enabled || !hasClock(t))
        return false;
    QDateTime notBefore = now.addSecs(-(FiringSlackSeconds + DurationToSeconds(t.randomDelay)));
    if (state.lastDue.isValid() && (task.settings->runIfMissed || state.lastDue > notBefore))
        notBefore = state.lastDue;
    const QDateTime due = latestRun(t, notBefore, now.addSecs(1));
    if (!due.isValid())
        return false;
    state.lastDue = due;
    return true;
}

// The state file is "<name>.state" beside "<name>.xml".
QString stateFileFor(const QString &taskFile)
{
    return (taskFile.endsWith(QLatin1String(".xml")) ? taskFile.chopped(4) : taskFile) + QStringLiteral(".state");
}

} // namespace

bool needsGate(const TriggerData &t, const QDateTime &now, CalendarForm form)
{
    if (!hasClock(t))
        return false;
    if (!t.endBoundary.isEmpty() || DurationToSeconds(t.repetitionInterval) > 0)
        return true;
    const QDateTime start = IsoStrToLocal(t.startBoundary);
    if (start.isValid() && start > now && t.type != TriggerTime)
        return true;
    const bool cron = form == CalendarForm::Cron;
    switch (t.type) {
    case TriggerTime: return cron; // cron has no year
    case TriggerDaily: return t.daysInterval > 1;
    case TriggerWeekly: return t.weeksInterval > 1;
    case TriggerMonthly: return cron && (t.runOnLastDayOfMonth || (t.daysOfMonth & 0x80000000u));
    case TriggerMonthlyDow: {
        const bool lastWeek = t.runOnLastWeekOfMonth || (t.weeksOfMonth & 0x10);
        return lastWeek || cron;
    }
    default: return false;
    }
}

bool isDue(const TaskDefinitionData &task, int triggerIndex, const QDateTime &now, TaskState &state)
{
    if (triggerIndex >= 0)
        return triggerIndex < task.triggers.size() && isDueTrigger(*task.triggers[triggerIndex], task, now, state);
    for (const auto &t : task.triggers)
        if (isDueTrigger(*t, task, now, state))
            return true;
    return false;
}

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
    return store.readState(QStringLiteral("\\") + QFileInfo(stateFile).completeBaseName());
}

bool writeStateFile(const QString &stateFile, const TaskState &state)
{
    TaskStore store(QFileInfo(stateFile).absolutePath());
    return store.writeState(QStringLiteral("\\") + QFileInfo(stateFile).completeBaseName(), state);
}

int runTaskFile(const QString &taskFile)
{
    TaskDefinitionData task;
    QFile f(taskFile);
    const QString stateFile = stateFileFor(taskFile);
    TaskState state = readStateFile(stateFile);
    state.lastRun = QDateTime::currentDateTime();
    if (!f.open(QIODevice::ReadOnly) || !definitionFromXml(QString::fromUtf8(f.readAll()), task)) {
        state.lastResult = int(StoreNotFound);
        writeStateFile(stateFile, state);
        return 2;
    }
    const QStringList command = actionCommand(task);
    sys::ChildProcess process;
    sys::ChildStartInfo info;
    info.arguments = command;
    info.workDir = actionWorkingDirectory(task);
    const int startError = command.isEmpty() ? 2 : process.start(info);
    if (startError != 0) {
        state.lastResult = startError; // the Windows error of the start: 2 not found, 5 not executable
        writeStateFile(stateFile, state);
        return 2;
    }
    state.runningPid = process.pid();
    state.lastResult = TaskIsRunning;
    writeStateFile(stateFile, state);
    process.waitForFinished(-1);
    state = readStateFile(stateFile); // the gate may have moved lastDue meanwhile
    state.runningPid = 0;
    // A program ended by a signal reports 128 + the signal, never a success.
    state.lastResult = process.exitCode();
    writeStateFile(stateFile, state);
    return state.lastResult;
}

} // namespace kv::sched
