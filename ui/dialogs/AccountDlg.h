#pragma once
// TAccountDialog asks for a user name and a password of a network or system account, optionally
// with a repeat field and a minimum length. InputAccount creates, runs and frees it; callers below
// the toolkit ask through the dialog service (EntryDialog::Account).
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QLabel;
class QLineEdit;

namespace kv {

class TNxButton;
class TNxSpeedButton;
class TSvgImageList;

class TAccountDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TAccountDialog(QWidget *parent = nullptr);

    // True for OK (Username and Pwd set); otherwise both stay.
    bool Execute(const QString &Title, const QString &Hint, QString &Username, QString &Pwd, bool Confirm, bool Show,
                 int MinLen);
    void Prepare(const QString &Title, const QString &Hint, const QString &Username, const QString &Pwd, bool Confirm,
                 bool Show, int MinLen);

    void done(int r) override;

    QWidget *pnTop;
    QLabel *laHint;
    QLabel *lbName;
    QLineEdit *edtName;
    QLabel *lbPwd;
    QLineEdit *edtPwd;
    QWidget *pnCenter;
    QLabel *lbRepPwd;
    QLineEdit *edtRepPwd;
    QWidget *pnBottom;
    TNxSpeedButton *btnShow;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

private:
    bool FConf = false;
    int FMinLen = 0;
    bool m_shown = false;
};

bool InputAccount(const QString &ATitle, const QString &AHint, QString &AUsername, QString &APwd, bool AConfirm,
                  bool AShow, int AMinLen);

} // namespace kv
