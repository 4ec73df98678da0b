/*
 * Translates backup paths between a form that names a disk by its label and the place where that
 * disk is mounted, builds destination folders, classifies file systems and makes destinations
 * reachable. ResolveVolumePath is the usual entry: its three results decide how ToggleVolumePath,
 * GetDestinationInfo and ConnectDestination go on, while GetFileSystem splits the label off itself
 * and asks no questions. Questions about drives, labels and space go down to WinDevUtils.
 * ConnectDestination rewrites the caller's Path, so later work must use the rewritten value. Only
 * TLocalFileSystems remembers answers between calls.
 */
#include "foundation/volumes/VolumePaths.h"

#include "foundation/paths/NetworkPath.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/DrivePrompt.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/WinDevUtils.h"
#include "foundation/volumes/WinNet.h"
#include "platform/MountTable.h"
#include "platform/SystemAccount.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <cerrno>

#include <sys/stat.h>

namespace kv {

namespace {

constexpr ResString rsVolumeNotFound{"Volume %s not found!"};
constexpr ResString rsInsertMedium{"Please insert medium!"};
constexpr ResString rsNoVolumeName{"No volume name available for "};
constexpr ResString rsDestNotAvailable{"Backup destination not available"};
constexpr ResString rsDestOnLocalDrive{"Backup destination on local drive"};
constexpr ResString rsDestOnServer{"Backup destination on server"};
constexpr ResString rsFreeOf{" free of "};
constexpr ResString rsNeedsPassword{"Network connection to \"%s\" for user \"%s\" requires a password!"};

// The label of a volume path and the rest behind it.
bool splitVolumePath(const QString &path, QString &label, QString &rest)
{
    if (!path.startsWith(u':'))
        return false;
    // rest is also the read position: the label is taken off its front, so ":USB:/docs/a" leaves
    // label "USB" and rest "docs/a".
    rest = path;
    label = ReadNextQuotedField(rest, PathDelimiter, u':');
    return true;
}

// The part of a local path below its mount point; for a network path below its share.
QString pathBelowDrive(const QString &path)
{
    const NetworkPath net = NetworkPath::parse(path);
    if (net.isValid())
        return net.rest;
    // With a volume mounted at "/media/usb", "/media/usb/docs" gives "docs". A path without a
    // known drive comes back whole.
    const QString root = GetDriveRoot(path);
    return root.isEmpty() ? path : sys::pathBelowMount(path, withoutTrailingDelimiters(root));
}

// The reverse of resolving: label "USB" and "/media/usb/docs" on that mount give ":USB:/docs".
QString volumeForm(const QString &label, const QString &path)
{
    return u':' + label + QStringLiteral(":/") + pathBelowDrive(path);
}

// A failed space query counts as 0 bytes, so the text then shows zero sizes instead of an error.
QString spaceText(const QString &path)
{
    return QStringLiteral(" (") + SizeToStr(GetDiskFreeBytes(path)) + rsFreeOf.text() + SizeToStr(GetDiskTotalBytes(path))
           + u')';
}

} // namespace

quint8 ResolveVolumePath(QString &Path, QString &VolumeName, bool Prompt)
{
    // Cleared before the first return, so VolumeName holds a label only together with vpResolved.
    VolumeName.clear();
    if (Path.isEmpty())
        return vpNotFound;
    QString label, rest;
    if (!splitVolumePath(Path, label, rest))
        return vpNoVolumePath;
    if (label.isEmpty())
        return vpNotFound;
    QString drive = FindDriveByVolumeName(label);
    const QString question = SafeFormat(rsVolumeNotFound, u'"' + label + u'"') + u'\n' + rsInsertMedium.text();
    // The order of the tests matters: a volume found at once asks nothing, and without Prompt
    // there is exactly one search. Each Retry searches the mounts again, and Cancel leaves drive
    // empty.
    while (drive.isEmpty() && Prompt && askRetry(question))
        drive = FindDriveByVolumeName(label);
    if (drive.isEmpty())
        return vpNotFound;
    // drive already ends with "/", so rest follows directly: "/media/usb/" and "docs/a" give
    // "/media/usb/docs/a". Path is first written here, which is why it stays unchanged on every
    // earlier return.
    Path = drive + rest;
    VolumeName = label;
    return vpResolved;
}

// Works on the text alone, so it gives the label even when the volume is not mounted.
QString ExtractVolumeName(const QString &Path)
{
    QString label, rest;
    return splitVolumePath(Path, label, rest) ? label : QString();
}

// The result code can be ignored because ResolveVolumePath leaves the copy unchanged when it
// fails.
QString ExpandVolumePath(const QString &Path, bool Prompt)
{
    QString path = Path, volume;
    ResolveVolumePath(path, volume, Prompt);
    return path;
}

// A path that is not a volume path counts as available without a look at the disk; an empty path
// does not.
bool IsVolumePathAvailable(const QString &Path)
{
    QString path = Path, volume;
    return ResolveVolumePath(path, volume, false) != vpNotFound;
}

bool IsFullDestPath(const QString &Path)
{
    return IsAbsolutePath(Path) || Path.startsWith(u':');
}

// An empty path or a cancelled question returns empty without the error box. Only a path that is
// no volume path goes on to the label lookup.
QString ToggleVolumePath(const QString &Path)
{
    QString path = Path, volume;
    switch (ResolveVolumePath(path, volume, true)) {
    case vpResolved:
        return path;
    case vpNotFound:
        return {};
    default:
        break;
    }
    QString label;
    // GetVolumeName also succeeds for a volume without a label, so the label itself has to be
    // tested.
    if (IsLocalDrive(Path) && GetVolumeName(Path, label) && !label.isEmpty())
        return volumeForm(label, Path);
    const QString drive = GetDriveRoot(Path);
    showDriveError(rsNoVolumeName.text() + (drive.isEmpty() ? Path : withoutTrailingDelimiters(drive)));
    return {};
}

// A path already in volume form is returned as it is, because it does not begin with "/" and so
// has no local drive.
QString ReplaceDriveByVolume(const QString &Path, const QString &VolumeName)
{
    if (VolumeName.isEmpty() || !IsLocalDrive(Path))
        return Path;
    QString label;
    // Case is ignored here as in FindDriveByVolumeName, so the new form can be resolved again. The
    // result carries the caller's spelling of the label, not the disk's.
    if (!GetVolumeName(Path, label) || label.compare(VolumeName, Qt::CaseInsensitive) != 0)
        return Path;
    return volumeForm(VolumeName, Path);
}

// Example with DestRoot "/backup", DriveId "Drv?" and source "/media/usb/docs/a" on a volume
// labelled USB: mode 2 gives "/backup/", mode 3 "/backup/a", mode 1 "/backup/media/usb/docs/a" and
// mode 0 "/backup/DrvUSB/docs/a".
QString GetDestDir(int DirMode, const QString &DriveId, const QString &DestRoot, const QString &SourceDir)
{
    const QString d = AddPathDelimiter(DestRoot);
    const NetworkPath net = NetworkPath::parse(SourceDir);
    const QString whole = net.isValid() ? net.rest : RemoveDrive(SourceDir);
    switch (DirMode) {
    case 2:
        return d;
    case 3:
        return d + GetLastDirName(whole);
    case 1:
    case 7:
        return d + whole;
    default:
        break;
    }
    // Only the share root goes to GetDriveDirName, which would otherwise add the rest as well and
    // double it. "//srv/data/docs" becomes "srv/data/" followed by "docs".
    if (net.isValid())
        return d + GetDriveDirName(DriveId, net.root()) + net.rest;
    if (!IsAbsolutePath(SourceDir))
        return d + SourceDir;
    return d + GetDriveDirName(DriveId, SourceDir) + pathBelowDrive(SourceDir);
}

// Locale names look like "de_DE" or "de_AT", so the prefix covers every German-speaking country.
QString GetDefaultDriveId()
{
    return QLocale().name().startsWith(QLatin1String("de")) ? QStringLiteral("Lw?") : QStringLiteral("Drv?");
}

// DriveId plays no part for network paths, nor where no drive name is found. For the root file
// system without a label, "Drv?" gives "Drvroot/".
QString GetDriveDirName(const QString &DriveId, const QString &Path)
{
    const NetworkPath net = NetworkPath::parse(Path);
    if (net.isValid())
        return AddPathDelimiter(net.root().mid(2) + (net.rest.isEmpty() ? QString() : u'/' + net.rest));
    const QString name = IsAbsolutePath(Path) ? GetDriveFolderName(Path) : QString();
    if (name.isEmpty())
        return AddPathDelimiter(Path);
    QString dir = DriveId;
    if (dir.contains(u'?'))
        dir.replace(u'?', name);
    else
        dir += name;
    return AddPathDelimiter(dir);
}

// Cuts away as many characters as DriveId has before and after its "?". With "Drv?" the mark is 3
// and the tail 0, so "DrvUSB/" gives "USB". The lengths are not checked, so DirName must already
// fit the pattern.
QString ExtractDriveLetter(const QString &DirName, const QString &DriveId)
{
    const qsizetype mark = DriveId.indexOf(u'?');
    if (mark < 0)
        return {};
    const QString name = withoutTrailingDelimiters(DirName);
    const qsizetype tail = DriveId.size() - mark - 1;
    return name.mid(mark, name.size() - mark - tail);
}

TFileSystem GetFileSystem(const QString &Path)
{
    QString path = Path;
    QString label, rest;
    if (splitVolumePath(Path, label, rest)) {
        // No medium is asked for here; a volume that is not mounted leaves path empty and ends as
        // fsNotAvail.
        const QString drive = label.isEmpty() ? QString() : FindDriveByVolumeName(label);
        path = drive.isEmpty() ? QString() : drive + rest;
    }
    if (path.isEmpty())
        return fsNotAvail;
    // GetDriveKind gives dkNoDrive for a relative path, so the path has to be made absolute before
    // its drive can be judged.
    if (!IsAbsolutePath(path))
        path = QDir::current().absoluteFilePath(path);
    switch (GetDriveKind(path)) {
    case dkNetwork:
        return fsRemote;
    case dkNotAvailable:
        return fsNotAvail;
    default:
        break;
    }
    const QString name = GetFileSystemName(path).trimmed();
    static const QStringList fatNames = {QStringLiteral("FAT"), QStringLiteral("FAT12"), QStringLiteral("FAT16"),
                                         QStringLiteral("FAT32"), QStringLiteral("vfat"), QStringLiteral("msdos")};
    if (name.compare(QLatin1String("NTFS"), Qt::CaseInsensitive) == 0)
        return fsNtfs;
    if (name.compare(QLatin1String("exFAT"), Qt::CaseInsensitive) == 0)
        return fsExtFat;
    if (name.compare(QLatin1String("CryptomatorFS"), Qt::CaseInsensitive) == 0)
        return fsCryptomat;
    if (name.compare(QLatin1String("ReFS"), Qt::CaseInsensitive) == 0)
        return fsReFS;
    if (name.compare(QLatin1String("BTRFS"), Qt::CaseInsensitive) == 0)
        return fsBTRFS;
    // An empty name is grouped with LTFS, so this test must stay ahead of the fallback to fsExt4.
    if (name.isEmpty() || name.compare(QLatin1String("LTFS"), Qt::CaseInsensitive) == 0)
        return fsLtfs;
    if (fatNames.contains(name, Qt::CaseInsensitive))
        return fsFat;
    // Linux file systems that Windows does not know keep permissions and large files: never FAT.
    return fsExt4;
}

// The prefix covers "fuse.sshfs" as well as "fuseblk", so a disk served by a FUSE driver is not
// local here, although GetDriveKind may call it so.
bool IsLocalFileSystemType(const QString &FsType)
{
    return !FsType.startsWith(QLatin1String("fuse"), Qt::CaseInsensitive)
           && sys::fsClassOf(FsType) != sys::FsClass::Remote;
}

// A miss falls back to the path, and the answer is then stored under the device number that stat
// reports.
bool TLocalFileSystems::IsLocal(const QString &Path, quint64 Device)
{
    if (Device != 0) {
        const auto known = m_byDevice.constFind(Device);
        if (known != m_byDevice.cend())
            return *known;
    }
    return IsLocal(Path);
}

// Climbs to the nearest existing folder, then decides once per device. If only "/mnt/a" exists,
// "/mnt/a/new/sub" takes two steps up.
bool TLocalFileSystems::IsLocal(const QString &Path)
{
    QString path = Path;
    struct stat st {};
    while (::stat(QFile::encodeName(path).constData(), &st) < 0) {
        // Saved at once, because the calls that follow may change errno.
        const int err = errno;
        const QString parent = GetParentDir(path);
        // Only a missing entry allows a step up; a refused access, for example, ends with false
        // and is not remembered. The comparison with parent stops the loop at the root.
        if (err != ENOENT || parent.isEmpty() || parent == path)
            return false;
        path = parent;
    }
    const quint64 device = quint64(st.st_dev);
    const auto known = m_byDevice.constFind(device);
    if (known != m_byDevice.cend())
        return *known;
    const std::optional<sys::MountEntry> mount = sys::mountProvider().mountOf(path);
    const bool local = mount && IsLocalFileSystemType(mount->fsType);
    // A device without a mount entry is remembered as not local too.
    m_byDevice.insert(device, local);
    return local;
}

// "Ext4" stands for every file system that GetFileSystem groups under fsExt4, such as xfs. The
// default branch serves fsFat and unknown values.
QString FileSystemName(TFileSystem FS)
{
    switch (FS) {
    case fsNotAvail:
        return QStringLiteral("n/a");
    case fsNtfs:
        return QStringLiteral("NTFS");
    case fsExtFat:
        return QStringLiteral("exFAT");
    case fsLtfs:
        return QStringLiteral("LTFS");
    case fsRemote:
        return QStringLiteral("Remote");
    case fsReFS:
        return QStringLiteral("ReFS");
    case fsBTRFS:
        return QStringLiteral("BTRFS");
    case fsCryptomat:
        return QStringLiteral("CryptomatorFS");
    case fsExt4:
        return QStringLiteral("Ext4");
    default:
        return QStringLiteral("FAT/FAT32");
    }
}

// Never asks the user. A "//server/share" path is reported as network without a test whether the
// share answers.
QString GetDestinationInfo(const QString &Path, int &State)
{
    State = 0;
    QString path = Path, volume;
    const quint8 r = ResolveVolumePath(path, volume, false);
    if (r == vpNotFound) {
        State = 2;
        return rsDestNotAvailable;
    }
    if (r == vpResolved) {
        const QString drive = GetDriveRoot(path);
        return rsDestOnLocalDrive.text() + u' ' + withoutTrailingDelimiters(drive) + spaceText(drive);
    }
    // A missing drive gets one reconnect attempt, and its kind must be read again because the
    // attempt may have mounted it.
    quint8 kind = GetDriveKind(Path);
    if (kind == dkNotAvailable) {
        (void)ReconnectNetworkDrive(Path);
        kind = GetDriveKind(Path);
    }
    if (kind == dkNetwork) {
        State = 1;
        return rsDestOnServer;
    }
    if (kind == dkNotAvailable) {
        State = 2;
        return rsDestNotAvailable;
    }
    // A relative path has no drive root, so the space of the current folder is shown.
    const QString drive = kind == dkNoDrive ? QDir::currentPath() : GetDriveRoot(Path);
    return rsDestOnLocalDrive.text() + spaceText(drive);
}

QString DestinationInfoText(const QString &Path)
{
    int state = 0;
    return GetDestinationInfo(Path, state);
}

// Path may already be changed when this returns false, since a resolved volume path is written
// back before the drive is checked.
bool ConnectDestination(const QString &Title, const QString &User, const QString &Password, QString &Path, bool Quiet)
{
    QString volume;
    if (ResolveVolumePath(Path, volume, !Quiet) == vpNotFound)
        return false;
    quint8 kind = GetDriveKind(Path);
    if (kind == dkNotAvailable) {
        (void)ReconnectNetworkDrive(Path);
        kind = GetDriveKind(Path);
    }
    switch (kind) {
    case dkNotAvailable:
        return false;
    case dkRemovable:
        return IsVolumeAvailable(Path);
    case dkNetwork:
        break;
    // Local drives and relative paths need no connection and pass without further checks.
    default:
        return true;
    }
    QString password = Password;
    if (!User.isEmpty() && password.isEmpty()) {
        // An unattended run has nobody to ask: it fails instead of waiting.
        if (Quiet || !askPassword(Title, SafeFormat(rsNeedsPassword, Path, User), password))
            return false;
        // Only a password typed in here is handed to SetNetAccount, not one passed in by the
        // caller.
        SetNetAccount(User, password);
    }
    if (ConnectNetworkShare(Path, sys::userName(), TUserAccount::Create(User, password), true, !Quiet) != ERROR_SUCCESS)
        return false;
    // A path below an already mounted network file system is usable as it stands; only the
    // "//server/share" form has to be exchanged for a local folder.
    if (NetworkPath::parse(Path).isValid()) {
        const QString local = LocalSharePath(Path);
        if (local.isEmpty())
            return false;
        Path = local;
    }
    return true;
}

// With no user name the password question is never reached.
bool PrepareDestination(const QString &Title, QString &Path, bool Quiet)
{
    return ConnectDestination(Title, QString(), QString(), Path, Quiet);
}

// The whole string is compared, so FileName must come without its folder.
bool IsProgramControlFile(bool Check, const QString &FileName)
{
    return Check
           && (FileName.compare(QLatin1String("$TimeStamp.kvu"), Qt::CaseInsensitive) == 0
               || FileName.compare(QLatin1String("VssBackupDoc.xml"), Qt::CaseInsensitive) == 0);
}

bool IsLinkFile(const QString &FileName)
{
    return GetExtView(FileName).compare(QLatin1String("kvlink"), Qt::CaseInsensitive) == 0;
}

// A relative path gives true as well, since GetDriveTypeEx reports DRIVE_NO_ROOT_DIR for it. An
// optical drive gives false, although GetDriveKind counts it as dkRemovable.
bool IsRemovableDrive(const QString &Path)
{
    const quint8 type = GetDriveTypeEx(Path);
    return type == DRIVE_REMOVABLE || type == DRIVE_NO_ROOT_DIR;
}

} // namespace kv
