#pragma once
// The window routines that need no widgets: the position convention of every dialog routine,
// line counting, filter lookup, and the end of the session.
//
// Linux meaning of the end of the session: log off is "loginctl terminate-session" of
// $XDG_SESSION_ID ("terminate-user" of the current user without it), lock "loginctl
// lock-session", shut down and power off "systemctl
// poweroff", restart "systemctl reboot", standby and hibernate "systemctl suspend" and "systemctl
// hibernate", all through the replaceable session-command runner (platform/SessionCommand.h).
// The shutdown privilege is systemd's and polkit's business (a refused command fails the call).
// The Windows reason codes have no
// counterpart and are accepted for the callers' sake.
#include <QPoint>
#include <QString>

namespace kv {

// Centre on the main form.
inline constexpr QPoint DefaultPos{-1, -1};
// Centre on the screen.
inline constexpr QPoint ScreenCenterPos{-1, 0};
// A marker that the text viewer tests for; an ordinary point elsewhere.
inline constexpr QPoint NoPos{0, -1};

// 1 + the number of CR LF in Text.
[[nodiscard]] int CountTextLines(const QString &Text);
// 1-based number of the first description/mask pair of Filter ("desc|mask|desc|mask") whose mask
// contains Ext (any case); the number of pairs read when none does.
[[nodiscard]] int FindFilterIndex(const QString &Filter, const QString &Ext);

// ExitWindowsEx flags.
enum : unsigned {
    EWX_LOGOFF = 0,
    EWX_SHUTDOWN = 0x1,
    EWX_REBOOT = 0x2,
    EWX_FORCE = 0x4,
    EWX_POWEROFF = 0x8,
    EWX_FORCEIFHUNG = 0x10,
    EWX_HYBRID_SHUTDOWN = 0x400000,
};

// SetPrivilege("SeShutdownPrivilege"): true, nothing is needed before asking systemd.
bool EnableShutdownPrivilege();
// Asks Prompt (when not empty) as a Yes/No question through the dialog service; No gives false.
// Then ends the session as Flags say; true when the session command succeeded.
bool ExitWindowsWithPrompt(const QString &Prompt, unsigned Flags, unsigned Reason);
// As ExitWindowsWithPrompt, for power off or (Reboot) restart.
bool ShutdownWithPrompt(const QString &Prompt, bool Reboot, unsigned Reason);
// Suspends to RAM or (Hibernate) to disk; true when the command reported success (it returns
// after the computer woke up).
bool SuspendComputer(bool Hibernate);
// Locks the screen of the current session ("loginctl lock-session").
bool LockWorkStation();
// Why the last of these session calls in this thread failed, naming the command
// ("\"systemctl poweroff\" ended with exit code 1."); empty after a success.
[[nodiscard]] QString LastSessionCommandError();

} // namespace kv
