#pragma once
// The window side of the after-run actions and of the end of the session: what a run's end
// choice, the tray menu's end items and closing the main window do to the end state, and the
// backup before the session ends.
//
// Linux meaning of the session end: while automatic backups are due at log-off or shutdown, the
// program holds a logind "shutdown" inhibitor (systemd-inhibit, blocking) whose reason is
// "is interrupting <word> process to perform backups! The <word> will be continued automatically
// afterwards!". A session manager that asks before it ends the session (QSessionManager's
// commitDataRequest) is answered by QueryEndSession: refused once, the backups run when the
// program is idle, then the program ends and carries out the session end itself. Without a
// session manager nothing asks and nothing blocks; without logind no inhibitor is taken.
#include "shell/ExitCode.h"

#include <QString>

namespace kv {

// What the main window contributes.
class TSessionHost
{
public:
    virtual ~TSessionHost() = default;
    // The automatic backups due at log-off (RunLogoffBackups); 5 when they were cancelled.
    virtual int RunLogoffBackups() = 0;
    virtual void SaveSettings() = 0;
    // Closes the task editor when it is open.
    virtual void CloseEditor() {}
    // Ends the program normally (the session end of the end state follows).
    virtual void EndProgram() = 0;
    // Standby or hibernation at once; the program goes on afterwards.
    virtual void SuspendSystem(TSuspendMode Mode) = 0;
    // Locks the screen (settings "LockComputer").
    virtual void LockWorkstation() {}
    // Waits Seconds while events are handled.
    virtual void Wait(int Seconds) { (void)Seconds; }
};

// The end items of the tray menu, in menu order.
enum class TTrayEndAction {
    StandbyWithBackup,     // itStandbyBack
    StandbyWithoutBackup,  // itStandbyNoBack
    ShutdownWithBackup,    // itBackupOff
    HybridWithBackup,      // itBackupHybrid
    RestartWithBackup,     // itBackupRestart
    ShutdownWithoutBackup, // itShutdownOff
    HybridSleep,           // itHybridSleep
    RestartWithoutBackup,  // itShutdownRestart
    LogoffWithBackup,      // itLogoffBack
    LogoffWithoutBackup,   // itLogoffNoBack
};

// "shutdown", "restart" or "logoff" for a mode.
[[nodiscard]] QString SessionEndWord(TDownMode Mode);
// The inhibitor's reason with the word in both places.
[[nodiscard]] QString ShutdownBlockReason(TDownMode Mode);

// Held while a run of any kind is active, window or console: logind refuses to end the session
// meanwhile and shows the block reason of the session end (Mode: the one that would follow). Where
// systemd-inhibit is missing or logind is not running nothing is held.
class TRunSessionBlock
{
public:
    explicit TRunSessionBlock(TDownMode Mode);
    ~TRunSessionBlock();
    TRunSessionBlock(const TRunSessionBlock &) = delete;
    TRunSessionBlock &operator=(const TRunSessionBlock &) = delete;

    [[nodiscard]] bool Held() const { return m_held; }
    // The number under which a run's inhibitor is held (beside the session end's own).
    static constexpr quintptr InhibitorId = 0x4B57;

private:
    bool m_held = false;
};

// What closing the main window does.
enum class TCloseResult { EndProgram, StayInTray };

class TSessionEnd
{
public:
    TSessionEnd(TEndState &AState, TSessionHost &AHost) : m_state(AState), m_host(AHost) {}

    // The end choice of an interactive run's status window.
    void PerformAction(TBuResult br);
    void DoEndProg(TDownMode dm);
    void DoStandby();
    void DoHibernate();
    void ShutdownWithoutBackup();
    void LogoffWithoutBackup();
    // Saves, runs the backups due at log-off; DownTask := they were not cancelled (result 5).
    bool BackupThenEnd(TDownMode Mode);
    bool BackupThenSuspend(TSuspendMode Mode);
    void TrayEndAction(TTrayEndAction Action);

    // Closing the main window: FormCloseQuery takes "Keep running in background" while the
    // window is visible; FormClose decides.
    void FormCloseQuery(bool WindowVisible, bool KeepRunningTicked);
    [[nodiscard]] TCloseResult FormClose();

    // The session manager asks whether the session may end. True: it may (nothing due, or the
    // backups are done). False: refused for now; the backups run at the next AppIdle. LogOff
    // tells a log-off from a shutdown; Settings gives DownMode and LockComputer.
    bool QueryEndSession(bool LogOff, bool LogOffActive, const TKvShutdownSettings &Settings);
    // The idle work: the pending backup before the session end. True when it ran.
    bool AppIdle(const TKvShutdownSettings &Settings);

    [[nodiscard]] bool IdleBackup() const { return m_idleBackup; }
    [[nodiscard]] bool CanEndSession() const { return m_canEndSession; }
    // The number under which the inhibitor is held.
    static constexpr quintptr InhibitorId = 0x4B56;

private:
    TEndState &m_state;
    TSessionHost &m_host;
    bool m_idleBackup = false;
    bool m_canEndSession = false;
};

} // namespace kv
