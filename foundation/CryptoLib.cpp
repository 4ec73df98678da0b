#include "foundation/CryptoLib.h"

#include "platform/DynamicLibrary.h"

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
        void *library = sys::loadLibrary(QLatin1String(LibraryName));
        if (!library) {
            error = QStringLiteral("OpenSSL's %1 could not be loaded: %2")
                        .arg(QLatin1String(LibraryName), sys::libraryError());
            return;
        }
        const char *missing = nullptr;
        do {
#define KV_CRYPTO_BIND(Name)                                                                       \
    lib.Name = reinterpret_cast<decltype(lib.Name)>(sys::librarySymbol(library, #Name));           \
    if (!lib.Name) {                                                                               \
        missing = #Name;                                                                           \
        break;                                                                                     \
    }
            KV_CRYPTO_FUNCTIONS(KV_CRYPTO_BIND)
#undef KV_CRYPTO_BIND
        } while (false);
        if (missing)
            error = QStringLiteral("%1 has no function %2").arg(QLatin1String(LibraryName), QLatin1String(missing));
        complete = !missing;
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
    return lib && lib->RAND_bytes(Out, Count) == 1;
}

void SecureWipe(void *Data, std::size_t Size)
{
    if (Data && Size > 0)
        explicit_bzero(Data, Size);
}

} // namespace kv
