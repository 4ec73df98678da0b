#pragma once
// The exit codes of the program. Scripts, the scheduler, the companion programs, the log and
// the error log rely on their numbers: runs set them by name, and a number appears only where a
// code is logged, stored or handed to the system (ExitCodeNumber; the table of
// backup/context/tests/PinnedNumbers_test.cpp pins them).
namespace kv {

enum class TExitCode : int {
    Success = 0,
    TaskNotFound = 1,    // also: no task named, or none that can be used
    DestNotFound = 2,
    SourceNotFound = 3,
    RunErrors = 4,
    Aborted = 5,         // by the user, a stop signal or an error
    InvalidTask = 6,
};

[[nodiscard]] constexpr int ExitCodeNumber(TExitCode Code)
{
    return static_cast<int>(Code);
}

} // namespace kv
