#include "backup/walk/FtpFileCopy.h"

#include "backup/context/RunTexts.h"
#include "backup/task/SecCopyNaming.h"
#include "copyengine/ArchiveFiles.h"
#include "copyengine/JobPool.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "transfer/ftp/ExtFtp.h"
#include "transfer/ftp/ExtFtpCopyUtils.h"
#include "transfer/ftp/FtpSessions.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <utility>

namespace kv {

namespace {

constexpr ResString rsFtpExamined{"File at FTP destination is being examined: \"%s\""};
constexpr ResString rsCopying{"Copying: \"%s\""};
constexpr ResString rsVerifying{"Verifying"};
constexpr ResString rsBroken{"FTP connection broken - try to reconnect"};
constexpr ResString rsCurrentFtpDir{"Current FTP directory: \"%s\""};
constexpr ResString rsConnectionLost{"FTP connection lost!"};
constexpr ResString rsCreatingSubdir{"Creating subdirectory: \"%s\""};
constexpr ResString rsNoSubdir{"Could not create directory: \"%s\""};

const QString FtpCopyIndent6 = QStringLiteral("      ");
const QString FtpCopyGroup = QStringLiteral("B");

// Files not copied that may wait behind the uploads of a folder: their lines keep their order,
// their memory stays bounded.
constexpr size_t MaxPendingFiles = 4096;
// Attempts of each connect of an extra session.
constexpr int SessionAttempts = 3;

// A server that has no room left: "insufficient storage" and "exceeded storage", or a local
// error while writing (vsftpd answers a full disk or quota with "451 Failure writing to local
// file").
bool serverFull(int ReplyCode, const QString &Reply)
{
    if (ReplyCode == 452 || ReplyCode == 552)
        return true;
    return ReplyCode == 451
           && (Reply.contains(QLatin1String("writ"), Qt::CaseInsensitive)
               || Reply.contains(QLatin1String("space"), Qt::CaseInsensitive));
}

// The worker options of an upload (the local copy's that an upload knows); Compress: the file's
// type is compressed.
TCopyOptions uploadOptions(const TBackupTaskSettings &Settings, bool Compress)
{
    return LocalCopyOptions(Settings, Compress) & (TCopyOptions(coCompress) | coZipCompress);
}

int timeCode(TDateTime Remote, TDateTime Source, int Delta)
{
    if (Remote <= 1.0)
        return 0;
    const qint64 diff = qint64(std::llround((Remote - Source) * 86400000.0));
    const qint64 window = qint64(Delta) * 1000;
    if (diff < -window)
        return 1;
    if (diff > window)
        return 3;
    return 2;
}

// A transfer worker given up for its stall (the task's copy time-out) is an FTP time-out.
int ftpCode(int WaitCode)
{
    return WaitCode == feCopyTimeoutError ? feFtpTimeoutError : WaitCode;
}

QString joinFtp(const QString &Dir, const QString &Name)
{
    if (Dir.isEmpty())
        return Name;
    return Dir.endsWith(u'/') ? Dir + Name : Dir + u'/' + Name;
}

} // namespace

QString FtpTempName(const QString &Name)
{
    return Name + QStringLiteral(".kvtmp");
}

bool IsFtpTempName(QStringView Name)
{
    // The local pattern too: a temporary file copied onto a server is no file either.
    return (Name.size() > 6 && Name.endsWith(QLatin1String(".kvtmp"))) || IsTempName(Name);
}

bool FtpCopyNeeded(int CompareMode, int TimeCode, bool Plain, qint64 SourceSize, qint64 RemoteSize)
{
    if (CompareMode == 3) {
        if (Plain)
            return SourceSize != RemoteSize;
        // The server size of a packed copy says nothing about the source: the time decides.
        return TimeCode != 2;
    }
    if (TimeCode == 2) {
        if (SourceSize == 0 && RemoteSize > 0 && Plain)
            return true;
        return CompareMode >= 2 && Plain && SourceSize != RemoteSize;
    }
    if (CompareMode == 0)
        return TimeCode < 2;
    return true;
}

TFtpFileCopy::TFtpFileCopy(TBackupRunContext &Context, TExtFtp &Ftp, TFileCopy &Copy, TCopyWaits &Waits)
    : m_ctx(Context)
    , m_ftp(Ftp)
    , m_copy(Copy)
    , m_waits(Waits)
{
}

TFtpFileCopy::~TFtpFileCopy()
{
    // Deleting a running job cancels it and waits for it; its session goes back to the set.
    m_pending.clear();
}

bool TFtpFileCopy::stopped() const
{
    return m_copy.Stopped() || m_ctx.State.Stopped();
}

bool TFtpFileCopy::moveAside(const QString &Name, const QString &SourceName, const ResString &Text)
{
    const QString stamp = OtherTypeAsideStamp();
    for (int n = 1; n < 100; ++n) {
        const QString aside = OtherTypeAsideName(Name, stamp, n);
        m_ftp.SetValidDirectoryListing(false);
        if (m_ftp.FtpFileExists(aside) || m_ftp.FtpDirExists(aside))
            continue;
        if (!m_ftp.RenameFile(Name, aside, true))
            break;
        m_ctx.Log.WriteToLog(TLogLevel::Short, FtpCopyIndent6 + SafeFormat(Text.text(), SourceName, joinFtp(m_ftp.CurrentDir(), Name),
                                                                      joinFtp(m_ftp.CurrentDir(), aside)));
        return true;
    }
    logError(SafeFormat(rsOtherTypeStays.text(), SourceName, joinFtp(m_ftp.CurrentDir(), Name)));
    return false;
}

void TFtpFileCopy::logError(const QString &Text)
{
    m_ctx.Log.WriteErrorToLog(FtpCopyGroup, Text, m_ftp.IndyError(), QString());
}

bool TFtpFileCopy::EnterFolder(const QString &FtpBase, const QString &SubDir, TRunCounters &Counters)
{
    (void)CompleteCopies(Counters);
    // A stopped run's connection is shut down: nothing is lost that the stop did not end.
    if (m_ftp.Interrupted())
        return false;
    const QString parent = m_ftp.CurrentDir();
    auto lost = [&] {
        m_ctx.Log.WriteErrorToLog(FtpCopyGroup, rsConnectionLost.text(), m_ftp.IndyError(), QString());
        ++Counters.ErrCount;
        m_ctx.State.BuStatus = bsBroken;
        m_copy.SetStopped();
        return false;
    };
    if (!m_ftp.ReConnect(parent, true, false))
        return lost();
    m_entered.push_back({parent, m_folder, m_subDir});
    QString target = FtpBase;
    if (!SubDir.isEmpty())
        target = joinFtp(FtpBase, QString(SubDir).replace(u'\\', u'/'));
    bool ok = true;
    if (target != parent && !target.isEmpty()) {
        // Down from the parent one level at a time (the usual case: one level); else from the base.
        QStringList parts;
        if (target.startsWith(joinFtp(parent, QString())))
            parts = target.mid(joinFtp(parent, QString()).size()).split(u'/', Qt::SkipEmptyParts);
        else if (m_ftp.ChangeToDir(FtpBase))
            parts = SubDir.split(u'/', Qt::SkipEmptyParts);
        else
            ok = false;
        for (const QString &part : std::as_const(parts)) {
            int r = m_ftp.ChangeToNewDir(part);
            if (r < 0) {
                // The source was a file before: its copy moves aside for the folder.
                m_ftp.SetValidDirectoryListing(false);
                if (m_ftp.FtpFileExists(part) && moveAside(part, SubDir, rsFileNowFolder))
                    r = m_ftp.ChangeToNewDir(part);
            }
            if (r == 1)
                m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsCreatingSubdir.text(), joinFtp(m_ftp.CurrentDir(), QString())));
            if (r < 0) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        m_ctx.Log.WriteErrorToLog(FtpCopyGroup, rsErrorChangingDir.text() + target, m_ftp.IndyError(), QString());
        ++Counters.ErrCount;
        (void)m_ftp.ChangeToDir(parent);
        m_entered.pop_back();
        return false;
    }
    m_folder = m_ftp.CurrentDir();
    m_subDir = SubDir;
    // The one listing that decides every file of the folder.
    if (!m_ftp.GetFileList()) {
        m_entered.pop_back();
        return lost();
    }
    m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsCurrentFtpDir.text(), m_folder));
    return true;
}

bool TFtpFileCopy::LeaveFolder(TRunCounters &Counters)
{
    (void)CompleteCopies(Counters);
    if (m_entered.empty())
        return true;
    const QString parent = m_entered.back().Parent;
    m_folder = m_entered.back().Folder;
    m_subDir = m_entered.back().SubDir;
    m_entered.pop_back();
    if (m_ftp.CurrentDir() == parent)
        return true;
    if (m_ftp.Interrupted())
        return false;
    if (m_ftp.ChangeToDir(parent) || m_ftp.ReConnect(parent, false, false))
        return true;
    m_ctx.Log.WriteErrorToLog(FtpCopyGroup, rsConnectionLost.text(), m_ftp.IndyError(), QString());
    ++Counters.ErrCount;
    m_ctx.State.BuStatus = bsBroken;
    m_copy.SetStopped();
    return false;
}

bool TFtpFileCopy::decide(const TFileInfo &Info, const QString &EName, bool Plain, bool DExist, int &Code,
                          TDateTime &RemoteTime)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    RemoteTime = 0;
    const bool arcSet = Info.Attr.Has(FILE_ATTRIBUTE_ARCHIVE);
    if (set.UseArch) {
        Code = 4;
        if (DExist)
            return arcSet;
        Code = 0;
        return (set.OnlyArch || set.ClearDest) ? arcSet : true;
    }
    if (!DExist) {
        Code = 0;
        return true;
    }
    const qint64 remoteSize = m_ftp.GetSize(EName);
    if (set.CompareMode == 3 && Plain) {
        Code = 2;
        return FtpCopyNeeded(3, 2, true, Info.Size, remoteSize);
    }
    const TFileList &list = m_ftp.FileList();
    const int i = list.IndexOfServerName(m_ftp.ModifyName(EName));
    const TFtpFileInfo *entry = i >= 0 ? list.Objects(i) : nullptr;
    const int delta = set.DeltaTime;
    if (entry && m_ftp.ListsExactTimes()) {
        RemoteTime = entry->FModifiedDate;
    } else if (entry && entry->FModifiedDate > 1.0) {
        // A listing to the minute: a time and size that fit the source settle it without a
        // command; anything else asks the exact time.
        // Older entries are listed with their day only (midnight).
        const TDateTime minute = std::floor(Info.DateTime * 1440.0 + 1e-7) / 1440.0;
        const TDateTime listed = entry->FModifiedDate;
        const bool dayOnly = std::abs(listed - std::floor(listed)) < 1e-9;
        const bool sizeFits = !Plain || remoteSize == Info.Size;
        if (sizeFits && (timeCode(listed, minute, delta) == 2 || (dayOnly && std::floor(Info.DateTime) == listed)))
            RemoteTime = Info.DateTime;
    }
    if (RemoteTime <= 1.0 && entry)
        RemoteTime = m_ftp.GetModTime(m_ftp.MakeQuotedPath(entry->FFileName), false);
    Code = timeCode(RemoteTime, Info.DateTime, delta);
    return FtpCopyNeeded(set.CompareMode, Code, Plain, Info.Size, remoteSize);
}

int TFtpFileCopy::upload(TCopyProps &Props, bool Compress, qint64 &RemoteSize)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const TCopyOptions options = uploadOptions(set, Compress);
    const int bufSize = set.TaskBufferSize > 0 ? set.TaskBufferSize : DefaultCopyBufferSize;
    int code = 0;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto worker = std::make_unique<TWriteFtpThread>(&m_ftp, Props.RName, m_folder, Props.TName,
                                                        m_ctx.State.Encryption, options, true, bufSize);
        m_waits.StartCopyThread(std::move(worker));
        int ratio = -1;
        code = ftpCode(m_waits.WaitForCopyThread(Props.ErrMsg, ratio));
        Props.CRatio = ratio;
        if (!TResultCode::FromNumber(code).is(FileErrorIndex::FtpClosed) || attempt == 2 || stopped())
            break;
        QThread::msleep(2000);
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("   => ") + rsBroken.text() + QStringLiteral(" (")
                                    + TimeStampToStr(NowDateTime()) + u')');
        if (!m_ftp.ReConnect(m_folder, true, true))
            break;
        (void)m_ftp.DeleteExistingFile(Props.TName);
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("   => ") + SafeFormat(rsCurrentFtpDir.text(), m_folder));
    }
    RemoteSize = 0;
    if (code == 0 && set.Verify) {
        // The size the server took, then the content read back against the source.
        m_ftp.SetValidDirectoryListing(false);
        if (m_ftp.FtpFileExists(Props.TName))
            RemoteSize = m_ftp.GetSize(Props.TName);
        // A new file's line names it by its final name (it has no copy of that name yet).
        const QString shown = Props.DExist ? Props.TName : Props.EName;
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + rsVerifying.text() + QStringLiteral(": \"") + shown + u'"');
        auto compare = std::make_unique<TCompareFtpThread>(&m_ftp, Props.TName, Props.RName, RemoteSize,
                                                           m_ctx.State.Encryption, Compress, set.CompressAsZip,
                                                           true, bufSize);
        m_waits.StartCopyThread(std::move(compare));
        int ratio = -1;
        QString msg;
        code = ftpCode(m_waits.WaitForCopyThread(msg, ratio));
        if (code != 0)
            Props.ErrMsg = msg;
        else
            Props.Verified = true;
    }
    return code;
}

QString TFtpFileCopy::enterCopyDir(bool &Entered)
{
    const TSecSettings &sec = m_ctx.Settings.BakSec;
    Entered = false;
    if (sec.DirMode == sdNone)
        return QString();
    const QString copyDir = sec.DirPrefix + sec.DirSuffix;
    const int r = m_ftp.ChangeToNewDir(copyDir);
    if (r == 1)
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsCreatingSubdir.text(), joinFtp(m_folder, copyDir)));
    if (r < 0) {
        logError(SafeFormat(rsNoSubdir.text(), joinFtp(m_folder, copyDir)));
        (void)m_ftp.ChangeToDir(m_folder);
        return QString();
    }
    Entered = true;
    return copyDir;
}

// No security copy beside the copy where it would take the name of a source entry's copy: an
// error, and the copy is replaced, so that its own name holds the newest version.
bool TFtpFileCopy::bakNameInSource(const TCopyProps &Props)
{
    const TSecSettings &sec = m_ctx.Settings.BakSec;
    if (sec.DirMode != sdNone)
        return false;
    const QString taken =
        m_bakClash.SourceEntry(Props.SName, MakeSuffixMask(u'.' + sec.FileSuffix, *m_ctx.Program.Environment));
    if (taken.isEmpty())
        return false;
    const QString bakExt = Props.EName.mid(Props.DName.size());
    m_ctx.Log.WriteErrorToLog(FtpCopyGroup, SafeFormat(rsCopyNameInSource, rsFile.text(), joinFtp(m_folder, Props.EName),
                                                       joinFtp(m_folder, taken + bakExt)),
                              QString(), QString());
    ++m_clashes;
    return true;
}

bool TFtpFileCopy::keepSecurityCopy(const TCopyProps &Props)
{
    const TSecSettings &sec = m_ctx.Settings.BakSec;
    QString suffix;
    if (!(sec.DirMode != sdNone && sec.FileSuffix.isEmpty()))
        suffix = u'.' + ExpandBakSuffix(sec.FileSuffix, *m_ctx.Program.Environment);
    const QString bakExt = Props.EName.mid(Props.DName.size());
    const QString bakName = QFileInfo(Props.DName).fileName();
    bool entered = false;
    const QString copyDir = enterCopyDir(entered);
    auto name = [&](int n, int digits) {
        QString s = suffix;
        s.replace(u'#', QString::number(n).rightJustified(digits, u'0'));
        return InsertNameSuffix(bakName, s) + bakExt;
    };
    // The names in the copy folder come from its one listing.
    const bool listed = m_ftp.GetFileList();
    auto exists = [&](const QString &Name) {
        return listed && m_ftp.FileList().IndexOfServerName(m_ftp.ModifyName(Name)) >= 0;
    };
    auto shown = [&](const QString &Name) { return copyDir.isEmpty() ? Name : copyDir + u'/' + Name; };
    auto remove = [&](const QString &Name) {
        if (m_ftp.DeleteFile(Name, false)) {
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsFileDeleted.text(), shown(Name)));
            return true;
        }
        logError(SafeFormat(rsErrorDeleting.text(), shown(Name)));
        return false;
    };
    QString newName;
    if (sec.MaxHist > 1) {
        const int digits = sec.MaxHist > 9 ? 2 : 1;
        // Copies only move up: a gap in the numbers keeps the copies above it.
        for (int n = std::min(sec.MaxHist, 99); n >= 2; --n) {
            const QString src = (n <= 10 && exists(name(n - 1, 1))) ? name(n - 1, 1) : name(n - 1, 2);
            if (!exists(src))
                continue;
            if (exists(name(n, digits)) && !remove(name(n, digits)))
                continue;
            if (m_ftp.RenameFile(src, name(n, digits), false))
                m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsWasRenamed.text(), rsFile.text(), shown(src),
                                                             shown(name(n, digits))));
            else
                logError(SafeFormat(rsErrorRenaming.text(), rsFile.text(), shown(src), shown(name(n, digits))));
        }
        if (listed) {
            for (int n = sec.MaxHist + 1; n <= 99; ++n) {
                if (n < 10 && exists(name(n, 1)))
                    (void)remove(name(n, 1));
                if (exists(name(n, 2)))
                    (void)remove(name(n, 2));
            }
        }
        newName = name(1, digits);
    } else {
        newName = name(1, 1);
        if (exists(newName))
            (void)remove(newName);
    }
    if (entered)
        (void)m_ftp.ChangeToDir(m_folder);
    m_ftp.SetValidDirectoryListing(false);
    const QString target = copyDir.isEmpty() ? newName : copyDir + u'/' + newName;
    if (m_ftp.RenameFile(Props.EName, target, false)) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsWasRenamed.text(), rsFile.text(), Props.EName, target));
        return true;
    }
    logError(SafeFormat(rsErrorRenaming.text(), rsFile.text(), Props.EName, target));
    return false;
}

void TFtpFileCopy::logCopying(const TCopyProps &Props, int Code, TDateTime RemoteTime)
{
    m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsCopying.text(), Props.SubPath)
                                + (Code == 1 || Code == 3 ? QStringLiteral(" ") + TimeStampToStr(RemoteTime) : QString()));
    m_ctx.Ui.UpdatePrompt(ssFile, QString(), Props.SName, Props.SInfo.Size);
}

TCopyOutcome TFtpFileCopy::transfer(TCopyProps &Props, const QString &DestFileName, bool Compress, int Code,
                           TDateTime RemoteTime)
{
    logCopying(Props, Code, RemoteTime);
    if (Props.DExist)
        (void)m_ftp.DeleteExistingFile(Props.TName);
    qint64 remoteSize = 0;
    int err = 0;
    if (!m_ftp.ReConnect(m_folder, true, false))
        err = feError | feFtpClosed;
    else
        err = upload(Props, Compress, remoteSize);
    return finishUpload(Props, DestFileName, err, nullptr);
}

TCopyOutcome TFtpFileCopy::finishUpload(TCopyProps &Props, const QString &DestFileName, int Err,
                                        const TWriteFtpThread *Job)
{
    int err = Err;
    if (err == 0 || TResultCode::FromNumber(err).isWarning()) {
        const bool placed = placeUpload(Props, DestFileName, err);
        if (placed
            && !m_ftp.SetTimeStampFromFile(Props.SName, Props.EName,
                                           !m_ctx.Settings.UseArch && m_ctx.Settings.CompareMode == 0))
            m_ctx.Log.WriteErrorToLog(TLogLevel::Warning, FtpCopyGroup,
                                      QStringLiteral("   => ") + GetFileErrorMessage(feWarning | feTimestamp, Props.EName),
                                      m_ftp.IndyError(), QString());
        if (!placed && err == 0)
            err = csRenameFailed;
        if (err != 0 && !TResultCode::FromNumber(err).isWarning())
            logFailedUpload(Props, err, m_ftp.LastResponseCode() >= 400 ? m_ftp.LastResponseString() : QString());
        return err == 0 ? TCopyOutcome::Copied() : TCopyOutcome::Failed(err);
    }
    TCopyOutcome status = TCopyOutcome::Failed(err);
    const int replyCode = Job ? Job->ReplyCode() : m_ftp.LastResponseCode();
    const QString replyText = Job ? Job->ReplyText() : m_ftp.LastResponseString();
    if (serverFull(replyCode, replyText)) {
        status = TCopyOutcome::Full();
    } else {
        if (TResultCode::FromNumber(err).is(FileErrorIndex::FtpClosed))
            m_ctx.Log.WriteErrorToLog(FtpCopyGroup, rsConnectionLost.text());
        logFailedUpload(Props, err, replyCode >= 400 ? replyText : QString());
    }
    removeTemporary(Props, Job ? Job->FtpErrorText() : QString());
    return status;
}

void TFtpFileCopy::logFailedUpload(TCopyProps &Props, int Err, const QString &ReplyText)
{
    // The server's own refusal says why; a short log gets it on the line the run's report writes.
    if (Props.ErrMsg.isEmpty())
        Props.ErrMsg = ReplyText.trimmed();
    // A verbose log names each failed upload here: the run's report then writes no line of its
    // own, as for a local copy, whose worker result is logged the same way.
    m_ctx.Log.WriteErrorToLog(TLogLevel::Verbose, FtpCopyGroup,
                              GetCopyErrorMessage(Props.SName, Props.TName, Err, Props.ErrMsg));
}

void TFtpFileCopy::removeTemporary(const TCopyProps &Props, const QString &ErrorText)
{
    // The listing was read before the upload: what the failed upload left is looked for anew.
    m_ftp.SetValidDirectoryListing(false);
    // A stopped run asks the server nothing more (it may be the one that stopped answering): the
    // temporary file stays, under a name no run takes for a copy.
    if (!m_ftp.Connected() || stopped() || m_ftp.Interrupted())
        return;
    if (!m_ftp.GetFileList()) {
        // Right after a broken transfer the listing can fail too: a DELE settles it (a name
        // the upload never made answers 550).
        (void)m_ftp.DeleteFile(Props.TName, false);
        return;
    }
    if (m_ftp.DeleteExistingFile(Props.TName) >= 0)
        return;
    if (ErrorText.isEmpty())
        logError(SafeFormat(rsErrorDeleting.text(), Props.TName));
    else
        m_ctx.Log.WriteErrorToLog(FtpCopyGroup, SafeFormat(rsErrorDeleting.text(), Props.TName), ErrorText, QString());
}

bool TFtpFileCopy::placeUpload(const TCopyProps &Props, const QString &DestFileName, int &Err)
{
    // Copies of the file in another format go; the old copy goes (or becomes a security copy)
    // only now that the new one is whole.
    for (const QString &ext : CopyFormatExts()) {
        const QString other = DestFileName + ext;
        if (other != Props.EName && m_ftp.FileList().IndexOfServerName(m_ftp.ModifyName(other)) >= 0)
            (void)m_ftp.DeleteFile(other, false);
    }
    if (!Props.DExist) {
        // A new file's upload takes its name quietly. A folder of that name is the copy of the
        // source when it was a folder: now that the new copy is whole, it moves aside.
        if (Props.TName == Props.EName || m_ftp.RenameFile(Props.TName, Props.EName, false))
            return true;
        m_ftp.SetValidDirectoryListing(false);
        if (m_ftp.FtpDirExists(Props.EName) && moveAside(Props.EName, Props.SName, rsFolderNowFile)
            && m_ftp.RenameFile(Props.TName, Props.EName, false))
            return true;
        logError(SafeFormat(rsErrorRenaming.text(), rsFile.text(), Props.TName, Props.EName));
        Err = csRenameFailed;
        return false;
    }
    if (m_ctx.Settings.BakFiles && !bakNameInSource(Props)) {
        if (!keepSecurityCopy(Props))
            return false;
    } else if (!m_ftp.DeleteFile(Props.EName, false)) {
        logError(SafeFormat(rsErrorDeleting.text(), Props.EName));
        return false;
    }
    if (m_ftp.RenameFile(Props.TName, Props.EName, false)) {
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsWasRenamed.text(), rsFile.text(), Props.TName, Props.EName));
        return true;
    }
    logError(SafeFormat(rsErrorRenaming.text(), rsFile.text(), Props.TName, Props.EName));
    Err = csRenameFailed;
    return false;
}

int TFtpFileCopy::CopyFile(const QString &SourceName, const QString &DestFileName, const TFileInfo &Info,
                           bool Compress, TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    const bool encrypt = m_ctx.State.Encryption != nullptr;
    const bool packed = Compress || set.CompressAsZip || encrypt;
    TPending file;
    TCopyProps &props = file.Props;
    props.SName = SourceName;
    props.RName = MapSourceDrive(m_ctx.Program.ReplSourceDrv(), SourceName);
    props.DName = DestFileName;
    props.EName = DestFileName + CopyFormatExt(set.CompressAsZip, Compress, encrypt);
    props.DDir = m_folder;
    props.SInfo = Info;
    props.SubPath = m_subDir.isEmpty() ? Info.Name : m_subDir + u'/' + Info.Name;
    FileInfoToTimestamps(props.Timestamps, Info);
    props.DExist = m_ftp.FtpFileExists(props.EName);
    // A new file too: a run killed during its upload must not leave a partial copy under its name,
    // which the next run would take as newer than its source.
    props.TName = FtpTempName(props.EName);
    props.Valid = true;
    file.DestFileName = DestFileName;
    file.SubDir = m_subDir;
    file.Compress = Compress;
    file.Copy = decide(Info, props.EName, !packed, props.DExist, file.Code, file.RemoteTime);

    if (file.Copy && !stopped() && mayUploadBeside(file))
        return startUpload(std::move(file), Counters);
    if (!m_pending.empty()) {
        // A file not copied takes its turn behind the uploads; a copy on the main connection
        // waits for them.
        if (!file.Copy && !stopped()) {
            m_pending.push_back(std::move(file));
            while (m_pending.size() > MaxPendingFiles) {
                if (completeFront(Counters, false) == rrEndWalk)
                    return rrEndWalk;
            }
            return rrContinue;
        }
        if (CompleteCopies(Counters) == rrEndWalk)
            return rrEndWalk;
    }
    return report(file, Counters);
}

int TFtpFileCopy::report(TPending &File, TRunCounters &Counters)
{
    TCopyProps &props = File.Props;
    m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsFtpExamined.text(), joinFtp(props.DDir, props.EName)));
    TFileCopy::TFolder folder;
    folder.SubDir = File.SubDir;
    folder.DestDir = props.DDir;
    TCopyOutcome status = TCopyOutcome::Current();
    if (File.Pooled) {
        status = completeUpload(File);
    } else if (stopped()) {
        status = TCopyOutcome::NotHandled();
    } else if (File.Copy && !m_ctx.Program.DoBackup) {
        m_ctx.Log.WriteToLog(TLogLevel::Long, FtpCopyIndent6 + QStringLiteral("To be copied: \"") + props.SubPath + u'"');
        return rrContinue;
    } else if (File.Copy) {
        status = transfer(props, File.DestFileName, File.Compress, File.Code, File.RemoteTime);
    } else if (m_ctx.Log.Writes(TLogLevel::Verbose)) {
        if (File.Code == 4)
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsSkippedArchive.text(), props.SubPath));
        else
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + SafeFormat(rsUpToDate.text(), props.SubPath) + QStringLiteral(" (")
                                        + SizeToStr(props.SInfo.Size) + QStringLiteral(")"));
    }
    const int result = m_copy.ReportCopyResult(status, props, folder, Counters);
    Counters.ErrCount += std::exchange(m_clashes, 0);
    if (result == rrContinue && status.counted() && status.code().is(FileErrorIndex::FtpTimeout) && !stopped())
        return afterTimeout(Counters);
    return result;
}

int TFtpFileCopy::afterTimeout(TRunCounters &Counters)
{
    // A server that timed out may have stopped answering: without a new connection the run ends
    // now, rather than waiting out the time-outs of every file left.
    if (m_ftp.ReConnect(m_folder, false, true))
        return rrContinue;
    if (stopped() || m_ftp.Interrupted())
        return rrEndWalk;
    m_ctx.Log.WriteErrorToLog(FtpCopyGroup, rsConnectionLost.text(), m_ftp.IndyError(), QString());
    ++Counters.ErrCount;
    m_ctx.State.BuStatus = bsBroken;
    m_copy.SetStopped();
    return rrEndWalk;
}

// ---- Uploads beside each other ------------------------------------------------------------------

int TFtpFileCopy::uploadWorkers() const
{
    // A server is a network destination: one worker unless the setting asks for more.
    return std::min(CopyWorkerCount(m_ctx.Program.CopyWorkers, fsRemote, QString()), std::max(1, m_waits.PoolSize()));
}

bool TFtpFileCopy::mayUploadBeside(const TPending &File) const
{
    if (!m_ctx.Program.DoBackup || uploadWorkers() < 2)
        return false;
    // The server took no extra connection: the main one goes on alone.
    if (m_sessions && m_sessions->Refused() && m_sessions->Connected() == 0)
        return false;
    // A security copy beside the file takes a name that a file decided meanwhile may have.
    const TBackupTaskSettings &set = m_ctx.Settings;
    return !(File.Props.DExist && set.BakFiles && set.BakSec.DirMode == sdNone);
}

int TFtpFileCopy::startUpload(TPending File, TRunCounters &Counters)
{
    const TBackupTaskSettings &set = m_ctx.Settings;
    // Two files of one copy name (a case change, replaced characters) never upload at once.
    const QString name = m_ftp.ModifyName(File.Props.EName);
    if (m_pendingNames.contains(name) && CompleteCopies(Counters) == rrEndWalk)
        return rrEndWalk;
    if (stopped())
        return report(File, Counters);
    if (!m_sessions)
        m_sessions = std::make_shared<TFtpSessions>(m_ftp, uploadWorkers(), SessionAttempts);
    // A new file too: it takes its name only once it is whole.
    File.Props.TName = FtpTempName(File.Props.EName);
    // The job reads back what it sent, on its session.
    TCopyOptions options = uploadOptions(set, File.Compress);
    if (set.Verify)
        options |= coVerify;
    const int bufSize = set.TaskBufferSize > 0 ? set.TaskBufferSize : DefaultCopyBufferSize;
    File.Job = std::make_unique<TWriteFtpThread>(m_sessions, File.Props.RName, m_folder, File.Props.TName,
                                                 m_ctx.State.Encryption, options, true, bufSize);
    m_waits.StartPooledCopy(*File.Job);
    File.Pooled = true;
    m_pendingNames.insert(name);
    ++m_pendingUploads;
    m_pending.push_back(std::move(File));
    const auto depth = size_t(m_waits.PoolDepth());
    return size_t(m_pendingUploads) > depth ? completePending(Counters, depth / 2) : rrContinue;
}

QString TFtpFileCopy::ServerName(const QString &Name) const
{
    return m_ftp.ModifyName(Name);
}

int TFtpFileCopy::CompleteCopies(TRunCounters &Counters)
{
    return completePending(Counters, 0);
}

int TFtpFileCopy::completePending(TRunCounters &Counters, size_t KeepUploads)
{
    int result = rrContinue;
    while (!m_pending.empty()
           && (KeepUploads == 0 || result == rrEndWalk || size_t(m_pendingUploads) > KeepUploads)) {
        if (completeFront(Counters, result == rrEndWalk) == rrEndWalk)
            result = rrEndWalk;
    }
    return result;
}

int TFtpFileCopy::completeFront(TRunCounters &Counters, bool Ended)
{
    TPending file = std::move(m_pending.front());
    m_pending.pop_front();
    const bool ending = Ended || stopped();
    if (!file.Pooled)
        return ending ? rrContinue : report(file, Counters);
    --m_pendingUploads;
    m_pendingNames.remove(m_ftp.ModifyName(file.Props.EName));
    m_waits.AdoptRunningCopy(std::move(file.Job));
    int ratio = -1;
    file.Err = m_waits.WaitForCopyThread(file.Props.ErrMsg, ratio, &file.Done);
    file.Props.CRatio = ratio;
    // The walk ends: an upload that arrived whole still takes its place and counts; a failed
    // one says nothing more.
    if (ending && file.Err != 0) {
        removeTemporary(file.Props, QString());
        return rrContinue;
    }
    return report(file, Counters);
}

TCopyOutcome TFtpFileCopy::completeUpload(TPending &File)
{
    TCopyProps &props = File.Props;
    logCopying(props, File.Code, File.RemoteTime);
    const auto *job = static_cast<const TWriteFtpThread *>(File.Done.get());
    int err = File.Err;
    const TResultCode code = TResultCode::FromNumber(err);
    if (job && !stopped() && (job->NoSession() || code.is(FileErrorIndex::FtpClosed))) {
        // No session, or its connection broke: once more on the main connection, as without
        // sessions.
        if (!job->NoSession())
            m_ctx.Log.WriteToLog(TLogLevel::Verbose, QStringLiteral("   => ") + rsBroken.text() + QStringLiteral(" (")
                                        + TimeStampToStr(NowDateTime()) + u')');
        qint64 remoteSize = 0;
        if (!m_ftp.ReConnect(m_folder, true, false))
            err = feError | feFtpClosed;
        else
            err = upload(props, File.Compress, remoteSize);
        return finishUpload(props, File.DestFileName, err, nullptr);
    }
    if (m_ctx.Settings.Verify && job && job->Sent()) {
        // The line names the copy as one worker does.
        const QString shown = props.DExist ? props.TName : props.EName;
        m_ctx.Log.WriteToLog(TLogLevel::Verbose, FtpCopyIndent6 + rsVerifying.text() + QStringLiteral(": \"") + shown + u'"');
        props.Verified = err == 0;
    }
    return finishUpload(props, File.DestFileName, err, job);
}

void TFtpFileCopy::WriteFtpLinkInfo(const QString &Name, const QByteArray &Bytes)
{
    QByteArray data = Bytes;
    QBuffer buffer(&data);
    if (buffer.open(QIODevice::ReadOnly))
        (void)m_ftp.Flush(buffer, Name, false);
}

int TFtpFileCopy::UploadZipToFtp(const QString &ZipFile, const QString &ZipName, int &Segments, qint64 &Bytes)
{
    if (!m_ftp.ReConnect(m_ftp.CurrentDir(), true, false))
        return feError | feFtpConnect;
    const int code = UploadZip(m_ftp, m_ctx, ZipFile, ZipName, Segments, Bytes);
    // Only an archive that arrived whole leaves the temporary folder.
    if (code == 0)
        (void)DeleteZipArchive(ZipFile);
    return code;
}

int TFtpFileCopy::UploadZip(TExtFtp &Ftp, TBackupRunContext &Ctx, const QString &ZipFile, const QString &ZipName,
                            int &Segments, qint64 &Bytes)
{
    Segments = 0;
    Bytes = 0;
    int count = 0;
    try {
        count = GetZipSegmentCount(ZipFile);
    } catch (const std::exception &) {
        return feError | feOpen;
    }
    // Local parts and their names on the server: the segments first, the last part last.
    QStringList local;
    QStringList remote;
    for (int i = 0; i < count; ++i) {
        local << ZipSegmentName(ZipFile, i);
        remote << ZipSegmentName(ZipName, i);
    }
    local << ZipFile;
    remote << ZipName;
    Segments = int(local.size());
    for (int i = 0; i < local.size(); ++i) {
        QFile part(local.at(i));
        if (!part.open(QIODevice::ReadOnly))
            return feError | feOpen;
        const qint64 size = part.size();
        Ctx.Ui.UpdatePrompt(ssTempZip, QString(), remote.at(i), size);
        const int code = Ftp.Flush(part, FtpTempName(remote.at(i)), false);
        if (code != 0) {
            for (int j = 0; j <= i; ++j)
                (void)Ftp.DeleteFile(FtpTempName(remote.at(j)), false);
            return code;
        }
        Bytes += size;
    }
    // Every part must be on the server whole before one of them takes its final name.
    Ftp.SetValidDirectoryListing(false);
    if (!Ftp.GetFileList())
        return feError | feFtpClosed;
    for (int i = 0; i < local.size(); ++i) {
        if (Ftp.GetSize(FtpTempName(remote.at(i))) != QFileInfo(local.at(i)).size()) {
            for (const QString &name : std::as_const(remote))
                (void)Ftp.DeleteFile(FtpTempName(name), false);
            return feError | feFtpWrite;
        }
    }
    for (int i = 0; i < remote.size(); ++i) {
        const QString &name = remote.at(i);
        if (Ftp.FileList().IndexOfServerName(Ftp.ModifyName(name)) >= 0)
            (void)Ftp.DeleteFile(name, false);
        if (!Ftp.RenameFile(FtpTempName(name), name, false))
            return feError | feFtpWrite;
    }
    // Segments of an older, longer set belong to nothing now.
    for (int i = count; i < 99; ++i) {
        const QString old = ZipSegmentName(ZipName, i);
        if (Ftp.FileList().IndexOfServerName(Ftp.ModifyName(old)) < 0)
            break;
        (void)Ftp.DeleteFile(old, false);
    }
    Ftp.SetValidDirectoryListing(false);
    Q_UNUSED(Ctx);
    return 0;
}

} // namespace kv
