/*
 * Finds the source folder of a backup path by testing its components against the drive mask, left
 * to right. The drive's name is taken out of a matching component and resolved to a root folder.
 * The components after it are then appended to that root.
 */
#include "restore/common/DriveFolders.h"

#include "foundation/paths/PathUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/MountTable.h"

#include <QStringList>

namespace kv {

namespace {

QString withSlash(const QString &Dir)
{
    return Dir.endsWith(u'/') ? Dir : Dir + u'/';
}

} // namespace

QString DriveFolderMask(const QString &DriveId)
{
    return QString(DriveId).replace(u'?', u'*');
}

QString DriveFolderToRoot(const QString &Name)
{
    if (Name.isEmpty())
        return {};
    if (Name == u"root")
        return QStringLiteral("/");
    // A mount point with "_" in its own name ("/mnt/my_disk") reads back only from the table.
    for (const sys::MountEntry &mount : sys::mountProvider().mounts())
        if (mount.mountPoint != u"/" && GetDriveFolderName(mount.mountPoint) == Name)
            return withSlash(mount.mountPoint);
    const QString byLabel = FindDriveByVolumeName(Name);
    if (!byLabel.isEmpty())
        return withSlash(byLabel);
    // The last resort needs no mounted volume: "mnt_disk" becomes "/mnt/disk/".
    return withSlash(u'/' + QString(Name).replace(u'_', u'/'));
}

QString SourceOfDriveFolderPath(const QString &ABackupPath, const QString &ADriveId)
{
    const QStringList parts = ABackupPath.split(u'/', Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        if (!FileMatchesMask(DriveFolderMask(ADriveId), parts[i]))
            continue;
        // For "/bk/Drvroot/home/u/src" the name is "root" and the root "/", which gives
        // "/home/u/src/". An empty name gives no root and the search goes on.
        const QString root = DriveFolderToRoot(ExtractDriveLetter(parts[i], ADriveId));
        if (!root.isEmpty())
            return withSlash(root + parts.mid(i + 1).join(u'/'));
    }
    return {};
}

} // namespace kv
