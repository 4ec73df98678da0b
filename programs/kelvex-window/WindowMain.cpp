// Kelvex with windows: the program "kelvex" becomes this one when a display is reachable. Backup
// runs show the progress window; on Qt's offscreen platform they report on the console.
#include "mainwindow/autobackup/AutoRunner.h"
#include "mainwindow/forms/ControlPanel.h"
#include "mainwindow/forms/ProgramServices.h"
#include "platform/ConsoleSignals.h"
#include "restore/dialogs/ConfirmFilesDlg.h"
#include "shell/DisplayChoice.h"
#include "shell/MainWindowService.h"
#include "shell/ProgramStart.h"
#include "shell/widgets/ProgramEvents.h"
#include "shell/widgets/WindowRunDisplay.h"
#include "taskeditor/forms/EditorEntries.h"
#include "ui/WindowApplication.h"

#include <QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    kv::sys::KeepRunningWithoutConsole();
    kv::SelectPlatformForDisplay();
    // Before any window: the questions of the start, the Control Panel and the editors are shown.
    kv::TWindowApplication app(argc, argv, QStringLiteral("kelvane"));
    QApplication::setApplicationName(QStringLiteral("Kelvex"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    // An offscreen platform is no display: nobody could answer the window or the start dialog.
    const bool display = kv::DisplayAvailable() && app.WindowsAnswered();
    kv::THeadlessMainWindow headless;
    // The window is the editor's host (its task list and automatic-backup slots) once it exists.
    kv::TEditorHost *host = nullptr;
    kv::TControlPanel windowed(kv::ProgramEditorEntries([&host] { return host; }));
    host = &windowed;
    windowed.BackupTaskEditor = kv::OpenBackupTaskEditor;
    kv::TMainWindowService &window = display ? static_cast<kv::TMainWindowService &>(windowed) : headless;
    kv::TRunDisplayFactory windowDisplay;
    kv::TUpdateChecksFactory updateChecks;
    if (display) {
        windowDisplay = [](const kv::TRunDisplayOptions &options) { return std::make_unique<kv::TWindowRunDisplay>(options); };
        // The weekly update check asks in a window, and wakes from sleep start it again.
        updateChecks = [](const kv::TUpdateCheckStart &start) { return std::make_unique<kv::TProgramEvents>(start); };
        // Prompting restore and cleanup runs show their candidates before they change anything.
        kv::InstallConfirmFilesDialog(QString());
    }
    // The scheduled-task wizard lives as long as the program; without a scheduler the dialogs'
    // "Scheduled tasks" buttons stay disabled.
    std::unique_ptr<kv::TProgramScheduler> scheduler;
    if (display)
        scheduler = std::make_unique<kv::TProgramScheduler>();
    const int code = kv::ProgramMain(app.arguments().mid(1), window, kv::AutoBackupParts(), windowDisplay, updateChecks);
    scheduler.reset();
    return kv::LeaveProgram(code);
}
