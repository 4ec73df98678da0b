#pragma once
// What a cleanup deletes: the age limits, the recognition of dated security copies, the masks of
// security copies and the comparison with the source. Pure functions over the task and a fixed
// date, so that the rules are tested by tables.
//
// Time base: every limit and every time compared with one is a 64-bit count of seconds since
// 1970-01-01 00:00 UTC; a calendar date means its local midnight. File times come from the file
// system in the same base, so no time-zone offset lies between a limit and a file.
#include "foundation/files/FileUtils.h"
#include "foundation/paths/TextFilter.h"
#include "foundation/program/BuConsts.h"
#include "restore/cleanup/CleanupTask.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace kv {

enum TAgeType : int { atNone = 0, atOlder = 1, atSince = 2 };

struct TAgeLimit {
    QString Desc;
    qint64 Limit = 0;
    TAgeType AgeType = atNone;
};

// Seconds of the local midnight that begins ADate.
[[nodiscard]] qint64 DateToLimit(const QDate &ADate);

// The age selection of AMode (0 all, 1-4 older than ACount days/weeks/months/years, 5 before,
// 6 since ADate) relative to ANow.
[[nodiscard]] TAgeLimit GetAgeLimit(int AMode, int ACount, const QDate &ADate, int ASubject, const QDateTime &ANow);
// The limit of "Delete security copies older than".
[[nodiscard]] qint64 GetSecAgeLimit(const TSecAgeOption &AOption, const QDate &AToday);
// Whether a time passes the age test.
[[nodiscard]] bool PassesAge(qint64 ATime, const TAgeLimit &AAge);

// S with every decimal digit from the 1-based position From on replaced by "?".
[[nodiscard]] QString MaskDigits(const QString &S, int From);
// Name holds a date "yyyy-mm-dd" older than ALimit.
[[nodiscard]] bool IsOldDatedName(const QString &Name, qint64 ALimit);
// Name is a security-copy file (suffix with "%bdate%" of a record that selects files) whose date
// is older than ALimit.
[[nodiscard]] bool IsOldSecCopy(const QString &Name, qint64 ALimit, const TSecSettings &ABakSec,
                                const TSecSettings &ASyncSec);

// What the source says of a backup file. Check.Gone(): no file of that name is there (a folder
// counts as missing); Unknown when an entry could not be examined, Path naming it.
struct TSourceLook {
    TEntryCheck Check;
    QString Path;   // the source entry looked at last
};
// The file ASyncRoot/ASubDir/AFileName of the source (links not followed).
[[nodiscard]] TSourceLook NotInSource(const QString &ASyncRoot, const QString &ASubDir, const QString &AFileName);
// The name of a copy without its copy extension (".gz", ".gze", ".zip", ".enc"); empty when it
// has none.
[[nodiscard]] QString StripCopyExtension(const QString &AName);
// A backup file is surplus (Gone) only when neither its display name nor its own name nor the
// name without a copy extension exists in the source; one of them present is Present, else a
// doubt about any of them is Unknown.
[[nodiscard]] TSourceLook CopyNotInSource(const QString &ASyncRoot, const QString &ASubDir, const QString &AFileName,
                                          const QString &ADisplayName);

// The masks that recognise security copies for the task's subject: files through ABakFilter and
// ASyncFilter (exclude mode for files, include mode for security copies, off when nothing is
// selected), folders through the returned masks (empty: none).
struct TSecMasks {
    QString BakDirMask;
    QString SyncDirMask;
};
[[nodiscard]] TSecMasks BuildSecMasks(const TCleanupTask &ATask, TTextFilter &ABakFilter, TTextFilter &ASyncFilter);

} // namespace kv
