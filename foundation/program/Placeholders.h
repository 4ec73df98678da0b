#pragma once
// Placeholders such as "%date%" or "%username%" that users write into destination folders,
// archive and log names, mail subjects and commands: the name tables and their expansion.
// Names carry a percent sign on each side and match case-insensitively.
//
// Everything that changes between runs (the clock, the user and computer names, the folders and
// the environment) comes from a PlaceholderEnvironment, so callers and tests can fix it.
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <array>

namespace kv {

// The folders that path placeholders stand for (Windows shell folders and their Linux homes).
enum class PlaceholderFolder {
    Documents,          // %perspath%: xdg-user-dir DOCUMENTS
    AppData,            // %apppath%, %appdata%: $XDG_CONFIG_HOME
    LocalAppData,       // %localappdata%: $XDG_DATA_HOME
    Profile,            // %profile%, %userprofile%: the home folder
    Desktop,            // %desktop%: xdg-user-dir DESKTOP
    Favorites,          // %favorites%: no Linux counterpart, empty
    ProgramFiles,       // %progfiles%, %programfiles%, %programfiles(x86)%: /opt
    CommonProgramFiles, // %commonprogramfiles%, %commonprogramfiles(x86)%: /usr/share
    AllUsersProfile,    // %allusersprofile%, %programdata%: first of $XDG_CONFIG_DIRS (/etc/xdg)
    Public,             // %public%: xdg-user-dir PUBLICSHARE
    ProgramDir,         // %progpath%: the folder of the running program
};

// What the expansion reads from the world. Implementations must be safe to call from any thread.
class PlaceholderEnvironment {
public:
    virtual ~PlaceholderEnvironment() = default;
    // Local date and time.
    virtual QDateTime currentDateTime() const = 0;
    virtual QString userName() const = 0;
    virtual QString computerName() const = 0;
    // The folder without a trailing delimiter; empty when it cannot be told.
    virtual QString folder(PlaceholderFolder which) const = 0;
    // The value of an environment variable; empty when unset.
    virtual QString environmentVariable(const QString &name) const = 0;
};

// The running system: system clock, login name, host name, XDG folders, process environment.
const PlaceholderEnvironment &systemPlaceholderEnvironment();

// ---- Name tables -------------------------------------------------------------------------------

// Date placeholders: date, yaw, dow, ldow, dnw, day, week, dom, wom, month, lmonth, year, user,
// computer.
extern const std::array<QString, 14> DatePlaceholders;

// Time placeholders: time, hour, minute, the counters d#?, w#?, m#?, y#?, v#? (written with a
// cycle length in place of "?"), username, computername, volume, mode.
extern const std::array<QString, 12> TimePlaceholders;

// Folder placeholders of paths.
extern const std::array<QString, 11> PathPlaceholders;

// Placeholders named after Windows environment variables.
extern const std::array<QString, 10> SystemPlaceholders;

// Placeholders of mail reports, expanded by the runs.
extern const std::array<QString, 8> MailPlaceholders;

// "%device%" followed by the first twelve date placeholders.
extern const std::array<QString, 13> PortablePlaceholders;

// ---- Expansion ---------------------------------------------------------------------------------

// Expands the date and time placeholders, and the counters when Count > 0 (%d#7% is the day of
// the year in a cycle of seven, %v#3% Count in a cycle of three). Day and month names come from
// the user's locale. Date names using the week (%yaw%, %week%, %w#n%) follow ISO 8601: the
// week-year of %yaw% may differ from the calendar year in the first and last days of a year.
// Counter tokens with an unreadable or non-positive cycle length become empty; with Count <= 0
// counter tokens stay as written. "%volume%" and "%mode%" become empty.
QString ExpandDatePlaceholders(const QString &Text, int Count,
                               const PlaceholderEnvironment &env = systemPlaceholderEnvironment());

// The same with the day and month names of FormatSettings.
QString ExpandDatePlaceholders(const QString &Text, const QLocale &FormatSettings, int Count,
                               const PlaceholderEnvironment &env = systemPlaceholderEnvironment());

// Expands the folder, user and computer placeholders of paths; "%user%" and "%computer%" become
// empty, as does a folder that cannot be told.
QString ExpandPathPlaceholders(const QString &Text,
                               const PlaceholderEnvironment &env = systemPlaceholderEnvironment());

// The fixed part of a path in front of its first placeholder: the leading components that hold
// no "%", each followed by "/". A path without "%" is returned unchanged.
QString StripPlaceholderPath(const QString &Path);

// Whether Text holds a placeholder whose value depends on the time or the run: any date
// placeholder, %time%, %hour%, %minute%, %v#?%, %username%, %computername%, %volume%, %mode%,
// or a day, week, month or year counter.
bool HasDatePlaceholders(const QString &Text);

} // namespace kv
