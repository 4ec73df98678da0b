#pragma once
// TNewPwdDialog: a new password, optionally entered twice and with a minimum length, with a bar
// that shows its rating as a red-to-green gradient and a percentage, and optionally a button that
// shows the password in clear. The Input/Query routines create, run and free it; callers below
// the toolkit ask through the dialog service (EntryDialog::NewPassword).
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QLabel;
class QLineEdit;

namespace kv {

class TNxButton;
class TNxSpeedButton;
class TSvgImageList;

// The quality bar: Percent per cent of the gradient, framed, with the figure in the middle.
class TQualityBar : public QWidget
{
    Q_OBJECT
public:
    explicit TQualityBar(QWidget *parent = nullptr);
    [[nodiscard]] int Percent() const { return m_percent; }
    void SetPercent(int percent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_percent = 0;
};

class TNewPwdDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TNewPwdDialog(QWidget *parent = nullptr);

    // True for OK (Pwd := the entered password); otherwise Pwd stays.
    bool Execute(QPoint APos, const QString &Title, QString &Pwd, bool Confirm, bool Show, int MinLen);
    // With Windows-1252 bytes.
    bool Execute(QPoint APos, const QString &Title, QByteArray &Pwd, bool Confirm, bool Show, int MinLen);
    void Prepare(const QString &Title, const QString &Pwd, bool Confirm, bool Show, int MinLen);
    // Redraws the bar for the text of edtPwd.
    void UpdateQuality();

    void done(int r) override;

    QWidget *paPwd;
    QLabel *lbPwd;
    QLineEdit *edtPwd;
    TNxSpeedButton *btnShow;
    QWidget *paConfirm;
    QLabel *lbRepPwd;
    QLineEdit *edtRepPwd;
    QWidget *paBottom;
    QLabel *lbQuality;
    TQualityBar *imgBar;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool FConf = false;
    int FMinLen = 0;
};

bool InputNewPasswordAt(QPoint APos, const QString &ATitle, QByteArray &APwd, bool AConfirm, bool AShow, int AMinLen);
bool InputNewPassword(const QString &ATitle, QByteArray &APwd, bool AConfirm, bool AShow, int AMinLen);
bool InputNewPasswordStrAt(QPoint APos, const QString &ATitle, QString &APwd, bool AConfirm, bool AShow, int AMinLen);
bool InputNewPasswordStr(const QString &ATitle, QString &APwd, bool AConfirm, bool AShow, int AMinLen);
// No repeat field, no show button, minimum length 8 (not checked without the repeat field).
bool QueryNewPasswordStr(QPoint APos, const QString &ATitle, QString &APwd);
bool QueryNewPassword(QPoint APos, const QString &ATitle, QByteArray &APwd);

// The box that refuses a password (shared with the account dialog); the focus goes to the field
// to mend.
void ShowPasswordRefusal(int check, int minLen, QLineEdit *pwd, QLineEdit *repeated);

} // namespace kv

namespace kv {

// The starter's prompt for an existing account's password: no repeat field, not shown, at the
// default position, through the dialog service. No minimum length: the password exists already,
// the account decides. True on OK with Pwd set.
bool EnterNewPassword(const QString &Title, QString &Pwd);

} // namespace kv
