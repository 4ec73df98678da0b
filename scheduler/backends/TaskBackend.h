#pragma once
// What makes stored tasks fire. Three backends stand behind one interface: systemd user timers
// where a user manager answers, a marked block in the user's crontab where a cron daemon runs,
// and "store only" (CI, containers), where tasks are kept and run on request but nothing starts
// them by itself. The store stays the truth; a backend mirrors each task into its own form after
// every change and never touches units or crontab lines the suite did not write.
#include "scheduler/store/TaskStore.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace kv::sched {

// Where the backends find their programs and folders. Tests point these at scratch places.
struct BackendConfig {
    QString gateProgram;   // the gate helper (kvschedgate), beside the program by default
    QString systemctl = QStringLiteral("systemctl");
    QString crontab = QStringLiteral("crontab");
    QString crontabUser;   // empty: the current user's crontab; else "crontab -u" (root only)
    QString unitDir;       // the user's systemd unit folder; ~/.config/systemd/user by default
    QString autostartDir;  // the desktop's autostart folder for logon triggers with cron; ~/.config/autostart
    // The clock the units and lines are written at (a start in the future needs the gate).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

// The platform's task states.
enum class RunState { Unknown, Disabled, Queued, Ready, Running };

struct RunStatus {
    RunState state = RunState::Unknown;
    QDateTime lastRun;
    qint32 lastResult = TaskHasNotRun;
    QDateTime nextRun;
    qint32 missedRuns = 0;
};

// Codes of the refusals (what no backend can do on this system).
enum RefusalCode : qint32 {
    RefusedOtherUser = qint32(0x80070032),     // run as another user with password
    RefusedHighestLevel = qint32(0x80070522),  // a required privilege is not held
    RefusedTriggerKind = qint32(0x80041314),   // a trigger kind this system cannot fire
};

class TaskBackend {
public:
    enum class Kind { Systemd, Cron, StoreOnly };
    virtual ~TaskBackend() = default;

    [[nodiscard]] virtual Kind kind() const = 0;
    // "systemd --user", "cron" or "store only".
    [[nodiscard]] virtual QString name() const = 0;
    [[nodiscard]] virtual bool firesByItself() const { return true; }

    // Mirrors the stored task (enabled or not) into the backend. taskFile is its store file.
    [[nodiscard]] virtual qint32 install(const QString &taskPath, const QString &taskFile,
                                         const TaskDefinitionData &task, QString *message) = 0;
    // Removes the backend's form of the task; no error when there is none.
    [[nodiscard]] virtual qint32 uninstall(const QString &taskPath, QString *message) = 0;
    // Starts the task's program now; stops its running instances.
    [[nodiscard]] virtual qint32 run(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                                     QString *message) = 0;
    [[nodiscard]] virtual qint32 stop(const QString &taskPath, const QString &taskFile, QString *message) = 0;
    // State, last and next run of an installed task.
    [[nodiscard]] virtual RunStatus status(const QString &taskPath, const QString &taskFile,
                                           const TaskDefinitionData &task) = 0;

protected:
    // Runs a helper program; its exit code, -1 when it did not start or end in time. Output and
    // error text (merged) go to output.
    static int runHelper(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                         const QByteArray &input = QByteArray());
};

// Refuses what no backend can carry out: a task run as another user with a password, with
// highest privileges, only when the computer is idle, or with event, idle, boot, registration,
// session-state or custom triggers.
// StoreOk, or the refusal's code with its message.
[[nodiscard]] qint32 checkSupported(const TaskDefinitionData &task, QString *message);

// StoreOk when value holds no line break or other control character; else StoreInvalidName with
// the message that the what (e.g. "working folder") cannot be written into where, naming it.
[[nodiscard]] qint32 refuseLineBreak(const QString &what, const QString &value, const QString &where, QString *message);

// State, last run and result of a task from its state file, as the gate records them; next run
// from the calculator.
[[nodiscard]] RunStatus statusFromStateFile(const QString &taskFile, const TaskDefinitionData &task, const QDateTime &now);
// Starts the gate in run mode for the task file, detached; falls back to the program itself.
[[nodiscard]] qint32 startDetachedRun(const BackendConfig &config, const QString &taskFile,
                                      const TaskDefinitionData &task, QString *message);
// Stops the run recorded in the state file.
[[nodiscard]] qint32 stopRecordedRun(const QString &taskFile, QString *message);

std::unique_ptr<TaskBackend> makeSystemdBackend(const BackendConfig &config);
std::unique_ptr<TaskBackend> makeCronBackend(const BackendConfig &config);
std::unique_ptr<TaskBackend> makeStoreOnlyBackend(const BackendConfig &config);

// The backend for this session: systemd when "systemctl --user" answers, else cron when a cron
// daemon runs and crontab is there, else store only.
std::unique_ptr<TaskBackend> chooseBackend(const BackendConfig &config);

} // namespace kv::sched
