/*
 * Holds the backup task open in the editor and carries out what the user does with it: new, open,
 * save, import, export, destination changes and edits of the source folder list. The model, its
 * file name, the edit status and the two list positions (Selected and the last shown entry,
 * LastIndex) are shared by nearly every action. Actions that replace the model first go through
 * AskSaveChanges, and saving goes through the checks of TTaskChecks before the file is written.
 * Questions and file choices run through dialogs, and a refusal normally ends the action.
 * SetEditStatus also sends the change notice, so it comes after the state it announces.
 */
#include "taskeditor/model/TaskSession.h"

#include "taskeditor/model/BackupFolderRemoval.h"
#include "taskeditor/model/DestinationRules.h"
#include "taskeditor/model/PickedFiles.h"
#include "taskeditor/model/MailClient.h"

#include "backup/task/DirPatterns.h"
#include "backup/task/DirScan.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/PathProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsNewBackupTask{"New backup task"};
constexpr ResString rsNewTask{"New task: "};
constexpr ResString rsBackupTask{"Backup task"};
constexpr ResString rsSaveNew{"Save new backup task?"};
constexpr ResString rsSaveChanged{"Save changed task to \"%s\"?"};
constexpr ResString rsSaveSuffix{"Do you really want to save this task?"};
constexpr ResString rsSelectTask{"Select backup task"};
constexpr ResString rsSaveCurrent{"Save current task"};
constexpr ResString rsFileNotFound{"File\r\n\"%s\"\r\nnot found!"};
constexpr ResString rsReadOnly{"The loaded task file is read only, save task using another name!"};
constexpr ResString rsUnauthorized{"Unauthorized attempt to overwrite the taskfile!"};
constexpr ResString rsOverwritePwd{"To overwrite the task file:\r\n%s\r\nrequires a password!"};
constexpr ResString rsFixedPwd{"This task is using a fixed password for encryption!\r\nHow should the password be processed?"};
constexpr ResString rsRetain{"Retain"};
constexpr ResString rsEdit{"Edit"};
constexpr ResString rsClear{"Clear"};
constexpr ResString rsFileEncryption{"File encryption"};
// The second place takes the automatic backup numbers as a list, counted from 1.
constexpr ResString rsReplaceAuto{"The task \"%s\" is used for automatic backup %s.\r\n"
                                  "Do you want to replace it by the new task \"%s\"?"};
constexpr ResString rsResetCount{"Reset backup version count?"};
constexpr ResString rsImport{"Import directories from other task"};
constexpr ResString rsExportTitle{"Select directories to be exported"};
constexpr ResString rsExportDesc{"A new backup task containing all selected directories will be created"};
constexpr ResString rsDirectories{"Directories:"};
constexpr ResString rsNoDirs{"No directories selected!"};
constexpr ResString rsExportSave{"Save as new task for selected directories"};
constexpr ResString rsFtpMissing{"Please specify FTP server and username"};
constexpr ResString rsSelectDest{"Please select a destination directory for your backup!"};
constexpr ResString rsSelectDestTitle{"Select destination directory"};
// Ends in a line break because ConfirmRiskyOptions appends the caller's closing question to it.
constexpr ResString rsDeleteSource{"You selected the option \"Delete source files after backup\"!\r\n"
                                   "After a successful backup, the files will be deleted at source!\r\n"};
constexpr ResString rsClearModes{"You selected one of the backup modes \"Full\", \"Differential\" or \"Incremental\"!\r\n"
                                 "This will delete the destination directory before backup!\r\n"};
// The entry number is shown counted from 1, so callers pass the list index plus one.
constexpr ResString rsOverlapAdd{"Overlapping directories:\r\n%s\r\noverlaps existing entry %u:\r\n%s\r\n"
                                 "=> Add directory anyway?"};
constexpr ResString rsDirNotFound{"Directory \"%s\" not found!"};
constexpr ResString rsNotAvailable{"not available"};
constexpr ResString rsSelectSourceDir{"Select directory to be backed up"};
constexpr ResString rsRemoveDir{"Remove selected directory from task"};
constexpr ResString rsReplacement{"Replacement for %s"};
constexpr ResString rsReplaceTitle{"Replace selected directories"};
constexpr ResString rsReplaceDesc{"Select which directories no longer available you want to replace"};

QString baseName(const QString &file)
{
    // Only the last extension is cut: "home.daily.buj" is shown as "home.daily".
    return QFileInfo(file).completeBaseName();
}

// The read-only attribute: the owner may not write (root could write anyway).
bool readOnlyFile(const QString &file)
{
    // A file that does not exist is not read-only, so saving may create it again under its old
    // name.
    return QFileInfo::exists(file) && !(QFile::permissions(file) & QFileDevice::WriteOwner);
}

} // namespace

QString TaskFileFilter()
{
    return QStringLiteral("Backup tasks|*.buj|all|*.*");
}

bool TEditorDialogs::EditDirPath(QPoint, const QString &, QString &)
{
    // Returning false with the path untouched makes ReplaceDirectory stop before it changes the
    // entry.
    return false;
}

int TEditorDialogs::ConfirmDelDir(QPoint APos, const QString &, const QString &)
{
    // This default can only answer raRemove or raCancel, so deleting the backup folder is possible
    // only with an override that returns raDelete.
    return ConfirmDialogAt(APos, rsRemoveDir.text() + u'?') ? raRemove : raCancel;
}

TTaskSession::TTaskSession(TEditorHost &AHost, TEditorDialogs &ADialogs, TEditorIniState &AIni)
    : m_host(AHost), m_dialogs(ADialogs), m_ini(AIni), m_task(newModel())
{
    m_task->SetTaskDefaults();
}

TTaskSession::~TTaskSession() = default;

void TTaskSession::TakeRunStatus()
{
    // A run may have updated the task file while the editor holds unsaved edits. The file is
    // therefore read into a model of its own and only the five run fields are copied over;
    // folders, options and edit status stay as they are. A task without a file, or a failed read,
    // changes nothing.
    if (ActTaskName.isEmpty() || !QFileInfo(ActTaskName).isFile())
        return;
    BackupTask stored;
    if (!stored.ReadTaskFile(ActTaskName, true, iaQuiet))
        return;
    TBackupTaskSettings &s = m_task->Settings;
    s.BackupCount = stored.Settings.BackupCount;
    s.LastResult = stored.Settings.LastResult;
    s.LastBackupTime = stored.Settings.LastBackupTime;
    s.EncChg = stored.Settings.EncChg;
    s.LastCrypt = stored.Settings.LastCrypt;
    Changed();
}

std::unique_ptr<BackupTask> TTaskSession::newModel()
{
    // Models for the session are made here so that each one reports to this session; one built
    // directly would have no listener set.
    auto task = std::make_unique<BackupTask>();
    task->setListener(this);
    return task;
}

QString TTaskSession::TaskDir() const
{
    return ProgramEnvironment()->TaskDir;
}

QString TTaskSession::RelativeTaskName(const QString &AFileName) const
{
    // The recent list keeps names relative to the task folder; LoadFromList turns an entry back
    // into a full name.
    return GetRelativePath(TaskDir(), AFileName);
}

void TTaskSession::SetEditStatus(TEditStatus AStatus)
{
    // The status is stored before the notice goes out, so whoever reacts to Changed sees the new
    // value. Callers need no further Changed for the same edit.
    m_status = AStatus;
    Changed();
}

void TTaskSession::showError(const QString &text)
{
    ErrorDialogAt(at(TEditorPlace::Process), text);
}

void TTaskSession::addDestinationHistory(const QString &destination)
{
    m_ini.DestHistory.AddString(destination);
}

bool TTaskSession::dirFilterStep(const QString &)
{
    // The window is served while the folder patterns of a large tree are applied.
    if (!m_walkTimer.isValid() || m_walkTimer.elapsed() >= 20) {
        // The timer restarts before the events are served, so a nested call from one of their
        // handlers does not serve events again at once. Other editor actions can run inside this
        // call.
        m_walkTimer.start();
        QCoreApplication::processEvents();
    }
    return true;
}

QString TTaskSession::TaskNameText() const
{
    QString text;
    if (CaptType == ctNew)
        text = rsNewBackupTask.text();
    else if (CaptType == ctNewTask)
        text = rsNewTask.text() + baseName(ActTaskName);
    else
        text = rsBackupTask.text() + QStringLiteral(": ") + baseName(ActTaskName);
    // Any nonzero SyncMode is marked, whichever caption was chosen above.
    if (m_task->Settings.SyncMode != 0)
        text += QStringLiteral(" (S)");
    return text;
}

QString TTaskSession::TaskNameHint() const
{
    if (CaptType == ctNew)
        return rsNewBackupTask.text();
    if (CaptType == ctNewTask)
        return rsNewTask.text() + ActTaskName;
    QString hint = rsBackupTask.text() + QStringLiteral(": ") + ActTaskName;
    const QString &note = m_task->Settings.TaskNote;
    // The note keeps its lines separated by commas, so "home,weekly" appears as two lines below
    // the file name.
    if (!note.isEmpty())
        hint += QStringLiteral("\n") + note.split(u',').join(u'\n');
    return hint;
}

QString TTaskSession::DirItemText(const TExtensionList &ADir, bool ANoVolCheck, bool ACounts)
{
    QString path = ADir.VPath;
    // An entry with a volume name is shown by that name, unless volume checking is switched off
    // for the task.
    if (!ADir.VName.isEmpty() && !ANoVolCheck)
        path = ReplaceDriveByVolume(path, ADir.VName);
    const QString suffix = ADir.IsAvailable ? SelectionSummary(ADir, true)
                                            : QStringLiteral(" (") + rsNotAvailable.text() + u')';
    QString text = path + suffix;
    // Negative counts are shown as zero.
    if (ACounts)
        text += QStringLiteral("\n   ") + FilesTotalingText(std::max(ADir.ICount, 0), std::max<qint64>(ADir.IBytes, 0));
    return text;
}

// ---- The save question, new, open ------------------------------------------------------------

int TTaskSession::AskSaveChanges()
{
    // The result tells the caller how to go on: 0 means nothing is left to ask, 1 means the edits
    // of a task without a file are given up, 2 means stay with the present task. Callers go on
    // below 2. Only esChanged leads to the question, so a fresh or saved task passes silently.
    if (!IsVisible() || m_status != esChanged)
        return 0;
    const QString question = ActTaskName.isEmpty()
                                 ? rsSaveNew.text()
                                 : SafeFormat(rsSaveChanged, QFileInfo(ActTaskName).fileName());
    // Enter keeps the edits: throwing them away takes a deliberate "No".
    const TModalResult answer = ConfirmYesNoDialogAt(at(TEditorPlace::Process), question, mbYes);
    if (answer == mrYes) {
        // A failed check or a declined warning counts as staying in the editor, so the edits are
        // not lost when the task cannot be saved.
        if (!CheckDestination() || !ConfirmRiskyOptions(rsSaveSuffix.text()))
            return 2;
        // A save that did not happen (cancelled name, wrong password) keeps the editor open.
        const bool saved = ActTaskName.isEmpty() ? SaveTaskAs(false) : SaveTask();
        return saved ? 0 : 2;
    }
    if (answer == mrNo) {
        if (ActTaskName.isEmpty())
            return 1;
        SetEditStatus(esSaved);
        return 0;
    }
    return 2;
}

void TTaskSession::ResetForNewTask()
{
    // The model is replaced as a whole, so nothing of the former task's settings or folders
    // remains. Pointers and references into the old model end here.
    m_task = newModel();
    m_task->SetTaskDefaults();
    ActTaskName.clear();
    CaptType = ctNew;
    Selected = -1;
    LastIndex = -1;
    SortDirs = false;
    // Comes last because it sends the notice: by then name, caption and list positions already
    // belong to the new task.
    SetEditStatus(esNew);
}

void TTaskSession::NewTaskClick()
{
    // The present destination and FTP settings are offered as the starting values of the new task.
    if (AskSaveChanges() < 2) {
        const TBackupTaskSettings &s = m_task->Settings;
        NewTask(s.Destination, s.BuFtp, s.FtpPar);
    }
}

bool TTaskSession::LoadTask(const QString &AFileName)
{
    // Read into a fresh model: a file that cannot be read leaves the task shown before.
    std::unique_ptr<BackupTask> fresh = newModel();
    if (!fresh->ReadTaskFile(AFileName, true, iaNone)) {
        // Only a missing file gets its message here; for any other failed read the method just
        // returns false.
        if (!QFileInfo::exists(AFileName))
            showError(SafeFormat(rsFileNotFound, AFileName));
        return false;
    }
    m_task = std::move(fresh);
    ActTaskName = AFileName;
    CaptType = ctBuTask;
    SortDirs = false;
    Selected = -1;
    // Selects the first folder that can be reached, so its content can be shown. With entries
    // unavailable, unavailable, available the loop ends with Selected at 2; if none is available
    // it stays -1.
    for (int i = 0; i < int(m_task->SourceDirs.size()) && Selected < 0; ++i) {
        if (m_task->SourceDirs[size_t(i)]->IsAvailable)
            Selected = i;
    }
    LastIndex = Selected;
    m_ini.TaskList.AddString(RelativeTaskName(AFileName));
    SetEditStatus(esSaved);
    return true;
}

void TTaskSession::OpenTaskDialog(const QString &AInitialDir)
{
    // Asked before the file dialog, so a user who wants to keep editing never gets to choose a
    // file.
    if (AskSaveChanges() >= 2)
        return;
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = rsSelectTask.text();
    request.Text = AInitialDir;
    request.FileFilter = TaskFileFilter();
    request.DefaultExt = QStringLiteral("buj");
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result == mrOk && !answer.Text.isEmpty())
        LoadTask(answer.Text);
}

void TTaskSession::OpenTaskClick()
{
    // The dialog starts in the folder of the open task while that folder still exists, otherwise
    // in the general task folder.
    const QString dir = QFileInfo(ActTaskName).absolutePath();
    OpenTaskDialog(!ActTaskName.isEmpty() && QFileInfo(dir).isDir() ? dir : TaskDir());
}

void TTaskSession::LoadFromList(const QString &AEntry)
{
    const QString file = ExpandTaskFileName(AEntry, QStringLiteral("buj"));
    // A list entry whose file is gone is dropped from the list, and this happens before the save
    // question, so the open task is not touched for a file that cannot be loaded.
    if (!QFileInfo(file).isFile()) {
        showError(SafeFormat(rsFileNotFound, file));
        m_ini.TaskList.RemString(AEntry);
        Changed();
        return;
    }
    if (AskSaveChanges() < 2)
        LoadTask(file);
}

// ---- Saving ------------------------------------------------------------------------------------

bool TTaskSession::SelectSaveName(QString &AFileName)
{
    const QString dir = QFileInfo(AFileName).absolutePath();
    EntryRequest request;
    request.Dialog = EntryDialog::FileSave;
    request.Title = rsSaveCurrent.text();
    request.Text = (!AFileName.isEmpty() && QFileInfo(dir).isDir() ? dir : TaskDir()) + u'/'
                   + QFileInfo(AFileName).fileName();
    request.FileFilter = TaskFileFilter();
    request.DefaultExt = QStringLiteral("buj");
    const EntryAnswer answer = dialogService().inputEntry(request);
    // AFileName is both the suggestion and the answer, and cancelling empties it. Callers
    // therefore pass a copy, not the name of the open task.
    AFileName = answer.Result == mrOk ? answer.Text : QString();
    return !AFileName.isEmpty();
}

bool TTaskSession::SaveTaskClick()
{
    // The whole validation comes first, so no name is asked for a task that could not be saved
    // anyway.
    if (!ValidateTask(rsSaveSuffix.text()))
        return false;
    if (ActTaskName.isEmpty())
        return SaveTaskAs(false);
    // A read-only file is never written from here. The way leads to saving under another name,
    // with true so that the question about a fixed encryption password is asked too.
    if (readOnlyFile(ActTaskName)) {
        InfoDialogAt(at(TEditorPlace::Process), rsReadOnly.text());
        return SaveTaskAs(true);
    }
    return SaveTask();
}

bool TTaskSession::CheckOverwritePassword()
{
    // An empty stored password means the file is not protected. Otherwise cancelling the input and
    // typing a wrong password have the same result.
    const QByteArray &stored = m_task->Settings.TaskPwd;
    if (stored.isEmpty())
        return true;
    QByteArray typed;
    return InputPasswordAt(at(TEditorPlace::Process), rsSaveCurrent.text(), SafeFormat(rsOverwritePwd, ActTaskName),
                           false, typed) == mrOk
           && typed == stored;
}

bool TTaskSession::SaveTask()
{
    if (!CheckOverwritePassword()) {
        ErrorDialogAt(at(TEditorPlace::Process), rsUnauthorized.text());
        return false;
    }
    // If writing fails, the status stays as it was, so the save question will come again for a
    // changed task.
    if (!m_task->WriteTaskFile(ActTaskName))
        return false;
    m_ini.TaskList.AddString(RelativeTaskName(ActTaskName));
    SetEditStatus(esSaved);
    return true;
}

int TTaskSession::AskFixedPasswordAction()
{
    const TBackupTaskSettings &s = m_task->Settings;
    // The answer is the position of the button: 0 retain, 1 edit, 2 clear. Without a fixed
    // password nothing is asked and 0 is returned, which changes nothing later. Callers have to
    // expect a negative value as no choice.
    if (!s.FixPassword || s.CryptPwd.isEmpty())
        return 0;
    return SelectOptionAt(at(TEditorPlace::SaveAsButton),
                          rsBackupTask.text() + QStringLiteral(": ") + QFileInfo(ActTaskName).fileName(),
                          rsFixedPwd.text(), mtConfirmation, 0, {rsRetain.text(), rsEdit.text(), rsClear.text()});
}

void TTaskSession::applyPasswordAction(int AAction)
{
    TBackupTaskSettings &s = m_task->Settings;
    if (AAction == 1) {
        EntryRequest request;
        request.Dialog = EntryDialog::NewPassword;
        request.Title = rsFileEncryption.text();
        request.Confirm = true;
        request.MinLen = ProgramEnvironment()->ProgramSettings.OtherSettings.MinPwdLength;
        const EntryAnswer answer = dialogService().inputEntry(request);
        // Cancelling the input keeps the former password and does not stop the save that follows.
        if (answer.Result == mrOk)
            s.CryptPwd = StringToAnsi(answer.Password);
    } else if (AAction == 2) {
        // Clearing also takes back FixPassword, so the task no longer claims a fixed password it
        // does not hold.
        s.CryptPwd.clear();
        s.FixPassword = false;
    }
}

void TTaskSession::repointAutoTasks(const QString &AOld, const QString &ANew)
{
    const QList<int> used = m_host.AutoTaskSlotsOf(AOld);
    if (used.isEmpty())
        return;
    QStringList numbers;
    // Slots are counted from 0 but shown from 1: slots 0 and 2 appear as "1,3".
    for (int slot : used)
        numbers.append(QString::number(slot + 1));
    if (!ConfirmDialogAt(at(TEditorPlace::SaveAsButton),
                         SafeFormat(rsReplaceAuto, RelativeTaskName(AOld), numbers.join(u','), RelativeTaskName(ANew))))
        return;
    for (int slot : used)
        m_host.SetAutoTaskFile(slot, ANew);
}

bool TTaskSession::SaveTaskAs(bool AAskPassword)
{
    QString name = ActTaskName;
    const int action = AAskPassword ? AskFixedPasswordAction() : 0;
    // Password question, checks and file name run in this order, and the first refusal ends the
    // save. The chosen password action is applied only afterwards, so a cancelled file dialog
    // leaves the password settings unchanged.
    if (action < 0 || !ValidateTask(rsSaveSuffix.text()) || !SelectSaveName(name))
        return false;
    applyPasswordAction(action);
    // Choosing the present name, letter case ignored, is an overwrite and not a new task: SaveTask
    // asks for the overwrite password, and the backup count is kept.
    if (name.compare(ActTaskName, Qt::CaseInsensitive) == 0)
        return SaveTask();
    repointAutoTasks(ActTaskName, name);
    // The copy carries no overwrite protection.
    m_task->Settings.TaskPwd.clear();
    SaveNewTask(name);
    // SaveNewTask returns nothing, but it takes over the name only after a successful write. Since
    // the names differed before, equality now means the file was saved.
    return ActTaskName == name;
}

void TTaskSession::SaveNewTask(const QString &AFileName)
{
    // A new file begins its own series of backups, so the count is set before writing and goes
    // into the file.
    m_task->Settings.BackupCount = 1;
    if (!m_task->WriteTaskFile(AFileName))
        return;
    ActTaskName = AFileName;
    m_ini.TaskList.AddString(RelativeTaskName(AFileName));
    m_host.AddBackupTask(AFileName);
    CaptType = ctBuTask;
    SetEditStatus(esSaved);
}

void TTaskSession::ResetCountClick()
{
    if (!ConfirmDialogAt(at(TEditorPlace::Process), rsResetCount.text()))
        return;
    m_task->ResetBackupCount();
    // The count is part of the task file: it is saved like any other change.
    SetEditStatus(esChanged);
}

void TTaskSession::ImportClick()
{
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = rsImport.text();
    const QString dir = QFileInfo(ActTaskName).absolutePath();
    request.Text = !ActTaskName.isEmpty() && QFileInfo(dir).isDir() ? dir : TaskDir();
    request.FileFilter = TaskFileFilter();
    request.DefaultExt = QStringLiteral("buj");
    const EntryAnswer answer = dialogService().inputEntry(request);
    // Unlike LoadTask this reads into the model in use. The name of the open task stays, so a
    // later save goes to its own file and not to the one imported from.
    if (answer.Result != mrOk || !m_task->ReadTaskFile(answer.Text, false, iaNone))
        return;
    m_ini.TaskList.AddString(RelativeTaskName(answer.Text));
    SetEditStatus(esChanged);
}

void TTaskSession::ExportClick()
{
    // Items and flags run parallel to the source folders, one of each per entry, so a position in
    // the answer is also an index into SourceDirs.
    QStringList items;
    QList<int> flags;
    for (const auto &dir : m_task->SourceDirs) {
        items.append(DirItemText(*dir, m_task->Settings.NoVolCheck, false));
        flags.append(0);
    }
    if (!m_dialogs.SelectListItems(at(TEditorPlace::StartButton), rsExportTitle.text(), rsExportDesc.text(),
                                   rsDirectories.text(), items, flags))
        return;
    std::vector<int> chosen;
    for (int i = 0; i < int(flags.size()); ++i) {
        // The lowest bit of a flag is the tick.
        if (flags[i] & 1)
            chosen.push_back(i);
    }
    if (chosen.empty()) {
        ErrorDialogAt(at(TEditorPlace::StartButton), rsNoDirs.text());
        return;
    }
    // No choice counts as Retain here: a result of -1 becomes 0, and the export goes on with the
    // password as it is.
    const int action = std::max(AskFixedPasswordAction(), 0);
    EntryRequest request;
    request.Dialog = EntryDialog::FileSave;
    request.Title = rsExportSave.text();
    const QString dir = QFileInfo(ActTaskName).absolutePath();
    request.Text = (!ActTaskName.isEmpty() && QFileInfo(dir).isDir() ? dir : TaskDir()) + u'/';
    request.FileFilter = TaskFileFilter();
    request.DefaultExt = QStringLiteral("buj");
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    applyPasswordAction(action);
    // Only the chosen entries are written. The open task keeps its file name and its edit status.
    m_task->WriteTaskFile(answer.Text, chosen);
}

bool TTaskSession::EditFtpDestination()
{
    TBackupTaskSettings &s = m_task->Settings;
    // The dialog works on a copy, so cancelling leaves the stored FTP settings alone.
    TFtpParams params = s.FtpPar;
    if (!m_dialogs.EditFtpSettings(params))
        return false;
    s.FtpPar = params;
    // The buffer size is converted only when the kind of destination really changes, so this test
    // has to come before BuFtp is set. Editing an existing FTP destination again leaves the size
    // alone.
    if (!s.BuFtp)
        SwitchBufferSize(true);
    s.BuFtp = true;
    SetEditStatus(esChanged);
    return true;
}

void TTaskSession::SetLocalDestination()
{
    // A task that is already local is left without a change, so it is not marked as edited.
    if (!m_task->Settings.BuFtp)
        return;
    m_task->Settings.BuFtp = false;
    SwitchBufferSize(false);
    SetEditStatus(esChanged);
}

bool TTaskSession::BrowseDestination()
{
    TBackupTaskSettings &s = m_task->Settings;
    const QString documents = GetDocumentsDir();
    EntryRequest request;
    request.Dialog = EntryDialog::Folder;
    request.Title = rsSelectDestTitle.text();
    request.Hidden = true;
    request.FileView = true;
    request.Desc = documents;
    request.Text = DestBrowseStart(s.Destination, documents);
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return false;
    // The result is formed from the former destination and the chosen folder, so the old value
    // must still be there at this point.
    s.Destination = DestBrowseResult(s.Destination, answer.Text);
    // BuFtp still tells the former kind of destination here; it may be cleared only after this
    // test.
    if (s.BuFtp)
        SwitchBufferSize(false);
    s.BuFtp = false;
    m_ini.DestHistory.AddString(s.Destination);
    SetEditStatus(esChanged);
    Changed();
    return true;
}

// ---- Checks --------------------------------------------------------------------------------------

bool TTaskSession::ValidateTask(const QString &ASuffix)
{
    const TBackupTaskSettings &s = m_task->Settings;
    const QPoint pos = at(TEditorPlace::Process);
    if (!s.BuFtp && !TTaskChecks::IsValidDestPath(s.Destination)) {
        // StaticProblem begins with the same path test, so the text it returns belongs to the
        // failure just found.
        ErrorDialogAt(pos, Checks.StaticProblem(*m_task, Selected >= 0));
        return false;
    }
    if (Checks.DestIsSourceDriveRoot(*m_task, Selected >= 0)) {
        ErrorDialogAt(pos, Checks.StaticProblem(*m_task, Selected >= 0));
        return false;
    }
    // Empty folder and volume with -1 ask about the list as it stands, with no candidate and no
    // entry left out.
    const QString method = Checks.MethodSourcesProblem(*m_task, QString(), QString(), -1);
    if (!method.isEmpty()) {
        ErrorDialogAt(pos, method);
        return false;
    }
    // Errors come before questions: the user confirms the risky options only for a destination
    // that has passed.
    return CheckDestination() && ConfirmRiskyOptions(ASuffix);
}

bool TTaskSession::askDestinationFolder()
{
    // Cancel is the preset button, so pressing Enter does not lead on to the folder choice.
    if (!ConfirmErrorDialogAt(at(TEditorPlace::Process), rsSelectDest.text(), mbCancel))
        return false;
    const QString documents = GetDocumentsDir();
    EntryRequest request;
    request.Dialog = EntryDialog::Folder;
    request.Title = rsSelectDestTitle.text();
    request.Hidden = true;
    request.FileView = true;
    request.Desc = documents;
    request.Text = GetExistingDir(StripPlaceholderPath(m_task->Settings.Destination), documents);
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return false;
    m_task->Settings.Destination = answer.Text;
    m_ini.DestHistory.AddString(answer.Text);
    SetEditStatus(esChanged);
    return true;
}

bool TTaskSession::CheckDestination()
{
    TBackupTaskSettings &s = m_task->Settings;
    const QPoint pos = at(TEditorPlace::Process);
    if (m_task->SourceDirs.empty()) {
        // With an empty list the source rules pass, and false switches off the mount point test.
        // StaticProblem therefore arrives at its message about missing sources, unless the
        // destination path itself is faulty.
        ErrorDialogAt(pos, Checks.StaticProblem(*m_task, false));
        return false;
    }
    // An FTP destination is finished in this branch; cleaning and overlap tests apply to local
    // paths only.
    if (s.BuFtp) {
        if (!s.FtpPar.Host.isEmpty() && !s.FtpPar.Username.isEmpty())
            return true;
        if (!ConfirmDialogAt(pos, rsFtpMissing.text()) || !m_dialogs.EditFtpSettings(s.FtpPar))
            return false;
        SetEditStatus(esChanged);
        return true;
    }
    if (s.Destination.isEmpty())
        return askDestinationFolder();
    const QString cleaned = TTaskChecks::CleanDestPath(s.Destination);
    // The cleaned path is written back, so the task is saved with the same text that was checked:
    // "/data/x /" becomes "/data/x". The notice lets the display follow.
    if (cleaned != s.Destination) {
        s.Destination = cleaned;
        Changed();
    }
    if (const QString relative = TTaskChecks::RelativeDestProblem(cleaned); !relative.isEmpty()) {
        ErrorDialogAt(pos, relative);
        return false;
    }
    // Needs the cleaned path, and comes after the test for a full path because overlap is judged
    // by where the folders lie.
    const QString overlap = TTaskChecks::OverlapProblem(*m_task, cleaned);
    if (overlap.isEmpty())
        return true;
    ErrorDialogAt(pos, overlap);
    return false;
}

bool TTaskSession::ConfirmRiskyOptions(const QString &ASuffix)
{
    const TBackupTaskSettings &s = m_task->Settings;
    const QPoint pos = at(TEditorPlace::Process);
    // Each risk has its own question. Declining the first ends the check; if both options are set,
    // both have to be confirmed.
    if (s.DeleteFile && !ConfirmDialogAt(pos, rsDeleteSource.text() + ASuffix))
        return false;
    // Layouts behind dmSepRootDirs are not asked about, even if ClearDest is set.
    if (s.DestMode <= dmSepRootDirs && s.ClearDest)
        return ConfirmDialogAt(pos, rsClearModes.text() + ASuffix);
    return true;
}

// ---- The source folders ------------------------------------------------------------------------

int TTaskSession::insertDir(std::unique_ptr<TExtensionList> ADir)
{
    TSourceDirs &dirs = m_task->SourceDirs;
    // A new entry goes directly behind the selected one, or to the front if none is selected. With
    // three entries and Selected 1 it gets index 2; with Selected 2 it gets index 3, the end of
    // the list. Selected itself is left to the caller.
    const int at = Selected < 0 ? 0 : std::min(Selected + 1, int(dirs.size()));
    dirs.insert(dirs.begin() + at, std::move(ADir));
    return at;
}

TTaskSession::TLocatedDir TTaskSession::locateDir(const QString &APath)
{
    const QString expanded = ExpandPathPlaceholders(APath);
    // A volume path whose medium is not there is added, greyed; any other folder must exist.
    const bool volumePath = expanded.startsWith(u':');
    TLocatedDir dir;
    dir.Available = !volumePath || IsVolumePathAvailable(expanded);
    // A volume path is turned into a real folder only while its medium is there; otherwise the
    // ":name:" form stays as the path. For an ordinary path, Available does not say that the
    // folder exists, so callers test that themselves.
    dir.Real = volumePath && dir.Available ? ExpandVolumePath(expanded, false) : expanded;
    dir.Volume = volumePath ? ExtractVolumeName(expanded) : QString();
    return dir;
}

int TTaskSession::AddDirectory(const QString &APath, TSubDirMode AMode)
{
    const TLocatedDir located = locateDir(APath);
    const QString &real = located.Real;
    const QString &volume = located.Volume;
    const bool available = located.Available;
    // A folder that does not suit the layout is refused before anything is asked or inserted.
    const QString method = Checks.MethodSourcesProblem(*m_task, real, volume, -1);
    if (!method.isEmpty()) {
        ErrorDialogAt(at(TEditorPlace::Process), method);
        return -1;
    }
    const TSourceDirs &dirs = m_task->SourceDirs;
    // A folder with all its content is compared in both directions; for the other modes only an
    // entry that already holds the folder counts. The user may accept an overlap, unlike a
    // conflict with the layout.
    const int overlap = FindOverlappingDir(dirs, real, AMode == sdmNormal, -1);
    if (overlap >= 0
        && !ConfirmDialogAt(at(TEditorPlace::AddButton),
                            SafeFormat(rsOverlapAdd, real, overlap + 1, dirs[size_t(overlap)]->SPath)))
        return -1;
    auto dir = std::make_unique<TExtensionList>(m_task->DefaultTimePeriod(), AMode);
    // VPath keeps the path as given, placeholders included, while SPath holds the folder it stands
    // for now.
    dir->VPath = APath;
    dir->SPath = real;
    dir->VName = volume;
    dir->IsAvailable = available;
    if (available) {
        TDirScan scan(m_task->Settings);
        // The scan runs before the entry joins the list, so a folder that is missing or cannot be
        // read is simply dropped and the task stays unchanged.
        if (!QFileInfo(real).isDir() || !scan.ScanDir(*dir, false)) {
            ErrorDialogAt(at(TEditorPlace::AddButton), SafeFormat(rsDirNotFound, real));
            return -1;
        }
    }
    // The position is derived from Selected, so the entry must be inserted before Selected
    // changes.
    const int index = insertDir(std::move(dir));
    if (available) {
        Selected = index;
        LastIndex = index;
    } else {
        // An unavailable entry is not selected, so the two positions only follow the entries they
        // stood on. With index 2, a LastIndex of 2 becomes 3, while a Selected of 1 stays.
        Selected += Selected >= index ? 1 : 0;
        LastIndex += LastIndex >= index ? 1 : 0;
    }
    SetEditStatus(esChanged);
    return index;
}

void TTaskSession::AddFiles(const QStringList &AFiles)
{
    if (AFiles.isEmpty())
        return;
    // Goes through AddDirectory, so the layout and overlap checks apply here too. A refusal there
    // ends the action before any filter is set.
    const int index = AddDirectory(QFileInfo(AFiles.first()).absolutePath(), sdmFiles);
    if (index < 0)
        return;
    TExtensionList &dir = *m_task->SourceDirs[size_t(index)];
    // Every subfolder is tagged and only the chosen names pass.
    dir.DirMask = {QStringLiteral("*")};
    ApplyDirFilters(dir, true);
    QStringList names;
    for (const QString &file : AFiles)
        names.append(QFileInfo(file).fileName());
    // Each name matches only itself, whatever wildcard or bar it holds.
    SetPickedFiles(dir.FFilter, names, false);
    // AddDirectory scanned the folder before the filters were set; this second scan brings the
    // entry in line with the chosen names.
    TDirScan(m_task->Settings).ScanDir(dir, false);
    Changed();
}

void TTaskSession::DropNames(const QStringList &ANames)
{
    QStringList files;
    for (const QString &name : ANames) {
        const QFileInfo info(name);
        // Folders are added one by one while the files are collected, so that they form a single
        // entry at the end. A name that is neither an existing folder nor a file is passed over.
        if (info.isDir())
            AddDirectory(info.absoluteFilePath(), sdmNormal);
        else if (info.isFile())
            files.append(info.absoluteFilePath());
    }
    AddFiles(files);
}

void TTaskSession::AddDirectoryClick()
{
    const QString documents = GetDocumentsDir();
    EntryRequest request;
    request.Dialog = EntryDialog::Folder;
    request.Title = rsSelectSourceDir.text();
    request.Hidden = true;
    request.FileView = true;
    request.Desc = documents;
    request.Text = GetExistingDir(ExpandPathPlaceholders(m_ini.LastDir), documents);
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return;
    QString folder = answer.Text;
    // Cuts trailing slashes but leaves the root "/" as it is.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    // The folder becomes the next starting point only if it was really added.
    if (AddDirectory(folder, sdmNormal) >= 0)
        m_ini.LastDir = folder;
}

void TTaskSession::RemoveSelectedClick()
{
    TSourceDirs &dirs = m_task->SourceDirs;
    if (Selected < 0 || Selected >= int(dirs.size()))
        return;
    TBackupFolder folder;
    quint8 volumeState = vpNoVolumePath;
    // Besides the answer this fills in the backup folder and the state of its volume, which the
    // deletion below needs.
    const int answer = AskRemoveSelected(folder, volumeState);
    if (answer == raCancel)
        return;
    // A failed deletion has been reported; the entry goes all the same.
    if (answer == raDelete)
        DeleteBackupFolder(m_task->Settings, folder, volumeState, at(TEditorPlace::RemoveButton));
    // Comes after the deletion of the backup folder, which was worked out from the entry while it
    // was still in the list.
    dirs.erase(dirs.begin() + Selected);
    // The selection stays at its position and so passes to the next entry. Removing the last of
    // three moves it from 2 to 1; removing the only entry gives -1.
    if (Selected >= int(dirs.size()))
        Selected = int(dirs.size()) - 1;
    LastIndex = Selected;
    SetEditStatus(esChanged);
}

void TTaskSession::MoveSelected(int ADelta)
{
    TSourceDirs &dirs = m_task->SourceDirs;
    if (dirs.size() < 2)
        return;
    // Moving by hand gives up the sorted order.
    SortDirs = false;
    const int other = Selected + ADelta;
    // Nothing selected, or a step beyond either end of the list, leaves the order unchanged.
    if (Selected < 0 || other < 0 || other >= int(dirs.size()))
        return;
    std::swap(dirs[size_t(Selected)], dirs[size_t(other)]);
    // The shown entry moves with it, or takes the place of the one it changed with.
    if (LastIndex == Selected)
        LastIndex = other;
    else if (LastIndex == other)
        LastIndex = Selected;
    Selected = other;
    SetEditStatus(esChanged);
}

void TTaskSession::SetSortDirs(bool AValue)
{
    TSourceDirs &dirs = m_task->SourceDirs;
    if (dirs.empty())
        return;
    // The list holds pointers and sorting moves only these, so the address still identifies the
    // selected entry afterwards.
    const TExtensionList *current = Selected >= 0 ? dirs[size_t(Selected)].get() : nullptr;
    SortDirs = AValue;
    if (SortDirs) {
        // A stable sort keeps entries whose paths differ only in letter case in their former
        // order.
        std::stable_sort(dirs.begin(), dirs.end(), [](const auto &a, const auto &b) {
            return a->VPath.compare(b->VPath, Qt::CaseInsensitive) < 0;
        });
    }
    for (int i = 0; current && i < int(dirs.size()); ++i) {
        if (dirs[size_t(i)].get() == current)
            Selected = i;
    }
    SetEditStatus(esChanged);
}

void TTaskSession::SetDirChecked(int AIndex, bool AChecked)
{
    TSourceDirs &dirs = m_task->SourceDirs;
    // Setting the value an entry already has is no edit, so the display can report its state back
    // without marking the task as changed.
    if (m_busy || AIndex < 0 || AIndex >= int(dirs.size()) || dirs[size_t(AIndex)]->Selected == AChecked)
        return;
    dirs[size_t(AIndex)]->Selected = AChecked;
    SetEditStatus(esChanged);
}

// ---- Replacing and unreachable folders ----------------------------------------------------------

void TTaskSession::ReplaceDirectory(const QString &ATitle, int AIndex)
{
    TSourceDirs &dirs = m_task->SourceDirs;
    // A negative index stands for the first entry.
    AIndex = std::max(AIndex, 0);
    if (AIndex >= int(dirs.size()))
        return;
    TExtensionList &dir = *dirs[size_t(AIndex)];
    QString path = dir.VPath;
    const QString caption = ATitle.isEmpty() ? SafeFormat(rsReplacement, dir.VPath) : ATitle;
    if (!m_dialogs.EditDirPath(at(TEditorPlace::Mouse), caption, path))
        return;
    const TLocatedDir located = locateDir(path);
    // The entry being replaced is left out of the comparison; otherwise its old path could speak
    // against its own replacement.
    const QString method = Checks.MethodSourcesProblem(*m_task, located.Real, located.Volume, AIndex);
    if (!method.isEmpty()) {
        ErrorDialogAt(at(TEditorPlace::Process), method);
        return;
    }
    // Searches in both directions for any mode and leaves out the entry itself. As when adding,
    // the user may accept the overlap.
    const int overlap = FindOverlappingDir(dirs, located.Real, true, AIndex);
    if (overlap >= 0
        && !ConfirmDialogAt(at(TEditorPlace::Process),
                            SafeFormat(rsOverlapAdd, located.Real, overlap + 1, dirs[size_t(overlap)]->SPath)))
        return;
    // Taken before Clear, because the entry is emptied and scanned in place and these values are
    // needed if that fails.
    const QString oldS = dir.SPath, oldV = dir.VPath, oldName = dir.VName;
    const bool oldAvailable = dir.IsAvailable;
    dir.Clear();
    dir.VPath = path;
    dir.SPath = located.Real;
    dir.VName = located.Volume;
    dir.IsAvailable = located.Available;
    // Stricter than adding a folder: a volume that is not there is refused here and the old paths
    // return.
    if (located.Available && QFileInfo(located.Real).isDir() && TDirScan(m_task->Settings).ScanDir(dir, false)) {
        dir.Selected = true;
        dir.DoUpdate = true;
        Selected = AIndex;
        LastIndex = AIndex;
        SetEditStatus(esChanged);
        return;
    }
    // The cleared type lists stay cleared: only the paths come back.
    dir.SPath = oldS;
    dir.VPath = oldV;
    dir.VName = oldName;
    dir.IsAvailable = oldAvailable;
    Changed();
    ErrorDialogAt(at(TEditorPlace::Process), SafeFormat(rsDirNotFound, located.Real));
}

void TTaskSession::ReplaceSelectedClick()
{
    // With an empty list there is nothing to replace, so the same command adds a first folder.
    if (m_task->SourceDirs.empty())
        AddDirectoryClick();
    else if (Selected >= 0)
        ReplaceDirectory(QString(), Selected);
}

void TTaskSession::ReplaceUnavailableClick()
{
    const TSourceDirs &dirs = m_task->SourceDirs;
    QStringList paths;
    QList<int> flags;
    for (int i = 0; i < int(dirs.size()); ++i) {
        if (!dirs[size_t(i)]->IsAvailable) {
            paths.append(dirs[size_t(i)]->SPath);
            flags.append(i * 2); // the entry's index above the tick
        }
    }
    if (paths.isEmpty())
        return;
    // A successful replacement moves the selection to the replaced entry; the user's own selection
    // is put back at the end.
    const int selected = Selected;
    if (paths.size() == 1) {
        ReplaceDirectory(SafeFormat(rsReplacement, paths.first()), flags.first() / 2);
    } else {
        if (!m_dialogs.SelectListItems(at(TEditorPlace::Process), rsReplaceTitle.text(), rsReplaceDesc.text(),
                                       rsDirectories.text(), paths, flags))
            return;
        for (int i = 0; i < int(flags.size()); ++i) {
            // The tick is the lowest bit and the index lies above it: entry 3 starts as 6, a tick
            // makes it 7, and 7 / 2 gives 3 again. Replacing never adds or removes entries, so the
            // remaining indices stay right throughout the loop.
            if (flags[i] & 1)
                ReplaceDirectory(SafeFormat(rsReplacement, paths[i]), flags[i] / 2);
        }
    }
    Selected = selected;
    Changed();
}

void TTaskSession::RemoveUnavailableClick()
{
    TSourceDirs &dirs = m_task->SourceDirs;
    const size_t before = dirs.size();
    std::erase_if(dirs, [](const auto &dir) { return !dir->IsAvailable; });
    if (dirs.size() == before)
        return;
    // Only brought back into the range of the shorter list; an emptied list gives -1.
    if (Selected >= int(dirs.size()))
        Selected = int(dirs.size()) - 1;
    // Positions have shifted, so no entry counts as shown any more and the next click on an
    // available one returns Show.
    LastIndex = -1;
    SetEditStatus(esChanged);
}

void TTaskSession::DisableUnavailableClick()
{
    bool any = false;
    for (const auto &dir : m_task->SourceDirs) {
        // The entries stay in the list and lose only their tick. The task counts as changed only
        // if one of them was still ticked.
        if (!dir->IsAvailable && dir->Selected) {
            dir->Selected = false;
            any = true;
        }
    }
    if (any)
        SetEditStatus(esChanged);
}

bool TTaskSession::AnyDirAvailable() const
{
    // False for an empty list, as is AnyDirUnavailable, so the two are not opposites of each
    // other.
    return std::any_of(m_task->SourceDirs.begin(), m_task->SourceDirs.end(),
                       [](const auto &dir) { return dir->IsAvailable; });
}

bool TTaskSession::AnyDirUnavailable() const
{
    return std::any_of(m_task->SourceDirs.begin(), m_task->SourceDirs.end(),
                       [](const auto &dir) { return !dir->IsAvailable; });
}

TDirClick TTaskSession::ClickDir(int AIndex)
{
    TSourceDirs &dirs = m_task->SourceDirs;
    if (m_busy || AIndex < 0 || AIndex >= int(dirs.size()))
        return TDirClick::Ignored;
    TExtensionList &dir = *dirs[size_t(AIndex)];
    // The drive may have gone or come back since the last check; a share that stopped answering
    // is not waited for again while its last look still waits.
    dir.IsAvailable = sys::pathAnswers(dir.SPath) && QFileInfo(dir.SPath).isDir();
    // A click on the entry already on display only selects it; Show, by contrast, tells the caller
    // that another folder has to be displayed.
    if (AIndex == LastIndex && dir.IsAvailable) {
        Selected = AIndex;
        return TDirClick::Shown;
    }
    if (!dir.IsAvailable) {
        // The selection returns to the entry still on display, while the clicked one keeps its
        // refreshed availability.
        Selected = LastIndex;
        return TDirClick::Unavailable;
    }
    Selected = AIndex;
    LastIndex = AIndex;
    return TDirClick::Show;
}

void TTaskSession::ScanShownDir(int AIndex)
{
    TSourceDirs &dirs = m_task->SourceDirs;
    if (AIndex < 0 || AIndex >= int(dirs.size()))
        return;
    TExtensionList &dir = *dirs[size_t(AIndex)];
    // Showing a folder is no edit: whatever status the scan leaves behind, the former one is put
    // back. It is assigned directly, and the single notice follows.
    const TEditStatus status = m_status;
    // DoUpdate, set when a folder is replaced, is taken back only after a successful scan; an
    // entry without a tick or out of reach keeps it.
    if (dir.Selected && dir.IsAvailable && TDirScan(m_task->Settings).ScanDir(dir, false))
        dir.DoUpdate = false;
    m_status = status;
    Changed();
}

// ---- The new-task wizard ----------------------------------------------------------------------

int TTaskSession::NewTask(const QString &ADest, bool AFtp, const TFtpParams &AFtpPar)
{
    // The arguments may refer to the settings of the open task, which ResetForNewTask destroys.
    // They are copied into the wizard's task first and must not be used after the reset.
    TBackupTask task;
    task.TargetDir = ADest;
    task.FtpTarget = AFtp;
    task.FtpSettings = AFtpPar;
    const bool wizard = ShowWizard && ProgramEnvironment()->ProgramSettings.OtherSettings.UseWizard;
    // Without a wizard, or with it switched off, the result is the same as No: a plain empty task.
    // Any answer other than Yes or No leaves the open task as it is.
    const int result = wizard ? ShowWizard(task) : ModalResultNumber(mrNo);
    if (result == ModalResultNumber(mrYes))
        ApplyWizardResult(task);
    else if (result == ModalResultNumber(mrNo))
        ResetForNewTask();
    Changed();
    return result;
}

void TTaskSession::ApplyWizardResult(const TBackupTask &ATask)
{
    ResetForNewTask();
    // The settings have to be in place before the folders are added, because AddDirectory checks
    // each folder against the layout and scans it with these settings.
    ApplyWizardTask(ATask, ProgramEnvironment()->ProgramSettings.CopySettings, m_task->Settings);
    for (const QString &dir : CommaTextToList(ATask.DirList))
        AddDirectory(dir, sdmNormal);
    SaveNewTask(ATask.NewTaskName);
    // The reset emptied the name and SaveNewTask sets it only after a successful write, so an
    // automatic backup is never set up for a file that was not saved.
    if (ATask.AutoNr >= 0 && !ActTaskName.isEmpty())
        m_host.SetAutoTask(ATask);
    // Replaces the status set by saving. AskSaveChanges asks only about changed tasks, so leaving
    // this one at once raises no question.
    SetEditStatus(esNew);
}

// ---- The mail-client task ----------------------------------------------------------------------

bool TTaskSession::NewTbTask(QString &ATaskName)
{
    static constexpr ResString rsNoProfiles{"No Thunderbird profiles found!"};
    static constexpr ResString rsSingleProfile{"Single Thunderbird profile \"%s\" found!"};
    const QString appFolder = MailClientAppFolder();
    TProfileList profiles;
    if (!profiles.ReadUserProfiles(appFolder) || profiles.Count() == 0) {
        ErrorDialog(rsNoProfiles.text());
        return false;
    }
    QString name = profiles.DefaultProfile();
    // A single profile is only announced, not offered for choice. With several, the profile
    // chooser must be set and confirmed, otherwise no task is made.
    if (profiles.Count() == 1)
        InfoDialog(SafeFormat(rsSingleProfile, profiles.GetProfileName(name)));
    else if (!SelectProfile || !SelectProfile(profiles, name))
        return false;
    if (profiles.NotInList(name))
        return false;
    const QString profileDir = profiles.GetFullPath(name);
    const QString documents = GetDocumentsDir();
    EntryRequest request;
    request.Dialog = EntryDialog::Folder;
    request.Title = rsSelectDestTitle.text();
    request.Hidden = true;
    request.FileView = true;
    request.Desc = documents;
    request.Text = DestBrowseStart(m_task->Settings.Destination, documents);
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return false;
    // Works on a copy because SelectSaveName empties the name on cancel; the caller's name changes
    // only after the file has been written.
    QString file = ATaskName;
    if (!SelectSaveName(file))
        return false;
    // A separate model writes the file, so the task open in the editor is not altered.
    if (!newModel()->WriteTbTaskFile(file, profileDir, answer.Text, appFolder))
        return false;
    ATaskName = file;
    return true;
}

void TTaskSession::TbTaskClick()
{
    // Asked first because a successful result is loaded in place of the open task.
    if (AskSaveChanges() >= 2)
        return;
    QString name = ActTaskName;
    if (NewTbTask(name))
        LoadTask(name);
    Changed();
}

int TTaskSession::AskRemoveSelected(TBackupFolder &AFolder, quint8 &AVolumeState)
{
    const TSourceDirs &dirs = m_task->SourceDirs;
    const TBackupTaskSettings &settings = m_task->Settings;
    const QPoint pos = at(TEditorPlace::RemoveButton);
    // Set before the first return, so the caller also gets a defined state when only the plain
    // question is asked.
    AVolumeState = vpNoVolumePath;
    const auto plain = [pos]() -> int { return ConfirmDialogAt(pos, rsRemoveDir.text() + u'?') ? raRemove : raCancel; };
    // For zip layouts and a destination that is cleared before each backup, only removing the
    // entry is offered, not deleting its backup folder.
    if (IsZipDestMode(settings.DestMode) || settings.ClearDest)
        return plain();
    QString root = DestinationRootText(settings, dirs);
    // Must come before BackupFolderOf, which works with the resolved root. An FTP destination has
    // no local volume to look for.
    if (!settings.BuFtp)
        AVolumeState = ResolveDestinationRoot(root, pos);
    AFolder = BackupFolderOf(settings, dirs, Selected, root);
    if (!AFolder.Offered)
        return plain();
    // For FTP the root is put in front for display only; the folder handed back to the caller
    // stays without it.
    const QString shown = AFolder.Ftp ? withoutTrailingDelimiters(AddPathDelimiter(root) + AFolder.Folder) : AFolder.Folder;
    return m_dialogs.ConfirmDelDir(pos, dirs[size_t(Selected)]->SPath, shown);
}

void TTaskSession::SwitchBufferSize(bool AToFtp)
{
    const TKvCopySettings &program = ProgramEnvironment()->ProgramSettings.CopySettings;
    int &size = m_task->Settings.TaskBufferSize;
    // The new size is worked out from the present one and the program's local and FTP sizes, and
    // written straight into the task. Callers use this only when the kind of destination changes,
    // and set the edit status themselves.
    size = BufferForDestination(size, AToFtp, program.BufferSize, program.FTPBufferSize);
}

} // namespace kv
