#pragma once
// The destination check of a backup run: before the first source folder is copied, the
// destination is made usable (volume path resolved, network share connected, missing medium
// asked for, folder created) and tested for writing, and the destination lines of the log header
// are written. A destination that cannot be used sets exit code 2 and the run's error text; the
// run then goes to its end without copying.
//
// Linux mapping: a drive is the mount point that holds a path, a removable drive one on a USB or
// optical device, a network destination a "//server/share" path or a network mount.
#include <QString>

namespace kv {

struct RunPlan;
struct TRunContext;

// Checks the local or network destination (FTP destinations go through the run services).
// Path receives the checked folder. False (exit code 2, error text, log and mail lines) when it
// cannot be used; run.State.Stop when the user cancelled the "insert medium" question.
bool CheckDestination(const RunPlan &Plan, TRunContext &run, QString &Path);

// Write test of the folder into which the first source folder FirstSource will be copied below
// Dest, by the destination layout. Reason, when given, receives the Windows code of a failure.
bool CheckDestWritable(const RunPlan &Plan, TRunContext &run, const QString &Dest, const QString &FirstSource,
                       int *Reason = nullptr);

// The folder that CheckDestWritable tests (empty Rel parts dropped), for the layout DestMode.
[[nodiscard]] QString DestWriteTestDir(int DestMode, const QString &DriveId, const QString &Dest,
                                       const QString &FirstSource);

} // namespace kv
