#pragma once
// KvWatchdog where no display is reachable: an unattended start ("force") monitors with the same
// cycle, settings file and copies as the window, without any window or widget library object.
// What the window would show goes elsewhere: errors and destination warnings to the watchdog log
// and one line each on standard error; the log panel's lines to the day's log file when "Write
// log to file" is set, and its error lines to standard error as well. The window's geometry in
// the settings file stays as it was.
#include "watchdog/MonitorCycle.h"

#include <QObject>

#include <functional>
#include <memory>

namespace kv {

// One line "KvWatchdog: Text" on standard error: how an unattended start tells what a window
// would show.
void WatchdogConsoleLine(const QString &Text);
// A line of the backup run that tells of an error: a copy's line followed by "  *** " and the
// error, or a line beginning " *** " (a destination that is not ready).
[[nodiscard]] bool IsRunErrorLine(const QString &Line);
// An error line of the run, on standard error as one line, whatever "Write log to file" says:
// nobody else would learn of it.
void RunErrorToConsole(const QString &Line);

// Writes the settings file for a host without a window: the cycle's interval goes into Config,
// the keeper hears of a save that worked, an error is reported once until a save works again
// (LastError holds it). Returns the error text.
QString SaveSettingsWithoutWindow(const QString &IniName, TWatchdogConfig &Config, TMonitorCycle &Cycle,
                                  TPendingAutoSave *AutoSave, QString &LastError,
                                  const std::function<void(const QString &)> &Report);

class THeadlessWatchdog : public QObject, public TBackupRunHost, public TWatchLogSink
{
public:
    THeadlessWatchdog(const QString &IniName, const QString &JobDir, const QString &LogDir,
                      const QString &ProgVersName);
    ~THeadlessWatchdog() override;

    // Reads the settings and starts monitoring. False, with the reason on standard error, when
    // nothing can be monitored.
    bool Start();
    // Writes the settings file; a failure is logged and written to standard error once until a
    // save works again. Returns the error text.
    QString SaveSettingsQuietly();
    [[nodiscard]] TMonitorCycle &Cycle() { return *m_cycle; }

    // TBackupRunHost, TWatchLogSink
    void SaveSettings() override;
    void ShowDestinationWarning(const QString &Text) override;
    void AddLine(const QString &Line) override;

private:
    void report(const QString &Text);

    QString m_iniName;
    QString m_jobDir;
    TMonTaskList m_folders;
    TWatchdogConfig m_config;
    std::unique_ptr<TMonitorCycle> m_cycle;
    std::unique_ptr<TPendingAutoSave> m_autoSave;
    QString m_lastSaveError;
};

} // namespace kv
