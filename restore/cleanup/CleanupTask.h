#pragma once
// A cleanup task ("*.cuj"): what to delete from a backup folder, locally or on an FTP server.
// A plain settings object read from and written to its task file; the runs read it, never a form.
//
// Loading is strict where a lenient reading would delete the wrong files: a name filter that does
// not compile, a date that parses in no known form for the date modes, and a synchronisation with
// a folder that is not named make the task invalid (Invalid holds the reason) instead of matching
// everything, meaning today or comparing with nothing.
#include "foundation/paths/TextFilter.h"
#include "foundation/program/BuConsts.h"
#include "transfer/MailData.h"

#include <QDate>
#include <QString>

namespace kv {

class TMemIniFile;

inline constexpr qint64 DefaultCleanupSpaceSize = 104857600;
inline constexpr int DefaultSecOptions = 4102; // six months, switched off

enum TCleanupSubject : int { csFiles = 0, csRootDirs = 1, csSecCopies = 2 };

// The age limit of security copies, packed in "SecOptions": count in bits 0-11, unit in bits
// 12-15 (0x1000 months, 0x2000 years, else weeks), bit 16 on.
struct TSecAgeOption {
    enum TUnit { Weeks, Months, Years };
    int Count = 6;
    TUnit Unit = Months;
    bool On = false;

    [[nodiscard]] static TSecAgeOption Unpack(int Value);
    [[nodiscard]] int Pack() const;
};

struct TCleanupTask {
    QString Directory;
    int Mode = 2;          // 0 all, 1-4 older than TimeCount days/weeks/months/years, 5 before, 6 since Date
    int TimeCount = 4;
    QDate Date;            // midnight of the date for modes 5 and 6
    int Types = 0;         // 0 none, 1 only TypeList, 2 all except TypeList
    int Subject = csFiles;
    bool Compressed = true;
    bool IgnoreEnc = true; // the box "Consider enc files"
    bool FreeSpace = false;
    qint64 SpaceSize = DefaultCleanupSpaceSize;
    QString TypeList;
    QString DriveId;
    int Sync = 0;          // 0 off, 1 with the source folders, 2 with SyncDir
    QString SyncDir;
    bool UseRecycler = false;
    bool EmptyDirs = true; // folders left empty are removed
    bool EmptyRoot = true; // the root directories of a "Root directories" cleanup go as well
    TSecSettings BakSec;
    TSecSettings SyncSec;
    TSecAgeOption SecAge;
    bool Regular = false;
    TFilterMode FilterMode = fmOff;
    QString Filter;
    int LogFile = 0;
    QString LogName;
    bool FtpBackup = false;
    int SendMail = 0;      // TMailMode as stored
    TMailData MailData;    // section "Mail"
    QString Username;      // section "User": the account of a backup folder on a network share
    QString UserPwd;

    QString Invalid; // why the task cannot run; empty when it can

    // The mail mode of a run: SendMail, or mmNone without server or recipients.
    [[nodiscard]] TMailMode MailMode() const;
    // The name filter of the task; throws EFilterError for a text that does not compile.
    void ApplyFilter(TTextFilter &AFilter) const;
};

// The task in AFileName; a missing file gives all defaults. ALogMode is the caller's log mode
// (its three low bits are the default of "LogFile"), AToday the date a missing "Date" means.
[[nodiscard]] TCleanupTask LoadCleanupTask(const QString &AFileName, int ALogMode, const QDate &AToday);
// Writes ATask; sections other than "Cleanup" and "User" stay. False when the file cannot be written.
[[nodiscard]] bool SaveCleanupTask(const QString &AFileName, const TCleanupTask &ATask);

// The eight security-copy keys "BakDirs" to "SyncSuffix" of section "Cleanup", of a task file and
// of the program ini alike (the program's names by default).
void ReadCleanupSecSettings(const TMemIniFile &AIni, TSecSettings &ABakSec, TSecSettings &ASyncSec);
void WriteCleanupSecSettings(TMemIniFile &AIni, const TSecSettings &ABakSec, const TSecSettings &ASyncSec);

// "yyyy-MM-dd", else the locale's short date format; an invalid date when neither fits.
[[nodiscard]] QDate ParseTaskDate(const QString &AText);

} // namespace kv
