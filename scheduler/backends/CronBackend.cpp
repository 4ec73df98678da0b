#include "scheduler/backends/CronBackend.h"

#include "scheduler/backends/CalendarText.h"
#include "scheduler/backends/TaskGate.h"

#include <QStandardPaths>

namespace kv::sched {

namespace {

const QString TaskComment = QStringLiteral("# kelvane-task ");

QString taskComment(const QString &taskPath)
{
    // A path never holds a line break (the store refuses control characters).
    return TaskComment + taskPath;
}

class CronBackend final : public TaskBackend {
public:
    explicit CronBackend(BackendConfig config) : m_config(std::move(config)) {}
    Kind kind() const override { return Kind::Cron; }
    QString name() const override { return QStringLiteral("cron"); }

    qint32 install(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                   QString *message) override
    {
        for (const auto &t : task.triggers)
            if (t->enabled && t->type == TriggerLogon) {
                if (message)
                    *message = QStringLiteral("Logon triggers cannot fire through cron on this system");
                return RefusedTriggerKind;
            }
        return update(taskPath, task.settings->enabled ? cronTaskLines(taskPath, taskFile, task, m_config) : QStringList(),
                      message);
    }

    qint32 uninstall(const QString &taskPath, QString *message) override { return update(taskPath, {}, message); }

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
        return statusFromStateFile(taskFile, task, m_config.now());
    }

private:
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
        const QString after = replaceCronBlock(before.startsWith(QLatin1String("no crontab")) ? QString() : before,
                                               taskPath, lines);
        if (after == before)
            return StoreOk;
        QByteArray out;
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

QString cronShellQuote(const QString &argument)
{
    QString quoted = argument;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    quoted.replace(u'%', QStringLiteral("\\%"));
    return u'\'' + quoted + u'\'';
}

QStringList cronTaskLines(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                          const BackendConfig &config)
{
    QStringList lines;
    for (qsizetype i = 0; i < task.triggers.size(); ++i) {
        const TriggerData &t = *task.triggers[i];
        if (!t.enabled)
            continue;
        QString command = cronShellQuote(config.gateProgram) + QStringLiteral(" -run");
        if (needsGate(t, config.now(), CalendarForm::Cron))
            command += QStringLiteral(" -check -trigger:%1").arg(i);
        command += u' ' + cronShellQuote(taskFile);
        for (const QString &fields : cronFieldsOf(t)) {
            lines << taskComment(taskPath);
            lines << fields + u' ' + command;
        }
    }
    return lines;
}

QString replaceCronBlock(const QString &crontab, const QString &taskPath, const QStringList &lines)
{
    QStringList before, block, after;
    bool inBlock = false;
    bool seenBlock = false;
    QStringList all = crontab.split(u'\n');
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString &line = all[i];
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
            ++i;
            continue;
        }
        block << line;
    }
    block += lines;
    QStringList result = before;
    if (!block.isEmpty()) {
        result << QLatin1String(CronBlockBegin);
        result += block;
        result << QLatin1String(CronBlockEnd);
    }
    result += after;
    return result.isEmpty() ? QString() : result.join(u'\n') + u'\n';
}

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
