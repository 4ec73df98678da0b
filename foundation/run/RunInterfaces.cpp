/*
 * Keeps the progress state of a run and supplies plain default behaviour for its display and host.
 * Setters go through modify or modifyIf, which change the snapshot under the mutex, raise Serial
 * and then call Changed with the mutex free. Readers take a copy under the same mutex. The total
 * bar has a separate base, m_lastTotal, so that a temporary value can be shown on top of it. The
 * end calls translate the preselected action into a modal result, which StatusToBuResult can turn
 * into a run result.
 */
#include "foundation/run/RunInterfaces.h"

#include <algorithm>

namespace kv {

TModalResult ActionToModalResult(int Index)
{
    switch (Index) {
    case 1: return mrShutdown;
    case 2: return mrLogOff;
    case 3: return mrStandby;
    case 4: return mrHibernate;
    default: return mrNone;
    }
}

TBuResult StatusToBuResult(TModalResult Result)
{
    // Results without a case of their own, mrNone among them, count as a normal end. Action 3, for
    // example, becomes mrStandby and then brStandby here.
    switch (Result) {
    case mrRunCanceled: return brError;
    case mrShutdown: return brShutdown;
    case mrLogOff: return brLogOff;
    case mrStandby: return brStandby;
    case mrHibernate: return brHibernate;
    case mrRepeat: return brRepeat;
    default: return brOK;
    }
}

// ---- TRunUi -----------------------------------------------------------------------------------

template <typename F>
void TRunUi::modify(F AChange)
{
    {
        // AChange runs with the mutex held, so it must not call Snapshot, LockStatus or another
        // setter, which would lock it again.
        std::lock_guard lock(m_mutex);
        AChange(m_state);
        ++m_state.Serial;
    }
    // Called after the lock is released, so an override can use Snapshot or inspect without
    // deadlock. Another thread may have changed the state again by then.
    Changed();
}

template <typename F>
void TRunUi::modifyIf(F AChange)
{
    {
        std::lock_guard lock(m_mutex);
        // Returning here leaves Serial alone and skips Changed, so repeating the same percentage
        // costs readers nothing.
        if (!AChange(m_state))
            return;
        ++m_state.Serial;
    }
    Changed();
}

void TRunUi::ShowProgress(const QString &ATask, const QString &ADesc, const QString &ADest,
                          TProgressOptions AOptions, int ASelectedAction, bool AQuiet, bool ASwapped)
{
    modify([&](TProgressSnapshot &s) {
        // Serial survives the reset because readers compare it to detect changes. If it is 41
        // before, it is 42 afterwards; starting again from 0 could repeat a number that a reader
        // has already seen.
        const std::uint64_t serial = s.Serial;
        s = TProgressSnapshot();
        s.Serial = serial;
        s.Task = ATask;
        s.Description = ADesc;
        s.Destination = ADest;
        s.Options = AOptions;
        s.SelectedAction = ASelectedAction;
        s.Quiet = AQuiet;
        s.Swapped = ASwapped;
        s.Active = !AQuiet;
        m_lastTotal = 0;
    });
}

void TRunUi::UpdatePrompt(TSourceSelection ASource, const QString &AHint, const QString &APrompt,
                          qint64 AFileSize)
{
    modify([&](TProgressSnapshot &s) {
        s.Source = ASource;
        // An empty hint leaves both the action and an earlier hint in place. A new hint sets the
        // action to acNone, as in SetActionHint.
        if (!AHint.isEmpty()) {
            s.ActionHint = AHint;
            s.Action = acNone;
        }
        s.StepAmount = AFileSize;
        s.Prompt = APrompt;
    });
    UpdateView();
}

void TRunUi::WriteStatus(int AIndex, const QString &AText)
{
    modify([&](TProgressSnapshot &s) {
        // The primary index always lands in Status1, whichever number it has. Unswapped, index 2
        // writes Status1 at first; once index 1 has been written, index 2 goes to Status2. When
        // swapped, the two indexes trade these roles.
        const int primary = s.Swapped ? 2 : 1;
        if (AIndex == primary) {
            s.Status1 = AText;
            m_useFirstStatus = false;
        } else if (m_useFirstStatus) {
            s.Status1 = AText;
        } else {
            s.Status2 = AText;
        }
    });
}

void TRunUi::SetPrompt(const QString &AText)
{
    modify([&](TProgressSnapshot &s) { s.Prompt = AText; });
}

void TRunUi::SetSourceType(TSourceSelection ASource)
{
    modify([&](TProgressSnapshot &s) { s.Source = ASource; });
}

void TRunUi::SetAction(TFileAction AAction)
{
    modify([&](TProgressSnapshot &s) {
        if (s.Action == AAction && s.ActionHint.isEmpty())
            return;
        s.Action = AAction;
        s.ActionHint.clear();
    });
}

void TRunUi::SetActionHint(const QString &AText)
{
    if (AText.isEmpty())
        return;
    modify([&](TProgressSnapshot &s) {
        s.ActionHint = AText;
        s.Action = acNone;
    });
}

void TRunUi::SetSpeed(const QString &AText)
{
    modify([&](TProgressSnapshot &s) { s.Speed = AText; });
}

void TRunUi::SetElapsedTime(qint64 AMilliseconds)
{
    // The exchange below stores the new second and returns the old one in a single step, so calls
    // within the same second stop before any text is built or the mutex taken. For example,
    // 3725999 ms gives 3725 s and the text 01:02:05. A negative time counts as 0.
    const qint64 seconds = std::max<qint64>(0, AMilliseconds / 1000);
    // Called for every file: the text changes once a second.
    if (m_elapsedShown.exchange(seconds, std::memory_order_relaxed) == seconds)
        return;
    const QString text = QStringLiteral("%1:%2:%3")
                             .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                             .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    modify([&](TProgressSnapshot &s) { s.ElapsedTime = text; });
}

void TRunUi::SetDestination(const QString &APath)
{
    modify([&](TProgressSnapshot &s) { s.Destination = APath; });
}

void TRunUi::SetStepStyle(TNewProgressBarStyle AStyle)
{
    modify([&](TProgressSnapshot &s) { s.StepStyle = AStyle; });
}

void TRunUi::SetStepProgress(int APercent)
{
    const int percent = std::clamp(APercent, 0, 100);
    // std::exchange stores the new value and returns the old one, so the comparison tells modifyIf
    // whether the bar moved.
    modifyIf([&](TProgressSnapshot &s) { return std::exchange(s.StepProgress, percent) != percent; });
}

void TRunUi::SetStepAmount(qint64 ASize)
{
    modify([&](TProgressSnapshot &s) { s.StepAmount = ASize; });
}

// The total bar never shows 100 before the end-of-run display.
static int capTotal(int APercent)
{
    // 98 stays 98, while 99, 100 and anything above become 99.
    return APercent > 98 ? 99 : APercent;
}

void TRunUi::SetTotalProgress(int APercent)
{
    modifyIf([&](TProgressSnapshot &s) {
        // The base is stored even when the visible value does not change, because later temporary
        // totals and increments build on it. It is capped at 99 but not raised to 0, so -5 stays
        // in the base while the bar shows 0.
        m_lastTotal = capTotal(APercent);
        const int total = std::clamp(m_lastTotal, 0, 100);
        return std::exchange(s.TotalProgress, total) != total;
    });
}

void TRunUi::SetTempTotalProgress(int APercent)
{
    modify([&](TProgressSnapshot &s) {
        // With a base of 40, a value of 15 shows 55 and a following 20 shows 60, not 75, because
        // the base is only read. A base of 90 plus 15 is held at 99.
        s.TotalProgress = std::clamp(capTotal(m_lastTotal + APercent), 0, 100);
    });
}

void TRunUi::UpdateTotalProgress(int AValue)
{
    modify([&](TProgressSnapshot &s) {
        m_lastTotal += AValue;
        s.TotalProgress = m_lastTotal;
    });
}

void TRunUi::SetTotalAmount(const QString &AText)
{
    modify([&](TProgressSnapshot &s) { s.TotalAmount = AText; });
}

void TRunUi::SetPauseEnabled(bool AEnabled)
{
    modify([&](TProgressSnapshot &s) { s.PauseEnabled = AEnabled; });
}

void TRunUi::SetLockStatus(int AStatus)
{
    modify([&](TProgressSnapshot &s) { s.LockStatus = AStatus; });
}

int TRunUi::LockStatus() const
{
    std::lock_guard lock(m_mutex);
    return m_state.LockStatus;
}

TProgressSnapshot TRunUi::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool TRunUi::ConfirmCertificate(const TCertificateFacts &ACertInfo)
{
    return Confirm(ACertInfo.Server + QStringLiteral("\r\n") + ACertInfo.Fingerprint);
}

int TRunUi::SelectedAction() const
{
    std::lock_guard lock(m_mutex);
    // Without poAction among the options the preselected action is ignored, and 0 maps to mrNone.
    return m_state.Options.contains(poAction) ? m_state.SelectedAction : 0;
}

// Without a display there is nobody to wait for: the end display reports the preselected action
// (or the cancel) at once, after leaving the final state in the cache.
TStatusAnswer TRunUi::ShowStatus(TResultStatus AMode, const QString &AHint, const QString &AStatus1,
                                 const QString &AStatus2, std::uint32_t /*AColor*/, int /*AWait*/)
{
    modify([&](TProgressSnapshot &s) {
        s.LockStatus = 0;
        // A cancelled run keeps the total it had reached; the other modes show 100 directly, past
        // the cap of 99.
        if (AMode != psCancel)
            s.TotalProgress = 100;
        s.Source = ssNoSrc;
        s.Action = acNone;
        s.ActionHint = AHint;
        s.Status1 = AStatus1;
        if (!AStatus2.isEmpty())
            s.Status2 = AStatus2;
        s.Active = false;
        m_useFirstStatus = true;
    });
    UpdateView();
    // SelectedAction locks the mutex itself, so it has to be called outside the modify lambda. The
    // options and the action are still in the snapshot, since only ShowProgress resets them.
    return {AMode == psCancel ? mrRunCanceled : ActionToModalResult(SelectedAction())};
}

TModalResult TRunUi::Terminate()
{
    const TModalResult result = ActionToModalResult(SelectedAction());
    modify([](TProgressSnapshot &s) { s.Active = false; });
    return result;
}

void TRunUi::ShowStatusWindow(const QString &ATitle, const QString &AStatus, bool, int)
{
    // The base has no separate window, so title and text share one status line: "Scan" and "Files"
    // become "Scan: Files".
    WriteStatus(1, ATitle.isEmpty() ? AStatus : ATitle + QStringLiteral(": ") + AStatus);
}

void TRunUi::SetStatusText(const QString &AText)
{
    SetPrompt(AText);
}

void TRunUi::SetStatusInfo(const QString &) {}

void TRunUi::SetStatusProgress(int AValue)
{
    SetStepProgress(AValue);
}

void TRunHost::SetExitCode(int AExitCode, int)
{
    // The last code set replaces earlier ones, and the task number is not used here.
    m_exitCode.store(AExitCode);
}

} // namespace kv
