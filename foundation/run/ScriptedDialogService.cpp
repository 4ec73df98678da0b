/*
 * Answers dialogs from queues filled beforehand and records each request. A call is recorded
 * first, then the next answer is taken from the queue of its kind; message boxes, standard
 * messages and choices share one queue, so answers must be queued in the order of the questions.
 * When the queue is empty, the call is counted as unanswered and gets a fallback result.
 */
#include "foundation/run/ScriptedDialogService.h"

#include "foundation/paths/TextFilter.h"

namespace kv {

ScriptedDialogService::Call &ScriptedDialogService::record(Kind kind)
{
    // The returned reference points into m_calls, so fill it in before the next call is recorded.
    m_calls.append(Call{});
    m_calls.last().kind = kind;
    return m_calls.last();
}

bool ScriptedDialogService::takeAnswer(int &result)
{
    if (m_answers.isEmpty()) {
        ++m_unanswered;
        return false;
    }
    result = m_answers.dequeue();
    return true;
}

TModalResult ScriptedDialogService::showMessage(const MessageRequest &request)
{
    record(Kind::Message).message = request;
    // A message without text is recorded but takes no answer and does not count as unanswered, so
    // the queue stays in step.
    if (request.Text.isEmpty())
        return mrNone;
    int result = 0;
    if (takeAnswer(result))
        return ModalResultOf(result);
    // The timer of a timed box closes it with mrCancel.
    if (request.Delay > 0 || request.DlgType == mdtCustom)
        return mrCancel;
    return MessageCancelResult(request.DlgType);
}

TModalResult ScriptedDialogService::showStandardMessage(const StandardMessageRequest &request)
{
    record(Kind::StandardMessage).standard = request;
    int result = 0;
    if (takeAnswer(result))
        return ModalResultOf(result);
    if (request.Delay > 0)
        return mrOk;
    // The order decides the fallback: Yes, No and Cancel give mrCancel, Yes and No give mrNo, and
    // OK alone gives mrOk. A delay, tested earlier, gives mrOk whatever the buttons are.
    if (request.Buttons & TMsgDlgButton(mbCancel))
        return mrCancel;
    if (request.Buttons & TMsgDlgButton(mbNo))
        return mrNo;
    return mrOk;
}

int ScriptedDialogService::selectOption(const SelectRequest &request)
{
    record(Kind::Select).select = request;
    int result = -1;
    if (takeAnswer(result))
        return result;
    return request.Buttons.isEmpty() ? 0 : -1;
}

PasswordAnswer ScriptedDialogService::inputPassword(const PasswordRequest &request)
{
    record(Kind::Password).password = request;
    if (m_passwords.isEmpty()) {
        ++m_unanswered;
        return {};
    }
    return m_passwords.dequeue();
}

void ScriptedDialogService::showText(const TextRequest &request)
{
    record(Kind::Text).text = request;
}

EntryAnswer ScriptedDialogService::inputEntry(const EntryRequest &request)
{
    record(Kind::Entry).entry = request;
    if (m_entries.isEmpty()) {
        ++m_unanswered;
        return DialogService::inputEntry(request);
    }
    EntryAnswer answer = m_entries.dequeue();
    // The caller's filter is changed only for an accepted answer; a cancelled one leaves it
    // untouched.
    if (answer.Result == mrOk && request.Filter) {
        request.Filter->SetRegular(answer.Regular);
        request.Filter->SetMode(TFilterMode(answer.FilterMode));
        try {
            request.Filter->SetFilter(answer.Text);
        } catch (const EFilterError &) {
            // The dialog would stay open on a text that does not parse; scripted, it gives up.
            answer.Result = mrCancel;
        }
    }
    return answer;
}

} // namespace kv
