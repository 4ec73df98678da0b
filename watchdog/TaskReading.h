#pragma once
// What the watchdog takes from a backup task file: whether the task suits it, the source
// folders it may monitor, and the settings and filters of one monitored folder. The file is read
// by the main program's own task reader (backup/task/BackupTask), so a task means here what it
// means to a backup run; the watchdog never writes a task file. The program-wide defaults a task
// may leave out (drive-folder pattern, uncompressed types) are those of ProgramEnvironment().
#include "watchdog/MonTask.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace kv {

enum class TCheckResult : std::uint8_t {
    Usable = 0,
    NotUsable = 1,   // settings the watchdog cannot follow (InvalidTaskText)
    NotFound = 2,    // no such file
    NotReadable = 3, // not readable as a task file
};

enum class TReadResult : std::uint8_t { Read = 0, Failed = 2 };

// Where the watchdog writes its log lines.
using TAddLog = std::function<void(const QString &line)>;

// How long a look at a folder on a network or FUSE mount may hold the program's event loop.
inline constexpr int FolderAnswerMs = 2000;
// Folder is there and is a folder. One on a mount that does not answer within FolderAnswerMs
// counts as not there, and is looked at again once that look-up has ended (platform/PathProbe).
[[nodiscard]] bool FolderThere(const QString &Folder);

// A destination holds a placeholder other than "%hour%".
[[nodiscard]] bool HasPlaceholders(const QString &destination);

// Checks a task file. Usable: no FTP, layout 0 or 1, no encryption, no placeholder in the
// destination but "%hour%", and a destination apart from every source folder as a backup run
// demands it (OverlapProblem: the watchdog would copy its own copies again and again); with
// DirList, also at least one source folder, and the source folders that exist are appended to
// DirList. Problem receives why an overlapping task is not usable (empty otherwise).
[[nodiscard]] TCheckResult CheckTask(const QString &FileName, QStringList *DirList = nullptr,
                                     QString *Problem = nullptr);

// The message for TCheckResult::NotUsable.
[[nodiscard]] QString InvalidTaskText(const QString &FileName);
// The message for any result but Usable ("Task file not found", "Error reading from backup
// task" with the file, or InvalidTaskText; for an overlap the first line of it and Problem).
[[nodiscard]] QString CheckTaskText(TCheckResult result, const QString &FileName, const QString &Problem = {});
// The log line of a task that is not usable: "The backup task "%s" has invalid settings!", with
// " - " and Problem when one is given.
[[nodiscard]] QString InvalidTaskLine(const QString &FileName, const QString &Problem = {});

// Reads the settings and filters of Task's folder from its task file. Failures are logged
// (the file's error, "Directory "%s" not specified in %s!", "Directory "%s" not found!") and
// make the folder invalid.
TReadResult ReadTask(TMonTask &Task, const TAddLog &AddLog);

} // namespace kv
