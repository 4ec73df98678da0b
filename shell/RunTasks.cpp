/*
 * Runs each added task as a child process and collects the exit codes, all from one worker thread.
 * The owner adds tasks and then releases the pause; run() waits for that, then repeats passes of
 * starting, signalling and reaping until the list is empty or a stop is set. The mutex guards the
 * list, the flags and the codes, while starts and waits for children happen outside it.
 */
#include "shell/RunTasks.h"

#include "foundation/system/WinExecute.h"
#include "shell/ExitCode.h"

#include <QMutexLocker>

#include <algorithm>
#include <csignal>
#include <utility>

namespace kv {

TRunTasks::TRunTasks(const QString &ACmdLine, QObject *AParent) : QThread(AParent), m_cmd(ACmdLine)
{
    start();
}

TRunTasks::~TRunTasks()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
        m_gate.wakeAll();
    }
    // run() uses the members, so they must outlive its last pass.
    wait();
}

void TRunTasks::AddTask(const QString &AName)
{
    QMutexLocker lock(&m_mutex);
    // A name is refused only while its entry waits or runs; once reaped, it can be added again.
    for (const Task &task : m_tasks) {
        if (task.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return;
    }
    m_tasks.push_back({AName, nullptr});
    m_pendingHandOver = true;
}

void TRunTasks::SetPaused(bool AValue)
{
    QMutexLocker lock(&m_mutex);
    if (isFinished() || m_stop || m_paused == AValue)
        return;
    m_paused = AValue;
    if (!AValue) {
        // Stays true once set. A release before any task was added leaves it false and the thread
        // at its gate; otherwise run() would find the list empty and end, and tasks added later
        // would never start.
        m_handedOver = m_handedOver || m_pendingHandOver;
        m_gate.wakeAll();
    }
}

bool TRunTasks::Paused() const
{
    QMutexLocker lock(&m_mutex);
    return m_paused;
}

// The codes stand in the order in which the tasks ended or were dropped, not in which they were
// added.
QList<int> TRunTasks::ExitCodes() const
{
    QMutexLocker lock(&m_mutex);
    return m_exitCodes;
}

void TRunTasks::Cancel(int ASignal)
{
    // Only the thread touches the children, so it sends the signal on its next pass.
    QMutexLocker lock(&m_mutex);
    // Not reset here, so tasks added after a cancel are dropped with ecAborted too.
    m_canceled = true;
    m_forwardSignals.push_back(ASignal);
}

void TRunTasks::forwardSignals()
{
    QMutexLocker lock(&m_mutex);
    const std::vector<int> pending = std::exchange(m_forwardSignals, {});
    for (int signal : pending) {
        for (const Task &task : m_tasks) {
            // 0 only stops the starts.
            if (signal != 0 && task.Process && !task.Process->finished())
                ::kill(task.Process->pid(), signal);
        }
    }
}

QString TRunTasks::childCommandLine(int APosition, const QString &AName) const
{
    return m_cmd + QStringLiteral(" -xinst:") + QString::number(APosition) + QLatin1Char(' ')
           + QuoteCommandArgument(AName);
}

void TRunTasks::startWaitingTasks()
{
    // The list lock is held only for the list itself, never across a start.
    for (int index = 0;; ++index) {
        QString cmdLine;
        {
            QMutexLocker lock(&m_mutex);
            while (index < int(m_tasks.size()) && m_tasks[index].Process)
                ++index;
            if (index >= int(m_tasks.size()))
                return;
            if (m_canceled) {
                // Dropped with the ended ones in the next pass.
                m_exitCodes << ecAborted;
                m_tasks[index].Name.clear();
                continue;
            }
            cmdLine = childCommandLine(index + 1, m_tasks[index].Name);
        }
        TProcessHandle process;
        try {
            process = StartProcess(cmdLine, QString());
        } catch (const EProcessError &error) {
            emit StartFailed(QStringLiteral("Error on starting Kelvane: %1").arg(error.message()));
        }
        // An append during the start may have moved the vector's elements, so the entry is reached
        // by index again; the index still fits because only this thread erases entries.
        QMutexLocker lock(&m_mutex);
        if (process) {
            m_tasks[index].Process = std::move(process);
            // A directly connected slot may call AddTask(), which takes the same non-recursive
            // mutex.
            lock.unlock();
            emit TaskStarted(cmdLine);
        } else {
            // Dropped with the ended ones in this pass.
            m_exitCodes << ecAborted;
            m_tasks[index].Name.clear();
        }
    }
}

void TRunTasks::reapEndedTasks()
{
    // Only this thread starts or ends children, so the processes stay valid while the list lock
    // is released for the waits; the owner may append meanwhile.
    std::vector<sys::ChildProcess *> running;
    {
        QMutexLocker lock(&m_mutex);
        for (const Task &task : m_tasks) {
            if (task.Process)
                running.push_back(task.Process.get());
        }
    }
    std::vector<sys::ChildProcess *> ended;
    for (sys::ChildProcess *process : running) {
        // Repeated before each wait: with ten running children a round can take a second, and a
        // cancel should not wait that long.
        forwardSignals();
        if (process->waitForFinished(100))
            ended.push_back(process);
    }
    QMutexLocker lock(&m_mutex);
    for (Task &task : m_tasks) {
        if (!task.Process || std::find(ended.begin(), ended.end(), task.Process.get()) == ended.end())
            continue;
        const int code = task.Process->crashed() ? int(ecAborted) : task.Process->exitCode();
        m_exitCodes << (code >= ecSuccess && code <= ecInvalidTask ? code : int(ecAborted));
        task.Process.reset();
        task.Name.clear();
    }
    // A task appended during the waits has a name but no process, so it stays and is started in
    // the next pass.
    std::erase_if(m_tasks, [](const Task &task) { return !task.Process && task.Name.isEmpty(); });
}

void TRunTasks::run()
{
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            while (!m_stop && (m_paused || !m_handedOver))
                m_gate.wait(&m_mutex);
            if (m_stop)
                return;
        }
        startWaitingTasks();
        forwardSignals();
        reapEndedTasks();
        QThread::msleep(100);
        QMutexLocker lock(&m_mutex);
        if (m_tasks.empty() || m_stop)
            return;
    }
}

} // namespace kv

#include "moc_RunTasks.cpp"
