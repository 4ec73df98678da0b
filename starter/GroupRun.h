#pragma once
// Running a backup group: the main program's command line for the group, its start under the
// group's account, the waiting, and the exit codes turned into messages. The starter never runs
// a backup itself. In an interactive run errors are shown in boxes; otherwise they go to the
// run's log lines and are counted.
//
// Result codes of the waiting routines: -1 still running (polling only), 0 ended with exit code
// 0, 1..255 ended with that exit code, 7 not started, 8 exit code not readable.
//
// Linux mapping: the main program gets its arguments as a list, never as a command line that is
// split again, so a task file name with quotes, blanks or a leading "-" reaches it as one file
// name. The command line of the design (MakeCommandLine) is kept as the text of that list. A
// sequential group runs its ticked tasks one after the other in a main program each, so that a
// failure names its task as in parallel mode; the first start the account refuses ends the group.
// The main programs of a group end with the starter, also when it is killed.
#include "foundation/system/WinExecute.h"
#include "starter/TaskGroup.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kv::starter {

enum : int {
    rcStillRunning = -1,
    rcNotStarted = 7,
    rcNoExitCode = 8,
};

// Starts a program (Arguments, the program first) under an account in the starter's current
// folder (StartProcessWithLogon's Linux layer) unless a test replaces it. Raises EProcessError
// with the system message and its code when nothing was started.
class TLogonLauncher
{
public:
    virtual ~TLogonLauncher() = default;
    // Without a display; the program ends with the starter.
    [[nodiscard]] virtual TProcessHandle Start(const QString &User, const QString &Domain, const QString &Password,
                                               const QStringList &Arguments);
    // Starts a program with windows (the main program's editor, a file manager) under the
    // account on the caller's X11 display; it outlives the starter. Raises EProcessError with
    // WindowedStartRefusal on Wayland or without a display.
    [[nodiscard]] virtual TProcessHandle StartWindowed(const QString &User, const QString &Domain,
                                                       const QString &Password, const QStringList &Arguments);
    // The main program of a run from the window: on the caller's display, so that it shows the
    // status window its group asks for, and ending with the starter. Without an X11 display that
    // admits the account (WindowedStartRefusal) it starts as Start does.
    [[nodiscard]] virtual TProcessHandle StartWithStatus(const QString &User, const QString &Domain,
                                                         const QString &Password, const QStringList &Arguments);
    // Whether starting Program uses the password: a prompt is needed only then.
    [[nodiscard]] virtual bool NeedsPassword(const QString &User, const QString &Domain, const QString &Program);
};

class TGroupRun
{
public:
    TGroupRun(const QString &AKvPath, const QString &AIniPath, TLogonLauncher &ALauncher);

    QString Title = QStringLiteral("KvStarter");  // title of the password prompt
    // Whether anyone can answer a password prompt. Without, a group that needs one fails
    // (counted) instead of waiting.
    bool CanAsk = true;
    // Programs with windows: the launcher's StartWindowed instead of Start.
    bool Windowed = false;
    // The main programs through the launcher's StartWithStatus (a run from the window).
    bool ShowStatus = false;
    // Pause between parallel starts (ms).
    int StartPause = 500;
    // A stop request came (a signal to the unattended run): no further task starts, and the main
    // programs still running are asked to end (SIGTERM) and waited for. None: never.
    std::function<bool()> Stopped;
    QStringList LogList;
    int ErrCount = 0;
    // The errors an interactive run showed in boxes (ErrCount counts the logged ones).
    int ShownErrors = 0;
    // Called before every start, when LogList holds what led up to it.
    std::function<void()> BeforeStart;

    // The main program and its options for AGroup, without task files.
    [[nodiscard]] QStringList MakeArguments(const TTaskProperties &AGroup) const;
    // The same as the command line of the design (CommandLineText).
    [[nodiscard]] QString MakeCommandLine(const TTaskProperties &AGroup) const;
    bool StartWithLogon(const QString &User, const QString &Pwd, const QStringList &Arguments, QString &ErrMsg,
                        TProcessHandle &Handle);
    // Waits up to 100 ms; a result code (never 7). The handle is closed once the program ended.
    int PollProcess(TProcessHandle &Handle, QString &ErrMsg);
    // Starts and waits until the program ends; a result code (never -1).
    int RunWithLogon(const QString &User, const QString &Pwd, const QStringList &Arguments, QString &ErrMsg);
    // Runs AGroup. False only when the user cancelled the password prompt.
    bool RunGroup(const TTaskProperties &AGroup, bool AInteractive);

private:
    void report(const QString &AText, bool AInteractive);
    bool reportable(int ACode, const TTaskProperties &AGroup, bool AInteractive) const;
    bool password(const TTaskProperties &AGroup, bool AInteractive, QString &APwd, bool &ACancelled);
    bool taskMissing(const TTaskProperties &AGroup, int AIndex, bool AInteractive);
    void runParallel(const TTaskProperties &AGroup, const QString &APwd, const QStringList &ABase, bool AInteractive);
    void runSequential(const TTaskProperties &AGroup, const QString &APwd, const QStringList &ABase,
                       bool AInteractive);
    [[nodiscard]] bool stopRequested() const;
    void endProgram(sys::ChildProcess &AProgram) const;

    QString m_kvPath;
    QString m_iniPath;
    TLogonLauncher &m_launcher;
};

// Why a program with windows cannot be shown under another account here, else empty. Only an
// X11 display can admit another account (xhost +SI:localuser:NAME, the user's own choice);
// Wayland gives no other account a window.
[[nodiscard]] QString WindowedStartRefusal();

// A task file as the main program's argument, looked up as the main program looks a name up: a
// file in the current folder as a full path (a name relative to it could begin with "-"), with
// "/" doubled in front of a file directly below "/", which the main program would otherwise read
// as an option ("/force.buj"); any other relative name unchanged, for the main program to find in
// its task folder ("./" in front of one that begins with "-").
[[nodiscard]] QString TaskArgument(const QString &AFile);

// Arguments as the command line of the design: each one in double quotes when it holds a blank
// (QuoteIfContains). For the eye only: it is never split again.
[[nodiscard]] QString CommandLineText(const QStringList &AArguments);

// Splits "domain\name" at the first backslash; a name without one has no domain.
void SplitAccount(const QString &AUser, QString &ADomain, QString &AName);

// Waits AMs while the event loop keeps running.
void PumpEvents(int AMs);

} // namespace kv::starter
