/*
 * Turns calls for message boxes, choices, texts and password prompts into request structs and
 * hands them to the one DialogService in use. The short forms only fill in defaults and end in a
 * few routines that call dialogService(), which picks the installed service or a silent one.
 * Answers come back as a modal result, which the Confirm and Query forms reduce to a bool. The
 * only shared state is an atomic pointer, so a program has to call setDialogService before its
 * first question or that question gets the cancel answer.
 */
#include "foundation/run/DialogService.h"

#include "foundation/ini/IniFileUtils.h"

#include <atomic>

namespace kv {

DialogService::~DialogService() = default;

// The silent service doesn't override this, so its entry dialogs end here too. A service that
// lacks entry dialogs still gives callers a well-formed, unconfirmed answer.
EntryAnswer DialogService::inputEntry(const EntryRequest &request)
{
    return EntryCancelAnswer(request);
}

// Password, Origins and the filter fields are left at their defaults, so a password handed in does
// not come back from a cancelled dialog.
EntryAnswer EntryCancelAnswer(const EntryRequest &request)
{
    EntryAnswer answer;
    answer.Result = EntryCancelResult(request);
    answer.Text = request.Text;
    answer.List = request.List;
    answer.Index = request.Index;
    answer.Period = request.Period;
    // Only the mode changes; the other parts of the period stay as handed in. Callers can thus
    // tell an unconfirmed time slot by tmOff alone.
    if (request.Dialog == EntryDialog::TimeSlot)
        answer.Period.Mode = tmOff;
    return answer;
}

TModalResult EntryCancelResult(const EntryRequest &request)
{
    // Both conditions are needed: ShowSkip set on another kind of dialog still gives mrCancel.
    return request.Dialog == EntryDialog::Logon && request.ShowSkip ? mrIgnore : mrCancel;
}

namespace {

// Shows nothing and answers every question as its cancel button would.
class SilentDialogService final : public DialogService
{
public:
    TModalResult showMessage(const MessageRequest &request) override
    {
        // ShowMessageDialog already stops empty texts; this check keeps the same rule for callers
        // that use the service directly.
        return request.Text.isEmpty() ? mrNone : MessageCancelResult(request.DlgType);
    }
    // The order of the tests decides. Yes, No and Cancel together are 1 + 2 + 8 = 11, which
    // contains 8 and gives mrCancel; Yes and No are 3 and give mrNo; OK alone is 4 and falls
    // through to mrOk.
    TModalResult showStandardMessage(const StandardMessageRequest &request) override
    {
        if (request.Buttons & TMsgDlgButton(mbCancel))
            return mrCancel;
        if (request.Buttons & TMsgDlgButton(mbNo))
            return mrNo;
        return mrOk;
    }
    int selectOption(const SelectRequest &request) override { return request.Buttons.isEmpty() ? 0 : -1; }
    // An empty initializer is a refusal, because PasswordAnswer starts with mrCancel.
    PasswordAnswer inputPassword(const PasswordRequest &) override { return {}; }
    void showText(const TextRequest &) override {}
};

SilentDialogService silentService;
// Not owned: whoever installs a service must take it out with setDialogService(nullptr) before
// destroying it, or dialogService() would return a dangling reference.
std::atomic<DialogService *> installedService{nullptr};

} // namespace

DialogService &dialogService()
{
    // Loaded once into a local, so the null test and the dereference see the same pointer even if
    // it is replaced in between.
    DialogService *installed = installedService.load();
    return installed ? *installed : silentService;
}

void setDialogService(DialogService *service)
{
    installedService.store(service);
}

bool dialogServiceInstalled()
{
    return installedService.load() != nullptr;
}

// mdtConfirmYesNo falls under mrCancel, so callers of ConfirmYesNoDialogAt can tell Esc from a
// real No.
TModalResult MessageCancelResult(TMsgDialogType type)
{
    return type == mdtConfirm ? mrNo : mrCancel;
}

// "Disk|a|b" has its first bar at 4 and gives the title "Disk" and the message "a|b"; "Disk|"
// gives an empty message. The title is written before text is read again, so text must not be the
// same object as title.
void SplitMessageText(const QString &text, QString &title, QString &message)
{
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        title.clear();
        message = text;
        return;
    }
    title = text.left(bar);
    message = text.mid(bar + 1);
}

// Common end of the suite's message boxes. An empty text returns mrNone without reaching the
// service, so the bool forms below give false for it.
TModalResult ShowMessageDialog(QPoint APos, const QString &AHint, int Delay, TMsgDialogType DlgType,
                               TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor)
{
    if (AHint.isEmpty())
        return mrNone;
    // The braces fill MessageRequest by position; reordering its fields means changing this line
    // as well.
    return dialogService().showMessage({APos, AHint, Delay, DlgType, DefaultButton, AMonitor});
}

TModalResult MessageDialog(const QString &AText, TMsgDialogType ADlgType)
{
    return ShowMessageDialog(DefaultPos, AText, 0, ADlgType, mbYes, dmActiveForm);
}

TModalResult ErrorDialog(const QString &AText, int ADelay)
{
    return ShowMessageDialog(DefaultPos, AText, ADelay, mdtError, mbYes, dmActiveForm);
}

TModalResult ErrorDialogAt(QPoint APos, const QString &AText, TDefaultMonitor AMonitor)
{
    return ShowMessageDialog(APos, AText, 0, mdtError, mbCancel, AMonitor);
}

TModalResult InfoDialog(const QString &AText, int ADelay)
{
    return ShowMessageDialog(DefaultPos, AText, ADelay, mdtInformation, mbYes, dmActiveForm);
}

TModalResult InfoDialogAt(QPoint APos, const QString &AText, TDefaultMonitor AMonitor)
{
    return ShowMessageDialog(APos, AText, 0, mdtInformation, mbCancel, AMonitor);
}

bool ConfirmDialog(const QString &AText)
{
    return ShowMessageDialog(DefaultPos, AText, 0, mdtConfirm, mbYes, dmActiveForm) == mrYes;
}

bool ConfirmDialogAt(QPoint APos, const QString &AText, TMsgDlgBtn ADefaultButton, TDefaultMonitor AMonitor)
{
    return ShowMessageDialog(APos, AText, 0, mdtConfirm, ADefaultButton, AMonitor) == mrYes;
}

// An empty text gives mrNone and so false, the same as Yes, while the silent service answers
// mrCancel and so true.
bool ConfirmCancelDialog(const QString &AText)
{
    return ShowMessageDialog(DefaultPos, AText, 0, mdtConfirmCancel, mbYes, dmActiveForm) == mrCancel;
}

// Agreement arrives as mrOk here, not as mrYes like in ConfirmDialogAt.
bool ConfirmErrorDialogAt(QPoint APos, const QString &AText, TMsgDlgBtn ADefaultButton, TDefaultMonitor AMonitor)
{
    return ShowMessageDialog(APos, AText, 0, mdtConfirmError, ADefaultButton, AMonitor) == mrOk;
}

bool ConfirmRetryDialog(const QString &AText)
{
    return ShowMessageDialog(DefaultPos, AText, 0, mdtConfirmRetry, mbYes, dmActiveForm) == mrRetry;
}

bool ConfirmRetryDialogAt(QPoint APos, const QString &AText, TMsgDlgBtn ADefaultButton, TDefaultMonitor AMonitor)
{
    return ShowMessageDialog(APos, AText, 0, mdtConfirmRetry, ADefaultButton, AMonitor) == mrRetry;
}

TModalResult ConfirmYesNoDialogAt(QPoint APos, const QString &AText, TMsgDlgBtn ADefaultButton,
                                  TDefaultMonitor AMonitor)
{
    return ShowMessageDialog(APos, AText, 0, mdtConfirmYesNo, ADefaultButton, AMonitor);
}

// Buttons takes bits, not a bare TMsgDlgBtn: mbOK itself is 2, which would be read as the bit of
// mbNo, while TMsgDlgButton(mbOK) is 4. Unlike ShowMessageDialog, an empty text is passed on.
TModalResult MessageDlgWithTitle(const QString &ATitle, const QString &AText, TMsgDlgType DlgType,
                                 int Buttons, TMsgDlgBtn DefaultButton, QPoint APos, int Delay,
                                 TDefaultMonitor AMonitor)
{
    return dialogService().showStandardMessage({ATitle, AText, DlgType, Buttons, DefaultButton, APos, Delay, AMonitor});
}

TModalResult MessageDlgWithTitle(const QString &ATitle, const QString &AText, TMsgDlgType DlgType,
                                 int Buttons, QPoint APos, int Delay, TDefaultMonitor AMonitor)
{
    // OK with Cancel is 4 + 8 = 12 and picks mbOK; Yes with No is 3 and picks mbYes; Abort, Retry
    // and Ignore are 16 + 32 + 64 = 112 and keep mbRetry.
    TMsgDlgBtn defaultButton = mbRetry;
    if (Buttons & TMsgDlgButton(mbOK))
        defaultButton = mbOK;
    else if (Buttons & TMsgDlgButton(mbYes))
        defaultButton = mbYes;
    return MessageDlgWithTitle(ATitle, AText, DlgType, Buttons, defaultButton, APos, Delay, AMonitor);
}

TModalResult ErrorMessageDlgAt(QPoint APos, const QString &ATitle, const QString &AText,
                               TDefaultMonitor AMonitor)
{
    return MessageDlgWithTitle(ATitle, AText, mtError, TMsgDlgButton(mbOK), mbOK, APos, 0, AMonitor);
}

TModalResult ErrorMessageDlg(const QString &ATitle, const QString &AText, TDefaultMonitor AMonitor)
{
    return ErrorMessageDlgAt(DefaultPos, ATitle, AText, AMonitor);
}

void ShowTextForm(const QString &ATitle, const QString &AText, int Delay)
{
    if (AText.isEmpty())
        return;
    dialogService().showText({ATitle, AText, Delay});
}

int SelectOptionAt(QPoint APos, const QString &ATitle, const QString &ACaption, TMsgDlgType DlgType,
                   int ACaptionFormat, const TButtonArray &AButtons, const QString &AOption, int ButtonWidth,
                   int PreSelection, const QString &DefaultButton)
{
    // The result is passed on undecoded: with a check box, 257 is button 1 with the box ticked, so
    // callers that give AOption must split off the 256 before comparing.
    return dialogService().selectOption(
        {APos, ATitle, ACaption, DlgType, ACaptionFormat, AButtons, AOption, ButtonWidth, PreSelection, DefaultButton});
}

int SelectOption(const QString &ATitle, const QString &ACaption, TMsgDlgType DlgType, int ACaptionFormat,
                 const TButtonArray &AButtons, const QString &AOption, int ButtonWidth, int PreSelection,
                 const QString &DefaultButton)
{
    return SelectOptionAt(DefaultPos, ATitle, ACaption, DlgType, ACaptionFormat, AButtons, AOption, ButtonWidth,
                          PreSelection, DefaultButton);
}

// APwd and AEncMode keep the caller's values on any result but mrOk, including the mrYes of the
// Skip button.
TModalResult InputPasswordStrAt(QPoint APos, const QString &ATitle, const QString &APrompt, bool ASkip,
                                bool AEnc, QString &APwd, int &AEncMode)
{
    const PasswordAnswer answer = dialogService().inputPassword({APos, ATitle, APrompt, ASkip, AEnc, AEncMode});
    if (answer.Result == mrOk) {
        APwd = answer.Password;
        // Without the depth choice the answer's EncMode carries no meaning, so it must not
        // overwrite the caller's.
        if (AEnc)
            AEncMode = answer.EncMode;
    }
    return answer.Result;
}

TModalResult InputPasswordAnsi(QPoint APos, const QString &ATitle, const QString &APrompt, bool ASkip,
                               bool AEnc, QByteArray &APwd, int &AEncMode)
{
    Q_UNUSED(AEnc);
    QString password;
    int encMode = AEncMode;
    // With false passed for the encryption choice, encMode comes back unchanged, so the caller's
    // AEncMode keeps its value on mrOk too.
    const TModalResult result = InputPasswordStrAt(APos, ATitle, APrompt, ASkip, false, password, encMode);
    if (result == mrOk) {
        APwd = StringToAnsi(password);
        AEncMode = encMode;
    }
    return result;
}

TModalResult InputPasswordAt(QPoint APos, const QString &ATitle, const QString &APrompt, bool ASkip,
                             QByteArray &APwd)
{
    int encMode = 0;
    return InputPasswordAnsi(APos, ATitle, APrompt, ASkip, false, APwd, encMode);
}

TModalResult InputPassword(const QString &ATitle, const QString &APrompt, bool ASkip, QByteArray &APwd)
{
    return InputPasswordAt(DefaultPos, ATitle, APrompt, ASkip, APwd);
}

bool QueryPasswordStr(QPoint APos, const QString &ATitle, const QString &APrompt, QString &APwd)
{
    int encMode = 0;
    return InputPasswordStrAt(APos, ATitle, APrompt, false, false, APwd, encMode) == mrOk;
}

// An empty password confirmed with mrOk still counts as true; callers that need one must test
// APwd.
bool QueryPassword(QPoint APos, const QString &ATitle, const QString &APrompt, QByteArray &APwd)
{
    return InputPasswordAt(APos, ATitle, APrompt, false, APwd) == mrOk;
}

} // namespace kv
