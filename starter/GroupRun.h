#pragma once
// Running a backup group: the main program's command line for the group, its start under the
// group's account, the waiting, and the exit codes turned into messages. The starter never runs
// a backup itself. In an interactive run errors are shown in boxes; otherwise they go to the
// run's log lines and are counted.
//
// Result codes of the waiting routines: -1 still running (polling only), 0 ended with exit code
// 0, 1..255 ended with that exit code, 7 not started, 8 exit code not readable.
#include "foundation/system/WinExecute.h"
#include "starter/TaskGroup.h"

#include <QString>
#include <QStringList>

namespace kv::starter {

enum : int {
    rcStillRunning = -1,
    rcNotStarted = 7,
    rcNoExitCode = 8,
};

// Starts a command line under an account; StartProcessWithLogon in the starter's current
// folder unless a test replaces it. Raises EProcessError when nothing was started.
class TLogonLauncher
{
public:
    virtual ~TLogonLauncher() = default;
    [[nodiscard]] virtual TProcessHandle Start(const QString &User, const QString &Domain, const QString &Password,
                                               const QString &CmdLine);
    // Starts a program with windows (the main program's editor, a file manager) under the
    // account on the caller's X11 display. Raises EProcessError with WindowedStartRefusal on
    // Wayland or without a display.
    [[nodiscard]] virtual TProcessHandle StartWindowed(const QString &User, const QString &Domain,
                                                       const QString &Password, const QString &CmdLine);
    // Whether Start uses the password (LogonNeedsPassword): a prompt is needed only then.
    [[nodiscard]] virtual bool NeedsPassword(const QString &User, const QString &Domain, const QString &CmdLine);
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
    // Pause between parallel starts (ms).
    int StartPause = 500;
    QStringList LogList;
    int ErrCount = 0;

    // The main program's command line for AGroup without task files.
    [[nodiscard]] QString MakeCommandLine(const TTaskProperties &AGroup) const;
    bool StartWithLogon(const QString &User, const QString &Pwd, const QString &CmdLine, QString &ErrMsg,
                        TProcessHandle &Handle);
    // Waits up to 100 ms; a result code (never 7). The handle is closed once the program ended.
    int PollProcess(TProcessHandle &Handle, QString &ErrMsg);
    // Starts and waits until the program ends; a result code (never -1).
    int RunWithLogon(const QString &User, const QString &Pwd, const QString &CmdLine, QString &ErrMsg);
    // Runs AGroup. False only when the user cancelled the password prompt.
    bool RunGroup(const TTaskProperties &AGroup, bool AInteractive);

private:
    void report(const QString &AText, bool AInteractive);
    bool reportable(int ACode, const TTaskProperties &AGroup, bool AInteractive) const;
    bool password(const TTaskProperties &AGroup, const QString &ABase, bool AInteractive, QString &APwd,
                  bool &ACancelled);
    bool taskMissing(const TTaskProperties &AGroup, int AIndex, bool AInteractive);
    void runParallel(const TTaskProperties &AGroup, const QString &APwd, const QString &ABase, bool AInteractive);
    void runSequential(const TTaskProperties &AGroup, const QString &APwd, QString ABase, bool AInteractive);

    QString m_kvPath;
    QString m_iniPath;
    TLogonLauncher &m_launcher;
};

// Why a program with windows cannot be shown under another account here, else empty. Only an
// X11 display can admit another account (xhost +SI:localuser:NAME, the user's own choice);
// Wayland gives no other account a window.
[[nodiscard]] QString WindowedStartRefusal();

// Splits "domain\name" at the first backslash; a name without one has no domain.
void SplitAccount(const QString &AUser, QString &ADomain, QString &AName);

// Waits AMs while the event loop keeps running.
void PumpEvents(int AMs);

} // namespace kv::starter
