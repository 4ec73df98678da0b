#pragma once
// The workers of the zip archive classes: each moves the data of exactly one archive entry and
// ends with one result code.
//   TZipWriteThread    compresses and/or AES-encrypts one source (file or stream) into the
//                      archive stream or a temporary stream (deflate goes straight into the
//                      AES stream), or only counts its CRC and size
//   TZipVerifyThread   checks one written entry (CRC, or the AES authentication code)
//   TZipReadThread     extracts one entry into a file or a stream
//   TZipCompareThread  extracts one entry into a temporary stream and compares it with a file
//
// Owner's side (as for every copy worker, ExtFileTools.h):
//   auto w = std::make_unique<TZipVerifyThread>(crypt, crc, archive, csize, usize, true, false,
//                                               false, bufSize, tpNormal, onProgress);
//   w->Start();
//   std::unique_ptr<TCopyThread> worker = std::move(w);
//   int code = WaitForWorker(worker, 30000);   // a stalled worker is abandoned: ErrorType | 273
// Constructors never start the thread; Start() does (ASuspend is kept for the callers' sake).
// Progress reports run on the worker thread and never touch a form; pause, resume and cancel
// are those of TCopyThread (setPaused, CancelThread; a cancelled step ends with 128).
//
// Streams: the archive stream (ZStream) and an extraction destination given as a stream stay
// the owner's: the worker only reads or writes them and never frees them. They must outlive the
// worker, also one that the owner abandoned. A source stream given to the write worker and a
// reference stream given to the compare worker become the worker's and are freed when it ends.
//
// Temporary data: AES data to decrypt up to 1 MiB (compare: extracted data up to 1 MiB) stays
// in memory, more goes to a unique temporary file
// ("encrypt-XXXXXX.tmp", "gzip-XXXXXX.tmp") in the worker's temporary folder, removed when the
// step ends, so parallel workers never collide.
//
// Result codes, ErrorType $4000 (so 128 reaches the owner as $4080): 128 cancelled; 257
// destination or temporary file not creatable; 258 source (write) or reference file (compare)
// not openable; 260 read error, byte count differing from the source size, CRC or size mismatch
// after extraction (an entry that inflates past its announced size stops there), unreadable
// local header; 261/263 write error (263 disk full); 266 AES
// encryption failed; 267 AES decryption failed (wrong password, damaged data) or no encryption
// object for an encrypted entry; 268 verification failed (CRC, size or AES authentication);
// 270 reference file missing; 274 no source or destination stream given; 277 size mismatch, 286
// different content, 772 extracted data unreadable (comparison); 291 the extracted file cannot be
// renamed into place.
#include "copyengine/ArchiveFiles.h"
#include "copyengine/GzipFiles.h"
#include "copyengine/ZipCopy.h"
#include "copyengine/ZipFormat.h"

#include <QString>

#include <memory>
#include <optional>

class QIODevice;

namespace kv {

// The common part of the write and verify workers: a copy worker without file destination,
// whose steps are the data routines of TCopyThread over the archive stream.
class TZipThread : public TCopyThread
{
public:
    [[nodiscard]] bool SpeedLimit() const { return FSpeedLimit; }
    // Bytes of uncompressed data read (UTotal) and of compressed data written or checked
    // (CTotal). Final once Done.
    [[nodiscard]] qint64 uncompressedTotal() const { return UTotal; }
    [[nodiscard]] qint64 compressedTotal() const { return CTotal; }

protected:
    TZipThread(const QString &ASourceName, TEncryption *AEncryption, bool ASpeedLimit, int ABufSize,
               TThreadPriority APriority, TFileProgressEvent AOnProgress);

    bool FSpeedLimit;
};

class TZipWriteThread : public TZipThread
{
public:
    // Source: the file AFileName, opened by the worker. ZStream: the archive stream or a
    // temporary stream (not owned), written from its position; null = only read the source for
    // its CRC and size. ACompress: deflate (always done with AES unless the source is empty).
    TZipWriteThread(const QString &AFileName, TEncryption *AEncryption, QIODevice *ZStream, bool ACompress,
                    bool ASuspend, bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
                    TFileProgressEvent AOnProgress);
    // The same with a source stream, positioned where the entry's data begins; the worker frees
    // it when it ends.
    TZipWriteThread(std::unique_ptr<QIODevice> ASource, TEncryption *AEncryption, QIODevice *ZStream,
                    bool ACompress, bool ASuspend, bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
                    TFileProgressEvent AOnProgress);
    ~TZipWriteThread() override;

    // The number of bytes the source must deliver (the size the entry's header was made for);
    // more or fewer end with 260. Default -1: what the source holds from its position (a
    // sequential stream: up to its end, unchecked).
    void setExpectedSize(qint64 Size) { m_expectedSize = Size; }
    // CRC-32 of the bytes written to ZStream, for a deflated or encrypted entry (final once Done).
    [[nodiscard]] std::optional<quint32> StoredCrc() const { return m_storedCrc; }

protected:
    void Execute() override;

private:
    [[nodiscard]] int writeEntry();
    [[nodiscard]] int deflateIntoAes(QIODevice *Source, qint64 Size);
    [[nodiscard]] int encryptUncompressed(QIODevice *Source, qint64 Size);
    // 0 when the source gave exactly Size bytes (Size < 0: any number) and holds no more, else 260.
    [[nodiscard]] int checkSourceSize(QIODevice *Source, qint64 Size);

    QIODevice *m_zipStream;
    qint64 m_expectedSize = -1;
    std::optional<quint32> m_storedCrc;
};

class TZipVerifyThread : public TZipThread
{
public:
    // ZStream (not owned) stands at the entry's data; ALength = compressed size, USize =
    // uncompressed size, ACrc = the CRC stored for the entry, ACompress = the entry's method is
    // not 0. With AEncryption the AES stream is checked (password verifier and authentication
    // code) instead of the CRC.
    TZipVerifyThread(TEncryption *AEncryption, quint32 ACrc, QIODevice *ZStream, qint64 ALength, qint64 USize,
                     bool ACompress, bool ASuspend, bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
                     TFileProgressEvent AOnProgress);

protected:
    void Execute() override;

private:
    [[nodiscard]] int verifyEntry();

    QIODevice *m_zipStream;
    quint32 m_expectedCrc;
    qint64 FLength;
    qint64 FSize;
};

class TZipReadThread : public TCopyThread
{
public:
    // Extracts to the file AFileName: written to a unique temporary name beside it and renamed
    // into place (replacing an existing file) only when the extraction checked out.
    TZipReadThread(QIODevice *ZStream, const QString &AFileName, TEncryption *AEncryption,
                   const TZipFileInfo &AZipInfo, bool ASuspend, bool ASpeedLimit, int ABufSize,
                   TThreadPriority APriority, TFileProgressEvent AOnProgress);
    // Extracts into the stream ADest (not owned) from its position. ZStream (not owned) stands
    // at the entry's data; AZipInfo describes the entry.
    TZipReadThread(QIODevice *ZStream, QIODevice *ADest, TEncryption *AEncryption, const TZipFileInfo &AZipInfo,
                   bool ASuspend, bool ASpeedLimit, int ABufSize, TThreadPriority APriority,
                   TFileProgressEvent AOnProgress);
    // Without encryption and header information: ZStream stands at the entry's local header,
    // which the worker reads first (ZipInfo() has it afterwards).
    TZipReadThread(QIODevice *ZStream, QIODevice *ADest, bool ASuspend, bool ASpeedLimit, int ABufSize,
                   TThreadPriority APriority, TFileProgressEvent AOnProgress);
    ~TZipReadThread() override;

    // The method inside the AES stream of an encrypted entry (its AES block): 8 deflated (the
    // default), 0 stored. Read from the local header when the worker reads it itself.
    void setAesMethod(quint16 Method) { m_aesMethod = Method; }
    [[nodiscard]] const TZipFileInfo &ZipInfo() const { return FZipInfo; }
    [[nodiscard]] bool SpeedLimit() const { return FSpeedLimit; }
    [[nodiscard]] qint64 uncompressedTotal() const { return UTotal; }
    [[nodiscard]] qint64 compressedTotal() const { return CTotal; }

protected:
    void Execute() override;

    // Reads the local header at the source's position into FZipInfo (and the AES method); the
    // source then stands at the entry's data. 0 or 260.
    [[nodiscard]] int readLocalHeader();
    // Extracts the entry's data from the source's position into Dest (see the codes above).
    [[nodiscard]] int ExtractEntry(QIODevice *Dest);

    QIODevice *m_zipStream;
    QIODevice *m_destStream = nullptr;
    TZipFileInfo FZipInfo;
    bool RdLocalHeader = false;
    bool FSpeedLimit;
    quint16 m_aesMethod = ZipMethodDeflate;

private:
    [[nodiscard]] int extractToDestination();
};

class TZipCompareThread : public TZipReadThread
{
public:
    // ADest is the reference stream (the file to compare with, opened read-only by the owner);
    // the worker frees it when it ends. The other arguments as for TZipReadThread.
    TZipCompareThread(QIODevice *ZStream, std::unique_ptr<QIODevice> ADest, TEncryption *AEncryption,
                      const TZipFileInfo &AZipInfo, bool ASuspend, bool ASpeedLimit, int ABufSize,
                      TThreadPriority APriority, TFileProgressEvent AOnProgress);
    // The same with the reference file's name: it must exist (270) and is opened by the worker.
    TZipCompareThread(QIODevice *ZStream, const QString &ARefName, TEncryption *AEncryption,
                      const TZipFileInfo &AZipInfo, bool ASuspend, bool ASpeedLimit, int ABufSize,
                      TThreadPriority APriority, TFileProgressEvent AOnProgress);

protected:
    void Execute() override;
    // Compares the entry's data at the source's position with m_reference (or the file named
    // in the constructor): the codes above.
    [[nodiscard]] int compareEntry();

    std::unique_ptr<QIODevice> m_reference;

private:
    QString m_referenceName;
};

} // namespace kv
