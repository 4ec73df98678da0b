#pragma once
// Network shares are mounted for the user through gvfs ("gio mount"), in place of Windows
// network connections. The password is answered on gio's standard input when gio asks for it,
// never put on a command line (where every user could read it in the process list). Without gio
// nothing can be mounted and the caller gets a clear error.
#include <QString>

namespace kv::sys {

struct ShareMountResult {
    // 0 mounted; 50 no way to mount (gio or gvfs missing); 1326 logon failure (wrong user or password,
    // or a password was needed and none was given); 64 the server did not answer in time;
    // 53 any other failure (server or share not found).
    int code = 0;
    QString message;  // why it failed, for the log; empty on success
};

// Runs "gio mount smb://[domain;]user@server/share". user may be "DOMAIN\user". With a password
// it answers gio's prompts (user, domain, password) once each; without one, or when gio asks a
// second time, standard input is closed so gio fails instead of waiting. Gives up after
// timeoutMs.
ShareMountResult mountShare(const QString &server, const QString &share, const QString &user,
                            const QString *password, int timeoutMs = 60000);
// "gio mount -u" of a mounted share's URL; 0 or 53 with the message.
ShareMountResult unmountShare(const QString &server, const QString &share);

} // namespace kv::sys
