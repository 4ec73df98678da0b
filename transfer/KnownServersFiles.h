#pragma once
// Where this user's known-servers files lie (net/KnownServers.h keeps them): one for the FTP
// client, one for the SMTP client, in the folder of the program settings, else in the settings
// folder below the application-data folder.
#include "transfer/net/KnownServers.h"

#include <QString>

namespace kv {

inline const QString FtpKnownServersName = QStringLiteral("KnownFtpServers.txt");
inline const QString SmtpKnownServersName = QStringLiteral("KnownSmtpServers.txt");

[[nodiscard]] QString DefaultFtpKnownServersFile();
[[nodiscard]] QString DefaultSmtpKnownServersFile();

} // namespace kv
