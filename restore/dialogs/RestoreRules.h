#pragma once
// The rules of the restore dialog without widgets: the restore task derived from a backup task
// (where its copies lie, where they go back to, in which layout), the age mode a time unit gives,
// and which options a layout and a source's file system allow.
#include "foundation/program/BuConsts.h"
#include "restore/restorerun/RestoreTask.h"

#include <QString>

namespace kv {

enum TRestoreLayout { rlSeparate = 0, rlZipPerFolder = 1, rlSingleZip = 2 };

// What the restore and verify dialogs read of a backup task file to derive their task from it.
struct TBackupTaskFacts {
    bool Exists = false;
    bool Ftp = false;
    TFtpParams FtpPar;
    QString Dest;       // the backup destination folder
    QString Src;        // the first source folder, without a trailing "/"
    int DestMode = 0;
    QString DriveId;
    bool Compress = false;
    bool CompressAsZip = false;
    QString ZipName;
    int BackupCount = 1;
    QString Volume;
};
[[nodiscard]] TBackupTaskFacts ReadBackupTaskFacts(const QString &ABuTask, const QString &ADocuments,
                                                   const QString &ADefDriveId);
// The source folder below the root of its drive, without a leading "/".
[[nodiscard]] QString PathBelowDrive(const QString &ASource);
// A drive identifier always holds the "?" that stands for the drive.
[[nodiscard]] QString WithDrivePlaceholder(const QString &ADriveId);
// A folder joined with a name ("/" between them once).
[[nodiscard]] QString JoinedPath(const QString &ADir, const QString &AName);

struct TRestorePreset {
    QString BuJobName;   // the backup task it was derived from; empty when that file is missing
    bool Ftp = false;
    TFtpParams FtpPar;
    QString Source;      // folder or archive; for FTP the server folder is in FtpPar
    QString Target;      // empty: back into the source folders when Origin, else to be chosen
    bool Origin = false; // the backup keeps each file's drive folder, so it can go back where it was
    int Layout = rlSeparate;
    int Unpack = 2;      // 0 none, 1 gz and gze copies, 2 zip copies
    QString DriveId;
};

// RestoreDir's preset from the backup task file ABuTask. ADocuments stands in for a missing
// source folder and target; ADefDriveId for a missing drive identifier.
[[nodiscard]] TRestorePreset RestorePresetFromBackupTask(const QString &ABuTask, const QString &ADocuments,
                                                         const QString &ADefDriveId);

// The age mode after the time unit changed: older stays older, newer stays newer.
[[nodiscard]] constexpr int AgeModeForUnit(int AUnit, int AAgeMode) { return AUnit * 2 - (AAgeMode & 1) + 4; }

struct TRestoreOptionRules {
    bool UnpackVisible = true; // the unpack boxes, their label and "Synchronize"
    bool Perms = false;
    bool AltStreams = false;
    bool Summary = false;
    bool CreationTime = false;
    bool Junctions = false;
    bool LocalOnly = false;    // "No decryption of *.enc files" and the security copies
};
// Separate files only allow unpacking, synchronising and an FTP source; the restored metadata
// depends on the file system of the local backup.
[[nodiscard]] TRestoreOptionRules RestoreOptionRules(int ALayout, bool AFtp, TFileSystem ASourceFs);

} // namespace kv
