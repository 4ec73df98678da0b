/*
 * Runs the backup task editor as a modal dialog and returns the name of the task file it ended
 * with. The functions that take a form work on the caller's editor; those named for a file build
 * one through withProgramEditor, which loads the editor's ini state first and saves it once the
 * dialog has closed. Resetting the stored window place uses the same ini file without opening an
 * editor.
 */
#include "taskeditor/forms/EditorEntries.h"

#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "taskeditor/dialogs/EditorDialogs.h"
#include "taskeditor/model/EditorHost.h"

#include <QApplication>
#include <QFileInfo>
#include <QTabWidget>

#include <functional>

namespace kv {

namespace {

constexpr ResString rsDefaultTask{"Select default backup task"};

// A name alone is not enough: a new task that was named but never saved has no file and yields an
// empty string.
QString existingTask(const TTaskSession &ASession)
{
    return !ASession.ActTaskName.isEmpty() && QFileInfo(ASession.ActTaskName).isFile() ? ASession.ActTaskName
                                                                                       : QString();
}

} // namespace

QString EditBackupTask(TBackupForm &AForm, const QString &ATaskName, int APageIndex)
{
    TTaskSession &session = AForm.Session();
    if (QFileInfo(ATaskName).isFile()) {
        session.LoadTask(ATaskName);
    } else {
        // A path without a file starts a new task under that name. An empty name gives the caption
        // type ctNew, a name not yet on disk ctNewTask.
        session.ResetForNewTask();
        session.ActTaskName = ATaskName;
        session.CaptType = ATaskName.isEmpty() ? ctNew : ctNewTask;
        AForm.ShowTask();
    }
    if (auto *pages = AForm.findChild<QTabWidget *>(QStringLiteral("pcMain")))
        pages->setCurrentIndex(APageIndex);
    AForm.setSizeGripEnabled(true);
    AForm.exec();
    return existingTask(session);
}

QString NewBackupTask(TBackupForm &AForm)
{
    // The wizard (when on) prepares the task; its Cancel opens no editor.
    TTaskSession &session = AForm.Session();
    session.ResetForNewTask();
    const TBackupTaskSettings &s = session.Task().Settings;
    // NewTask starts from the destination values of the task just reset. On cancel the form is not
    // shown at all.
    if (session.NewTask(s.Destination, s.BuFtp, s.FtpPar) == ModalResultNumber(mrCancel))
        return QString();
    AForm.exec();
    return existingTask(AForm.Session());
}

bool GetDefaultTask(QString &ADefaultTask)
{
    const QString dir = QFileInfo(ADefaultTask).absolutePath();
    EntryRequest request;
    request.Dialog = EntryDialog::FileOpen;
    request.Title = rsDefaultTask.text();
    // The dialog opens in the folder of the present default, or in the task folder when there is
    // no default or its folder is gone.
    request.Text = !ADefaultTask.isEmpty() && QFileInfo(dir).isDir() ? dir : ProgramEnvironment()->TaskDir;
    request.FileFilter = TaskFileFilter();
    request.DefaultExt = QStringLiteral("buj");
    const EntryAnswer answer = dialogService().inputEntry(request);
    if (answer.Result != mrOk || answer.Text.isEmpty())
        return false;
    // Written only on success, so a cancelled dialog leaves the caller's value intact.
    ADefaultTask = answer.Text;
    return true;
}

namespace {

// Runs AEdit on an editor of its own whose program-ini sections are read before and written after.
QString withProgramEditor(const std::function<QString(TBackupForm &)> &AEdit, TEditorHost *AHost)
{
    const QString iniName = ProgramEnvironment()->IniDir + QStringLiteral("Kelvex.ini");
    TEditorIniState state;
    {
        const TMemIniFile ini(iniName);
        LoadEditorIni(ini, state);
    }
    // Host, dialogs and state are declared before the form that receives them by reference, so
    // they are destroyed after it.
    TStandInEditorHost standIn;
    TWidgetEditorDialogs dialogs;
    TBackupForm form(AHost ? *AHost : standIn, dialogs, state);
    const QString result = AEdit(form);
    // The ini file is read again after the dialog, so entries written by others meanwhile are not
    // replaced by old ones. If it cannot be read, nothing is saved.
    TMemIniFile ini(iniName);
    if (ini.LoadError() == 0) {
        SaveEditorIni(ini, state);
        (void)ini.UpdateFile();
    }
    return result;
}

} // namespace

QString EditBackupTaskFile(const QString &AFileName, int APageIndex, TEditorHost *AHost)
{
    return withProgramEditor([&](TBackupForm &form) { return EditBackupTask(form, AFileName, APageIndex); }, AHost);
}

QString NewBackupTaskFile(TEditorHost *AHost)
{
    return withProgramEditor([](TBackupForm &form) { return NewBackupTask(form); }, AHost);
}

void ResetEditorWindow(int AFlags)
{
    const QString iniName = ProgramEnvironment()->IniDir + QStringLiteral("Kelvex.ini");
    TMemIniFile ini(iniName);
    if (ini.LoadError() != 0)
        return;
    // The whole editor state is loaded and saved again, so the values the flags do not concern are
    // carried over.
    TEditorIniState state;
    LoadEditorIni(ini, state);
    ResetEditorForm(state, AFlags);
    SaveEditorIni(ini, state);
    (void)ini.UpdateFile();
}

void OpenBackupTaskEditor(const QString &AFileName)
{
    (void)EditBackupTaskFile(AFileName, 0, nullptr);
}

} // namespace kv
