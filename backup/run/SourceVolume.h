#pragma once
// The check before a source folder is read: a folder on a removable disk named by its volume
// label is found wherever that disk is mounted now (asking for the medium when allowed), and a
// folder on a network share gets its share connected.
//
// Linux mapping: a drive is the mount point that holds a path, a volume name is the file-system
// label. Where Windows swapped a drive letter, the folder is rebased onto the mount point that
// carries the label now: a volume path (":LABEL:/rest") gives its rest; otherwise the part of
// the folder below the label's folder name (automounters name the mount point after the label),
// else the longest tail of the folder that exists on the mounted volume, else the folder below
// its old mount point.
#include "backup/task/BackupTaskSettings.h"
#include "foundation/run/RunInterfaces.h"

#include <QString>

namespace kv {

// The task settings the check reads.
struct TSourceVolumeSettings {
    bool NoVolCheck = false;  // volume names are ignored
    bool SkipDir = false;     // missing source folders are skipped without a question
    int DestMode = 0;         // modes 0 and 6 name the destination's drive folder after the volume
    QString UserAccount;      // account of network shares (no password)
};

// Result codes of CheckSourceVolume (Windows error numbers).
inline constexpr int SourceVolumeNotReady = 15;      // drive not available
inline constexpr int SourceVolumeClosed = 1223;      // the user closed the volume question
inline constexpr int SourceVolumeSkipped = 1246;     // the user chose Skip

// Checks the source folder ADir whose volume label is AVolume. Dir receives the folder (with a
// trailing "/") on the drive that carries it now, Drive that drive's mount point (or AVolume in
// the destination modes 0 and 6), SubPath the folder below the drive (empty at the drive
// itself). Prompt allows the "insert medium" question through ui (which may be null). Returns 0,
// one of the codes above, or the code of the failed network connection.
int CheckSourceVolume(const QString &ADir, const QString &AVolume, bool Prompt, QString &Dir, QString &Drive,
                      QString &SubPath, const TSourceVolumeSettings &Settings, TRunUi *ui = nullptr);

// The volume label of the drive of the task's first source folder; empty when the task has no
// source folder or the label cannot be read.
[[nodiscard]] QString GetSourceVolumeName(const TSourceDirs &SourceDirs);

} // namespace kv
