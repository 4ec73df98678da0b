#include "copyengine/ZipThreads.h"

#include "copyengine/ExtFileStreams.h"
#include "foundation/AesLib.h"
#include "foundation/FileErrors.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/XlFileUtils.h"

#include <QIODevice>

#include <algorithm>

namespace kv {

namespace {

constexpr int ecUserBreak = feUserBreak;                           // 128
constexpr int ecCreate = feError | feCreate;                       // 257
constexpr int ecOpen = feError | feOpen;                           // 258
constexpr int ecRead = feError | feRead;                           // 260
constexpr int ecEncrypt = feError | feEncryption;                  // 266
constexpr int ecDecrypt = feError | feDecryption;                  // 267
constexpr int ecVerify = feError | feVerification;                 // 268
constexpr int ecNotFound = feError | feFileNotFound;               // 270
constexpr int ecNoStream = feError | feUndefinedStream;            // 274

// AES data to decrypt, and data extracted for a comparison, stay in memory up to this size.
constexpr qint64 UnpackMemoryLimit = 1048576;

QString exceptionMessage(const std::exception &e)
{
    if (auto *x = dynamic_cast<const EInOutError *>(&e))
        return x->message();
    if (auto *x = dynamic_cast<const EWriteFileStreamError *>(&e))
        return x->message();
    return QString::fromLocal8Bit(e.what());
}

// Reads through to another device and keeps the CRC and count of what passed: the AES
// routine reads an unpacked source itself, and the entry still needs both.
class CountingReader : public QIODevice
{
public:
    explicit CountingReader(QIODevice *Source) : m_source(Source) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] quint32 crc() const { return m_crc; }
    [[nodiscard]] qint64 count() const { return m_count; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = m_source->read(data, maxSize);
        if (n > 0) {
            m_crc = ZCrc32(m_crc, data, n);
            m_count += n;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_source;
    quint32 m_crc = 0;
    qint64 m_count = 0;
};

} // namespace

// ---- TZipThread -----------------------------------------------------------------------------

TZipThread::TZipThread(const QString &ASourceName, TEncryption *AEncryption, bool ASpeedLimit, int ABufSize,
                       TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TGZipThread(ASourceName, QString(), AEncryption, false, ABufSize, APriority)
    , FSpeedLimit(ASpeedLimit)
{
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

int TZipWriteThread::writeEntry()
{
    if (!SourceName.isEmpty()) {
        try {
            sSource = std::make_unique<ReadFileDevice>(SourceNameXL, fileIo());
        } catch (const std::exception &e) {
            FSysErrMsg = exceptionMessage(e);
            return ecOpen;
        }
    }
    QIODevice *source = sSource.get();
    if (!source)
        return ecNoStream;
    const qint64 size = std::max<qint64>(0, source->size() - source->pos());

    if (!m_zipStream) {
        // Only the CRC and the size: a split archive stores such an entry from the file later.
        DoProgress(acPrepare, -size, false);
        const int code = CopyStreamData(source, nullptr, size, false);
        CTotal = UTotal;
        return code;
    }
    if (FCrypting && !(FCompress && size > 0))
        return encryptUncompressed(source, size);

    // PackStream writes to sDest: lend it the archive stream for the call, never its ownership
    // (the guard gives it back on every way out, exceptions included).
    struct Lend {
        std::unique_ptr<QIODevice> &slot;
        ~Lend() { (void)slot.release(); }
    } lend{sDest};
    sDest.reset(m_zipStream);
    return PackStream(source, FCompress);
}

int TZipWriteThread::encryptUncompressed(QIODevice *Source, qint64 Size)
{
    CountingReader counted(Source);
    const qint64 start = m_zipStream->pos();
    DoProgress(acEncrypt, -Size, false);
    const TOpResult r = FCrypting->EncryptStreamEx(&counted, m_zipStream, true, [this] { return IsUserBreak(); });
    FCrc = counted.crc();
    UTotal = counted.count();
    CTotal = m_zipStream->pos() - start;
    if (r == orUserBreak || (r != orOk && isCancelled()))
        return ecUserBreak;
    if (r != orOk)
        return ecEncrypt;
    if (UTotal != Size) {
        FSysErrMsg = QStringLiteral("The source changed its size while it was read");
        return ecRead;
    }
    return 0;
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
    const int code = FCompress ? InflateStream(m_zipStream, nullptr, FLength, true)
                               : CopyStreamData(m_zipStream, nullptr, FLength, true);
    CTotal = FLength;
    if (code)
        return code;
    // The size too: a CRC alone can match data that was cut or padded.
    return FCrc == m_expectedCrc && UTotal == FSize ? 0 : ecVerify;
}

// ---- TZipReadThread -------------------------------------------------------------------------

TZipReadThread::TZipReadThread(QIODevice *ZStream, const QString &AFileName, TEncryption *AEncryption,
                               const TZipFileInfo &AZipInfo, bool, bool ASpeedLimit, int ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TUnZipThread(QString(), AFileName, AEncryption, false, ABufSize, APriority)
    , m_zipStream(ZStream)
    , FZipInfo(AZipInfo)
    , FSpeedLimit(ASpeedLimit)
{
    setErrorType(foZip);
    setOverwrite(true);
    setOnProgress(std::move(AOnProgress));
}

TZipReadThread::TZipReadThread(QIODevice *ZStream, QIODevice *ADest, TEncryption *AEncryption,
                               const TZipFileInfo &AZipInfo, bool, bool ASpeedLimit, int ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TUnZipThread(QString(), QString(), AEncryption, false, ABufSize, APriority)
    , m_zipStream(ZStream)
    , m_destStream(ADest)
    , FZipInfo(AZipInfo)
    , FSpeedLimit(ASpeedLimit)
{
    setErrorType(foZip);
    setOnProgress(std::move(AOnProgress));
}

TZipReadThread::TZipReadThread(QIODevice *ZStream, QIODevice *ADest, bool, bool ASpeedLimit, int ABufSize,
                               TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TUnZipThread(QString(), QString(), nullptr, false, ABufSize, APriority)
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
            FSysErrMsg = exceptionMessage(e);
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
        if (info.Method == ZipMethodDeflate) {
            code = InflateStream(source, Dest, info.CSize, true);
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
    if (info.KeyMode >= 1 && info.KeyMode <= 3)
        FCrypting->SetKeyMode(info.KeyMode);
    DoProgress(acDecrypt, -info.CSize, false);
    IntermediateStream intermediate(info.CSize <= UnpackMemoryLimit, fTmpDir, QStringLiteral("encrypt"));
    if (!intermediate.isValid()) {
        FSysErrMsg = intermediate.errorString();
        return ecCreate;
    }
    QIODevice *plain = intermediate.device();
    const TOpResult r = FCrypting->DecryptStreamEx(source, plain, info.CSize, true, [this] { return IsUserBreak(); });
    if (r == orUserBreak || (r != orOk && isCancelled()))
        return ecUserBreak;
    if (r != orOk)
        return ecDecrypt;
    const qint64 plainSize = plain->size();
    DoProgress(acUnCompress, -plainSize, false);
    plain->seek(0);
    // The authenticated data is stored or deflated as the entry's AES block says.
    int code = m_aesMethod == ZipMethodStored ? CopyStreamData(plain, Dest, plainSize, false)
                                              : InflateStream(plain, Dest, plainSize, false);
    CTotal = info.CSize;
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

TZipCompareThread::TZipCompareThread(QIODevice *ZStream, const QString &ARefName, TEncryption *AEncryption,
                                     const TZipFileInfo &AZipInfo, bool ASuspend, bool ASpeedLimit, int ABufSize,
                                     TThreadPriority APriority, TFileProgressEvent AOnProgress)
    : TZipReadThread(ZStream, static_cast<QIODevice *>(nullptr), AEncryption, AZipInfo, ASuspend, ASpeedLimit,
                     ABufSize, APriority, std::move(AOnProgress))
    , m_referenceName(ARefName)
{
}

void TZipCompareThread::Execute()
{
    const int code = compareEntry();
    try {
        m_reference.reset();
    } catch (...) {
    }
    EndCopy(code);
}

int TZipCompareThread::compareEntry()
{
    if (!m_referenceName.isEmpty()) {
        const QString name = MakeLongPathName(m_referenceName);
        if (!XlFileExists(name))
            return ecNotFound;
        try {
            m_reference = std::make_unique<ReadFileDevice>(name, fileIo());
        } catch (const std::exception &e) {
            FSysErrMsg = exceptionMessage(e);
            return ecOpen;
        }
    }
    if (!m_reference || !m_zipStream)
        return ecNoStream;
    if (RdLocalHeader) {
        if (const int code = readLocalHeader())
            return code;
    }
    // Bounded by both sizes: a small entry may inflate to far more than it occupies.
    const bool inMemory = std::max(FZipInfo.CSize, FZipInfo.USize) <= UnpackMemoryLimit;
    IntermediateStream extracted(inMemory, fTmpDir, QStringLiteral("gzip"));
    if (!extracted.isValid()) {
        FSysErrMsg = extracted.errorString();
        return ecCreate;
    }
    if (const int code = ExtractEntry(extracted.device()))
        return code;
    return CompareStreams(m_reference.get(), extracted.device(), true);
}

} // namespace kv
