/*
 * Carries one backup task from its file to the closed log. Both ways in, DoBackupJob with a given
 * interaction mode and StartDirectBackup for a user who watches, take environment and log settings
 * from startRun, build a fresh BackupTask and RunLog, read the task file, scan the source folders
 * if asked, work out the zip name, open the log and hand the lot to a TBackupRun. Afterwards the
 * result goes back into the task file and the log is closed. The exit code is kept in the host,
 * and the log asks for it there, so it has to be set before the log closes.
 */
#include "backup/run/BackupJob.h"

#include "backup/context/RunTexts.h"
#include "backup/run/SourceVolume.h"
#include "backup/task/DirScan.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/FailureCounter.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"

#include <QDate>
#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsFileNotFound{"File not found"};
constexpr ResString rsNotFound{"not found!"};
constexpr ResString rsTaskNotReadable{"Invalid task configuration"};
constexpr ResString rsBackupToZip{"Backup to zip archive"};
constexpr ResString rsArchive{"Archive "};
constexpr ResString rsAlreadyExists{" already exists."};
constexpr ResString rsReplaceIt{"Do you want to replace it?"};

constexpr quint32 EventIdFileNotFound = 0xC000000E;

BackupTask::TLastBackup jobLastBackup(const TBackupRun &run)
{
    return run.Result().Complete ? BackupTask::TLastBackup::Advance : BackupTask::TLastBackup::Keep;
}

// The run log reports the run's exit code through the host of the run, and shows its list of
// errors on the run's display.
class HostLogHost : public RunLogHost
{
public:
    HostLogHost(TRunHost &host, TRunUi &ui) : m_host(host), m_ui(ui) {}
    int exitCode() const override { return m_host.ExitCode(); }
    void showErrorList(const QString &description) override { m_ui.ShowErrorList(description); }
    void addErrorListItem(const QString &text) override { m_ui.AddErrorListItem(text); }
    void closeErrorList() override { m_ui.CloseErrorList(); }

private:
    // Plain references: host and display must outlive the job, which keeps this object as its
    // default log host.
    TRunHost &m_host;
    TRunUi &m_ui;
};

QString nowText()
{
    return TimeStampToStr(NowDateTime());
}

} // namespace

// The name depends on the source volume, the backup counter and today's date at the moment of the
// call. A second call after midnight or with another counter can give another name, so the job
// works it out once and keeps it in m_zipName.
QString MakeZipName(const BackupTask &Task, const QString &zs)
{
    return MakeZipName(zs, GetSourceVolumeName(Task.SourceDirs), Task.Settings.BackupCount, QDate::currentDate());
}

QString GetDestinationText(const BackupTask &Task)
{
    if (Task.Settings.BuFtp)
        return QString();
    return ExpandDestPlaceholders(Task.Settings.Destination, GetSourceVolumeName(Task.SourceDirs),
                                  Task.Settings.BackupCount);
}

// The selection is clamped before use. With "abc", SelStart 5 and SelLength 2 the start becomes 3
// and the length 0, so the placeholder is appended; a negative start counts as 0. For
// dmZipRootDirs the field's text and the selection are ignored.
QString InsertZipPlaceholder(const QString &Field, int SelStart, int SelLength, const QString &Placeholder,
                             int DestMode)
{
    if (Placeholder.isEmpty())
        return Field;
    if (DestMode == dmZipRootDirs)
        return QStringLiteral("<root directory>") + u'-' + Placeholder;
    const int start = qBound(0, SelStart, int(Field.size()));
    const int length = qBound(0, SelLength, int(Field.size()) - start);
    QString result = Field;
    result.replace(start, length, Placeholder);
    return result;
}

bool LastAppToFrontWanted(bool HavePreviousWindow, bool StatusBehind, bool DownTask)
{
    return HavePreviousWindow && StatusBehind && !DownTask;
}

bool ExtActive(int PreFlags, int PostFlags)
{
    return ((PreFlags | PostFlags) & WaitEnabled) != 0;
}

// The run's own result and the exit code can disagree, and a non-zero code wins: a run that ends
// with brOK but leaves code 4 in the host is recorded as brError.
TBuResult RecordedRunResult(TBuResult AResult, int AExitCode)
{
    return AExitCode == ExitCodeNumber(TExitCode::Success) ? AResult : brError;
}

TBackupJob::TBackupJob(TRunHost &host, TRunUi &ui, TRunControl &control, TRunServices *services)
    : m_host(host), m_ui(ui), m_control(control), m_services(services ? services : &m_noServices),
      m_defaultLogHost(std::make_unique<HostLogHost>(host, ui))
{
}

TBackupJob::~TBackupJob() = default;

// Has to come before the run starts; startRun then leaves these settings alone. The log host is
// not owned and must live as long as the logs that use it. Null selects the job's own host.
void TBackupJob::SetLogSettings(const RunLogSettings &settings, RunLogHost *logHost)
{
    m_logSettings = settings;
    m_logSettingsGiven = true;
    m_logHost = logHost;
}

void TBackupJob::startRun()
{
    m_environment = ProgramEnvironment();
    if (m_logSettingsGiven)
        return;
    m_logSettings.LogDir = AddPathDelimiter(QFileInfo(m_environment->DefaultLogName).path());
    m_logSettings.DefaultLogName = m_environment->DefaultLogName;
    m_logSettings.TempDir = m_environment->TempDir;
}

// Needs a task that has been read and its sources scanned, as the destination text in the log name
// depends on the source volume. A failure to open is reported by CheckLogError and goes no
// further: the run continues without a log.
void TBackupJob::openLog(bool prompt)
{
    BackupTask &task = *m_task;
    const QString name = MakeBackupLogName(task.Settings.TaskLogName, task.LoadedTaskName, GetDestinationText(task));
    const bool mailCopy = task.Settings.MailMode != mmNone;
    m_log->TaskProtMode = task.Settings.TaskProtMode;
    m_log->ShowErrors = task.Settings.ShowErrors;
    m_log->CheckLogError(m_log->OpenLogFile(task.Settings.TaskProtMode, name, mailCopy), prompt);
}

// Makes the one run of DoBackupJob and takes from it what must outlast it: status, outcome text
// and the changed Auto entry. The run object is local, so whatever is not copied here is gone on
// return.
TBuResult TBackupJob::runLoaded(int Nr, TInteraction InterAct, const QString &ATaskPath)
{
    TBackupRun run(*m_task, *m_log, m_host, m_ui, m_control, *m_services, m_environment);
    run.SetRequest({Overrides, CmdTmPeriod, Auto, m_zipName, m_task->Settings.ZipName});
    const TBuResult result = run.ExecuteBackup(Nr, ATaskPath, InterAct);
    m_buStatus = run.BuStatus();
    m_outcomeText = run.Result().StatusText;
    // A count of errors says that, not what: the first error names the reason (an empty source
    // left alone); a run whose files all went well failed at its last step (the mail report).
    // A stopped run says so, not what the stop broke off.
    if (m_host.ExitCode() != 0 && m_buStatus == bsOK) {
        QString reason = m_log->FirstError.isEmpty() ? m_log->LastError : m_log->FirstError;
        // An empty reason is the beginning of any text, so with no error in the log the mail
        // failure alone becomes the reason.
        const QString &mail = run.MailFailure();
        // The mail report's heading names the server; its reasons follow on lines of their own.
        // A run that failed before its report names its own failure first, then the report's.
        if (!mail.isEmpty() && mail.startsWith(reason))
            reason = mail;
        else if (!mail.isEmpty() && !reason.isEmpty())
            reason += QStringLiteral("; ") + mail;
        // The reason is joined on just once: status "Errors" and reason "disk full" give "Errors:
        // disk full", while a status that already contains the reason stays as it is.
        if (m_outcomeText.isEmpty() || m_outcomeText == QLatin1String("OK"))
            m_outcomeText = reason;
        else if (!reason.isEmpty() && !m_outcomeText.contains(reason))
            m_outcomeText += QStringLiteral(": ") + reason;
    }
    if (Auto && run.AutoRun())
        Auto = run.AutoRun();
    // A run with a replaced source folder did not work on the task's own sources, so its result is
    // not recorded in the task file.
    if (ReplSourceDir.isEmpty())
        m_task->UpdateTaskFile(ATaskPath, RecordedRunResult(result, m_host.ExitCode()), run.Context().State.StartTime,
                               jobLastBackup(run));
    return result;
}

// Overrides, Auto, CmdZip, CmdProtMode and ReplSourceDir are read from the job and must be set
// before the call. A missing file, an unreadable one and a real run take three branches that meet
// again at the end, where the log is closed. The first two return brError, the value result starts
// with.
TBuResult TBackupJob::DoBackupJob(int Nr, TInteraction InterAct, QThread::Priority Priority, const QString &ATaskPath)
{
    startRun();
    const TProgramEnvironmentScope environmentScope(m_environment);
    TBuResult result = brError;
    m_buStatus = bsOK;
    m_outcomeText.clear();
    m_task = std::make_unique<BackupTask>();
    // "-directory:" replaces the task's source folder while the task file is read.
    m_task->CmdSourceDir = ReplSourceDir;
    m_log = std::make_unique<RunLog>(m_logSettings, m_logHost ? m_logHost : m_defaultLogHost.get());
    m_log->CmdProtMode = CmdProtMode;
    m_task->setLogWriter([this](const QString &line) { m_log->WriteToLog(TLogLevel::Short, line); });
    Overrides.DoBackup = true;  // only the editor simulates
    const bool prompt = InterAct == iaPrompt || InterAct == iaErrorPrompt;
    const QString title = Nr > 0 ? SafeFormat(rsAutomaticBackup, Nr) + (Auto ? Auto->TaskName : QString())
                                 : rsBackupTask.text() + QStringLiteral(": ")
                                       + GetRelativePath(m_environment->TaskDir, ATaskPath);

    if (!QFileInfo(ATaskPath).isFile()) {
        m_host.SetExitCode(TExitCode::TaskNotFound, Nr);
        m_outcomeText = rsFileNotFound.text() + QStringLiteral(": ") + ATaskPath;
        m_log->CheckLogError(m_log->OpenLogFile(1, QString(), false), prompt);
        m_log->InitLog(rsDataBackup);
        m_log->BeginLog(QDateTime::currentDateTime(), title);
        m_log->WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + nowText() + QStringLiteral(" - ")
                                 + rsFileNotFound.text() + QStringLiteral(": ") + ATaskPath);
        // iaQuiet alone stays off the screen and turns to the event log instead; iaQuietError
        // still shows the message, like the other modes.
        if (InterAct == iaQuiet) {
            if (EventSourceRegistered)
                (void)WriteEventLog(QStringLiteral("Kelvane"), EVENTLOG_ERROR_TYPE, 1, EventIdFileNotFound, {ATaskPath});
        } else {
            m_ui.ShowError((Nr > 0 ? SafeFormat(rsAutomaticBackup, Nr) : QString()) + rsFile.text()
                           + QStringLiteral("\r\n\"") + ATaskPath + QStringLiteral("\"\r\n") + rsNotFound.text());
        }
    } else if (!m_task->ReadTaskFile(ATaskPath, true, InterAct)) {
        // A task file that exists but cannot be read is not a success.
        m_host.SetExitCode(TExitCode::InvalidTask, Nr);
        m_log->CheckLogError(m_log->OpenLogFile(1, QString(), false), prompt);
        m_log->InitLog(rsDataBackup);
        m_log->BeginLog(QDateTime::currentDateTime(), title);
        const QString &why = m_task->TaskFileError;
        m_log->WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + rsTaskNotReadable.text() + QStringLiteral(": ")
                                 + ATaskPath + (why.isEmpty() ? QString() : QStringLiteral(" - ") + why));
    } else {
        const bool quiet = InterAct == iaQuiet || InterAct == iaQuietError;
        if (quiet)
            m_host.StartIconAnimate('B');
        m_task->ActTaskName = ATaskPath;
        if (m_task->Settings.ScanDirs) {
            // The scan works on SourceDirs, from which openLog and MakeZipName below take the
            // volume name, so it has to come first. A quiet run passes no display.
            TDirScan scan(m_task->Settings, quiet ? nullptr : &m_ui);
            scan.ScanAllDirs(m_task->SourceDirs, true, !quiet);
        }
        openLog(prompt);
        m_zipName = MakeZipName(*m_task, CmdZip.isEmpty() ? m_task->Settings.ZipName : CmdZip);
        Overrides.CopyPriority = int(Priority);
        result = runLoaded(Nr, InterAct, ATaskPath);
        if (quiet)
            m_host.StopIconAnimate(true);
    }
    m_lastLogFile = m_log->LastLogFile;
    if (m_outcomeText.isEmpty())
        m_outcomeText = m_log->LastError;
    m_log->CloseLogFile(true);
    return result;
}

// ASettingsFile may hold a copy of the settings, while the result still goes to ATaskName. An
// unreadable file ends the call before a log is opened. Unlike DoBackupJob, this leaves
// Overrides.DoBackup as the caller set it, so a simulation is possible here.
TBuResult TBackupJob::StartDirectBackup(const QString &ATaskName, const QString &ASettingsFile)
{
    startRun();
    const TProgramEnvironmentScope environmentScope(m_environment);
    m_buStatus = bsOK;
    m_task = std::make_unique<BackupTask>();
    m_log = std::make_unique<RunLog>(m_logSettings, m_logHost ? m_logHost : m_defaultLogHost.get());
    m_log->CmdProtMode = CmdProtMode;
    m_task->setLogWriter([this](const QString &line) { m_log->WriteToLog(TLogLevel::Short, line); });
    const bool fromCopy = !ASettingsFile.isEmpty() && ASettingsFile != ATaskName;
    if (!m_task->ReadTaskFile(fromCopy ? ASettingsFile : ATaskName, true, iaPrompt))
        return brError;
    if (fromCopy)
        m_task->ReadAsCopyOf(ATaskName);
    m_task->ActTaskName = ATaskName;
    if (m_task->Settings.ScanDirs) {
        TDirScan scan(m_task->Settings, &m_ui);
        scan.ScanAllDirs(m_task->SourceDirs, true, true);
    }
    const TBackupTaskSettings &s = m_task->Settings;
    bool go = true;
    if (s.DestMode == dmOneZip) {
        if (!s.ZipName.trimmed().isEmpty()) {
            m_zipName = MakeZipName(*m_task, s.ZipName);
            if (s.BuFtp) {
                go = m_ui.Confirm(rsBackupToZip.text() + QStringLiteral("\r\n\"") + rsWriteToZip.text() + m_zipName + u'"');
            } else if (QFileInfo::exists(JoinPath(GetDestinationText(*m_task), m_zipName)) && !s.BakFiles
                       && Overrides.DoBackup) {
                // Asked only when a local archive is in the way: it exists, BakFiles is off and
                // the run is not a simulation. The FTP question above comes without a look at the
                // destination.
                go = m_ui.Confirm(rsBackupToZip.text() + QStringLiteral("\r\n") + rsArchive.text() + u'"' + m_zipName
                                  + u'"' + rsAlreadyExists.text() + QStringLiteral("\r\n") + rsReplaceIt.text());
            }
        } else {
            m_zipName = MakeZipName(*m_task, QString());
        }
    } else {
        m_zipName = MakeZipName(*m_task, s.ZipName);
    }
    // A run the user starts and watches acknowledges the failures counted before (also one not
    // started after all).
    if (!go) {
        (void)ResetFailureCounter(m_logSettings.FailureCounterIni);
        return brError;
    }
    // Opened after the questions, so a run the user declines leaves nothing in the log.
    openLog(true);
    Overrides.CopyPriority = int(s.TaskPriority);
    Overrides.BuAction = 0;
    // The host may still hold the code of an earlier run, and both RecordedRunResult and the log
    // would take it for this one.
    m_host.SetExitCode(TExitCode::Success, 0);
    TBuResult result = brRepeat;
    while (result == brRepeat) {
        // A new run object for each pass, while task, log and zip name stay the same; repeated
        // passes therefore follow one another in one log.
        TBackupRun run(*m_task, *m_log, m_host, m_ui, m_control, *m_services, m_environment);
        run.SetRequest({Overrides, TTimePeriod{tmOff}, std::nullopt, m_zipName, s.ZipName});
        result = run.ExecuteBackup(-1, ATaskName, iaPrompt);
        m_buStatus = run.BuStatus();
        if (result == brRepeat) {
            // The control is shared by the passes, so a stop left in it would reach the next one.
            // A pass that is to be repeated is not recorded in the task file.
            m_control.Reset();
            continue;
        }
        // A simulation is no backup: the task keeps its last run and counters.
        if (!run.Simulated())
            m_task->UpdateTaskFile(ATaskName, RecordedRunResult(result, m_host.ExitCode()),
                                   run.Context().State.StartTime, jobLastBackup(run));
    }
    m_lastLogFile = m_log->LastLogFile;
    m_log->CloseLogFile(true);
    // The log is closed by now, so the action finds it complete. brRepeat cannot arrive here, as
    // the loop ends on any other value.
    if (result != brError && result != brOK)
        m_host.PerformAction(result);
    (void)ResetFailureCounter(m_logSettings.FailureCounterIni);
    return result;
}

// For callers that need no more than the result: log settings come from the environment, and the
// job with its outcome text is gone on return.
TBuResult DoBackupJob(TRunHost &host, TRunUi &ui, TRunControl &control, int Nr, TInteraction InterAct,
                      QThread::Priority Priority, const QString &ATaskPath)
{
    TBackupJob job(host, ui, control);
    return job.DoBackupJob(Nr, InterAct, Priority, ATaskPath);
}

} // namespace kv
