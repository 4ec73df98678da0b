#include "transfer/net/SslLib.h"

#include "platform/DynamicLibrary.h"

namespace kv::net {

namespace {

#define KV_SSL_NAME(Name) #Name,
constexpr const char *Names[] = {KV_SSL_FUNCTIONS(KV_SSL_NAME)};
#undef KV_SSL_NAME

void assign(SslLib &lib, void *const *addresses)
{
    std::size_t i = 0;
#define KV_SSL_ASSIGN(Name) lib.Name = reinterpret_cast<decltype(lib.Name)>(addresses[i++]);
    KV_SSL_FUNCTIONS(KV_SSL_ASSIGN)
#undef KV_SSL_ASSIGN
}

// Built once: the first caller loads, any other thread waits for it (a static's guard).
const sys::LibraryTable<SslLib> &bound()
{
    static const sys::LibraryTable<SslLib> b("libssl.so.3", Names, assign);
    return b;
}

} // namespace

const SslLib *loadSslLib()
{
    return bound().table();
}

QString sslLibError()
{
    return bound().error();
}

} // namespace kv::net
