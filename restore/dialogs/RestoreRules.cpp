/*
 * Derives restore settings from the keys of a backup task and decides which restore options apply
 * to a layout and source. ReadBackupTaskFacts reads the ini file into plain facts, and
 * RestorePresetFromBackupTask turns them, by destination mode, into source, target and layout with
 * the help of the path functions. RestoreOptionRules stands apart and works from its arguments
 * alone. Nothing here writes to the task file or keeps state between calls.
 */
#include "restore/dialogs/RestoreRules.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "transfer/FtpParams.h"

#include <QFileInfo>

namespace kv {

namespace {

QString withZip(QString AName)
{
    if (!AName.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        AName += QStringLiteral(".zip");
    return AName;
}

} // namespace

QString WithDrivePlaceholder(const QString &ADriveId)
{
    // "Vol" becomes "Vol?", while "?" and "a?b" stay as they are, so a repeated call adds nothing.
    return ADriveId.contains(QLatin1Char('?')) ? ADriveId : ADriveId + QLatin1Char('?');
}

QString JoinedPath(const QString &ADir, const QString &AName)
{
    // Without this an empty folder would turn "a.zip" into "/a.zip", a path at the system's root.
    if (ADir.isEmpty())
        return AName;
    return ADir.endsWith(QLatin1Char('/')) ? ADir + AName : ADir + QLatin1Char('/') + AName;
}

QString PathBelowDrive(const QString &ASource)
{
    const QString root = GetDriveRoot(ASource);
    QString rest = ASource.startsWith(root) ? ASource.mid(root.size()) : ASource;
    // The result must be relative to be joined below a destination. With root "/mnt/x",
    // "/mnt/x/docs" gives "docs" and the root itself gives an empty string.
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return rest;
}

TBackupTaskFacts ReadBackupTaskFacts(const QString &ABuTask, const QString &ADocuments, const QString &ADefDriveId)
{
    TBackupTaskFacts f;
    f.DriveId = ADefDriveId;
    f.Src = ADocuments;
    // Exists stays false here, and the caller then sees only the two defaults set above.
    if (ABuTask.isEmpty() || !QFileInfo(ABuTask).isFile())
        return f;
    f.Exists = true;
    const TMemIniFile ini(ABuTask);
    const QString global = QStringLiteral("Global");
    f.Ftp = ini.ReadBool(global, QStringLiteral("FtpBackup"), false);
    if (f.Ftp)
        f.FtpPar = LoadFtpParams(ABuTask);
    else
        f.Dest = ini.ReadString(global, QStringLiteral("Destination"), QString());
    f.Src = ini.ReadString(QStringLiteral("Dir000"), QStringLiteral("Source"), ADocuments);
    // The size check keeps "/" itself, while "/home/docs//" becomes "/home/docs". Mode 5 of the
    // preset depends on this, because QFileInfo::fileName() is empty for a path that ends in "/".
    while (f.Src.size() > 1 && f.Src.endsWith(QLatin1Char('/')))
        f.Src.chop(1);
    f.Volume = ini.ReadString(QStringLiteral("Dir000"), QStringLiteral("Volume"), QString());
    f.Compress = ini.ReadBool(global, QStringLiteral("Compress"), false);
    f.CompressAsZip = ini.ReadBool(global, QStringLiteral("CompressAsZip"), false);
    f.DestMode = ini.ReadInteger(global, QStringLiteral("DestMode"), 0);
    f.DriveId = ini.ReadString(global, QStringLiteral("DriveId"), ADefDriveId);
    f.ZipName = ini.ReadString(global, QStringLiteral("ZipName"), QStringLiteral("KV-Zip"));
    f.BackupCount = ini.ReadInteger(global, QStringLiteral("BackupCount"), 1);
    return f;
}

TRestorePreset RestorePresetFromBackupTask(const QString &ABuTask, const QString &ADocuments,
                                           const QString &ADefDriveId)
{
    const TBackupTaskFacts f = ReadBackupTaskFacts(ABuTask, ADocuments, ADefDriveId);
    TRestorePreset p;
    p.DriveId = f.DriveId;
    if (!f.Exists) {
        p.Target = ADocuments;
        return p;
    }
    p.BuJobName = ABuTask;
    p.Ftp = f.Ftp;
    p.FtpPar = f.FtpPar;
    // Compress decides first: when it is off the result is 0, even if CompressAsZip is still set
    // in the file.
    p.Unpack = !f.Compress ? 0 : f.CompressAsZip ? 2 : 1;
    const QString &dest = f.Dest;
    const QString &source = f.Src;
    // Modes 0 to 3 keep the preset's default layout of separate files. Modes 0 and 6 leave Target
    // empty, which the Origin test below relies on.
    switch (f.DestMode) {
    case 0: p.Source = dest; break;
    case 1: p.Source = GetDestDir(1, p.DriveId, dest, source); p.Target = source; break;
    case 2: p.Source = dest; p.Target = source; break;
    case 3: p.Source = dest; p.Target = GetParentDir(source); break;
    case 4:
        p.Source = withZip(JoinedPath(dest, f.ZipName));
        p.Target = GetDriveRoot(source);
        p.Layout = rlSingleZip;
        break;
    case 5:
        // The archive is named after the source folder, not ZipName: "/home/docs" saved to "/bak"
        // gives "/bak/docs.zip".
        p.Source = JoinedPath(dest, QFileInfo(source).fileName() + QStringLiteral(".zip"));
        p.Target = source;
        p.Layout = rlSingleZip;
        break;
    case 6: {
        const QString drive = GetDriveDirName(p.DriveId, source);
        // With dest "/bak", drive folder "D", source rest "home/docs" and ZipName "KV-Zip" the
        // archive is "/bak/D/home/docs/KV-Zip.zip". An empty rest adds no second "/", since
        // JoinedPath reuses the one already there.
        const QString rest = dest == GetDriveRoot(source) ? QString() : PathBelowDrive(source);
        p.Source = withZip(JoinedPath(JoinedPath(JoinedPath(dest, drive), rest), f.ZipName));
        p.Layout = rlZipPerFolder;
        break;
    }
    default:
        // Also taken for mode values outside 0 to 6; the path has no drive folder, unlike mode 6.
        p.Source = withZip(JoinedPath(JoinedPath(dest, PathBelowDrive(source)), f.ZipName));
        p.Target = source;
        p.Layout = rlZipPerFolder;
        break;
    }
    // The system's root is never proposed: a restore there spreads over every folder of the machine.
    if (p.Target == QLatin1String("/"))
        p.Target.clear();
    // The mode is tested too because Target may have been emptied just above. Mode 4 with the
    // drive root "/" ends with no target and Origin false, so a target has to be chosen.
    p.Origin = p.Target.isEmpty() && (f.DestMode == 0 || f.DestMode == 6);
    return p;
}

TRestoreOptionRules RestoreOptionRules(int ALayout, bool AFtp, TFileSystem ASourceFs)
{
    TRestoreOptionRules r;
    const bool separate = ALayout == rlSeparate;
    const bool localFiles = separate && !AFtp;
    r.UnpackVisible = separate;
    // Linux file systems keep owner and mode bits as NTFS keeps its lists.
    r.Perms = localFiles && (ASourceFs == fsNtfs || ASourceFs == fsLtfs || ASourceFs == fsRemote || ASourceFs == fsReFS ||
                             ASourceFs == fsBTRFS ||
                             ASourceFs == fsExt4);
    // Named streams are user extended attributes, which these file systems keep; document
    // summaries have no counterpart and stay off (the task keeps its key).
    r.AltStreams = localFiles && (ASourceFs == fsNtfs || ASourceFs == fsBTRFS || ASourceFs == fsExt4);
    r.Summary = false;
    r.CreationTime = localFiles;
    // Depends on the layout alone, so it stays on for an FTP source while the options based on
    // localFiles go off.
    r.Junctions = separate;
    r.LocalOnly = localFiles;
    return r;
}

} // namespace kv
