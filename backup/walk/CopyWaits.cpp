#include "backup/walk/CopyWaits.h"

#include "backup/context/RunTexts.h"
#include "copyengine/RateLimit.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <thread>

namespace kv {

namespace {

const QString WaitIndent6 = QStringLiteral("      ");

// How long a cancelled run waits for a worker to reach its next buffer: one blocked in a call
// that never returns (a dead mount, a device) is then abandoned, whatever the time-out.
constexpr qint64 CancelGraceMs = 3000;

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

// When the run was paused and cancelled, for the speed (pause time is no copy time) and for the
// grace of a cancel. Shared with the control's listener, so a request still running when the run
// ends never touches a destroyed object.
struct TCopyWaits::TControlTimes {
    std::atomic<qint64> PauseStarted{0};
    std::atomic<qint64> SuspMs{0};          // pause time not yet taken off the speed's time
    std::atomic<qint64> CancelledAt{0};     // steady-clock ms of the cancel, 0 before

    // Runs in the thread that paused or cancelled (a window, a signal handler, a test).
    void changed(const TRunControl &Control)
    {
        qint64 none = 0;
        if (Control.Paused()) {
            PauseStarted.compare_exchange_strong(none, steadyMs());
        } else {
            const qint64 started = PauseStarted.exchange(0);
            if (started > 0)
                SuspMs.fetch_add(steadyMs() - started);
        }
        none = 0;
        if (Control.Stopped())
            CancelledAt.compare_exchange_strong(none, steadyMs());
    }
};

TCopyWaits::TCopyWaits(TBackupRunContext &Context)
    : m_ctx(Context), m_control(Context.Control.shared_from_this()),
      m_times(std::make_shared<TControlTimes>())
{
    m_lastProgress.store(steadyMs());
    m_runStartMs = steadyMs();
    if (m_ctx.State.StartTime > 0)
        m_runStartMs -= std::llround((NowDateTime() - m_ctx.State.StartTime) * 86400000.0);
    m_listenerId = m_control->AddListener([times = m_times, control = m_control.get()] { times->changed(*control); });
    m_times->changed(*m_control);
}

TCopyWaits::~TCopyWaits()
{
    m_control->RemoveListener(m_listenerId);
    m_poolLatch->close(1000);
    SetZipArchive(nullptr);
    if (m_worker && !m_worker->Done())
        abandonWorker();
    m_worker.reset();
}

void TCopyWaits::abandonWorker()
{
    WorkerThread::Abandon(m_worker);
    if (m_latch)
        m_latch->close(1000);
}

void TCopyWaits::SetZipArchive(TZipWrite *Zip)
{
    if (!Zip)
        return;
    Zip->setControl(m_control);
    Zip->SetOnProgress(ProgressHandler());
    Zip->setOnVerifyProgress(ProgressHandler());
    Zip->setOnTimeout([this] { return CopyTimedOut() || cancelOverdue(); });
}

void TCopyWaits::SetClock(Clock AClock, std::function<void(int)> ASleep)
{
    m_clock = std::move(AClock);
    m_sleep = std::move(ASleep);
}

qint64 TCopyWaits::nowMs() const
{
    return m_clock ? m_clock() : steadyMs();
}

// The worker threads read no wall clock (the local-time conversion is not theirs to share): the
// run's start is placed on the steady clock once, by the run's thread.
qint64 TCopyWaits::ElapsedRunMs() const
{
    return steadyMs() - m_runStartMs;
}

bool TCopyWaits::SyncCancel()
{
    if (m_ctx.State.BuStatus == bsOK && m_ctx.Control.Stopped())
        m_ctx.State.BuStatus = m_ctx.Control.CancelStatus();
    return m_ctx.State.BuStatus != bsOK;
}

void TCopyWaits::WaitWhilePaused(int ASliceMs)
{
    while (m_ctx.Control.Paused() && !m_ctx.Control.Stopped())
        m_ctx.Control.WaitWhilePaused(ASliceMs);
}

void TCopyWaits::StartCopyThread(std::unique_ptr<TCopyThread> Worker, bool Inline)
{
    Q_ASSERT(!m_worker && "one copy worker at a time");
    m_worker = std::move(Worker);
    m_worker->setControl(m_control);
    m_latch = std::make_shared<CallLatch>();
    m_worker->setOnProgress([this, latch = m_latch](TFileAction Action, qint64 Count, bool SpeedLimit) {
        if (!latch->enter())
            return;
        CopyProgress(Action, Count, SpeedLimit);
        latch->leave();
    });
    m_lastTick = nowMs();
    m_lastCount = 0;
    m_copySpeed.store(0);
    ResetWatchdog();
    if (Inline)
        m_worker->RunHere(m_jobWorker);
    else
        m_worker->Start(m_jobWorker);
}

int TCopyWaits::PoolSize() const
{
    if (m_poolSize < 0)
        m_poolSize = CopyWorkerCount(m_ctx.Program.CopyWorkers, m_ctx.State.TargetType, m_ctx.State.BaseDest);
    return m_poolSize;
}

void TCopyWaits::SetPoolSize(int Size)
{
    m_poolSize = std::max(0, Size);
}

void TCopyWaits::StartPooledCopy(TCopyThread &Worker)
{
    if (!m_pool)
        m_pool = std::make_unique<JobPool>(PoolSize(), true);
    // The task's speed limit holds for the pool's jobs together (MaxRate kByte/s); the job's
    // reports reach the run's display once the limit has let it go on.
    TFileProgressEvent limit;
    if (m_ctx.Settings.MaxRate > 0) {
        if (!m_rateLimit)
            m_rateLimit = std::make_shared<RateLimit>(qint64(m_ctx.Settings.MaxRate) * 1000, m_control);
        limit = m_rateLimit->handler();
    }
    Worker.setOnProgress([this, latch = m_poolLatch, limit = std::move(limit), job = &Worker,
                          size = qint64(0)](TFileAction Action, qint64 Count, bool SpeedLimit) mutable {
        if (limit)
            limit(Action, Count, SpeedLimit);
        if (!latch->enter())
            return;
        pooledProgress(*job, size, Count);
        latch->leave();
    });
    Worker.setControl(m_control);
    Worker.Start(*m_pool);
    ++m_pooledCopies;
}

void TCopyWaits::AdoptRunningCopy(std::unique_ptr<TCopyThread> Worker)
{
    Q_ASSERT(!m_worker && "one copy worker at a time");
    m_worker = std::move(Worker);
    m_shownPooled.store(m_worker.get(), std::memory_order_release);
}

void TCopyWaits::ResetWatchdog()
{
    m_lastProgress.store(steadyMs(), std::memory_order_relaxed);
}

bool TCopyWaits::CopyTimedOut() const
{
    const int timeout = m_ctx.Settings.CopyTimeout;
    if (timeout <= 0)
        return false;
    // A pause never times out.
    if (m_control->Paused())
        return false;
    return steadyMs() - m_lastProgress.load(std::memory_order_relaxed) > qint64(timeout) * 1000;
}

bool TCopyWaits::cancelOverdue() const
{
    const qint64 at = m_times->CancelledAt.load();
    return at > 0 && steadyMs() - at > CancelGraceMs;
}

int TCopyWaits::WaitForCopyThread(QString &ErrMsg, int &Ratio, std::unique_ptr<TCopyThread> *Keep)
{
    ErrMsg.clear();
    m_collected = {};
    if (!m_worker) {
        Ratio = -1;
        return 0;
    }
    ResetWatchdog();
    quint64 ticks = m_worker->progressTicks();
    int result = 0;
    for (;;) {
        // The worker's end wakes the wait at once; the slices only pace the looks at a cancel,
        // a stall and the time-out, which count in seconds.
        if (m_worker->waitFor(m_ctx.Settings.FullSpeed ? 50 : 100))
            break;
        if (cancelOverdue()) {
            abandonWorker();
            Ratio = -1;
            result = feUserBreak;
            break;
        }
        // A worker inside the progress handler (held by the speed limit) or at the pause gate
        // is not stalled; any report moves the stamp.
        const quint64 now = m_worker->progressTicks();
        if (now != ticks || m_worker->inProgressHandler() || m_worker->Paused()) {
            ticks = now;
            ResetWatchdog();
            continue;
        }
        if (CopyTimedOut()) {
            abandonWorker();
            Ratio = -1;
            result = feCopyTimeoutError;
            break;
        }
    }
    if (m_worker) {
        Ratio = m_worker->Ratio();
        result = m_worker->ErrorCode();
        if (result != 0)
            ErrMsg = m_worker->SysErrorMsg();
        m_collected = {m_worker->SourceStamp(), m_worker->Verified()};
        if (Keep)
            *Keep = std::move(m_worker);
        m_worker.reset();
    }
    m_shownPooled.store(nullptr, std::memory_order_release);
    m_ctx.Ui.SetStepProgress(100);
    return result;
}

TFileProgressEvent TCopyWaits::ProgressHandler()
{
    return [this](TFileAction Action, qint64 Count, bool SpeedLimit) { CopyProgress(Action, Count, SpeedLimit); };
}

void TCopyWaits::CopyProgress(TFileAction Action, qint64 Count, bool SpeedLimit)
{
    TRunUi &ui = m_ctx.Ui;
    const qint64 totalSize = m_ctx.State.TotalSize;
    if (Count < 0) {
        ui.UpdateView();
        m_fSize = -Count;
        ui.SetStepAmount(m_fSize);
        if (Action == acSegmentCopy && m_ctx.Program.SizeProgress && totalSize > 0)
            ui.UpdateTotalProgress(int(m_fSize * 100 / totalSize));
        ui.SetAction(Action);
        ui.SetStepProgress(0);
        m_lastCount = 0;
        m_lastTick = nowMs();
    } else if (m_fSize <= 0) {
        ui.SetStepProgress(0);
    } else {
        ui.SetStepProgress(int((Count * 100 + m_fSize / 2) / m_fSize));
        if (m_ctx.Program.SizeProgress && totalSize > 0)
            ui.SetTempTotalProgress(int(Count * 100 / totalSize));
        ui.SetElapsedTime(ElapsedRunMs());
        const qint64 limit = SpeedLimit ? m_ctx.Settings.MaxRate : 0;
        const qint64 bytes = Count - m_lastCount;
        qint64 elapsed = nowMs() - m_lastTick;
        // MaxRate kByte/s is MaxRate bytes per millisecond: the worker is held until the bytes
        // since the last sample fit into the time since then at that rate.
        if (limit > 0) {
            while (elapsed * limit < bytes && !m_control->Stopped()) {
                if (m_sleep)
                    m_sleep(1);
                else
                    QThread::msleep(1);
                elapsed = nowMs() - m_lastTick;
            }
        }
        if (SpeedLimit && elapsed > 0) {
            TBackupRunState &st = m_ctx.State;
            st.CopyVol += bytes;
            st.CopyTime += elapsed - m_times->SuspMs.exchange(0);
            if (st.CopyTime > 0)
                m_copySpeed.store(st.CopyVol * 1000 / st.CopyTime);
            m_lastTick = nowMs();
            m_lastCount = Count;
        }
        if (m_copySpeed.load() > 0)
            ui.SetSpeed(SizeToStr(m_copySpeed.load(), *m_ctx.Program.Environment) + QStringLiteral("/s"));
    }
    ResetWatchdog();
}

void TCopyWaits::pooledProgress(const TCopyThread &Job, qint64 &Size, qint64 Count)
{
    if (Count < 0) {
        Size = -Count;
        return;
    }
    TRunUi &ui = m_ctx.Ui;
    ui.SetElapsedTime(ElapsedRunMs());
    if (Size <= 0 || m_shownPooled.load(std::memory_order_acquire) != &Job)
        return;
    ui.SetStepAmount(Size);
    ui.SetStepProgress(int((Count * 100 + Size / 2) / Size));
}

bool TCopyWaits::FileDelete(const QString &Dir, const QString &Filename)
{
    const int err = XlDeleteFile(Filename, true, *m_io);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        return true;
    if (err == 0) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, WaitIndent6 + SafeFormat(rsFileWasDeleted.text(), Filename));
        return true;
    }
    const QString shown = !Dir.isEmpty() && IsInDir(Dir, Filename) ? GetRelativePath(Dir, Filename) : Filename;
    m_ctx.Log.WriteErrorToLog(TLogLevel::Long, QStringLiteral("B"), SafeFormat(rsErrorDeletingFile.text(), shown), err);
    return false;
}

int TCopyWaits::FileRename(const QString &Dir, const QString &u, const QString &s, qint32 &ECnt, qint32 &WCnt)
{
    const int attr = m_ctx.Settings.CopyNoAttributes ? -1 : XlFileGetAttr(u, false);
    QString msg;
    const int result = m_ctx.FileOps.RenameWithLog(Dir, u, s, msg, 2, attr);
    if (result > 0)
        ++ECnt;
    else if (result < 0)
        ++WCnt;
    return result;
}

void TCopyWaits::DeleteOldFiles(const QString &APath, const TNameMask &AMask, TDateTime ADate)
{
    TSearchRec sr;
    if (FindFirst(JoinPath(APath, AMask.Wildcard()), faAnyFile, sr) != 0)
        return;
    do {
        if ((sr.Attr & faDirectory) || !AMask.Matches(sr.Name))
            continue;
        if (sr.FindData.DateTime >= ADate)
            continue;
        const QString name = JoinPath(APath, sr.Name);
        const int err = XlDeleteFile(name, true);
        if (err == 0)
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, WaitIndent6 + SafeFormat(rsFileWasDeleted.text(), name));
        else
            m_ctx.Log.WriteErrorToLog(TLogLevel::Long, QStringLiteral("B"), SafeFormat(rsErrorDeletingFile.text(), name), err);
    } while (FindNext(sr) == 0);
    FindClose(sr);
}

} // namespace kv
