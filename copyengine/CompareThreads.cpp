/*
 * Runs one file's copy, or one stored copy's comparison, from the opening of the streams to the
 * final EndCopy. TWinCopyThread turns an option set into the settings of its base class, and its
 * Execute picks one data path and, when asked, verifies what that path wrote. TCompareThread opens
 * both files, unpacks a packed copy into an intermediate stream and compares that with the
 * reference. TCompareBatchThread works through a list of plain pairs; its position in the list is
 * a member, so the exception handler can go on from it.
 */
#include "copyengine/CompareThreads.h"

#include "copyengine/StreamDevices.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"

#include <QIODevice>

#include <algorithm>

namespace kv {

namespace {

// References up to this size are unpacked into memory for the comparison.
constexpr qint64 CompareMemoryLimit = 52428800;  // 50 MiB

int decryptResult(TOpResult r)
{
    return r == orUserBreak ? ecUserBreak : r == orError ? ecDecrypt : 0;
}

} // namespace

// ---- TWinCopyThread -------------------------------------------------------------------------

TWinCopyThread::TWinCopyThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption,
                               TCopyOptions AOptions, bool ASuspend, int ABufSize, TThreadPriority APriority)
    : TGZipThread(ASourceName, ADestName, AEncryption, ASuspend, ABufSize, APriority)
    , FZipCompress(AOptions.testFlag(coZipCompress))
{
    // Each setting is assigned whether its bit is set or not, so no default of the base class
    // survives.
    FCompress = AOptions.testFlag(coCompress);
    setOverwrite(AOptions.testFlag(coOverwrite));
    setCopyStorage(AOptions.testFlag(coStorage));
    setCopyAltStreams(AOptions.testFlag(coAltStreams));
    setCopyAttr(AOptions.testFlag(coAttributes));
    setResetArchiveBit(AOptions.testFlag(coResetArchive));
    setCopyTimeStamp(AOptions.testFlag(coTimeStamp));
    setCopyCreationTime(AOptions.testFlag(coCreationTime));
    setCopyPermissions(AOptions.testFlag(coPermissions));
    FVerify = AOptions.testFlag(coVerify);
    setCheckTime(AOptions.testFlag(coCheckTime));
    setNoWriteCache(AOptions.testFlag(coNoCache));
    // The zip test comes first because coCompress may be set along with it: bits 0 and 1 together
    // (value 3) mean a deflated zip and must report foZip, not foGzip.
    if (FZipCompress)
        setErrorType(foZip);
    else if (FCompress)
        setErrorType(foGzip);
    else if (FCrypting)
        setErrorType(foEncrypt);
    else
        setErrorType(foCopy);
}

namespace {

// The data pass succeeded: a warning of a metadata step (times, attributes) leaves the copy
// whole, and it is verified all the same.
bool dataWritten(int Code)
{
    return Code == 0 || TResultCode::FromNumber(Code).isWarning();
}

} // namespace

// Joins the codes of the two passes. After a passed verification the copy's own code is returned,
// so a metadata warning is not lost; after a failed one the verification's code replaces it. A
// bare 4 becomes ecVerify, while ecUserBreak is let through by name, so that a cancel does not
// read as a bad copy.
int TWinCopyThread::verified(int Code, int Verification)
{
    if (Verification == 0) {
        FVerified = true;
        return Code;
    }
    // A header that cannot be read back (a bare 4 or 8 elsewhere) fails the verification.
    if (TResultCode::FromNumber(Verification).category() == ErrorCategory::None && Verification != ecUserBreak)
        return ecVerify;
    return Verification;
}

void TWinCopyThread::Execute()
{
    // The verification pass must read what reached the disk.
    if (FVerify)
        setNoWriteCache(true);
    int r = 0;
    // The shell copy goes before the other choices: with scmCopy set, neither the zip and compress
    // options nor an encryption object has a say in the data path.
    if (FShellCopy & scmCopy) {
        r = ShellCopyFile();
        if (FVerify && dataWritten(r))
            r = verified(r, VerifyFile());
    } else if (FZipCompress) {
        // This branch opens the streams itself, so both failure exits must release them;
        // FinishCopy is reached only with a complete zip. FCompress chooses here whether the entry
        // is deflated.
        r = OpenStreams();
        if (r) {
            ReleaseStreams();
        } else if ((r = ZipFile(FCompress))) {
            ReleaseStreams();
        } else {
            // Zip copies carry no document summary.
            r = FinishCopy(false, FCopyAltStreams, FCopyAcl);
            if (FVerify && dataWritten(r))
                r = verified(r, VerifyZipFile());
        }
    } else if (FCompress) {
        r = CompressFile();
        if (FVerify && dataWritten(r))
            r = verified(r, VerifyGzFile());
    } else if (FCrypting) {
        r = EncryptFile();
        if (FVerify && dataWritten(r))
            r = verified(r, VerifyEncFile());
    } else {
        r = CopyFile();
        if (FVerify && dataWritten(r))
            r = verified(r, VerifyFile());
    }
    EndCopy(r);
}

// ---- TCompareThread -------------------------------------------------------------------------

TCompareThread::TCompareThread(const QString &AVerifyName, const QString &ARefName, TEncryption *AEncryption,
                               bool ACompress, bool AZipCompress, bool ASuspend, int ABufSize,
                               TThreadPriority APriority)
    : TGUnZipThread(AVerifyName, ARefName, AEncryption, ASuspend, ABufSize, APriority)
    , FCompressed(ACompress)
    , FZipCompress(AZipCompress)
{
    if (FZipCompress)
        setErrorType(foZip);
    else if (FCompressed)
        setErrorType(foGunzip);
    else if (FCrypting)
        setErrorType(foDecrypt);
    else
        setErrorType(0);
}

// The names are crossed on purpose. The base got the stored copy as source and the reference as
// destination, so DestNameXL is the reference, read through sSource, and SourceNameXL is the copy,
// read through sDest. Both are opened for reading only. The codes ending in 2 belong to the copy.
void TCompareThread::Execute()
{
    // The opens tell whether the files are there: a missing file is looked for only when its
    // open failed, to tell "missing" from "cannot be opened".
    int r = 0;
    try {
        sSource = std::make_unique<ReadFileDevice>(DestNameXL, fileIo());
    } catch (const EInOutError &e) {
        FSysErrMsg = e.message();
        r = XlFileExists(DestNameXL, false) ? ecOpen : ecNotFound;
    }
    // The copy is opened only after the reference, so when both are missing the reference is the
    // one reported (270, not 782).
    if (!r) {
        try {
            sDest = std::make_unique<ReadFileDevice>(SourceNameXL, fileIo());
        } catch (const EInOutError &e) {
            FSysErrMsg = e.message();
            r = XlFileExists(SourceNameXL, false) ? ecOpen2 : ecNotFound2;
        }
    }
    // For a missing file the code says it all; the system's message is kept only for a file that
    // exists but would not open.
    if (r == ecNotFound || r == ecNotFound2)
        FSysErrMsg.clear();
    if (!r) {
        if (FZipCompress)
            r = CompareZipFile(sSource.get(), sDest.get());
        else if (FCompressed)
            r = CompareGzFile(sSource.get(), sDest.get());
        else if (FCrypting)
            r = CompareEncFile(sSource.get(), sDest.get());
        else
            r = CompareStreams(sSource.get(), sDest.get(), true);
    }
    // Both files are closed before the result is announced, whichever way the comparison ended.
    ReleaseStreams();
    EndCopy(r);
}

int TCompareThread::CompareEncFile(QIODevice *Ref, QIODevice *Copy)
{
    // CheckEncHeader may set the key mode of FCrypting to the one in the copy's header, so this
    // scope must be opened before it and last until the decryption is over.
    const KeyModeScope keyModeKept(FCrypting);
    IntermediateStream plain(Ref->size() <= CompareMemoryLimit, tempDir(), QStringLiteral("encrypt"));
    if (!plain.isValid()) {
        FSysErrMsg = plain.errorString();
        return ecCreate;
    }
    // The sink is given the reference's size as its cap, since the plain data of a matching copy
    // cannot be longer.
    CappedSink sink(plain.device(), Ref->size());
    DoProgress(acDecrypt, -Copy->size(), false);
    if (const int code = CheckEncHeader(Copy))
        return code;
    // The header has been read by now, so only the rest is decrypted: a 1000-byte copy with a
    // 4-byte header passes 996, a bare AES stream, rewound to its start, all 1000.
    const TOpResult r = FCrypting->DecryptStreamEx(Copy, &sink, Copy->size() - Copy->pos(), true,
                                                   [this] { return IsUserBreak(); });
    if (const int code = decryptResult(r))
        return code;
    DoProgress(acVerify, -sink.size(), false);
    return CompareStreams(Ref, &sink, false);
}

// Unpacks by one of two routes. An encrypted copy is first decrypted whole into a second
// intermediate and then inflated from there; a plain one is inflated straight from the file and
// its trailer checked. Both end in the same sink, which is compared with the reference.
int TCompareThread::CompareGzFile(QIODevice *Ref, QIODevice *Copy)
{
    const KeyModeScope keyModeKept(FCrypting);
    // A negative key mode stands for an unencrypted gzip; 0 and above count as encrypted in the
    // test below.
    int keyMode = -1;
    qint64 csize = 0, usize = 0;
    if (const int code = ReadGzSizes(Copy, keyMode, csize, usize))
        return code;
    // The copy must be of the kind the run expects: an encrypted copy cannot be read without the
    // object, a plain one is not what the run stored with it.
    if ((keyMode >= 0) != (FCrypting != nullptr))
        return ecDecrypt;
    IntermediateStream plain(Ref->size() <= CompareMemoryLimit, tempDir(), QStringLiteral("gzip"));
    if (!plain.isValid()) {
        FSysErrMsg = plain.errorString();
        return ecCreate;
    }
    CappedSink sink(plain.device(), Ref->size());
    int code = 0;
    if (FCrypting) {
        DoProgress(acDecrypt, -Copy->size(), false);
        FCrypting->SetKeyMode(keyMode);
        // The deflate data is as large as the copy, whatever the reference holds.
        IntermediateStream packed(!plain.isFile() && Copy->size() <= CompareMemoryLimit, tempDir(),
                                  QStringLiteral("encrypt"));
        if (!packed.isValid()) {
            FSysErrMsg = packed.errorString();
            return ecCreate;
        }
        // The trailer at the end is not part of the encrypted stretch and is left out of the
        // length.
        const qint64 length = Copy->size() - Copy->pos() - GzTrailerSize;
        code = decryptResult(
            FCrypting->DecryptStreamEx(Copy, packed.device(), length, true, [this] { return IsUserBreak(); }));
        if (!code) {
            DoProgress(acUnCompress, -length, false);
            // Decryption leaves the stream at its end; without the rewind there would be nothing
            // to inflate.
            packed.device()->seek(0);
            code = InflateStream(packed.device(), &sink, packed.device()->size(), false, std::nullopt);
        }
    } else {
        DoProgress(acUnCompress, -usize, false);
        // The gzip trailer holds the checksum and length of the plain data, so both running values
        // must start afresh for this copy.
        FCrc = 0;
        UTotal = 0;
        code = InflateGzBody(Copy, &sink, true, std::nullopt);
        // The trailer belongs to the copy too: a damaged one would fail the restore.
        if (!code)
            code = CheckGzTrailer(Copy, usize);
    }
    if (code)
        return code;
    DoProgress(acVerify, -sink.size(), false);
    return CompareStreams(Ref, &sink, false);
}

// UnzipStream does all the unpacking, and its code is returned as it is; the key mode is not
// touched here.
int TCompareThread::CompareZipFile(QIODevice *Ref, QIODevice *Copy)
{
    IntermediateStream plain(Ref->size() <= CompareMemoryLimit, tempDir(), QStringLiteral("unzip"));
    if (!plain.isValid()) {
        FSysErrMsg = plain.errorString();
        return ecCreate;
    }
    CappedSink sink(plain.device(), Ref->size());
    if (const int code = UnzipStream(Copy, &sink))
        return code;
    DoProgress(acVerify, -sink.size(), false);
    return CompareStreams(Ref, &sink, false);
}

// ---- TCompareBatchThread --------------------------------------------------------------------

TCompareBatchThread::TCompareBatchThread(std::shared_ptr<const TOpenFolder> ARefDir,
                                         std::shared_ptr<const TOpenFolder> ACopyDir, int ABufSize)
    : WorkerThread(true, ABufSize), m_refDir(std::move(ARefDir)), m_copyDir(std::move(ACopyDir))
{
}

// Not to be called while Execute runs: push_back may move the items, and Execute holds a reference
// to one during its comparison.
void TCompareBatchThread::Add(QByteArray ARefName, QByteArray ACopyName)
{
    m_items.push_back({std::move(ARefName), std::move(ACopyName), {}});
}

void TCompareBatchThread::Execute()
{
    char *ref = FBuffer;
    char *copy = secondBuffer();
    const auto stop = [this] { return isCancelled(); };
    for (; m_next < m_items.size(); ++m_next) {
        TItem &item = m_items[m_next];
        if (Paused())
            waitAtGate();
        // Tested after the gate, as a cancel may arrive during a pause. The loop goes on instead
        // of leaving, so that every remaining item gets ecUserBreak and none keeps its initial
        // result.
        if (isCancelled()) {
            item.Result.Code = ecUserBreak;
            continue;
        }
        item.Result = CompareFilesAt(*m_refDir, item.RefName, *m_copyDir, item.CopyName, ref, copy, FBufSize, stop);
        tick();
    }
}

// m_next still points at the item whose comparison threw, so that one is marked too: with five
// items and a throw at index 2, items 2 to 4 get ecRead, while 0 and 1 keep their results.
void TCompareBatchThread::HandleException(const QString &)
{
    // The files not compared yet could not be read.
    for (; m_next < m_items.size(); ++m_next)
        m_items[m_next].Result.Code = ecRead;
}

} // namespace kv
