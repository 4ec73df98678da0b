/*
 * Turns an EntryRequest into a call of the matching modal dialog and its outcome into an
 * EntryAnswer. ShowEntryDialog begins with the cancel answer and lets the dialogs edit its fields
 * in place. Most branches only report success through ok; those with a result code of their own
 * return directly. When ok stays false, a fresh cancel answer is returned, so half-edited values
 * never reach the caller through the answer.
 */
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
#include "ui/dialogs/ShowStringList.h"
#include "ui/dialogs/TimeSlotDlg.h"
#include "ui/browser/ShellDirDlg.h"

#include <QFileDialog>
#include <QFileInfo>

namespace kv {

namespace {

// "Backup tasks|*.buj|all|*.*" in the form of Qt's file dialogs.
QString QtFileFilter(const QString &filter)
{
    // The parts are read in pairs of name and patterns, so the example becomes "Backup tasks
    // (*.buj);;all (*.*)". Semicolons between patterns turn into spaces, as Qt expects: "*.a;*.b"
    // gives "(*.a *.b)". A last name without patterns is dropped, and an empty filter gives an
    // empty result.
    const QStringList parts = filter.split(u'|');
    QStringList names;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        names.append(parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(u';', u' ') + u')');
    return names.join(QStringLiteral(";;"));
}

// Runs the file dialog for opening or saving. False means cancelled or nothing chosen, and answer
// is then untouched. Otherwise List holds all chosen files and Text the first of them.
bool ShowFileDialog(const EntryRequest &request, EntryAnswer &answer)
{
    QFileDialog dialog(nullptr, request.Title, request.Text, QtFileFilter(request.FileFilter));
    dialog.setDefaultSuffix(request.DefaultExt);
    if (request.Dialog == EntryDialog::FileSave) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The constructor took Text as the start folder. If it isn't an existing folder, it is
        // split into folder and proposed name: "/data/jobs/a.buj" opens /data/jobs with a.buj
        // filled in.
        if (!QFileInfo(request.Text).isDir()) {
            dialog.setDirectory(QFileInfo(request.Text).absolutePath());
            dialog.selectFile(QFileInfo(request.Text).fileName());
        }
    } else {
        dialog.setFileMode(request.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (request.ExecutablesOnly) {
            // The toolkit's own dialog: a desktop's native one ignores the filter.
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            // AllDirs keeps folders listed whatever the name filter says, so the user can still
            // move around among them.
            dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    answer.List = dialog.selectedFiles();
    answer.Text = answer.List.first();
    return true;
}

} // namespace

EntryAnswer ShowEntryDialog(const EntryRequest &request)
{
    // Also supplies the starting values: several dialogs below take Text, List or Index of the
    // answer as both input and output.
    EntryAnswer answer = EntryCancelAnswer(request);
    answer.Password = request.Password;
    bool ok = false;
    switch (request.Dialog) {
    case EntryDialog::SimpleText:
        ok = InputSimpleText(request.Pos, request.Title, request.Desc, answer.Text);
        break;
    case EntryDialog::TextFilter:
        // A request without a filter object ends as cancelled.
        if (!request.Filter)
            break;
        // Works on the caller's filter object itself; the answer only gets copies of its new
        // state.
        ok = EditTextFilterAt(request.Pos, request.Title, request.Desc, request.ShowRegular, request.ShowListBtn,
                              *request.Filter);
        if (ok) {
            answer.Text = request.Filter->Filter();
            answer.FilterMode = request.Filter->Mode();
            answer.Regular = request.Filter->Regular();
        }
        break;
    case EntryDialog::Logon:
        // The dialog's own result code is passed on as it is instead of being reduced to OK or
        // cancel.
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
        // Each entry carries its first index, so renamed and moved entries are known again.
        TEntryList entries = EntriesOf(request.List);
        // The index travels as the entry's object. If the user removes "a" from a, b, c and moves
        // "c" above "b", the list comes back as c, b and Origins as 2, 1. The cast back to int
        // further down relies on the objects being set here.
        for (int i = 0; i < entries.size(); ++i)
            entries[i].Object = std::make_shared<int>(i);
        ok = EditHistoryList(request.Pos, request.Title, request.Desc, entries, request.AllowDelete, request.AllowEdit,
                             answer.Index);
        if (ok) {
            answer.List = TextsOf(entries);
            for (const TListEntry &entry : entries)
                answer.Origins.append(entry.Object ? *static_cast<int *>(entry.Object.get()) : -1);
        }
        break;
    }
    case EntryDialog::SelectFromList: {
        TSelectFromListDialog dialog;
        dialog.setHelpTopic(request.HelpTopic);
        answer.Result = dialog.Execute(request.Pos, request.Title, request.Desc, request.Hint,
                                       TSelectOptions::fromInt(std::uint32_t(request.Options)), request.Cols,
                                       TTextChange(request.Convert), request.Default, answer.List, answer.Text, true,
                                       {});
        // Only mrCancel is replaced by the plain cancel answer; other codes go back together with
        // the edited fields.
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
        // This dialog returns just a text, so an empty one counts as cancelled.
        ok = !answer.Text.isEmpty();
        break;
    case EntryDialog::Account:
        ok = InputAccount(request.Title, request.Desc, answer.Text, answer.Password, request.Confirm, request.Show,
                          request.MinLen);
        break;
    case EntryDialog::CryptPassword:
        // The dialog starts with an empty password here, unlike the new password and account
        // dialogs, which receive the one from the request.
        answer.Password.clear();
        ok = ShowCryptPwdDialog(request.Title, request.Desc, answer.Password, request.MinLen);
        break;
    case EntryDialog::Certificate:
        // The pointer is tested first, so a request without a certificate is answered as cancelled
        // and no dialog opens.
        ok = request.Certificate && ShowConfirmCertForm(*request.Certificate);
        break;
    case EntryDialog::Folder:
        answer.Text = request.Text;
        ok = BrowseForDirectory(request.Title, request.Hidden, request.FileView, request.Desc, answer.Text);
        break;
    case EntryDialog::FileOpen:
    case EntryDialog::FileSave:
        ok = ShowFileDialog(request, answer);
        break;
    case EntryDialog::StringList:
        // Only shows something. With nothing to report, ok stays false and the caller gets the
        // cancel answer.
        ShowStringListDialog(request.Pos, request.Title, request.Desc, request.Text, request.List);
        break;
    }
    if (!ok)
        return EntryCancelAnswer(request);
    answer.Result = mrOk;
    return answer;
}

} // namespace kv
