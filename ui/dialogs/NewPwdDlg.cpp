/*
 * Asks for a new password, rates it while it is typed and refuses to close on OK until it passes
 * the check. Prepare stores the confirm flag and minimum length, which UpdateQuality and done()
 * read later, so it has to run before the dialog is shown. Each edit of the first field feeds
 * PasswordQuality, whose figure goes to TQualityBar. The free Input and Query functions all end in
 * one of the two Execute overloads, while EnterNewPassword goes through the dialog service
 * instead.
 */
#include "ui/dialogs/NewPwdDlg.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/GnuGetText.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/DialogRules.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace kv {

namespace {

// Text domain for both the form's captions and the refusal messages in ShowPasswordRefusal.
const char *const PwdDomain = "dialogs-svg";

} // namespace

TQualityBar::TQualityBar(QWidget *parent) : QWidget(parent)
{
    // The scaling follows the window that holds the bar, or the bar itself when it has no parent.
    // The height is one text line plus six pixels.
    setMinimumSize(ScaleByFormDpi(120, parent ? parent->window() : this), fontMetrics().height() + 6);
}

void TQualityBar::SetPercent(int percent)
{
    // Keeps m_percent within 0 to 100, which paintEvent needs to stay inside the widget: 130 is
    // stored as 100 and -5 as 0.
    m_percent = qBound(0, percent, 100);
    update();
}

// Paints the whole gradient first and then covers the part beyond the percentage, so a given
// column has the same colour at every rating.
void TQualityBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect r = rect();
    const int w = r.width();
    const int half = w / 2;
    for (int x = 0; x < w; ++x)
        painter.fillRect(QRect(r.left() + x, r.top(), 1, r.height()), QColor(QualityBarColor(x, half)));
    // A width of 200 at 45 per cent leaves 90 columns visible. The product is formed in 64 bits so
    // that it cannot overflow.
    const int shown = int(qint64(w) * m_percent / 100);
    painter.fillRect(QRect(r.left() + shown, r.top(), w - shown, r.height()), palette().color(QPalette::Window));
    painter.setPen(Qt::black);
    // Drawn after the cover so that the frame stays whole. A one-pixel pen draws the right and
    // bottom edges one pixel outside the rectangle, hence the reduction by 1.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    // The figure stands in the middle: black on the gradient, the style's text colour on the
    // uncovered background (which is dark in the dark style).
    painter.setPen(shown > half ? QColor(Qt::black) : palette().color(QPalette::WindowText));
    const QString figure = QString::number(m_percent) + QLatin1Char('%');
    const int tw = fontMetrics().horizontalAdvance(figure);
    // The box is centred on the bar with two spare pixels on each side: with half = 100 and a text
    // width of 30 it runs from 83 to 117.
    painter.drawText(QRect(r.left() + half - tw / 2 - 2, r.top(), tw + 4, r.height()), Qt::AlignCenter, figure);
}

// The positions of the glyph names in the initializer are the image indexes used below: 0 for OK,
// 1 for Cancel and 2 for the show button.
TNewPwdDialog::TNewPwdDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      paPwd(new QWidget(this)),
      lbPwd(new QLabel(paPwd)),
      edtPwd(new QLineEdit(paPwd)),
      btnShow(new TNxSpeedButton(paPwd)),
      paConfirm(new QWidget(this)),
      lbRepPwd(new QLabel(paConfirm)),
      edtRepPwd(new QLineEdit(paConfirm)),
      paBottom(new QWidget(this)),
      lbQuality(new QLabel(paBottom)),
      imgBar(new TQualityBar(paBottom)),
      OKBtn(new TNxButton(paBottom)),
      CancelBtn(new TNxButton(paBottom)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("bulb")}))
{
    setObjectName(QStringLiteral("TNewPwdDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    paPwd->setObjectName(QStringLiteral("paPwd"));
    lbPwd->setObjectName(QStringLiteral("lbPwd"));
    edtPwd->setObjectName(QStringLiteral("edtPwd"));
    btnShow->setObjectName(QStringLiteral("btnShow"));
    paConfirm->setObjectName(QStringLiteral("paConfirm"));
    lbRepPwd->setObjectName(QStringLiteral("lbRepPwd"));
    edtRepPwd->setObjectName(QStringLiteral("edtRepPwd"));
    paBottom->setObjectName(QStringLiteral("paBottom"));
    lbQuality->setObjectName(QStringLiteral("lbQuality"));
    imgBar->setObjectName(QStringLiteral("imgBar"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

    lbPwd->setText(QStringLiteral("Enter password:"));
    lbPwd->setBuddy(edtPwd);
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setPlaceholderText(QStringLiteral("Password"));
    btnShow->setToolTip(QStringLiteral("Show password"));
    btnShow->SetImages(imlGlyphs);
    btnShow->SetImageIndex(2);
    // A group of its own that may have no button down makes this an on/off switch, whose state the
    // click handler below reads with Down().
    btnShow->SetGroupIndex(1);
    btnShow->SetAllowAllUp(true);
    btnShow->setFixedSize(ScaleByFormDpi(30, this), ScaleByFormDpi(28, this));
    lbRepPwd->setText(QStringLiteral("Repeat password:"));
    lbRepPwd->setBuddy(edtRepPwd);
    edtRepPwd->setEchoMode(QLineEdit::Password);
    edtRepPwd->setPlaceholderText(QStringLiteral("Confirm password"));
    paBottom->setMinimumWidth(ScaleByFormDpi(320, this));
    lbQuality->setText(QStringLiteral("Quality:"));
    SetupImageButton(OKBtn, QStringLiteral("OK"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("Cancel"), imlGlyphs, 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *pwd = new QGridLayout(paPwd);
    pwd->setContentsMargins(m, m, m, 0);
    pwd->addWidget(lbPwd, 0, 0, 1, 2);
    pwd->addWidget(edtPwd, 1, 0);
    pwd->addWidget(btnShow, 1, 1);
    auto *confirm = new QVBoxLayout(paConfirm);
    confirm->setContentsMargins(m, ScaleByFormDpi(6, this), m, 0);
    confirm->addWidget(lbRepPwd);
    confirm->addWidget(edtRepPwd);
    auto *bottom = new QGridLayout(paBottom);
    bottom->setContentsMargins(m, m, m, m);
    bottom->addWidget(lbQuality, 0, 0, 1, 3);
    bottom->addWidget(imgBar, 1, 0, 1, 3);
    bottom->setColumnStretch(0, 1);
    bottom->addWidget(OKBtn, 2, 1);
    bottom->addWidget(CancelBtn, 2, 2);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Ties the dialog to its layout's size hint: it shrinks when Prepare hides the repeat panel,
    // and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(paPwd);
    layout->addWidget(paConfirm);
    layout->addWidget(paBottom);

    connect(edtPwd, &QLineEdit::textChanged, this, &TNewPwdDialog::UpdateQuality);
    connect(btnShow, &QAbstractButton::clicked, this, [this] {
        // Both fields switch together, so the repeated password is never hidden while the first is
        // readable, or the reverse.
        const auto mode = btnShow->Down() ? QLineEdit::Normal : QLineEdit::Password;
        edtPwd->setEchoMode(mode);
        edtRepPwd->setEchoMode(mode);
    });
    connectModalButtons();
    TranslateComponent(this, QLatin1String(PwdDomain));
}

void TNewPwdDialog::Prepare(const QString &Title, const QString &Pwd, bool Confirm, bool Show, int MinLen)
{
    setWindowTitle(Title);
    FConf = Confirm;
    // Has to be set before the rating below, which takes the minimum length into account.
    FMinLen = MinLen;
    {
        // The bar rates the password handed in, also when the fields start empty.
        const QSignalBlocker block(edtPwd);
        edtPwd->setText(Show ? Pwd : QString());
    }
    // Filled as well, so that an existing password can be confirmed without retyping it. No signal
    // of this field is connected, so it needs no blocker.
    edtRepPwd->setText(Show ? Pwd : QString());
    // Rates Pwd and not the field. With Show off and a password handed in, the field is empty
    // while the bar shows the old rating, until the first edit makes UpdateQuality rate the
    // field's text.
    imgBar->SetPercent(PasswordQuality(Pwd, FMinLen));
    btnShow->setVisible(Show);
    paConfirm->setVisible(Confirm);
    edtPwd->setFocus();
    adjustSize();
}

void TNewPwdDialog::UpdateQuality()
{
    imgBar->SetPercent(PasswordQuality(edtPwd->text(), FMinLen));
}

void TNewPwdDialog::showEvent(QShowEvent *event)
{
    TModalDialog::showEvent(event);
    KeepFormOnScreen(this);
}

// Takes the PasswordCheck value as an int. Every value other than TooShort is reported as a
// mismatch, so call it only for a refused password.
void ShowPasswordRefusal(int check, int minLen, QLineEdit *pwd, QLineEdit *repeated)
{
    if (PasswordCheck(check) == PasswordCheck::TooShort) {
        ErrorDialog(SafeFormat(DGetText(PwdDomain, "Minimum length of password is %u characters"), {unsigned(minLen)}));
        // The focus is set after the message box call, so that the user can go on typing in the
        // field concerned.
        pwd->setFocus();
    } else {
        ErrorDialog(DGetText(PwdDomain, "Passwords do not match!"));
        repeated->setFocus();
    }
}

// Checks the entry at the point where QDialog closes. Only OK is checked, so Cancel works with any
// input.
void TNewPwdDialog::done(int r)
{
    if (ModalResultOf(r) == mrOk) {
        const PasswordCheck check = CheckNewPassword(edtPwd->text(), edtRepPwd->text(), FConf, FMinLen);
        if (check != PasswordCheck::Accepted) {
            ShowPasswordRefusal(int(check), FMinLen, edtPwd, edtRepPwd);
            // Leaving without the base call keeps the dialog open with both fields as typed, ready
            // for another try.
            return;
        }
    }
    TModalDialog::done(r);
}

bool TNewPwdDialog::Execute(QPoint APos, const QString &Title, QString &Pwd, bool Confirm, bool Show, int MinLen)
{
    // Pwd goes in as the starting value, which is put into the fields only when Show is set, and
    // is overwritten only after mrOk.
    Prepare(Title, Pwd, Confirm, Show, MinLen);
    SetFormPosition(this, APos, false);
    if (execModal() != mrOk)
        return false;
    Pwd = edtPwd->text();
    return true;
}

// Converts the bytes to a string, runs the string overload and converts back on OK, so a cancelled
// dialog leaves the caller's bytes exactly as they were.
bool TNewPwdDialog::Execute(QPoint APos, const QString &Title, QByteArray &Pwd, bool Confirm, bool Show, int MinLen)
{
    QString text = AnsiToString(Pwd);
    if (!Execute(APos, Title, text, Confirm, Show, MinLen))
        return false;
    Pwd = StringToAnsi(text);
    return true;
}

bool InputNewPasswordAt(QPoint APos, const QString &ATitle, QByteArray &APwd, bool AConfirm, bool AShow, int AMinLen)
{
    TNewPwdDialog dialog;
    return dialog.Execute(APos, ATitle, APwd, AConfirm, AShow, AMinLen);
}

bool InputNewPassword(const QString &ATitle, QByteArray &APwd, bool AConfirm, bool AShow, int AMinLen)
{
    // Differs from InputNewPasswordAt only in using the default position.
    return InputNewPasswordAt(DefaultPos, ATitle, APwd, AConfirm, AShow, AMinLen);
}

bool InputNewPasswordStrAt(QPoint APos, const QString &ATitle, QString &APwd, bool AConfirm, bool AShow, int AMinLen)
{
    TNewPwdDialog dialog;
    return dialog.Execute(APos, ATitle, APwd, AConfirm, AShow, AMinLen);
}

bool InputNewPasswordStr(const QString &ATitle, QString &APwd, bool AConfirm, bool AShow, int AMinLen)
{
    return InputNewPasswordStrAt(DefaultPos, ATitle, APwd, AConfirm, AShow, AMinLen);
}

bool QueryNewPasswordStr(QPoint APos, const QString &ATitle, QString &APwd)
{
    // The two false values switch off the repeat field and the show button. A password passed in
    // is therefore not put into the field, though it sets the bar's first rating. The 8 still
    // counts in PasswordQuality.
    return InputNewPasswordStrAt(APos, ATitle, APwd, false, false, 8);
}

bool QueryNewPassword(QPoint APos, const QString &ATitle, QByteArray &APwd)
{
    return InputNewPasswordAt(APos, ATitle, APwd, false, false, 8);
}

} // namespace kv

namespace kv {

// Builds no dialog itself but sends a request to the dialog service. The incoming value of Pwd is
// not passed along, so it serves purely as output and keeps its value on any result but mrOk.
bool EnterNewPassword(const QString &Title, QString &Pwd)
{
    EntryRequest request;
    request.Dialog = EntryDialog::NewPassword;
    request.Title = Title;
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk)
        return false;
    Pwd = answer.Password;
    return true;
}

} // namespace kv

#include "moc_NewPwdDlg.cpp"
