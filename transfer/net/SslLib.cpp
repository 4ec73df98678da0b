/*
 * Binds the OpenSSL functions to a table once per process and hands out that table, or the reason
 * why there is none. The outcome of the first call, success or failure, holds for all later ones.
 */
#include "transfer/net/SslLib.h"

#include "platform/DynamicLibrary.h"

#include <iterator>

namespace kv::net {

namespace {

constexpr char LibraryName[] = "libssl.so.3";

struct Binding {
    SslLib lib;
    bool complete = false;
    QString error;

    Binding()
    {
#define KV_SSL_NAME(Name) #Name,
        // Names and members are expanded from the same list, so addresses[i] belongs to the i-th
        // member below.
        static constexpr const char *names[] = {KV_SSL_FUNCTIONS(KV_SSL_NAME)};
#undef KV_SSL_NAME
        void *addresses[std::size(names)] = {};
        error = sys::bindLibrary(QLatin1String(LibraryName), names, addresses);
        complete = error.isEmpty();
        if (!complete)
            return;
        std::size_t i = 0;
#define KV_SSL_ASSIGN(Name) lib.Name = reinterpret_cast<decltype(lib.Name)>(addresses[i++]);
        KV_SSL_FUNCTIONS(KV_SSL_ASSIGN)
#undef KV_SSL_ASSIGN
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
    // One missing function withholds the whole table, so callers need no null checks per function.
    return b.complete ? &b.lib : nullptr;
}

QString sslLibError()
{
    return bound().error;
}

} // namespace kv::net
