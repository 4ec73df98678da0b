/*
 * Drives one backup run from its task settings to the result that its caller gets back.
 * ExecuteBackup builds a plan, prepares encryption, logs a header and runs the optional program
 * before the backup, then copies the source folders one after another and ends with the report and
 * the status. Steps share the run state, the plan, the archive data and the FTP data, so their
 * order matters: the destination must be checked and its base folder settled before a source
 * folder is handled. For each selected source folder the loop checks the source, opens its
 * destination, walks it and finishes it. A folder that fails its check is skipped and its
 * destination left alone, while a stop request ends the loop.
 */
#include "backup/run/BackupRun.h"

#include "backup/context/RunTexts.h"
#include "backup/run/DestSync.h"
#include "backup/run/DestinationCheck.h"
#include "backup/run/FtpRun.h"
#include "backup/run/RunChecks.h"
#include "backup/run/RunEnd.h"
#include "backup/run/RunShadowCopy.h"
#include "backup/run/SourceVolume.h"
#include "backup/task/FileSelection.h"
#include "backup/task/SecCopyNaming.h"
#include "backup/task/TimeStampFile.h"
#include "backup/walk/ArchiveDest.h"
#include "backup/walk/FtpFileCopy.h"
#include "backup/walk/SourceWalker.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipWrite.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/crypto/CryptoLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/NumberUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "foundation/volumes/WinNet.h"
#include "platform/FolderTraits.h"
#include "platform/PathProbe.h"
#include "platform/SessionCommand.h"
#include "scheduler/snapshots/VssUtils.h"
#include "transfer/ftp/ExtFtp.h"
#include "transfer/ftp/FtpConsts.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>

#include <atomic>
#include <cmath>

namespace kv {

namespace {

constexpr ResString rsFtpServer{"FTP server: %s"};
constexpr ResString rsUnexpectedError{"Unexpected error during backup"};
constexpr ResString rsInvalidTask{"Invalid task configuration"};
constexpr ResString rsDestInUse{"The destination \"%s\" is in use by another backup run"};
constexpr ResString rsFileEncryption{"File encryption"};
constexpr ResString rsUsesEncryption{"uses file encryption!"};
constexpr ResString rsNoPassword{"No encryption password specified!\r\nContinue backup without encryption?"};
constexpr ResString rsNoStoredPassword{"No encryption password stored for an unattended run"};
constexpr ResString rsFilename{"Filename:"};
constexpr ResString rsComputer{"Computer: "};
constexpr ResString rsMethod{"Method: "};
constexpr ResString rsSettings{"Settings: "};
constexpr ResString rsNoCompression{"No compression of files"};
constexpr ResString rsCompressFiles{"Compress files"};
constexpr ResString rsAsZip{"as zip"};
constexpr ResString rsCopyCreationTime{"Copy creation time"};
constexpr ResString rsNoAttributes{"Do not copy file attributes"};
constexpr ResString rsEncryptFiles{"Encrypt files"};
constexpr ResString rsEncryptFilenames{"Encrypt filenames"};
constexpr ResString rsVerifyFiles{"Verify copied files"};
constexpr ResString rsDeleteEmptyDirs{"Delete empty directories at destination"};
constexpr ResString rsDeleteSource{"Delete source files after backup"};
constexpr ResString rsSynchronize{"Synchronize"};
constexpr ResString rsSyncAll{"All files"};
constexpr ResString rsNoSyncWithSourceDelete{"The destination is not synchronized: the task deletes its source files after the backup"};
constexpr ResString rsSyncRetain{"Selected files, retain other"};
constexpr ResString rsSyncDelete{"Selected files, delete other"};
constexpr ResString rsSecurityBackup{"Security backup of old file versions"};
constexpr ResString rsDuringBackupOpt{"During backup"};
constexpr ResString rsDuringSync{"During synchronization"};
constexpr ResString rsAnd{" and "};
constexpr ResString rsSendMailOpt{"Send mail after backup"};
constexpr ResString rsBackupOn{"Backup on "};
constexpr ResString rsExternalPrograms{"External programs: "};
constexpr ResString rsBeforeBackup{"before Backup (%s)"};
constexpr ResString rsAfterBackup{"after Backup (%s)"};
constexpr ResString rsInvalidTimeSlot{"Invalid time slot from command line!"};
constexpr ResString rsProgramOk{"External program was successful: %s"};
constexpr ResString rsProgramError{"Error executing:%s%s"};
constexpr ResString rsProgramLevel{"Returned errorlevel = %u"};
constexpr ResString rsSimulated{"Simulated backup - nothing is copied"};
constexpr ResString rsBackupCanceled{"Backup was canceled!"};
constexpr ResString rsBackupNotStarted{"Backup was not started!"};
constexpr ResString rsProgramBeforeFailed{"The program before the backup failed"};
constexpr ResString rsDestination{"Destination"};
constexpr ResString rsBackupMode{"Backup mode"};
constexpr ResString rsCreateZip{"Create new zip archives"};
constexpr ResString rsTo{" to "};
constexpr ResString rsArchiveBit{"Archive bit:"};
constexpr ResString rsUse{"Use"};
constexpr ResString rsReset{"Reset"};
constexpr ResString rsOnlyArch{"Only files with archive bit set"};
constexpr ResString rsCompareTimestamps{"Compare timestamps"};
constexpr ResString rsSource{"Source: "};
constexpr ResString rsDest{"Dest.: "};
constexpr ResString rsSubdirectories{"Subdirectories"};
constexpr ResString rsSelectedOnly{"Selected only"};
constexpr ResString rsFilter{"Filter: %s"};
constexpr ResString rsNoAltStreams{"The file system at the %s does not support extended attributes!"};
constexpr ResString rsNoSummaries{"The file system at the %s does not support document summaries!"};
constexpr ResString rsNoPermissions{"The file system at the %s does not support file permissions!"};
constexpr ResString rsSourceWord{"source"};
constexpr ResString rsDestinationWord{"destination"};
constexpr ResString rsOverlapping{"Overlapping directory was not deleted: \"%s\""};
constexpr ResString rsBeingDeleted{"is being deleted"};
constexpr ResString rsContentsDeleted{"Contents of directory was deleted: \"%s\""};
constexpr ResString rsErrorDeletingContents{"Error deleting contents of directory: \"%s\""};
constexpr ResString rsNoFilesVerified{"No files verified"};
constexpr ResString rsOneFileVerified{"1 file verified"};
constexpr ResString rsFilesVerified{"%u files verified"};
constexpr ResString rsSetTimestamp{"Set timestamp: \"%s\" => %s"};
constexpr ResString rsDeleteOldBakDirs{"Delete directories with security backups older than %u weeks"};
constexpr ResString rsNoMatchingDirs{"No matching directories found"};
constexpr ResString rsSelectionTakesNoFile{"The selection of source folder \"%s\" takes no file"};
constexpr ResString rsDirPatternNotApplied{"The folder pattern \"%s\" of source folder \"%s\" was not applied: %s"};
constexpr ResString rsSourceMissingKept{"The destination of a missing source folder is left unchanged"};
constexpr ResString rsOptionalMissing{"Optional source folder \"%s\" does not exist: nothing to back up"};
constexpr ResString rsFull{"Full"};
constexpr ResString rsDifferential{"Differential"};
constexpr ResString rsIncremental{"Incremental"};

// Stands in for the attributes of a source folder when they cannot be read, see
// openFolderDestination.
constexpr quint32 FILE_ATTRIBUTE_DIRECTORY_ONLY = FILE_ATTRIBUTE_DIRECTORY;

// Verified: the copies read back, when each copy is verified by itself (-1: the archive or
// the server verifies them as a whole).
QString copiedText(int n, int verified, bool verify)
{
    // With verification on, 10 copied and 8 read back gives the copied text plus the count 8. With
    // 10 read back, or with -1, the text ends in the general verified suffix instead.
    QString text = FormatPlural(rsNoFilesCopied, rsOneFileCopied, rsFilesCopied, n, true);
    if (!verify)
        return text;
    // A copy that was not read back is never reported as verified.
    if (verified >= 0 && verified < n)
        return text + QStringLiteral(" - ") + FormatPlural(rsNoFilesVerified, rsOneFileVerified, rsFilesVerified, verified, true);
    return text + rsAndVerified.text();
}

QString deletedText(int n)
{
    return FormatPlural(rsNoFilesDeleted, rsOneFileDeleted, rsFilesDeleted, n);
}

// The file systems that keep permissions the way the permission copy expects.
bool hasPermissions(TFileSystem fs)
{
    // The answer decides about a log line for the source in openFolderDestination; it does not
    // switch the permission copy off.
    return fs == fsNtfs || fs == fsLtfs || fs == fsRemote || fs == fsReFS || fs == fsBTRFS || fs == fsExt4;
}

// Layouts 4 and 5: the run writes archives of its own (ArchiveDest.h), not folders.
bool runArchiveLayout(int DestMode)
{
    // dmZipDriveSubdirs is not among them: it takes the folder path of openFolderDestination and
    // gets a folder per drive.
    return DestMode == dmOneZip || DestMode == dmZipRootDirs;
}

} // namespace

// ---- Services ---------------------------------------------------------------------------------

void TRunServices::BackupSourceDir(TRunContext &Ctx, TSourceWalker &Walker, const QString &SrcDir, const QString &Dest,
                                   const QString &FtpDir, TExtensionList &DirData)
{
    // The walker adds to the counters of the run itself, which is why walkSourceFolder can work
    // out one folder's share from the difference before and after this call.
    Walker.BackupSourceFolder(SrcDir, Dest, FtpDir, Ctx.State.Prompt, Ctx.State.Counters, DirData);
}

bool TRunServices::ConnectFtpDestination(TRunContext &Ctx, TRunFtp &Ftp, QString &DisplayPath)
{
    return ConnectRunFtp(Ctx, Ftp, DisplayPath);
}

bool TRunServices::SendMail(const RunPlan &Plan, TRunContext &Ctx, TMailReport &Mail, const QString &Summary,
                            const QString &Status, bool Error)
{
    // Returns false for the outcome Failed and for an exception, which is logged here and goes no
    // further. Other outcomes count as success, so SendMailReport leaves the exit code alone for
    // them.
    try {
        // A run that ends before its copying may have no end time yet (0); the report then takes
        // the current time.
        const TDateTime end = Ctx.State.EndTime != 0 ? Ctx.State.EndTime : Now();
        return Mail.SendMail(Ctx.Settings.MailMode, Ctx.Settings.MailData, LocalQDateTime(Ctx.State.StartTime),
                             LocalQDateTime(end), Ctx.Task.LoadedTaskName, rsBackupOn, Summary, Status, Error,
                             Plan.InterAct, *Ctx.Environment)
               != TMailReport::TOutcome::Failed;
    } catch (const std::exception &e) {
        Ctx.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + rsSendingMail.text() + QStringLiteral(" (")
                                  + QString::fromLocal8Bit(e.what()) + u')');
        return false;
    }
}

void TRunServices::ShowLog(TRunContext &Ctx, const QString &LogFile)
{
    Q_UNUSED(Ctx);
    Q_UNUSED(LogFile);
}

TDateTime TRunServices::Now() const
{
    return NowDateTime();
}

QString TRunServices::UserDataDir() const
{
    // Reads the environment in effect rather than a parameter. During a run that is the run's own
    // one, because ExecuteBackup opens its environment scope before takeLockMarker asks for this
    // folder.
    return ProgramEnvironment()->IniDir;
}

QString TRunServices::ComputerName() const
{
    return QSysInfo::machineHostName();
}

// ---- Helpers ----------------------------------------------------------------------------------

bool IsTimeStampOnlyDir(const QString &Dir)
{
    // Read entry by entry up to the first other one: a full destination folder may hold many
    // thousands, and a sorted list of them all would cost megabytes at the end of the run.
    QDirIterator it(Dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        if (it.nextFileInfo().fileName() != QLatin1String(TimeStampFileName))
            return false;
    }
    // An empty folder counts too, and so does one that cannot be listed, since the iterator then
    // yields nothing. The caller in afterLoop copes with both: its removals ignore a failure.
    return true;
}

// Tells whether the destination of SrcDir may be cleared as far as the source tree is concerned.
// It is false when an earlier entry lies inside SrcDir: with /home/a/docs as entry 0 and /home/a
// as entry 1, clearing for entry 1 could remove what entry 0 has just copied.
bool IsNotOverlapped(const TSourceDirs &SourceDirs, const QString &SrcDir, int Index)
{
    // An Index beyond the list is cut to its size, so the loop stays within the entries.
    const int n = std::min(Index, int(SourceDirs.size()));
    for (int i = 0; i < n; ++i) {
        if (IsInDir(SrcDir, SourceDirs[size_t(i)]->SPath))
            return false;
    }
    return true;
}

// Removes dated security-backup folders directly below Dir and returns how many went. It does
// nothing and logs nothing unless the task keeps such folders by date at the root and sets an age
// above 0.
int DeleteOldBakDirs(const TRunContext &Ctx, TDateTime Now, const QString &Dir)
{
    const TSecSettings &sec = Ctx.Settings.BakSec;
    if (sec.DirMode != sdRootDate || sec.AgeInWeeks <= 0)
        return 0;
    Ctx.Log.WriteToLog(TLogLevel::Short, QStringLiteral("    ") + SafeFormat(rsDeleteOldBakDirs, sec.AgeInWeeks));
    // Counts in whole days from midnight. With Now at 45000.6 and 2 weeks the limit is 45000 - 14
    // = 44986: a folder dated 44985 is deleted, one dated 44986 stays.
    const TDateTime limit = std::floor(Now) - 7.0 * sec.AgeInWeeks;
    const QString prefix = sec.DirPrefix + sec.DirSuffix + u'-';
    int n = 0;
    const QStringList dirs = QDir(Dir).entryList({prefix + QStringLiteral("\?\?\?\?-\?\?-\?\?")}, QDir::Dirs | QDir::Hidden);
    for (const QString &name : dirs) {
        TDateTime date = 0;
        // The pattern also lets through names without a real date, such as letters in the place of
        // digits; they fail here and are kept. The position is counted from 1: in "Bak-2024-03-05"
        // the hyphen has index 3, so the date starts at 5.
        if (!TryExtractDate(name, int(name.indexOf(u'-')) + 2, date) || date >= limit)
            continue;
        const QString folder = AddPathDelimiter(Dir) + name;
        if (DeleteDirTree(folder, true)) {
            Ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("  ->  ") + SafeFormat(rsDirDeleted, folder));
            ++n;
        } else {
            Ctx.Log.WriteErrorToLog(QStringLiteral("B"), SafeFormat(rsErrorDeletingDir, folder));
        }
    }
    // At the Short level the single folder lines above are not written, so one line with the count
    // replaces them.
    if (n == 0)
        Ctx.Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ->  ") + rsNoMatchingDirs.text());
    else if (Ctx.Log.ActMode == LogLevelNumber(TLogLevel::Short))
        Ctx.Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ->  ") + FormatPlural(QString(), rsOneDirDeleted, rsDirsDeleted, n));
    return n;
}

// ---- The run ----------------------------------------------------------------------------------

TBackupRun::TBackupRun(BackupTask &task, RunLog &log, TRunHost &host, TRunUi &ui, TRunControl &control,
                       TRunServices &services, TProgramEnvironmentPtr environment)
    : Task(task), Settings(task.Settings), Log(log), Host(host), Ui(ui), Control(control), Services(services),
      Environment(environment ? std::move(environment) : ProgramEnvironment()),
      FileOps(log, {}, nullptr, &control, &ui),
      m_context{Task, Settings, State, Log, FileOps, Ui, Host, Control, Environment, Overrides, Nr,
                [this](const QString &Text) { MailLine(Text); }}
{
}

// Cleans up after a run that did not come to its regular end. After a regular one the first two
// steps find nothing to do: no archive is open and no inhibitor is held.
TBackupRun::~TBackupRun()
{
    // The archive goes first, while the walker and the FTP connection it may need still exist.
    abandonArchive();
    KeepAwake(false);
    closeFtp();
}

void TBackupRun::SetRequest(const TRunRequest &Request)
{
    // Must be set before the run starts. The walker copies DoBackup, the archive name and the time
    // slot when it is created, so a later change would not reach it.
    Overrides = Request.Overrides;
    CmdTmPeriod = Request.CmdTmPeriod;
    Auto = Request.Auto;
    ZipName = Request.ZipName;
    EditorZipName = Request.EditorZipName;
}

void TBackupRun::SetZipIo(FileIo *Io)
{
    // Kept for a walker that is created later and handed on at once to one that exists, so the
    // call may come before or after its creation. Just the pointer is stored: the object must
    // outlive its use by the run.
    m_archive.ZipIo = Io;
    if (m_walker)
        m_walker->SetZipIo(Io);
}

// The context is created together with the walker, so asking for the walker first guarantees that
// it exists.
TBackupRunContext &TBackupRun::walkContext()
{
    (void)walker();
    return *m_walkContext;
}

// Creates the walker on first use and returns the same one afterwards. The first use must come
// after startRun, because the task path and the times of the run are copied into it.
TSourceWalker &TBackupRun::walker()
{
    if (!m_walker) {
        TRunProgramSettings program;
        program.Environment = Environment;
        program.MaxWaitTime = Environment->ProgramSettings.OtherSettings.MaxWaitTime;
        program.CopyWorkers = Environment->ProgramSettings.OtherSettings.CopyWorkers;
        program.SizeProgress = Environment->ProgramSettings.ViewSettings.SizeProgress;
        program.TempDir = Environment->TempDir;
        program.TaskFileName = TaskPath;
        program.ZipName = ZipName;
        // Passed as a pointer, unlike the values around it: the walker sees the plan as it stands
        // later, not a copy.
        program.Plan = &m_plan;
        program.DoBackup = Overrides.DoBackup;
        m_walkContext = std::unique_ptr<TBackupRunContext>(
            new TBackupRunContext{State, Settings, Log, FileOps, Ui, Host, Control, program});
        // The context must exist before the walker that is built on it.
        m_walker = std::make_unique<TSourceWalker>(*m_walkContext);
        m_walker->SetZipIo(m_archive.ZipIo);
        // With two or more source folders the destination tree may hold copies of another entry;
        // the walker is told so.
        m_walker->SetSharedDestTree(Task.SourceDirs.size() > 1);
        m_walker->SetSelectionTimes(TSelectionTimes{State.Heute, Settings.LastBackupTime, CmdTmPeriod});
    }
    return *m_walker;
}

TBuStatus TBackupRun::BuStatus()
{
    return UpdateBuStatus(State, Control);
}

void TBackupRun::MailLine(const QString &Text)
{
    Mail.AddToMail(Settings.MailMode, Text);
}

// The log may drop the line because of its level; the report gets it whatever the level is.
void TBackupRun::LogMail(const QString &Text, TLogLevel Level)
{
    Log.WriteToLog(Level, Text);
    MailLine(Text);
}

void TBackupRun::SetExitCode(TExitCode Code)
{
    Host.SetExitCode(Code, Nr);
}

void TBackupRun::finishBackup()
{
    TRunEndStep end = endStep();
    FinishBackup(end);
}

void TBackupRun::ReleaseShadowCopy()
{
    ReleaseRunShadowCopy(m_context, m_shadow, m_plan.ReplSourceDrv);
}

void TBackupRun::ShowLog(const QString &LogFile)
{
    Services.ShowLog(m_context, LogFile);
}

TDateTime TBackupRun::Now() const
{
    return Services.Now();
}

TArchiveStep TBackupRun::archiveStep()
{
    // A new step is made for each operation. What has to last from opening an archive to finishing
    // it lives in m_archive and the run state, not in the step. Making one also creates the walker
    // if there is none.
    return TArchiveStep{walkContext(), m_plan, m_archive, [this]() -> TCopyWaits & { return walker().Waits(); },
                        [this] { return Services.Now(); }};
}

bool TBackupRun::OpenLocalArchive(const QString &BaseFolder, const QString &ArchiveName)
{
    TArchiveStep step = archiveStep();
    // The kv:: is needed: inside the class the member of the same name hides the free function.
    return kv::OpenLocalArchive(step, BaseFolder, ArchiveName);
}

bool TBackupRun::CheckDestination(QString &Path)
{
    return kv::CheckDestination(m_plan, m_context, Path);
}

// Connects to the server and leaves in DisplayPath the path to show. A failure sets the exit code
// for an unreachable destination and puts the server into log and report.
bool TBackupRun::CheckFtpDestination(QString &DisplayPath)
{
    // A starting value, so that the log line of a failed connection has something to name.
    DisplayPath = State.BaseDest;
    const bool ok = Services.ConnectFtpDestination(m_context, m_ftp, DisplayPath);
    if (!ok) {
        SetExitCode(TExitCode::DestNotFound);
        LogMail(QString::fromLatin1(LogStartPrefix) + SafeFormat(rsFtpServer, DisplayPath));
        // A reason recorded during the connection attempt is more exact than the general text and
        // is kept.
        if (State.ErrorText.isEmpty())
            State.ErrorText = rsFtpConnectFailed;
        return false;
    }
    attachFtpSide();
    return true;
}

void TBackupRun::attachFtpSide()
{
    // Without a connection there is nothing to attach, and a second call keeps the side that is
    // already attached.
    if (!m_ftp.Ftp || m_ftp.FtpSide)
        return;
    m_ftp.FtpSide = std::make_unique<TFtpFileCopy>(walkContext(), *m_ftp.Ftp, walker().FileCopy(), walker().Waits());
    walker().SetFtpSeam(m_ftp.FtpSide.get());
}

void TBackupRun::closeFtp()
{
    // The walker must let go of the FTP side before the connection is closed, or it would keep a
    // pointer to something that is gone. The member is tested directly because walker() would
    // create one just for this.
    if (m_walker)
        m_walker->SetFtpSeam(nullptr);
    CloseRunFtp(m_ftp);
}

void TBackupRun::FinishZipRootDir()
{
    TArchiveStep step = archiveStep();
    kv::FinishZipRootDir(step);
}

void TBackupRun::FinishOneZip()
{
    TArchiveStep step = archiveStep();
    kv::FinishOneZip(step);
}

void TBackupRun::abandonArchive()
{
    // A run without an open archive has nothing to free (and needs no walker for it).
    if (State.ZipArchive == nullptr)
        return;
    TArchiveStep step = archiveStep();
    AbandonArchive(step);
}

// Holds off sleep, and idle unless the task allows the display to go off, while the run works.
// Repeated calls are harmless: a second On keeps the running inhibitor, and Off without one does
// nothing. The several ends of a run rely on this.
void TBackupRun::KeepAwake(bool On)
{
    sys::SessionCommandRunner &runner = sys::sessionCommandRunner();
    if (!On) {
        if (m_inhibitor != 0)
            (void)runner.stopDetached(m_inhibitor);
        m_inhibitor = 0;
        return;
    }
    // Without a session manager there is nobody to ask, and the run goes on without the lock.
    if (m_inhibitor != 0 || !runner.sessionManagerRunning())
        return;
    // Idle covers the display going off; a task that allows that holds only sleep. The lock is
    // held by a "tail --pid" of this process, so it ends with the program even when the program
    // is killed and never gets to release it.
    const QString what = Settings.DisplayOff ? QStringLiteral("sleep") : QStringLiteral("idle:sleep");
    // systemd-inhibit holds the lock for as long as its command runs. "tail -f /dev/null" prints
    // nothing and does not end by itself, so --pid is what limits it to the life of this process.
    m_inhibitor = runner.startDetached(
        QStringLiteral("systemd-inhibit"),
        {QStringLiteral("--what=") + what, QStringLiteral("--who=Kelvane"), QStringLiteral("--why=") + rsDataBackup.text(),
         QStringLiteral("--mode=block"), QStringLiteral("tail"),
         QStringLiteral("--pid=") + QString::number(QCoreApplication::applicationPid()), QStringLiteral("-f"),
         QStringLiteral("/dev/null")});
}

// Sends the report and turns its failure into an exit code. A stop request wins over the outcome:
// the run then counts as aborted even if the report had gone out by that moment.
void TBackupRun::SendMailReport(const QString &Summary, const QString &Status, bool Error)
{
    // A stop request while the report goes out gives its connection up at once: a server that
    // takes the connection and never answers would hold the program for the mailer's time-outs.
    std::atomic<bool> stopped{false};
    // The handler refers to the local flag, so it must be removed before this method returns. The
    // flag is atomic because the request may come from another thread while SendMail blocks this
    // one.
    m_context.Control.SetInterrupt([this, &stopped] {
        stopped = true;
        Mail.Mailer().Abort();
    });
    const bool sent = Services.SendMail(m_plan, m_context, Mail, Summary, Status, Error);
    m_context.Control.ClearInterrupt();
    if (stopped) {
        SetExitCode(TExitCode::Aborted);
        return;
    }
    // A failed report sets its code below just when the host has none yet, so that an earlier and
    // more telling code, such as a missing source, is not replaced.
    if (sent)
        return;
    // A report the task asks for that cannot be sent is a failure of the run, not a silence.
    if (Host.NoExitCode())
        SetExitCode(TExitCode::RunErrors);
}

// Adds a line about an external program to the report. Result 1 is success, 2 an error when
// executing, 3 a returned error level and 4 a program that was not found; other results leave no
// line.
void TBackupRun::MailProgramResult(const TExtProgResult &Result, const QString &Command, int Status)
{
    const QString shown = CommandDisplayText(Command, Status);
    const QString prefix = QStringLiteral("  ### ");
    switch (Result.Status) {
    case 1: MailLine(prefix + SafeFormat(rsProgramOk, shown)); break;
    case 2: MailLine(prefix + SafeFormat(rsProgramError, QStringLiteral(" "), shown)); break;
    case 3:
        // The command is shown here with an empty status placeholder, whatever Status was passed;
        // the error level follows in brackets.
        MailLine(prefix + SafeFormat(rsProgramError, QStringLiteral(" "), CommandDisplayText(Command, -1))
                 + QStringLiteral(" (") + SafeFormat(rsProgramLevel, Result.Code) + u')');
        break;
    case 4: MailLine(prefix + SafeFormat(rsProgramNotFound, QStringLiteral(" "), shown)); break;
    default: break;
    }
}

TCommandContext TBackupRun::CommandContext() const
{
    TCommandContext c;
    c.ActTaskName = TaskPath;
    // The program before the backup runs ahead of the destination check, when BaseDir is still
    // empty; it gets the planned destination. Later programs get the folder the run really uses.
    c.Dest = State.BaseDir.isEmpty() ? State.BaseDest : State.BaseDir;
    c.ZipName = ZipName;
    c.DestMode = Settings.DestMode;
    c.TaskDir = Environment->TaskDir;
    c.ProgPath = QCoreApplication::applicationDirPath();
    c.UserName = Environment->UserName;
    c.CmdEnc = Settings.CmdEnc == 1;
    return c;
}

// Gives the command as it may be shown. Status selects the form: below -1 the text as entered, -1
// with placeholders replaced but no status, otherwise with the status number filled in. For
// example -2 serves the settings list, which is written before there is anything to fill in.
QString TBackupRun::CommandDisplayText(const QString &Command, int Status) const
{
    // Comes before the other forms, so that a command the task keeps hidden reaches neither log
    // nor report nor display, whatever Status says.
    if (Settings.CmdEnc == 1)
        return rsHiddenCommand;
    if (Status < -1)
        return Command;
    ExternalProgramRunner runner(Log, CommandContext());
    return runner.ReplaceCmdPlaceholders(Command, Status == -1 ? QString() : QString::number(Status));
}

// Keeps two runs from writing to one local destination at a time. Only a lock held by another run
// refuses this one; a file system without locks lets it go on.
bool TBackupRun::lockDestination(const QString &Path)
{
    // Recorded before the simulation returns, so a simulated run knows the identity of its
    // destination as well.
    State.DestId = FolderIdentity(Path);
    // A simulation writes nothing and may run beside a real run.
    if (Simulated())
        return true;
    switch (m_destLock.tryLock(Path)) {
    case sys::FolderLock::Result::Locked: break;
    case sys::FolderLock::Result::Unsupported:
        // Without a lock the run goes on as before, but leaves other temporary files alone.
        return true;
    // The reason goes to four places, since each has its own reader: log and report, the log's
    // exit reason, the status text of the run and the exit code.
    case sys::FolderLock::Result::Busy: {
        const QString text = SafeFormat(rsDestInUse, Path);
        LogMail(QString::fromLatin1(LogErrorPrefix) + text);
        Log.ExitReason = QString::fromLatin1(LogErrorPrefix) + text;
        State.ErrorText = text;
        SetExitCode(TExitCode::DestNotFound);
        return false;
    }
    }
    // With the lock held no other run is writing here, so temporary files older than the start of
    // this run are leftovers and can go. Without the lock this time stays unset and nothing is
    // removed.
    State.StaleTempBefore = LocalQDateTime(State.StartTime);
    FileOps.RemoveStaleTempFiles(Path, State.StaleTempBefore);
    return true;
}

// Gives back what the run took, called by the guard in ExecuteBackup on each way out after it was
// set up. What was not taken must be harmless to release, since a run can end before its
// destination was opened.
void TBackupRun::closingSteps()
{
    m_destLock.release();
    closeFtp();
    State.StaleTempBefore = QDateTime();
    (void)DisconnectNetworkShare();
    // Deletes the marker only if this run created it; a marker of another run must stay.
    if (m_lockCreated)
        DeleteLockFile();
    m_lockCreated = false;
    State.LockCreated = false;
    // The state holds a plain pointer to this object, so both are dropped together.
    m_encryption.reset();
    State.Encryption = nullptr;
}

// Runs the task from start to end and returns its result. Three ways lead out: a refusal before
// the header is logged (invalid plan, encryption not possible), an end before copying (time slot,
// program before) and the full run in copyAndEnd. The first writes its own short log and sends no
// report, the second sends one if the task asks for it.
TBuResult TBackupRun::ExecuteBackup(int ANr, const QString &ATaskPath, TInteraction AInterAct)
{
    // What the run reaches without a parameter (product texts, log names) reads its environment.
    const TProgramEnvironmentScope environmentScope(Environment);
    startRun(ANr, ATaskPath, AInterAct);
    RunPlanResult planned = BuildRunPlan(
        {Task, Overrides, Auto ? &*Auto : nullptr, Nr, TaskPath, InterAct, ZipName, *Environment, State.StartTime});
    // Taken over even when planning failed, because failBeforeStart names the run by the title in
    // the plan.
    m_plan = std::move(planned.Plan);
    if (!planned.ok())
        return failBeforeStart({rsInvalidTask.text() + QStringLiteral(": ") + TaskPath
                                    + (planned.Problem.isEmpty() ? QString() : QStringLiteral(" - ") + planned.Problem),
                                TExitCode::InvalidTask});
    KeepAwake(true);
    // From here on every way out passes the closing steps.
    struct Closing {
        // Locals are destroyed in reverse order, so the closing steps still run inside the
        // environment scope opened at the top. Moving the scope below this guard would break that.
        TBackupRun &run;
        ~Closing() { run.closingSteps(); }
    } closing{*this};
    takeLockMarker();
    if (const std::optional<StartFailure> failure = prepareEncryption())
        return failBeforeStart(*failure);
    logHeader();
    if (!beforeCopying()) {
        State.Stop = true;
        return endBeforeCopying();
    }
    return copyAndEnd();
}

// Resets log and state for a new run. It must come before the plan is built, which takes the start
// time from the state.
void TBackupRun::startRun(int ANr, const QString &ATaskPath, TInteraction AInterAct)
{
    Nr = ANr;
    TaskPath = ATaskPath;
    InterAct = AInterAct;
    Task.SaveCounters();
    Log.InitLog(rsDataBackup);
    State.Start(InterAct, Host.WindowWaitTime(), Services.Now(), Settings.TimeOutMax);
    // The file system of the destination is not known yet; checkDestination sets these again with
    // the real one.
    FileOps.setSettings({Environment->ProgramSettings.OtherSettings.MaxWaitTime, fsNotAvail, Settings.FnMode});
}

// Ends a run that was refused before logHeader, so it has to open the log itself or the reason
// would be lost. Neither the progress display nor the report has been started at this point.
TBuResult TBackupRun::failBeforeStart(const StartFailure &Failure)
{
    Log.BeginLog(LocalQDateTime(State.StartTime), m_plan.Title);
    Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + Failure.Text);
    SetExitCode(Failure.ExitCode);
    KeepAwake(false);
    return brError;
}

void TBackupRun::takeLockMarker()
{
    const QString userDir = Services.UserDataDir();
    // Without a user folder the run goes on without a marker. The result is kept so that
    // closingSteps removes no foreign one.
    m_lockCreated = !userDir.isEmpty() && CreateLockFile(AddPathDelimiter(userDir), TaskPath);
    State.LockCreated = m_lockCreated;
}

// Decides with which password the run works. An empty result means go on, with or without
// encryption; otherwise it carries text and exit code for failBeforeStart. It runs before the
// destination is touched, so a refusal leaves nothing behind there.
std::optional<TBackupRun::StartFailure> TBackupRun::prepareEncryption()
{
    if (Settings.EncryptMode > 0) {
        // Without libcrypto the stored password cannot be read nor a file encrypted: the run
        // stops before it writes one, and says why.
        if (!LoadCryptoLib())
            return StartFailure{rsFileEncryption.text() + QStringLiteral(": ") + CryptoLibError(), TExitCode::InvalidTask};
        // A stored password is taken first, and the question below comes up just when none was
        // found.
        if (Settings.FixPassword)
            State.ActPwd = Settings.CryptPwd;
        // An unattended run cannot be asked: it must not silently run without the encryption
        // the task asks for.
        if (State.ActPwd.isEmpty() && !State.Prompt)
            return StartFailure{rsNoStoredPassword.text() + QStringLiteral(": ") + TaskPath, TExitCode::InvalidTask};
        // A cancelled question is a cancelled run, never a success.
        if (State.ActPwd.isEmpty() && !askPassword())
            return StartFailure{rsCanceledByUser, TExitCode::Aborted};
    }
    // The mode alone is not enough: a user who gives no password and agrees to go on without one
    // gets a run with EncryptMode above 0 and Encrypt false.
    State.Encrypt = Settings.EncryptMode > 0 && !State.ActPwd.isEmpty();
    // Archive layouts encrypt inside the archive writer; the walker still reads the key mode here.
    if (State.Encrypt) {
        // Owned here and lent to the state as a plain pointer until closingSteps.
        m_encryption = std::make_unique<TEncryption>(State.ActPwd, RunAesKeyMode(Settings, State.ActPwd), Settings.TaskBufferSize);
        State.Encryption = m_encryption.get();
    }
    if (!State.ActPwd.isEmpty())
        m_plan.SetEncrypted();
    return std::nullopt;
}

// Returns false when the user cancels either question. True with an empty password means that the
// user agreed to a backup without encryption.
bool TBackupRun::askPassword()
{
    QString pwd;
    bool go = Ui.InputPassword(rsFileEncryption, m_plan.Title + QStringLiteral("\r\n") + rsUsesEncryption.text(), true,
                               Environment->ProgramSettings.OtherSettings.MinPwdLength, pwd);
    // An empty entry is not taken as an answer by itself: it needs a second, explicit consent.
    if (go && pwd.isEmpty())
        go = Ui.Confirm(rsNoPassword);
    if (go)
        State.ActPwd = pwd.toUtf8();
    return go;
}

// Returns false when the run must not copy: the time slot was invalid or its question was
// cancelled, or the program before the backup refused. The progress display is opened before that
// program runs, so it can show the prompt.
bool TBackupRun::beforeCopying()
{
    // Time slot of the command line.
    if (CmdTmPeriod.Mode == tmPrompt || CmdTmPeriod.Mode == tmError) {
        Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix)
                              + (CmdTmPeriod.Mode == tmError ? rsInvalidTimeSlot.text() : rsCanceledByUser.text()));
        return false;
    }
    State.ProgressOptions = m_plan.ProgressOptions;
    const QString code = RunTitleCode(Host.StartApplication());
    Ui.ShowProgress(m_plan.RunDesc + (code.isEmpty() ? QString() : QStringLiteral(" - ") + code), rsDestination,
                    QString(), m_plan.ProgressOptions, Overrides.BuAction, State.WaitTime < 0,
                    m_plan.TaskClearDest || (m_plan.Sync && Settings.SyncBefore));
    // Needed before the program runs: CommandContext hands it this path while BaseDir is empty.
    State.BaseDest = m_plan.BaseDest;
    return runProgramBefore();
}

// Closes a run that never reached its destination: log, report, exit code, display. It returns
// brError in each case; the exit code is what tells a cancel from a failure.
TBuResult TBackupRun::endBeforeCopying()
{
    // A stop request while the program before the backup ran cancelled the run.
    const bool cancelled = BuStatus() != bsOK;
    // A run its program before refused says so in the log and the report.
    const bool refused = !cancelled && State.PreFailed;
    // A cancel outranks a refusal. If a stop request came while the program before the backup
    // failed, the run is reported as cancelled by the user and ends with the aborted code.
    const QString cause = refused ? rsProgramBeforeFailed.text() : rsCanceledByUser.text();
    if (cancelled || refused)
        LogMail(QString::fromLatin1(LogErrorPrefix) + cause, TLogLevel::Short);
    // The refusal is the run's failure, whatever its report meets afterwards.
    if (refused && Log.FirstError.isEmpty())
        Log.FirstError = cause;
    if (Log.LevelIs(TLogLevel::Verbose))
        Log.WriteToLog(TLogLevel::Verbose, QString());
    LogMail(QString::fromLatin1(LogStartPrefix) + rsEnd.text() + QStringLiteral(": ") + TimeStampToStr(Services.Now())
            + QStringLiteral(" - ") + m_plan.RunDesc);
    if (Settings.MailMode != mmNone)
        SendMailReport(refused ? rsBackupNotStarted.text() : rsBackupCanceled.text(), cause, true);
    SetExitCode(cancelled ? TExitCode::Aborted : TExitCode::RunErrors);
    Ui.Terminate();
    KeepAwake(false);
    return brError;
}

// Copies and then ends the run. Whatever happens between the shadow copy and the last folder,
// finishBackup is called once, either here or in unexpectedEnd.
TBuResult TBackupRun::copyAndEnd()
{
    // From the shadow copy on, the end of the run always runs.
    bool endDone = false;
    try {
        shadowCopy();
        totals();
        // A destination that cannot be used skips the copying but not the end, so the failure
        // still gets its log, report and cleanup. The steps after the check rely on the base
        // folder it sets.
        if (checkDestination() && baseFolderAndMode()) {
            folderLoop();
            afterLoop();
        }
        // Set before the call, not after it: if finishBackup itself throws, unexpectedEnd must not
        // run it a second time.
        endDone = true;
        finishBackup();
    } catch (const std::exception &e) {
        return unexpectedEnd(e, endDone);
    }
    // Outside the try block: an exception from here is not turned into the result of
    // unexpectedEnd.
    TRunEndStep end = endStep();
    const TBuResult result = CompleteBackup(end);
    KeepAwake(false);
    return result;
}

// Finds the destination, locks it when it is local and makes it the base folder. An FTP
// destination gets no folder lock.
bool TBackupRun::checkDestination()
{
    QString path;
    bool ok = Settings.BuFtp ? CheckFtpDestination(path) : CheckDestination(path);
    // Stored as checked, before baseFolderAndMode may append a step folder; afterLoop compares
    // both to see whether the run moved to a folder of its own.
    CheckedPath = path;
    if (ok && !Settings.BuFtp)
        ok = lockDestination(path);
    if (!ok)
        return false;
    // Replaces the provisional settings of startRun now that the type of the destination is known.
    FileOps.setSettings({Environment->ProgramSettings.OtherSettings.MaxWaitTime, State.TargetType, Settings.FnMode});
    State.BaseDir = path;
    return true;
}

// Turns an exception into a failed run with a log line and the code for errors.
TBuResult TBackupRun::unexpectedEnd(const std::exception &e, bool EndDone)
{
    // The half-written archive is given up first, so that the end of the run does not find it
    // open.
    abandonArchive();
    if (!EndDone)
        finishBackup();
    // A wait time of -1 means that no closing status is shown.
    if (State.WaitTime != -1)
        (void)ShowRunStatus(m_context, psError, rsBackupFailed, rsUnexpectedError, QStringLiteral(" "), 0, 0, 255,
                            State.WaitTime);
    Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + rsUnexpectedError.text() + QStringLiteral(" (")
                          + QString::fromUtf8(e.what()) + u')');
    SetExitCode(TExitCode::RunErrors);
    KeepAwake(false);
    return brError;
}

// Opens report and log and writes who runs what. A run that belongs to an automatic series (Nr
// from 1) names its task in the report too; a single run instead notes which program started it.
void TBackupRun::logHeader()
{
    Mail.InitMail(Settings.MailMode, LocalQDateTime(State.StartTime), rsDataBackup, m_plan.RunDesc);
    Log.BeginLog(LocalQDateTime(State.StartTime), m_plan.RunDesc);
    if (Nr < 1) {
        Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("  ") + rsFilename.text() + u' ' + TaskPath);
        static const char *const started[] = {"", "Started by Task Scheduler (systemd/cron)", "Started by KvMailSafe",
                                              "Started by KvStarter", "Started by KvPlaner", "Started by KvMon"};
        const int app = Host.StartApplication();
        // The table is indexed with this number, so the range check must match its length. Entry 0
        // is a filler that is not printed.
        if (app >= 1 && app <= 5) {
            Log.LogInfo = QStringLiteral("  ->  ") + QString::fromLatin1(started[app]);
            Log.WriteToLog(TLogLevel::Short, Log.LogInfo);
        }
    } else {
        LogMail(QStringLiteral("      ") + rsFilename.text() + u' ' + Task.LoadedTaskName, TLogLevel::Long);
    }
    LogMail(QStringLiteral("  ") + rsComputer.text() + Services.ComputerName(), TLogLevel::Long);
    Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ") + rsMethod.text() + DirModeText(Settings.DestMode, Settings.MaxZipSize));
    if (Simulated())
        Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ") + rsSimulated.text());
    // The lists are built from the Long level on, which saves the work when their lines would be
    // dropped.
    if (Log.LevelAtLeast(TLogLevel::Long))
        logSettingsLists();
}

// Collects what the task switches on into two lists, settings and options, and prints each below
// its label. It describes the task and starts nothing.
void TBackupRun::logSettingsLists()
{
    const TBackupTaskSettings &s = Settings;
    QStringList settings;
    // For archive layouts just the lack of compression is worth a line; streams, summaries,
    // permissions and creation time are listed for folder layouts alone.
    if (IsZipDestMode(s.DestMode)) {
        if (!s.Compress)
            settings << rsNoCompression;
    } else {
        if (s.Compress)
            settings << rsCompressFiles;
        if (s.CompressAsZip)
            settings << rsAsZip;
        if (s.CopyAltStreams)
            settings << rsCopyAltStreams;
        if (s.CopySummary)
            settings << rsCopySummary;
        if (s.CopyPermissions)
            settings << rsCopyPermissions;
        if (s.CreationTime)
            settings << rsCopyCreationTime;
    }
    if (s.CopyNoAttributes)
        settings << rsNoAttributes;
    if (State.Encrypt)
        settings << rsEncryptFiles;
    if (State.Encrypt && s.EncryptFilenames)
        settings << rsEncryptFilenames;
    if (s.Verify)
        settings << rsVerifyFiles;
    if (s.EmptyDirs)
        settings << rsDeleteEmptyDirs;
    if (s.DeleteFile)
        settings << rsDeleteSource;
    QStringList options;
    if (m_plan.Sync) {
        const QString modes[] = {QString(), rsSyncAll, rsSyncRetain, rsSyncDelete};
        // A mode outside 0 to 3 is pulled to the nearest end, so a damaged value such as 7 reads
        // as 3 and does not leave the table.
        options << rsSynchronize.text() + QStringLiteral(" - ") + modes[qBound(0, s.SyncMode, 3)];
    }
    if (s.BakFiles || s.SyncFiles) {
        QStringList when;
        if (s.BakFiles)
            when << rsDuringBackupOpt;
        if (s.SyncFiles)
            when << rsDuringSync;
        options << rsSecurityBackup.text() + QStringLiteral(": ") + when.join(rsAnd.text());
    }
    if (s.MailMode != mmNone)
        options << rsSendMailOpt;
    const bool pre = s.BuPreCmd.Wait & WaitEnabled;
    const bool post = s.BuPostCmd.Wait & WaitEnabled;
    if (pre || post) {
        // The label is printed even if only the program after the backup is enabled; that one then
        // stands on the next line, indented by the length of the label.
        QString line = rsExternalPrograms;
        if (pre)
            line += SafeFormat(rsBeforeBackup, CommandDisplayText(s.BuPreCmd.Command, -2));
        options << line;
        if (post)
            options << MakeSpaces(int(rsExternalPrograms.text().size()))
                           + SafeFormat(rsAfterBackup, CommandDisplayText(s.BuPostCmd.Command, -2));
    }
    // Prints the label once and lines the other items up below the first. An empty list prints
    // nothing, not even its label.
    const auto printList = [this](const QString &label, const QStringList &items) {
        for (int i = 0; i < items.size(); ++i) {
            // "Settings: " has 10 characters, so its second item starts after 2 + 10 = 12 spaces.
            const QString head = i == 0 ? QStringLiteral("  ") + label : MakeSpaces(int(2 + label.size()));
            Log.WriteToLog(TLogLevel::Long, head + items.at(i));
        }
    };
    printList(rsSettings, settings);
    printList(rsOptions, options);
    // Source files deleted after the backup would look to a synchronisation like files that are
    // gone, and their fresh copies would be removed. The log says that the task gets no
    // synchronisation.
    if (s.SyncMode > 0 && s.DeleteFile) {
        Log.WriteErrorToLog(TLogLevel::Warning, QStringLiteral("S"), rsNoSyncWithSourceDelete.text());
        ++State.Counters.WarnCount;
    }
}

// Runs the program before the backup and returns whether the backup may go on. A program that is
// not enabled lets it go on without a trace in log or report.
bool TBackupRun::runProgramBefore()
{
    const TExternalProg &pre = Settings.BuPreCmd;
    if (!(pre.Wait & WaitEnabled))
        return true;
    ExternalProgramRunner programs(Log, CommandContext(), &Ui, &Control);
    programs.ShowProgramPrompt(rsProgramBefore, CommandDisplayText(pre.Command, -1));
    State.PreResult = programs.RunExternalProgram(pre, InterAct, -1);
    MailProgramResult(State.PreResult, pre.Command, -1);
    // Results 2 and 3 refuse the backup. PreFailed is wider, being set for whatever is not 1, and
    // endBeforeCopying reads it for the cause.
    const bool go = State.PreResult.Status != 2 && State.PreResult.Status != 3;
    State.PreFailed = State.PreResult.Status != 1;
    Ui.SetLockStatus(0);
    return go;
}

void TBackupRun::shadowCopy()
{
    CreateRunShadowCopy(m_context, [this] { return Services.Now(); }, m_shadow, m_plan.ReplSourceDrv);
}

// Estimates the work from what the entries recorded at their last complete walk, as bytes or as
// files depending on the progress setting. The texts of an earlier failure are cleared here,
// before the destination check may set new ones.
void TBackupRun::totals()
{
    const bool sizeProgress = Environment->ProgramSettings.ViewSettings.SizeProgress;
    qint64 total = 0;
    for (const auto &d : Task.SourceDirs) {
        if (!d->Selected)
            continue;
        // A negative value stands for no known amount and counts as nothing: 120, -1 and 30 files
        // make 150.
        total += sizeProgress ? std::max<qint64>(0, d->IBytes) : std::max<qint64>(0, d->ICount);
    }
    State.TotalSize = total;
    Ui.SetTotalAmount(sizeProgress ? SizeToStr(total, *Environment) : FileCountText(int(total), false));
    State.ErrorText.clear();
    m_result.StatusText.clear();
    State.SyncFailed = false;
}

// Settles the folder that the rest of the run works in and logs the mode. Returns false if the
// step folder of an alternating backup cannot be made; then nothing is copied.
bool TBackupRun::baseFolderAndMode()
{
    if (m_plan.Alternating) {
        State.BaseDir = AddPathDelimiter(State.BaseDir) + m_plan.AlternatingFolder;
        // On FTP the step folder is made on the server, never locally.
        if (!Simulated() && !(Settings.BuFtp ? EnterFtpBaseSubfolder(m_context, m_ftp, m_plan.AlternatingFolder)
                                             : FileOps.CreateBackupDirWithLog(State.BaseDir, false)))
            return false;
    }
    // The walker reads the archive-bit settings of this run from the task.
    Settings.ClearDest = m_plan.ClearDest;
    Settings.UseArch = m_plan.UseArch;
    Settings.ArchBit = m_plan.ArchBit;

    QString modeLine = rsBackupMode.text() + QStringLiteral(": ");
    if (IsZipDestMode(Settings.DestMode))
        modeLine += rsCreateZip.text();
    else
        modeLine += m_plan.ModeText + rsTo.text() + u'"' + State.BaseDir + u'"';
    // Read before the first folder is cleared, because clearing may remove the stamp file itself.
    // clearDestination compares the value with the start of this run.
    if (m_plan.ClearDest)
        LastStamp = Settings.BuFtp && m_ftp.Ftp ? ReadFtpTimeStampFile(*m_ftp.Ftp) : ReadTimeStampFile(State.BaseDir);
    LogMail(QStringLiteral("  ") + modeLine + m_plan.ModeLabel);
    if (Log.LevelIs(TLogLevel::Verbose) && !m_plan.ClearDest
        && (m_plan.ModeIndex == bmUpdate || IsZipDestMode(Settings.DestMode))) {
        QString line;
        if (m_plan.UseArch) {
            line = rsArchiveBit.text() + u' ' + rsUse.text();
            if (m_plan.ArchBit)
                line += QStringLiteral(" + ") + rsReset.text();
            if (Settings.OnlyArch)
                line += QStringLiteral(" (") + rsOnlyArch.text() + u')';
        } else if (!IsZipDestMode(Settings.DestMode)) {
            line = rsCompareTimestamps;
            if (m_plan.ArchBit)
                line += QStringLiteral(" (") + rsArchiveBit.text() + u' ' + rsReset.text() + u')';
        }
        // Indents the detail to stand below the mode text: two leading spaces, the label and a
        // colon with a space. For "Backup mode" that is 11 + 4 = 15.
        if (!line.isEmpty())
            Log.WriteToLog(TLogLevel::Short, MakeSpaces(int(rsBackupMode.text().size()) + 4) + line);
    }
    Ui.SetLockStatus(0);
    return true;
}

// Index counts from 1 and is negative for an entry that is not selected: the third entry comes as
// 3 or as -3. An unselected one gets a single line and does not appear in the report.
void TBackupRun::logSourceFolderHeader(int Index, const QString &SrcDir, const QString &VolumeName)
{
    // The lines of the header carry no time; logDestFolder switches it on again.
    Log.LogTime = false;
    if (Log.LevelIs(TLogLevel::Verbose))
        Log.WriteToLog(TLogLevel::Verbose, QString());
    QString line = OrdinalText(std::abs(Index)) + rsDirectory.text() + QStringLiteral(": ");
    if (Index < 0) {
        Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ") + line + SafeFormat(rsNotSelected, SrcDir));
        return;
    }
    line += QStringLiteral("  ") + rsSource.text();
    // A folder on a named volume is shown by volume name and the path below its root, with the
    // real path in brackets, so it can be recognised when the mount point changes.
    if (VolumeName.isEmpty())
        line += SrcDir;
    else
        line += u':' + VolumeName + QStringLiteral(":/") + RemoveDrive(SrcDir.mid(GetDriveRoot(SrcDir).size() - 1))
                + QStringLiteral(" (") + SrcDir + u')';
    MailLine(line);
    Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ") + line);
    // The text has the form drive=replacement. With "/mnt/data=/mnt/snap" the folder
    // "/mnt/data/docs/" is logged as "/mnt/snap/docs/"; a folder that does not start with the
    // drive is logged unchanged.
    if (const QString &repl = m_plan.ReplSourceDrv; !repl.isEmpty()) {
        const qsizetype eq = repl.indexOf(u'=');
        const QString drive = repl.left(eq);
        QString mapped = SrcDir;
        if (mapped.startsWith(drive))
            mapped = repl.mid(eq + 1) + mapped.mid(drive.size());
        Log.WriteToLog(TLogLevel::Short, MakeSpaces(int(line.size()) + 2) + u'(' + mapped + u')');
    }
}

void TBackupRun::logDestFolder(const QString &Dest)
{
    MailLine(QStringLiteral("  ") + rsDest.text() + Dest);
    Log.WriteToLog(TLogLevel::Short, QStringLiteral("    ") + rsDest.text() + Dest);
    // Ends the part without times begun by logSourceFolderHeader; the lines of the copying get
    // theirs.
    Log.LogTime = true;
}

bool TBackupRun::isNotOverlapped(const QString &SrcDir, int Index) const
{
    return IsNotOverlapped(Task.SourceDirs, SrcDir, Index);
}

// Gives the destination of an entry, also of one this run has not reached or will not handle.
// Needs the final base folder, so it must not be used before baseFolderAndMode.
QString TBackupRun::entryDest(int Index) const
{
    // The folder that openFolderDestination really used counts more than one worked out from the
    // settings.
    if (Index < m_entryDests.size() && !m_entryDests.at(Index).isEmpty())
        return m_entryDests.at(Index);
    QString dest = GetDestDir(Settings.DestMode, Settings.DriveId, State.BaseDir,
                              AddPathDelimiter(Task.SourceDirs[size_t(Index)]->SPath));
    // Trailing delimiters go, so that paths can be compared, but a lone "/" stays.
    while (dest.size() > 1 && dest.endsWith(u'/'))
        dest.chop(1);
    return dest;
}

QList<TOtherDest> TBackupRun::otherDests(int Index) const
{
    // Every other entry, also one not selected for this run: its copies of earlier runs are its own.
    QList<TOtherDest> others;
    for (int i = 0; i < int(Task.SourceDirs.size()); ++i) {
        // Destination and source are given together, so the synchronisation can tell which folders
        // below its own belong to another entry and must not be deleted as leftovers.
        if (i != Index)
            others.push_back({entryDest(i), withoutTrailingDelimiters(Task.SourceDirs[size_t(i)]->SPath)});
    }
    return others;
}

// Tells whether clearing Dest would hit the folder of an earlier entry. It complements
// isNotOverlapped, which compares sources: two separate sources can still end up in nested
// destinations.
bool TBackupRun::holdsEarlierDest(const QString &Dest, int Index) const
{
    const QString dest = QDir::cleanPath(Dest);
    for (int i = 0; i < Index && i < int(Task.SourceDirs.size()); ++i) {
        const QString other = QDir::cleanPath(entryDest(i));
        // The slash keeps names with a common start apart: for "/bak/a" the folder "/bak/a/sub" is
        // a hit, "/bak/ab" is not.
        if (other == dest || other.startsWith(dest + u'/'))
            return true;
    }
    return false;
}

// Removes from Dest what the source no longer has and returns false if that could not be done
// completely. Counts and errors go to the run's counters; the caller remembers the failure in
// SyncFailed.
bool TBackupRun::syncFolder(TExtensionList &Entry, int Index, const QString &SrcDir, const QString &Dest)
{
    int err = 0;
    // Checked again although the folder was found before: a source that vanished in the meantime
    // would look empty, and its whole backup would be deleted as out of date.
    if (!CheckDriveAvailable(SrcDir) || !XlCheckDirAccess(SrcDir, err)) {
        const QString text = rsSynchronize.text() + QStringLiteral(" - ") + SafeFormat(DirErrorText(err), SrcDir);
        if (State.Prompt && !Settings.SkipDir)
            Ui.ShowError(text);
        MailLine(QString::fromLatin1(LogErrorPrefix) + text);
        Log.WriteErrorToLog(QStringLiteral("S"), text, err);
        ++State.Counters.ErrCount;
        return false;
    }
    LogMail(QStringLiteral("  ->  ") + rsSynchronize.text() + QStringLiteral(": ") + Dest);
    Ui.UpdatePrompt(ssDir, rsBeingSynchronized, SrcDir, 0);
    Ui.SetStepProgress(0);
    // No pause while files are being deleted. The early return above lies before this line, so the
    // button cannot stay disabled.
    Ui.SetPauseEnabled(false);
    ProcessMessages();
    TDestSync sync({Settings, *Environment, Log, FileOps, Ui, Control,
                    TSelectionTimes{State.Heute, Settings.LastBackupTime, CmdTmPeriod}, State.BaseDir,
                    State.StartTime, State.Encrypt, nullptr, {}, otherDests(Index)});
    // The progress needs a total. It normally comes from the last run; without one a local
    // destination is scanned first, while on FTP the scan is left out.
    if (Entry.SyncCount == 0 && !Settings.BuFtp) {
        Ui.UpdatePrompt(ssDir, rsBeingSynchronized, rsFound.text() + FileCountText(0, false), 0);
        ProcessMessages();
        sync.ScanForSync(SrcDir, Dest, QString(), Entry);
    }
    Ui.SetSpeed(QString());
    Ui.SetActionHint(rsBeingSynchronized.text() + QStringLiteral(" (") + FileCountText(int(Entry.SyncCount), false)
                     + u')');
    int deleted = 0;
    int examined = 0;
    // Dest of an FTP run names a folder on the server, never a local one.
    const bool result = Settings.BuFtp ? SyncFtpEntryFolder(m_context, m_ftp, sync, SrcDir, Dest, deleted, examined, Entry)
                                       : sync.SyncLocalDest(SrcDir, Dest, QString(), false, deleted, examined, Entry);
    // Becomes the expected total of the next synchronisation of this entry.
    Entry.SyncCount = quint32(examined);
    State.Counters.SyncDeleted += deleted;
    State.Counters.ErrCount += sync.Errors();
    LogMail(QStringLiteral("    => ") + rsStatus.text() + deletedText(deleted));
    if (!result)
        LogMail(QString::fromLatin1(LogErrorPrefix) + rsSyncWarning.text());
    Ui.SetPauseEnabled(true);
    return result;
}

// Empties the destination of one entry before a full copy. It refuses, with an error in log and
// report, when that would also remove what another entry copied.
void TBackupRun::clearDestination(int Index, const QString &SrcDir, const QString &Dest, TExtensionList &Entry)
{
    // Another source folder's copies made before in this run are never cleared away.
    bool clear = isNotOverlapped(SrcDir, Index) && !holdsEarlierDest(Dest, Index);
    if (!clear) {
        const QString text = SafeFormat(rsOverlapping, Dest);
        MailLine(QString::fromLatin1(LogErrorPrefix) + text);
        Log.WriteErrorToLog(QStringLiteral("B"), text);
    }
    // With the archive bit in use the folder is cleared at most once per day. A stamp of 45000.9
    // and a start at 45001.1 compare as 45001 > 45000 and clear; a second run at 45001.8 finds
    // 45001 and adds to the first.
    if (clear && m_plan.UseArch)
        clear = std::floor(State.StartTime) > std::floor(LastStamp);
    // A simulation just records the decision, so that the walk can take the destination as
    // cleared.
    if (Simulated()) {
        State.SimulatedClear = clear;
        return;
    }
    if (!clear)
        return;
    Ui.UpdatePrompt(ssDir, rsBeingDeleted, Dest, 0);
    int deleted = 0;
    const int offset = 0;
    // The FTP call gets no path: it works on the folder that EnterFtpEntryFolder has made current,
    // so that step must have succeeded.
    const bool ok = Settings.BuFtp ? ClearFtpEntryFolder(m_context, m_ftp, deleted)
                                   : FileOps.DeleteDirContents(Dest, QString(), QStringLiteral("B"), false, true, true,
                                                               std::max(0, Entry.ICount), offset, deleted,
                                                               State.Counters.ErrCount);
    // The local deletion counts its errors itself through the counter it is given; the FTP one
    // does not.
    if (!ok && Settings.BuFtp)
        ++State.Counters.ErrCount;
    if (ok && deleted >= 1) {
        MailLine(QStringLiteral("  ->  ") + SafeFormat(rsContentsDeleted, Dest));
        Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ->  ") + SafeFormat(rsContentsDeleted, Dest) + QStringLiteral(" (")
                              + FileCountText(deleted, false) + u')');
    } else if (!ok) {
        const QString text = SafeFormat(rsErrorDeletingContents, Dest);
        MailLine(QString::fromLatin1(LogErrorPrefix) + text);
        Log.WriteErrorToLog(QStringLiteral("B"), text);
    }
}

// Takes the entries in task order. Skip goes on with the next entry, End leaves the loop and with
// it the remaining ones.
void TBackupRun::folderLoop()
{
    for (size_t i = 0; i < Task.SourceDirs.size(); ++i) {
        if (Control.Stopped())
            break;
        TExtensionList &entry = *Task.SourceDirs[i];
        if (!entry.Selected) {
            // The minus sign marks the entry as not selected for the header.
            if (Log.LevelAtLeast(TLogLevel::Long))
                logSourceFolderHeader(-int(i + 1), entry.SPath, QString());
            continue;
        }
        TSourceFolder folder;
        folder.Index = int(i);
        FolderStep step = checkSourceFolder(entry, folder);
        if (step == FolderStep::Go)
            step = openFolderDestination(entry, folder);
        if (step == FolderStep::End)
            break;
        if (step == FolderStep::Skip)
            continue;
        walkSourceFolder(entry, folder);
        // Runs before the status is looked at, so the archive or folder of an interrupted walk is
        // closed properly too.
        finishSourceFolder(folder);
        if (BuStatus() != bsOK)
            break;
        // Old security backups are removed after a folder was copied without a stop, below the
        // drive folder that openFolderDestination set for it.
        if (!runArchiveLayout(Settings.DestMode) && Settings.BakFiles && !Simulated() && !Settings.BuFtp)
            (void)DeleteOldBakDirs(m_context, Services.Now(), DriveFolder);
    }
}

// Checks that a source folder can be read before its destination is touched. Go means that it can,
// Skip that it is left out with its reason logged, End that the user or a stop request ends the
// loop.
TBackupRun::FolderStep TBackupRun::checkSourceFolder(TExtensionList &entry, TSourceFolder &F)
{
    const TBackupTaskSettings &s = Settings;
    // A share whose server stopped answering: any look at it would hold the run for good.
    if (!sys::pathAnswers(entry.SPath, sys::PathAnswerMs, [this] { return Control.Stopped(); })) {
        // Given up because the run was stopped: the folder is not reported as missing.
        if (Control.Stopped())
            return FolderStep::End;
        // The volume check that normally fills this path would hang here too, so the path of the
        // task is used.
        F.SrcDir = AddPathDelimiter(entry.SPath);
        entry.IsAvailable = false;
        logSourceFolderHeader(F.Index + 1, F.SrcDir, entry.VName);
        missingSourceFolder(F.SrcDir, ERROR_TIMEOUT, false);
        return FolderStep::Skip;
    }
    Ui.SetLockStatus(1);
    const TSourceVolumeSettings volSettings{s.NoVolCheck, s.SkipDir, s.DestMode, s.UserAccount};
    // r first takes the result of the volume check and then the error of the access check, so the
    // message below names whichever of the two failed.
    int r = CheckSourceVolume(entry.SPath, entry.VName, State.ErrPrompt, F.SrcDir, F.Drive, F.SubPath, volSettings,
                              State.ErrPrompt ? &Ui : nullptr);
    if (r == SourceVolumeClosed)
        return FolderStep::End;
    const bool skipped = r == SourceVolumeSkipped;
    bool ok = r == 0;
    Ui.SetLockStatus(0);
    if (ok)
        ok = XlCheckDirAccess(F.SrcDir, r);
    // The volume check can fail without giving a path, but the messages need one.
    if (F.SrcDir.isEmpty())
        F.SrcDir = AddPathDelimiter(entry.SPath);
    entry.IsAvailable = ok;
    noteFileSystems(F.SrcDir);
    logSourceFolderHeader(F.Index + 1, F.SrcDir, entry.VName);
    if (Log.LevelAtLeast(TLogLevel::Long)) {
        if (entry.IncludeDirs)
            Log.WriteToLog(TLogLevel::Short, QStringLiteral("    ") + rsSubdirectories.text() + QStringLiteral(": ")
                                  + rsSelectedOnly.text());
        Log.WriteToLog(TLogLevel::Short, QStringLiteral("    ") + SafeFormat(rsFilter, SelectionSummary(entry, false)));
    }
    if (ok && SelectionTakesNoFile(entry)) {
        Log.WriteErrorToLog(TLogLevel::Warning, QStringLiteral("B"), SafeFormat(rsSelectionTakesNoFile, F.SrcDir));
        ++State.Counters.WarnCount;
    }
    // A pattern that did not compile tags nothing: the folders it meant are selected otherwise.
    for (const TDirPatternError &bad : entry.DirMaskErrors) {
        Log.WriteErrorToLog(TLogLevel::Warning, QStringLiteral("B"),
                            SafeFormat(rsDirPatternNotApplied, bad.Pattern, F.SrcDir, bad.Reason));
        ++State.Counters.WarnCount;
    }
    // Optional excuses a folder that does not exist. One that exists but cannot be read is still
    // reported as an error.
    if (!ok && entry.Optional && !DirectoryExists(entry.SPath)) {
        // A folder the task marks optional (a profile's calendar data) may not exist yet.
        Log.WriteToLog(TLogLevel::Short, QStringLiteral("    ") + SafeFormat(rsOptionalMissing, F.SrcDir));
        return FolderStep::Skip;
    }
    if (!ok) {
        missingSourceFolder(F.SrcDir, r, skipped);
        return FolderStep::Skip;
    }
    // An empty source folder may be a mount point whose disk is absent: what it would delete at
    // the destination is kept. Whatever the layout, the run backed up nothing of it, which is an
    // error that a scheduled run must report (one line, exit code 4), not a success.
    const bool sourceEmpty =
        QDir(F.SrcDir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Set just when an empty source could cost something: a clearing, a synchronisation or a new
    // archive. A plain copy from an empty folder removes nothing and needs no protection.
    F.ProtectDest = sourceEmpty && (m_plan.ClearDest || m_plan.Sync || IsZipDestMode(s.DestMode));
    if (sourceEmpty) {
        const QString text = SafeFormat(rsSourceEmptyKept, F.SrcDir);
        MailLine(QString::fromLatin1(LogErrorPrefix) + text);
        Log.WriteErrorToLog(QStringLiteral("B"), text);
        ++State.Counters.ErrCount;
    }
    // An archive is never replaced by one without the folder's files.
    if (F.ProtectDest && IsZipDestMode(s.DestMode)) {
        // The one archive also holds the other folders and is written without this one, so its
        // root is noted for the archive step. With an archive per folder, not opening it is
        // enough.
        if (s.DestMode == dmOneZip)
            State.KeptZipRoots.push_back(F.SrcDir);
        return FolderStep::Skip;
    }
    return FolderStep::Go;
}

// Done for each folder, since sources may lie on different file systems. TargetType must be known,
// so the destination check comes first.
void TBackupRun::noteFileSystems(const QString &SrcDir)
{
    const TBackupTaskSettings &s = Settings;
    State.SourceType = GetFileSystem(SrcDir);
    State.DstIgnore = s.DstIgnore;
    // Without bit 2 the setting is taken as it is. With it, two different file systems of which
    // one is FAT or exFAT give 3 and other pairs give 2: NTFS to exFAT is 3, exFAT to exFAT is 2.
    if (s.DstIgnore & 2) {
        if (State.SourceType == State.TargetType)
            State.DstIgnore = 2;
        else if (State.SourceType == fsExtFat || State.SourceType == fsFat || State.TargetType == fsExtFat
                 || State.TargetType == fsFat)
            State.DstIgnore = 3;
        else
            State.DstIgnore = 2;
    }
}

// Reports a source folder that could not be used; the run goes on with the next one. The exit code
// tells the caller, even if the other folders were copied.
void TBackupRun::missingSourceFolder(const QString &SrcDir, int Code, bool Skipped)
{
    // A missing or unmounted source never touches its destination: nothing below is cleared,
    // synchronised or written for it.
    const QString text = SafeFormat(DirErrorText(Code), SrcDir);
    SetExitCode(TExitCode::SourceNotFound);
    // No message when nobody can answer, when the task says to skip missing folders, or when the
    // user has just chosen to skip this one.
    if (State.ErrPrompt && !Skipped && !Settings.SkipDir)
        Ui.ShowError(text);
    MailLine(QString::fromLatin1(LogErrorPrefix) + text);
    Log.WriteErrorToLog(QStringLiteral("B"), text, Code);
    Log.WriteToLog(TLogLevel::Long, QStringLiteral("      ") + rsSourceMissingKept.text());
    ++State.Counters.ErrCount;
    if (Settings.DestMode == dmOneZip)
        State.KeptZipRoots.push_back(SrcDir);
}

// Works out the destination of a folder and makes it ready: enter or create it, clear it if
// planned. Attributes and times of the source are read here for finishSourceFolder.
TBackupRun::FolderStep TBackupRun::openFolderDestination(TExtensionList &entry, TSourceFolder &F)
{
    if (runArchiveLayout(Settings.DestMode))
        return openFolderArchive(F);
    const TBackupTaskSettings &s = Settings;
    // These notes tell what the source cannot deliver; the copying itself is not changed here.
    if (s.CopyAltStreams && State.SourceType != fsNtfs)
        Log.WriteToLog(TLogLevel::Long, QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsNoAltStreams, rsSourceWord.text()));
    if (s.CopySummary && State.SourceType != fsNtfs)
        Log.WriteToLog(TLogLevel::Long, QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsNoSummaries, rsSourceWord.text()));
    if (s.CopyPermissions && !hasPermissions(State.SourceType))
        Log.WriteToLog(TLogLevel::Long, QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsNoPermissions, rsSourceWord.text()));
    // Also used later, by the removal of old security backups and for the shadow-copy document. It
    // is the base folder unless the layout has a folder per drive.
    DriveFolder = State.BaseDir;
    if (s.DestMode == dmSepDrives || s.DestMode == dmZipDriveSubdirs) {
        DriveFolder = AddPathDelimiter(State.BaseDir) + GetDriveDirName(s.DriveId, F.Drive);
        F.Dest = DriveFolder + F.SubPath;
    } else {
        F.Dest = GetDestDir(s.DestMode, s.DriveId, State.BaseDir, F.SrcDir);
    }
    while (F.Dest.size() > 1 && F.Dest.endsWith(u'/'))
        F.Dest.chop(1);
    // Remembered by entry, so that later entries can see which folders are taken
    // (holdsEarlierDest, otherDests).
    if (m_entryDests.size() <= F.Index)
        m_entryDests.resize(F.Index + 1);
    m_entryDests[F.Index] = F.Dest;
    // The server gets the part below the base folder: with "/bak" and "/bak/docs" it is "docs",
    // and empty when both are the same.
    if (s.BuFtp && !EnterFtpEntryFolder(m_context, m_ftp, F.Dest.mid(AddPathDelimiter(State.BaseDir).size())))
        return FolderStep::Skip;
    Ui.SetDestination(State.BaseDir + m_plan.ModeLabel);
    logDestFolder(F.Dest);
    State.SimulatedClear = false;
    if (m_plan.ClearDest && !F.ProtectDest)
        clearDestination(F.Index, F.SrcDir, F.Dest, entry);
    // The root of a volume has no sub path and passes nothing on. For other folders this is read
    // before the walk, because deleting source files would change the folder's times.
    if (!F.SubPath.isEmpty()) {
        const qint32 a = XlFileGetAttr(F.SrcDir);
        F.SrcAttr = a >= 0 ? quint32(a) : FILE_ATTRIBUTE_DIRECTORY_ONLY;
        XlGetDirTimestamps(F.SrcTimes, F.SrcDir);
    }
    // A stop during the clearing ends here, before the folder is created again.
    if (Control.Stopped())
        return FolderStep::End;
    if (!Simulated() && !s.BuFtp) {
        (void)FileOps.CreateDirWithLog(F.Dest, QStringLiteral("B"), true);
        logTargetTraits(F.Dest);
    }
    return FolderStep::Go;
}

// Notes once per run what the destination cannot keep. It follows the creation of the folder,
// because the test needs one that exists.
void TBackupRun::logTargetTraits(const QString &Dest)
{
    const TBackupTaskSettings &s = Settings;
    if (State.TargetTraitsLogged || (!s.CopyPermissions && !s.CopyAltStreams))
        return;
    sys::FolderTraits keeps;
    // A failed test leaves the flag unset, so the next source folder tries again.
    if (!sys::probeFolderTraits(Dest, keeps))
        return;
    State.TargetTraitsLogged = true;
    const QString prefix = QString::fromLatin1(LogErrorPrefix);
    if (s.CopyPermissions && !keeps.permissions)
        Log.WriteToLog(TLogLevel::Long, prefix + SafeFormat(rsNoPermissions, rsDestinationWord.text()));
    if (s.CopyAltStreams && !keeps.streams)
        Log.WriteToLog(TLogLevel::Long, prefix + SafeFormat(rsNoAltStreams, rsDestinationWord.text()));
}

// Opens the archive for a folder, or goes on with the open one. A failure ends the whole loop, not
// just this folder.
TBackupRun::FolderStep TBackupRun::openFolderArchive(TSourceFolder &F)
{
    const TBackupTaskSettings &s = Settings;
    // With one archive for the run the first folder opens it and later ones find it open; with an
    // archive per folder a new one is opened each time. A simulation opens none and comes here for
    // each folder.
    if (State.ZipArchive == nullptr || s.DestMode == dmZipRootDirs) {
        const QString name = s.DestMode == dmOneZip ? ZipName
                                                    : ZipRootDirName(F.SrcDir, s.DriveId, F.Drive, EditorZipName,
                                                                     GetSourceVolumeName(Task.SourceDirs), s.BackupCount);
        // Names inside the single archive start at the drive root, so that folders with the same
        // name do not meet; an archive per folder starts at the folder itself.
        QString baseFolder = s.DestMode == dmOneZip ? GetDriveRoot(F.SrcDir) : F.SrcDir;
        if (baseFolder.isEmpty())
            baseFolder = QStringLiteral("/");
        TArchiveStep step = archiveStep();
        if (Simulated())
            m_archive.ZipFile = AddPathDelimiter(State.BaseDir) + name;
        else if (s.BuFtp ? !OpenFtpArchive(step, baseFolder, name) : !kv::OpenLocalArchive(step, baseFolder, name))
            return FolderStep::End;
    }
    // In a real FTP run ZipFile is relative to the base folder, otherwise it is the full path
    // already.
    logDestFolder(s.BuFtp && !Simulated() ? AddPathDelimiter(State.BaseDir) + m_archive.ZipFile : m_archive.ZipFile);
    F.Dest = AddPathDelimiter(State.BaseDir);
    return FolderStep::Go;
}

// Copies one folder and works out its share of the counters. The synchronisation runs before or
// after the copy as the task says, and not at all when the plan clears the destination.
void TBackupRun::walkSourceFolder(TExtensionList &entry, TSourceFolder &F)
{
    const TBackupTaskSettings &s = Settings;
    // An empty source keeps its destination: its error is logged already, so the synchronisation
    // does not run for it.
    const bool sync = m_plan.Sync && !Simulated() && !F.ProtectDest;
    if (sync && !m_plan.ClearDest) {
        // syncFolder stands on the left of the "or" so that it runs even after an earlier failure,
        // while that failure stays remembered.
        if (s.SyncBefore)
            State.SyncFailed = !syncFolder(entry, F.Index, F.SrcDir, F.Dest) || State.SyncFailed;
        LogMail(QStringLiteral("  ->  ") + rsDataBackup.text());
    }
    State.CopyThread = nullptr;
    State.CurDir = F.Dest;
    LastDest = F.Dest;
    // A copy, not a reference: the counters run on over all folders, and the difference gives this
    // one. 100 files before and 130 after make 30.
    const TRunCounters before = State.Counters;
    Services.BackupSourceDir(m_context, walker(), F.SrcDir, F.Dest, s.BuFtp ? m_ftp.FtpDir : QString(), entry);
    const TBuStatus status = BuStatus();
    const TRunCounters &after = State.Counters;
    // An interrupted walk saw just a part of the folder; its numbers would mislead the next
    // progress total, so the old ones stay.
    if (status == bsOK || status == bsFull) {
        entry.ICount = after.FilesTotal - before.FilesTotal;
        entry.IBytes = after.BytesTotal - before.BytesTotal;
    }
    QString line = QStringLiteral("    => ") + rsStatus.text()
                   + copiedText(after.FilesCopied - before.FilesCopied,
                                s.BuFtp || IsZipDestMode(s.DestMode) ? -1 : after.FilesVerified - before.FilesVerified,
                                s.Verify);
    MailLine(line);
    const int errors = after.ErrCount - before.ErrCount;
    if (errors > 0)
        line += QStringLiteral(" (") + FormatPlural(QString(), rsOneError, rsErrors, errors) + u')';
    Log.WriteToLog(TLogLevel::Short, line);
    // Needs a complete copy: after a stop or an error that ended the walk nothing is deleted at
    // the destination.
    if (status == bsOK && sync && !s.SyncBefore && !m_plan.ClearDest)
        State.SyncFailed = !syncFolder(entry, F.Index, F.SrcDir, F.Dest) || State.SyncFailed;
}

// Closes what openFolderDestination opened for the folder. With one archive for the run there is
// nothing to do yet: it stays open until afterLoop.
void TBackupRun::finishSourceFolder(const TSourceFolder &F)
{
    const TBackupTaskSettings &s = Settings;
    const bool zipMode = runArchiveLayout(s.DestMode);
    if (s.DestMode == dmZipRootDirs && s.BuFtp) {
        TArchiveStep step = archiveStep();
        FinishFtpZipRootDir(step, m_context, m_ftp);
    } else if (s.DestMode == dmZipRootDirs) {
        FinishZipRootDir();
    } else if (!zipMode && s.BuFtp) {
        FinishFtpEntryFolder(m_plan, m_context, m_ftp);
    }
    else if (!zipMode && !Simulated())
        finishLocalFolder(F.SrcDir, F.Dest, F.SrcAttr, F.SrcTimes);
}

// Gives the copied folder the attributes and times of its source, or removes it if it stayed empty
// and the task wants that. It may finally remove the emptied source folder.
void TBackupRun::finishLocalFolder(const QString &SrcDir, const QString &Dest, quint32 SrcAttr,
                                   const TFileTimestamps &SrcTimes)
{
    const TBackupTaskSettings &s = Settings;
    if (IsRootDir(Dest) || !QFileInfo(Dest).isDir())
        return;
    const bool empty = QDir(Dest).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (empty) {
        if (!s.EmptyDirs)
            return;
        QString dir = Dest;
        // Climbs as long as the parent is empty too and stops below the base folder. With base
        // /bak and empty /bak/a/b it removes b, then a, and leaves /bak alone.
        while (!IsSameDir(dir, State.BaseDir) && IsInDir(State.BaseDir, dir)
               && QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (!s.CopyNoAttributes)
                (void)XlFileSetAttr(dir, FILE_ATTRIBUTE_ARCHIVE);
            if (!QDir().rmdir(dir)) {
                Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ") + SafeFormat(rsErrorDeletingDir, dir) + QStringLiteral(" (")
                                      + FileAttrToStr(quint32(std::max(0, XlFileGetAttr(dir)))) + u')');
                break;
            }
            Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ") + SafeFormat(rsEmptyDirDeleted, dir));
            dir = GetParentDir(dir);
        }
        return;
    }
    // In the one-folder layout several sources share this folder, so it does not take the
    // attributes of one of them.
    if (!s.CopyNoAttributes && s.DestMode != dmOneFolder)
        (void)FileOps.SetAttrWithLog(Dest, int(SrcAttr), false, QStringLiteral("B"));
    // Follows the copying, because writing files into the folder changes its time. The times are
    // not valid if the source was the root of a volume.
    if (SrcTimes.Valid) {
        if (const int rc = XlSetDirTimestamps(Dest, SrcTimes, true, s.CreationTime)) {
            Log.WriteErrorToLog(TLogLevel::Warning, QStringLiteral("B"), GetFileErrorMessage(527, Dest), rc);
            ++State.Counters.WarnCount;
        } else {
            Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ")
                                  + SafeFormat(rsSetTimestamp, Dest,
                                               TimeStampToStr(FileTimeToDateTime(SrcTimes.LastWriteTime))));
        }
    }
    // Bit 2 lets the source folder itself go once its files were deleted. rmdir takes just empty
    // folders, so a file that arrived after the test is kept.
    if (s.DeleteFile && (s.DelSourceDelDir & 2) && QFileInfo(SrcDir).isDir()
        && QDir(SrcDir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (QDir().rmdir(SrcDir))
            Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("      ") + SafeFormat(rsEmptyDirDeleted, SrcDir));
        else
            Log.WriteErrorToLog(QStringLiteral("B"),
                                SafeFormat(rsErrorDeletingDir, SrcDir) + QStringLiteral(" (") + FileAttrToStr(SrcAttr) + u')',
                                QString(), QString());
    }
}

// Completes what concerns all folders together: the single archive, the stamp file, the
// shadow-copy document and the time of the base folder.
void TBackupRun::afterLoop()
{
    Log.WriteErrorSummary();
    if (Log.LevelIs(TLogLevel::Verbose))
        Log.WriteToLog(TLogLevel::Verbose, QString());
    if (Settings.DestMode == dmOneZip && Settings.BuFtp) {
        TArchiveStep step = archiveStep();
        FinishFtpOneZip(step, m_context, m_ftp, m_result.StatusText);
    } else if (Settings.DestMode == dmOneZip) {
        FinishOneZip();
    } else if (State.ZipFailed && State.ErrorText.isEmpty())
        State.ErrorText = QStringLiteral("Error writing to zip archive");
    // Nothing below is done in a simulation, since each step writes to the destination or deletes
    // from it.
    if (Simulated())
        return;
    if (Settings.BuFtp) {
        TExtFtp *ftp = m_ftp.Ftp.get();
        // After the folders the connection may be lost or stand in a sub folder, so it is renewed
        // and set to the base folder before the stamp is written.
        if ((m_plan.ClearDest || Settings.WriteTsFile) && ftp && ftp->ReConnect(m_ftp.FtpBaseDir, true, false)
            && ftp->ChangeToDir(m_ftp.FtpBaseDir))
            WriteFtpTimeStampFile(*ftp, State.StartTime);
        CopyShadowCopyDocument(m_context, m_shadow, DriveFolder, ftp, m_ftp.FtpBaseDir);
        return;
    }
    // A destination with nothing but its stamp file holds no backup: the stamp goes, and no new
    // one is written. The step folders of an alternating backup are left out of this and get their
    // stamp even when empty.
    if (!m_plan.Alternating && IsTimeStampOnlyDir(State.BaseDir)) {
        QFile::remove(AddPathDelimiter(State.BaseDir) + QLatin1String(TimeStampFileName));
        // The folder itself goes if its name came from a date or the run moved on from the checked
        // one; a fixed folder chosen by the user stays. rmdir fails harmlessly if something else
        // is inside.
        if (HasDatePlaceholders(Settings.Destination) || !IsSameDir(State.BaseDir, CheckedPath))
            (void)QDir().rmdir(State.BaseDir);
        return;
    }
    if (m_plan.Alternating || m_plan.ClearDest || Settings.WriteTsFile)
        (void)WriteTimeStampFile(State.BaseDir, State.StartTime);
    CopyShadowCopyDocument(m_context, m_shadow, DriveFolder, nullptr, QString());
    // Comes last, as writing the stamp and the document changes the folder's time. If the last
    // folder was copied straight into the base folder, it keeps the time of that source, except in
    // the one-folder layout, where no single source stands for it.
    if (!IsSameDir(LastDest, State.BaseDir) || Settings.DestMode == dmOneFolder) {
        if (const int rc = SetDirLocalTime(State.BaseDir, LocalDateTimeToFileTime(State.StartTime), true)) {
            Log.WriteErrorToLog(TLogLevel::Warning, QStringLiteral("B"),
                                GetFileErrorMessage(527, State.BaseDir, TimeStampToStr(State.StartTime)), rc);
            ++State.Counters.WarnCount;
        }
    }
}

} // namespace kv
