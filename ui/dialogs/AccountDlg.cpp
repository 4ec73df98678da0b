/*
 * Asks for an account name and password and hands them back only when the user confirms and the
 * password passes a check. Execute fills the widgets through Prepare, runs the dialog modally and
 * reads the fields afterwards, while InputAccount wraps that in a dialog living for one call. The
 * override of done stands between the OK button and the end of the modal run: it tests the
 * password with the limits Prepare stored in FConf and FMinLen, and a refusal keeps the dialog
 * open. Prepare therefore has to run before the dialog is shown.
 */
#include "ui/dialogs/AccountDlg.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/dialogs/NewPwdDlg.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kv {

// C++ initialises members in the order of their declaration, not of this list, so the header must
// keep each panel ahead of the widgets that take it as parent.
TAccountDialog::TAccountDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      pnTop(new QWidget(this)),
      laHint(new QLabel(pnTop)),
      lbName(new QLabel(pnTop)),
      edtName(new QLineEdit(pnTop)),
      lbPwd(new QLabel(pnTop)),
      edtPwd(new QLineEdit(pnTop)),
      pnCenter(new QWidget(this)),
      lbRepPwd(new QLabel(pnCenter)),
      edtRepPwd(new QLineEdit(pnCenter)),
      pnBottom(new QWidget(this)),
      btnShow(new TNxSpeedButton(pnBottom)),
      OKBtn(new TNxButton(pnBottom)),
      CancelBtn(new TNxButton(pnBottom)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("bulb")}))
{
    setObjectName(QStringLiteral("TAccountDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    laHint->setObjectName(QStringLiteral("laHint"));
    lbName->setObjectName(QStringLiteral("lbName"));
    edtName->setObjectName(QStringLiteral("edtName"));
    lbPwd->setObjectName(QStringLiteral("lbPwd"));
    edtPwd->setObjectName(QStringLiteral("edtPwd"));
    pnCenter->setObjectName(QStringLiteral("pnCenter"));
    lbRepPwd->setObjectName(QStringLiteral("lbRepPwd"));
    edtRepPwd->setObjectName(QStringLiteral("edtRepPwd"));
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    btnShow->setObjectName(QStringLiteral("btnShow"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

    laHint->setProperty("kvNoTranslate", true);
    // The hint is the caller's text; as plain text, any angle brackets in it are shown and not
    // read as markup.
    laHint->setTextFormat(Qt::PlainText);
    laHint->setWordWrap(true);
    laHint->setFocusPolicy(Qt::TabFocus);
    lbName->setText(QStringLiteral("Name:"));
    lbName->setBuddy(edtName);
    edtName->setPlaceholderText(QStringLiteral("User name"));
    lbPwd->setText(QStringLiteral("Password:"));
    lbPwd->setBuddy(edtPwd);
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setPlaceholderText(QStringLiteral("Password"));
    lbRepPwd->setText(QStringLiteral("Repeat password:"));
    lbRepPwd->setBuddy(edtRepPwd);
    edtRepPwd->setEchoMode(QLineEdit::Password);
    edtRepPwd->setPlaceholderText(QStringLiteral("Confirm password"));
    btnShow->setToolTip(QStringLiteral("Show password"));
    btnShow->SetImages(imlGlyphs);
    // Index into the names given to LoadDialogGlyphs above: 0 is "ok", 1 is "cancel", 2 is "bulb".
    // Reordering that list changes the pictures on the buttons.
    btnShow->SetImageIndex(2);
    btnShow->setFixedSize(ScaleByFormDpi(34, this), ScaleByFormDpi(34, this));
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *top = new QGridLayout(pnTop);
    top->setContentsMargins(m, m, m, 0);
    top->addWidget(laHint, 0, 0, 1, 2);
    top->addWidget(lbName, 1, 0);
    top->addWidget(edtName, 1, 1);
    top->addWidget(lbPwd, 2, 0);
    top->addWidget(edtPwd, 2, 1);
    top->setColumnStretch(1, 1);
    auto *center = new QGridLayout(pnCenter);
    center->setContentsMargins(m, ScaleByFormDpi(6, this), m, 0);
    center->addWidget(lbRepPwd, 0, 0);
    center->addWidget(edtRepPwd, 0, 1);
    center->setColumnStretch(1, 1);
    auto *bottom = new QHBoxLayout(pnBottom);
    bottom->setContentsMargins(m, m, m, m);
    bottom->addWidget(btnShow);
    bottom->addStretch();
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The panels touch each other, so the gaps between the rows come only from the panels' own
    // margins, and a hidden pnCenter leaves no double gap.
    layout->setSpacing(0);
    // Ties the dialog to its size hint: it shrinks when Prepare hides pnCenter or the hint, and
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(pnTop);
    layout->addWidget(pnCenter);
    layout->addWidget(pnBottom);
    edtName->setMinimumWidth(ScaleByFormDpi(240, this));
    // Both columns of labels line up although they lie in two panels.
    const int labelWidth = qMax(lbName->sizeHint().width(), qMax(lbPwd->sizeHint().width(), lbRepPwd->sizeHint().width()));
    // The label of pnCenter counts even when that panel is hidden. With hints of 40, 62 and 108
    // pixels, both columns get a minimum of 108.
    top->setColumnMinimumWidth(0, labelWidth);
    center->setColumnMinimumWidth(0, labelWidth);

    // A plain button without a group: each click switches between hidden and shown.
    connect(btnShow, &QAbstractButton::clicked, this, [this] {
        m_shown = !m_shown;
        const auto mode = m_shown ? QLineEdit::Normal : QLineEdit::Password;
        // Both fields change together, so the password and its repetition can be compared by eye.
        // Only the display changes, not the text.
        edtPwd->setEchoMode(mode);
        edtRepPwd->setEchoMode(mode);
    });
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

// Loads the fields and stores the rules that done applies later. MinLen is not tested here, so a
// short preset password is refused only on OK.
void TAccountDialog::Prepare(const QString &Title, const QString &Hint, const QString &Username, const QString &Pwd,
                             bool Confirm, bool Show, int MinLen)
{
    setWindowTitle(Title);
    laHint->setText(Hint);
    laHint->setVisible(!Hint.isEmpty());
    edtName->setText(Username);
    edtPwd->setText(Pwd);
    // The repetition starts equal to the preset password, so a user who only changes the name need
    // not type it again.
    edtRepPwd->setText(Pwd);
    FConf = Confirm;
    FMinLen = MinLen;
    btnShow->setVisible(Show);
    pnCenter->setVisible(Confirm);
    edtName->setFocus();
    adjustSize();
}

// An accepted result is checked before the base class may close the dialog; any other result, such
// as Cancel, skips the check, so the user can leave with an unfinished password.
void TAccountDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk) {
        // FConf goes along because the repeat field, when hidden, does not follow edits of edtPwd.
        const PasswordCheck check = CheckAccountPassword(edtPwd->text(), edtRepPwd->text(), FConf, FMinLen);
        if (check != PasswordCheck::Accepted) {
            ShowPasswordRefusal(int(check), FMinLen, edtPwd, edtRepPwd);
            // Returning without the base call keeps the dialog running with its input intact.
            return;
        }
    }
    TModalDialog::done(r);
}

bool TAccountDialog::Execute(const QString &Title, const QString &Hint, QString &Username, QString &Pwd, bool Confirm,
                             bool Show, int MinLen)
{
    Prepare(Title, Hint, Username, Pwd, Confirm, Show, MinLen);
    // Follows Prepare, which has already shown or hidden the optional parts and adjusted the size.
    SetFormPosition(this, DefaultPos, false);
    if (execModal() != mrOk)
        return false;
    // The caller's strings are written only here, after mrOk, so a cancelled dialog leaves them as
    // they were.
    Username = edtName->text();
    Pwd = edtPwd->text();
    return true;
}

bool InputAccount(const QString &ATitle, const QString &AHint, QString &AUsername, QString &APwd, bool AConfirm,
                  bool AShow, int AMinLen)
{
    TAccountDialog dialog;
    return dialog.Execute(ATitle, AHint, AUsername, APwd, AConfirm, AShow, AMinLen);
}

} // namespace kv

#include "moc_AccountDlg.cpp"
