/*
 * Records how the session shall end in a TEndState shared with the caller, then has the host save,
 * run backups, suspend or end the program; nothing here shuts the computer down itself. The direct
 * actions set DownTask and LogOffMode before EndProgram, since the end state is what remains for
 * the session end that follows. A session manager's request takes two steps: QueryEndSession
 * refuses and marks a backup as pending, and a later AppIdle runs it, opens the way and ends the
 * program. Inhibitors are taken and released by number, one for a run and one for the session end.
 */
#include "shell/SessionEnd.h"

#include "foundation/system/WinApiUtils.h"

namespace kv {

QString SessionEndWord(TDownMode Mode)
{
    switch (Mode) {
    case dmPowerOff:
    case dmShutdown:
    case dmHybrid:
        return QStringLiteral("shutdown");
    case dmRestart:
        return QStringLiteral("restart");
    default:
        return QStringLiteral("logoff");
    }
}

// Both %1 markers are filled by the one arg call, so dmRestart gives "is interrupting restart
// process" and "The restart will be continued".
QString ShutdownBlockReason(TDownMode Mode)
{
    const QString word = SessionEndWord(Mode);
    return QStringLiteral("is interrupting %1 process to perform backups!\r\nThe %1 will be continued automatically afterwards!")
        .arg(word);
}

TRunSessionBlock::TRunSessionBlock(TDownMode Mode)
    : m_held(SetShutdownBlockReason(InhibitorId, ShutdownBlockReason(Mode)))
{
}

// Releases the inhibitor only if the constructor obtained it. Its number differs from the one
// TSessionEnd uses, so ending a run leaves a pending session end's inhibitor in place.
TRunSessionBlock::~TRunSessionBlock()
{
    if (m_held)
        ClearShutdownBlockReason(InhibitorId);
}

void TSessionEnd::PerformAction(TBuResult br)
{
    switch (br) {
    case brShutdown:
        DoEndProg(dmShutdown);
        break;
    case brLogOff:
        DoEndProg(dmLogOff);
        break;
    case brStandby:
        DoStandby();
        break;
    case brHibernate:
        DoHibernate();
        break;
    default:
        break;
    }
}

// The backups' result is not looked at here: a cancelled backup (5) still ends the program, unlike
// in BackupThenEnd. The end state is filled in first, so it is already valid while settings are
// saved and backups run.
void TSessionEnd::DoEndProg(TDownMode dm)
{
    m_host.CloseEditor();
    m_state.DownTask = true;
    m_state.LogOffMode = dm;
    m_host.SaveSettings();
    m_host.RunLogoffBackups();
    m_host.EndProgram();
}

// Leaves DownTask alone because the program goes on after waking up; a later close of the window
// is still decided by GoStandby.
void TSessionEnd::DoStandby()
{
    m_state.SuspendMode = smStandby;
    m_host.SuspendSystem(smStandby);
}

void TSessionEnd::DoHibernate()
{
    m_state.SuspendMode = smHibernate;
    m_host.SuspendSystem(smHibernate);
}

void TSessionEnd::ShutdownWithoutBackup()
{
    m_host.CloseEditor();
    m_state.DownTask = true;
    m_state.LogOffMode = dmPowerOff;
    m_host.EndProgram();
}

void TSessionEnd::LogoffWithoutBackup()
{
    m_host.CloseEditor();
    m_state.DownTask = true;
    m_state.LogOffMode = dmLogOff;
    m_host.EndProgram();
}

// A result of 5 leaves DownTask false, so the caller must not end the program and closing the
// window may still go to the tray. Other results, even those of failed backups, count as
// permission to end. LogOffMode keeps the new mode in both cases.
bool TSessionEnd::BackupThenEnd(TDownMode Mode)
{
    m_state.LogOffMode = Mode;
    m_host.SaveSettings();
    m_state.DownTask = m_host.RunLogoffBackups() != 5;
    return m_state.DownTask;
}

// Suspends even after cancelled backups; the return value merely reports the cancellation.
bool TSessionEnd::BackupThenSuspend(TSuspendMode Mode)
{
    m_state.SuspendMode = Mode;
    m_host.SaveSettings();
    const bool done = m_host.RunLogoffBackups() != 5;
    m_host.SuspendSystem(Mode);
    return done;
}

void TSessionEnd::TrayEndAction(TTrayEndAction Action)
{
    // Ends the program only when BackupThenEnd was not cancelled; otherwise the program stays open
    // as if the item had not been chosen.
    const auto endWhen = [this](bool go) {
        if (go)
            m_host.EndProgram();
    };
    switch (Action) {
    case TTrayEndAction::StandbyWithBackup:
        BackupThenSuspend(smStandby);
        break;
    case TTrayEndAction::StandbyWithoutBackup:
        DoStandby();
        break;
    case TTrayEndAction::ShutdownWithBackup:
        endWhen(BackupThenEnd(dmShutdown));
        break;
    case TTrayEndAction::HybridWithBackup:
        endWhen(BackupThenEnd(dmHybrid));
        break;
    case TTrayEndAction::RestartWithBackup:
        endWhen(BackupThenEnd(dmRestart));
        break;
    case TTrayEndAction::ShutdownWithoutBackup:
        ShutdownWithoutBackup();
        break;
    case TTrayEndAction::HybridSleep:
        m_state.DownTask = true;
        m_state.LogOffMode = dmHybrid;
        m_host.EndProgram();
        break;
    case TTrayEndAction::RestartWithoutBackup:
        m_state.DownTask = true;
        m_state.LogOffMode = dmRestart;
        m_host.EndProgram();
        break;
    case TTrayEndAction::LogoffWithBackup:
        endWhen(BackupThenEnd(dmLogOff));
        break;
    case TTrayEndAction::LogoffWithoutBackup:
        LogoffWithoutBackup();
        break;
    }
}

// A hidden window offers no current choice, so GoStandby then keeps its earlier value.
void TSessionEnd::FormCloseQuery(bool WindowVisible, bool KeepRunningTicked)
{
    if (WindowVisible)
        m_state.GoStandby = KeepRunningTicked;
}

TCloseResult TSessionEnd::FormClose()
{
    if (m_state.DownTask || !m_state.GoStandby)
        return TCloseResult::EndProgram;
    // The wish to stay is used up by one close. The next visible close sets it again through
    // FormCloseQuery.
    m_state.GoStandby = false;
    return TCloseResult::StayInTray;
}

// First call with backups due: refused, and the end mode is fixed. Calls before AppIdle: refused
// without changing that mode. Calls after AppIdle has finished: allowed through m_canEndSession.
bool TSessionEnd::QueryEndSession(bool LogOff, bool LogOffActive, const TKvShutdownSettings &Settings)
{
    if (!LogOffActive || m_canEndSession)
        return true;
    if (m_idleBackup)
        return false; // asked again before the backups ran
    m_idleBackup = true;
    m_state.DownTask = true;
    if (LogOff) {
        m_state.LogOffMode = dmLogOff;
    } else {
        // With DownMode dmHybrid and LockComputer set, the mode becomes dmShutdown; without
        // LockComputer it stays dmHybrid.
        m_state.LogOffMode = Settings.DownMode;
        if (m_state.LogOffMode == dmHybrid && Settings.LockComputer)
            m_state.LogOffMode = dmShutdown;
    }
    // Where logind runs, it shows the reason to whoever tries to end the session meanwhile.
    SetShutdownBlockReason(InhibitorId, ShutdownBlockReason(m_state.LogOffMode));
    return false;
}

bool TSessionEnd::AppIdle(const TKvShutdownSettings &Settings)
{
    if (!m_idleBackup)
        return false;
    // Cleared before the work starts because Wait handles events: an AppIdle call arriving
    // meanwhile finds nothing pending and does not start the backups twice.
    m_idleBackup = false;
    if (Settings.LockComputer)
        m_host.LockWorkstation();
    m_host.RunLogoffBackups();
    if (Settings.ShutdownDelay > 0)
        m_host.Wait(Settings.ShutdownDelay);
    // The inhibitor covers the backups and the delay, but must be gone before EndProgram, or it
    // would stand in the way of the session end that the program then carries out.
    ClearShutdownBlockReason(InhibitorId);
    m_canEndSession = true;
    m_host.EndProgram();
    return true;
}

} // namespace kv
