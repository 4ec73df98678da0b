#pragma once
// The local restore run: checks the task, scans the backup into a restore list (RestoreScan.h)
// and copies the selected entries back, unpacking and decrypting on the way. It works without a
// window: what it shows and asks goes through TRunUi, pause and cancel come through TRunControl.
//
// Every file is written to a temporary name in its target folder and renamed over the target
// only when complete and checked (the copy workers do this); a failed or cancelled copy leaves
// the existing file as it was. Names that would leave the target are refused, no file is written
// through a link inside the target, and links are created after all files.
//
// Several files are restored at once on the run's pool (the program setting "CopyWorkers"; one
// worker for a backup or destination on a network or removable drive unless set), the entries of
// a zip archive too (each job reads the archive through its own file handles); their results
// are taken in list order, so the log and the counters are those of a run with one worker. From
// an FTP server (up to four connections unless set), each file on the pool is downloaded over a
// connection of its own; listings and decisions stay on the run's connection, which also
// downloads while the others still log in.
#include "backup/context/RunLog.h"
#include "copyengine/ExtFileTools.h"
#include "copyengine/JobPool.h"
#include "foundation/files/PinnedFileIo.h"
#include "foundation/run/RunInterfaces.h"
#include "platform/FolderLock.h"
#include "restore/common/KvFileList.h"
#include "restore/restorerun/RestoreTask.h"
#include "transfer/ftp/FtpPaths.h"

#include <QDateTime>
#include <QSet>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class TExtFtp;
class TFtpFileInfo;
class TFtpLanes;
class TMailReport;
class TTextFilter;

class TRestoreRun {
public:
    TRestoreRun(const TRestoreTask &ATask, TRunUi &AUi, TRunControl &AControl, TInteraction AIaMode);
    ~TRestoreRun();
    TRestoreRun(const TRestoreRun &) = delete;
    TRestoreRun &operator=(const TRestoreRun &) = delete;

    // The task file's name for log lines (may be empty).
    QString TaskName;
    // Receives each log line (may be empty).
    std::function<void(const QString &)> Log;
    // The run log and the mail report the run writes to once it has started (both may be null).
    void SetReport(RunLog *ALog, TMailReport *AMail)
    {
        m_runLog = ALog;
        m_mail = AMail;
    }

    // Runs the restore; returns the exit code: 0 done (also when nothing matched), 2 the target
    // folder cannot be created, 3 the backup or nothing to restore to was found, 4 files failed,
    // 5 cancelled, 6 the task cannot be run as given (an unsafe target for synchronising or
    // clearing).
    [[nodiscard]] TExitCode Execute();

    [[nodiscard]] const QString &StatusText() const { return m_status; }
    [[nodiscard]] int Done() const { return m_done; }
    [[nodiscard]] int Errors() const { return m_errors; }
    // The files and links restored: Done without those that failed.
    [[nodiscard]] int Restored() const { return m_done - m_doneFailed; }
    // The bytes of the files restored.
    [[nodiscard]] qint64 RestoredBytes() const { return m_bytes; }
    [[nodiscard]] int Deleted() const { return m_deleted; }
    // Whether the run got past its checks and wrote its start line (from StartTime on).
    [[nodiscard]] bool Started() const { return m_started; }
    [[nodiscard]] const QDateTime &StartTime() const { return m_startTime; }

private:
    // Where the files of one drive folder (or of the whole backup) go.
    struct TTarget {
        QString Backup; // the backup folder (separate files) or the archives' root
        QString Dest;
    };

    // AText with the downloaded archives of an FTP backup named by their files on the server.
    [[nodiscard]] QString serverNamed(const QString &AText) const;
    void log(const QString &AText, TLogLevel ALevel = TLogLevel::Short, bool AMail = false);
    void error(const QString &AText);
    void begin(const QString &AFrom, const QString &ATo, const QString &ASelection);
    // The options the target's file system cannot keep, each a warning line (and a box when the
    // run may ask); the run goes on with them unchanged.
    void checkTargetFileSystem(const QString &ADest);
    [[nodiscard]] bool originTargets(const QString &ASrcRoot, std::vector<TTarget> &ATargets) const;
    bool stopped() const;
    [[nodiscard]] TExitCode fail(TExitCode ACode, const QString &AStatus);
    bool confirmed(TFileTransferList &AList, const QString &ASource, const QString &ADest, const QString &AAgeText,
                   int AAdded);
    // The password is tried on the first selected encrypted file of the lists before anything is
    // written (asked for first when the task has none and the run may ask): the text of the one
    // line that ends the run when it is missing or wrong, else empty.
    [[nodiscard]] QString passwordRefusal(const std::vector<TFileTransferList> &ALists);
    // The run has a password, or asks for one for the encrypted file AShown when it may.
    bool passwordKnown(const QString &AShown);
    // The first encrypted copy met on the server (AServerName in AFtp's folder, a ".gze" one when
    // AGz) tries the password before it is restored: false when the run ends here with one line
    // (missing or wrong). A file whose header shows no encrypted copy of the suite's asks for
    // nothing and leaves the check to the next one.
    bool ftpPasswordFits(TExtFtp &AFtp, const QString &AServerName, bool AGz, const QString &AShown);
    struct TPendingFile;
    struct TFileRoots;
    void restoreFiles(TFileTransferList &AList, const QString &ADestRoot);
    [[nodiscard]] int workerCount(const QString &ADestRoot) const;
    // Whether a file is restored by the pool's plain copy (a plain file of a local backup).
    [[nodiscard]] bool plainCopy(const TFileTransferInfo &AEntry, const TFileRoots &ARoots) const;
    // Adds a plain file to ABatch (made when empty); false with AFailed set when its folders
    // cannot be opened.
    bool addPlainFile(int AIndex, const TFileTransferInfo &AEntry, TFileRoots &ARoots, TPendingFile &ABatch,
                      TPendingFile &AFailed);
    // Starts the restore of one other file of the list (on the pool, or here), or knows its
    // result at once.
    TPendingFile startFile(int AIndex, const TFileTransferInfo &AEntry, class TZipRead *AZip, TFileRoots &ARoots);
    // Starts a batch of plain files that has not been started yet.
    void startBatch(TPendingFile &ABatch);
    // Takes the results of the started files in list order until AKeep remain.
    void collectFiles(const TFileTransferList &AList, std::deque<TPendingFile> &APending, size_t AKeep);
    void reportFile(const TFileTransferInfo &AEntry, int ACode, const QString &AErrMsg);
    // Feeds pause and cancel of the run to the jobs' control until the returned listener is removed.
    [[nodiscard]] int linkEngine();
    // A folder's permissions not set: logged in long logs, not counted.
    void folderError(const QString &AText, int ACode);
    bool createLink(const QString &ALinkFile, const QString &ALinkPath, const QString &ADestRoot);
    bool insideWithoutLinks(const QString &ARoot, const QString &APath) const;
    // Whether the backup folder ABackup (of separate files, as the task says) is known to hold
    // the zip archives of a zip backup instead, which would come back as archives, not their
    // files (ClassifyTopArchives). Archives without such a sign are restored as the files they
    // are, with a warning in the log.
    [[nodiscard]] bool archivesNotFiles(const QString &ABackup);
    // The same for the current folder of AFtp.
    [[nodiscard]] bool ftpArchivesNotFiles(TExtFtp &AFtp);
    [[nodiscard]] TExitCode restoreFtp(const QString &ADest);
    // Connects to the task's FTP server; a failure is the run's end (ACode).
    [[nodiscard]] bool connectFtp(std::unique_ptr<TExtFtp> &AFtp, TExitCode &ACode);
    // The archives of an FTP backup downloaded to a temporary folder that the task's source
    // then names: the archive reader needs a file it can seek in.
    [[nodiscard]] TExitCode fetchFtpArchives();
    bool fetchFtpFolder(TExtFtp &AFtp, const QString &ALocalDir, bool ATree, int ADepth);
    void restoreFtpFolder(TExtFtp &AFtp, struct TScanContext &ACtx, const QString &ADestRoot, const QString &ASubDir);
    struct TFtpPending;
    // A folder of the server backup: the target's root, the folder below the backup, its local
    // target folder, and its full name on the server (empty when the server did not tell it).
    struct TFtpFolder {
        const QString &DestRoot;
        const QString &SubDir;
        const QString &Dest;
        const QString &ServerDir;
    };
    // Restores the file AName (AInfo) of AFtp's current folder when the filter, the age and the
    // overwrite rule take it; false when the run ends at its password check.
    bool restoreFtpFile(TExtFtp &AFtp, struct TScanContext &ACtx, const TFtpFolder &AFolder, const TFtpFileInfo &AInfo,
                        const QString &AName);
    // Starts the download of one server file of AFtp's current folder (AServerDir): on the pool
    // over a connection of its own when one can be had, else on AFtp.
    void startFtpFile(TExtFtp &AFtp, const QString &AServerDir, std::unique_ptr<TFtpPending> AFile, bool ACompressed, bool AZip,
                      bool ACrypt, qint64 ASize);
    // Takes the results of the started downloads in list order until AKeep remain.
    void collectFtp(size_t AKeep);
    // Deletes the files of the target ADestRoot that the backup ABackupRoot lacks, of those
    // AFilter takes; nothing inside the backup, however the target leads there. A run that may
    // ask lists them all first, and deletes only those the user confirmed; each deletion is logged.
    void synchronise(const QString &ABackupRoot, const QString &ADestRoot, const TTextFilter &AFilter);
    struct TSyncScope;
    // Lists below ASubDir the files of the target that the backup lacks.
    void synchroniseFolder(TSyncScope &AScope, const QString &ASubDir);
    // A run that may ask shows the files the synchronisation would delete (cleanup mode); true
    // when the user confirmed (the selection in AList), or when the run does not ask.
    bool syncConfirmed(TFileTransferList &AList, const QString &ADest, int ACount);
    [[nodiscard]] static QString syncDeclinedText();
    // A restore that empties its target first: the files go into a new folder beside the target,
    // which takes the target's place only when everything was restored (the old folder is kept
    // until then and removed after). A code when the run ends before the restore.
    [[nodiscard]] std::optional<TExitCode> restoreReplacing(TFileTransferList &AList, const QString &ADest);
    // Completes what replacements a kill ended left beside ADest (or beside a folder inside it or
    // holding it), before the run writes there: the target is then the old or the complete new
    // folder. A code when the run ends: another run's replacement is on its way, or what was left
    // cannot be completed.
    [[nodiscard]] std::optional<TExitCode> finishInterruptedSwaps(const QString &ADest);
    // AText with the new folder of restoreReplacing named as the target it replaces.
    [[nodiscard]] QString shown(const QString &AText) const;
    // Locks the target folder ADest as backups lock their destinations; false when another run
    // holds it. A held lock lets the run remove the temporary files killed runs left there.
    [[nodiscard]] bool lockTarget(const QString &ADest);
    // The temporary files of ended runs in the folder ADir (only while the targets are locked).
    void removeStaleTemps(const QString &ADir);

    TRestoreTask m_task;  // a copy: an FTP archive backup is read from the downloaded copy it names
    RunLog *m_runLog = nullptr;
    TMailReport *m_mail = nullptr;
    bool m_started = false;
    QDateTime m_startTime;
    TRunUi &m_ui;
    TRunControl &m_control;
    TInteraction m_iaMode;
    QByteArray m_password;
    bool m_passwordChecked = false; // the password opened the first encrypted server copy
    QString m_refusal;              // the line that ended the run before its end
    JobWorker m_jobWorker; // the thread of files restored one at a time
    std::unique_ptr<JobPool> m_pool;
    int m_workers = 1;
    // The pause gate and cancel token of every job, fed from m_control.
    std::shared_ptr<TRunControl> m_engine = std::make_shared<TRunControl>();
    // After a cancel, a job blocked in a read that never returns is given up.
    TCancelGrace m_cancelGrace;
    std::unique_ptr<TEncryption> m_crypt; // made once the password is known; each job clones it
    bool m_localBackup = false;    // the backup lies on a local file system
    // The connections of the downloads on the pool, and the downloads on their way, oldest first.
    std::unique_ptr<TFtpLanes> m_lanes;
    std::unique_ptr<QTemporaryDir> m_ftpArchives;  // the downloaded archives of an FTP backup
    QString m_ftpArchiveUrl;                       // the server folder they came from
    std::deque<std::unique_ptr<TFtpPending>> m_ftpPending;
    QString m_status;
    int m_done = 0;
    int m_doneFailed = 0; // files and links of m_done that were not restored
    qint64 m_bytes = 0;
    int m_errors = 0;
    TFtpWalkGuard m_ftpWalk;  // the server folders the restore entered
    std::vector<std::unique_ptr<sys::FolderLock>> m_locks;
    QDateTime m_staleBefore; // valid while every target is locked
    QSet<QString> m_tempsRemoved; // the folders rid of stale temporary files
    int m_deleted = 0;
    bool m_syncDeclined = false; // the user kept what the synchronisation would have deleted
    QStringList m_archiveDoubts; // warnings of archivesNotFiles, logged once the run has started
    // Every archive the scan listed, kept open: the restore reads the archives it listed.
    std::unique_ptr<PinnedFileIo> m_archives = std::make_unique<PinnedFileIo>();
    QString m_newFolder; // restoreReplacing's new folder while files go into it
    QString m_replaced;  // the target it replaces
};

// Why a folder may not be emptied or synchronised: empty when it may. Refused: "/", a mount
// root, the home folder, and a folder that holds the backup or lies inside it, also when a link
// or a bind mount makes the names differ.
[[nodiscard]] QString UnsafeSyncTarget(const QString &ATarget, const QString &ABackup);

} // namespace kv
