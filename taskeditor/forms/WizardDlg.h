#pragma once
// TWizardDialog ("Backup wizard"): a new backup task in five steps (destination, source folders,
// method with compression, verification and encryption, schedule), handed back as a TBackupTask.
// It writes no file: on "Done" it asks for the task file name through the editor's save dialog,
// and the editor makes and saves the task. The page checks are model/WizardRules; the clock, the
// free automatic-backup slot, the FTP settings and the save dialog come from the caller.
#include "taskeditor/model/WizardRules.h"
#include "ui/widgets/ModalDialog.h"

#include <QDateTime>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimeEdit;
class QWidget;

namespace kv {

// What the wizard asks of its caller.
struct TWizardEnv {
    std::function<int()> GetFreeAutoTask = [] { return -1; };
    std::function<bool(QString &)> SelectSaveName = [](QString &) { return false; };
    std::function<bool(TFtpParams &)> EditFtp = [](TFtpParams &) { return false; };
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    TDriveRootFn DriveRoot = DefaultDriveRoot();
    // The folder of user-folder box AIndex (0..11); empty when the system has none.
    std::function<QString(int)> UserFolder;
    int CompMode = 0;     // 0 copy, 2 gz, else zip
    int MinPwdLength = 6;
};
// The folder of user-folder box AIndex on this system: the XDG user folder, else the usual one
// ("~/Documents") when it exists; empty when there is none. Box 1, "Program data", is the
// settings folder of the user's programs (~/.config).
[[nodiscard]] QString WizardUserFolder(int AIndex);
// The environment of the running program: its settings, the XDG folders, the real clock.
[[nodiscard]] TWizardEnv ProgramWizardEnv();

class TWizardDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TWizardDialog(TWizardEnv AEnv, QWidget *parent = nullptr);

    // Sets the form up from the record (destination and FTP settings) and clears the rest.
    void Prepare(const TBackupTask &ATask);
    // 6 after "Done" (record filled), 7 after "Configure task", 2 after "Cancel" or closing.
    int Execute(TBackupTask &ATask);
    // The record of a finished wizard from the controls.
    void TakeResult(TBackupTask &ATask) const;
    [[nodiscard]] int PageIndex() const;
    // Page AIndex (0..4) with its buttons.
    void ShowPage(int AIndex);

    void done(int r) override;

    // The known user folders without counterpart on this system are hidden.
    static constexpr int FolderCount = 12;

private:
    QWidget *buildStartPage();
    QWidget *buildDestinationPage();
    QWidget *buildFoldersPage();
    QWidget *buildMethodPage();
    QWidget *buildSchedulePage();
    void buildButtons(class QVBoxLayout *AMain);
    void nextClick();
    bool destinationNext();
    bool foldersNext();
    bool methodNext();
    void destinationKindChanged();
    void ftpSettingsClick();
    void browseDestinationClick();
    void volumeClick();
    bool needDestination();
    void placeholderClick(QLineEdit *AField);
    void addUserFoldersClick();
    void addPickedFolders(const QString &AStart);
    void removeClick();
    void methodKindChanged();
    void zipMethodClicked();
    void scheduleChoiceChanged();
    void setAutoMode(int AMode);
    [[nodiscard]] int methodMode() const;
    void selectMethod(int AMode);

    TWizardEnv m_env;
    TFtpParams m_ftpPar;
    QString m_lastPath, m_fName, m_pwd;
    int m_atNr = -1;
    int m_autoMode = 0;

public:
    QStackedWidget *pcWizard;
    QLabel *laProg;
    QPushButton *btStartWizard, *btConfigure;
    QPushButton *btBack, *btNext, *btDone, *btCancel;
    // destination
    QRadioButton *rbLocal, *rbFtp;
    QStackedWidget *pcDest;
    QLineEdit *edDir, *edFtp;
    QPushButton *btDir, *btVolume, *btDirPlaceholder, *btFtp;
    QLabel *laDir, *laFtp;
    // folders
    QListWidget *lbDirectories;
    QWidget *paFolder;
    QCheckBox *cbFolders[FolderCount];
    QPushButton *btAddUser, *btAddDir, *btAddProgData, *btRemove;
    // method
    QRadioButton *rbSeparate, *rbZipArchive;
    QStackedWidget *pcMethod;
    QRadioButton *rbDrives, *rbOrigin, *rbOneDir, *rbRoot;
    QRadioButton *rbZip, *rbZipRoot, *rbZipDir, *rbZipOrg;
    QRadioButton *rbCopy, *rbGz, *rbZipComp;
    QLineEdit *edZipName;
    QPushButton *btZipPlaceholder;
    QCheckBox *cbVerify, *cbEncrypt;
    // schedule
    QRadioButton *rbNoSchedule, *rbSchedule;
    QGroupBox *gbSchedule;
    QComboBox *cbAutoStart;
    QLabel *laTime, *laWeekdays;
    QTimeEdit *dtpTime;
    QListWidget *ccWeekdays;
    QCheckBox *cbResume;
};

// The wizard on ATask with the running program's environment and the editor's save dialog.
int ShowWizardDialog(TBackupTask &ATask, const std::function<bool(QString &)> &ASelectSaveName,
                     const std::function<int()> &AGetFreeAutoTask, const std::function<bool(TFtpParams &)> &AEditFtp,
                     QWidget *AParent = nullptr);

} // namespace kv
