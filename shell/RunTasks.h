#pragma once
// Parallel task runs: one child process of the program per backup task, watched by a thread that
// ends when all of them have ended.
//
// A child command line is the owner's common part (the program and its options), then
// " -xinst:<n>" with the task's position in the list counted from 1 when it is started, then the
// task file (quoted when it holds a blank). Command lines are split by the Windows quoting rules
// and started without a shell.
//
// The owner creates the thread, pauses it, adds the tasks, resumes it and waits until finished()
// is true. The thread takes nothing before the first resume that follows an added task, so it
// never ends on the empty list it starts with.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <memory>
#include <vector>

namespace kv {

namespace sys {
class ChildProcess;
}

class TRunTasks : public QThread
{
    Q_OBJECT
public:
    // Starts the thread at once; it waits for the owner's first hand-over.
    explicit TRunTasks(const QString &ACmdLine, QObject *AParent = nullptr);
    // Stops taking new tasks and waits for the thread; running children keep running.
    ~TRunTasks() override;

    // Appends a task file unless the list holds it already (compared without regard to case).
    void AddTask(const QString &AName);
    // Closes (true) or opens (false) the gate before each pass. Running children are not
    // touched; only new starts wait. Ignored once the thread has finished.
    void SetPaused(bool AValue);
    bool Paused() const;
    // The run was asked to end: tasks not started yet are dropped (counted as 5) and ASignal goes
    // to every running child, which then ends its run cleanly.
    void Cancel(int ASignal);
    // All children have ended and the thread is done.
    bool Terminated() const { return isFinished(); }

    // The exit codes of the ended children in the order they ended (a child that could not be
    // started counts as 5), so the owner can report a failed child instead of success.
    QList<int> ExitCodes() const;

signals:
    // A child could not be started: "Error on starting Kelvane: %s". Emitted from the thread;
    // connect it queued so that the box is shown by the GUI thread.
    void StartFailed(const QString &AText);
    // A child was started with this command line.
    void TaskStarted(const QString &ACmdLine);

protected:
    void run() override;

private:
    struct Task {
        QString Name;
        std::unique_ptr<sys::ChildProcess> Process;
    };

    QString childCommandLine(int APosition, const QString &AName) const;
    void startWaitingTasks();
    void forwardSignals();
    void reapEndedTasks();

    const QString m_cmd;
    mutable QMutex m_mutex;
    QWaitCondition m_gate;
    std::vector<Task> m_tasks; // guarded by m_mutex
    QList<int> m_exitCodes;    // guarded by m_mutex
    bool m_paused = false;
    bool m_handedOver = false; // a task was added and the gate opened afterwards
    bool m_pendingHandOver = false;
    bool m_stop = false;
    bool m_canceled = false;   // no more starts
    std::vector<int> m_forwardSignals; // guarded by m_mutex; sent by the thread
};

} // namespace kv
