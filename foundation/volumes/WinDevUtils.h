#pragma once
// What kind of drive a path is on, whether it is ready, its label, space and file system.
//
// A drive is the mount point that holds a path (the mount table, through platform/MountTable);
// a network path "//server/share/..." (or "smb://server/share/...") is its own network drive.
// Windows drive types map from the mount's file-system type: nfs, cifs, sshfs and other network
// types are remote; iso9660 and udf are optical; tmpfs and ramfs are RAM disks; a device that
// sysfs reports as removable or that sits on a USB bus is removable; the rest is fixed. The
// volume label and serial number are the file system's label and UUID as udev publishes them.
// Routines that return a drive letter on Windows return the mount point (with a trailing "/").
// No routine raises.
#include <QString>

namespace kv {

// Windows drive types, as GetDriveTypeEx returns them.
enum : quint8 {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// Drive kinds, as GetDriveKind returns them.
enum : quint8 {
    dkNotAvailable = 0,  // unknown drive type or no root folder
    dkLocal = 1,         // local fixed drive or RAM disk
    dkNoDrive = 2,       // a relative path
    dkRemovable = 3,     // removable (USB disks included) or optical
    dkNetwork = 4,       // a network path, or a mount of a network file system
};

// DRIVE_UNKNOWN when the mount table cannot be read; DRIVE_NO_ROOT_DIR for a relative path or a
// mount whose folder is gone; otherwise the type of the mount that holds Path (a fixed disk on
// a USB bus gives DRIVE_REMOVABLE). A network path gives DRIVE_REMOTE.
[[nodiscard]] quint8 GetDriveTypeEx(const QString &Path);
[[nodiscard]] quint8 GetDriveKind(const QString &Path);
[[nodiscard]] bool IsFixedLocalDrive(const QString &Path);
[[nodiscard]] bool IsLocalDrive(const QString &Path);

// The drive of Path: the mount point holding it with a trailing "/", or "//server/share/" for a
// network path; empty for a relative path or when the mount table cannot be read.
[[nodiscard]] QString GetDriveRoot(const QString &Path);
// The name of a drive's folder in "one folder per drive" layouts, the same everywhere: the
// volume's label when it has one; "root" for the root file system; otherwise the mount point
// without its leading "/" and with each further "/" replaced by "_". Empty when Path has no drive.
[[nodiscard]] QString GetDriveFolderName(const QString &Path);

// True and the label (blanks trimmed; empty when the volume has none) when the drive of Path is
// mounted and its folder exists; else false and Name = "not available". A network path counts
// when its share is mounted (cifs/smb3 or gvfs).
bool GetVolumeName(const QString &Path, QString &Name);
[[nodiscard]] bool IsVolumeAvailable(const QString &Path);
// The mount point (with trailing "/") of the first mounted file system in the mount table whose
// label equals VolumeName ignoring case; a whole file system is preferred to a bind mount of one
// of its folders. Empty when none. FirstDrive has no counterpart (there are no floppy letters to
// skip) and is accepted for the callers' sake.
[[nodiscard]] QString FindDriveByVolumeName(const QString &VolumeName, int FirstDrive = 2);

// The device of the drive of Path sits on a USB bus (sysfs).
[[nodiscard]] bool IsUsbDrive(const QString &Path);

// statvfs of Path: the bytes available to the caller, or the total size; 0 when it fails.
[[nodiscard]] qint64 GetDiskFreeBytes(const QString &Path);
[[nodiscard]] qint64 GetDiskTotalBytes(const QString &Path);

// Facts of the volume that holds Path; '' for an empty Path or when the drive is not mounted.
// InfoType 0: the label; 1: the serial number, the last eight hexadecimal digits of the UUID as
// "XXXX-XXXX" (for FAT and NTFS the number Windows shows); 2: the file-system name
// (GetFileSystemName); 3: the maximum file-name length in decimal; any other value: ''.
[[nodiscard]] QString GetVolumeInfoText(const QString &Path, int InfoType);
// The file-system name in the words Windows uses where Linux has the same file system:
// vfat/msdos "FAT32", exfat "exFAT", ntfs/ntfs3 "NTFS", ext2/3/4 "ext4", btrfs "BTRFS"; any other
// type by its Linux name ("xfs", "tmpfs", "nfs4"). Empty when the drive is not mounted.
[[nodiscard]] QString GetFileSystemName(const QString &Path);

} // namespace kv
