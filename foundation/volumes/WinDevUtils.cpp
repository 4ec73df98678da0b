/*
 * Answers questions about the drive behind a path by looking up the mount that holds it and asking
 * the mount provider for label, UUID, space and device facts. Network paths are recognised first
 * and follow their own route, through the local folder of their share. GetDriveTypeEx does the
 * classifying, and GetDriveKind condenses its result for IsLocalDrive and IsFixedLocalDrive.
 * GetVolumeName and GetVolumeInfoText share driveFolder, which yields both the folder and the
 * mount entry. Nothing is stored here between calls.
 */
#include "foundation/volumes/WinDevUtils.h"

#include "foundation/paths/NetworkPath.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"
#include "platform/MountTable.h"

#include <QFileInfo>

#include <optional>

namespace kv {

namespace {

// Written into Name when GetVolumeName fails, so callers must go by the return value and not by an
// empty name.
constexpr ResString rsNotAvailable{"not available"};

std::optional<sys::MountEntry> mountOfPath(const QString &path)
{
    return sys::mountProvider().mountOf(path);
}

// The local folder of the network share of Path; empty when it is not mounted.
QString shareFolder(const QString &path)
{
    const NetworkPath net = NetworkPath::parse(path);
    return net.isValid() ? sys::mountProvider().localPathOfShare(net.server, net.share) : QString();
}

// The folder that answers for the drive of Path: the share's local folder, or the mount point.
QString driveFolder(const QString &path, std::optional<sys::MountEntry> *mount = nullptr)
{
    // For a network path mount stays unset, even when the share is mounted. Callers rely on this
    // to tell a share from a local mount.
    if (NetworkPath::parse(path).isValid())
        return shareFolder(path);
    auto m = mountOfPath(path);
    if (mount)
        *mount = m;
    return m ? m->mountPoint : QString();
}

// Lower case serves only the comparison; an unlisted type is returned in its own spelling. Every
// FAT variant listed becomes "FAT32", whatever its real width.
QString windowsFsName(const QString &fsType)
{
    const QString t = fsType.toLower();
    if (t == QLatin1String("vfat") || t == QLatin1String("msdos") || t == QLatin1String("fat"))
        return QStringLiteral("FAT32");
    if (t == QLatin1String("exfat"))
        return QStringLiteral("exFAT");
    if (t == QLatin1String("ntfs") || t == QLatin1String("ntfs3"))
        return QStringLiteral("NTFS");
    if (t == QLatin1String("ext2") || t == QLatin1String("ext3") || t == QLatin1String("ext4"))
        return QStringLiteral("ext4");
    if (t == QLatin1String("btrfs"))
        return QStringLiteral("BTRFS");
    return fsType;
}

} // namespace

quint8 GetDriveTypeEx(const QString &Path)
{
    if (NetworkPath::parse(Path).isValid())
        return DRIVE_REMOTE;
    if (!Path.startsWith(PathDelimiter))
        return DRIVE_NO_ROOT_DIR;
    // Read only for ok: mountOfPath alone could not tell an unreadable mount table from a path
    // without a mount.
    bool ok = false;
    (void)sys::mountProvider().mounts(&ok);
    if (!ok)
        return DRIVE_UNKNOWN;
    const auto m = mountOfPath(Path);
    if (!m || !QFileInfo(m->mountPoint).isDir())
        return DRIVE_NO_ROOT_DIR;
    switch (sys::fsClassOf(m->fsType)) {
    case sys::FsClass::Remote:
        return DRIVE_REMOTE;
    case sys::FsClass::Optical:
        return DRIVE_CDROM;
    case sys::FsClass::Memory:
        return DRIVE_RAMDISK;
    case sys::FsClass::Local:
        break;
    }
    // Reached only for local file systems, so removability never overrides the remote, optical or
    // memory types.
    return sys::mountProvider().isRemovable(*m) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

quint8 GetDriveKind(const QString &Path)
{
    if (NetworkPath::parse(Path).isValid())
        return dkNetwork;
    // Tested here because GetDriveTypeEx gives DRIVE_NO_ROOT_DIR both for a relative path and for
    // a missing mount, which have to stay apart as dkNoDrive and dkNotAvailable.
    if (!Path.startsWith(PathDelimiter))
        return dkNoDrive;
    switch (GetDriveTypeEx(Path)) {
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
        return dkRemovable;
    case DRIVE_REMOTE:
        return dkNetwork;
    case DRIVE_FIXED:
    case DRIVE_RAMDISK:
        return dkLocal;
    default:
        return dkNotAvailable;
    }
}

bool IsFixedLocalDrive(const QString &Path)
{
    return GetDriveKind(Path) == dkLocal;
}

bool IsLocalDrive(const QString &Path)
{
    const quint8 kind = GetDriveKind(Path);
    return kind == dkLocal || kind == dkRemovable;
}

// A network path gets its root from the text alone, mounted or not, while a local path needs a
// mount entry.
QString GetDriveRoot(const QString &Path)
{
    const NetworkPath net = NetworkPath::parse(Path);
    if (net.isValid())
        return net.root() + PathDelimiter;
    const auto m = Path.startsWith(PathDelimiter) ? mountOfPath(Path) : std::nullopt;
    return m ? AddPathDelimiter(m->mountPoint) : QString();
}

QString GetDriveFolderName(const QString &Path)
{
    const auto m = Path.startsWith(PathDelimiter) && !NetworkPath::parse(Path).isValid() ? mountOfPath(Path) : std::nullopt;
    if (!m)
        return {};
    const QString label = sys::mountProvider().label(*m).trimmed();
    if (!label.isEmpty())
        return label;
    if (m->mountPoint == QLatin1String("/"))
        return QStringLiteral("root");
    // "/mnt/data/usb" becomes "mnt_data_usb", a single folder name.
    return m->mountPoint.mid(1).replace(PathDelimiter, u'_');
}

// A mounted share gives true with an empty Name, since it has no mount entry to read a label from.
bool GetVolumeName(const QString &Path, QString &Name)
{
    std::optional<sys::MountEntry> mount;
    const QString folder = driveFolder(Path, &mount);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        Name = rsNotAvailable;
        return false;
    }
    Name = mount ? sys::mountProvider().label(*mount).trimmed() : QString();
    return true;
}

// A volume without a label counts as available too, because only the return value is used.
bool IsVolumeAvailable(const QString &Path)
{
    QString name;
    return GetVolumeName(Path, name);
}

// The first match is kept until a match with root "/" replaces it. If a bind mount of "/data" is
// listed before the whole file system of the same label, the later entry wins; with no such entry
// the bind mount is returned.
QString FindDriveByVolumeName(const QString &VolumeName, int FirstDrive)
{
    Q_UNUSED(FirstDrive);
    if (VolumeName.isEmpty())
        return {};
    std::optional<sys::MountEntry> found;
    for (const sys::MountEntry &m : sys::mountProvider().mounts()) {
        if (found && found->root == QLatin1String("/"))
            break;
        // A mount whose folder is gone is skipped even if its label fits.
        if (sys::mountProvider().label(m).trimmed().compare(VolumeName, Qt::CaseInsensitive) != 0
            || !QFileInfo(m.mountPoint).isDir())
            continue;
        if (!found || m.root == QLatin1String("/"))
            found = m;
    }
    return found ? AddPathDelimiter(found->mountPoint) : QString();
}

bool IsUsbDrive(const QString &Path)
{
    const auto m = mountOfPath(Path);
    return m && sys::mountProvider().isUsb(*m);
}

// A result of 0 can mean a full disk or a failed query; callers cannot tell them apart.
qint64 GetDiskFreeBytes(const QString &Path)
{
    sys::DiskSpace space;
    return sys::mountProvider().diskSpace(AddPathDelimiter(Path), space) ? space.freeBytes : 0;
}

qint64 GetDiskTotalBytes(const QString &Path)
{
    sys::DiskSpace space;
    return sys::mountProvider().diskSpace(AddPathDelimiter(Path), space) ? space.totalBytes : 0;
}

QString GetVolumeInfoText(const QString &Path, int InfoType)
{
    if (Path.isEmpty() || InfoType < 0 || InfoType > 3)
        return {};
    std::optional<sys::MountEntry> mount;
    const QString folder = driveFolder(Path, &mount);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    const auto &provider = sys::mountProvider();
    switch (InfoType) {
    case 0:
        return mount ? provider.label(*mount).trimmed() : QString();
    case 1: {
        // The UUID is cut from the right after its dashes are removed: one ending in
        // "9c0d1e2f3a4b" gives "1E2F-3A4B". Fewer than eight digits give an empty text.
        QString hex = mount ? provider.uuid(*mount) : QString();
        hex.remove(u'-');
        if (hex.size() < 8)
            return {};
        hex = hex.right(8).toUpper();
        return hex.left(4) + u'-' + hex.mid(4);
    }
    case 2:
        // A share has no mount entry to take a type from, so the fixed name "cifs" is used.
        return mount ? windowsFsName(mount->fsType) : QStringLiteral("cifs");
    // Only InfoType 3 gets here, as other values were turned away at the top.
    default: {
        sys::DiskSpace space;
        return provider.diskSpace(folder, space) ? QString::number(space.nameMax) : QString();
    }
    }
}

QString GetFileSystemName(const QString &Path)
{
    return GetVolumeInfoText(Path, 2);
}

} // namespace kv
