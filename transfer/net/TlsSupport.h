#pragma once
// Helpers of the socket layer's TLS code; not for callers.
#include <QString>

namespace kv::net {

struct SslLib;

// OpenSSL's queued errors of this thread as one text (and the queue emptied); empty when none.
QString openSslErrors(const SslLib *lib);

} // namespace kv::net
