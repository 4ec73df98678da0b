#pragma once
// The local cleanup run: scans a backup folder for what the task selects, optionally keeps only
// the oldest files that free a given amount of space, deletes the candidates (for good or into
// the Trash) and removes folders left empty. Works without any window: the caller passes the
// run log, the clock and the run's control flags.
//
// A cleanup deletes, so every doubt keeps the files: a task that does not read cleanly, a source
// to compare with that is missing or empty, a folder reached through a symbolic link, a Trash
// that refuses an item - each ends the run or the item with an error and deletes nothing for it.
// The cleanup folder itself is never removed.
#include "backup/context/RunLog.h"
#include "foundation/paths/TextFilter.h"
#include "foundation/program/BuConsts.h"
#include "foundation/run/RunInterfaces.h"
#include "restore/cleanup/CleanupSelection.h"
#include "restore/cleanup/CleanupTask.h"
#include "restore/common/FileConfirmation.h"
#include "restore/common/KvFileList.h"
#include "transfer/FtpParams.h"
#include "transfer/ftp/ExtFtp.h"
#include "transfer/ftp/FtpPaths.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace kv {

class TMailReport;

// One entry of the scan as the scans build it: a heading, a folder with taken files, a taken file
// or root directory. The list of the run is the file transfer list that the confirmation shows.
struct TCleanupEntry {
    enum Kind { Root, Dir, File, Target };
    Kind Type = File;
    QString Display;
    QString Path;      // full path (FTP: the server path below the cleanup folder)
    qint64 Time = 0;   // seconds since 1970 (UTC)
    qint64 Size = 0;
    bool Compressed = false;
    bool Selected = true;
};
using TCleanupList = TFileTransferList;
void AddCleanupEntry(TCleanupList &AList, const TCleanupEntry &AEntry);
[[nodiscard]] TCleanupEntry CleanupEntryAt(const TCleanupList &AList, int AIndex);

// Keeps of the file entries of AList only the oldest that together free at least ASpace bytes
// (the one that passes ASpace included); folder entries and headings stay.
void ReduceToFreeSpace(TCleanupList &AList, qint64 ASpace);

class TCleanupRun
{
public:
    // ATask, ALog and AControl must outlive the run. ANow is the run's clock.
    TCleanupRun(const TCleanupTask &ATask, const QString &ATaskFile, RunLog &ALog, TRunControl &AControl,
                const QDateTime &ANow);

    // The mail report of the run (none: no mail) and the confirmation of the candidates, asked
    // only in runs that may ask (iaPrompt); without one every candidate is taken.
    void SetMailReport(TMailReport *AMail) { m_mail = AMail; }
    void SetConfirmation(TFileConfirmation *AConfirmation) { m_confirm = AConfirmation; }
    // The progress display, whose folder line the run fills with the folder it cleans once it has
    // reached it (a share mounted, a volume name resolved; the address of a server).
    void SetProgressUi(TRunUi *AUi) { m_ui = AUi; }

    // Runs the task on a local folder; sets ExitCode for failures (SourceNotFound folder or
    // source missing, RunErrors, Aborted, InvalidTask). brError when the run could not start.
    TBuResult CleanLocal(TInteraction AIaMode);
    // Runs the task on the server of AFtp, connected and in the task's folder. Sets ExitCode as
    // CleanLocal (SourceNotFound also when TLS was asked for and is not in force).
    TBuResult CleanFtp(TExtFtp &AFtp, const TFtpParams &APar, TInteraction AIaMode);

    // The local scan of the task's folder ADir (with trailing "/"); false when it must not go on
    // (Failure says why).
    bool Scan(const QString &ADir, TCleanupList &AList, int &ACount, int &ARootCount);

    TExitCode ExitCode = TExitCode::Success;
    QString Failure;   // why the run did not start or stopped
    int Files = 0, Dirs = 0, Errors = 0;
    int Warnings = 0;  // entries of the server's listings not used, folders not entered
    // The run wrote its log head, so it also logged and mailed how it ended.
    [[nodiscard]] bool LoggedHead() const { return m_headWritten; }
    // What was deleted: "3 files deleted" (with the folders when root folders are cleaned).
    [[nodiscard]] QString CountsText() const;

private:
    void prepare();
    void scanFolder(const QString &Root, const QString &SyncRoot, const QString &SubDir, int Kind,
                    TCleanupList &List, int &Count);
    void scanRootDirs(const QString &Root, TCleanupList &List, int &Count);
    [[nodiscard]] bool takeFile(const QString &Name, const QString &Path, int Kind, const QString &SyncRoot,
                                const QString &SubDir, TCleanupEntry &Entry);
    // Whether the files of a folder of this kind are compared with the source.
    [[nodiscard]] bool comparesWithSource(int Kind) const;
    // The source folder SyncRoot/SubDir can be examined; a doubt is noted and keeps everything
    // at and below its backup folder.
    [[nodiscard]] bool sourceFolderKnown(const QString &SyncRoot, const QString &SubDir);
    // The backup file Name (shown as Display) is surplus: the source surely lacks it. A doubt is
    // noted and keeps the file.
    [[nodiscard]] bool notInSource(const QString &SyncRoot, const QString &SubDir, const QString &Name,
                                   const QString &Display);
    // The doubts of the scan, written once the log head is: each is an error of the run.
    void writeDoubts();
    [[nodiscard]] int subfolderKind(const QString &Name, int Kind) const;
    [[nodiscard]] bool sourceRootUsable(const QString &SyncRoot);
    void deleteFiles(const QString &Dir, const TCleanupList &List);
    void deleteDirs(const QString &Dir, const TCleanupList &List);
    bool deleteFolderTree(const QString &Root, const QString &Path, bool DelIt);
    bool removeEmptyDirs(const QString &Root, const QString &Sub, bool DelIt);
    [[nodiscard]] int removeItem(const QString &Path, bool Recycle) const;
    void writeLogHead(const QString &ADirLine);
    [[nodiscard]] bool writeEnd(const std::function<void()> &ADelete);
    void logAndMail(const QString &ALine);
    // The log and mail lines of a run that deletes nothing: Reason after "  ==> ", or a failure.
    void endWithout(const QString &AReason, TInteraction AIaMode);
    void endWithFailure(TExitCode AExitCode, TInteraction AIaMode);
    void sendMail(bool AError, TInteraction AIaMode);
    // Lets the user confirm the candidates (iaPrompt with a confirmation only); false when the
    // user declined.
    [[nodiscard]] bool confirmed(TInteraction AIaMode, TCleanupList &AList, int ACount, const QString &ASource,
                                 bool AWithSyncText);
    [[nodiscard]] QString syncText() const;
    // Why a run with these counts deletes nothing (the user declined when both are above 0).
    [[nodiscard]] QString noDeletionReason(int ARootCount, int ACount) const;
    [[nodiscard]] bool connectForDeletion(TExtFtp &Ftp, const TFtpParams &APar, const QString &ADir);
    [[nodiscard]] bool drivesOfFtpFolder(TExtFtp &Ftp, const TFtpParams &APar, TCleanupList &List, int &Count,
                                         int &RootCount);
    void scanFtpFolder(TExtFtp &Ftp, const QString &SyncRoot, const QString &SyncSub, const QString &RemoteSub,
                       int Kind, TCleanupList &List, int &Count);
    void scanFtpRootDirs(TExtFtp &Ftp, TCleanupList &List, int &Count);
    void deleteFtpFiles(TExtFtp &Ftp, const TCleanupList &List);
    void deleteFtpDirs(TExtFtp &Ftp, const TCleanupList &List);

    const TCleanupTask &m_task;
    QString m_taskFile;
    RunLog &m_log;
    TRunControl &m_control;
    QDateTime m_now;
    TAgeLimit m_age;
    qint64 m_secLimit = 0;
    TTextFilter m_nameFilter{true, true};
    TTextFilter m_bakFilter{false, true};
    TTextFilter m_syncFilter{false, true};
    TSecMasks m_masks;
    QStringList m_types;
    TMailReport *m_mail = nullptr;
    TFileConfirmation *m_confirm = nullptr;
    TRunUi *m_ui = nullptr;
    TFtpWalkGuard m_ftpWalk;  // the server folders one scan entered
    bool m_headWritten = false;
    QString m_statusLine;   // the closing status line ("  Status: ..."), empty when none was written
    QString m_statusText;   // "OK", "Canceled by user", the error text
    QStringList m_connectNotes;  // the server connection's notes (ConnectNotes) for the log's head
    QStringList m_doubts;   // error lines of the scan: entries and folders that could not be examined
};

// The source folder of a drive folder named ADriveDir (the name the backup gave the mount point
// that held the source: "root" for "/", else the mount point with "/" as "_").
[[nodiscard]] QString DriveDirSource(const QString &ADriveDir);

// The source folder of a cleanup folder that lies in a drive folder of a backup separated by
// drives (APath "/bk/Drvroot/home/u" with ADriveId "Drv?" gives "/home/u"): the first component
// that matches ADriveId names the drive, the rest is the path below it. Empty when none does.
[[nodiscard]] QString DriveFolderPathSource(const QString &APath, const QString &ADriveId);

// Where the program's cleanup runs take their log settings and where they report.
struct TCleanupHost {
    RunLogSettings LogSettings;
    int CmdLogMode = -1;          // "logmode:" of the command line
    TRunControl *Control = nullptr;
    TRunUi *Ui = nullptr;         // what the mail report shows; none: a quiet display
    TFileConfirmation *Confirmation = nullptr;
    int SelAction = 0;            // the after-run action preselected in the progress window
    int WaitTime = -1;            // seconds the end display waits (-1: it does not wait)
    // "Log" in the end display: called with the run's log file (empty when the run kept none)
    // once the log is closed, for the caller to show when the run is over.
    std::function<void(const QString &ALogFile)> ShowLog{};
};

// Runs the cleanup task file ATaskFile (StartClean): loads it, opens the run log, runs and logs a
// failure. AExitCode receives the program's exit code, AMessage the failure text (empty on
// success). With a display (AHost.Ui) the run shows its progress and end display; the result is
// then the end display's answer (the after-run action, brOK, brError when cancelled there).
TBuResult StartClean(const QString &ATaskFile, TInteraction AIaMode, const TCleanupHost &AHost, TExitCode &AExitCode,
                     QString &AMessage);

} // namespace kv
