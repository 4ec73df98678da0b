#pragma once
// Starting other programs and waiting for them.
//
// A command line is split into an argument vector by SplitCommandLine, which follows the
// Windows command-line quoting rules, and the program is started without a shell: placeholders
// expanded from file names can never inject a command. The first argument names the program: a
// path with "/" (relative paths count from the working folder), or a name looked up on PATH. A
// script that is not executable but starts with a "#!" line runs through the interpreter of
// that line; a ".desktop" file is started through "gio launch".
//
// Result codes of the waiting routines: 0 = the program ended with exit code 0; 258 = the wait
// timed out or was cancelled; ExitCode or $20000000 = the program ended with another exit code
// (a program killed by a signal reports 128 + the signal number, so it never counts as success;
// a program still running reports 259); any other value is a Windows error code of the start.
//
// All routines are meant for the GUI thread: the waits without time-out keep the event loop of
// the application running every 100 ms, so a cancel button can stop them.
#include "platform/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

namespace kv {

// A started program; closing it (reset) leaves the program running.
using TProcessHandle = std::unique_ptr<sys::ChildProcess>;

// Raised by StartProcess and StartProcessWithLogon; nothing has been started then.
class EProcessError : public std::exception
{
public:
    explicit EProcessError(const QString &message);
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// Flags of ExecuteProcess.
enum : quint8 {
    epCapture = 0x01,      // no window; standard output captured
    epStdErr = 0x02,       // with epCapture: standard error into the same capture
    epNewConsole = 0x04,   // with epCapture: a terminal window of its own instead (not captured);
                           // the program is ended when the wait ends
    epShowOutput = 0x08,   // with epCapture and no Output list: non-empty output shown in a text window
    epShowErrors = 0x10,   // a failed pipe set-up shown in an error box "Error executing process"
    epEndOnCancel = 0x20,  // CancelExecution also ends a wait with a time-out; a cancel or a time-out
                           // ends the program with all it started (SIGTERM, SIGKILL after ProgramEndGraceMs)
};

// How long a program ended on a cancel may take to end after SIGTERM.
constexpr int ProgramEndGraceMs = 3000;

// Exit codes carry this bit so that they are never mistaken for Windows error codes.
constexpr int ExitCodeFlag = 0x20000000;
// Result of ExecuteProcess when the pipe for the captured output cannot be created.
constexpr int PipeCreationFailed = 535;
// Exit code of a program that is still running.
constexpr int STILL_ACTIVE = 259;

// How ExecuteProcess shows its messages (an error box, the text window). The default writes them
// to the application log; a window program installs the suite's message boxes (ui/WindowApplication.h).
class ProcessMessageSink
{
public:
    virtual ~ProcessMessageSink() = default;
    virtual void showError(const QString &title, const QString &text) = 0;
    virtual void showText(const QString &text) = 0;
};
// Installs a sink (not owned); nullptr restores the default.
void setProcessMessageSink(ProcessMessageSink *sink);
// The sink in use.
ProcessMessageSink &processMessageSink();
// Whether a program installed a sink of its own (a window program's message boxes).
[[nodiscard]] bool processMessageSinkInstalled();

// Splits a command line as Windows programs split theirs: blanks and tabs separate arguments;
// double quotes group (inside quotes two double quotes give one literal quote); 2n backslashes
// before a double quote give n backslashes and the quote acts as a quote, 2n+1 give n backslashes
// and a literal quote; other backslashes are literal. The first argument (the program) ends at
// the first blank outside quotes and takes backslashes literally.
[[nodiscard]] QStringList SplitCommandLine(const QString &CmdLine);
// The same rules for every argument (a parameter string without program name).
[[nodiscard]] QStringList SplitCommandArguments(const QString &Params);
// An argument quoted so that SplitCommandArguments gives it back unchanged; unchanged when it
// holds no blank, tab or double quote and is not empty.
[[nodiscard]] QString QuoteCommandArgument(const QString &Argument);

// Runs CmdLine (see the flags above) in CurDir (empty: the current folder) and waits: Timeout 0
// waits until the program ends, pumping events every 100 ms and stopping on CancelExecution; any
// other value waits at most |Timeout| ms. GetCodeOnTimeout: after a time-out or a cancel the exit
// code is asked for too (259 | $20000000 while the program runs). The program is never ended by a
// time-out or a cancel (except with epNewConsole). With epCapture, Output receives the captured
// text, read while the program runs: valid UTF-8 is decoded as UTF-8, anything else as code page
// 850; zero bytes stay in the text as U+0000. Returns the result code; 2 when the program is not
// found, 267 when CurDir is no folder.
// epNewConsole: the result is the program's own, not the terminal's. When the terminal cannot
// start the program (it is missing its display, fails or aborts at start), the program runs
// without a window, its output captured, and TerminalFailed (when given) is set.
int ExecuteProcess(const QString &CmdLine, const QString &CurDir, quint8 Flags, int Timeout, bool GetCodeOnTimeout,
                   QStringList *Output = nullptr, bool *TerminalFailed = nullptr);
// Stops the wait of a running ExecuteProcess with Timeout 0 (with epEndOnCancel: any Timeout)
// within 100 ms (result 258).
void CancelExecution();

// Starts CmdLine (standard output and error the caller's) and returns its handle. Raises
// EProcessError with the system message of the failure.
[[nodiscard]] TProcessHandle StartProcess(const QString &CmdLine, const QString &CurDir);
// Starts CmdLine as another user (CallCreateProcessWithLogon): without a display, "Domain\User"
// when Domain is given (refused when no such account exists). Raises EProcessError with the
// system message.
[[nodiscard]] TProcessHandle StartProcessWithLogon(const QString &User, const QString &Domain,
                                                   const QString &Password, const QString &CmdLine,
                                                   const QString &CurDir);
// Whether StartProcessWithLogon of CmdLine as User (and Domain) uses the password: not as root,
// nor where a sudo rule lets the caller start the program as that user without one.
[[nodiscard]] bool LogonNeedsPassword(const QString &User, const QString &Domain, const QString &CmdLine);
// Waits for Handle: Timeout 0 until the program ends (pumping events every 100 ms), else at most
// |Timeout| ms. Returns 258 after a time-out without GetCodeOnTimeout and keeps the handle;
// otherwise returns the result code and closes the handle. 6 for an empty handle.
int WaitForProcess(TProcessHandle &Handle, int Timeout, bool GetCodeOnTimeout);

// Opens FileName as the desktop would and waits like WaitForProcess (no cancel): a program or
// script runs with Params (split as command-line arguments); a ".desktop" file starts through
// "gio launch"; any other file, folder or URL is opened through "xdg-open" (Params unused),
// whose own end is waited for. AsAdmin starts through pkexec; without pkexec the result is 1223
// (the elevation was refused). Start failures return their Windows error code.
int ShellExecuteAndWait(const QString &FileName, const QString &Params, const QString &Dir, bool AsAdmin,
                        int Timeout, bool GetCodeOnTimeout);
// Starts FileName with Params through pkexec without waiting. False when the program already
// runs elevated (nothing started), when pkexec is missing or the start failed.
bool RunAsAdmin(const QString &FileName, const QString &Params);

// The argument vector that starts CmdLine (interpreter of a script, gio for .desktop files);
// empty for an empty command line.
[[nodiscard]] QStringList CommandArguments(const QString &CmdLine, const QString &CurDir);

} // namespace kv
