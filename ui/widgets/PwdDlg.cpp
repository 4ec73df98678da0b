/*
 * Asks the user for a password in a modal dialog and hands back the answer with the chosen AES
 * depth. InputPasswordBox builds a dialog for one request and calls Execute, which has Prepare
 * fill the widgets, places the window, runs it modally and copies the input out. The constructor
 * builds the widgets and their layout once; what varies from request to request is set in Prepare,
 * so Prepare has to run before the dialog is shown. The bottom buttons end the dialog through the
 * modal result they carry, and Execute takes over the entries for mrOk only.
 */
#include "ui/widgets/PwdDlg.h"

#include "foundation/text/GnuGetText.h"
#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/ImageLoader.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"

#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kv {

// The initialisers run in the order of the members in the class, which puts each panel before the
// widgets created inside it; declaring a child above its panel would pass it an unset parent
// pointer.
TPasswordDialog::TPasswordDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      pnTop(new QWidget(this)),
      lblPrompt(new QLabel(pnTop)),
      pnInput(new QWidget(this)),
      edtPwd(new QLineEdit(pnInput)),
      bbPaste(new TNxButton(pnInput)),
      gbEncrypt(new QGroupBox(this)),
      rbEncAuto(new QRadioButton(gbEncrypt)),
      rbEnc128(new QRadioButton(gbEncrypt)),
      rbEnc256(new QRadioButton(gbEncrypt)),
      pnBottom(new QWidget(this)),
      btnSkip(new TNxButton(pnBottom)),
      OKBtn(new TNxButton(pnBottom)),
      CancelBtn(new TNxButton(pnBottom)),
      imlGlyphs(new TSvgImageList(this, QSize(24, 24)))
{
    setObjectName(QStringLiteral("TPasswordDialog"));
    // CustomizeWindowHint drops the default title bar controls and just the title is asked for
    // again, so the window has no close button and is answered through its own buttons or the
    // keyboard.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
    pnInput->setObjectName(QStringLiteral("pnInput"));
    edtPwd->setObjectName(QStringLiteral("edtPwd"));
    bbPaste->setObjectName(QStringLiteral("bbPaste"));
    gbEncrypt->setObjectName(QStringLiteral("gbEncrypt"));
    rbEncAuto->setObjectName(QStringLiteral("rbEncAuto"));
    rbEnc128->setObjectName(QStringLiteral("rbEnc128"));
    rbEnc256->setObjectName(QStringLiteral("rbEnc256"));
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    btnSkip->setObjectName(QStringLiteral("btnSkip"));
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));

    // The order fixes the image indices used below: 0 ok, 1 cancel, 2 arrow-rev-green, 3
    // clip-paste-l. Inserting an icon before the end shifts them and gives the buttons wrong
    // glyphs.
    AddDesignedIcons(*imlGlyphs, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("arrow-rev-green"),
                                  QStringLiteral("clip-paste-l")});
    LoadSvgIcons(QStringLiteral("dialogs"), {imlGlyphs});
    imlGlyphs->scale(96, PixelsPerInch(this));

    QFont bold = lblPrompt->font();
    bold.setBold(true);
    lblPrompt->setFont(bold);
    lblPrompt->setFocusPolicy(Qt::StrongFocus);
    lblPrompt->setProperty("kvNoTranslate", true);
    auto *top = new QVBoxLayout(pnTop);
    top->setContentsMargins(ScaleByFormDpi(10, this), ScaleByFormDpi(8, this), ScaleByFormDpi(10, this), 0);
    top->addWidget(lblPrompt);

    auto *label = new QLabel(QStringLiteral("Password:"), pnInput);
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setToolTip(QStringLiteral("Password"));
    edtPwd->setPlaceholderText(QStringLiteral("Password"));
    label->setBuddy(edtPwd);
    bbPaste->setToolTip(QStringLiteral("Paste from clipboard"));
    bbPaste->SetImages(imlGlyphs);
    bbPaste->SetImageIndex(3);
    // A mouse click on the button leaves the focus in edtPwd, so typing can go on after a paste;
    // Tab still reaches the button.
    bbPaste->setFocusPolicy(Qt::TabFocus);
    bbPaste->setFixedSize(ScaleByFormDpi(32, this), ScaleByFormDpi(30, this));
    // bbPaste keeps the default mrNone, so a click runs this handler and leaves the dialog open.
    connect(bbPaste, &QAbstractButton::clicked, this, [this] {
        // Clearing first makes the clipboard text replace the whole entry; paste alone would
        // insert it at the cursor.
        edtPwd->clear();
        edtPwd->paste();
    });
    auto *input = new QHBoxLayout(pnInput);
    input->setContentsMargins(ScaleByFormDpi(10, this), ScaleByFormDpi(6, this), ScaleByFormDpi(10, this),
                              ScaleByFormDpi(6, this));
    input->addWidget(label);
    input->addWidget(edtPwd, 1);
    input->addWidget(bbPaste);

    gbEncrypt->setTitle(QStringLiteral("AES encryption depth:"));
    rbEncAuto->setText(QStringLiteral("Automatic"));
    rbEnc128->setText(QStringLiteral("128 bit"));
    rbEnc256->setText(QStringLiteral("256 bit"));
    auto *encrypt = new QHBoxLayout(gbEncrypt);
    encrypt->addWidget(rbEncAuto);
    encrypt->addWidget(rbEnc128);
    encrypt->addWidget(rbEnc256);

    const auto setButton = [this](TNxButton *button, const QString &caption, int glyph, TModalResult result) {
        button->setText(caption);
        button->SetImages(imlGlyphs);
        button->SetImageIndex(glyph);
        button->SetLayout(blGlyphLeft);
        button->SetModalResult(result);
        button->setMinimumSize(ScaleByFormDpi(90, this), ScaleByFormDpi(34, this));
    };
    // Skip answers mrYes, which lets the caller tell it from OK and Cancel.
    setButton(btnSkip, QStringLiteral("Skip"), 2, mrYes);
    setButton(OKBtn, QStringLiteral("OK"), 0, mrOk);
    setButton(CancelBtn, QStringLiteral("Cancel"), 1, mrCancel);
    OKBtn->setDefault(true);
    CancelBtn->SetCancel(true);
    auto *bottom = new QHBoxLayout(pnBottom);
    bottom->setContentsMargins(ScaleByFormDpi(10, this), ScaleByFormDpi(4, this), ScaleByFormDpi(10, this),
                               ScaleByFormDpi(10, this));
    bottom->addWidget(btnSkip);
    bottom->addStretch();
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window keeps to the size its layout asks for and cannot be resized by the user; it gets
    // smaller when Prepare hides the prompt or the group box.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(pnTop);
    layout->addWidget(pnInput);
    auto *encryptRow = new QHBoxLayout;
    encryptRow->setContentsMargins(ScaleByFormDpi(10, this), 0, ScaleByFormDpi(10, this), 0);
    encryptRow->addWidget(gbEncrypt);
    layout->addLayout(encryptRow);
    layout->addWidget(pnBottom);
    setMinimumWidth(ScaleByFormDpi(340, this));
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs-svg"));
}

void TPasswordDialog::Prepare(const QString &Title, const QString &Prompt, bool Skip, bool Enc, int EncMode)
{
    setWindowTitle(Title);
    QString prompt = Prompt;
    prompt.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lblPrompt->setText(prompt);
    lblPrompt->setVisible(!prompt.isEmpty());
    // Starts empty, so a dialog prepared a second time does not keep the earlier entry.
    edtPwd->clear();
    btnSkip->setVisible(Skip);
    // A depth is checked even while the group is hidden. The radio buttons share one parent, so
    // checking one unchecks the other two.
    gbEncrypt->setVisible(Enc);
    (EncMode == 1 ? rbEnc128 : EncMode == 2 ? rbEnc256 : rbEncAuto)->setChecked(true);
    edtPwd->setFocus();
    // Comes after the visibility changes, so that Execute positions the dialog at its final size.
    adjustSize();
}

int TPasswordDialog::CheckedEncMode() const
{
    return rbEnc128->isChecked() ? 1 : rbEnc256->isChecked() ? 3 : 0;
}

// Pwd and EncMode are written on mrOk only, and EncMode only with Enc; after Skip or Cancel the
// caller's values stand.
TModalResult TPasswordDialog::Execute(QPoint APos, const QString &Title, const QString &Prompt, bool Skip,
                                      bool Enc, QString &Pwd, int &EncMode)
{
    Prepare(Title, Prompt, Skip, Enc, EncMode);
    SetFormPosition(this, APos, false);
    const TModalResult result = execModal();
    if (result == mrOk) {
        Pwd = edtPwd->text();
        if (Enc)
            EncMode = CheckedEncMode();
    }
    return result;
}

PasswordAnswer InputPasswordBox(const PasswordRequest &request)
{
    TPasswordDialog dialog;
    PasswordAnswer answer;
    // Execute leaves EncMode alone on Cancel, on Skip and without Enc, so the requested value is
    // put in first: a cancelled request with 1 returns 1.
    answer.EncMode = request.EncMode;
    answer.Result =
        dialog.Execute(request.Pos, request.Title, request.Prompt, request.Skip, request.Enc, answer.Password, answer.EncMode);
    return answer;
}

} // namespace kv

#include "moc_PwdDlg.cpp"
