#pragma once
// One backup of all monitored folders with changed files: a copy thread per folder, the
// watchdog log (daily files "KvWatchdog yyyy-mm-dd.log" starting with a UTF-8 byte-order mark,
// and the log panel), destinations that are not available, and the warning about them.
//
// A file stays in its folder's saved pending list until its copy is complete: names handed to
// a copy thread are kept in the folder's Copying list, which the settings save with the pending
// ones (TMonTask::SavedFileList), and leave it one by one as their copies end. A copy that
// failed goes back to the pending names while its file exists; a file that was not there is
// looked for again once the watcher caught up (TMonTaskList::CopyVanished), since a rename of
// its folder may be on its way; only what is skipped (links, pipes, a name that would lead
// outside the folders) is dropped, with its log line.
#include "watchdog/BackupThread.h"
#include "watchdog/ChangeList.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kv {

// Volume paths and drives of the destinations.
class TWatchVolumes
{
public:
    virtual ~TWatchVolumes() = default;
    // ResolveVolumePath without prompting: 0 no volume path, 1 resolved, 2 not found.
    virtual quint8 ResolveVolumePath(QString &Path, QString &VolumeName) const;
    // GetDriveKind: 0 when the drive is not available.
    virtual quint8 GetDriveKind(const QString &Path) const;
    // The drive named in "not ready" lines.
    virtual QString GetDriveRoot(const QString &Path) const;
};

// The log panel.
class TWatchLogSink
{
public:
    virtual ~TWatchLogSink() = default;
    virtual void AddLine(const QString &Line) = 0;
};

// What the run asks of the program around it.
class TBackupRunHost
{
public:
    virtual ~TBackupRunHost() = default;
    // Writes the settings file with each folder's SavedFileList.
    virtual void SaveSettings() = 0;
    // The hint window about a destination that stays unavailable.
    virtual void ShowDestinationWarning(const QString &Text) = 0;
    // The folder list shows run states and counts anew.
    virtual void FolderStateChanged() {}
};

// ExtractVolumeName of Path into VolumeName; true when it is not empty.
bool HasVolumeName(const QString &Path, QString &VolumeName);

class TWatchBackupRun : public QObject
{
public:
    // The monitored folders are not owned; their FileCount counts what the run takes and gives
    // back. The volumes default to the real ones when null.
    TWatchBackupRun(TMonTaskList &Folders, TBackupRunHost &Host, TWatchLogSink &Sink, TWatchClock Clock,
               const TWatchVolumes *Volumes = nullptr);
    ~TWatchBackupRun() override;

    QString LogDir;            // folder of the daily log files
    bool WriteLogToFile = true;

    // One backup of every enabled folder with pending files. With Wait, returns when all copies
    // have ended (window messages are processed meanwhile) and the log file is closed; without,
    // the threads run on and CollectThreads ends the run.
    void RunBackup(bool Wait);
    // Frees the finished copy threads; when none runs any more, closes the log file, saves the
    // settings (the pending lists without the copied files) and gives true.
    bool CollectThreads();
    [[nodiscard]] bool IsRunning() const;
    // The program ends: the copies stop between files and give up the ones under way, and the
    // files not copied go back to the pending lists. Waits up to BoundMs for the copies to end
    // (handling their reports); false when one still runs then (stuck in a call that does not
    // return), which the program must not wait for.
    bool CancelCopies(int BoundMs);
    // Line to the log file while it is open, then to the log panel.
    void AddLog(const QString &Line);
    // Lines to the log file in one write, then each to the log panel.
    void AddLogLines(const QStringList &Lines);
    // The warning when a destination was missing in more than Limit backups in a row.
    void ReportDestinationErrors(int Limit);
    [[nodiscard]] bool LogFileOpen() const { return m_log.isOpen(); }
    [[nodiscard]] QString LogFileName() const;

private:
    void openLog();
    void closeLog();
    void startCopy(int Index, TMonTask &Folder, const QString &Dest);
    void fileDone(TMonTask &Folder, const QString &Name, int Outcome);
    // Name, skipped by its copy, is still what the copy skips (a link, a pipe, a device).
    [[nodiscard]] static bool stillSkipped(const TMonTask &Folder, const QString &Name);
    [[nodiscard]] QString now() const;

    TMonTaskList &m_folders;
    TBackupRunHost &m_host;
    TWatchLogSink &m_sink;
    TWatchClock m_clock;
    TWatchVolumes m_realVolumes;
    const TWatchVolumes *m_volumes;
    QFile m_log;
};

} // namespace kv
