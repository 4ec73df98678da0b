/*
 * Plays the user for a run under test: calls are logged as text lines, questions take their
 * answers from the front of the scripted queues, and progress is read from the base class's
 * snapshot. A question first goes through record, which locks and releases m_recordMutex, and then
 * locks again to pop its answer. Changed compares each snapshot with the last one seen and cancels
 * the armed run once the chosen item appears.
 */
#include "foundation/run/ScriptedRunUi.h"

namespace kv {

void TScriptedRunUi::CancelAtItem(TRunControl *AControl, int AItem, bool AAll)
{
    std::lock_guard lock(m_recordMutex);
    // The control is borrowed, so it must live until the chosen item has been announced; null
    // disarms the cancel.
    m_cancelControl = AControl;
    m_cancelAt = AItem;
    m_cancelAll = AAll;
}

void TScriptedRunUi::record(const QString &ACall, bool AQuestion)
{
    std::lock_guard lock(m_recordMutex);
    m_calls << ACall;
    if (AQuestion)
        ++m_questions;
}

bool TScriptedRunUi::Confirm(const QString &AMsg)
{
    // record takes the same non-recursive mutex, so it must return before the lock below. The
    // question is counted even when no answer is left.
    record(QStringLiteral("Confirm: ") + AMsg, true);
    std::lock_guard lock(m_recordMutex);
    if (ConfirmAnswers.empty())
        return false;
    const bool answer = ConfirmAnswers.front();
    ConfirmAnswers.pop_front();
    return answer;
}

void TScriptedRunUi::ShowError(const QString &AMsg)
{
    record(QStringLiteral("Error: ") + AMsg, false);
}

int TScriptedRunUi::SelectOption(const QString &ATitle, const QString &AText, TMsgIcon,
                                 const QStringList &, const QString &)
{
    record(QStringLiteral("Option: ") + ATitle + QStringLiteral(" | ") + AText, true);
    std::lock_guard lock(m_recordMutex);
    if (OptionAnswers.empty())
        return -1;
    const int answer = OptionAnswers.front();
    OptionAnswers.pop_front();
    return answer;
}

bool TScriptedRunUi::InputPassword(const QString &ATitle, const QString &, bool, int, QString &APassword)
{
    record(QStringLiteral("Password: ") + ATitle, true);
    std::lock_guard lock(m_recordMutex);
    if (Passwords.empty())
        return false;
    // Written only when the script has an answer, so a cancel leaves the caller's text alone.
    APassword = Passwords.front();
    Passwords.pop_front();
    return true;
}

TStatusAnswer TScriptedRunUi::ShowStatus(TResultStatus AMode, const QString &AHint, const QString &AStatus1,
                                         const QString &AStatus2, std::uint32_t AColor, int AWait)
{
    record(QStringLiteral("Status: %1 | %2 | %3 | %4").arg(int(AMode)).arg(AHint, AStatus1, AStatus2), false);
    // Called even when StatusResult overrides the answer, because the base also brings the
    // snapshot to its final state.
    const TStatusAnswer result = TRunUi::ShowStatus(AMode, AHint, AStatus1, AStatus2, AColor, AWait);
    return StatusResult.value_or(result);
}

void TScriptedRunUi::ShowStatusWindow(const QString &ATitle, const QString &AStatus, bool, int)
{
    record(QStringLiteral("StatusWindow: ") + ATitle + QStringLiteral(" | ") + AStatus, false);
}

void TScriptedRunUi::UpdateView()
{
    Changed();
}

// Follows the cache like a display would: every new item and status text is recorded once.
void TScriptedRunUi::Changed()
{
    const TProgressSnapshot state = Snapshot();
    TRunControl *cancel = nullptr;
    bool all = false;
    {
        std::lock_guard lock(m_recordMutex);
        if (state.Serial == m_seenSerial)
            return;
        m_seenSerial = state.Serial;
        for (const auto &[text, last] : {std::pair{state.Status1, &m_lastStatus1}, std::pair{state.Status2, &m_lastStatus2}}) {
            // A blank text is remembered but not recorded, so "a", "", "a" gives two lines while
            // "a", "a" gives one.
            if (text != *last && !text.isEmpty())
                m_statusLines << text;
            *last = text;
        }
        if (state.Prompt != m_lastPrompt && !state.Prompt.isEmpty()) {
            m_items << state.Prompt;
            // Equality makes the cancel fire for one item only: with m_cancelAt 2, the first and
            // third prompts pass.
            if (m_cancelControl && int(m_items.size()) == m_cancelAt) {
                cancel = m_cancelControl;
                all = m_cancelAll;
            }
        }
        m_lastPrompt = state.Prompt;
    }
    // Cancel may run listeners that call back into this display, so it waits until m_recordMutex
    // is released.
    if (cancel)
        cancel->Cancel(all);
}

QStringList TScriptedRunUi::Calls() const
{
    std::lock_guard lock(m_recordMutex);
    return m_calls;
}

int TScriptedRunUi::QuestionCount() const
{
    std::lock_guard lock(m_recordMutex);
    return m_questions;
}

QStringList TScriptedRunUi::Items() const
{
    std::lock_guard lock(m_recordMutex);
    return m_items;
}

QStringList TScriptedRunUi::StatusLines() const
{
    std::lock_guard lock(m_recordMutex);
    return m_statusLines;
}

} // namespace kv
