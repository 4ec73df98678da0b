#pragma once
// What a start of KvWatchdog takes in before it monitors: the main program's settings folder and
// keys, the default task folder, the program's own names and its options; and the language and
// main-program settings the tasks read with. The window and the headless host start from it alike.
#include "watchdog/WatchdogSettings.h"

#include <QString>
#include <QStringList>

namespace kv {

// The program that starts, and the window program it becomes when windows are wanted (built
// beside it).
inline constexpr char WatchdogProgramName[] = "kvwatchdog";
inline constexpr char WatchdogWindowProgramName[] = "kvwatchdog-window";

struct TWatchdogStart {
    QString SettingsDir;   // with "/" at the end
    QString IniName;
    QString JobDir;        // default task folder
    QString KvPath;        // the main program, empty when not found
    QString ProgVersName;
    QString ProgVersDate;
    QString ProgramFile;   // the program to start at logon ("kvwatchdog" beside the running one)
    TWatchdogOptions Options;
    TMainProgramSettings Main;
};

// The start data for the arguments after the program name, ProgramVersion the build's version.
// Settings of an older version are taken over first.
[[nodiscard]] TWatchdogStart ReadWatchdogStart(const QStringList &Args, const QString &ProgramVersion);

// The language of the main program's configuration, and the drive folder and uncompressed types
// that tasks leaving them out take from the main program.
void SetUpWatchdogEnvironment(const TWatchdogStart &Start);

} // namespace kv
