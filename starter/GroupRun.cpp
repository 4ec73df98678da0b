/*
 * Runs the backup tasks of a group by starting the main program under the group's account, and
 * collects what went wrong. RunGroup builds the shared arguments, settles the password and then
 * hands both to the parallel or the sequential runner, which add the task file. Every start passes
 * through StartWithLogon, which picks a launcher method and turns its exception into a message.
 * Finished waits become result codes, and report sends the failures either to a dialog or to the
 * log list. A stop request is polled through Stopped, and a program already running is then asked
 * to end and still waited for.
 */
#include "starter/GroupRun.h"

#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/run/DialogService.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "platform/LogonProcess.h"
#include "platform/ProcessTable.h"
#include "platform/WinErrors.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <vector>

namespace kv::starter {
namespace {

constexpr ResString rsBackupTask{"Backup task"};
constexpr ResString rsTaskNotFound{"Task not found"};
constexpr ResString rsNoTasks{"No backup tasks specified!"};
constexpr ResString rsErrorReported{"Error reported by Kelvane: %s"};
constexpr ResString rsErrorStarting{"Error on starting Kelvane: %s"};
constexpr ResString rsErrorExecuting{"Error on executing Kelvane: %s"};
constexpr ResString rsEnterPassword{"Enter the password for user \"%s\"\r\nto start the the backups of group \"%s\""};
constexpr ResString rsNoOneToAsk{"No one can enter the password for user \"%s\" of group \"%s\""};

// The time one PollProcess call may wait, and so roughly how long RunWithLogon can take to notice
// a stop request.
constexpr int PollMs = 100;
constexpr int ExitBackupErrors = 4;

// Gives the value for the "prompt" option. A status not named here becomes "delay"; for
// swAutoClose, MakeArguments adds the seconds or other count from Delay as a "wait" option.
QString statusOption(int AStatus)
{
    switch (AStatus) {
    case swNone: return QStringLiteral("quiet");
    case swWait: return QStringLiteral("wait");
    case swWaitOnErrors: return QStringLiteral("error");
    case swOnlyOnErrors: return QStringLiteral("silent");
    default: return QStringLiteral("delay");
    }
}

QString taskLine(const QString &APath)
{
    return QStringLiteral("      ") + rsBackupTask.text() + QStringLiteral(": ") + APath;
}

QString failedTask(const QString &AErrMsg, const QString &APath)
{
    return AErrMsg + QStringLiteral(" - ") + rsBackupTask.text() + QStringLiteral(": ") + APath;
}

// An option as one argument of the main program (MakeOption without its blank).
QString option(const QString &AName)
{
    return u'-' + AName;
}

// An option with its value as one argument, blanks and quotes included as they are.
QString optionValue(const QString &AName, const QString &AValue)
{
    return u'-' + AName + u':' + AValue;
}

// The result code of a finished wait (WaitForProcess).
int resultCode(int AWaited, QString &ErrMsg)
{
    // Success leaves ErrMsg as it was, so callers must look at the code and not at the text.
    if (AWaited == 0)
        return 0;
    // With the flag set, the low eight bits are the program's own exit code: flag | 4 returns 4
    // with the "reported" text. Without the flag the value is a system error of the wait itself.
    if ((AWaited & ExitCodeFlag) != 0) {
        const int code = AWaited & 0xFF;
        ErrMsg = SafeFormat(rsErrorReported.text(), ExitCodeText(code));
        // A flagged zero must not look like success, so it is turned into rcNoExitCode.
        return code == 0 ? int(rcNoExitCode) : code;
    }
    ErrMsg = SafeFormat(rsErrorExecuting.text(), SystemErrorMessage(AWaited));
    return rcNoExitCode;
}

} // namespace

// An empty result means that windows can be shown. Wayland is tested first because such a session
// often sets DISPLAY too, for its X11 programs, and would pass the second test.
QString WindowedStartRefusal()
{
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return QStringLiteral("Programs with windows cannot be started under another account on Wayland. "
                              "Log in to an X11 session to use this function.");
    if (qEnvironmentVariable("DISPLAY").isEmpty())
        return QStringLiteral("Programs with windows need an X11 display (DISPLAY is not set).");
    return {};
}

namespace {

// The common end of the three launcher methods. The checks share one error variable, so the first
// failure skips the later steps and leaves as an EProcessError; a returned handle therefore
// belongs to a start that reported no error. Arguments holds the program itself as its first
// entry, and the child begins in the caller's current folder.
TProcessHandle startAs(const QString &User, const QString &Domain, const QString &Password,
                       const QStringList &Arguments, sys::LogonDisplay ADisplay, sys::LogonLifetime ALifetime)
{
    // A domain account exists on Linux only under its whole name (winbind's "DOMAIN\name").
    const QString account = Domain.isEmpty() ? User : Domain + u'\\' + User;
    auto child = std::make_unique<sys::ChildProcess>();
    int error = Arguments.isEmpty() ? int(ERROR_FILE_NOT_FOUND) : 0;
    // Asked beforehand so that an unknown domain account gets a message about the domain instead
    // of a failed logon.
    if (error == 0 && !Domain.isEmpty() && !sys::accountExists(account))
        error = ERROR_NO_SUCH_DOMAIN;
    if (error == 0)
        error = sys::startAsUser(*child, account, Password, Arguments, QDir::currentPath(), sys::LogonMethod::Automatic,
                                 30000, ADisplay, ALifetime);
    if (error != 0)
        throw EProcessError(SystemErrorMessage(error));
    return child;
}

} // namespace

// The child gets no display and its life is tied to the caller's.
TProcessHandle TLogonLauncher::Start(const QString &User, const QString &Domain, const QString &Password,
                                     const QStringList &Arguments)
{
    return startAs(User, Domain, Password, Arguments, sys::LogonDisplay::Remove, sys::LogonLifetime::EndWithCaller);
}

// The refusal is thrown before anything is started, and StartWithLogon turns it into the error
// text of the start. Unlike the other two methods, this one starts a child that may outlive the
// caller.
TProcessHandle TLogonLauncher::StartWindowed(const QString &User, const QString &Domain, const QString &Password,
                                             const QStringList &Arguments)
{
    const QString refusal = WindowedStartRefusal();
    if (!refusal.isEmpty())
        throw EProcessError(refusal);
    return startAs(User, Domain, Password, Arguments, sys::LogonDisplay::Keep, sys::LogonLifetime::Independent);
}

// The status window is optional here: where windows are refused, the backup still runs, only
// without a display.
TProcessHandle TLogonLauncher::StartWithStatus(const QString &User, const QString &Domain, const QString &Password,
                                               const QStringList &Arguments)
{
    if (!WindowedStartRefusal().isEmpty())
        return Start(User, Domain, Password, Arguments);
    return startAs(User, Domain, Password, Arguments, sys::LogonDisplay::Keep, sys::LogonLifetime::EndWithCaller);
}

// Builds the account name just as startAs does, so the answer holds for the account that is used
// later.
bool TLogonLauncher::NeedsPassword(const QString &User, const QString &Domain, const QString &Program)
{
    const QString account = Domain.isEmpty() ? User : Domain + u'\\' + User;
    return sys::logonNeedsPassword(account, sys::findProgram(Program));
}

// Makes a task file fit to stand among the options. A relative name that does not exist here stays
// relative for the main program to look up, but "-a" becomes "./-a" so that it does not read as an
// option. Other names become absolute. If no slash follows the first one before a colon or the
// end, another is put in front: "/a.kv" becomes "//a.kv", while "/home/a.kv" stays. Linux takes
// the doubled slash as the same path.
QString TaskArgument(const QString &AFile)
{
    if (!IsAbsolutePath(AFile) && !QFileInfo::exists(AFile))
        return AFile.startsWith(u'-') ? QStringLiteral("./") + AFile : AFile;
    const QString path = QFileInfo(AFile).absoluteFilePath();
    const qsizetype colon = path.indexOf(u':');
    if (path.left(colon < 0 ? path.size() : colon).indexOf(u'/', 1) < 0)
        return u'/' + path;
    return path;
}

// Gives one line of text for a list of arguments. The starts in this code pass the list itself, so
// the quoting here has no effect on them.
QString CommandLineText(const QStringList &AArguments)
{
    QStringList quoted;
    for (const QString &a : AArguments)
        quoted << QuoteIfContains(a, QStringLiteral(" "));
    return quoted.join(u' ');
}

// Splits at the first backslash: "OFFICE\anna" gives "OFFICE" and "anna", and plain "anna" gives
// an empty domain. The launcher joins the two parts again in the same form.
void SplitAccount(const QString &AUser, QString &ADomain, QString &AName)
{
    const qsizetype slash = AUser.indexOf(u'\\');
    ADomain = slash < 0 ? QString() : AUser.left(slash);
    AName = slash < 0 ? AUser : AUser.mid(slash + 1);
}

// Waits while events are still handled, so handlers can run, and change state, before it returns.
// An event loop needs the application object; without one the thread simply sleeps.
void PumpEvents(int AMs)
{
    if (!QCoreApplication::instance()) {
        QThread::msleep(ulong(AMs));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
    loop.exec();
}

TGroupRun::TGroupRun(const QString &AKvPath, const QString &AIniPath, TLogonLauncher &ALauncher)
    : m_kvPath(AKvPath)
    , m_iniPath(AIniPath)
    , m_launcher(ALauncher)
{
}

// The arguments common to all tasks of the group, with the program's path first because the
// launcher takes its program from the list. The runners append the task file after these. Status
// swWaitOnErrors with Delay 20, for example, gives "-prompt:error" and "-wait:20".
QStringList TGroupRun::MakeArguments(const TTaskProperties &G) const
{
    QStringList args{m_kvPath, optionValue(QStringLiteral("startapp"), QStringLiteral("kvstarter")),
                     optionValue(QStringLiteral("prompt"), statusOption(G.Status))};
    if (!m_iniPath.isEmpty())
        args << optionValue(QStringLiteral("ini"), m_iniPath);
    if (!G.AltLogDir.isEmpty())
        args << optionValue(QStringLiteral("logdir"), G.AltLogDir);
    if (G.NoSplash)
        args << option(QStringLiteral("hide"));
    if (!G.PlaySound)
        args << option(QStringLiteral("nosound"));
    if (G.RunAs)
        args << option(QStringLiteral("elevate"));
    if (G.Status == swAutoClose || G.Status == swWaitOnErrors)
        args << optionValue(QStringLiteral("wait"), QString::number(G.Delay));
    return args << option(QStringLiteral("force")) << option(QStringLiteral("noaction"));
}

QString TGroupRun::MakeCommandLine(const TTaskProperties &G) const
{
    return CommandLineText(MakeArguments(G));
}

bool TGroupRun::StartWithLogon(const QString &User, const QString &Pwd, const QStringList &Arguments,
                               QString &ErrMsg, TProcessHandle &Handle)
{
    QString domain, name;
    SplitAccount(User, domain, name);
    // Emptied first, so a failed start leaves no handle behind; runParallel relies on this to skip
    // the slot.
    Handle.reset();
    if (BeforeStart)
        BeforeStart();
    try {
        // Windowed wins over ShowStatus when both are set.
        Handle = Windowed     ? m_launcher.StartWindowed(name, domain, Pwd, Arguments)
                 : ShowStatus ? m_launcher.StartWithStatus(name, domain, Pwd, Arguments)
                              : m_launcher.Start(name, domain, Pwd, Arguments);
        return true;
    } catch (const EProcessError &e) {
        ErrMsg = SafeFormat(rsErrorStarting.text(), e.message());
        return false;
    }
}

// Looks at the child for at most PollMs. ErrMsg is only touched once the child has finished, and
// the handle is left for the caller to release.
int TGroupRun::PollProcess(TProcessHandle &Handle, QString &ErrMsg)
{
    const int waited = WaitForProcess(Handle, PollMs, false);
    if (waited == ERROR_WAIT_TIMEOUT)
        return rcStillRunning;
    return resultCode(waited, ErrMsg);
}

int TGroupRun::RunWithLogon(const QString &User, const QString &Pwd, const QStringList &Arguments, QString &ErrMsg)
{
    TProcessHandle handle;
    if (!StartWithLogon(User, Pwd, Arguments, ErrMsg, handle))
        return rcNotStarted;
    // With no Stopped callback there is nothing to watch for, so a single wait replaces the
    // polling.
    if (!Stopped)
        return resultCode(WaitForProcess(handle, 0, false), ErrMsg);
    bool stopSent = false;
    for (;;) {
        const int code = PollProcess(handle, ErrMsg);
        if (code != rcStillRunning)
            return code;
        // The request to end is sent once, and the loop goes on until the program has really
        // ended, so the code returned is still that of its finished wait.
        if (!stopSent && stopRequested()) {
            endProgram(*handle);
            stopSent = true;
        }
    }
}

bool TGroupRun::stopRequested() const
{
    return Stopped && Stopped();
}

// The main program ends its run as on Cancel. It is told itself, not through the account switch
// between (runuser, su): that one would kill it two seconds later, its end unwritten.
void TGroupRun::endProgram(sys::ChildProcess &AProgram) const
{
    if (!AProgram.isRunning())
        return;
    // This is the process that was started, which may be the account switch with the main program
    // somewhere below it.
    const quint32 top = quint32(AProgram.pid());
    // Links are resolved so that the path can equal the image path of a running process.
    const QString program = QFileInfo(m_kvPath).canonicalFilePath();
    bool told = false;
    for (const sys::ProcessEntry &entry : sys::processSnapshot()) {
        quint32 pid = entry.pid;
        // Climbs from parent to parent until it meets the started process, or ends at process 1 or
        // 0 for one that does not descend from it.
        while (pid > 1 && pid != top)
            pid = sys::parentProcessId(pid);
        // The signal call stands before "told" on purpose: the other way round, the first success
        // would keep further matching processes from being told.
        if (pid == top && sys::processImagePath(entry.pid) == program)
            told = ::kill(pid_t(entry.pid), SIGTERM) == 0 || told;
    }
    // If no matching process could be told, perhaps because the program is not up yet, the started
    // process gets the signal itself.
    if (!told)
        ::kill(pid_t(top), SIGTERM);
}

// Interactive failures are shown and counted in ShownErrors; the others go to LogList and are
// counted in ErrCount. An error is thus counted in one of the two, never in both.
void TGroupRun::report(const QString &AText, bool AInteractive)
{
    if (AInteractive) {
        ErrorDialog(AText);
        ++ShownErrors;
        return;
    }
    LogList << QStringLiteral("  *** ") + AText;
    ++ErrCount;
}

// Code 4 needs no box when the main program's own status window showed the result.
bool TGroupRun::reportable(int ACode, const TTaskProperties &AGroup, bool AInteractive) const
{
    // Codes of zero and below are never reported. The comparison relies on the order of the status
    // values: those from swWait upwards count as having shown the result. Without interaction code
    // 4 is always logged.
    return ACode > 0 && !(AInteractive && ACode == ExitBackupErrors && AGroup.Status >= swWait);
}

// Settles the password in a fixed order: none needed, then the stored one, then a question. False
// means that nothing may be started, and ACancelled tells why: true if the user dismissed the
// question, false if no one could be asked, which has then been reported already.
bool TGroupRun::password(const TTaskProperties &G, bool AInteractive, QString &APwd, bool &ACancelled)
{
    ACancelled = false;
    QString domain, name;
    SplitAccount(G.User, domain, name);
    if (!m_launcher.NeedsPassword(name, domain, m_kvPath)) {
        APwd.clear();
        return true;
    }
    // PwdPrompt asks even when a password is stored, and an empty stored password also leads to
    // the question.
    if (!G.PwdPrompt && !G.Pwd.isEmpty()) {
        APwd = G.Pwd;
        return true;
    }
    if (!CanAsk) {
        report(SafeFormat(rsNoOneToAsk.text(), G.User, G.Desc), AInteractive);
        return false;
    }
    APwd.clear();
    const QString prompt = SafeFormat(rsEnterPassword.text(), G.User, G.Desc).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    ACancelled = !QueryPasswordStr(DefaultPos, Title, prompt, APwd);
    return !ACancelled;
}

// A task file missing now stays in its group and is reported instead of run. Only a full path the
// file system says is not there counts: a relative name is the main program's to look up (the
// current folder, then its task folder), and a folder this account cannot look into says
// nothing about the group's account; the main program reports those itself.
bool TGroupRun::taskMissing(const TTaskProperties &G, int AIndex, bool AInteractive)
{
    const QString file = G.TaskFile(AIndex);
    if (!IsAbsolutePath(file) || !IsMissingFile(file))
        return false;
    report(failedTask(rsTaskNotFound.text(), file), AInteractive);
    return true;
}

// Starts the ticked tasks without waiting for each other, then polls all of them until the last
// has ended. A stop request ends the starting early, but the programs already started are still
// told and waited for.
void TGroupRun::runParallel(const TTaskProperties &G, const QString &APwd, const QStringList &ABase,
                            bool AInteractive)
{
    // One slot per task, so the index of a handle is also that of its task file. An empty slot
    // means skipped, not started or already finished.
    std::vector<TProcessHandle> handles(size_t(G.Tasks.size()));
    for (int j = 0; j < G.Tasks.size() && !stopRequested(); ++j) {
        if (!G.IsChecked(j) || taskMissing(G, j, AInteractive))
            continue;
        const QString file = G.TaskFile(j);
        LogList << taskLine(file);
        QStringList args = ABase;
        // The delay grows with the place in the list, and unticked tasks count too: with
        // StartDelay 5 the third task gets "-delay:10" even if the second is not ticked.
        if (G.StartDelay > 0 && j > 0)
            args << optionValue(QStringLiteral("delay"), QString::number(j * G.StartDelay));
        args << optionValue(QStringLiteral("xinst"), QString::number(j + 1)) << TaskArgument(file);
        QString err;
        if (!StartWithLogon(G.User, APwd, args, err, handles[size_t(j)]))
            report(err, AInteractive);
        // Handling events between the starts lets a stop made by a handler be seen before the next
        // task begins.
        PumpEvents(StartPause);
    }
    bool stopSent = false;
    for (bool running = true; running;) {
        running = false;
        // Decided once per round, ahead of the inner loop, so that each program still running is
        // told in the same round and none is told twice.
        const bool stop = !stopSent && stopRequested();
        stopSent = stopSent || stop;
        for (size_t j = 0; j < handles.size(); ++j) {
            if (!handles[j])
                continue;
            if (stop)
                endProgram(*handles[j]);
            QString err;
            const int code = PollProcess(handles[j], err);
            if (code == rcStillRunning) {
                running = true;
                continue;
            }
            // The empty slot keeps later rounds from polling this program, and reporting it,
            // again.
            handles[j].reset();
            if (reportable(code, G, AInteractive))
                report(failedTask(err, G.TaskFile(int(j))), AInteractive);
        }
        QCoreApplication::processEvents();
    }
}

// One main program per ticked task, one after the other.
void TGroupRun::runSequential(const TTaskProperties &G, const QString &APwd, const QStringList &ABase,
                              bool AInteractive)
{
    bool ticked = false;
    for (int j = 0; j < G.Tasks.size(); ++j) {
        if (!G.IsChecked(j))
            continue;
        // Set before the check for a missing file: a group whose ticked files are all missing must
        // not fall through to the start without a task below.
        ticked = true;
        if (taskMissing(G, j, AInteractive))
            continue;
        if (stopRequested())
            return;
        const QString file = G.TaskFile(j);
        LogList << taskLine(file);
        QString err;
        const int code = RunWithLogon(G.User, APwd, ABase + QStringList{TaskArgument(file)}, err);
        if (reportable(code, G, AInteractive))
            report(failedTask(err, file), AInteractive);
        // The account that refused this start refuses the next one too.
        if (code == rcNotStarted)
            return;
    }
    if (ticked)
        return;
    // With no task ticked, the main program is started once with the group's arguments alone.
    QString err;
    const int code = RunWithLogon(G.User, APwd, ABase, err);
    if (reportable(code, G, AInteractive))
        report(err, AInteractive);
}

// Returns false only when the user cancelled the password question. Other failures, an empty group
// among them, return true and are found through report's counters and log.
bool TGroupRun::RunGroup(const TTaskProperties &G, bool AInteractive)
{
    if (G.Tasks.isEmpty()) {
        report(rsNoTasks.text(), AInteractive);
        return true;
    }
    const QStringList base = MakeArguments(G);
    QString pwd;
    bool cancelled = false;
    if (!password(G, AInteractive, pwd, cancelled))
        return !cancelled;
    if (G.ParProc)
        runParallel(G, pwd, base, AInteractive);
    else
        runSequential(G, pwd, base, AInteractive);
    pwd.fill(u'\0');
    return true;
}

} // namespace kv::starter
