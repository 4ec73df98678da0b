#pragma once
// The copies of one monitored folder: its changed files one after the other into the
// destination of the folder's backup task, plain, as gzip files or as one-file zip archives,
// with up to nine previous versions (".bak-1" newest) of each.
//
// A file is read only through a name resolved below the monitored folder's own descriptor
// (platform/OpenBeneath): a symbolic link is followed as the task's backup run follows it
// (FollowLinks, the task's "AllowJunctions"; without it never out of the folder), and a link,
// pipe, socket or device is skipped with one log line.
//
// The names follow the folders: a rename of a folder that arrives while the copies run moves
// the names still to be copied (FolderRenamed), and a file found gone is reported as such, so
// that its name can be looked for again rather than logged as an error and forgotten.
//
// A target is never missing or half written: a new target is written under a temporary name
// and renamed into place by the copy engine; an existing one is replaced by one rename of the
// complete ".tmp" copy, after the old file got the name of version 1 as a second name when
// versions are kept.
#include "foundation/files/FileIo.h"

#include <QDateTime>
#include <QStringList>
#include <QThread>

#include <functional>
#include <mutex>

namespace kv {

class JobWorker;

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

// How the copy of one file ended.
enum TFileOutcome : int {
    foCopied = 0,
    foRetry = 1,    // failed while the file is there: to be copied again
    foDropped = 2,  // skipped or refused (a link, a pipe, a name leading out): not again
    foVanished = 3, // no file of that name (any more): deleted, or renamed meanwhile
};

class TBackupThread : public QThread
{
    Q_OBJECT
public:
    // Compress 0 plain, 1 gzip, 2 zip. NoComp: comma list of extensions that are not compressed.
    // FollowLinks: links are followed as the task's backup run follows them. Connect the signals,
    // then start().
    TBackupThread(int AId, const QString &Task, const QString &DestDir, const QString &SourceDir, const QString &DrvId,
                  const QString &NoComp, const QStringList &AFileList, int ACompress, int ARetain, TWatchClock AClock,
                  bool AFollowLinks = false, QObject *Parent = nullptr);
    // Waits for the copies to end: free only a finished thread when its signals are connected
    // blocking to a thread that is waiting here.
    ~TBackupThread() override;

    // The names to copy, in order, as they are now (renames applied).
    [[nodiscard]] QStringList FileList() const;
    // The name the file at Index has now.
    [[nodiscard]] QString CurrentName(int Index) const;
    // The folder From (relative) is now To: its names not yet copied, and the one being copied,
    // follow it. Any thread.
    void FolderRenamed(const QString &From, const QString &To);

signals:
    // One file done: Index its position in FileList (CurrentName tells its name now), Code 0
    // when its copy is complete, Outcome a TFileOutcome, Msg its log line with the error text
    // (empty for a vanished file). Meant to be queued: a blocking hand-over per file costs two
    // switches of threads, on a busy machine most of a small file's time.
    void FileDone(int Index, int Code, int Outcome, const QString &Msg);
    // After the last file; connected blocking, the thread ends only after the owner has handled
    // every FileDone.
    void AllDone();

protected:
    void run() override;

private:
    // The copy of one file; Renamed counts the versions moved on, Source receives its full name,
    // Note a line for a skipped file.
    int copyOne(JobWorker &Host, const QString &Name, int &Renamed, QString &Source, TFileOutcome &Outcome,
                QString &Note);
    // Whether Name may be read: false with Outcome and Note for a file that is not copied.
    bool readable(const QString &Name, const QString &Source, TFileOutcome &Outcome, QString &Note) const;
    int copyFile(JobWorker &Host, const QString &Source, const QString &Dest, bool Compressible) const;
    int putInPlace(const QString &Source, const QString &Temp, const QString &Target, const QString &Base,
                   const QString &Suffix, int &Renamed) const;
    [[nodiscard]] bool compressible(const QString &Source) const;

    mutable std::mutex m_namesLock;
    QStringList FFileList; // under m_namesLock
    QStringList FNoCompList;
    int FId;
    int FCompress;
    int FRetain;
    QString FTask;
    QString FDest;
    QString FBase;
    QString FDrv;
    TWatchClock FClock;
    bool FFollowLinks;
    // The copy engine's file operations: reading opens a name below FBase only through it.
    class BeneathIo : public FileIo
    {
    public:
        BeneathIo(const QString &Root, bool FollowLinks) : m_root(Root), m_followLinks(FollowLinks) {}
        int open(const QString &path, int flags, int mode, int &fd) override;

    private:
        QString m_root;
        bool m_followLinks;
    };
    mutable BeneathIo m_io; // stateless: shared by the copies one after another
};

} // namespace kv
