/*
 * Connects the main window to the task editor and to the scheduled-task wizard. The editor entries
 * are closures that ask AHost for the window at the moment of each call, so they can be built
 * before a window exists. The scheduler object connects once when constructed, gives the
 * connection to its wizard and keeps that wizard installed for the program until it is destroyed.
 */
#include "mainwindow/forms/ProgramServices.h"

#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"

#include "taskeditor/dialogs/DesktopIconDlg.h"
#include "taskeditor/forms/EditorEntries.h"
#include "taskeditor/model/EditorHost.h"
#include "taskeditor/model/EditorSchedules.h"
#include "taskeditor/model/ShortcutFlow.h"
#include "ui/dialogs/LogDlg.h"

namespace kv {

namespace {

// The desktop folder, the task folder and this program, with the editor's shortcut dialog.
TShortcutEnv shortcutEnv()
{
    TShortcutEnv env = ProgramShortcutEnv();
    env.Dialog = [](TShortcutDialogData &d) {
        TDesktopIconDialog dialog(nullptr);
        return dialog.Execute(d.Caption, d.Tasks, d.AutoTasks, d.Name, d.Description, d.Options, d.RunAs, d.AutoNr);
    };
    return env;
}

} // namespace

TProgramScheduler::TProgramScheduler()
{
    sched::TWinTaskScheduler *connected = nullptr;
    const qint32 status = sched::ConnectTaskScheduler(connected);
    // m_scheduler takes over the object whatever the status says, so it is also freed after a
    // failed connection.
    m_scheduler.reset(connected);
    m_wizard = std::make_unique<TTaskScheduleDialog>();
    if (status >= 0)
        m_wizard->InitTaskScheduler(m_scheduler.get());
    SetProgramScheduleWizard(m_wizard.get());
}

TProgramScheduler::~TProgramScheduler()
{
    // The pointer is withdrawn before the members are destroyed, so no window can pick up a wizard
    // that is gone.
    SetProgramScheduleWizard(nullptr);
}

TTaskEditorEntries ProgramEditorEntries(std::function<TEditorHost *()> AHost)
{
    TTaskEditorEntries editor;
    editor.EditBackupTask = [AHost](const QString &ATask, int APage) { return EditBackupTaskFile(ATask, APage, AHost()); };
    editor.NewBackupTask = [AHost](const QString &, const QString &) { return NewBackupTaskFile(AHost()); };
    editor.CreateShortcut = [AHost](const QString &ATask) {
        // Asked once, so the null check and the use see the same window; without one the
        // automatic-task list is empty.
        TEditorHost *host = AHost();
        (void)CreateShortcut(shortcutEnv(), ATask, host ? AutoTaskListText(*host) : QString());
    };
    editor.CreateMultiShortcut = [](const QString &AName, const QString &ADescription, const QStringList &ATasks) {
        (void)CreateMultiShortcut(shortcutEnv(), AName, ADescription, ATasks);
    };
    editor.EditLogSettings = [](QPoint APos, bool AFtp, int &ALogMode, QString &ALogName) {
        return ShowLogDialog(APos, AFtp ? lkFtpBackup : lkBackup, ALogMode, ALogName);
    };
    editor.ResetWindows = ResetEditorWindow;
    return editor;
}

} // namespace kv
