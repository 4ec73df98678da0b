#pragma once
// The per-user registry key, stood in for by a small key/value store: the UTF-16 ini file
// $XDG_CONFIG_HOME/Kelvane/registry.ini (RegistryFileName), one section per key path, one ini key
// per string value. Key paths are written as on Windows ("Software\Kelvane6") and, like registry
// keys and value names, compare without case. Only string values are stored; only the current
// user's branch exists.
//
//   [Software\Kelvane6]
//   IniPath=/home/anna/Kelvane settings/
//
// Reads never fail (a missing file, key or value gives the default); writes save the file at
// once (through a temporary file renamed into place) and return the ini layer's write error.
#include "foundation/ini/IniFileUtils.h"

#include <QString>

namespace kv {

// The key of the suite's own values.
inline const QString ProgramRegistryKey = QStringLiteral("Software\\Kelvane6");

// $XDG_CONFIG_HOME/Kelvane/registry.ini
[[nodiscard]] QString RegistryFileName();

[[nodiscard]] bool RegistryValueExists(const QString &Key, const QString &Name);
// The value, or Default when the key or value is missing.
[[nodiscard]] QString ReadRegistryString(const QString &Key, const QString &Name, const QString &Default = QString());
// Creates the folder and the file when needed.
[[nodiscard]] IniWriteError WriteRegistryString(const QString &Key, const QString &Name, const QString &Value);
// Removing a missing value succeeds.
[[nodiscard]] IniWriteError DeleteRegistryValue(const QString &Key, const QString &Name);

} // namespace kv
