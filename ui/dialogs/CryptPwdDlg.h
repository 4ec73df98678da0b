#pragma once
// TCryptPwdDialog: the encryption password of a run, typed twice, with a minimum length (an
// empty password is always accepted: the caller decides what no password means). The backup run
// asks through the dialog service (EntryDialog::CryptPassword) when a task encrypts without a
// stored password.
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

#include <QByteArray>
#include <QString>

class QLabel;
class QLineEdit;

namespace kv {

class TNxButton;
class TSvgImageList;

class TCryptPwdDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TCryptPwdDialog(QWidget *parent = nullptr);

    void Prepare(const QString &Title, const QString &Prompt, int MinLen);
    // True on OK with Pwd set; otherwise Pwd stays.
    bool Execute(const QString &Title, const QString &Prompt, QString &Pwd, int MinLen);
    // With Windows-1252 bytes.
    bool Execute(const QString &Title, const QString &Prompt, QByteArray &Pwd, int MinLen);

    void done(int r) override;

    QLabel *laPrompt;
    QLabel *laPwd;
    QLineEdit *edPwd;
    QLabel *laRepPwd;
    QLineEdit *edRepPwd;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

private:
    int FMinLen = 0;
};

bool ShowCryptPwdDialog(const QString &Title, const QString &Prompt, QByteArray &Pwd, int MinLen);
bool ShowCryptPwdDialog(const QString &Title, const QString &Prompt, QString &Pwd, int MinLen);

} // namespace kv
