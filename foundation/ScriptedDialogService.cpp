/*
 * Answers dialogs from queues filled beforehand instead of showing them, and records each request
 * in m_calls before answering. Messages, standard messages and selections draw from the one queue
 * m_answers, so answers must be queued in the order the dialogs come up; passwords have their own.
 * A request that finds its queue empty raises m_unanswered and gets a default.
 */
#include "foundation/ScriptedDialogService.h"

namespace kv {

bool ScriptedDialogService::takeAnswer(int &result)
{
    if (m_answers.isEmpty()) {
        ++m_unanswered;
        return false;
    }
    result = m_answers.dequeue();
    return true;
}

int ScriptedDialogService::showMessage(const MessageRequest &request)
{
    Call call;
    call.kind = Kind::Message;
    call.message = request;
    m_calls.append(call);
    // An empty text is recorded but uses up no answer and does not count as unanswered.
    if (request.Text.isEmpty())
        return 0;
    int result = 0;
    if (takeAnswer(result))
        return result;
    // The timer of a timed box closes it with mrCancel.
    if (request.Delay > 0 || request.DlgType == mdtCustom)
        return mrCancel;
    return MessageCancelResult(request.DlgType);
}

int ScriptedDialogService::showStandardMessage(const StandardMessageRequest &request)
{
    Call call;
    call.kind = Kind::StandardMessage;
    call.standard = request;
    m_calls.append(call);
    int result = 0;
    if (takeAnswer(result))
        return result;
    if (request.Delay > 0)
        return mrOk;
    // The order decides: without a delay, Yes/No/Cancel gives mrCancel, Yes/No gives mrNo and a
    // lone OK gives mrOk.
    if (request.Buttons & TMsgDlgButton(mbCancel))
        return mrCancel;
    if (request.Buttons & TMsgDlgButton(mbNo))
        return mrNo;
    return mrOk;
}

int ScriptedDialogService::selectOption(const SelectRequest &request)
{
    Call call;
    call.kind = Kind::Select;
    call.select = request;
    m_calls.append(call);
    int result = -1;
    if (takeAnswer(result))
        return result;
    // With buttons to choose from, -1 stands for no choice, since 0 would be the first button.
    return request.Buttons.isEmpty() ? 0 : -1;
}

PasswordAnswer ScriptedDialogService::inputPassword(const PasswordRequest &request)
{
    Call call;
    call.kind = Kind::Password;
    call.password = request;
    m_calls.append(call);
    if (m_passwords.isEmpty()) {
        ++m_unanswered;
        return {};
    }
    return m_passwords.dequeue();
}

void ScriptedDialogService::showText(const TextRequest &request)
{
    Call call;
    call.kind = Kind::Text;
    call.text = request;
    m_calls.append(call);
}

} // namespace kv
