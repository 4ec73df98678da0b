#include "restore/restorerun/RestoreRun.h"

#include "backup/context/RunLog.h"
#include "backup/run/MailReport.h"
#include "backup/walk/FtpFileCopy.h"
#include "copyengine/EncFiles.h"
#include "copyengine/ExtFileStreams.h"
#include "copyengine/GzipFiles.h"
#include "copyengine/ZipCopy.h"
#include "copyengine/ZipRead.h"
#include "foundation/crypto/AesLib.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderSwap.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/RunControl.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/FolderTraits.h"
#include "platform/NativeNames.h"
#include "platform/PathProbe.h"
#include "platform/TestHold.h"
#include "platform/WinErrors.h"
#include "restore/common/BackupShare.h"
#include "restore/common/DriveFolders.h"
#include "restore/common/FileConfirmation.h"
#include "restore/common/FtpLanes.h"
#include "restore/restorerun/RestoreCopy.h"
#include "restore/restorerun/RestoreScan.h"
#include "transfer/ftp/ExtFtpCopyUtils.h"
#include "transfer/ftp/FtpConnect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr int kStallTimeoutMs = 120000;
constexpr qint64 kSmallFileSize = 256 * 1024;
// Plain files go to the pool in batches of this many files or bytes: a hand-off per batch.
constexpr int kBatchFiles = 32;
constexpr qint64 kBatchBytes = 4 * 1024 * 1024;
// A backup folder that is gone: what happened to it and what to do.
const QString rsSourceGone = QStringLiteral("the folder was moved or removed: edit the task's folders");
const QString noInfoText = QStringLiteral("No information found to which source the files are to be restored!");
const QString noMatchText = QStringLiteral("No matching files for Restore found!");

// The result of an archive entry that failed, as the list reports it.
std::pair<int, QString> zipFailure(const EZipError &AError)
{
    return {AError.ZipError() | 0x100, AError.SysErrorMsg().isEmpty() ? QString::fromUtf8(AError.what()) : AError.SysErrorMsg()};
}

QString cleanPath(const QString &Path)
{
    QString p = QDir::cleanPath(Path);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

bool isInside(const QString &Parent, const QString &Child)
{
    const QString p = cleanPath(Parent), c = cleanPath(Child);
    return c == p || c.startsWith(p == QLatin1String("/") ? p : p + QLatin1Char('/'));
}

QString withoutLastExt(const QString &Path)
{
    const int slash = Path.lastIndexOf(QLatin1Char('/'));
    const int dot = Path.lastIndexOf(QLatin1Char('.'));
    return dot > slash + 1 ? Path.left(dot) : Path;
}

} // namespace

QString UnsafeSyncTarget(const QString &ATarget, const QString &ABackup)
{
    const QString target = cleanPath(QFileInfo(ATarget).absoluteFilePath());
    const QString backup = cleanPath(QFileInfo(ABackup).absoluteFilePath());
    // A link may name the folder: what counts is the folder it leads to.
    const QString real = QFileInfo(target).canonicalFilePath();
    const TFolderId folder = FolderIdentity(target);
    const auto isFolder = [&](const QString &ADir) {
        return target == ADir || real == ADir || (folder.Valid && FolderIdentity(ADir) == folder);
    };
    if (isFolder(QStringLiteral("/")))
        return QStringLiteral("the root folder");
    if (isFolder(cleanPath(QDir::homePath())))
        return QStringLiteral("the home folder");
    if (folder.Valid && cleanPath(QStorageInfo(real).rootPath()) == real)
        return QStringLiteral("a mount point");
    // By name, and by folder identity either way (links and bind mounts resolved).
    if (isInside(target, backup) || isInside(backup, target) || LiesInDir(target, backup) || LiesInDir(backup, target))
        return QStringLiteral("overlaps the backup");
    return {};
}

TRestoreRun::TRestoreRun(const TRestoreTask &ATask, TRunUi &AUi, TRunControl &AControl, TInteraction AIaMode)
    : m_task(ATask), m_ui(AUi), m_control(AControl), m_iaMode(AIaMode)
{
}

TRestoreRun::~TRestoreRun() = default;

QString TRestoreRun::serverNamed(const QString &AText) const
{
    if (!m_ftpArchives || m_ftpArchiveUrl.isEmpty())
        return AText;
    return QString(AText).replace(m_ftpArchives->path(), m_ftpArchiveUrl);
}

void TRestoreRun::log(const QString &AText, TLogLevel ALevel, bool AMail)
{
    const QString line = shown(serverNamed(AText));
    if (Log)
        Log(line);
    if (m_runLog)
        m_runLog->WriteToLog(ALevel, line);
    if (AMail && m_mail)
        m_mail->AddToMail(m_task.RunMailMode(), line);
}

void TRestoreRun::error(const QString &AText)
{
    const QString line = shown(serverNamed(AText));
    if (Log)
        Log(QStringLiteral("  *** ") + line);
    // Before the start line the caller reports why the run did not start.
    if (!m_started)
        return;
    if (m_runLog)
        m_runLog->WriteErrorToLog(QStringLiteral("R"), line);
    if (m_mail)
        m_mail->AddToMail(m_task.RunMailMode(), QStringLiteral("  *** ") + line);
}

bool TRestoreRun::stopped() const
{
    return m_control.Stopped() || !m_refusal.isEmpty();
}

TExitCode TRestoreRun::fail(TExitCode ACode, const QString &AStatus)
{
    m_status = serverNamed(AStatus);
    error(AStatus);
    return ACode;
}

void TRestoreRun::begin(const QString &AFrom, const QString &ATo, const QString &ASelection)
{
    m_started = true;
    m_startTime = QDateTime::currentDateTime();
    const QString description = TaskName.isEmpty() ? QStringLiteral("Restoring") : QStringLiteral("Restore task: ") + TaskName;
    if (m_runLog)
        m_runLog->BeginLog(m_startTime, description);
    if (m_mail)
        m_mail->InitMail(m_task.RunMailMode(), m_startTime, QStringLiteral("Restore files from backup"), description);
    const QString layout = m_task.FtpBackup           ? QStringLiteral("FTP server")
                           : m_task.RestoreMode == 0 ? QStringLiteral("Separate files")
                           : m_task.RestoreMode == 1 ? QStringLiteral("Zip archives per directory")
                                                     : QStringLiteral("Zip archive(s)");
    log(QStringLiteral("  Restore from ") + layout);
    log(QStringLiteral("  From: ") + AFrom + u' ' + ATo, TLogLevel::Short, true);
    if (!ASelection.isEmpty())
        log(QStringLiteral("  Selection: ") + ASelection);
}

void TRestoreRun::checkTargetFileSystem(const QString &ADest)
{
    if (!m_task.CopyPermissions && !m_task.CopyAltStreams && !m_task.AllowJunctions)
        return;
    sys::FolderTraits keeps;
    if (!sys::probeFolderTraits(ADest, keeps))
        return;
    const QString where = QStringLiteral("destination");
    QStringList texts;
    if (m_task.CopyPermissions && !keeps.permissions)
        texts << SafeFormat(QStringLiteral("The file system at the %s does not support file permissions!"), where);
    if (m_task.CopyAltStreams && !keeps.streams)
        texts << SafeFormat(QStringLiteral("The file system at the %s does not support extended attributes!"), where);
    if (m_task.AllowJunctions && !keeps.links)
        texts << SafeFormat(QStringLiteral("The file system at the %s does not support creating of symbolic links!"), where);
    for (const QString &text : texts) {
        if (m_iaMode == iaPrompt)
            (void)m_ui.SelectOption(QStringLiteral("Restore files"), text, miInformation, {QStringLiteral("OK")});
        log(QStringLiteral("  *** ") + text, TLogLevel::Long);
    }
}

bool TRestoreRun::originTargets(const QString &ASrcRoot, std::vector<TTarget> &ATargets) const
{
    const QString id = m_task.DriveId.isEmpty() ? QStringLiteral("Drv?") : m_task.DriveId;
    // The backup root inside a drive folder: its files go back below that drive's folder.
    const QString mapped = SourceOfDriveFolderPath(ASrcRoot, id);
    if (!mapped.isEmpty()) {
        ATargets.push_back({ASrcRoot, cleanPath(mapped)});
        return true;
    }
    // The backup root holds the drive folders (separate files only).
    if (m_task.RestoreMode != 0)
        return false;
    QDir base(ASrcRoot);
    base.setNameFilters({DriveFolderMask(id)});
    for (const QFileInfo &d : base.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (stopped())
            break;
        const QString root = DriveFolderToRoot(ExtractDriveLetter(d.fileName(), id));
        if (!root.isEmpty() && !d.isSymLink())
            ATargets.push_back({d.filePath(), cleanPath(root)});
    }
    return !ATargets.empty();
}

TExitCode TRestoreRun::Execute()
{
    m_password = m_task.Password;
    if (m_task.FtpBackup) {
        if (m_task.DestDir.isEmpty())
            return fail(TExitCode::SourceNotFound, QStringLiteral("No destination directory was given"));
        if (m_task.RestoreMode == 0)
            return restoreFtp(cleanPath(QFileInfo(m_task.DestDir).absoluteFilePath()));
        if (const TExitCode code = fetchFtpArchives(); code != TExitCode::Success)
            return code;
    }
    if (m_task.Source.isEmpty())
        return fail(TExitCode::SourceNotFound, QStringLiteral("No backup to restore from was given"));
    if (!m_task.Origin && m_task.DestDir.isEmpty())
        return fail(TExitCode::SourceNotFound, QStringLiteral("No destination directory was given"));

    // The backup's folder is made reachable first (a share with the task's account); what the
    // run connected goes when the run ends.
    const bool zipLayout = m_task.RestoreMode != 0;
    const qsizetype slash = m_task.Source.lastIndexOf(QLatin1Char('/'));
    QString srcRoot = !zipLayout ? m_task.Source
                      : slash > 0    ? m_task.Source.left(slash)
                                     : QString::fromLatin1(slash == 0 ? "/" : ".");
    const QString zipName = zipLayout ? m_task.Source.mid(slash + 1) : QString();
    // A share whose server stopped answering: any look at it would hold the run for good.
    if (!sys::pathAnswers(srcRoot, sys::PathAnswerMs, [this] { return stopped(); })) {
        if (stopped()) {
            m_status = QStringLiteral("Canceled by user");
            return TExitCode::Aborted;
        }
        return fail(TExitCode::SourceNotFound, QStringLiteral("Backup directory not found: \"%1\" (%2)")
                                                   .arg(m_task.Source, SystemErrorMessage(ERROR_TIMEOUT)));
    }
    TBackupShare share;
    if (!share.Connect(QStringLiteral("Restore files"), m_task.UserName, QString::fromLatin1(m_task.UserPwd), srcRoot,
                       IsQuietMode(m_iaMode)))
        return fail(TExitCode::SourceNotFound, QStringLiteral("Backup directory not found: \"%1\"").arg(m_task.Source));
    srcRoot = cleanPath(QFileInfo(srcRoot).absoluteFilePath());
    const QString source = zipLayout ? JoinPath(srcRoot, zipName) : srcRoot;
    const bool sourceThere = m_task.RestoreMode == 2 ? QFileInfo(source).isFile() : QFileInfo(srcRoot).isDir();
    if (!sourceThere)
        return fail(TExitCode::SourceNotFound,
                    QStringLiteral("Backup directory not found: \"%1\"").arg(source) + QStringLiteral(" - ") + rsSourceGone);
    m_localBackup = GetFileSystem(srcRoot) != fsRemote;

    std::vector<TTarget> targets;
    if (m_task.Origin) {
        if (!originTargets(srcRoot, targets))
            return fail(TExitCode::SourceNotFound, noInfoText);
    } else {
        targets.push_back({srcRoot, cleanPath(QFileInfo(m_task.DestDir).absoluteFilePath())});
    }
    // Read as separate files, the archives of a zip backup would come back as archives.
    if (m_task.RestoreMode == 0)
        for (const TTarget &t : targets)
            if (archivesNotFiles(t.Backup))
                return fail(TExitCode::InvalidTask, ArchivesNotFilesText(t.Backup));
    // The folder the user named is emptied; the source folders of a restore to them never are.
    const bool clearDest = m_task.ClearDest && !m_task.Origin;
    if (m_task.SyncMode || clearDest)
        for (const TTarget &t : targets) {
            const QString why = UnsafeSyncTarget(t.Dest, srcRoot);
            if (!why.isEmpty())
                return fail(TExitCode::InvalidTask, QStringLiteral("The destination \"%1\" cannot be synchronized or cleared: %2").arg(t.Dest, why));
        }

    TScanContext ctx{m_task, GetAgeFilter(m_task.Mode, m_task.TimeCount, m_task.Date, QDate::currentDate())};
    ctx.Stopped = [this] { return stopped(); };
    ctx.Filter.SetRegular(m_task.Regular);
    try {
        ctx.Filter.SetFilter(m_task.Filter);
    } catch (...) {
    }
    ctx.Filter.SetMode(m_task.FilterMode);
    ctx.SecCopies = MakeSecCopyExclusion(m_task);
    ctx.TargetEmptied = clearDest;
    ctx.Archives = m_archives.get();

    // One list per target: each is restored below its own root.
    std::vector<TFileTransferList> lists(targets.size());
    for (size_t i = 0; i < targets.size() && !stopped(); ++i) {
        const TTarget &t = targets[i];
        TFileTransferList &list = lists[i];
        if (m_task.RestoreMode == 0) {
            ScanFiles(ctx, t.Backup, t.Dest, QString(), m_task.AllowJunctions, list);
        } else if (m_task.RestoreMode == 1 || m_task.Origin) {
            // Restored to the source folders, a single archive is read as one of an archive per folder.
            ScanFolderZips(ctx, srcRoot, zipName, t.Dest, QString(), list);
            // Archives of several runs may hold one name more than once: the newest version is
            // the one restored, quiet or not, never the one an archive's name puts last.
            SelectNewest(list);
        } else {
            QString why;
            const int code = ScanZipArchive(ctx, source, t.Dest, list, why);
            if (code == 3)
                return fail(TExitCode::SourceNotFound, QStringLiteral("Backup directory not found: \"%1\"").arg(source)
                                                           + QStringLiteral(" - ") + rsSourceGone);
            if (code != 0)
                return fail(TExitCode::RunErrors, why);
        }
    }
    if (stopped()) {
        m_status = QStringLiteral("Canceled by user");
        return TExitCode::Aborted;
    }
    // Tests act here, between the listing and the restore.
    sys::HoldForTest("restore-listed");

    QStringList destTexts;
    for (const TTarget &t : targets)
        destTexts << t.Dest;
    QString selection = ctx.Age.Text;
    if (m_task.FilterMode != fmOff)
        selection += QStringLiteral(" [") + m_task.Filter + u']';
    begin(srcRoot,
          m_task.Origin ? QStringLiteral("to source directory (%1)").arg(destTexts.join(QStringLiteral(", ")))
                        : QStringLiteral("to: ") + destTexts.value(0),
          selection);
    for (const QString &doubt : std::as_const(m_archiveDoubts))
        log(QStringLiteral("  *** ") + doubt);
    for (const TFileTransferList &list : lists)
        for (int i = 0; i < list.Count(); ++i)
            if (list.FileType(i) == ftError) {
                ++m_errors;
                error(list.Strings(i));
            }
    if (ctx.Added > 0 && !targets.empty())
        checkTargetFileSystem(targets.back().Dest);
    // Whatever the run does next, also nothing, what a killed replacement left at a target is
    // completed first.
    for (const TTarget &t : targets)
        if (const std::optional<TExitCode> code = finishInterruptedSwaps(t.Dest))
            return *code;

    // A target emptied first is never emptied for nothing: with nothing to restore it stays.
    if (ctx.Added == 0 && (!m_task.SyncMode || clearDest)) {
        m_status = noMatchText;
        log(QStringLiteral("  ==> ") + m_status, TLogLevel::Short, true);
        return m_errors > 0 ? TExitCode::RunErrors : TExitCode::Success;
    }
    // Nor when part of the backup could not be read: the target would lose what it cannot get back.
    if (clearDest && m_errors > 0) {
        m_status = QStringLiteral("%1 error(s) during restore").arg(m_errors);
        log(QStringLiteral("  ==> Nothing was restored: the backup could not be read completely; \"%1\" stays as it was")
                .arg(destTexts.value(0)),
            TLogLevel::Short, true);
        return TExitCode::RunErrors;
    }
    if (const QString refusal = passwordRefusal(lists); !refusal.isEmpty()) {
        ++m_errors;
        return fail(TExitCode::RunErrors, refusal);
    }
    for (size_t i = 0; i < targets.size() && !stopped(); ++i) {
        const QString &dest = targets[i].Dest;
        // A run that may ask shows the candidates before it writes anything.
        if (ctx.Added > 0 && !confirmed(lists[i], source, dest, ctx.Age.Text, ctx.Added)) {
            m_status = QStringLiteral("Canceled by user");
            log(QStringLiteral("  ==> ") + m_status, TLogLevel::Short, true);
            return TExitCode::Success; // the user chose to restore nothing
        }
        if (clearDest) {
            if (const std::optional<TExitCode> code = restoreReplacing(lists[i], dest))
                return *code;
            continue;
        }
        // Before the target is made: a name a killed replacement left missing is taken back first.
        if (const std::optional<TExitCode> code = finishInterruptedSwaps(dest))
            return *code;
        if (!QDir().mkpath(dest))
            return fail(TExitCode::DestNotFound, QStringLiteral("Could not create directory: \"%1\"").arg(dest));
        if (!lockTarget(dest))
            return fail(TExitCode::DestNotFound, QStringLiteral("The destination \"%1\" is in use by another run").arg(dest));
        if (ctx.Added > 0)
            restoreFiles(lists[i], dest);
        if (m_task.SyncMode && m_task.RestoreMode == 0 && m_errors == 0 && !stopped()) {
            if (m_done == 0)
                log(QStringLiteral("  ->  ") + noMatchText);
            log(QStringLiteral("  ->  Synchronize: ") + dest);
            synchronise(targets[i].Backup, dest, ctx.Filter);
        }
    }

    // A stopped run restored only part of the backup, whatever failed before.
    if (stopped()) {
        m_status = QStringLiteral("Canceled by user");
        return TExitCode::Aborted;
    }
    if (m_errors > 0) {
        m_status = QStringLiteral("%1 error(s) during restore").arg(m_errors);
        return TExitCode::RunErrors;
    }
    // The user kept the files the synchronisation would have deleted: the end says so.
    m_status = m_syncDeclined ? syncDeclinedText() : QStringLiteral("OK");
    return TExitCode::Success;
}

namespace {

// The folder a restore replaces: a target named by a link is replaced where the link leads.
QString replacedFolder(const QString &ADest)
{
    const QFileInfo info(ADest);
    return info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : ADest;
}

bool isFolder(const QString &APath)
{
    struct stat st {};
    return ::stat(encodeFileName(APath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The new folder NewDir (made for the run alone) gets the permissions and, where the run may, the
// owner of the folder Target it replaces. 0 or the code.
int adoptFolderModes(const QString &NewDir, const QString &Target)
{
    const QByteArray path = encodeFileName(NewDir);
    struct stat old {};
    if (::stat(encodeFileName(Target).constData(), &old) != 0 || !S_ISDIR(old.st_mode))
        return 0;
    if (::geteuid() == 0)
        (void)::chown(path.constData(), old.st_uid, old.st_gid);
    return ::chmod(path.constData(), old.st_mode & 07777) == 0 ? 0 : lastWinError();
}

// The entries of AList that name AFrom or lie below it name ATo instead.
void retarget(TFileTransferList &AList, const QString &AFrom, const QString &ATo)
{
    for (int i = 0; i < AList.Count(); ++i) {
        TFileTransferInfo *e = AList.Item(i);
        if (e->FDest == AFrom || e->FDest.startsWith(AFrom + QLatin1Char('/')))
            e->FDest = ATo + e->FDest.mid(AFrom.size());
    }
}

// The log line of what an interrupted replacement left and the run completed; empty for nothing.
QString leftoverLine(TSwapLeftover ADone, const TFolderSwapNames &ANames)
{
    switch (ADone) {
    case TSwapLeftover::None: return {};
    case TSwapLeftover::NewRemoved: return QStringLiteral("Folder of an interrupted restore was deleted: \"%1\"").arg(ANames.NewDir);
    case TSwapLeftover::Finished:
        return QStringLiteral("Restored folder of an interrupted restore took its place: \"%1\"").arg(ANames.Target);
    case TSwapLeftover::PutBack:
        return QStringLiteral("Folder moved aside by an interrupted restore was put back: \"%1\"").arg(ANames.Target);
    case TSwapLeftover::OldRemoved: return QStringLiteral("Old folder of an interrupted restore was deleted: \"%1\"").arg(ANames.AsideDir);
    }
    return {};
}

} // namespace

QString TRestoreRun::shown(const QString &AText) const
{
    return m_newFolder.isEmpty() ? AText : QString(AText).replace(m_newFolder, m_replaced);
}

std::optional<TExitCode> TRestoreRun::finishInterruptedSwaps(const QString &ADest)
{
    const QString target = replacedFolder(ADest);
    const auto report = [this](TSwapLeftover ADone, const TFolderSwapNames &ANames, const QStringList &AForeign) {
        // A name held by what no restore of this user made: someone else's, never touched.
        for (const QString &foreign : AForeign)
            log(QStringLiteral("      Not made by a restore of this user, left alone: \"%1\"").arg(foreign));
        if (const QString line = leftoverLine(ADone, ANames); !line.isEmpty())
            log(QStringLiteral("      ") + line);
    };
    const auto failed = [this](const QString &ATarget, int AErr) {
        return fail(TExitCode::RunErrors, QStringLiteral("The folders an interrupted restore left beside \"%1\" cannot be cleaned up (%2)")
                                              .arg(ATarget, SystemErrorMessage(AErr)));
    };
    int busy = 0;
    for (const TSwapRepair &r : FinishRecordedSwaps(target, busy)) {
        report(r.Done, r.Names, r.Foreign);
        if (r.Error != 0)
            return failed(r.Names.Target, r.Error);
    }
    if (busy > 0)
        return fail(TExitCode::DestNotFound, QStringLiteral("The destination \"%1\" is in use by another run").arg(ADest));

    // The fixed side names of earlier versions; their folders are this run's while it completes them.
    const TFolderSwapNames fixed = FolderSwapNames(target);
    std::vector<std::unique_ptr<sys::FolderLock>> locks;
    for (const QString &dir : {fixed.NewDir, fixed.AsideDir}) {
        if (!IsOwnFolder(dir))
            continue;
        locks.push_back(std::make_unique<sys::FolderLock>());
        if (locks.back()->tryLock(dir) == sys::FolderLock::Result::Busy)
            return fail(TExitCode::DestNotFound, QStringLiteral("The destination \"%1\" is in use by another run").arg(ADest));
    }
    TSwapLeftover leftover = TSwapLeftover::None;
    QStringList foreign;
    const int err = FinishFolderSwap(fixed, leftover, &foreign);
    report(leftover, fixed, foreign);
    if (err != 0)
        return failed(fixed.Target, err);
    return std::nullopt;
}

std::optional<TExitCode> TRestoreRun::restoreReplacing(TFileTransferList &AList, const QString &ADest)
{
    const QString target = replacedFolder(ADest);
    const QString parent = QFileInfo(target).path();
    if (!QDir().mkpath(parent))
        return fail(TExitCode::DestNotFound, QStringLiteral("Could not create directory: \"%1\"").arg(parent));
    if (const std::optional<TExitCode> code = finishInterruptedSwaps(target))
        return code;
    // The target is this run's while it lasts.
    if (isFolder(target) && !QFileInfo(target).isSymLink() && !lockTarget(target))
        return fail(TExitCode::DestNotFound, QStringLiteral("The destination \"%1\" is in use by another run").arg(ADest));
    // The new folder takes a side name of its own, recorded for the completion after a kill.
    TFolderSwap swap;
    QString failedAt;
    if (const int err = swap.Begin(target, isFolder(target) ? 0700 : 0777, failedAt))
        return fail(TExitCode::DestNotFound, QStringLiteral("Could not create directory: \"%1\" (%2)").arg(failedAt, SystemErrorMessage(err)));
    const TFolderSwapNames &names = swap.Names();
    if (const int err = adoptFolderModes(names.NewDir, names.Target)) {
        if (DeleteDirTree(names.NewDir, true))
            swap.End();
        return fail(TExitCode::DestNotFound, QStringLiteral("Could not create directory: \"%1\" (%2)").arg(names.NewDir, SystemErrorMessage(err)));
    }
    if (!lockTarget(names.NewDir)) {
        if (DeleteDirTree(names.NewDir, true))
            swap.End();
        return fail(TExitCode::DestNotFound, QStringLiteral("The destination \"%1\" is in use by another run").arg(ADest));
    }

    // The files go into the new folder; log lines and prompts name them where they will be.
    retarget(AList, ADest, names.NewDir);
    m_newFolder = names.NewDir;
    m_replaced = ADest;
    restoreFiles(AList, names.NewDir);
    QString oldAt;
    int err = 0;
    const bool restored = !stopped() && m_errors == 0;
    if (restored && (err = swap.SwapIn(oldAt)) == 0) {
        m_newFolder.clear();
        // The old folder goes only now that the restored one holds its name; what cannot go is
        // left to the completion, its record kept.
        if (oldAt.isEmpty()) {
            swap.End();
        } else if (DeleteDirTree(oldAt, true)) {
            swap.End();
            log(QStringLiteral("      Contents of directory was deleted: \"%1\"").arg(names.Target), TLogLevel::Long);
        } else {
            ++m_errors;
            error(QStringLiteral("Error deleting contents of directory: \"%1\"").arg(oldAt));
        }
        return std::nullopt;
    }
    m_newFolder.clear();
    if (err != 0) {
        ++m_errors;
        error(QStringLiteral("Error putting the restored folder in the place of \"%1\" (%2)").arg(names.Target, SystemErrorMessage(err)));
    }
    if (DeleteDirTree(names.NewDir, true))
        swap.End();
    // What went into the new folder went with it.
    m_doneFailed = m_done;
    m_bytes = 0;
    log(QStringLiteral("  ==> The destination was left as it was: \"%1\"").arg(ADest), TLogLevel::Short, true);
    return std::nullopt;
}

bool TRestoreRun::lockTarget(const QString &ADest)
{
    auto lock = std::make_unique<sys::FolderLock>();
    switch (lock->tryLock(ADest)) {
    case sys::FolderLock::Result::Busy:
        return false;
    case sys::FolderLock::Result::Unsupported:
        // Without a lock the run goes on, but leaves temporary files alone: another run may
        // still write them.
        m_staleBefore = QDateTime();
        return true;
    case sys::FolderLock::Result::Locked:
        break;
    }
    m_locks.push_back(std::move(lock));
    if (m_locks.size() == 1) {
        m_staleBefore = m_startTime;
        m_tempsRemoved.clear();
    }
    removeStaleTemps(ADest);
    return true;
}

void TRestoreRun::removeStaleTemps(const QString &ADir)
{
    // Once a folder: when the list comes back to it, the run's own files may be on their way
    // there, and a file made just after the start may carry an earlier time (file times lag the
    // clock).
    if (!m_staleBefore.isValid() || m_tempsRemoved.contains(ADir))
        return;
    m_tempsRemoved.insert(ADir);
    for (const QString &file : RemoveStaleTempFiles(ADir, m_staleBefore))
        log(QStringLiteral("      Temporary file of an ended run was deleted: \"%1\"").arg(file), TLogLevel::Verbose);
}

bool TRestoreRun::insideWithoutLinks(const QString &ARoot, const QString &APath) const
{
    const QString root = cleanPath(ARoot), path = cleanPath(APath);
    if (!isInside(root, path))
        return false;
    // Every folder between the root and the path's parent must be a real folder (or missing).
    const QStringList parts = path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = root;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        current += QLatin1Char('/') + parts[i];
        const QFileInfo info(current);
        if (info.isSymLink())
            return false;
        if (!info.exists())
            break;
    }
    return true;
}

// A prompting run shows the candidates before it writes anything; the user may deselect some.
bool TRestoreRun::confirmed(TFileTransferList &AList, const QString &ASource, const QString &ADest,
                            const QString &AAgeText, int AAdded)
{
    TFileConfirmation *confirmation = ProgramConfirmation();
    if (m_iaMode != iaPrompt || !confirmation)
        return true;
    static const char *const overwrite[] = {"all existing files", "existing files when older", "no existing files"};
    TConfirmRequest r;
    r.CMode = m_task.RestoreMode == 2 ? cmRestoreZip : cmRestore;
    r.ContextMode = cmAll;
    r.Taskname = QFileInfo(TaskName).completeBaseName();
    r.Source = m_task.RestoreMode == 1 ? QFileInfo(ASource).path() : ASource;
    r.sDest = m_task.Origin ? QStringLiteral("to source directory (%1)").arg(ShortenPath(ADest, 80))
                            : QStringLiteral("to: ") + ShortenPath(m_task.DestDir, 80);
    r.sAlter = QStringLiteral("Mode: %1").arg(QLatin1String(overwrite[std::clamp(m_task.Overwrite, 0, 2)]));
    r.sTypen = QStringLiteral("Age: %1").arg(AAgeText);
    r.sFilter = QStringLiteral("Filter: %1").arg(m_task.Filter);
    r.CryptPwd = m_password;
    r.ShowEmpty = m_task.EmptyDirs;
    r.Anzahl = AAdded;
    return ConfirmCandidates(*confirmation, r, AList);
}

// Files of the list on their way: a batch of plain files or one other file, as a job started on
// the pool or done here, or one file whose result was known before any job ran (Code, ErrMsg).
struct TRestoreRun::TPendingFile {
    std::vector<int> Indices;  // the list's entries, in order
    std::unique_ptr<TRestoreCopy> Plain;
    std::unique_ptr<TCopyThread> Worker;
    std::unique_ptr<TZipEntryJob> Entry;  // an archive entry extracted on the pool
    bool Pooled = false;  // runs beside others on the pool
    int Code = 0;
    QString ErrMsg;
};

// The open folders of one restoreFiles call.
struct TRestoreRun::TFileRoots {
    explicit TFileRoots(const QString &ADestRoot) : Targets(ADestRoot) {}
    TTargetFolders Targets;
    TSourceFolders Sources;
    bool LocalDest = false;
};

int TRestoreRun::workerCount(const QString &ADestRoot) const
{
    const int setting = ProgramEnvironment()->ProgramSettings.OtherSettings.CopyWorkers;
    // A backup on a network share is best read by one stream, as a network destination is written.
    if (setting <= 0 && !m_localBackup)
        return 1;
    return CopyWorkerCount(setting, GetFileSystem(ADestRoot), ADestRoot);
}

void TRestoreRun::restoreFiles(TFileTransferList &AList, const QString &ADestRoot)
{
    const int listener = linkEngine();
    m_workers = workerCount(ADestRoot);
    // Each target of a restore to the source folders may lie on another kind of drive.
    if (m_pool && m_pool->threads() != m_workers)
        m_pool.reset();
    TFileRoots roots(ADestRoot);
    roots.LocalDest = GetFileSystem(ADestRoot) != fsRemote;
    std::unique_ptr<TZipRead> zip;
    struct TPendingLink {
        QString File, Path;
    };
    std::vector<TPendingLink> links;
    std::vector<int> folders;
    std::deque<TPendingFile> pending;
    // Enough started ahead that a worker never waits for the list, few enough to keep memory flat.
    const size_t depth = size_t(m_workers) * 2;
    const auto queue = [&](TPendingFile &&AFiles) {
        if (!AFiles.Pooled)
            collectFiles(AList, pending, 0);
        pending.push_back(std::move(AFiles));
        // A full pool is collected down to half its depth: one wait per batch of jobs.
        collectFiles(AList, pending, !pending.back().Pooled ? 0 : pending.size() > depth ? depth / 2 : pending.size());
    };
    // The plain files not yet started: the pool gets them a batch at a time.
    TPendingFile batch;
    const auto flush = [&] {
        if (batch.Indices.empty())
            return;
        startBatch(batch);
        queue(std::move(batch));
        batch = TPendingFile();
    };
    for (int i = 0; i < AList.Count() && !stopped(); ++i) {
        const TFileTransferInfo &e = AList.FileTransferInfo(i);
        switch (e.FType) {
        case ftZipName:
            flush();
            collectFiles(AList, pending, 0);
            zip.reset();
            try {
                zip = std::make_unique<TZipRead>(e.FSource, m_password, 0, 0, *m_archives);
                // The scan reported what a damaged archive lost; its complete entries come back.
                (void)zip->ReadDirectoryOrRecover();
            } catch (const std::exception &ex) {
                zip.reset();
                ++m_errors;
                error(QStringLiteral("Unexpected error (%1)").arg(QString::fromUtf8(ex.what())));
            }
            break;
        case ftDir:
        case ftEmpty: {
            if (!e.IsSelected || (e.FType == ftEmpty && !m_task.EmptyDirs))
                break;
            int err = 0;
            const TFolderHandlePtr folder = roots.Targets.open(e.FDest, err);
            if (!folder) {
                flush();
                collectFiles(AList, pending, 0);
                ++m_errors;
                error(QStringLiteral("Could not create directory: \"%1\"").arg(e.FDest));
                break;
            }
            // A folder the run made holds no temporary file of an earlier one.
            if (!folder->made())
                removeStaleTemps(e.FDest);
            folders.push_back(i);
            break;
        }
        case ftLink:
            if (e.IsSelected)
                links.push_back({e.FSource, withoutLastExt(e.FDest)});
            break;
        case ftFile: {
            if (!e.IsSelected)
                break;
            while (m_control.Paused() && !stopped())
                (void)m_control.WaitWhilePaused(100);
            if (plainCopy(e, roots)) {
                TPendingFile failed;
                if (!addPlainFile(i, e, roots, batch, failed)) {
                    flush();
                    queue(std::move(failed));
                } else if (batch.Plain->Count() >= kBatchFiles || batch.Plain->Bytes() >= kBatchBytes) {
                    flush();
                }
                break;
            }
            flush();
            // An archive may hold a name twice: its later entry lands last, as with one worker.
            if (e.FromZip && std::any_of(pending.begin(), pending.end(), [&](const TPendingFile &p) {
                    return p.Entry && AList.FileTransferInfo(p.Indices.front()).FDest == e.FDest;
                }))
                collectFiles(AList, pending, 0);
            queue(startFile(i, e, zip.get(), roots));
            break;
        }
        default:
            break;
        }
    }
    // What ran beside counts when it is done; a cancelled job left its target as it was.
    if (!stopped())
        flush();
    collectFiles(AList, pending, 0);
    m_control.RemoveListener(listener);
    zip.reset();
    if (stopped())
        return;
    // Links last, so that no file of the restore is written through one of them.
    for (const TPendingLink &link : links) {
        ++m_done;
        if (!createLink(link.File, link.Path, ADestRoot)) {
            ++m_doneFailed;
            ++m_errors;
        }
    }
    // Folder permissions and times after their contents are complete; without the stored
    // permissions a folder keeps what its parent gave it.
    for (const int i : folders) {
        if (m_task.RestoreMode != 0)
            break; // only a backup of separate files holds copies of the source folders
        const TFileTransferInfo &e = AList.FileTransferInfo(i);
        // Valid only for a folder of the backup that is still one (never a link put there since).
        TFileTimestamps times;
        GetDirTimestamps(times, e.FSource, false);
        if (!times.Valid)
            continue;
        if (m_task.CopyPermissions)
            if (const int err = CopyFilePermissions(e.FSource, e.FDest))
                folderError(QStringLiteral("Error setting permissions of \"%1\"").arg(e.FDest), err);
        if (const int err = SetFileTimestamps(e.FDest, times, false, m_task.CreationTime, false))
            folderError(QStringLiteral("Error setting timestamps of \"%1\"").arg(e.FDest), err);
    }
}

void TRestoreRun::folderError(const QString &AText, int ACode)
{
    // Not counted: the folder and its files are there.
    const QString line = shown(AText) + QStringLiteral(" (") + SystemErrorMessage(ACode) + u')';
    if (Log)
        Log(QStringLiteral("  *** ") + line);
    if (m_runLog)
        m_runLog->WriteErrorToLog(TLogLevel::Long, QStringLiteral("R"), line);
}

int TRestoreRun::linkEngine()
{
    // Pause and cancel of the run reach every job through the engine's gate and token.
    const int listener = m_control.AddListener([engine = m_engine, &control = m_control] {
        engine->SetPaused(control.Paused() && !control.Stopped());
        if (control.Stopped())
            engine->Cancel();
    });
    m_engine->SetPaused(m_control.Paused() && !m_control.Stopped());
    if (m_control.Stopped())
        m_engine->Cancel();
    return listener;
}

void TRestoreRun::collectFiles(const TFileTransferList &AList, std::deque<TPendingFile> &APending, size_t AKeep)
{
    while (APending.size() > AKeep) {
        TPendingFile p = std::move(APending.front());
        APending.pop_front();
        if (p.Plain) {
            // Local files on both sides: no time-out, a cancel reaches the job at its next file
            // (one stuck in a read of a dead mount is given up, its files left unreported).
            if (!WaitOrGiveUp(*p.Plain, m_cancelGrace, 100)) {
                WorkerThread::Abandon(p.Plain);
                continue;
            }
            for (int k = 0; k < p.Plain->Count(); ++k)
                reportFile(AList.FileTransferInfo(p.Indices[size_t(k)]), p.Plain->ErrorCode(k), p.Plain->SysErrorMsg(k));
            continue;
        }
        int code = p.Code;
        QString errMsg = p.ErrMsg;
        if (p.Entry) {
            // A local archive: no time-out, a cancel reaches the job at its next buffer.
            if (!WaitOrGiveUp(*p.Entry, m_cancelGrace, 100)) {
                WorkerThread::Abandon(p.Entry);
                continue;
            }
            if (const std::optional<EZipError> &failure = p.Entry->Failure())
                std::tie(code, errMsg) = zipFailure(*failure);
        }
        if (p.Worker)
            code = WaitForWorker(p.Worker, kStallTimeoutMs, &errMsg, nullptr, &m_cancelGrace);
        reportFile(AList.FileTransferInfo(p.Indices.front()), code, errMsg);
    }
}

void TRestoreRun::reportFile(const TFileTransferInfo &AEntry, int ACode, const QString &AErrMsg)
{
    const TFileTransferInfo &e = AEntry;
    m_ui.UpdatePrompt(ssFile, QString(), shown(e.FDest), 0);
    if (ACode == 0) {
        ++m_done;
        // An archive entry restored without error has the size its directory gives (the
        // extraction checks it): no look at the file.
        m_bytes += e.FromZip ? e.USize : QFileInfo(e.FDest).size();
        m_ui.WriteStatus(1, QStringLiteral("%1 file(s) restored").arg(m_done));
        log(QStringLiteral("      Restored: ") + e.FDest);
    } else if (ACode == 1) {
        log(QStringLiteral("      Skipped: ") + e.FDest);
    } else if ((ACode & 0xFF) == 128) {
        // cancelled: the worker removed its temporary file, the target is as it was
    } else if (ACode & 0x200 && !(ACode & 0x100)) {
        ++m_done;
        m_bytes += QFileInfo(e.FDest).size();
        error(QStringLiteral("Warning %1: Restoring %2 to %3 %4").arg(ACode).arg(e.FSource, e.FDest, AErrMsg));
    } else {
        ++m_done;
        ++m_doneFailed;
        ++m_errors;
        error(QStringLiteral("%1: Restoring %2 to %3 (%4)")
                  .arg(GetFileErrorMessage(ACode & 0xFFF, e.FDest), e.FSource, e.FDest, AErrMsg));
    }
}

namespace {

// Whether the copy is decrypted on the way (".enc" copies stay as they are with NoDecrypt).
bool decrypted(const TRestoreTask &ATask, const TFileTransferInfo &AEntry)
{
    return AEntry.Encrypted
           && !(ATask.NoDecrypt && AEntry.FSource.endsWith(QLatin1String(".enc"), Qt::CaseInsensitive) && !AEntry.Compressed);
}

} // namespace

namespace {

// What the user does about a refused password: the message says it, not only the exit code.
QString passwordAdvice()
{
    return QStringLiteral(" - Enter the password under \"Password\" and start again");
}

} // namespace

QString TRestoreRun::passwordRefusal(const std::vector<TFileTransferList> &ALists)
{
    for (const TFileTransferList &list : ALists) {
        QString archive;
        for (int i = 0; i < list.Count(); ++i) {
            const TFileTransferInfo &e = list.FileTransferInfo(i);
            if (e.FType == ftZipName)
                archive = e.FSource;
            if (e.FType != ftFile || !e.IsSelected || !decrypted(m_task, e))
                continue;
            const QString shown = e.FromZip ? archive : e.FSource;
            if (!passwordKnown(shown))
                return QStringLiteral("No password for the encrypted backup: \"%1\"").arg(shown) + passwordAdvice();
            TPasswordFit fit = TPasswordFit::Unknown;
            try {
                if (e.FromZip || e.ZipCompressed) {
                    TZipRead zip(e.FromZip ? archive : e.FSource, m_password, 0, 0, *m_archives);
                    (void)zip.ReadDirectoryOrRecover();
                    fit = zip.CheckPassword(e.FromZip ? e.DirIndex : 0, m_password);
                } else {
                    fit = CheckCopyPassword(e.FSource, m_password);
                }
            } catch (const std::exception &) {
                // An unreadable copy is reported by its own restore.
            }
            return fit == TPasswordFit::Wrong
                       ? QStringLiteral("Wrong password for the encrypted backup: \"%1\"").arg(shown) + passwordAdvice()
                       : QString();
        }
    }
    return {};
}

bool TRestoreRun::passwordKnown(const QString &AShown)
{
    if (!m_password.isEmpty())
        return true;
    QString typed;
    if (IsQuietMode(m_iaMode)
        || !m_ui.InputPassword(QStringLiteral("Restore"),
                               QStringLiteral("To restore encrypted file:\r\n%1\r\nrequires a password!").arg(AShown), false,
                               0, typed)
        || typed.isEmpty())
        return false;
    m_password = typed.toUtf8();
    return true;
}

bool TRestoreRun::ftpPasswordFits(TExtFtp &AFtp, const QString &AServerName, bool AGz, const QString &AShown)
{
    if (m_passwordChecked)
        return true;
    // The downloads on their way end first: their lines come before the run's.
    collectFtp(0);
    // A file that only bears the name of an encrypted copy asks for nothing: the next one tries.
    const std::unique_ptr<QIODevice> copy = FetchFtpFile(AFtp, AServerName);
    TGzFileInfo info;
    if (copy && (!IsOwnCopy(copy.get(), AGz, info) || (AGz && !info.Encrypted)))
        return true;
    QString refusal;
    if (!passwordKnown(AShown))
        refusal = QStringLiteral("No password for the encrypted backup: \"%1\"").arg(AShown);
    else if (copy && CheckCopyPassword(copy.get(), AGz, m_password) == TPasswordFit::Wrong)
        refusal = QStringLiteral("Wrong password for the encrypted backup: \"%1\"").arg(AShown);
    if (refusal.isEmpty()) {
        m_passwordChecked = true;
        return true;
    }
    ++m_errors;
    m_refusal = refusal;
    (void)fail(TExitCode::RunErrors, refusal);
    return false;
}

bool TRestoreRun::plainCopy(const TFileTransferInfo &AEntry, const TFileRoots &ARoots) const
{
    return !AEntry.FromZip && !AEntry.Compressed && !AEntry.ZipCompressed && !decrypted(m_task, AEntry) && m_localBackup
           && !m_task.ArchBit && (ARoots.LocalDest || AEntry.FSize <= kSmallFileSize);
}

namespace {

// The folder of APath (without its last name) and that name.
std::pair<QString, QString> splitPath(const QString &APath)
{
    const int slash = APath.lastIndexOf(QLatin1Char('/'));
    return {APath.left(std::max(slash, 1)), APath.mid(slash + 1)};
}

const QString outsideText = QStringLiteral("the target lies outside the destination or behind a link");
const QString noFolderText = QStringLiteral("Could not create directory");

} // namespace

bool TRestoreRun::addPlainFile(int AIndex, const TFileTransferInfo &AEntry, TFileRoots &ARoots, TPendingFile &ABatch,
                               TPendingFile &AFailed)
{
    // The target folder is made and opened without passing a link, once per folder.
    const auto [destDir, destName] = splitPath(AEntry.FDest);
    int err = 0;
    const TFolderHandlePtr target = ARoots.Targets.open(destDir, err);
    if (!target) {
        AFailed.Indices = {AIndex};
        AFailed.Code = 0x1101;
        AFailed.ErrMsg = err == ERROR_ACCESS_DENIED ? outsideText : noFolderText;
        return false;
    }
    const auto [srcDir, srcName] = splitPath(AEntry.FSource);
    const TFolderHandlePtr source = ARoots.Sources.open(srcDir, err);
    if (!source) {
        AFailed.Indices = {AIndex};
        AFailed.Code = 0x1000 | ecNotFound;
        AFailed.ErrMsg = SysErrorText(err);
        return false;
    }
    if (!ABatch.Plain)
        ABatch.Plain = std::make_unique<TRestoreCopy>(
            TRestoreCopyOptions{m_task.CreationTime, ProgramEnvironment()->ProgramSettings.CopySettings.BufferSize,
                                m_task.CopyPermissions, m_task.CopyAltStreams});
    ABatch.Plain->Add(source, srcName, target, destName, AEntry.FSize);
    ABatch.Indices.push_back(AIndex);
    return true;
}

void TRestoreRun::startBatch(TPendingFile &ABatch)
{
    ABatch.Plain->setControl(m_engine);
    if (m_workers > 1) {
        if (!m_pool)
            m_pool = std::make_unique<JobPool>(m_workers);
        ABatch.Plain->Start(*m_pool);
        ABatch.Pooled = true;
    } else {
        ABatch.Plain->RunHere(m_jobWorker);
    }
}

TRestoreRun::TPendingFile TRestoreRun::startFile(int AIndex, const TFileTransferInfo &AEntry, TZipRead *AZip,
                                                 TFileRoots &ARoots)
{
    TPendingFile p;
    p.Indices = {AIndex};
    const auto failed = [&p](int ACode, const QString &AMsg) {
        p.Code = ACode;
        p.ErrMsg = AMsg;
        return std::move(p);
    };
    const QString &dest = AEntry.FDest;
    const auto [destDir, name] = splitPath(dest);
    // The target folder is made and opened without passing a link, once per folder.
    int err = 0;
    const TFolderHandlePtr folder = ARoots.Targets.open(destDir, err);
    if (!folder)
        return failed(0x1101, err == ERROR_ACCESS_DENIED ? outsideText : noFolderText);
    const bool encrypted = decrypted(m_task, AEntry);
    // The engine's workers write through a link at the target's name: it is replaced instead.
    // A folder the run made has none.
    if (!folder->made()) {
        struct stat st {};
        if (::fstatat(folder->fd(), encodeFileName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
            && ::unlinkat(folder->fd(), encodeFileName(name).constData(), 0) < 0)
            return failed(0x1101, SysErrorText(lastWinError()));
    }
    if (encrypted && m_password.isEmpty()) {
        // Quiet runs never ask: without the task's password an encrypted file fails.
        QString typed;
        if (IsQuietMode(m_iaMode)
            || !m_ui.InputPassword(QStringLiteral("Restore"),
                                   QStringLiteral("To restore encrypted file:\r\n%1\r\nrequires a password!").arg(AEntry.FSource),
                                   false, 0, typed)
            || typed.isEmpty())
            return failed(0x110B, QStringLiteral("no password for the encrypted file"));
        m_password = typed.toUtf8();
    }
    const int bufSize = ProgramEnvironment()->ProgramSettings.CopySettings.BufferSize;
    if (AEntry.FromZip) {
        if (!AZip)
            return failed(0x1104, QStringLiteral("the archive could not be read"));
        // A link in an archive points wherever its maker chose: it is neither followed nor
        // written as a file holding its target.
        const TZipFileList &entries = AZip->Directory();
        if (AEntry.DirIndex >= 0 && std::size_t(AEntry.DirIndex) < entries.size() && entries[std::size_t(AEntry.DirIndex)].Header.UnixLink)
            return failed(0x1000 | feError | feUnsupportedFormat,
                          QStringLiteral("the zip entry is a symbolic link, which is not restored"));
        try {
            if (encrypted)
                AZip->InitEncryption(m_password, 0);
            // Several entries at once: each job reads the archive through handles of its own.
            if (m_workers > 1 && m_localBackup) {
                p.Entry = AZip->ExtractJob(AEntry.DirIndex, dest, false, folder->made());
                p.Entry->setControl(m_engine);
                if (!m_pool)
                    m_pool = std::make_unique<JobPool>(m_workers);
                p.Entry->Start(*m_pool);
                p.Pooled = true;
                return p;
            }
            AZip->ExtractToFile(AEntry.DirIndex, dest, false, folder->made());
        } catch (const EZipError &ex) {
            const auto [code, text] = zipFailure(ex);
            return failed(code, text);
        } catch (const std::exception &ex) {
            return failed(0x1104, QString::fromUtf8(ex.what()));
        }
        return p;
    }
    if (encrypted && !m_crypt)
        m_crypt = std::make_unique<TEncryption>(m_password, PwdKeyMode(QString::fromUtf8(m_password)), bufSize);
    TEncryption *crypt = encrypted ? m_crypt.get() : nullptr;
    std::unique_ptr<TCopyThread> worker;
    if (AEntry.ZipCompressed)
        worker = std::make_unique<TUnZipThread>(AEntry.FSource, dest, crypt, true, bufSize);
    else if (AEntry.Compressed)
        worker = std::make_unique<TGUnZipThread>(AEntry.FSource, dest, crypt, true, bufSize);
    else
        worker = std::make_unique<TDecryptThread>(AEntry.FSource, dest, crypt, true, bufSize);
    worker->setOverwrite(true);
    worker->setCopyTimeStamp(true);
    worker->setCopyAttr(true);
    worker->setCopyCreationTime(m_task.CreationTime);
    // Owner, mode and access list of the stored copy, or what the target folder gives within the
    // copy's mode; the streams only of a copy that is not packed (document summaries are never
    // restored).
    worker->setCopyPermissions(m_task.CopyPermissions);
    worker->setCopyAltStreams(m_task.CopyAltStreams && !AEntry.Compressed && !AEntry.ZipCompressed);
    worker->setResetArchiveBit(m_task.ArchBit);
    worker->setControl(m_engine);
    if (m_workers > 1 && m_localBackup && PooledCopyFits(AEntry.FSize, AEntry.Compressed, encrypted, m_workers)) {
        if (!m_pool)
            m_pool = std::make_unique<JobPool>(m_workers);
        worker->Start(*m_pool);
        p.Pooled = true;
    } else if (m_localBackup && AEntry.FSize <= kSmallFileSize) {
        // A small file of a local backup costs less than the hand-off to the worker's thread: it
        // is copied here (a stuck read of a network share keeps the watched worker).
        worker->RunHere(m_jobWorker);
    } else {
        worker->Start(m_jobWorker);
    }
    p.Worker = std::move(worker);
    return p;
}

bool TRestoreRun::createLink(const QString &ALinkFile, const QString &ALinkPath, const QString &ADestRoot)
{
    QFile file(ALinkFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("File not found: \"%1\"").arg(ALinkPath));
        return false;
    }
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
    const QString target = lines.value(1).trimmed();
    // A link may lead only to a place inside the restored tree: relative without "..", or an
    // absolute path below the destination.
    const bool safe = !target.isEmpty()
                      && (IsSafeRelativeName(target) || (target.startsWith(QLatin1Char('/')) && !target.contains(QLatin1String("/../"))
                                                         && !target.endsWith(QLatin1String("/..")) && isInside(shown(ADestRoot), target)));
    if (!safe || !insideWithoutLinks(ADestRoot, ALinkPath)) {
        error(QStringLiteral("Error creating symbolic link: \"%1\" (%2): the target lies outside the destination")
                  .arg(target, ALinkPath));
        return false;
    }
    if (QFileInfo(ALinkPath).isSymLink())
        QFile::remove(ALinkPath);
    if (!QFile::link(target, ALinkPath)) {
        error(QStringLiteral("Error creating symbolic link: \"%1\" (%2)").arg(target, ALinkPath));
        return false;
    }
    return true;
}

bool TRestoreRun::connectFtp(std::unique_ptr<TExtFtp> &AFtp, TExitCode &ACode)
{
    try {
        QString reason;
        if (!ConnectFtp(m_task.Ftp, AFtp, {}, &reason) || !AFtp) {
            ACode = fail(TExitCode::SourceNotFound, QStringLiteral("Connection to FTP server failed: %1").arg(GetFtpUrl(m_task.Ftp))
                                                        + (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')'));
            return false;
        }
    } catch (const std::exception &e) {
        ACode = fail(TExitCode::RunErrors, QStringLiteral("Unexpected error (%1)").arg(QString::fromUtf8(e.what())));
        return false;
    }
    if (m_task.Ftp.SecureMode > 0 && !AFtp->TlsActive()) {
        AFtp->Disconnect();
        ACode = fail(TExitCode::SourceNotFound, QStringLiteral("The FTP server did not accept an encrypted connection: %1").arg(GetFtpUrl(m_task.Ftp)));
        return false;
    }
    return true;
}

TExitCode TRestoreRun::fetchFtpArchives()
{
    std::unique_ptr<TExtFtp> ftp;
    TExitCode code = TExitCode::Success;
    if (!connectFtp(ftp, code))
        return code;
    // A stop ends a transfer at once, also from a server that stopped answering.
    const TCancelHook stopHook(m_control, [f = ftp.get()] { f->Interrupt(); });
    m_ftpArchives = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kelvex-restore-XXXXXX"));
    const QString url = GetFtpUrl(m_task.Ftp);
    m_ftpArchiveUrl = url.endsWith(u'/') ? url.chopped(1) : url;
    bool fetched = false;
    if (m_task.RestoreMode == 1) {
        m_ftpWalk = TFtpWalkGuard();
        fetched = m_ftpArchives->isValid() && fetchFtpFolder(*ftp, m_ftpArchives->path(), true, 0);
    } else {
        fetched = m_ftpArchives->isValid() && fetchFtpFolder(*ftp, m_ftpArchives->path(), false, 0);
    }
    ftp->Disconnect();
    if (stopped()) {
        m_status = QStringLiteral("Canceled by user");
        return TExitCode::Aborted;
    }
    if (!fetched)
        return fail(TExitCode::SourceNotFound, QStringLiteral("Backup directory not found: \"%1\"").arg(url));
    // The archive of a single-archive backup: the one the task names, else the newest on the server.
    QString zipName = QFileInfo(m_task.Source).fileName();
    if (m_task.RestoreMode == 1) {
        zipName = QStringLiteral("*.zip");
    } else if (zipName.isEmpty() || !QFileInfo::exists(JoinPath(m_ftpArchives->path(), zipName))) {
        const QFileInfoList zips = QDir(m_ftpArchives->path()).entryInfoList({QStringLiteral("*.zip")}, QDir::Files, QDir::Time);
        if (zips.isEmpty())
            return fail(TExitCode::SourceNotFound, QStringLiteral("Backup directory not found: \"%1\"").arg(url));
        zipName = zips.first().fileName();
    }
    m_task.FtpBackup = false;
    m_task.UserName.clear();
    m_task.Source = JoinPath(m_ftpArchives->path(), zipName);
    return TExitCode::Success;
}

bool TRestoreRun::fetchFtpFolder(TExtFtp &AFtp, const QString &ALocalDir, bool ATree, int ADepth)
{
    TFileList files;
    TDirectoryList dirs;
    if (!AFtp.GetFileList(&files) || (ATree && !AFtp.GetDirList(&dirs)) || !QDir().mkpath(ALocalDir))
        return false;
    // A single archive may be split: its parts ("name.z01", ...) come with it.
    static const QRegularExpression archivePart(QStringLiteral("\\.(zip|z[0-9]{2,})$"), QRegularExpression::CaseInsensitiveOption);
    for (int i = 0; i < files.Count() && !stopped(); ++i) {
        const QString name = files.Strings(i);
        if (!IsSafeRelativeName(name) || name.contains(QLatin1Char('/')) || !archivePart.match(name).hasMatch()
            || IsFtpTempName(name))
            continue;
        QFile local(JoinPath(ALocalDir, name));
        if (!local.open(QIODevice::ReadWrite | QIODevice::Truncate) || AFtp.Fill(files.Objects(i)->FFileName, local) != 0) {
            error(QStringLiteral("Error reading the FTP file \"%1\"").arg(name));
            return false;
        }
        local.close();
        // The archive's time decides which archive is the newest.
        const qint64 secs = qint64(std::llround((files.Objects(i)->FModifiedDateGMT - UnixDateDelta) * 86400.0));
        if (local.open(QIODevice::ReadWrite))
            (void)local.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime);
    }
    for (int i = 0; i < dirs.Count() && !stopped(); ++i) {
        const QString name = dirs.Strings(i);
        if (!IsSafeRelativeName(name) || name.contains(QLatin1Char('/')) || !AFtp.ChangeToDir(name))
            continue;
        const bool ok = !AFtp.WalkMayEnter(m_ftpWalk, ADepth + 1) || fetchFtpFolder(AFtp, JoinPath(ALocalDir, name), true, ADepth + 1);
        if (!AFtp.ChangeOneDirUp() || !ok)
            return false;
    }
    return true;
}

bool TRestoreRun::archivesNotFiles(const QString &ABackup)
{
    switch (ClassifyTopArchives(ABackup)) {
    case TTopArchives::ZipLayout:
        return true;
    case TTopArchives::Doubt:
        m_archiveDoubts << ArchivesKeptAsFilesText(ABackup);
        return false;
    case TTopArchives::None:
        break;
    }
    return false;
}

bool TRestoreRun::ftpArchivesNotFiles(TExtFtp &AFtp)
{
    TFileList files;
    if (!AFtp.GetFileList(&files))
        return false; // the restore's own listing reports it
    QStringList names;
    for (int i = 0; i < files.Count(); ++i)
        names << files.Strings(i);
    QStringList archives;
    if (!HoldsArchivesOnly(names, &archives))
        return false;
    // A folder that also holds subfolders is a source's, as is one with archives of its own.
    TDirectoryList dirs;
    if (!AFtp.GetDirList(&dirs) || dirs.Count() > 0)
        return false;
    // One archive decides: the others would come down only to be refused as well.
    const int first = int(names.indexOf(archives.first()));
    const std::unique_ptr<QIODevice> zip = FetchFtpFile(AFtp, files.Objects(first)->FFileName);
    if (!zip || !IsArchiveNotCopy(zip.get()))
        return false;
    if (ZipLayoutNamed(names))
        return true;
    m_archiveDoubts << ArchivesKeptAsFilesText(GetFtpUrl(m_task.Ftp));
    return false;
}

TExitCode TRestoreRun::restoreFtp(const QString &ADest)
{
    std::unique_ptr<TExtFtp> ftp;
    TExitCode failed = TExitCode::Success;
    if (!connectFtp(ftp, failed))
        return failed;
    // A stop ends every download at once (the sessions too), also from a server that stopped
    // answering.
    const TCancelHook stopHook(m_control, [f = ftp.get()] { f->Interrupt(); });
    TScanContext ctx{m_task, GetAgeFilter(m_task.Mode, m_task.TimeCount, m_task.Date, QDate::currentDate())};
    ctx.Stopped = [this] { return stopped(); };
    ctx.Filter.SetRegular(m_task.Regular);
    try {
        ctx.Filter.SetFilter(m_task.Filter);
    } catch (...) {
    }
    ctx.Filter.SetMode(m_task.FilterMode);
    QString selection = ctx.Age.Text;
    if (m_task.FilterMode != fmOff)
        selection += QStringLiteral(" [") + m_task.Filter + u']';
    begin(GetFtpUrl(m_task.Ftp), QStringLiteral("to: ") + ADest, selection);
    // What the connection decided on its own (a certificate taken on first use, a login that
    // went unencrypted) is read in the run's log, as a backup's connection is.
    for (const QString &note : ftp->ConnectNotes())
        if (m_runLog)
            m_runLog->WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + note);
    if (ftpArchivesNotFiles(*ftp)) {
        ftp->Disconnect();
        return fail(TExitCode::InvalidTask, ArchivesNotFilesText(GetFtpUrl(m_task.Ftp)));
    }
    for (const QString &doubt : std::as_const(m_archiveDoubts))
        log(QStringLiteral("  *** ") + doubt);
    if (const std::optional<TExitCode> code = finishInterruptedSwaps(ADest)) {
        ftp->Disconnect();
        return *code;
    }
    if (!QDir().mkpath(ADest)) {
        ftp->Disconnect();
        return fail(TExitCode::DestNotFound, QStringLiteral("Could not create directory: \"%1\"").arg(ADest));
    }
    if (!lockTarget(ADest)) {
        ftp->Disconnect();
        return fail(TExitCode::DestNotFound, QStringLiteral("The destination \"%1\" is in use by another run").arg(ADest));
    }
    m_workers = FtpLaneCount(ProgramEnvironment()->ProgramSettings.OtherSettings.CopyWorkers);
    m_lanes = std::make_unique<TFtpLanes>(*ftp, m_workers);
    ftp->SetOnListingWarning([this](const QString &Text) {
        ++m_errors;
        error(Text);
    });
    m_ftpWalk = TFtpWalkGuard();
    const int listener = linkEngine();
    QString unexpected;
    try {
        restoreFtpFolder(*ftp, ctx, ADest, QString());
    } catch (const std::exception &e) {
        unexpected = QString::fromUtf8(e.what());
    }
    // The downloads on their way count (or, cancelled, leave their targets as they were).
    collectFtp(0);
    m_control.RemoveListener(listener);
    m_pool.reset();
    m_lanes.reset();
    ftp->Disconnect();
    if (!unexpected.isEmpty())
        return fail(TExitCode::RunErrors, QStringLiteral("Unexpected error (%1)").arg(unexpected));
    if (!m_refusal.isEmpty())
        return TExitCode::RunErrors;
    if (stopped()) {
        m_status = QStringLiteral("Canceled by user");
        return TExitCode::Aborted;
    }
    if (m_errors > 0) {
        m_status = QStringLiteral("%1 error(s) during restore").arg(m_errors);
        return TExitCode::RunErrors;
    }
    m_status = ctx.Added == 0 ? noMatchText : QStringLiteral("OK");
    return TExitCode::Success;
}

// A download on its way: on the pool over a connection of its own, or on the run's connection.
struct TRestoreRun::TFtpPending {
    QString ServerName;  // in the server folder as listed
    QString Dest;        // empty: a copy of the suite's is not restored
    // A file that bears a copy's name: its header decides, and any other file goes unchanged to
    // PlainDest (empty: it is not restored).
    bool Judged = false;
    QString PlainDest;
    qint64 FileTime = 0; // the listing's time (Unix seconds)
    // Over a connection of its own (which the job holds) or over the run's.
    std::unique_ptr<TGatedFtpJob<TReadFtpThread>> Worker;
};

void TRestoreRun::restoreFtpFolder(TExtFtp &AFtp, TScanContext &ACtx, const QString &ADestRoot, const QString &ASubDir)
{
    const QString dest = ASubDir.isEmpty() ? ADestRoot : ADestRoot + QLatin1Char('/') + ASubDir;
    // Every line of the run's own comes after the lines of the downloads before it.
    const auto failed = [this](const QString &ALine) {
        collectFtp(0);
        ++m_errors;
        error(ALine);
    };
    TFileList files;
    TDirectoryList dirs;
    if (!AFtp.GetFileList(&files) || !AFtp.GetDirList(&dirs)) {
        failed(QStringLiteral("Error reading the FTP directory \"%1\"").arg(ASubDir));
        return;
    }
    removeStaleTemps(dest);
    // A folder that is empty on the server comes back empty, as from a local backup.
    if (m_task.EmptyDirs && !ASubDir.isEmpty() && files.Count() == 0 && dirs.Count() == 0) {
        if (!insideWithoutLinks(ADestRoot, dest) || !QDir().mkpath(dest))
            failed(QStringLiteral("Could not create directory: \"%1\"").arg(dest));
        return;
    }
    // The pool's connections go to the folder by its full name.
    const QString serverDir = m_workers > 1 ? AFtp.GetCurrentDir() : QString();
    for (int i = 0; i < files.Count() && !stopped(); ++i) {
        const QString name = files.Strings(i);
        if (!IsSafeRelativeName(name) || name.contains(QLatin1Char('/'))
            || name.compare(QLatin1String("$TimeStamp.kvu"), Qt::CaseInsensitive) == 0
            || name.endsWith(QLatin1String(".kvlink"), Qt::CaseInsensitive) || IsFtpTempName(name))
            continue;
        if (!restoreFtpFile(AFtp, ACtx, {ADestRoot, ASubDir, dest, serverDir}, *files.Objects(i), name))
            return;
    }
    for (int i = 0; i < dirs.Count() && !stopped(); ++i) {
        const QString name = dirs.Strings(i);
        if (!IsSafeRelativeName(name) || name.contains(QLatin1Char('/')))
            continue;
        if (!AFtp.ChangeToDir(name)) {
            failed(QStringLiteral("Error changing to the FTP directory \"%1\"").arg(name));
            continue;
        }
        const QString sub = ASubDir.isEmpty() ? name : ASubDir + QLatin1Char('/') + name;
        if (AFtp.WalkMayEnter(m_ftpWalk, int(sub.count(QLatin1Char('/'))) + 1))
            restoreFtpFolder(AFtp, ACtx, ADestRoot, sub);
        if (!AFtp.ChangeOneDirUp()) {
            failed(QStringLiteral("Error changing to the parent FTP directory of \"%1\"").arg(name));
            return;
        }
    }
}

bool TRestoreRun::restoreFtpFile(TExtFtp &AFtp, TScanContext &ACtx, const TFtpFolder &AFolder, const TFtpFileInfo &AInfo,
                                 const QString &AName)
{
    const QString lower = AName.toLower();
    const bool gz = m_task.UnpackGz() && (lower.endsWith(QLatin1String(".gz")) || lower.endsWith(QLatin1String(".gze")));
    const bool zip = !gz && m_task.UnpackZip() && lower.endsWith(QLatin1String(".zip"));
    const bool enc = !gz && !zip && !m_task.NoDecrypt && lower.endsWith(QLatin1String(".enc"));
    // A ".gz", ".gze" or ".enc" file is a copy of the suite's only when its header says so, as
    // from a local backup: the download decides, with both names weighed here.
    const bool judged = gz || enc;
    const QString copyName = gz || zip || enc ? AName.left(AName.lastIndexOf(QLatin1Char('.'))) : AName;
    const qint64 fileTime = qint64(std::llround((AInfo.FModifiedDateGMT - UnixDateDelta) * 86400.0));
    const auto matches = [&ACtx](const QString &ATarget) {
        return ACtx.Filter.Mode() == fmOff || ACtx.Filter.MatchesFilter(ATarget);
    };
    bool asCopy = matches(copyName);
    bool asPlain = judged && matches(AName);
    if (!(asCopy || asPlain) || !CheckFileAge(ACtx.Age.AgeType, fileTime, ACtx.Age.RefTime))
        return true;
    while (m_control.Paused() && !stopped())
        (void)m_control.WaitWhilePaused(100);
    // The first encrypted copy tries the password before anything is written.
    if (asCopy && (enc || (gz && lower.endsWith(QLatin1String(".gze"))))
        && !ftpPasswordFits(AFtp, AInfo.FFileName, gz,
                            GetFtpUrl(m_task.Ftp) + QLatin1Char('/')
                                + (AFolder.SubDir.isEmpty() ? AName : AFolder.SubDir + QLatin1Char('/') + AName)))
        return false;
    const QString copyDest = AFolder.Dest + QLatin1Char('/') + copyName;
    const QString plainDest = AFolder.Dest + QLatin1Char('/') + AName;
    ++ACtx.Matching;
    // A download of this run to the same name ("a" from "a.gz") is in place before the rule
    // looks at the target.
    const auto restoring = [this](const QString &ADest) {
        return std::any_of(m_ftpPending.begin(), m_ftpPending.end(), [&ADest](const std::unique_ptr<TFtpPending> &p) {
            return p->Dest == ADest || p->PlainDest == ADest;
        });
    };
    if ((asCopy && restoring(copyDest)) || (asPlain && restoring(plainDest)))
        collectFtp(0);
    const auto admitted = [&](const QString &ADest) {
        const QFileInfo existing(ADest);
        return OverwriteRule(m_task.Overwrite, fileTime, existing.exists() ? existing.lastModified().toSecsSinceEpoch() : -1,
                             m_task.Timespan, m_task.IgnoreDst)
               == TOverwriteDecision::Restore;
    };
    asCopy = asCopy && admitted(copyDest);
    asPlain = asPlain && admitted(plainDest);
    if (!asCopy && !asPlain) {
        ++ACtx.Skipped;
        return true;
    }
    ++ACtx.Added;
    if ((asCopy && !insideWithoutLinks(AFolder.DestRoot, copyDest))
        || (asPlain && !insideWithoutLinks(AFolder.DestRoot, plainDest)) || !QDir().mkpath(AFolder.Dest)) {
        collectFtp(0);
        ++m_errors;
        error(QStringLiteral("Could not create directory: \"%1\"").arg(AFolder.Dest));
        return true;
    }
    if (!m_password.isEmpty() && !m_crypt)
        m_crypt = std::make_unique<TEncryption>(m_password, PwdKeyMode(QString::fromUtf8(m_password)),
                                                ProgramEnvironment()->ProgramSettings.CopySettings.BufferSize);
    auto file = std::make_unique<TFtpPending>();
    file->ServerName = AInfo.FFileName;
    file->Dest = asCopy ? copyDest : QString();
    file->PlainDest = judged && asPlain ? plainDest : QString();
    file->Judged = judged;
    file->FileTime = fileTime;
    startFtpFile(AFtp, AFolder.ServerDir, std::move(file), gz, zip, judged, AInfo.FSize);
    return true;
}

void TRestoreRun::startFtpFile(TExtFtp &AFtp, const QString &AServerDir, std::unique_ptr<TFtpPending> AFile,
                               bool ACompressed, bool AZip, bool ACrypt, qint64 ASize)
{
    // A folder whose full name the server did not tell is the run's own connection's.
    std::unique_ptr<TExtFtp> session;
    if (m_workers > 1 && !AServerDir.isEmpty())
        session = m_lanes->Take(
            AServerDir, [this] { return m_ftpPending.size(); }, [this] { collectFtp(m_ftpPending.size() - 1); });
    const bool onPool = session != nullptr;
    const int bufSize = ProgramEnvironment()->ProgramSettings.CopySettings.BufferSize;
    TEncryption *crypt = ACrypt ? m_crypt.get() : nullptr;
    auto worker = onPool ? std::make_unique<TGatedFtpJob<TReadFtpThread>>(std::move(session), AFile->ServerName,
                                                                          AFile->Dest, ASize, crypt, ACompressed, AZip,
                                                                          true, bufSize)
                         : std::make_unique<TGatedFtpJob<TReadFtpThread>>(&AFtp, AFile->ServerName, AFile->Dest,
                                                                          ASize, crypt, ACompressed, AZip, true, bufSize);
    worker->setOverwrite(true);
    worker->setControl(m_engine);
    if (AFile->Judged)
        worker->setPlainDest(AFile->PlainDest);
    if (onPool) {
        if (!m_pool)
            m_pool = std::make_unique<JobPool>(m_workers);
        worker->Start(*m_pool);
    } else {
        worker->Start(m_jobWorker);
    }
    AFile->Worker = std::move(worker);
    m_ftpPending.push_back(std::move(AFile));
    // The run's connection lists the next folder: its download ends first.
    if (!onPool)
        collectFtp(0);
}

void TRestoreRun::collectFtp(size_t AKeep)
{
    while (m_ftpPending.size() > AKeep) {
        const std::unique_ptr<TFtpPending> p = std::move(m_ftpPending.front());
        m_ftpPending.pop_front();
        QString errMsg;
        std::unique_ptr<TCopyThread> job = std::move(p->Worker);
        auto *reader = static_cast<TGatedFtpJob<TReadFtpThread> *>(job.get());
        const int code = WaitForWorker(job, kStallTimeoutMs, &errMsg, nullptr, &m_cancelGrace);
        // Given up, the job keeps its connection: it may still use it when its blocked call returns.
        if (!job)
            reader = nullptr;
        // The listing's time, or the time the packed copy carries.
        const qint64 stamp = reader && reader->ModTime() ? qint64(reader->ModTime()) : p->FileTime;
        // Where a file judged by its header went; a kind the rule or filter refused stays away.
        QString dest = p->Dest.isEmpty() ? p->PlainDest : p->Dest;
        const bool skipped = reader && reader->Skipped();
        if (reader && !reader->Target().isEmpty())
            dest = reader->Target();
        if (reader) {
            std::unique_ptr<TExtFtp> session = reader->ReleaseSession();
            job.reset();
            m_lanes->Give(std::move(session));
        }
        if ((code & 0xFF) == ecUserBreak || (code == 0 && skipped))
            continue; // cancelled (the target is as it was), or not to be restored
        ++m_done;
        if (code != 0 && !(code & 0x200 && !(code & 0x100))) {
            ++m_doneFailed;
            ++m_errors;
            error(QStringLiteral("%1: Restoring %2 to %3 (%4)").arg(GetFileErrorMessage(code & 0xFFF, dest), p->ServerName, dest, errMsg));
            continue;
        }
        QFile out(dest);
        m_bytes += out.size();
        if (out.open(QIODevice::ReadWrite))
            (void)out.setFileTime(QDateTime::fromSecsSinceEpoch(stamp), QFileDevice::FileModificationTime);
        log(QStringLiteral("      Restored: ") + dest);
    }
}

namespace {

// Whether the backup folder Backup holds no copy of the target file Name in any form (plain,
// encrypted, compressed, zipped): Gone only when each form is surely absent; a doubt gives
// Unknown with the entry in Doubt.
TEntryCheck copyGoneFromBackup(const QString &Backup, const QString &Name, QString &Doubt)
{
    const QString b = Backup + QLatin1Char('/') + Name;
    TEntryCheck doubt{TEntryState::Gone, false, 0};
    for (const char *suffix : {"", ".enc", ".gz", ".gze", ".zip"}) {
        const QString copy = b + QLatin1String(suffix);
        const TEntryCheck c = CheckEntryGone(copy);
        if (c.Unknown() && !doubt.Unknown()) {
            doubt = c;
            Doubt = copy;
        }
        // A zip file is a copy of the target file only when it holds it.
        if (c.State == TEntryState::Present && (qstrcmp(suffix, ".zip") != 0 || IsZipCopy(b)))
            return c;
    }
    return doubt;
}

} // namespace

// What one synchronisation compares: the backup folder and its identity, the target, and the
// task's file filter; and what it found to delete: the list the user is shown (a heading per
// folder, the files below it), with the backup folder each file was looked for in.
struct TRestoreRun::TSyncScope {
    QString BackupRoot;
    QString DestRoot;
    TFolderId Backup;
    const TTextFilter &Filter;
    TFileTransferList Candidates;
    QHash<int, QString> BackupOf; // list index of a file -> the backup folder without its copy
};

void TRestoreRun::synchronise(const QString &ABackupRoot, const QString &ADestRoot, const TTextFilter &AFilter)
{
    TSyncScope scope{ABackupRoot, ADestRoot, FolderIdentity(ABackupRoot), AFilter, {}, {}};
    // A target that leads into the backup (it was checked, but links and mounts may change while
    // the run goes on) loses nothing.
    if (LiesInDir(ABackupRoot, ADestRoot))
        return;
    scope.Candidates.AddItem(ADestRoot, ftRoot, ADestRoot, ADestRoot, 0, 0);
    synchroniseFolder(scope, QString());
    if (stopped() || scope.BackupOf.isEmpty())
        return;
    // A run that may ask shows every file it would delete; only what the answer keeps selected goes.
    if (!syncConfirmed(scope.Candidates, ADestRoot, int(scope.BackupOf.size()))) {
        m_syncDeclined = true;
        log(QStringLiteral("  ==> ") + syncDeclinedText(), TLogLevel::Short, true);
        return;
    }
    for (int i = 0; i < scope.Candidates.Count() && !stopped(); ++i) {
        const TFileTransferInfo &e = scope.Candidates.FileTransferInfo(i);
        if (e.FType != ftFile || !e.IsSelected || !scope.BackupOf.contains(i))
            continue;
        // The backup may have changed while the user looked: its copy is looked for once more.
        QString doubt;
        const TEntryCheck copy = copyGoneFromBackup(scope.BackupOf.value(i), QFileInfo(e.FSource).fileName(), doubt);
        if (copy.Unknown()) {
            ++m_errors;
            error(EntryUnknownText(doubt, copy));
            continue;
        }
        if (!copy.Gone())
            continue;
        if (QFile::remove(e.FSource)) {
            ++m_deleted;
            log(QStringLiteral("      File was deleted: \"%1\"").arg(e.FSource));
        } else {
            ++m_errors;
            error(QStringLiteral("Error deleting file: \"%1\"").arg(e.FSource));
        }
    }
}

bool TRestoreRun::syncConfirmed(TFileTransferList &AList, const QString &ADest, int ACount)
{
    TFileConfirmation *confirmation = ProgramConfirmation();
    if (m_iaMode != iaPrompt || !confirmation)
        return true;
    TConfirmRequest r;
    r.CMode = cmCleanupFiles;
    r.ContextMode = cmView;
    r.Taskname = QFileInfo(TaskName).completeBaseName();
    r.Source = ADest;
    r.sDest = QStringLiteral("will be synchronized with \"%1\"").arg(ShortenPath(m_task.Source, 40));
    r.sFilter = QStringLiteral("Filter: %1").arg(m_task.Filter);
    r.ShowEmpty = false;
    r.Anzahl = ACount;
    return ConfirmCandidates(*confirmation, r, AList);
}

QString TRestoreRun::syncDeclinedText()
{
    return QStringLiteral("Synchronization canceled by user: no files deleted");
}

void TRestoreRun::synchroniseFolder(TSyncScope &AScope, const QString &ASubDir)
{
    const QString dest = ASubDir.isEmpty() ? AScope.DestRoot : AScope.DestRoot + QLatin1Char('/') + ASubDir;
    const QString backup = ASubDir.isEmpty() ? AScope.BackupRoot : AScope.BackupRoot + QLatin1Char('/') + ASubDir;
    // The backup itself, met inside the target, loses nothing.
    if (!ASubDir.isEmpty() && AScope.Backup.Valid && FolderIdentity(dest) == AScope.Backup)
        return;
    // The backup folder is examined first: one that cannot be examined proves nothing, and
    // nothing at or below its target folder goes.
    if (const TEntryCheck source = CheckEntryGone(backup, TEntryLook::Folder); source.Unknown()) {
        ++m_errors;
        error(EntryUnknownText(backup, source));
        return;
    }
    // The target folder itself may be named by a link; below it no link is followed.
    const QString listed = ASubDir.isEmpty() && QFileInfo(dest).isSymLink() ? QFileInfo(dest).canonicalFilePath() : dest;
    TDirEntries entries;
    if (const int err = ListDirEntries(listed.isEmpty() ? dest : listed, entries); err != 0) {
        if (err == ERROR_PATH_NOT_FOUND && !ASubDir.isEmpty())
            return; // gone since it was listed: nothing left to delete
        ++m_errors;
        error(SafeFormat(DirErrorText(err), dest) + QStringLiteral(" (") + SystemErrorMessage(err) + u')');
        return;
    }
    // The list shows files below the heading of their folder only: the root has one too.
    bool headed = false;
    for (const QString &name : entries.Files + entries.Others) {
        if (stopped())
            return;
        // A file the task's filter leaves out was never the restore's business: it stays.
        if (name.endsWith(QLatin1String(".kvlink"), Qt::CaseInsensitive) || !AScope.Filter.MatchesFilter(name))
            continue;
        QString doubt;
        const TEntryCheck copy = copyGoneFromBackup(backup, name, doubt);
        if (copy.Unknown()) {
            ++m_errors;
            error(EntryUnknownText(doubt, copy));
            continue;
        }
        if (!copy.Gone())
            continue;
        if (!headed) {
            AScope.Candidates.AddAndSelectItem(ASubDir.isEmpty() ? QStringLiteral("./") : QStringLiteral("./") + ASubDir + u'/', ftDir,
                                               dest, dest, 0, 0);
            headed = true;
        }
        const QString target = dest + QLatin1Char('/') + name;
        const QFileInfo info(target);
        const TDateTime stamp = UnixDateDelta + double(info.lastModified().toSecsSinceEpoch()) / 86400.0;
        const int index = AScope.Candidates.AddItem(name, ftFile, target, target, stamp, 0, 0, info.size(), info.size(), false,
                                                    false, false, true);
        AScope.BackupOf.insert(index, backup);
    }
    // Never into links: what a link leads to is not part of the destination.
    for (const QString &name : entries.Folders)
        synchroniseFolder(AScope, ASubDir.isEmpty() ? name : ASubDir + QLatin1Char('/') + name);
}

} // namespace kv
