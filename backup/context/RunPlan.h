#pragma once
// What one backup run decides before it touches anything, computed once from the task, the
// command-line overrides, the automatic backup it belongs to and the program environment: its
// title, mode and flags, the alternating step, the progress window's options and the base
// destination text. The steps of the run read it; what changes while the run works is the run
// state (RunState.h). The plan is built by BuildRunPlan (run/RunChecks.h), which also says why a
// task cannot run.
#include "backup/context/RunState.h"
#include "backup/task/BackupTaskSettings.h"
#include "foundation/program/BuConsts.h"

#include <QDateTime>
#include <QString>

namespace kv {

// The automatic backup of the main window that a run with Nr >= 1 belongs to.
struct TAutoRunInfo {
    QString TaskName;
    TSchedule Sched;
    int StartKind = 0;          // TAutoStart of the main window
    bool OffersAction = false;  // the last automatic backup that starts on logon
    TDateTime LastTime = 0;     // start of its last run that was not a failure (set by the run)
};

struct RunPlan {
    // Who started the run: >= 1 automatic backup Nr, 0 command line or scheduled task, -1
    // interactive start; the task file; the interaction mode.
    int Nr = 0;
    QString TaskPath;
    TInteraction InterAct = iaNone;

    QString Title;                // "Backup task: name" and its kin
    QString ModeSuffix;           // " (F)", " (D)", " (I)", " (S)", with "(Encrypted)"
    QString RunDesc;              // title + mode suffix
    int ModeIndex = 0;            // 0 update, 1 full, 2 differential, 3 incremental
    QString ModeText;             // text of the backup mode of this run
    bool Sync = false;            // the destination is synchronised with the source
    bool Simulated = false;       // nothing is written (see TBackupRun::Simulated)

    // An alternating schedule: its step (1 full, 2 differential, 3 incremental), the step's
    // folder below the destination and the label " (day 3)" shown beside the destination.
    bool Alternating = false;
    int AlternatingStep = 0;
    QString AlternatingFolder;
    QString ModeLabel;

    // The task's own clearing (shown by the progress window at the start), and this run's
    // clearing and archive-bit use with forced modes and the alternating step applied.
    bool TaskClearDest = false;
    bool ClearDest = false;
    bool UseArch = false;
    bool ArchBit = false;

    TProgressOptions ProgressOptions = DefaultProgressOptions;
    QString BaseDest;             // destination text after placeholder expansion

    // The drive mapping of the source reads, "mount=snapshot": the command line's (forced runs),
    // replaced by the run's shadow copy when it makes one (the one change after the start),
    // empty without one. The walker, the copy of one file and the log read it here.
    QString ReplSourceDrv;

    // The run encrypts (a password was found or given): the suffix says so.
    void SetEncrypted();
};

// Full, differential or incremental step of an alternating schedule: 1, 2 or 3.
[[nodiscard]] int AlternatingStepMode(const TSchedule &Sched);
// "BD01F" and its kin: the folder of the current step.
[[nodiscard]] QString AlternatingFolderName(const TSchedule &Sched, int StepMode);
// " (day 3)", " (week 2)", " (Monday)" or " (2. Monday)": the step of the schedule shown.
[[nodiscard]] QString AlternatingModeLabel(const TSchedule &Sched);
// "%mode%" (any case) replaced by "Updt", "Full", "Diff" or "Incr" for mode index 0 to 3.
[[nodiscard]] QString ExpandModePlaceholder(const QString &Text, int ModeIndex);
// A run's local date-time as a QDateTime (now for a value that is no date).
[[nodiscard]] QDateTime LocalQDateTime(TDateTime Time);
// AES key mode of a run's password: 1 AES-128, 3 AES-256 (the task's choice, else by the
// password's length).
[[nodiscard]] int RunAesKeyMode(const TBackupTaskSettings &Settings, const QByteArray &Password);
// The progress window's options of a run started as Nr (see RunPlan::Nr).
[[nodiscard]] TProgressOptions RunProgressOptions(int Nr, bool OffersAction);

} // namespace kv
