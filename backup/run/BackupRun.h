#pragma once
// One backup run of a loaded task: the run driver ExecuteBackup from the first log line to its
// result, with the state that its steps share (destination check, archive destinations, the
// walk of each source folder and the end of the run).
//
// The run talks to the world only through the objects handed in: the host (exit code, after-run
// action), the user interface (progress, questions, end-of-run display), the control flags
// (pause, cancel) and the run services below. The walk of a source folder, the mail report and
// the connection to an FTP destination are reached through TRunServices, so that tests can stand
// in for them.
//
// Linux mapping:
// - Keeping the computer awake holds a logind inhibitor ("systemd-inhibit --what=idle:sleep")
//   for the run through the session-command runner; without systemd-inhibit nothing is held.
// - The lock marker "Kelvex.lock" lies in the program's user-data folder (TRunServices::
//   UserDataDir) and is held with an open-file-description lock while the run lasts. It names
//   the task for the catch-up offer of the next start; what keeps two runs off one destination
//   is a lock on the destination folder itself (FolderLock), which a second run finds held and
//   is refused with exit code 2. A run that holds it removes the leftovers of killed runs
//   (temporary names, IsTempName) in the destination folders it enters.
#include "backup/context/ExternalProgram.h"
#include "backup/context/RunContext.h"
#include "backup/context/LoggedFileOps.h"
#include "backup/context/RunLog.h"
#include "backup/context/RunPlan.h"
#include "backup/context/RunState.h"
#include "backup/run/MailReport.h"
#include "backup/run/RunEnd.h"
#include "backup/task/BackupTask.h"
#include "backup/walk/ArchiveDest.h"
#include "backup/walk/CopyWaits.h"
#include "foundation/files/FileTimes.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/RunInterfaces.h"
#include "platform/FolderLock.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class FileIo;
class TBackupRun;
class TExtFtp;
class TFtpFileCopy;
class TSourceWalker;
class TVssThread;

// What a run needs beyond the task: the walk of one source folder, the parts that are not in
// this program yet, the clock and the program's folders. Each default says that the part is not
// available; a host overrides what it has.
class TRunServices
{
public:
    virtual ~TRunServices() = default;

    // Walks one source folder into Dest; the default is the run's source folder walker. The
    // counters are run.State.Counters; the walk reads and updates the run state.
    virtual void BackupSourceDir(TBackupRun &run, const QString &SrcDir, const QString &Dest,
                                 const TFileTimestamps &SrcTimes, quint32 SrcAttr, TExtensionList &DirData);

    // FTP destination check: true when the connection stands, DisplayPath the shown path.
    virtual bool ConnectFtpDestination(TBackupRun &run, QString &DisplayPath);
    // The mail report of the run (run.Mail); false (after its log lines) when it could not be
    // sent.
    virtual bool SendMail(TBackupRun &run, const QString &Summary, const QString &Status, bool Error);

    // The log viewer for LogFile; empty: "No log available!".
    virtual void ShowLog(TBackupRun &run, const QString &LogFile);

    // The clock of the run (local time).
    [[nodiscard]] virtual TDateTime Now() const;
    // Folder of the lock marker "Kelvex.lock": the program's settings folder; empty: no marker.
    [[nodiscard]] virtual QString UserDataDir() const;
    // Name of this computer for the log header.
    [[nodiscard]] virtual QString ComputerName() const;
};


// The run driver and the state of one run. Create one per run.
class TBackupRun : public TRunEndServices
{
public:
    // environment: the program environment of the run; null takes the one in effect now.
    TBackupRun(BackupTask &task, RunLog &log, TRunHost &host, TRunUi &ui, TRunControl &control,
               TRunServices &services, TProgramEnvironmentPtr environment = nullptr);
    ~TBackupRun() override;
    TBackupRun(const TBackupRun &) = delete;
    TBackupRun &operator=(const TBackupRun &) = delete;

    // Runs the loaded task. Nr: >= 1 automatic backup Nr (Auto must be set), 0 command line or
    // scheduled task, -1 interactive start. Returns brError for every run that did not reach its
    // end-of-run display, else the result chosen there (brOK, brRepeat, an after-run action).
    TBuResult ExecuteBackup(int Nr, const QString &TaskPath, TInteraction InterAct);

    // ---- State shared by the steps of the run ----
    BackupTask &Task;
    TBackupTaskSettings &Settings;
    RunLog &Log;
    TRunHost &Host;
    TRunUi &Ui;
    TRunControl &Control;
    TRunServices &Services;
    // The program settings, folders and formats of this run, fixed for its whole length: a
    // program environment published while it runs reaches the next run.
    const TProgramEnvironmentPtr Environment;
    LoggedFileOps FileOps;
    // The mail report: its body collects the mail lines of the run.
    TMailReport Mail{Log, Ui};

    TBackupRunState State;
    TRunOverrides Overrides;
    std::optional<TAutoRunInfo> Auto;
    QString ZipName;              // archive name of layout 4 (MakeZipName)
    QString EditorZipName;        // the archive-name text of the task (layout 5 takes its suffix)
    TTimePeriod CmdTmPeriod{tmOff};

    int Nr = 0;
    QString TaskPath;
    TInteraction InterAct = iaNone;
    // What the run decided at its start (BuildRunPlan); the steps read it.
    RunPlan Plan;
    QString CheckedPath;          // the destination folder the check accepted
    QString DriveFolder;          // drive folder of the last local entry (layouts 0 and 6)
    QString LastDest;             // destination folder of the last entry
    QString ReplSourceDrv;        // set by a shadow copy
    QString ShadowDrive;          // drive of the shadow copy, empty without one
    std::unique_ptr<TVssThread> VssThread; // holds the shadow copy until the end of the run
    TDateTime LastStamp = 0;
    // What the end of the run leaves (RunContext.h). The references below, and those of the
    // archive, are the names the steps that still take the run (FTP run, shadow copy, the
    // entries) know these by.
    TRunResult Result;
    TBuResult &Outcome = Result.Outcome;
    bool &Complete = Result.Complete;
    TStatusAnswer &StatusResult = Result.StatusResult;
    QString &Summary = Result.Summary;
    QString &StatusText = Result.StatusText;
    // What the steps work with (RunContext.h).
    TRunContext Context;

    // Archive of layouts 4 and 5 (see ArchiveDest.h): its final name, its name while it is
    // written, the file layer of the archives (tests inject faults; null: the real one).
    TRunArchive Archive;
    QString &ZipFile = Archive.ZipFile;
    QString &TempZip = Archive.TempZip;
    FileIo *&ZipIo = Archive.ZipIo;

    // FTP destination (see FtpRun.h): the connection, the walk's side of it, the base folder and
    // the server folder of the source folder being walked.
    std::unique_ptr<TExtFtp> Ftp;
    std::unique_ptr<TFtpFileCopy> FtpSide;
    QString FtpBaseDir;
    QString FtpDir;

    // AES key mode of the run's password: 1 AES-128, 3 AES-256 (the task's choice, else by the
    // password's length).
    [[nodiscard]] int AesKeyMode() const;

    // Current status: the run's own (full volume, lost connection) or the user's cancel.
    [[nodiscard]] TBuStatus BuStatus();
    [[nodiscard]] bool Stopped() { return BuStatus() != bsOK; }
    // A simulated run: it reports what it would copy and changes nothing at the destination
    // (no folder, archive, time-stamp file or deletion) nor at the source.
    [[nodiscard]] bool Simulated() const { return !Overrides.DoBackup; }
    // Log and mail line.
    void LogMail(const QString &Text, TLogLevel Level = TLogLevel::Short);
    void MailLine(const QString &Text);
    void SetExitCode(TExitCode Code);
    void ProcessMessages() { Ui.UpdateView(); }
    void ReleaseShadowCopy() override;
    void ShowLog(const QString &LogFile) override;
    [[nodiscard]] TDateTime Now() const override;
    // What the end of this run works with.
    [[nodiscard]] TRunEndStep EndStep() { return TRunEndStep{Plan, Context, Result, Auto, *this}; }
    // What the archive steps of this run work with (creates the walker).
    [[nodiscard]] TArchiveStep ArchiveStep();
    // The run's source folder walker (created at its first use, one per run).
    TSourceWalker &Walker();
    // What the walker works with (created with it).
    TBackupRunContext &RunContext();
    // Holds (On) or releases the keep-awake request of the run.
    void KeepAwake(bool On) override;
    // Sends the mail report through the run services; one that cannot be sent is logged and
    // sets exit code 4 when none is set.
    void SendMailReport(const QString &Summary, const QString &Status, bool Error) override;
    // The mail line of a program's result (success, failure, exit code, not found).
    void MailProgramResult(const TExtProgResult &Result, const QString &Command, int Status) override;
    // The values of the command placeholders of the programs before and after.
    [[nodiscard]] TCommandContext CommandContext() const override;
    // The command as shown: hidden when stored encoded; as stored for Status < -1; else with its
    // placeholders replaced (Status as "%status%", empty for -1).
    [[nodiscard]] QString CommandDisplayText(const QString &Command, int Status) const override;

private:
    // A run that ends before it starts: its log line and exit code.
    struct StartFailure {
        QString Text;
        TExitCode ExitCode = TExitCode::Success;
    };
    // The steps of ExecuteBackup, in their order.
    void startRun(int ANr, const QString &ATaskPath, TInteraction AInterAct);
    TBuResult failBeforeStart(const StartFailure &Failure);
    void takeLockMarker();
    std::optional<StartFailure> prepareEncryption();
    bool askPassword();
    bool beforeCopying();
    TBuResult endBeforeCopying();
    TBuResult copyAndEnd();
    TBuResult unexpectedEnd(const std::exception &e, bool EndDone);
    void finishBackup();
    // Takes the lock of the checked destination Path and notes its identity for the walk; false
    // (error line, exit code 2) when another run holds it.
    bool lockDestination(const QString &Path);
    void closingSteps();
    void logHeader();
    void logSettingsLists();
    bool runProgramBefore();
    void shadowCopy();
    void totals();
    bool checkDestination();
    bool baseFolderAndMode();
    void folderLoop();
    void afterLoop();
    // One source folder of the folder loop: where it is read, where it goes.
    struct TSourceFolder {
        int Index = 0;
        QString SrcDir;
        QString Drive;
        QString SubPath;
        QString Dest;
        quint32 SrcAttr = FILE_ATTRIBUTE_DIRECTORY;
        TFileTimestamps SrcTimes;
        bool ProtectDest = false;   // an empty source: what its destination holds is kept
    };
    // What the folder loop does after a step: go on with the folder, skip it, end the loop.
    enum class FolderStep : std::uint8_t { Go, Skip, End };
    FolderStep checkSourceFolder(TExtensionList &entry, TSourceFolder &F);
    void noteFileSystems(const QString &SrcDir);
    void missingSourceFolder(const QString &SrcDir, int Code, bool Skipped);
    FolderStep openFolderDestination(TExtensionList &entry, TSourceFolder &F);
    FolderStep openFolderArchive(TSourceFolder &F);
    void walkSourceFolder(TExtensionList &entry, TSourceFolder &F);
    void finishSourceFolder(const TSourceFolder &F);
    void logSourceFolderHeader(int Index, const QString &SrcDir, const QString &VolumeName);
    void logDestFolder(const QString &Dest);
    bool syncFolder(TExtensionList &Entry, const QString &SrcDir, const QString &Dest);
    void clearDestination(int Index, const QString &SrcDir, const QString &Dest, TExtensionList &Entry);
    void finishLocalFolder(const QString &SrcDir, const QString &Dest, quint32 SrcAttr,
                           const TFileTimestamps &SrcTimes);
    [[nodiscard]] bool isNotOverlapped(const QString &SrcDir, int Index) const;

    qint64 m_inhibitor = 0;
    sys::FolderLock m_destLock;
    bool m_lockCreated = false;
    std::unique_ptr<TEncryption> m_encryption;
    std::unique_ptr<TBackupRunContext> m_walkContext;
    std::unique_ptr<TSourceWalker> m_walker;
};

// The folder holds no entry but "$TimeStamp.kvu".
[[nodiscard]] bool IsTimeStampOnlyDir(const QString &Dir);
// None of the source folders 0 .. min(Index, count)-1 is SrcDir or lies below it.
[[nodiscard]] bool IsNotOverlapped(const TSourceDirs &SourceDirs, const QString &SrcDir, int Index);
// Deletes the dated security-copy folders of Dir older than the task's age limit (the log lines
// of the run); returns how many were deleted.
int DeleteOldBakDirs(TBackupRun &run, const QString &Dir);

// The destination check (DestinationCheck.h) of this run. Path receives the checked folder.
bool CheckDestination(TBackupRun &run, QString &Path);
// The FTP destination: connected through the run services. False (exit code 2, the log and mail
// lines) when there is no connection; DisplayPath receives the shown destination.
bool CheckFtpDestination(TBackupRun &run, QString &DisplayPath);

// The archive steps (ArchiveDest.h) of this run.
bool OpenLocalArchive(TBackupRun &run, const QString &BaseFolder, const QString &ArchiveName);
void FinishZipRootDir(TBackupRun &run);
void FinishOneZip(TBackupRun &run);
void AbandonArchive(TBackupRun &run);
void KeepZipSecurityCopy(TBackupRun &run, const QString &ZipFile);

} // namespace kv
