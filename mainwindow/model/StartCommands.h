#pragma once
// What the Start, Task Scheduler and Shortcut buttons of the backup page hand on: the task files
// of the selected entries and the command lines of the child program.
#include "shell/ProgramSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

// The selected rows' task files (expanded, absolute, "buj" added), comment lines left out; with
// AExistingOnly also those whose file does not exist.
[[nodiscard]] QStringList SelectedTaskFiles(const TTaskList &AList, const QList<int> &ARows, bool AExistingOnly);
// AName in double quotes when it holds a blank (or, with AComma, a comma).
[[nodiscard]] QString QuotedTaskName(const QString &AName, bool AComma = false);
// The child program's options for a batch: "-force -noaction -prompt:<interaction> -ini:<file>
// -hide" after the program file (quoted when it holds a blank). ADelay: the status window
// closes by itself ("delay"), else the run waits for the user ("wait").
[[nodiscard]] QString BatchCommandLine(const QString &AProgram, const QString &AIniName, bool ADelay);
// "In sequence": the batch command line followed by each task file.
[[nodiscard]] QString SequenceCommandLine(const QString &AProgram, const QString &AIniName, bool ADelay,
                                          const QStringList &AFiles);
// The scheduled task's argument: the task files quoted (blank or comma) and joined with ",".
[[nodiscard]] QString SchedulerArgument(const QStringList &AFiles);

// A desktop shortcut for several tasks.
struct TMultiShortcut {
    QString Name;        // "Kv-Bu-" + the current task's name
    QString Description; // "Backup: " + the task names joined with ", "
    QString Tasks;       // the task files in double quotes, joined with a blank
};
[[nodiscard]] TMultiShortcut MultiShortcut(const QString &ACurrentTask, const QStringList &AFiles);

// "%u backup tasks selected\r\nChoose how to run the backups:"
[[nodiscard]] QString RunChoiceText(int ACount);
// "File\r\n"<path>"\r\nnot found!"
[[nodiscard]] QString TaskNotFoundText(const QString &AFile);

} // namespace kv
