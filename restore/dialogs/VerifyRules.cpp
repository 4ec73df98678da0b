/*
 * Turns a backup task into the starting values of a verification. The task file is first read into
 * plain facts and its archive name becomes a wildcard mask; the destination mode then decides
 * where the backup is looked for, what it is compared with and which layout it has. A missing task
 * file ends this early, with just the drive and the documents folder filled in.
 */
#include "restore/dialogs/VerifyRules.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"

#include <QFileInfo>

namespace kv {

QString ZipNameMask(const QString &AZipName)
{
    QString mask = AZipName;
    if (const int pct = mask.indexOf(QLatin1Char('%')); pct >= 0)
        mask = mask.left(pct) + QLatin1Char('*');
    if (!mask.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        mask += QStringLiteral(".zip");
    return mask;
}

TVerifyPreset VerifyPresetFromBackupTask(const QString &ABuTask, const QString &ADocuments, const QString &ADefDriveId)
{
    const TBackupTaskFacts f = ReadBackupTaskFacts(ABuTask, ADocuments, ADefDriveId);
    TVerifyPreset p;
    p.DriveId = f.DriveId;
    if (!f.Exists) {
        p.Dest = ADocuments;
        return p;
    }
    p.BuJobName = ABuTask;
    p.Ftp = f.Ftp;
    p.FtpPar = f.FtpPar;
    p.UnComp = f.Compress;
    const QString mask = ZipNameMask(f.ZipName);
    switch (f.DestMode) {
    case 0: p.Source = f.Dest; break;
    case 1: p.Source = GetDestDir(1, p.DriveId, f.Dest, f.Src); p.Dest = f.Src; break;
    case 2: p.Source = f.Dest; p.Dest = f.Src; break;
    case 3: p.Source = f.Dest; p.Dest = GetParentDir(f.Src); break;
    case 4:
        p.Source = JoinedPath(f.Dest, mask);
        p.Dest = GetDriveRoot(f.Src);
        p.VerifyMode = 2;
        break;
    // The name of the source folder replaces the text before the first dash: for a folder "docs"
    // the mask "KV-Zip-*.zip" becomes "docs-Zip-*.zip". A mask without a dash is appended whole.
    case 5: {
        const int dash = mask.indexOf(QLatin1Char('-'));
        const QString name = QFileInfo(f.Src).fileName() + (dash >= 0 ? mask.mid(dash) : mask);
        p.Source = JoinedPath(f.Dest, ExpandDestPlaceholders(name, f.Volume, f.BackupCount));
        p.Dest = f.Src;
        p.VerifyMode = 2;
        break;
    }
    case 6: {
        const QString drive = GetDriveDirName(p.DriveId, f.Src);
        const QString rest = f.Dest == GetDriveRoot(f.Src) ? QString() : PathBelowDrive(f.Src);
        p.Source = JoinedPath(JoinedPath(JoinedPath(f.Dest, drive), rest), mask);
        p.Base = f.Dest;
        p.VerifyMode = 1;
        break;
    }
    default:
        p.Source = JoinedPath(JoinedPath(f.Dest, PathBelowDrive(f.Src)), mask);
        p.Base = f.Dest;
        p.Dest = f.Src;
        p.VerifyMode = 1;
        break;
    }
    // An FTP source is verified as separate files, whatever layout the destination mode chose
    // above; the paths stay as they were set.
    if (p.Ftp)
        p.VerifyMode = 0;
    return p;
}

} // namespace kv
