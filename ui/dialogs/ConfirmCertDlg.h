#pragma once
// TConfirmCertDialog ("Accept server certificate"): whether to trust a server's TLS certificate,
// with its details, the fingerprint and a lamp that is lit for an expired certificate. Callers
// below the toolkit ask through the dialog service (EntryDialog::Certificate); the FTP layer
// builds the facts from its connection (ShowConfirmCertDialog in transfer/ftp/CertQuestion.h).
#include "foundation/run/DialogService.h"
#include "ui/widgets/ModalDialog.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kv {

class TNxButton;
class TSpotIndicator;
class TSvgImageList;

class TConfirmCertDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TConfirmCertDialog(QWidget *parent = nullptr);

    void Prepare(const TCertificateFacts &ACertInfo);
    // True for "Yes".
    bool Execute(const TCertificateFacts &ACertInfo);
    // Selects the whole fingerprint, copies it to the clipboard and removes the selection.
    void CopyFingerprint();

    QLineEdit *edServer;
    QLineEdit *edVersion;
    QLineEdit *edSerial;
    QLineEdit *edValid;
    TSpotIndicator *siValid;
    QLineEdit *edFingerprint;
    TNxButton *btnCopy;
    QPlainTextEdit *meIssuer;
    QLineEdit *edVerification;   // "Verified", or why the certificate does not verify
    QLabel *laQuestion;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
};

bool ShowConfirmCertForm(const TCertificateFacts &ACertInfo);

} // namespace kv
