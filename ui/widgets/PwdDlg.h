#pragma once
// The suite's password prompt: a prompt text, a masked password field with a paste button, OK,
// Cancel and an optional Skip button, and optionally the choice of the AES depth. The routines
// that the rest of the suite calls (InputPassword..., QueryPassword...) are in
// foundation/run/DialogService.h.
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace kv {

class TNxButton;
class TSvgImageList;

class TPasswordDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TPasswordDialog(QWidget *parent = nullptr);

    // mrOk (Pwd := the field's text; with Enc, EncMode := 0 automatic, 1 128 bit, 3 256 bit),
    // mrCancel, or mrYes for Skip. EncMode on input: 1 = 128 bit, 2 = 256 bit, else automatic.
    TModalResult Execute(QPoint APos, const QString &Title, const QString &Prompt, bool Skip, bool Enc,
                         QString &Pwd, int &EncMode);
    // Sets the dialog up as Execute does, without showing it.
    void Prepare(const QString &Title, const QString &Prompt, bool Skip, bool Enc, int EncMode);
    // The depth of the checked radio button: 0, 1 or 3.
    [[nodiscard]] int CheckedEncMode() const;

    QWidget *pnTop;
    QLabel *lblPrompt;
    QWidget *pnInput;
    QLineEdit *edtPwd;
    TNxButton *bbPaste;
    QGroupBox *gbEncrypt;
    QRadioButton *rbEncAuto;
    QRadioButton *rbEnc128;
    QRadioButton *rbEnc256;
    QWidget *pnBottom;
    TNxButton *btnSkip;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
};

PasswordAnswer InputPasswordBox(const PasswordRequest &request);

} // namespace kv
