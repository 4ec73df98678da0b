#pragma once
// The DialogService that shows the suite's Qt dialogs: the message box, the standard message
// dialog, the text display and the password prompt. The choice dialog belongs to the toolkit
// above (ui/SelectDlg.h), whose service derives from this one; here a choice is answered as its
// closing button would.
#include "foundation/run/DialogService.h"

namespace kv {

class WidgetDialogService : public DialogService
{
public:
    TModalResult showMessage(const MessageRequest &request) override;
    TModalResult showStandardMessage(const StandardMessageRequest &request) override;
    int selectOption(const SelectRequest &request) override;
    PasswordAnswer inputPassword(const PasswordRequest &request) override;
    void showText(const TextRequest &request) override;
};

} // namespace kv
