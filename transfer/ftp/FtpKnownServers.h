#pragma once
// The FTPS servers this user has met, the way ssh keeps host keys: for each server (host and
// port) the SHA-256 fingerprint of the certificate first accepted from it without a verification
// against the system's authorities. A later certificate of that server is trusted only when it
// verifies or has the same fingerprint. The file (KnownFtpServers.txt in the settings folder,
// mode 0600) holds one line "host:port FINGERPRINT" per server; "[host]:port" for IPv6.
#include <QString>

namespace kv {

inline const QString FtpKnownServersName = QStringLiteral("KnownFtpServers.txt");

// The known-servers file of this user: in the folder of the program settings, else in the
// settings folder below the application-data folder.
[[nodiscard]] QString DefaultFtpKnownServersFile();
// "host:port", "[host]:port" for an IPv6 address; the host in lower case.
[[nodiscard]] QString FtpServerKey(const QString &Host, quint16 Port);
// The fingerprint recorded for the server; empty when there is none (or no file).
[[nodiscard]] QString KnownFtpFingerprint(const QString &File, const QString &Host, quint16 Port);
// Records Fingerprint for the server (replacing an older one); the file is written 0600 through a
// temporary file. False when it cannot be written.
bool RecordFtpFingerprint(const QString &File, const QString &Host, quint16 Port, const QString &Fingerprint);
// Removes the server's line; true when none is left (also when there was none).
bool ForgetFtpFingerprint(const QString &File, const QString &Host, quint16 Port);

} // namespace kv
