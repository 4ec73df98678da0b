#pragma once
// The window program's side of the main window until the main window itself exists: the start
// dialog of a second start is the real one (shell/widgets/StartDlg.h), and restore, verify and
// cleanup task files open in their dialogs, backup task files in the editor the program plugs in,
// a log opens in the log viewer (modal: the program stays until it is closed); everything else
// answers as the headless main window does.
#include "shell/MainWindowService.h"

#include <functional>

namespace kv {

class TWindowMainService : public THeadlessMainWindow
{
public:
    TModalResult ShowStartDialog(const QString &ATitle, const QString &AFileName) override;
    void OpenTaskInEditor(const QString &AFileName) override;
    [[nodiscard]] bool CanEditTask(const QString &AFileName) const override;
    // Also from a run's thread: the viewer opens in the GUI thread while the caller waits.
    bool ShowLog(const QString &ALogName) override;
    // "Until now, no default task for one-click backup was specified!" and, on Yes, an open
    // dialog for a backup task in the task folder.
    QString SelectDefaultTask() override;

    // The backup task editor (it sits above the shell); unset: backup tasks are not edited here.
    std::function<void(const QString &AFileName)> BackupTaskEditor;
    // Tests choose the default task here instead of in the open dialog (ADir: the task folder).
    std::function<QString(const QString &ADir)> SelectTaskFile;
};

} // namespace kv
