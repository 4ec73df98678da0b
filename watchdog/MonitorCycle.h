#pragma once
// The monitoring cycle of KvWatchdog (TfrmKvWatchdog's fields BuInterval, TimeCount, FileCount,
// InstantBackup and TbStatus): starting and stopping the watchers of the enabled folders, the
// one-second tick that counts down to the next periodic backup and serves immediate requests,
// and the texts the window, the tray tip and the tray popup show. It also keeps the folder list's
// own rules (adding from a task, removing, check marks). The window only copies this state into
// its widgets; tests call Tick() themselves with a fixed clock.
//
// Beyond the plain cycle: a watcher that cannot start marks its folder invalid and logs why while
// the others are watched, and when none starts the cycle returns to the stopped state. A folder
// that is missing at the start (an unplugged drive, a share not mounted yet), or whose task file
// is, stays enabled and waits: each tick looks for both, and once they are there the task is
// read and the folder watched and compared. A watched folder that is deleted, moved away or unmounted goes back to waiting the same way (a watch
// never comes back to a folder of that name by itself). Every start compares the watched folders
// with their backups (StartupCompare), so that what changed while the watchdog was not running
// is queued too.
#include "platform/MountTable.h"
#include "watchdog/BackupRun.h"
#include "watchdog/StartupCompare.h"
#include "watchdog/WatchdogSettings.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace kv {

enum TTaskBarStatus : std::uint8_t { tbsOff, tbsWait, tbsRun };

class TMonitorCycle : public QObject
{
    Q_OBJECT
public:
    // Folders are not owned; the run's host saves the settings and shows warnings.
    TMonitorCycle(TMonTaskList &Folders, TBackupRunHost &Host, TWatchLogSink &Sink, TWatchClock Clock,
                  const TWatchVolumes *Volumes = nullptr);
    ~TMonitorCycle() override;

    // The interval controls as the user set them; BuInterval is taken from them at the start.
    TIntervalControls Interval;
    int BuInterval = -1;
    int TimeCount = 0;
    bool InstantBackup = false;
    TTaskBarStatus TbStatus = tbsOff;
    QString ProgVersName;
    // The clock indicator.
    bool ClockVisible = false;
    int ClockPosition = 0;
    quint32 ClockForeColor = 0x000000; // 0xRRGGBB
    // False: no timer, the caller ticks (tests).
    bool UseTimer = true;
    // How an error that stops a start reaches the user: an error box by default; an unattended
    // start logs it instead.
    std::function<void(const QString &Text)> ReportError;
    // Lines about folders that are not watched (why one was dropped, a watch that ended) go to
    // the log and, for a start nobody watches, here too.
    std::function<void(const QString &Text)> ReportNotice;

    [[nodiscard]] bool Monitoring() const { return m_monitoring; }
    [[nodiscard]] int FileCount() const { return m_folders.FileCount; }
    [[nodiscard]] TWatchBackupRun &Run() { return m_run; }
    [[nodiscard]] TMonTaskList &Folders() { return m_folders; }
    // A comparison with a backup runs or its result is on its way.
    [[nodiscard]] bool Comparing() const { return m_compare.Running() || !m_comparing.isEmpty(); }

    // -1 when periodic backups are off, else the interval in seconds.
    [[nodiscard]] int GetIntervalSeconds() const { return IntervalSeconds(Interval); }
    // Checks and reads every enabled folder's task, then watches the enabled folders that exist.
    // False (after the error box) when no folder is enabled, or when no watcher could start.
    bool StartMonitoring();
    // Stops the watchers, backs up what is pending and waits for the copies.
    void StopMonitoring();
    // Stops the watchers once they have handed over every change made so far; what is pending
    // stays for the settings file (the program is about to end without a last backup).
    void StopWatchers();
    // Once a second while monitoring.
    void Tick();
    // An immediate backup, started once the events in hand are handled (false withdraws a
    // request not yet served).
    void RequestBackup(bool On);
    // Something changed that a tick has to look at (new changes, a request, the interval): the
    // one-second timer runs again. It stops by itself after a tick that found nothing left to do
    // (on demand, no request, no copy, no comparison, no folder waiting to appear).
    void Wake();
    [[nodiscard]] bool Ticking() const { return m_timer.isActive(); }
    // A line for the log panel and, with "Write log to file", the day's log file, also between
    // backups.
    void LogLine(const QString &Line);

    // "on demand", "1 h30 m", "10 m", "1 m 30 s", "45 s".
    [[nodiscard]] QString CountdownText() const;
    // "No files", "1 file", "%u files" (grouped).
    [[nodiscard]] QString FilesText() const;
    // Name and version, the countdown, the pending files.
    [[nodiscard]] QString TrayTip() const;
    // The tray popup's text: Caption, then one line per watched folder.
    [[nodiscard]] QString MonitoredDirsText(const QString &Caption) const;
    // Every pending file with its folder's position, or "No files".
    void GetChangedFileList(QStringList &List) const;
    // One line per folder of the list for a program that asked for a backup: the position in two
    // digits, the state ("watching", "copying", "waiting-for-folder", "waiting-for-task",
    // "stopped", "disabled", "invalid"), the pending files, the folder and the task file,
    // separated by tabs (control characters and backslashes of the names written as in C:
    // "\x09", "\\").
    [[nodiscard]] QStringList FolderStates() const;

    // Adds the folder of TaskFile (after the task file dialog); with several source folders
    // Choose picks one (-1: none). The new position, or -1 after the error box.
    int AddFolder(const QString &TaskFile, const std::function<int(const QStringList &)> &Choose);
    void RemoveFolder(int Index);
    // A check mark set or cleared; false (the mark goes back) while monitoring.
    bool SetChecked(int Index, bool Checked);
    // After the task was edited: checks it again (error box and invalid when it fails or no longer
    // names the folder), else the folder's status is the result of reading it.
    void RecheckFolder(int Index);

signals:
    // After a start, a stop and each tick.
    void stateChanged();
    // The clock indicator starts a new turn.
    void clockReset();

private:
    void checkFolders();
    [[nodiscard]] int startWatchers();
    [[nodiscard]] bool startWatch(int Index);
    void backupNow(bool Periodic);
    // A request still standing: the backup now, without a tick.
    void serveRequest();
    void compareWithBackup(const QList<int> &Indexes);
    void onCompared(const TCompareResult &Result);
    // A folder waiting for its task file: the file is there now (told once).
    [[nodiscard]] bool taskThere(TMonTask &Folder);
    void lookForWaiting();
    void mountsChanged();
    void watchError(int Index, const QPointer<TDirectoryWatch> &Watch, int Code, const QString &Text);
    void notice(const QString &Text);
    void stopAll();
    void endWaiting();
    [[nodiscard]] bool tickNeeded() const;
    void reportError(const QString &Text);

    TMonTaskList &m_folders;
    TWatchBackupRun m_run;
    TWatchVolumes m_realVolumes;
    const TWatchVolumes *m_volumes;
    TWatchClock m_clock;
    TStartupCompare m_compare;
    // The comparisons on their way, by folder, with the number of backups started before each:
    // a result that a backup overtook is looked at again before it is queued.
    QHash<int, std::pair<TCompareJob, int>> m_comparing;
    int m_backupsStarted = 0;
    QTimer m_timer;
    std::unique_ptr<sys::MountTableWatch> m_mounts;
    bool m_monitoring = false;
};

} // namespace kv
