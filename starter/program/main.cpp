// KvStarter: with "force" the unattended run of the groups named on the command line, which
// needs no display and creates no window (questions go to the terminal when there is one);
// otherwise, with a display, the window where the groups are set up.
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/system/WinShell.h"
#include "platform/ConsoleSignals.h"
#include "scheduler/dialogs/TaskSchedDlg.h"
#include "scheduler/wintask/WinTask.h"
#include "starter/ConsolePrompts.h"
#include "starter/UnattendedRun.h"
#include "starter/widgets/StarterMain.h"
#include "transfer/Mailer.h"
#include "ui/WindowApplication.h"
#include "ui/viewer/ShowMemo.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

// Only the presence of the variables counts, so DISPLAY set to an empty text still passes. The
// offscreen platform is accepted as well: it sets neither variable, yet lets Qt build and run the
// window with no screen.
bool haveDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
           || qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen");
}

void showLog(const QString &ATitle, const QString &AFile, bool AModal, bool AStarterLog)
{
    using namespace kv;
    // The viewer's section jumps look for this text, and the starter log and the main program's
    // log open their sections differently.
    const QString section = AStarterLog ? QStringLiteral("KvStarter") : QStringLiteral("Kelvane -");
    // Each sb value is a bit position, so the set is built by shifting; the font button is added
    // below for the main program's log alone.
    TShowDlgButtons buttons = (1 << sbOpen) | (1 << sbPrint) | (1 << sbSearch) | (1 << sbSection) | (1 << sbError)
                              | (1 << sbCodepage);
    if (!AStarterLog)
        buttons |= 1 << sbFont;
    ShowTextDialog(ATitle, AFile, QStringLiteral("Previous section"), QStringLiteral("Next section"), section,
                   QStringLiteral("Previous error"), QStringLiteral("Next error"), QStringLiteral("  *** "),
                   QStringLiteral("Log files|*.log|all|*.*"), DefaultPos, 0, AModal ? stModal : stShow, buttons,
                   TPrinterSettings::Init(), 0);
}

// The window until it is closed; the scheduled-task wizard lives as long as it does.
int runWindow(kv::starter::TStarterSettings &settings, kv::starter::TStarterWindowEnv env)
{
    using namespace kv;
    // The scheduler is handed back through the reference and owned at once. It is declared before
    // the wizard, so on return the wizard is destroyed first and never holds a scheduler that is
    // gone.
    sched::TWinTaskScheduler *connected = nullptr;
    const qint32 status = sched::ConnectTaskScheduler(connected);
    std::unique_ptr<sched::TWinTaskScheduler> scheduler(connected);
    TTaskScheduleDialog wizard;
    // A negative status means no connection. The window opens all the same, and gets the status
    // with its environment.
    if (status >= 0)
        wizard.InitTaskScheduler(scheduler.get());
    SetProgramScheduleWizard(&wizard);
    env.Wizard = &wizard;
    env.TaskSchedStatus = status;
    env.ShowLog = showLog;
    // The inner block destroys the form while the wizard it was given is still alive and
    // registered.
    int code = 0;
    {
        starter::TMainForm form(settings, std::move(env));
        form.FormShow();
        form.show();
        code = QApplication::exec();
    }
    // The wizard is a local, so the registered pointer has to be cleared before this function
    // returns.
    SetProgramScheduleWizard(nullptr);
    return code;
}

} // namespace

// The order matters: the arguments decide which application object is made, and settings and
// dialogs come after it. Exit codes are 0 for the usage, 4 when the settings location is refused,
// the run's own code with "force", the window's code, or 2 when there is neither "force" nor a
// display.
int main(int argc, char *argv[])
{
    kv::sys::KeepRunningWithoutConsole();
    using namespace kv;
    using namespace kv::starter;
    // Taken from argv, since no application object exists yet to ask; the program name is left
    // out.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Before any application object: the usage needs no display.
    if (IsHelpRequest(args)) {
        std::fputs(qPrintable(StarterUsage()), stdout);
        return 0;
    }
    TStarterOptions options = ReadStarterCommandLine(args);
    // "force" wins over a display: even on a desktop the run then gets a plain QCoreApplication.
    const bool window = !options.Force && haveDisplay();
    std::unique_ptr<QCoreApplication> app;
    if (window)
        app = std::make_unique<TWindowApplication>(argc, argv, QStringLiteral("kelvane-starter"));
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(StarterProgramName);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));
    // Where no window can be answered the questions go to the terminal.
    TConsolePrompts prompts;
    // A service that is already installed is kept.
    if (!dialogServiceInstalled())
        setDialogService(&prompts);

    QString appPath, userPath, progPath;
    GetUserDirs(appPath, userPath, progPath);
    // A refusal ends the start before any settings are read, interactive or not.
    const TStarterFiles files = LocateStarterFiles(options.AIniPath, appPath);
    if (!files.Refusal.isEmpty()) {
        ErrorDialog(files.Refusal);
        return ecErrors;
    }
    TStarterSettings settings;
    // A last task from the command line goes in before the load, and the last argument tells the
    // load whether there was none.
    settings.LastTask = options.LastTask;
    const QString unreadable = LoadStarterSettings(files.IniName, settings, options.LastTask.isEmpty());
    // Unreadable settings are reported but do not end the start.
    if (!unreadable.isEmpty())
        ErrorDialog(unreadable);

    QString title, fileDate;
    InitProgVersion(StarterProgramName, QStringLiteral(KV_PROGRAM_VERSION), QString(), 3, title, fileDate);
    TUnattendedEnvironment env;
    env.KvPath = FindMainProgram();
    env.Header = ProgramVersionInfo.InternalName + BitnessText() + QStringLiteral(" (")
                 + GetVersionText(4, QStringLiteral("0.0.0.0")) + u')';
    env.ProgVersName = title;
    env.LogDir = files.SettingsDir;
    env.CanAsk = TConsolePrompts::CanAsk();
    TLogonLauncher launcher;
    TmMailer mailer;
    // The run keeps references to the options, settings, files and mailer, so they are declared
    // before it; the environment it keeps as its own copy.
    TUnattendedRun run(options, settings, files, env, launcher, mailer);
    // True whenever "force" was given, even if the run failed, so what follows serves the
    // interactive start alone.
    if (run.CheckForce())
        return run.ExitCode();
    if (window) {
        TStarterWindowEnv wenv;
        wenv.Files = files;
        wenv.KvPath = env.KvPath;
        wenv.StarterPath = QCoreApplication::applicationFilePath();
        wenv.ProgVersName = title;
        wenv.ProgVersDate = fileDate;
        wenv.VersionLine = ProgramVersionInfo.InternalName + BitnessText() + QStringLiteral(" (")
                           + GetVersionText(3, QStringLiteral("0.0.0.0")) + u')';
        wenv.Version = QStringLiteral(KV_PROGRAM_VERSION);
        wenv.JobDir = userPath;
        wenv.AppPath = appPath;
        wenv.DesktopDir = GetDesktopFolder();
        wenv.Launcher = &launcher;
        return runWindow(settings, std::move(wenv));
    }
    // Reached with neither "force" nor a display. Code 2 stays apart from the 0, 4 and 5 of an
    // unattended run.
    std::fprintf(stderr, "KvStarter: start it with -force and the names of the backup groups to run them.\n");
    return 2;
}
