#pragma once
// The programs a backup task runs before and after the backup: completion of the command line
// with placeholders, recognition of the kind of command, the wait with its time-out, the
// accepted exit codes, the prompts and the log lines.
//
// Linux mapping:
// - The command is split into its arguments (Windows quoting rules) before the placeholders are
//   replaced, and each argument is replaced on its own, so a placeholder value with blanks or
//   quotes reaches the program as one argument and can never add a command. Programs and ".sh"
//   scripts run directly without a shell; ".desktop" files through "gio launch".
// - Commands that name a Windows-only interpreter or program ("cmd.exe", "cscript.exe", ".exe",
//   ".bat", ".cmd", ".vbs", ".ps1", ".lnk") fail with a log line that says so (status 2, code 50).
// - "Prompt to run as administrator" starts the command through pkexec.
// - "%password%" is asked for only where the run may ask (iaPrompt, iaErrorPrompt); an
//   unattended run fails the command with a log line (status 2, code 1223) instead of waiting
//   for an answer nobody gives.
#include "backup/context/RunLog.h"
#include "backup/context/RunState.h"
#include "backup/task/BackupTaskSettings.h"
#include "foundation/program/BuConsts.h"
#include "foundation/run/RunInterfaces.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// The values of the command placeholders for one run.
struct TCommandContext {
    QString ActTaskName;    // file name of the running task
    QString Dest;           // destination base folder (a volume path is resolved for "%dest%")
    QString ZipName;        // archive name; used only for DestMode 4 to 7
    int DestMode = 0;
    QString TaskDir;        // the program's task folder
    QString ProgPath;       // the folder of the program file
    QString UserName;       // the logged-on user
    bool CmdEnc = false;    // the task stores its command lines encoded: never show them
};

enum class TCommandKind {
    Program,      // a program file (a bare name is looked up in the program folder, then PATH)
    Script,       // ".sh": run directly, through "sh" when it is not executable
    DesktopEntry, // ".desktop": through "gio launch", waited for until it ends
    WindowsOnly,  // a Windows interpreter or program: cannot run here
};

struct TCommandClass {
    bool Found = false;
    bool IsConsole = false;
    TCommandKind Kind = TCommandKind::Program;
    QString Path;           // the first field resolved to a full path (when found)
    QString Tried;          // not found: the path looked at (a bare program name: the name)
};

// Recognises the first field of a command: its kind, whether it exists (scripts and other
// relative names against TaskDir, bare program names in ProgPath and then on PATH) and whether
// it is a console program.
[[nodiscard]] TCommandClass ClassifyCommand(const QString &FirstField, const QString &TaskDir,
                                            const QString &ProgPath);

class ExternalProgramRunner
{
public:
    // log, ui and control must outlive the runner. ui: the progress display and the questions
    // (null: nothing is shown and nothing asked); control: a cancel of the program (the user's
    // Cancel while the program runs) ends a wait without time-out as if it had timed out.
    ExternalProgramRunner(RunLog &log, TCommandContext context, TRunUi *ui = nullptr, TRunControl *control = nullptr);

    void setContext(const TCommandContext &context) { m_context = context; }
    [[nodiscard]] const TCommandContext &context() const { return m_context; }

    // Cmd with the ten command placeholders replaced (case ignored, every occurrence; in the
    // order of CommandPlaceholders), then the date, time, user and computer placeholders.
    // "%password%" shows as "<password prompt>".
    [[nodiscard]] QString ReplaceCmdPlaceholders(const QString &Cmd, const QString &Status) const;

    // Runs Prog. Status: -1 before the backup, else the run's result code (shown by
    // "%status%"). Message boxes only for iaPrompt and iaErrorPrompt.
    TExtProgResult RunExternalProgram(const TExternalProg &Prog, TInteraction Interaction, int Status);

    // The progress display shows the destination, Hint as action and Prompt, and goes to lock
    // status 2 (a program runs; the run driver resets it).
    void ShowProgramPrompt(const QString &Hint, const QString &Prompt);

private:
    [[nodiscard]] QString replaceIn(const QString &text, const QString &status, const QString *password) const;
    void logLine(const QString &text);
    // A command that cannot run here (not found, Windows only): its result after the log line
    // (and with mayAsk the error box); nullopt for one that can run.
    [[nodiscard]] std::optional<TExtProgResult> refuseCommand(const TCommandClass &command, const QString &display,
                                                              bool mayAsk);
    // The result of a program that ended with r (0 or an exit code with ExitCodeFlag, or a
    // system error), with its log line, and the question or error box when mayAsk. ended: the
    // name of the program that a time-out ended (empty: the time-out did not end it).
    [[nodiscard]] TExtProgResult programResult(int r, const TExternalProg &Prog, int Status, const QString &display,
                                               const QString &ended, bool mayAsk);

    // Starts the program itself (no shell, no administrator prompt) and waits; its result code.
    [[nodiscard]] int runDirectly(const QString &program, const QString &params, const QString &dir, int timeout,
                                  const TCommandClass &command, const TExternalProg &Prog);

    RunLog &m_log;
    TCommandContext m_context;
    TRunUi *m_ui;
    TRunControl *m_control;
};

} // namespace kv
