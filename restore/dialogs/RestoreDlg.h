#pragma once
// TRestoreDialog: the editor of a restore task and the place every interactive restore starts
// from. It is shown for a task derived from a backup task (RestoreDir) or for a restore task file
// (RestoreTask); its start button runs the restore of what it shows through the restore run, in
// the progress window, with the confirmation list of the candidates. The settings it holds when no
// task file is loaded are kept in the program ini, never mixed with a loaded task's.
#include "foundation/paths/TextFilter.h"
#include "foundation/run/RunInterfaces.h"
#include "restore/restorerun/RestoreTask.h"
#include "ui/widgets/ModalDialog.h"

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QStackedWidget;

namespace kv {

class TAgeGroup;
class THistoryCombo;
class TMainFormServices;
class TNxButton;
class TSvgImageList;


class TRestoreDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TRestoreDialog(QWidget *parent = nullptr);
    ~TRestoreDialog() override;

    // Remembers the program ini and loads the dialog's section and histories from it.
    void Init(const QString &AIniName);
    void SaveToIni();
    // The program ini is written no more (the program wrote it at its end).
    void ForgetIni() { m_iniName.clear(); }
    // The dialog's own settings are put aside while a task file is loaded (ROptions) and put
    // back when the dialog closes, so a loaded task never reaches the program ini.
    void SaveOptions();
    void RestoreOptions();
    [[nodiscard]] bool LoadedTask() const { return m_loadedTask; }

    // Shows the dialog preset from a backup task; the task file last saved or loaded, or empty.
    QString RestoreDir(const QString &BuTask);
    // Shows the dialog with a restore task file; an open dialog takes the file in place
    // (TakeTaskIntoOpenDialog).
    QString RestoreTask(const QString &RestFile);
    // Sets the dialog up as RestoreDir and RestoreTask do, without showing it.
    void PrepareDir(const QString &BuTask);
    bool ReadTaskFile(const QString &AFileName);
    bool WriteTaskFile(const QString &AFileName);

    // The task the controls describe.
    [[nodiscard]] TRestoreTask Task() const;
    void SetRestoreMode(int AMode, bool ANoChange = false);
    void SetAgeMode(int AMode, bool ANoChange = false);
    void UpdateOptionControls();
    // 0 go on (saved or nothing to save), 1 go on unsaved, 2 stay (Cancel).
    int QuerySave();
    // The start button: checks the entries and runs the restore; false when a check stopped it.
    bool StartClick();

    [[nodiscard]] TEditStatus EditStatus() const { return m_editStatus; }
    [[nodiscard]] const QString &JobName() const { return RJobName; }
    [[nodiscard]] int RestoreMode() const { return m_restMode; }
    [[nodiscard]] int AgeMode() const;
    [[nodiscard]] TExitCode LastExitCode() const { return m_exitCode; }
    // The end display's answer of the last run (the after-run action, brOK, brError).
    [[nodiscard]] TBuResult LastResult() const { return m_lastResult; }

    // How a run is shown; default: the progress window of the toolkit.
    TMainFormServices *Services = nullptr;
    // Who carries out a run's after-run action; default: TDialogRunHost.
    TRunHost *Host = nullptr;
    // The file choice of the load and save buttons (tests script it); empty: cancelled.
    std::function<QString(const QString &ATitle, const QString &AStart, bool ASave)> ChooseTaskFile;

    QGroupBox *gbSource;
    QRadioButton *rbLocal;
    QRadioButton *rbFtp;
    QStackedWidget *pcSource;
    THistoryCombo *cbSource;
    QLineEdit *edtFtp;
    TNxButton *btSource;
    QRadioButton *rbSingle;
    QRadioButton *rbFolderZip;
    QRadioButton *rbZip;
    QGroupBox *gbDest;
    QRadioButton *rbtOrigin;
    QRadioButton *rbtSelect;
    QStackedWidget *pcDest;
    QLabel *lbOrigin;
    TNxButton *bbtDriveId;
    THistoryCombo *cbDest;
    TNxButton *btDest;
    QLabel *lbUnpack;
    QCheckBox *GzUnPackCB;
    QCheckBox *ZipUnpackCB;
    QCheckBox *cbDecrypt;
    QCheckBox *cbEmptyDirs;
    QCheckBox *cbResArchive;
    QCheckBox *cbSync;
    QGroupBox *gbOptions;
    QCheckBox *cbCreationTime;
    QCheckBox *cbPerms;
    QCheckBox *cbSummary;
    QCheckBox *cbJunctions;
    QCheckBox *cbAltStreams;
    TAgeGroup *gbAge;
    QGroupBox *OverwriteRG;
    QButtonGroup *OverwriteGroup;
    QGroupBox *gbFilter;
    QLabel *FilterText;
    TNxButton *FilterBtn;
    QGroupBox *gbBakFiles;
    QLabel *laBakSec;
    QLabel *lasyncSec;
    TNxButton *btnBakCopies = nullptr;
    QLabel *lbProt;
    QCheckBox *cbMail;
    TNxButton *MailBtn;
    TNxButton *bbPassword;
    TNxButton *bbtStart;
    TNxButton *LoadBtn;
    TNxButton *SaveAsBtn;
    TNxButton *SaveBtn;
    TNxButton *bbtBack;
    TSvgImageList *imlGlyphs;
    // The tools of the backup location (its account and volume form), the time tolerance of
    // "existing files when older", the task's log and the version box.
    TNxButton *btnTools;
    QMenu *pmDest;
    TNxButton *btnTimeSettings;
    TNxButton *bbtShowLog;
    TNxButton *btnLog;
    TNxButton *bbtInfo;
    TNxButton *btnSchedTask;

    void done(int r) override;

private:
    void createToolButtons();
    void editAccount();
    void editTimeTolerance();
    void setEditStatus(TEditStatus AStatus);
    void changed();
    void updateStartButton();
    void controlsFromTask(const TRestoreTask &ATask);
    void setFtpSource(bool AFtp);
    void showSecCopies();
    void showFilterText();
    void chooseSource();
    void chooseDest();
    void editFilter();
    void editPassword();
    bool loadTaskDialog();
    bool saveTaskDialog();
    [[nodiscard]] QString caption(const QString &AFileName) const;

    QString RJobName;
    QString BuJobName;
    QString m_iniName;
    TRestoreTask m_task; // the settings without a control of their own
    TRestoreTask ROptions; // the dialog's own settings while a task file is loaded
    bool m_loadedTask = false;
    TTextFilter RFilter{true, true};
    TEditStatus m_editStatus = esSaved;
    int m_restMode = 0;
    TExitCode m_exitCode = TExitCode::Success;
    TBuResult m_lastResult = brOK;
    bool m_loading = false;
    bool m_running = false; // a restore started from the dialog goes on
};

// The routines the main window and the start dispatch call; one dialog per program run.
void ResetRestorePosition();
QString NewRestoreTask(const QString &BuTask);
QString EditRestoreTask(const QString &RestFile);
void SaveRestoreSettings();
// The dialog of this program run (created on first use with the program ini).
TRestoreDialog &RestoreDialog();

} // namespace kv
