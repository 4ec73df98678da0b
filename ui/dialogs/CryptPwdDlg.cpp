/*
 * Asks for a new password typed twice and returns it as text or as bytes. The free functions each
 * create a dialog for one call; the byte version of Execute runs the text version and converts its
 * result, so both follow the same path through Prepare, the modal run and the check in done.
 * Prepare sets the minimum length that done uses, so it has to come first.
 */
#include "ui/dialogs/CryptPwdDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/dialogs/NewPwdDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace kv {

TCryptPwdDialog::TCryptPwdDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      laPrompt(new QLabel(this)),
      laPwd(new QLabel(this)),
      edPwd(new QLineEdit(this)),
      laRepPwd(new QLabel(this)),
      edRepPwd(new QLineEdit(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TCryptPwdDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    laPrompt->setObjectName(QStringLiteral("laPrompt"));
    laPrompt->setWordWrap(true);
    laPwd->setObjectName(QStringLiteral("laPwd"));
    laPwd->setText(QStringLiteral("Enter password:"));
    laPwd->setBuddy(edPwd);
    edPwd->setObjectName(QStringLiteral("edPwd"));
    edPwd->setEchoMode(QLineEdit::Password);
    laRepPwd->setObjectName(QStringLiteral("laRepPwd"));
    laRepPwd->setText(QStringLiteral("Repeat password:"));
    laRepPwd->setBuddy(edRepPwd);
    edRepPwd->setObjectName(QStringLiteral("edRepPwd"));
    edRepPwd->setEchoMode(QLineEdit::Password);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(m, m, m, m);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(laPrompt, 0, 0, 1, 3);
    layout->addWidget(laPwd, 1, 0, 1, 3);
    layout->addWidget(edPwd, 2, 0, 1, 3);
    layout->addWidget(laRepPwd, 3, 0, 1, 3);
    layout->addWidget(edRepPwd, 4, 0, 1, 3);
    // Column 0 takes the spare width and so pushes the two buttons, in columns 1 and 2, to the
    // right edge; the other widgets span all three columns.
    layout->setColumnStretch(0, 1);
    layout->setColumnMinimumWidth(0, ScaleByFormDpi(120, this));
    layout->addWidget(OKBtn, 5, 1);
    layout->addWidget(CancelBtn, 5, 2);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs"));
}

void TCryptPwdDialog::Prepare(const QString &Title, const QString &Prompt, int MinLen)
{
    setWindowTitle(Title);
    // Prompts may carry Windows line ends; the label gets plain line feeds. The replacement works
    // on a copy because Prompt is const.
    laPrompt->setText(QString(Prompt).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    laPrompt->setVisible(!Prompt.isEmpty());
    // Both fields start empty on each run, so a password from an earlier run of the same dialog
    // does not show up again.
    edPwd->clear();
    edRepPwd->clear();
    FMinLen = MinLen;
    edPwd->setFocus();
    adjustSize();
}

// Tests the input before an accepted result may close the dialog. Cancel passes straight on to the
// base class.
void TCryptPwdDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk) {
        // The repetition is always compared here, hence the fixed true; this dialog has no mode
        // without the second field.
        const PasswordCheck check = CheckNewPassword(edPwd->text(), edRepPwd->text(), true, FMinLen);
        if (check != PasswordCheck::Accepted) {
            ShowPasswordRefusal(int(check), FMinLen, edPwd, edRepPwd);
            // The base class is not called, so the dialog stays open for another try.
            return;
        }
    }
    TModalDialog::done(r);
}

bool TCryptPwdDialog::Execute(const QString &Title, const QString &Prompt, QString &Pwd, int MinLen)
{
    Prepare(Title, Prompt, MinLen);
    if (execModal() != mrOk)
        return false;
    Pwd = edPwd->text();
    return true;
}

// The length rule has been applied to the typed characters by the time the text is converted. On
// Cancel the function returns before the conversion, and Pwd keeps its old bytes.
bool TCryptPwdDialog::Execute(const QString &Title, const QString &Prompt, QByteArray &Pwd, int MinLen)
{
    QString text;
    // The QString argument selects the other overload, so this is no recursion.
    if (!Execute(Title, Prompt, text, MinLen))
        return false;
    Pwd = StringToAnsi(text);
    return true;
}

bool ShowCryptPwdDialog(const QString &Title, const QString &Prompt, QByteArray &Pwd, int MinLen)
{
    TCryptPwdDialog dialog;
    return dialog.Execute(Title, Prompt, Pwd, MinLen);
}

bool ShowCryptPwdDialog(const QString &Title, const QString &Prompt, QString &Pwd, int MinLen)
{
    TCryptPwdDialog dialog;
    return dialog.Execute(Title, Prompt, Pwd, MinLen);
}

} // namespace kv

#include "moc_CryptPwdDlg.cpp"
