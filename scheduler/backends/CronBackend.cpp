/*
 * Keeps a task's clock triggers as lines in the user's crontab and its logon trigger as a desktop
 * autostart entry. Installing settles the autostart entry first, then builds the task's lines and
 * has the table rewritten; uninstalling takes the same path with no lines. The table is read
 * through the crontab program, edited as text and handed back only if it changed. The functions
 * that build, replace and find lines share one format, a comment line naming the task and its
 * command directly below, so they must change together.
 */
#include "scheduler/backends/CronBackend.h"

#include "platform/DesktopEntry.h"
#include "platform/XdgDirs.h"
#include "scheduler/backends/CalendarText.h"
#include "scheduler/backends/SystemdBackend.h"
#include "scheduler/backends/TaskGate.h"
#include "scheduler/store/NextRun.h"
#include "scheduler/store/TaskTimes.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <utility>

namespace kv::sched {

namespace {

// Part of the stored format: entries are found by comparing the whole comment line, so with
// another prefix the lines already in a crontab would no longer be recognised or replaced.
const QString TaskComment = QStringLiteral("# kelvane-task ");
// The comment of the suite's autostart entries: only entries that carry it are replaced or deleted.
const QString AutostartComment = QStringLiteral("Kelvane scheduled task ");

QString taskComment(const QString &taskPath)
{
    // A path never holds a line break (the store refuses control characters).
    return TaskComment + taskPath;
}

// Holds nothing but its configuration. What is installed is read from the crontab and the
// autostart folder at each call, so changes made elsewhere in between are seen.
class CronBackend final : public TaskBackend {
public:
    explicit CronBackend(BackendConfig config) : m_config(std::move(config)) {}
    Kind kind() const override { return Kind::Cron; }
    QString name() const override { return QStringLiteral("cron"); }

    qint32 install(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                   QString *message) override
    {
        // A crontab line ends at a line break, and the autostart entry is read line by line too.
        for (const auto &[what, value] : {std::pair{QStringLiteral("task file"), taskFile},
                                          std::pair{QStringLiteral("gate program"), m_config.gateProgram}})
            if (const qint32 code = refuseLineBreak(what, value, QStringLiteral("a crontab line"), message))
                return code;
        // One entry holds one delay, so with several enabled logon triggers the last one in the
        // list is used.
        const TriggerData *logon = nullptr;
        for (const auto &t : task.triggers)
            if (t->enabled && t->type == TriggerLogon)
                logon = t.get();
        // A disabled task, or one that lost its logon trigger, has its earlier entry removed here,
        // so saving leaves no stale one behind. If this step fails, the crontab is not touched.
        qint32 code = logon && task.settings->enabled ? writeAutostart(taskPath, taskFile, *logon, message)
                                                      : removeAutostart(taskPath, message);
        if (code != StoreOk)
            return code;
        // A disabled task passes an empty list, which takes its lines out of the block.
        return update(taskPath, task.settings->enabled ? cronTaskLines(taskPath, taskFile, task, m_config) : QStringList(),
                      message);
    }

    qint32 uninstall(const QString &taskPath, QString *message) override
    {
        const qint32 code = removeAutostart(taskPath, message);
        return code != StoreOk ? code : update(taskPath, {}, message);
    }

    // cron cannot be asked to start an entry now, so the run is started from here, apart from
    // cron.
    qint32 run(const QString &, const QString &taskFile, const TaskDefinitionData &task, QString *message) override
    {
        return startDetachedRun(m_config, taskFile, task, message);
    }
    qint32 stop(const QString &, const QString &taskFile, QString *message) override
    {
        return stopRecordedRun(taskFile, message);
    }
    // cron offers no query for the state of a job; the answer comes from the state file that
    // belongs to the task file.
    RunStatus status(const QString &, const QString &taskFile, const TaskDefinitionData &task) override
    {
        return statusFromStateFile(taskFile, task, m_config.now());
    }

private:
    // An entry that cannot be read counts as foreign, so it is neither overwritten nor deleted.
    // Only the prefix of the comment is compared, not the task path after it.
    static bool isOurEntry(const QString &file)
    {
        sys::DesktopEntry entry;
        return sys::readDesktopEntry(file, entry) == 0 && entry.comment.startsWith(AutostartComment);
    }

    qint32 writeAutostart(const QString &taskPath, const QString &taskFile, const TriggerData &logon, QString *message)
    {
        const QString file = autostartEntryFile(m_config, taskPath);
        if (QFile::exists(file) && !isOurEntry(file)) {
            if (message)
                *message = QStringLiteral("The autostart entry \"%1\" was not written by Kelvane and stays as it is").arg(file);
            return StoreAlreadyExists;
        }
        sys::DesktopEntry entry;
        entry.name = TaskStore::nameOf(taskPath);
        entry.comment = AutostartComment + taskPath;
        entry.program = m_config.gateProgram;
        // The trigger's delay is handed to the gate in seconds: a minute and a half becomes
        // "-delay:90".
        entry.arguments = {QStringLiteral("-run"), QStringLiteral("-delay:%1").arg(DurationToSeconds(logon.delay)), taskFile};
        // The folder may not exist yet on a new account. The result is not checked, because a
        // folder that could not be made shows up as a write error just below.
        QDir().mkpath(QFileInfo(file).absolutePath());
        const int error = sys::writeDesktopEntry(file, entry);
        if (error == 0)
            return StoreOk;
        if (message)
            *message = QStringLiteral("The autostart entry \"%1\" cannot be written").arg(file);
        return StoreAccessDenied;
    }

    qint32 removeAutostart(const QString &taskPath, QString *message)
    {
        const QString file = autostartEntryFile(m_config, taskPath);
        // The order of the tests matters: the removal is tried only for an existing entry of ours.
        // A missing or foreign entry counts as success, since there is nothing to take away.
        if (!QFile::exists(file) || !isOurEntry(file) || QFile::remove(file))
            return StoreOk;
        if (message)
            *message = QStringLiteral("The autostart entry \"%1\" cannot be deleted").arg(file);
        return StoreAccessDenied;
    }

    // "-u" picks another user's table; with no user configured, crontab works on the table of the
    // calling user.
    QStringList userArguments() const
    {
        return m_config.crontabUser.isEmpty() ? QStringList() : QStringList{QStringLiteral("-u"), m_config.crontabUser};
    }

    qint32 update(const QString &taskPath, const QStringList &lines, QString *message)
    {
        const QString program = QStandardPaths::findExecutable(m_config.crontab);
        if (program.isEmpty()) {
            if (message)
                *message = QStringLiteral("crontab is not installed");
            return StoreNotSupported;
        }
        QByteArray current;
        // "crontab -l" fails for a user without crontab; that is an empty one.
        if (runHelper(program, userArguments() << QStringLiteral("-l"), &current) != 0)
            current.clear();
        const QString before = QString::fromUtf8(current);
        // Some crontab programs print "no crontab for ..." where the table would be. Taken as
        // content, that message would be written back as a line of the table.
        const QString after = replaceCronBlock(before.startsWith(QLatin1String("no crontab")) ? QString() : before,
                                               taskPath, lines);
        // An unchanged table is not written again. A table without a line break at its end counts
        // as changed, because replaceCronBlock adds one.
        if (after == before)
            return StoreOk;
        QByteArray out;
        // "-" makes crontab read the table from its input and replace the whole of it, so the text
        // must carry the user's own lines as well.
        if (runHelper(program, userArguments() << QStringLiteral("-"), &out, after.toUtf8()) != 0) {
            if (message)
                *message = QStringLiteral("crontab refused the new table: %1").arg(QString::fromUtf8(out).trimmed());
            return StoreAccessDenied;
        }
        return StoreOk;
    }

    BackendConfig m_config;
};

} // namespace

// The name is built from the systemd unit stem, which turns the task path into a single file name:
// "\Backup\Docs" gives "kelvane-task-Backup-Docs.desktop".
QString autostartEntryFile(const BackendConfig &config, const QString &taskPath)
{
    const QString dir = config.autostartDir.isEmpty() ? sys::xdgConfigHome() + QStringLiteral("/autostart")
                                                      : config.autostartDir;
    return dir + u'/' + systemdUnitStem(taskPath) + QStringLiteral(".desktop");
}

QString cronShellQuote(const QString &argument)
{
    QString quoted = argument;
    // Single quotes must be replaced before the percent signs, whose replacement brings quotes of
    // its own that must not be escaped again. "a%b" ends up as 'a'\%'b', which the shell joins
    // into one argument.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    // cron turns "\%" into "%" and passes every other backslash on, but a backslash escapes the
    // character after it: in "\\%" the "%" would end the command. Outside the quotes, right
    // after one, the "\%" always stands on its own.
    quoted.replace(u'%', QStringLiteral("'\\%'"));
    return u'\'' + quoted + u'\'';
}

QStringList cronTaskLines(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                          const BackendConfig &config)
{
    QStringList lines;
    // cron runs nothing it missed: for a task that asks for missed starts, the gate records every
    // start let through and looks for a missed one when cron starts and every quarter of an hour.
    const bool catchUp = task.settings->runIfMissed;
    bool clock = false;
    const QString gate = cronShellQuote(config.gateProgram) + QStringLiteral(" -run");
    const QString file = u' ' + cronShellQuote(taskFile);
    // The index counts disabled triggers too, so the number after "-trigger:" is the position in
    // the task's own list.
    for (qsizetype i = 0; i < task.triggers.size(); ++i) {
        const TriggerData &t = *task.triggers[i];
        if (!t.enabled)
            continue;
        clock = clock || hasClock(t);
        QString command = gate;
        // A trigger that cron can express exactly runs without a check, unless missed starts are
        // wanted: then its starts have to pass the gate to be recorded.
        if (needsGate(t, config.now(), CalendarForm::Cron) || (catchUp && hasClock(t)))
            command += QStringLiteral(" -check -trigger:%1").arg(i);
        command += file;
        // A monthly trigger can give two entries, one for numbered days and one for the last day.
        // Each gets its own comment line, because readers pair one comment with one command. A
        // logon trigger gives none.
        for (const QString &fields : cronFieldsOf(t)) {
            lines << taskComment(taskPath);
            lines << fields + u' ' + command;
        }
    }
    // Added once per task, however many triggers it has, and without a trigger number. A task
    // without an enabled clock trigger has no start to miss and gets no such lines.
    if (catchUp && clock)
        for (const char *when : {"@reboot", "*/15 * * * *"})
            lines << taskComment(taskPath) << QLatin1String(when) + u' ' + gate + QStringLiteral(" -check") + file;
    return lines;
}

// Splits the table into the lines before the block, the block and the lines after it, drops this
// task's pairs from the block and appends the new ones. Lines of other tasks stay in their order,
// while a task that is saved again moves to the end of the block.
QString replaceCronBlock(const QString &crontab, const QString &taskPath, const QStringList &lines)
{
    QStringList before, block, after;
    bool inBlock = false;
    bool seenBlock = false;
    QStringList all = crontab.split(u'\n');
    // Splitting a text that ends with a line break leaves an empty last item. Kept, it would add a
    // blank line to the table at each rewrite.
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString &line = all[i];
        // Only the first begin line opens the block; a later one is kept like any user line.
        if (!seenBlock && line == QLatin1String(CronBlockBegin)) {
            inBlock = seenBlock = true;
            continue;
        }
        if (inBlock && line == QLatin1String(CronBlockEnd)) {
            inBlock = false;
            continue;
        }
        if (!inBlock) {
            (seenBlock ? after : before) << line;
            continue;
        }
        // A task's comment line and the line after it belong together.
        if (line == taskComment(taskPath)) {
            // Steps over the command as well; the loop's own increment then moves on to the next
            // comment.
            ++i;
            continue;
        }
        block << line;
    }
    block += lines;
    QStringList result = before;
    // When the last task leaves, the marker lines go too, and the table holds only the user's
    // lines.
    if (!block.isEmpty()) {
        result << QLatin1String(CronBlockBegin);
        result += block;
        result << QLatin1String(CronBlockEnd);
    }
    result += after;
    // The text ends with a line break because cron needs one after its last line. A table with no
    // lines stays empty rather than becoming one blank line.
    return result.isEmpty() ? QString() : result.join(u'\n') + u'\n';
}

// Returns only the command lines, without their comments. A comment line that ends the text has no
// command after it and is passed over.
QStringList cronLinesOf(const QString &crontab, const QString &taskPath)
{
    QStringList lines;
    const QStringList all = crontab.split(u'\n');
    bool inBlock = false;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] == QLatin1String(CronBlockBegin))
            inBlock = true;
        else if (all[i] == QLatin1String(CronBlockEnd))
            inBlock = false;
        else if (inBlock && all[i] == taskComment(taskPath) && i + 1 < all.size())
            lines << all[++i];
    }
    return lines;
}

std::unique_ptr<TaskBackend> makeCronBackend(const BackendConfig &config)
{
    return std::make_unique<CronBackend>(config);
}

} // namespace kv::sched
