#pragma once
// The copies of one monitored folder: its changed files, in the order of the list, into the
// destination of the folder's backup task, plain, as gzip files or as one-file zip archives,
// with up to nine previous versions (".bak-1" newest) of each. Copies to new targets run beside
// each other on a pool of workers (one per processor, one for a network or removable
// destination); a copy that replaces a target waits for the ones before it. The results are
// reported in the order of the list.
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
//
// Cancel (the program ends) stops the copies between files and gives up those under way, whose
// temporary files the engine removes: each file not copied is reported to be copied again, so
// that it stays pending for the next start.
#include "copyengine/ExtFileTools.h"
#include "foundation/files/FileIo.h"
#include "foundation/run/RunControl.h"
#include "platform/OpenBeneath.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QList>
#include <QStringList>
#include <QThread>

#include <deque>
#include <functional>
#include <memory>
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

// One file done: Index its position in TBackupThread::FileList (CurrentName tells its name now),
// Code 0 when its copy is complete, Outcome a TFileOutcome, Msg its log line with the error text
// (empty for a vanished file).
struct TFileDone {
    int Index = 0;
    int Code = 0;
    int Outcome = foCopied;
    QString Msg;
};

// How often the copies report what they have done: a report per file costs a hand-over between
// threads, on a burst of small files more than the copies themselves.
inline constexpr int FileDoneReportMs = 100;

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
    // The names the files of Done have now, in one look.
    [[nodiscard]] QStringList CurrentNames(const QList<TFileDone> &Done) const;
    // The folder From (relative) is now To: its names not yet copied, and the one being copied,
    // follow it. Any thread.
    void FolderRenamed(const QString &From, const QString &To);
    // Stops the copies: no further file is begun, those under way end at their next buffer (one
    // that does not within the engine's grace is given up). Any thread.
    void Cancel();

signals:
    // The files done since the last report, in order: at most every FileDoneReportMs while
    // the copies go on, and the rest after the last one. Queued.
    void FilesDone(const QList<kv::TFileDone> &Done);
    // After the last report; connected blocking, the thread ends only after the owner has
    // handled every file.
    void AllDone();

protected:
    void run() override;

private:
    struct TCopyJob;
    // Opens Job's file and its target's folder and makes its copy (Job.Copy, not started); a
    // file that is not copied gets its outcome here and no copy.
    void prepareOne(TCopyJob &Job);
    // Waits for Job's copy and puts it in place; Renamed counts the versions moved on.
    void finishOne(TCopyJob &Job) const;
    [[nodiscard]] TFileDone doneOf(const TCopyJob &Job) const;
    // The oldest file of Running done and reported.
    void collect(std::deque<std::unique_ptr<TCopyJob>> &Running);
    // Collects Running down to Keep files; a full line of a small pool waits for its batch's
    // newest copy first (CopyLineDepth).
    void collectDownTo(std::deque<std::unique_ptr<TCopyJob>> &Running, size_t Keep, int Workers);
    // A source that was no regular file when the copy looked at it: its outcome (and log line).
    bool notAFile(TCopyJob &Job) const;
    // Whether Target is there: the first file of a run into a folder reads the folder once (or
    // creates it), the next ones of that folder are looked up in what it read (Listed true).
    // False when the folder cannot be created.
    bool prepareTarget(const QString &Target, bool &Exists, bool &Listed);
    int putInPlace(const QString &Source, const QString &Temp, const QString &Target, const QString &Base,
                   const QString &Suffix, int &Renamed) const;
    [[nodiscard]] bool compressible(const QString &Source) const;
    // The time the target names are made for; null when the destination names no hour.
    [[nodiscard]] QDateTime clock() const;

    // Shared with every copy: Cancel reaches them all.
    std::shared_ptr<TRunControl> m_control = std::make_shared<TRunControl>();
    mutable TCancelGrace m_grace;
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
    bool FHourInDest;
    // The copy engine's file operations: reading opens a name below FBase only through it.
    class BeneathIo : public FileIo
    {
    public:
        BeneathIo(const QString &Root, bool FollowLinks) : m_root(Root), m_followLinks(FollowLinks) {}
        int open(const QString &path, int flags, int mode, int &fd) override;
        // The folder kept open for the run (null: each name opens it anew).
        void setRoot(const sys::BeneathRoot *Root) { m_open = Root; }
        // The source of the copy: its first open opens only a regular file (openRegular) and
        // keeps what it found there.
        void expectSource(const QString &Path) { m_sourcePath = Path; }
        [[nodiscard]] bool sourceLooked() const { return m_looked; }
        [[nodiscard]] sys::BeneathEntry sourceKind() const { return m_kind; }
        [[nodiscard]] const QString &linkTarget() const { return m_linkTarget; }

    private:
        QString m_root;
        bool m_followLinks;
        const sys::BeneathRoot *m_open = nullptr;
        QString m_sourcePath;
        bool m_looked = false;
        sys::BeneathEntry m_kind = sys::BeneathEntry::Error;
        QString m_linkTarget;
    };
    std::unique_ptr<sys::BeneathRoot> m_root; // FBase, open while the copies run
    // The target folder of the last file and the names that were in it.
    QString m_targetDir;
    QSet<QString> m_targetNames;
    // How many of the run's names go to each target folder: only a folder that takes several
    // is read as a whole.
    QHash<QString, int> m_namesPerDir;
    // The files done and not yet reported, and since when they gather.
    QList<TFileDone> m_done;
    QElapsedTimer m_sinceReport;
};

} // namespace kv

Q_DECLARE_METATYPE(kv::TFileDone)
