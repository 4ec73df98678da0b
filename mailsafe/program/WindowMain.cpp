// KvMailSafe with its window: "kvmailsafe" becomes this program when a display is reachable. Started
// itself with "-force" or without a display, it runs as "kvmailsafe" does: never a box.
#include "foundation/program/ExitCodes.h"
#include "mailsafe/MailSafeStart.h"
#include "mailsafe/widgets/MainForm.h"
#include "platform/ConsoleSignals.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "shell/DisplayChoice.h"
#include "taskeditor/dialogs/SelectProfileDlg.h"
#include "ui/WindowApplication.h"
#include "ui/browser/ShellDirDlg.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace {

kv::TMailSafeHooks windowHooks()
{
    kv::TMailSafeHooks hooks;
    hooks.RunProcess = kv::StartAndWait;
    hooks.BrowseFolder = [](const QString &title, const QString &start) {
        QString dir = start;
        return kv::BrowseForDirectory(title, true, false, QString(), dir) ? dir : QString();
    };
    hooks.ChooseProfile = [](QPoint pos, kv::TProfileList &list, QString &profile) {
        kv::TSelectProfileDialog dialog;
        return dialog.Execute(pos, list, profile);
    };
    return hooks;
}

} // namespace

int main(int argc, char *argv[])
{
    kv::sys::KeepRunningWithoutConsole();
    const QStringList args = kv::ProgramArguments(argc, argv);
    if (kv::IsUsageRequest(args)) {
        std::fputs(qPrintable(kv::MailSafeUsage()), stdout);
        return 0;
    }
    const kv::TMailSafeCommandLine cmdLine = kv::ParseMailSafeCommandLine(args);
    // Nobody could answer a window on the offscreen platform, and an unattended run shows none.
    if (cmdLine.Force || !kv::WindowsWanted(argc, argv)) {
        kv::DropPlatformArguments(argc, argv);
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("KvMailSafe"));
        QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
        return kv::RunWithoutWindow(cmdLine);
    }
    kv::TWindowApplication app(argc, argv, QStringLiteral("kelvane-mailsafe"));
    QApplication::setApplicationName(QStringLiteral("KvMailSafe"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    kv::TMailSafe safe(cmdLine, windowHooks());
    kv::StartMailSafe(safe);
    // The scheduled-task wizard lives as long as the window; without a scheduler it reports why.
    kv::sched::TWinTaskScheduler *connected = nullptr;
    const qint32 status = kv::sched::ConnectTaskScheduler(connected);
    std::unique_ptr<kv::sched::TWinTaskScheduler> scheduler(connected);
    kv::TTaskScheduleDialog scheduleWizard;
    if (status >= 0)
        scheduleWizard.InitTaskScheduler(scheduler.get());
    safe.TaskSchedStatus = quint32(status);
    kv::SetProgramScheduleWizard(&scheduleWizard);
    kv::TMainForm form(safe);
    // A stop signal ends the window in every state: a run under way is stopped with it and
    // waited for, every event loop ends (a box's too, as if cancelled) and the window closes as
    // its close button does. Installed after the start-up, as without window.
    kv::InstallStopSignals();
    kv::WatchStopSignals(&app, [&form](int) {
        QCoreApplication::exit(0);
        if (form.isVisible())
            form.close();
    });
    const int code = form.Start() && kv::StopSignal() == 0 ? app.exec() : 0;
    // A stop during the start's questions came before there was a window to close.
    if (kv::StopSignal() != 0 && form.isVisible())
        form.close();
    kv::SetProgramScheduleWizard(nullptr);
    if (kv::StopSignal() != 0)
        return safe.RunAborted ? kv::ExitCodeNumber(kv::TExitCode::Aborted) : 0;
    return code;
}
