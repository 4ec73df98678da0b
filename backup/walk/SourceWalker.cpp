#include "backup/walk/SourceWalker.h"

#include "backup/context/RunTexts.h"
#include "backup/task/BackupTask.h"
#include "backup/walk/ArchiveDest.h"
#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/OpenAhead.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/WinErrors.h"

#include <QDate>
#include <QHash>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace kv {

namespace {

// The request of walkFiles' listing.
constexpr qint32 FileListing = (faAnyFile & ~faDirectory) | faReportErrors;

constexpr ResString rsDirJunction{"Directory junction: \"%s\" => \"%s\""};
constexpr ResString rsSymbolicLink{"Symbolic link: \"%s\" => \"%s\""};
constexpr ResString rsRecursiveSkipped{"recursive (skipped)"};
constexpr ResString rsDestinationSkipped{"Destination of the run (skipped): \"%s\""};
constexpr ResString rsWriteInfo{"write info"};
constexpr ResString rsIgnored{"ignored"};
constexpr ResString rsCurrentDirectory{"Current directory: \"%s\""};
constexpr ResString rsNoRegularFile{"not a regular file (pipe, socket or device)"};
constexpr ResString rsExcludedDirectory{"Excluded directory: \"%s\""};
constexpr ResString rsRootFilesExcluded{"Files in root directory are excluded"};
constexpr ResString rsBeingScanned{"is being scanned:"};
constexpr ResString rsErrorScanning{"Error scanning directory: "};
constexpr ResString rsZipArchive{"Zip archive"};
constexpr ResString rsDeleteEmptyZip{"Delete empty zip archive: "};
constexpr ResString rsFtpUnavailable{"FTP destinations are not available in this program: \"%s\""};

const QString WalkIndent6 = QStringLiteral("      ");
const QString WalkGroup = QStringLiteral("B");
const QString WalkErrorPrefix = QString::fromLatin1(LogErrorPrefix);

constexpr ResString rsNameOfOtherSource{"Not copied: \"%s\" was written from the source folder \"%s\" in this run"};
constexpr ResString rsSameServerName{"Not copied: \"%s\" has the same name on the FTP server as \"%s\" (\"%s\")"};
constexpr ResString rsDestFolderIsLink{"Destination folder \"%s\" is a link: nothing is copied into it"};
constexpr ResString rsSameDestName{"Not copied: \"%s\" has the same name at the destination as \"%s\" (\"%s\")"};
constexpr ResString rsEmptyZipKept{"The previous zip archive is kept: no file was added to \"%s\""};

QString joinSub(const QString &SubDir, const QString &Name)
{
    if (SubDir.isEmpty())
        return Name;
    // One allocation: this runs for every file of a walk.
    QString path(SubDir.size() + 1 + Name.size(), Qt::Uninitialized);
    QChar *out = std::copy(SubDir.cbegin(), SubDir.cend(), path.data());
    *out++ = PathDelimiter;
    std::copy(Name.cbegin(), Name.cend(), out);
    return path;
}

// The archive holds a file entry, or cannot be read (then it is not ours to overwrite with
// nothing either).
bool archiveHoldsFiles(const QString &ZipFile, const QByteArray &Password)
{
    if (!QFileInfo::exists(ZipFile))
        return false;
    try {
        TZipRead zip(ZipFile, Password);
        zip.ReadDirectory();
        for (const TZipEntry &e : zip.Directory())
            if (!e.Name.endsWith(u'/'))
                return true;
        return false;
    } catch (const std::exception &) {
        return true;
    }
}

// Text + the system's reason for Code in brackets, so that the error line itself says why.
QString withReason(const QString &Text, int Code)
{
    return Text + QStringLiteral(" (") + SystemErrorMessage(Code) + QLatin1Char(')');
}
} // namespace

// Whether the link Link (to a file) points into the folder Root (Resolved: Root with its links
// resolved, filled at the first call); Target: where it points, empty when nowhere.
bool linkInside(const QString &Link, const QString &Root, QString &Resolved, QString &Target)
{
    Target = QFileInfo(Link).canonicalFilePath();
    if (Target.isEmpty())
        return true;  // dangling: there is nothing to read, the copy reports it
    if (Resolved.isEmpty())
        Resolved = QFileInfo(Root).canonicalFilePath();
    return !Resolved.isEmpty() && IsInDir(Resolved, Target);
}

QByteArray LinkInfoBytes(const QString &Target, int Kind)
{
    const QString text = QStringLiteral("# Junction\r\n") + Target + QStringLiteral("\r\n") + QString::number(Kind)
                         + QStringLiteral("\r\n");
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString LinkInfoName(const QString &DestDir)
{
    return ChangeExt(withoutTrailingDelimiters(DestDir), QStringLiteral("kvlink"));
}

// The names and state of one call of the walk.
struct TSourceWalker::TWalkFolder {
    QString SrcRoot;
    QString DestRoot;
    QString SubDir;
    QString CurDir;       // the source folder with a trailing delimiter
    QString RealParent;
    TFileTimestamps DirTimestamps;
    quint32 DirAttr = 0;
    bool IsRoot = false;
    bool Selected = false;
    bool RootFilesExcluded = false;
    bool FilesAdded = false;
    // The walk of this folder: the selection is by tagged subfolders, it is a link, its
    // subfolders' parent counts as selected, its destination folder, the FTP base, and whether
    // its FTP folder was entered.
    bool Tagged = false;
    bool IsLink = false;
    bool SubParentSelected = false;
    QString DestDir;
    QString FtpBase;
    bool Interactive = false;
    bool FtpEntered = false;
    // The names of the copies made in this folder (on the server: as the server has them),
    // each with the source path that took it.
    QHash<QString, QString> StoredNames;
    std::unique_ptr<TZipWrite> Zip;
    QString ZipTemp;
    TFileCopy::TFolder Copy;
    // The destination folder is a folder now, looked at or made on entry (plain local copies
    // whose folders are made on entry); made by this run: it held nothing before the run's own
    // copies, so a subfolder's folder is made in one step and nothing in it is looked for.
    bool DestThere = false;
    bool DestMade = false;
    // The parent's destination folder is the one that holds DestDir, and was made by this run.
    bool InMadeParent = false;
    TFolderId ListedId;   // as the parent's listing saw the folder (a link: not valid)
};

TSourceWalker::TSourceWalker(TBackupRunContext &Context)
    : m_ctx(Context), m_waits(std::make_unique<TCopyWaits>(Context)),
      m_copy(std::make_unique<TFileCopy>(Context, *m_waits))
{
}

TSourceWalker::~TSourceWalker() = default;

int TSourceWalker::logLevel() const
{
    return m_ctx.Log.CurrentLogMode();
}

bool TSourceWalker::Stopped()
{
    const bool cancelled = m_waits->SyncCancel();
    return cancelled || m_copy->Stopped();
}

QString TSourceWalker::destFileName(const QString &Name) const
{
    QString name = ChangeCase(Name, m_ctx.Settings.FnMode);
    if (m_ctx.Settings.ReplMode == cpSimple)
        name = ReplaceInvalidChars(name, m_ctx.Settings.ReplChar);
    return name;
}

QString TSourceWalker::mapSource(const QString &Name) const
{
    return MapSourceDrive(m_ctx.Program.ReplSourceDrv(), Name);
}

void TSourceWalker::ShowRunProgress(qint32 Count, qint64 Bytes)
{
    const qint64 total = m_ctx.State.TotalSize;
    if (total <= 0)
        return;
    const qint64 done = m_ctx.Program.SizeProgress ? Bytes : Count;
    const int percent = int(done * 100 / total);
    m_ctx.Ui.SetTotalProgress(percent);
    // Called for every file; the percentage changes far less often.
    if (percent == m_shownPercent)
        return;
    m_shownPercent = percent;
    if (m_taskName.isNull())
        m_taskName = QFileInfo(m_ctx.Program.TaskFileName).completeBaseName();
    m_ctx.Host.SetProgressInfo(QString(), m_taskName, percent);
}

void TSourceWalker::WriteLinkInfo(const QString &DestDir, const QString &Target, int Kind)
{
    const QString dir = withoutTrailingDelimiters(DestDir);
    if (!m_ctx.FileOps.CreateDirWithLog(GetParentDir(dir), WalkGroup, true))
        return;
    QSaveFile file(LinkInfoName(dir));
    const QByteArray bytes = LinkInfoBytes(Target, Kind);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        m_ctx.Log.WriteErrorToLog(WalkGroup, GetFileErrorMessage(feError | feWrite, LinkInfoName(dir)), file.errorString(),
                                  QString());
}

void TSourceWalker::BackupSourceFolder(const QString &SrcBase, const QString &DestBase, const QString &FtpBase,
                                       bool Interactive, TRunCounters &Counters, const TExtensionList &DirData)
{
    TFileTimestamps ts;
    XlGetDirTimestamps(ts, SrcBase, true);
    const qint32 attr = XlFileGetAttr(SrcBase, true);
    BackupSourceDir(SrcBase, DestBase, FtpBase, QString(), QString(), ts, attr < 0 ? 0 : quint32(attr), false,
                    Interactive, Counters, DirData);
    // Files the walk opened ahead and no copy took: the source's disk must not stay busy, and a
    // later walk of the folder must not find a kept file's status from before its changes.
    dropOpenAhead();
}

void TSourceWalker::BackupSourceDir(const QString &SrcBase, const QString &DestBase, const QString &FtpBase,
                                    const QString &SubDir, const QString &RealParent,
                                    const TFileTimestamps &DirTimestamps, quint32 DirAttr, bool ParentSelected,
                                    bool Interactive, TRunCounters &Counters, const TExtensionList &DirData)
{
    const TFolderId listedId = std::exchange(m_listedId, {});
    if (m_ctx.Settings.BuFtp && !m_ftp) {
        ftpUnavailable(Counters);
        return;
    }
    TWalkFolder w;
    w.ListedId = listedId;
    w.SrcRoot = withoutTrailingDelimiters(SrcBase);
    w.DestRoot = withoutTrailingDelimiters(DestBase);
    w.SubDir = SubDir;
    w.IsRoot = SubDir.isEmpty();
    w.CurDir = AddPathDelimiter(w.IsRoot ? w.SrcRoot : JoinPath(w.SrcRoot, SubDir));
    w.DirTimestamps = DirTimestamps;
    w.DirAttr = DirAttr;
    w.RealParent = RealParent;
    w.DestDir = w.IsRoot ? w.DestRoot : JoinPath(w.DestRoot, SubDir);
    w.FtpBase = FtpBase;
    w.Interactive = Interactive;
    selectFolder(w, ParentSelected, DirData);
    if (!followLink(w) || isRunDestination(w))
        return;
    w.Copy.SrcRoot = w.SrcRoot;
    w.Copy.DestBase = w.DestRoot;
    w.Copy.SubDir = w.SubDir;
    w.Copy.DestDir = w.DestDir;
    w.Copy.Interactive = Interactive;
    // What the walk knows of the folder that holds this one's destination (a followed link
    // leads elsewhere).
    if (const TWalkFolder *parent = m_walkParent; parent && parent->DestThere && !w.IsRoot
                                                   && GetParentDir(w.DestDir) == parent->DestDir) {
        w.Copy.ParentReady = true;
        w.InMadeParent = parent->DestMade;
    }
    const bool entered = enterDestination(w, Counters);
    // A folder made in the one that holds it lies on that one's file system.
    if (TWalkFolder *parent = m_walkParent; parent && w.DestMade && w.Copy.ParentReady)
        w.Copy.DestLocal = m_copy->DestIsLocal(parent->Copy) ? 1 : 0;
    // The parent's folder holds only what the run made when this folder's was made too.
    if (TWalkFolder *parent = m_walkParent; parent && parent->Copy.DestMade) {
        if (w.Copy.DestMade && GetParentDir(w.DestDir) == parent->DestDir) {
            const QString dir = withoutTrailingDelimiters(w.DestDir);
            parent->Copy.MadeNames << dir.mid(dir.lastIndexOf(PathDelimiter) + 1);
        } else if (!w.Copy.DestMade) {
            parent->Copy.DestMade = false;
        }
    }
    if (!entered)
        return;
    if (((w.Tagged && !w.IsLink) || w.Selected) && !Stopped())
        walkSubfolders(w, Counters, DirData);
    excludeTaggedRootFiles(w);
    if (w.Selected && !Stopped()) {
        if (m_ctx.Settings.DestMode >= dmZipDriveSubdirs)
            openFolderZip(w, Counters);
        if (w.Selected) {
            m_ctx.Ui.UpdatePrompt(ssDir, rsBeingScanned.text(), JoinPath(w.SrcRoot, w.SubDir), 0);
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + SafeFormat(rsScanForFiles.text(), w.CurDir));
            walkFiles(w, Counters, DirData);
        }
    }
    finishFolder(w, Counters, DirData);
    // The folder ends wait behind the copies across the tree, never beyond it.
    if (w.IsRoot)
        (void)m_copy->CompleteRunningCopy(w.Copy, Counters);
    m_copy->FlushStatusLine();
    if (w.FtpEntered && !Stopped())
        (void)m_ftp->LeaveFolder(Counters);
    growTotal(Counters);
}

void TSourceWalker::ftpUnavailable(TRunCounters &Counters)
{
    // A run without the FTP side (no connection) cannot back up to a server.
    const TBackupTaskSettings &set = m_ctx.Settings;
    ++Counters.ErrCount;
    m_ctx.Log.WriteErrorToLog(WalkGroup, SafeFormat(rsFtpUnavailable.text(), set.Destination));
    m_copy->SetStopped();
    if (m_ctx.State.ErrorText.isEmpty())
        m_ctx.State.ErrorText = SafeFormat(rsFtpUnavailable.text(), set.Destination);
}

void TSourceWalker::selectFolder(TWalkFolder &W, bool ParentSelected, const TExtensionList &DirData)
{
    const QString curDirName = withoutTrailingDelimiters(W.CurDir);
    W.Tagged = DirData.IncludeDirs;
    W.SubParentSelected = ParentSelected;
    if (W.Tagged) {
        W.Selected = W.IsRoot || ParentSelected || DirData.SubDirList.Contains(curDirName);
        W.SubParentSelected = W.Selected && !W.IsRoot;
    } else {
        W.Selected = !DirData.SubDirList.Contains(curDirName);
    }
}

bool TSourceWalker::followLink(TWalkFolder &W)
{
    const QString curDirName = withoutTrailingDelimiters(W.CurDir);
    if (!W.IsRoot) {
        QString target;
        TReparseType kind = rtNone;
        const bool found = GetReparseLinkKind(curDirName, qint32(W.DirAttr), target, kind);
        W.IsLink = kind == rtJunction || kind == rtSymbolic;
        // An excluded link is neither walked nor recorded.
        if (W.IsLink && W.Selected) {
            const QString msg = SafeFormat(kind == rtJunction ? rsDirJunction.text() : rsSymbolicLink.text(), curDirName,
                                           target);
            if (!m_ctx.Settings.UseJunctions || !found) {
                recordLink(W, msg, found, target, kind);
                return false;
            }
            if (IsInDir(target, W.RealParent)) {
                m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + msg + QStringLiteral(" - ") + rsRecursiveSkipped.text());
                return false;
            }
            m_ctx.Log.WriteToLog(TLogLevel::Long, WalkIndent6 + msg);
            W.RealParent = target;
            linkToOtherDrive(W, target, kind);
        }
    }
    if (!W.IsLink)
        W.RealParent = curDirName;
    return true;
}

void TSourceWalker::linkToOtherDrive(TWalkFolder &W, const QString &Target, int Kind)
{
    // The content of a link onto another drive lands in that drive's folder.
    const TBackupTaskSettings &set = m_ctx.Settings;
    if (!set.FollowJunctions || set.DestMode != dmSepDrives || set.BuFtp || Target.startsWith(QLatin1String("//")))
        return;
    const QString drive = GetDriveRoot(Target);
    const QString rel = GetRelativePath(drive, Target);
    if (!set.IgnoreJunctions && m_ctx.Program.DoBackup)
        WriteLinkInfo(W.DestDir, Target, Kind == rtJunction ? 1 : 2);
    W.DestRoot = JoinPath(JoinPath(m_ctx.State.BaseDir, GetDriveDirName(set.DriveId, Target)), rel);
    W.SrcRoot = Target;
    W.SubDir.clear();
    W.CurDir = AddPathDelimiter(Target);
    W.DestDir = W.DestRoot;
    const qint32 attr = XlFileGetAttr(Target, true);
    W.DirAttr = attr < 0 ? 0 : quint32(attr);
    XlGetDirTimestamps(W.DirTimestamps, Target, true);
}

void TSourceWalker::recordLink(const TWalkFolder &W, const QString &Msg, bool Found, const QString &Target, int Kind)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const bool real = m_ctx.Program.DoBackup;
    if (!set.IgnoreJunctions && Found && !Target.isEmpty() && set.DestMode < dmOneZip) {
        // The link's own text: a relative link (Target is resolved) stays relative, so that a
        // restore into another folder can make it again.
        QString text;
        if (!ReadLinkText(withoutTrailingDelimiters(W.CurDir), text))
            text = Target;
        const QByteArray bytes = LinkInfoBytes(text, Kind == rtJunction ? 1 : 2);
        if (real && set.BuFtp)
            m_ftp->WriteFtpLinkInfo(QFileInfo(LinkInfoName(W.DestDir)).fileName(), bytes);
        else if (real)
            WriteLinkInfo(W.DestDir, text, Kind == rtJunction ? 1 : 2);
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, Msg + QStringLiteral(" - ") + rsWriteInfo.text());
    } else {
        // What a link holds is not backed up: the log says so.
        m_ctx.Log.WriteToLog(TLogLevel::Long, WalkIndent6 + Msg + QStringLiteral(" - ") + rsIgnored.text());
    }
}

bool TSourceWalker::isRunDestination(const TWalkFolder &W)
{
    // The run's own destination, with the security copies kept in it, is never walked as source
    // (a link or a mount that leads into it).
    if (W.IsRoot || !m_ctx.State.DestId.Valid)
        return false;
    // A mount on the folder is seen by the listing's look too, which followed no link.
    const TFolderId id = W.ListedId.Valid && !W.IsLink ? W.ListedId : FolderIdentity(W.CurDir);
    if (id != m_ctx.State.DestId)
        return false;
    m_ctx.Log.WriteToLog(TLogLevel::Long, WalkIndent6 + SafeFormat(rsDestinationSkipped.text(), W.CurDir));
    return true;
}

bool TSourceWalker::enterDestination(TWalkFolder &W, TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const int destMode = set.DestMode;
    const bool real = m_ctx.Program.DoBackup;
    // Below the top a destination folder that is a link leads out of the destination: a copy
    // through it would replace what its target holds, so nothing below it is written.
    const bool ownFolders = !set.BuFtp && (destMode < dmOneZip || destMode >= dmZipDriveSubdirs);
    const bool madeOnEntry = !set.BuFtp && destMode < dmOneZip && !set.EmptyDirs && real;
    // In a folder this run made, a new folder is made without a look first: the parent held
    // nothing but the run's own copies. Anything in the way (made meanwhile) makes that fail,
    // and the folder is then looked at as any other.
    const bool fresh = W.Selected && madeOnEntry && W.InMadeParent;
    const auto destIsLink = [&] {
        if (W.IsRoot || !ownFolders || !XlIsReparsePoint(W.DestDir))
            return false;
        m_ctx.Log.WriteErrorToLog(WalkGroup, SafeFormat(rsDestFolderIsLink.text(), W.DestDir));
        ++Counters.ErrCount;
        return true;
    };
    if (!fresh && destIsLink())
        return false;
    if (W.Selected) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + SafeFormat(rsCurrentDirectory.text(), W.CurDir) + QStringLiteral(" (")
                                    + FileAttrToStr(W.DirAttr) + QLatin1Char(')'));
        if (set.BuFtp && (destMode < dmOneZip || destMode >= dmZipDriveSubdirs)) {
            W.FtpEntered = m_ftp->EnterFolder(W.FtpBase, W.SubDir, Counters);
            if (!W.FtpEntered)
                W.Selected = false;
            if (Stopped())
                return false;
        } else if (destMode == dmOneZip || destMode == dmZipRootDirs) {
            if (!addArchiveFolder(W, Counters))
                return false;
        } else if (madeOnEntry) {
            // Otherwise (a folder there before, or something in the way) the folder is looked at
            // first; with its parent there, only the folder itself (ParentReady).
            W.DestMade = fresh && m_ctx.FileOps.MakeDirInMadeParent(W.DestDir);
            if (!W.DestMade && fresh && destIsLink())
                return false;
            if (!W.DestMade)
                W.Selected = m_copy->MakeWayForFolder(W.Copy)
                             && m_ctx.FileOps.CreateDirWithLog(W.DestDir, WalkGroup, true, &W.DestMade);
            W.DestThere = W.Selected;
            W.Copy.DestReady = W.Selected;
            W.Copy.DestMade = W.Selected && W.DestMade;
            // The listing read ahead for the files need not look into the new, empty folder.
            if (W.Copy.DestMade)
                NotePreparedCompanionsNew(W.CurDir + QLatin1Char('*'), FileListing);
            if (W.Selected)
                m_ctx.State.CurDir = W.DestDir;
            else
                ++Counters.ErrCount;
        }
        // A folder this run made holds no leftovers of killed runs.
        if (W.Selected && real && !W.DestMade && !set.BuFtp && (destMode < dmOneZip || destMode >= dmZipDriveSubdirs)) {
            // A folder archive's switch a killed run left half done is finished first.
            if (destMode >= dmZipDriveSubdirs)
                (void)RecoverZipSwitch(JoinPath(W.DestDir, folderZipName()), m_zipIo ? *m_zipIo : defaultFileIo());
            m_ctx.FileOps.RemoveStaleTempFiles(W.DestDir, m_ctx.State.StaleTempBefore);
        }
    }
    if (!W.Selected)
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + SafeFormat(W.Tagged ? rsNotSelected.text() : rsExcludedDirectory.text(), W.CurDir)
                                    + QStringLiteral(" (") + FileAttrToStr(W.DirAttr) + QLatin1Char(')'));
    return true;
}

bool TSourceWalker::addArchiveFolder(TWalkFolder &W, TRunCounters &Counters)
{
    // One archive of all sources keeps a folder entry for each source folder, even without empty
    // folders: it tells a restore which part of the stored paths is the source folder.
    if ((W.IsRoot && m_ctx.Settings.EmptyDirs && m_ctx.Settings.DestMode != dmOneZip) || !m_ctx.State.ZipArchive)
        return true;
    // The folder's times and attributes as listed; a link's are looked up through it.
    TFileData known;
    known.TimeStamps = W.DirTimestamps;
    known.FileAttr = W.DirAttr;
    // Behind the files made ahead of the folders before, in their order.
    if (m_copy->QueueZipDir(W.CurDir, W.SubDir, W.Copy, Counters, &known))
        return !Stopped();
    try {
        m_ctx.State.ZipArchive->AddDir(W.CurDir, &known);
    } catch (const std::exception &e) {
        W.Selected = false;
        return m_copy->ReportZipDirFailure(e, W.SubDir, W.Copy, Counters) != rrEndWalk;
    }
    return true;
}

namespace {
// A link to a file is backed up as the file it names. The listing gives the link's own size (0)
// and times, which never change when the target does: the selection's filters and the copy
// decision must see the target's, or a changed target would never be copied again.
void takeLinkTarget(TSearchRec &sr, const QString &SourceName)
{
    TFileTimestamps ts;
    GetTimestamps(ts, SourceName, false, true);
    if (!ts.Valid)
        return; // dangling, or a link to a folder: left to the copy to report
    TFileInfo &info = sr.FindData;
    info.Size = GetFileSize64(SourceName);
    info.FileTime = ts.LastWriteTime;
    info.DateTime = FileTimeToLocalDateTimeDef(ts.LastWriteTime);
    info.CreationFileTime = ts.CreationTime;
    info.CreationTime = FileTimeToLocalDateTimeDef(ts.CreationTime);
    info.LastAccessTime = ts.LastAccessTime;
    sr.Size = info.Size;
    sr.Time = FileTimeToLocalDosDateTime(ts.LastWriteTime);
}
} // namespace

TPreparedSearch TSourceWalker::prepareFiles(const TWalkFolder &W, const TSearchRec &Sub) const
{
    // Only a plain folder is walked where its name says (a link may lead elsewhere).
    if (Sub.Error || Sub.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT) || !m_ctx.Program.ReplSourceDrv().isEmpty())
        return {};
    const QString subDir = joinSub(W.SubDir, Sub.Name);
    const QString curDir = AddPathDelimiter(JoinPath(W.SrcRoot, subDir));
    return PrepareSearchAhead(curDir + QLatin1Char('*'), FileListing, companionPaths(JoinPath(W.DestRoot, subDir)));
}

void TSourceWalker::walkSubfolders(TWalkFolder &W, TRunCounters &Counters, const TExtensionList &DirData)
{
    // Only folders and links to folders: the files are passed over by their entry type. The
    // subfolders are listed first, so that the listing of the next one's files is read ahead
    // while the walk is in the one before.
    std::vector<TSearchRec> subs;
    // The listing read ahead for the folder's files holds its subfolders too.
    int err = 0;
    if (!FindFoldersPrepared(W.CurDir + QLatin1Char('*'), FileListing, faAnyFile | faReportErrors, subs, err)) {
        TSearchRec found;
        err = FindFirst(W.CurDir + QLatin1Char('*'), faAnyFile | faReportErrors, found, TFindScope::Folders);
        for (; err == 0 && !Stopped(); err = FindNext(found)) {
            subs.push_back(found);
            subs.back().FindHandle.reset();
        }
        FindClose(found);
    }
    TPreparedSearch current;
    TPreparedSearch following;
    for (size_t i = 0; i < subs.size() && !Stopped(); ++i) {
        const TSearchRec &sr = subs[i];
        current = i == 0 ? prepareFiles(W, sr) : std::move(following);
        following = i + 1 < subs.size() ? prepareFiles(W, subs[i + 1]) : TPreparedSearch();
        if (sr.Error) {
            // A folder that cannot be examined (its parent can be read, not searched) is an
            // error of that folder, never a silent gap in the backup, unless the selection
            // leaves it out anyway.
            const bool listed = DirData.SubDirList.Contains(sr.Path);
            if (W.Tagged ? W.Selected || listed : !listed) {
                m_ctx.Log.WriteErrorToLog(WalkGroup, withReason(SafeFormat(DirErrorText(sr.Error),
                                                                       AddPathDelimiter(sr.Path)), sr.Error));
                ++Counters.ErrCount;
                noteUnread(AddPathDelimiter(sr.Path));
            }
            continue;
        }
        // Read from a snapshot, the folder that holds the snapshot and a folder the snapshot
        // does not hold (made after it) are no part of this backup.
        const QString &repl = m_ctx.Program.ReplSourceDrv();
        if (!repl.isEmpty()
            && (repl.mid(repl.indexOf(QLatin1Char('=')) + 1).startsWith(AddPathDelimiter(sr.Path))
                || !XlDirectoryExists(mapSource(sr.Path)))) {
            continue;
        }
        // A folder's times come with the listing; a link itself has no folder times.
        TFileTimestamps ts;
        if (sr.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT))
            ClearTimestamps(ts);
        else
            FileInfoToTimestamps(ts, sr.FindData);
        if (m_ctx.Settings.BuFtp && (m_ctx.Settings.DestMode < dmOneZip || m_ctx.Settings.DestMode >= dmZipDriveSubdirs)
            && !claimStoredName(W, sr.Name, joinSub(W.SubDir, sr.Name) + QLatin1Char('/'), Counters)) {
            continue;
        }
        TWalkFolder *outer = std::exchange(m_walkParent, &W);
        if (sr.FindData.Inode != 0 && !sr.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT))
            m_listedId = {sr.FindData.Device, sr.FindData.Inode, true};
        BackupSourceDir(W.SrcRoot, W.DestRoot, W.FtpBase, joinSub(W.SubDir, sr.Name), W.RealParent, ts,
                        quint32(sr.Attr), W.SubParentSelected, W.Interactive, Counters, DirData);
        m_walkParent = outer;
    }
    if (err != 0 && err != ERROR_NO_MORE_FILES && err != ERROR_FILE_NOT_FOUND && !Stopped()
        && (W.Selected || !W.Tagged)) {
        m_ctx.Log.WriteErrorToLog(WalkGroup, withReason(SafeFormat(DirErrorText(err), W.CurDir), err));
        ++Counters.ErrCount;
        W.Selected = false;
        noteUnread(W.CurDir);
    }
}

void TSourceWalker::noteUnread(const QString &Path)
{
    // An archive is rebuilt from what the walk read: what it could not read keeps its previous
    // entries, as a separate copy stays where it is.
    if (IsZipDestMode(m_ctx.Settings.DestMode))
        m_ctx.State.UnreadSources << Path;
}

void TSourceWalker::excludeTaggedRootFiles(TWalkFolder &W)
{
    // "Tagged only" mode: the files of the source folder itself are not part of the backup.
    if (!W.IsRoot || !W.Tagged)
        return;
    if (m_ctx.Settings.DestMode < dmZipDriveSubdirs) {
        if (W.Selected)
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + rsRootFilesExcluded.text());
        W.Selected = false;
    } else {
        W.RootFilesExcluded = true;
    }
}

void TSourceWalker::growTotal(const TRunCounters &Counters)
{
    // The total grows with the walk when nothing counted it before.
    if (m_ctx.Program.SizeProgress) {
        if (m_ctx.State.TotalSize < Counters.BytesTotal) {
            m_ctx.State.TotalSize = Counters.BytesTotal;
            m_ctx.Ui.SetTotalAmount(SizeToStr(Counters.BytesTotal));
        }
    } else if (m_ctx.State.TotalSize < Counters.FilesTotal) {
        m_ctx.State.TotalSize = Counters.FilesTotal;
        m_ctx.Ui.SetTotalAmount(FileCountText(Counters.FilesTotal, false));
    }
}

void TSourceWalker::walkFiles(TWalkFolder &W, TRunCounters &Counters, const TExtensionList &DirData)
{
    // Everything but folders (and links to folders), which are passed over unexamined. Helpers
    // read the entries ahead; for plain copies on a local destination they also look at each
    // file's copy, which the decision then takes from the listing.
    TCompanionPath companion = companionPaths(W.Copy.DestDir);
    m_copy->BeginFolder(companion ? TFileCopy::InjectiveListing(m_ctx.Settings) : TFileCopy::TDestListing::None);
    QString sourceRoot;  // the source folder with its links resolved, once a file link needs it
    TSearchRec sr;
    int err = FindFirstAhead(W.CurDir + QLatin1Char('*'), FileListing, sr, std::move(companion));
    const int firstErr = err;
    while (err == 0) {
        m_waits->WaitWhilePaused();
        if (Stopped())
            break;
        const EntryStep step = walkEntry(W, sr, sourceRoot, Counters, DirData);
        if (step == EntryStep::EndWalk) {
            FindClose(sr);
            return;
        }
        if (step == EntryStep::Break)
            break;
        err = FindNext(sr);
    }
    FindClose(sr);
    if (err != 0 && err != ERROR_NO_MORE_FILES && !(firstErr == ERROR_FILE_NOT_FOUND && err == firstErr)) {
        m_ctx.Log.WriteErrorToLog(WalkGroup, withReason(rsErrorScanning.text() + W.CurDir, err));
        ++Counters.ErrCount;
        noteUnread(W.CurDir);
    }
}

TCompanionPath TSourceWalker::companionPaths(const QString &DestDir) const
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    if (set.BuFtp || set.DestMode >= dmOneZip || set.Compress || set.CompressAsZip || m_ctx.State.Encryption)
        return {};
    const QString destDir = DestDir;
    const TTextChange fnMode = set.FnMode;
    const bool replace = set.ReplMode == cpSimple;
    const QChar replChar = set.ReplChar;
    return [destDir, fnMode, replace, replChar](const QString &Name) {
        const QString name = ChangeCase(Name, fnMode);
        return JoinPath(destDir, replace ? ReplaceInvalidChars(name, replChar) : name);
    };
}

TSourceWalker::EntryStep TSourceWalker::walkEntry(TWalkFolder &W, TSearchRec &sr, QString &SourceRoot,
                                                  TRunCounters &Counters, const TExtensionList &DirData)
{
    const QString name = sr.Name;
    if (name.compare(LockFileName, Qt::CaseInsensitive) == 0)
        return EntryStep::Next;
    m_ctx.Ui.SetStepProgress(0);
    const QString sourceName = sr.Path.isEmpty() ? W.CurDir + name : sr.Path;
    if (sr.Error) {
        // Listed but not examinable: a file whose name the selection takes is missed by this
        // backup, which must say so.
        QString ext;
        if (!W.RootFilesExcluded && TypeSelected(name, DirData, ext)) {
            ++Counters.FilesTotal;
            m_ctx.Log.WriteErrorToLog(WalkGroup, GetFileErrorMessage(ecOpen, sourceName, SystemErrorMessage(sr.Error)));
            ++Counters.ErrCount;
            noteUnread(sourceName);
        }
        return EntryStep::Next;
    }
    // A link to a file outside the source folder is followed only when the task follows
    // links: the run may read what its owner may, not what the source's owner may.
    const TFileInfo &info = sr.FindData;
    if (!m_ctx.Settings.UseJunctions && info.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT)) {
        QString target;
        if (!linkInside(sourceName, W.Copy.SrcRoot, SourceRoot, target)) {
            m_ctx.Log.WriteToLog(TLogLevel::Long, WalkIndent6 + SafeFormat(rsSymbolicLink.text(), sourceName, target) + QStringLiteral(" - ")
                                        + rsIgnored.text());
            return EntryStep::Next;
        }
    }
    if (info.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT))
        takeLinkTarget(sr, sourceName);
    QString ext;
    if (!fileTakesPart(W, sr, sourceName, ext, Counters, DirData))
        return EntryStep::Next;
    ++Counters.FilesTotal;
    Counters.BytesTotal += info.Size;
    if (copyEntry(W, sr, sourceName, ext, Counters) == rrEndWalk)
        return EntryStep::EndWalk;
    ShowRunProgress(Counters.FilesTotal, Counters.BytesTotal);
    return W.Copy.SkipRest || Stopped() ? EntryStep::Break : EntryStep::Next;
}

bool TSourceWalker::fileTakesPart(const TWalkFolder &W, const TSearchRec &sr, const QString &SourceName, QString &Ext,
                                  TRunCounters &Counters, const TExtensionList &DirData)
{
    // The entry's name, size and attributes; its archive bit is read only by what needs it.
    const TBackupTaskSettings &set = m_ctx.Settings;
    const TFileInfo &info = sr.FindData;
    const auto subPath = [&] { return joinSub(W.SubDir, sr.Name); };
    bool selected = false;
    bool archiveFailed = false;
    if (!W.RootFilesExcluded) {
        selected = TypeSelected(sr.Name, DirData, Ext) && FileSelected(info, DirData, m_times);
        if (selected && !m_ctx.Program.ReplSourceDrv().isEmpty())
            selected = XlFileExists(mapSource(SourceName));
        if (selected && set.UseArch && (set.OnlyArch || set.ClearDest || set.DestMode >= dmOneZip)
            && !info.Attr.Has(FILE_ATTRIBUTE_ARCHIVE)) {
            selected = false;
            archiveFailed = true;
        }
    }
    // Only regular files (and links to them) are copied: a pipe, socket or device lists
    // without a size, and reading it may never end.
    const bool special = selected && (info.Size == 0 || info.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT))
                         && XlIsSpecialFile(SourceName);
    if (special) {
        // Said in every log: the file is missing from the backup although the selection takes it.
        m_ctx.Log.WriteToLog(TLogLevel::Short, WalkIndent6 + SafeFormat(rsNotSelected.text(), subPath()) + QStringLiteral(" - ")
                                    + rsNoRegularFile.text());
        return false;
    }
    if (selected)
        return true;
    if (archiveFailed) {
        ++Counters.FilesTotal;
        Counters.BytesTotal += info.Size;
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + SafeFormat(rsSkippedArchive.text(), subPath()));
    } else if (m_ctx.Log.Writes(TLogLevel::Verbose)) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + SafeFormat(rsNotSelected.text(), subPath()) + QStringLiteral(" (")
                                    + SizeToStr(info.Size) + QLatin1Char(' ') + FileAttrToStr(info.Attr)
                                    + QLatin1Char(')'));
    }
    m_ctx.Ui.SetElapsedTime(m_waits->ElapsedRunMs());
    return false;
}

int TSourceWalker::copyEntry(TWalkFolder &W, const TSearchRec &sr, const QString &SourceName, const QString &Ext,
                             TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const TFileInfo &info = sr.FindData;
    const bool compress = set.Compress && !set.AktNoComp.contains(Ext, Qt::CaseInsensitive);
    // The name of the copy with the extension of its format: a.txt packed is a.txt.gz, the
    // name of the copy of a file a.txt.gz stored as it is.
    const QString stored =
        destFileName(sr.Name) + CopyFormatExt(set.CompressAsZip, compress, m_ctx.State.Encryption != nullptr);
    if (set.BuFtp && set.DestMode < dmOneZip) {
        if (!claimStoredName(W, stored, joinSub(W.SubDir, sr.Name), Counters)) {
            Counters.BytesFailed += info.Size;
            return rrContinue;
        }
        return m_ftp->CopyFile(SourceName, destFileName(sr.Name), info, compress, Counters);
    }
    if (set.DestMode >= dmOneZip) {
        W.FilesAdded = true;
        return m_copy->AddToZip(W.Copy, SourceName, joinSub(W.SubDir, sr.Name), info, compress, Counters);
    }
    if (!claimDestName(W, destFileName(sr.Name), info, Counters))
        return rrContinue;
    const QString subPath = joinSub(W.SubDir, sr.Name);
    if (!claimStoredName(W, stored, subPath, Counters)) {
        Counters.BytesFailed += info.Size;
        return rrContinue;
    }
    // The listing already read a plain file's times; only a link needs its target read.
    TFileTimestamps ts;
    if (info.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT))
        GetTimestamps(ts, SourceName, false, true);
    else
        FileInfoToTimestamps(ts, info);
    return m_copy->CopyLocalFile(W.Copy, SourceName, destFileName(sr.Name), subPath, info, ts, compress, Counters,
                                 &sr.Companion);
}

bool TSourceWalker::claimDestName(const TWalkFolder &W, const QString &DestName, const TFileInfo &Info,
                                  TRunCounters &Counters)
{
    // Only layout 2 puts the files of several source folders into one tree.
    if (m_ctx.Settings.DestMode != dmOneFolder || !m_sharedDestTree)
        return true;
    const QString dest = JoinPath(W.Copy.DestDir, DestName);
    const auto it = m_destOwners.constFind(dest);
    if (it == m_destOwners.constEnd()) {
        m_destOwners.insert(dest, W.SrcRoot);
        return true;
    }
    if (*it == W.SrcRoot)
        return true;
    m_ctx.Log.WriteErrorToLog(WalkGroup, SafeFormat(rsNameOfOtherSource.text(), dest, *it));
    ++Counters.ErrCount;
    Counters.BytesFailed += Info.Size;
    return false;
}

bool TSourceWalker::claimStoredName(TWalkFolder &W, const QString &Name, const QString &SubPath, TRunCounters &Counters)
{
    // A format's extension, a case change, replaced or encoded characters can give two source
    // names one copy: the first keeps it, the second is an error and never overwrites the first
    // one's copy, nor is taken for up to date by it.
    const bool ftp = m_ctx.Settings.BuFtp;
    const QString stored = ftp ? m_ftp->ServerName(Name) : Name;
    const auto it = W.StoredNames.constFind(stored);
    if (it == W.StoredNames.constEnd()) {
        W.StoredNames.insert(stored, SubPath);
        return true;
    }
    m_ctx.Log.WriteErrorToLog(WalkGroup, SafeFormat(ftp ? rsSameServerName.text() : rsSameDestName.text(), SubPath, *it, stored));
    ++Counters.ErrCount;
    return false;
}

QString TSourceWalker::folderZipName() const
{
    if (!m_ctx.Program.ZipName.isEmpty())
        return m_ctx.Program.ZipName;
    return MakeZipName(m_ctx.Settings.ZipName, QString(), m_ctx.Settings.BackupCount, QDate::currentDate());
}

void TSourceWalker::openFolderZip(TWalkFolder &W, TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const QString zipName = folderZipName();
    if (!m_ctx.Program.DoBackup) {
        // Simulated: the files are reported as if added; no archive is made.
        m_ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("   => ") + rsWriteToZip.text() + QLatin1Char('"')
                                    + joinSub(W.SubDir, zipName) + QLatin1Char('"'));
        return;
    }
    if (set.BuFtp) {
        const QString tmp = m_ctx.Program.TempDir.isEmpty() ? GetProgramTempDir() : m_ctx.Program.TempDir;
        W.ZipTemp = TempArchiveName(tmp);
    } else {
        if (!m_ctx.FileOps.CreateDirWithLog(W.Copy.DestDir, WalkGroup, true)) {
            ++Counters.ErrCount;
            W.Selected = false;
            return;
        }
        W.ZipTemp = uniqueTempNameKeepingExt(JoinPath(W.Copy.DestDir, zipName));
    }
    m_ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("   => ") + rsWriteToZip.text() + QLatin1Char('"')
                                + joinSub(W.SubDir, zipName) + QLatin1Char('"'));
    try {
        const TEncryption *enc = m_ctx.State.Encryption;
        W.Zip = std::make_unique<TZipWrite>(W.ZipTemp, W.CurDir, set.MaxZipSize, m_ctx.State.ActPwd,
                                            enc ? enc->KeyMode() : 0,
                                            set.TaskBufferSize > 0 ? set.TaskBufferSize : DefaultCopyBufferSize,
                                            m_zipIo ? *m_zipIo : defaultFileIo());
        W.Zip->SetTempDir(m_ctx.Program.TempDir);
        W.Zip->setIsTemp(set.BuFtp);
        W.Zip->SetEncryptNames(set.EncryptFilenames);
        W.Zip->setResetArchiveBit(set.NoArchive);
        if (TakesOverUnchanged(set))
            W.Zip->SetPrevious(JoinPath(W.Copy.DestDir, zipName));
        m_waits->SetZipArchive(W.Zip.get());
        m_ctx.State.ZipArchive = W.Zip.get();
    } catch (const std::exception &e) {
        W.Zip.reset();
        W.Selected = false;
        m_ctx.Log.WriteErrorToLog(WalkGroup, exceptionText(e));
        ++Counters.ErrCount;
    }
}

bool TSourceWalker::completeFolderZip(TWalkFolder &W, const QString &ShownName, TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    try {
        m_waits->ResetWatchdog();
        W.Zip->WriteDirectory();
        if ((set.Verify && !set.BuFtp) || !m_ctx.State.PendingSourceActions.empty()) {
            m_ctx.Ui.UpdatePrompt(ssZip, QString(), rsZipArchive.text(), 0);
            m_ctx.Ui.SetAction(acZipVerify);
            m_waits->ResetWatchdog();
            W.Zip->Verify();
            m_ctx.Log.WriteToLog(TLogLevel::Long, WalkIndent6 + SafeFormat(rsZipVerified.text(), ShownName));
        }
    } catch (const std::exception &e) {
        m_ctx.Log.WriteErrorToLog(WalkGroup, exceptionText(e));
        ++Counters.ErrCount;
        return false;
    }
    return true;
}

void TSourceWalker::uploadFolderZip(const TWalkFolder &W, const QString &ZipName, TRunCounters &Counters)
{
    int segments = 0;
    qint64 bytes = 0;
    const int err = m_ftp->UploadZipToFtp(W.ZipTemp, ZipName, segments, bytes);
    const QString info = QStringLiteral(" (") + SizeToStr(bytes) + QLatin1Char(')');
    if (err == 0) {
        m_ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("   => ") + SafeFormat(rsZipCopiedFtp.text(), ZipName)
                                    + (m_ctx.Settings.Verify ? rsAndVerified.text() : QString()) + info);
        ApplyPendingSourceActions(m_ctx.State, m_ctx.Log, Counters);
    } else {
        m_ctx.State.PendingSourceActions.clear();
        m_ctx.Log.WriteToLog(TLogLevel::Short, WalkErrorPrefix + rsErrorWritingFtp.text() + ZipName + info);
        ++Counters.ErrCount;
    }
}

void TSourceWalker::finishFolderZip(TWalkFolder &W, TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const QString zipName = folderZipName();
    const QString shownName = joinSub(W.SubDir, zipName);
    const QString finalName = JoinPath(W.Copy.DestDir, zipName);
    // The folder's sources queued by the copy change only once its archive took its place.
    std::vector<TPendingSourceAction> &pending = m_ctx.State.PendingSourceActions;
    auto release = [&] {
        m_waits->SetZipArchive(nullptr);
        m_ctx.State.ZipArchive = nullptr;
        W.Zip.reset();
    };
    // Files taken over unchanged from the previous archive count as written.
    const bool written = W.Zip && (!W.Zip->IsEmpty() || !W.Zip->TakenEntries().empty());
    if (Stopped() || !(written || W.IsRoot)) {
        pending.clear();
        release();
        (void)DeleteZipArchive(W.ZipTemp);
        if (!Stopped())
            m_ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("   => ") + rsDeleteEmptyZip.text() + shownName);
        return;
    }
    // The root's archive is written even without files, but never over one that holds files (a
    // source without files may be a disk that is not mounted).
    if (!written && !set.BuFtp && archiveHoldsFiles(finalName, m_ctx.State.ActPwd)) {
        pending.clear();
        release();
        m_ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("   => ") + SafeFormat(rsEmptyZipKept.text(), shownName));
        return;
    }
    // Files that could not be read keep their last good copy; an archive-bit run holds only
    // what changed and keeps the rest. Where that cannot be done, the old archive stays as a
    // security copy.
    const bool entriesKept = set.BuFtp || W.Zip->ErrorFlag()
                             || KeepPreviousEntries(m_ctx, *W.Zip, finalName, set.UseArch);
    const bool ok = completeFolderZip(W, shownName, Counters);
    release();
    if (!ok) {
        pending.clear();
        (void)DeleteZipArchive(W.ZipTemp);
        m_ctx.Log.WriteErrorToLog(WalkGroup, SafeFormat(rsZipNotCreated.text(), shownName));
        return;
    }
    if (set.BuFtp) {
        uploadFolderZip(W, zipName, Counters);
        return;
    }
    QString keepAs;
    if (!entriesKept && QFileInfo::exists(finalName))
        keepAs = KeepZipSecurityCopy(m_ctx, NowDateTime(), finalName, TKeepReason::EntriesNotKept);
    // The new archive takes the old one's place only whole (ReplaceZipArchive).
    if (const TArchiveSwitchError e = ReplaceZipArchive(W.ZipTemp, finalName, m_zipIo ? *m_zipIo : defaultFileIo(), keepAs);
        e.Code != 0) {
        pending.clear();
        if (!e.Pending)
            (void)DeleteZipArchive(W.ZipTemp);
        m_ctx.Log.WriteErrorToLog(WalkGroup, SafeFormat(rsErrorRenaming.text(), rsFile.text(), e.From, e.To), e.Code);
        ++Counters.ErrCount;
        return;
    }
    ApplyPendingSourceActions(m_ctx.State, m_ctx.Log, Counters);
}

// What the end of a folder needs once its copies are completed (the walk may be elsewhere).
struct TSourceWalker::TEndedFolder {
    QString CurDir;
    QString DestDir;
    TFileTimestamps DirTimestamps;
    quint32 DirAttr = 0;
    bool IsRoot = false;
    bool Selected = false;
    bool LocalDest = false;  // the files went to a local folder, not an archive or a server
    bool Made = false;       // the run made the destination folder
};

void TSourceWalker::finishFolder(TWalkFolder &W, TRunCounters &Counters, const TExtensionList &DirData)
{
    Q_UNUSED(DirData);
    // The folder's uploads still running beside each other end first, in the order of its files.
    if (m_ctx.Settings.BuFtp && m_ftp)
        (void)m_ftp->CompleteCopies(Counters);
    if (!m_ctx.Program.DoBackup)
        return; // a simulated run leaves every folder as it is
    const TBackupTaskSettings &set = m_ctx.Settings;
    const int destMode = set.DestMode;
    // The folder's files made ahead for the archive go into it before anything else does. In
    // one archive of all sources the next folders' entries queue behind them instead: the walk
    // waits for them only where the folder's end depends on them (its archive bit, an empty
    // folder's entry taken back, the end of a source) or the verbose log names the folders.
    const bool emptyTakenBack = (destMode == dmOneZip || destMode == dmZipRootDirs) && set.EmptyDirs && !W.FilesAdded;
    const bool inOrder = destMode != dmOneZip || W.IsRoot || set.ArchBit || emptyTakenBack
                         || m_ctx.Log.LevelIs(TLogLevel::Verbose);
    if (destMode >= dmOneZip && inOrder)
        (void)m_copy->CompleteZipEntries(W.Copy, Counters);

    if (emptyTakenBack && m_ctx.State.ZipArchive) {
        const QString removed = m_ctx.State.ZipArchive->RemLastDir();
        if (!removed.isEmpty())
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + SafeFormat(rsEmptyDirDeleted.text(), removed));
    }
    if (destMode >= dmZipDriveSubdirs && W.Zip)
        finishFolderZip(W, Counters);

    TEndedFolder f;
    f.CurDir = W.CurDir;
    f.DestDir = W.Copy.DestDir;
    f.DirTimestamps = W.DirTimestamps;
    f.DirAttr = W.DirAttr;
    f.IsRoot = W.IsRoot;
    f.Selected = W.Selected;
    f.LocalDest = destMode < dmOneZip && !set.BuFtp;
    f.Made = W.DestMade;
    if (!f.LocalDest) {
        endFolder(f, W.Copy.ArcKept, Counters);
        return;
    }
    // The folder's attributes and times wait until its last copy is done; copies of the next
    // folders run meanwhile.
    (void)m_copy->EndFolder(W.Copy, Counters,
                            [this, f = std::move(f), &Counters](bool ArcKept) { endFolder(f, ArcKept, Counters); });
}

void TSourceWalker::endFolder(const TEndedFolder &F, bool ArcKept, TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const QString &destDir = F.DestDir;
    if (set.ArchBit && !F.IsRoot && F.Selected && !ArcKept && (F.DirAttr & FILE_ATTRIBUTE_ARCHIVE)) {
        const int err = XlChangeFileAttr(withoutTrailingDelimiters(F.CurDir), FILE_ATTRIBUTE_ARCHIVE, true, false);
        if (err != 0) {
            m_ctx.Log.WriteErrorToLog(WalkGroup, SafeFormat(rsErrorSettingAttr.text(), F.CurDir) + QStringLiteral(" (")
                                                 + FileAttrToStr(F.DirAttr) + QLatin1Char(')'),
                                      err);
            ++Counters.ErrCount;
        }
    }

    // A folder the run made is there, with the attributes of a new folder and the times of now.
    if (F.LocalDest && !F.IsRoot && F.Selected && (F.Made || XlDirectoryExists(destDir, false))) {
        if (set.EmptyDirs && XlIsDirEmpty(destDir)) {
            const int err = XlForceRemoveDir(destDir, !set.CopyNoAttributes);
            if (err == 0) {
                m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + SafeFormat(rsEmptyDirDeleted.text(), destDir));
            } else {
                m_ctx.Log.WriteErrorToLog(WalkGroup, SafeFormat(rsErrorDeletingDir.text(), destDir) + QStringLiteral(" (")
                                                     + FileAttrToStr(F.DirAttr) + QLatin1Char(')'),
                                          err);
                ++Counters.ErrCount;
            }
        } else {
            if (!set.CopyNoAttributes && !(F.Made && !(F.DirAttr & FILE_ATTRIBUTE_READONLY)))
                (void)m_ctx.FileOps.SetAttrWithLog(destDir, int(F.DirAttr & ~FILE_ATTRIBUTE_REPARSE_POINT), false, WalkGroup);
            if (F.DirTimestamps.Valid) {
                const int err = XlSetDirTimestamps(destDir, F.DirTimestamps, true, set.CreationTime, F.Made);
                if (err)
                    m_ctx.Log.WriteErrorToLog(TLogLevel::Warning, WalkGroup,
                                              GetFileErrorMessage(feWarning | feTimestamp, destDir), err);
            }
            if (set.CopyPermissions && m_ctx.State.SourceType != fsFat && m_ctx.State.SourceType != fsExtFat) {
                const int err = XlCopyFilePermissions(withoutTrailingDelimiters(F.CurDir), destDir);
                if (err)
                    m_ctx.Log.WriteErrorToLog(TLogLevel::Warning, WalkGroup,
                                              GetFileErrorMessage(feWarning | fePermissions, destDir), err);
            }
        }
    }

    if (set.DeleteFile && (set.DelSourceDelDir & 1) && !F.IsRoot && F.Selected) {
        const QString dir = withoutTrailingDelimiters(F.CurDir);
        if (XlIsDirEmpty(dir)) {
            const int err = XlRemoveDir(dir);
            if (err == 0)
                m_ctx.Log.WriteToLog(TLogLevel::Verbose, WalkIndent6 + SafeFormat(rsEmptyDirDeleted.text(), dir));
            else
                m_ctx.Log.WriteErrorToLog(WalkGroup, SafeFormat(rsErrorDeletingDir.text(), dir) + QStringLiteral(" (")
                                                     + FileAttrToStr(F.DirAttr) + QLatin1Char(')'),
                                          err);
        }
    }
}

} // namespace kv
