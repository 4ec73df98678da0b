#pragma once
// The selection rules of a restore (age filter, overwrite rule, names that may be written) and
// the scans that turn a backup into a restore list: separate files, one zip archive per folder,
// one zip archive. Pure rules are plain functions; the scans only read.
#include "foundation/files/FileIo.h"
#include "restore/common/FileAge.h"
#include "restore/common/KvFileList.h"
#include "restore/restorerun/RestoreTask.h"

#include <QDateTime>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

// The age test kind and its reference, in Unix seconds (64 bit). Kind 0 takes every file, 1 files
// before Ref, 2 files at or after Ref, 3 files of the day that starts at Ref.
struct TAgeFilter {
    int AgeType = 0;
    qint64 RefTime = 0;
    QString Text;
};

// The age filter of a task's Mode, TimeCount and Date against the local calendar of Today (local
// midnight of the reference day, converted once to Unix seconds).
[[nodiscard]] TAgeFilter GetAgeFilter(int AMode, int ACount, const QDate &ADate, const QDate &AToday);

// Why the overwrite rule restores a file or not.
enum class TOverwriteDecision { Restore, SkipNotNewer, SkipExists };
// AOverwrite 0 all, 1 only when the backup copy is newer by more than ATolerance seconds (with
// AIgnoreDst a shift of one hour +- tolerance counts as equal), 2 none. ADestTime < 0: the target
// does not exist.
[[nodiscard]] TOverwriteDecision OverwriteRule(int AOverwrite, qint64 AFileTime, qint64 ADestTime, int ATolerance,
                                               bool AIgnoreDst);

// A relative name from an archive or a link file that may be written below a target folder: no
// absolute path, no drive-qualified name, no ".." component, nothing empty. Separators "/" and
// "\" both count.
[[nodiscard]] bool IsSafeRelativeName(const QString &AName);

// The security copies a restore leaves out: files by their stored names (Files, an exclude
// filter) and folders by name (the two masks; empty matches nothing).
struct TSecCopyExclusion {
    TTextFilter Files{true, false};
    QString BakDirMask;
    QString SyncDirMask;

    [[nodiscard]] bool DirExcluded(const QString &AName) const;
};

// The exclusion of a task: nothing unless SecurityCopies; then the files with a backup or
// synchronisation suffix and the folders with a backup or synchronisation prefix, each kind
// unless the task includes it.
[[nodiscard]] TSecCopyExclusion MakeSecCopyExclusion(const TRestoreTask &ATask);

// APath with every component that begins (without case) with the prefix of ASec removed, only
// when ASec includes its folders (they are restored onto the folders they were copied from).
// Returns whether it applied.
bool StripSecDirs(const QString &APath, const TRestoreSecCopies &ASec, QString &AStripped);

// What every scan needs besides its paths.
struct TScanContext {
    const TRestoreTask &Task;
    TAgeFilter Age;
    TTextFilter Filter{true, false};
    TSecCopyExclusion SecCopies;
    std::function<bool()> Stopped; // may be empty
    // How the archives are opened: a run passes one that keeps each archive it lists open, so
    // that it later reads the archive it listed (null: by name each time).
    FileIo *Archives = nullptr;
    // The target is emptied before the restore: the overwrite rule takes every file.
    bool TargetEmptied = false;
    int Added = 0;
    int Matching = 0;
    int Skipped = 0;
    int Refused = 0; // archive entries whose names would leave the target
    // With security copies taken into account: the entry of each destination file, so that the
    // versions that map onto one file compete.
    QHash<QString, int> DestEntries;
};

// Separate files below ABackupRoot into ADestRoot (both without trailing "/"); ASubDir relative.
// Folders that are links are not entered; ".kvlink" files are listed as ftLink when ALinks. A
// folder that cannot be opened or listed, and an entry that cannot be examined, is an ftError
// entry with the system's reason.
// With security copies taken into account, excluded copies are not listed, included copy folders
// are mapped onto the folders they were copied from, and of the versions of one destination file
// the newest inside the age range wins (one outside it is an ftNone placeholder until then).
void ScanFiles(TScanContext &Ctx, const QString &ABackupRoot, const QString &ADestRoot, const QString &ASubDir,
               bool ALinks, TFileTransferList &AList);
// One zip archive: its entries below ADest. Returns 0, or the zip code of an archive that cannot
// be read (3: missing) with the line that says why in AError. Of an archive whose directory is
// damaged the complete entries are listed, and an error entry names what was lost.
[[nodiscard]] int ScanZipArchive(TScanContext &Ctx, const QString &AZipPath, const QString &ADest,
                                 TFileTransferList &AList, QString &AError);
// The archives named AZipName (wildcards allowed) of every folder below ARootDir; a damaged one
// as in ScanZipArchive, one that cannot be opened and a folder that cannot be listed an ftError
// entry.
void ScanFolderZips(TScanContext &Ctx, const QString &ARootDir, const QString &AZipName, const QString &ADestRoot,
                    const QString &ASubDir, TFileTransferList &AList);
// Within each folder group, only the newest entry of every name stays selected.
void SelectNewest(TFileTransferList &AList);

// Whether the files of a backup folder, by their names, are those of a zip layout: one ".zip"
// name at least and, besides archives and their split parts (".z01", ...), only the time-stamp
// file and temporary names. The archives of ANames come back in AArchives (".zip" names only).
[[nodiscard]] bool HoldsArchivesOnly(const QStringList &ANames, QStringList *AArchives = nullptr);
// Whether AZip is a zip archive that is no one-file copy of the suite's (whose one entry carries
// the copy mark): restored as a separate file it would come back as the archive, not its files.
[[nodiscard]] bool IsArchiveNotCopy(QIODevice *AZip);
// What the top of a backup folder that a separate-files restore reads holds.
enum class TTopArchives {
    None,      // ordinary files (zip files among them are files of the source)
    ZipLayout, // the archives of a zip layout: restored as files they would come back as archives
    Doubt,     // only zip archives that no sign marks as a zip layout's: restored as the files they are
};
// Known as a zip layout only by a sign of the backup's: the folder holds nothing but archives
// (split parts, the time-stamp file and temporary names aside) and either no subfolder, the
// archives then named as the backup names them ("KV-Zip-YYYY-MM-DD*.zip"), beside the backup's
// time-stamp file, or holding the whole source paths below the root with a folder entry for
// each folder; or subfolders that hold nothing but archives too, all the way down (one archive
// per folder). A folder that also holds other files or a subfolder with other content is never
// taken for one. AArchives receives the top's multi-entry archives.
[[nodiscard]] TTopArchives ClassifyTopArchives(const QString &ABackup, QStringList *AArchives = nullptr);
// The signs of a zip layout a folder's names alone give: the backup's time-stamp file, or an
// archive named as the backup names its archives.
[[nodiscard]] bool ZipLayoutNamed(const QStringList &ANames);
// The warning of a separate-files restore whose backup holds only zip archives without a sign of
// a zip layout: they come back as the files they are.
[[nodiscard]] QString ArchivesKeptAsFilesText(const QString &ABackup);
// The line that refuses a separate-files restore of ABackup, which holds zip archives.
[[nodiscard]] QString ArchivesNotFilesText(const QString &ABackup);

} // namespace kv
