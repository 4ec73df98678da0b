/*
 * Runs the command a task has set for before or after the backup and turns the way it ended into a
 * status and a code. RunExternalProgram leads: it prepares a text for display, asks for a password
 * if the command needs one, fills in the arguments, and has the program classified and refused if
 * it cannot run. It then starts the program directly or through ShellExecuteAndWait and hands the
 * raw result to programResult for the log, the questions and the final status. The display text is
 * built apart from the real arguments, so an entered password does not get into it.
 */
#include "backup/context/ExternalProgram.h"

#include "backup/context/RunTexts.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/system/WinExecute.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/WinErrors.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace kv {

namespace {

constexpr ResString rsPasswordPrompt{"<password prompt>"};
constexpr ResString rsExecutingProgram{"Executing the external program:"};
constexpr ResString rsRequiresPassword{"requires a password!"};
constexpr ResString rsStartingProgram{"Starting external program: %s"};
constexpr ResString rsProgramSuccessful{"External program was successful: %s"};
constexpr ResString rsAcceptedErrorLevel{"External program (%s) returned accepted errorlevel: %u"};
constexpr ResString rsErrorExecuting{"Error executing:%s%s"};
constexpr ResString rsReturnedErrorLevel{"Returned errorlevel = %u"};
constexpr ResString rsProgramTimeout{"Time out executing external program: %s"};
constexpr ResString rsProgramEnded{"%s was ended after %u s"};
constexpr ResString rsNoTerminal{"No terminal window could be opened: %s ran without one"};
constexpr ResString rsContinueBackup{"Continue backup?"};
constexpr ResString rsWindowsOnly{"Windows programs and scripts cannot run on this system"};
constexpr ResString rsNoPasswordUnattended{"A password cannot be asked for in an unattended run"};

const QString ProgramLinePrefix = QStringLiteral("  ### ");
const QString LineBreak = QStringLiteral("\r\n");

// Judges by the name alone, whether or not such a file exists. Case does not matter: "Setup.EXE"
// matches through "exe".
bool isWindowsOnly(const QString &fileName)
{
    static const QStringList names = {QStringLiteral("cmd.exe"), QStringLiteral("cscript.exe")};
    static const QStringList extensions = {QStringLiteral("exe"), QStringLiteral("bat"), QStringLiteral("cmd"),
                                           QStringLiteral("vbs"), QStringLiteral("ps1"), QStringLiteral("lnk")};
    return names.contains(fileName, Qt::CaseInsensitive) || extensions.contains(GetExt(fileName), Qt::CaseInsensitive);
}

// Folders are ruled out, so a directory that shares the program's name is not taken for it. A link
// whose target is gone counts as missing.
bool programIsFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// The arguments after the program, each quoted for the command line, joined by blanks.
QString quotedArguments(const QStringList &args)
{
    QStringList quoted;
    for (const QString &arg : args)
        quoted << QuoteCommandArgument(arg);
    return quoted.join(u' ');
}

} // namespace

TCommandClass ClassifyCommand(const QString &FirstField, const QString &TaskDir, const QString &ProgPath)
{
    TCommandClass c;
    // An empty field keeps the defaults: not found, with nothing in Tried.
    if (FirstField.isEmpty())
        return c;
    const QString name = GetLastDirName(FirstField);
    if (isWindowsOnly(name)) {
        c.Kind = TCommandKind::WindowsOnly;
        // Counts as found although Path stays empty, so refuseCommand reports a program that
        // cannot run here and not a missing one.
        c.Found = true;
        return c;
    }
    const QString ext = GetExt(name).toLower();
    if (ext == QLatin1String("sh"))
        c.Kind = TCommandKind::Script;
    else if (ext == QLatin1String("desktop"))
        c.Kind = TCommandKind::DesktopEntry;

    // A file in the task folder wins, even over a bare program name that also exists in ProgPath
    // or on PATH.
    const QString inTaskDir = ExpandRelativePath(withoutTrailingDelimiters(TaskDir), FirstField);
    if (programIsFile(inTaskDir)) {
        c.Path = inTaskDir;
    } else if (c.Kind == TCommandKind::Program && !FirstField.contains(PathDelimiter)) {
        // A bare program name: beside the program first, then on PATH.
        const QString beside = JoinPath(ProgPath, FirstField);
        c.Path = programIsFile(beside) ? beside : QStandardPaths::findExecutable(FirstField);
    }
    // findExecutable returns an empty string when it finds nothing, so an empty Path covers each
    // failed lookup.
    c.Found = !c.Path.isEmpty();
    if (!c.Found)
        c.Tried = c.Kind == TCommandKind::Program && !FirstField.contains(PathDelimiter) ? FirstField : inTaskDir;
    // The file is looked into only when there is one. A desktop entry is never treated as a
    // console program, because it is not started directly.
    c.IsConsole = c.Found && c.Kind != TCommandKind::DesktopEntry && IsConsoleApp(c.Path);
    return c;
}

ExternalProgramRunner::ExternalProgramRunner(RunLog &log, TCommandContext context, TRunUi *ui, TRunControl *control)
    : m_log(log), m_context(std::move(context)), m_ui(ui), m_control(control)
{
}

// Fills the placeholders of one text. A null password inserts the prompt text, which is what
// display strings need; only the real arguments are given the entered one.
QString ExternalProgramRunner::replaceIn(const QString &text, const QString &status, const QString *password) const
{
    // In other modes the archive placeholder is replaced by nothing; it does not stay in the
    // command.
    const bool zipLayout = m_context.DestMode >= 4 && m_context.DestMode <= 7;
    // The values pair with CommandPlaceholders by position, so an entry must be added or moved in
    // both lists alike.
    const QString values[] = {
        m_context.ActTaskName,
        ExpandVolumePath(m_context.Dest, false),
        zipLayout ? m_context.ZipName : QString(),
        GetSystemDir(),
        withoutTrailingDelimiters(m_context.TaskDir),
        withoutTrailingDelimiters(m_context.ProgPath),
        m_context.UserName.isEmpty() ? GetCurrentUserName() : m_context.UserName,
        password ? *password : rsPasswordPrompt.text(),
        m_log.LastLogFile,
        status,
    };
    // Catches a difference in length at compile time, but not a difference in order.
    static_assert(std::size(values) == std::tuple_size_v<decltype(CommandPlaceholders)>);
    QString result = text;
    for (std::size_t i = 0; i < CommandPlaceholders.size(); ++i) {
        if (result.contains(CommandPlaceholders[i], Qt::CaseInsensitive))
            result.replace(CommandPlaceholders[i], values[i], Qt::CaseInsensitive);
    }
    // Comes last and works on the filled text, so date placeholders inside an inserted value, such
    // as the archive name, are expanded too.
    return ExpandDatePlaceholders(result, 0);
}

QString ExternalProgramRunner::ReplaceCmdPlaceholders(const QString &Cmd, const QString &Status) const
{
    return replaceIn(Cmd, Status, nullptr);
}

void ExternalProgramRunner::ShowProgramPrompt(const QString &Hint, const QString &Prompt)
{
    if (!m_ui)
        return;
    m_ui->SetDestination(m_context.Dest);
    m_ui->UpdatePrompt(ssNoSrc, Hint, Prompt, 0);
    m_ui->SetLockStatus(2);
}

void ExternalProgramRunner::logLine(const QString &text)
{
    m_log.WriteToLog(TLogLevel::Short, ProgramLinePrefix + text);
}

std::optional<TExtProgResult> ExternalProgramRunner::refuseCommand(const TCommandClass &command,
                                                                   const QString &display, bool mayAsk)
{
    if (!command.Found) {
        // The command may be hidden: the path looked at still says what is missing.
        logLine(SafeFormat(rsProgramNotFound.text(), QStringLiteral(" "), display) + QStringLiteral(" -> ")
                + command.Tried);
        // mayAsk is true only with a non-null m_ui, so the pointer needs no check of its own here
        // or in programResult.
        if (mayAsk)
            m_ui->ShowError(SafeFormat(rsProgramNotFound.text(), LineBreak, display));
        // Status 4 is kept for a command that was not found; the other refusal uses status 2 with
        // a system error code.
        return TExtProgResult{4, 0};
    }
    if (command.Kind == TCommandKind::WindowsOnly) {
        logLine(SafeFormat(rsErrorExecuting.text(), QStringLiteral(" "), display) + QStringLiteral(" -> ")
                + rsWindowsOnly.text());
        if (mayAsk)
            m_ui->ShowError(SafeFormat(rsErrorExecuting.text(), LineBreak, display) + LineBreak + rsWindowsOnly.text());
        return TExtProgResult{2, ERROR_NOT_SUPPORTED};
    }
    return std::nullopt;
}

// Sorts r into a normal end, a cancel, a time-out and other system errors. Status 1 lets the
// command count as successful, 2 means it did not run to its end, and 3 that it returned an exit
// code that is not accepted.
TExtProgResult ExternalProgramRunner::programResult(int r, const TExternalProg &Prog, int Status,
                                                    const QString &display, const QString &ended, bool mayAsk)
{
    TExtProgResult result;
    if (r == 0 || (r & ExitCodeFlag)) {
        // The mask strips ExitCodeFlag and leaves the program's own exit code, so ExitCodeFlag
        // with 3 becomes {1, 3}.
        result = {1, r & 0xFFFF};
        // Before the backup (Status below 0) ErrorLevel is a threshold: with 5, the codes 1 to 4
        // are accepted, and 5 or more is an error. After the backup it is read as flags, and
        // ErrorLevelIgnoreCode accepts whatever code came back.
        if (result.Code == 0) {
            logLine(SafeFormat(rsProgramSuccessful.text(), display));
        } else if ((Status < 0 && result.Code < Prog.ErrorLevel) || (Status >= 0 && (Prog.ErrorLevel & ErrorLevelIgnoreCode))) {
            logLine(SafeFormat(rsAcceptedErrorLevel.text(), display, unsigned(result.Code)));
        } else {
            result.Status = 3;
            const QString level = SafeFormat(rsReturnedErrorLevel.text(), unsigned(result.Code));
            logLine(SafeFormat(rsErrorExecuting.text(), QStringLiteral(" "), display) + QStringLiteral(" -> ") + level);
            if (mayAsk)
                m_ui->ShowError(SafeFormat(rsErrorExecuting.text(), LineBreak, display) + LineBreak + level);
        }
    } else if (r == ERROR_CANCELLED) {
        // The run was cancelled: nothing to ask, the run ends.
        result = {2, ERROR_CANCELLED};
        logLine(SafeFormat(rsErrorExecuting.text(), QStringLiteral(" "), display) + QStringLiteral(" -> ")
                + SystemErrorMessage(r));
    } else if (r == ERROR_WAIT_TIMEOUT) {
        // Starts as a failure and turns into status 1 if time-outs are ignored or the user agrees
        // to continue. Code keeps ERROR_WAIT_TIMEOUT in either case, so a caller can still tell
        // what happened.
        result = {2, ERROR_WAIT_TIMEOUT};
        const QString text = SafeFormat(rsProgramTimeout.text(), display);
        // A time-out ends the program (and what it started); the log says so, with its name.
        logLine(ended.isEmpty() ? text
                                : text + QStringLiteral(" -> ")
                                      + SafeFormat(rsProgramEnded.text(), ended, unsigned(Prog.Wait & WaitTimeoutMask)));
        // The ignore flag is tested first, so no question appears when it is set. An unattended
        // run without the flag keeps status 2.
        if (Prog.Wait & WaitIgnoreTimeout)
            result.Status = 1;
        else if (mayAsk && m_ui->Confirm(text + LineBreak + rsContinueBackup.text()))
            result.Status = 1;
    } else {
        result = {2, r};
        logLine(SafeFormat(rsErrorExecuting.text(), QStringLiteral(" "), display) + QStringLiteral(" -> ")
                + SystemErrorMessage(r));
        if (mayAsk)
            m_ui->ShowError(SafeFormat(rsErrorExecuting.text(), LineBreak, display) + LineBreak + SystemErrorMessage(r));
    }
    return result;
}

// Returns what ExecuteProcess reports, or ERROR_CANCELLED when the run was stopped. params must
// arrive already quoted, as quotedArguments delivers it; only program is quoted here.
int ExternalProgramRunner::runDirectly(const QString &program, const QString &params, const QString &dir, int timeout,
                                       const TCommandClass &command, const TExternalProg &Prog)
{
    quint8 flags = epEndOnCancel;
    // Only console programs have their output captured, and WaitShowConsole adds a console window
    // for them. Others start with epEndOnCancel alone.
    if (command.IsConsole)
        flags |= (Prog.Wait & WaitShowConsole) ? quint8(epCapture | epNewConsole) : quint8(epCapture);
    QStringList output; // the output of a hidden console program is not kept
    const QString cmdLine = QuoteCommandArgument(program) + (params.isEmpty() ? QString() : u' ' + params);
    // The user's Cancel while the program runs, and a cancel of the run (a stop request),
    // end the wait and the program, time-out or not.
    int listener = 0;
    if (m_control) {
        // The local copy lets the lambda capture just this pointer and not the runner.
        TRunControl *control = m_control;
        listener = control->AddListener([control] {
            if (control->ProgramCanceled() || control->Stopped())
                CancelExecution();
        });
    }
    int r = 0;
    bool terminalFailed = false;
    // Checked after the listener is in place: a stop that came earlier starts nothing, and a later
    // one reaches the listener.
    if (m_control && m_control->Stopped())
        r = ERROR_CANCELLED;
    else
        r = ExecuteProcess(cmdLine, dir, flags, timeout, false, (flags & epCapture) ? &output : nullptr, &terminalFailed);
    // Removed as soon as the wait is over, so a later cancel does not call CancelExecution for a
    // program that has already ended. A listener of 0 means that none was added.
    if (listener)
        m_control->RemoveListener(listener);
    // The terminal's failure never decides the program's result: it ran without a window.
    if (terminalFailed)
        logLine(SafeFormat(rsNoTerminal.text(), m_context.CmdEnc ? rsHiddenCommand.text() : GetLastDirName(command.Path)));
    // A cancelled wait can come back as a time-out. When the whole run was stopped it is turned
    // into a cancel, so programResult does not ask whether to continue. If the user cancelled only
    // the program, it stays a time-out and the question may follow.
    if (r == ERROR_WAIT_TIMEOUT && m_control && m_control->Stopped())
        r = ERROR_CANCELLED;
    return r;
}

TExtProgResult ExternalProgramRunner::RunExternalProgram(const TExternalProg &Prog, TInteraction Interaction, int Status)
{
    // Status 0 says that no program was to be run, as opposed to one that succeeded.
    if (Prog.Command.isEmpty() || !(Prog.Wait & WaitEnabled))
        return {0, 0};
    const QString title = Status < 0 ? rsProgramBefore.text() : rsProgramAfter.text();
    const QString statusText = Status < 0 ? QString() : QString::number(Status);
    const bool mayAsk = m_ui && (Interaction == iaPrompt || Interaction == iaErrorPrompt);
    // This text goes to the log and the message boxes. It is replaced as one string, which is
    // harmless because it is never split or executed.
    const QString display = m_context.CmdEnc ? rsHiddenCommand.text()
                                             : ReplaceEnvVars(ReplaceCmdPlaceholders(Prog.Command, statusText));

    // Looks at the raw command and ignores case, just as the replacement does, so "%PASSWORD%"
    // also leads to the question.
    const bool needsPassword = Prog.Command.contains(QLatin1String("%password%"), Qt::CaseInsensitive);
    QString password;
    if (needsPassword) {
        if (!mayAsk) {
            logLine(SafeFormat(rsErrorExecuting.text(), QStringLiteral(" "), display) + QStringLiteral(" -> ")
                    + rsNoPasswordUnattended.text());
            return {2, ERROR_CANCELLED};
        }
        const QString prompt = rsExecutingProgram.text() + LineBreak + ReplaceCmdPlaceholders(Prog.Command, statusText)
                               + LineBreak + rsRequiresPassword.text();
        // A dismissed password box ends the call with status 2 and code 0 before anything is
        // started.
        if (!m_ui->InputPassword(title, prompt, false, 0, password))
            return {2, 0};
    }

    // Split first, replace each argument on its own: a value never becomes several arguments.
    QStringList args = SplitCommandLine(Prog.Command);
    for (QString &arg : args)
        arg = ReplaceEnvVars(replaceIn(arg, statusText, needsPassword ? &password : nullptr));
    // value(0) gives an empty string for an empty list, so a command without arguments is refused
    // as not found. That also makes the access to args[0] below valid.
    const TCommandClass command = ClassifyCommand(args.value(0), m_context.TaskDir, m_context.ProgPath);

    if (const std::optional<TExtProgResult> refused = refuseCommand(command, display, mayAsk))
        return *refused;

    m_log.WriteToLog(TLogLevel::Verbose, ProgramLinePrefix + SafeFormat(rsStartingProgram.text(), display));
    args[0] = command.Path;
    // A script without execute permission becomes the first argument of "sh". command.Path still
    // names the script, so messages do not speak of "sh".
    if (command.Kind == TCommandKind::Script && !QFileInfo(command.Path).isExecutable())
        args.prepend(QStringLiteral("sh"));
    // A command that mentions the log file may want to read it, so the log lets go of it while the
    // program runs.
    const bool usesLog = Prog.Command.contains(QLatin1String("%logfile%"), Qt::CaseInsensitive);
    if (usesLog)
        m_log.ReleaseLogFile(TLogLevel::Short);

    const QString dir = withoutTrailingDelimiters(m_context.TaskDir);
    // The setting holds seconds and the wait takes milliseconds: 30 becomes 30000.
    const int timeout = (Prog.Wait & WaitTimeoutMask) * 1000;
    // A process that is already elevated needs no administrator prompt, so it starts the command
    // itself even when WaitAsAdmin is set.
    const bool direct = IsElevated() || !(Prog.Wait & WaitAsAdmin);
    // From here args holds only what follows the program, which is either the resolved path or
    // "sh".
    const QString program = args.takeFirst();
    const QString params = quotedArguments(args);
    int r = 0;
    if (!direct) {
        r = ShellExecuteAndWait(program, params, dir, true, timeout, false);
    } else if (command.Kind == TCommandKind::DesktopEntry) {
        // A desktop entry is passed time-out 0 and not the task's own value, unlike the
        // administrator start above.
        r = ShellExecuteAndWait(program, params, dir, false, 0, false);
    } else {
        r = runDirectly(program, params, dir, timeout, command, Prog);
    }
    // Has to happen before programResult, which writes its lines to this log.
    if (usesLog)
        m_log.ReopenLogFile(TLogLevel::Short);

    // Only the direct start ends the program at its time-out (see ExecuteProcess).
    const QString ended = !direct || command.Kind == TCommandKind::DesktopEntry ? QString()
                          : m_context.CmdEnc                                    ? rsHiddenCommand.text()
                                                                                : GetLastDirName(command.Path);
    return programResult(r, Prog, Status, display, ended, mayAsk);
}

} // namespace kv
