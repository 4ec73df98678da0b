#pragma once
// PBKDF2 with HMAC-SHA1 (RFC 8018), the key derivation of the AES streams (AesLib). The HMAC's
// inner and outer pad states are hashed once per call; each round after the first is then two
// bare SHA-1 block compressions of one 64-byte block, with no allocation and no context copy
// (OpenSSL's PKCS5_PBKDF2_HMAC copies and wipes HMAC contexts and allocates on every round,
// which made it cost more than twice the hashing itself). Reentrant; the intermediate states are
// wiped before it returns.
#include <cstddef>

namespace kv {

// Writes OutLength bytes derived from Password and Salt in Iterations rounds to Out. False, with
// Out untouched, when libcrypto cannot be loaded (CryptoLib.h) or Iterations is below 1.
[[nodiscard]] bool Pbkdf2HmacSha1(const char *Password, std::size_t PasswordLength, const unsigned char *Salt,
                                  std::size_t SaltLength, int Iterations, unsigned char *Out,
                                  std::size_t OutLength);

} // namespace kv
