/*
 * Runs backup, cleanup, verify and restore tasks and turns the end of each into an exit code, a
 * log view and, on failure, an outcome line. Each entry wraps its job in a callback and gives it
 * to runBlocked, which counts the run as active, holds the session block and lets the display
 * supply the user interface. Exit codes travel from the job through TProgramRunHost to the shared
 * end state; cleanup reports its code separately and passes it on itself. Logs to show are only
 * noted during a run and opened once the outermost run has ended.
 */
#include "shell/BackupRunEntries.h"

#include "backup/run/BackupJob.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ConsoleRunUi.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/StringUtils.h"
#include "restore/cleanup/CleanupRun.h"
#include "restore/restorerun/RestoreEntry.h"
#include "restore/verify/VerifyJob.h"
#include "shell/CommandLine.h"
#include "shell/ExitCode.h"
#include "shell/RunSignals.h"
#include "shell/SessionEnd.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace kv {

namespace {

// The run's host: the exit code goes to the program's end state, the wait time and the starter
// come from the command line.
class TProgramRunHost : public TRunHost
{
public:
    TProgramRunHost(const TStartOptions &AOptions, TEndState &AEnd, TRunDisplay &ADisplay)
        : m_options(AOptions), m_end(AEnd), m_display(ADisplay)
    {
    }

    // The code goes to two places: the base class, whose ExitCode() the task methods read after
    // the run, and the end state that belongs to the whole start.
    void SetExitCode(int AExitCode, int ATaskNr) override
    {
        TRunHost::SetExitCode(AExitCode, ATaskNr);
        m_end.SetExitCode(AExitCode, ATaskNr);
    }
    int WindowWaitTime() const override
    {
        // Zero from the command line counts as a given time; only a negative value falls back to
        // the settings.
        return m_options.MessageWaitTime >= 0
                   ? m_options.MessageWaitTime
                   : ProgramEnvironment()->ProgramSettings.ViewSettings.AutoWaitTime;
    }
    int StartApplication() const override { return m_options.StartedBy; }
    bool DownTask() const override { return m_end.DownTask; }
    void StartIconAnimate(char AId) override { m_display.StartIconAnimate(AId); }
    void SetProgressInfo(const QString &AAction, const QString &AName, int AProgress) override
    {
        m_display.SetProgressInfo(AAction, AName, AProgress);
    }

private:
    const TStartOptions &m_options;
    TEndState &m_end;
    TRunDisplay &m_display;
};

// Counts a run as active for its scope, also when it ends by an exception.
class TActiveRun
{
public:
    explicit TActiveRun(int &ACount) : m_count(ACount) { ++m_count; }
    ~TActiveRun() { --m_count; }
    // A copy would lower the count in its destructor without ever having raised it.
    TActiveRun(const TActiveRun &) = delete;
    TActiveRun &operator=(const TActiveRun &) = delete;

private:
    int &m_count;
};

} // namespace

QString RunFailureText(const QString &ATaskPath, int AExitCode, const QString &AOutcome, const QString &ALogFile)
{
    QString text = QStringLiteral("Backup task \"%1\" failed with exit code %2").arg(ATaskPath).arg(AExitCode);
    // A destination that is there but in use, a file or write-protected is no "path not found".
    if (!AOutcome.startsWith(QLatin1String("The destination \"")))
        text += QStringLiteral(" (") + ExitCodeText(AExitCode) + u')';
    // Line breaks become spaces so that the outcome stays on one line; replace changes its string
    // in place, hence the copy.
    if (!AOutcome.isEmpty())
        text += QStringLiteral(": ") + QString(AOutcome).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text += ALogFile.isEmpty() ? QStringLiteral(" - no log was written") : QStringLiteral(" - log: ") + ALogFile;
    return text;
}

TBuResult TConsoleRunDisplay::Run(TInteraction AInterAct, TRunControl &, const TRunJob &AJob)
{
    // The job runs directly in this call, and ui is gone when it returns, so a job must not keep a
    // reference to it.
    TConsoleRunUi ui(AInterAct);
    return AJob(ui);
}

void TProgramRunServices::ShowLog(TRunContext &, const QString &LogFile)
{
    NoteLog(LogFile);
}

void TProgramRunServices::NoteLog(const QString &ALogFile)
{
    // The lock keeps the flag and the path together as one pair. A later note replaces an earlier
    // one, and an empty path still counts as a request.
    const std::lock_guard lock(m_logMutex);
    m_logAsked = true;
    m_logFile = ALogFile;
}

void TProgramRunServices::BeforeRun()
{
    if (m_window)
        m_window->CloseLogView();
}

void TProgramRunServices::AfterRun()
{
    bool asked = false;
    QString logFile;
    {
        // Taking the request also clears it, even without a window, so that it cannot show up
        // after the next run. The lock ends with this block and is not held while the window opens
        // the log.
        const std::lock_guard lock(m_logMutex);
        asked = std::exchange(m_logAsked, false);
        logFile = std::exchange(m_logFile, QString());
    }
    if (!m_window)
        return;
    // Without a log of its own the run shows the program's default log, as the viewer does.
    if (asked)
        (void)m_window->ShowLog(logFile);
    else
        m_window->UpdateLogView();
}

TBackupRunEntries::TBackupRunEntries(TRunMessages &AMessages, const TStartOptions &AOptions, TEndState &AEnd,
                                     TRunDisplay &ADisplay, TRunServices &AServices)
    : TUnavailableRunEntries(AMessages, AEnd), m_options(AOptions), m_end(AEnd), m_display(ADisplay), m_services(AServices)
{
}

// Gives jobs a way to note their log, or an empty function when there is no viewer. The callback
// holds a copy of m_viewer instead of this, so it does not depend on this object.
std::function<void(const QString &)> TBackupRunEntries::logNote() const
{
    if (!m_viewer)
        return {};
    return [viewer = m_viewer](const QString &ALogFile) { viewer->NoteLog(ALogFile); };
}

// Only the outermost run touches the log view. If a run starts inside another, it finds
// m_activeRuns at 1, skips BeforeRun and raises the count to 2; at its end the count is 1 again
// and it returns before AfterRun. The outer run then gets back to 0 and updates the view.
TBuResult TBackupRunEntries::runBlocked(TInteraction AInterAct, TRunControl &AControl, const TRunDisplay::TRunJob &AJob,
                                         const QString *ARunLog)
{
    if (m_viewer && m_activeRuns == 0)
        m_viewer->BeforeRun();
    TBuResult result = brError;
    {
        // The block's end lowers the count before it is tested below, and releases the session
        // block before the log window is brought up. An exception undoes both as well.
        const TActiveRun active(m_activeRuns);
        // The session end that would interrupt the run: the one this start ends with, else the settings'.
        const TDownMode mode = m_end.LogOffMode != dmNone && m_end.LogOffMode != dmIdleOff
                                   ? m_end.LogOffMode
                                   : ProgramEnvironment()->ProgramSettings.ShutdownSettings.DownMode;
        const TRunSessionBlock block(mode);
        result = m_display.Run(AInterAct, AControl, AJob);
    }
    const bool logAsked = m_display.TakeLogRequest();
    if (!m_viewer || m_activeRuns > 0)
        return result;
    // The path is passed as a pointer because the job fills it in only while it runs. Verify
    // passes one; the other entries leave it null and hand their jobs m_services or logNote()
    // instead.
    if (logAsked && ARunLog)
        m_viewer->NoteLog(*ARunLog);
    m_viewer->AfterRun();
    return result;
}

TBuResult TBackupRunEntries::DoBackupJob(int Nr, TInteraction InterAct, QThread::Priority Priority,
                                         const QString &ATaskPath, TAutoRunInfo *AAuto)
{
    TProgramRunHost host(m_options, m_end, m_display);
    // Shared: the engine's jobs hold it, and one given up may outlive this run.
    const auto controlOwner = std::make_shared<TRunControl>();
    TRunControl &control = *controlOwner;
    // Declared after the control, so the signal scope ends before this function lets go of it.
    const TRunSignals::TRunScope signalScope(control);
    QString outcome, logFile;
    // The callback writes to locals through references, so the display must have finished the job
    // by the time Run returns.
    const TBuResult result = runBlocked(InterAct, control, [&](TRunUi &ui) {
        TBackupJob job(host, ui, control, &m_services);
        job.SetLogSettings(ProgramLogSettings());
        job.CmdZip = m_options.AltZip;
        job.CmdTmPeriod = m_options.tp;
        job.CmdProtMode = m_options.Pm;
        job.ReplSourceDir = m_options.SDir;
        job.Overrides.BuDir = m_options.SubDir;
        if (m_options.ForceTask)
            job.Overrides.ReplSourceDrv = m_options.ReplSDrv;
        job.Overrides.SpecMode = m_options.BuM;
        job.Overrides.BuAction = m_end.GetBuAction();
        // The job works on its own copy of the automatic run's data; the copy is written back
        // after the run so that the caller sees the changes.
        if (AAuto)
            job.Auto = *AAuto;
        const TBuResult jobResult = job.DoBackupJob(Nr, InterAct, Priority, ATaskPath);
        if (AAuto && job.Auto)
            *AAuto = *job.Auto;
        // Status, outcome and log path have to be fetched here, as the job is destroyed when the
        // callback returns.
        m_buStatus = job.BuStatus();
        outcome = job.OutcomeText();
        logFile = job.LastLogFile();
        return jobResult;
    });
    // Whatever the run showed (a quiet one nothing, one without a terminal only lines that a log
    // collector may drop), a run that did not succeed ends with one line that says so.
    if (host.ExitCode() != ecSuccess)
        messages().ShowRunOutcome(RunFailureText(ATaskPath, host.ExitCode(), outcome, logFile));
    return result;
}

QStringList TBackupRunEntries::listedTaskFiles(const QString &ATasks, const QString &AExtension)
{
    // Fields may be quoted: a task path may hold a comma.
    QStringList files;
    QString rest = ATasks;
    // Each read takes one field off rest, which is what ends the loop. Empty fields are skipped,
    // so "a,,b" gives two files.
    while (!rest.isEmpty()) {
        const QString name = ReadNextQuotedField(rest, u',', u'"').trimmed();
        if (!name.isEmpty())
            files << ExpandTaskFileName(name, AExtension);
    }
    return files;
}

void TBackupRunEntries::reportMissingTask(const QString &AFile, quint32 AEventId, TInteraction IaMode)
{
    // No run host is involved for a missing file, so the code is set in the end state directly.
    // The callers then go on with the next file and leave their result as it was.
    m_end.SetExitCode(ecTaskNotFound, -1);
    // An unattended run is read in the system log afterwards: it gets the line too.
    if (IsQuietMode(IaMode))
        (void)WriteEventLog(QStringLiteral("Kelvane"), EVENTLOG_ERROR_TYPE, 1, AEventId, {AFile});
    messages().ShowError(QStringLiteral("File\r\n\"%1\"\r\nnot found!").arg(AFile), IaMode);
}

TBuResult TBackupRunEntries::RunCleanupTaskList(const QString &ATasks, int SelAction, TInteraction IaMode)
{
    // The result is that of the last task that ran; it stays brOK for an empty list.
    TBuResult result = brOK;
    for (const QString &taskFile : listedTaskFiles(ATasks, QStringLiteral("cuj"))) {
        if (!QFileInfo(taskFile).isFile()) {
            // A task that is not there has no folder to clean: say so instead of "no folder".
            reportMissingTask(taskFile, CleanupTaskMissingEvent, IaMode);
            continue;
        }
        TCleanupHost host;
        host.LogSettings = ProgramLogSettings();
        host.CmdLogMode = m_options.Pm;
        host.SelAction = SelAction;
        // The temporary host is there only to apply the same rule as the other runs: command line
        // first, then settings.
        host.WaitTime = IsQuietMode(IaMode) ? -1 : TProgramRunHost(m_options, m_end, m_display).WindowWaitTime();
        TRunControl control;
        const TRunSignals::TRunScope signalScope(control);
        host.Control = &control;
        host.ShowLog = logNote();
        TExitCode cleanupCode = TExitCode::Success;
        QString message;
        result = runBlocked(IaMode, control, [&](TRunUi &ui) {
            // The user interface exists only during the callback, so it can be set no earlier and
            // must not be used afterwards.
            host.Ui = &ui;
            return StartClean(taskFile, IaMode, host, cleanupCode, message);
        });
        const int exitCode = ExitCodeNumber(cleanupCode);
        if (exitCode != ecSuccess) {
            // StartClean hands its code back through cleanupCode, so it has to be passed on here.
            // A success leaves the end state untouched.
            m_end.SetExitCode(exitCode, -1);
            messages().ShowRunOutcome(QStringLiteral("Cleanup task \"%1\" failed with exit code %2 (%3): %4")
                                          .arg(taskFile)
                                          .arg(exitCode)
                                          .arg(ExitCodeText(exitCode), message));
        }
        // A cancelled task ends the list only with bsCancelAll; other results except brError let
        // the next task start, with a fresh control.
        if (result == brError || control.CancelStatus() == bsCancelAll)
            break;
    }
    return result;
}

TBuResult TBackupRunEntries::RunVerifyTaskList(const QString &ATasks, int SelAction, TInteraction IaMode)
{
    TBuResult result = brOK;
    for (const QString &task : listedTaskFiles(ATasks, QStringLiteral("vfj"))) {
        if (!QFileInfo(task).isFile()) {
            reportMissingTask(task, VerifyTaskMissingEvent, IaMode);
            continue;
        }
        // A new host for each task, so that ExitCode() below speaks of this task and not of an
        // earlier one.
        TProgramRunHost host(m_options, m_end, m_display);
        TRunControl control;
        const TRunSignals::TRunScope signalScope(control);
        QString outcome, logFile;
        result = runBlocked(IaMode, control, [&](TRunUi &ui) {
            TVerifyJob job(host, ui, control);
            job.SetLogSettings(ProgramLogSettings());
            job.CmdProtMode = m_options.Pm;
            const TBuResult jobResult = job.StartVerify(task, GetActionLogMode(LogVerifyRuns),
                                                        host.WindowWaitTime(), SelAction, IaMode);
            outcome = job.OutcomeText();
            logFile = job.LastLogFile();
            return jobResult;
        }, &logFile);
        if (host.ExitCode() != ecSuccess)
            messages().ShowRunOutcome(QStringLiteral("Verify task \"%1\" ended with exit code %2 (%3): %4 - log: %5")
                                          .arg(task)
                                          .arg(host.ExitCode())
                                          .arg(ExitCodeText(host.ExitCode()), QString(outcome).replace(QStringLiteral("\r\n"), QStringLiteral(" ")),
                                               logFile.isEmpty() ? QStringLiteral("none") : logFile));
        if (result == brError || control.CancelStatus() == bsCancelAll)
            break;
    }
    return result;
}

TBuResult TBackupRunEntries::RunRestoreTaskList(const QString &ATasks, int SelAction, TInteraction IaMode)
{
    TProgramRunHost host(m_options, m_end, m_display);
    TRunControl control;
    const TRunSignals::TRunScope signalScope(control);
    return runBlocked(IaMode, control, [&](TRunUi &ui) {
        // The kv:: is needed, as the member of the same name hides the free function. The whole
        // list shares one host and one control, unlike cleanup and verify, and failures are
        // reported through the callback instead of after the run.
        return kv::RunRestoreTaskList(ATasks, IaMode, ui, control, host,
                                  [this](const QString &AText) { messages().ShowRunOutcome(AText); },
                                  {ProgramLogSettings(), m_options.Pm, host.WindowWaitTime(), logNote()}, SelAction);
    });
}

} // namespace kv
