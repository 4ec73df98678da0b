#pragma once
// A DialogService for tests and unattended runs: every question takes the next canned answer of
// its kind and every call is recorded. A question without a canned answer gets what the dialog
// itself would give when nobody answers: a timed box its time-out result, any other box what Esc
// gives; such calls are counted as unanswered.
#include "foundation/run/DialogService.h"

#include <QList>
#include <QQueue>

namespace kv {

class ScriptedDialogService : public DialogService
{
public:
    enum class Kind { Message, StandardMessage, Select, Password, Text, Entry };
    struct Call {
        Kind kind = Kind::Message;
        MessageRequest message;
        StandardMessageRequest standard;
        SelectRequest select;
        PasswordRequest password;
        TextRequest text;
        EntryRequest entry;
    };

    // The next answer of a message box or a standard message dialog, or (an index, see
    // DialogService::selectOption) of a choice dialog; one queue keeps the order of the questions.
    void answer(TModalResult result) { m_answers.enqueue(ModalResultNumber(result)); }
    void answer(int choice) { m_answers.enqueue(choice); }
    void answerPassword(TModalResult result, const QString &password = QString(), int encMode = 0)
    {
        m_passwords.enqueue({result, password, encMode});
    }

    // The next answer of an entry dialog. With mrOk on a filter request the filter takes mode,
    // kind and text as the dialog would set them.
    void answerEntry(const EntryAnswer &answer) { m_entries.enqueue(answer); }

    [[nodiscard]] const QList<Call> &calls() const { return m_calls; }
    [[nodiscard]] int unansweredCount() const { return m_unanswered; }
    // Answers not used yet.
    [[nodiscard]] int pendingAnswers() const { return int(m_answers.size() + m_passwords.size() + m_entries.size()); }

    TModalResult showMessage(const MessageRequest &request) override;
    TModalResult showStandardMessage(const StandardMessageRequest &request) override;
    int selectOption(const SelectRequest &request) override;
    PasswordAnswer inputPassword(const PasswordRequest &request) override;
    void showText(const TextRequest &request) override;
    EntryAnswer inputEntry(const EntryRequest &request) override;

private:
    Call &record(Kind kind);
    bool takeAnswer(int &result);

    QQueue<int> m_answers;
    QQueue<PasswordAnswer> m_passwords;
    QQueue<EntryAnswer> m_entries;
    QList<Call> m_calls;
    int m_unanswered = 0;
};

// Installs a service for the lifetime of the scope and restores the previous one.
class DialogServiceScope
{
public:
    explicit DialogServiceScope(DialogService &service) : m_previous(&dialogService()) { setDialogService(&service); }
    ~DialogServiceScope() { setDialogService(m_previous); }
    DialogServiceScope(const DialogServiceScope &) = delete;
    DialogServiceScope &operator=(const DialogServiceScope &) = delete;

private:
    DialogService *m_previous;
};

} // namespace kv
