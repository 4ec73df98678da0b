#pragma once
// How a backup run waits for its copy worker and keeps itself responsive: the bounded wait with
// the copy time-out, the progress handler of every worker (progress display, elapsed time,
// speed and the speed limit), the run's pause and cancel handed to every job it starts,
// and three small logged file operations (delete, rename, delete old copies).
//
// The run keeps its logic in one thread; the worker reports progress from its own thread
// through CopyProgress, which touches only the thread-safe progress display and the speed
// fields (read by the run only after the worker has finished).
//
// Linux mapping: there is no 50 ms window timer. CopyProgress stamps a steady clock, and the
// bounded wait (slices of 10 ms, so window-less runs load no processor) compares the stamp with
// the task's time-out; a paused worker and a worker inside the progress handler (a speed limit
// holding it) keep the stamp fresh. A stalled worker is cancelled and abandoned, never killed:
// it releases its own streams and temporary file when its blocked call returns.
#include "backup/context/LoggedFileOps.h"
#include "backup/context/RunLog.h"
#include "backup/context/RunPlan.h"
#include "backup/context/RunState.h"
#include "backup/task/BackupTaskSettings.h"
#include "copyengine/ExtFileTools.h"
#include "copyengine/JobPool.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/RunInterfaces.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kv {

class RateLimit;

// What a run reads of the program settings.
struct TRunProgramSettings {
    int MaxWaitTime = 2;          // seconds: retries of renames, delay of a verification
    bool SizeProgress = true;     // the total progress counts bytes, else files
    QString TempDir;              // the program's temporary folder; empty = the system's
    bool DelTemp = true;          // leftover temporary copies are deleted (not with "retain")
    // Threads of the pool for copies that run beside each other; 0: one per processor, one only
    // for a removable or network destination.
    int CopyWorkers = 0;
    QString TaskFileName;         // the running task's file (progress info of the host)
    QString ZipName;              // the run's archive name (MakeZipName); empty: from the task
    // The run's plan, which holds its shadow-copy mapping; null (tests of the walk): none.
    const RunPlan *Plan = nullptr;
    // The run's shadow-copy mapping ("mount=snapshot", RunPlan::ReplSourceDrv); empty: none.
    [[nodiscard]] const QString &ReplSourceDrv() const
    {
        static const QString none;
        return Plan != nullptr ? Plan->ReplSourceDrv : none;
    }
    // False for a simulated run (TRunOverrides::DoBackup): the walk only reports what it would
    // copy and changes nothing at the destination or the source.
    bool DoBackup = true;
    // The program environment the run captured at its start (file-date format, program
    // presets, display formats); never null.
    TProgramEnvironmentPtr Environment = ProgramEnvironment();
};

// Everything one backup run works with, handed to the walker, the copy of one file and the
// waits. The run driver owns the objects; they must outlive every user of the context.
struct TBackupRunContext {
    TBackupRunState &State;
    const TBackupTaskSettings &Settings;
    RunLog &Log;
    LoggedFileOps &FileOps;
    TRunUi &Ui;
    TRunHost &Host;
    TRunControl &Control;
    TRunProgramSettings Program;
};

class TCopyWaits
{
public:
    // Hands Context.Control to every job it starts; the control must be owned by a shared_ptr
    // (std::bad_weak_ptr otherwise), as an abandoned job may still read it after the run.
    explicit TCopyWaits(TBackupRunContext &Context);
    // A worker still running is cancelled and abandoned.
    ~TCopyWaits();
    TCopyWaits(const TCopyWaits &) = delete;
    TCopyWaits &operator=(const TCopyWaits &) = delete;

    // Starts Worker (created suspended by the caller) as the run's one running copy, on the
    // run's reused worker thread, with CopyProgress as its progress handler and the run's pause
    // gate and cancel token. The speed sample starts anew.
    // Inline: the copy is done at once by the calling thread (small local files), with the
    // worker's buffers; WaitForCopyThread then only collects its result.
    void StartCopyThread(std::unique_ptr<TCopyThread> Worker, bool Inline = false);
    [[nodiscard]] bool CopyThreadRunning() const { return static_cast<bool>(m_worker); }

    // Copies of local files may run beside each other on the run's pool: the number of its
    // threads (0 or 1: no pool). Program.CopyWorkers when set, else one per processor, and one
    // for a removable or network destination; decided at the first look.
    [[nodiscard]] int PoolSize() const;
    // For tests: the pool's size whatever the machine and setting (0 or 1: none).
    void SetPoolSize(int Size);
    // How many pooled copies may be started and not yet collected: enough queued behind the
    // running ones that a thread never waits for the walk, few enough that memory stays flat.
    [[nodiscard]] int PoolDepth() const { return PoolSize() * 4; }
    // The line of local copies (CopyLineDepth). Compressed copies take from microseconds to a
    // tenth of a second each (a file of a few megabytes deflated on one thread), and they are
    // collected in their order: the line behind the oldest is longer still, so that the other
    // threads go on with the next files meanwhile.
    [[nodiscard]] int PoolDepth(bool Compressed) const
    {
        return Compressed ? PoolSize() * 32 : int(CopyLineDepth(PoolSize()));
    }
    // Queues Worker (created suspended) on the pool, with the run's pause gate and cancel token
    // and a progress handler: with a speed limit it first holds the limit for all pooled jobs
    // together, then it moves the run's clock. Several run at once, and the run shows each file
    // when it collects it (in the order they were started).
    void StartPooledCopy(TCopyThread &Worker);
    // Makes a pooled worker the run's running copy, for WaitForCopyThread to collect; its
    // further progress reports move the display's step bar until it is collected.
    void AdoptRunningCopy(std::unique_ptr<TCopyThread> Worker);
    // The copies started in the pool so far.
    [[nodiscard]] int PooledCopies() const { return m_pooledCopies; }

    // Waits for the running copy worker. Returns its code (0 success); ErrMsg its system error
    // text (empty on success), Ratio its compression ratio (tenths of a percent, 1000 when not
    // compressing). A worker that makes no progress for the task's CopyTimeout seconds (never
    // while paused) is cancelled and abandoned: 273, ErrMsg empty, Ratio -1. After a cancel of
    // the run a worker that has not ended within a few seconds is abandoned too, time-out or
    // not: 128. No worker: 0. Keep: the finished worker goes there (for more of its results)
    // instead of being freed; an abandoned one leaves it null.
    int WaitForCopyThread(QString &ErrMsg, int &Ratio, std::unique_ptr<TCopyThread> *Keep = nullptr);
    // What the copy that WaitForCopyThread collected last read and checked: the source's state
    // when it opened it (zero when it did not, or was given up) and whether a verification pass
    // read the copy back.
    struct TCollectedCopy {
        TFileAttr::TStamp SourceStamp;
        bool Verified = false;
    };
    [[nodiscard]] const TCollectedCopy &Collected() const { return m_collected; }
    // CopyTimeout > 0 and no progress for longer than CopyTimeout seconds. Also the zip
    // writer's time-out test.
    [[nodiscard]] bool CopyTimedOut() const;
    // Starts the time-out clock anew (a new step, a pause, a progress report).
    void ResetWatchdog();

    // Progress of every worker and of the zip writer (any thread): a negative Count announces a
    // step of |Count| bytes, otherwise Count bytes of the step are done. With SpeedLimit and the
    // task's MaxRate it returns only when the bytes so far fit the rate (this holds the worker).
    void CopyProgress(TFileAction Action, qint64 Count, bool SpeedLimit);
    // The same as a handler for the engine's events.
    [[nodiscard]] TFileProgressEvent ProgressHandler();

    // Puts the zip writer under the run's pause and cancel, its progress under the waits and its
    // stalls under the time-out watchdog (null: nothing). Set by whoever opens one.
    void SetZipArchive(TZipWrite *Zip);

    // The run's control as the engine's jobs share it.
    [[nodiscard]] const std::shared_ptr<TRunControl> &EngineControl() const { return m_control; }
    // The run's thread for copy jobs, reused from file to file.
    [[nodiscard]] JobWorker &Worker() { return m_jobWorker; }

    // Pulls a cancel of Context.Control into the run state: BuStatus becomes bsCanceled or
    // bsCancelAll. True when the run is to end (BuStatus not bsOK).
    bool SyncCancel();
    // Blocks while the run is paused (slices of ASliceMs, so a cancel is seen at once).
    void WaitWhilePaused(int ASliceMs = 100);

    // Deletes Filename (read-only cleared first). A missing file is no error. Success: true and
    // the level-3 line "File was deleted"; failure: false and an error line naming Filename
    // relative to Dir.
    bool FileDelete(const QString &Dir, const QString &Filename);
    bool FileDelete(const QString &Filename) { return FileDelete(QString(), Filename); }
    // RenameWithLog at level 2, keeping u's attributes unless CopyNoAttributes. 0 renamed; a
    // positive code adds 1 to ECnt, a negative one (attributes only) 1 to WCnt.
    int FileRename(const QString &Dir, const QString &u, const QString &s, qint32 &ECnt, qint32 &WCnt);
    int FileRename(const QString &u, const QString &s, qint32 &ECnt, qint32 &WCnt)
    {
        return FileRename(QString(), u, s, ECnt, WCnt);
    }
    // The file layer of FileDelete, ReplaceFile and the copy workers (tests inject failures
    // through it); not owned.
    void SetFileIo(FileIo &Io) { m_io = &Io; }
    [[nodiscard]] FileIo &FileLayer() const { return *m_io; }
    // Puts NewFile in place of Target in one rename (Target, when it exists, is replaced and
    // never missing in between). 0 or the error code; nothing is logged.
    [[nodiscard]] int ReplaceFile(const QString &NewFile, const QString &Target)
    {
        return m_io->rename(NewFile, Target);
    }
    // Deletes every file of APath matching AMask whose last-write time (local) is before ADate.
    void DeleteOldFiles(const QString &APath, const TNameMask &AMask, TDateTime ADate);

    // Milliseconds of a steady clock (the speed samples); replaceable so the speed arithmetic
    // can be checked without waiting.
    using Clock = std::function<qint64()>;
    void SetClock(Clock AClock, std::function<void(int)> ASleep);

    // The shown speed in bytes per second, 64 bits.
    [[nodiscard]] qint64 CopySpeed() const { return m_copySpeed.load(); }
    // Milliseconds since the run started, from a steady clock (cheap enough for every file).
    [[nodiscard]] qint64 ElapsedRunMs() const;

private:
    void abandonWorker();
    // The run was cancelled long enough ago that a worker still running is stuck.
    [[nodiscard]] bool cancelOverdue() const;
    [[nodiscard]] qint64 nowMs() const;
    // A pooled job's report (its thread): the run's clock, and the step bar while the run waits
    // for that job. Size is the job's own record of its step's size.
    void pooledProgress(const TCopyThread &Job, qint64 &Size, qint64 Count);


    TBackupRunContext &m_ctx;
    std::shared_ptr<TRunControl> m_control;  // Context.Control, shared with the engine's jobs
    JobWorker m_jobWorker;
    mutable int m_poolSize = -1;  // -1: not decided yet
    int m_pooledCopies = 0;
    std::unique_ptr<JobPool> m_pool;
    std::shared_ptr<RateLimit> m_rateLimit;  // the speed limit of the pool's jobs
    std::unique_ptr<TCopyThread> m_worker;
    TCollectedCopy m_collected;
    // Closed when the worker is given up: an abandoned worker's later reports reach nothing.
    std::shared_ptr<CallLatch> m_latch;
    // Closed when the waits end: a pooled job that outlives them reports to nothing.
    std::shared_ptr<CallLatch> m_poolLatch = std::make_shared<CallLatch>();
    // The pooled job the run waits for, whose reports show in the step bar; null: none.
    std::atomic<const TCopyThread *> m_shownPooled{nullptr};
    int m_listenerId = 0;
    struct TControlTimes;
    std::shared_ptr<TControlTimes> m_times;

    // The watchdog: steady-clock milliseconds of the last sign of life.
    std::atomic<qint64> m_lastProgress{0};
    qint64 m_runStartMs = 0;   // the run's start on the steady clock
    // Speed and step bookkeeping (written by the reporting worker's thread only).
    qint64 m_fSize = 0;
    qint64 m_lastTick = 0;
    qint64 m_lastCount = 0;
    std::atomic<qint64> m_copySpeed{0};
    FileIo *m_io = &defaultFileIo();
    Clock m_clock;
    std::function<void(int)> m_sleep;
};

} // namespace kv
