#include "restore/dialogs/RestoreRules.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "transfer/FtpParams.h"

#include <QFileInfo>

namespace kv {

namespace {

QString joined(const QString &ADir, const QString &AName)
{
    if (ADir.isEmpty())
        return AName;
    return ADir.endsWith(QLatin1Char('/')) ? ADir + AName : ADir + QLatin1Char('/') + AName;
}

QString withZip(QString AName)
{
    if (!AName.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        AName += QStringLiteral(".zip");
    return AName;
}

// The source folder below the root of its drive, without a leading "/".
QString belowDrive(const QString &ASource)
{
    const QString root = GetDriveRoot(ASource);
    QString rest = ASource.startsWith(root) ? ASource.mid(root.size()) : ASource;
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return rest;
}

} // namespace

TRestorePreset RestorePresetFromBackupTask(const QString &ABuTask, const QString &ADocuments,
                                           const QString &ADefDriveId)
{
    TRestorePreset p;
    p.DriveId = ADefDriveId;
    if (ABuTask.isEmpty() || !QFileInfo(ABuTask).isFile()) {
        p.Target = ADocuments;
        return p;
    }
    p.BuJobName = ABuTask;
    const TMemIniFile ini(ABuTask);
    const QString global = QStringLiteral("Global");
    p.Ftp = ini.ReadBool(global, QStringLiteral("FtpBackup"), false);
    QString dest;
    if (p.Ftp)
        p.FtpPar = LoadFtpParams(ABuTask);
    else
        dest = ini.ReadString(global, QStringLiteral("Destination"), QString());
    QString source = ini.ReadString(QStringLiteral("Dir000"), QStringLiteral("Source"), ADocuments);
    while (source.size() > 1 && source.endsWith(QLatin1Char('/')))
        source.chop(1);
    const bool compress = ini.ReadBool(global, QStringLiteral("Compress"), false);
    p.Unpack = !compress ? 0 : ini.ReadBool(global, QStringLiteral("CompressAsZip"), false) ? 2 : 1;
    const int destMode = ini.ReadInteger(global, QStringLiteral("DestMode"), 0);
    p.DriveId = ini.ReadString(global, QStringLiteral("DriveId"), ADefDriveId);
    const QString zipName = ini.ReadString(global, QStringLiteral("ZipName"), QStringLiteral("KV-Zip"));
    switch (destMode) {
    case 0: p.Source = dest; break;
    case 1: p.Source = GetDestDir(1, p.DriveId, dest, source); p.Target = source; break;
    case 2: p.Source = dest; p.Target = source; break;
    case 3: p.Source = dest; p.Target = GetParentDir(source); break;
    case 4:
        p.Source = withZip(joined(dest, zipName));
        p.Target = GetDriveRoot(source);
        p.Layout = rlSingleZip;
        break;
    case 5:
        p.Source = joined(dest, QFileInfo(source).fileName() + QStringLiteral(".zip"));
        p.Target = source;
        p.Layout = rlSingleZip;
        break;
    case 6: {
        const QString drive = GetDriveDirName(p.DriveId, source);
        const QString rest = dest == GetDriveRoot(source) ? QString() : belowDrive(source);
        p.Source = withZip(joined(joined(joined(dest, drive), rest), zipName));
        p.Layout = rlZipPerFolder;
        break;
    }
    default:
        p.Source = withZip(joined(joined(dest, belowDrive(source)), zipName));
        p.Target = source;
        p.Layout = rlZipPerFolder;
        break;
    }
    if (p.Ftp)
        p.Layout = rlSeparate;
    return p;
}

TRestoreOptionRules RestoreOptionRules(int ALayout, bool AFtp, TFileSystem ASourceFs)
{
    TRestoreOptionRules r;
    const bool separate = ALayout == rlSeparate;
    const bool localFiles = separate && !AFtp;
    r.UnpackVisible = separate;
    r.FtpEnabled = separate;
    // Linux file systems keep owner and mode bits as NTFS keeps its lists.
    r.Perms = localFiles && (ASourceFs == fsNtfs || ASourceFs == fsLtfs || ASourceFs == fsRemote || ASourceFs == fsReFS ||
                             ASourceFs == fsBTRFS ||
                             ASourceFs == fsExt4);
    r.AltStreams = localFiles && ASourceFs == fsNtfs;
    r.Summary = r.AltStreams;
    r.CreationTime = localFiles;
    r.Junctions = separate;
    r.LocalOnly = localFiles;
    return r;
}

} // namespace kv
