#pragma once
// Desktop shortcuts that start backups, from the editor: one task (or one of its automatic-backup
// slots) or several tasks. The dialog is a seam (dialogs/DesktopIconDlg in the program); the
// shortcut is a ".desktop" file in the desktop folder, its argument text from ShortcutArgs, and a
// long text goes to a ".scopt" list in the task folder.
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

// What the shortcut dialog shows and gives back.
struct TShortcutDialogData {
    QString Caption, Tasks, AutoTasks;
    QString Name, Description, Options;
    int RunAs = 0;   // 1: run as administrator
    int AutoNr = -1; // the automatic backup chosen (from 0), -1 none
};

struct TShortcutEnv {
    QString DesktopDir;   // where the shortcut goes
    QString TaskDir;      // working folder and place of the list file
    QString Program;      // what the shortcut starts
    std::function<bool(TShortcutDialogData &)> Dialog; // True on OK
};
// The desktop folder, the task folder and the running program; the dialog left to the caller.
[[nodiscard]] TShortcutEnv ProgramShortcutEnv();

// One task: name "Kv-Bu-" + task name, description "Backup: " + task name, AAutoTasks the
// automatic backups offered. The shortcut file written, empty when cancelled or failed.
QString CreateShortcut(const TShortcutEnv &AEnv, const QString &ATaskName, const QString &AAutoTasks);
// Several tasks, named and described by the caller.
QString CreateMultiShortcut(const TShortcutEnv &AEnv, const QString &AName, const QString &ADesc,
                            const QStringList &ATaskFiles);

} // namespace kv
