#pragma once
// What the companion programs (KvMailSafe, KvStarter, KvWatchdog) share: finding the main
// program, taking over a settings file from the default settings folder, and the text of their
// information box.
#include <QString>

namespace kv {

// The main program's file name beside the companions: "kelvex".
inline const QString MainProgramFileName = QStringLiteral("kelvex");

// The main program: ProgramDir + "kelvex" when that file exists, else the file named by the
// registry stand-in's value "Program" of "Software\Kelvane6" when it exists; empty otherwise.
// The current folder is never looked at (a start from a foreign folder must not run a stray
// "kelvex" found there), and Linux has no second registry view to read.
[[nodiscard]] QString FindMainProgram();

// True when FileName is the default settings file ("Kelvex6/" below the application data plus
// FileName's name), nothing copied; else true exactly when FileName is missing and the default
// file exists, which is then copied to FileName with time stamp and attributes (a failed copy
// is ignored). False tells the caller to take the previous version's file instead.
[[nodiscard]] bool TakeOverSettingsFile(const QString &FileName);

// The information box's text: the running program's name, bitness, version and Date, the
// copyright lines, and, when the version data of MainProgram can be read, "Part of program
// package:" with its name, bitness and (Parts > 0) its version cut to Parts components.
// Lines end with CR LF.
[[nodiscard]] QString ProgramInfoText(const QString &MainProgram, const QString &Date, int Parts);

} // namespace kv
