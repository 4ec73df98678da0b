#pragma once
// TFtpDialog ("FTP connection settings"): the FTP settings of a task on three pages (general,
// advanced, certificate). It opens the folder browser (FtpDirDlg) and the proxy dialog
// (FtpProxyDlg); the stored password is shown only as one dot per character and is replaced only
// through the new-password dialog. The value rules are plain functions in FtpDlgRules.
#include "foundation/run/DialogService.h"
#include "transfer/FtpParams.h"
#include "ui/widgets/ModalDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;

namespace kv {

class THistoryCombo;
class TNxButton;
class TSvgImageList;

class TFtpDialog : public TModalDialog
{
    Q_OBJECT
public:
    enum Page { PageGeneral = 0, PageAdvanced = 1, PageCertificate = 2 };

    explicit TFtpDialog(QWidget *parent = nullptr);

    // The first time only: loads the histories of the server, user and folder boxes from
    // AIniName (sections "FtpServer", "Usernames", "FtpDirs") when that file exists.
    void Init(const QString &AIniName);
    // Fills the controls from AFtpPar; the case boxes only with Backup.
    void Prepare(const TFtpParams &AFtpPar, bool Backup, int APage);
    // True on OK with AFtpPar holding the new settings; Cancel leaves it unchanged.
    bool Execute(TFtpParams &AFtpPar, bool Backup, int APage);
    // The settings as the controls show them.
    [[nodiscard]] TFtpParams Values() const;
    // The folder browser with the entered values.
    void BrowseFolders();
    // Opens the proxy dialog on the dialog's copy; the box follows whether a method is set.
    void EditProxy();
    // The known-servers file the certificate page shows (DefaultFtpKnownServersFile() unless set).
    void SetKnownServersFile(const QString &File);
    // Shows the fingerprint recorded for the server entered; ForgetKnownFingerprint clears it.
    void ShowKnownFingerprint();
    void ForgetKnownFingerprint();

    void done(int r) override;

    QStackedWidget *pcMain;
    // General page.
    THistoryCombo *cbServer;
    THistoryCombo *cbUser;
    THistoryCombo *cbDir;
    QSpinBox *sePort;
    QLineEdit *edPassword;
    TNxButton *btnPassword;
    TNxButton *btnBrowse;
    TNxButton *btnPlaceholder; // backup tasks: appends a placeholder to the folder
    QComboBox *cbSecure;
    TNxButton *btnCertPage;
    TNxButton *btnAdvPage;
    QTabWidget *pcOptions;
    QCheckBox *cbPassive;
    QCheckBox *cbIPv6;
    QCheckBox *cbUtf8;
    QCheckBox *cbHostCmd;
    QCheckBox *cbOpts;
    QCheckBox *cbExts;
    QCheckBox *cbTimeOffset;
    QSpinBox *seOffset;
    // Advanced page.
    QCheckBox *cbLower;
    QCheckBox *cbUpper;
    // Shown while a case change is chosen: names that differ only by case meet on the server.
    QLabel *laCaseNote;
    QLineEdit *edInvalidChars;
    QCheckBox *cbQuotes;
    QSpinBox *seConnTimeout;
    QSpinBox *seAttempts;
    QSpinBox *seRespTimeout;
    QCheckBox *cbKeepAlive;
    QCheckBox *cbProxy;
    QLineEdit *edProxy;
    TNxButton *btnProxy;
    TNxButton *btnBackAdv;
    // Certificate page.
    QCheckBox *cbVerify;
    QRadioButton *rbInteractive;
    QRadioButton *rbFingerprint;
    QLineEdit *edFingerprint;
    TNxButton *btnPasteFp;
    // The fingerprint recorded for the server and port entered (known servers) and the button
    // that clears it, so that the next connection records the server's new certificate.
    QLineEdit *edKnownFp;
    TNxButton *btnForgetFp;
    TNxButton *btnBackCert;
    // Below the pages.
    QCheckBox *cbWriteLog;
    TNxButton *OKBtn;
    TNxButton *CancelBtn;
    TSvgImageList *imlGlyphs;

private:
    void showPassword();
    void updateCaseNote();
    void updateEnabled();

    QString m_iniName;
    QString m_knownServersFile;
    TFtpParams m_par;
    QByteArray m_password;
    int m_secureMode = 0;
    bool m_backup = true;
};

// Creates the dialog, loads the histories of the program's ini file, runs it and frees it.
bool ShowFtpDialog(TFtpParams &AFtpPar, bool Backup, int APage);

} // namespace kv
