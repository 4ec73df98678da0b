#pragma once
// The state of one backup run: what its interaction mode allows, what the command line
// overrides for it, the objects it works with, its status, its counters and flags. The run
// driver sets them; the walker, the per-file copy, the destination check and the end of the run
// read or update them.
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/run/RunInterfaces.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kv {

class TEncryption;
class TZipWrite;
class TCopyThread;

// What the interaction mode allows.
struct TInteractionValues {
    // Passed to the end-of-run window: iaDelay the window wait time, iaErrorPrompt that + 4096,
    // iaQuiet -1, iaQuietError -2, iaPrompt and iaNone 0; negative = no window.
    int WaitTime = 0;
    bool Prompt = false;     // questions to the user are allowed
    bool ErrPrompt = false;  // "insert medium" and volume questions are allowed
};

// windowWaitTime: the "wait" option of the command line, else the program's AutoWaitTime.
[[nodiscard]] TInteractionValues InteractionValues(TInteraction InterAct, int windowWaitTime);

// The progress window's options at the start of a run: the program default 13: poBackup, poMinimize, poPause.
inline constexpr TProgressOptions DefaultProgressOptions = TProgressOptions::fromInt(13);

// Fields that the program shell may set for one command-line run; a newly initialised task
// clears them (Clear()).
struct TRunOverrides {
    int SpecMode = 0;          // 0 none, 1 full, 2 differential, 3 incremental
    QString BuDir;             // appended to the destination; an absolute path replaces it
    QString ReplSourceDrv;     // drive "=" path: that drive's files are read below the path (RunPlan)
    bool DoBackup = true;      // false = simulated run
    int CopyPriority = 0;      // priority of the copy workers (QThread::Priority)
    int BuAction = 0;          // preselected after-run action: 0 none, 1 shutdown, 2 logoff, 3 standby, 4 hibernate

    void Clear() { *this = TRunOverrides(); }
};

// The counters of a run, passed to the walker and the synchronisation; all start at 0.
struct TRunCounters {
    qint32 FilesTotal = 0;
    qint32 FilesCopied = 0;
    qint32 FilesVerified = 0;   // copies a verification pass read back (a subset of FilesCopied)
    qint32 ErrCount = 0;
    qint32 WarnCount = 0;
    qint64 BytesCopied = 0;
    qint64 BytesTotal = 0;
    qint64 BytesFailed = 0;
    qint32 SyncDeleted = 0;
};

// The outcome of a program run before or after a backup.
struct TExtProgResult {
    qint32 Status = 0;  // 0 not run, 1 success, 2 failed or timed out, 3 exit code not accepted, 4 not found
    qint32 Code = 0;    // exit code, 258 after a time-out, the system error, or 0
    bool operator==(const TExtProgResult &) const = default;
};

// A source file whose archive attribute is to be reset or that is to be deleted once the
// archive of the run that holds it (layouts 4 and 5) is complete and verified: the copy queues
// them instead of touching the source at once, so a failed archive leaves its sources as they
// were.
struct TPendingSourceAction {
    QString FileName;
    bool ResetArchive = false;
    bool DeleteSource = false;
    // The file as it was read into the archive: its bit is reset only while it is still so.
    std::optional<TFileAttr::TStamp> Stamp;
};

struct TBackupRunState {
    // Derived from the interaction mode at the start.
    int WaitTime = 0;
    bool Prompt = false;
    bool ErrPrompt = false;

    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    TDateTime Heute = 0;          // today at the start
    QByteArray ActPwd;            // encryption password of this run; empty = none
    bool Encrypt = false;
    // Objects of the run, owned by the driver; null when not in use.
    TEncryption *Encryption = nullptr;
    TZipWrite *ZipArchive = nullptr;
    TCopyThread *CopyThread = nullptr;
    QString BaseDest;             // destination text after placeholder expansion
    QString BaseDir;              // base folder (local) or base path (FTP) of the destination
    QString CurDir;               // destination folder of the current source folder
    TBuStatus BuStatus = bsOK;
    qint64 CopyVol = 0;
    qint64 CopyTime = 0;
    qint64 SuspTime = 0;
    TDateTime SavedSuspTime = 0;
    int TimeOutCount = 0;
    qint64 TotalSize = 0;
    TFileSystem SourceType = fsNotAvail;
    TFileSystem TargetType = fsNotAvail;
    bool TargetTraitsLogged = false; // what the destination's file system cannot keep was said
    int DstIgnore = 0;

    // Flags of the run.
    bool Stop = false;            // the run ends before copying
    bool SyncFailed = false;
    bool PreFailed = false;       // the program before did not succeed
    bool PostFailed = false;      // the program after failed: the run is one with errors
    bool ZipFailed = false;
    bool LockCreated = false;
    // Valid while the run holds the lock of its destination: it alone writes there, so files of
    // the temporary-name pattern changed before this time are a killed run's, and the run removes
    // them in the destination folders it enters.
    QDateTime StaleTempBefore;
    TFolderId DestId;             // the destination folder, which the walk never enters
    QString ErrorText;            // failure that ended the run early; empty = none
    TProgressOptions ProgressOptions = DefaultProgressOptions;

    // Results of the programs before and after the backup.
    TExtProgResult PreResult;
    TExtProgResult PostResult;

    TRunCounters Counters;
    std::vector<TPendingSourceAction> PendingSourceActions;
    // Layout 4: source folders that were missing or empty; the run's archive keeps their
    // entries from the archive it replaces.
    QStringList KeptZipRoots;
    // Zip layouts: what the walk could not read, folders it could not list or enter (with a
    // trailing delimiter) and files it could not open; the archives keep their previous entries.
    QStringList UnreadSources;
    // A simulated run in a folder that a real run would empty first: the copies there count as
    // absent, so the report lists what the real run would copy.
    bool SimulatedClear = false;

    // The state at the start of a run: everything cleared, the interaction values set,
    // StartTime, Heute and SavedSuspTime from now, TimeOutCount from the task's TimeOutMax.
    void Start(TInteraction InterAct, int windowWaitTime, TDateTime now, int TimeOutMax);
    // A status other than bsOK ends the run.
    [[nodiscard]] bool Stopped() const { return BuStatus != bsOK; }
};

// The run's status: its own (full volume, lost connection), else the user's cancel, which it
// then keeps. A status other than bsOK ends the run.
inline TBuStatus UpdateBuStatus(TBackupRunState &State, const TRunControl &Control)
{
    if (State.BuStatus == bsOK)
        State.BuStatus = Control.CancelStatus();
    return State.BuStatus;
}
[[nodiscard]] inline bool RunStopped(TBackupRunState &State, const TRunControl &Control)
{
    return UpdateBuStatus(State, Control) != bsOK;
}

// The tag of a start application in the run's title ("WS", "KM", ...; empty for none).
[[nodiscard]] inline QString RunTitleCode(int startApp) { return StartAppTag(startApp); }

} // namespace kv
