#pragma once
// A restore task: the plain settings object the run reads and the restore dialog will edit, with
// the reader and writer of its task file ("rsj", UTF-16LE ini, section "Restore", keys as the
// suite names them).
#include "foundation/paths/TextFilter.h"
#include "transfer/FtpParams.h"
#include "transfer/MailData.h"

#include <QByteArray>
#include <QDate>
#include <QString>

namespace kv {

// Security copies of one kind: IncludeDirs / IncludeFiles are the ssDirs / ssFiles members (the
// task file stores the inverse: "BakDirs" true = such folders are ignored).
struct TRestoreSecCopies {
    bool IncludeDirs = false;
    bool IncludeFiles = false;
    QString DirPrefix;
    QString FileSuffix;
};

struct TRestoreTask {
    QString Source;            // folder, or a ".zip" archive for the zip layouts
    QString DestDir;
    bool Origin = false;       // back to the folders the files came from (drive-folder backups)
    int Overwrite = 2;         // 0 all, 1 only older, 2 none
    int Mode = 0;              // age mode 0..11
    int TimeCount = 1;         // 1..999
    QDate Date;                // of the age modes 1, 2 and 11
    int RestoreMode = 0;       // 0 separate files, 1 one zip per folder, 2 one zip archive (read as 0
                               // for a local source that is no ".zip" name)
    int LogFile = 1;
    QString LogName;
    bool CreationTime = true;
    bool CopyPermissions = false;
    bool AllowJunctions = false;
    bool CopySummary = false;
    bool CopyAltStreams = false;
    bool EmptyDirs = false;
    bool ArchBit = false;
    bool SyncMode = false;
    int UnCompress = 1;        // bit 0 gzip copies, bit 1 one-file zip copies
    bool NoDecrypt = false;
    QByteArray Password;       // the fixed password of encrypted copies
    bool SecurityCopies = false;
    TRestoreSecCopies BakSec;
    TRestoreSecCopies SyncSec;
    bool Regular = false;
    TFilterMode FilterMode = fmOff;
    QString Filter;
    QString DriveId;
    int Timespan = 2;
    bool IgnoreDst = false;
    bool FtpBackup = false;
    TFtpParams Ftp;            // section "Ftp": the server of an FTP backup
    int SendMail = 0;          // TMailMode as stored, also while "Mail" lacks a server or recipients
    TMailData MailData;        // section "Mail"
    bool ClearDest = false;    // read only: never written by the task writer
    QString UserName;
    QByteArray UserPwd;

    // The mail mode of a run: SendMail, or mmNone without server or recipients.
    [[nodiscard]] TMailMode RunMailMode() const;
    [[nodiscard]] bool UnpackGz() const { return UnCompress & 1; }
    [[nodiscard]] bool UnpackZip() const { return UnCompress & 2; }
};

// Why a task file cannot be run: empty when it can.
struct TRestoreTaskLoad {
    bool Ok = true;
    QString Error;
};

// Reads FileName into Task (a missing file reads as empty: every key takes its default). A "Date"
// is read as ISO "yyyy-MM-dd" or, for older files, in the locale's short format; a date that
// parses in neither form makes the task invalid, never today.
[[nodiscard]] TRestoreTaskLoad ReadRestoreTask(const QString &FileName, TRestoreTask &Task);
// Writes Task into FileName, keeping sections other than "Global", "Restore", "Ftp" and "User"; the
// date is written as ISO "yyyy-MM-dd". False when the file cannot be written.
[[nodiscard]] bool WriteRestoreTask(const QString &FileName, const TRestoreTask &Task);

} // namespace kv
