/*
 * Runs the work on one zip entry in a worker thread: writing it into an archive, verifying it,
 * extracting it, or comparing it with a file. Execute has one method do the work and hands its
 * code, 0 for success, to EndCopy as the last step. The stream helpers leave their results in
 * shared members: FCrc and UTotal describe the uncompressed data, CTotal the bytes occupied in the
 * archive, and the final checks compare these with the expected values. An encryption object in
 * FCrypting switches writing and verifying to the AES path, while extraction goes by the entry's
 * flag. Comparing reuses extraction, with an intermediate stream as its destination.
 */
#include "copyengine/ZipThreads.h"

#include "copyengine/ExtFileStreams.h"
#include "copyengine/StreamDevices.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/WinErrors.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// AES data to decrypt, and data extracted for a comparison, stay in memory up to this size.
constexpr qint64 ZipUnpackMemoryLimit = 1048576;

} // namespace

// ---- TZipThread -----------------------------------------------------------------------------

TZipThread::TZipThread(const QString &ASourceName, TEncryption *AEncryption, bool ASpeedLimit, int ABufSize,
                       TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TCopyThread(ASourceName, QString(), false, ABufSize, APriority)
    , FSpeedLimit(ASpeedLimit)
{
    // Only a default: the writing and verifying constructors overwrite it in their own bodies,
    // which run after this one.
    FCompress = true;
    setEncryption(AEncryption);
    setErrorType(foZip);
    setOnProgress(std::move(AOnProgress));
}

// ---- TZipWriteThread ------------------------------------------------------------------------

TZipWriteThread::TZipWriteThread(const QString &AFileName, TEncryption *AEncryption, QIODevice *ZStream,
                                 bool ACompress, bool, bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
                                 TFileProgressEvent AOnProgress)
    : TZipThread(AFileName, AEncryption, ASpeedLimit, ABufSize, APriority, std::move(AOnProgress))
    , m_zipStream(ZStream)
{
    FCompress = ACompress;
}

// Takes ownership of the source but not of ZStream. The source name stays empty, which is how
// writeEntry knows that it must read the given stream and open no file.
TZipWriteThread::TZipWriteThread(std::unique_ptr<QIODevice> ASource, TEncryption *AEncryption, QIODevice *ZStream,
                                 bool ACompress, bool, bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
                                 TFileProgressEvent AOnProgress)
    : TZipThread(QString(), AEncryption, ASpeedLimit, ABufSize, APriority, std::move(AOnProgress))
    , m_zipStream(ZStream)
{
    FCompress = ACompress;
    sSource = std::move(ASource);
}

TZipWriteThread::~TZipWriteThread() = default;

void TZipWriteThread::Execute()
{
    const int code = writeEntry();
    // The source (also one the owner gave) goes before the end is reported.
    ReleaseStreams();
    EndCopy(code);
}

// Picks one of four ways: CRC and size only (no archive stream), deflate or store, and each of the
// two again under AES. The archive stream is written from its current position, so the caller must
// have placed it behind the local header. A file that cannot be opened becomes a code here, so no
// exception leaves the thread.
int TZipWriteThread::writeEntry()
{
    if (!SourceName.isEmpty()) {
        try {
            sSource = std::make_unique<ReadFileDevice>(SourceNameXL, fileIo());
        } catch (const std::exception &e) {
            FSysErrMsg = exceptionText(e);
            return ecOpen;
        }
    }
    QIODevice *source = sSource.get();
    if (!source)
        return ecNoStream;
    // The size the entry was announced with; a stream of unknown length is read to its end.
    qint64 size = m_expectedSize;
    // Only a seekable source can tell how much is left from its current position. A sequential one
    // without an announced size keeps the negative value, and checkSourceSize then has nothing to
    // compare.
    if (size < 0 && !source->isSequential())
        size = std::max<qint64>(0, source->size() - source->pos());

    if (!m_zipStream) {
        // Only the CRC and the size: a split archive stores such an entry from the file later.
        DoProgress(acPrepare, size >= 0 ? -size : -1, false);
        const int code = CopyStreamData(source, nullptr, size, false);
        // Nothing was written, and the entry will be stored uncompressed, so its size in the
        // archive equals the bytes read.
        CTotal = UTotal;
        return code ? code : checkSourceSize(source, size);
    }
    if (FCrypting)
        return FCompress && size != 0 ? deflateIntoAes(source, size) : encryptUncompressed(source, size);

    const qint64 start = m_zipStream->pos();
    int code = 0;
    // An empty entry is stored even when compression is wanted, because deflating nothing still
    // produces bytes. An unknown size (negative) is not 0 and is deflated.
    if (FCompress && size != 0) {
        DoProgress(acCompress, size >= 0 ? -size : -1, false);
        // No encryption is set on this sink; it passes the deflated bytes on and keeps the CRC of
        // what reaches the archive, as opposed to FCrc over the uncompressed data.
        AesSink counted(m_zipStream);
        code = DeflateStream(source, &counted, true);
        m_storedCrc = counted.writtenCrc();
    } else {
        DoProgress(acCopy, -std::max<qint64>(size, 0), false);
        code = CopyStreamData(source, m_zipStream, size, true);
    }
    CTotal = m_zipStream->pos() - start;
    return code ? code : checkSourceSize(source, size);
}

// Makes sure that the entry holds as many bytes as its size says. With Size 100, a source that
// ended after 90 bytes fails on UTotal, and one that still yields a 101st byte fails on the probe.
// The probe consumes that byte, so this has to be the last use of the source.
int TZipWriteThread::checkSourceSize(QIODevice *Source, qint64 Size)
{
    if (Size < 0)
        return 0;
    // A byte beyond the size shows a source that grew after its size was taken.
    char probe = 0;
    if (UTotal == Size && Source->read(&probe, 1) <= 0)
        return 0;
    FSysErrMsg = QStringLiteral("The source changed its size while it was read");
    return ecRead;
}

// Deflates and encrypts in one pass, without an intermediate copy. The order is fixed: the
// encryption header goes out plain, then the deflated data through the cipher, then the trailer
// plain again. Each step runs only when the one before succeeded.
int TZipWriteThread::deflateIntoAes(QIODevice *Source, qint64 Size)
{
    const qint64 start = m_zipStream->pos();
    AesSink sink(m_zipStream);
    // A failed write shows up in the caller only as a general failure. The sink's own system
    // error, when there is one, is more exact and wins: a full disk during WriteHeader gives
    // ecDiskFull and not ecEncrypt.
    auto sinkFailure = [&](int Fallback) {
        const int err = sink.error();
        if (!err)
            return Fallback;
        FSysErrMsg = SysErrorText(err);
        return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? ecDiskFull : ecWrite;
    };
    DoProgress(acCompress, Size >= 0 ? -Size : -1, false);
    int code = FCrypting->WriteHeader(&sink) ? 0 : sinkFailure(ecEncrypt);
    if (!code) {
        sink.setCrypt(FCrypting);
        code = DeflateStream(Source, &sink, true);
        // A cancel or an unreadable source did not come from the sink, so those two codes are kept
        // as they are.
        if (code && code != ecUserBreak && code != ecRead)
            code = sinkFailure(code);
        // The trailer must not pass through the cipher, so encryption is switched off before
        // WriteTrailer, on failure as well.
        sink.setCrypt(nullptr);
    }
    if (!code && !FCrypting->WriteTrailer(&sink))
        code = sinkFailure(ecEncrypt);
    m_storedCrc = sink.writtenCrc();
    // Measured on the archive stream, so the encryption header and trailer count towards the
    // entry's stored size.
    CTotal = m_zipStream->pos() - start;
    return code ? code : checkSourceSize(Source, Size);
}

// Encrypts the source as it is, for entries that are stored or empty. EncryptStreamEx does the
// reading and writing itself, so the totals are gathered by wrappers on both sides: the reader
// supplies CRC and size of the plain data, the sink the CRC of the encrypted bytes.
int TZipWriteThread::encryptUncompressed(QIODevice *Source, qint64 Size)
{
    CountingReader counted(Source);
    AesSink written(m_zipStream);
    const qint64 start = m_zipStream->pos();
    DoProgress(acEncrypt, -std::max<qint64>(Size, 0), false);
    const TOpResult r = FCrypting->EncryptStreamEx(&counted, &written, true, [this] { return IsUserBreak(); });
    m_storedCrc = written.writtenCrc();
    FCrc = counted.crc();
    UTotal = counted.count();
    CTotal = m_zipStream->pos() - start;
    // A cancel may surface as some other failure of the cipher run, so any failure after a cancel
    // is reported as one. A run that finished with orOk stands even if the cancel came in late.
    if (r == orUserBreak || (r != orOk && isCancelled()))
        return ecUserBreak;
    if (r != orOk)
        return ecEncrypt;
    return checkSourceSize(Source, Size);
}

// ---- TZipVerifyThread -----------------------------------------------------------------------

TZipVerifyThread::TZipVerifyThread(TEncryption *AEncryption, quint32 ACrc, QIODevice *ZStream, qint64 ALength,
                                   qint64 USize, bool ACompress, bool, bool ASpeedLimit, int ABufSize,
                                   TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TZipThread(QString(), AEncryption, ASpeedLimit, ABufSize, APriority, std::move(AOnProgress))
    , m_zipStream(ZStream)
    , m_expectedCrc(ACrc)
    , FLength(ALength)
    , FSize(USize)
{
    FCompress = ACompress;
}

void TZipVerifyThread::Execute()
{
    EndCopy(verifyEntry());
}

// Reads the entry's data from the current position of the archive stream and writes it nowhere:
// the null destinations below leave only the checking. FLength is the size in the archive, FSize
// the uncompressed size.
int TZipVerifyThread::verifyEntry()
{
    FCrc = 0;
    UTotal = 0;
    CTotal = 0;
    if (!m_zipStream)
        return ecNoStream;
    if (FCrypting) {
        // The authentication code guards an AES entry; its CRC is not consulted.
        DoProgress(acVerify, -FLength, false);
        const TOpResult r =
            FCrypting->DecryptStreamEx(m_zipStream, nullptr, FLength, true, [this] { return IsUserBreak(); });
        CTotal = FLength;
        if (r == orUserBreak || (r != orOk && isCancelled()))
            return ecUserBreak;
        return r == orOk ? 0 : ecVerify;
    }
    DoProgress(acVerify, -FSize, false);
    const int code = FCompress ? InflateStream(m_zipStream, nullptr, FLength, true, FSize)
                               : CopyStreamData(m_zipStream, nullptr, FLength, true);
    CTotal = FLength;
    // Data that does not inflate (or inflates past its size) fails as a wrong CRC does.
    if (code == ecRead && FCompress)
        return ecVerify;
    // Other failures, such as a cancel or a stored entry that cannot be read, keep their own code
    // and are not turned into ecVerify.
    if (code)
        return code;
    // The size too: a CRC alone can match data that was cut or padded.
    return FCrc == m_expectedCrc && UTotal == FSize ? 0 : ecVerify;
}

// ---- TZipReadThread -------------------------------------------------------------------------

TZipReadThread::TZipReadThread(QIODevice *ZStream, const QString &AFileName, TEncryption *AEncryption,
                               const TZipFileInfo &AZipInfo, bool, bool ASpeedLimit, int ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TCopyThread(QString(), AFileName, false, ABufSize, APriority)
    , m_zipStream(ZStream)
    , FZipInfo(AZipInfo)
    , FSpeedLimit(ASpeedLimit)
{
    setEncryption(AEncryption);
    setErrorType(foZip);
    // The target may exist already: extraction to a file is meant to replace it.
    setOverwrite(true);
    setOnProgress(std::move(AOnProgress));
}

// Writes into a stream of the caller's, which is not owned and must stay alive until the thread
// has ended. DestName stays empty, so extractToDestination creates no file.
TZipReadThread::TZipReadThread(QIODevice *ZStream, QIODevice *ADest, TEncryption *AEncryption,
                               const TZipFileInfo &AZipInfo, bool, bool ASpeedLimit, int ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TCopyThread(QString(), QString(), false, ABufSize, APriority)
    , m_zipStream(ZStream)
    , m_destStream(ADest)
    , FZipInfo(AZipInfo)
    , FSpeedLimit(ASpeedLimit)
{
    setEncryption(AEncryption);
    setErrorType(foZip);
    setOnProgress(std::move(AOnProgress));
}

// For callers that know only where the entry begins: the archive stream must stand on the local
// header, and FZipInfo is filled from it before extraction. No encryption object is taken here,
// and ExtractEntry answers an encrypted entry with ecDecrypt while none is set.
TZipReadThread::TZipReadThread(QIODevice *ZStream, QIODevice *ADest, bool, bool ASpeedLimit, int ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TCopyThread(QString(), QString(), false, ABufSize, APriority)
    , m_zipStream(ZStream)
    , m_destStream(ADest)
    , RdLocalHeader(true)
    , FSpeedLimit(ASpeedLimit)
{
    setErrorType(foZip);
    setOnProgress(std::move(AOnProgress));
}

TZipReadThread::~TZipReadThread() = default;

void TZipReadThread::Execute()
{
    EndCopy(extractToDestination());
}

int TZipReadThread::extractToDestination()
{
    if (!m_zipStream)
        return ecNoStream;
    QIODevice *dest = m_destStream;
    if (!DestName.isEmpty()) {
        // A temporary file beside the target, renamed over it by EndCopy only after success: a
        // read-only target needs no reset on Linux, and a failed extraction leaves it as it was.
        try {
            sDest = std::make_unique<TWriteFileStream>(DestNameXL, true, FWriteMode, 0, fileIo());
        } catch (const std::exception &e) {
            FSysErrMsg = exceptionText(e);
            return ecCreate;
        }
        dest = sDest.get();
    }
    if (!dest)
        return ecNoStream;
    if (RdLocalHeader) {
        if (const int code = readLocalHeader())
            return code;
    }
    return ExtractEntry(dest);
}

// Fills FZipInfo and m_aesMethod from the header at the current position and leaves the stream on
// the first byte of the entry's data, where ExtractEntry starts reading. It goes over the header
// twice, since the second pass needs the raw extra field.
int TZipReadThread::readLocalHeader()
{
    QIODevice *source = m_zipStream;
    const qint64 start = source->pos();
    auto failure = [&] {
        FSysErrMsg = SafeFormat(QStringLiteral("No readable local header at offset %d"), start);
        return ecRead;
    };
    if (!ReadZipLocalHeader(source, FZipInfo))
        return failure();
    const qint64 dataStart = source->pos();
    // The AES block names the method inside the encryption (ReadZipLocalHeader gives only the
    // strength).
    quint16 nameLength = 0, extraLength = 0;
    // Skips the fixed part and the name to reach the extra field. With a header at 1000, a fixed
    // part of 30 bytes and a name of 8, the extra field starts at 1038.
    const auto fixed = source->seek(start) ? ReadZipBytes(source, TLocalFileHeader::FixedSize) : std::nullopt;
    if (!fixed || !TLocalFileHeader::readFixed(*fixed, nameLength, extraLength)
        || !source->seek(start + TLocalFileHeader::FixedSize + nameLength))
        return failure();
    const auto extra = ReadZipBytes(source, extraLength);
    if (!extra || !source->seek(dataStart))
        return failure();
    for (const ZipExtraBlock &block : ParseZipExtra(*extra)) {
        if (block.id != ZipExtraAes)
            continue;
        if (const auto aes = TPKExtraEncField::readData(block.data))
            m_aesMethod = aes->Method;
    }
    // Sizes and CRC that follow the data are not known here: the entry cannot be bounded.
    if (FZipInfo.Flag & ZipFlagDataDescriptor) {
        FSysErrMsg = QStringLiteral("The sizes of the entry follow its data");
        return ecRead;
    }
    return 0;
}

// Expects the archive stream at the start of the entry's data and FZipInfo filled in. Dest
// receives data before the final checks have run, so its content counts only when 0 is returned.
int TZipReadThread::ExtractEntry(QIODevice *Dest)
{
    QIODevice *source = m_zipStream;
    const TZipFileInfo &info = FZipInfo;
    FCrc = 0;
    UTotal = 0;
    CTotal = 0;

    if (!(info.Flag & ZipFlagEncrypted)) {
        DoProgress(acUnCompress, -info.USize, false);
        int code = 0;
        // Whatever is not deflate is handled as stored data, so entries with other methods have to
        // be turned away before they get here.
        if (info.Method == ZipMethodDeflate) {
            code = InflateStream(source, Dest, info.CSize, true, info.USize);
        } else if (info.CSize != info.USize) {
            FSysErrMsg = QStringLiteral("The sizes of a stored entry differ");
            code = ecRead;
        } else {
            code = CopyStreamData(source, Dest, info.USize, true);
        }
        CTotal = info.CSize;
        if (!code && (FCrc != info.Crc || UTotal != info.USize)) {
            FSysErrMsg = QStringLiteral("The CRC or the size of the extracted data differs from the entry's");
            code = ecRead;
        }
        return code;
    }

    if (!FCrypting)
        return ecDecrypt;
    // Other values leave the key mode of the encryption object as it was set.
    if (info.KeyMode >= 1 && info.KeyMode <= 3)
        FCrypting->SetKeyMode(info.KeyMode);
    // The authenticated data is stored or deflated as the entry's AES block says.
    int code = DecryptAndUnpack(source, Dest, info.CSize, m_aesMethod, info.USize);
    CTotal = info.CSize;
    // Tested only after a success, so that a cancel or a failed decryption keeps its own code.
    if (!code && UTotal != info.USize) {
        FSysErrMsg = QStringLiteral("The size of the extracted data differs from the entry's");
        code = ecRead;
    }
    return code;
}

// ---- TZipCompareThread ----------------------------------------------------------------------

TZipCompareThread::TZipCompareThread(QIODevice *ZStream, std::unique_ptr<QIODevice> ADest,
                                     TEncryption *AEncryption, const TZipFileInfo &AZipInfo, bool ASuspend,
                                     bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
                                     TFileProgressEvent AOnProgress)
    : TZipReadThread(ZStream, static_cast<QIODevice *>(nullptr), AEncryption, AZipInfo, ASuspend, ASpeedLimit,
                     ABufSize, APriority, std::move(AOnProgress))
    , m_reference(std::move(ADest))
{
}

// Takes only the name of the reference; compareEntry opens it on the worker thread, where a
// failure becomes a code with its text.
TZipCompareThread::TZipCompareThread(QIODevice *ZStream, const QString &ARefName, TEncryption *AEncryption,
                                     const TZipFileInfo &AZipInfo, bool ASuspend, bool ASpeedLimit, int ABufSize,
                                     TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TZipReadThread(ZStream, static_cast<QIODevice *>(nullptr), AEncryption, AZipInfo, ASuspend, ASpeedLimit,
                     ABufSize, APriority, std::move(AOnProgress))
    , m_referenceName(ARefName)
{
}

// The reference is closed before EndCopy reports the end, so whoever waits for the thread no
// longer finds the file held open by it.
void TZipCompareThread::Execute()
{
    const int code = compareEntry();
    try {
        m_reference.reset();
    } catch (...) {
    }
    EndCopy(code);
}

// Extracts the whole entry into an intermediate stream first and compares afterwards. Damaged
// entry data is therefore reported with the extraction's code and never as a difference from the
// reference.
int TZipCompareThread::compareEntry()
{
    if (!m_referenceName.isEmpty()) {
        const QString name = MakeLongPathName(m_referenceName);
        // Checked separately so that a missing reference gets a code of its own, distinct from one
        // that exists but cannot be opened.
        if (!XlFileExists(name))
            return ecNotFound;
        try {
            m_reference = std::make_unique<ReadFileDevice>(name, fileIo());
        } catch (const std::exception &e) {
            FSysErrMsg = exceptionText(e);
            return ecOpen;
        }
    }
    if (!m_reference || !m_zipStream)
        return ecNoStream;
    // Has to come before the buffer is chosen, because the sizes used for that choice are then
    // read from the local header.
    if (RdLocalHeader) {
        if (const int code = readLocalHeader())
            return code;
    }
    // Bounded by both sizes: a small entry may inflate to far more than it occupies.
    const bool inMemory = std::max(FZipInfo.CSize, FZipInfo.USize) <= ZipUnpackMemoryLimit;
    // An entry of 2000 bytes that inflates to 5000000 exceeds the limit of 1048576 by its
    // uncompressed size, so inMemory is false and the data is not kept in memory.
    IntermediateStream extracted(inMemory, tempDir(), QStringLiteral("gzip"));
    if (!extracted.isValid()) {
        FSysErrMsg = extracted.errorString();
        return ecCreate;
    }
    if (const int code = ExtractEntry(extracted.device()))
        return code;
    return CompareStreams(m_reference.get(), extracted.device(), true);
}

} // namespace kv
