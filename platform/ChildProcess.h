#pragma once
// A started program and its waiting, the stand-in for a Windows process handle.
//
// Programs are started with posix_spawn from an argument vector, never through a shell, so a
// file name that holds quotes, ";" or "$(...)" reaches the program as one literal argument.
// While the owner waits, the captured output is drained, so a program that writes more than a
// pipe holds never blocks. A child that is given up while it still runs (a time-out, a cancel, a
// handle closed early) keeps running, as a Windows process does; a small reaper thread then
// drains its output and collects its exit status so that it never stays a zombie.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace kv::sys {

enum class ChildOutput {
    Inherit,         // standard output and error are the parent's
    Capture,         // standard output into a pipe, standard error the parent's
    CaptureWithError // both into the same pipe
};

struct ChildStartInfo {
    // arguments[0] is the program: a path with "/" is taken as it is, a bare name is looked up
    // on PATH.
    QStringList arguments;
    QString workDir;                        // empty: the parent's current folder
    ChildOutput output = ChildOutput::Inherit;
    // Non-empty: a pseudo-terminal device that becomes the program's controlling terminal and
    // its standard input, output and error (the program leads a new session). The owner reads
    // the terminal's master side through setOutputDescriptor.
    QString terminal;
    // The program (with whatever it starts) gets a process group of its own, so that
    // terminateGroup() and killRunningGroups() reach all of it.
    bool ownGroup = false;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // A child that has not ended is handed to the reaper (it keeps running).
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts the program. Returns 0, or the Windows error of the failure: 2 program not found,
    // 5 not executable, 267 missing working folder, 87 no arguments.
    [[nodiscard]] int start(const ChildStartInfo &info);

    // Waits at most timeoutMs (negative: without end) for the program to end, reading its
    // output meanwhile. True once it has ended.
    bool waitForFinished(int timeoutMs);
    // Reads whatever output is waiting, without blocking, and looks whether the program ended.
    bool poll() { return waitForFinished(0); }

    // True when the last start failed because the output pipe could not be created.
    [[nodiscard]] bool pipeFailed() const { return m_pipeFailed; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] bool isRunning() const { return m_pid > 0 && !m_finished; }
    [[nodiscard]] bool finished() const { return m_finished; }
    // The exit status once finished: the exit code, or 128 + the signal number for a program
    // killed by a signal (crashed() is then true).
    [[nodiscard]] int exitCode() const { return m_exitCode; }
    [[nodiscard]] bool crashed() const { return m_signal != 0; }
    [[nodiscard]] int exitSignal() const { return m_signal; }

    // The captured bytes so far, unchanged (zero bytes included).
    [[nodiscard]] const QByteArray &output() const { return m_output; }
    QByteArray takeOutput();

    // Writes to the terminal (master side) the program reads from. False when it fails.
    bool writeInput(const QByteArray &data);
    // Ends the program at once (SIGKILL) and collects its status.
    void kill();
    // Ends a program started with ownGroup: SIGTERM to its group, SIGKILL to what is left of the
    // group once the program has ended or graceMs have passed; collects its status.
    void terminateGroup(int graceMs);

    // The descriptor the output comes from (the read end of the pipe or a terminal's master);
    // owned from then on. Used when the caller prepared a pseudo-terminal.
    void setOutputDescriptor(int fd);

private:
    void closeOutput();
    void readAvailable();
    bool reap(bool block);

    pid_t m_pid = -1;
    pid_t m_group = 0;   // the program's own process group, 0: none
    int m_outFd = -1;
    int m_pidFd = -1;
    bool m_finished = false;
    bool m_pipeFailed = false;
    int m_exitCode = 0;
    int m_signal = 0;
    QByteArray m_output;
};

// Sends SIGKILL to the groups of every running program started with ownGroup. Safe in a signal
// handler: for a program that is about to end by a signal and must not leave them running.
void killRunningGroups();

// A new pseudo-terminal: the master descriptor (close-on-exec, non-blocking) and the path of
// its slave device. False when none can be opened.
bool openPseudoTerminal(int *masterFd, QString *slavePath);

// The full path of program: itself when it holds "/", else the first executable of that name
// on PATH; empty when there is none.
QString findProgram(const QString &program);

// Whether a process of that id exists (also one of another user); false for ids below 1.
bool processExists(qint64 pid);
// Asks the process to end (SIGTERM); false when there is no such process or it may not be asked.
bool terminateProcess(qint64 pid);

} // namespace kv::sys
