#pragma once
// What kind of program a file is, in place of the shell's executable-type query: ELF programs
// are told apart by the libraries they link (a display toolkit makes a GUI program), scripts with
// "#!" count as console programs, MZ/PE files keep their Windows meaning, and .desktop files are
// the shell links.
#include <QString>

namespace kv::sys {

enum ExecutableKind : int {
    ExeNone = 0,       // not a program (also missing files and shared libraries)
    ExeShellLink = 1,  // .desktop file
    ExeDos = 2,        // MS-DOS program (MZ without a newer header)
    ExeWin16 = 3,      // NE program
    ExeGui = 4,        // windowed program
    ExeConsole = 5,    // console program or script
};

ExecutableKind executableKind(const QString &fileName);

} // namespace kv::sys
