#pragma once
// The start of Kelvex up to its event loop: the start classes of the command line, the restart
// with administrator rights, one interactive instance per user with the hand-over of a task from a
// second start to the first, the folders and the program ini file, the start dispatch, and at the
// end the session action that the run asked for.
//
// Linux meaning of the single instance: the lock file and the local socket "Kelvane-<uid>" of
// platform/InstanceManager.h take the place of the mutex, the hidden manager window, WM_COPYDATA
// and message 3011. The hand-over carries the whole file name (no 255-character block).
#include "shell/BackupRunEntries.h"
#include "shell/RunEntries.h"
#include "shell/StartDispatch.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace kv {

namespace sys {
class TInstanceManager;
}

class TMainWindowService;
struct TAutoBackupParts;

// The outcome of the single-instance decision.
struct TInstanceStart {
    quint8 StartFlags = 0;
    bool EndNow = false; // the start is over (handed over, shown, cancelled, restarted elevated)
    int ExitCode = ecSuccess; // with EndNow
    QString Error;            // why the start ends at once (a second start's task is none)
    // The first instance's manager, listening for hand-overs; null for runs that skip the
    // single-instance logic and for a second instance that runs its task itself.
    std::unique_ptr<sys::TInstanceManager> Manager;
};

// The pre-scan, the elevated restart and the single-instance decision. Batch, "ini:"/"portable",
// "end:" and "edit" runs skip the single instance; an "end:" run leaves a running first instance
// alone. A second start hands its task over (files "rsj", "cuj", "vfj" for editing, others as the
// start dialog of AWindow decides) or asks the first to show itself, and ends with 0. A second
// start that cannot reach the first (it just ended) goes on as a normal start.
// ASettingsDir is the folder in which relative "@" list files are looked up.
[[nodiscard]] TInstanceStart InitInstanceManager(const QStringList &AArguments, const QString &ASettingsDir,
                                                TMainWindowService &AWindow);

// Messages on the console: errors to standard error (quiet runs also to the system log), the
// rest to standard output. Where a window program installed its message boxes (the process
// message sink), an error of a start somebody watches (not quiet, not delayed) is a box as well.
class TConsoleMessages : public TRunMessages
{
public:
    void ShowError(const QString &AText, TInteraction AInterAct) override;
    void ShowInfo(const QString &AText) override;
    void ShowRunOutcome(const QString &AText) override;
};

// The program's main block after the application object exists: returns the process exit code.
// Backup runs show themselves on the display that AMakeRunDisplay makes; without one: on the
// console. AAutoBackups: the automatic-backup slots and their runner. AMakeUpdateChecks makes the
// weekly update check; without it there is none.
int ProgramMain(const QStringList &AArguments, TMainWindowService &AWindow, const TAutoBackupParts &AAutoBackups,
                const TRunDisplayFactory &AMakeRunDisplay = {}, const TUpdateChecksFactory &AMakeUpdateChecks = {});

// The end of main, after ProgramMain (the runs have written their logs and states): returns
// ACode, or, while a worker a run abandoned is still blocked (a read of a dead mount), flushes
// standard output and error and ends the process at once with ACode. Destructors and the exit
// handlers must not wait for such a worker, nor the stop request that ended its run.
int LeaveProgram(int ACode);

} // namespace kv
