#include "foundation/crypto/AesLib.h"

#include "foundation/crypto/CryptoLib.h"
#include "foundation/crypto/Pbkdf2.h"
#include "foundation/files/DeviceIo.h"

#include <QIODevice>
#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

namespace {

constexpr int Pbkdf2Iterations = 1000;
constexpr int DefaultBufferSize = 4096;

int keyLength(int mode) { return 8 * (mode + 1); }   // 16, 24, 32
int saltLength(int mode) { return 4 * (mode + 1); }  // 8, 12, 16

// Fetched once: an implicit fetch per stream would cost more than a short stream itself.
struct Algorithms {
    const CryptoLib *lib = LoadCryptoLib();
    EVP_CIPHER *aes[3] = {};
    EVP_MAC *hmac = nullptr;

    Algorithms()
    {
        if (!lib)
            return;
        aes[0] = lib->EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
        aes[1] = lib->EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
        aes[2] = lib->EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
        hmac = lib->EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    }
    ~Algorithms()
    {
        if (!lib)
            return;
        for (EVP_CIPHER *c : aes)
            lib->EVP_CIPHER_free(c);
        lib->EVP_MAC_free(hmac);
    }
    bool complete() const { return lib && aes[0] && aes[1] && aes[2] && hmac; }
};

const Algorithms &algorithms()
{
    static const Algorithms a;
    return a;
}

void xorBytes(unsigned char *__restrict data, const unsigned char *__restrict key, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 a;
        quint64 b;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, key + i, 8);
        a ^= b;
        std::memcpy(data + i, &a, 8);
    }
    for (; i < n; ++i)
        data[i] ^= key[i];
}

// The key material of one stream: AES key, HMAC key and verifier (2K + 2 bytes) from Salt.
bool deriveMaterial(const QByteArray &Password, int Mode, const unsigned char *Salt, unsigned char *Material)
{
    return Pbkdf2HmacSha1(Password.constData(), size_t(Password.size()), Salt, size_t(saltLength(Mode)),
                          Pbkdf2Iterations, Material, size_t(2 * keyLength(Mode) + 2));
}

} // namespace

// Salts and their keys made ahead on helper threads for a writer of many short streams (the
// entries of an AES archive): the key derivation (PBKDF2, 1,000 rounds) costs more than a
// median entry's data, and it must stay per stream, since one salt for two streams would repeat
// their key stream. Every salt is drawn from the CSPRNG and handed out once; keys not handed out
// are wiped. take() never waits: with nothing ready the writer derives its own keys.
struct TKeySupply {
    static constexpr int MaxMaterial = 2 * 32 + 2;
    struct Keys {
        unsigned char salt[16];
        unsigned char material[MaxMaterial];
    };

    TKeySupply(const QByteArray &Password, int Mode, int Threads)
        : password(Password.constData(), Password.size()), mode(Mode), threads(std::max(1, Threads)), depth(4 * threads)
    {
    }

    ~TKeySupply()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        room.notify_all();
        for (std::thread &t : helpers)
            t.join();
        for (Keys &k : ready)
            SecureWipe(&k, sizeof k);
        if (!password.isEmpty())
            SecureWipe(password.data(), size_t(password.size()));
    }

    // The next salt and keys for Mode; false when none is ready (or Mode is not the supply's).
    bool take(int Mode, unsigned char *Salt, unsigned char *Material)
    {
        if (Mode != mode)
            return false;
        std::unique_lock lock(mutex);
        if (helpers.empty()) {
            // Started with the first stream: a writer of one entry pays for no helper.
            for (int i = 0; i < threads; ++i)
                helpers.emplace_back([this] { loop(); });
        }
        if (ready.empty())
            return false;
        Keys &k = ready.front();
        std::memcpy(Salt, k.salt, size_t(saltLength(mode)));
        std::memcpy(Material, k.material, size_t(2 * keyLength(mode) + 2));
        SecureWipe(&k, sizeof k);
        ready.pop_front();
        lock.unlock();
        room.notify_one();
        return true;
    }

    void loop()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            room.wait(lock, [this] { return stop || int(ready.size()) + making < depth; });
            if (stop)
                return;
            ++making;
            lock.unlock();
            Keys k;
            const bool made = CryptoRandomBytes(k.salt, saltLength(mode)) && deriveMaterial(password, mode, k.salt, k.material);
            lock.lock();
            --making;
            if (made)
                ready.push_back(k);
            SecureWipe(&k, sizeof k);
            if (!made)
                return;  // the library fails: the writer derives its own keys
        }
    }

    QByteArray password;
    const int mode;
    const int threads;
    const int depth;
    std::mutex mutex;
    std::condition_variable room;
    std::deque<Keys> ready;
    std::vector<std::thread> helpers;
    int making = 0;
    bool stop = false;
};

// The scheme's state for the current stream. Instead of one key-stream block, a batch of
// counter blocks is encrypted at once with AES-ECB: the same key stream, but AES-NI can
// pipeline the blocks, which keeps the stream far above disk speed.
//
// HMAC-SHA1 is the slow half of the scheme (a third of AES-NI's speed, and it cannot be split:
// each block depends on the one before). For a large piece a thread of the context digests a
// copy of the ciphertext while the caller goes on (writes the piece, reads the next one), so a
// file's time per buffer approaches that of the HMAC alone instead of HMAC + AES + disk. The
// pieces still enter the HMAC one after another, in the caller's order: every use of the HMAC
// first waits for the digest of the piece before.
struct TFCryptContext {
    static constexpr int KeyStreamBlocks = 1024;
    static constexpr int KeyStreamSize = KeyStreamBlocks * 16;
    // Smaller pieces are digested in place: handing them over would cost more than it saves.
    static constexpr qsizetype MacBesideMinimum = 64 * 1024;

    const CryptoLib *lib = nullptr;  // set once the algorithms are there
    EVP_CIPHER_CTX *aes = nullptr;
    EVP_MAC_CTX *hmac = nullptr;
    quint64 counter = 0;
    int keyStreamLen = 0;  // bytes of key stream made by the last refill
    int keyStreamPos = 0;  // bytes of it used
    bool ready = false;  // a header started a stream that no trailer has finished yet
    bool macFailed = false;  // an HMAC update failed: the trailer fails
    alignas(64) unsigned char keyStream[KeyStreamSize];

    // The digest beside the caller: two copies of ciphertext, so that the caller hands over the
    // next piece while the thread still digests one and the thread never waits between pieces.
    std::unique_ptr<unsigned char[]> macCopy[2];
    qsizetype macCopySize[2] = {0, 0};
    qsizetype macQueued[2] = {0, 0};  // bytes of each copy handed over and not yet digested
    int macFill = 0;  // the copy the caller fills next; the thread digests them in turn
    int macNext = 0;  // the copy the thread digests next
    std::atomic<bool> macStop{false};  // atomic as well: read by the thread as it wakes
    std::mutex macMutex;
    std::condition_variable macCv;
    std::thread macThread;

    TFCryptContext()
    {
        const Algorithms &algs = algorithms();
        if (!algs.complete())
            return;
        lib = algs.lib;
        aes = lib->EVP_CIPHER_CTX_new();
        hmac = lib->EVP_MAC_CTX_new(algs.hmac);
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, sizeof digest - 1),
            OSSL_PARAM_END,
        };
        if (hmac && !lib->EVP_MAC_CTX_set_params(hmac, params)) {
            lib->EVP_MAC_CTX_free(hmac);
            hmac = nullptr;
        }
    }
    ~TFCryptContext()
    {
        if (macThread.joinable()) {
            {
                std::lock_guard lock(macMutex);
                macStop = true;
            }
            macCv.notify_all();
            macThread.join();
        }
        for (int i = 0; i < 2; ++i) {
            if (macCopy[i])
                SecureWipe(macCopy[i].get(), size_t(macCopySize[i]));
        }
        SecureWipe(keyStream, sizeof keyStream);
        if (lib) {
            lib->EVP_CIPHER_CTX_free(aes);
            lib->EVP_MAC_CTX_free(hmac);
        }
    }

    // Makes the key stream for the next `blocks` counter values (at most KeyStreamBlocks).
    bool refill(int blocks)
    {
        for (int i = 0; i < blocks; ++i) {
            unsigned char *block = keyStream + 16 * i;
            qToLittleEndian(++counter, block);
            std::memset(block + 8, 0, 8);
        }
        int outLen = 0;
        if (!lib->EVP_EncryptUpdate(aes, keyStream, &outLen, keyStream, blocks * 16) || outLen != blocks * 16)
            return false;
        keyStreamLen = blocks * 16;
        keyStreamPos = 0;
        return true;
    }

    void macUpdate(const unsigned char *data, size_t len)
    {
        if (!lib->EVP_MAC_update(hmac, data, len))
            macFailed = true;
    }

    // Waits until the thread has digested every piece handed to it (at once when none is).
    void macWait()
    {
        if (!macThread.joinable())
            return;
        std::unique_lock lock(macMutex);
        macCv.wait(lock, [this] { return macQueued[0] == 0 && macQueued[1] == 0; });
    }

    // Digests a copy of the ciphertext on the thread; the caller may change Data at once.
    void macBeside(const unsigned char *data, qsizetype len)
    {
        const int slot = macFill;
        if (macThread.joinable()) {
            std::unique_lock lock(macMutex);
            macCv.wait(lock, [this, slot] { return macQueued[slot] == 0; });
        }
        if (macCopySize[slot] < len) {
            if (macCopy[slot])
                SecureWipe(macCopy[slot].get(), size_t(macCopySize[slot]));
            macCopy[slot].reset(new unsigned char[size_t(len)]);
            macCopySize[slot] = len;
        }
        std::memcpy(macCopy[slot].get(), data, size_t(len));
        if (!macThread.joinable())
            macThread = std::thread([this] { macLoop(); });
        {
            std::lock_guard lock(macMutex);
            macQueued[slot] = len;
        }
        macCv.notify_all();
        macFill = 1 - slot;
    }

    void macLoop()
    {
        std::unique_lock lock(macMutex);
        for (;;) {
            macCv.wait(lock, [this] { return macStop || macQueued[macNext] > 0; });
            if (macStop)
                return;
            const int slot = macNext;
            const qsizetype len = macQueued[slot];
            lock.unlock();
            macUpdate(macCopy[slot].get(), size_t(len));
            lock.lock();
            macQueued[slot] = 0;
            macNext = 1 - slot;
            macCv.notify_all();
        }
    }
};

TCrypt::TCrypt(const QByteArray &Password, int AMode, int ABufSize)
    // A deep copy: the wipe in the destructor must not reach the caller's shared bytes.
    : FPwd(Password.constData(), std::min<qsizetype>(Password.size(), MaxPasswordLength)),
      CBufSize(ABufSize > 0 ? ABufSize : DefaultBufferSize)
{
    SetKeyMode(AMode);
    FFixedKey = true;
}

TCrypt::~TCrypt()
{
    if (!FPwd.isEmpty())
        SecureWipe(FPwd.data(), size_t(FPwd.size()));
    if (CBuffer)
        SecureWipe(CBuffer.get(), size_t(m_bufferUsed));
}

unsigned char *TCrypt::workBuffer(qint64 Wanted, qsizetype &Size)
{
    // At least a small buffer, so a size that was misjudged never makes tiny reads.
    constexpr qint64 Floor = 64 * 1024;
    const qsizetype wanted = qsizetype(std::min<qint64>(std::max(Wanted, Floor), CBufSize));
    if (wanted > m_bufferSize) {
        // Left uninitialised: only the pages that data reaches are ever touched. The old
        // bytes are wiped before their buffer is freed.
        std::unique_ptr<unsigned char[]> grown(new unsigned char[size_t(wanted)]);
        if (CBuffer)
            SecureWipe(CBuffer.get(), size_t(m_bufferUsed));
        CBuffer = std::move(grown);
        m_bufferSize = wanted;
        m_bufferUsed = 0;
    }
    Size = m_bufferSize;
    return CBuffer.get();
}

void TCrypt::SetKeyMode(int Value)
{
    if (Value >= 1 && Value <= 3) {
        FMode = Value;
        return;
    }
    FFixedKey = false;
    if (FPwd.size() < 32)
        FMode = 1;
    else if (FPwd.size() < 48)
        FMode = 2;
    else
        FMode = 3;
}

TFCryptContext &TCrypt::context()
{
    // Made with the first stream: a copy for a worker that never encrypts costs no cipher
    // contexts and no key-stream block.
    if (!FCryptCtx)
        FCryptCtx = std::make_unique<TFCryptContext>();
    return *FCryptCtx;
}

int TCrypt::GetHeaderSize() const
{
    return saltLength(FMode) + 2;
}

QByteArray TCrypt::StartStream(const unsigned char *Salt)
{
    TFCryptContext &ctx = context();
    ctx.macWait();  // a stream left unfinished may still be digesting its last piece
    ctx.ready = false;
    ctx.macFailed = false;
    if (!ctx.lib || !ctx.aes || !ctx.hmac)
        return {};
    unsigned char material[2 * 32 + 2];
    QByteArray verifier;
    if (deriveMaterial(FPwd, FMode, Salt, material))
        verifier = startWithKeys(material);
    SecureWipe(material, sizeof material);
    return verifier;
}

QByteArray TCrypt::startWithKeys(const unsigned char *material)
{
    TFCryptContext &ctx = context();
    ctx.macWait();
    ctx.ready = false;
    ctx.macFailed = false;
    const Algorithms &algs = algorithms();
    if (!ctx.lib || !ctx.aes || !ctx.hmac)
        return {};
    const CryptoLib &lib = *ctx.lib;
    const int k = keyLength(FMode);
    QByteArray verifier;
    if (lib.EVP_EncryptInit_ex2(ctx.aes, algs.aes[FMode - 1], material, nullptr, nullptr)
        && lib.EVP_CIPHER_CTX_set_padding(ctx.aes, 0)
        && lib.EVP_MAC_init(ctx.hmac, material + k, size_t(k), nullptr)) {
        verifier = QByteArray(reinterpret_cast<const char *>(material + 2 * k), 2);
        ctx.counter = 0;
        ctx.keyStreamLen = 0;
        ctx.keyStreamPos = 0;
        ctx.ready = true;
    }
    return verifier;
}

void TCrypt::ApplyKeyStream(unsigned char *Data, qsizetype Len, bool Encrypting)
{
    TFCryptContext &ctx = context();
    if (!ctx.ready) {
        // A piece without a started stream is a caller's bug; never let it leave in clear.
        Q_ASSERT(ctx.ready && "EncryptBlock/DecryptBlock before WriteHeader/ReadHeader");
        std::memset(Data, 0, size_t(Len));
        return;
    }
    // The HMAC covers the encrypted bytes: before decrypting, after encrypting.
    const bool beside = Len >= TFCryptContext::MacBesideMinimum;
    unsigned char *const start = Data;
    const qsizetype total = Len;
    if (!beside)
        ctx.macWait();
    else if (!Encrypting)
        ctx.macBeside(Data, Len);
    while (Len > 0) {
        if (ctx.keyStreamPos == ctx.keyStreamLen) {
            const int blocks = int(std::min<qsizetype>(TFCryptContext::KeyStreamBlocks, (Len + 15) / 16));
            if (!ctx.refill(blocks)) {
                std::memset(Data, 0, size_t(Len));
                ctx.ready = false;  // the trailer then fails
                return;
            }
        }
        const qsizetype n = std::min<qsizetype>(Len, ctx.keyStreamLen - ctx.keyStreamPos);
        if (!beside && !Encrypting)
            ctx.macUpdate(Data, size_t(n));
        xorBytes(Data, ctx.keyStream + ctx.keyStreamPos, n);
        if (!beside && Encrypting)
            ctx.macUpdate(Data, size_t(n));
        ctx.keyStreamPos += int(n);
        Data += n;
        Len -= n;
    }
    if (beside && Encrypting)
        ctx.macBeside(start, total);
}

QByteArray TCrypt::FinishStream()
{
    TFCryptContext &ctx = context();
    ctx.macWait();
    if (!ctx.ready)
        return {};
    ctx.ready = false;
    if (ctx.macFailed)
        return {};
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLen = 0;
    if (!ctx.lib->EVP_MAC_final(ctx.hmac, mac, &macLen, sizeof mac) || macLen < size_t(TrailerSize))
        return {};
    return QByteArray(reinterpret_cast<const char *>(mac), TrailerSize);
}

TEncryption::TEncryption(const QByteArray &Password, int AMode, int ABufSize)
    : TCrypt(Password, AMode, ABufSize)
{
}

TEncryption::~TEncryption() = default;

std::unique_ptr<TEncryption> TEncryption::Clone() const
{
    auto copy = std::make_unique<TEncryption>(FPwd, FMode, int(CBufSize));
    copy->FFixedKey = FFixedKey;
    copy->m_keys = m_keys;
    return copy;
}

void TEncryption::SetKeysAhead(int Threads)
{
    m_keys = Threads > 0 ? std::make_shared<TKeySupply>(FPwd, FMode, Threads) : nullptr;
}

bool TEncryption::SamePassword(const TEncryption &Other) const
{
    return FPwd.size() == Other.FPwd.size()
        && (FPwd.isEmpty() || std::memcmp(FPwd.constData(), Other.FPwd.constData(), size_t(FPwd.size())) == 0);
}

void TEncryption::TakeKeyMode(const TEncryption &Other)
{
    FMode = Other.FMode;
    FFixedKey = Other.FFixedKey;
}

bool TEncryption::WriteHeader(QIODevice *sDest)
{
    // Salt from the system's CSPRNG: a repeated salt would repeat the key stream.
    unsigned char header[16 + 2];
    const int s = SaltSize();
    if (!sDest)
        return false;
    QByteArray verifier;
    unsigned char material[TKeySupply::MaxMaterial];
    if (m_keys && m_keys->take(FMode, header, material)) {
        verifier = startWithKeys(material);
        SecureWipe(material, sizeof material);
    } else {
        if (!CryptoRandomBytes(header, s))
            return false;
        verifier = StartStream(header);
    }
    if (verifier.size() != 2)
        return false;
    std::memcpy(header + s, verifier.constData(), 2);
    try {
        return writeFully(sDest, header, s + 2);
    } catch (...) {
        return false;
    }
}

void TEncryption::EncryptBlock(void *Buffer, qsizetype BLen)
{
    ApplyKeyStream(static_cast<unsigned char *>(Buffer), BLen, true);
}

bool TEncryption::WriteTrailer(QIODevice *sDest)
{
    const QByteArray code = FinishStream();
    if (!sDest || code.size() != TrailerSize)
        return false;
    try {
        return writeFully(sDest, reinterpret_cast<const unsigned char *>(code.constData()), code.size());
    } catch (...) {
        return false;
    }
}

bool TEncryption::ReadHeader(QIODevice *sSource)
{
    unsigned char header[16 + 2];
    const int s = SaltSize();
    context().ready = false;
    try {
        if (!sSource || readFully(sSource, header, s + 2) != s + 2)
            return false;
    } catch (...) {
        return false;
    }
    const QByteArray verifier = StartStream(header);
    return verifier.size() == 2 && context().lib->CRYPTO_memcmp(verifier.constData(), header + s, 2) == 0;
}

void TEncryption::DecryptBlock(void *Buffer, qsizetype BLen)
{
    ApplyKeyStream(static_cast<unsigned char *>(Buffer), BLen, false);
}

bool TEncryption::ReadTrailer(QIODevice *sSource)
{
    unsigned char trailer[TrailerSize];
    bool complete = false;
    try {
        complete = sSource && readFully(sSource, trailer, TrailerSize) == TrailerSize;
    } catch (...) {
        complete = false;
    }
    if (!complete) {
        FinishStream();
        return false;
    }
    return CheckTrailer(QByteArray(reinterpret_cast<const char *>(trailer), TrailerSize));
}

bool TEncryption::CheckTrailer(const QByteArray &Trailer)
{
    const QByteArray code = FinishStream();
    return code.size() == TrailerSize && Trailer.size() == TrailerSize
        && context().lib->CRYPTO_memcmp(code.constData(), Trailer.constData(), TrailerSize) == 0;
}

TOpResult TEncryption::EncryptStreamEx(QIODevice *sSource, QIODevice *sDest, bool SpeedLimit,
                                       const TStatusEvent &CancelEncryption)
{
    if (!sSource || !sDest || !WriteHeader(sDest))
        return orError;
    try {
        qint64 count = 0;
        // A source of known size needs a buffer of its size and one byte more (the look for
        // its end), not one of the task's buffer size.
        const qint64 known = sSource->isSequential() ? CBufSize : sSource->size() - sSource->pos() + 1;
        qsizetype size = 0;
        unsigned char *buffer = workBuffer(known, size);
        for (;;) {
            WaitWhilePaused();
            const qint64 n = readFully(sSource, buffer, size);
            if (n < 0)
                return orError;
            markUsed(n);
            count += n;
            Progress(acEncrypt, count, SpeedLimit);
            EncryptBlock(buffer, n);
            if (n > 0 && !writeFully(sDest, buffer, n))
                return orError;
            if (CancelEncryption && CancelEncryption())
                return orUserBreak;
            if (n < size)
                break;
        }
    } catch (...) {
        return orError;
    }
    return WriteTrailer(sDest) ? orOk : orError;
}

bool TEncryption::EncryptStream(QIODevice *sSource, QIODevice *sDest, bool SpeedLimit)
{
    return EncryptStreamEx(sSource, sDest, SpeedLimit, {}) == orOk;
}

TOpResult TEncryption::DecryptStreamEx(QIODevice *sSource, QIODevice *sDest, qint64 SLength,
                                       bool SpeedLimit, const TStatusEvent &CancelDecryption)
{
    // Too short to hold salt, verifier and code: refuse before reading anything.
    if (!sSource || SLength < SaltSize() + 2 + TrailerSize)
        return orError;
    if (!ReadHeader(sSource))
        return orError;
    try {
        qint64 remaining = SLength - SaltSize() - 2 - TrailerSize;
        qint64 count = 0;
        qsizetype size = 0;
        unsigned char *buffer = workBuffer(remaining, size);
        do {
            WaitWhilePaused();
            const qint64 want = std::min<qint64>(remaining, size);
            const qint64 n = readFully(sSource, buffer, want);
            if (n < 0)
                return orError;
            markUsed(n);
            count += n;
            Progress(acDecrypt, count, SpeedLimit);
            DecryptBlock(buffer, n);
            if (n > 0) {
                if (sDest && !writeFully(sDest, buffer, n))
                    return orError;
                remaining -= n;
            }
            if (n < want)
                return orError;  // the source ended before the stream did
            if (CancelDecryption && CancelDecryption())
                return orUserBreak;
        } while (remaining > 0);
    } catch (...) {
        return orError;
    }
    return ReadTrailer(sSource) ? orOk : orError;
}

bool TEncryption::DecryptStream(QIODevice *sSource, QIODevice *sDest, qint64 SLength,
                                bool SpeedLimit)
{
    return DecryptStreamEx(sSource, sDest, SLength, SpeedLimit, {}) == orOk;
}

} // namespace kv
