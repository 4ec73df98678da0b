#pragma once
// The settings of one backup task as plain data: TBackupTaskSettings plus the ordered list of
// source folders (SourceDirs, one TExtensionList each). The task file (BackupTask.h) moves them
// between file and memory, the editor shows and changes them, a run only reads them. Everything
// a run needs is here; no widget holds a setting of its own.
#include "backup/task/ExtensionList.h"
#include "copyengine/ExtFileTools.h"
#include "foundation/program/BuConsts.h"
#include "foundation/text/StringUtils.h"
#include "transfer/FtpParams.h"
#include "transfer/MailData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kv {

// A program before or after the backup (task settings BuPreCmd and BuPostCmd).
struct TExternalProg {
    QString Command;
    // Before the backup: the smallest exit code that counts as an error (1..255). After the
    // backup: bits 1 canceled by user, 2 had errors, 4 no files (decided by the run driver),
    // 8 ignore the returned exit code.
    qint32 ErrorLevel = 1;
    // Bits 0-11 time-out in seconds (0 = until the program ends), 0x1000 show console output,
    // 0x2000 enabled, 0x4000 ignore the time-out, 0x8000 run as administrator.
    qint32 Wait = 0;
    bool operator==(const TExternalProg &) const = default;
};

inline constexpr qint32 WaitTimeoutMask = 0x0FFF;
inline constexpr qint32 WaitShowConsole = 0x1000;
inline constexpr qint32 WaitEnabled = 0x2000;
inline constexpr qint32 WaitIgnoreTimeout = 0x4000;
inline constexpr qint32 WaitAsAdmin = 0x8000;
inline constexpr qint32 ErrorLevelIgnoreCode = 0x08;

// Layout of the destination (key "DestMode").
enum TDestMode : std::uint8_t {
    dmSepDrives,      // separate files, one folder per drive
    dmFullPath,       // separate files, the full folder structure of the source
    dmOneFolder,      // separate files, one folder without the full path
    dmSepRootDirs,    // separate files, separated by root folder
    dmOneZip,         // all files into one zip archive
    dmZipRootDirs,    // zip archives separated by root folder
    dmZipDriveSubdirs, // zip archives separated by drive and subfolder
    dmZipSubdirs,     // zip archives separated by subfolder
};

// Destination layouts 4..7 write zip archives; 0..3 separate files.
[[nodiscard]] constexpr bool IsZipDestMode(int DestMode) { return DestMode >= dmOneZip; }

// The backup modes the editor offers for the separate-file layouts.
enum TBackupMode : std::uint8_t { bmUpdate, bmFull, bmDifferential, bmIncremental };

// Encryption key choices (key "Encrypt").
enum TEncryptMode : std::uint8_t { emOff, emAesAuto, emAes128, emAes256 };

struct TBackupTaskSettings {
    bool BuFtp = false;           // FtpBackup: the destination is an FTP server
    QString Destination;          // placeholders and a volume-label prefix allowed
    TFileSystem TargetType = fsNotAvail; // derived from Destination at load
    QString TaskNote;             // Note
    QByteArray TaskPwd;           // protects the task file against being overwritten
    QString DriveId;
    TFtpParams FtpPar;            // section Ftp (and Proxy)
    int MaxRate = 0;              // Speed: kByte/s, 0 = unlimited
    TThreadPriority TaskPriority = tpNormal; // Priority
    bool FullSpeed = true;        // MaxLoad; false = reduce CPU usage
    TMailData MailData;           // section Mail
    TMailMode MailMode = mmNone;  // SendMail
    bool DeleteFile = false;
    int DelSourceDelDir = 0;      // DeleteDirs: bit 0 empty subfolders, bit 1 empty root folders
    bool Verify = false;
    bool NoArchive = false;
    bool UseVss = false;
    bool Compress = false;
    bool CompressAsZip = false;
    QStringList AktNoComp;        // NoCompTypes
    int EncryptMode = emOff;      // Encrypt
    int LastCrypt = 0;            // EncryptMode as loaded; 1/0 after a run
    bool EncryptFilenames = false;
    bool EncChg = false;          // ChangedEnc
    bool FixPassword = false;
    QByteArray CryptPwd;          // Password (kept only with FixPassword)
    TTextChange FnMode = tcNone;  // ChangeNames
    int TaskBufferSize = 0;       // BufferSize
    int CopyTimeout = 60;         // Timeout: seconds, 0 = no detection
    int TimeOutMax = 5;           // TimeoutMax
    int TaskProtMode = 0;         // LogFile without bit 0x400
    bool ShowErrors = false;      // bit 0x400 of LogFile
    QString TaskLogName;          // LogName
    int DeltaTime = 2;            // Timespan: seconds
    int DstIgnore = 2;            // IgnoreDst: bit 0 one hour, bit 1 automatic
    int CompareMode = 0;
    bool IgnoreJunctions = true;
    bool UseJunctions = false;    // AllowJunctions
    bool FollowJunctions = false;
    bool ScanDirs = false;        // ScanDirectories
    bool NoWriteCache = false;
    bool WriteTsFile = false;     // TimestampFile
    bool SkipDir = false;         // SkipUnavailDir
    bool DisplayOff = false;      // AllowDisplayOff
    bool NoVolCheck = false;      // NoVolumeCheck
    TCharRepl ReplMode = cpNot;
    QChar ReplChar = u'~';
    QString UserAccount;          // section User
    QString UserPwd;
    int DestMode = dmSepDrives;
    QString UserZipName;          // ZipDefault
    QString ZipName;              // as shown (with mode 5 behind the root-folder text)
    qint64 MaxZipSize = 0;        // ZipSize
    int SyncMode = 0;             // 0 off, 1 all, 2 selected retain other, 3 selected delete other
    bool SyncBefore = false;
    bool UseRecycler = false;
    bool SyncFiles = false;
    bool BakFiles = false;
    TSecSettings BakSec;
    TSecSettings SyncSec;
    bool CopySummary = false;
    bool CopyAltStreams = false;
    bool CopyPermissions = false;
    bool CreationTime = true;
    bool CopyNoAttributes = false;
    bool EmptyDirs = false;
    int CmdEnc = 0;               // EncryptCommands: 1 = commands stored encoded
    TExternalProg BuPreCmd;
    TExternalProg BuPostCmd;
    bool ClearDest = false;
    bool ArchBit = false;
    bool UseArch = false;
    bool OnlyArch = false;
    int BackupCount = 1;
    TDateTime LastBackupTime = 0; // LastBackup; 0 = none
    TBuResult LastResult = brOK;
    QStringList MaskExprs;        // section DirFilter
    bool operator==(const TBackupTaskSettings &) const = default;
};

// The ordered source folders of a task (sections Dir000, Dir001, ...).
using TSourceDirs = std::vector<std::unique_ptr<TExtensionList>>;

// The backup mode of the separate-file layouts: Update = ClearDest off; Full = ClearDest with
// ArchBit only; Differential = ClearDest with UseArch only; Incremental = ClearDest with both.
[[nodiscard]] TBackupMode GetBackupMode(const TBackupTaskSettings &Settings);
void SetBackupMode(TBackupTaskSettings &Settings, TBackupMode Mode);

} // namespace kv
