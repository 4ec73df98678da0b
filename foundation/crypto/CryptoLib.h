#pragma once
// libcrypto (OpenSSL 3) is bound at run time, on the first encryption: a run that encrypts
// nothing never maps it, which saves a plain backup about 1.5 MiB of resident memory (the
// loader touches the library's pages to relocate it even when nothing is called).
#include <QString>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstddef>

namespace kv {

// Every libcrypto function the suite calls, listed once for the table and its binding.
// PKCS5_PBKDF2_HMAC is only the reference the key derivation (Pbkdf2.h) is tested and measured by.
#define KV_CRYPTO_FUNCTIONS(X)                                                                     \
    X(EVP_CIPHER_fetch) X(EVP_CIPHER_free) X(EVP_MD_fetch) X(EVP_MD_free) X(EVP_MAC_fetch)         \
    X(EVP_MAC_free) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_set_padding)     \
    X(EVP_EncryptInit_ex2) X(EVP_EncryptUpdate) X(EVP_MAC_CTX_new) X(EVP_MAC_CTX_free)             \
    X(EVP_MAC_CTX_set_params) X(EVP_MAC_init) X(EVP_MAC_update) X(EVP_MAC_final)                   \
    X(PKCS5_PBKDF2_HMAC) X(RAND_bytes) X(CRYPTO_memcmp) X(OPENSSL_init_crypto) X(SHA1_Init)       \
    X(SHA1_Update) X(SHA1_Final) X(SHA1_Transform)

// The functions, typed from OpenSSL's own declarations so that a signature cannot drift. The
// members are no global symbols: nothing here interposes on the libcrypto of other libraries
// (Qt's TLS in the window program).
// The SHA-1 block functions are deprecated in OpenSSL 3 but kept: the key derivation needs the
// bare compression, which the EVP interface offers only with an allocation per use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct CryptoLib {
#define KV_CRYPTO_MEMBER(Name) decltype(&::Name) Name = nullptr;
    KV_CRYPTO_FUNCTIONS(KV_CRYPTO_MEMBER)
#undef KV_CRYPTO_MEMBER
};
#pragma GCC diagnostic pop

// Loads libcrypto.so.3 and binds every function on the first call (thread-safe); it stays
// loaded until the program ends. Null when the library or one of the functions is missing.
const CryptoLib *LoadCryptoLib();
// Why LoadCryptoLib() fails; empty when it succeeds.
QString CryptoLibError();

// Count bytes from the CSPRNG; false when libcrypto fails or cannot be loaded.
[[nodiscard]] bool CryptoRandomBytes(unsigned char *Out, int Count);

// Overwrites a secret in a way the compiler may not leave out; needs no libcrypto, so wiping
// in a run without encryption does not load it.
void SecureWipe(void *Data, std::size_t Size);

} // namespace kv
