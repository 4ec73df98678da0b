#pragma once
// The verify task: the settings of one verification as a plain model, read from and written to
// its task file ("vfj", an ini file like every task file), and the age selection of a run. The
// run (VerifyRun) reads this model; the dialog will edit it.
#include "foundation/paths/TextFilter.h"
#include "foundation/program/BuConsts.h"
#include "restore/common/FileAge.h"
#include "transfer/FtpParams.h"
#include "transfer/MailData.h"

#include <QDate>
#include <QString>

namespace kv {

class TMemIniFile;

// Layout of the backup (key "VerifyMode").
enum TVerifyLayout : int { vlSingle = 0, vlFolderZips = 1, vlZip = 2 };

// The age selection of a run (key "Mode" with "TimeCount" and "Date"). The limit is in Unix
// seconds (64 bits throughout, so no time wraps); Kind 0 keeps every file, 1 those before the
// limit, 2 those at or after it, 3 those within the day that starts at it.
struct TVerifyAgeLimit {
    QString Text;
    qint64 Limit = 0;
    int Kind = 0;
};

struct TVerifyTask {
    TVerifyTask();

    int VerifyMode = vlSingle;
    QString Source;       // backup folder (layout 0) or zip archive (layouts 1, 2)
    QString ZipBase;      // "Directory": the root folder of archives per folder
    QString DestDir;      // folder to compare with
    bool Origin = true;   // compare with the backup's source folders instead of DestDir
    int AgeMode = 0;
    int TimeCount = 0;
    QDate Date;
    int ProtMode = 0;     // "LogFile"
    QString TaskLogName;  // "LogName"
    bool UnCompress = true;
    bool NoDecrypt = false;
    QByteArray DefPwd;    // "Password"
    TSecSettings BakSec, SyncSec;
    TTextFilter RFilter;
    QString DriveIdent;   // "DriveId"
    bool VfFtp = false;   // "FtpBackup"
    TFtpParams FtpPar;
    TMailMode MailMode = mmNone;
    TMailData MailData;
    QString UserAccount;
    QString UserPwd;
    // "BackupTask": the backup task file the verification was made from (empty: none known).
    // With it the run also looks for the files its selection takes that the backup lacks.
    QString BuJobName;

    // Reads AFileName; missing keys give the defaults. ACurrentProtMode: the log word in force
    // (its level stays when the file has no "LogFile"). False when the file cannot be read.
    bool ReadTaskFile(const QString &AFileName, int ACurrentProtMode = 0);
    // Writes the task; sections this model does not know survive. False when saving failed.
    bool WriteTaskFile(const QString &AFileName) const;

    // The mail mode of a run: MailMode, or mmNone without server or recipients.
    [[nodiscard]] TMailMode RunMailMode() const;
    // The age selection for AgeMode on the day AToday (local time), with the run's texts.
    [[nodiscard]] TVerifyAgeLimit GetAgeLimit(const QDate &AToday) const;
};

// The four security-copy keys of section "Verify", of a task file and of the program ini alike:
// prefixes and suffixes, both kinds always excluded (the program's names by default).
void ReadVerifySecSettings(const TMemIniFile &AIni, TSecSettings &ABakSec, TSecSettings &ASyncSec);
void WriteVerifySecSettings(TMemIniFile &AIni, const TSecSettings &ABakSec, const TSecSettings &ASyncSec);

} // namespace kv
