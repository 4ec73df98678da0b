#pragma once
// The data side of the suite's scheduled tasks: their kinds (TKvAction), the option string the
// scheduled-task wizard writes into a task's arguments and reads back, the arguments as a whole,
// and the name, first arguments and content of a new task. The wizard form copies these values
// into its controls; nothing here needs a window.
//
// Options use the suite's Linux syntax ("-name", "-name:value"); "/name" is read as well.
#include "foundation/files/FileTimes.h"

#include <QString>

namespace kv::sched {

class TWinTask;
class TWinTaskFolder;

enum TKvAction { paBackup, paRestore, paCleanup, paSchedule, paVerify, paStarter, paKvMailSafe };

// ".buj", ".rsj", ... (empty for the schedule and starter kinds); "Backup", "Restore", ...;
// "Backup-", "Restore-", ...
[[nodiscard]] QString KvActionExtension(TKvAction Value);
[[nodiscard]] QString KvActionTag(TKvAction Value);
[[nodiscard]] QString KvActionNamePrefix(TKvAction Value);

// The wizard values that form the option string, with the names the wizard gives its controls.
struct TScheduleOptions {
    TKvAction KvAction = paBackup;
    QString FPath;         // the task folder; relative task names count from it
    bool cbHide = true;
    bool cbParallel = false;
    int cbxPrompt = 1;     // 0 wait, 1 close automatically, 2 not visible, 3 wait on errors, 4 silent; -1 none
    int reWait = 3;        // 1..99 seconds
    qint32 ActErr = 0;     // error-action mask
    int cbxPriority = 0;   // 0 normal, 1 low, 2 high
    QString edIniFile;
    int cbLog = 0;         // 0 as in task, 1 short, 2 long, 3 verbose
    int rgEnd = 0;         // 0 none, 1 standby, 2 hibernate, 3 logoff, 4 shutdown, 5 restart
    QString FTasks;        // comma list of task names (quoted when they hold a blank or comma)
    QString edUserOptions;

    // The values of a new task.
    [[nodiscard]] static TScheduleOptions Fresh();
    // The values before an existing task's arguments are read: every option absent, so that a
    // task reads back exactly what its arguments say (no "hide" when it has none).
    [[nodiscard]] static TScheduleOptions Absent();

    // The option string; the ini option only with AWithIni.
    [[nodiscard]] QString BuildOptions(bool AWithIni) const;
    // Reads an action's arguments: task names into FTasks, options into the values and KvAction,
    // everything else into edUserOptions. A value whose option is absent keeps what it held.
    void ParseArguments(const QString &AArgs);
    // The arguments of the action for every kind but the starter and mail-profile kinds: the task
    // files made absolute (or the schedule name), the options with ini, the user's options.
    [[nodiscard]] QString ComposeArguments() const;
};

// Name and first arguments of a new task of kind AKvAction for the caller's ATask and AOptions.
[[nodiscard]] QString NewTaskName(TKvAction AKvAction, const QString &ATask);
[[nodiscard]] QString NewTaskArguments(TKvAction AKvAction, const QString &ATask, const QString &AOptions,
                                       const QString &APath);
// The user-data tag of a task: the kind's tag, for the schedule, starter and mail-profile kinds
// followed by "-" and ATask.
[[nodiscard]] QString TaskUserData(TKvAction AKvAction, const QString &ATask);

// Fills a new definition: description, author, user, date and one program-start action of
// ProgramFile (quoted when it holds a blank) with Arguments and no working folder.
void InitNewDefinition(TWinTask &ATask, const QString &ProgramFile, const QString &Arguments, TDateTime Now);

// The program path of an edited task: its file name in the folder of the running program when
// the folders differ (compared without regard to case), else the path unchanged.
[[nodiscard]] QString FollowProgramFolder(const QString &CurrentPath, const QString &RunningProgram);

// 1-based index in the folder of the first task whose user data is the kind's tag, "-" and
// UserId (without regard to case); 0 when there is none.
[[nodiscard]] int GetUserTask(const TWinTaskFolder &AFolder, TKvAction AKvAction, const QString &UserId);

} // namespace kv::sched
