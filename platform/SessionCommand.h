#pragma once
// Session commands (systemctl, loginctl, systemd-inhibit) go through one replaceable runner so
// that the shutdown, suspend, lock and keep-awake routines can be tested without ending a session.
#include <QString>
#include <QStringList>

namespace kv::sys {

class SessionCommandRunner {
public:
    virtual ~SessionCommandRunner() = default;
    // Runs the program (looked up on PATH) with its arguments and waits for it. Returns its exit
    // code, or -1 when it could not be started or did not end normally.
    virtual int run(const QString &program, const QStringList &arguments) = 0;
    // Starts the program without waiting (an inhibitor held for a while). Returns its process id,
    // or 0 when it could not be started.
    virtual qint64 startDetached(const QString &program, const QStringList &arguments) = 0;
    // Ends a program that startDetached started (SIGTERM). False when it is gone already.
    virtual bool stopDetached(qint64 pid);
    // Whether the session manager (logind, on the system bus) is there to take an inhibitor
    // lock; where it is not, systemd-inhibit could only fail, and is not started.
    [[nodiscard]] virtual bool sessionManagerRunning() const { return true; }
};

// The runner in use: the real one unless a test installed its own.
SessionCommandRunner &sessionCommandRunner();
// Installs a runner (not owned); nullptr restores the real one.
void setSessionCommandRunner(SessionCommandRunner *runner);

} // namespace kv::sys
