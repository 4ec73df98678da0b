#pragma once
// Where a start of Kelvex shows itself. The program "kelvex" links no GUI library, so that
// unattended and console runs start small and quickly; a start that would show windows replaces
// itself, before it does anything else, by the window program installed beside it (same
// arguments, same process). The rule is the one the window program applies once its application
// object exists: a display is reachable and the Qt platform is not "offscreen" (nobody could
// answer a window there).
#include <string>
#include <string_view>

namespace kv {

// The window program's file name, in the folder of "kelvex".
inline constexpr char WindowProgramName[] = "kelvex-window";

// True when the display APlatform would use answers. For Qt's default platform, "xcb" and
// "wayland": DISPLAY names an X server that accepts a connection (its socket
// /tmp/.X11-unix/X<n>, abstract or on disk, or TCP port 6000 + n on its host), or WAYLAND_DISPLAY
// names a compositor's socket that accepts one. A display named but gone (the X server ended)
// counts as none, so that the start runs without windows instead of failing in the window
// program. Any other platform draws without those servers: DISPLAY or WAYLAND_DISPLAY set is enough.
[[nodiscard]] bool DisplayReachable(std::string_view APlatform);

// DisplayReachable for the platform QT_QPA_PLATFORM asks for.
[[nodiscard]] bool DisplayAvailable();

// The Qt platform a start asks for: the last "-platform <name>" (also "--platform") among the
// arguments, else QT_QPA_PLATFORM; empty: Qt's default.
[[nodiscard]] std::string RequestedPlatform(int argc, char **argv);

// True when Qt would load the offscreen platform for APlatform: the first of a ";" list, without its
// ":" options, is "offscreen".
[[nodiscard]] bool IsOffscreenPlatform(std::string_view APlatform);

// True when a start with these arguments shows windows: a requested platform that is not
// offscreen, and DisplayReachable for it.
[[nodiscard]] bool WindowsWanted(int argc, char **argv);

// Replaces this process by the window program AProgram beside the running program file, with
// the same arguments and environment. Returns only when that fails: the file it tried; errno
// says why.
[[nodiscard]] std::string ExecWindowProgram(char **argv, const char *AProgram = WindowProgramName);

// Takes "-platform <name>" out of the arguments as the GUI application object does, for the
// program that has none.
void DropPlatformArguments(int &argc, char **argv);

// Before the window program's application object exists: with no reachable display and no
// platform chosen, Qt's offscreen platform is selected so that
// unattended runs never fail for lack of a screen.
void SelectPlatformForDisplay();

} // namespace kv
