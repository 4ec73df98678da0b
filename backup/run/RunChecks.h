#pragma once
// Checks of a task against its run before the run touches anything: a destination layout and an
// archive name that the run can use, a destination given as a full path (IsFullDestPath) and
// apart from every source folder, and a destination that an incremental run may clear. Each
// returns the reason for the error line ("Invalid task configuration", exit code 6), empty when
// the run may go on.
#include "backup/context/RunPlan.h"
#include "backup/task/BackupTask.h"
#include "backup/task/BackupTaskSettings.h"
#include "foundation/program/ProgramEnvironment.h"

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

// What a run is asked to do: the task, how it was started and what the command line changes.
struct RunPlanRequest {
    const BackupTask &Task;
    const TRunOverrides &Overrides;
    const TAutoRunInfo *Auto = nullptr;  // the automatic backup of a run with Nr >= 1
    int Nr = 0;
    QString TaskPath;
    TInteraction InterAct = iaNone;
    QString ZipName;                     // the run's archive name (layout 4)
    const TProgramEnvironment &Environment;
    TDateTime StartTime = 0;
};

// The plan of a run, or why the task cannot run: Valid false for a task without a destination
// or a source folder, Problem the reason of LayoutProblem, a destination that is not a full path,
// OverlapProblem or IncrementalClearProblem. The plan's title is set in every case (the log header names it).
struct RunPlanResult {
    RunPlan Plan;
    bool Valid = true;
    QString Problem;
    [[nodiscard]] bool ok() const { return Valid && Problem.isEmpty(); }
};

[[nodiscard]] RunPlanResult BuildRunPlan(const RunPlanRequest &Request);

} // namespace kv
