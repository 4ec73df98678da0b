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
//
// A pending name is stored as it is unless a line of the file could not hold it whole (a line
// break or another control character, a blank or a double quote at either end): such a name is
// stored as "/%" followed by its UTF-8 bytes in percent encoding ("/" left as it is). No pending
// name begins with "/" (they are relative), so both forms read back unambiguously.
#include "watchdog/ChangeList.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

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
// How a folder found invalid (its task could not be read or followed) is saved. A user at the
// window sees it marked and saves it switched off; a start nobody watches keeps it switched on,
// since nobody chose to switch it off and the next start looks at its task again.
enum class TInvalidSaved : std::uint8_t { AsDisabled, AsEnabled };

// Writes Config and the first MaxMonitoredFolders folders (each with its SavedFileList); other
// sections of the file stay. Empty on success, else the error's text; nothing it meets throws.
QString SaveWatchdogSettings(const QString &IniName, const TWatchdogConfig &Config, const TMonTaskList &Folders,
                             TInvalidSaved Invalid = TInvalidSaved::AsDisabled);

// A pending name as the settings file keeps it, and back (an empty result: not a usable value).
[[nodiscard]] QString StoredPendingName(const QString &Name);
[[nodiscard]] QString PendingNameFromStored(const QString &Value);

// Keeps the pending lists on disk while they change: a look every PollMs at whether any list,
// folder or status changed since the last save, and then a save (through a temporary file and a
// rename, so a crash or a kill leaves the old file or the new one, never a part). After a slow
// save (a very long list) the next one waits four times as long as it took, so saving never
// takes more than a fifth of the time.
class TPendingAutoSave : public QObject
{
public:
    // Save writes the settings file and returns its error text (empty on success).
    TPendingAutoSave(const TMonTaskList &Folders, std::function<QString()> Save, int PollMs = 250,
                     QObject *Parent = nullptr);

    // What the lists look like now; a different value means something to save.
    [[nodiscard]] static quint64 Fingerprint(const TMonTaskList &Folders);
    // The state just saved by someone else: no save for it.
    void MarkSaved();
    // Saves now when anything changed since the last save. Returns the save's error text.
    QString SaveIfChanged();
    // The lists may change soon: the look every PollMs resumes. It rests by itself once nothing
    // changed for IdleMs, so a program with nothing to do is not woken for it.
    void Poke();
    [[nodiscard]] bool Polling() const { return m_timer.isActive(); }
    static constexpr int IdleMs = 2000;
    [[nodiscard]] int Saves() const { return m_saves; }

private:
    const TMonTaskList &m_folders;
    std::function<QString()> m_save;
    QTimer m_timer;
    QElapsedTimer m_sinceSave;
    QElapsedTimer m_sinceChange; // since the lists last looked different
    qint64 m_pauseMs = 0;
    quint64 m_saved = 0;
    int m_saves = 0;
};

// What the watchdog takes from the main program's files in its settings folder.
struct TMainProgramSettings {
    QString DriveId;
    QString NoCompress;  // sorted comma list, the built-in types included
    QString LogDir;      // empty: none given
    bool ShowNotifications = true;
    int DarkMode = 0;
    bool DarkStyle = false;   // Kelvex.cfg "DarkStyle": the dark style chosen in Kelvex's preferences
};
// The built-in types that are not compressed.
[[nodiscard]] QString BuiltInNoCompress();
// Reads "Kelvex.ini" and "Kelvex.cfg" of SettingsDir; a missing or unreadable file gives the
// defaults (DefaultDriveId, the built-in types, notifications on, DarkMode 0).
[[nodiscard]] TMainProgramSettings ReadMainProgramSettings(const QString &SettingsDir, const QString &DefaultDriveId);

// The command line: each argument starting with "/", "-" or "--" is compared, abbreviated or not
// and in any case, with "hide", "dark" and "force" in that order.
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
