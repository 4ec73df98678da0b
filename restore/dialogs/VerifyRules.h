#pragma once
// The verify dialog's task derived from a backup task: where the backup lies, the root folder of
// archives per folder, what it is compared with, and the layout.
#include "restore/dialogs/RestoreRules.h"

#include <QString>

namespace kv {

struct TVerifyPreset {
    QString BuJobName;  // empty when the backup task file is missing
    bool Ftp = false;
    TFtpParams FtpPar;
    QString Source;     // the backup location (folder, archive or archive mask)
    QString Base;       // root folder of archives per folder
    QString Dest;       // empty: compare with the source folders
    int VerifyMode = 0; // 0 separate files, 1 archives per folder, 2 one archive
    bool UnComp = false;
    QString DriveId;
};

// "KV-Zip-%date%" -> "KV-Zip-*.zip": from the first "%" on a wildcard, ".zip" added when missing.
[[nodiscard]] QString ZipNameMask(const QString &AZipName);

[[nodiscard]] TVerifyPreset VerifyPresetFromBackupTask(const QString &ABuTask, const QString &ADocuments,
                                                       const QString &ADefDriveId);

} // namespace kv
