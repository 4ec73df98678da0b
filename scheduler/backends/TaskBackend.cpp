/*
 * Picks the way stored tasks are started in this session and holds the steps the backends can
 * share: helper processes with time limits, refusal of unsupported settings, and starting,
 * stopping and reporting a run. The state file beside the task file links these steps. A detached
 * run is recorded there, and the status and stop functions later read the last start and the
 * process id back from it. Results are Store or refusal codes, and the readable message is filled
 * only on failure and only when the caller passes a pointer.
 */
#include "scheduler/backends/TaskBackend.h"

#include "platform/ChildProcess.h"
#include "scheduler/backends/TaskGate.h"
#include "scheduler/store/NextRun.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace kv::sched {

namespace {

// A cron daemon runs when the pid file Debian's cron writes names a live process.
bool cronDaemonRuns()
{
    QFile f(QStringLiteral("/run/crond.pid"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // toLongLong() gives 0 for text that is not a number, so an empty or garbled pid file ends up
    // as a query for process 0.
    return sys::processExists(f.readAll().trimmed().toLongLong());
}

// Install and uninstall succeed without doing anything because there is no second form of the task
// to keep in step with the store. Running, stopping and status work through the task's state file
// alone, so the task path is ignored throughout.
class StoreOnlyBackend final : public TaskBackend {
public:
    explicit StoreOnlyBackend(BackendConfig config) : m_config(std::move(config)) {}
    Kind kind() const override { return Kind::StoreOnly; }
    QString name() const override { return QStringLiteral("store only"); }
    bool firesByItself() const override { return false; }
    qint32 install(const QString &, const QString &, const TaskDefinitionData &, QString *) override { return StoreOk; }
    qint32 uninstall(const QString &, QString *) override { return StoreOk; }
    qint32 run(const QString &, const QString &taskFile, const TaskDefinitionData &task, QString *message) override
    {
        return startDetachedRun(m_config, taskFile, task, message);
    }
    qint32 stop(const QString &, const QString &taskFile, QString *message) override
    {
        return stopRecordedRun(taskFile, message);
    }
    RunStatus status(const QString &, const QString &taskFile, const TaskDefinitionData &task) override
    {
        // The clock comes from the configuration, so a test can fix the time the status is
        // computed for.
        RunStatus status = statusFromStateFile(taskFile, task, m_config.now());
        status.nextRun = QDateTime(); // nothing starts it by itself
        return status;
    }

private:
    BackendConfig m_config;
};

} // namespace

// Blocks the caller for up to 10 seconds until the program starts and 30 more until it ends. A
// crash also gives -1, but then output has already been filled, while after a failed start or a
// timeout it keeps its old content.
int TaskBackend::runHelper(const QString &program, const QStringList &arguments, QByteArray *output,
                           const QByteArray &input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    // Closed even when there is no input: a helper that reads standard input to its end would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Collects the killed process, so that the QProcess is not destroyed while it still runs.
        process.waitForFinished(1000);
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The first obstacle found decides the code and message, in the order logon type, run level, idle
// condition, triggers. Disabled triggers are checked like enabled ones, and a task without
// triggers passes.
qint32 checkSupported(const TaskDefinitionData &task, QString *message)
{
    auto refuse = [message](qint32 code, const QString &text) {
        if (message)
            *message = text;
        return code;
    };
    // Password (1) and the token-or-password type (6) store a password to start as another user.
    if (task.principal.logonType == 1 || task.principal.logonType == 6)
        return refuse(RefusedOtherUser, QStringLiteral("Running a task as another user with a password is not "
                                                       "supported on this system: choose \"As logged-on user\""));
    if (task.principal.highestRunLevel)
        return refuse(RefusedHighestLevel, QStringLiteral("Running a task with highest privileges is not supported "
                                                          "on this system"));
    // No backend can tell when the user is away: logind's idle hint is set only by some desktops.
    if (task.settings->runOnlyIfIdle)
        return refuse(StoreNotSupported, QStringLiteral("Starting a task only when the computer is idle is not "
                                                        "supported on this system"));
    for (const auto &t : task.triggers) {
        if (hasClock(*t) || t->type == TriggerLogon)
            continue;
        // Indexed by the trigger type, so the order must stay as it is: type 6 gives "On idle" and
        // type 8 "At startup". The empty entries keep the later positions right, and a type that
        // lands on one is reported as "Custom trigger".
        static const char *const kinds[] = {"On an event", "", "", "", "", "", "On idle",
                                            "On task creation/modification", "At startup"};
        const QString kind = t->type >= 0 && t->type <= 8 && *kinds[t->type] ? QLatin1String(kinds[t->type])
                             : t->type == TriggerSessionStateChange ? QStringLiteral("On session state change")
                                                                    : QStringLiteral("Custom trigger");
        return refuse(RefusedTriggerKind,
                      QStringLiteral("Triggers of the kind \"%1\" cannot fire on this system").arg(kind));
    }
    return StoreOk;
}

qint32 refuseLineBreak(const QString &what, const QString &value, const QString &where, QString *message)
{
    // Tab is the one control character let through. The category covers the range above 0x7f as
    // well, so U+0085 is refused just like a line feed.
    if (std::none_of(value.begin(), value.end(), [](QChar c) { return c.category() == QChar::Other_Control && c != u'\t'; }))
        return StoreOk;
    if (message) {
        // Control characters are spelled out so the message itself stays on one line: an escape
        // character appears as \x1b, and a tab in a value refused for another reason as \x09.
        QString shown;
        for (const QChar c : value)
            shown += c == u'\n'                               ? QStringLiteral("\\n")
                     : c == u'\r'                             ? QStringLiteral("\\r")
                     : c.category() == QChar::Other_Control ? QString::asprintf("\\x%02x", c.unicode())
                                                             : QString(c);
        *message = QStringLiteral("The %1 \"%2\" holds a line break or another control character, which %3 cannot "
                                  "hold; the task was not registered")
                       .arg(what, shown, where);
    }
    return StoreInvalidName;
}

RunStatus statusFromStateFile(const QString &taskFile, const TaskDefinitionData &task, const QDateTime &now)
{
    RunStatus status;
    const TaskState state = readStateFile(stateFileOf(taskFile));
    status.lastRun = state.lastRun;
    status.lastResult = state.lastResult;
    status.missedRuns = state.missedRuns;
    // Disabled is tested first, so a task switched off while its program still runs reports
    // Disabled, not Running. Such a task has no next run either, which leaves nextRun invalid.
    if (!task.settings->enabled)
        status.state = RunState::Disabled;
    else if (sys::processExists(state.runningPid))
        status.state = RunState::Running;
    else
        status.state = RunState::Ready;
    if (task.settings->enabled)
        status.nextRun = nextRunOfTask(task, now);
    return status;
}

qint32 startDetachedRun(const BackendConfig &config, const QString &taskFile, const TaskDefinitionData &task,
                        QString *message)
{
    // A run through the gate gets the time limit, the battery check and a recorded result. If the
    // gate is not configured, not executable or fails to start, control falls through to the
    // direct start below.
    if (!config.gateProgram.isEmpty() && QFileInfo(config.gateProgram).isExecutable()) {
        if (QProcess::startDetached(config.gateProgram, {QStringLiteral("-run"), taskFile}))
            return StoreOk;
    }
    const QStringList command = actionCommand(task);
    // The empty test must come first, since first() may not be called on an empty list.
    if (command.isEmpty() || !QProcess::startDetached(command.first(), command.mid(1), actionWorkingDirectory(task))) {
        if (message)
            *message = QStringLiteral("The program of the task cannot be started");
        return StoreNotFound;
    }
    // Read, changed and written back as a whole so that the other recorded fields survive. Nobody
    // waits for the program on this path, so only the start time is noted; the result and process
    // id stay as they were.
    TaskState state = readStateFile(stateFileOf(taskFile));
    state.lastRun = config.now();
    writeStateFile(stateFileOf(taskFile), state);
    return StoreOk;
}

// The recorded id is that of the task's program, not of the gate. A gate that supervises the run
// therefore sees its program end and writes the final result itself. When no recorded process is
// alive there is nothing to stop, which counts as success.
qint32 stopRecordedRun(const QString &taskFile, QString *message)
{
    const TaskState state = readStateFile(stateFileOf(taskFile));
    if (sys::processExists(state.runningPid) && !sys::terminateProcess(state.runningPid)) {
        if (message)
            *message = QStringLiteral("The running task cannot be stopped");
        return StoreAccessDenied;
    }
    return StoreOk;
}

std::unique_ptr<TaskBackend> makeStoreOnlyBackend(const BackendConfig &config)
{
    return std::make_unique<StoreOnlyBackend>(config);
}

std::unique_ptr<TaskBackend> chooseBackend(const BackendConfig &config)
{
    const QString systemctl = QStandardPaths::findExecutable(config.systemctl);
    // Finding systemctl is not enough: in a container or a session without a user manager the
    // program exists but the query fails. A probe that takes longer than 5 seconds counts as no
    // answer, and the choice moves on to cron.
    if (!systemctl.isEmpty()) {
        QProcess probe;
        probe.start(systemctl, {QStringLiteral("--user"), QStringLiteral("show-environment")});
        if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return makeSystemdBackend(config);
    }
    // Both halves are needed, because crontab accepts lines even when no daemon is there to fire
    // them.
    if (!QStandardPaths::findExecutable(config.crontab).isEmpty() && cronDaemonRuns())
        return makeCronBackend(config);
    return makeStoreOnlyBackend(config);
}

} // namespace kv::sched
