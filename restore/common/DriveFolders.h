#pragma once
// The drive folders of a backup made "one folder per drive", read back by the restore and verify
// runs: which source folder a drive folder stands for. A drive folder is named by the drive
// identifier ("Drv?") with the drive's folder name (GetDriveFolderName) in place of "?".
#include <QString>

namespace kv {

// The wildcard pattern of drive folders: the "?" of the identifier stands for a folder name of
// any length here (a label, "root", a mount point), not for one letter.
[[nodiscard]] QString DriveFolderMask(const QString &DriveId);

// The folder of a drive (with trailing "/") from the name that stands for it in a drive folder:
// "root" is "/"; a mounted volume whose drive-folder name it is, is its mount point; a label of
// a mounted volume is where it is mounted; any other name is read as a mount point with "_" for
// "/". Empty for an empty name.
[[nodiscard]] QString DriveFolderToRoot(const QString &Name);

// The source folder of a backup folder that lies inside a drive folder: the first component of
// ABackupPath that is a drive folder of ADriveId gives the drive's folder, the rest of the path
// follows (with trailing "/"). Empty when no component is one.
[[nodiscard]] QString SourceOfDriveFolderPath(const QString &ABackupPath, const QString &ADriveId);

} // namespace kv
