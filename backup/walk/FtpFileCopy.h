#pragma once
// The FTP side of a backup walk (TFtpWalkSeam on a connected TExtFtp): entering and leaving the
// server folder of each source folder, the copy of one file into it, link info files and the
// upload of finished zip archives.
//
// The copy of one file decides from the listing the walker's folder entry read (one LIST or MLSD
// per folder): an unchanged run sends no command per file. Where the listing gives times only to
// the minute, or older entries only to the day (servers without MLST), a listed time and size
// that fit the source decide alone; any doubt asks the exact time (MDTM) of that one file. A
// plain copy changed within the same minute (the same day for old entries) that kept its size is
// thus missed on such servers until its time or size differs.
//
// An upload always goes to a temporary name ("name.kvtmp") and takes its final name only once it
// is complete (and verified with Verify): a failed upload leaves the previous copy untouched and
// its temporary file removed, and a run killed during an upload leaves no partial file under a
// copy's name. The previous copy becomes a numbered security copy with BakFiles; the numbered
// copies only move (a gap in the numbers keeps the copies above it), the oldest beyond MaxHist is
// deleted. A server that refuses an upload because it is full (reply 452 or
// 552) ends the run as a full destination does.
//
// A transfer that times out (the server's reply, or the task's copy time-out) counts towards the
// task's TimeoutMax as "Timeout error on copying file via FTP"; a connection that cannot be made
// again after it ends the run as a lost connection. A stopped run asks the server nothing more:
// what a stopped upload left stays under its temporary name.
//
// With more than one copy worker ("CopyWorkers"; one unless set), the uploads of a folder's files
// run beside each other on the run's pool, each on an extra connection of its own
// (TFtpSessions): a file is decided as above on the main connection, its upload to the
// temporary name (and its read-back with Verify, of the bytes sent) is a pool job, and the rest
// (log lines, security copy, rename into place, time stamp, counters) follows in the order of
// the files on the main connection when the job is collected, so the log and the counters are
// those of one worker. Files not copied meanwhile wait for their turn behind the uploads. A
// folder's uploads are collected before the walk leaves it. A job that finds no session, or
// whose session broke, is sent once more on the main connection. Once the walk ends (cancel,
// full server), an upload that arrived whole still takes its place; any other leaves at most
// its temporary file.
//
// Zip archives go up segment by segment under temporary names; the set is renamed into place only
// when every part is on the server with the size of the local part, so a broken upload never
// leaves a mixed set behind.
#include "backup/walk/FileCopy.h"
#include "backup/walk/SourceWalker.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

namespace kv {

class TExtFtp;
class TFtpSessions;
class TWriteFtpThread;

// The temporary name of an upload of Name.
[[nodiscard]] QString FtpTempName(const QString &Name);
// Whether the server file Name (without folder) is an upload's temporary name: of a run still
// uploading or one killed during an upload, never a copy of a file.
[[nodiscard]] bool IsFtpTempName(QStringView Name);

// The copy decision against an existing server copy (see the class comment). TimeCode: 0 the
// server gives no time, 1 the copy is older than the source, 2 within DeltaTime, 3 newer. Plain:
// neither compressed nor encrypted (only then can the server size be compared). A source
// truncated to 0 bytes against a non-empty copy is changed; where sizes cannot be compared
// (packed copies in compare mode 3) the time decides.
[[nodiscard]] bool FtpCopyNeeded(int CompareMode, int TimeCode, bool Plain, qint64 SourceSize, qint64 RemoteSize);

class TFtpFileCopy : public TFtpWalkSeam
{
public:
    TFtpFileCopy(TBackupRunContext &Context, TExtFtp &Ftp, TFileCopy &Copy, TCopyWaits &Waits);
    // Uploads still running are cancelled and waited for (their temporary files stay).
    ~TFtpFileCopy() override;

    bool EnterFolder(const QString &FtpBase, const QString &SubDir, TRunCounters &Counters) override;
    bool LeaveFolder(TRunCounters &Counters) override;
    int CopyFile(const QString &SourceName, const QString &DestFileName, const TFileInfo &Info, bool Compress,
                 TRunCounters &Counters) override;
    void WriteFtpLinkInfo(const QString &Name, const QByteArray &Bytes) override;
    int UploadZipToFtp(const QString &ZipFile, const QString &ZipName, int &Segments, qint64 &Bytes) override;
    int CompleteCopies(TRunCounters &Counters) override;
    [[nodiscard]] QString ServerName(const QString &Name) const override;

    // Uploads the local archive ZipFile (all segments) into the current server folder as
    // ZipName (see the header). 0 or an engine code.
    static int UploadZip(TExtFtp &Ftp, TBackupRunContext &Ctx, const QString &ZipFile, const QString &ZipName,
                         int &Segments, qint64 &Bytes);

private:
    // The copy decision: Code for the log (0 new, 1 older, 2 same time, 3 newer, 4 archive bit).
    [[nodiscard]] bool decide(const TFileInfo &Info, const QString &EName, bool Plain, bool DExist, int &Code,
                              TDateTime &RemoteTime);
    [[nodiscard]] int upload(TCopyProps &Props, bool Compress, qint64 &RemoteSize);
    // The old copy EName becomes a security copy; false when it is still in the way.
    // The folder of the security copies, entered (Entered); empty: the copies stay beside the file.
    QString enterCopyDir(bool &Entered);
    bool keepSecurityCopy(const TCopyProps &Props);
    // True (an error logged) when the security copy would take the name of a source entry's copy.
    [[nodiscard]] bool bakNameInSource(const TCopyProps &Props);
    // The upload of a file to be copied: copied, failed with a code, or a full server.
    TCopyOutcome transfer(TCopyProps &Props, const QString &DestFileName, bool Compress, int Code, TDateTime RemoteTime);
    // The uploaded temporary copy takes the copy's name; false (Err csRenameFailed after a failed
    // rename) when it could not.
    bool placeUpload(const TCopyProps &Props, const QString &DestFileName, int &Err);
    void logError(const QString &Text);
    [[nodiscard]] bool stopped() const;
    // The copy Name in the current server folder, of the other type than its source SourceName
    // now, moves to a free name beside it (OtherTypeAsideName) and a line says where (Text, with
    // the source, the copy and the new name); false, after an error line, when it stays.
    bool moveAside(const QString &Name, const QString &SourceName, const ResString &Text);

    // One decided file of the folder: its pooled upload (Job until collected), a copy on the
    // main connection, or a file not copied whose lines wait for their turn.
    struct TPending {
        TCopyProps Props;
        QString DestFileName;
        QString SubDir;
        bool Compress = false;
        bool Copy = false;
        int Code = 0;              // the decision's code for the log
        TDateTime RemoteTime = 0;
        bool Pooled = false;
        std::unique_ptr<TWriteFtpThread> Job;
        int Err = 0;               // the collected job's code
        std::unique_ptr<TCopyThread> Done;  // the collected job (null when it was given up)
    };
    // The threads uploads run on: "CopyWorkers" when set (within the run's pool), else one.
    [[nodiscard]] int uploadWorkers() const;
    [[nodiscard]] bool mayUploadBeside(const TPending &File) const;
    int startUpload(TPending File, TRunCounters &Counters);
    // Completes the oldest pending file; Ended: the walk ends (see the header).
    int completeFront(TRunCounters &Counters, bool Ended);
    // Completes pending files until at most KeepUploads uploads are left (0: all).
    int completePending(TRunCounters &Counters, size_t KeepUploads);
    // The lines and result of one decided file, in its turn.
    int report(TPending &File, TRunCounters &Counters);
    // After a time-out of a file: a new connection, or the run ends (connection lost).
    int afterTimeout(TRunCounters &Counters);
    TCopyOutcome completeUpload(TPending &File);
    void logCopying(const TCopyProps &Props, int Code, TDateTime RemoteTime);
    // After the upload (Job: the pooled job that made it, else the main connection): the copy
    // put in place with its time, or the temporary file removed.
    TCopyOutcome finishUpload(TCopyProps &Props, const QString &DestFileName, int Err, const TWriteFtpThread *Job);
    // Names a failed upload in a verbose log, with the server's reply as its reason when it has none.
    void logFailedUpload(TCopyProps &Props, int Err, const QString &ReplyText);
    // An upload's temporary file left on the server by a failure: removed.
    void removeTemporary(const TCopyProps &Props, const QString &ErrorText);

    TBackupRunContext &m_ctx;
    TExtFtp &m_ftp;
    TFileCopy &m_copy;
    TCopyWaits &m_waits;
    // Each EnterFolder: the server folder before it and the walk's folder before it.
    struct TEntered {
        QString Parent;
        QString Folder;
        QString SubDir;
    };
    std::vector<TEntered> m_entered;
    QString m_folder;                // the server folder of the folder being walked
    QString m_subDir;
    std::shared_ptr<TFtpSessions> m_sessions;  // the uploads' connections, made when first needed
    std::deque<TPending> m_pending;            // the folder's decided files, oldest first
    int m_pendingUploads = 0;
    QSet<QString> m_pendingNames;              // server names of the pending uploads
    TBakNameClash m_bakClash;
    int m_clashes = 0;                         // security copies left out since the last report
};

} // namespace kv
