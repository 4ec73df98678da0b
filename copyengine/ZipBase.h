#pragma once
// TZip: what the zip writer and the zip reader share. The archive stream (the last segment of a
// split archive), the entry list in archive order, the archive's AES object and the AES block
// template, the buffer size, thread priority and events of the workers, segment access for
// split archives, and the encrypted-name block (EncryptZipName / DecryptZipName).
//
// The calling thread waits for its workers with bounded waits (10 ms) and never processes
// events: an archive is used by one thread, and a GUI runs it on a thread of its own. Pause and
// cancel go through the archive's TRunControl, which every worker gets and any thread may use.
#include "copyengine/ExtFileStreams.h"
#include "copyengine/ExtFileTools.h"
#include "copyengine/ZipFormat.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/CBFunctions.h"
#include "foundation/files/FileIo.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QIODevice;

namespace kv {

// Buffer size of the workers and the AES object when the constructor gets a value below 1.
inline constexpr int ZipDefaultBufferSize = 524288;
// How long a worker that OnTimeout gave up on is waited for after its cancel before it is
// abandoned.
inline constexpr int ZipWorkerGraceMs = 500;

// An entry worker that shares ownership of what it reads and writes: an abandoned worker
// (WorkerThread::Abandon) still holds them and frees them itself when its blocked call returns,
// so nothing is freed under it. Its progress reports pass a latch that Silence() closes: the
// owner's handler may refer to objects that are gone by then.
template <typename Worker>
class TKeptWorker final : public Worker
{
public:
    template <typename... Args>
    explicit TKeptWorker(Args &&...args) : Worker(std::forward<Args>(args)...)
    {
        if (TFileProgressEvent handler = this->FOnProgress) {
            this->setOnProgress([latch = m_latch, handler](TFileAction Action, qint64 Count, bool SpeedLimit) {
                if (!latch->enter())
                    return;
                handler(Action, Count, SpeedLimit);
                latch->leave();
            });
        }
    }
    ~TKeptWorker() override
    {
        // The streams close before the kept objects go.
        this->ReleaseStreams();
    }

    // Object stays alive at least as long as the worker.
    void Keep(std::shared_ptr<void> Object)
    {
        if (Object)
            m_kept.push_back(std::move(Object));
    }
    // No more progress reports reach the owner's handler; a report in progress is waited for
    // up to WaitMs.
    void Silence(int WaitMs) { m_latch->close(WaitMs); }

private:
    std::shared_ptr<CallLatch> m_latch = std::make_shared<CallLatch>();
    std::vector<std::shared_ptr<void>> m_kept;
};

// One entry of the list: the name as the caller gave it (or as decoded when read) and its header.
struct TZipEntry {
    QString Name;
    TPkHeader Header;
};
using TZipFileList = std::vector<TZipEntry>;

class TZip
{
public:
    // Opens (AMode fmCreate: creates, truncating) ZipName as the archive stream. Password is the
    // ANSI password (empty: no encryption), AKeyMode its AES strength (1..3; other values choose
    // by the password's length). Throws EExtFileStreamError when the file cannot be opened.
    TZip(const QString &ZipName, const QByteArray &Password, int AKeyMode, int ABufSize, quint16 AMode,
         FileIo &io = defaultFileIo());
    // Closes the archive stream (a failure while closing is ignored).
    virtual ~TZip();
    TZip(const TZip &) = delete;
    TZip &operator=(const TZip &) = delete;

    // Replaces the encryption object: none for an empty Password; otherwise a new TEncryption
    // whose key mode also goes into the AES block template. The reader calls it to set the
    // password after opening.
    void InitEncryption(const QByteArray &Password, int AKeyMode);

    // Plaintext of the encrypted-name block (length word, name, filler for short names)
    // encrypted with the archive's AES object into Block. False, with Block empty, for an empty
    // name, without a password, when the encryption fails, or for a name so long that the block
    // with the entry's AES and zip64 blocks would not fit an extra field.
    [[nodiscard]] bool EncryptZipName(const QByteArray &Name, QByteArray &Block);
    // Decrypts and authenticates Block and reads the name from it. False (Name unchanged) for a
    // wrong password, damaged data, a block too short or without a password.
    [[nodiscard]] bool DecryptZipName(const QByteArray &Block, QByteArray &Name);

    // Copies Length bytes from Source's position to Dest's in a stream-copy worker, waiting in
    // this thread with bounded waits while it processes pending events. Returns the low byte of
    // the worker's code (0 = success; 4 read failure, 5 write failure, 7 short write) and its text
    // in ErrMsg.
    [[nodiscard]] int CopyStream(QIODevice *Source, QIODevice *Dest, qint64 Length, bool SpeedLimit,
                                 QString &ErrMsg);
    // Copies SLength bytes from this archive's stream to AZip's stream (speed-limit flag clear).
    [[nodiscard]] int CopyToZip(TZip &AZip, qint64 SLength, QString &ErrMsg);

    // Segment access for split archives. Stream is either the archive stream (not owned) or a
    // segment file opened here (owned: give it back with ReleaseSegment).
    // OpenSegment: for a segment other than the current one, releases Stream and opens segment
    // Seg read-only; nothing happens for the current segment. 36 when the file is missing or
    // cannot be opened, else 0.
    [[nodiscard]] int OpenSegment(int Seg, QIODevice *&Stream);
    // Releases Stream, advances Seg and opens that segment read-only; at the current segment
    // Stream becomes the archive stream, positioned at 0. 36 when missing or not openable.
    [[nodiscard]] int NextSegment(int &Seg, QIODevice *&Stream);
    // Closes Stream unless it is the archive stream; Stream becomes null.
    void ReleaseSegment(QIODevice *&Stream);
    // The file name of segment Seg: a segment file before the current one, the archive itself
    // from the current one on. A writer names its unfinished segments otherwise.
    [[nodiscard]] virtual QString SegmentFileName(int Seg) const;

    // Properties.
    [[nodiscard]] int BufferSize() const { return FBufferSize; }
    [[nodiscard]] bool IsTemp() const { return FIsTemp; }
    void setIsTemp(bool Value) { FIsTemp = Value; }
    [[nodiscard]] bool ErrorFlag() const { return FErrorFlag; }
    [[nodiscard]] bool Encrypted() const { return FEncrypt; }
    [[nodiscard]] TEncryption *Encryption() const { return FEncryption.get(); }
    [[nodiscard]] const TPKExtraEncField &AesBlock() const { return PkExtraCrypt; }
    [[nodiscard]] const TFileProgressEvent &OnProgress() const { return FOnProgress; }
    // Also handed to the encryption object when the archive has a password.
    void SetOnProgress(TFileProgressEvent Event);
    [[nodiscard]] const TTimeOutEvent &OnTimeout() const { return FOnTimeout; }
    void setOnTimeout(TTimeOutEvent Event) { FOnTimeout = std::move(Event); }
    [[nodiscard]] TThreadPriority ThreadPriority() const { return FPriority; }
    void setThreadPriority(TThreadPriority Value) { FPriority = Value; }
    [[nodiscard]] int NumberOfSegments() const { return FNumSeg; }
    [[nodiscard]] int CurrentSegment() const { return FCurSeg; }
    [[nodiscard]] bool IsEmpty() const { return FileList.empty(); }
    [[nodiscard]] const TZipFileList &Directory() const { return FileList; }
    [[nodiscard]] const QString &ZipName() const { return ZName; }
    [[nodiscard]] const QString &BaseDir() const { return FBaseDir; }
    // Position of the archive stream; -1 when no segment is open.
    [[nodiscard]] qint64 FilePosition() const;
    bool setFilePosition(qint64 Pos);

protected:
    // For descendants that open the archive stream themselves (OpenArchiveStream).
    struct DeferOpen {};
    TZip(DeferOpen, const QString &ZipName, const QByteArray &Password, int AKeyMode, int ABufSize,
         FileIo &io = defaultFileIo());
    // Opens FileName with AMode as the archive stream (replacing one that is open). Throws
    // EExtFileStreamError.
    void OpenArchiveStream(const QString &FileName, quint16 AMode);
    // Closes the archive stream; errors while closing are ignored.
    void CloseArchiveStream();
    // OnProgress when assigned.
    void DoProgress(TFileAction Action, qint64 Count, bool SpeedLimit);
    // The wait of the calling thread: bounded waits of 10 ms until Worker is done; with AskTimeout, OnTimeout is asked every pass and true ends the wait
    // (the result is then false, the worker still runs).
    bool WaitForZipWorker(WorkerThread &Worker, bool AskTimeout);
    // After OnTimeout ended the wait for Worker: cancels it (which lets it through a closed
    // gate) and waits up to GraceMs for it. A worker still not done then is abandoned, never killed: it takes the
    // archive stream and the encryption object along (FStream and FEncryption are null
    // afterwards), its reports are silenced and Worker becomes null. True when abandoned.
    template <typename W>
    bool GiveUpWorker(std::unique_ptr<TKeptWorker<W>> &Worker, int GraceMs = ZipWorkerGraceMs)
    {
        Worker->CancelAndRelease();  // also lets it through the gate of a paused run
        if (Worker->waitFor(GraceMs))
            return false;
        Worker->Keep(std::shared_ptr<TZipStream>(std::move(FStream)));
        Worker->Keep(std::shared_ptr<TEncryption>(std::move(FEncryption)));
        Worker->Silence(GraceMs);
        WorkerThread::Abandon(Worker);
        return true;
    }
    [[nodiscard]] FileIo &fileIo() const { return *m_io; }

    // The archive's pause gate and cancellation token, given to every worker.
    std::shared_ptr<TRunControl> m_control = std::make_shared<TRunControl>();
    int FBufferSize;
    bool FIsTemp = false;
    bool FEncrypt = false;
    bool FEncNames = false;
    bool FErrorFlag = false;
    std::unique_ptr<TEncryption> FEncryption;
    TPKExtraEncField PkExtraCrypt = TPKExtraEncField::Template();
    TFileProgressEvent FOnProgress;
    TTimeOutEvent FOnTimeout;
    std::unique_ptr<TZipStream> FStream;
    TThreadPriority FPriority = tpNormal;
    QString fZipTmpDir;
    QString FBaseDir;
    QString ZName;
    int FNumSeg = 1;
    int FCurSeg = 0;
    TZipFileList FileList;

private:
    FileIo *m_io;
};

} // namespace kv
