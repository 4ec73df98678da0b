// KvWatchdog: watches the folders of chosen backup tasks and copies changed files to the tasks'
// destinations, periodically or at once on request.
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/LangUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/system/InitProg.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/ConsoleSignals.h"
#include "shell/DisplayChoice.h"
#include "shell/RunSignals.h"
#include "ui/SelectDlg.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/WindowPlacement.h"
#include "watchdog/ForceRequests.h"
#include "watchdog/HeadlessWatchdog.h"
#include "watchdog/widgets/KvWatchdogForm.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char Usage[] =
    "Usage: kvwatchdog [-hide] [-force] [-dark]\n"
    "Watches the folders of chosen backup tasks and copies changed files to the tasks' destinations,\n"
    "periodically or at once on request. The folders and their tasks are chosen in its window.\n"
    "\n"
    "Options (one dash or two, \"/\" too; each may be shortened to its first letters):\n"
    "  -hide       closing the window keeps the program running in the notification area\n"
    "  -force      start monitoring at once (unattended: no message box; what would be shown is\n"
    "              logged and written to standard error; runs without a display too)\n"
    "  -dark       dark style\n"
    "  --help, -?  this text\n"
    "\n"
    "Other programs ask for an immediate backup through the socket \"KvWatchdogForce\" in\n"
    "$XDG_RUNTIME_DIR. TERM ends the program at any time; the files still pending are kept for its\n"
    "next start, which also queues every file that changed while it was not running.\n";

bool asksForHelp(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *help : {"--help", "-help", "/help", "-?", "/?", "--?"})
            if (std::strcmp(argv[i], help) == 0)
                return true;
    }
    return false;
}

// The settings folder of the main program, and what the window needs from it.
kv::TWatchdogStart startData(const QStringList &args)
{
    kv::TWatchdogStart s;
    QString appPath, userPath, programFiles;
    kv::GetUserDirs(appPath, userPath, programFiles);
    s.SettingsDir = kv::ForceDirOrDefault(kv::ReadRegIniPath(appPath), appPath);
    if (!s.SettingsDir.endsWith(QLatin1Char('/')))
        s.SettingsDir += QLatin1Char('/');
    s.IniName = s.SettingsDir + kv::WatchdogIniName;
    if (!kv::TakeOverSettingsFile(s.IniName))
        kv::CopyFromPreviousVersion(kv::GetAppDataDir() + QLatin1Char('/'), s.IniName);
    s.JobDir = userPath + QStringLiteral("Kelvex/");
    s.KvPath = kv::FindMainProgram();
    s.ProgramFile = QCoreApplication::applicationFilePath();
    kv::InitProgVersion(QStringLiteral("KvWatchdog"), QStringLiteral(KV_PROGRAM_VERSION), QString(), 3, s.ProgVersName,
                        s.ProgVersDate);
    s.Options = kv::ParseWatchdogOptions(args);
    s.Main = kv::ReadMainProgramSettings(s.SettingsDir, kv::GetDefaultDriveId());
    if (s.Main.LogDir.isEmpty() || !QDir(s.Main.LogDir).exists())
        s.Main.LogDir = s.SettingsDir;
    return s;
}

// TERM or the end of the session, in the host's thread: the watchers stop, the pending lists are
// saved and the program ends without a last backup. quit() would ask the windows, and a window
// going to the tray refuses.
template <class THost>
kv::TRunSignals::Listener endOnSignal(THost &host)
{
    return [&host](int, int) {
        QMetaObject::invokeMethod(&host, [&host] {
            host.Cycle().StopWatchers();
            (void)host.SaveSettingsQuietly();
            QCoreApplication::exit(0);
        }, Qt::QueuedConnection);
    };
}

enum class TStartKind : std::uint8_t { Exit, Windows, Headless };

// Before any application object: "--help" needs no display; without one, only an unattended
// start can run (without windows), anything else would need a window nobody sees.
TStartKind checkStart(int argc, char **argv, int &exitCode)
{
    exitCode = 0;
    if (asksForHelp(argc, argv)) {
        std::fputs(Usage, stdout);
        return TStartKind::Exit;
    }
    if (kv::DisplayAvailable() || !kv::RequestedPlatform(argc, argv).empty())
        return TStartKind::Windows;
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (kv::ParseWatchdogOptions(args).Force)
        return TStartKind::Headless;
    std::fputs("KvWatchdog: no display (DISPLAY or WAYLAND_DISPLAY) to show its window; start it with\n"
               "\"-force\" to monitor without one, or see \"kvwatchdog --help\".\n",
               stderr);
    exitCode = 2;
    return TStartKind::Exit;
}

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("KvWatchdog"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));
}

// The language and what the tasks take from the main program.
void setUpEnvironment(const kv::TWatchdogStart &start)
{
    // The language of the main program's configuration; the forms translate themselves.
    kv::InitLanguage(start.SettingsDir, QStringLiteral("Kelvex.cfg"), {QLatin1String(kv::WatchdogTextDomain)});
    // Tasks that leave out the drive folder or the uncompressed types take the main program's.
    kv::ChangeProgramEnvironment([&start](kv::TProgramEnvironment &e) {
        e.ProgramSettings.CopySettings.NoCompress = start.Main.NoCompress;
        e.ProgramSettings.OtherSettings.DefDriveId = start.Main.DriveId;
    });
}

// An unattended start without a display: the cycle without any window. Ends with 1 when
// nothing can be monitored, else on TERM with 0 after saving what is pending.
int runHeadless(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    nameApplication();
    const kv::TWatchdogStart start = startData(app.arguments().mid(1));
    setUpEnvironment(start);
    kv::THeadlessWatchdog watchdog(start.IniName, start.JobDir, start.Main.LogDir, start.ProgVersName);
    kv::TForceServer force;
    QObject::connect(&force, &kv::TForceServer::requested, &watchdog,
                     [&watchdog](bool on) { watchdog.Cycle().RequestBackup(on); });
    kv::TRunSignals signalWatch;
    kv::TRunSignals::TListenerScope onSignal(endOnSignal(watchdog));
    QTimer::singleShot(0, &watchdog, [&watchdog, &force] {
        if (!watchdog.Start()) {
            QCoreApplication::exit(1);
            return;
        }
        force.listen();
    });
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    int exitCode = 0;
    const TStartKind kind = checkStart(argc, argv, exitCode);
    if (kind == TStartKind::Exit)
        return exitCode;
    kv::sys::KeepRunningWithoutConsole();
    if (kind == TStartKind::Headless)
        return runHeadless(argc, argv);
    QApplication app(argc, argv);
    nameApplication();
    // The window closes to the tray: the program ends only when the window says so.
    QApplication::setQuitOnLastWindowClosed(false);
    kv::InstallDialogService();

    const kv::TWatchdogStart start = startData(app.arguments().mid(1));
    setUpEnvironment(start);
    kv::SetDarkStyleName(QLatin1String(kv::DarkStyleName));
    if (start.Options.Dark)
        kv::ApplyDarkStyle(true);
    else if (start.Main.DarkMode != 0)
        kv::ApplySystemStyle();

    kv::TfrmKvWatchdog form(start);
    kv::SetMainForm(&form);
    form.NoScreen = QGuiApplication::platformName() == u"offscreen";

    kv::TForceServer force;
    QObject::connect(&force, &kv::TForceServer::requested, &form,
                     [&form](bool on) { form.Cycle().RequestBackup(on); });

    // The end of the session or a TERM keeps the pending lists: saved, then the program ends
    // without a last backup.
    kv::TRunSignals signalWatch;
    kv::TRunSignals::TListenerScope onSignal(endOnSignal(form));
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager &) { (void)form.SaveSettingsQuietly(); });

    // Inside the event loop, so that TERM is served in every state of the start (an exit asked
    // for before the loop runs would be lost).
    QTimer::singleShot(0, &form, [&form, &force] {
        form.CheckForce();
        // Listening once the watchers run: a program that reached the socket finds changes seen.
        force.listen();
    });
    return app.exec();
}
