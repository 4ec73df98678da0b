#pragma once
// What the suite relies on of the mail client (Thunderbird), which is not part of it: where its
// application folder lies, what a profile's backup leaves out, and whether it runs on a profile.
#include <QString>

namespace kv {

// The application folder with its "profiles.ini" (with trailing "/"): "$HOME/.thunderbird/", else
// that of the Snap or Flatpak package where only one of those holds a "profiles.ini".
[[nodiscard]] QString MailClientAppFolder();

// Whether the mail client runs on the profile folder ProfileDir. The running client keeps the
// symbolic link "lock" in the folder, pointing to "<address>:+<process id>"; it runs when that
// process is alive. ".parentlock" alone proves nothing: the client leaves it behind when it ends.
[[nodiscard]] bool IsMailClientRunning(const QString &ProfileDir);

// What a profile's backup leaves out by default.
inline const QString DefaultExcludedFiles = QStringLiteral("parent.lock,global-messages-db.sqlite");
inline const QString DefaultExcludedTypes = QStringLiteral("SQLITE-SHM,SQLITE-WAL,LZ4,BAK,LOCK");

} // namespace kv
