#pragma once
// TMainForm (unit TbMain): KvMailSafe's window, laid out in MainForm.ui. It shows the profile, its
// mail folder, the backup directory and the task options on four pages, and hands every action
// to TMailSafe; the small dialogs of its buttons ask through the dialog service.
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace Ui {
class TMainForm;
}

namespace kv {

class TMailSafe;
class TNxButton;
class TmMailer;

class TMainForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMainForm(TMailSafe &Safe, QWidget *parent = nullptr);
    ~TMainForm() override;

    // FormShow: the checks, the profile choice, the import and first-start questions, the task
    // settings; false when the program ends.
    bool Start();
    // Copies the task settings into the controls and back.
    void TaskToControls();
    void ControlsToTask();
    // What F11 shows for a control: its radio group's caption, a labelled edit's hint (or its
    // label's caption), otherwise its hint.
    [[nodiscard]] static QString ControlDescription(const QWidget *Control);

    QLineEdit *leProfile;
    TNxButton *bbProfile;
    QLineEdit *leMailDir;
    TNxButton *bbShowFiles;
    QLineEdit *leBackupDir;
    TNxButton *btDest;
    TNxButton *btnVolume;
    TNxButton *btnPlaceholder;
    QCheckBox *cbCalendar;
    TNxButton *bbBackup;
    TNxButton *bbShowLog;
    TNxButton *bbWinTask;
    TNxButton *bbBackupShortcut;
    QTabWidget *pcOptions;
    QWidget *tsOptions;
    QGroupBox *gbEncrypt;
    QCheckBox *cbFixPwd;
    TNxButton *btnCryptPassword;
    QGroupBox *rgLog;
    QRadioButton *rbShort;
    QRadioButton *rbLong;
    QCheckBox *cbSync;
    QCheckBox *cbSyncRecycle;
    QCheckBox *cbNoComp;
    QCheckBox *cbMail;
    TNxButton *MailBtn;
    QComboBox *cbxStatus;
    QSpinBox *reWait;
    QWidget *paStat;
    QCheckBox *cbStatusOnTop;
    QListWidget *lbExcludedFiles;
    TNxButton *bbEditFiles;
    QListWidget *lbExcludedTypes;
    TNxButton *bbEditTypes;
    TNxButton *bbRestore;
    TNxButton *bbMove;
    QLabel *laProg;
    TNxButton *bbHelp;
    TNxButton *bbInfo;
    TNxButton *bbQuit;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void connectTaskControls();
    void connectActions();
    void connectTools();
    void showProfile();
    void changed();
    // Asks a new fixed password (at least 8 characters); false on Cancel.
    [[nodiscard]] bool askPassword(QByteArray &Password) const;
    void encryptClicked(bool On);
    void fixPwdClicked(bool On);
    void mailClicked(bool On);
    void mailSettings();
    void insertPlaceholder();
    void editExcludeList(QListWidget *List, const QString &Title, QString &CommaList);
    void showLog();
    void showInfo();
    // Import from a backup when the profile holds no mail yet; the backup directory at the
    // first start. False when the program ends.
    [[nodiscard]] bool firstStartQuestions();

    std::unique_ptr<Ui::TMainForm> ui;
    std::unique_ptr<TmMailer> mMailer;
    TMailSafe &m_safe;
    bool m_filling = false;
};

} // namespace kv
