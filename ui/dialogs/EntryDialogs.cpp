#include "ui/dialogs/EntryDialogs.h"

#include "foundation/paths/TextFilter.h"
#include "ui/dialogs/AccountDlg.h"
#include "ui/dialogs/ConfirmCertDlg.h"
#include "ui/dialogs/CryptPwdDlg.h"
#include "ui/dialogs/FilterDlg.h"
#include "ui/dialogs/InputString.h"
#include "ui/dialogs/LogonDlg.h"
#include "ui/dialogs/NewPwdDlg.h"

namespace kv {

EntryAnswer ShowEntryDialog(const EntryRequest &request)
{
    EntryAnswer answer;
    answer.Text = request.Text;
    answer.Password = request.Password;
    bool ok = false;
    switch (request.Dialog) {
    case EntryDialog::SimpleText:
        ok = InputSimpleText(request.Pos, request.Title, request.Desc, answer.Text);
        break;
    case EntryDialog::TextFilter:
        if (!request.Filter)
            break;
        ok = EditTextFilterAt(request.Pos, request.Title, request.Desc, request.ShowRegular, request.ShowListBtn,
                              *request.Filter);
        if (ok) {
            answer.Text = request.Filter->Filter();
            answer.FilterMode = request.Filter->Mode();
            answer.Regular = request.Filter->Regular();
        }
        break;
    case EntryDialog::Logon:
        answer.Result = InputLogon(request.Title, request.Desc, request.ShowSkip, answer.Text, answer.Password);
        return answer;
    case EntryDialog::NewPassword:
        ok = InputNewPasswordStrAt(request.Pos, request.Title, answer.Password, request.Confirm, request.Show,
                                   request.MinLen);
        break;
    case EntryDialog::Account:
        ok = InputAccount(request.Title, request.Desc, answer.Text, answer.Password, request.Confirm, request.Show,
                          request.MinLen);
        break;
    case EntryDialog::CryptPassword:
        answer.Password.clear();
        ok = ShowCryptPwdDialog(request.Title, request.Desc, answer.Password, request.MinLen);
        break;
    case EntryDialog::Certificate:
        ok = request.Certificate && ShowConfirmCertForm(*request.Certificate);
        break;
    }
    answer.Result = ok ? mrOk : mrCancel;
    return answer;
}

} // namespace kv
