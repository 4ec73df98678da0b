/*
 * Runs a cleanup task from loading to the final display, and holds the local scan and deletion
 * along with the reporting shared with the server run. StartClean sets up log, mail and user
 * interface and hands the work to CleanLocal or CleanFtp. Both collect candidates in a
 * TCleanupList, may let the user choose among them, write the log head and then delete inside
 * writeEnd, which turns the counters into a status. Files, Dirs, Errors, Warnings, Failure and
 * ExitCode are shared along the way. The age limit and filters come from prepare(), which has to
 * run before a scan or a log head.
 */
#include "restore/cleanup/CleanupRun.h"

#include "backup/run/MailReport.h"
#include "foundation/files/OpenFolder.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/ConsoleRunUi.h"
#include "foundation/run/RunControl.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"
#include "platform/FolderLock.h"
#include "platform/MountTable.h"
#include "platform/PathProbe.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"
#include "restore/common/BackupShare.h"
#include "transfer/ftp/FtpConnect.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <QSet>

#include <cmath>

namespace kv {

namespace {

const QString Six = QStringLiteral("      ");

// Leaves "/" as it is, so paths joined below the file system root get no double slash.
QString withSlash(const QString &Path)
{
    return Path.endsWith(QLatin1Char('/')) ? Path : Path + QLatin1Char('/');
}

// An empty Sub adds no slash, so the result stays relative: "" and "a" give "a", "a" and "b" give
// "a/b".
QString joinSub(const QString &Sub, const QString &Name)
{
    return Sub.isEmpty() ? Name : Sub + QLatin1Char('/') + Name;
}

// The entries of a folder as they are (links not followed), "." and ".." left out.
QFileInfoList entriesOf(const QString &Path)
{
    // Hidden and System make the listing complete. Without them a folder holding only a dot file
    // or a broken link would look empty, and removeEmptyDirs relies on this count.
    return QDir(Path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                    QDir::NoSort);
}

// 0, or why the folder whose listing gave Entries could not be listed (QDir does not say).
int listFailure(const QString &Path, const QFileInfoList &Entries)
{
    // One entry is enough to show that the folder could be read.
    if (!Entries.isEmpty())
        return 0;
    // An empty result can mean an empty folder or a failed read, so the folder is listed a second
    // time in a way that returns an error code.
    std::vector<TOpenFolder::TEntry> files, folders;
    return TOpenFolder(Path).List(files, folders);
}

// The error line of a folder that could not be listed.
QString unlistedText(const QString &Path, int Code)
{
    return SafeFormat(DirErrorText(Code), {withSlash(Path)}) + QStringLiteral(" (") + SystemErrorMessage(Code) + u')';
}

QString filesText(int N)
{
    return FormatPlural(QStringLiteral("No files deleted"), QStringLiteral("1 file deleted"),
                        QStringLiteral("%u files deleted"), N, true);
}

QString dirsText(int N)
{
    return FormatPlural(QStringLiteral("No directory deleted"), QStringLiteral("1 directory deleted"),
                        QStringLiteral("%u directories deleted"), N, true);
}

// Empty for 0; writeEnd appends it only when there are errors.
QString errorsText(int N)
{
    return FormatPlural(QString(), QStringLiteral("1 error"), QStringLiteral("%u errors"), N, true);
}

// The drive identifier of a task, with "?" appended when it holds none.
QString driveIdent(const QString &ADriveId)
{
    return ADriveId.contains(QLatin1Char('?')) ? ADriveId : ADriveId + QLatin1Char('?');
}

// Drive folders are named after mount points, so "?" stands for a whole name here.
QString driveMaskOf(const QString &ADriveIdent)
{
    // Turns "drive_?" into "drive_*", so that "drive_home" fits as well as "drive_c".
    return QString(ADriveIdent).replace(QLatin1Char('?'), QLatin1Char('*'));
}

QString fileCount(int N)
{
    return FormatPlural(QStringLiteral("No files"), QStringLiteral("1 file"), QStringLiteral("%u files"), N, true);
}

} // namespace

// Stores an entry in the transfer list that the confirmation works on; CleanupEntryAt reads it
// back. The two have to stay in step, field by field.
void AddCleanupEntry(TCleanupList &AList, const TCleanupEntry &AEntry)
{
    // Indexed with the entry type, so the order here must follow the numbering of those types.
    static constexpr TFileType types[] = {ftRoot, ftDir, ftFile, ftTarget};
    // The list keeps times as days: 43200 seconds become UnixDateDelta plus 0.5. A time of 0 means
    // none and stays 0 instead of turning into the first day of Unix time.
    const TDateTime stamp = AEntry.Time == 0 ? 0 : UnixDateDelta + double(AEntry.Time) / 86400.0;
    AList.AddItem(AEntry.Display, types[AEntry.Type], AEntry.Path, QString(), stamp, 0, 0, AEntry.Size, AEntry.Size,
                  AEntry.Compressed, false, false, AEntry.Selected);
}

TCleanupEntry CleanupEntryAt(const TCleanupList &AList, int AIndex)
{
    const TFileTransferInfo &info = AList.FileTransferInfo(AIndex);
    TCleanupEntry e;
    switch (info.FType) {
    case ftRoot: e.Type = TCleanupEntry::Root; break;
    case ftFile: e.Type = TCleanupEntry::File; break;
    case ftTarget: e.Type = TCleanupEntry::Target; break;
    // Whatever is none of the three types above is read as a folder and so is never deleted as a
    // file.
    default: e.Type = TCleanupEntry::Dir; break;
    }
    e.Display = AList.Strings(AIndex);
    e.Path = info.FSource;
    // Rounded, because the fraction of a day in a double can lie just below the full second, and
    // cutting it off would lose that second.
    e.Time = info.FTimeStamp == 0 ? 0 : std::llround((info.FTimeStamp - UnixDateDelta) * 86400.0);
    e.Size = info.FSize;
    e.Compressed = info.Compressed;
    e.Selected = info.IsSelected;
    return e;
}

// Narrows the candidates to the oldest files needed to free ASpace bytes. With sizes 4, 5 and 6
// from old to new and 8 wanted, the sums are 4 and 9, so the first two stay and the third leaves
// the list. If all files together free less, all stay.
void ReduceToFreeSpace(TCleanupList &AList, qint64 ASpace)
{
    TFileTransferList sorted;
    // Sorts a copy, as AList has to keep its order of folders followed by their files.
    for (int i = 0; i < AList.Count(); ++i)
        if (AList.FileType(i) == ftFile)
            AddCleanupEntry(sorted, CleanupEntryAt(AList, i));
    sorted.SortByDate();
    // The oldest entries up to and including the one whose size passes ASpace.
    QSet<QString> keep;
    qint64 sum = 0;
    for (int j = 0; j < sorted.Count() && sum <= ASpace; ++j) {
        sum += sorted.FileTransferInfo(j).FSize;
        keep.insert(sorted.FileTransferInfo(j).FSource);
    }
    // Runs backwards because removing an entry moves the later ones up. Root, folder and target
    // entries stay.
    for (int i = AList.Count() - 1; i >= 0; --i)
        if (AList.FileType(i) == ftFile && !keep.contains(AList.FileTransferInfo(i).FSource))
            AList.RemoveEntry(i);
}

// Looks for the first part of the path that is a drive folder and returns the source place
// matching the whole path, or an empty string. With "drive_?" and "/bak/drive_home/docs", a drive
// read as "home" that no mount claims leads to "/home/docs".
QString DriveFolderPathSource(const QString &APath, const QString &ADriveId)
{
    const QString driveId = driveIdent(ADriveId);
    const QString mask = driveMaskOf(driveId);
    const QStringList parts = QDir::cleanPath(APath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A part that fits the mask but yields no drive does not end the search; a later part may
    // still be the drive folder.
    for (int i = 0; i < parts.size(); ++i) {
        if (!FileMatchesMask(mask, parts.at(i)))
            continue;
        const QString drive = ExtractDriveLetter(parts.at(i), driveId);
        if (drive.isEmpty())
            continue;
        const QString rest = parts.mid(i + 1).join(QLatin1Char('/'));
        return rest.isEmpty() ? DriveDirSource(drive) : withSlash(DriveDirSource(drive)) + rest;
    }
    return {};
}

// Finds the mount point behind the name of a drive folder. The mount table is asked first, because
// the name alone is ambiguous: "my_disk" would be read back as "/my/disk" even if "/my_disk" is
// what is mounted.
QString DriveDirSource(const QString &ADriveDir)
{
    // The mounted file system that a backup names so (a label among them); else the name read
    // back as a mount point.
    for (const sys::MountEntry &mount : sys::mountProvider().mounts())
        if (GetDriveFolderName(mount.mountPoint) == ADriveDir)
            return mount.mountPoint;
    if (ADriveDir == QLatin1String("root"))
        return QStringLiteral("/");
    // The way back without a mount: "media_usb" becomes "/media/usb".
    return QLatin1Char('/') + QString(ADriveDir).replace(QLatin1Char('_'), QLatin1Char('/'));
}

// ANow stays the same for the whole run, so age limits, log head and mail agree even when the scan
// lasts past midnight.
TCleanupRun::TCleanupRun(const TCleanupTask &ATask, const QString &ATaskFile, RunLog &ALog, TRunControl &AControl,
                         const QDateTime &ANow)
    : m_task(ATask), m_taskFile(ATaskFile), m_log(ALog), m_control(AControl), m_now(ANow)
{
}

// Turns the task into the limits, filters and masks that the tests read. It starts with a clean
// set of doubts and types, so it can be called again for another scan. The log head needs it too,
// for the text of the age limit.
void TCleanupRun::prepare()
{
    m_doubts.clear();
    m_age = GetAgeLimit(m_task.Mode, m_task.TimeCount, m_task.Date, m_task.Subject, m_now);
    m_secLimit = GetSecAgeLimit(m_task.SecAge, m_now.date());
    m_task.ApplyFilter(m_nameFilter);
    m_masks = BuildSecMasks(m_task, m_bakFilter, m_syncFilter);
    m_types.clear();
    // Trimmed and in upper case, because the tests compare with the upper-case suffix: "jpg, Png"
    // becomes "JPG" and "PNG".
    for (const QString &t : m_task.TypeList.split(QLatin1Char(','), Qt::SkipEmptyParts))
        m_types << t.trimmed().toUpper();
}

// Decides how the files of a subfolder are judged, from its name and the kind of its parent. 1
// stands for a folder fitting the backup mask, 2 for one fitting the synchronization mask, 3 for a
// dated one beyond the age limit and 0 for all others.
int TCleanupRun::subfolderKind(const QString &Name, int Kind) const
{
    const bool secAge = m_task.Subject == csSecCopies && m_task.SecAge.On;
    // Below a security folder the kind is inherited. Only in kind 2 can a deeper dated folder
    // still turn into 3, and below a 3 everything stays 3.
    if (Kind != 0)
        return Kind == 2 && secAge && IsOldDatedName(Name, m_secLimit) ? 3 : Kind;
    // An empty mask matches nothing, so a missing one cannot turn every folder into a security
    // folder.
    auto matches = [&](const QString &mask) { return !mask.isEmpty() && FileMatchesMask(mask, Name); };
    // When both masks fit, the backup mask wins.
    int kind = matches(m_masks.BakDirMask) ? 1 : matches(m_masks.SyncDirMask) ? 2 : 0;
    if (kind != 0 && secAge && FileMatchesMask(QStringLiteral("*???\?-?\?-?\?*"), Name) && IsOldDatedName(Name, m_secLimit))
        kind = 3;
    return kind;
}

// Tells whether the files of a folder are looked up in the source. It is false for kind 3 and for
// a selection by the age of security copies, as both are decided without the source. The
// conditions mirror the order of tests in takeFile and scanFtpFolder and have to change with them.
bool TCleanupRun::comparesWithSource(int Kind) const
{
    return m_task.Sync != 0 && Kind != 3 && !(m_task.Subject == csSecCopies && m_task.SecAge.On);
}

// Asks only whether the state of the source folder could be found out. A folder that is certainly
// gone counts as known, and the files of its backup may then be candidates. An unknown one is
// noted as a doubt, and the caller skips that branch.
bool TCleanupRun::sourceFolderKnown(const QString &SyncRoot, const QString &SubDir)
{
    const QString folder = SubDir.isEmpty() ? SyncRoot : withSlash(SyncRoot) + SubDir;
    const TEntryCheck check = CheckEntryGone(folder, TEntryLook::Folder);
    if (check.Unknown())
        m_doubts << EntryUnknownText(folder, check);
    return !check.Unknown();
}

// Makes a file a candidate only when its original is reported as gone. If the lookup fails, the
// doubt is noted for the log and the file stays.
bool TCleanupRun::notInSource(const QString &SyncRoot, const QString &SubDir, const QString &Name,
                              const QString &Display)
{
    const TSourceLook look = CopyNotInSource(SyncRoot, SubDir, Name, Display);
    if (look.Check.Unknown())
        m_doubts << EntryUnknownText(look.Path, look.Check);
    return look.Check.Gone();
}

// Writes the doubts gathered while scanning, which had to wait because the log head is written
// after the scan. Each one counts as an error, so the run ends with RunErrors even if all its
// deletions succeed. The list is emptied, so a second call writes nothing.
void TCleanupRun::writeDoubts()
{
    for (const QString &line : std::as_const(m_doubts)) {
        ++Errors;
        m_log.WriteErrorToLog(QStringLiteral("C"), line);
        if (m_mail)
            m_mail->AddToMail(m_task.MailMode(), QString::fromLatin1(LogErrorPrefix) + line);
    }
    m_doubts.clear();
}

// Decides whether one file is a candidate and fills Entry on the way, also when the answer is no.
// The tests run from stored name, age and type to the lookup in the source, so that only files
// passing everything else cause an access there.
bool TCleanupRun::takeFile(const QString &Name, const QString &Path, int Kind, const QString &SyncRoot,
                           const QString &SubDir, TCleanupEntry &Entry)
{
    const QFileInfo info(Path);
    Entry = {};
    Entry.Type = TCleanupEntry::File;
    Entry.Path = Path;
    Entry.Time = info.lastModified().toSecsSinceEpoch();
    Entry.Size = info.size();
    Entry.Display = Name;
    const QString stripped = StripCopyExtension(Name);
    if (!stripped.isEmpty()) {
        // For an encrypted copy IgnoreEnc decides whether the extension is dropped, for a
        // compressed one the Compressed setting. Display then holds the original name used by the
        // later tests, while Path keeps the real one.
        const bool enc = Name.endsWith(QLatin1String(".enc"), Qt::CaseInsensitive);
        if (enc ? m_task.IgnoreEnc : m_task.Compressed) {
            Entry.Display = stripped;
            Entry.Compressed = !enc;
        }
    }
    // Everything in a dated folder beyond the limit goes, without a look at age, name or type of
    // the file.
    if (Kind == 3)
        return true;
    bool s;
    // With its filter off, a security folder gives all its files to a run on security copies and
    // none to a run on ordinary files.
    if (Kind == 1)
        s = m_bakFilter.Mode() != fmOff ? m_bakFilter.MatchesFilter(Name) : m_task.Subject != csFiles;
    else if (Kind == 2)
        s = m_syncFilter.Mode() != fmOff ? m_syncFilter.MatchesFilter(Name) : m_task.Subject != csFiles;
    else {
        // Outside the security folders the defaults are reversed: with both filters off, ordinary
        // files pass and security copies do not.
        s = m_bakFilter.Mode() != fmOff ? m_bakFilter.MatchesFilter(Name) : m_task.Subject == csFiles;
        // For ordinary files both filters have to accept, for security copies one is enough. With
        // only the second filter on, the first yields true for ordinary files and false for
        // copies, so in both cases the second decides.
        if (m_syncFilter.Mode() != fmOff)
            s = m_task.Subject == csFiles ? s && m_syncFilter.MatchesFilter(Name) : s || m_syncFilter.MatchesFilter(Name);
    }
    // The security filters above were given the stored name; this filter gets Display, the name
    // without a dropped copy extension.
    if (!s || !m_nameFilter.MatchesFilter(Entry.Display) || !PassesAge(Entry.Time, m_age))
        return false;
    if (m_task.Types == 1 || m_task.Types == 2) {
        const bool listed = m_types.contains(QFileInfo(Entry.Display).suffix().toUpper());
        // With Types 1 an unlisted suffix is refused, with Types 2 a listed one.
        if (listed != (m_task.Types == 1))
            return false;
    }
    // The age found for the security copy settles the matter here, so the source is not asked.
    if (m_task.Subject == csSecCopies && m_task.SecAge.On)
        return IsOldSecCopy(Entry.Display, m_secLimit, m_task.BakSec, m_task.SyncSec);
    if (m_task.Sync != 0)
        return notInSource(SyncRoot, SubDir, Name, Entry.Display);
    return true;
}

// Walks a folder below Root and adds its candidates, each group of files behind an entry for its
// folder. SubDir is the path below both Root and SyncRoot, so the same relative place is compared
// on both sides.
void TCleanupRun::scanFolder(const QString &Root, const QString &SyncRoot, const QString &SubDir, int Kind,
                             TCleanupList &List, int &Count)
{
    if (m_control.Stopped())
        return;
    // A source folder that cannot be examined proves nothing: nothing at or below its backup goes.
    if (comparesWithSource(Kind) && !sourceFolderKnown(SyncRoot, SubDir))
        return;
    const QString path = SubDir.isEmpty() ? Root : withSlash(Root) + SubDir;
    if (SubDir.isEmpty()) {
        // The first call adds a Root entry and a folder entry; deeper calls add just the folder,
        // shown relative to Root.
        AddCleanupEntry(List, {TCleanupEntry::Root, ShortenPath(Root, 50), Root, 0, 0, false, false});
        AddCleanupEntry(List, {TCleanupEntry::Dir, Root.chopped(Root.endsWith(QLatin1Char('/')) ? 1 : 0), Root, 0, 0, false, true});
    } else {
        AddCleanupEntry(List, {TCleanupEntry::Dir, QStringLiteral("./") + SubDir, path, 0, 0, false, true});
    }
    const QFileInfoList entries = entriesOf(path);
    // A folder that cannot be listed is not one without old files: the run says so.
    if (const int err = listFailure(path, entries))
        m_doubts << unlistedText(path, err);
    // Counts the files taken from this folder alone, while Count runs on over the whole walk.
    int own = 0;
    for (const QFileInfo &info : entries) {
        if (m_control.Stopped())
            return;
        // Links are neither candidates nor walked: what they point to is no part of this backup.
        if (info.isSymLink() || !info.isFile())
            continue;
        TCleanupEntry entry;
        if (takeFile(info.fileName(), info.filePath(), Kind, SyncRoot, SubDir, entry)) {
            AddCleanupEntry(List, entry);
            ++Count;
            ++own;
        }
    }
    // The last entry is still this folder's own, as no file was added behind it. This has to
    // happen before the subfolders are walked, since they append entries of their own.
    if (own == 0)
        List.RemoveEntry(List.Count() - 1);
    // The second pass over the same listing comes after the files, so a folder's files stay
    // together in the list.
    for (const QFileInfo &info : entries) {
        if (info.isSymLink() || !info.isDir())
            continue;
        const int kind = subfolderKind(info.fileName(), Kind);
        // A run on ordinary files does not go into security folders it meets. A run on security
        // copies goes everywhere, because such a folder may lie further down.
        if (Kind != 0 || m_task.Subject == csSecCopies || kind == 0)
            scanFolder(Root, SyncRoot, joinSub(SubDir, info.fileName()), kind, List, Count);
    }
}

// Looks at the direct subfolders only and judges each as a whole by its own time and name. Links
// to folders are left out, as in scanFolder.
void TCleanupRun::scanRootDirs(const QString &Root, TCleanupList &List, int &Count)
{
    const QFileInfoList entries = entriesOf(Root);
    if (const int err = listFailure(Root, entries))
        m_doubts << unlistedText(Root, err);
    for (const QFileInfo &info : entries) {
        if (info.isSymLink() || !info.isDir())
            continue;
        const qint64 time = info.lastModified().toSecsSinceEpoch();
        if (PassesAge(time, m_age) && m_nameFilter.MatchesFilter(info.completeBaseName())) {
            AddCleanupEntry(List, {TCleanupEntry::Dir, info.fileName(), info.filePath(), time, 0, false, true});
            ++Count;
        }
    }
}

// Checks a source before files are compared with it and gives the reason for a refusal in Failure.
// The callers have to stop then, because against a missing source every backup file would look
// surplus.
bool TCleanupRun::sourceRootUsable(const QString &SyncRoot)
{
    const QFileInfo info(SyncRoot);
    if (SyncRoot.isEmpty() || !info.isDir()) {
        Failure = QStringLiteral("Source directory not found: \"%1\"").arg(SyncRoot);
        return false;
    }
    // An unmounted drive leaves its mount point as an empty folder; comparing with it would
    // find every backup file surplus.
    if (entriesOf(SyncRoot).isEmpty()) {
        Failure = QStringLiteral("Source directory is empty (drive not mounted?): \"%1\"").arg(SyncRoot);
        return false;
    }
    return true;
}

// Fills the list for one of three cases: whole folders, files compared by drive, or files below
// ADir with or without one fixed source. It returns false only for a source that cannot be used.
// ARootCount stays 0 when a comparison by drives finds no drive folder, which noDeletionReason
// tells apart from finding no files.
bool TCleanupRun::Scan(const QString &ADir, TCleanupList &AList, int &ACount, int &ARootCount)
{
    prepare();
    ACount = 0;
    ARootCount = 0;
    if (m_task.Subject == csRootDirs) {
        scanRootDirs(ADir, AList, ACount);
        ARootCount = 1;
        return true;
    }
    if (m_task.Subject == csFiles && m_task.Sync == 1) {
        const QString driveId = driveIdent(m_task.DriveId);
        // The cleanup folder is a drive folder or lies in one.
        if (const QString inside = DriveFolderPathSource(ADir, driveId); !inside.isEmpty()) {
            if (!sourceRootUsable(inside))
                return false;
            // Only informs in a local run: the file entries carry full paths, so deleteFiles has
            // no need of it.
            AddCleanupEntry(AList, {TCleanupEntry::Target, inside + QStringLiteral(" <=>"), QString(), 0, 0, false, false});
            scanFolder(ADir, inside, QString(), 0, AList, ACount);
            ARootCount = 1;
            return true;
        }
        // Compare each drive folder of a backup separated by drives with the source it came from.
        const QString driveMask = driveMaskOf(driveId);
        // Each source is checked just before its folder is walked. If a later one fails, the list
        // already holds files of earlier drives, but CleanLocal deletes nothing after a false
        // result.
        for (const QFileInfo &info : entriesOf(ADir)) {
            if (info.isSymLink() || !info.isDir() || !FileMatchesMask(driveMask, info.fileName()))
                continue;
            const QString drive = ExtractDriveLetter(info.fileName(), driveId);
            if (drive.isEmpty())
                continue;
            const QString source = DriveDirSource(drive);
            if (!sourceRootUsable(source))
                return false;
            AddCleanupEntry(AList, {TCleanupEntry::Target, source + QStringLiteral(" <=>"), QString(), 0, 0, false, false});
            scanFolder(withSlash(info.filePath()), source, QString(), 0, AList, ACount);
            ++ARootCount;
        }
        return true;
    }
    // A task without comparison has no source to check; scanFolder then never looks at the folder
    // it is given.
    if (m_task.Sync != 0 && !sourceRootUsable(m_task.SyncDir))
        return false;
    scanFolder(ADir, m_task.SyncDir, QString(), 0, AList, ACount);
    ARootCount = 1;
    return true;
}

int TCleanupRun::removeItem(const QString &Path, bool Recycle) const
{
    // A failed move to the Trash stays an error: the user asked to be able to get the file back.
    return Recycle ? sys::moveToTrash(Path) : XlDeleteFile(Path, true);
}

// Removes the selected files by their full paths. Dir has to be the folder given to Scan, with its
// trailing slash, as its length is cut off for the log: "/bak/" and "/bak/a/b.txt" give "a/b.txt".
void TCleanupRun::deleteFiles(const QString &Dir, const TCleanupList &List)
{
    const bool recycle = m_task.UseRecycler;
    for (int i = 0; i < List.Count(); ++i) {
        const TCleanupEntry e = CleanupEntryAt(List, i);
        if (m_control.Stopped())
            break;
        if (e.Type != TCleanupEntry::File || !e.Selected)
            continue;
        const QString rel = e.Path.mid(Dir.size());
        const int code = removeItem(e.Path, recycle);
        // Only the lower 16 bits of the code decide; bits above them do not make a failure.
        if ((code & 0xFFFF) == 0) {
            ++Files;
            m_log.WriteToLog(TLogLevel::Long, Six + (recycle ? QStringLiteral("File was moved to Recycle Bin: \"%1\"")
                                               : QStringLiteral("File was deleted: \"%1\"")).arg(rel));
        } else {
            ++Errors;
            m_log.WriteErrorToLog(QStringLiteral("C"), QStringLiteral("Error deleting file: \"%1\"").arg(rel), code);
        }
    }
    if (m_task.EmptyDirs && !m_control.Stopped()) {
        m_log.WriteToLog(TLogLevel::Long, QStringLiteral("   => Delete empty directories"));
        // The cleanup folder itself stays, even when it ends empty.
        (void)removeEmptyDirs(Dir, QString(), false);
    }
}

// Removes folders from the deepest up, so that a folder holding only empty folders becomes empty
// itself. The result tells the parent whether this folder may be ignored; a path that is no real
// folder needs no removal and gives true.
bool TCleanupRun::removeEmptyDirs(const QString &Root, const QString &Sub, bool DelIt)
{
    const QString path = Sub.isEmpty() ? Root : withSlash(Root) + Sub;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return true;
    const QFileInfoList entries = entriesOf(path);
    // Unknown content keeps its folder; the scan named it.
    if (listFailure(path, entries) != 0)
        return false;
    // Counts what keeps the folder: files, links and subfolders that could not be emptied.
    int n = 0;
    for (const QFileInfo &e : entries) {
        // Returning false makes the folders above count this one as content, so a stopped run
        // removes none of them.
        if (m_control.Stopped())
            return false;
        if (e.isDir() && !e.isSymLink()) {
            if (!removeEmptyDirs(Root, joinSub(Sub, e.fileName()), true))
                ++n;
        } else {
            ++n; // files and links of any kind keep their folder
        }
    }
    if (n == 0 && DelIt) {
        const int code = XlForceRemoveDir(path, true);
        if (code == 0)
            m_log.WriteToLog(TLogLevel::Verbose, Six + QStringLiteral("Empty directory was deleted: \"%1\"").arg(path));
        else {
            ++Errors;
            m_log.WriteErrorToLog(QStringLiteral("C"), QStringLiteral("Error deleting directory: \"%1\"").arg(path), code);
        }
    } else {
        m_log.WriteToLog(TLogLevel::Verbose, Six + QStringLiteral("Directory is not empty: \"%1\" (%2)").arg(path, FileCountText(n, false)));
    }
    return n == 0;
}

// Deletes the contents of a folder and, with DelIt, the folder itself. A failure does not end the
// loop: the rest is still tried, and the result is true only if everything went.
bool TCleanupRun::deleteFolderTree(const QString &Root, const QString &Path, bool DelIt)
{
    const QFileInfo info(Path);
    if (info.isSymLink() || !info.isDir())
        return true;
    bool ok = true;
    for (const QFileInfo &e : entriesOf(Path)) {
        if (m_control.Stopped())
            return false;
        if (e.isDir() && !e.isSymLink()) {
            // The call stands on the left so that it is made even when ok is already false.
            ok = deleteFolderTree(Root, e.filePath(), true) && ok;
            continue;
        }
        // A link goes as a link: what it points to is never touched.
        const QString rel = e.filePath().mid(Root.size());
        const int code = XlDeleteFile(e.filePath(), true);
        if (code == 0) {
            ++Files;
            m_log.WriteToLog(TLogLevel::Verbose, Six + QStringLiteral("File was deleted: \"%1\"").arg(rel));
        } else {
            ++Errors;
            ok = false;
            m_log.WriteErrorToLog(QStringLiteral("C"), QStringLiteral("Error deleting file: \"%1\"").arg(rel), code);
        }
    }
    // Subfolders are always called with true. For the topmost folder EmptyRoot decides, so the
    // task can have it emptied but kept.
    if (DelIt) {
        const QString rel = Path.mid(Root.size());
        const int code = XlForceRemoveDir(Path, true);
        if (code != 0) {
            // Only the result is lowered here; deleteDirs then counts one error for the whole
            // tree.
            ok = false;
            m_log.WriteErrorToLog(QStringLiteral("C"), QStringLiteral("Error deleting directory: \"%1\"").arg(rel), code);
        }
    }
    return ok;
}

// Removes the folders found by scanRootDirs, either as a whole through the trash or file by file
// with deleteFolderTree.
void TCleanupRun::deleteDirs(const QString &Dir, const TCleanupList &List)
{
    const bool recycle = m_task.UseRecycler;
    for (int i = 0; i < List.Count(); ++i) {
        const TCleanupEntry e = CleanupEntryAt(List, i);
        if (m_control.Stopped())
            break;
        if (e.Type != TCleanupEntry::Dir || !e.Selected)
            continue;
        const QString rel = e.Path.mid(Dir.size());
        m_log.WriteToLog(TLogLevel::Verbose, QStringLiteral("   => Subdirectory: ") + rel);
        ++Dirs;
        // deleteFolderTree raises Files itself, so the difference gives this folder's share: from
        // 10 to 14 the log says 4 files.
        const int before = Files;
        bool ok;
        if (recycle) {
            // The files have to be counted before the move, because afterwards the folder is no
            // longer at this path. They enter the total only when the move worked.
            int n = 0;
            QDirIterator it(e.Path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                ++n;
            }
            ok = sys::moveToTrash(e.Path) == 0;
            if (ok)
                Files += n;
        } else {
            ok = deleteFolderTree(Dir, e.Path, m_task.EmptyRoot);
        }
        if (!ok) {
            ++Errors;
            ExitCode = TExitCode::RunErrors;
            m_log.WriteErrorToLog(QStringLiteral("C"), QStringLiteral("Error deleting directory: \"%1\"").arg(rel));
        } else {
            m_log.WriteToLog(TLogLevel::Long, Six + (recycle ? QStringLiteral("Directory was moved to Recycle Bin: \"%1\"")
                                               : QStringLiteral("Directory was deleted: \"%1\""))
                                          .arg(rel) + QStringLiteral(" (") + fileCount(Files - before) + QLatin1Char(')'));
        }
    }
}

// Does the whole local run: reach the folder, lock it, scan, confirm, log and delete. An early
// return before the log head gives brError and leaves logging and mail to StartClean.
TBuResult TCleanupRun::CleanLocal(TInteraction AIaMode)
{
    Q_UNUSED(AIaMode); // a command-line run selects every candidate; the confirmation list is the dialog's
    // Sets neither Failure nor ExitCode; StartClean makes the message about the missing folder
    // from that.
    if (m_task.Directory.isEmpty())
        return brError;
    if (!m_task.Invalid.isEmpty()) {
        Failure = m_task.Invalid;
        ExitCode = TExitCode::InvalidTask;
        return brError;
    }
    // A share whose server stopped answering: any look at it would hold the run, and a stop
    // request, for good.
    const auto stopped = [this] { return m_control.Stopped(); };
    // Comes before the first access to the folder. The wait is limited and also ends when the run
    // is stopped, which is why a failure is first tested for a stop.
    if (!sys::pathAnswers(withoutTrailingDelimiters(m_task.Directory), sys::PathAnswerMs, stopped)) {
        // Given up because the run was stopped: a cancel, not a missing folder.
        if (stopped()) {
            ExitCode = TExitCode::Aborted;
            return brError;
        }
        Failure = QStringLiteral("Could not find directory: \"%1\" (%2)")
                      .arg(m_task.Directory, SystemErrorMessage(ERROR_TIMEOUT));
        ExitCode = TExitCode::SourceNotFound;
        return brError;
    }
    // The folder is made reachable (a share with the task's account); what the run connected
    // goes when the run ends.
    QString dir = m_task.Directory;
    TBackupShare share;
    if (!share.Connect(QStringLiteral("Delete files"), m_task.Username, m_task.UserPwd, dir, IsQuietMode(AIaMode)))
        return brError;
    // The trailing slash matters later: the deletion cuts exactly this prefix from the paths it
    // logs.
    dir = withSlash(dir);
    if (!QFileInfo(dir).isDir())
        return brError;
    if (m_ui)
        m_ui->SetDestination(dir);
    // Held while this run deletes, as backups lock their destinations.
    sys::FolderLock lock;
    // Only a lock held by someone else ends the run; with any other result it goes on. The lock is
    // a local object and so lasts through scan, confirmation and deletion.
    if (lock.tryLock(dir) == sys::FolderLock::Result::Busy) {
        Failure = QStringLiteral("The destination \"%1\" is in use by another run").arg(m_task.Directory);
        ExitCode = TExitCode::DestNotFound;
        return brError;
    }

    TCleanupList list;
    int count = 0, rootCount = 0;
    bool scanned;
    try {
        scanned = Scan(dir, list, count, rootCount);
    } catch (const EFilterError &e) {
        Failure = e.message();
        ExitCode = TExitCode::InvalidTask;
        return brError;
    }
    if (m_control.Stopped()) {
        ExitCode = TExitCode::Aborted;
        return brError;
    }
    // A task that compares with a source is not narrowed by size.
    const bool freeSpace = m_task.FreeSpace && m_task.Sync == 0;
    if (scanned && freeSpace)
        ReduceToFreeSpace(list, m_task.SpaceSize);
    // Counted again, since the reduction may have removed entries. For root folders the folder
    // entries are the candidates; otherwise they are mere headings and only files count.
    count = 0;
    for (int i = 0; i < list.Count(); ++i)
        count += list.FileType(i) == (m_task.Subject == csRootDirs ? ftDir : ftFile) ? 1 : 0;
    const bool go = scanned && rootCount > 0 && count > 0 && confirmed(AIaMode, list, count, m_task.Directory, true);

    writeLogHead(QStringLiteral("  Directory: ") + dir);
    writeDoubts();
    if (!scanned) {
        // Nothing is deleted when the source to compare with cannot be trusted.
        endWithFailure(TExitCode::SourceNotFound, AIaMode);
        return brError;
    }
    if (!go) {
        endWithout(noDeletionReason(rootCount, count), AIaMode);
        return brOK;
    }
    // The deletion is passed to writeEnd, so exceptions and counters are handled in one place.
    const bool ended = writeEnd([&] {
        if (m_task.Subject == csRootDirs)
            deleteDirs(dir, list);
        else
            deleteFiles(dir, list);
    });
    sendMail(!ended || m_statusText != QLatin1String("OK"), AIaMode);
    return brOK;
}

// The order matters: without a root the file count is 0 as well, and the more exact reason should
// win. When neither is 0, the user's refusal is the one cause left.
QString TCleanupRun::noDeletionReason(int ARootCount, int ACount) const
{
    if (ARootCount == 0)
        return QStringLiteral("No info found for synchronizing with origin!");
    if (ACount == 0)
        return m_task.Subject == csRootDirs ? QStringLiteral("No matching directories found!")
                                            : QStringLiteral("No matching files for Cleanup found!");
    return QStringLiteral("Canceled by user");
}

QString TCleanupRun::syncText() const
{
    if (m_task.Sync == 1)
        return QStringLiteral("will be synchronized with source directory");
    if (m_task.Sync == 2)
        return QStringLiteral("will be synchronized with \"%1\"").arg(ShortenPath(m_task.SyncDir, 40));
    return {};
}

// Returns true at once without a prompt or a dialog, and all candidates then stay selected.
// Otherwise the list itself goes to the dialog; the deletion later skips entries that are not
// selected.
bool TCleanupRun::confirmed(TInteraction AIaMode, TCleanupList &AList, int ACount, const QString &ASource,
                            bool AWithSyncText)
{
    if (AIaMode != iaPrompt || m_confirm == nullptr)
        return true;
    const bool dirs = m_task.Subject == csRootDirs;
    TConfirmRequest request;
    request.CMode = dirs ? cmCleanUpDirs : cmCleanupFiles;
    // Files on a server cannot be viewed.
    request.ContextMode = dirs || m_task.FtpBackup ? cmNone : cmView;
    request.Taskname = QFileInfo(m_taskFile).fileName();
    request.Source = ASource;
    // Folders on a server get no text about the source.
    request.sDest = dirs && !AWithSyncText ? QString() : syncText();
    QString types = QStringLiteral("all");
    if (m_task.Types == 1)
        types = QStringLiteral("of type \"%1\"").arg(m_task.TypeList);
    else if (m_task.Types == 2)
        types = QStringLiteral("except for types \"%1\"").arg(m_task.TypeList);
    request.sAlter = dirs ? QStringLiteral("Directories only") : QStringLiteral("Mode: %1").arg(types);
    request.sTypen = QStringLiteral("Age: %1").arg(m_age.Desc);
    request.sFilter = QStringLiteral("Filter: %1").arg(m_task.FilterMode == fmOff ? QStringLiteral("*") : m_task.Filter);
    request.Anzahl = ACount;
    return ConfirmCandidates(*m_confirm, request, AList);
}

void TCleanupRun::logAndMail(const QString &ALine)
{
    m_log.WriteToLog(ALine);
    if (m_mail)
        m_mail->AddToMail(m_task.MailMode(), ALine);
}

// Ends a run that deletes nothing. Errors can be there already from writeDoubts, and then the
// status may not be "OK".
void TCleanupRun::endWithout(const QString &AReason, TInteraction AIaMode)
{
    logAndMail(QString::fromLatin1(LogStartPrefix) + AReason);
    if (Errors > 0) {
        // Files kept for doubts about their source: the run did not do what it was asked.
        const bool ended = writeEnd([] {});
        sendMail(!ended || m_statusText != QLatin1String("OK"), AIaMode);
        return;
    }
    m_statusLine.clear();
    m_statusText = QStringLiteral("OK");
    sendMail(false, AIaMode);
}

// Ends a run whose reason already stands in Failure. The log head has to be written before, as the
// line goes into the log and mail it began.
void TCleanupRun::endWithFailure(TExitCode AExitCode, TInteraction AIaMode)
{
    ExitCode = AExitCode;
    logAndMail(QString::fromLatin1(LogErrorPrefix) + Failure);
    m_statusLine = QString::fromLatin1(LogErrorPrefix) + Failure;
    m_statusText = Failure;
    sendMail(true, AIaMode);
}

// Sends the report with the status line and text stored before, so every way to end a run has to
// set both first.
void TCleanupRun::sendMail(bool AError, TInteraction AIaMode)
{
    if (m_mail == nullptr)
        return;
    const TMailReport::TOutcome outcome =
        m_mail->SendMail(m_task.MailMode(), m_task.MailData, m_now, QDateTime::currentDateTime(), m_taskFile,
                         QStringLiteral("Cleanup on "), m_statusLine, QStringLiteral("  Status: ") + m_statusText, AError,
                         AIaMode, *ProgramEnvironment());
    // A report the task asks for that cannot be sent is a failure of the run, not a silence.
    if (outcome == TMailReport::TOutcome::Failed && ExitCode == TExitCode::Success) {
        ExitCode = TExitCode::RunErrors;
        Failure = m_mail->FailureText();
    }
}

// Begins log and mail and describes the task in them. The flag set here tells StartClean that this
// run reports its own end. The age text comes from prepare(), which has to have run.
void TCleanupRun::writeLogHead(const QString &ADirLine)
{
    const QString taskDesc = m_taskFile.isEmpty() ? QStringLiteral("Cleanup")
                                                  : QStringLiteral("Cleanup task: ") + QFileInfo(m_taskFile).fileName();
    m_headWritten = true;
    m_log.BeginLog(m_now, taskDesc);
    // What the server's connection decided on its own, as a backup's log has it.
    for (const QString &note : std::as_const(m_connectNotes))
        m_log.WriteToLog(QStringLiteral("  *** ") + note);
    if (m_mail) {
        // The mail has to be started before lines can be added to it.
        m_mail->InitMail(m_task.MailMode(), m_now, QStringLiteral("Clean up backup directory"), taskDesc);
        m_mail->AddToMail(m_task.MailMode(), ADirLine);
    }
    const QString modeText = m_task.Subject == csRootDirs    ? QStringLiteral("Delete root directories")
                             : m_task.Subject == csSecCopies ? QStringLiteral("Delete security backups")
                                                             : QStringLiteral("Delete files");
    m_log.WriteToLog(QStringLiteral("  Mode: ") + modeText);
    QString selection = QStringLiteral("  Selection: ") + m_age.Desc;
    if (m_task.FilterMode != fmOff)
        selection += QStringLiteral(" [") + m_task.Filter + QLatin1Char(']');
    if (m_task.Types == 1)
        selection += QStringLiteral(" of type \"%1\"").arg(m_task.TypeList);
    else if (m_task.Types == 2)
        selection += QStringLiteral(" except for types \"%1\"").arg(m_task.TypeList);
    m_log.WriteToLog(selection);
    m_log.WriteToLog(ADirLine);
    if (const QString sync = syncText(); !sync.isEmpty())
        m_log.WriteToLog(QStringLiteral("    ") + sync);
}

// Runs the deletion and closes the log with a status. The first case that applies wins: stopped,
// errors, warnings, then a Failure without counted errors. Only an exception gives false; counted
// errors still give true, so callers also look at the status text.
bool TCleanupRun::writeEnd(const std::function<void()> &ADelete)
{
    try {
        ADelete();
        QString statusText;
        // A stopped run deleted only part of its selection, whatever failed before.
        if (m_control.Stopped()) {
            statusText = QStringLiteral("Canceled by user");
            ExitCode = TExitCode::Aborted;
        } else if (Errors > 0) {
            statusText = QStringLiteral("%1 error(s) on deleting").arg(Errors);
            ExitCode = TExitCode::RunErrors;
        } else if (Warnings > 0) {
            // Warnings alone are enough for RunErrors, as an incomplete listing may have hidden
            // candidates.
            statusText = QStringLiteral("%1 warning(s)").arg(Warnings);
            ExitCode = TExitCode::RunErrors;
        } else if (!Failure.isEmpty()) {
            statusText = Failure; // the deletion could not start; the exit code is set
        } else {
            statusText = QStringLiteral("OK");
        }
        m_statusText = statusText;
        m_log.WriteErrorSummary();
        logAndMail(QString::fromLatin1(LogStartPrefix) + QStringLiteral("End: ")
                   + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        const QString counters = CountsText();
        // With five files deleted and two errors this reads "Status: 2 error(s) on deleting (5
        // files deleted) - 2 errors".
        QString line = QStringLiteral("  Status: ") + statusText + QStringLiteral(" (") + counters + QLatin1Char(')');
        if (Errors > 0)
            line += QStringLiteral(" - ") + errorsText(Errors);
        m_log.WriteToLog(line);
        // Written to the log alone, because sendMail passes the stored line to the mail itself.
        m_statusLine = line;
        return true;
    } catch (const std::exception &e) {
        m_log.WriteToLog(QString::fromLatin1(LogErrorPrefix)
                         + QStringLiteral("Unexpected error (%1)").arg(QString::fromUtf8(e.what())));
        Failure = QStringLiteral("Unexpected error");
        m_statusText = Failure;
        // Cleared, so the mail does not carry a status line from before the exception.
        m_statusLine.clear();
        ExitCode = TExitCode::RunErrors;
        return false;
    }
}

QString TCleanupRun::CountsText() const
{
    return m_task.Subject == csRootDirs ? dirsText(Dirs) + QStringLiteral(" - ") + filesText(Files) : filesText(Files);
}

namespace {

// The end display of a cleanup that wrote its log head, for every outcome (a run that did not
// start closes the window for the caller's message): its answer is the after-run action.
TBuResult endDisplay(TRunUi &AUi, const TCleanupRun &ARun, TBuResult AResult, const QString &AMessage, int AWait,
                     bool &ALogAsked)
{
    // Without a log head the run never really began: the window is closed and the result handed
    // back unchanged.
    if (!ARun.LoggedHead()) {
        (void)AUi.Terminate();
        return AResult;
    }
    const QString title = QStringLiteral("Cleanup finished");
    const QString counts = ARun.CountsText();
    const TExitCode code = ARun.ExitCode;
    TResultStatus mode = psOK;
    QString text = counts;
    int color = 0xA07000;
    if (code == TExitCode::Aborted) {
        mode = psCancel;
        text = QStringLiteral("Canceled by user - ") + counts;
        color = 0xFF;
    } else if (code != TExitCode::Success) {
        mode = psError;
        text = AMessage + QStringLiteral(" - ") + counts;
        color = 0xFF;
    }
    const TStatusAnswer shown = AUi.ShowStatus(mode, title, text, QStringLiteral(" "), color, AWait);
    ALogAsked = shown.ShowLog;
    const TBuResult answer = StatusToBuResult(shown.Result);
    // A run that failed keeps its error; the answer from the display counts only for the others.
    return AResult == brError ? brError : answer;
}

} // namespace

// Entry point for one cleanup task. It reports through the result, AExitCode and AMessage, and
// ends in the same steps whether the run succeeded, failed or never began, so log and mail get an
// entry each time.
TBuResult StartClean(const QString &ATaskFile, TInteraction AIaMode, const TCleanupHost &AHost, TExitCode &AExitCode,
                     QString &AMessage)
{
    AExitCode = TExitCode::Success;
    AMessage.clear();
    const int protMode = GetActionLogMode(LogCleanupRuns);
    const QDateTime now = QDateTime::currentDateTime();
    TCleanupTask task;
    try {
        task = LoadCleanupTask(ATaskFile, protMode, now.date());
    } catch (const std::exception &e) {
        // A task that cannot be loaded goes on as an invalid one, so that its failure is logged
        // and mailed like any other.
        task.Invalid = QString::fromUtf8(e.what());
    }
    RunLog log(AHost.LogSettings);
    log.CmdProtMode = AHost.CmdLogMode;
    const bool mailLog = task.MailMode() != mmNone && task.MailData.LogMode != mmNone;
    const int logError = log.OpenLogFile(task.LogFile, MakeTaskLogName(task.LogName, ATaskFile), mailLog);
    log.CheckLogError(logError, AIaMode == iaPrompt);
    log.InitLog(QStringLiteral("Clean up backup directory"));

    TRunControl ownControl;
    // Without a control from the host the run gets one of its own, so the code below can always
    // ask whether it was stopped.
    TRunControl &control = AHost.Control ? *AHost.Control : ownControl;
    std::unique_ptr<TRunUi> ownUi;
    // The mail report needs a user interface in any case, so a quiet console one serves when the
    // host has none.
    if (AHost.Ui == nullptr)
        ownUi = std::make_unique<TConsoleRunUi>(iaQuiet);
    TMailReport mail(log, AHost.Ui ? *AHost.Ui : *ownUi);
    TCleanupRun run(task, ATaskFile, log, control, now);
    run.SetMailReport(&mail);
    run.SetConfirmation(AHost.Confirmation ? AHost.Confirmation : ProgramConfirmation());
    run.SetProgressUi(AHost.Ui);
    TFtpParams par;
    InitFtpParams(par);
    if (task.FtpBackup && QFileInfo::exists(ATaskFile))
        ReadFtpParams(*TUnicodeIniFile::CreateForRead(ATaskFile), QStringLiteral("Ftp"), par);
    // The folder as the task names it until the run has reached it; a server by its address.
    if (AHost.Ui)
        AHost.Ui->ShowProgress(QStringLiteral("Cleanup task: ") + QFileInfo(ATaskFile).fileName(),
                               QStringLiteral("Directory"),
                               task.FtpBackup ? GetFtpUrl(par) : task.Directory.isEmpty() ? QString() : withSlash(task.Directory),
                               {poAction, poPause}, AHost.SelAction, IsQuietMode(AIaMode) || AHost.WaitTime < 0, false);
    TBuResult result;
    // No connection is opened for a task already known to be invalid.
    if (task.FtpBackup && task.Invalid.isEmpty()) {
        std::unique_ptr<TExtFtp> ftp;
        QString reason;
        if (ConnectFtp(par, ftp, {}, &reason)) {
            // A stop ends a command at once, also to a server that stopped answering.
            const TCancelHook stopHook(control, [f = ftp.get()] { f->Interrupt(); });
            result = run.CleanFtp(*ftp, par, AIaMode);
            ftp->Disconnect();
        } else {
            result = brError;
            run.Failure = QStringLiteral("Connection to FTP server failed: ") + GetFtpUrl(par)
                          + (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')');
            run.ExitCode = TExitCode::SourceNotFound;
        }
    } else {
        result = run.CleanLocal(AIaMode);
    }
    AExitCode = run.ExitCode;
    // Turns the exit code into the message for the caller. An aborted run normally has no Failure
    // and gets a fixed text.
    if (result == brError) {
        if (AExitCode == TExitCode::Aborted && run.Failure.isEmpty())
            AMessage = QStringLiteral("Canceled by user");
        else if (AExitCode == TExitCode::InvalidTask)
            AMessage = QStringLiteral("Invalid task configuration") + (run.Failure.isEmpty() ? QString() : QStringLiteral(": ") + run.Failure);
        else if (AExitCode == TExitCode::SourceNotFound || AExitCode == TExitCode::Aborted
                 || AExitCode == TExitCode::DestNotFound)
            AMessage = run.Failure;
        else {
            // Reached by returns that named no reason, such as an empty folder name or a share
            // that could not be connected.
            AMessage = QStringLiteral("Could not find directory: \"%1\"").arg(task.Directory);
            AExitCode = TExitCode::SourceNotFound;
        }
        // A run that wrote its head has logged and mailed its end itself.
        if (!run.LoggedHead()) {
            const QDateTime at = QDateTime::currentDateTime();
            const QString title = QStringLiteral("Cleanup task: ") + QFileInfo(ATaskFile).fileName();
            const QString line = QString::fromLatin1(LogErrorPrefix) + AMessage;
            log.BeginLog(at, title);
            log.WriteToLog(line);
            mail.InitMail(task.MailMode(), at, QStringLiteral("Clean up backup directory"), title);
            (void)mail.SendMail(task.MailMode(), task.MailData, at, at, ATaskFile, QStringLiteral("Cleanup on "), line,
                                QStringLiteral("  Status: ") + AMessage, true, AIaMode, *ProgramEnvironment());
        }
    } else if (AExitCode != TExitCode::Success) {
        // The run started and ended with a failure it has logged.
        AMessage = !run.Failure.isEmpty()            ? run.Failure
                   : AExitCode == TExitCode::Aborted ? QStringLiteral("Canceled by user")
                                                     : QStringLiteral("%1 error(s) on deleting").arg(run.Errors);
    }
    // The host's window is always given the end, even if only to close it. The console one created
    // here is used just for runs that wrote a log head.
    bool logAsked = false;
    if (AHost.Ui)
        result = endDisplay(*AHost.Ui, run, result, AMessage, AHost.WaitTime, logAsked);
    else if (run.LoggedHead())
        (void)endDisplay(*ownUi, run, result, AMessage, AHost.WaitTime, logAsked);
    // Read before the log is closed. The viewer is called only after closing and gets an empty
    // name when no log was being written.
    const bool logged = log.Logging();
    log.CloseLogFile(false);
    if (logAsked && AHost.ShowLog)
        AHost.ShowLog(logged ? log.LastLogFile : QString());
    return result;
}

} // namespace kv
