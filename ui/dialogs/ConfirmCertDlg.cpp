/*
 * Shows the details of a server certificate and asks whether to trust it. Execute copies the facts
 * into read-only widgets through Prepare, runs the dialog and reports true only for the "Yes"
 * button. The facts are shown as they come: nothing is verified here, and the expiry lamp and the
 * verification text just repeat what the caller found out. Default button and initial focus both
 * lie on "No", so trusting takes a deliberate step.
 */
#include "ui/dialogs/ConfirmCertDlg.h"

#include "ui/widgets/FormTranslation.h"
#include "ui/widgets/NxButtons.h"
#include "ui/widgets/WindowPlacement.h"
#include "ui/Indicators.h"
#include "ui/dialogs/DialogParts.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace kv {

namespace {

// Used in the constructor's initializer list, where the dialog's base is already built and can
// serve as parent. The two-letter prefix of the name matters, because the row helper derives the
// label's name from the rest.
QLineEdit *readOnlyField(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setReadOnly(true);
    return edit;
}

} // namespace

TConfirmCertDialog::TConfirmCertDialog(QWidget *parent)
    : TModalDialog(parent ? parent : MainForm()),
      edServer(readOnlyField(this, "edServer")),
      edVersion(readOnlyField(this, "edVersion")),
      edSerial(readOnlyField(this, "edSerial")),
      edValid(readOnlyField(this, "edValid")),
      siValid(new TSpotIndicator(this)),
      edFingerprint(readOnlyField(this, "edFingerprint")),
      btnCopy(new TNxButton(this)),
      meIssuer(new QPlainTextEdit(this)),
      edVerification(readOnlyField(this, "edVerification")),
      laQuestion(new QLabel(this)),
      OKBtn(new TNxButton(this)),
      CancelBtn(new TNxButton(this)),
      imlGlyphs(LoadDialogGlyphs(this, {QStringLiteral("ok"), QStringLiteral("cancel"), QStringLiteral("clip-paste-l")}))
{
    setObjectName(QStringLiteral("TConfirmCertDialog"));
    setWindowTitle(QStringLiteral("Accept server certificate"));
    siValid->setObjectName(QStringLiteral("siValid"));
    // "On" means expired, hence red for on and green for off.
    siValid->SetColorOn(RGB(255, 0, 0));
    siValid->SetColorOff(RGB(0, 160, 0));
    siValid->setFixedSize(ScaleByFormDpi(18, this), ScaleByFormDpi(18, this));
    siValid->setToolTip(QStringLiteral("Lit when the certificate has expired"));
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnCopy->setToolTip(QStringLiteral("Copy fingerprint to clipboard"));
    btnCopy->SetImages(imlGlyphs);
    // Third name in the list given to LoadDialogGlyphs, "clip-paste-l".
    btnCopy->SetImageIndex(2);
    btnCopy->setFixedSize(ScaleByFormDpi(30, this), ScaleByFormDpi(28, this));
    meIssuer->setObjectName(QStringLiteral("meIssuer"));
    meIssuer->setReadOnly(true);
    meIssuer->setFixedHeight(ScaleByFormDpi(90, this));
    laQuestion->setObjectName(QStringLiteral("laQuestion"));
    laQuestion->setText(QStringLiteral("Please confirm that you trust this certificate"));
    QFont bold = laQuestion->font();
    bold.setBold(true);
    laQuestion->setFont(bold);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    SetupImageButton(OKBtn, QStringLiteral("Yes"), imlGlyphs, 0, mrOk);
    SetupImageButton(CancelBtn, QStringLiteral("No"), imlGlyphs, 1, mrCancel);
    // Pressing Enter right after the dialog appears must not accept the certificate. The usual
    // SetupOkCancel would make the accepting button the default, so the buttons are set up one by
    // one.
    CancelBtn->setDefault(true);
    CancelBtn->SetCancel(true);

    const int m = ScaleByFormDpi(10, this);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(m, m, m, m);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    // Adds one line of the form: caption, field and optionally a small widget behind it. It
    // captures by reference, which is fine because it is called only within this constructor.
    const auto row = [&](int r, const char *caption, QWidget *field, QWidget *extra = nullptr) {
        auto *label = new QLabel(QLatin1String(caption), this);
        // Drops the prefix of the field's name: "edServer" gives "laServer" and "meIssuer" gives
        // "laIssuer". The field must have its object name before its row is added.
        label->setObjectName(QStringLiteral("la%1").arg(field->objectName().mid(2)));
        label->setBuddy(field);
        grid->addWidget(label, r, 0, Qt::AlignTop);
        // Without an extra widget the field spans columns 1 and 2, so the right edges line up with
        // the rows that have one, such as the lamp in row 3.
        grid->addWidget(field, r, 1, 1, extra ? 1 : 2);
        if (extra)
            grid->addWidget(extra, r, 2);
    };
    row(0, "Server:", edServer);
    row(1, "Version:", edVersion);
    row(2, "Serial number:", edSerial);
    row(3, "Valid until:", edValid, siValid);
    row(4, "MD5 fingerprint:", edFingerprint, btnCopy);
    row(5, "Issuer:", meIssuer);
    row(6, "Verification:", edVerification);
    grid->setColumnMinimumWidth(1, ScaleByFormDpi(380, this));
    grid->addWidget(laQuestion, 7, 0, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    grid->addLayout(buttons, 8, 0, 1, 3);

    connect(btnCopy, &QAbstractButton::clicked, this, &TConfirmCertDialog::CopyFingerprint);
    connectModalButtons();
    TranslateComponent(this, QStringLiteral("dialogs"));
}

void TConfirmCertDialog::Prepare(const TCertificateFacts &ACertInfo)
{
    edServer->setText(ACertInfo.Server);
    edVersion->setText(ACertInfo.Version);
    edSerial->setText(ACertInfo.SerialNumber);
    edValid->setText(ACertInfo.ValidUntil);
    siValid->SetIndicate(ACertInfo.Expired);
    edFingerprint->setText(ACertInfo.Fingerprint);
    meIssuer->setPlainText(ACertInfo.Issuer);
    edVerification->setText(ACertInfo.Verification);
    // The reason for a failed verification can be longer than the field, so the tooltip carries
    // the whole text.
    edVerification->setToolTip(ACertInfo.Verification);
    // Setting the text leaves the cursor at the end, and a long value would show its tail;
    // position 0 brings its beginning into view. meIssuer is a multi-line widget and not part of
    // this list.
    for (QLineEdit *edit : {edServer, edVersion, edSerial, edValid, edFingerprint, edVerification})
        edit->setCursorPosition(0);
    // Focus is set on each run, so that the space bar, too, answers "No" at first.
    CancelBtn->setFocus();
    adjustSize();
}

// Runs on a click of btnCopy. The clipboard gets the field's text, not the selection, so selecting
// and deselecting do not affect what is copied.
void TConfirmCertDialog::CopyFingerprint()
{
    edFingerprint->selectAll();
    QApplication::clipboard()->setText(edFingerprint->text());
    edFingerprint->deselect();
}

bool TConfirmCertDialog::Execute(const TCertificateFacts &ACertInfo)
{
    Prepare(ACertInfo);
    // Any way of ending the dialog other than mrOk counts as a refusal.
    return execModal() == mrOk;
}

bool ShowConfirmCertForm(const TCertificateFacts &ACertInfo)
{
    TConfirmCertDialog dialog;
    return dialog.Execute(ACertInfo);
}

} // namespace kv

#include "moc_ConfirmCertDlg.cpp"
