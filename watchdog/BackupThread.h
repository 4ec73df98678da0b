#pragma once
// The copies of one monitored folder: its changed files one after the other into the
// destination of the folder's backup task, plain, as gzip files or as one-file zip archives,
// with up to nine previous versions (".bak-1" newest) of each.
//
// A target is never missing or half written: a new target is written under a temporary name
// and renamed into place by the copy engine; an existing one is replaced by one rename of the
// complete ".tmp" copy, after the old file got the name of version 1 as a second name when
// versions are kept.
#include <QDateTime>
#include <QStringList>
#include <QThread>

#include <functional>

namespace kv {

// The time the run names its folders by ("%hour%"); called on the copy threads.
using TWatchClock = std::function<QDateTime()>;

// The target of Source (a file of the monitored folder) below Dest, without the suffix of the
// copy: "%hour%" (any case) in Dest becomes the hour of Now as two digits; below the drive
// folder that DrvId makes of Source's drive (GetDriveDirName) and Source's path below that
// drive, or, with an empty DrvId, directly Source's full path.
[[nodiscard]] QString WatchTargetName(const QString &Dest, const QString &DrvId, const QString &Source,
                                      const QDateTime &Now);
// Previous version K of a target: ".bak-K" in front of the source name's extension, then Suffix
// (".gz", ".zip" or nothing).
[[nodiscard]] QString WatchVersionName(const QString &Target, int K, const QString &Suffix);

// A relative name that stays inside the folders it is joined to: not empty, not absolute, no
// "." or ".." component.
[[nodiscard]] bool IsContainedName(const QString &Name);

class TBackupThread : public QThread
{
    Q_OBJECT
public:
    // Compress 0 plain, 1 gzip, 2 zip. NoComp: comma list of extensions that are not compressed.
    // Connect the signals, then start().
    TBackupThread(int AId, const QString &Task, const QString &DestDir, const QString &SourceDir, const QString &DrvId,
                  const QString &NoComp, const QStringList &AFileList, int ACompress, int ARetain, TWatchClock AClock,
                  QObject *Parent = nullptr);
    // Waits for the copies to end: free only a finished thread when its signals are connected
    // blocking to a thread that is waiting here.
    ~TBackupThread() override;

    [[nodiscard]] const QStringList &FileList() const { return FFileList; }

signals:
    // The log line of one file, error text included.
    void StringMsg(const QString &Msg);
    // One file done: Code 0 when its copy is complete; KeepPending when it failed and should be
    // copied again (the source still exists).
    void FileDone(const QString &Name, int Code, bool KeepPending);

protected:
    void run() override;

private:
    // The copy of one file; Renamed counts the versions moved on, Source receives its full name.
    int copyOne(const QString &Name, int &Renamed, QString &Source);
    int copyFile(const QString &Source, const QString &Dest, bool Compressible) const;
    int putInPlace(const QString &Source, const QString &Temp, const QString &Target, const QString &Base,
                   const QString &Suffix, int &Renamed) const;
    [[nodiscard]] bool compressible(const QString &Source) const;

    QStringList FFileList;
    QStringList FNoCompList;
    int FId;
    int FCompress;
    int FRetain;
    QString FTask;
    QString FDest;
    QString FBase;
    QString FDrv;
    TWatchClock FClock;
};

} // namespace kv
