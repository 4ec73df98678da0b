#pragma once
// TLogonDialog asks for a user name (with a history of earlier names) and a password, for
// instance to run a program under another account, optionally with a Skip button. InputLogon
// creates, runs and frees it; callers below the toolkit ask through the dialog service
// (EntryDialog::Logon).
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace kv {

class TNxButton;
class TSvgImageList;

class TLogonDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TLogonDialog(QWidget *parent = nullptr);
    // Saves the name history when a file and section were loaded.
    ~TLogonDialog() override;

    // mrOk (User and Pwd set, the name put first in the history), mrCancel, or mrIgnore for Skip
    // (User and Pwd untouched).
    TModalResult Execute(const QString &Titel, const QString &Hinweis, bool ShowSkip, QString &User,
                         QString &Pwd);
    void Prepare(const QString &Titel, const QString &Hinweis, bool ShowSkip, const QString &User);
    void LoadFromIni(const QString &IniName, const QString &IniSection);

    QLabel *laHinweis;
    QLabel *Label1;
    QComboBox *cbName;
    QLabel *PwdLabel;
    QLineEdit *PwdEdit;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TNxButton *SkipBtn;
    TSvgImageList *imlGlyphs;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString FIniName;
    QString FSection;
};

TModalResult InputLogon(const QString &ATitle, const QString &AHint, bool AShowSkip, QString &AUser,
                        QString &APwd);

} // namespace kv
