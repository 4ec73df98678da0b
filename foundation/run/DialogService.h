#pragma once
// Every message box, choice box, text display and password prompt of the suite goes through one
// DialogService, so runs and tests answer scripted and the programs show the real dialogs. The
// routines below (ErrorDialog, ConfirmDialog, SelectOption, InputPassword ...) are what the rest
// of the suite calls; they build a request and hand it to the service in use.
//
// The window programs install the Qt dialogs at start-up (TWindowApplication, ui/WindowApplication.h);
// tests install a ScriptedDialogService. Without an installed service nothing is shown and every
// question gets the answer of its cancel button (what Esc would give), so a program without a
// display never blocks on a question. GUI thread only.
#include "foundation/program/BuConsts.h"
#include "foundation/run/ModalResults.h"
#include "foundation/run/WinUtils.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>

namespace kv {


// The buttons of the class library's message dialogs; a set is an OR of TMsgDlgButton bits.
enum TMsgDlgBtn : int { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbClose };
[[nodiscard]] constexpr int TMsgDlgButton(TMsgDlgBtn b) { return 1 << b; }
[[nodiscard]] constexpr int operator|(TMsgDlgBtn a, TMsgDlgBtn b) { return TMsgDlgButton(a) | TMsgDlgButton(b); }
[[nodiscard]] constexpr int operator|(int a, TMsgDlgBtn b) { return a | TMsgDlgButton(b); }

// The types of the class library's message dialogs (and of the choice dialog's icon).
enum TMsgDlgType : int { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The box types of the suite's own message box.
enum TMsgDialogType : int {
    mdtInformation,
    mdtWarning,
    mdtError,
    mdtConfirm,
    mdtConfirmError,
    mdtConfirmRetry,
    mdtConfirmCancel,
    mdtConfirmYesNo,
    mdtCustom,
};

// The monitor a dialog appears on.
enum TDefaultMonitor : int { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

// Font styles of the choice dialog's caption (an OR of the values).
enum TFontStyle : int { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// The button texts of a choice dialog, in order.
using TButtonArray = QStringList;

// The suite's message box: Text is the message, optionally "title|message".
struct MessageRequest {
    QPoint Pos = DefaultPos;
    QString Text;
    int Delay = 0;  // seconds until the box closes by itself; 0 = never (mdtCustom: by length)
    TMsgDialogType DlgType = mdtInformation;
    TMsgDlgBtn DefaultButton = mbYes;
    TDefaultMonitor Monitor = dmActiveForm;
};

// The class library's standard message dialog with a title.
struct StandardMessageRequest {
    QString Title;
    QString Text;
    TMsgDlgType DlgType = mtInformation;
    int Buttons = TMsgDlgButton(mbOK);
    TMsgDlgBtn DefaultButton = mbOK;
    QPoint Pos = DefaultPos;
    int Delay = 0;  // seconds; unanswered it gives mrOk
    TDefaultMonitor Monitor = dmActiveForm;
};

// The choice dialog.
struct SelectRequest {
    QPoint Pos = DefaultPos;
    QString Title;
    QString Caption;
    TMsgDlgType DlgType = mtConfirmation;
    int CaptionFormat = 0;  // TFontStyle bits
    TButtonArray Buttons;
    QString Option;         // check box text; empty = none
    int ButtonWidth = 0;    // 0 = 105 pixels
    int PreSelection = -1;  // low byte: focused button; bit 8: check box ticked
    QString DefaultButton;  // text of the closing button; empty = "Cancel"
};

// The password prompt.
struct PasswordRequest {
    QPoint Pos = DefaultPos;
    QString Title;
    QString Prompt;
    bool Skip = false;  // show the Skip button (mrYes)
    bool Enc = false;   // show the choice of the AES depth
    int EncMode = 0;    // shown depth: 1 = 128 bit, 2 = 256 bit, else automatic
};

struct PasswordAnswer {
    TModalResult Result = mrCancel;
    QString Password;   // on mrOk
    int EncMode = 0;    // on mrOk with Enc: 0 automatic, 1 128 bit, 3 256 bit
};

// The details of a server's TLS certificate as the certificate question shows them.
struct TCertificateFacts {
    QString Server;       // the certificate's subject
    QString Version;
    QString SerialNumber;
    QString ValidUntil;   // date and time in the user's format
    QString Fingerprint;  // MD5, as "openssl x509 -fingerprint -md5" prints it
    QString Issuer;       // one part of the distinguished name per line
    bool Expired = false;
    // Whether the certificate verifies against the system's authorities and the host name:
    // "Verified", or why not.
    QString Verification;
};

// The small entry dialogs of the toolkit (ui/dialogs): one line of text, a text filter, a logon,
// a new password, an account, one line with a history, a history list, a choice from a list, a
// time slot, a placeholder, the encryption password of a run and the certificate question; and
// the folder browser and the file open and save dialogs. One request names the dialog; the
// fields it does not use stay at their defaults.
class TTextFilter;
enum class EntryDialog {
    SimpleText,
    TextFilter,
    Logon,
    NewPassword,
    Account,
    InputText,
    HistoryList,
    SelectFromList,
    TimeSlot,
    Placeholder,
    CryptPassword,
    Certificate,
    Folder,    // the folder browser: Title, Text the start folder, Desc the home folder
    FileOpen,  // Title, Text the start folder, FileFilter, DefaultExt, MultiSelect
    FileSave,  // Title, Text the proposed file (its folder is where the dialog starts), FileFilter
    StringList, // shows List with the description Desc and the status line Text until Close (mrCancel)
};

struct EntryRequest {
    EntryDialog Dialog = EntryDialog::SimpleText;
    QPoint Pos = DefaultPos;
    QString Title;
    QString Desc;              // description, hint or explanation of the dialog
    QString Text;              // the line of text or the user name handed in
    QString Password;          // new password and account: the password handed in
    bool Confirm = false;      // new password and account: the repeat field is used
    bool Show = false;         // new password and account: the show-password button
    int MinLen = 0;            // new password, account, encryption password: minimum length
    bool ShowSkip = false;     // logon: the Skip button (mrIgnore)
    bool ShowRegular = false;  // filter: the regular-expression box
    bool ShowListBtn = false;  // filter: the list editor button
    TTextFilter *Filter = nullptr;  // filter: edited in place on mrOk (not owned)
    QStringList List;          // input text: the history (with UseHistory); history list and
                               // choice: the entries
    bool UseHistory = false;   // input text: List is a history that OK returns updated
    bool Sorted = false;       // input text: the history is sorted
    bool ShowTable = false;    // input text: the character-table button
    QString FontName;          // input text: the font of the field; empty = the form's
    bool AllowDelete = false;  // history list: entries may be removed
    bool AllowEdit = false;    // history list: an entry may be edited
    int Index = -1;            // history list: the entry selected at the start
    QString Hint;              // choice: the hint below the buttons
    int Options = 0;           // choice: TSelectOptions bits
    int Cols = 1;              // choice: columns of the list
    int Convert = 0;           // choice: TTextChange of the entries
    QString Default;           // choice: the default entries as delimited text
    TTimePeriod Period;        // time slot: the period shown
    int PhType = 0;            // placeholder: TPhType; Text names the action of a mail subject
    const TCertificateFacts *Certificate = nullptr;  // certificate: what is shown (not owned)
    bool Hidden = false;       // folder: hidden folders are offered
    bool FileView = false;     // folder: the files of a folder are shown
    QString FileFilter;        // file dialogs: "Name|*.ext|Name|*.*"
    QString DefaultExt;        // file dialogs: appended to a name typed without extension
    bool MultiSelect = false;  // open: several files may be chosen
    bool ExecutablesOnly = false; // open: only files the user may run are listed
    QString HelpTopic;         // the help page F1 opens (empty: none)
};

struct EntryAnswer {
    // mrOk, mrCancel, or mrIgnore for the logon's Skip; certificate: mrOk = trusted.
    TModalResult Result = mrCancel;
    QString Text;           // on mrOk: the text, the user name, the filter text, the folder or file
    QString Password;       // on mrOk: logon, new password, account, encryption password
    int FilterMode = 0;     // on mrOk with a filter: its TFilterMode
    bool Regular = false;   // on mrOk with a filter: regular expression
    QStringList List;       // on mrOk: the history or the edited entries; the files chosen
    int Index = -1;         // on mrOk: history list, the selected entry's new index
    QList<int> Origins;     // on mrOk: history list, the index each remaining entry had in List
    TTimePeriod Period;     // time slot: the chosen period; mode tmOff when not confirmed
};

// What an entry dialog gives for Esc: the logon with Skip gives mrIgnore, any other mrCancel.
[[nodiscard]] TModalResult EntryCancelResult(const EntryRequest &request);
// The answer of an entry dialog that was not confirmed: EntryCancelResult, the text and the
// entries handed in, and the time slot's period with mode tmOff.
[[nodiscard]] EntryAnswer EntryCancelAnswer(const EntryRequest &request);

// A longer text in a read-only window.
struct TextRequest {
    QString Title;
    QString Text;
    int Delay = 0;  // seconds shown without buttons; 0 = modal with OK; negative: closes at once
};

class DialogService
{
public:
    virtual ~DialogService();
    // The modal result; mrNone without showing anything for an empty text.
    virtual TModalResult showMessage(const MessageRequest &request) = 0;
    virtual TModalResult showStandardMessage(const StandardMessageRequest &request) = 0;
    // 0..n-1 the button of that index, -1 closed (Cancel, Esc, close box), +256 check box ticked;
    // with no buttons the single closing button gives 0.
    virtual int selectOption(const SelectRequest &request) = 0;
    virtual PasswordAnswer inputPassword(const PasswordRequest &request) = 0;
    // Shows nothing for an empty text.
    virtual void showText(const TextRequest &request) = 0;
    // Without an override the entry dialogs answer as Esc would (EntryCancelResult).
    virtual EntryAnswer inputEntry(const EntryRequest &request);
};

// The service in use (never null).
[[nodiscard]] DialogService &dialogService();
// Installs service (not owned); nullptr restores the silent default.
void setDialogService(DialogService *service);
// Whether a program or test installed a service (else every question gets its cancel answer).
[[nodiscard]] bool dialogServiceInstalled();

// What the suite's message box gives for Esc or its close box: mrNo for mdtConfirm, else mrCancel.
[[nodiscard]] TModalResult MessageCancelResult(TMsgDialogType type);
// Splits "title|message" at the first "|"; without "|" the title is empty.
void SplitMessageText(const QString &text, QString &title, QString &message);

// --- The suite's message boxes (see the table of their box types and results).
TModalResult ShowMessageDialog(QPoint APos, const QString &AHint, int Delay, TMsgDialogType DlgType,
                               TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor);
TModalResult MessageDialog(const QString &AText, TMsgDialogType ADlgType);
TModalResult ErrorDialog(const QString &AText, int ADelay = 0);
TModalResult ErrorDialogAt(QPoint APos, const QString &AText, TDefaultMonitor AMonitor = dmActiveForm);
TModalResult InfoDialog(const QString &AText, int ADelay = 0);
TModalResult InfoDialogAt(QPoint APos, const QString &AText, TDefaultMonitor AMonitor = dmActiveForm);
bool ConfirmDialog(const QString &AText);
bool ConfirmDialogAt(QPoint APos, const QString &AText, TMsgDlgBtn ADefaultButton = mbYes,
                     TDefaultMonitor AMonitor = dmActiveForm);
// True when the user declined with Cancel, Esc or the close box; false for Yes.
bool ConfirmCancelDialog(const QString &AText);
bool ConfirmErrorDialogAt(QPoint APos, const QString &AText, TMsgDlgBtn ADefaultButton = mbYes,
                          TDefaultMonitor AMonitor = dmActiveForm);
bool ConfirmRetryDialog(const QString &AText);
bool ConfirmRetryDialogAt(QPoint APos, const QString &AText, TMsgDlgBtn ADefaultButton = mbRetry,
                          TDefaultMonitor AMonitor = dmActiveForm);
// mrYes, mrNo or mrCancel.
TModalResult ConfirmYesNoDialogAt(QPoint APos, const QString &AText, TMsgDlgBtn ADefaultButton = mbYes,
                                  TDefaultMonitor AMonitor = dmActiveForm);

// --- The class library's standard message dialog.
TModalResult MessageDlgWithTitle(const QString &ATitle, const QString &AText, TMsgDlgType DlgType,
                                 int Buttons, TMsgDlgBtn DefaultButton, QPoint APos, int Delay,
                                 TDefaultMonitor AMonitor);
// Default button: mbOK when among Buttons, else mbYes when among them, else mbRetry.
TModalResult MessageDlgWithTitle(const QString &ATitle, const QString &AText, TMsgDlgType DlgType,
                                 int Buttons, QPoint APos, int Delay, TDefaultMonitor AMonitor);
TModalResult ErrorMessageDlgAt(QPoint APos, const QString &ATitle, const QString &AText,
                               TDefaultMonitor AMonitor = dmActiveForm);
TModalResult ErrorMessageDlg(const QString &ATitle, const QString &AText,
                             TDefaultMonitor AMonitor = dmActiveForm);

// --- A longer text (captured program output).
void ShowTextForm(const QString &ATitle, const QString &AText, int Delay = 0);

// --- The choice dialog.
int SelectOptionAt(QPoint APos, const QString &ATitle, const QString &ACaption, TMsgDlgType DlgType,
                   int ACaptionFormat, const TButtonArray &AButtons, const QString &AOption = QString(),
                   int ButtonWidth = 0, int PreSelection = -1, const QString &DefaultButton = QString());
int SelectOption(const QString &ATitle, const QString &ACaption, TMsgDlgType DlgType, int ACaptionFormat,
                 const TButtonArray &AButtons, const QString &AOption = QString(), int ButtonWidth = 0,
                 int PreSelection = -1, const QString &DefaultButton = QString());

// --- Password prompts. The field starts empty; a password handed in is never shown. Ansi
// passwords are Windows-1252 bytes.
TModalResult InputPasswordStrAt(QPoint APos, const QString &ATitle, const QString &APrompt, bool ASkip,
                                bool AEnc, QString &APwd, int &AEncMode);
// AEnc is not used (no encryption choice); APwd and AEncMode are set only on mrOk.
TModalResult InputPasswordAnsi(QPoint APos, const QString &ATitle, const QString &APrompt, bool ASkip,
                               bool AEnc, QByteArray &APwd, int &AEncMode);
TModalResult InputPasswordAt(QPoint APos, const QString &ATitle, const QString &APrompt, bool ASkip,
                             QByteArray &APwd);
TModalResult InputPassword(const QString &ATitle, const QString &APrompt, bool ASkip, QByteArray &APwd);
bool QueryPasswordStr(QPoint APos, const QString &ATitle, const QString &APrompt, QString &APwd);
bool QueryPassword(QPoint APos, const QString &ATitle, const QString &APrompt, QByteArray &APwd);

} // namespace kv
