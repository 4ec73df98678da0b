/*
 * Backs up, restores and moves Thunderbird profiles by writing task files, running the main
 * program with them and turning its result into messages and exit codes. Init comes first: it
 * repairs interrupted moves and restores, then reads the settings and picks a profile. UseProfile
 * must follow before a backup or restore, because it sets the names of the task files they write.
 * The methods share Task, ProfileList and MailProfile, and Changed tells whether Task differs from
 * its saved file. A stop signal passes from the handler through two atomics and a pipe to
 * StartAndWait and to an event loop, and from then on it decides how results and errors are
 * reported.
 */
#include "mailsafe/MailSafe.h"

#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FolderSwap.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/CompanionRoutines.h"
#include "foundation/program/ExitCodes.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/run/DialogService.h"
#include "foundation/system/InitProg.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/system/WinExecute.h"
#include "foundation/system/WinShell.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/run/WinUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/StopSignals.h"
#include "taskeditor/model/MailClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

const QString CouldNotCreate = QStringLiteral("Could not create directory:\r\n\"%s\"");
const QString ErrorSaving = QStringLiteral("Error saving task \"%s\"!");
// Ends with a blank, because the callers append the purpose, such as "to start the restore!".
const QString CloseClient = QStringLiteral("Please close the running Thunderbird application\r\nand then click \"Continue\" ");
const QString StillRunning = QStringLiteral("Thunderbird is still running - ");
// "Continue" focused and the check box not ticked: clearing the profile deletes what the backup
// does not hold (the excluded files, mail that came in since), so the user must ask for it.
constexpr int ContinueUnticked = 1;
constexpr unsigned ShutdownReasonPlanned = 0x80000000u;  // SHTDN_REASON_FLAG_PLANNED

// One line on standard error, named by the program.
void printLine(const QString &text)
{
    // Line breaks inside a message become blanks, so each message stays a single line for whoever
    // reads the output line by line.
    const QString line = QStringLiteral("KvMailSafe: ") + QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

// An empty path fails here instead of reaching mkpath; a folder that already exists counts as
// success.
bool forceDir(const QString &dir)
{
    return !dir.isEmpty() && QDir().mkpath(dir);
}

// How long the main program may take to end its run after a stop before it is told again, once
// a second: its third request ends it at once, with the programs it started. Requests sent
// closer together could merge into one pending signal.
constexpr int MainProgramStopGraceMs = 15000;
constexpr int StopRepeatMs = 1000;
// Upper bound for how long StartAndWait can overlook a stop or leave the event loop unserved in
// one wait.
constexpr int WaitSliceMs = 100;

// Number of the first stop signal, 0 until one arrives. Nothing resets it, so a stop holds for the
// rest of the process.
std::atomic<int> stopSignal{0};
// Process that the handler passes a stop on to. It is set only while StartAndWait waits; 0 means
// that there is nobody to tell.
std::atomic<pid_t> runningChild{0};
// Written by the handler, so that an event loop hears of a stop (WatchStopSignals).
int wakePipe[2] = {-1, -1};

// Runs in signal context, possibly in the middle of an allocation or a Qt call, so it may use only
// lock-free atomics and async-signal-safe calls such as kill and write. Message output, Qt and
// heap use belong in the code that polls StopSignal or watches the pipe.
void onStopSignal(int ASignal)
{
    // kill and write may set errno. Without restoring it, the interrupted code could read a
    // foreign error after its own system call.
    const int savedErrno = errno;
    int none = 0;
    // Only the first signal is stored: if SIGTERM follows SIGINT, the value stays SIGINT, so
    // messages name the signal that began the stop. Later signals are still passed to the child
    // below.
    stopSignal.compare_exchange_strong(none, ASignal);
    if (const pid_t child = runningChild.load(); child > 0)
        ::kill(child, SIGTERM);
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

// A program killed by a signal reports 128 + the signal (foundation/system/WinExecute.h); the
// main program's own codes are far below.
int killingSignal(int AExitCode)
{
    // Both bounds are exclusive: 143 gives 15 (SIGTERM) and 137 gives 9 (SIGKILL), while 128
    // itself and codes such as 2 give 0, meaning no signal.
    return AExitCode > 128 && AExitCode < 128 + NSIG ? AExitCode - 128 : 0;
}

} // namespace

// Creates the pipe before the handlers are set, so the first signal already finds it. A second
// call keeps the existing pipe. If the pipe cannot be made, both ends are -1: stops are still
// recorded and passed to the child, but WatchStopSignals has nothing to watch.
void InstallStopSignals()
{
    // Non-blocking: a full pipe already wakes its reader. Not inherited by the main program.
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Lets restartable system calls resume after the handler, so code that does not expect EINTR
    // keeps working.
    action.sa_flags = SA_RESTART;
    for (const int signal : sys::StopSignalNumbers)
        ::sigaction(signal, &action, nullptr);
}

int StopSignal()
{
    return stopSignal.load();
}

// Needs InstallStopSignals before it; without the pipe it returns and AOnStop is never called. The
// notifier belongs to AContext and goes with it, which also ends the watching.
void WatchStopSignals(QObject *AContext, std::function<void(int ASignal)> AOnStop)
{
    if (wakePipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, AContext);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, onStop = std::move(AOnStop)] {
        char bytes[16];
        // Empties the pipe, so several signals that arrived together lead to a single call. The
        // loop ends because a read from the empty non-blocking pipe fails instead of waiting.
        while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
        }
        // Disabled before the callback: should onStop run an event loop of its own, a further
        // signal cannot enter it a second time. AOnStop is therefore called at most once for each
        // watch.
        notifier->setEnabled(false);
        onStop(StopSignal());
    });
}

QString NoDestinationText()
{
    return QStringLiteral("Destination") + QStringLiteral(": ") + QStringLiteral("No directory specified!");
}

// Returns StartFailed with the reason in *Message when the process cannot be started, the flagged
// Aborted code when a stop came before the start, and otherwise what WaitForProcess reports.
// Message may be null.
int StartAndWait(const QString &CmdLine, QString *Message)
{
    // Carries ExitCodeFlag as the main program's own codes do, so RunMainProgram can read it the
    // same way.
    const int aborted = ExitCodeNumber(TExitCode::Aborted) | ExitCodeFlag;
    if (StopSignal() != 0)
        return aborted;
    TProcessHandle handle;
    try {
        handle = StartProcess(CmdLine, QString());
    } catch (const EProcessError &e) {
        if (Message)
            *Message = e.message();
        return StartFailed;
    }
    // The handler reads the child after recording the stop, this reads the stop after recording
    // the child: a stop that comes meanwhile reaches it at least once.
    runningChild.store(handle->pid());
    if (StopSignal() != 0)
        ::kill(handle->pid(), SIGTERM);
    // Forever marks that the grace period has not begun; the first pass that sees a stop replaces
    // it with a real deadline.
    QDeadlineTimer nextTelling(QDeadlineTimer::Forever);
    while (!handle->waitForFinished(WaitSliceMs)) {
        // Keeps windows and timers alive during a long run. Slots may therefore run inside this
        // wait, and callers must expect their state to be touched meanwhile.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (StopSignal() == 0)
            continue;
        // The child already got its first SIGTERM from the handler or from the check above, so
        // this pass only starts the clock. After a stop at second 0 the next request goes out at
        // about second 15 and another at about 16, repeating each second until the process ends.
        if (nextTelling.isForever()) {
            nextTelling.setRemainingTime(MainProgramStopGraceMs);
        } else if (nextTelling.hasExpired()) {
            ::kill(handle->pid(), SIGTERM);
            nextTelling.setRemainingTime(StopRepeatMs);
        }
    }
    // The process has ended and its number may be given to another one, so the handler must no
    // longer send signals to it.
    runningChild.store(0);
    return WaitForProcess(handle, 0, false);
}

TMailSafe::TMailSafe(const TMailSafeCommandLine &ACmdLine, TMailSafeHooks AHooks)
    : CmdLine(ACmdLine)
    , Hooks(std::move(AHooks))
{
    InitMailData(Task.MailData);
    Task.DriveId = GetDefaultDriveId();
    Task.ExcludedDirs = CmdLine.ExcludedDirs;
    Task.LogDir = CmdLine.LogDir;
}

// The order matters: the profile list must exist before the repairs, and the profile is chosen
// only after them, since a repaired move can change the list and its folders. The settings are
// read before the profile because they may name it.
void TMailSafe::Init(const QString &SettingsDir, const QString &DocumentsDir, const QString &AppFolder,
                     const QString &MainProgram)
{
    UserPath = AddPathDelimiter(DocumentsDir);
    KvPath = MainProgram;
    TbApp = AddPathDelimiter(AppFolder);
    ProfFound = ProfileList.ReadUserProfiles(TbApp);
    // Runs before recoverSwaps, which looks for records beside the profile folders: a finished
    // move gives a profile another folder.
    recoverMove();
    recoverSwaps();
    JobDir = ResolveJobDir(CmdLine.TaskDir, ReadMainProgramDirs(SettingsDir), DocumentsDir);
    IniName = ResolveIniName(CmdLine, SettingsDir, QDir::currentPath());
    Settings = ReadMailSafeSettings(IniName, &KeptAside);
    // RealDir has its volume resolved but keeps its date placeholders, which expandedBackupDir
    // replaces at each use. Task.DestDir below keeps the directory as the settings hold it, and
    // that form goes into the task file.
    RealDir = ExpandVolumePath(Settings.BackupDirectory, false);
    Task.DestDir = Settings.BackupDirectory;
    Task.Calendar = Settings.BackupCalendar;
    Task.ExcludedFiles = Settings.ExcludedFiles;
    Task.ExcludedTypes = Settings.ExcludedTypes;
    StatusMode = Settings.StatusWindow;
    MailProfile = CmdLine.MailProfile;
    // A profile named on the command line wins and is not checked here; CheckForce and
    // RefreshProfile do that later. Without one, a forced run takes the default profile, not the
    // one stored in the settings. Otherwise the stored profile is used, as long as it is still
    // listed.
    if (MailProfile.isEmpty()) {
        if (CmdLine.Force || !ProfileList.IsInList(Settings.MailProfile))
            MailProfile = ProfileList.DefaultProfile();
        else
            MailProfile = Settings.MailProfile;
    }
}

// Only records the result: the text waits in MoveNote until ReportMoveNote shows it, since Init
// itself opens no dialog for it.
void TMailSafe::recoverMove()
{
    TMailMove move;
    const TMoveOutcome outcome = RecoverProfileMove(ProfileList, TbApp, &move,
                                                    Hooks.MoveFiles ? *Hooks.MoveFiles : defaultFileIo());
    if (outcome == TMoveOutcome::None)
        return;
    // The recovery has read the profile list again, so the answer Init got before it may be out of
    // date.
    ProfFound = ProfileList.Count() > 0;
    MoveNoteIsError = outcome == TMoveOutcome::Failed;
    if (outcome == TMoveOutcome::Finished)
        MoveNote = SafeFormat(QStringLiteral("An interrupted move of mail data was finished: profile \"%s\" now uses \"%s\"."),
                              {move.Profile, move.Dest});
    else if (outcome == TMoveOutcome::RolledBack)
        MoveNote = SafeFormat(QStringLiteral("An interrupted move of mail data was rolled back: profile \"%s\" stays in \"%s\"."),
                              {move.Profile, move.Source});
    else
        MoveNote = SafeFormat(QStringLiteral("An interrupted move of mail data from \"%s\"\r\nto \"%s\" could not be completed or rolled back!"),
                              {move.Source, move.Dest});
}

void TMailSafe::recoverSwaps()
{
    // A restore that replaces the profile and was killed may have left its name missing (a file
    // system without an exchange of names) and a second profile beside it: the mail client must
    // find the profile whole, so this is done before anything else.
    int busy = 0;
    QStringList notes;
    // The records lie beside the profiles they replace; those of earlier versions in the state folder.
    QList<TSwapRepair> repairs = FinishRecordedSwaps(QString(), busy);
    // Each listed profile's folder is asked for in turn, so a swap beside a profile that
    // "profiles.ini" no longer lists is not looked for here.
    for (int i = 0; i < ProfileList.Count(); ++i)
        repairs += FinishRecordedSwaps(ProfileList.GetFullPath(ProfileList.Name(i)), busy);
    for (const TSwapRepair &r : std::as_const(repairs)) {
        if (r.Error != 0) {
            // Set to true but never back to false: one failure, here or in recoverMove, makes the
            // whole joined note an error, even when other repairs succeeded.
            MoveNoteIsError = true;
            notes << SafeFormat(QStringLiteral("An interrupted restore of \"%s\" could not be completed or rolled back! (%s)"),
                                {r.Names.Target, SystemErrorMessage(r.Error)});
        } else if (r.Done != TSwapLeftover::None) {
            notes << SafeFormat(r.Restored ? QStringLiteral("An interrupted restore was finished: \"%s\" holds the restored data.")
                                           : QStringLiteral("An interrupted restore was rolled back: \"%s\" holds the data it held before."),
                                {r.Names.Target});
        }
    }
    if (notes.isEmpty())
        return;
    // The note of the move was made first and stays on top; assigning the joined notes alone would
    // lose it.
    if (!MoveNote.isEmpty())
        notes.prepend(MoveNote);
    MoveNote = notes.join(QStringLiteral("\r\n"));
}

// Does nothing without a note, and leaves the note in place, so a second call shows it again. A
// success without the window goes to standard error and the system log but never opens a box.
void TMailSafe::ReportMoveNote() const
{
    if (MoveNote.isEmpty())
        return;
    if (MoveNoteIsError) {
        ShowError(MoveNote);
        return;
    }
    if (Visible) {
        InfoDialogAt(DialogPos, MoveNote);
        return;
    }
    printLine(MoveNote);
    WriteEventLog(QStringLiteral("KvMailSafe"), EVENTLOG_INFORMATION_TYPE, 0, 0, {MoveNote});
}

void TMailSafe::ShowError(const QString &AText) const
{
    // A stopped program is ending: nobody waits for its box, the line says what happened.
    const bool stopped = StopSignal() != 0;
    if (Visible && !stopped) {
        ErrorDialogAt(DialogPos, AText);
        return;
    }
    // The box opened here has no window of the program behind it, so the text names the program
    // itself; printLine adds the name on its own and therefore gets the bare text.
    const QString text = QStringLiteral("KvMailSafe") + QStringLiteral("\r\n") + AText;
    // Without the window there may be no one to read a box: the message goes to standard error
    // and the system log, and a box only where a dialog service is installed. An unattended run
    // never waits for one: its end is the exit code.
    printLine(AText);
    WriteEventLog(QStringLiteral("KvMailSafe"), EVENTLOG_ERROR_TYPE, 0, 0, {AText});
    if (dialogServiceInstalled() && !CmdLine.Force && !stopped)
        ErrorDialogAt(DefaultPos, text);
}

// Stops at the first failure, so the user sees one message. Apart from checking, it creates
// JobDir, where the task files are written.
bool TMailSafe::CheckPrerequisites() const
{
    if (!ProfFound) {
        ShowError(QStringLiteral("No Thunderbird profiles found!"));
        return false;
    }
    if (KvPath.isEmpty()) {
        ShowError(SafeFormat(QStringLiteral("\"%s\" not found on this system!"), {MainProgramFileName}));
        return false;
    }
    if (!forceDir(JobDir)) {
        ShowError(SafeFormat(QStringLiteral("Error accessing directory: \"%s\""), {JobDir}));
        return false;
    }
    return true;
}

// Reads "profiles.ini" again, because the mail client may have added, removed or moved profiles
// since Init. On success Task.MailDir is the profile's current folder; on failure it keeps its old
// value.
bool TMailSafe::RefreshProfile()
{
    if (!ProfileList.ReadUserProfiles(TbApp)) {
        ShowError(QStringLiteral("No Thunderbird profiles found!"));
        return false;
    }
    if (ProfileList.NotInList(MailProfile)) {
        ShowError(SafeFormat(QStringLiteral("Profile \"%s\" not found!"), {ProfileList.GetProfileName(MailProfile)}));
        return false;
    }
    Task.MailDir = ProfileList.GetFullPath(MailProfile);
    return true;
}

// AProfile changes only when true is returned, so a caller can pass its current profile and keep
// it after a cancel. A single profile is taken without a choice, and an empty list gives false
// without a message.
bool TMailSafe::SelectProfile(QString &AProfile)
{
    QString candidate;
    if (ProfileList.Count() == 0)
        return false;
    if (ProfileList.Count() == 1) {
        candidate = ProfileList.Name(0);
        InfoDialogAt(DialogPos, SafeFormat(QStringLiteral("Single Thunderbird profile \"%s\" found!"),
                                           {ProfileList.GetProfileName(candidate)}));
    } else {
        candidate = AProfile.isEmpty() ? ProfileList.DefaultProfile() : AProfile;
        if (!Hooks.ChooseProfile || !Hooks.ChooseProfile(DialogPos, ProfileList, candidate))
            return false;
    }
    // Maps the answer of the hook back to the list, so that AProfile receives the list's own name
    // and an unknown answer counts as a cancel.
    const int index = ProfileList.IndexOf(candidate);
    if (index < 0)
        return false;
    AProfile = ProfileList.Name(index);
    return true;
}

// Sets everything that depends on the profile together: its folder, both task file names and the
// saved task settings. Setting MailProfile alone would leave the task names pointing to another
// profile's files.
void TMailSafe::UseProfile(const QString &AProfile)
{
    MailProfile = AProfile;
    Task.MailDir = ProfileList.GetFullPath(AProfile);
    BuTaskName = GetTaskFileName(JobDir, AProfile);
    // The restore task lies beside the backup task under the same name and differs only in its
    // extension, so the two never overwrite each other.
    ReTaskName = ChangeExt(BuTaskName, QStringLiteral("rsj"));
    // Settings that were just loaded equal the file, so there is nothing to save. If none could be
    // loaded, Changed keeps its value.
    if (LoadTaskSettings(BuTaskName, Task))
        Changed = false;
}

QString TMailSafe::expandedBackupDir(const QString &Dir) const
{
    return ExpandDatePlaceholders(Dir, Task.BackupCount);
}

// A forced run follows the command line, a run from the window the settings; OnTop applies to
// both.
QString TMailSafe::RunOptions(bool AForced) const
{
    if (AForced)
        return GetRunOptions(CmdLine.StatusPrompt, CmdLine.WaitDelay, OnTop);
    return GetRunOptions(StatusMode, Settings.WaitTime, OnTop);
}

QString TMailSafe::TaskArguments(const QString &Options) const
{
    // Quoted: a name with a blank would otherwise arrive as two arguments and name no profile.
    return QuoteIfContains(MailProfile, QStringLiteral(" \"")) + Options;
}

// Returns 1 when something fails before the start, otherwise the code of RunMainProgram. ATaskFile
// is overwritten with the current Task, so unsaved changes are saved by running the backup.
int TMailSafe::StartBackup(const QString &ATaskFile, bool AForced)
{
    // The directory from the command line counts only for a forced run; a backup from the window
    // uses the settings even if one was given.
    const bool useBuDir = AForced && !CmdLine.BuDir.isEmpty();
    const QString dir = useBuDir ? expandedBackupDir(ExpandVolumePath(CmdLine.BuDir, false)) : expandedBackupDir(RealDir);
    if (dir.isEmpty()) {
        ShowError(NoDestinationText());
        return 1;
    }
    if (!forceDir(dir)) {
        ShowError(SafeFormat(CouldNotCreate, {dir}));
        return 1;
    }
    // The task file receives the directory with its placeholders. The expanded dir serves only to
    // create today's folder and to hold the profile information.
    const IniWriteError written =
        WriteBackupTask(ATaskFile, Task, useBuDir ? CmdLine.BuDir : Task.DestDir, AForced ? CmdLine.LogMode : -1);
    if (written.failed()) {
        // Reported once: the writer itself shows nothing.
        ShowError(SafeFormat(ErrorSaving, {ATaskFile}));
        return 1;
    }
    Changed = false;
    // A failure is reported but does not stop the backup: the mail matters more than this file.
    // Without it, locateBackup asks the user to pick the folder at a restore.
    if (const IniWriteError info = WriteProfileInfo(dir, MailProfile, Task.MailDir); info.failed())
        ShowError(info.message);
    const QString cmdLine = QuoteIfContains(KvPath, QStringLiteral(" ")) + QLatin1Char(' ') +
                            QuoteIfContains(ATaskFile, QStringLiteral(" ")) +
                            MakeOptionValue(QStringLiteral("startapp"), QStringLiteral("kvmailsafe")) + RunOptions(AForced);
    return RunMainProgram(cmdLine);
}

// Turns the result of the run into this program's exit code and shows each failure once. The order
// of the tests is part of the meaning: failed start, stop, success, flagged code, system error.
int TMailSafe::RunMainProgram(const QString &ACmdLine, bool ARestore)
{
    QString message;
    // Without a hook nothing can be run, which is treated as a failed start with an empty reason.
    const int result = Hooks.RunProcess ? Hooks.RunProcess(ACmdLine, &message) : StartFailed;
    if (result == StartFailed) {
        ShowError(SafeFormat(QStringLiteral("Error on starting Kelvane: %s"), {message}));
        return 1;
    }
    const int aborted = ExitCodeNumber(TExitCode::Aborted);
    // A stop outranks the result, so even a child that then ended with 0 counts as aborted.
    // RunAborted lets the owner tell this from an ordinary failure.
    if (const int stop = StopSignal()) {
        RunAborted = true;
        ShowError(SafeFormat(ARestore ? QStringLiteral("Restore aborted by %s") : QStringLiteral("Backup aborted by %s"),
                             {sys::SignalName(stop)}));
        return aborted;
    }
    if (result == 0)
        return 0;
    // With the flag, the low byte is the exit code of the main program: 143 means ended by signal
    // 15 and returns the Aborted code, while 2 is returned as 2. Without the flag, a value other
    // than 0 is a system error number, and the return code is 1.
    if (result & ExitCodeFlag) {
        const int code = result & 0xFF;
        if (const int signal = killingSignal(code)) {
            ShowError(
                SafeFormat(QStringLiteral("Error on executing Kelvane: ended by %s"), {sys::SignalName(signal)}));
            return aborted;
        }
        ShowError(SafeFormat(QStringLiteral("Error reported by Kelvane: %s"), {ExitCodeText(code)}));
        return code;
    }
    ShowError(SafeFormat(QStringLiteral("Error on executing Kelvane: %s"), {SystemErrorMessage(result)}));
    return 1;
}

// Returns -1 when no unattended run was asked for, so the caller can go on to the window; any
// other value is the exit code of the finished run.
int TMailSafe::CheckForce()
{
    if (!CmdLine.Force)
        return -1;
    int exitCode = 1;
    if (CheckPrerequisites()) {
        if (ProfileList.NotInList(MailProfile)) {
            ShowError(SafeFormat(QStringLiteral("Profile \"%s\" not found!"), {MailProfile}));
            return 1;
        }
        UseProfile(MailProfile);
        exitCode = StartBackup(BuTaskName, true);
    }
    // A stopped program ends: it does not go on to log off, shut down or suspend.
    if (StopSignal() != 0)
        return exitCode;
    // Does not look at exitCode, so the computer is also shut down after a failed backup. A
    // log-off mode takes precedence: the suspend mode is considered only without one.
    if (CmdLine.LogOffMode != dmNone) {
        const bool done = CmdLine.LogOffMode == dmLogOff
                              ? ExitWindowsWithPrompt(QString(), EWX_LOGOFF | EWX_FORCEIFHUNG, ShutdownReasonPlanned)
                              : ShutdownWithPrompt(QString(), CmdLine.LogOffMode == dmRestart, ShutdownReasonPlanned);
        if (!done)
            ShowError(QStringLiteral("  *** ") + SafeFormat(QStringLiteral("Error on shutting down or logging off!\r\n%s"),
                                                            {qt_error_string()}));
    } else if (CmdLine.SuspendMode != smNone) {
        if (!CallSetSuspendState(CmdLine.SuspendMode == smHibernate, false, false))
            ShowError(QStringLiteral("  *** ") + SafeFormat(QStringLiteral("Error on suspending system!\r\n%s"),
                                                            {qt_error_string()}));
    }
    return exitCode;
}

// Asks and checks before it writes: a cancelled replacement leaves both the task file and the old
// shortcut as they were. The task is saved before the link is created, so the shortcut never
// exists without the file its later run needs.
bool TMailSafe::CreateBackupShortcut(const QString &Target, const QString &Name, const QString &Description,
                                     const QString &Options)
{
    if (RealDir.isEmpty()) {
        ShowError(NoDestinationText());
        return false;
    }
    const QString link = JoinPath(GetDesktopFolder(), Name + QStringLiteral(".lnk"));
    if (QFileInfo::exists(ShellLinkFileName(link)) &&
        !ConfirmDialogAt(DialogPos, SafeFormat(QStringLiteral("Replace existing desktop shortcut \"%s\"?"), {Name})))
        return false;
    if (!WriteTaskForLaterRuns())
        return false;
    if (const int err = CreateShellLink(link, Target, TaskArguments(Options), JobDir, Description, false)) {
        ShowError(QStringLiteral("Error creating desktop shortcut!") + QStringLiteral("\r\n") + SystemErrorMessage(err));
        return false;
    }
    NotifyShellChange();
    return true;
}

// Saves the task without running it. The backup folder is created as a test as well: a destination
// that cannot be made shows up now and not at a later unattended run.
bool TMailSafe::WriteTaskForLaterRuns()
{
    const QString dir = expandedBackupDir(RealDir);
    if (!forceDir(dir)) {
        ShowError(SafeFormat(CouldNotCreate, {dir}));
        return false;
    }
    if (WriteBackupTask(BuTaskName, Task, Task.DestDir, -1).failed()) {
        ShowError(SafeFormat(ErrorSaving, {BuTaskName}));
        return false;
    }
    Changed = false;
    return true;
}

// Asks until the user picks a folder that holds a backup or cancels. Source is set only on
// success; a missing BrowseFolder hook acts like a cancel, which also keeps the loop from running
// forever.
bool TMailSafe::selectRestoreSource(const QString &Start, QString &Source) const
{
    for (;;) {
        const QString dir = Hooks.BrowseFolder ? Hooks.BrowseFolder(QStringLiteral("Select directory from which to restore files"), Start)
                                               : QString();
        if (dir.isEmpty())
            return false;
        // A negative value means that no backup was recognized; 0 and above are kinds that a
        // restore task can take as UnCompress.
        if (GetBackupCompression(dir) >= 0) {
            Source = dir;
            return true;
        }
        ShowError(SafeFormat(QStringLiteral("No Thunderbird data found in \"%s\"!"), {dir}));
    }
}

// D must end with a delimiter, because the file name is appended directly. The information file
// leads to the folder without a question when it lists the profile, the folder is unchanged and
// the backup is there; every other case asks first and, on consent, mostly ends in a manual
// choice. False means that the user declined.
bool TMailSafe::locateBackup(const QString &D, QString &Source, const QString &BackupDir)
{
    const QString shown = ProfileList.GetProfileName(MailProfile);
    const QString info = D + ProfileInfoName;
    QString candidate = info;
    bool manual = false;
    if (IsProfileInfo(info)) {
        const QString saved = ReadProfileInfo(info, MailProfile);
        if (saved.isEmpty()) {
            if (!ConfirmDialogAt(DialogPos, SafeFormat(QStringLiteral("No matching profile found for \"%s\" in the backup!\r\n"
                                                                      "Select a backup directory manually?"), {shown})))
                return false;
            manual = true;
        } else {
            // The profile had another folder when the backup was made, so the data may belong to a
            // different state of the profile; the user has to agree.
            if (!IsSamePath(saved, Task.MailDir) &&
                !ConfirmDialogAt(DialogPos, SafeFormat(QStringLiteral("Thunderbird configuration was changed since last backup!\r\n"
                                                                      "Restore data of profile \"%s\" anyway?"), {shown})))
                return false;
            candidate = withoutTrailingDelimiters(GetDestDir(0, Task.DriveId, D, Task.MailDir));
            if (QFileInfo(candidate).isDir()) {
                Source = candidate;
                return true;
            }
            if (!ConfirmDialogAt(DialogPos, SafeFormat(QStringLiteral("Could not find backup directory \"%s\"!\r\n"
                                                                      "Restore from another directory?"), {candidate})))
                return false;
            manual = true;
        }
    } else {
        // A missing or garbled "bu-profiles.ini" alike: the user picks the folder.
        if (!ConfirmDialogAt(DialogPos, QStringLiteral("Could not find backup information for selected profile!\r\n"
                                                       "Select backup directory manually?")))
            return false;
        manual = true;
    }
    Q_UNUSED(manual);
    // candidate may be a folder that does not exist or the information file itself, so it is
    // turned into a usable start folder before the dialog opens.
    const QString start = GetExistingDir(candidate, StripPlaceholderPath(BackupDir));
    return selectRestoreSource(start, Source);
}

// Clear comes in with the answer to the first question and is replaced only when the user
// continues with a folder that is not empty. False means cancelled, with Target unchanged.
bool TMailSafe::chooseOtherTarget(const QString &Title, QString &Target, bool &Clear) const
{
    for (;;) {
        const QString dir = Hooks.BrowseFolder ? Hooks.BrowseFolder(QStringLiteral("Select directory to which to restore files"), UserPath)
                                               : QString();
        if (dir.isEmpty())
            return false;
        if (IsDirEmpty(dir)) {
            Target = dir;
            return true;
        }
        // The last argument presets the dialog in the same coding as its answer: 256 is button 0,
        // "Other directory", with the check box ticked.
        const int answer = SelectOptionAt(DialogPos, Title, SafeFormat(QStringLiteral("The selected directory \"%s\" is not empty!"), {dir}),
                                          mtConfirmation, 0, {QStringLiteral("Other directory"), QStringLiteral("Continue")},
                                          QStringLiteral("Clear directory completely prior to restoring?"), 0, 256);
        if (answer < 0)
            return false;
        // The low byte is the button and 256 the check box: 257 continues and clears, 1 continues
        // and keeps the files, 0 or 256 asks for another folder.
        if ((answer & 0xFF) == 1) {
            Clear = (answer & 256) != 0;
            Target = dir;
            return true;
        }
    }
}

// True means that the restore was started, not that it succeeded: RunMainProgram has shown any
// error by then. False means a cancel or a failure before the start.
bool TMailSafe::RestoreMailData(const QString &ABackupDir)
{
    if (!RefreshProfile())
        return false;
    const QString D = AddPathDelimiter(expandedBackupDir(ABackupDir));
    QString target = Task.MailDir;
    QString source;
    if (!locateBackup(D, source, ABackupDir))
        return false;
    const int kind = GetBackupCompression(source);
    if (!forceDir(target)) {
        ShowError(SafeFormat(CouldNotCreate, {target}));
        return false;
    }
    const QString title = QStringLiteral("Restore mail data from: ") + expandedBackupDir(ABackupDir);
    // Button 0 is "Other directory" and button 1 "Continue", so 257 restores into the profile
    // after clearing it, and 1 restores over the existing files.
    const int answer = SelectOptionAt(DialogPos, title,
                                      SafeFormat(QStringLiteral("Restoring mail data to \"%s\"\r\nwill overwrite all existing mails of profile \"%s\"!"),
                                                 {target, ProfileList.GetProfileName(MailProfile)}),
                                      mtConfirmation, 0, {QStringLiteral("Other directory"), QStringLiteral("Continue")},
                                      QStringLiteral("Clear mail profile completely prior to restoring"), 0,
                                      ContinueUnticked);
    if (answer < 0)
        return false;
    bool clear = (answer & 256) != 0;
    const bool other = (answer & 0xFF) == 0;
    if (other && !chooseOtherTarget(title, target, clear))
        return false;
    TMailRestoreTask restore;
    restore.Source = source;
    restore.DestDir = target;
    restore.UnCompress = kind;
    restore.Clear = clear;
    restore.LogIndex = Task.LogIndex;
    restore.LogDir = Task.LogDir;
    restore.DriveId = Task.DriveId;
    if (WriteRestoreTask(ReTaskName, restore).failed()) {
        ErrorDialog(SafeFormat(ErrorSaving, {ReTaskName}));
        return false;
    }
    // Looks at the folder that will be overwritten, which is not the profile's own after "Other
    // directory". The second test below is needed because a click on "Continue" does not prove
    // that the client has ended.
    if (IsMailClientRunning(target)) {
        const int go = SelectOptionAt(DialogPos, QStringLiteral("Backup and restore Thunderbird mail data"),
                                      CloseClient + QStringLiteral("to start the restore!"), mtConfirmation, 0,
                                      {QStringLiteral("Continue")}, QString(), 0, -1);
        if (go < 0)
            return false;
        if (IsMailClientRunning(target)) {
            ShowError(StillRunning + QStringLiteral("restore aborted!"));
            return false;
        }
    }
    const QString cmdLine = QuoteIfContains(KvPath, QStringLiteral(" ")) + QLatin1Char(' ') +
                            QuoteIfContains(ReTaskName, QStringLiteral(" ")) + MakeOption(QStringLiteral("hide")) +
                            MakeOptionValue(QStringLiteral("prompt"), QStringLiteral("wait")) +
                            MakeOption(QStringLiteral("restore"));
    const int code = RunMainProgram(cmdLine, true);
    // Pointing the profile to a folder whose restore failed would leave the mail client without
    // its mail: asked only after success.
    if (other && code == 0 && ConfirmDialogAt(DialogPos, QStringLiteral("Adjust Thunderbird profile?"))) {
        IniWriteError error;
        if (ProfileList.AdjustUserProfiles(TbApp, target, MailProfile, &error).isEmpty() && error.failed()) {
            ShowError(error.message);
        } else {
            // The profile now uses the restored folder, so the next backup must read from there;
            // Changed marks that the saved task still names the old one.
            Task.MailDir = target;
            Changed = true;
        }
    }
    return true;
}

// Returns true only after a complete move. Until MoveProfileFolder is called, a cancel or an error
// leaves the profile and its files untouched.
bool TMailSafe::MoveMailData()
{
    if (!ConfirmDialogAt(DialogPos, QStringLiteral("Move mail data of the selected profile to a different location?")))
        return false;
    const QString mailDir = withoutTrailingDelimiters(Task.MailDir);
    if (IsMailClientRunning(mailDir)) {
        const int go = SelectOptionAt(DialogPos, QStringLiteral("Backup and restore Thunderbird mail data"),
                                      CloseClient + QStringLiteral("to move mail data!"), mtConfirmation, 0,
                                      {QStringLiteral("Continue")}, QString(), 0, -1);
        if (go < 0)
            return false;
        if (IsMailClientRunning(mailDir)) {
            ShowError(StillRunning + QStringLiteral("cannot move mail data!"));
            return false;
        }
    }
    // Proposes "Mail" in the documents folder, or the documents folder itself when the profile
    // already lies in "Mail".
    QString proposed = UserPath + QStringLiteral("Mail");
    if (IsSamePath(proposed, mailDir))
        proposed = UserPath;
    const bool existed = QFileInfo(proposed).isDir();
    if (!existed && !forceDir(proposed))
        proposed = UserPath;
    const QString chosen = Hooks.BrowseFolder ? Hooks.BrowseFolder(QStringLiteral("Select new mail folder"), proposed) : QString();
    if (chosen.isEmpty()) {
        if (!existed)
            QDir().rmdir(proposed);
        return false;
    }
    const QString dest = withoutTrailingDelimiters(chosen);
    if (IsSamePath(dest, mailDir)) {
        ShowError(QStringLiteral("The source directory is the same as the destination directory") + QLatin1Char(':') +
                  QStringLiteral("\r\n") + dest);
        return false;
    }
    // The profile's content becomes the chosen folder, which must be empty; "profiles.ini" and
    // "installs.ini" follow, and the old folder goes last.
    QString shown;
    // An error does not always mean that nothing changed: once the copy is complete, the move
    // stays in its journal and recoverMove finishes it at the next start. Task.MailDir keeps the
    // old folder in either case.
    if (const int err = MoveProfileFolder(ProfileList, TbApp, MailProfile, dest, &shown,
                                          Hooks.MoveFiles ? *Hooks.MoveFiles : defaultFileIo())) {
        ShowError(SafeFormat(QStringLiteral("Error moving mail data from \"%s\"\r\nto \"%s\""), {mailDir, dest}) +
                  QStringLiteral("\r\n") + SystemErrorMessage(err));
        return false;
    }
    Task.MailDir = dest;
    Changed = true;
    InfoDialogAt(DialogPos, SafeFormat(QStringLiteral("Mail data successfully moved to:\r\n\"%s\""), {shown}));
    return true;
}

} // namespace kv
