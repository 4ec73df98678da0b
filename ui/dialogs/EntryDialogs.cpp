#include "ui/dialogs/EntryDialogs.h"

#include "foundation/paths/TextFilter.h"
#include "ui/dialogs/AccountDlg.h"
#include "ui/dialogs/EditHistListDlg.h"
#include "ui/dialogs/ConfirmCertDlg.h"
#include "ui/dialogs/CryptPwdDlg.h"
#include "ui/dialogs/FilterDlg.h"
#include "ui/dialogs/InpText.h"
#include "ui/dialogs/InputString.h"
#include "ui/dialogs/LogonDlg.h"
#include "ui/dialogs/NewPwdDlg.h"
#include "ui/dialogs/PhDlg.h"
#include "ui/dialogs/SelectFromListDlg.h"
#include "ui/dialogs/TimeSlotDlg.h"

namespace kv {

EntryAnswer ShowEntryDialog(const EntryRequest &request)
{
    EntryAnswer answer = EntryCancelAnswer(request);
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
    case EntryDialog::InputText:
        ok = InputTextWithHistory(request.Pos, request.Title, request.Desc, request.ShowTable, request.FontName,
                                  request.UseHistory ? &answer.List : nullptr, request.Sorted, answer.Text);
        break;
    case EntryDialog::HistoryList: {
        TEntryList entries = EntriesOf(request.List);
        ok = EditHistoryList(request.Pos, request.Title, request.Desc, entries, request.AllowDelete, request.AllowEdit,
                             answer.Index);
        if (ok)
            answer.List = TextsOf(entries);
        break;
    }
    case EntryDialog::SelectFromList: {
        TSelectFromListDialog dialog;
        answer.Result = dialog.Execute(request.Pos, request.Title, request.Desc, request.Hint,
                                       TSelectOptions::fromInt(std::uint32_t(request.Options)), request.Cols,
                                       TTextChange(request.Convert), request.Default, answer.List, answer.Text, true,
                                       {});
        if (answer.Result == mrCancel)
            return EntryCancelAnswer(request);
        return answer;
    }
    case EntryDialog::TimeSlot:
        answer.Period = request.Period;
        ok = SelectTimeSlot(answer.Period);
        break;
    case EntryDialog::Placeholder:
        answer.Text = ShowPlaceHolderDialog(request.Pos, TPhType(request.PhType), request.Text);
        ok = !answer.Text.isEmpty();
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
    if (!ok)
        return EntryCancelAnswer(request);
    answer.Result = mrOk;
    return answer;
}

} // namespace kv
