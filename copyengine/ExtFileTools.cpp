#include "copyengine/ExtFileTools.h"

#include "copyengine/BlockDeflate.h"
#include "copyengine/JobCore.h"
#include "copyengine/JobPool.h"
#include "copyengine/StreamDevices.h"

#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FilePropUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace kv {

namespace {
std::atomic<int> abandonedRunning{0};
} // namespace

// ---- device errors -------------------------------------------------------------------------

int deviceError(const QIODevice *device)
{
    if (auto *r = dynamic_cast<const ReadFileDevice *>(device))
        return r->lastError();
    if (auto *w = dynamic_cast<const TWriteFileStream *>(device))
        return w->LastError();
    if (auto *z = dynamic_cast<const TZipStream *>(device))
        return z->LastError();
    if (auto *p = dynamic_cast<const PieceFailure *>(device))
        return p->error();
    return 0;
}

QString exceptionText(const std::exception &e)
{
    if (auto *x = dynamic_cast<const EInOutError *>(&e))
        return x->message();
    if (auto *x = dynamic_cast<const EWriteFileStreamError *>(&e))
        return x->Message();
    if (auto *x = dynamic_cast<const ZLibEx::ETargetWriteError *>(&e))
        return x->Message();
    if (auto *x = dynamic_cast<const EZLibError *>(&e))
        return x->message();
    return QString::fromLocal8Bit(e.what());
}

// ---- CallLatch ------------------------------------------------------------------------------

bool CallLatch::enter()
{
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return false;
    ++m_inside;
    return true;
}

void CallLatch::leave()
{
    std::lock_guard lock(m_mutex);
    if (--m_inside == 0)
        m_cv.notify_all();
}

void CallLatch::close(int WaitMs)
{
    std::unique_lock lock(m_mutex);
    m_open = false;
    m_cv.wait_for(lock, std::chrono::milliseconds(WaitMs), [this] { return m_inside == 0; });
}

// ---- JobWorker ------------------------------------------------------------------------------

void JobWorker::Core::loop(const std::shared_ptr<Core> &self)
{
    for (;;) {
        WorkerThread *job = nullptr;
        {
            std::unique_lock lock(self->mutex);
            self->cv.wait(lock, [&] { return self->job || self->stop; });
            if (!self->job)
                return;
            job = std::exchange(self->job, nullptr);
        }
        job->execute();
        {
            std::lock_guard lock(self->mutex);
            self->busy = false;
        }
        // The job may be freed from here on (by its owner, or by itself when abandoned).
        job->finish();
    }
}

char *JobWorker::Core::lend(std::unique_ptr<char[]> &Buffer, int &Size, int Wanted)
{
    if (Size < Wanted) {
        Buffer.reset();
        Buffer.reset(new char[size_t(Wanted)]);
        Size = Wanted;
    }
    return Buffer.get();
}

JobWorker::JobWorker() = default;

JobWorker::~JobWorker()
{
    if (!m_core)
        return;
    std::unique_lock lock(m_core->mutex);
    m_core->stop = true;
    m_core->cv.notify_all();
    if (m_core->lost) {
        lock.unlock();
        m_core->thread.detach();
        return;
    }
    lock.unlock();
    m_core->thread.join();
}

std::shared_ptr<JobWorker::Core> JobWorker::core()
{
    if (m_core) {
        std::unique_lock lock(m_core->mutex);
        if (!m_core->lost && !m_core->busy)
            return m_core;
        // The thread still serves an abandoned job (or the owner started a second job on a busy
        // worker): it stays with that job and ends after it.
        m_core->stop = true;
        m_core->cv.notify_all();
        lock.unlock();
        m_core->thread.detach();
    }
    m_core = std::make_shared<Core>();
    m_core->thread = std::thread([core = m_core] { Core::loop(core); });
    return m_core;
}

// ---- WorkerThread ---------------------------------------------------------------------------

WorkerThread::WorkerThread(bool, int ABufSize)
    : FBufSize(ABufSize > 0 ? ABufSize : DefaultCopyBufferSize)
    , m_control(std::make_shared<TRunControl>())
{
}

WorkerThread::~WorkerThread()
{
    // joinBeforeDestruction ran in operator delete; a job that is not on the heap (a local of
    // its owner) is joined here, which is safe only once it has finished.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void WorkerThread::operator delete(WorkerThread *Job, std::destroying_delete_t)
{
    Job->joinBeforeDestruction();
    Job->~WorkerThread();
    ::operator delete(Job);
}

void WorkerThread::joinBeforeDestruction()
{
    bool done = false;
    {
        std::lock_guard lock(m_stateMutex);
        // Not started, or its own thread deletes it (an abandoned job).
        if (!m_started || m_abandoned)
            return;
        // Read under the lock: finish() sets it and notifies under the same lock, so once it is
        // seen here finish() no longer touches the condition the destructor frees.
        done = m_done.load(std::memory_order_acquire);
    }
    if (!done) {
        CancelAndRelease();
        (void)waitFor(-1);
    } else if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

void WorkerThread::setControl(std::shared_ptr<TRunControl> Control)
{
    if (Control)
        m_control = std::move(Control);
}

void WorkerThread::Start()
{
    std::lock_guard lock(m_stateMutex);
    if (m_started)
        return;
    m_started = true;
    m_thread = std::thread([this] { run(); });
}

void WorkerThread::Start(JobWorker &Host)
{
    std::lock_guard lock(m_stateMutex);
    if (m_started)
        return;
    m_started = true;
    m_host = Host.core();
    {
        std::lock_guard hostLock(m_host->mutex);
        m_host->job = this;
        m_host->busy = true;
    }
    // Outside the lock, so a sleeping thread does not wake into a held mutex. m_host keeps the
    // core alive.
    m_host->cv.notify_all();
}

void WorkerThread::RunHere()
{
    runHere(nullptr);
}

void WorkerThread::RunHere(JobWorker &Host)
{
    runHere(&Host);
}

void WorkerThread::runHere(JobWorker *Host)
{
    {
        std::lock_guard lock(m_stateMutex);
        if (m_started)
            return;
        m_started = true;
        if (Host)
            m_host = Host->core();
    }
    execute();
    finish();
}

void WorkerThread::prepareBuffers()
{
    if (FBuffer)
        return;
    if (m_host) {
        // Every later use of the buffer goes by FBufSize: the job works in pieces of the cap.
        if (m_host->bufferCap > 0)
            FBufSize = std::min(FBufSize, m_host->bufferCap);
        FBuffer = m_host->lend(m_host->buffer, m_host->bufferSize, FBufSize);
        return;
    }
    m_ownBuffer.reset(new char[size_t(FBufSize)]);
    FBuffer = m_ownBuffer.get();
}

char *WorkerThread::secondBuffer()
{
    if (m_second)
        return m_second;
    if (m_host) {
        m_second = m_host->lend(m_host->second, m_host->secondSize, FBufSize);
    } else {
        m_ownSecond.reset(new char[size_t(FBufSize)]);
        m_second = m_ownSecond.get();
    }
    return m_second;
}

void WorkerThread::execute()
{
    if (m_interrupt)
        m_control->SetInterrupt(m_interrupt);
    try {
        prepareBuffers();
        attachHost();
        Execute();
    } catch (const std::exception &e) {
        HandleException(exceptionText(e));
    } catch (...) {
        HandleException(QStringLiteral("Unknown exception"));
    }
    detachHost();
    if (m_interrupt)
        m_control->ClearInterrupt();
}

void WorkerThread::finish()
{
    bool selfDelete = false;
    {
        std::lock_guard lock(m_stateMutex);
        m_done.store(true, std::memory_order_release);
        selfDelete = m_abandoned;
        m_doneCv.notify_all();
    }
    // An abandoned worker belongs to nobody but itself.
    if (selfDelete) {
        delete this;
        abandonedRunning.fetch_sub(1);
    }
}

int WorkerThread::AbandonedRunning()
{
    return abandonedRunning.load();
}

void WorkerThread::run()
{
    execute();
    finish();
}

namespace {
// How long a wait gives a running pool job to end before it wakes the pool for the jobs behind it.
constexpr int PoolNudgeMs = 10;
} // namespace

bool WorkerThread::waitFor(int ms)
{
    // Done is final and set after the results (a thread of its own is still joined below).
    if (m_done.load(std::memory_order_acquire)) {
        // finish() may still be notifying under the lock; the owner frees the object next.
        { std::lock_guard lock(m_stateMutex); }
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
        return true;
    }
    {
        std::unique_lock lock(m_stateMutex);
        if (!m_started)
            return false;
        const auto done = [this] { return m_done.load(); };
        // A batched pool may hold the job back for more to come, or other jobs behind it while
        // it runs: the wait wakes the pool at once for a job still queued, and for a running one
        // once it has had a moment to end (most small jobs have), so that a job that blocks or
        // waits for one still queued leaves the others a thread. The pool outlives its jobs that
        // are not done.
        if (m_pool) {
            if (m_host) {
                const int first = ms < 0 ? PoolNudgeMs : std::min(ms, PoolNudgeMs);
                if (!m_doneCv.wait_for(lock, std::chrono::milliseconds(first), done) && ms >= 0)
                    ms = std::max(0, ms - first);
            }
            if (!m_done.load()) {
                lock.unlock();
                m_pool->wake();
                lock.lock();
            }
        }
        if (ms < 0)
            m_doneCv.wait(lock, done);
        else if (!m_doneCv.wait_for(lock, std::chrono::milliseconds(ms), done))
            return false;
    }
    // The thread may still be leaving run(): join so the owner can free the object at once.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    return true;
}

void WorkerThread::report(const TFileProgressEvent &Handler, TFileAction Action, qint64 Count, bool SpeedLimit)
{
    tick();
    if (Handler) {
        struct InHandler {
            std::atomic<int> &depth;
            explicit InHandler(std::atomic<int> &d) : depth(d) { depth.fetch_add(1, std::memory_order_acq_rel); }
            ~InHandler()
            {
                depth.fetch_sub(1, std::memory_order_acq_rel);
            }
        } guard(m_inHandler);
        Handler(Action, Count, SpeedLimit);
    }
    tick();
}

void WorkerThread::CancelThread()
{
    FUserBreak.store(true, std::memory_order_release);
    if (m_interrupt)
        m_interrupt();
}

void WorkerThread::CancelAndRelease()
{
    CancelThread();
    m_released.store(true, std::memory_order_release);
    m_control->Wake();
}

void WorkerThread::abandon()
{
    CancelAndRelease();
    std::unique_lock lock(m_stateMutex);
    if (!m_started || m_done.load()) {
        lock.unlock();
        delete this;
        return;
    }
    m_abandoned = true;
    abandonedRunning.fetch_add(1);
    if (m_thread.joinable())
        m_thread.detach();
    std::function<void()> onLost;
    if (m_host) {
        std::lock_guard hostLock(m_host->mutex);
        m_host->lost = true;
        onLost = std::move(m_host->onLost);
    }
    // The job may end and delete itself from here on.
    lock.unlock();
    if (onLost)
        onLost();
}

// ---- TCopyThread ----------------------------------------------------------------------------

TCopyThread::TCopyThread(const QString &ASourceName, const QString &ADestName, bool ASuspend, int ABufSize,
                         TThreadPriority)
    : WorkerThread(ASuspend, ABufSize)
    , SourceName(ASourceName)
    , DestName(ADestName)
    , SourceNameXL(MakeLongPathName(ASourceName))
    , DestNameXL(MakeLongPathName(ADestName))
    , m_io(&defaultFileIo())
{
}

TCopyThread::~TCopyThread()
{
    ReleaseStreams();
}

void TCopyThread::closeStreams()
{
    // Each field is cleared before the object goes, so a second call finds nothing.
    std::unique_ptr<QIODevice> source = std::move(sSource);
    std::unique_ptr<QIODevice> dest = std::move(sDest);
    try {
        source.reset();
        dest.reset();
    } catch (...) {
    }
}

void TCopyThread::ReleaseStreams()
{
    closeStreams();
    std::unique_ptr<TWriteFileStream> pending = std::move(m_pendingDest);
    try {
        pending.reset();
    } catch (...) {
    }
}

void TCopyThread::CancelThread()
{
    WorkerThread::CancelThread();
}

void TCopyThread::setTempDir(const QString &Dir)
{
    // A run sets its folder on every worker: it is looked at only by one that needs it.
    fTmpDir = Dir;
    m_tempDir.reset();
}

QString TCopyThread::TempDir() const
{
    if (!fTmpDir.isEmpty() && QFileInfo(fTmpDir).isDir())
        return AddPathDelimiter(fTmpDir);
    return GetTempDir();
}

const QString &TCopyThread::tempDir()
{
    if (!m_tempDir)
        m_tempDir = TempDir();
    return *m_tempDir;
}

void TCopyThread::setNoWriteCache(bool Value)
{
    FWriteMode = FILE_FLAG_SEQUENTIAL_SCAN | (Value ? FILE_FLAG_WRITE_THROUGH : 0);
}

void TCopyThread::setOnProgress(TFileProgressEvent Handler)
{
    // An attached encryption object reports through DoProgress and so reaches this handler.
    FOnProgress = std::move(Handler);
}

void TCopyThread::setEncryption(TEncryption *AEncryption)
{
    m_crypt = AEncryption ? AEncryption->Clone() : nullptr;
    FCrypting = m_crypt.get();
    if (!FCrypting)
        return;
    FCrypting->SetEvent([this] { waitAtGate(); });
    // Through DoProgress, so the owner's stall watch sees the AES routines' reports too.
    FCrypting->SetOnProgress([this](TFileAction a, qint64 c, bool s) { DoProgress(a, c, s); });
}

std::unique_ptr<TEncryption> *WorkerThread::hostEncryption() const
{
    return m_host ? &m_host->encryption : nullptr;
}

void TCopyThread::attachHost()
{
    std::unique_ptr<TEncryption> *kept = hostEncryption();
    if (!m_crypt || !kept)
        return;
    // The thread's object serves every job of the run's password: its cipher contexts and
    // buffer are made once per thread, and each stream derives its own keys from a new salt.
    if (*kept && (*kept)->SamePassword(*m_crypt)) {
        (*kept)->TakeKeyMode(*m_crypt);
        std::swap(*kept, m_crypt);
    }
    FCrypting = m_crypt.get();
    FCrypting->SetEvent([this] { waitAtGate(); });
    FCrypting->SetOnProgress([this](TFileAction a, qint64 c, bool s) { DoProgress(a, c, s); });
}

void TCopyThread::detachHost()
{
    std::unique_ptr<TEncryption> *kept = hostEncryption();
    if (!m_crypt || !kept)
        return;
    m_crypt->SetEvent({});
    m_crypt->SetOnProgress({});
    // The thread keeps the object that has served; the job keeps the unused one (if any).
    std::swap(*kept, m_crypt);
    FCrypting = m_crypt.get();
    if (FCrypting) {
        FCrypting->SetEvent([this] { waitAtGate(); });
        FCrypting->SetOnProgress([this](TFileAction a, qint64 c, bool s) { DoProgress(a, c, s); });
    }
}

void TCopyThread::DoProgress(TFileAction Action, qint64 Count, bool SpeedLimit)
{
    report(FOnProgress, Action, Count, SpeedLimit);
}

bool TCopyThread::SetSysError(int Code)
{
    if (Code == 0)
        return false;
    if (quint32(Code) & 0x07FF0000)
        FSysError = quint32(Code);
    else
        FSysError = (7u << 16) | (quint32(Code) & 0xFFFF);
    return true;
}

TWriteFileStream *TCopyThread::destWriter() const
{
    return dynamic_cast<TWriteFileStream *>(sDest.get());
}

QString TCopyThread::destDataName() const
{
    if (m_pendingDest)
        return m_pendingDest->WrittenName();
    if (auto *w = destWriter())
        return w->WrittenName();
    return DestNameXL;
}

void TCopyThread::HandleException(const QString &Message)
{
    FSysErrMsg = Message;
    if (!m_ended)
        EndCopy(ecWrite);
}

void TCopyThread::EndCopy(int Code)
{
    waitAtGate();
    m_ended = true;

    // A finished destination becomes visible only now, after any verification, and only when
    // the worker succeeded (a warning leaves the data in place) and was not cancelled.
    const auto succeeded = [](int C) { return C == 0 || TResultCode::FromNumber(C).isWarning(); };
    // A cancel that comes after the last byte still drops the copy: it must not count as made.
    if (succeeded(Code) && isCancelled())
        Code = ecUserBreak;
    const bool keep = succeeded(Code);
    if (keep && !m_pendingDest && destWriter())
        m_pendingDest.reset(static_cast<TWriteFileStream *>(sDest.release()));
    if (keep && m_pendingDest) {
        if (const int err = m_pendingDest->Commit()) {
            SetSysError(err);
            Code = ecRename;
        }
    }
    ReleaseStreams();

    if (FCompress && UTotal > 0)
        FRatio = int(std::nearbyint(double(CTotal) * 1000.0 / double(UTotal)));
    else
        FRatio = 1000;
    if (FSysError != 0)
        FSysErrMsg = SysErrorText(int(FSysError));
    FError = Code != 0 ? (FErrFlag | Code) : 0;
}

void TCopyThread::Execute()
{
    if (FShellCopy & scmCopy)
        EndCopy(ShellCopyFile());
    else
        EndCopy(CopyFile());
}

int TCopyThread::OpenStreams()
{
    if (const int code = OpenSource())
        return code;
    return OpenDestination();
}

int TCopyThread::OpenSource()
{
    // The usual source, a file that is no symbolic link, is opened first and examined through
    // its descriptor: one look, at the very file that is read. A link, or a run without a
    // destination name, takes the look by name first; so does a source that cannot be opened,
    // to tell a missing one (270) from one that cannot be read (258).
    std::optional<QString> openFailure;
    if (!DestName.isEmpty()) {
        try {
            auto source = std::make_unique<ReadFileDevice>(SourceNameXL, fileIo(), false);
            const TFileAttr *listed = m_listedSourceAttr ? &*m_listedSourceAttr : nullptr;
            if (GetOpenFileData(source->handle(), SourceNameXL, SourceFileData, listed)) {
                sSource = std::move(source);
                return 0;
            }
        } catch (const std::exception &e) {
            const auto *io = dynamic_cast<const EInOutError *>(&e);
            if (!io || io->ErrorCode != ERROR_CANT_RESOLVE_FILENAME)
                openFailure = exceptionText(e);
        }
    }
    if (!GetFileData(SourceNameXL, SourceFileData))
        return ecNotFound;
    if (DestName.isEmpty())
        return ecCreate;
    if (openFailure) {
        FSysErrMsg = *openFailure;
        return ecOpen;
    }
    try {
        sSource = std::make_unique<ReadFileDevice>(SourceNameXL, fileIo());
    } catch (const std::exception &e) {
        FSysErrMsg = exceptionText(e);
        return ecOpen;
    }
    return 0;
}

int TCopyThread::OpenDestination()
{
    // Linux replaces the target by a rename, which a read-only or hidden target does not hinder:
    // its attributes need no reset (and stay as they were when the copy fails).
    try {
        // A new file that no step reaches by name before it is in place (streams, permissions,
        // summary and the verification do) is written without a name: no rename, and nothing
        // left behind by a crash.
        const bool byName = FVerify || FCopyStorage || FCopyAltStreams || FCopyAcl;
        // A copy is readable by no one who may not read its source (the permission copy, when
        // asked for, sets the source's own bits later); its owner may always read and write it.
        // Within that, the umask and the folder's default access list decide, also for a
        // restore that does not restore permissions: a private key stays private.
        const quint32 permissions = SourceFileData.Permissions ? (SourceFileData.Permissions | 0600) : 0777;
        sDest = std::make_unique<TWriteFileStream>(DestNameXL, FOverwrite, FWriteMode, 0, fileIo(),
                                                   byName ? ReplacingFile::NewFile::Named : ReplacingFile::NewFile::Unnamed,
                                                   permissions, m_targetMissing, m_destFolder.get());
    } catch (const std::exception &e) {
        FSysErrMsg = exceptionText(e);
        return ecCreate;
    }
    return 0;
}

int TCopyThread::writeBlock(QIODevice *Dest, const char *Data, qint64 n, int OtherCode)
{
    if (!Dest || n <= 0)
        return 0;
    if (auto *w = dynamic_cast<TWriteFileStream *>(Dest)) {
        try {
            w->Write(Data, n);
            return 0;
        } catch (const EWriteFileStreamError &e) {
            FSysErrMsg = e.Message();
            return e.ErrorCode() == ERROR_DISK_FULL ? ecDiskFull : OtherCode;
        }
    }
    try {
        const qint64 written = Dest->write(Data, n);
        if (written == n)
            return 0;
        if (auto *piece = dynamic_cast<const PieceFailure *>(Dest); piece && piece->failed()) {
            FSysErrMsg = piece->errorText();
            return piece->error() == ERROR_DISK_FULL ? ecDiskFull : OtherCode;
        }
        const int err = deviceError(Dest);
        if (written >= 0 || err == 0 || err == ERROR_DISK_FULL) {
            if (err)
                FSysErrMsg = SysErrorText(err);
            return ecDiskFull;
        }
        FSysErrMsg = SysErrorText(err);
        return OtherCode;
    } catch (const std::exception &e) {
        FSysErrMsg = exceptionText(e);
        return OtherCode;
    }
}

template <typename Read>
int TCopyThread::readBlock(Read &&ReadFn, const QIODevice *Device, qint64 Want, ReadEnd End, int Code, qint64 &n)
{
    n = 0;
    if (Want <= 0)
        return 0;
    try {
        n = ReadFn(Want);
    } catch (const std::exception &e) {
        FSysErrMsg = exceptionText(e);
        n = 0;
        return Code;
    }
    if (n < 0 || (End == ReadEnd::Exact && n < Want)) {
        if (auto *piece = dynamic_cast<const PieceFailure *>(Device); piece && piece->failed())
            FSysErrMsg = piece->errorText();
        else
            FSysError = quint32(deviceError(Device));
        n = 0;
        return Code;
    }
    return 0;
}

namespace {

// Reads of a plain device for readBlock.
auto deviceReader(QIODevice *Device, char *Buffer)
{
    return [Device, Buffer](qint64 Want) { return Device->read(Buffer, Want); };
}

} // namespace

int TCopyThread::pump(QIODevice *Source, QIODevice *Sink, const PumpStep &Step, DataCount &Count)
{
    const bool toEnd = Step.length < 0;
    qint64 rest = Step.length;
    qint64 taken = 0;
    int code = 0;
    for (;;) {
        waitAtGate();
        qint64 want = std::min<qint64>(toEnd ? FBufSize : rest, Step.piece > 0 ? Step.piece : FBufSize);
        // With a known size, one byte beyond it is enough to tell that the source grew.
        if (toEnd && Step.maxInput >= 0)
            want = std::min<qint64>(want, Step.maxInput + 1 - taken);
        qint64 n = 0;
        code = readBlock(deviceReader(Source, FBuffer), Source, want, toEnd ? ReadEnd::Short : ReadEnd::Exact,
                         Step.readCode, n);
        // A short read is not the end of a sequential source: only a read of nothing is. The
        // inflater's short read ends the step after it was reported like any other.
        if (code || (toEnd && n == 0 && !Step.shortReadEnds))
            break;
        taken += n;
        if (Step.maxInput >= 0 && taken > Step.maxInput) {
            FSysErrMsg = QStringLiteral("The source changed its size while it was read");
            code = ecRead;
            break;
        }
        if (Step.maxOutput && taken > std::max<qint64>(*Step.maxOutput, 0)) {
            FSysErrMsg = QStringLiteral("The data inflates to more than the %1 bytes announced").arg(*Step.maxOutput);
            code = ecRead;
            break;
        }
        Count.count += n;
        DoProgress(Step.action, Count.count, Step.speedLimit);
        Count.crc = ZCrc32(Count.crc, FBuffer, n);
        code = writeBlock(Sink, FBuffer, n, Step.writeCode);
        if (!code && isCancelled())
            code = ecUserBreak;
        if (code)
            break;
        if (!toEnd) {
            rest -= n;
            if (rest <= 0)
                break;
        } else if (Step.shortReadEnds && n < want) {
            break;
        }
    }
    return code;
}

int TCopyThread::pumpTotals(QIODevice *Source, QIODevice *Sink, const PumpStep &Step)
{
    DataCount count{FCrc, UTotal};
    const int code = pump(Source, Sink, Step, count);
    FCrc = count.crc;
    UTotal = count.count;
    return code;
}

int TCopyThread::CopyStreamData(QIODevice *Source, QIODevice *Dest, qint64 Length, bool SpeedLimit)
{
    PumpStep step{Dest ? acCopy : acPrepare, SpeedLimit};
    step.length = Length;
    const int code = pumpTotals(Source, Dest, step);
    CTotal = UTotal;
    return code;
}

int TCopyThread::CopyFileRange(qint64 Length, bool SpeedLimit)
{
    auto *source = dynamic_cast<ReadFileDevice *>(sSource.get());
    TWriteFileStream *dest = destWriter();
    if (!source || !dest || Length <= 0)
        return CopyStreamData(sSource.get(), sDest.get(), Length, SpeedLimit);
    int code = 0;
    while (Length > 0 && !code) {
        waitAtGate();
        const qint64 want = std::min<qint64>(Length, FBufSize);
        qint64 moved = 0;
        while (moved < want) {
            qint64 n = 0;
            if (dest->CopyRangeFrom(*source, want - moved, n) != 0 || n == 0)
                break;
            moved += n;
        }
        if (moved == 0) {
            // Not for the kernel (or the source ended early): the buffer loop takes over from
            // here and tells a short source, a read failure and a write failure apart.
            return CopyStreamData(source, dest, Length, SpeedLimit);
        }
        UTotal += moved;
        Length -= moved;
        DoProgress(acCopy, UTotal, SpeedLimit);
        if (isCancelled())
            code = ecUserBreak;
    }
    CTotal = UTotal;
    return code;
}

int TCopyThread::CompareStreams(QIODevice *Stream1, QIODevice *Stream2, bool SpeedLimit)
{
    const qint64 total = Stream1->size();
    char *second = secondBuffer();
    DoProgress(acVerify, -total, false);
    if (Stream2->size() != total)
        return ecSizeMismatch;
    Stream1->seek(0);
    Stream2->seek(0);
    qint64 rest = total;
    qint64 count = 0;
    int code = 0;
    do {
        waitAtGate();
        const qint64 want = std::min<qint64>(FBufSize, rest);
        qint64 n = 0;
        if (const int failed = readBlock(deviceReader(Stream1, FBuffer), Stream1, want, ReadEnd::Exact, ecRead, n))
            return failed;
        count += n;
        DoProgress(acVerify, count, SpeedLimit);
        qint64 m = 0;
        code = readBlock(deviceReader(Stream2, second), Stream2, want, ReadEnd::Exact, ecRead2, m);
        if (isCancelled())
            code = ecUserBreak;
        rest -= n;
        if (!code && std::memcmp(FBuffer, second, size_t(n)) != 0)
            code = ecDifferent;
    } while (rest > 0 && !code);
    return code;
}

int TCopyThread::DeflateStream(QIODevice *Source, QIODevice *Dest, bool SpeedLimit, qint64 MaxInput)
{
    int code = 0;
    const qint64 startPos = Dest->pos();
    try {
        PumpStep step{acCompress, SpeedLimit};
        step.maxInput = MaxInput;
        auto deflateWith = [&](auto &deflate) {
            code = pumpTotals(Source, &deflate, step);
            if (!code && !deflate.finish()) {
                FSysErrMsg = deflate.errorText();
                code = deflate.error() == ERROR_DISK_FULL ? ecDiskFull : ecWrite;
            }
        };
        // A large source is deflated in blocks on all processors.
        const qint64 known = MaxInput >= 0 ? MaxInput : Source->isSequential() ? -1 : Source->size() - Source->pos();
        if (known >= BlockDeflateSink::MinimumSize && FCompLevel != zcNone) {
            step.piece = BlockDeflateSink::BlockSize;
            BlockDeflateSink deflate(Dest, FCompLevel);
            deflateWith(deflate);
        } else {
            DeflateSink deflate(Dest, FCompLevel);
            deflateWith(deflate);
        }
    } catch (const std::exception &e) {
        FSysErrMsg = exceptionText(e);
        if (!code)
            code = ecWrite;
    }
    if (!code && UTotal > 0 && Dest->pos() <= startPos)
        code = ecDiskFull;
    return code;
}

int TCopyThread::InflateStream(QIODevice *Source, QIODevice *Dest, qint64 Length, bool SpeedLimit, OutputLimit MaxOutput)
{
    try {
        InflateReader inflate(Source, Length);
        PumpStep step{acUnCompress, SpeedLimit};
        step.maxOutput = MaxOutput;
        step.shortReadEnds = true;
        return pumpTotals(&inflate, Dest, step);
    } catch (const std::exception &e) {
        FSysErrMsg = exceptionText(e);
        return ecRead;
    }
}

int TCopyThread::InflateGzBody(QIODevice *Source, QIODevice *Dest, bool SpeedLimit, OutputLimit MaxOutput)
{
    return InflateStream(Source, Dest, Source->size() - Source->pos() - 8, SpeedLimit, MaxOutput);
}

int TCopyThread::CopySummary()
{
    TFileSummary summary;
    const QString target = destDataName();
    int hr = ReadFileSummary(SourceNameXL, summary);
    FSysError = quint32(hr);
    if (hr != 0)
        return ecWarnSummary;
    hr = WriteFileSummary(target, summary);
    FSysError = quint32(hr);
    return hr != 0 ? ecWarnSummary : 0;
}

int TCopyThread::FinishCopyEx(bool CopySummaryFlag, bool CopyAltStreamsFlag, bool CopyAcl,
                              const TFileTimestamps &TimeStamps, quint16 Attr)
{
    int code = 0;
    TWriteFileStream *writer = destWriter();
    if (writer && (FVerify || (FWriteMode & FILE_FLAG_WRITE_THROUGH))) {
        if (const int err = writer->Flush()) {
            FSysError = quint32(err);
            code = ecWrite;
        }
    }
    // The data pass is over: the writer waits for EndCopy, which renames it into place.
    if (writer)
        m_pendingDest.reset(static_cast<TWriteFileStream *>(sDest.release()));
    closeStreams();
    if (code)
        return code;
    // Metadata goes onto the temporary file, so that the target appears complete. A device
    // target (/dev/null) keeps its own.
    if (m_pendingDest && m_pendingDest->IsDirect())
        return 0;
    // The name is built only for the steps that work by name (a plain copy takes none).
    if (CopyAltStreamsFlag && SetSysError(kv::CopyAltStreams(SourceNameXL, destDataName())))
        return ecWarnStreams;
    if (CopySummaryFlag) {
        if ((code = CopySummary()))
            return code;
    }
    if (CopyAcl && SetSysError(CopyFilePermissions(SourceNameXL, destDataName())))
        return ecWarnAcl;
    if (FCopyTimeStamp && SetSysError(setDestTimestamps(TimeStamps, FCopyCrTm)))
        return ecWarnTime;
    if (FCopyAttr) {
        quint32 wanted = Attr;
        if (FResetArchive)
            wanted &= ~FILE_ATTRIBUTE_ARCHIVE;
        // Only the read-only and archive bits can be written; the temporary file's name makes it
        // look hidden, the target's own name decides that once it is renamed. The writer made the
        // file and knows that it has no archive marker: only its mode needs a look.
        constexpr quint32 Settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
        const qint32 current = m_pendingDest ? m_pendingDest->Attributes() : FileGetAttr(destDataName(), false);
        if (current == -1 || (quint32(current) & Settable) != (wanted & Settable)) {
            if (SetSysError(m_pendingDest ? m_pendingDest->SetAttributes(wanted) : FileSetAttr(destDataName(), wanted, false)))
                return ecWarnAttr;
        }
    }
    return 0;
}

int TCopyThread::setDestTimestamps(const TFileTimestamps &TimeStamps, bool AllTimes)
{
    if (!m_pendingDest)
        return SetFileTimestamps(destDataName(), TimeStamps, FCheckTime, AllTimes, false);
    FILETIME access, write;
    TimestampsToWrite(TimeStamps, FCheckTime, AllTimes, access, write);
    return m_pendingDest->SetTimes(access, write);
}

int TCopyThread::FinishCopy(bool CopySummaryFlag, bool CopyAltStreamsFlag, bool CopyAcl)
{
    return FinishCopyEx(CopySummaryFlag, CopyAltStreamsFlag, CopyAcl, SourceFileData.TimeStamps,
                        quint16(SourceFileData.FileAttr & 0xFFFF));
}

int TCopyThread::CopyFile()
{
    if (const int code = OpenStreams()) {
        ReleaseStreams();
        return code;
    }
    // The length is the size when the copy starts: a growing source is copied as it was then.
    const qint64 size = SourceFileData.FileSize;
    DoProgress(acCopy, -size, false);
    // The CRC serves only the verification pass (Ratio is 1000 for a plain copy either way).
    const int code = FVerify ? CopyStreamData(sSource.get(), sDest.get(), size, true) : CopyFileRange(size, true);
    if (code) {
        ReleaseStreams();
        return code;
    }
    return FinishCopy(FCopyStorage, FCopyAltStreams, FCopyAcl);
}

int TCopyThread::ShellCopyFile()
{
    // Linux has no shell copy: the plain copy's order stands in. The bytes go to a temporary
    // file with a report per buffer (a large file never looks stalled), the CRC for the
    // verification pass is taken on the way, and EndCopy renames the copy into place only after
    // that pass, never over a target that exists without Overwrite. As the shell copy, it takes
    // no attributes, permissions, streams or summary along, only the times when asked.
    if (const int code = OpenStreams()) {
        ReleaseStreams();
        return code;
    }
    const qint64 size = SourceFileData.FileSize;
    DoProgress(acCopy, -size, false);
    int code = CopyStreamData(sSource.get(), sDest.get(), size, true);
    TWriteFileStream *writer = destWriter();
    if (!code && writer && FVerify) {
        if (const int err = writer->Flush()) {
            FSysError = quint32(err);
            code = ecWrite;
        }
    }
    if (code) {
        ReleaseStreams();
        return code;
    }
    if (writer)
        m_pendingDest.reset(static_cast<TWriteFileStream *>(sDest.release()));
    closeStreams();
    if (FCopyTimeStamp && FCopyCrTm && !(m_pendingDest && m_pendingDest->IsDirect())
        && SetSysError(setDestTimestamps(SourceFileData.TimeStamps, true)))
        return ecWarnTime;
    return 0;
}

int TCopyThread::OpenVerifyStream(const QString &FileName)
{
    const quint32 delay = FMaxWait * 1000 / 25;
    QString message;
    for (int attempt = 0; attempt < 26; ++attempt) {
        try {
            sDest = std::make_unique<ReadFileDevice>(FileName, fileIo());
            return 0;
        } catch (const std::exception &e) {
            message = exceptionText(e);
        }
        if (isCancelled())
            break;
        if (delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    FSysErrMsg = message + QStringLiteral(" (") + QString::number(25 * delay) + QStringLiteral("ms)");
    return ecVerifyOpen;
}

int TCopyThread::VerifyFile()
{
    if (const int code = OpenVerifyStream(destDataName()))
        return code;
    DoProgress(acVerify, -UTotal, false);
    PumpStep step{acVerify, true};
    step.readCode = ecVerify;
    step.shortReadEnds = true;
    DataCount read;
    int code = pump(sDest.get(), nullptr, step, read);
    if (!code && read.crc != FCrc)
        code = ecVerify;
    sDest.reset();
    return code;
}

// ---- TCopyStreamThread ----------------------------------------------------------------------

TCopyStreamThread::TCopyStreamThread(QIODevice *ASource, QIODevice *ADest, qint64 ALength, bool ASuspend,
                                     bool ASpeedLimit, int ABufSize, TThreadPriority)
    : WorkerThread(ASuspend, ABufSize)
    , FLength(ALength)
    , FSpeedLimit(ASpeedLimit)
    , sSource(ASource)
    , sDest(ADest)
{
}

TCopyStreamThread::~TCopyStreamThread() = default;

void TCopyStreamThread::Execute()
{
    EndCopy(CopyData());
}

void TCopyStreamThread::HandleException(const QString &Message)
{
    FSysErrMsg = Message;
    FError = 5 | 0x1000;
}

int TCopyStreamThread::CopyData()
{
    int code = 0;
    while (FLength > 0 && !code) {
        const qint64 count = std::min<qint64>(FLength, FBufSize);
        waitAtGate();
        qint64 n = 0;
        try {
            n = sSource->read(FBuffer, count);
        } catch (const std::exception &e) {
            FSysErrMsg = exceptionText(e);
            code = 4;
            break;
        }
        if (n < count) {
            const int err = deviceError(sSource);
            FSysErrMsg = err ? SysErrorText(err) : QStringLiteral("The source ended before the bytes it should hold");
            code = 4;
            break;
        }
        FTotal += n;
        report(FOnSProgress, acCopy, FTotal, FSpeedLimit);
        try {
            if (auto *z = dynamic_cast<TZipStream *>(sDest)) {
                if (z->Write(FBuffer, n) < n)
                    code = 7;
            } else if (sDest->write(FBuffer, n) < n) {
                code = 7;
            }
        } catch (const std::exception &e) {
            FSysErrMsg = exceptionText(e);
            code = 5;
        }
        FLength -= n;
    }
    return code;
}

void TCopyStreamThread::EndCopy(int Code)
{
    waitAtGate();
    if (Code != 0)
        FError = Code | 0x1000;
}

// ---- Owner's wait ---------------------------------------------------------------------------

bool TCancelGrace::Over(bool Cancelled)
{
    if (!Cancelled)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (!m_started) {
        m_started = true;
        m_since = now;
    }
    return now - m_since >= std::chrono::milliseconds(GraceMs);
}

bool WaitOrGiveUp(WorkerThread &Job, TCancelGrace &Grace, int SliceMs, const std::function<void()> &EachSlice)
{
    while (!Job.waitFor(SliceMs)) {
        if (EachSlice)
            EachSlice();
        if (Grace.Over(Job.isCancelled()))
            return Job.waitFor(0);
    }
    return true;
}

int WaitForWorker(std::unique_ptr<TCopyThread> &Worker, int StallTimeoutMs, QString *SysErrorMsg, int *Ratio,
                  TCancelGrace *Grace)
{
    using Clock = std::chrono::steady_clock;
    if (!Worker)
        return 0;
    quint64 lastTicks = Worker->progressTicks();
    auto lastChange = Clock::now();
    while (!Worker->waitFor(10)) {
        if (Grace && Grace->Over(Worker->isCancelled())) {
            const int type = Worker->ErrorType();
            WorkerThread::Abandon(Worker);
            if (SysErrorMsg)
                SysErrorMsg->clear();
            return type | feUserBreak;
        }
        const quint64 ticks = Worker->progressTicks();
        // Time inside the owner's handler is not the worker's: the watch starts again when the
        // worker returns from it.
        if (ticks != lastTicks || Worker->Paused() || Worker->inProgressHandler()) {
            lastTicks = ticks;
            lastChange = Clock::now();
            continue;
        }
        if (StallTimeoutMs <= 0 || Clock::now() - lastChange < std::chrono::milliseconds(StallTimeoutMs))
            continue;
        const int type = Worker->ErrorType();
        WorkerThread::Abandon(Worker);
        if (SysErrorMsg)
            SysErrorMsg->clear();
        if (Ratio)
            *Ratio = -1;
        return type | feCopyTimeoutError;
    }
    if (SysErrorMsg)
        *SysErrorMsg = Worker->SysErrorMsg();
    if (Ratio)
        *Ratio = Worker->Ratio();
    return Worker->ErrorCode();
}

} // namespace kv
