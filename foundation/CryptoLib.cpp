/*
 * Resolves the libcrypto functions named by KV_CRYPTO_FUNCTIONS at run time and serves them as one
 * table of pointers. Whichever accessor first reaches bound() triggers the load, and its outcome,
 * success or error text, is kept from then on, so a failed load is not tried again. SecureWipe
 * needs no library.
 */
#include "foundation/CryptoLib.h"

#include "platform/DynamicLibrary.h"

#include <iterator>

#include <cstring>  // explicit_bzero

namespace kv {

namespace {

constexpr char LibraryName[] = "libcrypto.so.3";

struct Binding {
    CryptoLib lib;
    bool complete = false;
    QString error;

    Binding()
    {
#define KV_CRYPTO_NAME(Name) #Name,
        static constexpr const char *names[] = {KV_CRYPTO_FUNCTIONS(KV_CRYPTO_NAME)};
#undef KV_CRYPTO_NAME
        void *addresses[std::size(names)] = {};
        error = sys::bindLibrary(QLatin1String(LibraryName), names, addresses);
        complete = error.isEmpty();
        if (!complete)
            return;
        std::size_t i = 0;
// Expands the same list as names, so the running index pairs each pointer with its own name's
// address.
#define KV_CRYPTO_ASSIGN(Name) lib.Name = reinterpret_cast<decltype(lib.Name)>(addresses[i++]);
        KV_CRYPTO_FUNCTIONS(KV_CRYPTO_ASSIGN)
#undef KV_CRYPTO_ASSIGN
    }
};

// Built once: the first caller loads, any other thread waits for it (a static's guard).
const Binding &bound()
{
    static const Binding b;
    return b;
}

} // namespace

const CryptoLib *LoadCryptoLib()
{
    const Binding &b = bound();
    return b.complete ? &b.lib : nullptr;
}

QString CryptoLibError()
{
    return bound().error;
}

bool CryptoRandomBytes(unsigned char *Out, int Count)
{
    const CryptoLib *lib = LoadCryptoLib();
    // RAND_bytes can also return -1, which a plain truth test would take for success.
    return lib && lib->RAND_bytes(Out, Count) == 1;
}

void SecureWipe(void *Data, std::size_t Size)
{
    if (Data && Size > 0)
        explicit_bzero(Data, Size);
}

} // namespace kv
