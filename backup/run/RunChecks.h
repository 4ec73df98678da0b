#pragma once
// Checks of a task against its run before the run touches anything: a destination layout and an
// archive name that the run can use, a destination apart from every source folder, and a
// destination that an incremental run may clear. Each returns the reason for the error line
// ("Invalid task configuration", exit code 6), empty when the run may go on.
#include "backup/task/BackupTaskSettings.h"

#include <QDateTime>
#include <QString>

namespace kv {

// DestMode outside 0..7; for the archive layouts an archive name (the task's ZipName or the
// run's expanded RunZipName) holding "/" or "..", which would put the archive outside the
// destination.
[[nodiscard]] QString LayoutProblem(const TBackupTaskSettings &Settings, const QString &RunZipName);

// The destination Dest lies in a selected source folder or one of them lies in Dest (links,
// mount points and bind mounts resolved, LiesInDir): a run would copy its own copies again or,
// clearing the destination, delete the source. A network destination counts by the folder of
// its mounted share; one that is not mounted is not checked.
[[nodiscard]] QString OverlapProblem(const QString &Dest, const TSourceDirs &SourceDirs);

// The destination text gives another folder on every day and every run than on the day and run
// before and after (a date placeholder, a time or a run counter): only such a folder belongs to
// one run, so that clearing it deletes no other run's copies. Count is the task's run counter.
[[nodiscard]] bool DestinationChangesDaily(const QString &Destination, int Count, const QDateTime &Now);

// An incremental run (clears the destination, then copies only files whose archive marker is
// set and resets it) into a destination that is not a folder of its own would delete the only
// copy of every unchanged file: the reason, else empty. Alternating schedules clear folders of
// their own and are never refused.
[[nodiscard]] QString IncrementalClearProblem(const QString &Destination, const QString &Expanded, int Count,
                                              const QDateTime &Now);

} // namespace kv
