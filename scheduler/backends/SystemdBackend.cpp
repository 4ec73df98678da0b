/*
 * Registers a task with the user's systemd manager as a oneshot service, with one timer for its
 * calendar triggers and another for its logon triggers. Unit names are derived from the task path
 * alone, so installing, removing, running and querying find the same units without stored state.
 * Installing checks ownership and values first, then writes the units, removes timers that are no
 * longer wanted, has systemd reload and finally enables or disables the timers. Every unit text
 * starts with the same header, whose marker line decides later whether a file may be replaced or
 * deleted.
 */
#include "scheduler/backends/SystemdBackend.h"

#include "platform/XdgDirs.h"
#include "scheduler/backends/CalendarText.h"
#include "scheduler/backends/TaskGate.h"
#include "scheduler/store/NextRun.h"
#include "scheduler/store/TaskTimes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

namespace kv::sched {

namespace {

// systemd ignores settings whose names start with "X-", so the marker can stand in the [Unit]
// section without a warning.
const QString Marker = QStringLiteral("X-Kelvane-Task=");

QString header(const QString &taskPath)
{
    // All four values go in through one arg call, which substitutes in a single pass: a task path
    // that contains "%2" is not filled in again. The path stands unescaped only in the comment
    // line, where systemd expands nothing.
    return QStringLiteral("# Written by Kelvane for its scheduled task %1; Kelvane rewrites and deletes this file.\n"
                          "[Unit]\nDescription=Kelvane scheduled task %2\n%3%4\n")
        .arg(taskPath, systemdSpecifierEscape(taskPath), Marker, systemdQuote(taskPath));
}

// systemd refuses an executable path with quotes, backslashes or control characters in it.
bool executableNameIsSafe(const QString &path)
{
    return std::none_of(path.begin(), path.end(), [](QChar c) {
        return c == u'"' || c == u'\'' || c == u'\\' || c.category() == QChar::Other_Control;
    });
}

// One command line of an Exec setting. The executable takes specifiers but no variables, so only
// "%" is doubled in it; one that systemd would refuse is started through env.
QString execLine(QStringList command)
{
    // The list must not be empty, since its first item is taken unchecked. With env in front, the
    // refused path becomes an ordinary argument, where quoting works.
    if (!executableNameIsSafe(command.first())) {
        const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
        // Prepended before env itself, so the line reads "env -- program ...". The "--" ends env's
        // options, and a program name that begins with a dash is not taken for one.
        command.prepend(QStringLiteral("--"));
        command.prepend(env.isEmpty() ? QStringLiteral("/usr/bin/env") : env);
    }
    QString line = systemdSpecifierEscape(command.first());
    if (line.contains(u' ') || line.contains(u'\t') || line.contains(u';'))
        line = u'"' + line + u'"';
    // Arguments, unlike the executable, have their variables expanded by systemd, so systemdQuote
    // doubles "$" in them as well.
    for (qsizetype i = 1; i < command.size(); ++i)
        line += u' ' + systemdQuote(command[i]);
    return line;
}

// The program with an absolute path: systemd looks a bare name up in its own fixed path only.
QStringList resolvedCommand(const TaskDefinitionData &task)
{
    QStringList command = actionCommand(task);
    // A name with a slash is already a path and is left alone. A bare name that is not found also
    // stays as it is, so the failure appears when the service starts.
    if (!command.isEmpty() && !command.first().contains(u'/')) {
        const QString found = QStandardPaths::findExecutable(command.first());
        if (!found.isEmpty())
            command.first() = found;
    }
    return command;
}

// Refuses values that no unit can hold, before anything is written.
qint32 checkUnitValues(const QString &taskFile, const TaskDefinitionData &task, const BackendConfig &config,
                       QString *message)
{
    const QString unit = QStringLiteral("a systemd unit");
    // The first value with a line break ends the check with its code. A break inside a value would
    // otherwise end the setting and begin a new line of the unit.
    for (const auto &[what, value] : {std::pair{QStringLiteral("task file"), taskFile},
                                      std::pair{QStringLiteral("gate program"), config.gateProgram},
                                      std::pair{QStringLiteral("working folder"), actionWorkingDirectory(task)}})
        if (const qint32 code = refuseLineBreak(what, value, unit, message))
            return code;
    const QStringList command = actionCommand(task);
    for (qsizetype i = 0; i < command.size(); ++i)
        if (const qint32 code = refuseLineBreak(i == 0 ? QStringLiteral("program") : QStringLiteral("argument"),
                                                command[i], unit, message))
            return code;
    // The value of a setting loses its blanks at the end, and a backslash there joins the next line.
    const QString dir = actionWorkingDirectory(task);
    // Only an absolute folder is looked at, because systemdServiceText writes no other. The test
    // for the slash also proves that the text is not empty, which back() needs.
    if (dir.startsWith(u'/') && (dir.back().isSpace() || dir.endsWith(u'\\'))) {
        if (message)
            *message = QStringLiteral("The working folder \"%1\" ends with a blank or a backslash, which a systemd "
                                      "unit cannot hold; the task was not registered")
                           .arg(dir);
        return StoreInvalidName;
    }
    return StoreOk;
}

// Whether the unit file is one of ours (its marker line), so it may be replaced or deleted.
bool isOurUnit(const QString &file)
{
    // A missing or unreadable file is not ours. Removal relies on this to skip absent units, while
    // install has to ask separately whether the file exists, or each new unit would look foreign.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.readAll().contains(Marker.toUtf8());
}

// "Sat 2026-12-12 10:00:00 UTC" or "@1797069600" (--timestamp=unix) as a local time.
QDateTime parseTimestamp(const QString &value)
{
    if (value.startsWith(u'@'))
        return QDateTime::fromSecsSinceEpoch(value.mid(1).toLongLong());
    // The weekday comes first and is skipped. An empty value has fewer than three parts and gives
    // an invalid time, which status reads as a task that has not run.
    const QStringList parts = value.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 3)
        return QDateTime();
    return QDateTime::fromString(parts[1] + u' ' + parts[2], QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

class SystemdBackend final : public TaskBackend {
public:
    explicit SystemdBackend(BackendConfig config) : m_config(std::move(config))
    {
        // Settled once here, so that the other methods can use the folder without asking. The
        // default is the folder where the user's manager looks for its units.
        if (m_config.unitDir.isEmpty())
            m_config.unitDir = sys::xdgConfigHome() + QStringLiteral("/systemd/user");
    }
    Kind kind() const override { return Kind::Systemd; }
    QString name() const override { return QStringLiteral("systemd --user"); }

    qint32 install(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                   QString *message) override
    {
        const QString stem = systemdUnitStem(taskPath);
        const QString service = unitFile(stem + QStringLiteral(".service"));
        const QString timer = unitFile(stem + QStringLiteral(".timer"));
        const QString logonName = systemdLogonTimerName(taskPath);
        const QString logonTimer = unitFile(logonName);
        // All three files are checked before the first is written, so one foreign unit stops the
        // installation with nothing changed.
        for (const QString &file : {service, timer, logonTimer})
            if (QFileInfo::exists(file) && !isOurUnit(file)) {
                if (message)
                    *message = QStringLiteral("The unit \"%1\" was not written by Kelvane and stays as it is").arg(file);
                return StoreAlreadyExists;
            }
        if (const qint32 code = checkUnitValues(taskFile, task, m_config, message))
            return code;
        const bool calendar = hasCalendar(task);
        const bool logon = hasLogon(task);
        // A logon timer that already ran since the user manager started would elapse again once
        // reloaded or started: it is stopped and only enabled, so it waits for the next logon.
        if (QFileInfo::exists(logonTimer))
            systemctl({QStringLiteral("stop"), logonName}, nullptr);
        QDir().mkpath(m_config.unitDir);
        // The service comes first because both timers name it. After a failed write the method
        // returns before the reload, so systemd is not told of a half-written set.
        qint32 code = writeFileAtomically(service, systemdServiceText(taskPath, taskFile, task, m_config).toUtf8(), message);
        if (code == StoreOk && calendar)
            code = writeFileAtomically(timer, systemdTimerText(taskPath, task).toUtf8(), message);
        if (code == StoreOk && logon)
            code = writeFileAtomically(logonTimer, systemdLogonTimerText(taskPath, task).toUtf8(), message);
        if (code != StoreOk)
            return code;
        // A task changed from calendar to logon triggers, or the other way round, would otherwise
        // keep firing through its old timer.
        if (!calendar)
            code = removeTimer(stem + QStringLiteral(".timer"), message);
        if (code == StoreOk && !logon)
            code = removeTimer(logonName, message);
        if (code != StoreOk)
            return code;
        // Must come before the timers are enabled: until it reloads, the manager works with the
        // unit contents it read earlier.
        systemctl({QStringLiteral("daemon-reload")}, nullptr);
        const bool enabled = task.settings->enabled;
        // "--now" also starts or stops the timer at once. Disabling a task only switches its
        // timers off; the files stay, and run can still start the service.
        if (calendar)
            code = systemctl({enabled ? QStringLiteral("enable") : QStringLiteral("disable"), QStringLiteral("--now"),
                              stem + QStringLiteral(".timer")},
                             message);
        // Never "--now": systemd elapses an OnStartupSec= timer at once when it is started later
        // than that after the user manager's own start, and saving would run the backup.
        if (code == StoreOk && logon)
            code = systemctl({enabled ? QStringLiteral("enable") : QStringLiteral("disable"), logonName}, message);
        return code;
    }

    qint32 uninstall(const QString &taskPath, QString *message) override
    {
        const QString stem = systemdUnitStem(taskPath);
        const QString service = unitFile(stem + QStringLiteral(".service"));
        const QString logonName = systemdLogonTimerName(taskPath);
        // With none of the three units ours there is nothing to undo, and the method succeeds
        // without calling systemctl, so it also works where systemd is not in use.
        if (!isOurUnit(unitFile(stem + QStringLiteral(".timer"))) && !isOurUnit(unitFile(logonName))
            && !isOurUnit(service))
            return StoreOk;
        // Timers go before the service, so that a failure in between does not leave a timer
        // pointing at a service that is gone.
        for (const QString &name : {stem + QStringLiteral(".timer"), logonName})
            if (const qint32 code = removeTimer(name, message))
                return code;
        if (isOurUnit(service) && !QFile::remove(service)) {
            if (message)
                *message = QStringLiteral("The unit \"%1\" cannot be deleted").arg(service);
            return StoreAccessDenied;
        }
        // Without this the manager would go on listing the deleted units from memory.
        return systemctl({QStringLiteral("daemon-reload")}, message);
    }

    qint32 run(const QString &taskPath, const QString &, const TaskDefinitionData &, QString *message) override
    {
        // A oneshot service counts as starting until its program ends. Without "--no-block" the
        // call would wait for the whole run.
        return systemctl({QStringLiteral("start"), QStringLiteral("--no-block"),
                          systemdUnitStem(taskPath) + QStringLiteral(".service")},
                         message);
    }

    qint32 stop(const QString &taskPath, const QString &, QString *message) override
    {
        // Only the service is stopped. The timers stay active, so later starts still take place.
        return systemctl({QStringLiteral("stop"), systemdUnitStem(taskPath) + QStringLiteral(".service")}, message);
    }

    RunStatus status(const QString &taskPath, const QString &, const TaskDefinitionData &task) override
    {
        RunStatus status;
        const QString stem = systemdUnitStem(taskPath);
        QByteArray out;
        // If the query fails, the caller gets a RunStatus with its default values.
        if (runHelper(QStandardPaths::findExecutable(m_config.systemctl),
                      {QStringLiteral("--user"), QStringLiteral("show"), QStringLiteral("--timestamp=unix"),
                       stem + QStringLiteral(".service"), QStringLiteral("-p"),
                       QStringLiteral("ActiveState,ExecMainStartTimestamp,ExecMainStatus,Result")},
                      &out)
            != 0)
            return status;
        QString active;
        QString result;
        // The lines are told apart by name, so their order in the output does not matter.
        for (const QByteArray &raw : out.split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            // Takes everything after the first "=", so a value may contain that sign itself.
            const QString value = line.section(u'=', 1);
            if (line.startsWith(QLatin1String("ActiveState=")))
                active = value;
            else if (line.startsWith(QLatin1String("ExecMainStartTimestamp=")))
                status.lastRun = parseTimestamp(value);
            else if (line.startsWith(QLatin1String("ExecMainStatus=")))
                status.lastResult = value.toInt();
            else if (line.startsWith(QLatin1String("Result=")))
                result = value;
        }
        // systemd reports exit status 0 for a service that never started, which would read as a
        // successful run.
        if (!status.lastRun.isValid())
            status.lastResult = TaskHasNotRun;
        // Disabled wins even while the program is running. For an enabled task "activating" has to
        // count as running, because a oneshot service stays in that state while its program works.
        if (!task.settings->enabled)
            status.state = RunState::Disabled;
        else if (active == QLatin1String("activating") || active == QLatin1String("active"))
            status.state = RunState::Running;
        else
            status.state = RunState::Ready;
        // Worked out from the task's own triggers, not asked of systemd; a disabled task gets no
        // next run.
        if (task.settings->enabled)
            status.nextRun = nextRunOfTask(task, m_config.now());
        return status;
    }

private:
    QString unitFile(const QString &name) const { return m_config.unitDir + u'/' + name; }

    static bool hasCalendar(const TaskDefinitionData &task)
    {
        // Asks for real expressions instead of the trigger type: a clock trigger with an invalid
        // start gives none, and systemd refuses a timer that has no time setting.
        for (const auto &t : task.triggers)
            if (t->enabled && !onCalendarOf(*t).isEmpty())
                return true;
        return false;
    }

    static bool hasLogon(const TaskDefinitionData &task)
    {
        // Looks only at the type, because a logon trigger has a usable timer line whatever its
        // delay.
        for (const auto &t : task.triggers)
            if (t->enabled && t->type == TriggerLogon)
                return true;
        return false;
    }

    // Disables, stops and deletes a timer of ours of that name; nothing when there is none.
    qint32 removeTimer(const QString &name, QString *message) const
    {
        const QString file = unitFile(name);
        if (!isOurUnit(file))
            return StoreOk;
        // Comes before the file is deleted: it takes away the link made by enabling and stops a
        // timer that would otherwise fire from memory. Its result is ignored; the deletion
        // decides. The caller has to reload afterwards.
        systemctl({QStringLiteral("disable"), QStringLiteral("--now"), name}, nullptr);
        if (!QFile::remove(file)) {
            if (message)
                *message = QStringLiteral("The unit \"%1\" cannot be deleted").arg(file);
            return StoreAccessDenied;
        }
        return StoreOk;
    }

    // Each call goes to the user's manager, never to the system one. A missing program is treated
    // like a failed call, with nothing after the colon in the message. Callers that pass no
    // message go on regardless of the result.
    qint32 systemctl(QStringList arguments, QString *message) const
    {
        arguments.prepend(QStringLiteral("--user"));
        QByteArray out;
        const QString program = QStandardPaths::findExecutable(m_config.systemctl);
        const int code = program.isEmpty() ? -1 : runHelper(program, arguments, &out);
        if (code == 0)
            return StoreOk;
        if (message)
            *message = QStringLiteral("systemctl %1 failed: %2").arg(arguments.join(u' '), QString::fromUtf8(out).trimmed());
        return StoreNotSupported;
    }

    BackendConfig m_config;
};

} // namespace

// "\Backup\My Docs" becomes "kelvane-task-Backup-My\x20Docs". A dash inside a name is escaped as
// \x2d, so "\A-B" and "\A\B" keep different stems and cannot overwrite each other's units.
QString systemdUnitStem(const QString &taskPath)
{
    // systemd-escape's rules for a path: "\" separators become "-", other characters outside
    // [A-Za-z0-9:_.] (and a leading ".") become \xNN of their UTF-8 bytes.
    const QStringList parts = taskPath.split(u'\\', Qt::SkipEmptyParts);
    QString stem = QStringLiteral("kelvane-task");
    for (const QString &part : parts) {
        stem += u'-';
        const QByteArray utf8 = part.toUtf8();
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            const char c = utf8[i];
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':'
                               || c == '_' || (c == '.' && i > 0);
            // The cast keeps a byte above 0x7F at two digits where char is signed: "ü" gives
            // \xc3\xbc.
            stem += plain ? QString(QChar(c)) : QString::asprintf("\\x%02x", quint8(c));
        }
    }
    return stem;
}

// For settings that expand specifiers but take neither quotes nor variables; command arguments
// need systemdQuote.
QString systemdSpecifierEscape(const QString &value)
{
    QString escaped = value;
    return escaped.replace(u'%', QStringLiteral("%%"));
}

QString systemdQuote(const QString &argument)
{
    QString escaped = argument;
    escaped.replace(u'%', QStringLiteral("%%")).replace(u'$', QStringLiteral("$$"));
    // An empty argument is not plain, so it is written as "" and keeps its place in the command
    // line. A semicolon is quoted because one standing alone separates two commands.
    const bool plain = !escaped.isEmpty()
                       && std::none_of(escaped.begin(), escaped.end(), [](QChar c) {
                              return c.isSpace() || c == u'"' || c == u'\'' || c == u'\\' || c == u';';
                          });
    if (plain)
        return escaped;
    // Backslashes are doubled first; the other way round, the backslash put before each quote
    // would be doubled too. The argument a "b" is written as "a \"b\"".
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

QString systemdServiceText(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                           const BackendConfig &config)
{
    QString text = header(taskPath);
    // Belongs to the [Unit] section that the header opened, so it has to be added before [Service]
    // begins.
    if (task.settings->disallowOnBatteries)
        text += QStringLiteral("ConditionACPower=true\n");
    text += QStringLiteral("\n[Service]\nType=oneshot\n");
    // The service has a single start path for all its triggers, so one enabled trigger that needs
    // the gate puts the check in front of every start.
    bool gated = false;
    for (const auto &t : task.triggers)
        gated = gated || (t->enabled && needsGate(*t, config.now(), CalendarForm::Systemd));
    if (gated)
        text += QStringLiteral("ExecCondition=%1\n").arg(execLine({config.gateProgram, QStringLiteral("-check"), taskFile}));
    // systemd has no condition on the network: the gate looks, and says why it holds a start back.
    if (task.settings->runOnlyIfNetwork)
        text += QStringLiteral("ExecCondition=%1\n")
                    .arg(execLine({config.gateProgram, QStringLiteral("-conditions"), taskFile}));
    // The name is resolved before the gate may be put in front; afterwards the first item would be
    // the gate, and the program would stay a bare name.
    QStringList command = resolvedCommand(task);
    if (!command.isEmpty()) {
        // Nor can systemd stop a service when the power changes: the gate runs the program and watches.
        if (task.settings->stopOnBatteries)
            command = QStringList{config.gateProgram, QStringLiteral("-stopbattery"), QStringLiteral("--")} + command;
        text += QStringLiteral("ExecStart=%1\n").arg(execLine(command));
    }
    // A oneshot service runs while it starts: its start timeout is the run-time limit.
    if (const quint32 limit = runTimeLimit(task, -1))
        text += QStringLiteral("TimeoutStartSec=%1\n").arg(limit);
    // A folder that is not absolute gets no setting, in step with checkUnitValues, which looks at
    // absolute folders only.
    const QString dir = actionWorkingDirectory(task);
    // "-": a folder that went missing does not stop the run. The value takes specifiers, no quotes,
    // and systemd wants it normalised.
    if (dir.startsWith(u'/'))
        text += QStringLiteral("WorkingDirectory=-%1\n").arg(systemdSpecifierEscape(QDir::cleanPath(dir)));
    return text;
}

// Gathers all enabled clock triggers into one timer, where the OnCalendar lines add up: it fires
// whenever one of them matches.
QString systemdTimerText(const QString &taskPath, const TaskDefinitionData &task)
{
    QString text = header(taskPath);
    text += QStringLiteral("\n[Timer]\n");
    // The delay applies to the whole timer, so the largest one counts: triggers with 60 and 300
    // seconds give 300 for both.
    quint32 randomDelay = 0;
    for (const auto &t : task.triggers) {
        if (!t->enabled)
            continue;
        for (const QString &calendar : onCalendarOf(*t))
            text += QStringLiteral("OnCalendar=%1\n").arg(calendar);
        randomDelay = qMax(randomDelay, DurationToSeconds(t->randomDelay));
    }
    // systemd may shift a timer by up to a minute by default to save wake-ups, which would blur
    // the start minute of a task.
    text += QStringLiteral("AccuracySec=1s\n");
    if (randomDelay > 0)
        text += QStringLiteral("RandomizedDelaySec=%1\n").arg(randomDelay);
    // systemd then remembers the last start on disk and makes up for one that fell into a time
    // when the timer was not active.
    if (task.settings->runIfMissed)
        text += QStringLiteral("Persistent=true\n");
    // The [Install] section is what "enable" acts on; the service has none and is started only by
    // its timers or by run.
    text += QStringLiteral("Unit=%1.service\n\n[Install]\nWantedBy=timers.target\n").arg(systemdUnitStem(taskPath));
    return text;
}

QString systemdLogonTimerName(const QString &taskPath)
{
    // Every task's own stem starts with "kelvane-task": no task's units can take this name.
    static const QString taskPrefix = QStringLiteral("kelvane-task");
    // Swaps the prefix and keeps the rest: "\Docs" has the stem "kelvane-task-Docs" and the logon
    // timer "kelvane-logon-Docs.timer".
    return QStringLiteral("kelvane-logon") + systemdUnitStem(taskPath).mid(taskPrefix.size()) + QStringLiteral(".timer");
}

// Writes one line for each enabled logon trigger. A delay of 0 is raised to 1 second, one of 90
// seconds gives "OnStartupSec=90".
QString systemdLogonTimerText(const QString &taskPath, const TaskDefinitionData &task)
{
    QString text = header(taskPath);
    text += QStringLiteral("\n[Timer]\n");
    // Relative to the start of the user's service manager, which starts with the first logon.
    for (const auto &t : task.triggers)
        if (t->enabled && t->type == TriggerLogon)
            text += QStringLiteral("OnStartupSec=%1\n").arg(qMax<quint32>(1, DurationToSeconds(t->delay)));
    // The Unit setting cannot be dropped here: a timer starts the service of its own name by
    // default, and this one is named differently from the task's service.
    text += QStringLiteral("AccuracySec=1s\nUnit=%1.service\n\n[Install]\nWantedBy=timers.target\n")
                .arg(systemdUnitStem(taskPath));
    return text;
}

std::unique_ptr<TaskBackend> makeSystemdBackend(const BackendConfig &config)
{
    return std::make_unique<SystemdBackend>(config);
}

} // namespace kv::sched
