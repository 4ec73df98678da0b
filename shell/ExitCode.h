#pragma once
// The outcome of a run of Kelvex and the state that decides how the program ends: the exit code
// (kept here and returned by the start, never a program-wide variable), the automatic backup
// that set it, the last failed automatic backup, and the end-action fields that
// the command line and the runs set.
#include "foundation/program/BuConsts.h"
#include "foundation/program/ExitCodes.h"

#include <QString>

namespace kv {

// The exit codes (foundation/program/ExitCodes.h) as the program's end, its settings and its
// error log keep them: numbers.
inline constexpr int ecSuccess = ExitCodeNumber(TExitCode::Success);
inline constexpr int ecTaskNotFound = ExitCodeNumber(TExitCode::TaskNotFound);
inline constexpr int ecDestNotFound = ExitCodeNumber(TExitCode::DestNotFound);
inline constexpr int ecSourceNotFound = ExitCodeNumber(TExitCode::SourceNotFound);
inline constexpr int ecRunErrors = ExitCodeNumber(TExitCode::RunErrors);
inline constexpr int ecAborted = ExitCodeNumber(TExitCode::Aborted);
inline constexpr int ecInvalidTask = ExitCodeNumber(TExitCode::InvalidTask);

// The bit of the "erractions" mask that cancels the end action for ExitCode: 0x01 for 1, 0x02
// for 2, 0x04 for 3, 0x08 for 6, 0x10 for 4; 0 for any other code (5 never cancels it).
[[nodiscard]] quint32 NoActionBit(int ExitCode);

// LastError of an automatic backup: its number times 100 plus its exit code.
[[nodiscard]] constexpr int LastErrorValue(int TaskNr, int ExitCode) { return TaskNr * 100 + ExitCode; }
[[nodiscard]] constexpr int LastErrorTask(int LastError) { return LastError / 100; }
[[nodiscard]] constexpr int LastErrorCode(int LastError) { return LastError % 100; }

// The end-of-program state of the main window.
struct TEndState {
    int ExitCode = ecSuccess;    // the program's exit code
    int FailedTask = 0;          // automatic backup whose run set the exit code (0 or -1: other runs)
    int LastError = 0;           // last failed automatic backup (LastErrorValue), kept in the ini file
    TDownMode LogOffMode = dmNone;
    bool DownTask = false;       // end the session in the way of LogOffMode when the program ends
    TSuspendMode SuspendMode = smNone;
    bool GoStandby = false;      // closing the main window only hides it
    bool AllowAction = true;     // runs may choose an end action
    quint32 NoActionOnError = 0; // "erractions"

    // Stores AExitCode as the program's exit code and ATaskNr in FailedTask.
    void SetExitCode(int AExitCode, int ATaskNr);
    // Whether NoActionOnError cancels the end action of a command-line run for the exit code.
    [[nodiscard]] bool EndActionCancelled() const;
    // The after-run action that the progress window offers a command-line run: 0 when actions
    // are not allowed; with an end action from the command line 2 for log-off, else 1; otherwise
    // 3 for standby, 4 for hibernation, 0 for none.
    [[nodiscard]] int GetBuAction() const;
};

} // namespace kv
