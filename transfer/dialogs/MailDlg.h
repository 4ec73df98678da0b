#pragma once
// TMailDialog ("E-Mail configuration"): the mail settings of a task (TMailData) and its send
// mode, with a test mail through the program's TmMailer; TMailTestDialog ("Mail delivery
// status") reports a test delivery and shows or deletes the SMTP communication log. Passwords
// are shown only as one dot per character and replaced only through the new-password dialog.
// The value rules are plain functions in MailDlgRules; the settings check and the test mail are
// MailService's.
#include "foundation/run/DialogService.h"
#include "transfer/MailData.h"
#include "ui/widgets/ModalDialog.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;

namespace kv {

class THistoryCombo;
class TNxButton;
class TSvgImageList;
class TmMailer;

class TMailDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TMailDialog(QWidget *parent = nullptr);
    // Writes the address history back to the ini file it came from.
    ~TMailDialog() override;

    // The histories of the program ini file: server "SmtpServer", user "MailUser", subject
    // "Subjects", and the address history of sender and reply-to ("MailTo", keys "Address0"...).
    void LoadHistories(const QString &AIniName);
    void Prepare(TmMailer *AMailer, const QString &ATask, const TMailData &AMailDat, TMailMode AMode);
    // True on OK with AMailDat and AMode set from the dialog; Cancel changes neither.
    bool Execute(TmMailer *AMailer, const QString &ATask, TMailData &AMailDat, TMailMode &AMode);
    // The settings as the controls show them.
    [[nodiscard]] TMailData Values() const;
    [[nodiscard]] TMailMode SendMode() const;
    // The settings check; on failure the error box, the focus on the field to mend and false.
    bool CheckSettings();
    // The test mail with the values shown; the result in TMailTestDialog.
    void SendTest();
    void AddRecipient();
    void EditRecipient();
    void RemoveRecipient();
    // A typed path (the edit button without a selection) or a replaced one.
    void EditAttachment();
    void RemoveAttachments();

    void done(int r) override;

    QLabel *laTask;
    QListWidget *lbRecipients;
    TNxButton *btnAddRecipient;
    TNxButton *btnEditRecipient;
    TNxButton *btnRemoveRecipient;
    THistoryCombo *cbSender;
    THistoryCombo *cbReplyTo;
    THistoryCombo *cbServer;
    THistoryCombo *cbUser;
    QSpinBox *sePort;
    QLineEdit *edPassword;
    TNxButton *btnPassword;
    QComboBox *cbSecure;
    // The program setting SmtpUnverified (section Config of the program ini file): a server whose
    // certificate does not verify (a self-signed relay) is accepted. Stored on OK; the test mail
    // takes it as shown.
    QCheckBox *cbUnverified;
    QGroupBox *gbAttachLog;
    QRadioButton *rbAttach[3];
    QGroupBox *gbZip;
    QRadioButton *rbZip[3];
    QListWidget *lbAttachments;
    TNxButton *btnAddAttachment;
    TNxButton *btnEditAttachment;
    TNxButton *btnRemoveAttachment;
    THistoryCombo *cbSubject;
    TNxButton *btnPhSubject; // inserts a placeholder into the subject at the caret
    QGroupBox *gbSendMode;
    QRadioButton *rbSend[3];
    TNxButton *btnTest;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;
    // The minimum length of the zip password: the program setting MinPwdLength at creation.
    int MinPwdLength = 0;
    // The folder of the communication log "KvSmtp.log" of the test mail.
    QString LogDir;

private:
    void showPassword();
    void setZipMode(int mode, bool ask);

    // The choice of cbUnverified into the program's settings and its ini file, when it changed.
    void storeUnverified();

    TmMailer *m_mailer = nullptr;
    QString m_iniName;
    QStringList m_addresses;
    QString m_password;
    QByteArray m_cryptKey;
    int m_secureMode = 0;
    int m_zipMode = 0;
};

class TMailTestDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TMailTestDialog(QWidget *parent = nullptr);
    void Prepare(const QString &ACaption, const QString &ALogFile, TMsgDlgType DlgType);

    QLabel *imgIcon;
    QLabel *laText;
    QGroupBox *gbLog;
    TNxButton *btnShowLog;
    TNxButton *btnDeleteLog;
    TNxButton *OKBtn;
    TSvgImageList *imlGlyphs;

private:
    QString m_logFile;
};

bool ShowMailDialog(TmMailer *AMailer, const QString &ATask, TMailData &AMailDat, TMailMode &AMode);
// The result of a test delivery with the log file's buttons; always true.
bool ShowMailTestDialog(const QString &ACaption, const QString &ALogFile, TMsgDlgType DlgType);

} // namespace kv
