#pragma once
// A per-user folder in a shared place (the program's temporary folder below /tmp): created with
// mode 0700, and refused when someone else owns it or it is a symbolic link, because another
// user could then read or plant the files we put there.
#include <QString>

namespace kv::sys {

// Creates path (its parent must exist) or checks the existing one. True when it is now a real
// folder owned by the effective user; an own folder open to others is closed to 0700.
bool ensurePrivateDirectory(const QString &path);

} // namespace kv::sys
