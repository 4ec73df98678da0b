#pragma once
// Destination and volume paths.
//
// A volume path names a removable disk by its file-system label instead of where it happens to
// be mounted: ":LABEL:/rest" stands for "<mount point of the volume labelled LABEL>/rest". A
// label component of two characters or less ("::") is an empty label, which never resolves.
// The drive of a local path is the mount point that holds it (WinDevUtils), and the folder of a
// drive in "one folder per drive" layouts is named by GetDriveFolderName (label, "root", or the
// mount point with "/" turned into "_"), put into the pattern DriveId where it has "?".
// The questions (insert a missing medium, a share password) and the one error box go through the
// installed DrivePrompt; without one they are answered with Cancel. No routine raises.
#include "foundation/program/BuConsts.h"

#include <QHash>
#include <QString>

namespace kv {

// Results of ResolveVolumePath.
enum : quint8 {
    vpNoVolumePath = 0,
    vpResolved = 1,
    vpNotFound = 2,
};

// 0: Path does not begin with ":" (unchanged); 2: Path is empty, or no mounted volume carries
// the label (after the user chose Cancel when Prompt is set; Retry searches again), Path
// unchanged; 1: Path now begins with the volume's mount point and VolumeName is the label.
quint8 ResolveVolumePath(QString &Path, QString &VolumeName, bool Prompt);
// The label of a volume path; empty for other paths.
[[nodiscard]] QString ExtractVolumeName(const QString &Path);
// Path with its volume part replaced by the mount point; Path when it does not resolve.
[[nodiscard]] QString ExpandVolumePath(const QString &Path, bool Prompt);
// ResolveVolumePath without prompt does not give 2.
[[nodiscard]] bool IsVolumePathAvailable(const QString &Path);
// A destination given in full: from the root ("/", "//server/share", "smb://") or as a volume
// path. Any other is relative and would lie below whatever folder the program was started in.
[[nodiscard]] bool IsFullDestPath(const QString &Path);
// Switches a path between its two forms: a volume path gives its mounted form (asking for the
// medium); a path on a local fixed or removable volume with a label gives its volume form.
// Empty when neither works (after the error "No volume name available for <drive>").
[[nodiscard]] QString ToggleVolumePath(const QString &Path);
// ":" + VolumeName + ":/" + Path below its drive, when VolumeName is not empty and Path lies on a
// local volume that carries that label; else Path. (A path whose volume is not mounted lies on
// another file system and keeps its form.)
[[nodiscard]] QString ReplaceDriveByVolume(const QString &Path, const QString &VolumeName);

// Destination folder of a source folder for directory modes 0..7: 2 DestRoot; 3 DestRoot and the
// last folder of the source; 1 and 7 DestRoot and the source's whole path (below "/" or below
// its share); 0, 4, 5, 6 DestRoot, the drive folder (GetDriveDirName) and the source's path
// below its drive. Always with the "/" after DestRoot.
[[nodiscard]] QString GetDestDir(int DirMode, const QString &DriveId, const QString &DestRoot, const QString &SourceDir);
// "Lw?" when the user-interface language is German, else "Drv?".
[[nodiscard]] QString GetDefaultDriveId();
// The folder for the drive of Path, with a trailing "/": a network path without its leading
// "//" (server, share and rest); a relative path as it is; otherwise DriveId with every "?"
// replaced by the drive's folder name, or DriveId followed by that name when it has no "?".
[[nodiscard]] QString GetDriveDirName(const QString &DriveId, const QString &Path);
// The drive's folder name inside DirName at the place of the "?" of DriveId; empty when DriveId
// has no "?" (callers have matched DirName against the pattern first).
[[nodiscard]] QString ExtractDriveLetter(const QString &DirName, const QString &DriveId);

// The file system of Path. Network shares and mounts of network file systems give fsRemote, a
// missing drive fsNotAvail; FAT (vfat, msdos) gives fsFat, exfat fsExtFat, ntfs/ntfs3 fsNtfs,
// btrfs fsBTRFS, and every other local file system (ext2/3/4, xfs, zfs, tmpfs, f2fs...) fsExt4:
// a POSIX file system without the limits of FAT. A relative path is taken below the current
// folder.
[[nodiscard]] TFileSystem GetFileSystem(const QString &Path);

// A file-system type of the mount table whose files answer like a local disk: not a network
// file system and not FUSE, whose daemon may stop answering.
[[nodiscard]] bool IsLocalFileSystemType(const QString &FsType);

// Whether a file answers like a local disk, decided by the file system that holds it (a mount
// below a local folder has its own answer), remembered per device number so that a file costs
// one stat. A path that does not exist yet counts by its nearest existing folder; one that
// cannot be looked at is not local. One per run; not thread-safe.
class TLocalFileSystems
{
public:
    [[nodiscard]] bool IsLocal(const QString &Path);
    // The same for an entry whose device the caller knows (a listing's look): no stat once the
    // device's answer is known. Device 0: unknown.
    [[nodiscard]] bool IsLocal(const QString &Path, quint64 Device);

private:
    QHash<quint64, bool> m_byDevice;
};
[[nodiscard]] QString FileSystemName(TFileSystem FS);

// One line on a destination; State 0 local, 1 network, 2 not available.
[[nodiscard]] QString GetDestinationInfo(const QString &Path, int &State);
[[nodiscard]] QString DestinationInfoText(const QString &Path);

// Makes the destination reachable: resolves a volume path (asking for the medium unless Quiet),
// mounts a network share (asking for the password of User when none is given, unless Quiet) and
// then replaces a "//server/share/..." Path by the share's local folder, checks that a removable
// medium is there. False when the destination cannot be reached.
[[nodiscard]] bool ConnectDestination(const QString &Title, const QString &User, const QString &Password, QString &Path,
                                      bool Quiet);
[[nodiscard]] bool PrepareDestination(const QString &Title, QString &Path, bool Quiet);

// Check and FileName is "$TimeStamp.kvu" or "VssBackupDoc.xml" (any case).
[[nodiscard]] bool IsProgramControlFile(bool Check, const QString &FileName);
// The extension of FileName is "kvlink" (any case).
[[nodiscard]] bool IsLinkFile(const QString &FileName);
// The drive of Path is removable (USB disks included) or has no root folder.
[[nodiscard]] bool IsRemovableDrive(const QString &Path);

} // namespace kv
