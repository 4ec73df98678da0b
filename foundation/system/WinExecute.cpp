/*
 * Turns Windows-style command lines into argument lists, starts them as child processes and maps
 * their end to Windows-style result codes. A command line is split, its program resolved (path,
 * script interpreter, desktop entry), then started and waited for. ExecuteProcess does this in one
 * call, with optional capture, terminal window and cancel; StartProcess and StartProcessWithLogon
 * return an owned handle that WaitForProcess later consumes, and throw when the start fails.
 * ShellExecuteAndWait also opens documents and addresses, and can ask for administrator rights.
 * The shared state is a cancel flag, which ends ExecuteProcess waits, and the installed message
 * sink, both process-wide atomics.
 */
#include "foundation/system/WinExecute.h"

#include "foundation/system/WinApiUtils.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/LogonProcess.h"
#include "platform/WinErrors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

Q_LOGGING_CATEGORY(lcProcess, "kv.process")

namespace kv {
namespace {

// One flag for the whole process, not one per run. ExecuteProcess clears it on entry and on each
// way out, so a request made before a run begins has no effect on that run. Being atomic, it may
// be set from another thread while waitFor polls it.
std::atomic<bool> cancelFlag{false};

class LogMessageSink final : public ProcessMessageSink
{
public:
    void showError(const QString &title, const QString &text) override
    {
        qCWarning(lcProcess).noquote() << title << ":" << text;
    }
    void showText(const QString &text) override { qCInfo(lcProcess).noquote() << text; }
};

// Not owned: the pointer is stored and used but not deleted here, so an installed sink must
// outlive its use or be replaced first. Null selects the logging fallback.
std::atomic<ProcessMessageSink *> installedSink{nullptr};

} // namespace

ProcessMessageSink &processMessageSink()
{
    static LogMessageSink fallback;
    // Loaded once, so that the null test and the returned reference use the same pointer even if
    // another thread installs a different sink in between.
    ProcessMessageSink *sink = installedSink.load();
    return sink ? *sink : fallback;
}

namespace {

// Unicode code points for bytes 0x80 to 0xFF of code page 850, indexed by the byte minus 0x80. All
// 128 entries must be present, because decodeOutput indexes the table without a range check.
constexpr char16_t cp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Programs on Linux write UTF-8; output that is not valid UTF-8 comes from an OEM-minded tool.
QString decodeOutput(const QByteArray &bytes)
{
    // Stateless makes the decoder judge these bytes on their own, so a sequence cut off at the end
    // also counts as an error. The whole output has to be passed at once for that reason.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily; storing the result in a QString runs the conversion, and only
    // after that does hasError() say anything.
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // The fallback maps one byte to one character, so the text is resized to the byte count and
    // everything the failed UTF-8 attempt left in it is overwritten.
    text.resize(bytes.size());
    QChar *out = text.data();
    for (const char c : bytes) {
        // char may be signed; without the cast a byte such as 0x80 would be negative and take the
        // ASCII branch. As unsigned it reads table entry 0.
        const auto b = static_cast<unsigned char>(c);
        *out++ = b < 0x80 ? QChar(b) : QChar(cp850High[b - 0x80]);
    }
    return text;
}

// The lines of a text as a string list holds them: CR LF or LF end a line, a final line break
// adds no empty line.
QStringList textToLines(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The split leaves an empty last element after a final line break, and just that one is
    // removed. "a\r\n\r\nb\n" gives "a", "", "b", so blank lines inside the text stay.
    QStringList lines = t.split(u'\n');
    if (t.endsWith(u'\n'))
        lines.removeLast();
    return lines;
}

bool isWhite(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Arguments from position i on, by the rules for every argument after the program name.
void splitArguments(const QString &s, qsizetype i, QStringList &args)
{
    const qsizetype n = s.size();
    while (true) {
        // Skipping blanks first means that trailing blanks produce no argument, while a quoted
        // empty string "" still reaches the append below and gives an empty one.
        while (i < n && isWhite(s[i]))
            ++i;
        if (i >= n)
            return;
        QString arg;
        bool inQuotes = false;
        while (i < n) {
            const QChar c = s[i];
            if (c == u'\\') {
                qsizetype k = 0;
                while (i + k < n && s[i + k] == u'\\')
                    ++k;
                if (i + k < n && s[i + k] == u'"') {
                    arg += QString(k / 2, u'\\');
                    if (k % 2 == 1) {
                        arg += u'"';
                        i += k + 1;
                    } else {
                        i += k; // the quote acts as a quote
                    }
                } else {
                    arg += QString(k, u'\\');
                    i += k;
                }
                continue;
            }
            if (c == u'"') {
                // A doubled quote inside quotes is one literal quote and the quoted part goes on:
                // "a""b" gives a"b.
                if (inQuotes && i + 1 < n && s[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            if (isWhite(c) && !inQuotes)
                break;
            arg += c;
            ++i;
        }
        args << arg;
    }
}

// Interpreter and its optional argument from a "#!" line of a script that is not executable.
QStringList shebangOf(const QString &path)
{
    QFileInfo info(path);
    // An executable script is left alone, since the kernel reads its "#!" line itself; only a file
    // without the execute permission needs its interpreter put in front.
    if (!info.isFile() || info.isExecutable())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The limit keeps a large binary file without line breaks from being read in full.
    const QByteArray line = file.readLine(4096).trimmed();
    if (!line.startsWith("#!"))
        return {};
    const QString rest = QString::fromLocal8Bit(line.mid(2)).trimmed();
    if (rest.isEmpty())
        return {};
    const qsizetype blank = rest.indexOf(QRegularExpression(QStringLiteral("[ \t]")));
    if (blank < 0)
        return {rest};
    // Everything after the first blank stays a single argument, as the Linux kernel passes it:
    // "#!/usr/bin/env python3 -u" gives "/usr/bin/env" and "python3 -u".
    return {rest.left(blank), rest.mid(blank + 1).trimmed()};
}

// Resolves the program of args for the start: scripts through their interpreter, .desktop files
// through gio.
QStringList prepareArguments(QStringList args, const QString &curDir)
{
    if (args.isEmpty())
        return args;
    QString program = args.first();
    // A relative path is taken from the child's working folder, not from that of this process:
    // "tools/run" with "/srv" becomes "/srv/tools/run". A bare name is searched for instead.
    if (program.contains(u'/') && !program.startsWith(u'/') && !curDir.isEmpty())
        program = curDir + u'/' + program;
    else if (!program.contains(u'/'))
        program = sys::findProgram(program);
    // A name that was not found leaves the arguments unchanged, so the failure shows when the
    // program is started.
    if (program.isEmpty())
        return args;
    if (program.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive))
        return QStringList{QStringLiteral("gio"), QStringLiteral("launch"), program} + args.mid(1);
    const QStringList interpreter = shebangOf(program);
    if (!interpreter.isEmpty())
        return interpreter + QStringList{program} + args.mid(1);
    args[0] = program;
    return args;
}

void pumpEvents()
{
    // Without an application object there are no events to handle. Handlers run inside the wait,
    // so one of them can call CancelExecution and end it.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The exit status as a result code: 0, or the code with the exit-code bit; a program still
// running reports STILL_ACTIVE.
int exitResult(const sys::ChildProcess &child, int waitResult)
{
    if (!child.finished())
        return STILL_ACTIVE | ExitCodeFlag;
    // A crash counts as a failure even when the exit code reads 0. The added bit keeps a program's
    // own code apart from a system error with the same number.
    if (child.crashed() || child.exitCode() != 0)
        return child.exitCode() | ExitCodeFlag;
    return waitResult;
}

// Waits like the Windows wait: Timeout 0 without end, pumping events (and stopping on cancel
// when asked); otherwise at most |Timeout| ms. Returns 0 or 258.
int waitFor(sys::ChildProcess &child, int timeout, bool honourCancel)
{
    // With a limit and no interest in cancel, one blocking wait is enough; the other cases need
    // the loop below to look up regularly.
    if (timeout != 0 && !honourCancel)
        return child.waitForFinished(qAbs(timeout)) ? 0 : ERROR_WAIT_TIMEOUT;
    const QDeadlineTimer deadline =
        timeout != 0 ? QDeadlineTimer(qAbs(timeout)) : QDeadlineTimer(QDeadlineTimer::Forever);
    for (;;) {
        const qint64 left = deadline.remainingTime();  // -1: no end
        // Slices of at most 100 ms bound the delay before a cancel or pending events are noticed.
        // With 30 ms left the slice is 30 ms, so the limit is not overrun by a full slice.
        if (child.waitForFinished(left < 0 ? 100 : int(std::min<qint64>(100, left))))
            return 0;
        if (deadline.hasExpired())
            return ERROR_WAIT_TIMEOUT;
        if (timeout == 0)
            pumpEvents();
        // A cancel gives the same result as a time-out, so callers end the program in one place
        // for both.
        if (honourCancel && cancelFlag.load())
            return ERROR_WAIT_TIMEOUT;
    }
}

// The system message of a code ("Unknown error N" when there is none).
QString systemMessage(int code)
{
    return SystemErrorMessage(code);
}

} // namespace

EProcessError::EProcessError(const QString &message) : m_message(message), m_what(message.toUtf8())
{
}

bool processMessageSinkInstalled()
{
    return installedSink.load() != nullptr;
}

void setProcessMessageSink(ProcessMessageSink *sink)
{
    // Null brings back the logging fallback. The previous sink is not deleted.
    installedSink.store(sink);
}

QStringList SplitCommandLine(const QString &CmdLine)
{
    QStringList args;
    const qsizetype n = CmdLine.size();
    qsizetype i = 0;
    while (i < n && isWhite(CmdLine[i]))
        ++i;
    if (i >= n)
        return args;
    QString program;
    bool inQuotes = false;
    for (; i < n; ++i) {
        const QChar c = CmdLine[i];
        if (c == u'"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (isWhite(c) && !inQuotes)
            break;
        program += c;
    }
    args << program;
    splitArguments(CmdLine, i, args);
    return args;
}

QStringList SplitCommandArguments(const QString &Params)
{
    QStringList args;
    splitArguments(Params, 0, args);
    return args;
}

QString QuoteCommandArgument(const QString &Argument)
{
    // Backslashes alone need no quoting, as splitArguments changes them only before a quote. An
    // empty argument does need it, or it would vanish from the command line.
    if (!Argument.isEmpty() && !Argument.contains(u' ') && !Argument.contains(u'\t') && !Argument.contains(u'"'))
        return Argument;
    QString out = QStringLiteral("\"");
    // Backslashes are held back until the next character shows whether they must be doubled.
    // Before a quote n of them become 2n+1, the odd one escaping the quote; before other
    // characters they stay n.
    qsizetype backslashes = 0;
    for (const QChar c : Argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out += QString(backslashes * 2 + 1, u'\\');
            out += u'"';
        } else {
            out += QString(backslashes, u'\\');
            out += c;
        }
        backslashes = 0;
    }
    out += QString(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

QStringList CommandArguments(const QString &CmdLine, const QString &CurDir)
{
    return prepareArguments(SplitCommandLine(CmdLine), CurDir);
}

namespace {

// The terminal that shows a console program's window, when there is one and a display for it.
QString consoleTerminal()
{
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return {};
    return sys::findProgram(QStringLiteral("x-terminal-emulator"));
}

// The program's own end inside a terminal window: the terminal's exit code says nothing about
// the program (and an aborting terminal never started it), so a small shell step claims the run
// (the folder "started", made once: by the step or by the start without window, never both),
// runs the program and records its exit code.
const QString TerminalStep =
    QStringLiteral("mkdir \"$0/started\" 2>/dev/null || exit 0; \"$@\"; printf %s $? > \"$0/status\"");

enum class TerminalRun { Ran, NotStarted };

// Runs arguments in terminal -e; Ran with the program's result code when it started in the
// window; NotStarted when the terminal could not start it (it is then never started there).
TerminalRun runInTerminal(const QString &terminal, const QStringList &arguments, const QString &CurDir, bool endOnCancel,
                          int Timeout, bool GetCodeOnTimeout, int &result)
{
    // Holds the marks "started" and "status" and is removed on return, so the status must be read
    // before that. A step that begins later finds no folder, its mkdir fails and it exits without
    // running the program.
    QTemporaryDir marks;
    if (!marks.isValid())
        return TerminalRun::NotStarted;
    // In sh -c the first word after the script is $0, here the marks folder; the program and its
    // arguments follow as "$@" and so pass through the shell without being split again.
    sys::ChildStartInfo info;
    info.arguments = QStringList{terminal, QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), TerminalStep,
                                 marks.path()}
                     + arguments;
    info.workDir = CurDir;
    info.ownGroup = endOnCancel;
    sys::ChildProcess child;
    result = child.start(info);
    if (result != ERROR_SUCCESS)
        return TerminalRun::NotStarted;
    result = waitFor(child, Timeout, Timeout == 0 || endOnCancel);
    if (endOnCancel && result == ERROR_WAIT_TIMEOUT)
        child.terminateGroup(ProgramEndGraceMs);
    child.kill();
    // The terminal has ended. If this mkdir succeeds, the step never claimed the run, and now no
    // longer can, so the caller may start the program without a window and it cannot run twice.
    // After a time-out or cancel this is not tried, and no second start follows.
    if (result == 0 && QDir().mkdir(marks.filePath(QStringLiteral("started"))))
        return TerminalRun::NotStarted;
    QFile status(marks.filePath(QStringLiteral("status")));
    if (result == 0 && status.open(QIODevice::ReadOnly)) {
        // The shell wrote the exit code as text: "0" gives 0, "3" gives 3 with the exit-code bit,
        // the same form as exitResult.
        const int code = status.readAll().trimmed().toInt();
        result = code == 0 ? 0 : (code | ExitCodeFlag);
    } else if (result == 0) {
        // The program started but did not end on its own: its window was closed.
        result = ERROR_CANCELLED;
    } else if (GetCodeOnTimeout) {
        result = STILL_ACTIVE | ExitCodeFlag;
    }
    return TerminalRun::Ran;
}

} // namespace

int ExecuteProcess(const QString &CmdLine, const QString &CurDir, quint8 Flags, int Timeout, bool GetCodeOnTimeout,
                   QStringList *Output, bool *TerminalFailed)
{
    cancelFlag.store(false);
    if (TerminalFailed)
        *TerminalFailed = false;
    const bool capture = (Flags & epCapture) != 0;
    const bool endOnCancel = (Flags & epEndOnCancel) != 0;
    const QStringList arguments = CommandArguments(CmdLine, CurDir);
    // A window is used only when capture and a new console are both asked for; an empty name means
    // the plain start below.
    const QString terminal = capture && (Flags & epNewConsole) ? consoleTerminal() : QString();
    if (!terminal.isEmpty() && !arguments.isEmpty()) {
        // Started before the terminal attempt, so that its time counts against the caller's limit;
        // -1 means no end.
        QDeadlineTimer deadline(Timeout != 0 ? qAbs(Timeout) : -1);
        int result = 0;
        if (runInTerminal(terminal, arguments, CurDir, endOnCancel, Timeout, GetCodeOnTimeout, result) == TerminalRun::Ran) {
            // Output is not filled on this path, because the program writes to the window.
            cancelFlag.store(false);
            return result;
        }
        // The program runs anyway, without a window: the caller says so.
        if (TerminalFailed)
            *TerminalFailed = true;
        // Only the remaining time is passed on, with its sign kept: -5000 after 1200 ms becomes
        // about -3800. At least 1 is needed, since 0 would mean waiting without end.
        if (Timeout != 0)
            Timeout = int(std::max<qint64>(1, deadline.remainingTime())) * (Timeout < 0 ? -1 : 1);
    }

    sys::ChildStartInfo info;
    info.arguments = arguments;
    info.workDir = CurDir;
    if (capture)
        info.output = (Flags & epStdErr) ? sys::ChildOutput::CaptureWithError : sys::ChildOutput::Capture;
    // The program gets its own group so that terminateGroup can also reach what it started.
    info.ownGroup = endOnCancel;
    sys::ChildProcess child;
    int result = info.arguments.isEmpty() ? int(ERROR_FILE_NOT_FOUND) : child.start(info);
    if (result != ERROR_SUCCESS) {
        cancelFlag.store(false);
        if (!child.pipeFailed())
            return result;
        if (Flags & epShowErrors)
            processMessageSink().showError(QStringLiteral("Error executing process"),
                                           QStringLiteral("Stdout pipe creation failed"));
        return PipeCreationFailed;
    }

    // Cancel is heeded when the wait has no end or the caller set epEndOnCancel; with a limit and
    // without that flag the wait runs its full time.
    result = waitFor(child, Timeout, Timeout == 0 || endOnCancel);
    // A time-out ends the program like a cancel: left running, what it started would outlive
    // the run unseen.
    if (endOnCancel && result == ERROR_WAIT_TIMEOUT)
        child.terminateGroup(ProgramEndGraceMs);
    if (result == 0 || GetCodeOnTimeout)
        result = exitResult(child, result);

    // Programs that failed also come through here, so what they printed is not lost. An Output
    // list takes precedence over epShowOutput.
    if (capture && (result == 0 || (result & ExitCodeFlag))) {
        const QString text = decodeOutput(child.takeOutput());
        if (Output)
            *Output = textToLines(text);
        else if ((Flags & epShowOutput) && !text.isEmpty())
            processMessageSink().showText(text);
    }
    cancelFlag.store(false);
    return result;
}

void CancelExecution()
{
    cancelFlag.store(true);
}

// The caller owns the returned handle and passes it to WaitForProcess. An empty command line
// throws the same "file not found" message as a missing program.
TProcessHandle StartProcess(const QString &CmdLine, const QString &CurDir)
{
    sys::ChildStartInfo info;
    info.arguments = CommandArguments(CmdLine, CurDir);
    info.workDir = CurDir;
    auto child = std::make_unique<sys::ChildProcess>();
    const int rc = info.arguments.isEmpty() ? int(ERROR_FILE_NOT_FOUND) : child->start(info);
    if (rc != ERROR_SUCCESS)
        throw EProcessError(systemMessage(rc));
    return child;
}

TProcessHandle StartProcessWithLogon(const QString &User, const QString &Domain, const QString &Password,
                                     const QString &CmdLine, const QString &CurDir)
{
    TProcessHandle child;
    int error = 0;
    // The empty application name makes CmdLine carry the program itself. It is passed unsplit,
    // without the script and desktop-entry handling that StartProcess applies.
    if (!CallCreateProcessWithLogon(User, Domain, Password, LOGON_WITH_PROFILE, QString(), CmdLine, CurDir, child,
                                    &error))
        throw EProcessError(systemMessage(error));
    return child;
}

bool LogonNeedsPassword(const QString &User, const QString &Domain, const QString &CmdLine)
{
    const QStringList arguments = CommandArguments(CmdLine, QString());
    // With no program to check, the answer is that a password is needed.
    if (arguments.isEmpty())
        return true;
    const QString account = Domain.isEmpty() ? User : Domain + u'\\' + User;
    // The first argument is what really gets started, so for a script that is not executable the
    // interpreter is checked, not the script.
    return sys::logonNeedsPassword(account, sys::findProgram(arguments.first()));
}

int WaitForProcess(TProcessHandle &Handle, int Timeout, bool GetCodeOnTimeout)
{
    if (!Handle)
        return ERROR_INVALID_HANDLE;
    const int waited = waitFor(*Handle, Timeout, false);
    // On a plain time-out the handle stays valid and the wait can be repeated. With
    // GetCodeOnTimeout the handle is released below even if the program still runs, and a further
    // call gives ERROR_INVALID_HANDLE.
    if (waited == ERROR_WAIT_TIMEOUT && !GetCodeOnTimeout)
        return waited;
    const int result = exitResult(*Handle, waited);
    Handle.reset();
    return result;
}

int ShellExecuteAndWait(const QString &FileName, const QString &Params, const QString &Dir, bool AsAdmin,
                        int Timeout, bool GetCodeOnTimeout)
{
    QStringList args;
    const QString path = FileName.contains(u'/') && !FileName.startsWith(u'/') && !Dir.isEmpty()
                             ? Dir + u'/' + FileName
                             : FileName;
    const QFileInfo info(path);
    // Decides between running and opening. An address with "://" is never a program; a file is one
    // if it is executable, has a "#!" line or is a desktop entry; a bare name is one if the
    // program search finds it.
    const bool program = !FileName.contains(QStringLiteral("://"))
                         && ((info.isFile() && (info.isExecutable() || !shebangOf(path).isEmpty()
                                                || path.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)))
                             || (!FileName.contains(u'/') && !sys::findProgram(FileName).isEmpty()));
    // FileName goes in rather than path, because prepareArguments joins Dir itself. For a document
    // opened by xdg-open Params are not used.
    if (program)
        args = prepareArguments(QStringList{FileName} + SplitCommandArguments(Params), Dir);
    else
        args = QStringList{QStringLiteral("xdg-open"), path};
    if (AsAdmin) {
        const QString pkexec = sys::findProgram(QStringLiteral("pkexec"));
        if (pkexec.isEmpty())
            return ERROR_CANCELLED;
        // pkexec wants the program as a full path.
        if (!args.first().contains(u'/'))
            args[0] = sys::findProgram(args.first());
        args.prepend(pkexec);
    }
    sys::ChildProcess child;
    sys::ChildStartInfo start;
    start.arguments = args;
    start.workDir = Dir;
    const int rc = child.start(start);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Cancel is not heeded here, but Timeout 0 still handles events while waiting.
    const int waited = waitFor(child, Timeout, false);
    if (waited == ERROR_WAIT_TIMEOUT && !GetCodeOnTimeout)
        return waited;
    return exitResult(child, waited);
}

bool RunAsAdmin(const QString &FileName, const QString &Params)
{
    // False means that nothing was started, here because this process already has the rights.
    if (IsElevated())
        return false;
    const QString pkexec = sys::findProgram(QStringLiteral("pkexec"));
    const QString program = sys::findProgram(FileName);
    if (pkexec.isEmpty() || program.isEmpty())
        return false;
    sys::ChildProcess child;
    sys::ChildStartInfo start;
    start.arguments = QStringList{pkexec, QFileInfo(program).absoluteFilePath()} + SplitCommandArguments(Params);
    // True says only that pkexec was started; whether the user granted the rights is not waited
    // for.
    return child.start(start) == ERROR_SUCCESS;
}

} // namespace kv
