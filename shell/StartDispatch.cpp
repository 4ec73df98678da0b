/*
 * Turns the options of a program start into one kind of run and decides what follows it. Dispatch
 * tries them in a fixed order: showing a log, cleanup, verify or restore, forced backup, automatic
 * start and, failing these, the interactive windows. The end action (log off, shut down, suspend)
 * is worked out from the run's result and the exit code in the shared end state. While
 * m_backupIsRunning is set, a task handed over is kept for finish() instead of being opened.
 * Dispatch returns true when the program is to stay open.
 */
#include "shell/StartDispatch.h"

#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/WinUtils.h"
#include "foundation/system/WinExecute.h"
#include "foundation/text/StringUtils.h"
#include "shell/AutoBackupService.h"
#include "shell/BackupRunEntries.h"
#include "shell/MainWindowService.h"
#include "shell/ProgramSettings.h"
#include "shell/RunEntries.h"
#include "shell/RunSignals.h"
#include "shell/RunTasks.h"
#include "shell/SessionActions.h"
#include "shell/TrayRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace kv {

namespace {

// The delay before a forced run ends early on a stop request: the run it leads to would be
// cancelled at once anyway, and a stop must not wait out minutes of delay.
void waitStartDelay(int ASeconds)
{
    // These three are declared before the listener that captures them, so the listener is
    // destroyed first and cannot touch a mutex that is already gone.
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    const TRunSignals::TListenerScope listen([&](int, int) {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        stopped.notify_all();
    });
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait as well as after each wake-up. The look at
    // Count() catches a signal that came before the listener was set up, which would otherwise let
    // the full delay run.
    stopped.wait_for(lock, std::chrono::seconds(ASeconds), [&] { return stop || TRunSignals::Count() > 0; });
}

// How often an automatic start handed over during a run looks whether the run is over.
constexpr int HandedOverAutoRetryMs = 1000;

} // namespace

// NoActionOnError is a set of bits, and a set bit forbids the end action after the exit code that
// NoActionBit maps to it. An empty set forbids nothing, and ecAborted passes whatever the set
// holds.
bool ActionAllowed(const TEndState &AState, int AExitCode)
{
    if (AExitCode == ecAborted || AState.NoActionOnError == 0)
        return true;
    return (AState.NoActionOnError & NoActionBit(AExitCode)) == 0;
}

// Clears both modes first, so an end action from the command line survives only if the caller
// passes it in as AResult. brShutdown gives dmShutdown, or dmIdleOff with AIdleOff, and sets
// DownTask; brStandby gives smStandby, which is returned, and leaves DownTask false. With brOK, a
// masked exit code or AllowAction off, no action remains.
TSuspendMode ApplyRunResult(TEndState &AState, int AResult, bool AIdleOff, int AExitCode)
{
    AState.LogOffMode = dmNone;
    AState.SuspendMode = smNone;
    if (ActionAllowed(AState, AExitCode) && AResult != brOK && AState.AllowAction) {
        switch (AResult) {
        case brShutdown: AState.LogOffMode = AIdleOff ? dmIdleOff : dmShutdown; break;
        case brLogOff: AState.LogOffMode = dmLogOff; break;
        case brStandby: AState.SuspendMode = smStandby; break;
        case brHibernate: AState.SuspendMode = smHibernate; break;
        default: break;
        }
    }
    AState.DownTask = AState.SuspendMode == smNone && AState.LogOffMode != dmNone;
    return AState.SuspendMode;
}

// AIaMode is the index into prompts, so apart from iaNone it must lie between 0 and 4, in the
// order of that table. A normal or inherited priority adds no speed option.
QString ChildRunOptions(QThread::Priority APriority, TInteraction AIaMode, int AStartedBy)
{
    static const char *const prompts[] = {"wait", "delay", "quiet", "error", "silent"};
    static const char *const starters[] = {"scheduler", "kvmailsafe", "kvstarter", "kvplaner", "kvmon"};
    QString options;
    if (AIaMode != iaNone)
        options += MakeOptionValue(QStringLiteral("prompt"), QLatin1String(prompts[AIaMode]));
    if (APriority == QThread::HighPriority)
        options += MakeOptionValue(QStringLiteral("speed"), QStringLiteral("fast"));
    else if (APriority != QThread::NormalPriority && APriority != QThread::InheritPriority)
        options += MakeOptionValue(QStringLiteral("speed"), QStringLiteral("slow"));
    // AStartedBy counts from 1: 1 gives "scheduler" and 5 gives "kvmon". Other values, such as 0,
    // add no option, which keeps the index inside the table.
    if (AStartedBy >= 1 && AStartedBy <= 5)
        options += MakeOptionValue(QStringLiteral("startapp"), QLatin1String(starters[AStartedBy - 1]));
    return options;
}

QStringList SplitTaskList(const QString &ATasks)
{
    QStringList tasks;
    QString rest = ATasks;
    // Each call takes one field off the front of rest, and the loop ends when nothing is left.
    // Blank fields are dropped, so "a.buj,,b.buj" gives two names and "," gives an empty list.
    while (!rest.isEmpty()) {
        const QString task = ReadNextQuotedField(rest, u',', u'"').trimmed();
        if (!task.isEmpty())
            tasks << task;
    }
    return tasks;
}

// Mirrors the choice made in Dispatch: the options that lead to a log or a run there give false
// here, and so does a "#" list, which interactiveStart runs at once. A new kind of run has to be
// added in both places.
bool StartShowsWindows(const TStartOptions &AOptions)
{
    if (AOptions.ProtTask || AOptions.CleanTask || AOptions.VerifyTask || AOptions.RestTask || AOptions.ForceTask
        || AOptions.DownTask || AOptions.StartTask)
        return false;
    return !AOptions.CmdTasks.startsWith(u'#');
}

QString CommandLineTaskFile(const QString &ATask, const QString &ADefaultExt)
{
    if (ATask.isEmpty())
        return {};
    const QString name = ExpandPathPlaceholders(ATask);
    // A relative name is tried in the current folder first: "daily" with the extension "buj" in
    // /home/u gives /home/u/daily.buj if that is a file. Otherwise, and for absolute names,
    // ExpandTaskFileName decides. The result may name a file that does not exist, so callers that
    // need one must check.
    if (!IsAbsolutePath(name)) {
        const QString here = AddExt(ExpandRelativePath(QDir::currentPath(), name), ADefaultExt, 0);
        if (QFileInfo(here).isFile())
            return here;
    }
    return ExpandTaskFileName(ATask, ADefaultExt);
}

TStartDispatch::TStartDispatch(TStartOptions &AOptions, TEndState &AEnd, const TDispatchContext &AContext,
                               TRunEntries &ARuns, TMainWindowService &AWindow, TRunMessages &AMessages)
    : m_options(AOptions), m_end(AEnd), m_context(AContext), m_runs(ARuns), m_window(AWindow), m_messages(AMessages)
{
    // Single shot, because runPendingAutoStart starts the timer again itself as long as a run is
    // in the way. A repeating timer would go on firing after the start was done.
    m_autoStartRetry.setSingleShot(true);
    m_autoStartRetry.setInterval(HandedOverAutoRetryMs);
    QObject::connect(&m_autoStartRetry, &QTimer::timeout, [this] { runPendingAutoStart(); });
}

// Fills in a mode only where none was given, so an explicit choice stands. It has to come before
// the mode is used for the run, its messages or the options of child processes.
void TStartDispatch::prepare()
{
    if (m_options.InterActiveMode == iaNone)
        m_options.InterActiveMode = m_context.IsBatch ? iaQuiet : iaDelay;
}

// Opens the task that was handed over during the run. True asks for the program to stay open with
// that editor, false means no task was waiting.
bool TStartDispatch::finish()
{
    if (m_openTaskName.isEmpty())
        return false;
    // The name is taken out before the editor opens, so a name stored while that call is under way
    // is not wiped afterwards.
    const QString name = std::exchange(m_openTaskName, QString());
    m_window.OpenTaskInEditor(name);
    return true;
}

// A suspend is carried out right here, whereas a log-off or shutdown is only noted in m_end.
void TStartDispatch::applyResult(int AResult)
{
    const TSuspendMode suspend = ApplyRunResult(m_end, AResult, m_idleOff, m_end.ExitCode);
    QString error;
    if (suspend != smNone && !SuspendSystem(suspend, &error))
        m_messages.ShowError(error, m_options.InterActiveMode);
}

void TStartDispatch::addTaskbarIcon(char AKind, const QString &AInfoTitle, const QString &AInfoText)
{
    if (m_context.Display)
        m_context.Display->AddTaskbarIcon(AKind, AInfoTitle, AInfoText);
}

void TStartDispatch::addRunIcon(char AKind, const QString &AAction)
{
    const QString title = StartDialogTitle(QStringLiteral("Kelvane"), QCoreApplication::applicationVersion());
    addTaskbarIcon(AKind, QStringLiteral("Kelvane"), MakeRunNotice(title, AAction, m_options.CmdTasks));
}

void TStartDispatch::showNotification(const QString &AInfoText)
{
    if (m_context.Display)
        m_context.Display->ShowNotification(QStringLiteral("Kelvane"), AInfoText);
}

void TStartDispatch::checkForUpdateAuto()
{
    if (m_context.Updates)
        m_context.Updates->CheckForUpdateAuto();
}

void TStartDispatch::waitForUpdateCheck()
{
    if (!m_context.Updates)
        return;
    // At most 100 rounds, each handling events for up to 100 ms and then sleeping 100 ms, so a
    // check that does not end holds the program for about 10 to 20 seconds. Handling events lets
    // the check make progress; one still running afterwards is stopped.
    for (int step = 0; step < 100 && m_context.Updates->IsUpdating(); ++step) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(100);
    }
    if (m_context.Updates->IsUpdating())
        m_context.Updates->StopUpdateCheck();
}

// For paths that keep the command line's end action instead of calling ApplyRunResult: it clears
// the action only when the exit code is masked and otherwise leaves m_end as it is. True means the
// action was cancelled.
bool TStartDispatch::cancelEndActionOnMaskedError()
{
    if (ActionAllowed(m_end, m_end.ExitCode))
        return false;
    m_end.LogOffMode = dmNone;
    m_end.SuspendMode = smNone;
    m_end.DownTask = false;
    return true;
}

bool TStartDispatch::Dispatch()
{
    // Set before any run starts, so that OpenHandedOverTask stores a task rather than opening it
    // in the middle of the work. interactiveStart clears it early.
    m_backupIsRunning = true;
    // Kept for ApplyRunResult, because the result brShutdown alone does not tell an idle-off from
    // a plain shutdown.
    m_idleOff = m_options.LogOffMode == dmIdleOff;
    bool stays = false;
    if (m_options.ProtTask) {
        const QStringList tasks = SplitTaskList(m_options.CmdTasks);
        QString logName;
        if (!tasks.isEmpty()) {
            // Only the first name counts. A relative one is taken from the log folder and gets
            // ".log" if it has no suffix: "daily" becomes daily.log there, "daily.txt" stays.
            // Without a name ShowLog receives an empty string, and the error text falls back to
            // the default log name.
            logName = ExpandRelativePath(GetLogDir(), ExpandPathPlaceholders(tasks.first()));
            if (QFileInfo(logName).suffix().isEmpty())
                logName += QStringLiteral(".log");
        }
        if (!m_window.ShowLog(logName)) {
            // A log that cannot be shown is a failed request, not a success.
            m_end.SetExitCode(ecTaskNotFound, 0);
            m_messages.ShowError(QStringLiteral("File\r\n\"%1\"\r\nnot found!")
                                     .arg(logName.isEmpty() ? ProgramEnvironment()->DefaultLogName : logName),
                                 m_options.InterActiveMode);
        }
        stays = finish();
    } else if (m_options.CleanTask || m_options.VerifyTask || m_options.RestTask) {
        prepare();
        const int action = m_end.GetBuAction();
        // One lookup for every kind of run: a relative name in the current folder first.
        const QString ext = m_options.CleanTask    ? QStringLiteral("cuj")
                            : m_options.VerifyTask ? QStringLiteral("vfj")
                                                   : QStringLiteral("rsj");
        QStringList files;
        for (const QString &task : SplitTaskList(m_options.CmdTasks))
            files << CommandLineTaskFile(task, ext);
        const QString tasks = files.join(u',');
        // CleanTask is tested before VerifyTask in each of these choices. The extension, the icon
        // and the run must keep the same order, or a start with two of the options would look up
        // one kind of task and run another.
        addRunIcon(m_options.CleanTask ? 'C' : m_options.VerifyTask ? 'V' : 'R',
                   m_options.CleanTask    ? QStringLiteral("Cleanup task")
                   : m_options.VerifyTask ? QStringLiteral("Verify task")
                                          : QStringLiteral("Restore task"));
        TBuResult result;
        if (m_options.CleanTask)
            result = m_runs.RunCleanupTaskList(tasks, action, m_options.InterActiveMode);
        else if (m_options.VerifyTask)
            result = m_runs.RunVerifyTaskList(tasks, action, m_options.InterActiveMode);
        else
            result = m_runs.RunRestoreTaskList(tasks, action, m_options.InterActiveMode);
        if (m_options.InterActiveMode == iaDelay && m_context.Display)
            m_context.Display->RemoveTaskbarIcon();
        // As after backups: a run that ended without a choice of its own keeps the command line's.
        if (result == brOK && action > 0)
            result = TBuResult(action);
        applyResult(result);
        stays = finish();
    } else if (m_options.ForceTask || m_options.DownTask) {
        prepare();
        // A forced run that names neither a task nor a folder means the automatic backups, which
        // RunBackupTasks recognises by the "#". With a folder alone the list stays empty, and
        // RunBackupTasks looks for a default task.
        if (m_options.CmdTasks.isEmpty() && m_options.SDir.isEmpty())
            m_options.CmdTasks = QStringLiteral("#");
        if (m_options.LockDown)
            LockWorkStation();
        if (m_options.StartDelay > 0)
            waitStartDelay(m_options.StartDelay);
        // Child processes are used for two or more named tasks: "a.buj,b.buj" can run in parallel,
        // while "a.buj" alone or a "#" list goes through runSequential.
        const bool parallel = m_options.BuParallel && SplitTaskList(m_options.CmdTasks).size() >= 2
                              && !m_options.CmdTasks.startsWith(u'#');
        stays = parallel ? runParallel() : runSequential();
    } else if (m_options.StartTask) {
        stays = runAutomatic();
    } else {
        stays = interactiveStart();
    }
    m_backupIsRunning = false;
    return stays;
}

// Each task gets its own child process of this program, with the same ini file, speed and prompt
// mode. The children receive the option "noaction", and the end action is decided once, here,
// after they have ended.
bool TStartDispatch::runParallel()
{
    QString cmd = QuoteCommandArgument(m_context.ProgramFile) + MakeOption(QStringLiteral("force"))
                  + MakeOption(QStringLiteral("noaction")) + MakeOptionValue(QStringLiteral("ini"), m_context.IniName)
                  + MakeOption(QStringLiteral("hide"))
                  + ChildRunOptions(m_options.BuThPr, m_options.InterActiveMode, m_options.StartedBy);
    if (!m_context.CmdLogDir.isEmpty())
        cmd += MakeOptionValue(QStringLiteral("logdir"), m_context.CmdLogDir);
    TRunTasks runTasks(cmd);
    QObject::connect(&runTasks, &TRunTasks::StartFailed, &runTasks,
                     [this](const QString &text) { m_messages.ShowError(text, m_options.InterActiveMode); });
    // Held until the list is filled and the signal listener below is in place, so that a stop
    // request does not find a child running that it cannot reach.
    runTasks.SetPaused(true);
    int added = 0;
    for (const QString &task : SplitTaskList(m_options.CmdTasks)) {
        const QString name = CommandLineTaskFile(task, QStringLiteral("buj"));
        if (QFileInfo::exists(name)) {
            runTasks.AddTask(name);
            ++added;
        } else {
            // Ignored as the parallel start always did, but not in silence: the run did not happen.
            m_messages.ShowError(QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(name), m_options.InterActiveMode);
            // The first failure sets the exit code and later ones do not replace it, so a missing
            // file takes precedence over a child that fails afterwards.
            if (m_end.ExitCode == ecSuccess)
                m_end.ExitCode = ecTaskNotFound;
        }
    }
    // A stop request (SIGTERM, SIGHUP) reaches the children through their parent; Ctrl+C reaches the
    // whole foreground group, the children included, by itself.
    const TRunSignals::TListenerScope forwardScope([&runTasks](int ASignal, int) {
        runTasks.Cancel(ASignal == SIGINT ? 0 : ASignal);
    });
    runTasks.SetPaused(false);
    // With no task added there is no child to wait for, and the loop is skipped. Each round
    // handles this thread's events, so messages still appear while the children work.
    while (added > 0 && !runTasks.Terminated()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        runTasks.wait(100);
    }
    // Delivers what was posted between the last round and the end of the runner, such as a
    // StartFailed signal that arrived queued.
    QCoreApplication::processEvents();
    // A parallel run succeeds only when every child did: the first failure becomes the program's.
    for (int code : runTasks.ExitCodes()) {
        if (code != ecSuccess && m_end.ExitCode == ecSuccess)
            m_end.ExitCode = code;
    }
    // The exit code must be final by now, because it decides whether the end action is dropped. If
    // it stands, a suspend goes before log-off or shutdown, and DownTask is set only for the
    // latter.
    if (cancelEndActionOnMaskedError())
        return finish();
    QString error;
    if (m_options.SuspendMode != smNone) {
        if (!SuspendSystem(m_options.SuspendMode, &error))
            m_messages.ShowError(error, m_options.InterActiveMode);
    } else {
        m_end.DownTask = m_end.LogOffMode != dmNone;
    }
    return finish();
}

bool TStartDispatch::runSequential()
{
    // dmRestart and dmHybrid have no matching result in ApplyRunResult, which would reset
    // LogOffMode. With AllowAction off, applyResult is skipped below and the mode in m_end stands
    // unless the exit code is masked. A "#" list is treated the same way.
    if (m_options.CmdTasks.startsWith(u'#'))
        m_end.AllowAction = false;
    else if (m_end.AllowAction)
        m_end.AllowAction = m_end.LogOffMode != dmRestart && m_end.LogOffMode != dmHybrid;
    addRunIcon('B', QStringLiteral("Backup task"));
    const int preselected = m_end.GetBuAction();
    TBuResult result = RunBackupTasks(m_options.CmdTasks, 1, m_options.BuThPr, m_options.InterActiveMode);
    // A command-line run offers no choice of its own: when it ends without one, the end action of
    // the command line stands (it used to be dropped, so "-end:" never ended the session).
    if (result == brOK && preselected > 0)
        result = TBuResult(preselected);
    if (m_end.AllowAction)
        applyResult(result);
    else
        cancelEndActionOnMaskedError();
    return finish();
}

bool TStartDispatch::runAutomatic()
{
    prepare();
    addTaskbarIcon('B', QStringLiteral("Kelvane"), QStringLiteral("is checking for pending backups!"));
    const TBuResult result = RunBackupTasks(QString(), 0, m_options.BuThPr, m_options.InterActiveMode);
    // A program that stays can let the update check go on in the background. On the closing path
    // below it is waited for, since it would end with the program.
    if (result == brWait || m_options.StayRun) {
        m_messages.ShowInfo(QStringLiteral("Kelvane will remain active to perform scheduled backups!"));
        showNotification(QStringLiteral("will remain active to perform scheduled backups!"));
        checkForUpdateAuto();
        return true;
    }
    m_messages.ShowInfo(QStringLiteral("Kelvane is closed because there are no more pending backups this day!"));
    showNotification(QStringLiteral("is closed because there are no more pending backups this day!"));
    checkForUpdateAuto();
    waitForUpdateCheck();
    return finish();
}

// AMode 0 or a leading "#" leads to the automatic backups; anything else is a list of task files
// run one after the other. An empty list falls back to the default task if a folder was given.
TBuResult TStartDispatch::RunBackupTasks(const QString &ATasks, int AMode, QThread::Priority APriority,
                                         TInteraction AInterAct)
{
    if (AMode == 0 || ATasks.startsWith(u'#')) {
        // The automatic backups belong to the main window's schedule. A slot named by its
        // number is the runner's to check; "#" and "#0" with no active slot have nothing to run.
        const bool numbered = ATasks.mid(1).trimmed().toInt() >= 1;
        // "#3" gives 3 and is passed on even when no slot is active. "#" and "#0" give 0 and need
        // an active slot, while an automatic check (AMode 0) goes to the service either way.
        if (m_autoBackups && (numbered || m_context.AutoTasksActive || AMode == 0))
            return TBuResult(m_autoBackups->RunBackupTasks(ATasks, AMode, APriority, AInterAct));
        if (!m_context.AutoTasksActive) {
            if (AMode == 0)
                return brOK;
            // A forced run that names no task has nothing to run: not a success.
            m_end.ExitCode = ecTaskNotFound;
            m_messages.ShowError(QStringLiteral("No backup task was given, and no automatic backup is set up."), AInterAct);
            return brError;
        }
        m_end.ExitCode = ecAborted;
        m_messages.ShowError(QStringLiteral("Automatic backups are not available in this version of Kelvex."), AInterAct);
        return brError;
    }
    QStringList tasks = SplitTaskList(ATasks);
    if (tasks.isEmpty() && !m_options.SDir.isEmpty()) {
        if (const QString task = folderRunTask(AInterAct); !task.isEmpty())
            tasks << task;
    }
    if (tasks.isEmpty()) {
        // A folder run ("directory:") without a task would otherwise end as a success without
        // having backed up anything.
        m_end.ExitCode = ecTaskNotFound;
        m_messages.ShowError(QStringLiteral("No backup task was given for the run of \"%1\", and no default task for "
                                            "one-click backup is set.")
                                 .arg(m_options.SDir),
                             AInterAct);
        return brError;
    }
    TBuResult result = brOK;
    for (const QString &task : tasks) {
        const QString name = CommandLineTaskFile(task, QStringLiteral("buj"));
        // brRepeat runs the same task again. After that, a status other than bsOK ends the list:
        // if it follows the second of three tasks, the third is not started and the second's
        // result is returned.
        do {
            result = m_runs.DoBackupJob(0, AInterAct, APriority, name);
        } while (result == brRepeat);
        if (m_runs.BuStatus() != bsOK)
            break;
    }
    return result;
}

QString TStartDispatch::folderRunTask(TInteraction AInterAct)
{
    const QString preset = ProgramEnvironment()->ProgramSettings.OtherSettings.DefaultTask;
    if (!preset.isEmpty()) {
        const QString file = ExpandTaskFileName(preset, QStringLiteral("buj"));
        // The stored default counts only while its file exists; otherwise the method goes on as if
        // none were set.
        if (QFileInfo(file).isFile())
            return file;
    }
    // Unattended runs never ask; the window program asks once and keeps the answer.
    if (IsQuietMode(AInterAct))
        return {};
    const QString chosen = m_window.SelectDefaultTask();
    if (chosen.isEmpty())
        return {};
    // Kept relative to the task folder, in memory as well as in the ini file, so later folder runs
    // find it without asking. If the write fails, that is reported and the chosen task still runs
    // this time.
    const QString stored = GetRelativePath(ProgramEnvironment()->TaskDir, chosen);
    ChangeProgramEnvironment([&](TProgramEnvironment &e) { e.ProgramSettings.OtherSettings.DefaultTask = stored; });
    if (const IniWriteError error = SaveDefaultTask(m_context.IniName, stored))
        m_messages.ShowError(error.message, AInterAct);
    return chosen;
}

// During a run only the file name is stored, and finish() opens it in the editor; a later name
// takes the place of an earlier one. At other times AMode 1 selects the task in the main window
// and other modes open the editor.
void TStartDispatch::OpenHandedOverTask(int AMode, const QString &AFileName)
{
    if (m_backupIsRunning) {
        m_openTaskName = AFileName;
        return;
    }
    m_openTaskName.clear();
    if (AMode == 1) {
        if (m_window.SetCurrentTask(AFileName))
            m_window.ShowMainWindow();
        return;
    }
    m_window.OpenTaskInEditor(AFileName);
}

void TStartDispatch::RunHandedOverAutoStart()
{
    // An automatic start that is under way already checks the slots, so a second one is dropped.
    // During other runs the request is kept as a single flag, and several requests lead to one
    // check.
    if (m_backupIsRunning && m_options.StartTask)
        return;
    m_autoStartPending = true;
    runPendingAutoStart();
}

void TStartDispatch::runPendingAutoStart()
{
    if (!m_autoStartPending)
        return;
    // A run's display pumps the event loop: the slots wait until that run is over.
    if (m_backupIsRunning || m_runs.RunActive()) {
        m_autoStartRetry.start();
        return;
    }
    // Cleared before the run, so that a request accepted while it is going on sets the flag again
    // and is not lost.
    m_autoStartPending = false;
    m_backupIsRunning = true;
    (void)RunBackupTasks(QString(), 0, m_options.BuThPr, iaNone);
    m_backupIsRunning = false;
    // A task handed over meanwhile opens now.
    (void)finish();
}

namespace {

// An existing file without the task's main section (random bytes, another kind of file): said
// before any window offers to run or edit it.
bool isNoTaskFile(const QString &AFile)
{
    // A missing file gives false: the test speaks only about the content of a file that is there.
    if (!QFileInfo(AFile).isFile())
        return false;
    const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForRead(AFile);
    return !ini || ini->LoadError() != 0 || !ini->SectionExists(QStringLiteral("Global"));
}

} // namespace

// An empty text means the start may go on, and AExitCode changes only together with a text.
// Verify, restore and cleanup files are checked for existence alone. A backup task is checked for
// its section "Global", and a missing one gives no error here.
QString InteractiveTaskError(const QString &ATask, int &AExitCode)
{
    if (ATask.isEmpty())
        return {};
    const QString first = CommandLineTaskFile(ATask, QString());
    const QString ext = QFileInfo(first).suffix().toLower();
    if (ext == u"vfj" || ext == u"rsj" || ext == u"cuj") {
        if (QFileInfo::exists(first))
            return {};
        AExitCode = ecTaskNotFound;
        return QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(first);
    }
    const QString task = CommandLineTaskFile(ATask, QStringLiteral("buj"));
    if (!isNoTaskFile(task))
        return {};
    AExitCode = ecInvalidTask;
    return QStringLiteral("The file is no task file (it has no section \"Global\"):\r\n") + task;
}

bool TStartDispatch::interactiveStart()
{
    // Cleared already here, so that a task handed over while one of these windows is open is
    // opened at once instead of waiting for the end of Dispatch.
    m_backupIsRunning = false;
    addTaskbarIcon('B', QString(), QString());
    const QStringList tasks = SplitTaskList(m_options.CmdTasks);
    const auto run = [this] {
        addRunIcon('B', QStringLiteral("Backup task"));
        // Without a given mode this path asks the user, unlike prepare(), which would choose
        // iaDelay or iaQuiet.
        if (m_options.InterActiveMode == iaNone)
            m_options.InterActiveMode = iaPrompt;
        const TBuResult result = RunBackupTasks(m_options.CmdTasks, 1, m_options.BuThPr, m_options.InterActiveMode);
        // Reset so that only this run's result sets them: brLogOff sets DownTask together with
        // dmLogOff, brStandby sets SuspendMode alone, and a result without an action leaves both
        // off.
        m_end.DownTask = false;
        m_end.SuspendMode = smNone;
        if (result != brError) {
            switch (result) {
            case brShutdown: m_end.DownTask = true; m_end.LogOffMode = dmShutdown; break;
            case brLogOff: m_end.DownTask = true; m_end.LogOffMode = dmLogOff; break;
            case brStandby: m_end.SuspendMode = smStandby; break;
            case brHibernate: m_end.SuspendMode = smHibernate; break;
            default: break;
            }
        }
        QString error;
        if (m_end.SuspendMode != smNone && !SuspendSystem(m_end.SuspendMode, &error))
            m_messages.ShowError(error, m_options.InterActiveMode);
        return false;
    };
    if ((m_context.StartFlags & sfStartHere) || m_options.CmdTasks.startsWith(u'#'))
        return run();
    // Editing a task and the main window check for updates; a run does not.
    if (tasks.isEmpty()) {
        checkForUpdateAuto();
        if (m_options.DoEdit) {
            m_window.OpenTaskInEditor(QString());
            return false;
        }
        m_window.ShowMainWindow();
        return true;
    }
    // Nothing is offered for a task that cannot be one: the one box says why.
    if (const QString error = InteractiveTaskError(tasks.first(), m_end.ExitCode); !error.isEmpty()) {
        // iaPrompt is passed outright, because InterActiveMode may still be iaNone on this path.
        m_messages.ShowError(error, iaPrompt);
        return false;
    }
    // Resolved without a default extension first, to see which kind of task was named: "x.vfj"
    // goes to the editor, while "daily" has no suffix and is resolved again below as a backup
    // task.
    const QString first = CommandLineTaskFile(tasks.first(), QString());
    const QString ext = QFileInfo(first).suffix().toLower();
    if (ext == u"vfj" || ext == u"rsj" || ext == u"cuj") {
        checkForUpdateAuto();
        m_window.OpenTaskInEditor(first);
        // Without a main window the program ends with the editor.
        if (m_options.DoEdit || !m_window.Exists())
            return false;
        m_window.ShowMainWindow();
        return true;
    }
    const QString task = CommandLineTaskFile(tasks.first(), QStringLiteral("buj"));
    if (m_options.DoEdit) {
        checkForUpdateAuto();
        m_window.OpenTaskInEditor(task);
        return false;
    }
    // The dialog shows the first task only, but StartBackup runs the whole list in CmdTasks. An
    // answer other than the three handled here ends the program.
    switch (m_window.ShowStartDialog(StartDialogTitle(QStringLiteral("Kelvane"), QCoreApplication::applicationVersion()), task)) {
    case TMainWindowService::StartBackup:
        return run();
    case TMainWindowService::StartEditTask:
        checkForUpdateAuto();
        m_window.OpenTaskInEditor(task);
        m_window.ShowMainWindow();
        return true;
    case TMainWindowService::StartControlPanel:
        checkForUpdateAuto();
        if (m_window.SetCurrentTask(task))
            m_window.ShowMainWindow();
        return true;
    default:
        return false;
    }
}

} // namespace kv
