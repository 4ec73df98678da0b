/*
 * Collects what a start needs before monitoring begins and passes the main program's defaults on
 * to the task reader. ReadWatchdogStart settles the settings folder first, because the ini name,
 * the main program's keys and the fallback log folder derive from it. SetUpWatchdogEnvironment
 * then uses its result and has to run before a task file is read.
 */
#include "watchdog/WatchdogStart.h"

#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/LangUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/system/InitProg.h"
#include "foundation/volumes/VolumePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kv {

namespace {

// The window program names the program beside it, so that the entry at logon starts small.
QString programToStart()
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString beside = QFileInfo(self).absolutePath() + QLatin1Char('/') + QLatin1String(WatchdogProgramName);
    // Falls back to the running program when that is the small one already, or when no executable
    // lies beside it.
    return QFileInfo(self).fileName() != QLatin1String(WatchdogProgramName) && QFileInfo(beside).isExecutable() ? beside
                                                                                                               : self;
}

} // namespace

TWatchdogStart ReadWatchdogStart(const QStringList &Args, const QString &ProgramVersion)
{
    TWatchdogStart s;
    QString appPath, userPath, programFiles;
    GetUserDirs(appPath, userPath, programFiles);
    s.SettingsDir = ForceDirOrDefault(ReadRegIniPath(appPath), appPath);
    // File names are appended by plain concatenation, so the slash must be there.
    if (!s.SettingsDir.endsWith(QLatin1Char('/')))
        s.SettingsDir += QLatin1Char('/');
    s.IniName = s.SettingsDir + WatchdogIniName;
    // Done before anybody loads IniName; the copy from the previous version is tried only when the
    // take-over reports false.
    if (!TakeOverSettingsFile(s.IniName))
        CopyFromPreviousVersion(GetAppDataDir() + QLatin1Char('/'), s.IniName);
    s.JobDir = userPath + QStringLiteral("Kelvex/");
    s.KvPath = FindMainProgram();
    s.ProgramFile = programToStart();
    InitProgVersion(QStringLiteral("KvWatchdog"), ProgramVersion, QString(), 3, s.ProgVersName, s.ProgVersDate);
    s.Options = ParseWatchdogOptions(Args);
    s.Main = ReadMainProgramSettings(s.SettingsDir, GetDefaultDriveId());
    // A log folder that is not given or does not exist is replaced by the settings folder.
    if (s.Main.LogDir.isEmpty() || !QDir(s.Main.LogDir).exists())
        s.Main.LogDir = s.SettingsDir;
    return s;
}

void SetUpWatchdogEnvironment(const TWatchdogStart &Start)
{
    // The language of the main program's configuration; the forms translate themselves.
    InitLanguage(Start.SettingsDir, QStringLiteral("Kelvex.cfg"), {QLatin1String(WatchdogTextDomain)});
    // Tasks that leave out these two values get them from here.
    ChangeProgramEnvironment([&Start](TProgramEnvironment &e) {
        e.ProgramSettings.CopySettings.NoCompress = Start.Main.NoCompress;
        e.ProgramSettings.OtherSettings.DefDriveId = Start.Main.DriveId;
    });
}

} // namespace kv
