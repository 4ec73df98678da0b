#pragma once
// The checks of a task before it is saved or started, and whenever a source folder is added or
// replaced: a destination path that is valid on the destinations the suite writes to (FAT, exFAT
// and SMB names included), a destination that is not the mount point of a source for the
// layouts that keep the full path, sources that suit the layout, and a destination apart from
// the sources. Each check returns its message, empty when the task passes.
//
// Linux form: components split at "/"; "//server/share" and "smb://" destinations pass; a
// "drive" is the mount point that holds a path; paths compare exactly; overlap is decided as
// the run decides it, links and bind mounts resolved.
#include "backup/task/BackupTask.h"

#include <QString>
#include <functional>

namespace kv {

// The captions the messages name the layouts by.
[[nodiscard]] QString DestModeCaption(int DestMode);

struct TTaskChecks {
    // The mount point that holds a path (GetDriveRoot); tests put their own table in.
    std::function<QString(const QString &)> DriveRoot;
    TTaskChecks();

    // Empty path: valid. "//" and "smb://" prefixes and a volume path ":name:" are taken off,
    // then every component must be a valid file name.
    [[nodiscard]] static bool IsValidDestPath(const QString &APath);
    // A local destination that is not a full path (foundation/volumes IsFullDestPath) nor begins
    // with a placeholder that the run expands: the message, else empty (also for an empty path).
    [[nodiscard]] static QString RelativeDestProblem(const QString &APath);
    // Trailing blanks of each component dropped, a doubled "/" collapsed, a trailing "/" dropped;
    // the prefix ("/", "//", "smb://" or the first component of a relative path) stays.
    [[nodiscard]] static QString CleanDestPath(const QString &APath);
    // Layouts other than 0 and 6, local destination: the destination is a mount point that holds
    // a source folder (only asked while the list has a selected entry).
    [[nodiscard]] bool DestIsSourceDriveRoot(const BackupTask &ATask, bool AHasSelection) const;
    // Layouts 3 and 5: unique last folder names; 1, 2, 4 and 7: one mount point, or the same
    // volume name. ADir empty: the whole list; else a folder to add (AExclude -1) or to replace
    // entry AExclude. The error text, empty when the sources suit the layout.
    [[nodiscard]] QString MethodSourcesProblem(const BackupTask &ATask, const QString &ADir, const QString &AVolume,
                                               int AExclude) const;
    [[nodiscard]] static bool HasDuplicateRootNames(const BackupTask &ATask);
    // The cleaned local destination against the sources: the overlap message or empty.
    [[nodiscard]] static QString OverlapProblem(const BackupTask &ATask, const QString &ACleanedDest);
    // The whole check of a local destination and the sources without questions: the first
    // message, empty when the task passes (what ValidateTask checks before its questions).
    [[nodiscard]] QString StaticProblem(const BackupTask &ATask, bool AHasSelection) const;
};

// The last folder name of a path, a trailing "/" ignored.
[[nodiscard]] QString LastFolderName(const QString &APath);

// The first entry other than AExclude, in list order, of mode sdmNormal that holds APath (is it
// or lies above it); with ABothWays and none such, the first other entry that lies in APath;
// else -1.
// "Overlapping of source and destination directories is not allowed!" with the two folders.
[[nodiscard]] QString OverlappingDirsText(const QString &ASource, const QString &ADest);
[[nodiscard]] int FindOverlappingDir(const TSourceDirs &ADirs, const QString &APath, bool ABothWays, int AExclude);

} // namespace kv
