#pragma once
// The runner of the automatic backups: which slots are due (at start, at the end of the session,
// by request, at their time of day while the program stays resident), the alternating schedule's
// steps with the catch-up of a missed full backup, each run through TRunEntries, and each slot
// written to "Kelvex.ini" right after its run.
#include "mainwindow/autobackup/AutoTaskList.h"
#include "shell/AutoBackupService.h"
#include "shell/ExitCode.h"
#include "shell/RunEntries.h"

#include <QTimer>

#include <functional>

namespace kv {

// What the runner takes from outside besides the slots and the runs.
struct TAutoRunnerHooks {
    TClock Clock;                // now (default: the system clock)
    TDateTime LogonTime = 0;     // start of the logon session; 0: today
    // Writes slot AIndex after its run; returns the write error.
    std::function<IniWriteError(int AIndex, TAutoTask &ASlot, int AExitCode, bool ASucceeded)> SaveSlot;
    std::function<void()> RebuildTrayMenu;
    std::function<void(const QString &)> EditTask;
};

class TAutoRunner : public TAutoBackupService
{
public:
    TAutoRunner(TAutoTaskList ASlots, TRunEntries &ARuns, TEndState &AEnd, TRunMessages &AMessages,
                TAutoRunnerHooks AHooks);

    TBuResult RunBackupTasks(const QString &ATasks, int AMode, QThread::Priority APriority,
                             TInteraction AInterAct) override;
    [[nodiscard]] bool WaitActive() const override { return m_waitActive; }
    void SetWaitActive(bool AWait) override;
    // From now on the timer runs as long as the program does, and the timed slots are due
    // whether or not the program was to stay resident: the user sees the window or its icon.
    void AttachWindow(std::function<void()> ASlotsRan) override;

    // The step code of slot AIndex for a run on ATime (a date) of kind AMode: 0 no alternating
    // schedule, -1 not now, a step number, or $1000 + the step to take.
    int GetAltStep(int AIndex, TDateTime ATime, TAutoStart AMode);
    int TakeAltStep(int AIndex, int AStep);
    void AdvanceAltStep(int AIndex, int AStep);
    // One extra full run first when the cycle's full step was missed.
    void RunMissedFullBackup(int AIndex, TDateTime ATime, TInteraction AInterAct);

    // The timed slots that are due now; the 10-second timer calls it. A run in progress (one
    // started from the window, whose display pumps the event loop) puts it off to the next tick.
    void tmScheduleTimer();
    [[nodiscard]] QTimer &ScheduleTimer() { return m_timer; }
    [[nodiscard]] bool TaskActive() const { return m_taskActive; }

private:
    struct TSlotRun;
    [[nodiscard]] TDateTime now() const;
    [[nodiscard]] TAutoTask &slot(int AIndex) const { return *m_slots.Slot(AIndex); }
    // Runs slot AIndex as a branch of RunBackupTasks does; false when it was skipped.
    bool runSlot(const TSlotRun &ARun, TBuResult &AResult);
    TBuResult doJob(int AIndex, TInteraction AInterAct);
    void saveSlot(int AIndex, TInteraction AInterAct);
    TBuResult runTaskNumber(const QString &ATasks, TInteraction AInterAct);
    TBuResult runAtStart();
    TBuResult runAtSessionEnd();
    [[nodiscard]] bool missedFullBackup(const TAutoTask &ASlot, TDateTime ATime) const;

    TAutoTaskList m_slots;
    TRunEntries &m_runs;
    TEndState &m_end;
    TRunMessages &m_messages;
    TAutoRunnerHooks m_hooks;
    QTimer m_timer;
    bool m_waitActive = false;
    bool m_windowAttached = false;
    std::function<void()> m_slotsRan;
    bool m_taskActive = false;
    TDateTime m_today = 0;
    TDateTime m_now = 0;
    // When the schedule was last looked at (the window attached, or a pass of the timer); 0 before.
    TDateTime m_lastLook = 0;
    int m_firstFailure = 0; // exit code of the first failed run of this call
};

// The program's slot class and runner, for the window program's main.
[[nodiscard]] TAutoBackupParts AutoBackupParts();

} // namespace kv
