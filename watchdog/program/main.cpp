// KvWatchdog: watches the folders of chosen backup tasks and copies changed files to the tasks'
// destinations, periodically or at once on request.
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/LangUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/system/InitProg.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/ConsoleSignals.h"
#include "shell/RunSignals.h"
#include "ui/SelectDlg.h"
#include "ui/widgets/StyleUtils.h"
#include "ui/widgets/WindowPlacement.h"
#include "watchdog/ForceRequests.h"
#include "watchdog/widgets/KvWatchdogForm.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>

namespace {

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

} // namespace

int main(int argc, char *argv[])
{
    kv::sys::KeepRunningWithoutConsole();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KvWatchdog"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));
    // The window closes to the tray: the program ends only when the window says so.
    QApplication::setQuitOnLastWindowClosed(false);
    kv::InstallDialogService();

    const kv::TWatchdogStart start = startData(app.arguments().mid(1));
    // The language of the main program's configuration; the forms translate themselves.
    kv::InitLanguage(start.SettingsDir, QStringLiteral("Kelvex.cfg"), {QLatin1String(kv::WatchdogTextDomain)});
    // Tasks that leave out the drive folder or the uncompressed types take the main program's.
    kv::ChangeProgramEnvironment([&start](kv::TProgramEnvironment &e) {
        e.ProgramSettings.CopySettings.NoCompress = start.Main.NoCompress;
        e.ProgramSettings.OtherSettings.DefDriveId = start.Main.DriveId;
    });
    kv::SetDarkStyleName(QLatin1String(kv::DarkStyleName));
    if (start.Options.Dark)
        kv::ApplyDarkStyle(true);
    else if (start.Main.DarkMode != 0)
        kv::ApplySystemStyle();

    kv::TfrmKvWatchdog form(start);
    kv::SetMainForm(&form);

    kv::TForceServer force;
    QObject::connect(&force, &kv::TForceServer::requested, &form,
                     [&form](bool on) { form.Cycle().RequestBackup(on); });

    // The end of the session or a TERM keeps the pending lists: saved, then the program ends
    // without a last backup.
    kv::TRunSignals signalWatch;
    kv::TRunSignals::TListenerScope onSignal([&form](int, int) {
        QMetaObject::invokeMethod(&form, [&form] {
            form.Cycle().StopWatchers();
            form.SaveSettings();
            QCoreApplication::exit(0); // quit() would ask the windows, and a window going to the tray refuses
        }, Qt::QueuedConnection);
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, [&form](QSessionManager &) { form.SaveSettings(); });

    form.CheckForce();
    // Listening once the watchers run: a program that reached the socket finds changes seen.
    force.listen();
    return app.exec();
}
