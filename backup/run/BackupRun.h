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
#include "backup/run/FtpRun.h"
#include "backup/run/MailReport.h"
#include "backup/run/RunEnd.h"
#include "backup/run/RunShadowCopy.h"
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
class TExtensionList;
class TSourceWalker;
struct TOtherDest;

// What a run needs beyond the task: the walk of one source folder, the parts that are not in
// this program yet, the clock and the program's folders. Each default says that the part is not
// available; a host overrides what it has.
class TRunServices
{
public:
    virtual ~TRunServices() = default;

    // Walks one source folder into Dest through Walker (FtpDir: its server folder on an FTP
    // destination, else empty); the default is the run's source folder walker. The counters are
    // Ctx.State.Counters; the walk reads and updates the run state.
    virtual void BackupSourceDir(TRunContext &Ctx, TSourceWalker &Walker, const QString &SrcDir, const QString &Dest,
                                 const QString &FtpDir, TExtensionList &DirData);

    // FTP destination check: true when the connection Ftp stands, DisplayPath the shown path.
    virtual bool ConnectFtpDestination(TRunContext &Ctx, TRunFtp &Ftp, QString &DisplayPath);
    // The mail report of the run (Mail); false (after its log lines) when it could not be sent.
    virtual bool SendMail(const RunPlan &Plan, TRunContext &Ctx, TMailReport &Mail, const QString &Summary,
                          const QString &Status, bool Error);

    // The log viewer for LogFile; empty: "No log available!".
    virtual void ShowLog(TRunContext &Ctx, const QString &LogFile);

    // The clock of the run (local time).
    [[nodiscard]] virtual TDateTime Now() const;
    // Folder of the lock marker "Kelvex.lock": the program's settings folder; empty: no marker.
    [[nodiscard]] virtual QString UserDataDir() const;
    // Name of this computer for the log header.
    [[nodiscard]] virtual QString ComputerName() const;
};

// What the host hands a run besides the task: the command-line overrides and time slot, the
// automatic backup it belongs to and the archive names.
struct TRunRequest {
    TRunOverrides Overrides;
    TTimePeriod CmdTmPeriod{tmOff};
    std::optional<TAutoRunInfo> Auto;
    QString ZipName;              // archive name of layout 4 (MakeZipName)
    QString EditorZipName;        // the archive-name text of the task (layout 5 takes its suffix)
};

// The run driver and the state of one run. Create one per run. The steps of the run take its plan
// and its context (RunContext.h), never the run; the fields keep the names the suite's design
// gives the run's state.
class TBackupRun : public TRunEndServices
{
public:
    // environment: the program environment of the run; null takes the one in effect now.
    TBackupRun(BackupTask &task, RunLog &log, TRunHost &host, TRunUi &ui, TRunControl &control,
               TRunServices &services, TProgramEnvironmentPtr environment = nullptr);
    ~TBackupRun() override;
    TBackupRun(const TBackupRun &) = delete;
    TBackupRun &operator=(const TBackupRun &) = delete;

    // What the host hands the run; before ExecuteBackup.
    void SetRequest(const TRunRequest &Request);

    // Runs the loaded task. Nr: >= 1 automatic backup Nr (Auto must be set), 0 command line or
    // scheduled task, -1 interactive start. Returns brError for every run that did not reach its
    // end-of-run display, else the result chosen there (brOK, brRepeat, an after-run action).
    TBuResult ExecuteBackup(int Nr, const QString &TaskPath, TInteraction InterAct);

    // What the steps of the run work with (the run state among it).
    [[nodiscard]] TRunContext &Context() { return m_context; }
    // What the run decided at its start (BuildRunPlan).
    [[nodiscard]] const RunPlan &Plan() const { return m_plan; }
    // What the end of the run left.
    [[nodiscard]] const TRunResult &Result() const { return m_result; }
    // Why the mail report could not be sent (heading and reasons); empty when it could.
    [[nodiscard]] const QString &MailFailure() const { return Mail.FailureText(); }
    // The automatic backup the run belongs to, its last time advanced by the run.
    [[nodiscard]] const std::optional<TAutoRunInfo> &AutoRun() const { return Auto; }
    // The file layer of the run's archives (tests inject faults; null: the real one).
    void SetZipIo(FileIo *Io);

    // Current status: the run's own (full volume, lost connection) or the user's cancel.
    [[nodiscard]] TBuStatus BuStatus();
    // A simulated run: it reports what it would copy and changes nothing at the destination
    // (no folder, archive, time-stamp file or deletion) nor at the source.
    [[nodiscard]] bool Simulated() const { return !Overrides.DoBackup; }

    // The steps of this run one by one, for tests. The destination check: Path receives the
    // checked folder.
    bool CheckDestination(QString &Path);
    // The FTP destination: connected through the run services. False (exit code 2, the log and
    // mail lines) when there is no connection; DisplayPath receives the shown destination.
    bool CheckFtpDestination(QString &DisplayPath);
    // The archive steps (ArchiveDest.h) of this run.
    bool OpenLocalArchive(const QString &BaseFolder, const QString &ArchiveName);
    void FinishZipRootDir();
    void FinishOneZip();

    // What the end of the run asks of its driver (RunEnd.h).
    void ReleaseShadowCopy() override;
    void ShowLog(const QString &LogFile) override;
    [[nodiscard]] TDateTime Now() const override;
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
    // Log and mail line.
    void LogMail(const QString &Text, TLogLevel Level = TLogLevel::Short);
    void MailLine(const QString &Text);
    void SetExitCode(TExitCode Code);
    void ProcessMessages() { Ui.UpdateView(); }
    // What the end of this run works with.
    [[nodiscard]] TRunEndStep endStep() { return TRunEndStep{m_plan, m_context, m_result, Auto, *this}; }
    // What the archive steps of this run work with (creates the walker).
    [[nodiscard]] TArchiveStep archiveStep();
    // The run's source folder walker (created at its first use, one per run).
    TSourceWalker &walker();
    // What the walker works with (created with it).
    TBackupRunContext &walkContext();
    // Frees an open archive of a stopped run.
    void abandonArchive();
    // The walk's side of a connected FTP destination, and its end.
    void attachFtpSide();
    void closeFtp();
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
    // Once a run: the options the destination's file system cannot keep, each a warning line.
    void logTargetTraits(const QString &Dest);
    FolderStep openFolderArchive(TSourceFolder &F);
    void walkSourceFolder(TExtensionList &entry, TSourceFolder &F);
    void finishSourceFolder(const TSourceFolder &F);
    void logSourceFolderHeader(int Index, const QString &SrcDir, const QString &VolumeName);
    void logDestFolder(const QString &Dest);
    bool syncFolder(TExtensionList &Entry, int Index, const QString &SrcDir, const QString &Dest);
    // The destination folder of source folder Index: as opened, else as the layout makes it.
    [[nodiscard]] QString entryDest(int Index) const;
    // The other source folders of the task with their destination folders.
    [[nodiscard]] QList<TOtherDest> otherDests(int Index) const;
    // A source folder before Index has its destination at or below Dest: its copies are there.
    [[nodiscard]] bool holdsEarlierDest(const QString &Dest, int Index) const;
    void clearDestination(int Index, const QString &SrcDir, const QString &Dest, TExtensionList &Entry);
    void finishLocalFolder(const QString &SrcDir, const QString &Dest, quint32 SrcAttr,
                           const TFileTimestamps &SrcTimes);
    [[nodiscard]] bool isNotOverlapped(const QString &SrcDir, int Index) const;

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
    // What the run decided at its start; the shadow copy sets its source mapping.
    RunPlan m_plan;
    QString CheckedPath;          // the destination folder the check accepted
    QString DriveFolder;          // drive folder of the last local entry (layouts 0 and 6)
    QString LastDest;             // destination folder of the last entry
    QStringList m_entryDests;     // destination folders of the entries opened so far, by index
    TRunShadowCopy m_shadow;      // holds the shadow copy until the end of the run
    TDateTime LastStamp = 0;
    TRunResult m_result;
    TRunContext m_context;
    TRunArchive m_archive;        // archive of layouts 4 and 5 (ArchiveDest.h)
    TRunFtp m_ftp;                // FTP destination (FtpRun.h)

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
// Deletes the dated security-copy folders of Dir older than the task's age limit counted from
// Now (the log lines of the run); returns how many were deleted.
int DeleteOldBakDirs(const TRunContext &Ctx, TDateTime Now, const QString &Dir);

} // namespace kv
