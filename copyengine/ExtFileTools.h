#pragma once
// The copy workers: one job object moves the data of exactly one file (copy, encrypt,
// decrypt, verify, compare, deflate, inflate) and ends with one result code.
//
// Owner's side (any thread, no event loop needed):
//   JobWorker worker;                      // one per run: its thread and buffers serve every file
//   auto control = std::make_shared<TRunControl>();  // the run's pause gate and cancel token
//   auto w = std::make_unique<TDecryptThread>(src, dst, &crypt, true, bufSize, tpNormal);
//   w->setOverwrite(true); w->setOnProgress(handler); w->setControl(control); w->Start(worker);
//   int code = WaitForWorker(w, 30000);    // bounded waits; a stalled worker gives 273
// Start() without a JobWorker runs the job on a thread of its own.
// Progress reports run on the worker thread: the worker calls the handler and blocks until it
// returns, so a handler that returns late holds a speed limit. A handler that touches a form
// must forward the report to the GUI thread itself.
//
// Pause and cancel: the run's TRunControl (any thread) closes or opens the pause gate, which the
// worker waits at at the top of every buffer, in EndCopy and inside the AES routines, and
// cancels; the owner's CancelThread() cancels one job. Both are read once per buffer and
// answered with 128 (ErrorCode = ErrorType | 128, $1080 for a copy).
//
// Destinations: every destination is written to a unique temporary file in its folder (see
// TWriteFileStream) and renamed over the target in EndCopy, only when the worker succeeded (a
// warning 5xx counts as success) and was not cancelled; the metadata steps and any verification
// work on the temporary file before that. A failure removes only the temporary file: an
// existing target is never harmed by a failed or cancelled copy.
//
// Result codes (with ErrorType in bits 12-15): 128 cancelled; 257 cannot create the
// destination (or no name; the message ends with "File exists (EEXIST)" when it exists without
// Overwrite); 258 cannot open the source; 260 read error (also a source that shrank); 261 write
// error, flush failure, shell copy failure; 263 disk full; 268 verification failed; 270 source
// not found; 273 the owner gave up waiting (WaitForWorker); 277 sizes differ; 278 the copy
// cannot be reopened for verification; 286 contents differ; 291 the temporary file cannot be
// renamed over the target; 518/527/528/531/549 warnings: attributes, time stamps, document
// summary, permissions, extended attributes cannot be copied; 772 the second stream of a
// comparison cannot be read. The ".enc" codes are listed with EncryptFile below.
#include "copyengine/ExtFileStreams.h"
#include "copyengine/ZLibEx.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/CBFunctions.h"
#include "foundation/files/ExtFileUtils.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileIo.h"
#include "foundation/run/RunControl.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

class QIODevice;

namespace kv {

// The most an inflate may produce: the size an entry or a copy announces, or std::nullopt for
// data whose size is not known. A size read as negative caps at nothing, never lifts the cap.
using OutputLimit = std::optional<qint64>;

class TEncryption;

// The condition variable of the workers (ThreadSanitizer sees its waits; the races it once
// reported here came from tools started with vfork, see testsupport's runTool).
using WaitCondition = std::condition_variable;

// Accepted for the callers' sake: Linux threads of one process share one scheduling class.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

enum TShellCopyMode : quint8 { scmCopy = 1, scmQuiet = 2 };
using TShellCopyModes = quint8;  // or-ed TShellCopyMode values

// The ".enc" header as read: magic and flags as found, time 0 and attributes $FFFF when absent.
struct TEncHeader {
    quint8 Magic[3] = {0, 0, 0};
    quint8 Flags = 0;
    quint32 UnixTime = 0;
    quint16 Attr = 0xFFFF;
};

// Lets calls through until it is closed: a worker's progress report, a write to a stream the
// owner lent. close() waits up to WaitMs for calls in progress; none starts afterwards.
class CallLatch
{
public:
    // False once closed; otherwise the caller is inside until leave().
    [[nodiscard]] bool enter();
    void leave();
    void close(int WaitMs);

private:
    std::mutex m_mutex;
    WaitCondition m_cv;
    int m_inside = 0;
    bool m_open = true;
};

class WorkerThread;
class JobPool;

// A long-lived thread that runs jobs (the workers below) one after another and lends each its
// buffers, so a run of many files starts one thread and allocates its buffers once. Used by one
// owning thread. When a job on it is abandoned, the thread and its buffers go with that job
// (they end when its blocked call returns) and the next job gets a fresh thread.
class JobWorker
{
public:
    JobWorker();
    // Waits for the job that runs, if any, and ends the thread; a thread still busy with an
    // abandoned job is left to end by itself.
    ~JobWorker();
    JobWorker(const JobWorker &) = delete;
    JobWorker &operator=(const JobWorker &) = delete;

    struct Core;

private:
    friend class WorkerThread;
    // The thread for the next job (a new one when the last was lost to an abandoned job).
    std::shared_ptr<Core> core();

    std::shared_ptr<Core> m_core;
};

// One job of a worker: start (on its own thread or a JobWorker), bounded wait, and abandonment of
// a stuck job. A job is destroyed only after its thread has left it: deleting a job that still
// runs cancels it and waits for it before any part of it is destroyed.
class WorkerThread
{
public:
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;
    virtual ~WorkerThread();
    // delete of a running job: cancel, wait until it has left Execute, then destroy. (The
    // matching operator new only tells the compiler that the two belong together.)
    static void *operator new(std::size_t Size) { return ::operator new(Size); }
    void operator delete(WorkerThread *Job, std::destroying_delete_t);

    // Starts the job on a thread of its own. Every worker starts here (ASuspend is kept for the
    // callers' sake: a thread started inside the constructor could run before the descendant is
    // complete). A second call does nothing.
    void Start();
    // Starts the job on Host's thread, with Host's buffers.
    void Start(JobWorker &Host);
    // Queues the job on Pool: the first free thread of the pool runs it with its buffers.
    void Start(JobPool &Pool);
    // Does the work in the calling thread instead (jobs so small that starting a thread costs
    // more than they do); Done afterwards, and Start does nothing any more. Pause and cancel
    // reach the work only from progress handlers then, as the caller waits for nothing.
    void RunHere();
    // The same with Host's buffers (Host's thread stays idle meanwhile): many small jobs in a
    // row neither allocate buffers nor pay a hand-off between threads.
    void RunHere(JobWorker &Host);
    // True once Execute has returned (EndCopy ran); the properties are then final.
    [[nodiscard]] bool Done() const { return m_done.load(std::memory_order_acquire); }
    // Waits up to ms milliseconds (negative: without limit) for Done.
    bool waitFor(int ms);

    // The run's pause gate and cancellation token (set before Start; by default each job has its
    // own). Pausing or cancelling the run from any thread reaches the job through it.
    void setControl(std::shared_ptr<TRunControl> Control);
    [[nodiscard]] const std::shared_ptr<TRunControl> &control() const { return m_control; }
    [[nodiscard]] bool Paused() const { return m_control->Paused(); }
    // Closes (true) or opens (false) the pause gate of the job's control.
    void setPaused(bool Value) { m_control->SetPaused(Value); }
    // This job alone stops with 128 at its next buffer; one held at a closed gate stays there
    // until the gate opens.
    virtual void CancelThread();
    // Cancels the job and lets it through a closed gate (and any later one): the owner gives
    // it up, or is about to delete it.
    void CancelAndRelease();
    [[nodiscard]] bool isCancelled() const
    {
        return FUserBreak.load(std::memory_order_acquire) || m_control->Stopped();
    }
    // Closes what the job may block on (a socket, a pipe); called on cancel and abandonment,
    // from the thread that cancels. Set before Start.
    void setInterruptHook(std::function<void()> Hook) { m_interrupt = std::move(Hook); }

    // Counts the worker's progress reports; an owner that sees it stand still (while not paused)
    // knows the worker is stuck.
    [[nodiscard]] quint64 progressTicks() const { return m_ticks.load(std::memory_order_relaxed); }
    // The worker is inside the owner's progress handler: that time is the owner's (a speed
    // limit held by returning late, a question asked), never a stall of the worker.
    [[nodiscard]] bool inProgressHandler() const { return m_inHandler.load(std::memory_order_acquire) > 0; }

    // Gives up a job that does not finish: cancels it, interrupts it and leaves it to its
    // thread. The job then releases its streams (removing its temporary file) and deletes itself
    // when its blocked call returns; it owns everything it may still touch (its streams, its
    // buffers with the JobWorker thread that runs it, its own copy of the encryption object), so
    // nothing it does afterwards reaches the run. Never kills the thread. Worker is null
    // afterwards.
    template <typename T>
    static void Abandon(std::unique_ptr<T> &Worker)
    {
        WorkerThread *w = Worker.release();
        if (w)
            w->abandon();
    }
    // The abandoned jobs of the process that have not ended yet. A process must not wait for
    // them at its end: one may be blocked in a read that never returns (a dead mount).
    [[nodiscard]] static int AbandonedRunning();

protected:
    WorkerThread(bool ASuspend, int ABufSize);
    // The work of the thread; must end through the descendant's EndCopy.
    virtual void Execute() = 0;
    // Called on the job's thread right before Execute and right after it: a job on a JobWorker
    // or JobPool thread takes over what the thread keeps between jobs, and gives it back.
    virtual void attachHost() {}
    virtual void detachHost() {}
    // The encryption object the job's thread keeps between jobs; null for a thread of its own.
    [[nodiscard]] std::unique_ptr<TEncryption> *hostEncryption() const;
    // An exception escaped Execute (a step met a class it does not map): end with a code.
    virtual void HandleException(const QString &Message) = 0;
    void waitAtGate() { (void)m_control->WaitWhilePaused(-1, &m_released); }
    void tick() { m_ticks.fetch_add(1, std::memory_order_relaxed); }
    // Calls Handler (when set) marked as the owner's time, with a tick before and after.
    void report(const TFileProgressEvent &Handler, TFileAction Action, qint64 Count, bool SpeedLimit);
    // A second buffer of FBufSize bytes (comparisons), lent like FBuffer.
    [[nodiscard]] char *secondBuffer();

    std::atomic<bool> FUserBreak{false};
    int FBufSize;
    // The job's buffer of FBufSize bytes: the JobWorker's while the job runs on one, else the
    // job's own. Valid from the start of Execute.
    char *FBuffer = nullptr;

private:
    friend class JobWorker;
    friend class JobPool;
    void run();
    // RunHere with the buffers of Host (null: its own).
    void runHere(JobWorker *Host);
    void execute();
    void finish();
    void abandon();
    void prepareBuffers();
    void joinBeforeDestruction();

    std::shared_ptr<TRunControl> m_control;
    std::atomic<bool> m_released{false};
    std::function<void()> m_interrupt;
    std::shared_ptr<JobWorker::Core> m_host;
    std::unique_ptr<char[]> m_ownBuffer;
    std::unique_ptr<char[]> m_ownSecond;
    char *m_second = nullptr;
    std::thread m_thread;
    std::mutex m_stateMutex;
    WaitCondition m_doneCv;
    std::atomic<bool> m_done{false};
    std::atomic<quint64> m_ticks{0};
    std::atomic<int> m_inHandler{0};
    bool m_started = false;
    bool m_abandoned = false;
    // The pool it was queued on, which may hold it back for a batch: a wait for it wakes the pool.
    JobPool *m_pool = nullptr;
};

class TCopyThread : public WorkerThread
{
public:
    TCopyThread(const QString &ASourceName, const QString &ADestName, bool ASuspend, int ABufSize,
                TThreadPriority APriority = tpNormal);
    // Releases the streams (removing an uncommitted temporary file).
    ~TCopyThread() override;

    // Closes source and destination; an uncommitted destination's temporary file is removed.
    // Call only from the worker or once the worker is Done.
    void ReleaseStreams();
    void CancelThread() override;

    // Options (set before Start).
    [[nodiscard]] bool CheckTime() const { return FCheckTime; }
    void setCheckTime(bool v) { FCheckTime = v; }
    [[nodiscard]] bool CopyAttr() const { return FCopyAttr; }
    void setCopyAttr(bool v) { FCopyAttr = v; }
    [[nodiscard]] bool CopyCreationTime() const { return FCopyCrTm; }
    void setCopyCreationTime(bool v) { FCopyCrTm = v; }
    [[nodiscard]] bool CopyPermissions() const { return FCopyAcl; }
    void setCopyPermissions(bool v) { FCopyAcl = v; }
    [[nodiscard]] bool CopyStorage() const { return FCopyStorage; }
    void setCopyStorage(bool v) { FCopyStorage = v; }
    [[nodiscard]] bool CopyAltStreams() const { return FCopyAltStreams; }
    void setCopyAltStreams(bool v) { FCopyAltStreams = v; }
    [[nodiscard]] bool CopyTimeStamp() const { return FCopyTimeStamp; }
    void setCopyTimeStamp(bool v) { FCopyTimeStamp = v; }
    [[nodiscard]] quint32 VerifyDelay() const { return FMaxWait; }
    void setVerifyDelay(quint32 seconds) { FMaxWait = seconds; }
    [[nodiscard]] TShellCopyModes ShellCopy() const { return FShellCopy; }
    void setShellCopy(TShellCopyModes v) { FShellCopy = v; }
    [[nodiscard]] bool Overwrite() const { return FOverwrite; }
    void setOverwrite(bool v) { FOverwrite = v; }
    [[nodiscard]] bool ResetArchiveBit() const { return FResetArchive; }
    void setResetArchiveBit(bool v) { FResetArchive = v; }
    // A non-empty existing folder (a delimiter is added), else the user's temporary folder. The
    // folder set is looked at when asked for, so a worker that needs no temporary file (a plain
    // copy) costs no look at it.
    [[nodiscard]] QString TempDir() const;
    void setTempDir(const QString &Dir);
    // True: the destination is flushed to the disk before it is renamed into place.
    void setNoWriteCache(bool Value);
    // The handler runs on the worker thread; it is handed to an attached encryption object too.
    void setOnProgress(TFileProgressEvent Handler);
    // The file seam used for the data (tests inject faults through it).
    void setFileIo(FileIo &io) { m_io = &io; }
    // The source's attributes as the owner's listing has them: an archive bit already read there
    // for the file as it still is spares the worker a second read of the marker.
    void setListedSourceAttr(const TFileAttr &Attr) { m_listedSourceAttr = Attr; }
    // The owner looked at the destination's name and found nothing there: the plain copy's
    // writer does not look again (see ReplacingFile::assumeMissing). A file that appeared since
    // is replaced when the copy takes its name, or kept without overwrite, as one that appears
    // while the copy runs.
    void setTargetMissing(bool Missing) { m_targetMissing = Missing; }
    // The destination's folder, which the owner opened once for the copies into it: a new copy
    // is made and named relative to it (see ReplacingFile::setFolder).
    void setDestFolder(std::shared_ptr<const TOpenFolder> Folder) { m_destFolder = std::move(Folder); }

    // Results (final once Done).
    [[nodiscard]] int ErrorType() const { return FErrFlag; }
    [[nodiscard]] int ErrorCode() const { return FError; }
    [[nodiscard]] const QString &SysErrorMsg() const { return FSysErrMsg; }
    [[nodiscard]] int Ratio() const { return FRatio; }
    // The CRC-32 of the plain data read, written or checked.
    [[nodiscard]] quint32 Crc() const { return FCrc; }
    // The source's state when the copy opened it (the archive bit is reset from it); zero when
    // the source was never opened.
    [[nodiscard]] const TFileAttr::TStamp &SourceStamp() const { return SourceFileData.Stamp; }
    // A verification pass read the copy back and found it equal.
    [[nodiscard]] bool Verified() const { return FVerified; }

protected:
    void Execute() override;
    void HandleException(const QString &Message) override;
    void attachHost() override;
    void detachHost() override;

    // Finishes the worker with Code: waits at the gate, computes Ratio, sets the message,
    // renames a complete destination into place (or removes its temporary file), sets
    // ErrorCode = ErrorType | Code (0 stays 0).
    virtual void EndCopy(int Code);
    virtual void DoProgress(TFileAction Action, qint64 Count, bool SpeedLimit);
    // Records a system error for the end message; codes without facility get facility 7.
    bool SetSysError(int Code);
    void setErrorType(int Type) { FErrFlag = Type; }
    // The worker encrypts and decrypts with its own Clone() of the run's encryption object
    // (null: none), which waits at this worker's pause gate and reports to its progress
    // handler; on a JobWorker or JobPool thread it uses the thread's object for the same
    // password instead (one per thread, cipher state and buffer made once). Nothing the worker
    // does reaches the run's object, also after it was abandoned.
    void setEncryption(TEncryption *AEncryption);

    // Opens the source (sSource) and creates the destination (sDest). Returns 0, 270 when the
    // source is missing, 258 when it cannot be opened, 257 when the destination cannot be made.
    [[nodiscard]] int OpenStreams();
    // The two halves of OpenStreams, for workers that check the source before they create the
    // destination.
    [[nodiscard]] int OpenSource();
    [[nodiscard]] int OpenDestination();
    // One data step: what the pump does with the bytes besides moving them.
    struct PumpStep {
        PumpStep(TFileAction Action, bool SpeedLimit)
            : action(Action)
            , speedLimit(SpeedLimit)
        {
        }
        TFileAction action;   // the kind of the progress reports
        bool speedLimit;      // their speed-limit flag
        qint64 length = -1;   // exactly this many bytes (a short read fails); < 0: to the end
        // To the end of a source of this size: a byte beyond it fails with 260 (the source grew).
        qint64 maxInput = -1;
        // More bytes than this fail with 260 before they are written (an inflate that passes
        // its announced size).
        OutputLimit maxOutput;
        // A short read is the end (the inflater's reads; a pipe's are not).
        bool shortReadEnds = false;
        // Reads of at most this many bytes; 0: of the whole buffer. A sink that holds its input
        // in blocks gets block-sized reads, so no more of the buffer is touched than one block.
        qint64 piece = 0;
        int readCode = ecRead;
        int writeCode = ecWrite;
    };
    // The CRC-32 and count of the bytes a step moved (added to what the fields held).
    struct DataCount {
        quint32 crc = 0;
        qint64 count = 0;
    };
    // The buffer loop every data step is: waits at the pause gate, reads one buffer from Source
    // (a piece chain, e.g. InflateReader over the source), reports Step.action with the count
    // so far, keeps CRC and count, writes the buffer to Sink (a piece chain such as DeflateSink
    // → AesSink → file; null: only counted) and stops after the write once cancelled (128).
    // Read failures give Step.readCode, write failures 263 (disk full) or Step.writeCode, with
    // the message in SysErrorMsg.
    [[nodiscard]] int pump(QIODevice *Source, QIODevice *Sink, const PumpStep &Step, DataCount &Count);
    // pump counting into FCrc and UTotal.
    [[nodiscard]] int pumpTotals(QIODevice *Source, QIODevice *Sink, const PumpStep &Step);
    // Copies Length bytes (negative: up to the end of the source, for streams of unknown
    // length) from Source to Dest (null: only CRC and count). 260 when the source ends early.
    [[nodiscard]] int CopyStreamData(QIODevice *Source, QIODevice *Dest, qint64 Length, bool SpeedLimit);
    // CopyStreamData from sSource to sDest without the data passing through FBuffer: the kernel
    // copies (copy_file_range) one buffer-sized chunk at a time, with the same pause gate,
    // progress report and cancel check per chunk. No CRC is computed (FCrc stays as it was), so
    // only copies that do not verify take this way. Where the kernel cannot copy, or a chunk
    // fails, the rest goes through CopyStreamData, which reports the failure as its own.
    [[nodiscard]] int CopyFileRange(qint64 Length, bool SpeedLimit);
    [[nodiscard]] int CompareStreams(QIODevice *Stream1, QIODevice *Stream2, bool SpeedLimit);
    // Deflates Source from its position to its end into Dest. MaxInput >= 0 is the size the
    // source had when it was opened: at most one byte more is read, and a source that delivers
    // it (one that grew) ends the step with 260, so a growing source cannot fill an in-memory
    // intermediate. -1 for sources of unknown size (pipes), read to their end.
    [[nodiscard]] int DeflateStream(QIODevice *Source, QIODevice *Dest, bool SpeedLimit, qint64 MaxInput = -1);
    // Inflates the raw deflate data of Length bytes at Source's position into Dest (null: only
    // CRC and count). MaxOutput is the size the data must not exceed (an entry's announced
    // size): a buffer that would pass it is not written and the step ends with 260, so a small
    // archive entry cannot fill the disk before its size is checked. 260 also for damaged data.
    [[nodiscard]] int InflateStream(QIODevice *Source, QIODevice *Dest, qint64 Length, bool SpeedLimit,
                                    OutputLimit MaxOutput);
    // InflateStream over the rest of a gzip file before its 8-byte trailer. MaxOutput as there:
    // the size our own ".gz" header announces; none for foreign files (checked on ISIZE later).
    [[nodiscard]] int InflateGzBody(QIODevice *Source, QIODevice *Dest, bool SpeedLimit, OutputLimit MaxOutput);
    // The AES data of Length bytes at Source's position, decrypted into a temporary stream (in
    // memory up to 1 MiB, else "encrypt-*.tmp" in TempDir) and unpacked into Dest: copied when
    // Method is 0 (stored), inflated when it is 8 (GzipFiles.cpp; the gzip and zip restores
    // share it). MaxOutput bounds the unpacked size (as InflateStream). The key mode is the
    // caller's to set. Returns 0, 257 (temporary file), 267 (wrong password, damaged or
    // unauthenticated data), 128 (cancelled), 260 (damaged deflate data, more than MaxOutput,
    // another method) or the write codes of Dest. FCrc and UTotal count the unpacked data; the
    // caller checks them against the entry.
    [[nodiscard]] int DecryptAndUnpack(QIODevice *Source, QIODevice *Dest, qint64 Length, quint16 Method,
                                       OutputLimit MaxOutput);
    [[nodiscard]] int FinishCopyEx(bool CopySummary, bool CopyAltStreams, bool CopyAcl, const TFileTimestamps &TimeStamps,
                                   quint16 Attr);
    [[nodiscard]] int FinishCopy(bool CopySummary, bool CopyAltStreams, bool CopyAcl);
    [[nodiscard]] int CopySummary();
    [[nodiscard]] int CopyFile();
    [[nodiscard]] int ShellCopyFile();
    [[nodiscard]] int OpenVerifyStream(const QString &FileName);
    [[nodiscard]] int VerifyFile();
    [[nodiscard]] bool IsUserBreak() const { return isCancelled(); }

    // ".enc" copies. ErrorType $5000 (encrypt) or $6000 (decrypt). Codes: 4 header unreadable;
    // 260 source read failure or size change; 261 the 10-byte header cannot be written; 263
    // disk full; 266 AES header, data or trailer cannot be written; 267 decryption failed (wrong
    // password, damaged data, authentication failure: nothing reaches the target); 268
    // verification failed; 128 cancelled.
    [[nodiscard]] int EncryptFile();
    [[nodiscard]] int VerifyEncFile();
    [[nodiscard]] int DecryptFile();
    // Reads the header and positions Stream at the AES stream; sets the key mode of the
    // encryption object from it. 0, or 4 when it cannot be read.
    [[nodiscard]] int ReadEncHeader(QIODevice *Stream, TEncHeader &Header);
    [[nodiscard]] int CheckEncHeader(QIODevice *Stream);

    // Where the destination's bytes are now: the temporary file of the writer (also once
    // FinishCopyEx closed the data pass), else DestNameXL.
    [[nodiscard]] QString destDataName() const;
    [[nodiscard]] TWriteFileStream *destWriter() const;
    // TempDir() as the worker's temporary streams use it: looked at once per worker.
    [[nodiscard]] const QString &tempDir();
    // The times of the finished destination (FCheckTime applies; AllTimes as SetFileTimestamps):
    // through the writer's still open descriptor, else by name.
    [[nodiscard]] int setDestTimestamps(const TFileTimestamps &TimeStamps, bool AllTimes);
    [[nodiscard]] FileIo &fileIo() const { return *m_io; }
    // Writes n bytes of the buffer to Dest: 0, 263 (disk full or short write) or OtherCode,
    // with the message of the failure in SysErrorMsg.
    [[nodiscard]] int writeBlock(QIODevice *Dest, const char *Data, qint64 n, int OtherCode);
    // Closes source and destination (an unfinished destination's temporary file is removed);
    // a finished destination waiting for EndCopy stays.
    void closeStreams();

    bool FCheckTime = true;
    TShellCopyModes FShellCopy = 0;
    bool FCompress = false;
    quint32 FSysError = 0;
    int FError = 0;
    int FErrFlag = 0x1000;
    QString FSysErrMsg;
    QString SourceName, DestName;
    QString SourceNameXL, DestNameXL;
    QString fTmpDir;  // as set (empty: the user's temporary folder); see TempDir()
    TFileData SourceFileData;
    std::unique_ptr<QIODevice> sSource, sDest;
    quint32 FMaxWait = 5;
    quint32 FWriteMode = FILE_FLAG_SEQUENTIAL_SCAN;
    bool FCopyTimeStamp = true, FCopyAttr = true, FResetArchive = false, FCopyCrTm = false, FCopyStorage = false,
         FCopyAltStreams = false, FCopyAcl = false, FOverwrite = false, FVerify = false, FVerified = false;
    TZCompressionLevel FCompLevel = zcDefault;
    quint32 FCrc = 0;
    qint64 UTotal = 0, CTotal = 0;
    int FRatio = -1;
    TEncryption *FCrypting = nullptr;  // m_crypt's: the worker's own copy
    TFileProgressEvent FOnProgress;

private:
    enum class ReadEnd { Exact, Short };
    // One buffer read of the data loops: n := Read(Want) (nothing when Want <= 0). Returns 0, or
    // Code with the failure recorded: an exception's message, else the Windows error of Device
    // (n < 0, or fewer than Want bytes with ReadEnd::Exact); n is 0 after a failure.
    template <typename Read>
    [[nodiscard]] int readBlock(Read &&ReadFn, const QIODevice *Device, qint64 Want, ReadEnd End, int Code,
                                qint64 &n);

    // The finished writer between FinishCopyEx and EndCopy (metadata and verification work on
    // its temporary file).
    std::unique_ptr<TWriteFileStream> m_pendingDest;
    std::unique_ptr<TEncryption> m_crypt;
    std::optional<QString> m_tempDir;  // tempDir() once looked at
    std::optional<TFileAttr> m_listedSourceAttr;
    FileIo *m_io;
    bool m_ended = false;
    bool m_targetMissing = false;
    std::shared_ptr<const TOpenFolder> m_destFolder;
};

// Copies Length bytes between two open streams of the zip classes (the streams stay theirs).
// Codes (with $1000 added when not 0): 4 read failure, 5 write exception, 7 short write.
class TCopyStreamThread : public WorkerThread
{
public:
    TCopyStreamThread(QIODevice *ASource, QIODevice *ADest, qint64 ALength, bool ASuspend, bool ASpeedLimit,
                      int ABufSize, TThreadPriority APriority = tpNormal);
    ~TCopyStreamThread() override;

    void setOnProgress(TFileProgressEvent Handler) { FOnSProgress = std::move(Handler); }
    [[nodiscard]] int ErrorCode() const { return FError; }
    [[nodiscard]] const QString &SysErrorMsg() const { return FSysErrMsg; }

protected:
    void Execute() override;
    void HandleException(const QString &Message) override;

private:
    int CopyData();
    void EndCopy(int Code);

    TFileProgressEvent FOnSProgress;
    int FError = 0;
    QString FSysErrMsg;
    qint64 FLength;
    qint64 FTotal = 0;
    bool FSpeedLimit;
    QIODevice *sSource;
    QIODevice *sDest;
};

// The Windows code of the last failure of one of the engine's file devices (ReadFileDevice,
// TWriteFileStream, TZipStream); 0 for other devices or when none is known.
[[nodiscard]] int deviceError(const QIODevice *Device);
// The message of an exception of the file and zlib layers, else what().
[[nodiscard]] QString exceptionText(const std::exception &e);

// The time a cancelled run gives its jobs to reach their next buffer, counted once per run from
// the first wait that saw a job cancelled: a job still running after it is blocked in a call
// that never returns (a read of a dead mount), and its owner abandons it instead of waiting.
class TCancelGrace
{
public:
    static constexpr int GraceMs = 3000;
    // Whether the grace is over for a job that is (Cancelled) or is not cancelled.
    [[nodiscard]] bool Over(bool Cancelled);

private:
    bool m_started = false;
    std::chrono::steady_clock::time_point m_since;
};

// Waits for Job in slices of SliceMs, calling EachSlice (when given; it may cancel the job)
// after each slice that did not end it. True once Job is Done; false when Job is cancelled and
// Grace is over while it still runs: the caller abandons it (WorkerThread::Abandon).
[[nodiscard]] bool WaitOrGiveUp(WorkerThread &Job, TCancelGrace &Grace, int SliceMs,
                                const std::function<void()> &EachSlice = {});

// The owner's wait: polls in short slices until the worker is Done and returns its ErrorCode.
// When the worker makes no progress report for StallTimeoutMs while neither paused nor inside
// the owner's progress handler (only the time since it last returned from one counts), it is
// abandoned (WorkerThread::Abandon; Worker becomes null) and ErrorType | 273 is returned. With
// Grace, a cancelled worker still running when the grace is over is abandoned too, with
// ErrorType | 128. SysErrorMsg and Ratio receive the worker's results when given.
[[nodiscard]] int WaitForWorker(std::unique_ptr<TCopyThread> &Worker, int StallTimeoutMs,
                                QString *SysErrorMsg = nullptr, int *Ratio = nullptr, TCancelGrace *Grace = nullptr);

} // namespace kv
