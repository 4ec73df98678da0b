#include "platform/SessionCommand.h"

#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace kv::sys {
namespace {

class ProcessRunner final : public SessionCommandRunner {
public:
    int run(const QString &program, const QStringList &arguments) override
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return -1;
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(path, arguments);
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }

    qint64 startDetached(const QString &program, const QStringList &arguments) override
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return 0;
        // A helper that lives beside the run (systemd-inhibit) must not write into the run's
        // console output, e.g. "Failed to connect to bus" where no session bus exists.
        QProcess process;
        process.setProgram(path);
        process.setArguments(arguments);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        if (!process.startDetached(&pid))
            return 0;
        return pid;
    }

    bool sessionManagerRunning() const override
    {
        // logind keeps its seats in /run/systemd/seats; it is reached through the system bus,
        // whose socket is named by DBUS_SYSTEM_BUS_ADDRESS or lies in its usual place.
        static const bool running = [] {
            if (::access("/run/systemd/seats", F_OK) != 0)
                return false;
            QByteArray bus = "/run/dbus/system_bus_socket";
            const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
            if (address.startsWith("unix:path="))
                bus = address.mid(10).split(',').first();
            else if (!address.isEmpty())
                return true;  // another transport: let systemd-inhibit find out
            return ::access(bus.constData(), F_OK) == 0;
        }();
        return running;
    }
};

std::atomic<SessionCommandRunner *> installedRunner{nullptr};

} // namespace

bool SessionCommandRunner::stopDetached(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0;
}

SessionCommandRunner &sessionCommandRunner()
{
    static ProcessRunner real;
    SessionCommandRunner *runner = installedRunner.load();
    return runner ? *runner : real;
}

void setSessionCommandRunner(SessionCommandRunner *runner)
{
    installedRunner.store(runner);
}

} // namespace kv::sys
