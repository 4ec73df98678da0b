// KvStarter without a window: the unattended run of the groups named on the command line
// ("force"). It needs no display and creates no window; questions go to the terminal when there
// is one.
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "starter/ConsolePrompts.h"
#include "starter/UnattendedRun.h"
#include "transfer/Mailer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    using namespace kv;
    using namespace kv::starter;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(StarterProgramName);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));
    TConsolePrompts prompts;
    setDialogService(&prompts);

    TStarterOptions options = ReadStarterCommandLine(app.arguments().mid(1));
    QString appPath, userPath, progPath;
    GetUserDirs(appPath, userPath, progPath);
    const TStarterFiles files = LocateStarterFiles(options.AIniPath, appPath);
    TStarterSettings settings;
    settings.LastTask = options.LastTask;
    const QString unreadable = LoadStarterSettings(files.IniName, settings, options.LastTask.isEmpty());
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
    TUnattendedRun run(options, settings, files, env, launcher, mailer);
    if (run.CheckForce())
        return run.ExitCode();
    std::fprintf(stderr, "KvStarter: start it with -force and the names of the backup groups to run them.\n");
    return 2;
}
