#pragma once
// The programs before and after a backup as the programs dialog shows them: the bit words of
// TExternalProg split into fields and put together again, the command histories in the program
// ini ("PreCommands", "PostCommands", double quotes stored as "#"), and how an entry chosen from
// a history is quoted. No widgets; the dialog is dialogs/AddProgramsDlg.
#include "backup/task/BackupTaskSettings.h"

#include <QString>
#include <QStringList>

namespace kv {

// An empty program with the given exit-code threshold (before) or conditions (after).
[[nodiscard]] TExternalProg DefaultExternalProg(int AErrorLevel);

// The dialog's fields of one program.
struct TProgramFields {
    QString Command;
    bool Active = false;        // the group's check box
    bool ShowConsole = false;
    bool IgnoreTimeout = false;
    bool AsAdmin = false;
    bool LimitWait = false;     // "Do not wait more than" instead of "Wait until program terminates"
    int Seconds = 5;            // 1..3600
    int Threshold = 1;          // before: cancel from this exit code on, 1..255
    bool NotIfCanceled = true;  // after: the four conditions
    bool NotIfErrors = false;
    bool NotIfNoFiles = false;
    bool IgnoreExitCode = false;
    bool operator==(const TProgramFields &) const = default;
};

// Fills AFields from AProg; a zero time-out leaves the seconds as they are.
void LoadProgramFields(const TExternalProg &AProg, bool AAfter, TProgramFields &AFields);
// The record of the fields; an empty command leaves the program inactive.
[[nodiscard]] TExternalProg SaveProgramFields(const TProgramFields &AFields, bool AAfter);

// The first blank-separated field of a command line, quotes respected and removed.
[[nodiscard]] QString FirstCommandField(const QString &ACommand);
// A shell script (".sh"): a console program that gets a terminal only when the user asks.
[[nodiscard]] bool IsShellScript(const QString &AProgram);
// A chosen program file as a command: quoted when it holds a blank.
[[nodiscard]] QString QuotedProgram(const QString &AFileName);
// The text a command leaves in its history: without the quotes when the whole text is one
// quoted string.
[[nodiscard]] QString HistoryText(const QString &ACommand);
// The command an entry of a history gives: a bare program path with a blank is quoted (see the
// rules in the source, which differ for the program before and after).
[[nodiscard]] QString CommandFromHistory(const QString &AEntry, bool AAfter);

// The ini sections of the two histories.
[[nodiscard]] QString CommandHistorySection(bool AAfter);
void ReadCommandHistories(const QString &AIniName, QStringList &APre, QStringList &APost);
void WriteCommandHistories(const QString &AIniName, const QStringList &APre, const QStringList &APost);

} // namespace kv
