#pragma once
// TMainForm (unit TbMain): KvMailSafe's window. It shows the profile, its mail folder, the backup
// directory and the task options on four pages, and hands every action to TMailSafe.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace kv {

class TMailSafe;
class TNxButton;

class TMainForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMainForm(TMailSafe &Safe, QWidget *parent = nullptr);

    // FormShow: the checks, the profile choice, the task settings; false when the program ends.
    bool Start();
    // Copies the task settings into the controls and back.
    void TaskToControls();
    void ControlsToTask();

    QLineEdit *leProfile;
    TNxButton *bbProfile;
    QLineEdit *leMailDir;
    TNxButton *bbShowFiles;
    QLineEdit *leBackupDir;
    TNxButton *btDest;
    QCheckBox *cbCalendar;
    TNxButton *bbBackup;
    TNxButton *bbWinTask;
    TNxButton *bbBackupShortcut;
    TNxButton *bbRestore;
    TNxButton *bbMove;
    QTabWidget *pcOptions;
    QGroupBox *gbEncrypt;
    QCheckBox *cbFixPwd;
    QGroupBox *rgLog;
    QRadioButton *rbShort;
    QRadioButton *rbLong;
    QCheckBox *cbSync;
    QCheckBox *cbSyncRecycle;
    QCheckBox *cbNoComp;
    QCheckBox *cbMail;
    QComboBox *cbxStatus;
    QSpinBox *reWait;
    QWidget *paStat;
    QCheckBox *cbStatusOnTop;
    QListWidget *lbExcludedFiles;
    QListWidget *lbExcludedTypes;
    QLabel *laProg;
    TNxButton *bbQuit;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showProfile();
    void changed();

    TMailSafe &m_safe;
    bool m_filling = false;
};

} // namespace kv
