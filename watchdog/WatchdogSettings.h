#pragma once
// What KvWatchdog keeps between starts and takes from the main program: its own settings file
// "KvWatchdog.ini" (window, interval, options and the monitored folders with their pending
// files), the keys it reads from the main program's "Kelvex.ini" and "Kelvex.cfg" (never written
// here), its command line, and how a stored interval appears in the interval controls.
//
// At most MaxMonitoredFolders folders are kept. A folder whose task file is missing stays in the
// list as invalid and keeps its pending files, so a task on a drive that is not mounted yet does
// not lose what changed. A settings file that cannot be read is kept aside as
// "KvWatchdog.ini.unreadable" before the defaults take its place.
#include "watchdog/ChangeList.h"

#include <QString>

namespace kv {

inline constexpr int MaxMonitoredFolders = 25;
inline const QString WatchdogIniName = QStringLiteral("KvWatchdog.ini");
// The text domain of the watchdog's own texts (its catalogue "kvwatchdog.mo").
inline constexpr char WatchdogTextDomain[] = "kvwatchdog";
inline const QString UnreadableSuffix = QStringLiteral(".unreadable");

// The section "Config" of the settings file. A position or size of -1 was not stored.
struct TWatchdogConfig {
    int Top = -1;
    int Left = -1;
    int Height = -1;  // client height
    int Width = -1;   // client width
    QString JobDir;
    int Interval = 1800;  // seconds; below 1: periodic backups off
    bool SysTray = false;
    bool WriteLog = false;
};

// How the settings file was found.
enum class TSettingsLoad : std::uint8_t { Read, Missing, KeptAside };

// Reads IniName into Config (JobDir defaults to DefaultJobDir) and appends its folders to Folders
// with their pending files (FileCount counts them). Names that are absolute or lead out of the
// folder are dropped and logged. An unreadable file is renamed to IniName + ".unreadable" and
// the defaults are used.
TSettingsLoad LoadWatchdogSettings(const QString &IniName, const QString &DefaultJobDir, TWatchdogConfig &Config,
                                   TMonTaskList &Folders, const TAddLog &Log);
// Writes Config and the first MaxMonitoredFolders folders (each with its SavedFileList); other
// sections of the file stay. Empty on success, else the error's text.
QString SaveWatchdogSettings(const QString &IniName, const TWatchdogConfig &Config, const TMonTaskList &Folders);

// What the watchdog takes from the main program's files in its settings folder.
struct TMainProgramSettings {
    QString DriveId;
    QString NoCompress;  // sorted comma list, the built-in types included
    QString LogDir;      // empty: none given
    bool ShowNotifications = true;
    int DarkMode = 0;
};
// The built-in types that are not compressed.
[[nodiscard]] QString BuiltInNoCompress();
// Reads "Kelvex.ini" and "Kelvex.cfg" of SettingsDir; a missing or unreadable file gives the
// defaults (DefaultDriveId, the built-in types, notifications on, DarkMode 0).
[[nodiscard]] TMainProgramSettings ReadMainProgramSettings(const QString &SettingsDir, const QString &DefaultDriveId);

// The command line: each argument starting with "/" or "-" is compared, abbreviated or not and
// in any case, with "hide", "dark" and "force" in that order.
struct TWatchdogOptions {
    bool Hide = false;
    bool Dark = false;
    bool Force = false;
};
[[nodiscard]] TWatchdogOptions ParseWatchdogOptions(const QStringList &Arguments);

// The interval controls: the check box, the unit (0 seconds, 1 minutes, 2 hours), its value
// and the range and step of the unit.
struct TIntervalControls {
    bool Periodic = true;
    int Unit = 1;
    int Value = 10;
    int Min = 1;
    int Max = 360;
    int Step = 1;
};
// The controls after choosing Unit: its range, step and default value.
[[nodiscard]] TIntervalControls IntervalUnitDefaults(int Unit);
// How a stored interval is shown: below 1 periodic off with 10 minutes; above 7199 cut to whole
// hours, above 299 to whole minutes; then hours when divisible by 3600, seconds when not
// divisible by 60, else minutes.
[[nodiscard]] TIntervalControls IntervalControlsFor(int Seconds);
// -1 when not Periodic, else Value in seconds of its unit.
[[nodiscard]] int IntervalSeconds(const TIntervalControls &Controls);
// "seconds", "minute(s)", "hour(s)".
[[nodiscard]] QString IntervalUnitText(int Unit);

} // namespace kv
