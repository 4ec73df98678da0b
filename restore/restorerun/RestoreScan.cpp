#include "restore/restorerun/RestoreScan.h"

#include "copyengine/ArchiveFiles.h"
#include "copyengine/EncFiles.h"
#include "copyengine/ExtFileStreams.h"
#include "copyengine/GzipFiles.h"
#include "copyengine/ZipCopy.h"
#include "copyengine/ZipFormat.h"
#include "backup/task/SecCopyNaming.h"
#include "copyengine/ZipRead.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileTimes.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/text/ExtSysUtils.h"
#include "platform/NativeNames.h"
#include "platform/WinErrors.h"
#include "restore/common/ArchiveBase.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr qint64 kDay = 86400;

qint64 localMidnight(const QDate &Date)
{
    return QDateTime(Date, QTime(0, 0)).toSecsSinceEpoch();
}

TDateTime unixToDateTime(qint64 Seconds)
{
    return UnixDateDelta + double(Seconds) / 86400.0;
}

qint64 fileUnixTime(const QFileInfo &Info)
{
    return Info.lastModified().toSecsSinceEpoch();
}

// A zip entry's DOS time is local time; 1980-01-01 when it is no valid date.
qint64 dosToUnix(quint32 Dos)
{
    const QDate date(int(Dos >> 25) + 1980, int((Dos >> 21) & 15), int((Dos >> 16) & 31));
    const QTime time(int((Dos >> 11) & 31), int((Dos >> 5) & 63), int(Dos & 31) * 2);
    // The reading is built in UTC and converted with the cached zone offsets: Qt's local time
    // would stat /etc/localtime for every entry.
    const QDateTime wall(date.isValid() ? date : QDate(1980, 1, 1), time.isValid() ? time : QTime(0, 0), Qt::UTC);
    FILETIME utc;
    if (!LocalFileTimeToFileTime(FILETIME::fromTicks(quint64(wall.toSecsSinceEpoch() + FileTimeUnixEpochSeconds) * FileTimeTicksPerSecond),
                                 utc))
        return QDateTime(wall.date(), wall.time()).toSecsSinceEpoch();
    return qint64(utc.ticks() / FileTimeTicksPerSecond) - FileTimeUnixEpochSeconds;
}

QString joined(const QString &A, const QString &B)
{
    if (B.isEmpty())
        return A;
    if (A.isEmpty())
        return B;
    return A + QLatin1Char('/') + B;
}

QString withoutExt(const QString &Name)
{
    const int dot = Name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? Name.left(dot) : Name;
}

// The name a header carries is used only when it is a plain file name.
QString headerName(const QString &Header, const QString &Fallback)
{
    const QString name = Header.mid(Header.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('\\'))
        || Header.contains(QLatin1Char('/')))
        return Fallback;
    return name;
}

bool scanStopped(const TScanContext &Ctx)
{
    return Ctx.Stopped && Ctx.Stopped();
}

// Matching is counted, then the overwrite rule decides.
bool admit(TScanContext &Ctx, qint64 FileTime, const QString &Dest)
{
    ++Ctx.Matching;
    // Every file is restored (also into a target emptied first): the target need not be looked at.
    if (Ctx.TargetEmptied || (Ctx.Task.Overwrite != 1 && Ctx.Task.Overwrite != 2))
        return true;
    // Looked at by the bytes of its name: a name that is no valid UTF-8 is never another file's.
    TFileAttributeData dest;
    const qint64 destTime = GetFileAttributeData(Dest, dest, true) == 0 ? FileTimeToUnixTime(dest.LastWriteTime) : -1;
    if (OverwriteRule(Ctx.Task.Overwrite, FileTime, destTime, Ctx.Task.Timespan, Ctx.Task.IgnoreDst)
        == TOverwriteDecision::Restore)
        return true;
    ++Ctx.Skipped;
    return false;
}

struct TListedFile {
    QString Name;
    qint64 Size = 0;
    qint64 Time = 0; // last write, Unix seconds
};

struct TFolderListing {
    qint64 Time = 0;   // the folder's last write
    bool IsLink = false;
    int Error = 0;     // the folder could not be opened or listed to its end
    std::vector<std::pair<QString, int>> Unreadable; // entries that could not be examined, with the code
    std::vector<TListedFile> Files;  // in the order of the directory
    QStringList Folders;             // by name, without case; never links
};

// The files and folders of a backup folder with one look at each file, relative to the open
// folder and never through a link. Links, pipes, sockets and devices are left out: a backup
// holds none of its own, and one planted there is not followed. What cannot be opened, listed
// or examined is named with its code, never taken for an empty folder.
TFolderListing listFolder(const QString &Path, bool NoFollow)
{
    TFolderListing l;
    const int fd = ::open(encodeFileName(Path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (NoFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        l.IsLink = NoFollow && (errno == ELOOP || errno == ENOTDIR);
        if (!l.IsLink)
            l.Error = lastWinError();
        return l;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        l.Time = st.st_mtim.tv_sec;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        l.Error = lastWinError();
        ::close(fd);
        return l;
    }
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            if (errno != 0)
                l.Error = lastWinError();
            break;
        }
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        if (e->d_type == DT_DIR) {
            l.Folders << decodeFileName(n);
            continue;
        }
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN)
            continue;
        if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) // else deleted since the listing
                l.Unreadable.emplace_back(decodeFileName(n), lastWinError());
            continue;
        }
        if (S_ISDIR(st.st_mode))
            l.Folders << decodeFileName(n);
        else if (S_ISREG(st.st_mode))
            l.Files.push_back({decodeFileName(n), qint64(st.st_size), qint64(st.st_mtim.tv_sec)});
    }
    ::closedir(d);
    std::sort(l.Folders.begin(), l.Folders.end(),
              [](const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    return l;
}

// The error line of a backup folder or entry the scan could not read.
QString unreadableText(const QString &Path, int Code, bool Folder)
{
    return SafeFormat(Folder ? DirErrorText(Code) : QStringLiteral("Error accessing file: \"%s\""), Path)
           + QStringLiteral(" (") + SystemErrorMessage(Code) + u')';
}

bool filterTakes(const TScanContext &Ctx, const QString &Name)
{
    return Ctx.Filter.Mode() == fmOff || Ctx.Filter.MatchesFilter(Name);
}

} // namespace

TAgeFilter GetAgeFilter(int AMode, int ACount, const QDate &ADate, const QDate &AToday)
{
    static const char *const units[][2] = {{"day", "days"}, {"week", "weeks"}, {"month", "months"}, {"year", "years"}};
    TAgeFilter f;
    f.AgeType = 1;
    f.Text = QStringLiteral("Only files ");
    const QString date = QLocale().toString(ADate, QLocale::ShortFormat);
    if (AMode == 1) {
        f.Text += QStringLiteral("older than %1").arg(date);
        f.RefTime = localMidnight(ADate);
    } else if (AMode == 2) {
        f.Text += QStringLiteral("since %1").arg(date);
        f.RefTime = localMidnight(ADate);
        f.AgeType = 2;
    } else if (AMode >= 3 && AMode <= 10) {
        const int unit = (AMode - 3) / 2;
        const bool newer = (AMode - 3) % 2 == 1;
        QDate ref = AToday;
        switch (unit) {
        case 0: ref = AToday.addDays(-ACount); break;
        case 1: ref = AToday.addDays(-7 * qint64(ACount)); break;
        case 2: ref = AToday.addMonths(-ACount); break;
        default: ref = AToday.addMonths(-12 * ACount); break;
        }
        const QString quantity = QStringLiteral("%1 %2").arg(ACount).arg(QLatin1String(units[unit][ACount == 1 ? 0 : 1]));
        f.Text += (newer ? QStringLiteral("not older than %1") : QStringLiteral("older than %1")).arg(quantity);
        f.RefTime = localMidnight(ref);
        f.AgeType = newer ? 2 : 1;
    } else if (AMode == 11) {
        f.Text += QStringLiteral("only this date %1").arg(date);
        f.RefTime = localMidnight(ADate);
        f.AgeType = 3;
    } else {
        f.Text = QStringLiteral("All files");
        f.RefTime = localMidnight(AToday.addDays(1));
        f.AgeType = 0;
    }
    return f;
}

TOverwriteDecision OverwriteRule(int AOverwrite, qint64 AFileTime, qint64 ADestTime, int ATolerance, bool AIgnoreDst)
{
    if (ADestTime < 0)
        return TOverwriteDecision::Restore;
    if (AOverwrite == 2)
        return TOverwriteDecision::SkipExists;
    if (AOverwrite != 1)
        return TOverwriteDecision::Restore;
    const qint64 diff = AFileTime - ADestTime;
    bool restore = diff > ATolerance;
    if (AIgnoreDst && restore)
        restore = std::llabs(diff - 3600) > ATolerance;
    return restore ? TOverwriteDecision::Restore : TOverwriteDecision::SkipNotNewer;
}

bool IsSafeRelativeName(const QString &AName)
{
    if (AName.isEmpty() || AName.startsWith(QLatin1Char('/')) || AName.startsWith(QLatin1Char('\\')))
        return false;
    if (AName.size() >= 2 && AName.at(1) == QLatin1Char(':'))
        return false;
    const QStringList parts = QString(AName).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part == QLatin1String("..") || part.contains(QChar(0)))
            return false;
    return true;
}

bool TSecCopyExclusion::DirExcluded(const QString &AName) const
{
    return (!BakDirMask.isEmpty() && FileMatchesMask(BakDirMask, AName))
           || (!SyncDirMask.isEmpty() && FileMatchesMask(SyncDirMask, AName));
}

TSecCopyExclusion MakeSecCopyExclusion(const TRestoreTask &ATask)
{
    TSecCopyExclusion x;
    x.Files.SetRegular(false);
    x.Files.SetMode(fmOff);
    if (!ATask.SecurityCopies)
        return x;
    QString masks;
    if (!ATask.BakSec.IncludeFiles && !ATask.BakSec.FileSuffix.isEmpty())
        for (const QString &part : ATask.BakSec.FileSuffix.split(u';', Qt::SkipEmptyParts))
            masks += QStringLiteral("*.") + (part.contains(u'#') ? part.left(part.indexOf(u'#')) : MakeSuffixMask(part))
                     + QStringLiteral("*|");
    if (!ATask.SyncSec.IncludeFiles && !ATask.SyncSec.FileSuffix.isEmpty())
        masks += QStringLiteral("*.") + MakeSyncSuffixMask(ATask.SyncSec.FileSuffix) + u'*';
    else if (!masks.isEmpty())
        masks.chop(1);
    if (!ATask.BakSec.IncludeDirs && !ATask.BakSec.DirPrefix.isEmpty())
        x.BakDirMask = MakeSuffixMask(ATask.BakSec.DirPrefix) + u'*';
    if (!ATask.SyncSec.IncludeDirs && !ATask.SyncSec.DirPrefix.isEmpty())
        x.SyncDirMask = ATask.SyncSec.DirPrefix + u'*';
    // "<.*" matches no file name: it keeps the filter on for the folder masks alone.
    if (masks.isEmpty() && (!x.BakDirMask.isEmpty() || !x.SyncDirMask.isEmpty()))
        masks = QStringLiteral("<.*");
    try {
        x.Files.SetFilter(masks);
    } catch (...) {
        masks.clear();
    }
    x.Files.SetMode(masks.isEmpty() ? fmOff : fmExclude);
    return x;
}

bool StripSecDirs(const QString &APath, const TRestoreSecCopies &ASec, QString &AStripped)
{
    if (!ASec.IncludeDirs || ASec.DirPrefix.isEmpty())
        return false;
    QStringList kept;
    for (const QString &part : APath.split(u'/', Qt::SkipEmptyParts))
        if (!part.startsWith(ASec.DirPrefix, Qt::CaseInsensitive))
            kept << part;
    AStripped = kept.join(u'/');
    return true;
}

void ScanFiles(TScanContext &Ctx, const QString &ABackupRoot, const QString &ADestRoot, const QString &ASubDir,
               bool ALinks, TFileTransferList &AList)
{
    if (scanStopped(Ctx))
        return;
    const bool secCopies = Ctx.Task.SecurityCopies;
    const QString src = joined(ABackupRoot, ASubDir);
    QString rel = ASubDir;
    if (secCopies && !StripSecDirs(ASubDir, Ctx.Task.BakSec, rel) && !StripSecDirs(ASubDir, Ctx.Task.SyncSec, rel))
        rel = ASubDir;
    const QString dest = joined(ADestRoot, rel);
    // A sub folder that became a link is not entered (the root is the user's choice).
    const TFolderListing listing = listFolder(src, !ASubDir.isEmpty());
    if (!ASubDir.isEmpty() && listing.IsLink)
        return;
    if (listing.Error != 0) {
        AList.AddError(unreadableText(src, listing.Error, true));
        if (listing.Files.empty() && listing.Folders.empty())
            return;
    }
    for (const auto &[name, code] : listing.Unreadable)
        AList.AddError(unreadableText(src + QLatin1Char('/') + name, code, false));
    int dirIndex = -1;
    if (ASubDir.isEmpty()) {
        AList.AddItem(src, ftRoot, src, dest, 0, 0);
        AList.AddAndSelectItem(QStringLiteral("./"), ftDir, src, dest, unixToDateTime(listing.Time), 0);
    } else {
        if (Ctx.Added == 0)
            AList.AddItem(src, ftSubRoot, src, dest, 0, 0);
        dirIndex = AList.AddAndSelectItem(QStringLiteral("./") + ASubDir, ftDir, src, dest, unixToDateTime(listing.Time), 0);
    }
    for (const TListedFile &entry : listing.Files) {
        if (scanStopped(Ctx))
            return;
        const QString &name = entry.Name;
        const bool isLink = name.endsWith(QLatin1String(".kvlink"), Qt::CaseInsensitive);
        // A backup's temporary file (of a run going on or killed) is never a file of the backup.
        if ((isLink && !ALinks) || name.compare(QLatin1String("$TimeStamp.kvu"), Qt::CaseInsensitive) == 0
            || IsTempName(name) || !Ctx.SecCopies.Files.MatchesFilter(name))
            continue;
        const QString filePath = src + QLatin1Char('/') + name;
        qint64 fileTime = entry.Time;
        qint64 usize = entry.Size;
        bool compressed = false, zipCompressed = false, encrypted = false;
        QString target = name;
        TGzFileInfo info;
        const auto endsWith = [&name](QLatin1StringView AExt) { return name.endsWith(AExt, Qt::CaseInsensitive); };
        try {
            // Only a copy the backup packed is unpacked: a ".gz" file of the user's comes back as
            // it was, never under the name its header holds.
            if (Ctx.Task.UnpackGz() && (endsWith(QLatin1StringView(".gz")) || endsWith(QLatin1StringView(".gze")))
                && GetGzFileInfo(filePath, info) && info.OwnCopy) {
                target = headerName(info.Filename, withoutExt(name));
                if (info.UnixTime != 0)  // else the header holds no time: the copy's own is the file's
                    fileTime = info.UnixTime;
                encrypted = info.Encrypted;
                usize = info.USize;
                compressed = true;
            } else if (Ctx.Task.UnpackZip() && endsWith(QLatin1StringView(".zip"))
                       && GetZipFileInfo(filePath, info) == 0) {
                target = headerName(info.Filename, withoutExt(name));
                fileTime = info.UnixTime;
                encrypted = info.Encrypted;
                usize = info.USize;
                compressed = zipCompressed = true;
            } else if (endsWith(QLatin1StringView(".enc"))) {
                // Encrypted only when its header says so: any other ".enc" is a plain file.
                info.UnixTime = quint32(fileTime);
                if (GetEncFileInfo(filePath, info)) {
                    fileTime = info.UnixTime;
                    usize = info.USize;
                    encrypted = !Ctx.Task.NoDecrypt;
                    if (encrypted)
                        target = withoutExt(name);
                }
            } else if (isLink) {
                target = name;
            }
        } catch (...) {
            // unreadable header: the copy reports the file
        }
        const bool ageOk = CheckFileAge(Ctx.Age.AgeType, fileTime, Ctx.Age.RefTime);
        if (!filterTakes(Ctx, target) || !(ageOk || secCopies))
            continue;
        const QString destFile = dest + QLatin1Char('/') + target;
        if (!admit(Ctx, fileTime, isLink ? withoutExt(destFile) : destFile))
            continue;
        // A version outside the age range holds the place of its file until one inside it comes.
        const TFileType type = secCopies && !ageOk ? ftNone : isLink ? ftLink : ftFile;
        if (secCopies) {
            const auto known = Ctx.DestEntries.constFind(destFile);
            if (known != Ctx.DestEntries.cend()) {
                TFileTransferInfo *e = AList.Item(*known);
                const bool wasPlaceholder = e->FType == ftNone;
                if (ageOk && (wasPlaceholder || (e->FType == ftFile && unixToDateTime(fileTime) > e->FTimeStamp))) {
                    e->FType = type;
                    e->FSource = filePath;
                    e->FTimeStamp = unixToDateTime(fileTime);
                    e->FAttr = 0;
                    e->USize = usize;
                    e->FSize = entry.Size;
                    e->Compressed = compressed;
                    e->ZipCompressed = zipCompressed;
                    e->Encrypted = encrypted;
                    if (wasPlaceholder)
                        ++Ctx.Added;
                }
                continue;
            }
        }
        const int index = AList.AddItem(target, type, filePath, destFile, unixToDateTime(fileTime), 0, 0, usize,
                                        entry.Size, compressed, zipCompressed, encrypted, true);
        if (secCopies)
            Ctx.DestEntries.insert(destFile, index);
        if (type != ftNone)
            ++Ctx.Added;
    }
    if (dirIndex >= 0 && dirIndex == AList.Count() - 1)
        AList.SetFileType(dirIndex, ftEmpty);
    for (const QString &dir : listing.Folders)
        if (!Ctx.SecCopies.DirExcluded(dir))
            ScanFiles(Ctx, ABackupRoot, ADestRoot, joined(ASubDir, dir), ALinks, AList);
}

int ScanZipArchive(TScanContext &Ctx, const QString &AZipPath, const QString &ADest, TFileTransferList &AList,
                   QString &AError)
{
    const QFileInfo zipInfo(AZipPath);
    if (!zipInfo.isFile())
        return 3;
    std::unique_ptr<TZipRead> zip;
    TZipRecovery recovery;
    try {
        zip = std::make_unique<TZipRead>(AZipPath, Ctx.Task.Password, 0, 0, Ctx.Archives ? *Ctx.Archives : defaultFileIo());
        recovery = zip->ReadDirectoryOrRecover();
    } catch (const EZipError &e) {
        // The cause, not the archive's name a second time.
        const QString cause = e.SysErrorMsg().isEmpty() ? GetFileErrorMessage(e.ZipError() & 0xFF, QString()) : e.SysErrorMsg();
        AError = QStringLiteral("%1: %2").arg(QString::fromUtf8(e.what()), cause);
        return e.ZipError() ? e.ZipError() : 0x104;
    } catch (const std::exception &e) {
        AError = QString::fromUtf8(e.what());
        return 0x104;
    }
    AList.AddItem(zipInfo.fileName(), ftRoot, zipInfo.path(), ADest, 0, 0);
    // The complete entries of a damaged archive are restored; what was lost is an error.
    if (recovery.Damaged)
        AList.AddError(recovery.Text(AZipPath));
    AList.AddItem(QStringLiteral("./"), ftZipName, AZipPath, ADest + QLatin1Char('/'),
                  unixToDateTime(fileUnixTime(zipInfo)), 0);
    QString lastFolder = QStringLiteral("*");
    const TZipFileList &entries = zip->Directory();
    QStringList names;
    for (const TZipEntry &e : entries)
        names << e.Name;
    // The entries go back onto the source folders whatever path the archive stores them under.
    const QString base = ArchiveEntryBase(names, ADest);
    for (int i = 0; i < int(entries.size()); ++i) {
        if (scanStopped(Ctx))
            break;
        const TPkHeader &h = entries[size_t(i)].Header;
        const QString stored = entries[size_t(i)].Name;
        const QString name = EntryBelowBase(stored, base);
        // The raw stored name too: the reader's decoded name may have lost a leading "/".
        if (!IsSafeRelativeName(stored) || !IsSafeRelativeName(QString::fromUtf8(h.FName))) {
            ++Ctx.Refused;
            AList.AddError(QStringLiteral("Refused archive entry outside the target: \"%1\"").arg(stored));
            continue;
        }
        if (TZipRead::IsFolderEntry(entries[size_t(i)])) {
            // A stored folder that is empty in the archive comes back as an empty folder.
            const QString folder = name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/');
            const bool holdsMore = i + 1 < int(entries.size()) && entries[size_t(i) + 1].Name.startsWith(stored);
            if (!name.isEmpty() && name != QLatin1String("/") && !holdsMore && folder != lastFolder) {
                const int dirIndex = AList.AddAndSelectItem(QStringLiteral("./") + folder, ftDir, folder,
                                                            joined(ADest, folder.chopped(1)), 0, 0);
                AList.SetFileType(dirIndex, ftEmpty);
            }
            continue;
        }
        const int slash = name.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash >= 0 ? name.left(slash + 1) : QString();
        const QString fileName = name.mid(slash + 1);
        const qint64 t = dosToUnix(h.TimeStamp);
        if (!filterTakes(Ctx, fileName) || !CheckFileAge(Ctx.Age.AgeType, t, Ctx.Age.RefTime))
            continue;
        const QString destFile = ADest + QLatin1Char('/') + name;
        if (!admit(Ctx, t, destFile))
            continue;
        if (folder.compare(lastFolder) != 0) {
            AList.AddAndSelectItem(QStringLiteral("./") + folder, ftDir, folder, joined(ADest, folder.chopped(folder.isEmpty() ? 0 : 1)), 0, 0);
            lastFolder = folder;
        }
        AList.AddItem(fileName, ftZipFile, stored, destFile, unixToDateTime(t), h.Attr, i, h.USize, h.CSize,
                      h.CompMethod != 0, false, (h.GpFlag & 1) != 0, true);
        ++Ctx.Added;
    }
    return 0;
}

void ScanFolderZips(TScanContext &Ctx, const QString &ARootDir, const QString &AZipName, const QString &ADestRoot,
                    const QString &ASubDir, TFileTransferList &AList)
{
    if (scanStopped(Ctx))
        return;
    const QString dest = joined(ADestRoot, ASubDir);
    const QString src = joined(ARootDir, ASubDir);
    if (!ASubDir.isEmpty() && QFileInfo(src).isSymLink())
        return;
    if (ASubDir.isEmpty())
        AList.AddItem(src, ftRoot, src, dest, 0, 0);
    else if (Ctx.Added == 0)
        AList.AddItem(src, ftSubRoot, src, dest, 0, 0);
    const int dirIndex = AList.AddAndSelectItem(QStringLiteral("./") + ASubDir, ftDir, src, dest, 0, 0);
    const QString mask = QFileInfo(AZipName).completeBaseName() + QStringLiteral(".zip");
    // A folder that cannot be listed is an error, never a folder without archives.
    TDirEntries listing;
    // The root may be named by a link (the user's choice); below it no link is followed.
    const QString listed = ASubDir.isEmpty() && QFileInfo(src).isSymLink() ? QFileInfo(src).canonicalFilePath() : src;
    if (const int err = ListDirEntries(listed.isEmpty() ? src : listed, listing); err != 0) {
        AList.AddError(unreadableText(src, err, true));
        return;
    }
    QStringList zips;
    // An archive still being written lies under a temporary name that may fit the mask.
    for (const QString &name : std::as_const(listing.Files))
        if (FileMatchesMask(mask, name) && !IsTempName(name))
            zips << name;
    const auto byName = [](const QString &A, const QString &B) { return A.compare(B, Qt::CaseInsensitive) < 0; };
    std::sort(zips.begin(), zips.end(), byName);
    bool contributed = false;
    for (const QString &zipName : std::as_const(zips)) {
        if (scanStopped(Ctx))
            return;
        const QFileInfo zip(src + QLatin1Char('/') + zipName);
        const int zipIndex = AList.AddItem(zip.filePath(), ftZipName, zip.filePath(), dest,
                                           unixToDateTime(fileUnixTime(zip)), 0);
        std::unique_ptr<TZipRead> reader;
        TZipRecovery recovery;
        try {
            reader = std::make_unique<TZipRead>(zip.filePath(), Ctx.Task.Password, 0, 0, Ctx.Archives ? *Ctx.Archives : defaultFileIo());
            recovery = reader->ReadDirectoryOrRecover();
        } catch (const std::exception &e) {
            // The other archives and folders are still read.
            AList.SetError(zipIndex, QStringLiteral("%1: %2").arg(QString::fromUtf8(e.what()), zip.filePath()));
            continue;
        }
        if (recovery.Damaged)
            AList.AddError(recovery.Text(zip.filePath()));
        const int before = AList.Count();
        const TZipFileList &entries = reader->Directory();
        for (int i = 0; i < int(entries.size()); ++i) {
            const TPkHeader &h = entries[size_t(i)].Header;
            const QString name = entries[size_t(i)].Name;
            // An empty file is stored with no data: it is listed all the same.
            if (TZipRead::IsFolderEntry(entries[size_t(i)]) || name.contains(QLatin1Char('/')))
                continue;
            if (!IsSafeRelativeName(name) || !IsSafeRelativeName(QString::fromUtf8(h.FName))) {
                ++Ctx.Refused;
                continue;
            }
            const qint64 t = dosToUnix(h.TimeStamp);
            if (!filterTakes(Ctx, name) || !CheckFileAge(Ctx.Age.AgeType, t, Ctx.Age.RefTime))
                continue;
            const QString destFile = dest + QLatin1Char('/') + name;
            if (!admit(Ctx, t, destFile))
                continue;
            AList.AddItem(name, ftZipFile, name, destFile, unixToDateTime(t), h.Attr, i, h.USize, h.CSize,
                          h.CompMethod != 0, false, (h.GpFlag & 1) != 0, true);
            ++Ctx.Added;
        }
        if (AList.Count() == before)
            AList.SetFileType(zipIndex, ftEmpty);
        else
            contributed = true;
    }
    if (!contributed && (!ASubDir.isEmpty() || !zips.isEmpty()))
        AList.SetFileType(dirIndex, ftEmpty);
    QStringList dirs = listing.Folders;
    std::sort(dirs.begin(), dirs.end(), byName);
    for (const QString &dir : std::as_const(dirs))
        ScanFolderZips(Ctx, ARootDir, AZipName, ADestRoot, joined(ASubDir, dir), AList);
}

void SelectNewest(TFileTransferList &AList)
{
    int i = 0;
    while (i < AList.Count() && !IsDirEntry(AList.FileType(i), false))
        ++i;
    while (i < AList.Count()) {
        QHash<QString, int> newest;
        int j = i + 1;
        for (; j < AList.Count() && !IsDirEntry(AList.FileType(j), false); ++j) {
            if (!IsFileEntry(AList.FileType(j)))
                continue;
            AList.SetSelected(j, false);
            const auto it = newest.find(AList.Strings(j));
            if (it == newest.end() || AList.FileTransferInfo(j).FTimeStamp > AList.FileTransferInfo(*it).FTimeStamp)
                newest.insert(AList.Strings(j), j);
        }
        for (const int k : std::as_const(newest))
            AList.SetSelected(k, true);
        i = j;
    }
}

bool HoldsArchivesOnly(const QStringList &ANames, QStringList *AArchives)
{
    static const QRegularExpression part(QStringLiteral("\\.z[0-9]{2,}$"), QRegularExpression::CaseInsensitiveOption);
    QStringList archives;
    for (const QString &name : ANames) {
        if (name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
            archives << name;
        else if (!part.match(name).hasMatch() && name.compare(QLatin1String("$TimeStamp.kvu"), Qt::CaseInsensitive) != 0
                 && !IsTempName(name))
            return false;
    }
    // A temporary archive is no archive of the backup.
    archives.removeIf([](const QString &AName) { return IsTempName(AName); });
    if (AArchives)
        *AArchives = archives;
    return !archives.isEmpty();
}

bool IsArchiveNotCopy(QIODevice *AZip)
{
    try {
        if (!AZip || !AZip->seek(0))
            return false;
        const qint64 count = GetZipEntryCount(AZip);
        TZipFileInfo first;
        if (count <= 0 || !AZip->seek(0) || !ReadZipLocalHeader(AZip, first))
            return false;
        return count > 1 || !(first.Flag & ZipFlagZipCopy);
    } catch (const std::exception &) {
        return false; // no zip that can be read: restored as the file it is
    }
}

namespace {

// The name a backup gives its archives when the task names none (MakeZipName).
bool backupArchiveName(const QString &AName)
{
    static const QRegularExpression named(QStringLiteral("^KV-Zip-\\d{4}-\\d{2}-\\d{2}.*\\.zip$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return named.match(AName).hasMatch();
}

// Whether the archive holds whole source paths as a one-archive backup writes them: every
// file below a folder, a folder entry for each folder on the way, the first of them a folder
// at the root of this system ("home/", "srv/", ...).
bool wholePathEntries(const QString &AZip)
{
    try {
        TZipRead zip(AZip);
        zip.ReadDirectory();
        QSet<QString> folders;
        QStringList files;
        for (const TZipEntry &e : zip.Directory()) {
            if (TZipRead::IsFolderEntry(e))
                folders.insert(e.Name.endsWith(u'/') ? e.Name : e.Name + u'/');
            else
                files << e.Name;
        }
        if (files.isEmpty())
            return false;
        for (const QString &file : std::as_const(files)) {
            const qsizetype first = file.indexOf(u'/');
            if (first <= 0 || !QFileInfo(u'/' + file.left(first)).isDir())
                return false;
            for (qsizetype at = first; at >= 0; at = file.indexOf(u'/', at + 1))
                if (!folders.contains(file.left(at + 1)))
                    return false;
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Whether the archive AName of the folder ADir is one of a zip layout's, not a one-file copy:
// its first part of a split set, or a zip whose entries carry no copy mark.
bool layoutArchive(const QString &ADir, const QString &AName, const QStringList &ANames)
{
    const QString part = AName.chopped(4) + QStringLiteral(".z01");
    if (ANames.contains(part, Qt::CaseInsensitive))
        return true;
    try {
        // Never through a link: a planted one proves nothing about the backup.
        ReadFileDevice zip(ADir + QLatin1Char('/') + AName, defaultFileIo(), false);
        return IsArchiveNotCopy(&zip);
    } catch (const std::exception &) {
        return false; // an archive that cannot be read is reported by the restore itself
    }
}

// Every folder below ADir (links not followed, at most ALeft folders looked at) holds nothing
// but a zip layout's archives, whose names go to AArchives.
bool archivesAllTheWayDown(const QString &ADir, int &ALeft, QSet<QString> &AArchives)
{
    if (--ALeft < 0)
        return false;
    const QDir dir(ADir);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    QStringList archives;
    if (!names.isEmpty() && !HoldsArchivesOnly(names, &archives))
        return false;
    for (const QString &name : std::as_const(archives)) {
        if (!layoutArchive(ADir, name, names))
            return false;
        AArchives.insert(name.toLower());
    }
    for (const QFileInfo &sub : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (sub.isSymLink() || !archivesAllTheWayDown(sub.filePath(), ALeft, AArchives))
            return false;
    }
    return true;
}

} // namespace

bool ZipLayoutNamed(const QStringList &ANames)
{
    return ANames.contains(QStringLiteral("$TimeStamp.kvu"), Qt::CaseInsensitive)
           || std::any_of(ANames.begin(), ANames.end(), backupArchiveName);
}

TTopArchives ClassifyTopArchives(const QString &ABackup, QStringList *AArchives)
{
    const QDir dir(ABackup);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    QStringList archives;
    if (!names.isEmpty() && !HoldsArchivesOnly(names, &archives))
        return TTopArchives::None;
    QStringList multi;
    for (const QString &name : std::as_const(archives))
        if (layoutArchive(ABackup, name, names))
            multi << name;
    if (AArchives)
        *AArchives = multi;
    const QFileInfoList subs = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!subs.isEmpty()) {
        // One archive per folder: every folder holds such archives only, and they are named
        // alike (or as the backup names them). Any other content is a source's.
        if (multi.size() != archives.size())
            return TTopArchives::None;
        QSet<QString> found;
        for (const QString &name : std::as_const(multi))
            found.insert(name.toLower());
        int left = 100000;
        for (const QFileInfo &sub : subs)
            if (sub.isSymLink() || !archivesAllTheWayDown(sub.filePath(), left, found))
                return TTopArchives::None;
        if (found.isEmpty())
            return TTopArchives::None;
        const bool named = std::all_of(found.begin(), found.end(), backupArchiveName);
        return named || found.size() == 1 ? TTopArchives::ZipLayout : TTopArchives::Doubt;
    }
    if (multi.isEmpty())
        return TTopArchives::None;
    if (ZipLayoutNamed(names))
        return TTopArchives::ZipLayout;
    for (const QString &name : std::as_const(multi))
        if (wholePathEntries(ABackup + QLatin1Char('/') + name))
            return TTopArchives::ZipLayout;
    return TTopArchives::Doubt;
}

QString ArchivesKeptAsFilesText(const QString &ABackup)
{
    return QStringLiteral("The backup \"%1\" holds only zip archives; nothing marks them as a zip backup's, so they are "
                          "restored as the files they are").arg(ABackup);
}

QString ArchivesNotFilesText(const QString &ABackup)
{
    return QStringLiteral("The backup \"%1\" holds zip archives, not separate files: restore it as \"Single zip archive\" "
                          "or \"Zip archives per directory\"")
        .arg(ABackup);
}

} // namespace kv
