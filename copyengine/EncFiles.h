#pragma once
// Encrypted single files (".enc"): a 10-byte header followed by the AES stream of TEncryption
// over the file's bytes. Numbers little-endian:
//
//   0  3  magic "NXE"
//   3  1  flags: $42 + 8 x key mode + 1 (bit 0: time and attributes follow; bits 3-4 key mode)
//   4  4  last write time of the source, Unix seconds (UTC)
//   8  2  Windows attributes of the source (without archive when the archive bit is reset)
//  10  .  salt (8/12/16) | verifier (2) | data (n) | authentication code (10)
//
// Readers also accept a 4-byte header (flags bit 0 clear: no time, no attributes) and a bare
// AES stream without header (the first four bytes fail the magic test; the run's key mode
// stays). The writer and its verification are TCopyThread::EncryptFile / VerifyEncFile.
#include "copyengine/ExtFileTools.h"
#include "copyengine/GzipFiles.h"

class QIODevice;

namespace kv {

inline constexpr quint32 EncHeaderMagic = quint32('N') | quint32('X') << 8 | quint32('E') << 16 | 0x42u << 24;
inline constexpr quint32 EncHeaderMagicMask = 0xE6FFFFFF;
inline constexpr int EncHeaderSize = 10;

// The 10-byte header of an ".enc" copy: key mode 1..3, the source's last write time (stored as
// 0, "no time", when it does not fit unsigned 32-bit Unix seconds) and its attribute word.
[[nodiscard]] QByteArray MakeEncHeader(int KeyMode, FILETIME LastWrite, quint16 Attr);

// Reads the header at the start of Stream: KeyMode 1..3 from the flags (0 without header) and
// the time and attributes when present; Stream is left at the AES stream (offset 10, 4 or 0).
// False when the stream cannot be read (shorter than 4 bytes, or than 10 with bit 0 set).
[[nodiscard]] bool ReadEncStreamHeader(QIODevice *Stream, quint8 &KeyMode, TEncHeader &Header);

// What an ".enc" file holds, for the runs' file lists. With a header that names a key mode it
// sets UnixTime and Attr from the header (where the header has them; a 4-byte header leaves the
// caller's values) and USize to the plaintext length (file size - header - salt - 12), and
// returns true. False without such a header or when the file is too short for its AES stream;
// the other fields stay as the caller set them. Throws EInOutError when the file cannot be opened.
[[nodiscard]] bool GetEncFileInfo(const QString &FileName, TGzFileInfo &Info);
// GetEncFileInfo of the file at Stream's start (Stream at its start).
[[nodiscard]] bool GetEncStreamInfo(QIODevice *Stream, TGzFileInfo &Info);

// Whether the stored file in Stream is a copy the suite wrote, by its header alone whatever its
// name: with Gz a gzip copy with the sizes subfield (ReadGzStreamInfo, OwnCopy), else an
// encrypted copy whose header names its key mode (GetEncStreamInfo). Any other file that only
// bears such a name is restored and compared as it is. Info gets what the header holds; Stream
// is left at its start.
[[nodiscard]] bool IsOwnCopy(QIODevice *Stream, bool Gz, TGzFileInfo &Info);

// Whether a password opens an AES stream, by its verifier alone (nothing is decrypted).
enum class TPasswordFit { Fits, Wrong, Unknown };
// The AES stream at Stream's position with key mode 1..3: Unknown when the salt and verifier
// cannot be read.
[[nodiscard]] TPasswordFit CheckAesPassword(QIODevice *Stream, int KeyMode, const QByteArray &Password);
// The ".enc" or ".gze" copy FileName (a bare AES stream takes the password's own key mode):
// Unknown when it cannot be opened or read, or holds no AES stream.
[[nodiscard]] TPasswordFit CheckCopyPassword(const QString &FileName, const QByteArray &Password);
// The same for a copy read from Stream's start (a ".gze" copy when Gz, else an ".enc" one).
[[nodiscard]] TPasswordFit CheckCopyPassword(QIODevice *Stream, bool Gz, const QByteArray &Password);

// Restores an ".enc" copy with an encryption object, or copies the file unchanged without one.
// The plaintext goes to a temporary file that replaces the target only when the authentication
// code checks: a wrong password, a damaged body or a cancel leave the target as it was.
class TDecryptThread : public TCopyThread
{
public:
    // With AEncryption: the object gets this worker's pause gate and ErrorType becomes $6000
    // (without one the copy bits $1000 stay).
    TDecryptThread(const QString &ASourceName, const QString &ADestName, TEncryption *AEncryption, bool ASuspend,
                   int ABufSize, TThreadPriority APriority = tpNormal);

protected:
    void Execute() override;
};

} // namespace kv
