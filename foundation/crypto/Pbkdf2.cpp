#include "foundation/crypto/Pbkdf2.h"

#include "foundation/crypto/CryptoLib.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

constexpr std::size_t BlockSize = 64;
constexpr std::size_t DigestSize = 20;

// The pads of one HMAC key, each hashed as the first block of its SHA-1 (the key's state).
struct PadStates {
    SHA_CTX inner;
    SHA_CTX outer;
};

static_assert(offsetof(SHA_CTX, h0) == 0 && offsetof(SHA_CTX, h4) == 4 * sizeof(SHA_LONG),
              "the five state words lie together at the start");

// The five state words in one copy: the block function reads them with wide loads, which
// wait when they span several narrow stores.
void loadState(SHA_CTX &To, const SHA_CTX &From)
{
    std::memcpy(&To, &From, 5 * sizeof(SHA_LONG));
}

// The digest of the state (five big-endian words) into the first 20 bytes of a message block
// whose padding for a 20-byte message follows (0x80, then zeros to byte 31). With SSE2 both
// halves are written by one store each, which the block function's 16-byte loads of the
// block take straight from the store buffer instead of waiting for 20 byte stores to retire.
void storeDigest(const SHA_CTX &State, unsigned char *Block)
{
#if defined(__SSE2__)
    const auto be = [](SHA_LONG Word) { return static_cast<int>(__builtin_bswap32(Word)); };
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Block), _mm_set_epi32(be(State.h3), be(State.h2), be(State.h1), be(State.h0)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Block + 16), _mm_set_epi32(0, 0, 0x80, be(State.h4)));
#else
    const SHA_LONG words[5] = {State.h0, State.h1, State.h2, State.h3, State.h4};
    for (int i = 0; i < 5; ++i) {
        Block[4 * i] = static_cast<unsigned char>(words[i] >> 24);
        Block[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
        Block[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
        Block[4 * i + 3] = static_cast<unsigned char>(words[i]);
    }
#endif
}

void hashKeyPads(const CryptoLib &Lib, const char *Password, std::size_t Length, PadStates &States)
{
    unsigned char key[BlockSize] = {};
    SHA_CTX scratch;
    if (Length > BlockSize) {
        // HMAC hashes a key longer than a block first.
        Lib.SHA1_Init(&scratch);
        Lib.SHA1_Update(&scratch, Password, Length);
        Lib.SHA1_Final(key, &scratch);
    } else if (Length > 0) {
        std::memcpy(key, Password, Length);
    }
    unsigned char pad[BlockSize];
    for (std::size_t i = 0; i < BlockSize; ++i)
        pad[i] = key[i] ^ 0x36;
    Lib.SHA1_Init(&States.inner);
    Lib.SHA1_Update(&States.inner, pad, BlockSize);
    for (std::size_t i = 0; i < BlockSize; ++i)
        pad[i] = key[i] ^ 0x5c;
    Lib.SHA1_Init(&States.outer);
    Lib.SHA1_Update(&States.outer, pad, BlockSize);
    SecureWipe(key, sizeof key);
    SecureWipe(pad, sizeof pad);
    SecureWipe(&scratch, sizeof scratch);
}

// T_index = U_1 ^ ... ^ U_Iterations, U_1 = HMAC(Salt | index), U_j = HMAC(U_j-1).
void deriveBlock(const CryptoLib &Lib, const PadStates &Keys, const unsigned char *Salt, std::size_t SaltLength,
                 std::uint32_t Index, int Iterations, unsigned char *T)
{
    SHA_CTX state = Keys.inner;
    const unsigned char index[4] = {static_cast<unsigned char>(Index >> 24), static_cast<unsigned char>(Index >> 16),
                                    static_cast<unsigned char>(Index >> 8), static_cast<unsigned char>(Index)};
    // Every later message is a 20-byte digest after the pad's block: one block, padded once here.
    unsigned char block[BlockSize] = {};
    constexpr unsigned MessageBits = (BlockSize + DigestSize) * 8;
    block[DigestSize] = 0x80;
    block[BlockSize - 2] = static_cast<unsigned char>(MessageBits >> 8);
    block[BlockSize - 1] = static_cast<unsigned char>(MessageBits);

    Lib.SHA1_Update(&state, Salt, SaltLength);
    Lib.SHA1_Update(&state, index, sizeof index);
    Lib.SHA1_Final(block, &state);
    state = Keys.outer;
    Lib.SHA1_Update(&state, block, DigestSize);
    Lib.SHA1_Final(block, &state);
    // T is summed as the state words: its bytes are the same words, big-endian.
    SHA_LONG sum[5];
    for (int i = 0; i < 5; ++i)
        sum[i] = static_cast<SHA_LONG>(block[4 * i]) << 24 | static_cast<SHA_LONG>(block[4 * i + 1]) << 16
                 | static_cast<SHA_LONG>(block[4 * i + 2]) << 8 | static_cast<SHA_LONG>(block[4 * i + 3]);
    for (int round = 1; round < Iterations; ++round) {
        loadState(state, Keys.inner);
        Lib.SHA1_Transform(&state, block);
        storeDigest(state, block);
        loadState(state, Keys.outer);
        Lib.SHA1_Transform(&state, block);
        storeDigest(state, block);
        sum[0] ^= state.h0;
        sum[1] ^= state.h1;
        sum[2] ^= state.h2;
        sum[3] ^= state.h3;
        sum[4] ^= state.h4;
    }
    for (int i = 0; i < 5; ++i) {
        T[4 * i] = static_cast<unsigned char>(sum[i] >> 24);
        T[4 * i + 1] = static_cast<unsigned char>(sum[i] >> 16);
        T[4 * i + 2] = static_cast<unsigned char>(sum[i] >> 8);
        T[4 * i + 3] = static_cast<unsigned char>(sum[i]);
    }
    SecureWipe(block, sizeof block);
    SecureWipe(sum, sizeof sum);
    SecureWipe(&state, sizeof state);
}

} // namespace

bool Pbkdf2HmacSha1(const char *Password, std::size_t PasswordLength, const unsigned char *Salt,
                    std::size_t SaltLength, int Iterations, unsigned char *Out, std::size_t OutLength)
{
    const CryptoLib *lib = LoadCryptoLib();
    if (!lib || Iterations < 1)
        return false;
    PadStates keys;
    hashKeyPads(*lib, Password, PasswordLength, keys);
    unsigned char t[DigestSize];
    std::uint32_t index = 1;
    for (std::size_t done = 0; done < OutLength; done += DigestSize, ++index) {
        deriveBlock(*lib, keys, Salt, SaltLength, index, Iterations, t);
        std::memcpy(Out + done, t, std::min(DigestSize, OutLength - done));
    }
    SecureWipe(t, sizeof t);
    SecureWipe(&keys, sizeof keys);
    return true;
}

} // namespace kv
