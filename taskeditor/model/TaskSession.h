#pragma once
// The task the editor shows and what can be done with it, without widgets: the edit status, the
// task-name caption, the save question, new, open, the recent list, save, save as (overwrite
// password, fixed encryption password, automatic-backup slots), import, export, the checks
// before saving or starting, and the source-folder list (add, add files, drop, remove, order).
// Every question goes through the dialog service; the form copies the state into its widgets
// and is told through Changed.
//
// A task file that cannot be read is read into a fresh model: the editor keeps the task it
// showed before. Folder scans and the scan status are left to the caller.
#include "backup/task/BackupTask.h"
#include "taskeditor/model/BackupFolderRemoval.h"
#include "taskeditor/model/EditorHost.h"
#include "taskeditor/model/EditorIni.h"
#include "taskeditor/model/MailProfiles.h"
#include "taskeditor/model/TaskChecks.h"
#include "foundation/program/BuConsts.h"
#include "foundation/run/DialogService.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

namespace kv {

// The editor's own dialogs that are no entry of the dialog service: the check-list selection and
// the FTP settings. The dialogs room shows the real ones; tests script them.
class TEditorDialogs
{
public:
    virtual ~TEditorDialogs() = default;
    // Bit 0 of each flag word ticks its item; True on OK with the ticks written back.
    virtual bool SelectListItems(QPoint APos, const QString &ATitle, const QString &ADesc, const QString &AName,
                                 const QStringList &AItems, QList<int> &AFlags) = 0;
    // The FTP settings of a task; True on OK.
    virtual bool EditFtpSettings(TFtpParams &AParams) = 0;
    // The path of a source folder, with placeholders, at APos; True on OK with ADir the edited
    // path. Without the dialog: cancelled.
    virtual bool EditDirPath(QPoint APos, const QString &ACaption, QString &ADir);
    // Removing source folder ASource whose backup lies in ABackup: 2 keep it, 6 remove it and
    // delete the backup, 1 or 7 remove only. Without the dialog: the plain question.
    virtual int ConfirmDelDir(QPoint APos, const QString &ASource, const QString &ABackup);
};

// The places questions open at (screen points of the form's controls); DefaultPos without a form.
enum class TEditorPlace { Process, AddButton, RemoveButton, StartButton, SaveAsButton, Mouse };

// What a click on a source folder leads to.
enum class TDirClick { Ignored, Shown, Show, Unavailable };

class TTaskSession : public TaskEditorListener
{
public:
    TTaskSession(TEditorHost &AHost, TEditorDialogs &ADialogs, TEditorIniState &AIni);
    ~TTaskSession() override;

    [[nodiscard]] BackupTask &Task() { return *m_task; }
    [[nodiscard]] const BackupTask &Task() const { return *m_task; }
    [[nodiscard]] TEditorIniState &Ini() { return m_ini; }
    [[nodiscard]] TEditorHost &Host() { return m_host; }

    QString ActTaskName;
    TACaptionType CaptType = ctNew;
    int Selected = -1;     // the selected source folder
    int LastIndex = -1;    // the source folder whose selection is shown
    bool SortDirs = false; // the list is sorted by name
    TTaskChecks Checks;
    std::function<bool()> IsVisible = [] { return true; };
    std::function<QPoint(TEditorPlace)> PlaceOf = [](TEditorPlace) { return DefaultPos; };
    // The task, its folders or the status changed: the form shows them again.
    std::function<void()> Changed = [] {};

    [[nodiscard]] TEditStatus EditStatus() const { return m_status; }
    void SetEditStatus(TEditStatus AStatus);
    [[nodiscard]] bool Busy() const { return m_busy; }

    [[nodiscard]] QString TaskNameText() const;
    [[nodiscard]] QString TaskNameHint() const;
    // "Backup task" + ": " + the file name without extension; the folder text in the list.
    [[nodiscard]] static QString DirItemText(const TExtensionList &ADir, bool ANoVolCheck, bool ACounts);

    // 0 go on, 1 go on (a new task without file was dropped), 2 stay.
    int AskSaveChanges();
    void ResetForNewTask();
    void NewTaskClick();
    bool LoadTask(const QString &AFileName);
    void OpenTaskDialog(const QString &AInitialDir);
    void OpenTaskClick();
    void LoadFromList(const QString &AEntry);
    bool SaveTaskClick();
    bool SaveTask();
    // A run recorded its outcome in the task file: the counter, the result and the time of the
    // last backup shown (and saved later) follow the file; the edits stay as they are.
    void TakeRunStatus();
    bool SaveTaskAs(bool AAskPassword);
    void SaveNewTask(const QString &AFileName);
    bool SelectSaveName(QString &AFileName);
    bool CheckOverwritePassword();
    int AskFixedPasswordAction();
    void ResetCountClick();
    void ImportClick();
    void ExportClick();

    // The destination becomes the FTP server of the settings the user confirms; False on Cancel.
    bool EditFtpDestination();
    void SetLocalDestination();
    // "Select backup destination directory": the folder browser from the destination text; a
    // folder on the drive of a volume path comes back in volume form. False on Cancel.
    bool BrowseDestination();

    bool ValidateTask(const QString &ASuffix);
    bool CheckDestination();
    bool ConfirmRiskyOptions(const QString &ASuffix);

    int AddDirectory(const QString &APath, TSubDirMode AMode);
    void AddFiles(const QStringList &AFiles);
    void DropNames(const QStringList &ANames);
    void AddDirectoryClick();
    void RemoveSelectedClick();
    void MoveSelected(int ADelta);
    void SetSortDirs(bool AValue);
    void SetDirChecked(int AIndex, bool AChecked);

    // The folder of entry AIndex, with placeholders, replaced by one the user gives; the entry
    // keeps its old paths when the new folder cannot be scanned.
    void ReplaceDirectory(const QString &ATitle, int AIndex);
    void ReplaceSelectedClick();
    void ReplaceUnavailableClick();
    void RemoveUnavailableClick();
    void DisableUnavailableClick();
    [[nodiscard]] bool AnyDirAvailable() const;
    [[nodiscard]] bool AnyDirUnavailable() const;
    // The user clicked entry AIndex: its folder is tested again. Show: the caller shows its
    // selection (ScanShownDir) once the click has been handled; Unavailable: the selection went
    // back to LastIndex.
    TDirClick ClickDir(int AIndex);
    // Rescans the checked folder of entry AIndex for its selection; showing never marks the task
    // changed.
    void ScanShownDir(int AIndex);
    // The removal question of the selected entry: 2 nothing, 6 remove and delete the backup
    // folder (AFolder, with the state of its volume root), otherwise remove only.
    int AskRemoveSelected(TBackupFolder &AFolder, quint8 &AVolumeState);

    // TaskEditorListener
    void setBusy(bool busy) override { m_busy = busy; }
    void showError(const QString &text) override;
    void addDestinationHistory(const QString &destination) override;
    bool dirFilterStep(const QString &folder) override;

    [[nodiscard]] QString TaskDir() const;
    [[nodiscard]] QString RelativeTaskName(const QString &AFileName) const;

    // The new-task wizard on a record: 6 done, 7 configure by hand, 2 cancelled. Empty: the
    // wizard is not used ("New" gives the empty task).
    std::function<int(TBackupTask &)> ShowWizard;
    // A new task from the wizard, started with the destination shown; its result.
    int NewTask(const QString &ADest, bool AFtp, const TFtpParams &AFtpPar);
    // The finished wizard's record made the editor's task, saved and scheduled.
    void ApplyWizardResult(const TBackupTask &ATask);

    // The profile choice among several mail-client profiles (AProfile preselected); False on
    // Cancel. Empty: cancelled.
    std::function<bool(TProfileList &, QString &)> SelectProfile;
    // A task for a mail-client profile: profile, destination and file name asked, the task file
    // written; ATaskName the new file. False when cancelled or without profiles.
    bool NewTbTask(QString &ATaskName);
    // "New for mail client ...": the new task loaded after the save question.
    void TbTaskClick();

private:
    [[nodiscard]] QPoint at(TEditorPlace APlace) const { return PlaceOf(APlace); }
    [[nodiscard]] std::unique_ptr<BackupTask> newModel();
    bool askDestinationFolder();
    void applyPasswordAction(int AAction);
    void repointAutoTasks(const QString &AOld, const QString &ANew);
    int insertDir(std::unique_ptr<TExtensionList> ADir);
    struct TLocatedDir {
        QString Real, Volume;
        bool Available = false;
    };
    [[nodiscard]] static TLocatedDir locateDir(const QString &APath);

    TEditorHost &m_host;
    TEditorDialogs &m_dialogs;
    TEditorIniState &m_ini;
    std::unique_ptr<BackupTask> m_task;
    TEditStatus m_status = esNew;
    bool m_busy = false;
    QElapsedTimer m_walkTimer;
    // The copy buffer follows a change of the destination's kind (local or FTP): the program's
    // default of the old kind becomes that of the new one; a size chosen for the task stays.
    void SwitchBufferSize(bool AToFtp);
};

// The task file filter of the editor's file dialogs.
[[nodiscard]] QString TaskFileFilter();

} // namespace kv
