#pragma once
// The selection rules of a restore (age filter, overwrite rule, names that may be written) and
// the scans that turn a backup into a restore list: separate files, one zip archive per folder,
// one zip archive. Pure rules are plain functions; the scans only read.
#include "restore/common/FileAge.h"
#include "restore/common/KvFileList.h"
#include "restore/restorerun/RestoreTask.h"

#include <QDateTime>
#include <QString>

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

// What every scan needs besides its paths.
struct TScanContext {
    const TRestoreTask &Task;
    TAgeFilter Age;
    TTextFilter Filter{true, false};
    std::function<bool()> Stopped; // may be empty
    int Added = 0;
    int Matching = 0;
    int Skipped = 0;
    int Refused = 0; // archive entries whose names would leave the target
};

// Separate files below ABackupRoot into ADestRoot (both without trailing "/"); ASubDir relative.
// Folders that are links are not entered; ".kvlink" files are listed as ftLink when ALinks.
void ScanFiles(TScanContext &Ctx, const QString &ABackupRoot, const QString &ADestRoot, const QString &ASubDir,
               bool ALinks, TFileTransferList &AList);
// One zip archive: its entries below ADest. Returns 0, or the zip code of an archive that cannot
// be read (3: missing).
[[nodiscard]] int ScanZipArchive(TScanContext &Ctx, const QString &AZipPath, const QString &ADest,
                                 TFileTransferList &AList, QString &AError);
// The archives named AZipName (wildcards allowed) of every folder below ARootDir.
void ScanFolderZips(TScanContext &Ctx, const QString &ARootDir, const QString &AZipName, const QString &ADestRoot,
                    const QString &ASubDir, TFileTransferList &AList);
// Within each folder group, only the newest entry of every name stays selected.
void SelectNewest(TFileTransferList &AList);

} // namespace kv
