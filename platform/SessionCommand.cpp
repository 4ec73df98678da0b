#include "platform/SessionCommand.h"

#include "platform/ChildProcess.h"

#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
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

    ~ProcessRunner() override
    {
        // The program ends: a helper still running ends with it ("tail --pid"), not waited for.
        for (auto &helper : m_helpers)
            (void)helper.second.release();
    }

    qint64 startDetached(const QString &program, const QStringList &arguments) override
    {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return 0;
        // Spawned, not forked twice: a fork copied the whole program's page tables at every
        // run. The helper (systemd-inhibit) gets a process group of its own, out of reach of the
        // terminal's Ctrl+C, and its output goes into a pipe instead of the run's console output
        // (e.g. "Failed to connect to bus").
        auto helper = std::make_unique<ChildProcess>();
        ChildStartInfo info;
        info.arguments = QStringList{path} + arguments;
        info.output = ChildOutput::CaptureWithError;
        info.ownGroup = true;
        if (helper->start(info) != 0)
            return 0;
        const qint64 pid = helper->pid();
        const std::lock_guard lock(m_mutex);
        m_helpers[pid] = std::move(helper);
        return pid;
    }

    bool stopDetached(qint64 pid) override
    {
        std::unique_ptr<ChildProcess> helper;
        {
            const std::lock_guard lock(m_mutex);
            const auto it = m_helpers.find(pid);
            if (it == m_helpers.end())
                return SessionCommandRunner::stopDetached(pid);
            helper = std::move(it->second);
            m_helpers.erase(it);
        }
        if (helper->poll())
            return false; // gone already
        const bool stopped = ::kill(pid_t(pid), SIGTERM) == 0;
        // Collected here; one that does not end in time is left to the reaper.
        (void)helper->waitForFinished(StopWaitMs);
        return stopped;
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

private:
    static constexpr int StopWaitMs = 2000;
    std::mutex m_mutex;
    std::map<qint64, std::unique_ptr<ChildProcess>> m_helpers; // guarded by m_mutex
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
