#pragma once
// The cron backend: the suite's tasks as a marked block in the user's crontab, one line per
// enabled clock trigger, each preceded by a comment that names its task. Every line starts the
// gate in run mode, which checks what cron cannot say (years, every N days or weeks, weeks of
// the month, the last day, boundaries, repetition), starts the program and records the run. A
// task that runs missed starts gets two more lines: the gate looks for a missed start when cron
// starts (@reboot) and every 15 minutes.
// Lines outside the block are the user's own and are written back unchanged. cron knows no
// logon: a logon trigger becomes an autostart entry of the desktop session
// ("kelvane-task-<name>.desktop"), which starts the gate at the user's login.
#include "scheduler/backends/TaskBackend.h"

namespace kv::sched {

inline constexpr char CronBlockBegin[] = "# BEGIN Kelvane scheduled tasks (written by Kelvane, do not edit)";
inline constexpr char CronBlockEnd[] = "# END Kelvane scheduled tasks";

// The crontab text with the block for these task lines (no block when lines is empty); the
// user's lines keep their place, a new block goes at the end.
[[nodiscard]] QString replaceCronBlock(const QString &crontab, const QString &taskPath, const QStringList &lines);
// The lines of the block that belong to taskPath.
[[nodiscard]] QStringList cronLinesOf(const QString &crontab, const QString &taskPath);
// The cron lines of a task (with their comment lines).
[[nodiscard]] QStringList cronTaskLines(const QString &taskPath, const QString &taskFile, const TaskDefinitionData &task,
                                        const BackendConfig &config);
// One argument quoted for /bin/sh in a crontab ("%" escaped, as cron reads it as a line break).
[[nodiscard]] QString cronShellQuote(const QString &argument);
// The autostart entry of a task with a logon trigger, in the autostart folder.
[[nodiscard]] QString autostartEntryFile(const BackendConfig &config, const QString &taskPath);

} // namespace kv::sched
