#pragma once
// The starter's command line: options begin with "-" or "/" (an argument beginning with "/"
// whose text before the first ":" holds a second "/" is no option), and are matched in a fixed
// order as any leading part of their keyword, so "/" alone is "force", "l" is "lockscreen" and
// "p" is "prompt". Every other argument is a group name.
#include "foundation/program/BuConsts.h"

#include <QString>
#include <QStringList>

namespace kv::starter {

struct TStarterOptions {
    bool Force = false;        // "force": run the named groups unattended and end
    bool TermProgs = false;    // "term"
    bool WriteLog = false;     // "logmode:n", n not 0 (a value that is no number counts as 1)
    bool ActPrompt = false;    // "prompt": ask for the action after the run
    bool FLockScreen = false;  // "lockscreen", or "end:lockdown"
    bool UseDarkMode = false;  // "dark"
    TDownMode LogOffMode = dmNone;
    TSuspendMode SuspendMode = smNone;
    QString AIniPath;          // "ini": alternative settings file or folder
    QString LastTask;          // the first group name
    QString ConfigList;        // all group names, separated by ","
};

// Reads the arguments (without the program name).
[[nodiscard]] TStarterOptions ReadStarterCommandLine(const QStringList &AArguments);

// Whether the arguments ask for the usage ("--help", "-help", "/help", "-h", "-?", "/?"); no
// option of the starter begins with "h".
[[nodiscard]] bool IsHelpRequest(const QStringList &AArguments);

// The usage and the options, for the terminal.
[[nodiscard]] QString StarterUsage();

} // namespace kv::starter
