#include "foundation/crypto/CryptoLib.h"

#include "platform/DynamicLibrary.h"

#include <cstring>  // explicit_bzero

namespace kv {

namespace {

#define KV_CRYPTO_NAME(Name) #Name,
constexpr const char *Names[] = {KV_CRYPTO_FUNCTIONS(KV_CRYPTO_NAME)};
#undef KV_CRYPTO_NAME

void assign(CryptoLib &lib, void *const *addresses)
{
    std::size_t i = 0;
#define KV_CRYPTO_ASSIGN(Name) lib.Name = reinterpret_cast<decltype(lib.Name)>(addresses[i++]);
    KV_CRYPTO_FUNCTIONS(KV_CRYPTO_ASSIGN)
#undef KV_CRYPTO_ASSIGN
}

// Built once: the first caller loads, any other thread waits for it (a static's guard).
const sys::LibraryTable<CryptoLib> &bound()
{
    static const sys::LibraryTable<CryptoLib> b = [] {
        sys::LibraryTable<CryptoLib> table("libcrypto.so.3", Names, assign);
        // No clean-up of OpenSSL when the program ends: a worker left to a blocked source may
        // still derive a key or draw random bytes then, and would crash in a freed library.
        if (const CryptoLib *lib = table.table())
            (void)lib->OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        return table;
    }();
    return b;
}

} // namespace

const CryptoLib *LoadCryptoLib()
{
    return bound().table();
}

QString CryptoLibError()
{
    return bound().error();
}

bool CryptoRandomBytes(unsigned char *Out, int Count)
{
    const CryptoLib *lib = LoadCryptoLib();
    return lib && lib->RAND_bytes(Out, Count) == 1;
}

void SecureWipe(void *Data, std::size_t Size)
{
    if (Data && Size > 0)
        explicit_bzero(Data, Size);
}

} // namespace kv
