#include "transfer/net/SslLib.h"

#include "platform/DynamicLibrary.h"

namespace kv::net {

namespace {

constexpr char LibraryName[] = "libssl.so.3";

struct Binding {
    SslLib lib;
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
#define KV_SSL_BIND(Name)                                                                           \
    lib.Name = reinterpret_cast<decltype(lib.Name)>(sys::librarySymbol(library, #Name));            \
    if (!lib.Name) {                                                                                \
        missing = #Name;                                                                            \
        break;                                                                                      \
    }
            KV_SSL_FUNCTIONS(KV_SSL_BIND)
#undef KV_SSL_BIND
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

const SslLib *loadSslLib()
{
    const Binding &b = bound();
    return b.complete ? &b.lib : nullptr;
}

QString sslLibError()
{
    return bound().error;
}

} // namespace kv::net
