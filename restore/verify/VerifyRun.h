#pragma once
// The verify run: compares a backup with the files it was made from, byte by byte, and reports
// every file whose reference is missing or differs. Local backups in the three layouts (separate
// files, also ".gz", ".gze", ".enc" and one-entry zip copies; one archive per folder; one
// archive) and backups of separate files on an FTP server. The run reads the task model
// (VerifyTask) and talks to the world through the run interfaces: progress and questions (TRunUi),
// pause and cancel (TRunControl), the exit code (TRunHost), the run log and the mail report.
//
// Separate files are compared on the engine's pool of workers, several files at once (small
// plain files in batches per folder, compared relative to the open folders); each byte of copy
// and reference is read once; so are the entries of archives (each job reads the archive
// through its own file handles). Lines and counts follow the order of the walk, whatever the
// number of workers. The walk keeps one folder's listing at a time. On an FTP server, each file
// compared on the pool is downloaded over a connection of its own (as many as the server grants);
// listings stay on the run's connection.
#include "backup/context/RunLog.h"
#include "backup/run/MailReport.h"
#include "copyengine/EncFiles.h"
#include "foundation/run/RunInterfaces.h"
#include "restore/verify/VerifyTask.h"
#include "transfer/ftp/FtpPaths.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kv {

class JobPool;
class JobWorker;
class TEncryption;
class TCompareFtpThread;
class TExtFtp;
class TExtensionList;
class BackupTask;
class TFtpLanes;
class TZipRead;
struct TZipEntry;
struct TZipRecovery;
class WorkerThread;

// Where a local run did not start: the backup location, or the selected reference folder.
enum TVerifyWhere : int { vwStarted = 0, vwNoBackup = 1, vwNoReference = 2 };

struct TVerifyCounts {
    // Files selected for verification, whatever the outcome; not those whose comparison a cancel
    // ended.
    quint32 Count = 0;
    quint32 NotFound = 0; // reference missing, or skipped at a password prompt
    quint32 Errors = 0;   // differences and failures, missing reference folders
    quint32 NotInBackup = 0; // source files of the backup task's selection without a copy
};

// "1 file not found - 2 errors"; empty when both are 0.
[[nodiscard]] QString GetResultText(quint32 NotFound, quint32 Errors);
// The same with "3 files not in backup" after them.
[[nodiscard]] QString GetResultText(const TVerifyCounts &Counts);

class TVerifyRun
{
public:
    // AJobName: the task file (empty for a run without one). Everything passed must outlive the
    // run.
    TVerifyRun(const TVerifyTask &ATask, const QString &AJobName, RunLog &ALog, TMailReport &AMail, TRunUi &AUi,
               TRunControl &AControl, TRunHost &AHost);
    ~TVerifyRun();
    TVerifyRun(const TVerifyRun &) = delete;
    TVerifyRun &operator=(const TVerifyRun &) = delete;

    // Copy buffer of the workers, and how many files are compared at once (at least 1; one
    // compares every file in the run's thread or its one worker, in the walk's order).
    void SetBufferSize(int ABytes) { m_bufSize = ABytes; }
    void SetParallelFiles(int ACount) { m_parallel = qMax(1, ACount); }
    // The clock of the age selection (tests).
    void SetToday(const QDate &AToday) { m_today = AToday; }
    // The after-run action preselected in the progress window (0 none .. 4 hibernate).
    void SetSelAction(int AAction) { m_selAction = AAction; }

    // The whole local run. Returns brError with Where vwNoBackup or vwNoReference when it does
    // not start (nothing was logged, shown or mailed then); else the result of the end display.
    TBuResult VerifyLocal(TInteraction IaMode, int Wait, int &Where);
    // The whole run against the server of the open connection AFtp (standing in the backup
    // folder). Closes the connection at its end.
    TBuResult VerifyFtp(TExtFtp &AFtp, TInteraction IaMode, int Wait);

    [[nodiscard]] const TVerifyCounts &Counts() const { return m_counts; }
    [[nodiscard]] const QString &StatusText() const { return m_statusText; }
    // The counts of the status line: "1,247 files verified", for a cancelled run with its
    // failures so far.
    [[nodiscard]] const QString &CountsText() const { return m_countsText; }

private:
    struct TPending;

    // Engines.
    void VerifyFiles(const QString &DestRoot, const QString &RefRoot, const QString &SubDir);
    void VerifyFolderZips(const QString &DestRoot, const QString &ZipName, const QString &RefRoot,
                          const QString &SubDir);
    void VerifyZipArchive(const QString &ZipDir, const QString &ZipName, const QString &RefRoot);
    void VerifyFtpFiles(const QString &RefRoot, const QString &SubDir, const QString &FtpDir);
    // One server file of the run's connection's folder compared over it, with the password rule
    // and a second attempt; returns the worker's code, or -1 no password
    // (skipped, or an error when unattended), -3 the connection is lost or the prompt cancelled.
    int compareFtpHere(TPending &P, QString &ErrMsg);
    // Whether the server file ServerName (a ".gze" one when Gz) is an encrypted copy of the
    // suite's by its header; true when it cannot be read (its comparison reports that).
    bool ftpEncryptedCopy(const QString &ServerName, bool Gz);
    // What the comparison of a file judged by its header found: its reference, its kind.
    static void ftpJudged(TPending &P, const TCompareFtpThread &Job);
    void ftpReferenceMissing(const TPending &P);
    // The lines and counts of one compared server file.
    void ftpFileCompared(const TPending &P, int Code, const QString &ErrMsg);
    // The result of a file compared on the pool (a rejected password: once more over the run's
    // connection, in the walk's thread).
    void finishFtp(TPending &P);

    // Counting (files and bytes) before an engine runs.
    void CountDirFiles(const QString &Root, const QString &Sub);
    void CountZipEntries(const QString &Dir, const QString &ZipName, const QString &Sub);
    void CountFtpDirFiles(const QString &FtpDir);
    // FtpDir (below the run's folder) could not be entered or listed: an error line.
    void ftpFolderUnread(const QString &FtpDir);
    // A folder of the backup could not be listed: Line, and an error counted.
    void folderUnread(const QString &Line);
    // The same for a local folder whose listing failed with Code, in the walk's words.
    void localFolderUnread(const QString &Folder, int Code);
    void resetTotals();

    bool CheckReference(const QString &Ref);
    // The files the backup task's selection takes below the compared reference folders that no
    // copy of the backup stands for: each one a line and a count (local runs with a backup task).
    void CheckSourcesInBackup();
    void sourceFolderInBackup(const BackupTask &Task, const TExtensionList &Folder);
    // A copy met whose reference is Ref (and Source, a second name its source file may have):
    // that source file is in the backup.
    void noteCopy(const QString &Ref, const QString &Source = QString());
    void ShowVerifyHeader(const QString &Backup, const QString &Reference, bool IsZip);
    // The password rule: 1 compare with CryptPwd, 0 skipped (not found), 2 cancelled.
    int askPassword(const QString &Name, bool Invalid);
    // The first encrypted copy of the run (Rel, shown as Shown) is met: the password (asked for
    // by the rule) is tried with Check before it is compared. A missing or wrong one ends the
    // run with one line (refuse) and gives false, as does a cancelled prompt; later copies are
    // not checked again.
    bool passwordFits(const QString &Rel, const QString &Shown,
                      const std::function<TPasswordFit(const QByteArray &)> &Check);
    // Ends the run with Text as its one error line and its status.
    void refuse(const QString &Text);
    // An archive read from its local headers: one error line says what it lost.
    void archiveDamaged(const TZipRecovery &Recovery, const QString &Path);
    int openZip(const QString &Path, const QString &ZipName, std::unique_ptr<TZipRead> &AZip);
    void zipUnreadable(int Code, const QString &Name, const QString &Path);
    void buildSecCopyFilter();
    [[nodiscard]] bool secDirExcluded(const QString &Name) const;
    // A security copy of the backup, left out (file masks).
    [[nodiscard]] bool secCopy(const QString &Name) const;
    // Cancelled, or ended by a refused password.
    [[nodiscard]] bool stopped() const { return m_control.Stopped() || !m_refusal.isEmpty(); }

    // Outcomes.
    void referenceMissing(const QString &Rel, const QString &Ref, int Code, int Mode);
    void skipped(const QString &Rel, bool Cancelled, qint64 Size, qint64 Counted = -1);
    void verified(const QString &Rel, const QString &Ref, qint64 Size);
    void failed(int ErrorLine, int Mode, const QString &Detail);
    // Files counted when selected whose comparison a cancel ended (or gave up): they were not
    // verified, so they leave the count.
    void notCompared(size_t Files = 1);
    // One entry of an archive compared with its reference Ref (counted already): at once, or
    // on the pool when several files are compared at once. Error lines at Level.
    void verifyZipEntry(TZipRead &Zip, const TZipEntry &E, const QString &Rel, const QString &Ref, TLogLevel Level);
    // The lines and counts of a compared entry (Err: the reader's code, 0 equal).
    void zipEntryCompared(const QString &Rel, const QString &Ref, qint64 Size, int Err, TLogLevel Level);
    // An entry that stores no data: equal only to an empty reference (error line at Mode).
    void compareEmptyEntry(const QString &Rel, const QString &Ref, qint64 Size, int Mode);
    // One file done: its line in the progress window. Counted: the bytes the totals counted for
    // it (a local copy's length on disk), when they are not its Size (the data inside the copy).
    void showFile(const QString &Hint, const QString &Name, qint64 Size, qint64 Counted = -1);
    // The files and bytes done of the totals, and the time left.
    void showAmount(qint64 ElapsedMs);

    // The window of compare jobs started on the pool and collected in the order started.
    void submit(std::unique_ptr<TPending> P);
    void finishOldest();
    void finishBatch(TPending &Batch);
    // The lines and counts of one compared file (Code from its worker).
    void fileCompared(TPending &P, int Code, const QString &SysMsg);
    void drain();
    // False when Job was cancelled and is stuck (a read of a dead mount): the caller gives it up.
    [[nodiscard]] bool waitForJob(WorkerThread &Job);
    [[nodiscard]] TEncryption *encryption();

    TBuResult finishRun(TInteraction IaMode, int Wait, bool Done, bool BringToFront);
    void writeLog(TLogLevel Level, const QString &Text);

    const TVerifyTask &m_task;
    QString m_jobName;
    RunLog &m_log;
    TMailReport &m_mail;
    TRunUi &m_ui;
    TRunControl &m_control;
    TRunHost &m_host;

    int m_bufSize = 4194304;

    int m_selAction = 0;
    int m_parallel = 4;
    QDate m_today;
    TVerifyAgeLimit m_age;
    QByteArray m_cryptPwd;
    bool m_pwdChecked = false; // the password opened the first encrypted copy
    QString m_refusal;         // the line that ended the run before its end
    int m_keyMode = 0;
    bool m_quiet = false;
    bool m_zipEnc = false;
    TVerifyCounts m_counts;
    TFtpWalkGuard m_countWalk, m_verifyWalk;  // the server folders each walk entered
    QString m_statusText;
    QString m_countsText;
    QDateTime m_startTime;

    // The references of every copy met and the reference folders compared, while the run
    // looks for files missing from the backup.
    bool m_noteCopies = false;
    QSet<QString> m_inBackup;
    QStringList m_refRoots;

    TTextFilter m_secFilter;
    QString m_bakDirMask, m_syncDirMask;
    QStringList m_secTags; // the fixed part of every file mask, when each has one (m_secQuick)
    bool m_secQuick = false;

    // Totals for the progress: files and bytes counted, and done.
    quint64 m_totalFiles = 0, m_totalBytes = 0, m_doneBytes = 0;
    bool m_unlisted = false;  // the count met a folder (local or on the server) it could not read
    quint32 m_countBase = 0;
    quint32 m_archives = 0; // archives met by the count of layout 1
    QElapsedTimer m_clock;
    qint64 m_lastShown = -1000; // ms of m_clock when the display was last updated

    // The pool's jobs share one control, so that pause and cancel reach every queued job.
    std::shared_ptr<TRunControl> m_engine;
    int m_listenerId = 0;
    TCancelGrace m_cancelGrace;
    std::unique_ptr<JobPool> m_pool;
    std::unique_ptr<JobWorker> m_here; // the buffers of the batches compared in the run's thread
    std::unique_ptr<TEncryption> m_crypt; // cloned by every job that decrypts
    QByteArray m_cryptObjPwd;
    std::deque<std::unique_ptr<TPending>> m_pending;
    TZipRead *m_zip = nullptr; // the reader that is open, for cancel
    TExtFtp *m_ftp = nullptr;
    std::unique_ptr<TFtpLanes> m_lanes; // the connections of the FTP comparisons on the pool
};

} // namespace kv
