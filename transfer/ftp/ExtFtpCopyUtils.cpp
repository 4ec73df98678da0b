/*
 * Runs single FTP copy jobs on worker threads: uploads that may be zipped, gzipped or encrypted
 * first, downloads that undo this, and comparisons of a server copy with a local file. Each
 * Execute passes one result code to EndCopy, with 0 for success, and a step runs only while the
 * code is still 0. Packed or encrypted data goes through an intermediate stream in memory or in
 * the temporary folder, chosen by size, while plain data goes directly between the file and the
 * connection. A job borrows its connection, so its progress handler must be off the connection
 * before anyone else uses it.
 */
#include "transfer/ftp/ExtFtpCopyUtils.h"

#include "copyengine/EncFiles.h"
#include "copyengine/ZipFormat.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/XlFileUtils.h"
#include "transfer/ftp/FtpSessions.h"

#include <QThread>

namespace kv {

namespace {

// After a cancel the job lets a transfer's last replies settle before it reports.
constexpr int cancelPauseMs = 1000;

// Device is set only on success, so callers may use it only after code 0. On failure Error
// receives the reason, which the threads keep in FSysErrMsg.
int makeTemporary(bool InMemory, const QString &TempDir, const QString &Prefix, std::unique_ptr<QIODevice> &Device,
                  QString &Error)
{
    IntermediateStream stream(InMemory, TempDir, Prefix);
    if (!stream.isValid()) {
        Error = stream.errorString();
        return ecCreate;
    }
    // Hands the device over, so that it outlives the local stream object.
    Device = stream.release();
    return 0;
}

// The connection's byte counts as the worker's progress: writes as acFtpWrite, reads as
// acFtpRead.
FtpClient::WorkHandler progressTo(std::function<void(TFileAction, qint64)> Report)
{
    return [Report = std::move(Report)](FtpClient::WorkMode Mode, qint64 Count) {
        Report(Mode == FtpClient::WorkMode::Write ? acFtpWrite : acFtpRead, Count);
    };
}

// After a cancel the transfer's last replies settle before the job reports; an interrupted
// connection has none to come.
void settleAfterCancel(const TExtFtp *Ftp)
{
    if (!Ftp || !Ftp->Interrupted())
        QThread::msleep(cancelPauseMs);
}

// A cancel reaches the transfer in progress only as "no retry": it ends normally or by its
// time-out.
void abortTransferOf(TExtFtp *Ftp)
{
    if (Ftp->Connected())
        Ftp->AbortTransfer();
}

} // namespace

// A transfer that fails once the job is cancelled fails by the cancel (the abort closes its data
// connection, or the server its control connection): the run counts it as cancelled, not as an
// error.
int TReadFtpThread::cancelledOr(int Code)
{
    // Code 0 passes even when a cancel came late. The mask compares the low byte only: 281 & 0xFF
    // is 25, so a break is recognised with or without the higher bits. A code that is already a
    // break returns here without a second pause.
    if (Code == 0 || (Code & 0xFF) == ecUserBreak || !isCancelled())
        return Code;
    settleAfterCancel(FFtp);
    return ecUserBreak;
}

// The pointer must be null before attach, because attach first calls release, which would
// otherwise use an uninitialised pointer.
FtpWorkHook::FtpWorkHook(TExtFtp *Ftp, FtpClient::WorkHandler Handler)
    : m_ftp(nullptr)
{
    attach(Ftp, std::move(Handler));
}

// The handler captures the job, so it has to leave the connection before the job is gone. The
// connection must therefore still exist at this point unless release was called earlier.
FtpWorkHook::~FtpWorkHook()
{
    release();
}

// A hook serves one connection at a time: the former one loses its handler first. With a null Ftp
// the hook ends up empty and Handler is dropped.
void FtpWorkHook::attach(TExtFtp *Ftp, FtpClient::WorkHandler Handler)
{
    release();
    m_ftp = Ftp;
    if (m_ftp)
        m_ftp->SetOnWork(std::move(Handler));
}

void FtpWorkHook::release()
{
    // Clears whatever handler the connection has, even one installed by someone else since. Two
    // hooks must not share a connection at the same time.
    if (m_ftp)
        m_ftp->SetOnWork({});
    m_ftp = nullptr;
}

// ---- Upload -----------------------------------------------------------------------------------

TWriteFtpThread::TWriteFtpThread(TExtFtp *AFtp, const QString &ASourceName, const QString &ADestDir,
                                 const QString &ADestName, TEncryption *AEncryption, TCopyOptions AOptions,
                                 bool ASuspend, int ABufSize, TThreadPriority APriority)
    : TGZipThread(ASourceName, ADestName, AEncryption, ASuspend, ABufSize, APriority)
    , FFtp(AFtp)
    , FZipCompress(AOptions.testFlag(coZipCompress))
    , FVerifyUpload(AOptions.testFlag(coVerify))
    , FDestDir(ADestDir)
    , m_hook(nullptr, {})
{
    FCompress = AOptions.testFlag(coCompress);
    // The same precedence as in upload(): zip before gzip, gzip before bare encryption. A zip or
    // gzip job can have a key as well and still counts as zip or gzip.
    if (FZipCompress)
        setErrorType(foZip);
    else if (FCompress)
        setErrorType(foGzip);
    else if (AEncryption)
        setErrorType(foEncrypt);
    else
        setErrorType(foCopy);
    // Null when the sessions constructor delegates here. That one sets the temporary folder
    // itself, and the progress hook waits until a session has been taken.
    if (AFtp) {
        setTempDir(AFtp->TempDir());
        hookProgress();
    }
}

TWriteFtpThread::TWriteFtpThread(std::shared_ptr<TFtpSessions> Sessions, const QString &ASourceName,
                                 const QString &ADestDir, const QString &ADestName, TEncryption *AEncryption,
                                 TCopyOptions AOptions, bool ASuspend, int ABufSize, TThreadPriority APriority)
    : TWriteFtpThread(static_cast<TExtFtp *>(nullptr), ASourceName, ADestDir, ADestName, AEncryption, AOptions,
                      ASuspend, ABufSize, APriority)
{
    m_sessions = std::move(Sessions);
    setTempDir(m_sessions->TempDir());
}

void TWriteFtpThread::hookProgress()
{
    m_hook.attach(FFtp, progressTo([this](TFileAction Action, qint64 Count) { DoProgress(Action, Count, true); }));
}

void TWriteFtpThread::CancelThread()
{
    // The base class is told first. A session published after the null test below is then caught
    // by the isCancelled() check that uploadOnSession makes once FFtp is set; one published before
    // is aborted here. The lock keeps the session from being given back during the abort.
    TGZipThread::CancelThread();
    std::lock_guard lock(m_ftpMutex);
    if (FFtp)
        abortTransferOf(FFtp);
}

void TWriteFtpThread::Execute()
{
    EndCopy(m_sessions ? uploadOnSession() : upload());
}

// Takes a connection for the length of one upload and gives it back on each path that got one.
// FFtp points to it only in between.
int TWriteFtpThread::uploadOnSession()
{
    // A paused run starts no upload (a plain one passes no gate once it runs).
    waitAtGate();
    if (isCancelled())
        return ecUserBreak;
    // A wait for a session is no stall: the owner's watchdog sees the job alive.
    std::unique_ptr<TExtFtp> session = m_sessions->Take(FDestDir, TFtpSessions::TWait::WhileBusy, [this] {
        tick();
        return !isCancelled();
    });
    // Tested before the null check, so that a wait ended by a cancel is reported as a cancel and
    // not as a missing connection.
    if (isCancelled()) {
        m_sessions->Give(std::move(session));
        return ecUserBreak;
    }
    if (!session) {
        // send() returns the same code when its reconnect fails. This flag tells the owner that no
        // connection was obtained at all.
        m_noSession = true;
        return feError | feFtpConnect;
    }
    {
        std::lock_guard lock(m_ftpMutex);
        FFtp = session.get();
    }
    hookProgress();
    // A cancel that arrived before FFtp was set found nothing to abort, so it is looked for once
    // more before the upload starts.
    const int code = isCancelled() ? int(ecUserBreak) : upload();
    // Has to come before Give: released later, the hook would wipe the handler of the next job on
    // this session.
    m_hook.release();
    // The replies are copied while the session still belongs to this job. IndyError clears its
    // stored text on reading, and without one it returns the last response, so m_ftpError can hold
    // text after a success too.
    m_replyCode = session->LastResponseCode();
    m_replyText = session->LastResponseString();
    m_ftpError = session->IndyError();
    {
        // Under the same lock as CancelThread, which therefore sees either a session still held
        // here or null.
        std::lock_guard lock(m_ftpMutex);
        FFtp = nullptr;
    }
    // Before the streams close: a read-back is over, and the next job may have the session.
    m_sessions->Give(std::move(session));
    return code;
}

int TWriteFtpThread::temporary(bool InMemory, const QString &Prefix, std::unique_ptr<QIODevice> &Device)
{
    return makeTemporary(InMemory, tempDir(), Prefix, Device, FSysErrMsg);
}

// Uploads Data from its start under DestName. ReConnectFirst is for data whose preparation may
// have outlasted the connection: ReConnect returns at once if it is alive, otherwise it connects
// again and enters FDestDir.
int TWriteFtpThread::send(QIODevice *Data, bool ReConnectFirst)
{
    // The convention throughout: the negated size with false before a phase begins, then the
    // running counts with true.
    DoProgress(acFtpWrite, -Data->size(), false);
    Data->seek(0);
    if (ReConnectFirst && !FFtp->ReConnect(FDestDir, true, true))
        return feError | feFtpConnect;
    return FFtp->Flush(*Data, DestName, false);
}

// Prepares the data in the form the options ask for, sends it and, if wanted, reads it back. The
// size of the source, not of the packed result, decides between memory and a file.
int TWriteFtpThread::upload()
{
    if (const int code = OpenSource())
        return code;
    const qint64 size = SourceFileData.FileSize;
    const bool inMemory = size <= FtpMemoryLimit;
    int code = 0;
    QIODevice *uploaded = nullptr;
    if (FZipCompress) {
        code = temporary(inMemory, QStringLiteral("zip"), sDest);
        if (!code)
            code = ZipFile(FCompress);
        if (!code)
            code = send(sDest.get(), false);
        uploaded = sDest.get();
    } else if (FCompress) {
        code = temporary(inMemory, QStringLiteral("gzip"), sDest);
        // Null when temporary() failed; the steps below use it only while code is 0.
        QIODevice *dest = sDest.get();
        if (!code) {
            DoProgress(acCompress, -size, false);
            const quint32 mtime = quint32(FileTimeToUnixTime(SourceFileData.TimeStamps.LastWriteTime));
            // The key mode is written into the header, with -1 for a copy without encryption.
            // unpackGzip decides by this value whether to decrypt.
            code = WriteGzHeader(dest, Filename(), mtime, FCrypting ? FCrypting->KeyMode() : -1);
        }
        if (!code)
            code = PackStream(sSource.get(), true);
        // The source changed while it was read: with 1000 bytes at opening and only 900 packed,
        // the job ends with ecRead before anything is sent.
        if (!code && UTotal != size)
            code = ecRead;
        // An encrypted copy carries 0 in place of the checksum; unpackGzip does not check the
        // trailer of such a copy.
        if (!code)
            code = WriteGzTrailer(dest, FCrypting ? 0 : FCrc);
        if (!code)
            code = send(dest, true);
        uploaded = dest;
    } else if (FCrypting) {
        code = temporary(inMemory, QStringLiteral("encrypt"), sDest);
        QIODevice *dest = sDest.get();
        if (!code) {
            DoProgress(acEncrypt, -size, false);
            const QByteArray header = MakeEncHeader(FCrypting->KeyMode(), SourceFileData.TimeStamps.LastWriteTime,
                                                    quint16(SourceFileData.FileAttr & 0xFFFF));
            code = writeBlock(dest, header.constData(), header.size(), ecWrite);
        }
        if (!code) {
            const TOpResult r = FCrypting->EncryptStreamEx(sSource.get(), dest, true, [this] { return IsUserBreak(); });
            code = r == orUserBreak ? ecUserBreak : r == orError ? ecEncrypt : 0;
            // Set by hand here for the totals; CTotal includes the header.
            UTotal = size;
            CTotal = dest->size();
        }
        if (!code)
            code = send(dest, true);
        uploaded = dest;
    } else {
        UTotal = size;
        code = send(sSource.get(), false);
        uploaded = sSource.get();
    }
    // A cancel outranks any result, even a finished upload, and m_sent is then not set.
    if (isCancelled()) {
        settleAfterCancel(FFtp);
        return ecUserBreak;
    }
    // Set before the read-back, so after a failed verify m_sent stays true while FVerified is
    // false: the file was sent but not confirmed.
    m_sent = !code;
    if (!code && FVerifyUpload && uploaded) {
        code = verify(uploaded);
        FVerified = !code;
    }
    return code;
}

// Downloads the file again and compares it with the bytes that were sent, packed or encrypted as
// they are, so neither unpacking nor a key is needed.
int TWriteFtpThread::verify(QIODevice *Uploaded)
{
    const qint64 size = Uploaded->size();
    DoProgress(acVerify, -size, false);
    DoProgress(acFtpRead, -size, false);
    std::unique_ptr<QIODevice> copy;
    int code = temporary(size <= FtpPackedMemoryLimit, QStringLiteral("compare"), copy);
    if (!code)
        code = FFtp->Fill(DestName, *copy);
    if (!code)
        code = CompareStreams(Uploaded, copy.get(), false);
    return code;
}

// ---- Download ---------------------------------------------------------------------------------

TReadFtpThread::TReadFtpThread(TExtFtp *AFtp, const QString &ASourceName, const QString &ADestName, qint64 AFileSize,
                               TEncryption *AEncryption, bool ACompress, bool AZipCompress, bool ASuspend,
                               int ABufSize, TThreadPriority APriority)
    : TGUnZipThread(ASourceName, ADestName, AEncryption, ASuspend, ABufSize, APriority)
    , FFtp(AFtp)
    , FZipCompress(AZipCompress)
    , FCompressed(ACompress)
    , FFileSize(AFileSize)
    // Only the download is reported (the control connection's writes are no progress).
    , m_hook(AFtp, progressTo([this](TFileAction Action, qint64 Count) {
        if (Action == acFtpRead)
            DoProgress(Action, Count, true);
    }))
{
    setErrorType(AZipCompress ? foZip : ACompress ? foGunzip : foCopy);
    // Unlike the upload, this job needs a connection from the start: AFtp must not be null and
    // must outlive the thread.
    setTempDir(AFtp->TempDir());
}

void TReadFtpThread::CancelThread()
{
    TGUnZipThread::CancelThread();
    abortTransferOf(FFtp);
}

void TReadFtpThread::Execute()
{
    EndCopy(cancelledOr(download()));
}

int TReadFtpThread::temporary(bool InMemory, const QString &Prefix, std::unique_ptr<QIODevice> &Device)
{
    return makeTemporary(InMemory, tempDir(), Prefix, Device, FSysErrMsg);
}

// Unpacks a gzip copy that stands at its header. The header yields the time stamp, the key mode
// and the sizes, and the key mode selects one of two ways with different end checks.
int TReadFtpThread::unpackGzip(QIODevice *Packed, QIODevice *Dest)
{
    QString name;
    quint32 mtime = 0;
    int keyMode = -1;
    qint64 csize = 0, usize = 0;
    int code = ReadGzHeader(Packed, name, mtime, keyMode, csize, usize);
    if (code)
        return code;
    FModTime = mtime;
    const qint64 bodyStart = Packed->pos();
    // What lies between header and trailer: in a copy of 1000 bytes whose body starts at 40, 960
    // less GzTrailerSize.
    const qint64 bodyRoom = Packed->size() - bodyStart - GzTrailerSize;
    // The stored size caps the output only if m_sizesStored says that it can be relied on;
    // otherwise there is no cap.
    const OutputLimit maxOutput = m_sizesStored ? OutputLimit(usize) : std::nullopt;
    // The header decides: a copy that is not encrypted is inflated whatever object was given.
    if (keyMode < 0) {
        DoProgress(acUnCompress, -usize, false);
        code = InflateGzBody(Packed, Dest, true, maxOutput);
        if (!code) {
            // Taken before the trailer is read, which would move the position and count the
            // trailer as packed data.
            CTotal = Packed->pos() - bodyStart;
            code = CheckGzTrailer(Packed, usize);
        }
        return code;
    }
    if (!FCrypting)
        return ecDecrypt;
    // The mode the copy was made with replaces the one set in the key object.
    FCrypting->SetKeyMode(keyMode);
    code = DecryptAndUnpack(Packed, Dest, bodyRoom, ZipMethodDeflate, maxOutput);
    CTotal = bodyRoom;
    // Stands in for the trailer check on this path: with 5000 bytes stored and 4096 unpacked the
    // copy is reported as corrupt.
    if (!code && m_sizesStored && UTotal != usize)
        code = ecCorrupt;
    return code;
}

// Switches the job to judging the fetched file by its content. The destination so far is kept for
// the suite's own copies, PlainDest is for any other file, and an empty name means skip. Call it
// before the thread runs, because fetchJudged overwrites DestName.
void TReadFtpThread::setPlainDest(const QString &PlainDest)
{
    m_byHeader = true;
    m_copyDest = DestName;
    m_plainDest = PlainDest;
}

// Needs the whole encrypted file in sSource and a non-null FCrypting, which the callers test. Only
// the bytes after the header are decrypted.
int TReadFtpThread::decryptEnc(QIODevice *Dest)
{
    DoProgress(acDecrypt, -FFileSize, false);
    sSource->seek(0);
    TEncHeader header;
    int code = ReadEncHeader(sSource.get(), header);
    FModTime = header.UnixTime;
    if (!code) {
        const qint64 rest = sSource->size() - sSource->pos();
        const TOpResult r = FCrypting->DecryptStreamEx(sSource.get(), Dest, rest, true, [this] { return IsUserBreak(); });
        code = r == orUserBreak ? ecUserBreak : r == orError ? ecDecrypt : 0;
    }
    return code;
}

// Fetches the file into sSource and then picks the destination by what it is. A skipped file also
// returns 0, so callers must test m_skipped besides the code.
int TReadFtpThread::fetchJudged()
{
    DoProgress(acFtpRead, -FFileSize, false);
    int code = FCompressed ? temporary(FFileSize <= FtpPackedMemoryLimit, QStringLiteral("gzip"), sSource)
                           : temporary(FFileSize <= FtpMemoryLimit, QStringLiteral("encrypt"), sSource);
    if (!code)
        code = FFtp->Fill(SourceName, *sSource);
    if (!code && isCancelled())
        code = ecUserBreak;
    if (code)
        return code;
    TGzFileInfo info;
    m_ownCopy = IsOwnCopy(sSource.get(), FCompressed, info);
    const QString &dest = m_ownCopy ? m_copyDest : m_plainDest;
    m_skipped = dest.isEmpty();
    DestName = dest;
    // Must change together with DestName: openReference tests one and opens the other.
    DestNameXL = MakeLongPathName(dest);
    if (!m_ownCopy)
        setErrorType(foCopy);
    return 0;
}

int TReadFtpThread::downloadJudged()
{
    int code = fetchJudged();
    if (code || m_skipped)
        return code;
    // Opened only now, since the name depends on the content. A failed fetch or a skipped file
    // never gets this far.
    if (const int c = OpenDestination())
        return c;
    if (!m_ownCopy) {
        DoProgress(acCopy, -sSource->size(), false);
        code = CopyStreamData(sSource.get(), sDest.get(), -1, false);
    }
    else if (FCompressed)
        code = unpackGzip(sSource.get(), sDest.get());
    else
        code = FCrypting ? decryptEnc(sDest.get()) : ecDecrypt;
    if (!code && isCancelled())
        code = ecUserBreak;
    return code;
}

int TReadFtpThread::download()
{
    if (m_byHeader)
        return downloadJudged();
    if (DestName.isEmpty())
        return ecCreate;
    // Opened before the transfer, so a destination that cannot be written costs no download.
    if (const int code = OpenDestination())
        return code;
    int code = 0;
    if (FZipCompress || FCompressed) {
        DoProgress(acFtpRead, -FFileSize, false);
        code = temporary(FFileSize <= FtpPackedMemoryLimit, QStringLiteral("gzip"), sSource);
        if (!code)
            code = FFtp->Fill(SourceName, *sSource);
        if (!code) {
            sSource->seek(0);
            code = FZipCompress ? UnzipStreamEx(sSource.get(), sDest.get(), FModTime)
                                : unpackGzip(sSource.get(), sDest.get());
        }
    } else if (FCrypting) {
        DoProgress(acFtpRead, -FFileSize, false);
        code = temporary(FFileSize <= FtpMemoryLimit, QStringLiteral("encrypt"), sSource);
        if (!code)
            code = FFtp->Fill(SourceName, *sSource);
        if (!code)
            code = decryptEnc(sDest.get());
        if (!code && isCancelled())
            code = ecUserBreak;
    } else {
        DoProgress(acFtpRead, -FFileSize, false);
        // Without packing or a key the data goes straight into the destination, with no
        // intermediate stream.
        code = FFtp->Fill(SourceName, *sDest);
        // Replaces any code, success included. The pause is made here because cancelledOr lets a
        // break through without one.
        if (isCancelled()) {
            settleAfterCancel(FFtp);
            code = ecUserBreak;
        }
    }
    return code;
}

// ---- Compare ----------------------------------------------------------------------------------

void TCompareFtpThread::Execute()
{
    EndCopy(cancelledOr(compare()));
}

// Opens the local file the server copy is compared with. An absent file gives ecNotFound, and an
// exception on opening becomes ecCreate with its text, so it does not leave the thread.
int TCompareFtpThread::openReference(std::unique_ptr<QIODevice> &Local)
{
    if (!XlFileExists(DestName))
        return ecNotFound;
    try {
        Local = std::make_unique<ReadFileDevice>(DestNameXL, fileIo());
    } catch (const std::exception &e) {
        FSysErrMsg = exceptionText(e);
        return ecCreate;
    }
    return 0;
}

int TCompareFtpThread::compareJudged()
{
    int code = fetchJudged();
    if (code || m_skipped)
        return code;
    std::unique_ptr<QIODevice> local;
    if (const int opened = openReference(local))
        return opened;
    // Any other file is compared byte for byte as it came, without unpacking or a key.
    if (!m_ownCopy)
        return CompareStreams(local.get(), sSource.get(), false);
    std::unique_ptr<QIODevice> data;
    if (FCompressed) {
        TGzHeader header;
        // Used only to choose between memory and a file: a small packed file may unpack to a large
        // one. If the header cannot be read, the local file's size serves as the estimate.
        const qint64 unpacked = ReadGzHeaderEx(sSource.get(), header) == 0 ? header.USize : local->size();
        // unpackGzip reads the header again and needs the stream at its start.
        sSource->seek(0);
        code = temporary(unpacked <= FtpPackedMemoryLimit, QStringLiteral("unzip"), data);
        if (!code)
            code = unpackGzip(sSource.get(), data.get());
    } else {
        code = temporary(FFileSize <= FtpMemoryLimit, QStringLiteral("compare"), data);
        if (!code)
            code = FCrypting ? decryptEnc(data.get()) : ecDecrypt;
    }
    if (!code && isCancelled())
        code = ecUserBreak;
    if (!code) {
        data->seek(0);
        code = CompareStreams(local.get(), data.get(), false);
    }
    return code;
}

int TCompareFtpThread::compare()
{
    if (m_byHeader)
        return compareJudged();
    std::unique_ptr<QIODevice> local;
    // Opened first, so a missing local file ends the job before anything is downloaded.
    if (const int opened = openReference(local))
        return opened;
    std::unique_ptr<QIODevice> data;
    int code = 0;
    if (FZipCompress || FCompressed) {
        DoProgress(acFtpRead, -FFileSize, false);
        code = temporary(FFileSize <= FtpPackedMemoryLimit, QStringLiteral("gzip"), sSource);
        if (!code)
            code = FFtp->Fill(SourceName, *sSource);
        if (!code) {
            sSource->seek(0);
            qint64 unpacked = local->size();
            if (!FZipCompress) {
                TGzHeader header;
                if (ReadGzHeaderEx(sSource.get(), header) == 0)
                    unpacked = header.USize;
                sSource->seek(0);
            }
            code = temporary(unpacked <= FtpPackedMemoryLimit, QStringLiteral("unzip"), data);
        }
        if (!code)
            code = FZipCompress ? UnzipStream(sSource.get(), data.get()) : unpackGzip(sSource.get(), data.get());
    } else {
        const bool inMemory = FFileSize <= FtpMemoryLimit;
        DoProgress(acFtpRead, -FFileSize, false);
        code = temporary(inMemory, QStringLiteral("compare"), data);
        if (!code && FCrypting) {
            code = temporary(inMemory, QStringLiteral("encrypt"), sSource);
            if (!code)
                code = FFtp->Fill(SourceName, *sSource);
            if (!code) {
                DoProgress(acDecrypt, -FFileSize, false);
                sSource->seek(0);
                // Checks the header without keeping its time stamp, which a comparison has no use
                // for. The stream then stands at the encrypted data, from where the rest is
                // measured.
                code = CheckEncHeader(sSource.get());
            }
            if (!code) {
                const qint64 rest = sSource->size() - sSource->pos();
                const TOpResult r =
                    FCrypting->DecryptStreamEx(sSource.get(), data.get(), rest, true, [this] { return IsUserBreak(); });
                code = r == orUserBreak ? ecUserBreak : r == orError ? ecDecrypt : 0;
            }
        } else if (!code) {
            code = FFtp->Fill(SourceName, *data);
        }
        if (!code && isCancelled()) {
            settleAfterCancel(FFtp);
            code = ecUserBreak;
        }
    }
    if (!code)
        code = CompareStreams(local.get(), data.get(), false);
    return code;
}

// Downloads into a temporary file, never into memory, and returns it rewound to the start, or null
// on any failure. It uses the caller's connection, so no other transfer may be running there.
std::unique_ptr<QIODevice> FetchFtpFile(TExtFtp &Ftp, const QString &ServerName)
{
    IntermediateStream stream(false, Ftp.TempDir(), QStringLiteral("password"));
    if (!stream.isValid())
        return nullptr;
    std::unique_ptr<QIODevice> copy = stream.release();
    if (Ftp.Fill(ServerName, *copy) != 0 || !copy->seek(0))
        return nullptr;
    return copy;
}

TPasswordFit CheckFtpCopyPassword(TExtFtp &Ftp, const QString &ServerName, bool Gz, const QByteArray &Password)
{
    const std::unique_ptr<QIODevice> copy = FetchFtpFile(Ftp, ServerName);
    // Unknown also covers a copy that could not be fetched, so it must not be read as a wrong
    // password.
    return copy ? CheckCopyPassword(copy.get(), Gz, Password) : TPasswordFit::Unknown;
}

} // namespace kv
