#include "backup/walk/FileCopy.h"

#include "backup/context/RunTexts.h"
#include "backup/task/SecCopyNaming.h"
#include "backup/walk/CopyDecision.h"
#include "copyengine/EncFiles.h"
#include "copyengine/GzipFiles.h"
#include "copyengine/JobPool.h"
#include "copyengine/ZipCopy.h"
#include "copyengine/ZipEntryQueue.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/ExtFileUtils.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FilePropUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace kv {

namespace {
// Files up to this size are copied without the worker thread (local file systems only).
constexpr qint64 InlineCopyLimit = 1024 * 1024;

constexpr ResString rsNotPresent{"not present"};
constexpr ResString rsArchiveBitSet{"Archive bit is set"};
constexpr ResString rsRemainingOnDrive{"%s remaining on drive %s"};
constexpr ResString rsTempCopied{"Temporary file was copied successfully: \"%s\""};
constexpr ResString rsReplacementFile{"Copying to replacement file"};
constexpr ResString rsFatLimit{"File size exceeds maximum of 4GB for FAT32 destinations: \"%s\""};
constexpr ResString rsNoFreeSpace{"Not enough free space on \"%s\" to copy file \"%s\""};
constexpr ResString rsWasMoved{"File \"%s\" was moved to: \"%s\""};
constexpr ResString rsVolumeFullZip{"The destination volume is full!\r\nZip backup will be terminated!"};
constexpr ResString rsVolumeFullAsk{"The destination volume is full!\r\nInsert new media and continue backup?\r\nNext File: "};
constexpr ResString rsCanceledFull{"Canceled because of full destination volume"};
constexpr ResString rsMediumChanged{"Storage medium changed at: "};
constexpr ResString rsSourceDeleted{" - Source deleted"};
constexpr ResString rsMovedToTrash{"File was moved to Recycle Bin: \"%s\""};
constexpr ResString rsCouldNotDeleteSource{"Could not delete source file: "};
constexpr ResString rsSourceNotDeleted{"Error deleting file: \"%s\""};
constexpr ResString rsToBeCopied{"To be copied: \"%s\" %s"};
constexpr ResString rsTimeoutCancel{"Time out while copying files!\r\nCancel backup?"};
constexpr ResString rsCopiedVerified{"Copied and verified: \"%s\" %s"};
constexpr ResString rsCopied{"Copied: \"%s\" %s"};
constexpr ResString rsAddToZip{"Add to zip archive: "};
constexpr ResString rsTakenOver{"Unchanged, taken over from the previous archive: %s"};

const QString CopyIndent6 = QStringLiteral("      ");
const QString Indent9 = QStringLiteral("         ");
const QString CopyErrorPrefix = QString::fromLatin1(LogErrorPrefix);
const QString CopyGroup = QStringLiteral("B");

// File systems without the FAT limit of 4 GiB - 1 per file: all but FAT. A destination whose
// type is not known is tried; a real FAT volume then fails the copy with a write error.
bool hasLargeFiles(TFileSystem fs)
{
    return fs != fsFat;
}

// The security descriptor stand-in (mode, owner, ACL) exists on every file system but FAT.
bool keepsPermissions(TFileSystem fs)
{
    return fs != fsFat && fs != fsExtFat;
}

QString localTimeText(const FILETIME &ft)
{
    return TimeStampToStr(FileTimeToLocalDateTimeDef(ft));
}

// "report.docx.gz" -> "report-dup.docx.gz": "-dup" before the extension of the name without
// the copy format's extension.
QString fileNamePart(const QString &Path)
{
    return Path.mid(Path.lastIndexOf(PathDelimiter) + 1);
}

QString dupName(const QString &EName, const QString &FormatExt)
{
    const QString base = FormatExt.isEmpty() ? EName : EName.left(EName.size() - FormatExt.size());
    return InsertNameSuffix(base, QStringLiteral("-dup")) + FormatExt;
}
} // namespace

QString OtherTypeAsideName(const QString &Name, const QString &Stamp, int N)
{
    return Name + QStringLiteral(".replaced-") + Stamp + (N > 1 ? QLatin1Char('-') + QString::number(N) : QString());
}

QString OtherTypeAsideStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// ---- TDestFolderNames -------------------------------------------------------------------------

void TDestFolderNames::SetFolder(const QString &Dir)
{
    if (Dir == m_dir)
        return;
    clearFolder();
    m_dir = Dir;
    if (const auto made = m_made.constFind(withoutTrailingDelimiters(Dir)); made != m_made.constEnd()) {
        m_listed = true;
        m_formatNames = made->FormatNames;
        m_names = made->Names;
    }
}

void TDestFolderNames::SetMadeFolder(const QString &Dir, const QStringList &Names)
{
    clearFolder();
    m_dir = Dir;
    m_listed = true;
    for (const QString &name : Names) {
        m_formatNames = m_formatNames || isFormatName(name);
        m_names.insert(name);
    }
    if (m_made.size() >= MadeFoldersKept)
        m_made.clear();
    m_made.insert(withoutTrailingDelimiters(Dir), TMadeFolder{m_formatNames, m_names});
}

bool TDestFolderNames::KnownAbsent(const QString &Path) const
{
    QString name;
    return m_listed && inFolder(Path, name) && !m_names.contains(name);
}

void TDestFolderNames::clearFolder()
{
    m_dir.clear();
    m_listed = false;
    m_formatNames = false;
    m_names.clear();
}

void TDestFolderNames::Reset()
{
    clearFolder();
    m_made.clear();
}

bool TDestFolderNames::inFolder(const QString &Path, QString &Name) const
{
    const qsizetype cut = Path.lastIndexOf(PathDelimiter);
    if (m_dir.isEmpty() || cut < 0)
        return false;
    // Compared in place: this runs for every format of every copied file.
    if (!IsSamePath(QStringView(Path).left(cut), m_dir))
        return false;
    Name = Path.mid(cut + 1);
    return true;
}

bool TDestFolderNames::MayExist(const QString &Path)
{
    QString name;
    if (!inFolder(Path, name))
        return true;
    ensureListed();
    return m_names.contains(name);
}

void TDestFolderNames::ensureListed()
{
    if (m_listed)
        return;
    // Names only, straight into the set (no list of the whole folder beside it): the few that
    // matter are looked at one by one.
    m_names.clear();
    m_formatNames = false;
    QDirIterator it(m_dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        QString name = it.nextFileInfo().fileName();
        m_formatNames = m_formatNames || isFormatName(name);
        m_names.insert(std::move(name));
    }
    m_listed = true;
}

bool TDestFolderNames::isFormatName(const QString &Name)
{
    for (const QString &ext : CopyFormatExts())
        if (!ext.isEmpty() && Name.endsWith(ext))
            return true;
    return false;
}

bool TDestFolderNames::MayHoldFormatCopies(const QString &Dir)
{
    SetFolder(Dir);
    if (m_dir.isEmpty())
        return true;
    ensureListed();
    return m_formatNames;
}

void TDestFolderNames::Made(const QString &Path)
{
    QString name;
    if (m_listed && inFolder(Path, name)) {
        m_formatNames = m_formatNames || isFormatName(name);
        m_names.insert(name);
    }
    if (m_made.isEmpty())
        return;
    const qsizetype cut = Path.lastIndexOf(PathDelimiter);
    if (cut < 0)
        return;
    if (const auto made = m_made.find(Path.left(cut)); made != m_made.end()) {
        name = Path.mid(cut + 1);
        made->FormatNames = made->FormatNames || isFormatName(name);
        made->Names.insert(name);
    }
}

// ---- Pure rules -------------------------------------------------------------------------------

qint64 StoredOriginalSize(const QString &EName, qint64 DSize, bool Compress, bool Zip, bool Encrypt)
{
    TGzFileInfo info;
    try {
        if (Zip)
            return GetZipFileInfo(EName, info) == 0 ? info.USize : 0;
        if (Compress)
            return GetGzFileInfo(EName, info) ? info.USize : 0;
        if (Encrypt)
            return GetEncFileInfo(EName, info) ? info.USize : 0;
    } catch (const std::exception &) {
        return 0;
    }
    return DSize;
}

QString MapSourceDrive(const QString &ReplSourceDrv, const QString &Name)
{
    const qsizetype eq = ReplSourceDrv.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return Name;
    const QString drive = ReplSourceDrv.left(eq);
    if (!IsInDir(drive, Name))
        return Name;
    return JoinPath(ReplSourceDrv.mid(eq + 1), GetRelativePath(drive, Name));
}

QString CopyFormatExt(bool CompressAsZip, bool Compress, bool Encrypt)
{
    if (CompressAsZip)
        return QStringLiteral(".zip");
    if (Compress && Encrypt)
        return QStringLiteral(".gze");
    if (Compress)
        return QStringLiteral(".gz");
    if (Encrypt)
        return QStringLiteral(".enc");
    return QString();
}

const QStringList &CopyFormatExts()
{
    static const QStringList exts{QString(), QStringLiteral(".gz"), QStringLiteral(".gze"), QStringLiteral(".enc"),
                                  QStringLiteral(".zip")};
    return exts;
}

TCopyOptions LocalCopyOptions(const TBackupTaskSettings &Settings, bool Compress)
{
    TCopyOptions options;
    if (Compress)
        options |= coCompress;
    if (Settings.CompressAsZip)
        options |= coZipCompress;
    if (Settings.Verify)
        options |= coVerify;
    if (Settings.NoArchive)
        options |= coResetArchive;
    if (Settings.NoWriteCache)
        options |= coNoCache;
    return options;
}

QString CopyOptionLetters(const TBackupTaskSettings &Settings, bool Compress, bool Encrypt)
{
    QString s = Compress ? QStringLiteral("C") : QStringLiteral("N");
    const std::pair<bool, char> flags[] = {
        {Encrypt, 'E'},
        {Settings.Verify, 'V'},
        {Settings.CopySummary, 'S'},
        {Settings.CopyAltStreams, 'A'},
        {Settings.CopyPermissions, 'P'},
        {Settings.CreationTime, 'T'},
        {Settings.NoArchive, 'R'},
        {Settings.CopyNoAttributes, 'X'},
    };
    for (const auto &[on, letter] : flags)
        if (on)
            s += QLatin1Char(letter);
    return s;
}

// ---- TFileCopy --------------------------------------------------------------------------------

TFileCopy::TFileCopy(TBackupRunContext &Context, TCopyWaits &Waits)
    : m_ctx(Context), m_waits(Waits), m_reporter(Context.Ui)
{
}

TFileCopy::~TFileCopy()
{
    // Deleting a running worker cancels it and waits for it.
    m_pooled.clear();
    m_zipPending.clear();
    m_zipQueue.reset();
}

int TFileCopy::logLevel() const
{
    return m_ctx.Log.CurrentLogMode();
}

bool TFileCopy::EncryptionChanged(const QString &EName) const
{
    if (!m_ctx.Settings.EncChg)
        return false;
    TGzFileInfo info;
    if (GetZipFileInfo(EName, info) != 0)
        return false;
    return info.Encrypted != (m_ctx.State.Encryption != nullptr);
}

TFileCopy::TDestListing TFileCopy::InjectiveListing(const TBackupTaskSettings &Settings)
{
    // A case change or a replaced character can give two files one name.
    return Settings.FnMode == tcNone && Settings.ReplMode != cpSimple ? TDestListing::Injective : TDestListing::Shared;
}

void TFileCopy::BeginFolder(TDestListing Listing)
{
    m_destListing = Listing;
}


int TFileCopy::CopyLocalFile(TFolder &Folder, const QString &SourceName, const QString &DestFileName,
                             const QString &SubPath, const TFileInfo &Info, const TFileTimestamps &Timestamps, bool Compress,
                             TRunCounters &Counters, const TCompanionInfo *Listed)
{
    m_counters = &Counters;
    const TBackupTaskSettings &set = m_ctx.Settings;
    const bool arcSet = (set.UseArch || set.ArchBit) && Info.Attr.Has(FILE_ATTRIBUTE_ARCHIVE);
    TCopyProps p;
    p.SName = SourceName;
    p.RName = MapSourceDrive(m_ctx.Program.ReplSourceDrv(), SourceName);
    p.DDir = Folder.DestDir;
    if (Folder.DestLocal >= 0 && m_localDest.Dir != p.DDir)
        m_localDest = {p.DDir, Folder.DestLocal == 1};
    p.SInfo = Info;
    p.Timestamps = Timestamps;
    // A folder the run made is not listed: its names are the run's own.
    if (Folder.DestMade && !Folder.MadeNamesTaken) {
        m_destNames.SetMadeFolder(Folder.DestDir, Folder.MadeNames);
        Folder.MadeNamesTaken = true;
    }
    TFileInfo dInfo;
    readDestination(Folder, DestFileName, Compress, Listed, p, dInfo);
    if (!folderCopyMakesWay(p, Counters))
        return rrContinue;
    const FILETIME dTime = p.DExist ? dInfo.FileTime : ZeroFileTime();
    const CopyDecision decision = decideCopy(p, dInfo, Compress, arcSet);
    const bool copy = decision.copy();

    // The path below the source folder names the file in log lines; a current file that no line
    // reports (most of an unchanged run) never needs it.
    const bool quietCurrent = !copy && decision.Reason != CopyReason::TooLarge && !decision.AttrDiffer
                              && decision.Basis != CopyBasis::ArchiveBit && !upToDateLogged();
    if (!quietCurrent)
        p.SubPath = SubPath;
    if (!copy) {
        // A source whose archive bit the current copy cleared leaves no marked file behind.
        if (!notCopied(p, dInfo, decision, Counters))
            Folder.ArcKept = Folder.ArcKept || arcSet;
        return rrContinue;
    }

    // A copy that may run beside those running waits only for room in the pool.
    const bool beside = mayRunBeside(Folder, p, Compress);
    const int previous = completeCopies(Folder, Counters, beside ? size_t(poolDepth() - 1) : 0);
    if (previous == rrEndWalk)
        return rrEndWalk;
    if (m_stopped || m_waits.SyncCancel())
        return rrContinue;

    // A replacement renames and deletes beside the copy; with shared names a new copy may be
    // another file's.
    if (p.DExist || m_destListing == TDestListing::Shared)
        listingChanged();
    // The names follow the copies being completed: while older folders' copies still run,
    // their completion asks about those folders.
    if (m_pooled.empty())
        m_destNames.SetFolder(Folder.DestDir);
    // The replacement is written under a temporary name of the one pattern that later runs
    // recognise and remove when this run is killed.
    p.TName = p.DExist || p.OldFolder ? uniqueTempName(p.EName) : p.EName;
    logCopyStart(p, decision, dTime, Compress);
    m_ctx.Ui.UpdatePrompt(ssFile, QString(), p.SName, Info.Size);
    if (!m_ctx.Program.DoBackup) {
        reportToBeCopied(p);
        return rrContinue;
    }
    if (!prepareDestination(Folder, p, Compress, Counters))
        return rrContinue;
    p.Valid = true;
    p.CRatio = -1;
    p.LwTime = dTime;
    if (beside) {
        startPooled(Folder, p, Compress);
        return rrContinue;
    }
    m_props = p;
    m_propsCompress = Compress;
    startWorker(m_props, destFolder(Folder));
    return rrContinue;
}

// The source was a folder before: its copy makes way for the file's once that is whole. False
// when it cannot: with several source folders in one tree the folder may be another one's.
bool TFileCopy::folderCopyMakesWay(TCopyProps &p, TRunCounters &Counters)
{
    if (!p.DMissing || !m_ctx.Program.DoBackup || !m_destNames.MayExist(p.EName) || !XlDirectoryExists(p.EName, false))
        return true;
    if (m_sharedDestTree && m_ctx.Settings.DestMode == dmOneFolder) {
        m_ctx.Log.WriteErrorToLog(CopyGroup, SafeFormat(rsOtherTypeStays.text(), p.SName, p.EName), ERROR_ALREADY_EXISTS);
        ++Counters.ErrCount;
        return false;
    }
    p.OldFolder = true;
    listingChanged();
    return true;
}

void TFileCopy::readDestination(const TFolder &Folder, const QString &DestFileName, bool Compress,
                                const TCompanionInfo *Listed, TCopyProps &p, TFileInfo &dInfo)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const QString &formatExt = CopyFormatExt(set.CompressAsZip, Compress, m_ctx.State.Encryption != nullptr);
    // The listing's copy, when it names this file's copy (it has the plain copy's name).
    const bool listed = Listed && m_destListing != TDestListing::None && formatExt.isEmpty()
                        && IsJoinedPath(Listed->Path, Folder.DestDir, DestFileName);
    p.DName = listed ? Listed->Path : JoinPath(Folder.DestDir, DestFileName);
    p.EName = formatExt.isEmpty() ? p.DName : p.DName + formatExt;
    // The destination's archive bit never takes part in the decision: don't read it.
    bool exists;
    if (listed) {
        exists = Listed->Exists;
        if (exists)
            dInfo = Listed->Info;
    } else {
        exists = !m_destNames.KnownAbsent(p.EName) && XlGetFileInfo(p.EName, dInfo);
    }
    p.DExist = exists && !m_ctx.State.SimulatedClear;
    p.DMissing = !exists;
}

CopyDecision TFileCopy::decideCopy(const TCopyProps &p, const TFileInfo &dInfo, bool Compress, bool ArcSet)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const bool encrypt = m_ctx.State.Encryption != nullptr;
    CopyDecisionInput in;
    in.UseArch = set.UseArch;
    in.OnlyArch = set.OnlyArch;
    in.ClearDest = set.ClearDest;
    in.CopyNoAttributes = set.CopyNoAttributes;
    in.CompareMode = set.CompareMode;
    in.DeltaTime = set.DeltaTime;
    in.IgnoreHour = m_ctx.State.DstIgnore & 1;
    in.CompressAsZip = set.CompressAsZip;
    in.Compress = Compress;
    in.LargeFiles = hasLargeFiles(m_ctx.State.TargetType);
    in.ArchiveSet = ArcSet;
    in.Source = p.SInfo;
    in.DestExists = p.DExist;
    in.Dest = dInfo;
    in.StoredSize = [&] { return StoredOriginalSize(p.EName, dInfo.Size, Compress, set.CompressAsZip, encrypt); };
    in.EncryptionChanged = [&] { return EncryptionChanged(p.EName); };
    return DecideCopy(in);
}

bool TFileCopy::notCopied(TCopyProps &p, const TFileInfo &dInfo, const CopyDecision &Decision, TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const TFileInfo &Info = p.SInfo;
    const FILETIME dTime = p.DExist ? dInfo.FileTime : ZeroFileTime();
    if (Decision.Reason == CopyReason::TooLarge) {
        m_ctx.Log.WriteErrorToLog(CopyGroup, SafeFormat(rsFatLimit.text(), p.SubPath) + QStringLiteral(" (")
                                             + SizeToStr(Info.Size) + QLatin1Char(')'));
        ++Counters.ErrCount;
    } else if (Decision.AttrDiffer) {
        quint32 attr = Info.Attr;
        if (set.NoArchive)
            attr &= ~FILE_ATTRIBUTE_ARCHIVE;
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, Indent9 + QLatin1Char(' ') + FileAttrToStr(Info.Attr) + QLatin1Char(' ')
                                    + TimeStampToStr(Info.DateTime) + QStringLiteral(" -> ") + FileAttrToStr(attr)
                                    + QLatin1Char(' ') + localTimeText(dTime));
        if (m_ctx.Program.DoBackup) {
            if (m_destListing == TDestListing::Shared)
                listingChanged();
            m_ctx.FileOps.SetAttrWithLog(p.EName, int(attr), true, CopyGroup);
        }
    } else {
        p.LwTime = dTime;
        return upToDate(p, dInfo, Decision.Basis);
    }
    return false;
}

void TFileCopy::logCopyStart(const TCopyProps &p, const CopyDecision &Decision, const FILETIME &dTime, bool Compress)
{
    if (logLevel() != LogLevelVerbose)
        return;
    const TBackupTaskSettings &set = m_ctx.Settings;
    const bool encrypt = m_ctx.State.Encryption != nullptr;
    QString target;
    switch (Decision.Basis) {
    case CopyBasis::Presence: target = rsNotPresent.text(); break;
    case CopyBasis::ArchiveBit: target = rsArchiveBitSet.text(); break;
    case CopyBasis::Size: target = QLatin1Char('(') + SizeToStr(Decision.StoredSize) + QLatin1Char(')'); break;
    case CopyBasis::Time: target = localTimeText(dTime); break;
    }
    if (m_ctx.Program.DoBackup)
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6
                                    + SafeFormat(CopyActionText(false, Compress || set.CompressAsZip, encrypt), p.SubPath,
                                                 SizeToStr(p.SInfo.Size), p.TName)
                                    + QStringLiteral(" [") + CopyOptionLetters(set, Compress, encrypt) + QLatin1Char(']'));
    m_ctx.Log.WriteToLog(TLogLevel::Verbose, Indent9 + QLatin1Char(' ') + FileAttrToStr(p.SInfo.Attr) + QLatin1Char(' ')
                                + TimeStampToStr(p.SInfo.DateTime) + QStringLiteral(" -> ") + target);
}

bool TFileCopy::prepareDestination(TFolder &Folder, const TCopyProps &p, bool Compress, TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    if (!ensureDestDir(Folder)) {
        ++Counters.ErrCount;
        Folder.SkipRest = true;
        return false;
    }
    if (p.DExist && existsInDest(p.TName))
        (void)XlDeleteExistingFile(p.TName, true);
    if (!Compress && !set.CompressAsZip && p.SInfo.Size > FatMaxFileSize) {
        const qint64 free = GetDiskFreeBytes(Folder.DestDir);
        if (free >= 0 && free <= p.SInfo.Size) {
            m_ctx.Log.WriteErrorToLog(CopyGroup, SafeFormat(rsNoFreeSpace.text(), GetDriveRoot(Folder.DestDir), p.EName)
                                                 + QStringLiteral(" (") + SizeToStr(p.SInfo.Size) + QLatin1Char(')'));
            ++Counters.ErrCount;
            return false;
        }
    }
    return true;
}

bool TFileCopy::DestinationFull(const QString &Dir) const
{
    const qint64 free = GetDiskFreeBytes(Dir);
    const int bufSize = m_ctx.Settings.TaskBufferSize > 0 ? m_ctx.Settings.TaskBufferSize : DefaultCopyBufferSize;
    return free >= 0 && free < bufSize;
}

bool TFileCopy::smallAndLocal(const TCopyProps &Props) const
{
    // Network and FUSE files keep the worker, whose time-out guards against a server that stops
    // answering; each file counts by its own file system (a mount below a local source folder),
    // and an empty file has nothing to gain.
    if (Props.SInfo.Size <= 0 || Props.SInfo.Size > InlineCopyLimit)
        return false;
    if (m_ctx.State.SourceType == fsRemote || m_ctx.State.TargetType == fsRemote)
        return false;
    return localFiles(Props);
}

namespace {
// The device of the file the copy reads, as the walk's listing saw it; 0 when the listing looked
// at another entry (a link, a snapshot's copy of the file).
quint64 listedDevice(const TCopyProps &Props)
{
    return Props.RName == Props.SName && Props.SInfo.Res == 0 ? Props.SInfo.Device : 0;
}
} // namespace

bool TFileCopy::DestIsLocal(TFolder &Folder) const
{
    if (Folder.DestLocal < 0)
        Folder.DestLocal = m_localFs.IsLocal(Folder.DestDir) ? 1 : 0;
    return Folder.DestLocal == 1;
}

bool TFileCopy::localFiles(const TCopyProps &Props) const
{
    // Asked once per folder: a mount point below the source folder is a folder, whose files
    // are all on the mounted file system.
    const QStringView srcDir = ParentDirView(Props.RName);
    if (srcDir != m_localSrc.Dir) {
        m_localSrc.Dir = srcDir.toString();
        m_localSrc.Local = m_localFs.IsLocal(Props.RName, listedDevice(Props));
    }
    if (Props.DDir != m_localDest.Dir) {
        m_localDest.Dir = Props.DDir;
        m_localDest.Local = m_localFs.IsLocal(Props.DDir);
    }
    return m_localSrc.Local && m_localDest.Local;
}

bool TFileCopy::copiedInline(const TCopyProps &Props) const
{
    return m_ctx.Settings.CopyTimeout <= 0 && smallAndLocal(Props);
}

bool TFileCopy::mayRunBeside(const TFolder &Folder, const TCopyProps &Props, bool Compress) const
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    if (m_waits.PoolSize() < 2 || Folder.Interactive)
        return false;
    // A shared name may be another file's copy.
    if (m_destListing == TDestListing::Shared)
        return false;
    // A replacement takes its old copy's place when it is completed, in the order of the
    // files; a security copy beside it in the same folder would take a name that a new copy
    // started meanwhile may have written.
    if (Props.DExist && set.BakFiles && set.BakSec.DirMode == sdNone)
        return false;
    if (Props.OldFolder)
        return false;
    // The verbose log writes a file's lines when it is decided: they come with its result only
    // while one copy runs at a time.
    if (logLevel() == LogLevelVerbose)
        return false;
    // Network and FUSE files keep the one watched worker.
    if (Props.SInfo.Size <= 0 || m_ctx.State.SourceType == fsRemote || m_ctx.State.TargetType == fsRemote
        || !localFiles(Props))
        return false;
    return PooledCopyFits(Props.SInfo.Size, Compress || set.CompressAsZip, m_ctx.State.Encryption != nullptr,
                          m_waits.PoolSize());
}

void TFileCopy::startPooled(TFolder &Folder, TCopyProps &Props, bool Compress)
{
    std::unique_ptr<TCopyThread> worker = makeWorker(Props, Compress, destFolder(Folder));
    m_waits.StartPooledCopy(*worker);
    if (!Folder.PooledArcKept)
        Folder.PooledArcKept = std::make_shared<bool>(false);
    TPooledCopy entry;
    entry.Props = Props;
    entry.Worker = std::move(worker);
    entry.Compress = Compress;
    entry.ArcKept = Folder.PooledArcKept;
    m_pooled.push_back(std::move(entry));
}

bool TFileCopy::ensureDestDir(TFolder &Folder)
{
    // Looked at for the folder's first copy; the walk does not remove it while it fills it.
    const bool current = IsSamePath(Folder.DestDir, m_ctx.State.CurDir);
    if (current && (Folder.DestReady || XlDirectoryExists(Folder.DestDir))) {
        Folder.DestReady = true;
        return true;
    }
    // Nor one it made on entry while it walked the subfolders before the files.
    if (Folder.DestReady && Folder.DestMade) {
        m_ctx.State.CurDir = Folder.DestDir;
        return true;
    }
    if (!MakeWayForFolder(Folder) || !m_ctx.FileOps.CreateDirWithLog(Folder.DestDir, CopyGroup, true))
        return false;
    m_ctx.State.CurDir = Folder.DestDir;
    Folder.DestReady = true;
    return true;
}

void TFileCopy::startWorker(TCopyProps &Props, std::shared_ptr<const TOpenFolder> DestFolder)
{
    // A small file on local file systems is copied by the run's own thread when no time-out
    // needs the worker: handing it to the worker and back costs more than the copy.
    m_waits.StartCopyThread(makeWorker(Props, m_propsCompress, std::move(DestFolder)), copiedInline(Props));
}

std::shared_ptr<const TOpenFolder> TFileCopy::destFolder(TFolder &Folder) const
{
    if (!Folder.DestOpen || Folder.DestOpen->path() != Folder.DestDir)
        Folder.DestOpen = std::make_shared<const TOpenFolder>(Folder.DestDir);
    return Folder.DestOpen->isOpen() ? Folder.DestOpen : nullptr;
}

std::unique_ptr<TCopyThread> TFileCopy::makeWorker(TCopyProps &Props, bool Compress,
                                                   std::shared_ptr<const TOpenFolder> DestFolder)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    TCopyOptions options = LocalCopyOptions(set, Compress) | metadataOptions();
    // A copy that replaces an older one reaches the disk before it takes that one's place: a
    // crash must leave the old copy or the whole new one.
    if (Props.DExist || Props.OldFolder)
        options |= coNoCache;
    auto worker = std::make_unique<TWinCopyThread>(Props.RName, Props.TName, m_ctx.State.Encryption, options, true,
                                                   set.TaskBufferSize > 0 ? set.TaskBufferSize : DefaultCopyBufferSize,
                                                   m_ctx.Settings.TaskPriority);
    worker->setFileIo(m_copyIo ? *m_copyIo : m_waits.FileLayer());
    worker->setTempDir(m_ctx.Program.TempDir);
    worker->setVerifyDelay(quint32(qMax(0, m_ctx.Program.MaxWaitTime)));
    // With the folder archive option the report reads the source's archive bit after the copy
    // and the worker needs it for the copy's own: one read, here, serves both. Otherwise the
    // worker reads it itself, off the walk's thread.
    if (set.ArchBit)
        (void)Props.SInfo.Attr.Has(FILE_ATTRIBUTE_ARCHIVE);
    worker->setListedSourceAttr(Props.SInfo.Attr);
    // The decision's look at the copy's name serves the writer: a new copy is not looked for twice.
    worker->setTargetMissing(Props.DMissing && Props.TName == Props.EName);
    // A new copy is made and named relative to the folder held open, not by its whole path.
    worker->setDestFolder(std::move(DestFolder));
    return worker;
}

TCopyOptions TFileCopy::metadataOptions() const
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    TCopyOptions options = coTimeStamp;
    if (!set.UseArch && set.CompareMode == 0)
        options |= coCheckTime;
    if (set.CreationTime)
        options |= coCreationTime;
    TCopyOptions extras;
    if (set.CopyAltStreams)
        extras |= coAltStreams;
    if (set.CopySummary && FileSummarySupported())
        extras |= coStorage;
    if (set.CopyPermissions && keepsPermissions(m_ctx.State.SourceType))
        extras |= coPermissions;
    // Streams, permissions and summary fail more easily than times on a file the worker just
    // made, and the verification would read a copy whose first failed step ended the others: a
    // verified copy gets them on its final name, followed by the attributes (a read-only file
    // takes no streams).
    if (!set.Verify)
        options |= extras;
    if (!set.CopyNoAttributes && (!set.Verify || !extras))
        options |= coAttributes;
    return options;
}

bool TFileCopy::existsInDest(const QString &Path)
{
    return m_destNames.MayExist(Path) && XlFileExists(Path, false);
}

int TFileCopy::CompleteRunningCopy(TFolder &Folder, TRunCounters &Counters)
{
    return completeCopies(Folder, Counters, 0);
}

int TFileCopy::EndFolder(TFolder &Folder, TRunCounters &Counters, TFolderEnd End)
{
    m_counters = &Counters;
    const bool arcKept = Folder.ArcKept || (Folder.PooledArcKept && *Folder.PooledArcKept);
    if (m_pooled.empty()) {
        if (completeRunning(Folder, Counters) == rrEndWalk)
            return rrEndWalk;
        End(arcKept);
        return rrContinue;
    }
    TPooledCopy entry;
    entry.ArcKept = Folder.PooledArcKept;
    entry.End = std::move(End);
    entry.FolderArcKept = Folder.ArcKept;
    m_pooled.push_back(std::move(entry));
    // Folder ends count in the line, so that a tree of many small folders keeps it short too.
    const auto depth = size_t(poolDepth());
    return m_pooled.size() > depth ? completeCopies(Folder, Counters, depth - 1) : rrContinue;
}

int TFileCopy::poolDepth() const
{
    return m_waits.PoolDepth(m_ctx.Settings.Compress || m_ctx.Settings.CompressAsZip);
}

int TFileCopy::completeCopies(TFolder &Folder, TRunCounters &Counters, size_t Keep)
{
    m_counters = &Counters;
    int result = completeRunning(Folder, Counters);
    // A full pool is collected down to half its depth: the walk waits once per batch of files,
    // not once per file.
    if (Keep > 0 && m_pooled.size() > Keep) {
        Keep /= 2;
        // A pool of few threads: the walk waits for the batch's newest copy first (a batched
        // pool otherwise wakes a thread only when the busy ones have many jobs queued). The
        // wait is short; what still runs is collected one by one below, with the looks at
        // stalls and the time-out.
        if (m_waits.PoolSize() <= SmallCopyPool) {
            for (size_t i = m_pooled.size() - Keep; i-- > 0;) {
                if (m_pooled[i].Worker) {
                    (void)m_pooled[i].Worker->waitFor(m_ctx.Settings.FullSpeed ? 50 : 100);
                    break;
                }
            }
        }
    }
    while (m_pooled.size() > Keep || (result == rrEndWalk && !m_pooled.empty())) {
        if (completeFront(Folder, Counters, result == rrEndWalk) == rrEndWalk)
            result = rrEndWalk;
    }
    return result;
}

int TFileCopy::completeFront(TFolder &Folder, TRunCounters &Counters, bool Ended)
{
    TPooledCopy next = std::move(m_pooled.front());
    m_pooled.pop_front();
    // The folder's copies are all completed; one that ended the walk or was given up leaves
    // the folder as it is, as when it ran alone.
    if (!next.Worker) {
        const bool pooledKept = next.ArcKept && *next.ArcKept;
        if (!next.Skip)
            next.End(next.FolderArcKept || pooledKept);
        return rrContinue;
    }
    m_props = std::move(next.Props);
    m_propsCompress = next.Compress;
    m_waits.AdoptRunningCopy(std::move(next.Worker));
    // The copy is reported as a file of its own folder, which the walk may have left.
    TFolder folder;
    folder.Interactive = Folder.Interactive;
    folder.DestDir = m_props.DDir;
    int result = rrContinue;
    bool failed = false;
    if (Ended || m_stopped || m_ctx.State.Stopped()) {
        // The walk ends: what ran beside counts when it is done, a failure says nothing
        // more (its unnamed copy is gone).
        int ratio = -1;
        const int code = m_waits.WaitForCopyThread(m_props.ErrMsg, ratio);
        if (code == 0)
            (void)ReportCopyResult(finishCollected(m_props, code, ratio), m_props, folder, Counters);
        failed = code != 0;
        m_props.Valid = false;
    } else {
        result = completeRunning(folder, Counters);
        failed = result == rrEndWalk;
    }
    if (next.ArcKept && folder.ArcKept)
        *next.ArcKept = true;
    if (failed)
        skipFolderEnd(next.ArcKept);
    return result;
}

void TFileCopy::skipFolderEnd(const std::shared_ptr<bool> &Tally)
{
    // The folder's end, when the walk has left the folder, waits behind its copies and shares
    // their tally; while the walk is still in the folder, it ends the folder as a walk with one
    // worker does.
    for (TPooledCopy &e : m_pooled)
        if (!e.Worker && Tally && e.ArcKept == Tally)
            e.Skip = true;
}

int TFileCopy::completeRunning(TFolder &Folder, TRunCounters &Counters)
{
    if (!m_props.Valid)
        return rrContinue;
    int result;
    do {
        const TCopyOutcome status = FinishFileCopy(m_props);
        result = ReportCopyResult(status, m_props, Folder, Counters);
        if (result == rrMediumChanged) {
            listingChanged();
            m_destNames.Reset();
            startWorker(m_props);
        }
    } while (result == rrMediumChanged);
    m_props.Valid = false;
    return result;
}

void TFileCopy::deleteOtherFormats(const TCopyProps &Props)
{
    // Most folders hold copies of one format only: nothing to look for.
    if (!m_destNames.MayHoldFormatCopies(Props.DDir))
        return;
    for (const QString &ext : CopyFormatExts()) {
        const QString name = Props.DName + ext;
        if (name == Props.EName)
            continue;
        // "x.gz" beside "x" in the source is a file of its own, whose copy may have that name.
        if (existsInDest(name) && (ext.isEmpty() || !XlFileExists(Props.SName + ext, false))) {
            listingChanged();
            m_waits.FileDelete(Props.DDir, name);
        }
    }
}

TCopyOutcome TFileCopy::FinishFileCopy(TCopyProps &Props)
{
    int ratio = -1;
    const int code = m_waits.WaitForCopyThread(Props.ErrMsg, ratio);
    return finishCollected(Props, code, ratio);
}

TCopyOutcome TFileCopy::finishCollected(TCopyProps &Props, int code, int ratio)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    Props.CRatio = ratio;
    Props.SourceStamp = m_waits.Collected().SourceStamp;
    Props.Verified = m_waits.Collected().Verified;
    const TResultCode result = TResultCode::FromNumber(code);
    TCopyOutcome status;
    if (code == 0) {
        status = TCopyOutcome::Copied();
    } else if (result.is(FileErrorIndex::LowDiskSpace)) {
        if (DestinationFull(Props.DDir)) {
            status = TCopyOutcome::Full();
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("   => ")
                                        + SafeFormat(rsRemainingOnDrive.text(), SizeToStr(GetDiskFreeBytes(Props.DDir)),
                                                     GetDriveRoot(Props.DDir)));
        } else {
            status = TCopyOutcome::Failed(TResultCode(result.category(), FileErrorIndex::Write));
        }
    } else {
        status = TCopyOutcome::Failed(result);
    }
    // A metadata step of the worker failed: the copy is in place, the steps are done again on
    // its final name, where their failures are reported as before.
    const bool metadataFailed = result.isWarning()
                                && (result.is(FileErrorIndex::Attributes) || result.is(FileErrorIndex::Timestamp)
                                    || result.is(FileErrorIndex::DocumentSummary)
                                    || result.is(FileErrorIndex::Permissions) || result.is(FileErrorIndex::AltStreams));
    if (metadataFailed) {
        Props.ErrMsg.clear();
        // Without the verification the worker skipped, the copy is no more than a warning.
        status = set.Verify ? TCopyOutcome::Failed(result) : TCopyOutcome::Copied();
    }

    if ((code & feError) || (code & feUserBreak)) {
        // The line itself names the whole path and the reason: a short log shows no details.
        m_ctx.Log.WriteErrorToLog(TLogLevel::Verbose, CopyGroup, GetCopyErrorMessage(Props.SName, Props.TName, code, Props.ErrMsg));
        // The worker removes its own temporary file; a target name it left (an interrupted
        // rename) goes too, unless it is the old copy itself.
        if ((Props.DExist || !IsFileExistsMessage(Props.ErrMsg)) && m_ctx.Program.DelTemp && Props.TName != Props.EName)
            m_waits.FileDelete(Props.DDir, Props.TName);
        return status;
    }

    const QString formatExt = Props.EName.mid(Props.DName.size());
    if (Props.OldFolder && !replaceFolderCopy(Props, formatExt))
        return TCopyOutcome::Failed(csRenameFailed);
    if (Props.DExist) {
        // The worker flushed the new copy to the disk. It takes the old copy's place in one
        // rename, so the final name always holds a whole copy, old or new; a security copy is
        // a second name of the old copy, made before. Nothing is deleted first.
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6 + SafeFormat(rsTempCopied.text(), Props.TName));
        const bool oldKept = !set.BakFiles || makeSecurityCopy(Props);
        if (XlFileExists(Props.TName, false)) {
            const int err = oldKept ? m_waits.ReplaceFile(Props.TName, Props.EName) : ERROR_ALREADY_EXISTS;
            if (err != 0) {
                // The old copy stays under its name (its security copy could not be made, or
                // it cannot be replaced): the new one goes beside it. One error, and the file
                // counts as copied.
                // A file that fails here counts once, as this error.
                if (!putBeside(Props, formatExt, oldKept ? err : 0))
                    return TCopyOutcome::Failed(csRenameFailed);
                ++counters().ErrCount;
            }
        }
    }
    m_destNames.Made(Props.EName);
    // Only now that the new copy is in place may the other formats of the file go.
    deleteOtherFormats(Props);
    return finishMetadata(Props, status, metadataFailed ? TCopyOptions() : metadataOptions());
}

TCopyOutcome TFileCopy::finishMetadata(TCopyProps &Props, TCopyOutcome Status, TCopyOptions Done)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    TCopyOutcome status = Status;
    QStringList options;
    const auto step = [&](bool Wanted, TCopyOption Option, int Warning, const ResString &Text,
                          const std::function<int()> &Run) {
        if (!Wanted)
            return;
        if (!Done.testFlag(Option)) {
            if (const int err = Run()) {
                status = TCopyOutcome::Failed(csStepWarning);
                m_ctx.Log.WriteErrorToLog(TLogLevel::Warning, CopyGroup, GetFileErrorMessage(feWarning | Warning, Props.EName), err);
                return;
            }
        }
        options << Text.text();
    };
    step(set.CopyAltStreams, coAltStreams, feAltStreams, rsCopyAltStreams,
         [&] { return XlCopyAltStreams(Props.RName, Props.EName); });
    step(set.CopySummary && FileSummarySupported(), coStorage, feDocumentSummary, rsCopySummary,
         [&] { return CopyFileSummary(Props.RName, Props.EName); });
    step(set.CopyPermissions && keepsPermissions(m_ctx.State.SourceType), coPermissions, fePermissions,
         rsCopyPermissions, [&] { return XlCopyFilePermissions(Props.RName, Props.EName); });
    if (!options.isEmpty())
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6 + rsOptions.text() + options.join(QStringLiteral(", ")));
    if (!set.CopyNoAttributes && !Done.testFlag(coAttributes)) {
        quint32 attr = Props.SInfo.Attr & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
        if (set.NoArchive)
            attr &= ~FILE_ATTRIBUTE_ARCHIVE;
        if (m_ctx.FileOps.SetAttrWithLog(Props.EName, int(attr), false, CopyGroup) != 0)
            status = TCopyOutcome::Failed(csStepWarning);
    }
    if (!Done.testFlag(coTimeStamp)) {
        const int err = XlSetFileTimestamps(Props.EName, Props.Timestamps, !set.UseArch && set.CompareMode == 0,
                                            set.CreationTime);
        if (err) {
            status = TCopyOutcome::Failed(csStepWarning);
            m_ctx.Log.WriteErrorToLog(TLogLevel::Warning, CopyGroup, GetFileErrorMessage(feWarning | feTimestamp, Props.EName), err);
        }
    }
    return status;
}

QString TFileCopy::securityCopyDir(const QString &DDir) const
{
    const TSecSettings &sec = m_ctx.Settings.BakSec;
    const QString baseDir = m_ctx.State.BaseDir;
    QString folder = sec.DirPrefix + sec.DirSuffix;
    switch (sec.DirMode) {
    case sdNone:
        return DDir;
    case sdSubDir:
        return JoinPath(DDir, folder);
    case sdSepDir: {
        const QString destBase = m_ctx.State.BaseDest.isEmpty() ? baseDir : m_ctx.State.BaseDest;
        return JoinPath(JoinPath(destBase, folder), GetRelativePath(destBase, DDir));
    }
    case sdRootDate:
        folder += QLatin1Char('-') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        [[fallthrough]];
    case sdRootDrive: {
        const QString rel = GetRelativePath(baseDir, DDir);
        const qsizetype cut = rel.indexOf(PathDelimiter);
        const QString first = cut < 0 ? rel : rel.left(cut);
        const QString rest = cut < 0 ? QString() : rel.mid(cut + 1);
        return JoinPath(JoinPath(JoinPath(baseDir, first), folder), rest);
    }
    case sdRootDir:
        return JoinPath(JoinPath(baseDir, folder), GetRelativePath(baseDir, DDir));
    }
    return DDir;
}

bool TFileCopy::ReplaceOtherTypeCopy(const QString &Path, const QString &SourceName)
{
    listingChanged();
    // Several source folders in one tree: the file may be another source folder's copy.
    const bool shared = m_sharedDestTree && m_ctx.Settings.DestMode == dmOneFolder;
    QString aside;
    const int err = shared ? ERROR_ALREADY_EXISTS : moveAside(Path, SourceName, aside);
    if (err != 0) {
        m_ctx.Log.WriteErrorToLog(CopyGroup, SafeFormat(rsOtherTypeStays.text(), SourceName, Path), err);
        return false;
    }
    m_ctx.Log.WriteToLog(TLogLevel::Short, CopyIndent6 + SafeFormat(rsFileNowFolder.text(), SourceName, Path, aside));
    return true;
}

int TFileCopy::moveAside(const QString &Path, const QString &SourceName, QString &Aside)
{
    // Beside the copy, so that the move is one rename on its file system; a name that a source
    // entry has, or that is there already, is skipped.
    const QString name = fileNamePart(Path);
    const QStringList sourceNames = QDir(GetParentDir(SourceName))
                                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QString stamp = OtherTypeAsideStamp();
    FileIo &io = m_copyIo ? *m_copyIo : m_waits.FileLayer();
    int err = ERROR_ALREADY_EXISTS;
    for (int n = 1; n < 1000 && err == ERROR_ALREADY_EXISTS; ++n) {
        const QString candidate = OtherTypeAsideName(name, stamp, n);
        if (sourceNames.contains(candidate, Qt::CaseInsensitive))
            continue;
        Aside = JoinPath(GetParentDir(Path), candidate);
        err = io.renameNoReplace(Path, Aside);
    }
    listingChanged();
    return err;
}

bool TFileCopy::replaceFolderCopy(TCopyProps &Props, const QString &FormatExt)
{
    QString aside;
    int err = moveAside(Props.EName, Props.SName, aside);
    if (err == 0) {
        m_ctx.Log.WriteToLog(TLogLevel::Short,
                             CopyIndent6 + SafeFormat(rsFolderNowFile.text(), Props.SName, Props.EName, aside));
        err = m_waits.ReplaceFile(Props.TName, Props.EName);
        if (err == 0)
            return true;
    }
    // The folder copy stays where it is: the new copy goes beside it, one error, and the file
    // counts as copied.
    m_ctx.Log.WriteErrorToLog(CopyGroup, SafeFormat(rsOtherTypeStays.text(), Props.SName, Props.EName), err);
    if (!putBeside(Props, FormatExt, 0))
        return false;
    ++counters().ErrCount;
    return true;
}

// The new copy under the "-dup" name beside an old copy that stays (AReason: why, 0 when logged
// already). False with Props.ErrMsg when that fails too; the temporary file goes then.
bool TFileCopy::putBeside(TCopyProps &Props, const QString &FormatExt, int AReason)
{
    Props.EName = dupName(Props.EName, FormatExt);
    const QString line = rsReplacementFile.text() + QStringLiteral(": ") + Props.EName;
    if (AReason != 0)
        m_ctx.Log.WriteErrorToLog(TLogLevel::Verbose, CopyGroup, line, AReason);
    else
        m_ctx.Log.WriteErrorToLog(TLogLevel::Verbose, CopyGroup, line);
    const int err = m_waits.ReplaceFile(Props.TName, Props.EName);
    if (err == 0)
        return true;
    Props.ErrMsg = SystemErrorMessage(err);
    if (m_ctx.Program.DelTemp)
        m_waits.FileDelete(Props.DDir, Props.TName);
    return false;
}

bool TFileCopy::MakeWayForFolder(const TFolder &Folder)
{
    if (XlDirectoryExists(Folder.DestDir))
        return true;
    // The outermost part of the path that is a file (not a link) was the copy of a source that
    // is a folder now; below a missing part nothing is in the way.
    QString dest = Folder.DestBase;
    QString source = Folder.SrcRoot;
    QStringList parts = Folder.SubDir.split(PathDelimiter, Qt::SkipEmptyParts);
    if (Folder.ParentReady || !IsSamePath(JoinPath(dest, Folder.SubDir), Folder.DestDir)) {
        dest = Folder.DestDir;
        source = JoinPath(source, Folder.SubDir);
        parts = QStringList{QString()};
    }
    for (const QString &part : parts) {
        dest = JoinPath(dest, part);
        source = JoinPath(source, part);
        const QFileInfo info(dest);
        if (info.isSymLink() || info.isDir())
            continue;
        // Missing, or a device or pipe, which the folder's creation reports.
        if (!info.isFile())
            return true;
        return ReplaceOtherTypeCopy(dest, source);
    }
    return true;
}

bool TFileCopy::makeSecurityCopy(TCopyProps &Props)
{
    const TSecSettings &sec = m_ctx.Settings.BakSec;
    const TProgramEnvironment &program = *m_ctx.Program.Environment;
    TRunCounters &counters = this->counters();
    const QString bakName = fileNamePart(Props.DName);
    const QString bakExt = Props.EName.mid(Props.DName.size());
    QString suffix;
    QString mask;
    if (!(sec.DirMode != sdNone && sec.FileSuffix.isEmpty())) {
        suffix = QLatin1Char('.') + ExpandBakFileSuffix(sec.FileSuffix, Props.LwTime, program);
        mask = MakeSuffixMask(QLatin1Char('.') + sec.FileSuffix, program);
    }
    const QString dir = securityCopyDir(Props.DDir);
    if (sec.DirMode == sdNone) {
        const QString taken = m_bakClash.SourceEntry(Props.SName, mask);
        if (!taken.isEmpty()) {
            // No security copy, an error, and the copy replaced: the copy under the file's own
            // name is what a restore gives back, so it must be the newest.
            m_ctx.Log.WriteErrorToLog(CopyGroup, SafeFormat(rsCopyNameInSource, rsFile.text(), Props.EName,
                                                            JoinPath(dir, taken + bakExt)), QString(), QString());
            ++counters.ErrCount;
            return true;
        }
    }
    if (!m_ctx.FileOps.CreateDirWithLog(dir, CopyGroup, true))
        return false;
    const TDateTime ageLimit = std::floor(NowDateTime()) - 7.0 * sec.AgeInWeeks;
    auto name = [&](int n, int digits) {
        QString s = suffix;
        s.replace(QLatin1Char('#'), QString::number(n).rightJustified(digits, QLatin1Char('0')));
        return JoinPath(dir, InsertNameSuffix(bakName, s) + bakExt);
    };
    QString newName;
    if (sec.MaxHist > 1) {
        const int digits = sec.MaxHist > 9 ? 2 : 1;
        for (int n = sec.MaxHist; n >= 2; --n) {
            QString src;
            if (n < 10)
                src = XlFileExists(name(n - 1, 1), false) ? name(n - 1, 1) : name(n - 1, 2);
            else
                src = name(n - 1, digits);
            if (!XlFileExists(src, false))
                continue;
            if (sec.AgeInWeeks > 0 && n > sec.MinHist && XlGetFileDateTime(src, false) <= ageLimit) {
                m_waits.FileDelete(Props.DDir, src);
                continue;
            }
            if (!m_waits.FileDelete(Props.DDir, name(n, digits)))
                continue;
            m_waits.FileRename(src, name(n, digits), counters.ErrCount, counters.WarnCount);
        }
        for (int n = sec.MaxHist + 1; n <= 99; ++n) {
            if (n < 10)
                (void)XlDeleteExistingFile(name(n, 1), true);
            (void)XlDeleteExistingFile(name(n, 2), true);
        }
        newName = name(1, digits);
    } else {
        if (sec.AgeInWeeks > 0)
            m_waits.DeleteOldFiles(dir, SecurityCopyNameMask(bakName, mask, bakExt), ageLimit);
        newName = JoinPath(dir, InsertNameSuffix(bakName, suffix) + bakExt);
    }
    if (!XlFileExists(Props.EName, false))
        return true;
    if (!m_waits.FileDelete(Props.DDir, newName))
        return false;
    // A second name keeps the old copy under its own until the new one replaces it; where the
    // file system has no such names, it moves.
    if (XlLinkFile(Props.EName, newName) != 0
        && m_waits.FileRename(Props.EName, newName, counters.ErrCount, counters.WarnCount) != 0)
        return false;
    if (!m_ctx.Log.LevelIs(TLogLevel::Long))
        return true;
    if (sec.DirMode == sdNone)
        m_ctx.Log.WriteToLog(TLogLevel::Long, CopyIndent6 + SafeFormat(rsWasRenamed.text(), rsFile.text(), Props.EName, newName));
    else
        m_ctx.Log.WriteToLog(TLogLevel::Long, CopyIndent6 + SafeFormat(rsWasMoved.text(), Props.EName,
                                                     GetRelativePath(m_ctx.State.BaseDir, newName)));
    return true;
}

void TFileCopy::ageSecurityCopies(const TCopyProps &Props)
{
    listingChanged();
    const TSecSettings &sec = m_ctx.Settings.BakSec;
    const TProgramEnvironment &program = *m_ctx.Program.Environment;
    const QString dir = securityCopyDir(Props.DDir);
    const QString bakName = fileNamePart(Props.DName);
    const QString bakExt = Props.EName.mid(Props.DName.size());
    const TDateTime ageLimit = std::floor(NowDateTime()) - 7.0 * sec.AgeInWeeks;
    if (sec.MaxHist > 1) {
        const QString suffix =
            sec.FileSuffix.isEmpty() && sec.DirMode != sdNone
                ? QString()
                : QLatin1Char('.') + ExpandBakFileSuffix(sec.FileSuffix, Props.LwTime, program);
        for (int n = sec.MaxHist; n >= sec.MinHist && n >= 1; --n) {
            QString s = suffix;
            s.replace(QLatin1Char('#'), QString::number(n));
            QString file = JoinPath(dir, InsertNameSuffix(bakName, s) + bakExt);
            if (n >= 10 || !XlFileExists(file, false)) {
                s = suffix;
                s.replace(QLatin1Char('#'), QString::number(n).rightJustified(2, QLatin1Char('0')));
                file = JoinPath(dir, InsertNameSuffix(bakName, s) + bakExt);
            }
            if (XlFileExists(file, false) && XlGetFileDateTime(file, false) <= ageLimit)
                m_waits.FileDelete(Props.DDir, file);
        }
    } else if (XlDirectoryExists(dir)) {
        m_waits.DeleteOldFiles(
            dir, SecurityCopyNameMask(bakName, MakeSuffixMask(QLatin1Char('.') + sec.FileSuffix, program), bakExt),
            ageLimit);
    }
}

bool TFileCopy::upToDateLogged() const
{
    return logLevel() == LogLevelVerbose || (m_ctx.Log.LevelIs(TLogLevel::Long) && (m_ctx.Log.ActMode & LogWarnings));
}

bool TFileCopy::upToDate(const TCopyProps &Props, const TFileInfo &DInfo, CopyBasis Basis)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const bool real = m_ctx.Program.DoBackup;
    if (real && Props.DExist && set.BakFiles && set.BakSec.AgeInWeeks > 0 && set.BakSec.DirMode != sdRootDate)
        ageSecurityCopies(Props);
    QString arcText;
    bool cleared = false;
    if (real && Basis != CopyBasis::ArchiveBit && set.ArchBit && (Props.SInfo.Attr & FILE_ATTRIBUTE_ARCHIVE)) {
        // The file was found current as listed: its bit is reset only while it is still so.
        int err = 0;
        TArchiveReset reset = TArchiveReset::Cleared;
        if (const std::optional<TFileAttr::TStamp> listed = Props.SInfo.Attr.ListedStamp())
            reset = ResetArchiveBit(Props.SName, *listed, err);
        else if ((err = XlChangeFileAttr(Props.SName, FILE_ATTRIBUTE_ARCHIVE, true, false)) != 0)
            reset = TArchiveReset::Failed;
        if (reset == TArchiveReset::Cleared) {
            arcText = QStringLiteral(" (A)");
            cleared = true;
        } else if (reset == TArchiveReset::Failed) {
            m_ctx.Log.WriteErrorToLog(TLogLevel::Warning, CopyGroup,
                                      GetFileErrorMessage(feWarning | feAttributes, Props.SName,
                                                          FileAttrToStr(Props.SInfo.Attr)),
                                      err);
            ++counters().ErrCount;
        }
    }
    if (Basis == CopyBasis::ArchiveBit) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6 + SafeFormat(rsSkippedArchive.text(), Props.SubPath));
    } else if (upToDateLogged()) {
        // Most runs log no line for a current file: build it only when it is written.
        const QString line = SafeFormat(rsUpToDate.text(), Props.SubPath) + QStringLiteral(" (")
                             + SizeToStr(Props.SInfo.Size) + QLatin1Char(')');
        if (logLevel() == LogLevelVerbose) {
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6 + line + arcText);
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("          ") + QLatin1Char(' ') + FileAttrToStr(Props.SInfo.Attr)
                                        + QLatin1Char(' ') + TimeStampToStr(Props.SInfo.DateTime)
                                        + QStringLiteral(" <-> ") + TimeStampToStr(DInfo.DateTime));
        } else if (m_ctx.Log.LevelIs(TLogLevel::Long) && (m_ctx.Log.ActMode & LogWarnings)) {
            m_ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("      * ") + line);
        }
    }
    m_ctx.Ui.SetElapsedTime(m_waits.ElapsedRunMs());
    return cleared;
}

namespace {

// What a file whose entry may be taken over from the previous archive looks like. A file that is
// no link and was listed under its own name was looked at just now: the listing says what
// GetFileData would read, without another look.
bool takeoverData(const QString &RealName, const QString &SourceName, const TFileInfo &Info, TFileData &Data)
{
    const std::optional<TFileAttr::TStamp> stamp = Info.Attr.ListedStamp();
    if (Info.Res != 0 || RealName != SourceName || !stamp || (quint32(Info.Attr) & FILE_ATTRIBUTE_REPARSE_POINT))
        return GetFileData(RealName, Data);
    Data.Clear();
    Data.FileName = Info.Name;
    Data.FileSize = Info.Size;
    Data.FileAttr = Info.Attr;
    Data.TimeStamps.Valid = true;
    Data.TimeStamps.CreationTime = Info.CreationFileTime;
    Data.TimeStamps.LastAccessTime = Info.LastAccessTime;
    Data.TimeStamps.LastWriteTime = Info.FileTime;
    Data.Stamp = *stamp;
    return true;
}

} // namespace

int TFileCopy::AddToZip(TFolder &Folder, const QString &SourceName, const QString &EntryName, const TFileInfo &Info,
                        bool Compress, TRunCounters &Counters)
{
    m_counters = &Counters;
    TZipWrite *zip = m_ctx.State.ZipArchive;
    TCopyProps p;
    p.SName = SourceName;
    p.RName = MapSourceDrive(m_ctx.Program.ReplSourceDrv(), SourceName);
    p.SubPath = Folder.SubDir.isEmpty() ? Info.Name : Folder.SubDir + PathDelimiter + Info.Name;
    p.SInfo = Info;
    p.DExist = false;
    p.CRatio = -1;
    m_ctx.Ui.UpdatePrompt(ssFile, QString(), SourceName, Info.Size);
    // A file unchanged since the previous archive keeps its entry there, copied as it is stored
    // when the archive is finished (KeepPreviousEntries); it is not read, nor counted as copied.
    if (m_ctx.Program.DoBackup && zip && !zip->PreviousZip().isEmpty()) {
        TFileData data;
        if (takeoverData(p.RName, SourceName, Info, data) && zip->TakeUnchanged(p.RName, SourceName, data, Compress)) {
            if (upToDateLogged())
                m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6 + SafeFormat(rsTakenOver.text(), EntryName));
            return rrContinue;
        }
    }
    if (m_ctx.Program.DoBackup && zip && zipAhead(p))
        return queueZipEntry(Folder, p, EntryName, Compress, Counters);
    // The entries queued before this one go first.
    if (CompleteZipEntries(Folder, Counters) == rrEndWalk)
        return rrEndWalk;
    if (!m_ctx.Program.DoBackup) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6 + rsAddToZip.text() + EntryName);
        reportToBeCopied(p);
        return rrContinue;
    }
    if (!zip) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6 + rsAddToZip.text() + EntryName);
        return rrContinue;
    }
    TFileData data;
    (void)GetFileData(p.RName, data);
    // Looked at before the archive reads it: the state its archive bit is reset from.
    p.SourceStamp = data.Stamp;
    const TCopyOutcome status = addZipEntry(p, EntryName, [&](int &Ratio) {
        m_waits.ResetWatchdog();  // the time-out counts from the start of this entry
        zip->AddFileFrom(p.RName, SourceName, data, Ratio, Compress);
    });
    return ReportCopyResult(status, p, Folder, Counters);
}

TCopyOutcome TFileCopy::addZipEntry(TCopyProps &p, const QString &EntryName, const std::function<void(int &)> &Add)
{
    m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6 + rsAddToZip.text() + EntryName);
    TCopyOutcome status = TCopyOutcome::Copied();
    try {
        int ratio = -1;
        Add(ratio);
        p.CRatio = ratio;
    } catch (const std::exception &e) {
        const int code = [&] {
            if (const auto *ze = dynamic_cast<const EZipError *>(&e))
                return ze->ZipError();
            return feError | feWrite;
        }();
        status = TCopyOutcome::Failed(code);
        // The writer's message names the archive under its temporary name, which tells a reader
        // nothing: the entry's own reason goes with the code's text instead.
        const auto *zipError = dynamic_cast<const EZipError *>(&e);
        p.ErrMsg = zipError ? zipError->SysErrorMsg() : exceptionText(e);
        // A write that failed on a full destination is the full destination, as with any copy.
        const TResultCode failure = TResultCode::FromNumber(code);
        if (failure.is(FileErrorIndex::LowDiskSpace)
            || (failure.is(FileErrorIndex::Write) && DestinationFull(m_ctx.State.BaseDir)))
            status = TCopyOutcome::Full();
        m_ctx.Log.WriteErrorToLog(TLogLevel::Verbose, CopyGroup, GetFileErrorMessage(code, p.SName, p.ErrMsg));
    }
    return status;
}

bool TFileCopy::zipAhead(const TCopyProps &Props)
{
    // A network source keeps the one watched worker per entry.
    if (m_waits.PoolSize() < 2 || m_ctx.State.SourceType == fsRemote
        || !m_localFs.IsLocal(Props.RName, listedDevice(Props)))
        return false;
    if (!m_zipQueue) {
        m_zipQueue = std::make_unique<TZipEntryQueue>(m_waits.PoolSize(),
                                                      [this](TCopyThread &Job) { m_waits.StartPooledCopy(Job); });
        m_zipQueue->setOnAlive([this] { m_waits.ResetWatchdog(); });
    }
    return m_zipQueue->TakesAhead(Props.SInfo.Size);
}

int TFileCopy::queueZipEntry(TFolder &Folder, TCopyProps &p, const QString &EntryName, bool Compress,
                             TRunCounters &Counters)
{
    int result = rrContinue;
    while (!m_zipQueue->HasRoom(p.SInfo.Size) && result != rrEndWalk)
        result = completeZipEntry(Folder, Counters);
    if (result == rrEndWalk) {
        (void)CompleteZipEntries(Folder, Counters);
        return result;
    }
    TFileData data;
    (void)GetFileData(p.RName, data);
    p.SourceStamp = data.Stamp;
    m_zipQueue->Submit(*m_ctx.State.ZipArchive, p.RName, p.SName, data, Compress);
    m_zipPending.push_back({p, EntryName});
    // Entries whose data is ready are written at once: the log keeps up with the walk.
    while (result != rrEndWalk && m_zipQueue->OldestDone())
        result = completeZipEntry(Folder, Counters);
    if (result == rrEndWalk)
        (void)CompleteZipEntries(Folder, Counters);
    return result;
}

bool TFileCopy::QueueZipDir(const QString &DirName, const QString &SubDir, TFolder &Folder, TRunCounters &Counters,
                            const TFileData *Known)
{
    if (!m_zipQueue || m_zipQueue->Empty() || !m_ctx.State.ZipArchive)
        return false;
    int result = rrContinue;
    while (!m_zipQueue->HasRoom(0) && result != rrEndWalk)
        result = completeZipEntry(Folder, Counters);
    // The walk ends: the folder entry goes with the queued ones.
    if (result == rrEndWalk || m_zipQueue->Empty()) {
        (void)CompleteZipEntries(Folder, Counters);
        return result == rrEndWalk;
    }
    m_zipQueue->SubmitDir(DirName, Known);
    TZipPending entry;
    entry.Props.SubPath = SubDir;
    entry.Dir = true;
    m_zipPending.push_back(std::move(entry));
    return true;
}

int TFileCopy::ReportZipDirFailure(const std::exception &Error, const QString &SubDir, TFolder &Folder,
                                   TRunCounters &Counters)
{
    m_ctx.Log.WriteErrorToLog(CopyGroup, rsErrorWritingZip.text(), exceptionText(Error), QString());
    ++Counters.ErrCount;
    // A full disk ends the run here as it does at a file (the archive may have failed at its
    // creation, where the code names no full disk).
    const auto *zipError = dynamic_cast<const EZipError *>(&Error);
    if ((zipError && TResultCode::FromNumber(zipError->ZipError()).is(FileErrorIndex::LowDiskSpace))
        || DestinationFull(m_ctx.State.BaseDir)) {
        TCopyProps props;
        props.SubPath = SubDir;
        (void)ReportCopyResult(TCopyOutcome::Full(), props, Folder, Counters);
        return rrEndWalk;
    }
    return rrContinue;
}

int TFileCopy::completeZipEntry(TFolder &Folder, TRunCounters &Counters)
{
    TZipPending next = std::move(m_zipPending.front());
    m_zipPending.pop_front();
    TZipWrite *zip = m_ctx.State.ZipArchive;
    if (next.Dir) {
        try {
            int ratio = -1;
            m_zipQueue->WriteOldest(*zip, ratio);
        } catch (const std::exception &e) {
            return ReportZipDirFailure(e, next.Props.SubPath, Folder, Counters);
        }
        return rrContinue;
    }
    const TCopyOutcome status = addZipEntry(next.Props, next.EntryName, [&](int &Ratio) {
        m_waits.ResetWatchdog();
        m_zipQueue->WriteOldest(*zip, Ratio);
    });
    return ReportCopyResult(status, next.Props, Folder, Counters);
}

int TFileCopy::CompleteZipEntries(TFolder &Folder, TRunCounters &Counters)
{
    int result = rrContinue;
    while (!m_zipPending.empty()) {
        // The walk ends: the entries made ahead are dropped unreported, as the archive is.
        if (result == rrEndWalk || m_stopped || m_ctx.State.Stopped() || !m_ctx.State.ZipArchive) {
            m_zipPending.clear();
            m_zipQueue->Discard();
            break;
        }
        result = completeZipEntry(Folder, Counters);
    }
    return result;
}

void ApplyPendingSourceActions(TBackupRunState &State, RunLog &Log, TRunCounters &Counters)
{
    for (const TPendingSourceAction &a : State.PendingSourceActions) {
        if (a.DeleteSource) {
            if (const int rc = sys::moveToTrash(a.FileName)) {
                Log.WriteErrorToLog(CopyGroup, SafeFormat(rsSourceNotDeleted.text(), a.FileName), rc);
                ++Counters.ErrCount;
            }
            continue;
        }
        if (a.ResetArchive) {
            int rc = 0;
            if (a.Stamp)
                (void)ResetArchiveBit(a.FileName, *a.Stamp, rc);
            else
                rc = XlChangeFileAttr(a.FileName, FILE_ATTRIBUTE_ARCHIVE, true, true);
            if (rc) {
                Log.WriteErrorToLog(CopyGroup, SafeFormat(rsErrorSettingAttr.text(), a.FileName), rc);
                ++Counters.ErrCount;
            }
        }
    }
    State.PendingSourceActions.clear();
}

void TFileCopy::reportToBeCopied(const TCopyProps &Props)
{
    const QString text = (Props.DExist ? QStringLiteral("(U - ") : QStringLiteral("(")) + SizeToStr(Props.SInfo.Size)
                         + QLatin1Char(')');
    m_ctx.Log.WriteToLog(TLogLevel::Long, LogIndent(logLevel()) + SafeFormat(rsToBeCopied.text(), Props.SubPath, text));
    m_ctx.Ui.SetElapsedTime(m_waits.ElapsedRunMs());
}

void TFileCopy::FlushStatusLine()
{
    m_reporter.FlushStatusLine();
}

int TFileCopy::ReportCopyResult(TCopyOutcome Outcome, TCopyProps &Props, TFolder &Folder, TRunCounters &Counters)
{
    using Status = TCopyOutcome::Status;
    if (Outcome.is(Status::Full))
        return volumeFull(Props, Folder);
    int result = rrContinue;
    m_ctx.Ui.SetElapsedTime(m_waits.ElapsedRunMs());
    if (Props.Verified && (Outcome.is(Status::Copied) || (Outcome.is(Status::Code) && Outcome.code().isWarning())))
        TRunReporter::Verified(Counters);
    // Only the archive option asks whether the source still has its archive bit.
    bool arcSet = m_ctx.Settings.ArchBit && Props.SInfo.Attr.Has(FILE_ATTRIBUTE_ARCHIVE);
    if (Outcome.is(Status::Copied)) {
        arcSet = reportCopied(Props, Counters, arcSet);
    } else if (Outcome.counted()) {
        reportFailed(Outcome.code(), Props, Folder, Counters);
        if (m_stopped || m_waits.SyncCancel())
            result = rrEndWalk;
    }
    Folder.ArcKept = Folder.ArcKept || arcSet;
    return result;
}

int TFileCopy::volumeFull(const TCopyProps &Props, TFolder &Folder)
{
    auto cancelFull = [&] {
        m_ctx.Log.WriteToLog(TLogLevel::Short, CopyErrorPrefix + rsCanceledFull.text());
        m_stopped = true;
        m_ctx.State.BuStatus = bsFull;
        return rrEndWalk;
    };
    if (IsZipDestMode(m_ctx.Settings.DestMode)) {
        if (Folder.Interactive)
            m_ctx.Ui.ShowError(rsVolumeFullZip.text());
        return cancelFull();
    }
    if (!Folder.Interactive)
        return cancelFull();
    m_ctx.Ui.SetLockStatus(1);
    for (;;) {
        if (!m_ctx.Ui.Confirm(rsVolumeFullAsk.text() + Props.SubPath)) {
            m_ctx.Ui.SetLockStatus(0);
            return cancelFull();
        }
        if (m_ctx.FileOps.CreateDirWithLog(m_ctx.State.BaseDir, CopyGroup, false)
            && m_ctx.FileOps.CreateDirWithLog(Folder.DestDir, CopyGroup, true))
            break;
    }
    m_ctx.State.CurDir = Folder.DestDir;
    m_ctx.Log.WriteToLog(TLogLevel::Short, CopyIndent6 + rsMediumChanged.text() + Props.SubPath);
    m_ctx.Ui.SetLockStatus(0);
    return rrMediumChanged;
}

bool TFileCopy::reportCopied(const TCopyProps &Props, TRunCounters &Counters, bool ArcSet)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    m_reporter.Copied(Counters, Props.SInfo.Size);
    QString text;
    // The archive that holds the file (the run's in layouts 4 and 5, the folder's in 6 and 7)
    // is not complete yet: its sources change only once it has taken its place.
    const bool deferToArchive = IsZipDestMode(set.DestMode);
    // The bit is cleared only while the source is as it was copied: a file changed meanwhile
    // keeps it and goes into the next backup.
    TFileAttr::TStamp copied = Props.SourceStamp;
    if (Props.RName != Props.SName)
        copied.Inode = 0;  // read through a snapshot: its inode is another
    if (deferToArchive && ((set.ArchBit && ArcSet) || set.DeleteFile))
        m_ctx.State.PendingSourceActions.push_back({Props.SName, set.ArchBit && ArcSet, set.DeleteFile, copied});
    if (set.ArchBit && ArcSet && !deferToArchive) {
        int err = 0;
        const TArchiveReset reset = ResetArchiveBit(Props.SName, copied, err);
        if (reset == TArchiveReset::Cleared) {
            text = QStringLiteral("(A");
            ArcSet = false;
        } else if (reset == TArchiveReset::Failed) {
            m_ctx.Log.WriteErrorToLog(CopyGroup, SafeFormat(rsErrorSettingAttr.text(), Props.SName) + QStringLiteral(" (")
                                                 + FileAttrToStr(Props.SInfo.Attr) + QLatin1Char(')'),
                                      err);
            ++Counters.ErrCount;
        }
    }
    // The file's line, when the log takes lines of its level.
    const bool logged = m_ctx.Log.Writes(TLogLevel::Long);
    if (logged) {
        if (Props.DExist)
            text = text.isEmpty() ? QStringLiteral("(U") : text + QStringLiteral(",U");
        text += (text.isEmpty() ? QStringLiteral("(") : QStringLiteral(" - ")) + SizeToStr(Props.SInfo.Size);
        if (Props.CRatio >= 0 && (set.Compress || set.CompressAsZip))
            text += QStringLiteral(" - ") + QString::number(Props.CRatio / 10.0, 'f', 2).trimmed() + QStringLiteral("%)");
        else
            text += QLatin1Char(')');
    }
    if (set.DeleteFile && !deferToArchive)
        text += deleteCopiedSource(Props.SName, Counters);
    m_reporter.StatusLine(Counters);
    if (logged)
        m_ctx.Log.WriteToLog(TLogLevel::Long, LogIndent(logLevel())
                                    + SafeFormat(Props.Verified ? rsCopiedVerified.text() : rsCopied.text(),
                                                 Props.SubPath, text));
    return ArcSet;
}

QString TFileCopy::deleteCopiedSource(const QString &Name, TRunCounters &Counters)
{
    // The Trash only: a source that cannot be moved there stays where it is.
    const int err = sys::moveToTrash(Name);
    if (err == 0) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, CopyIndent6 + SafeFormat(rsMovedToTrash.text(), Name));
        return rsSourceDeleted.text();
    }
    m_ctx.Log.WriteErrorToLog(CopyGroup, rsCouldNotDeleteSource.text() + Name, err);
    ++Counters.ErrCount;
    return QString();
}

void TFileCopy::reportFailed(TResultCode Code, const TCopyProps &Props, const TFolder &Folder, TRunCounters &Counters)
{
    const int low = Code.index();
    const bool isError = Code.isError();
    const bool isWarning = Code.isWarning();
    if (isError)
        m_reporter.Failed(Counters, Props.SInfo.Size);
    else if (isWarning)
        m_reporter.Copied(Counters, Props.SInfo.Size, true);
    m_reporter.StatusLine(Counters);
    if (low == feCopyTimeout || low == feFtpTimeout) {
        --m_ctx.State.TimeOutCount;
        if (Folder.Interactive)
            m_stopped = m_ctx.Ui.Confirm(rsTimeoutCancel.text());
        else
            m_stopped = m_ctx.State.TimeOutCount <= 0;
        if (m_stopped && m_ctx.State.BuStatus == bsOK)
            m_ctx.State.BuStatus = bsCanceled;
    }
    if (low == feUserBreak)
        m_waits.SyncCancel();
    if (low == feLowDiskSpace && IsZipDestMode(m_ctx.Settings.DestMode))
        m_stopped = true;
    if (logLevel() < LogLevelVerbose) {
        if (isWarning) {
            if (low != 0)
                m_ctx.Log.WriteErrorToLog(TLogLevel::Warning, CopyGroup,
                                          GetCopyErrorMessage(Props.SName, Props.EName, Code.number(), Props.ErrMsg));
            m_ctx.Log.WriteToLog(TLogLevel::Long, CopyIndent6
                                        + SafeFormat(Props.Verified ? rsCopiedVerified.text() : rsCopied.text(),
                                                     Props.SubPath, QString()));
        } else if (isError && !(low == feDelete && m_ctx.Log.LevelIs(TLogLevel::Long))) {
            m_ctx.Log.WriteErrorToLog(TLogLevel::Short, CopyGroup, GetCopyErrorMessage(Props.SName, Props.TName, Code.number(), Props.ErrMsg));
        }
    } else if (Code == TResultCode::FromNumber(csStepWarning)) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("     -> ") + SafeFormat(rsCopied.text(), Props.SubPath, QString()));
    }
}

} // namespace kv
