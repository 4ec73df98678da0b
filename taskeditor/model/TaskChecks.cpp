#include "taskeditor/model/TaskChecks.h"

#include "foundation/files/FileTreeUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "foundation/volumes/WinDevUtils.h"

namespace kv {

namespace {

constexpr ResString rsSingle{"Separate files"};
constexpr ResString rsDrives{"Separate directories for drives"};
constexpr ResString rsRoot{"Separated by root directory"};
constexpr ResString rsZip{"Zip archive(s)"};
constexpr ResString rsZipDir{"Separated by drive and subdirectory"};
constexpr ResString rsIllegalDest{"Illegal character in destination directory!"};
constexpr ResString rsRelativeDest{"The destination directory \"%s\" is not a full path!\r\n"
                                  "Please give the whole path, beginning with \"/\"."};
constexpr ResString rsDestIsRoot{"Your destination is the root directory of the source drive!\r\n"
                                 "Select another destination path or the backup method \"%s\"!"};
constexpr ResString rsUniqueNames{"The selected method \"%s\" requires\r\n"
                                  "unique names of the last subdirectory of each selected path!"};
// MethodSourcesProblem fills the four places in this order: separate files, directories for
// drives, zip archive, zip by drive and subdirectory.
constexpr ResString rsMoreDrives{"If a task contains more than one source drive, you must use\r\n"
                                 "either the method \"%s\" and \"%s\"\r\nor \"%s\" and \"%s\"!"};
constexpr ResString rsNoSourceDir{"You must select at least one directory for backup!"};
constexpr ResString rsOverlapping{"Overlapping of source and destination directories is not allowed!"};
constexpr ResString rsOverlapSource{"Source directory: %s"};
constexpr ResString rsOverlapDest{"Destination directory: %s"};

// The prefix that the component rules do not apply to: "smb://", "//" or "/".
QString pathPrefix(const QString &path)
{
    // The order matters: a path that begins with "//" also begins with "/", so the longer prefix
    // has to be tried first.
    if (path.startsWith(QLatin1String("smb://"), Qt::CaseInsensitive))
        return path.left(6);
    if (path.startsWith(QLatin1String("//")))
        return QStringLiteral("//");
    if (path.startsWith(u'/'))
        return QStringLiteral("/");
    return QString();
}

QString withoutTrailingSlash(QString path)
{
    // The size test keeps the root: "/data//" becomes "/data", while "/" stays "/" instead of
    // turning into an empty path.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

QString DestModeCaption(int DestMode)
{
    // DestMode is the index, so the order of the captions is fixed and the bound 8 below must
    // follow the length of this table. A value outside 0 to 7 gives an empty caption.
    static const char *const captions[] = {"Separate directories for drives", "Full original directory structure",
                                           "One directory without full path", "Separated by root directory",
                                           "All files into one zip archive", "Separated by root directory",
                                           "Separated by drive and subdirectory", "Separated by subdirectory"};
    return DestMode >= 0 && DestMode < 8 ? QString::fromLatin1(captions[DestMode]) : QString();
}

TTaskChecks::TTaskChecks() : DriveRoot([](const QString &path) { return GetDriveRoot(path); }) {}

bool TTaskChecks::IsValidDestPath(const QString &APath)
{
    QString rest = APath.mid(pathPrefix(APath).size());
    if (rest.startsWith(u':')) {
        // A volume path: ":name:" stands where the mount point would.
        const qsizetype end = rest.indexOf(u':', 1);
        // For ":Data:/backup" the second colon is at 5, so the name tested is "Data" and "/backup"
        // is left for the component loop. Without a second colon the path is refused.
        if (end < 0 || !IsValidFileName(rest.mid(1, end - 1)))
            return false;
        rest = rest.mid(end + 1);
    }
    // Empty parts are skipped, so an empty path, a bare prefix and doubled slashes pass this loop.
    for (const QString &component : rest.split(u'/', Qt::SkipEmptyParts)) {
        if (!IsValidFileName(component))
            return false;
    }
    return true;
}

QString TTaskChecks::RelativeDestProblem(const QString &APath)
{
    // "%evar(NAME)%" and the like may well give a full path: the run checks what it expands to.
    if (APath.isEmpty() || IsFullDestPath(APath) || APath.startsWith(u'%'))
        return QString();
    return SafeFormat(rsRelativeDest, APath);
}

QString TTaskChecks::CleanDestPath(const QString &APath)
{
    const QString prefix = pathPrefix(APath);
    QStringList parts = APath.mid(prefix.size()).split(u'/');
    QString head = prefix;
    // A relative path has no prefix, so its first component takes that role and is kept exactly as
    // typed, trailing blanks included.
    if (prefix.isEmpty() && !parts.isEmpty())
        head = parts.takeFirst();
    QStringList kept;
    // "/data //x/" splits after its prefix into "data ", "", "x" and ""; the blank is cut, the
    // empty parts fall out and "/data/x" results. A part made of blanks alone disappears as well.
    for (QString part : parts) {
        while (part.endsWith(u' '))
            part.chop(1);
        if (!part.isEmpty())
            kept.append(part);
    }
    if (kept.isEmpty())
        return head;
    // The three prefixes already end in "/"; only the first component of a relative path needs the
    // separator, as in "a" and "b" giving "a/b".
    if (!head.isEmpty() && !head.endsWith(u'/'))
        head += u'/';
    return head + kept.join(u'/');
}

bool TTaskChecks::DestIsSourceDriveRoot(const BackupTask &ATask, bool AHasSelection) const
{
    const TBackupTaskSettings &s = ATask.Settings;
    if (s.BuFtp || s.DestMode == dmSepDrives || s.DestMode == dmZipDriveSubdirs || !AHasSelection)
        return false;
    // Both sides of the comparison lose their trailing slash, so "/mnt/usb/" equals a mount point
    // reported as "/mnt/usb". A destination below the mount point differs from it and passes.
    const QString dest = withoutTrailingSlash(ExpandVolumePath(s.Destination, false));
    if (dest.isEmpty() || withoutTrailingSlash(DriveRoot(dest)) != dest)
        return false;
    for (const auto &dir : ATask.SourceDirs) {
        if (withoutTrailingSlash(DriveRoot(dir->SPath)) == dest)
            return true;
    }
    return false;
}

bool TTaskChecks::HasDuplicateRootNames(const BackupTask &ATask)
{
    const int mode = ATask.Settings.DestMode;
    // The other layouts do not need unique names, and fewer than two folders cannot clash.
    if ((mode != dmSepRootDirs && mode != dmZipRootDirs) || ATask.SourceDirs.size() < 2)
        return false;
    QStringList seen;
    for (const auto &dir : ATask.SourceDirs) {
        const QString name = LastFolderName(dir->SPath);
        // Letter case is ignored: "/a/Photos" and "/b/photos" count as the same name.
        if (seen.contains(name, Qt::CaseInsensitive))
            return true;
        seen.append(name);
    }
    return false;
}

QString TTaskChecks::MethodSourcesProblem(const BackupTask &ATask, const QString &ADir, const QString &AVolume,
                                          int AExclude) const
{
    const TSourceDirs &dirs = ATask.SourceDirs;
    const int mode = ATask.Settings.DestMode;
    if (dirs.empty())
        return QString();
    if (mode == dmSepRootDirs || mode == dmZipRootDirs) {
        bool unique = !HasDuplicateRootNames(ATask);
        // With a candidate folder the result for the whole list is thrown away: only a clash
        // between the candidate and the entries that stay counts, not one the list already had.
        if (!ADir.isEmpty()) {
            const QString name = LastFolderName(ADir);
            unique = true;
            // A candidate without a last name, such as "/", skips the loop and passes.
            for (int i = 0; i < int(dirs.size()) && !name.isEmpty(); ++i) {
                if (i != AExclude && LastFolderName(dirs[size_t(i)]->SPath).compare(name, Qt::CaseInsensitive) == 0)
                    unique = false;
            }
        }
        return unique ? QString() : SafeFormat(rsUniqueNames, rsRoot.text());
    }
    if (mode == dmSepDrives || mode == dmZipDriveSubdirs)
        return QString();
    QString dir = ADir, volume = AVolume;
    int first = 0;
    // Without a candidate the first entry becomes the yardstick and the comparison starts at the
    // second.
    if (dir.isEmpty()) {
        dir = dirs[0]->SPath;
        volume = dirs[0]->VName;
        first = 1;
    }
    const QString root = DriveRoot(dir);
    for (int i = first; i < int(dirs.size()); ++i) {
        const TExtensionList &other = *dirs[size_t(i)];
        if (i == AExclude || DriveRoot(other.SPath) == root)
            continue;
        // An entry on another mount point passes only if it carries the same volume name, letter
        // case ignored. Without a volume name on the reference folder, one entry on a different
        // mount point is enough for the message.
        if (volume.isEmpty() || other.VName.compare(volume, Qt::CaseInsensitive) != 0)
            return SafeFormat(rsMoreDrives, rsSingle.text(), rsDrives.text(), rsZip.text(), rsZipDir.text());
    }
    return QString();
}

QString OverlappingDirsText(const QString &ASource, const QString &ADest)
{
    return rsOverlapping.text() + QStringLiteral("\r\n") + SafeFormat(rsOverlapSource, ASource)
           + QStringLiteral("\r\n") + SafeFormat(rsOverlapDest, ADest);
}

QString TTaskChecks::OverlapProblem(const BackupTask &ATask, const QString &ACleanedDest)
{
    const QString dest = ExpandVolumePath(ACleanedDest, false);
    const int mode = ATask.Settings.DestMode;
    for (const auto &dir : ATask.SourceDirs) {
        if (dir->SPath.isEmpty())
            continue;
        // The two directions are tested apart because their exceptions differ: a destination
        // inside a source is accepted for dmSepDrives and dmOneZip, a source inside the
        // destination only for an entry of mode sdmFiles.
        if (mode != dmSepDrives && mode != dmOneZip && LiesInDir(dest, dir->SPath))
            return OverlappingDirsText(dir->SPath, dest);
        if (dir->SubDirMode != sdmFiles && LiesInDir(dir->SPath, dest))
            return OverlappingDirsText(dir->SPath, dest);
    }
    return QString();
}

QString TTaskChecks::StaticProblem(const BackupTask &ATask, bool AHasSelection) const
{
    const TBackupTaskSettings &s = ATask.Settings;
    // The order decides which message the user sees when several checks fail. An FTP task skips
    // the tests of the local path but not those of the sources.
    if (!s.BuFtp && !IsValidDestPath(s.Destination))
        return rsIllegalDest.text();
    if (!s.BuFtp && !RelativeDestProblem(s.Destination).isEmpty())
        return RelativeDestProblem(s.Destination);
    if (DestIsSourceDriveRoot(ATask, AHasSelection))
        return SafeFormat(rsDestIsRoot, rsDrives.text());
    const QString method = MethodSourcesProblem(ATask, QString(), QString(), -1);
    if (!method.isEmpty())
        return method;
    // This has to be asked separately because MethodSourcesProblem lets an empty list pass.
    if (ATask.SourceDirs.empty())
        return rsNoSourceDir.text();
    // An empty destination is no problem here; the editor asks for a folder in that case. The path
    // is cleaned first, as OverlapProblem expects.
    if (!s.BuFtp && !s.Destination.isEmpty())
        return OverlapProblem(ATask, CleanDestPath(s.Destination));
    return QString();
}

QString LastFolderName(const QString &APath)
{
    // "/data/photos/" gives "photos"; the root "/" gives an empty name.
    return withoutTrailingSlash(APath).section(u'/', -1);
}

int FindOverlappingDir(const TSourceDirs &ADirs, const QString &APath, bool ABothWays, int AExclude)
{
    // Text comparison with a trailing "/" (as the list holds them): an entry that is not there
    // any more still counts by its path.
    const auto holds = [](const QString &outer, const QString &inner) {
        // The added slash makes the comparison stop at component borders: "/data/foo" holds
        // "/data/foo/x" but not "/data/foobar".
        const QString o = withoutTrailingSlash(outer) + u'/';
        return (withoutTrailingSlash(inner) + u'/').startsWith(o);
    };
    for (int i = 0; i < int(ADirs.size()); ++i) {
        if (i != AExclude && ADirs[size_t(i)]->SubDirMode == sdmNormal && holds(ADirs[size_t(i)]->SPath, APath))
            return i;
    }
    // Reached only when no entry holds APath. In this direction the entry's mode does not matter.
    for (int i = 0; ABothWays && i < int(ADirs.size()); ++i) {
        if (i != AExclude && holds(APath, ADirs[size_t(i)]->SPath))
            return i;
    }
    return -1;
}

} // namespace kv
