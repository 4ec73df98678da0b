#pragma once
// Single-file gzip copies: ".gz" (RFC 1952, readable by any gzip tool) and ".gze" (the same
// frame with an AES stream as its body), the workers that write and restore them, and the
// one-entry zip copy operations that share their data paths (ZipCopy.cpp).
//
// The frame (little-endian):
//   1F 8B 08 FLG MTIME(4) 00 OS XLEN(2)
//   01 00 10 00 CSize(8) USize(8)          sizes of body and data, patched in at the end
//   [4E 58 02 00 KeyMode(2)]               only in ".gze" (FLG bit 5, XLEN 26 instead of 20)
//   [name 00]                              FNAME: Windows-1252 with OS 0, UTF-8 with OS 11
//   body                                   raw deflate; in ".gze" the AES stream around it
//   CRC32(4) ISIZE(4)                      CRC32 0 in ".gze"
//
// Codes (with ErrorType $2000 for TGZipThread, $3000 for TGUnZipThread): 4 header unreadable
// (also a header that ends early or a file too short for a body and trailer); 8 not a gzip
// file; 257 temporary file or destination cannot be created; 260 source size changed, or the
// trailer cannot be read; 261/263 write failure (263 disk full); 265 CRC32 or size in the
// trailer wrong, body shorter or longer than its header says, or bytes after the trailer; 266
// encryption failed; 267 encrypted body without an encryption object, or decryption failed;
// 268 verification failed; 128 cancelled. A restore that fails leaves no file at the target.
#include "copyengine/ExtFileTools.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QIODevice;

namespace kv {

// What a stored copy (".gz", ".gze", ".enc" or a one-entry zip) holds.
struct TGzFileInfo {
    QString Filename;
    quint32 UnixTime = 0;
    quint16 Attr = 0xFFFF;
    qint64 Count = 0;
    qint64 CSize = 0;
    qint64 USize = 0;
    bool Encrypted = false;
    int EncMode = -1;
    // A gzip copy the copy engine wrote: its extra field holds the sizes subfield. Any other
    // ".gz" is a file of its own.
    bool OwnCopy = false;
};

// Header fields of a gzip copy as read. SizesStored: the size subfield was present (a file of
// ours); without it CSize comes from the file length and USize from ISIZE (modulo 2^32).
struct TGzHeader {
    QString Name;
    quint32 UnixTime = 0;
    int KeyMode = -1;
    qint64 CSize = 0;
    qint64 USize = 0;
    bool SizesStored = false;
    bool OwnCopy = false; // the sizes subfield is there, whatever it holds
};

// Gzip frame constants.
inline constexpr quint8 GzFlagHeaderCrc = 0x02;
inline constexpr quint8 GzFlagExtra = 0x04;
inline constexpr quint8 GzFlagName = 0x08;
inline constexpr quint8 GzFlagComment = 0x10;
inline constexpr quint8 GzFlagEncrypted = 0x20;
inline constexpr quint8 GzOsAnsi = 0;
inline constexpr quint8 GzOsUtf8 = 11;
inline constexpr qint64 GzSizesOffset = 16;  // CSize, then USize
inline constexpr qint64 GzTrailerSize = 8;

// The header bytes as first written (both sizes 0). KeyMode < 0: not encrypted.
[[nodiscard]] QByteArray MakeGzHeader(const QString &Name, quint32 UnixTime, int KeyMode);
// The header's MTIME for a file's last-write time: its Unix time, or 0 ("no time") for a time
// the unsigned 32-bit field cannot hold (before 1970, from 2106 on), which would come back as
// another date. Readers keep the copy's own time for 0.
[[nodiscard]] quint32 GzHeaderTime(qint64 UnixTime);
// Reads the header at the stream's position; on success (0) the stream stands on the first
// byte of the body. 8 without the gzip magic, 4 when the header is damaged or incomplete.
[[nodiscard]] int ReadGzHeaderEx(QIODevice *Stream, TGzHeader &Header);
[[nodiscard]] int ReadGzStreamHeader(QIODevice *Stream, QString &Name, quint32 &UnixTime, int &KeyMode, qint64 &CSize,
                                     qint64 &USize);
// Count 1, Attr $FFFF, the header's fields; false when it is no readable gzip header.
[[nodiscard]] bool ReadGzStreamInfo(QIODevice *Stream, TGzFileInfo &Info);
// ReadGzStreamInfo of a file, with Attr from the file. Throws EExtFileStreamError when the
// file cannot be opened.
[[nodiscard]] bool GetGzFileInfo(const QString &FileName, TGzFileInfo &Info);

// Temporary data of a worker: held in memory up to a limit, beyond it in a unique temporary
// file in the worker's temporary folder ("<prefix>-XXXXXX.tmp"), removed on destruction.
class IntermediateStream
{
public:
    // InMemory: a memory stream; else a temporary file named from Prefix in TempDir.
    IntermediateStream(bool InMemory, const QString &TempDir, const QString &Prefix);
    ~IntermediateStream();
    IntermediateStream(const IntermediateStream &) = delete;
    IntermediateStream &operator=(const IntermediateStream &) = delete;

    // False when the temporary file could not be created (errorString() says why).
    [[nodiscard]] bool isValid() const { return m_device != nullptr; }
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] bool isFile() const { return m_isFile; }
    [[nodiscard]] QIODevice *device() const { return m_device.get(); }
    // Hands the device over (a temporary file is still removed when it is destroyed).
    [[nodiscard]] std::unique_ptr<QIODevice> release() { return std::move(m_device); }

private:
    std::unique_ptr<QIODevice> m_device;
    QString m_error;
    bool m_isFile = false;
};

// Writes a ".gz" copy, or a ".gze" copy when an encryption object is given.
class TGZipThread : public TCopyThread
{
public:
    // AEncryption (the run's, not owned) is given this worker's pause gate. ErrorType $2000.
    TGZipThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption, bool ASuspend,
                int ABufSize, TThreadPriority APriority = tpNormal);

    [[nodiscard]] TZCompressionLevel CompressionLevel() const { return FCompLevel; }
    void setCompressionLevel(TZCompressionLevel Level) { FCompLevel = Level; }
    // The name stored in the header (default: the source's name without folder).
    [[nodiscard]] QString Filename() const;
    void setFilename(const QString &Name) { FName = Name; }

protected:
    void Execute() override;

    // 0, 263 (short write or disk full) or 261.
    [[nodiscard]] int WriteGzHeader(QIODevice *Stream, const QString &Name, quint32 UnixTime, int KeyMode);
    // Writes CRC32 and ISIZE, then CTotal and UTotal over the sizes at offset 16.
    [[nodiscard]] int WriteGzTrailer(QIODevice *Stream, quint32 Crc);
    [[nodiscard]] int CompressFile();
    // Writes the rest of Stream into the destination at its position: deflated (Compress and not
    // empty), encrypted (with an encryption object), both, or stored. Sets UTotal, CTotal, FCrc.
    [[nodiscard]] int PackStream(QIODevice *Stream, bool Compress);
    [[nodiscard]] int VerifyGzFile();
    // The one-entry zip copy of the open source into the open destination (ZipCopy.cpp).
    // 5 for a failed write of the zip records; the codes of PackStream for the data.
    [[nodiscard]] int ZipFile(bool Compress);
    [[nodiscard]] int VerifyZipFile();

    // Overwrites Bytes at Offset of the destination written so far. A TWriteFileStream appends
    // only, so its temporary file is patched through a second handle.
    [[nodiscard]] int patchDestination(QIODevice *Stream, qint64 Offset, const QByteArray &Bytes);

    // As set; without it the source's name is taken when a header is written, so that a plain
    // copy by a descendant (TWinCopyThread) never builds it.
    std::optional<QString> FName;
};

// Restores a ".gz" or ".gze" copy.
class TGUnZipThread : public TCopyThread
{
public:
    // AEncryption (the run's, not owned) is given this worker's pause gate. ErrorType $3000.
    TGUnZipThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption, bool ASuspend,
                  int ABufSize, TThreadPriority APriority = tpNormal);

protected:
    void Execute() override;

    // ReadGzStreamHeader; also remembers whether the sizes were stored (for CheckGzTrailer).
    [[nodiscard]] int ReadGzHeader(QIODevice *Stream, QString &Name, quint32 &UnixTime, int &KeyMode, qint64 &CSize,
                                   qint64 &USize);
    [[nodiscard]] int ReadGzSizes(QIODevice *Stream, int &KeyMode, qint64 &CSize, qint64 &USize);
    // Reads CRC32 and ISIZE at the stream's position and checks them against FCrc and UTotal
    // (USize: the size the header gave). Without stored sizes the length is checked modulo 2^32.
    // 0, 260 (unreadable) or 265.
    [[nodiscard]] int CheckGzTrailer(QIODevice *Stream, qint64 USize);
    [[nodiscard]] int GUnzipFile();

    // Extracts the first entry of a one-entry zip copy at the position of Source into Dest
    // (ZipCopy.cpp). UnixTime gets the entry's time. 8 no local header; 257 temporary file;
    // 260 CRC differs or data damaged; 267 AES entry without encryption object or decryption
    // failed; 128 cancelled.
    [[nodiscard]] int UnzipStreamEx(QIODevice *Source, QIODevice *Dest, quint32 &UnixTime);
    [[nodiscard]] int UnzipStream(QIODevice *Source, QIODevice *Dest);

    bool m_sizesStored = true;
};

} // namespace kv
