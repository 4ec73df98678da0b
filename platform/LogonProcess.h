#pragma once
// Starting a program under another user account, the stand-in for CreateProcessWithLogonW.
//
// As root the program is started through runuser(1), which needs no password. Otherwise su(1)
// is started on a pseudo-terminal of its own and the password is written to that terminal when
// su asks for it: it never appears on a command line or in the environment. su runs the
// command through the target user's shell, so every argument is quoted for that shell; the
// command first prints a marker, by which the start is known to have passed the password check.
// Not root, a sudoers rule that lets the caller start the program as the user without a password
// (probed with "sudo -n -l -u USER PROGRAM") is taken before su: then no password is asked or
// used, and sudo's own environment reset applies.
// The started program gets the target user's home folder and names (HOME, USER, LOGNAME); the
// XDG folders of the calling user are removed from its environment, and so is the display
// unless the caller keeps it: another account cannot open the user's windows (Wayland forbids
// it, X11 needs the user's own grant), so its program runs on the console.
// The arguments reach the program as they are: runuser and sudo get them as a list, and su's
// command (the only place where they pass through a shell) is read by /bin/sh whatever the
// account's login shell, with every argument in single quotes.
#include "platform/ChildProcess.h"

#include <QString>
#include <QStringList>

namespace kv::sys {

enum class LogonMethod {
    Automatic, // runuser as root, su otherwise
    RunUser,
    Su,
    Sudo,
};

enum class LogonDisplay {
    Remove, // DISPLAY, WAYLAND_DISPLAY and XAUTHORITY removed
    Keep,
};

// Whether the program ends when the caller does, also when the caller is killed (SIGKILL) and
// cannot end it itself. The program then gets SIGTERM: runuser and sudo run under a parent
// death signal (setpriv --pdeathsig; sudo behind a small guard shell, as a set-user-ID program
// drops that signal) and pass SIGTERM on; under su, where the caller may not signal the
// account's program, a watcher beside the program ends it once su's terminal hangs up, which
// happens when the caller's side of it closes. Without setpriv (util-linux has it since 2.33)
// runuser and sudo start the program as if it were independent.
enum class LogonLifetime {
    Independent, // keeps running, as a Windows process does
    EndWithCaller,
};

// Starts arguments (program first) as user. Returns 0 with child running, or a Windows error:
// 1326 (unknown user, wrong password, account that cannot log on, a sudo rule that asks for a
// password), 2 when neither runuser nor su is present, 1460 when su neither started the program
// nor failed within timeoutMs.
[[nodiscard]] int startAsUser(ChildProcess &child, const QString &user, const QString &password,
                              const QStringList &arguments, const QString &workDir,
                              LogonMethod method = LogonMethod::Automatic, int timeoutMs = 30000,
                              LogonDisplay display = LogonDisplay::Remove,
                              LogonLifetime lifetime = LogonLifetime::Independent);

// Whether the account exists (a winbind name "DOMAIN\name" included).
[[nodiscard]] bool accountExists(const QString &user);

// Whether starting program (a full path) as user takes the user's password: not as root with
// runuser, nor where a sudo rule allows the start without one.
[[nodiscard]] bool logonNeedsPassword(const QString &user, const QString &program);

// Whether sudo lets the caller start program (a full path) as user without a password.
[[nodiscard]] bool sudoAllowsWithoutPassword(const QString &user, const QString &program);

// Arguments quoted for a POSIX shell (each in single quotes), joined by blanks.
QString shellQuoteArguments(const QStringList &arguments);

} // namespace kv::sys
