#pragma once
// A run display for tests: answers from a script, records every question and the end display,
// and can cancel the run at a chosen item, so a test drives a run exactly as a user would.
#include "foundation/run/RunInterfaces.h"

#include <deque>
#include <optional>

namespace kv {

class TScriptedRunUi : public TRunUi {
public:
    // Answers taken in order; when a queue is empty: Confirm No, SelectOption -1, password cancel.
    std::deque<bool> ConfirmAnswers;
    std::deque<int> OptionAnswers;
    std::deque<QString> Passwords;
    // The end display's answer when set (else the base rule: mrRunCanceled for a cancelled run,
    // else the preselection).
    std::optional<TStatusAnswer> StatusResult;

    // Cancels through AControl when the AItem-th item is announced (UpdatePrompt), from 1.
    void CancelAtItem(TRunControl *AControl, int AItem, bool AAll = false);

    bool Confirm(const QString &AMsg) override;
    void ShowError(const QString &AMsg) override;
    int SelectOption(const QString &ATitle, const QString &AText, TMsgIcon AIcon,
                     const QStringList &AButtons, const QString &ACheckBox = QString()) override;
    bool InputPassword(const QString &ATitle, const QString &APrompt, bool AConfirm, int AMinLength,
                       QString &APassword) override;
    TStatusAnswer ShowStatus(TResultStatus AMode, const QString &AHint, const QString &AStatus1,
                             const QString &AStatus2, std::uint32_t AColor, int AWait) override;
    void ShowStatusWindow(const QString &ATitle, const QString &AStatus, bool AAllowBreak,
                          int AInterval) override;
    void UpdateView() override;

    // "Confirm: text", "Error: text", "Option: title | text", "Password: title",
    // "Status: mode | hint | line 1 | line 2", "StatusWindow: title | text".
    QStringList Calls() const;
    // Questions asked (Confirm, SelectOption, InputPassword): an unattended run asks none.
    int QuestionCount() const;
    // Items announced so far and the status lines written, in order.
    QStringList Items() const;
    QStringList StatusLines() const;

protected:
    void Changed() override;

private:
    void record(const QString &ACall, bool AQuestion);

    mutable std::mutex m_recordMutex;
    QStringList m_calls, m_items, m_statusLines;
    int m_questions = 0;
    TRunControl *m_cancelControl = nullptr;
    int m_cancelAt = 0;
    bool m_cancelAll = false;
    QString m_lastStatus1, m_lastStatus2, m_lastPrompt;
    std::uint64_t m_seenSerial = 0;
};

} // namespace kv
