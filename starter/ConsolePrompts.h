#pragma once
// The questions of an unattended start without a window: messages go to standard error, and
// the password prompt and the choice of the action are asked on the terminal when standard
// input is one. Without a terminal nothing is asked: a prompt gets its cancel answer at once.
#include "foundation/run/DialogService.h"

namespace kv::starter {

class TConsolePrompts : public DialogService
{
public:
    // Whether standard input is a terminal, where someone can answer.
    [[nodiscard]] static bool CanAsk();

    TModalResult showMessage(const MessageRequest &request) override;
    TModalResult showStandardMessage(const StandardMessageRequest &request) override;
    int selectOption(const SelectRequest &request) override;
    PasswordAnswer inputPassword(const PasswordRequest &request) override;
    void showText(const TextRequest &request) override;
};

} // namespace kv::starter
