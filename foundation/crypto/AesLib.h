#pragma once
// Password-based stream encryption in the WinZip AES layout (AE-1/AE-2), the one layout behind
// ".enc" and ".gze" files, AES zip entries, encrypted entry names and the settings passwords:
//
//   salt (8/12/16 bytes) | verifier (2) | data, AES-CTR (N) | HMAC-SHA1, first 10 bytes
//
// Keys: PBKDF2-HMAC-SHA1 over the password and salt, 1000 iterations, 2K + 2 bytes: the AES key,
// the HMAC key, then the verifier. Counter mode uses a 16-byte block whose first 8 bytes are a
// little-endian counter starting at 1 (the WinZip variant, not the big-endian CTR of NIST).
// The HMAC covers the encrypted bytes. The stream has no length field: its container knows the
// total length L = N + salt + 12. All primitives come from OpenSSL's libcrypto, loaded when the
// first object is made (CryptoLib.h); without it every stream fails to start.
//
// One object serves any number of streams one after another, in one thread at a time. A run
// keeps its object and gives each worker a Clone(), to which the worker attaches its pause gate
// (SetEvent) and progress handler; a thread that runs many jobs keeps one such object and each
// stream derives its own keys from a fresh salt.
#include "foundation/files/CBFunctions.h"

#include <QByteArray>

#include <algorithm>
#include <functional>
#include <memory>

class QIODevice;

namespace kv {

enum TOpResult : std::uint8_t {
    orOk = 0,
    orError = 1,
    orUserBreak = 2,
};

// Blocks while the worker that lent it is paused: the wait on the worker's manual-reset event.
using TPauseEvent = std::function<void()>;

struct TFCryptContext;
struct TKeySupply;

class TCrypt {
public:
    // Passwords longer than this many bytes are used as their first MaxPasswordLength bytes.
    static constexpr int MaxPasswordLength = 128;
    static constexpr int TrailerSize = 10;

    // Keeps the first 128 bytes of Password and a work buffer of up to ABufSize bytes (4096 when
    // ABufSize is below 1), allocated when a stream needs it and no larger than its data; AMode
    // as SetKeyMode, after which FixedKey() is true in any case.
    TCrypt(const QByteArray &Password, int AMode, int ABufSize);
    virtual ~TCrypt();  // wipes the password, the bytes of the buffer used and the key schedule
    TCrypt(const TCrypt &) = delete;
    TCrypt &operator=(const TCrypt &) = delete;

    // Key mode 1 = AES-128 (salt 8), 2 = AES-192 (salt 12), 3 = AES-256 (salt 16).
    int KeyMode() const { return FMode; }
    // 1..3 is stored. Any other value clears FixedKey and chooses the mode from the password's
    // length: below 32 bytes 1, 32..47 bytes 2, 48 bytes or more 3.
    void SetKeyMode(int Value);
    bool FixedKey() const { return FFixedKey; }

    // Salt + verifier of the current key mode: 10, 14 or 18.
    int GetHeaderSize() const;
    int GetTrailerSize() const { return TrailerSize; }

protected:
    // Starts a stream with key material derived already (2K + 2 bytes, see StartStream).
    QByteArray startWithKeys(const unsigned char *Material);
    // Derives the keys for a new stream from Salt (of the current mode's length) and resets
    // the counter, the key stream and the HMAC. Returns the 2-byte verifier (empty when
    // libcrypto fails).
    QByteArray StartStream(const unsigned char *Salt);
    int SaltSize() const { return GetHeaderSize() - 2; }
    // XORs the key stream over Data and feeds the encrypted bytes to the HMAC.
    void ApplyKeyStream(unsigned char *Data, qsizetype Len, bool Encrypting);
    // Finishes the HMAC: the 10-byte authentication code of the stream.
    QByteArray FinishStream();
    // The work buffer for pieces of up to Wanted bytes (at most CBufSize): grown, never shrunk,
    // so many small streams (a median archive entry is a few KiB) neither allocate nor page in
    // a buffer of the task's size. Size of the returned buffer in Size.
    [[nodiscard]] unsigned char *workBuffer(qint64 Wanted, qsizetype &Size);
    // Bytes of the work buffer that held data (the part the destructor wipes).
    void markUsed(qint64 Bytes) { m_bufferUsed = std::max(m_bufferUsed, qsizetype(Bytes)); }
    void WaitWhilePaused() const
    {
        if (FEvent)
            FEvent();
    }

    // The cipher and HMAC state, made when the first stream starts.
    TFCryptContext &context();

    int FMode = 1;
    bool FFixedKey = true;
    std::unique_ptr<TFCryptContext> FCryptCtx;
    QByteArray FPwd;
    qsizetype CBufSize = 0;
    std::unique_ptr<unsigned char[]> CBuffer;
    qsizetype m_bufferSize = 0;   // allocated bytes of CBuffer
    qsizetype m_bufferUsed = 0;   // bytes of CBuffer that ever held data
    TPauseEvent FEvent;
};

class TEncryption : public TCrypt {
public:
    TEncryption(const QByteArray &Password, int AMode, int ABufSize);
    ~TEncryption() override;
    // A new object with the same password, key mode and buffer size that shares no state with
    // this one (nor its pause gate and progress handler): what a worker encrypts with, so that
    // a worker given up in the middle of a stream never advances another stream's counter or
    // authentication code.
    [[nodiscard]] std::unique_ptr<TEncryption> Clone() const;
    // Writers of many short streams: Threads helper threads derive salts and keys ahead for the
    // streams this object and its clones start in its key mode (each salt used once); 0 stops.
    void SetKeysAhead(int Threads);
    // Other was made for the same password: one object may serve the streams of both.
    [[nodiscard]] bool SamePassword(const TEncryption &Other) const;
    // Takes Other's key mode and FixedKey (an object that serves another's streams).
    void TakeKeyMode(const TEncryption &Other);

    // The pause gate of the worker that currently uses the object; empty for none.
    void SetEvent(TPauseEvent Event) { FEvent = std::move(Event); }
    void SetOnProgress(TFileProgressEvent Handler) { FOnProgress = std::move(Handler); }
    const TFileProgressEvent &OnProgress() const { return FOnProgress; }

    // Piecewise writing: WriteHeader, EncryptBlock for each piece in order (any sizes), then
    // WriteTrailer. Header and trailer writes return false when sDest fails or writes short.
    [[nodiscard]] bool WriteHeader(QIODevice *sDest);
    void EncryptBlock(void *Buffer, qsizetype BLen);
    [[nodiscard]] bool WriteTrailer(QIODevice *sDest);

    // Piecewise reading: SetKeyMode from the container, ReadHeader (false for a wrong password,
    // a read error or a source that ends early), DecryptBlock for each piece, then ReadTrailer
    // (false when the authentication code differs or cannot be read). Decrypted pieces are not
    // authentic until ReadTrailer is true: hold them back (temporary file, memory) until then.
    [[nodiscard]] bool ReadHeader(QIODevice *sSource);
    void DecryptBlock(void *Buffer, qsizetype BLen);
    [[nodiscard]] bool ReadTrailer(QIODevice *sSource);
    // The same check for a trailer the caller has read itself (10 bytes).
    [[nodiscard]] bool CheckTrailer(const QByteArray &Trailer);

    // Encrypts the rest of sSource into sDest, header and trailer included. Per buffer: wait on
    // the pause gate, read a full buffer, report (acEncrypt, running count, SpeedLimit), encrypt,
    // write, ask CancelEncryption. orUserBreak when it answered true (no trailer written);
    // orError on a read or write failure (sDest then holds a partial stream).
    [[nodiscard]] TOpResult EncryptStreamEx(QIODevice *sSource, QIODevice *sDest, bool SpeedLimit,
                                            const TStatusEvent &CancelEncryption);
    [[nodiscard]] bool EncryptStream(QIODevice *sSource, QIODevice *sDest, bool SpeedLimit);

    // Decrypts one stream of SLength bytes from the current position of sSource into sDest, or
    // only checks it when sDest is null. orError, with nothing read, when SLength cannot hold
    // header and trailer; orError, with nothing written, for a wrong password; orError after the
    // data was written when the source ends early or the authentication code differs: the
    // caller writes to a temporary destination and commits it only on orOk.
    [[nodiscard]] TOpResult DecryptStreamEx(QIODevice *sSource, QIODevice *sDest, qint64 SLength,
                                            bool SpeedLimit, const TStatusEvent &CancelDecryption);
    [[nodiscard]] bool DecryptStream(QIODevice *sSource, QIODevice *sDest, qint64 SLength,
                                     bool SpeedLimit);

private:
    void Progress(TFileAction Action, qint64 Count, bool SpeedLimit) const
    {
        if (FOnProgress)
            FOnProgress(Action, Count, SpeedLimit);
    }

    TFileProgressEvent FOnProgress;
    // Keys made ahead (SetKeysAhead), shared with the clones.
    std::shared_ptr<TKeySupply> m_keys;
};

// Gives an encryption object its key mode back when the scope ends: a mode read from one
// file's header (perhaps a damaged one) holds for that file only, never for the files after it
// that share the object.
class KeyModeScope
{
public:
    explicit KeyModeScope(TCrypt *Crypt) : m_crypt(Crypt), m_mode(Crypt ? Crypt->KeyMode() : 0) {}
    ~KeyModeScope()
    {
        if (m_crypt)
            m_crypt->SetKeyMode(m_mode);
    }
    KeyModeScope(const KeyModeScope &) = delete;
    KeyModeScope &operator=(const KeyModeScope &) = delete;

private:
    TCrypt *m_crypt;
    int m_mode;
};

} // namespace kv
