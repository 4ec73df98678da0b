#pragma once
// TFtpProxyDialog ("FTP proxy server options"): the connection method and the server, user,
// password and port of an FTP proxy. The password is shown only with "Show password" (offered
// when the caller allows it); a port outside 0..65535 keeps the dialog open.
#include "foundation/run/DialogService.h"
#include "transfer/FtpParams.h"
#include "ui/widgets/ModalDialog.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QGroupBox;

namespace kv {

class TNxButton;
class TSvgImageList;

class TFtpProxyDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TFtpProxyDialog(QWidget *parent = nullptr);

    void Prepare(const TFtpProxyParams &AProxyPar, bool ShowPwd);
    // True on OK with AProxyPar filled from the fields and Mode the chosen method.
    bool Execute(TFtpProxyParams &AProxyPar, bool ShowPwd);
    // The fields as a record (Mode = the checked method).
    [[nodiscard]] TFtpProxyParams Values() const;

    void done(int r) override;

    QGroupBox *rgMethod;
    QRadioButton *rbMethod[6];
    QLineEdit *edServer;
    QLineEdit *edUser;
    QLineEdit *edPassword;
    QLineEdit *edPort;
    QCheckBox *cbShowPwd;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
};

bool ShowFtpProxyDialog(TFtpProxyParams &AProxyPar, bool ShowPwd);

} // namespace kv
