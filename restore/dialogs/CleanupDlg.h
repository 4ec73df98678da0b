#pragma once
// TCleanUpDialog: the editor of a cleanup task and the start of an interactive cleanup. What the
// run deletes is decided by the cleanup run; the dialog edits the task and shows what each subject
// ("Files", "Root directories", "Only security backups") offers.
#include "foundation/program/BuConsts.h"
#include "foundation/program/ExitCodes.h"
#include "foundation/run/RunInterfaces.h"
#include "restore/cleanup/CleanupTask.h"
#include "transfer/FtpParams.h"
#include "ui/widgets/ModalDialog.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace kv {

class TMainFormServices;

class THistoryCombo;
class TNxButton;
class TSvgImageList;

// What the dialog shows for a subject (UpdateSubjectControls), without widgets.
struct TCleanupSubjectView {
    QString AgeTitle;
    QString FilterTitle;
    QString StartCaption;
    QString SecTitle;
    bool TypesVisible = true;
    bool EmptyDirsVisible = true;
    bool SecVisible = true;
    bool SyncPage = false;   // the synchronisation options ("Files")
    bool SecAgePage = false; // the age of security copies ("Only security backups")
    bool AgeVisible = true;
};
[[nodiscard]] TCleanupSubjectView CleanupSubjectView(int ASubject, bool AFtp, bool ASecAgeOn);

class TCleanUpDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TCleanUpDialog(QWidget *parent = nullptr);
    // Writes the dialog's own settings (SaveToIni) unless the program did at its end.
    ~TCleanUpDialog() override;

    // Once per dialog: remembers the program ini and reads the dialog's own settings and the
    // histories "CSource" and "CSyncDir" from it.
    void Init(const QString &AIniName);
    // Writes the histories and section "Cleanup" of the program ini; an error box when the file
    // cannot be written.
    void SaveToIni();
    // The program ini is written no more (the program wrote it at its end).
    void ForgetIni() { FIniName.clear(); }
    // The dialog's own settings are put aside while a task file is loaded (DOptions) and put
    // back when the dialog closes, so a loaded task never reaches the program ini.
    void SaveOptions();
    void RestoreOptions();
    [[nodiscard]] bool LoadedTask() const { return m_loadedTask; }

    QString CleanUpNew(const QString &BuTask);
    // An open dialog takes the file in place (TakeTaskIntoOpenDialog).
    QString CleanupTask(const QString &CleanFile);
    // The presets of the routines above without showing the dialog.
    void PrepareNew(const QString &BuTask);
    bool LoadTask(const QString &AFileName);
    bool SaveTask(const QString &AFileName);
    [[nodiscard]] TCleanupTask Task() const;
    void UpdateSubjectControls();
    // Edits the type list in the list dialog; false when cancelled.
    bool EditTypeList();
    // 0 go on, 1 go on unsaved, 2 stay (Cancel).
    int CheckSaveTask();
    // The start button; false when a check stopped it.
    bool StartClick();

    [[nodiscard]] TEditStatus EditStatus() const { return m_editStatus; }
    [[nodiscard]] const QString &JobName() const { return CJobName; }
    [[nodiscard]] TExitCode LastExitCode() const { return m_exitCode; }
    // The end display's answer of the last run (the after-run action, brOK, brError).
    [[nodiscard]] TBuResult LastResult() const { return m_lastResult; }
    [[nodiscard]] const TFtpParams &FtpParams() const { return FtpPar; }

    // The file choice of load and save; the list editor of the types. Tests script them.
    std::function<QString(const QString &ATitle, const QString &AStart, bool ASave)> ChooseTaskFile;
    std::function<bool(QString &ACommaText)> EditTypes;
    // How a run is shown (default: the progress window of the toolkit) and who carries out its
    // after-run action (default: TDialogRunHost).
    TMainFormServices *Services = nullptr;
    TRunHost *Host = nullptr;

    QGroupBox *gbDir;
    QRadioButton *rbDir;
    QRadioButton *rbFtp;
    QStackedWidget *pcDir;
    THistoryCombo *cbDir;
    QLineEdit *edtFtp;
    TNxButton *btDir;
    QGroupBox *gbSubject;
    QRadioButton *rbFiles;
    QRadioButton *rbDirs;
    QRadioButton *rbBakFiles;
    QGroupBox *gbAge;
    QRadioButton *rbAll;
    QRadioButton *rbOlder;
    QRadioButton *rbBefore;
    QRadioButton *rbSince;
    QStackedWidget *pcDate;
    QSpinBox *reCount;
    QComboBox *cbTimeUnits;
    QDateEdit *dpDate;
    QGroupBox *gbTypes;
    QRadioButton *rbAllTypes;
    QRadioButton *cbIncludeTypes;
    QRadioButton *cbExcludeTypes;
    QLineEdit *TypenEdit;
    TNxButton *btTypes;
    QGroupBox *gbFilter;
    QLabel *FilterText;
    TNxButton *FilterBtn;
    QGroupBox *gbOptions;
    QCheckBox *UnPackCB;
    QCheckBox *cbHasCrypt;
    QCheckBox *RecycleCB;
    QCheckBox *cbEmptyDirs;
    QCheckBox *cbEmptyRoot;
    QCheckBox *cbDelVol;
    QSpinBox *edVolSize;
    QStackedWidget *pcOptions;
    QRadioButton *rbNoSync;
    QRadioButton *rbSyncOrigin;
    QRadioButton *rbSyncSelect;
    THistoryCombo *cbSyncDir;
    QCheckBox *cxSecOptions;
    QRadioButton *rbSecWeeks;
    QRadioButton *rbSecMonths;
    QRadioButton *rbSecYears;
    QSpinBox *reSecCount;
    QGroupBox *gbBakFiles;
    QLabel *laBakSec;
    QLabel *lasyncSec;
    TNxButton *btnBakCopies = nullptr;
    QLabel *lbProt;
    QCheckBox *cbMail;
    TNxButton *MailBtn;
    TNxButton *LoadBtn;
    TNxButton *SaveAsBtn;
    TNxButton *SaveBtn;
    TNxButton *StartBtn;
    TNxButton *CloseBtn;
    TSvgImageList *imlGlyphs;
    // The tools of the folder (its account and volume form), the drive identifier of a
    // synchronisation with the source folders, the choice of the synchronisation folder, the
    // task's log and the version box.
    TNxButton *btnTools;
    QMenu *pmDest;
    TNxButton *bbtDriveId;
    TNxButton *btSyncDir;
    TNxButton *bbtShowLog;
    TNxButton *btnLog;
    TNxButton *bbtInfo;
    TNxButton *btnSchedTask;

    void done(int r) override;

private:
    void createToolButtons();
    void chooseSyncDir();
    void setEditStatus(TEditStatus AStatus);
    void changed();
    void controlsFromTask(const TCleanupTask &ATask);
    void setAgeMode(int AMode);
    void setFtpMode(bool AFtp);
    void typesClicked();
    void editFilter();
    bool selectAndLoadTask();
    bool saveTaskAs();

    QString CJobName;
    QString BuJobName;
    TCleanupTask m_task; // the settings without a control of their own
    TFtpParams FtpPar;
    TTextFilter DFilter{true, true};
    QString FIniName;
    // The dialog's own settings while a task file is loaded; the folder, the FTP choice, the
    // mail settings, the account and the log name are not part of them.
    TCleanupTask DOptions;
    TFtpParams DOptionsFtp;
    bool m_loadedTask = false;
    TEditStatus m_editStatus = esSaved;
    int m_ageMode = 2;
    TExitCode m_exitCode = TExitCode::Success;
    TBuResult m_lastResult = brOK;
    bool m_loading = false;
    bool m_running = false; // a cleanup started from the dialog goes on
};

void ResetCleanupPosition();
QString NewCleanupTask(const QString &BuTask);
QString EditCleanupTask(const QString &CleanFile);
// Writes the program ini's cleanup settings once (the program calls it at its end).
void SaveCleanupSettings();
// The dialog of this program run (created on first use with the program ini).
TCleanUpDialog &CleanupDialog();

} // namespace kv
