#pragma once
// One backup of all monitored folders with changed files: a copy thread per folder, the
// watchdog log (daily files "KvWatchdog yyyy-mm-dd.log" starting with a UTF-8 byte-order mark,
// and the log panel), destinations that are not available, and the warning about them.
//
// A file stays in its folder's saved pending list until its copy is complete: names handed to
// a copy thread are kept in Copying, which the settings save with the pending ones, and leave
// it one by one as their copies end. A copy that failed goes back to the pending names while
// its file exists; only a vanished file (or a name that would lead outside the folders) is
// dropped.
#include "watchdog/BackupThread.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace kv {

// What the copy run needs of a monitored folder.
struct TWatchFolder {
    bool Enabled = true;
    QString TaskFile;          // the backup task; messages name it without folder
    QString Dir;               // the monitored folder
    QString DestDir;           // the task's destination (may be a volume path ":label:/...")
    QString DrvId;             // drive-folder pattern; empty: full-structure layout
    QString NoCompCommaText;   // extensions not compressed
    int Compress = 0;          // 0 plain, 1 gzip, 2 zip
    int RetainBak = 0;         // previous versions kept
    QStringList FileList;      // pending names relative to Dir, sorted, compared exactly
    QStringList Copying;       // names handed to the running copy thread
    int ErrCount = 0;          // backups in a row that found the destination missing
    std::unique_ptr<TBackupThread> BuThread;

    // The pending list as the settings keep it: pending and still being copied.
    [[nodiscard]] QStringList SavedFileList() const;
};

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

class TBackupRun : public QObject
{
public:
    // Folders are not owned; the volumes default to the real ones when null.
    TBackupRun(QList<TWatchFolder *> Folders, TBackupRunHost &Host, TWatchLogSink &Sink, TWatchClock Clock,
               const TWatchVolumes *Volumes = nullptr);
    ~TBackupRun() override;

    QString LogDir;            // folder of the daily log files
    bool WriteLogToFile = true;
    int FileCount = 0;         // pending files over all folders

    // One backup of every enabled folder with pending files. With Wait, returns when all copies
    // have ended (window messages are processed meanwhile) and the log file is closed; without,
    // the threads run on and CollectThreads ends the run.
    void RunBackup(bool Wait);
    // Frees the finished copy threads; when none runs any more, closes the log file, saves the
    // settings (the pending lists without the copied files) and gives true.
    bool CollectThreads();
    [[nodiscard]] bool IsRunning() const;
    // Line to the log file while it is open, then to the log panel.
    void AddLog(const QString &Line);
    // The warning when a destination was missing in more than Limit backups in a row.
    void ReportDestinationErrors(int Limit);
    [[nodiscard]] bool LogFileOpen() const { return m_log.isOpen(); }
    [[nodiscard]] QString LogFileName() const;

private:
    void openLog();
    void closeLog();
    void startCopy(int Index, TWatchFolder &Folder, const QString &Dest);
    void fileDone(TWatchFolder &Folder, const QString &Name, bool KeepPending);
    [[nodiscard]] QString now() const;

    QList<TWatchFolder *> m_folders;
    TBackupRunHost &m_host;
    TWatchLogSink &m_sink;
    TWatchClock m_clock;
    TWatchVolumes m_realVolumes;
    const TWatchVolumes *m_volumes;
    QFile m_log;
};

} // namespace kv
