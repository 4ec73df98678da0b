#pragma once
// TMainForm: the starter's window. It shows one backup group at a time (the rules of GroupView),
// edits the group list, starts a group at once through the launcher, and reaches beyond the group:
// the task editor and other programs under the group's account, the logs, scheduled tasks and
// desktop shortcuts. The groups live in the settings record; the form copies them in and out.
#include "starter/GroupRun.h"
#include "starter/GroupView.h"
#include "starter/StarterSettings.h"

#include <QWidget>

#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kv {
class TShortcutDialog;
class TTaskScheduleDialog;
}

namespace kv::starter {

class TAppDialog;
class TMailDialog;
class TStyledItemDelegate;

// What the window needs of the program.
struct TStarterWindowEnv {
    TStarterFiles Files;
    QString KvPath;        // the main program
    QString StarterPath;   // this program (the target of desktop shortcuts)
    QString ProgVersName;  // title of the log viewer
    QString ProgVersDate;
    QString VersionLine;   // laVersion
    QString Version;       // written to the settings file
    QString JobDir;        // where task files are looked for first
    QString AppPath;
    QString DesktopDir;    // where desktop shortcuts go
    TLogonLauncher *Launcher = nullptr;
    TTaskScheduleDialog *Wizard = nullptr;  // nullptr: no scheduler (TaskSchedStatus says why)
    qint32 TaskSchedStatus = -1;
    // The log viewer; tests record instead. Modal for a task log, not for the starter log.
    std::function<void(const QString &ATitle, const QString &AFile, bool AModal, bool AStarterLog)> ShowLog;
};

class TMainForm : public QWidget
{
    Q_OBJECT
public:
    TMainForm(TStarterSettings &ASettings, TStarterWindowEnv AEnv, QWidget *parent = nullptr);
    ~TMainForm() override;

    // What FormShow does once: the dialogs' ini files, the version line, a first group.
    void FormShow();
    [[nodiscard]] int TaskIndex() const { return m_taskIndex; }
    [[nodiscard]] TMailDialog &MailDialog() const { return *m_mailDlg; }
    [[nodiscard]] TAppDialog &AppDialog() const { return *m_appDlg; }
    [[nodiscard]] TShortcutDialog &ShortcutDialog() const { return *m_shortcutDlg; }
    // The window moved to a monitor of another dpi: the task list's least size and the item
    // indents follow (the layout does the rest).
    void FormAfterMonitorDpiChanged(int AOldDpi, int ANewDpi);
    [[nodiscard]] int Dpi() const { return m_dpi; }

    QWidget *paGroups;
    QComboBox *cbTasks;
    QPushButton *bbNewGroup;
    QPushButton *bbEditGroups;
    QListWidget *lbTasks;
    QPushButton *bbAddTask;
    QPushButton *bbRemTask;
    QPushButton *bbEdit;
    QPushButton *bbShowKvLog;
    QPushButton *UpBtn;
    QPushButton *DownBtn;
    QWidget *paSettings;
    QLineEdit *edAccount;
    QPushButton *btnUserPwd;
    QGroupBox *gbPassword;
    QRadioButton *rbPwdPrompt;
    QRadioButton *rbPwdFixed;
    QCheckBox *cbRunAs;
    QGroupBox *rgStatus;
    QButtonGroup *statusButtons;
    QWidget *paStat;
    QSpinBox *reWait;
    QCheckBox *cbSplash;
    QCheckBox *cbSound;
    QCheckBox *cbParallel;
    QCheckBox *cbDelay;
    QSpinBox *reDelay;
    QLineEdit *edLogDir;
    QPushButton *bbLogDir;
    QCheckBox *cbMail;
    QPushButton *MailBtn;
    QPushButton *bbStart;
    QPushButton *bbNewWinTask;
    QPushButton *bbEditWinTask;
    QPushButton *bbDesktop;
    QPushButton *bbShowLog;
    QPushButton *bbStartApp;
    QPushButton *bbHelp;
    QPushButton *bbInfo;
    QPushButton *bbQuit;
    QLabel *laVersion;
    // The result of the last "Start backup".
    QLabel *laResult;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildForm();
    void applyDpi(int ADpi);
    QWidget *buildGroupPanel();
    QWidget *buildSettingsPanel();
    QWidget *buildOptions();
    QWidget *buildButtonRow();
    void connectHandlers();

    void ShowGroup(int AIndex);
    void StoreGroup();
    void UpdateDelayControls();
    [[nodiscard]] TGroupView viewOfControls() const;
    void setTaskList(const TGroupView &AView, int ASelected);
    [[nodiscard]] TTaskProperties *group() const;
    void refillGroupCombo();
    bool saveSettings();
    [[nodiscard]] QString groupNames() const;
    [[nodiscard]] QString shortcutOptions() const;

    void cbTasksCloseUp(int AIndex);
    void bbNewGroupClick();
    void bbEditGroupsClick();
    void bbAddTaskClick();
    void bbRemTaskClick();
    void moveTask(int ADelta);
    void rbPwdPromptClick();
    void rbPwdFixedClick();
    void btnUserPwdClick();
    bool askFixedPassword(bool AConfirm);
    void rgStatusClick();
    void cbDelayClick(bool AChecked);
    void bbLogDirClick();
    void cbMailClick(bool AChecked);
    void MailBtnClick();
    void bbStartClick();
    void lbTasksDblClick();
    void bbStartAppClick();
    void bbShowKvLogClick();
    void bbShowLogClick();
    void bbInfoClick();
    void bbNewWinTaskClick();
    void bbEditWinTaskClick();
    void bbDesktopClick();

    TStarterSettings &m_settings;
    TStarterWindowEnv m_env;
    int m_taskIndex = -1;
    QString m_userPwd;
    bool m_shown = false;
    bool m_running = false;
    std::unique_ptr<TMailDialog> m_mailDlg;
    std::unique_ptr<TAppDialog> m_appDlg;
    std::unique_ptr<TShortcutDialog> m_shortcutDlg;
    // The dpi the sizes are made for, and the two item delegates that indent by it.
    int m_dpi = 96;
    bool m_screenWatched = false;
    TStyledItemDelegate *m_groupItems = nullptr;
    TStyledItemDelegate *m_taskItems = nullptr;
};

} // namespace kv::starter
