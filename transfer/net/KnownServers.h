#pragma once
// Servers this user has met, the way ssh keeps host keys: for each server (host and port) the
// SHA-256 fingerprint of the certificate first accepted from it without a verification against
// the system's authorities. A later certificate of that server is trusted only when it verifies
// or has the same fingerprint. A file (mode 0600) holds one line "host:port FINGERPRINT" per
// server; "[host]:port" for IPv6. The FTP and SMTP clients each keep a file of their own.
#include <QString>

namespace kv::net {

// "host:port", "[host]:port" for an IPv6 address; the host in lower case.
[[nodiscard]] QString serverKey(const QString &host, quint16 port);
// The fingerprint recorded for the server; empty when there is none (or no file).
[[nodiscard]] QString knownFingerprint(const QString &file, const QString &host, quint16 port);
// Records fingerprint for the server (replacing an older one); the file is written 0600 through
// a temporary file. False when it cannot be written.
bool recordFingerprint(const QString &file, const QString &host, quint16 port, const QString &fingerprint);
// Removes the server's line; true when none is left (also when there was none).
bool forgetFingerprint(const QString &file, const QString &host, quint16 port);

} // namespace kv::net
