// KvMailSafe: backs up and restores mail-client profiles through kelvex. Started with "force" it
// runs the backup unattended and ends with kelvex's exit code; otherwise it shows its window.
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/InitProg.h"
#include "mailsafe/MailSafe.h"
#include "mailsafe/widgets/MainForm.h"
#include "platform/ConsoleSignals.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "taskeditor/dialogs/SelectProfileDlg.h"
#include "taskeditor/model/MailClient.h"
#include "ui/SelectDlg.h"
#include "ui/browser/ShellDirDlg.h"

#include <QApplication>
#include <QDir>

namespace {

bool haveDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen");
}

kv::TMailSafeHooks programHooks(bool widgets)
{
    kv::TMailSafeHooks hooks;
    hooks.RunProcess = kv::StartAndWait;
    if (widgets) {
        hooks.BrowseFolder = [](const QString &title, const QString &start) {
            QString dir = start;
            return kv::BrowseForDirectory(title, true, false, QString(), dir) ? dir : QString();
        };
        hooks.ChooseProfile = [](QPoint pos, kv::TProfileList &list, QString &profile) {
            kv::TSelectProfileDialog dialog;
            return dialog.Execute(pos, list, profile);
        };
    }
    return hooks;
}

} // namespace

int main(int argc, char *argv[])
{
    kv::sys::KeepRunningWithoutConsole();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const kv::TMailSafeCommandLine cmdLine = kv::ParseMailSafeCommandLine(args);
    const bool widgets = haveDisplay();
    std::unique_ptr<QCoreApplication> app;
    if (widgets)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KvMailSafe"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QString title, date;
    kv::InitProgVersion(QStringLiteral("KvMailSafe"), QStringLiteral(" - Vers. 4.8"), QString(), 3, title, date);

    QString appData, documents, programFiles;
    kv::GetUserDirs(appData, documents, programFiles);
    const QString settingsDir = kv::ReadRegIniPath(appData);
    QDir().mkpath(settingsDir);
    if (widgets)
        kv::InstallDialogService();

    kv::TMailSafe safe(cmdLine, programHooks(widgets));
    safe.Init(settingsDir, documents, kv::MailClientAppFolder(), kv::FindMainProgram());
    safe.ProgVersDate = date;
    if (cmdLine.Force)
        return safe.CheckForce();
    if (!widgets) {
        safe.ShowError(QStringLiteral("No display: start with \"-force\" for an unattended backup."));
        return 1;
    }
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
    const int code = form.Start() ? app->exec() : 0;
    kv::SetProgramScheduleWizard(nullptr);
    return code;
}
