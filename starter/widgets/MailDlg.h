#pragma once
// The starter's mail settings dialog (TMailDialog) for the error mail of unattended runs: its own
// form over the starter's TMailData, not the per-task mail dialog of transfer/dialogs. The server,
// user and address histories are the main program's ("Kelvex.ini"), loaded once and written back
// when the dialog ends.
#include "starter/StarterMail.h"
#include "ui/widgets/ModalDialog.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace kv {
class TNxButton;
class TSvgImageList;
}

namespace kv::starter {

// The port after the secure mode AChosen was picked while AOld was in force: 465 for implicit
// TLS, 25 for every other mode; a choice of the same mode keeps APort.
[[nodiscard]] int PortAfterSecureChoice(TSecTransfer AOld, TSecTransfer AChosen, int APort);

class TMailDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TMailDialog(QWidget *parent = nullptr);
    ~TMailDialog() override;

    [[nodiscard]] static TMailData DefaultValues() { return MailDefaultValues(); }
    // Loads the histories of AIniName once (nothing for an empty name or a second call).
    void LoadFromIni(const QString &AIniName);
    // Writes the histories back (the destructor does it too).
    void SaveToIni();
    // Edits AMailDat; True on OK. Prompt is the caption of cbMail (hidden when empty).
    bool Execute(const QString &Prompt, bool ShowPwd, TMailData &AMailDat);

    void done(int r) override;

    QComboBox *cbServer;
    QSpinBox *edPort;
    QComboBox *cbUser;
    QLineEdit *edSmtpPwd;
    TNxButton *bbPassword;
    QCheckBox *cbShowPwd;
    QComboBox *cbSender;
    QComboBox *cbReply;
    QListWidget *lbRecipients;
    TNxButton *btnAdd;
    TNxButton *btnRemove;
    TNxButton *btnEdit;
    QLineEdit *edSubject;
    QComboBox *cbSecure;
    QCheckBox *cbMailLog;
    QCheckBox *cbMail;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

    QString MailPwd;
    QStringList hl;  // addresses offered for sender, reply-to and recipients

    void bbPasswordClick();
    void btnAddClick();
    void btnEditClick();
    void btnRemoveClick();
    void cbSecureCloseUp(int AIndex);

private:
    void showPassword();
    void layoutForm();

    QString FIniName;
    TSecTransfer fSecureMode = stNone;
};

} // namespace kv::starter
