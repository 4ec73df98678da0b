#pragma once
// TVerifyDialog: the editor of a verify task and the start of an interactive verification. It is
// preset from a backup task (VerifyNew), from the backup task editor's own values (VerifyDir,
// VerifyFTP) or from a verify task file (VerifyTask); the verification itself is the verify run.
#include "foundation/program/BuConsts.h"
#include "foundation/program/ExitCodes.h"
#include "foundation/run/RunInterfaces.h"
#include "restore/verify/VerifyTask.h"
#include "ui/widgets/ModalDialog.h"

#include <functional>

class QCheckBox;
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

class TVerifyDialog : public TModalDialog
{
    Q_OBJECT
public:
    explicit TVerifyDialog(QWidget *parent = nullptr);
    // Writes the dialog's own settings (SaveToIni) unless the program did at its end.
    ~TVerifyDialog() override;

    // Once per dialog: remembers the program ini and reads the dialog's own settings and the
    // histories "VSource" and "VDestination" from it.
    void Init(const QString &AIniName);
    // Writes the histories and section "Verify" of the program ini; an error box when the file
    // cannot be written.
    void SaveToIni();
    // The dialog's own settings are put aside while a task file is loaded (VOptions) and put
    // back when the dialog closes, so a loaded task never reaches the program ini.
    void SaveOptions();
    void RestoreOptions();
    [[nodiscard]] bool LoadedTask() const { return m_loadedTask; }

    QString VerifyNew(const QString &BuTask);
    QString VerifyDir(const QString &BuTask, const QString &ASource, const QString &ABase, const QString &ADest,
                      const QString &DriveId, int DestMode, bool UnComp);
    QString VerifyFTP(const TFtpParams &AFtpPar, const QString &BuTask, const QString &ADest, const QString &DriveId);
    // An open dialog takes the file in place (TakeTaskIntoOpenDialog).
    QString VerifyTask(const QString &VerFile);
    // The presets of the routines above without showing the dialog.
    void PrepareNew(const QString &BuTask);
    void PrepareDir(const QString &BuTask, const QString &ASource, const QString &ABase, const QString &ADest,
                    const QString &DriveId, int DestMode, bool UnComp);

    bool ReadTaskFile(const QString &AFileName);
    bool WriteTaskFile(const QString &AFileName);
    [[nodiscard]] TVerifyTask Task() const;
    void SetVerifyMode(int AMode);
    // 0 go on, 1 go on unsaved, 2 stay (Cancel).
    int QuerySave();
    // The start button; false when a check stopped it.
    bool StartClick();

    [[nodiscard]] TEditStatus EditStatus() const { return m_editStatus; }
    [[nodiscard]] const QString &JobName() const { return VJobName; }
    [[nodiscard]] int VerifyMode() const { return m_verifyMode; }
    [[nodiscard]] int LastExitCode() const { return m_exitCode; }
    // The end display's answer of the last run (the after-run action, brOK, brError).
    [[nodiscard]] TBuResult LastResult() const { return m_lastResult; }
    void ForgetIni() { m_iniName.clear(); }

    TMainFormServices *Services = nullptr;
    // Who carries out a run's after-run action; default: TDialogRunHost.
    TRunHost *Host = nullptr;
    // The file choice of the load and save buttons and of the archive selection; empty: cancelled.
    std::function<QString(const QString &ATitle, const QString &AStart, const QString &AFilter, bool ASave)> ChooseFile;

    QGroupBox *gbSource;
    QRadioButton *rbSingle;
    QRadioButton *rbFolderZip;
    QRadioButton *rbZip;
    QRadioButton *rbLocal;
    QRadioButton *rbFtp;
    QStackedWidget *pcSource;
    THistoryCombo *cbSource;
    QLineEdit *edtFtp;
    TNxButton *btSource;
    QGroupBox *gbxDest;
    QRadioButton *rbtOrigin;
    QRadioButton *rbtSelect;
    QStackedWidget *pcDest;
    QLabel *lbOrigin;
    TNxButton *bbtDriveId;
    THistoryCombo *cbDest;
    TNxButton *btDest;
    QCheckBox *UnpackCB;
    QCheckBox *cbDecrypt;
    QGroupBox *gbBakFiles;
    QLabel *laBakSec;
    QLabel *lasyncSec;
    TNxButton *btnBakCopies = nullptr;
    TAgeGroup *gbTimeSlot;
    QGroupBox *gbxFilter;
    QLabel *FilterText;
    TNxButton *FilterBtn;
    QGroupBox *gbMail;
    QCheckBox *cbMail;
    TNxButton *MailBtn;
    QGroupBox *gbLog;
    QLabel *lbProt;
    TNxButton *bbPassword;
    TNxButton *LoadBtn;
    TNxButton *SaveBtn;
    TNxButton *SaveAsBtn;
    TNxButton *bbtStart;
    TNxButton *bbtBack;
    TSvgImageList *imlGlyphs;
    // The tools of the backup location (its account and volume form), the task's log and the
    // version box.
    TNxButton *btnTools;
    QMenu *pmDest;
    TNxButton *bbtShowLog;
    TNxButton *btnLog;
    TNxButton *bbtInfo;
    TNxButton *btnSchedTask;

    void done(int r) override;

private:
    void createToolButtons();
    void setEditStatus(TEditStatus AStatus);
    void changed();
    void controlsFromTask(const TVerifyTask &ATask);
    void setFtpSource(bool AFtp);
    void showSecCopies();
    void chooseSource();
    void chooseDest();
    bool openTask();
    bool saveTaskAs();

    QString VJobName;
    QString BuJobName;
    QString m_iniName;
    TVerifyTask m_task; // the settings without a control of their own
    TVerifyTask VOptions; // the dialog's own settings while a task file is loaded
    bool m_loadedTask = false;
    TEditStatus m_editStatus = esSaved;
    int m_verifyMode = 0;
    int m_exitCode = ExitCodeNumber(TExitCode::Success);
    TBuResult m_lastResult = brOK;
    bool m_loading = false;
    bool m_running = false; // a verification started from the dialog goes on
};

void ResetVerifyPosition();
QString NewVerifyTask(const QString &BuTask);
QString EditVerifyTask(const QString &VerFile);
QString VerifyBackupDir(const QString &BuTask, const QString &ASource, const QString &ABase, const QString &ADest,
                        const QString &DriveId, int DestMode, bool UnComp);
QString VerifyBackupFtp(const TFtpParams &AFtpPar, const QString &BuTask, const QString &ADest, const QString &DriveId);
// Writes the program ini's verify settings once (the program calls it at its end).
void SaveVerifySettings();
// The dialog of this program run (created on first use with the program ini).
TVerifyDialog &VerifyDialog();

} // namespace kv
