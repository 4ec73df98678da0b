#pragma once
// What both KvMailSafe programs do before anything is shown: the usage text of "--help", the
// program's version and folders, TMailSafe's start-up, and an interrupted move of mail data
// finished or rolled back. "kvmailsafe" (no GUI library) runs the unattended backup itself and
// becomes "kvmailsafe-window" only for the window, where a display is reachable.
#include "mailsafe/MailSafe.h"

#include <QString>
#include <QStringList>

namespace kv {

// The window program's file name, in the folder of "kvmailsafe".
inline constexpr char MailSafeWindowProgram[] = "kvmailsafe-window";

// The arguments of the command line without the program name and without Qt's own
// "-platform <name>" (also "--platform"), which the window program's application object takes.
[[nodiscard]] QStringList ProgramArguments(int argc, char **argv);
// "-h", "-?", "/?", "-help" or "--help" among the arguments (without the program name).
[[nodiscard]] bool IsUsageRequest(const QStringList &Args);
// The text of "--help": what the program does, its options and its exit codes.
[[nodiscard]] QString MailSafeUsage();

// Version, the user's folders and settings folder, and TMailSafe::Init with the mail client's
// folder and the main program (which also finishes or rolls back a move, or a restore replacing a
// folder, that a kill interrupted; ASafe.MoveNote says which).
void StartMailSafe(TMailSafe &ASafe);

// The start without window, under an existing application object: the unattended backup with
// "-force" (its exit code; 5 after a stop signal, which the backup gets as well), else the
// message that the window needs a display (1). Nothing is shown but lines on standard error and
// in the system log.
[[nodiscard]] int RunWithoutWindow(const TMailSafeCommandLine &CmdLine);

} // namespace kv
