#pragma once
// The local restore run: checks the task, scans the backup into a restore list (RestoreScan.h)
// and copies the selected entries back, unpacking and decrypting on the way. It works without a
// window: what it shows and asks goes through TRunUi, pause and cancel come through TRunControl.
//
// Every file is written to a temporary name in its target folder and renamed over the target
// only when complete and checked (the copy workers do this); a failed or cancelled copy leaves
// the existing file as it was. Names that would leave the target are refused, no file is written
// through a link inside the target, and links are created after all files.
#include "backup/context/RunLog.h"
#include "copyengine/ExtFileTools.h"
#include "foundation/run/RunInterfaces.h"
#include "restore/common/KvFileList.h"
#include "restore/restorerun/RestoreTask.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kv {

class TMailReport;

class TRestoreRun {
public:
    TRestoreRun(const TRestoreTask &ATask, TRunUi &AUi, TRunControl &AControl, TInteraction AIaMode);

    // The task file's name for log lines (may be empty).
    QString TaskName;
    // Receives each log line (may be empty).
    std::function<void(const QString &)> Log;
    // The run log and the mail report the run writes to once it has started (both may be null).
    void setReport(RunLog *ALog, TMailReport *AMail)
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

    void log(const QString &ALine, TLogLevel ALevel = TLogLevel::Short, bool AMail = false);
    void error(const QString &ALine);
    void begin(const QString &AFrom, const QString &ATo, const QString &ASelection);
    [[nodiscard]] bool originTargets(const QString &ASrcRoot, std::vector<TTarget> &ATargets) const;
    bool stopped() const;
    [[nodiscard]] TExitCode fail(TExitCode ACode, const QString &AStatus);
    bool confirmed(TFileTransferList &AList, const QString &ASource, const QString &ADest, const QString &AAgeText,
                   int AAdded);
    void restoreFiles(TFileTransferList &AList, const QString &ADestRoot);
    int restoreOne(const TFileTransferInfo &AEntry, class TZipRead *AZip, const QString &ADestRoot, QString &AErrMsg);
    bool createLink(const QString &ALinkFile, const QString &ALinkPath, const QString &ADestRoot);
    bool insideWithoutLinks(const QString &ARoot, const QString &APath) const;
    [[nodiscard]] TExitCode restoreFtp(const QString &ADest);
    void restoreFtpFolder(class TExtFtp &AFtp, struct TScanContext &ACtx, const QString &ADestRoot, const QString &ASubDir);
    void synchronise(const QString &ABackupRoot, const QString &ADestRoot, const QString &ASubDir);

    const TRestoreTask &m_task;
    RunLog *m_runLog = nullptr;
    TMailReport *m_mail = nullptr;
    bool m_started = false;
    QDateTime m_startTime;
    TRunUi &m_ui;
    TRunControl &m_control;
    TInteraction m_iaMode;
    QByteArray m_password;
    JobWorker m_jobWorker; // one thread serves every file of the run
    QSet<QString> m_readyFolders; // target folders checked and made
    bool m_localBackup = false;    // the backup lies on a local file system
    QString m_status;
    int m_done = 0;
    int m_errors = 0;
    int m_deleted = 0;
};

// Why a folder may not be emptied or synchronised: empty when it may. Refused: "/", a mount
// root, the home folder, and a folder that holds the backup or lies inside it.
[[nodiscard]] QString UnsafeSyncTarget(const QString &ATarget, const QString &ABackup);

} // namespace kv
