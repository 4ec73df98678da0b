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

// True when a window system is reachable: DISPLAY or WAYLAND_DISPLAY is set.
[[nodiscard]] bool DisplayAvailable();

// The Qt platform a start asks for: the last "-platform <name>" (also "--platform") among the
// arguments, else QT_QPA_PLATFORM; empty: Qt's default.
[[nodiscard]] std::string RequestedPlatform(int argc, char **argv);

// True when Qt would load the offscreen platform for APlatform: the first of a ";" list, without its
// ":" options, is "offscreen".
[[nodiscard]] bool IsOffscreenPlatform(std::string_view APlatform);

// True when a start with these arguments shows windows: DisplayAvailable() and a requested
// platform that is not offscreen.
[[nodiscard]] bool WindowsWanted(int argc, char **argv);

// Replaces this process by the window program AProgram beside the running program file, with
// the same arguments and environment. Returns only when that fails: the file it tried; errno
// says why.
[[nodiscard]] std::string ExecWindowProgram(char **argv, const char *AProgram = WindowProgramName);

// Takes "-platform <name>" out of the arguments as the GUI application object does, for the
// program that has none.
void DropPlatformArguments(int &argc, char **argv);

// Before the window program's application object exists: with no display (no DISPLAY, no
// WAYLAND_DISPLAY) and no platform chosen, Qt's offscreen platform is selected so that
// unattended runs never fail for lack of a screen.
void SelectPlatformForDisplay();

} // namespace kv
