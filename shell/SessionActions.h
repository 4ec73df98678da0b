#pragma once
// The end of the session after a run: shut down, restart, log off, standby and hibernate.
//
// Linux meaning: every action goes through the session routines of foundation/run/WinUtils.h and is
// never forced, so the inhibitors of other programs (an editor with unsaved work, a package
// manager) are honoured. Shut down, hybrid shutdown and power off are "systemctl poweroff",
// restart "systemctl reboot", log off "loginctl terminate-session" of the session in
// $XDG_SESSION_ID (without one: "loginctl terminate-user" of the current user), standby and
// hibernate "systemctl suspend" and "systemctl hibernate".
#include "foundation/program/BuConsts.h"

#include <QString>

namespace kv {

// Ends the session in the way of Mode. dmNone does nothing and returns true. dmIdleOff powers off
// only when no other user has a session (GetLogonSessionCount returns 0); otherwise nothing
// happens and the result is true. False when the session command failed; Error then receives
// "Error on shutting down or logging off!" and the failed command.
[[nodiscard]] bool ShutdownSystem(TDownMode Mode, QString *Error = nullptr);
// Standby or hibernation by Mode (smNone: nothing, true). Returns after the computer woke up;
// false when the command failed, with "Error on suspending system!" and the command in Error.
[[nodiscard]] bool SuspendSystem(TSuspendMode Mode, QString *Error = nullptr);

} // namespace kv
