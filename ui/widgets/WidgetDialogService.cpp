/*
 * Forwards dialog requests to the box functions of the Qt dialogs and hands their answers back
 * unchanged. The service holds no state of its own; a choice request is the exception, answered
 * here without showing anything.
 */
#include "ui/widgets/WidgetDialogService.h"

#include "ui/widgets/PwdDlg.h"
#include "ui/widgets/ShowMessageDlg.h"

namespace kv {

TModalResult WidgetDialogService::showMessage(const MessageRequest &request)
{
    return ShowMessageDialogBox(request.Pos, request.Text, request.Delay, request.DlgType, request.DefaultButton,
                                request.Monitor);
}

TModalResult WidgetDialogService::showStandardMessage(const StandardMessageRequest &request)
{
    return MessageDlgWithTitleBox(request);
}

int WidgetDialogService::selectOption(const SelectRequest &request)
{
    // A request without buttons yields 0, one with buttons yields -1.
    return request.Buttons.isEmpty() ? 0 : -1;
}

PasswordAnswer WidgetDialogService::inputPassword(const PasswordRequest &request)
{
    return InputPasswordBox(request);
}

void WidgetDialogService::showText(const TextRequest &request)
{
    ShowTextFormBox(request.Title, request.Text, request.Delay);
}

} // namespace kv
