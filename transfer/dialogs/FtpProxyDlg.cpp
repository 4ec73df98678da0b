/*
 * Runs a modal form for the settings of an FTP proxy. Prepare copies a parameter record into the
 * widgets, the modal loop runs, and Values builds a new record from what the widgets then hold.
 * Execute joins these steps and assigns the caller's record only after OK, so cancelling leaves it
 * untouched. The done override sits between the OK button and closing, and holds the form open
 * while the port text does not parse. The position of a radio button stands for the connection
 * mode, so Prepare and Values must convert between the two in the same way.
 */
#include "transfer/dialogs/FtpProxyDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "transfer/dialogs/FtpDlgRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/dialogs/DialogParts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kv {

TFtpProxyDialog::TFtpProxyDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      rgMethod(new QGroupBox(this)),
      rbMethod{new QRadioButton(rgMethod), new QRadioButton(rgMethod), new QRadioButton(rgMethod),
               new QRadioButton(rgMethod), new QRadioButton(rgMethod), new QRadioButton(rgMethod)},
      edServer(new QLineEdit(this)),
      edUser(new QLineEdit(this)),
      edPassword(new QLineEdit(this)),
      edPort(new QLineEdit(this)),
      cbShowPwd(new QCheckBox(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel")}))
{
    setObjectName(QStringLiteral("TFtpProxyDialog"));
    setWindowTitle(QStringLiteral("FTP proxy server options"));
    rgMethod->setObjectName(QStringLiteral("rgMethod"));
    rgMethod->setTitle(QStringLiteral("Connection method"));
    // The order here is part of the data: button i stands for the mode with the value i + 1, both
    // in Prepare and in Values. Moving a caption changes which mode it selects.
    const char *const methods[6] = {"Send command USER user@hostname", "Send command SITE (with logon)",
                                    "Send command OPEN", "USER user@firewalluser@hostname", "Transparent",
                                    "USER hostuserID@hostname firewallUsername"};
    auto *group = new QVBoxLayout(rgMethod);
    for (int i = 0; i < 6; ++i) {
        rbMethod[i]->setObjectName(QStringLiteral("rbMethod%1").arg(i));
        rbMethod[i]->setText(QLatin1String(methods[i]));
        group->addWidget(rbMethod[i]);
    }
    edServer->setObjectName(QStringLiteral("edServer"));
    edServer->setPlaceholderText(QStringLiteral("Proxy server"));
    edUser->setObjectName(QStringLiteral("edUser"));
    edUser->setPlaceholderText(QStringLiteral("User name"));
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPort->setObjectName(QStringLiteral("edPort"));
    edPort->setPlaceholderText(QStringLiteral("Port"));
    cbShowPwd->setObjectName(QStringLiteral("cbShowPwd"));
    cbShowPwd->setText(QStringLiteral("Show password"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(m, m, m, m);
    // The layout keeps the dialog at its size hint, so the user cannot resize it and it follows
    // when the check box is hidden.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->addWidget(rgMethod, 0, 0, 1, 4);
    // Each call fills two grid rows, the caption in row and the edit in row + 1, which is why the
    // calls below use rows 1 and 3. The label name swaps the two-letter prefix, edServer giving
    // laServer, so the edits must be named before this runs.
    const auto field = [&](int row, int column, const char *caption, QWidget *edit) {
        auto *label = new QLabel(QLatin1String(caption), this);
        label->setObjectName(QStringLiteral("la") + edit->objectName().mid(2));
        label->setBuddy(edit);
        grid->addWidget(label, row, column);
        grid->addWidget(edit, row + 1, column);
    };
    field(1, 0, "Proxy server:", edServer);
    field(1, 1, "Port:", edPort);
    field(3, 0, "User name:", edUser);
    field(3, 1, "Password:", edPassword);
    grid->setColumnMinimumWidth(0, ScaleByFormDpi(220, this));
    grid->addWidget(cbShowPwd, 5, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 6, 0, 1, 4);

    connect(cbShowPwd, &QCheckBox::toggled, this,
            [this](bool on) { edPassword->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("ftp"));
}

void TFtpProxyDialog::Prepare(const TFtpProxyParams &AProxyPar, bool ShowPwd)
{
    // fpcmNone has no button of its own and shows as the first method. Any other mode is its value
    // less one, so 3 checks rbMethod[2].
    const int method = AProxyPar.Mode == fpcmNone ? 0 : int(AProxyPar.Mode) - 1;
    // The clamp keeps a mode beyond the six buttons from indexing past the array.
    rbMethod[qBound(0, method, 5)]->setChecked(true);
    edServer->setText(AProxyPar.Server);
    edUser->setText(AProxyPar.Username);
    edPassword->setText(AnsiToString(AProxyPar.Password));
    edPort->setText(QString::number(AProxyPar.Port));
    cbShowPwd->setChecked(false);
    cbShowPwd->setVisible(ShowPwd);
    // setChecked emits toggled only when the state changes, so the mask is set here whatever the
    // box held before.
    edPassword->setEchoMode(QLineEdit::Password);
    edServer->setFocus();
    adjustSize();
}

TFtpProxyParams TFtpProxyDialog::Values() const
{
    TFtpProxyParams p;
    p.Server = edServer->text().trimmed();
    p.Username = edUser->text().trimmed();
    // Not trimmed, unlike server and user, because blanks can belong to a password.
    p.Password = StringToAnsi(edPassword->text());
    int port = 0;
    // Text that does not parse leaves the port that a new record starts with.
    if (ParsePortText(edPort->text(), port))
        p.Port = port;
    p.Mode = fpcmUserSite;
    // Reverses the step in Prepare: button 2 gives mode 3. The value set above stands only if no
    // button is checked.
    for (int i = 0; i < 6; ++i)
        if (rbMethod[i]->isChecked())
            p.Mode = TIdFtpProxyType(i + 1);
    return p;
}

// Returning without calling the base class keeps the dialog open. Only an OK result is checked, so
// Cancel works with any port text.
void TFtpProxyDialog::done(int r)
{
    int port = 0;
    if (ModalResultOf(r) == mrOk && !ParsePortText(edPort->text(), port)) {
        ErrorDialog(SafeFormat(QStringLiteral("Invalid port number (%s)"), {edPort->text()}));
        edPort->setFocus();
        return;
    }
    TModalDialog::done(r);
}

bool TFtpProxyDialog::Execute(TFtpProxyParams &AProxyPar, bool ShowPwd)
{
    Prepare(AProxyPar, ShowPwd);
    if (execModal() != mrOk)
        return false;
    AProxyPar = Values();
    return true;
}

bool ShowFtpProxyDialog(TFtpProxyParams &AProxyPar, bool ShowPwd)
{
    TFtpProxyDialog dialog;
    return dialog.Execute(AProxyPar, ShowPwd);
}

} // namespace kv

#include "moc_FtpProxyDlg.cpp"
