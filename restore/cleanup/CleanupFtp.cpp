// The cleanup run on an FTP server: the walk of the server folder and the deletion there.
#include "restore/cleanup/CleanupRun.h"

#include "foundation/files/FileTimes.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/paths/PathUtils.h"
#include "transfer/ftp/FtpPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace kv {

namespace {

// Indents the result lines of the deletion so that they stand under the "   =>" headings in the
// log.
const QString FtpSix = QStringLiteral("      ");

// Gives the modification time in Unix seconds. A GMT stamp wins when the listing carried one. The
// stamps count days, so anything below 0.1 is taken as not set instead of being compared with
// exactly 0.
qint64 serverTime(const TFtpFileInfo &Info)
{
    if (Info.FModifiedDateGMT >= 0.1)
        return DateTimeToUnixTime(Info.FModifiedDateGMT);
    // Only a local time was listed: read it as the local clock.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(DateTimeToUnixTime(Info.FModifiedDate), Qt::UTC);
    // The step before yields the listed digits labelled as UTC, and this one takes the same digits
    // as local time. A listed 14:00 on a machine at UTC+2 becomes 14:00 local, which is 12:00 UTC.
    return QDateTime(local.date(), local.time()).toSecsSinceEpoch();
}

// Cuts at the last slash: "a/b/c.txt" gives "a/b", while "c.txt" gives an empty string, which
// deleteFtpFiles reads as the folder the scan started in.
QString parentOf(const QString &Path)
{
    const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : Path.left(slash);
}

} // namespace

// Collects the direct subfolders of the connection's current folder and goes no deeper. A failed
// listing leaves Count as it was, so CleanFtp ends the run without deleting.
void TCleanupRun::scanFtpRootDirs(TExtFtp &Ftp, TCleanupList &List, int &Count)
{
    TDirectoryList dirs;
    if (!Ftp.GetDirList(&dirs))
        return;
    for (int i = 0; i < dirs.Count(); ++i) {
        const TFtpFileInfo *info = dirs.Objects(i);
        const qint64 time = serverTime(*info);
        const QString name = dirs.Strings(i);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // The filter sees the name without its last extension: "photos.old" is matched as
        // "photos". A dot at the very start does not count as an extension, so ".config" is
        // matched whole.
        if (PassesAge(time, m_age) && m_nameFilter.MatchesFilter(dot > 0 ? name.left(dot) : name)) {
            AddCleanupEntry(List, {TCleanupEntry::Dir, name, info->FFileName, time, 0, false, true});
            ++Count;
        }
    }
}

// Walks one folder and calls itself for its subfolders. The server position is shared state: each
// call below the start enters its folder and steps up again before it returns. SyncSub collects
// the listed names for the source lookup, RemoteSub the FFileName spelling for the server. Kind 3
// takes every file, 1 and 2 select by one of the two security filters, and 0 is a folder with
// neither role.
void TCleanupRun::scanFtpFolder(TExtFtp &Ftp, const QString &SyncRoot, const QString &SyncSub,
                                const QString &RemoteSub, int Kind, TCleanupList &List, int &Count)
{
    if (m_control.Stopped())
        return;
    // A source folder that cannot be examined proves nothing: nothing at or below its backup goes.
    if (comparesWithSource(Kind) && !sourceFolderKnown(SyncRoot, SyncSub))
        return;
    if (RemoteSub.isEmpty()) {
        // Each start of a walk gets a fresh guard, so what an earlier drive folder left in it has
        // no effect here. The calls below share this one.
        m_ftpWalk = TFtpWalkGuard();
        if (!Ftp.WalkMayEnter(m_ftpWalk, 0))
            return;
        // These two entries only structure the list: deleteFtpFiles passes over everything that is
        // neither a Target nor a File, although the second one is marked as selected.
        AddCleanupEntry(List, {TCleanupEntry::Root, Ftp.CurrentDir(), QString(), 0, 0, false, false});
        AddCleanupEntry(List, {TCleanupEntry::Dir, QStringLiteral("./"), QString(), 0, 0, false, true});
    } else {
        const QString name = RemoteSub.mid(RemoteSub.lastIndexOf(QLatin1Char('/')) + 1);
        // A folder that cannot be entered is not listed: its files would be looked for elsewhere.
        if (!Ftp.ChangeToDir(Ftp.RetrieveName(name)))
            return;
        // The depth is the number of path parts: the start has 0, and "a/b" with its one slash has
        // 2. The folder has been entered by now, so a refusal must step up again, or the caller
        // would go on in the wrong folder.
        if (!Ftp.WalkMayEnter(m_ftpWalk, int(RemoteSub.count(QLatin1Char('/'))) + 1)) {
            (void)Ftp.ChangeOneDirUp();
            return;
        }
        AddCleanupEntry(List, {TCleanupEntry::Dir, QStringLiteral("./") + Ftp.RetrieveName(RemoteSub), RemoteSub, 0, 0, false, true});
    }
    TFileList files;
    TDirectoryList dirs;
    // Both listings have to succeed before anything is taken. When one fails, nothing from this
    // folder enters the list, but the step up at the end still happens. The folder names are read
    // before the recursion moves the connection.
    const bool listed = Ftp.GetFileList(&files) && Ftp.GetDirList(&dirs);
    if (listed) {
        for (int i = 0; i < files.Count(); ++i) {
            const QString name = files.Strings(i);
            const TFtpFileInfo *info = files.Objects(i);
            TCleanupEntry entry;
            entry.Type = TCleanupEntry::File;
            // The path is relative to the start of this walk and keeps the server's spelling;
            // deleteFtpFiles splits it again into folder and name.
            entry.Path = AddFtpPath(RemoteSub, info->FFileName);
            entry.Time = serverTime(*info);
            entry.Size = info->FSize;
            entry.Display = name;
            const QString stripped = StripCopyExtension(name);
            // For a copy with an added extension, Display becomes the name without it, so that
            // filters, types and the source lookup work with the original name. IgnoreEnc decides
            // this for ".enc", Compressed for the other extensions.
            if (!stripped.isEmpty()) {
                const bool enc = name.endsWith(QLatin1String(".enc"), Qt::CaseInsensitive);
                if (enc ? m_task.IgnoreEnc : m_task.Compressed) {
                    entry.Display = stripped;
                    entry.Compressed = !enc;
                }
            }
            // Kind 3 marks a dated folder beyond the age limit: its files go without a look at
            // filter, age or type.
            bool take = Kind == 3;
            if (!take) {
                // Stays true for every subject but csSecCopies, so the security filters have no
                // say there.
                bool s = true;
                if (m_task.Subject == csSecCopies) {
                    if (Kind == 1)
                        s = m_bakFilter.Mode() == fmOff || m_bakFilter.MatchesFilter(entry.Display);
                    else if (Kind == 2)
                        s = m_syncFilter.Mode() == fmOff || m_syncFilter.MatchesFilter(entry.Display);
                    else {
                        // Outside the security folders a file must match at least one filter that
                        // is on. With both off nothing is taken here, whereas in folders of Kind 1
                        // and 2 a filter that is off lets everything through.
                        s = m_bakFilter.Mode() != fmOff && m_bakFilter.MatchesFilter(entry.Display);
                        if (m_syncFilter.Mode() != fmOff)
                            s = s || m_syncFilter.MatchesFilter(entry.Display);
                    }
                }
                const QFileInfo display(entry.Display);
                // Age and name have to fit as well. The name filter sees all but the last
                // extension, so "report.v2.txt" is tested as "report.v2".
                take = s && PassesAge(entry.Time, m_age) && m_nameFilter.MatchesFilter(display.completeBaseName());
                // Types 1 keeps only the listed extensions, Types 2 only the others. With "TXT" in
                // the list and Types 2, "a.txt" gives true == false and is dropped. The list is in
                // upper case since prepare().
                if (take && (m_task.Types == 1 || m_task.Types == 2))
                    take = m_types.contains(display.suffix().toUpper()) == (m_task.Types == 1);
                if (take) {
                    // The last test is either the age of the security copy or the source lookup,
                    // never both. Coming last, the lookup is made only for files that passed
                    // everything else.
                    if (m_task.Subject == csSecCopies && m_task.SecAge.On)
                        take = IsOldSecCopy(entry.Display, m_secLimit, m_task.BakSec, m_task.SyncSec);
                    else if (m_task.Sync != 0)
                        take = notInSource(SyncRoot, SyncSub, name, entry.Display);
                }
            }
            if (take) {
                AddCleanupEntry(List, entry);
                ++Count;
            }
        }
        for (int i = 0; i < dirs.Count(); ++i) {
            const QString name = dirs.Strings(i);
            // Only a run on security copies looks for security folders; in other runs the kind is
            // handed down unchanged.
            const int kind = m_task.Subject == csSecCopies ? subfolderKind(name, Kind) : Kind;
            scanFtpFolder(Ftp, SyncRoot, SyncSub.isEmpty() ? name : SyncSub + QLatin1Char('/') + name,
                          RemoteSub.isEmpty() ? dirs.Objects(i)->FFileName
                                              : RemoteSub + QLatin1Char('/') + dirs.Objects(i)->FFileName,
                          kind, List, Count);
        }
    }
    // The first call entered no folder of its own, so it must not leave one either.
    if (!RemoteSub.isEmpty())
        (void)Ftp.ChangeOneDirUp();
}

// Deletes the selected files in list order. The connection has to stand in the folder the scan
// started in, because all paths are put together from the current folder read here;
// connectForDeletion sees to that.
void TCleanupRun::deleteFtpFiles(TExtFtp &Ftp, const TCleanupList &List)
{
    const QString base = IncludeTrailingSlash(Ftp.GetCurrentDir());
    m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("   => FTP root directory: \"%1\"").arg(base));
    // Remembers the folder tried last, so that a row of files from one folder costs a single
    // change of directory.
    QString current;
    QString target; // the drive folder whose entries follow (local name), empty for the cleanup folder
    bool entered = true;
    for (int i = 0; i < List.Count(); ++i) {
        const TCleanupEntry e = CleanupEntryAt(List, i);
        if (m_control.Stopped())
            break;
        // A Target entry precedes the files of its drive folder. Its path is empty when the
        // cleanup folder itself lies in a drive folder, and then nothing is put in front.
        if (e.Type == TCleanupEntry::Target) {
            target = e.Path;
            m_log.WriteToLog(TLogLevel::Long, QStringLiteral("   => Current FTP directory: \"%1\"").arg(base + target));
            continue;
        }
        if (e.Type != TCleanupEntry::File || !e.Selected)
            continue;
        // Every file is deleted in its own folder, entered by its full path; when that folder
        // cannot be entered, its files fail instead of being looked for in another one.
        QString rel = Ftp.RetrieveName(parentOf(e.Path));
        if (!target.isEmpty())
            rel = rel.isEmpty() ? target : target + QLatin1Char('/') + rel;
        // With base "/backup/", target "drive_home" and the path "docs/a.txt", the file is deleted
        // in "/backup/drive_home/docs".
        const QString dir = base + rel;
        if (dir != current) {
            // Set before the attempt: after a failed change the other files of this folder fail
            // through "entered" without trying again.
            current = dir;
            entered = Ftp.ChangeToDir(dir);
            if (entered)
                m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("   => Current FTP directory: \"%1\"").arg(dir));
        }
        const QString shown = target.isEmpty() ? Ftp.RetrieveName(e.Path) : target + QLatin1Char('/') + Ftp.RetrieveName(e.Path);
        const QString name = Ftp.RetrieveName(e.Path.mid(e.Path.lastIndexOf(QLatin1Char('/')) + 1));
        if (entered && Ftp.DeleteFile(name, false)) {
            ++Files;
            m_log.WriteToLog(TLogLevel::Long, FtpSix + QStringLiteral("File was deleted: \"%1\"").arg(shown));
        } else {
            ++Errors;
            m_log.WriteErrorToLog(QStringLiteral("C"), QStringLiteral("Error deleting file: \"%1\"").arg(shown),
                                  Ftp.IndyError(), QString());
        }
    }
    (void)Ftp.ChangeToDir(base);
    // Needs the return to the base folder just before, as the loop may have ended anywhere below
    // it. The number of removed folders goes to the log only, not into Dirs.
    if (m_task.EmptyDirs && !m_control.Stopped()) {
        m_log.WriteToLog(TLogLevel::Long, QStringLiteral("   => Delete empty directories"));
        int n = 0;
        // The cleanup folder itself stays.
        (void)Ftp.DeleteEmptyDirs(base, false, n, {});
        m_log.WriteToLog(TLogLevel::Verbose, FtpSix + QStringLiteral("%1 directories deleted").arg(n));
    }
}

// Deletes the folders found by scanFtpRootDirs. Their paths are relative to the folder in which
// connectForDeletion left the connection.
void TCleanupRun::deleteFtpDirs(TExtFtp &Ftp, const TCleanupList &List)
{
    for (int i = 0; i < List.Count(); ++i) {
        const TCleanupEntry e = CleanupEntryAt(List, i);
        if (m_control.Stopped())
            break;
        if (e.Type != TCleanupEntry::Dir || !e.Selected)
            continue;
        const QString local = Ftp.RetrieveName(e.Path);
        m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("   => Subdirectory: ") + e.Path);
        ++Dirs;
        int n = 0;
        const bool ok = Ftp.DeleteTree(local, m_task.EmptyRoot, n);
        // Added before the result is looked at, so files removed by a deletion that failed halfway
        // are counted too.
        Files += n;
        if (ok)
            m_log.WriteToLog(TLogLevel::Long, FtpSix + QStringLiteral("Directory was deleted: \"%1\"").arg(local));
        else {
            ++Errors;
            ExitCode = TExitCode::RunErrors;
            m_log.WriteErrorToLog(QStringLiteral("C"), QStringLiteral("Error deleting directory: \"%1\"").arg(local),
                                  Ftp.IndyError(), QString());
        }
    }
}

// Replaces the connection and returns to the folder ADir. At least one attempt is made, even when
// the parameters say 0. CleanFtp deletes nothing when this returns false.
bool TCleanupRun::connectForDeletion(TExtFtp &Ftp, const TFtpParams &APar, const QString &ADir)
{
    Ftp.Disconnect();
    if (!Ftp.DoConnect(std::max(1, APar.ConnAttempts), false) || !Ftp.ChangeToDir(ADir))
        return false;
    // A new connection that lost the TLS the task asked for is no connection for deleting.
    return APar.SecureMode == 0 || Ftp.TlsActive();
}

// Collects the files for a comparison of each drive folder with its own source. False means that a
// source cannot be used, with the reason in Failure. A failed listing returns true with RootCount
// 0, and the run then ends without deleting.
bool TCleanupRun::drivesOfFtpFolder(TExtFtp &Ftp, const TFtpParams &APar, TCleanupList &List, int &Count,
                                    int &RootCount)
{
    RootCount = 0;
    const QString driveId = m_task.DriveId.contains(QLatin1Char('?')) ? m_task.DriveId : m_task.DriveId + QLatin1Char('?');
    // The server folder is a drive folder or lies in one: one walk, compared with the source
    // below that drive.
    const QString inside = DriveFolderPathSource(IncludeLeadingSlash(APar.Directory), driveId);
    if (!inside.isEmpty()) {
        if (!sourceRootUsable(inside))
            return false;
        // The empty path tells deleteFtpFiles to add no drive folder: the walk starts in the
        // cleanup folder itself.
        AddCleanupEntry(List, {TCleanupEntry::Target, inside + QStringLiteral(" <=>"), QString(), 0, 0, false, false});
        scanFtpFolder(Ftp, inside, QString(), QString(), 0, List, Count);
        RootCount = 1;
        return true;
    }
    // Otherwise the drive folders are subfolders of the cleanup folder.
    TDirectoryList dirs;
    if (!Ftp.GetDirList(&dirs))
        return true;
    const QString mask = QString(driveId).replace(QLatin1Char('?'), QLatin1Char('*'));
    // Pairs the server folder to enter with the local folder its files are compared with.
    struct Drive {
        QString name, source;
    };
    QList<Drive> drives;
    for (int i = 0; i < dirs.Count(); ++i) {
        const QString name = dirs.Strings(i);
        // A name can fit the mask and still yield no drive; such folders are left alone.
        const QString drive = FileMatchesMask(mask, name) ? ExtractDriveLetter(name, driveId) : QString();
        if (!drive.isEmpty())
            drives.append({name, DriveDirSource(drive)});
    }
    // Every source is checked before anything is listed: one missing drive stops the run.
    for (const Drive &d : drives)
        if (!sourceRootUsable(d.source))
            return false;
    for (const Drive &d : drives) {
        if (m_control.Stopped())
            break;
        // A drive folder that cannot be entered is not walked: its files would be looked for in
        // the cleanup folder.
        if (!Ftp.ChangeToDir(d.name))
            continue;
        // Here the path names the drive folder, because the walk below starts inside it and its
        // entries are relative to it. The deletion starts one level higher and has to put the name
        // in front.
        AddCleanupEntry(List, {TCleanupEntry::Target, d.source + QStringLiteral(" <=>"), d.name, 0, 0, false, false});
        scanFtpFolder(Ftp, d.source, QString(), QString(), 0, List, Count);
        (void)Ftp.ChangeOneDirUp();
        ++RootCount;
    }
    return true;
}

// Scans first, then asks, writes the log head, reconnects and deletes. brError means that the run
// ended before deleting; from the deletion on the result is brOK, and ExitCode and Failure tell
// how it went.
TBuResult TCleanupRun::CleanFtp(TExtFtp &AFtp, const TFtpParams &APar, TInteraction AIaMode)
{
    // Leaves before any log head is written, so StartClean logs and mails the refusal.
    if (!m_task.Invalid.isEmpty()) {
        Failure = m_task.Invalid;
        ExitCode = TExitCode::InvalidTask;
        return brError;
    }
    const QString dirLine = QStringLiteral("  Directory: ") + FormatFtpUrl(APar, APar.Directory);
    if (m_ui)
        m_ui->SetDestination(GetFtpUrl(APar));
    m_connectNotes = AFtp.ConnectNotes();
    if (APar.SecureMode > 0 && !AFtp.TlsActive()) {
        // Deleting over a connection the task did not allow is no option.
        Failure = QStringLiteral("Requested secure connection is not available on connection with \"%1\"!").arg(APar.Host);
        // Has to come before the log head, whose selection line shows the age text computed here.
        prepare();
        writeLogHead(dirLine);
        endWithFailure(TExitCode::SourceNotFound, AIaMode);
        return brError;
    }
    // Each listing warning is counted, and writeEnd then ends the run with RunErrors even if every
    // deletion succeeded. The handler uses this object, so the run has to outlive the connection's
    // listings; StartClean declares it before the connection.
    AFtp.SetOnListingWarning([this](const QString &Text) {
        m_log.WriteErrorToLog(TLogLevel::Warning, QStringLiteral("C"), Text);
        ++Warnings;
    });
    // Read before the scan moves the connection; the deletion returns here because the collected
    // paths count from this folder.
    const QString startDir = AFtp.GetCurrentDir();
    TCleanupList list;
    int count = 0, rootCount = 0;
    try {
        prepare();
        // Has to follow prepare(), which fills both filters and the masks anew.
        if (m_task.Subject != csSecCopies) {
            // On the server security copies are files like any other.
            m_bakFilter.SetFilter(QString());
            m_bakFilter.SetMode(fmOff);
            m_syncFilter.SetFilter(QString());
            m_syncFilter.SetMode(fmOff);
            m_masks = {};
        }
        // A comparison by drives is left out here, since drivesOfFtpFolder checks the source of
        // each drive itself.
        if (m_task.Sync != 0 && !(m_task.Subject == csFiles && m_task.Sync == 1) && !sourceRootUsable(m_task.SyncDir)) {
            writeLogHead(dirLine);
            endWithFailure(TExitCode::SourceNotFound, AIaMode);
            return brError;
        }
        if (m_task.Subject == csRootDirs) {
            scanFtpRootDirs(AFtp, list, count);
            rootCount = 1;
        } else if (m_task.Subject == csFiles && m_task.Sync == 1) {
            if (!drivesOfFtpFolder(AFtp, APar, list, count, rootCount)) {
                writeLogHead(dirLine);
                endWithFailure(TExitCode::SourceNotFound, AIaMode);
                return brError;
            }
        } else {
            scanFtpFolder(AFtp, m_task.SyncDir, QString(), QString(), 0, list, count);
            rootCount = 1;
        }
    } catch (const std::exception &e) {
        // The exception came before the log head, so the head is written now. The run reports
        // itself in log and mail and returns brOK; the failure travels in ExitCode and Failure.
        Failure = QStringLiteral("Unexpected error");
        writeLogHead(dirLine);
        m_log.WriteToLog(QString::fromLatin1(LogErrorPrefix) + QStringLiteral("Unexpected error (%1)").arg(QString::fromUtf8(e.what())));
        m_statusText = Failure;
        m_statusLine.clear();
        ExitCode = TExitCode::RunErrors;
        sendMail(true, AIaMode);
        return brOK;
    }
    // No head has been written yet, so StartClean logs the cancellation.
    if (m_control.Stopped()) {
        ExitCode = TExitCode::Aborted;
        return brError;
    }
    // The user is asked only when there is something to delete.
    const bool go = rootCount > 0 && count > 0 && confirmed(AIaMode, list, count, GetFtpUrl(APar), false);
    // The doubts have to come after the head, which begins the log and the mail they are added to.
    writeLogHead(dirLine);
    writeDoubts();
    if (APar.SecureMode > 0)
        m_log.WriteToLog(TLogLevel::Long, QStringLiteral("      => Using secure connection (TLS)"));
    if (!go) {
        endWithout(noDeletionReason(rootCount, count), AIaMode);
        return brOK;
    }
    const bool ended = writeEnd([&] {
        // The scan and the user's confirmation may have outlasted the server's patience: the
        // deletion works on a connection of its own, in the folder the scan started in.
        if (!connectForDeletion(AFtp, APar, startDir)) {
            // No error is counted for this, so writeEnd uses Failure as the status unless a
            // warning or an earlier error goes first.
            Failure = QStringLiteral("Connection to FTP server failed");
            ExitCode = TExitCode::SourceNotFound;
            return;
        }
        if (m_task.Subject == csRootDirs)
            deleteFtpDirs(AFtp, list);
        else
            deleteFtpFiles(AFtp, list);
    });
    sendMail(!ended || m_statusText != QLatin1String("OK"), AIaMode);
    return brOK;
}

} // namespace kv
