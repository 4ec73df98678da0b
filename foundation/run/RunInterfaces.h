#pragma once
// How a backup, restore, verify or cleanup run talks to the world. A run is not a form: it is
// handed three small objects and works the same from the command line, a scheduled start, the
// editor's Start button or a test.
//   TRunControl  the thread-safe flags the user's Pause and Cancel set (the progress window, a
//                console signal handler or a test), read by the run and the engine's jobs
//                (RunControl.h);
//   TRunUi       what the run shows (the progress display, status lines, the end-of-run display)
//                and asks (confirmations, choices, passwords);
//   TRunHost     what the run reports to the program that hosts it (exit code, tray, actions).
// The progress display is a cache of plain values kept under a lock: the run writes it from its
// own thread, a window or a console line reads snapshots on a timer, so 100,000 small files never
// mean 100,000 repaints.
#include "foundation/files/CBFunctions.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/ExitCodes.h"
#include "foundation/run/DialogService.h"
#include "foundation/run/ModalResults.h"
#include "foundation/run/RunControl.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kv {

// What kind of item the current progress line names.
enum TSourceSelection : std::uint8_t { ssNoSrc, ssFile, ssDir, ssZip, ssTempZip };
// Mode of the end-of-run display.
enum TResultStatus : std::uint8_t { psOK, psCancel, psError, psWarning };
// Option groups of the progress display; stored as a byte, bit n = ordinal n.
enum TProgressOption : std::uint8_t { poBackup, poAction, poMinimize, poPause, poAutoTask };
using TProgressOptions = EnumSet<TProgressOption>;
// Style of a progress bar (ui/Prgrss.h): counted, or a block running back and forth or through
// for steps whose length is unknown.
enum TNewProgressBarStyle : std::uint8_t { npsNormal, npsReverse, npsContinuous };
// Icon of a question.
enum TMsgIcon : std::uint8_t { miNone, miInformation, miWarning, miError, miQuestion };

// The end-of-run display answers with a TStatusAnswer (ModalResults.h): mrNone when closed
// without an action, an after-run action, mrRepeat or mrRunCanceled, and whether the user asked
// for the log.

// Item of the "Subsequent action" group to a modal result: 1 mrShutdown, 2 mrLogOff,
// 3 mrStandby, 4 mrHibernate, else mrNone.
[[nodiscard]] TModalResult ActionToModalResult(int Index);
// End-display result to a run result: the after-run actions and repeat to theirs,
// mrRunCanceled to brError, anything else brOK.
[[nodiscard]] TBuResult StatusToBuResult(TModalResult Result);

// ---- What the run shows and asks -------------------------------------------------------------

// The cache of the progress display, in the units the display shows.
struct TProgressSnapshot {
    bool Active = false;          // a run's display is open
    bool Quiet = false;           // prepared but not shown
    QString Task;                 // task text of the caption
    QString Description;          // label of the destination line
    QString Destination;
    TProgressOptions Options;
    int SelectedAction = 0;       // preselected after-run action (0 none)
    bool Swapped = false;         // status line 2 is the primary one
    TSourceSelection Source = ssNoSrc;
    TFileAction Action = acNone;
    QString ActionHint;           // replaces the action text when not empty
    QString Prompt;               // current item
    QString Status1, Status2;
    QString Speed;
    QString ElapsedTime;          // "hh:nn:ss", hours not wrapped at 24
    QString TotalAmount;
    qint64 StepAmount = 0;        // size of the current item
    int StepProgress = 0;         // percent of the current item, 0..100
    int TotalProgress = 0;        // percent of the run, shown with a cap of 99 until the end
    TNewProgressBarStyle StepStyle = npsNormal;
    bool PauseEnabled = true;
    int LockStatus = 0;           // 0 free, 1 a question of the run is open, 2 a program runs
    std::uint64_t Serial = 0;     // grows with every change, so readers skip unchanged states
};

// The run's side of the progress display and its questions. The display state is kept here
// with the progress window's rules; implementations override the virtual members to show it and
// to ask. All members may be called from the run's thread; the state accessors from any thread.
class TRunUi {
public:
    virtual ~TRunUi() = default;

    // Opens the display for one run. AQuiet prepares it without showing anything.
    virtual void ShowProgress(const QString &ATask, const QString &ADesc, const QString &ADest,
                              TProgressOptions AOptions, int ASelectedAction, bool AQuiet,
                              bool ASwapped);
    // A new item: source type, a non-empty AHint replaces the action text, its size and text.
    void UpdatePrompt(TSourceSelection ASource, const QString &AHint, const QString &APrompt,
                      qint64 AFileSize);
    // Status line AIndex (1 or 2). Index 1 is the primary line (2 when swapped); the other index
    // writes line 1 until the primary one was used, afterwards line 2.
    void WriteStatus(int AIndex, const QString &AText);
    void SetPrompt(const QString &AText);
    void SetSourceType(TSourceSelection ASource);
    void SetAction(TFileAction AAction);
    void SetActionHint(const QString &AText); // empty is ignored
    void SetSpeed(const QString &AText);
    void SetElapsedTime(qint64 AMilliseconds);
    void SetDestination(const QString &APath);
    void SetStepStyle(TNewProgressBarStyle AStyle);
    void SetStepProgress(int APercent);       // clamped to 0..100
    void SetStepAmount(qint64 ASize);
    void SetTotalProgress(int APercent);      // becomes the base of the total
    void SetTempTotalProgress(int APercent);  // base + value, base unchanged
    void UpdateTotalProgress(int AValue);     // base += value, no cap
    void SetTotalAmount(const QString &AText);
    void SetPauseEnabled(bool AEnabled);
    void SetLockStatus(int AStatus);
    int LockStatus() const;
    // Shows the cached state at once (a console prints its line, a window repaints).
    virtual void UpdateView() {}

    TProgressSnapshot Snapshot() const;

    // Questions. Each sets the lock status to 1 while it is open. Implementations for unattended
    // runs never block: they answer as the interaction mode implies.
    virtual bool Confirm(const QString &AMsg) = 0;                 // Yes/No, true = Yes
    virtual void ShowError(const QString &AMsg) = 0;               // error box, no auto-close
    // Named buttons; returns the index pressed, -1 for cancel/closed, +256 with the check box.
    virtual int SelectOption(const QString &ATitle, const QString &AText, TMsgIcon AIcon,
                             const QStringList &AButtons, const QString &ACheckBox = QString()) = 0;
    // Asks for a password (AConfirm: enter it twice, at least AMinLength characters); false when
    // cancelled.
    virtual bool InputPassword(const QString &ATitle, const QString &APrompt, bool AConfirm,
                               int AMinLength, QString &APassword) = 0;
    // Whether to trust a server certificate; true = trusted. The base asks Confirm with the
    // subject and the fingerprint, so displays without a certificate form ask a plain question.
    virtual bool ConfirmCertificate(const TCertificateFacts &ACertInfo);

    // The end-of-run display: waits until it is closed (AWait > 0 counts down that many seconds;
    // negative: no display, returns at once). Returns its answer.
    virtual TStatusAnswer ShowStatus(TResultStatus AMode, const QString &AHint, const QString &AStatus1,
                                     const QString &AStatus2, std::uint32_t AColor, int AWait);
    // Ends the display without the end-of-run display; returns the selected after-run action as
    // a modal result.
    virtual TModalResult Terminate();

    // The small status window of scans and long single steps.
    virtual void ShowStatusWindow(const QString &ATitle, const QString &AStatus, bool AAllowBreak,
                                  int AInterval);
    virtual void SetStatusText(const QString &AText);
    virtual void SetStatusInfo(const QString &AText);
    virtual void SetStatusProgress(int AValue);
    virtual bool StatusStopped() const { return false; }
    virtual void CloseStatusWindow() {}

    // The list of errors that a task with "show errors" keeps open beside the run: opened empty
    // by the run's first error, one line per error, closed with the log. A display without
    // windows has none.
    virtual void ShowErrorList(const QString &ADesc) { (void)ADesc; }
    virtual void AddErrorListItem(const QString &AText) { (void)AText; }
    virtual void CloseErrorList() {}

protected:
    // Called after every change of the cache (any thread). Cheap implementations only.
    virtual void Changed() {}
    // The selected after-run action (0 none .. 4 hibernate) that Terminate reports.
    virtual int SelectedAction() const;

    // Reads the cached state in place, under its lock (no copy).
    template <typename F>
    auto inspect(F AReader) const
    {
        std::lock_guard lock(m_mutex);
        return AReader(std::as_const(m_state));
    }

    mutable std::mutex m_mutex;
    TProgressSnapshot m_state;

private:
    template <typename F>
    void modify(F AChange);
    // As modify, but AChange returns whether it changed anything; nothing is announced if not.
    template <typename F>
    void modifyIf(F AChange);
    int m_lastTotal = 0;
    std::atomic<qint64> m_elapsedShown{-1}; // the seconds the elapsed time shows
    bool m_useFirstStatus = true;
};

// ---- What the run reports to its host --------------------------------------------------------

// The program that hosts a run: the main program with its tray, the console program, or a test.
// Defaults do nothing, so a host overrides only what it has.
class TRunHost {
public:
    virtual ~TRunHost() = default;
    // 0 ok, 1 task file not found, 2 destination not found, 3 source not found, 4 errors,
    // 5 aborted, 6 invalid task. ATaskNr is the automatic backup number (0 or -1 for others).
    virtual void SetExitCode(int AExitCode, int ATaskNr);
    void SetExitCode(TExitCode AExitCode, int ATaskNr) { SetExitCode(ExitCodeNumber(AExitCode), ATaskNr); }
    int ExitCode() const { return m_exitCode.load(); }
    // No code other than success was set yet.
    [[nodiscard]] bool NoExitCode() const { return ExitCode() == ExitCodeNumber(TExitCode::Success); }
    // Carries out an after-run action (shutdown, logoff, standby, hibernate); others nothing.
    virtual void PerformAction(TBuResult) {}
    virtual void SetProgressInfo(const QString & /*AAction*/, const QString & /*AName*/,
                                 int /*AProgress*/) {}
    virtual void StartIconAnimate(char /*AId*/) {}
    virtual void StopIconAnimate(bool /*AIsBackup*/) {}
    // Seconds unattended windows wait before closing themselves ("wait" option, else setting).
    virtual int WindowWaitTime() const { return 5; }
    // 0 none, 1 task scheduler, 2 KvMailSafe, 3 KvStarter, 4 KvPlaner, 5 KvMon.
    virtual int StartApplication() const { return 0; }
    // The program ends the session after this run: the run leaves the focus alone.
    virtual bool DownTask() const { return false; }

private:
    std::atomic<int> m_exitCode{0};
};

} // namespace kv
