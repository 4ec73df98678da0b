/*
 * Reads and writes the settings of a cleanup in an ini file and converts the compact or older
 * forms stored there. Loading fills a plain task object, brings several out-of-range values back
 * to usable ones, and records the first serious problem in Invalid rather than failing. Saving
 * writes the same keys back, so each key name and number code has to agree on both sides. The
 * helpers for security copies take any ini object, and the age option, the date parser and the
 * filter setup can be used on their own.
 */
#include "restore/cleanup/CleanupTask.h"

#include "foundation/crypto/Crypt.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/ProgramEnvironment.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace kv {

namespace {

const QString Sect = QStringLiteral("Cleanup");

// The selection is emptied first because the caller's object may hold flags from an earlier read.
// A missing flag key means not selected, while a missing name key takes the given default.
void readSec(const TMemIniFile &ini, const QString &dirs, const QString &files, const QString &prefix,
             const QString &suffix, const QString &defPrefix, const QString &defSuffix, TSecSettings &sec)
{
    sec.Selection.clear();
    if (ini.ReadBool(Sect, dirs, false))
        sec.Selection.include(ssDirs);
    if (ini.ReadBool(Sect, files, false))
        sec.Selection.include(ssFiles);
    sec.DirPrefix = ini.ReadString(Sect, prefix, defPrefix);
    sec.FileSuffix = ini.ReadString(Sect, suffix, defSuffix);
    sec.GetBDateSeparator();
}

// Counterpart of readSec over the same four keys; the date separator is not stored.
void writeSec(TMemIniFile &ini, const QString &dirs, const QString &files, const QString &prefix,
              const QString &suffix, const TSecSettings &sec)
{
    ini.WriteBool(Sect, dirs, sec.Selection.contains(ssDirs));
    ini.WriteBool(Sect, files, sec.Selection.contains(ssFiles));
    ini.WriteString(Sect, prefix, sec.DirPrefix);
    ini.WriteString(Sect, suffix, sec.FileSuffix);
}

} // namespace

// A key missing from the file follows the program's present settings. Once a task has been saved,
// its own values stand in the file and later changes in the program no longer reach it.
void ReadCleanupSecSettings(const TMemIniFile &AIni, TSecSettings &ABakSec, TSecSettings &ASyncSec)
{
    const TKvSecCopySettings sec = ProgramEnvironment()->ProgramSettings.SecCopySettings;
    readSec(AIni, QStringLiteral("BakDirs"), QStringLiteral("BakFiles"), QStringLiteral("BakPrefix"),
            QStringLiteral("BakSuffix"), sec.BakPrefix, sec.BakSuffix, ABakSec);
    readSec(AIni, QStringLiteral("SyncDirs"), QStringLiteral("SyncFiles"), QStringLiteral("SyncPrefix"),
            QStringLiteral("SyncSuffix"), sec.SyncPrefix, sec.SyncSuffix, ASyncSec);
}

// The key names repeat those of ReadCleanupSecSettings; a name changed in one place only would
// make the stored value fall back to its default on the next read.
void WriteCleanupSecSettings(TMemIniFile &AIni, const TSecSettings &ABakSec, const TSecSettings &ASyncSec)
{
    writeSec(AIni, QStringLiteral("BakDirs"), QStringLiteral("BakFiles"), QStringLiteral("BakPrefix"),
             QStringLiteral("BakSuffix"), ABakSec);
    writeSec(AIni, QStringLiteral("SyncDirs"), QStringLiteral("SyncFiles"), QStringLiteral("SyncPrefix"),
             QStringLiteral("SyncSuffix"), ASyncSec);
}

// The default 4102 is 0x1006: count 6, unit 0x1000 for months, bit 16 clear, so off. A count of 0
// becomes 1, one above 999 becomes 999, and an unknown unit is read as weeks.
TSecAgeOption TSecAgeOption::Unpack(int Value)
{
    TSecAgeOption o;
    o.Count = std::clamp(Value & 0xFFF, 1, 999);
    const int unit = Value & 0xF000;
    o.Unit = unit == 0x1000 ? Months : unit == 0x2000 ? Years : Weeks;
    o.On = (Value & 0x10000) != 0;
    return o;
}

// The clamp keeps the count inside its 12 bits, so it cannot spill into the unit, and the plain
// sum works because the three fields do not overlap. Three years switched on give 3 + 8192 + 65536
// = 73731.
int TSecAgeOption::Pack() const
{
    return std::clamp(Count, 1, 999) + (Unit == Months ? 0x1000 : Unit == Years ? 0x2000 : 0) + (On ? 0x10000 : 0);
}

// The syntax is chosen before the text is set, so that the text is taken as a regular expression
// or as a wildcard mask as the task says. If SetFilter throws, AFilter already has the new syntax
// and mode.
void TCleanupTask::ApplyFilter(TTextFilter &AFilter) const
{
    AFilter.SetRegular(Regular);
    AFilter.SetMode(FilterMode);
    AFilter.SetFilter(Filter.isEmpty() ? AFilter.MatchAll() : Filter);
}

// SendMail is the raw number from the file, so its range is checked before the cast to the enum.
TMailMode TCleanupTask::MailMode() const
{
    if (MailData.SMTP.isEmpty() || MailData.Recipients.isEmpty() || SendMail < mmNone || SendMail > mmError)
        return mmNone;
    return TMailMode(SendMail);
}

// The ISO form comes first because it reads alike under every locale and is the form
// SaveCleanupTask writes. The application's locale is asked next and the system's last, as the two
// may differ.
QDate ParseTaskDate(const QString &AText)
{
    const QString text = AText.trimmed();
    QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid())
        date = QLocale().toDate(text, QLocale::ShortFormat);
    if (!date.isValid())
        date = QLocale::system().toDate(text, QLocale::ShortFormat);
    return date;
}

// Keys are read in an order that matters in places: Regular before the default of Filter, and the
// filter settings before the trial compilation. The caller must look at Invalid before running the
// task, since an object is returned in that case too.
TCleanupTask LoadCleanupTask(const QString &AFileName, int ALogMode, const QDate &AToday)
{
    TCleanupTask t;
    const TKvSettings &program = ProgramEnvironment()->ProgramSettings;
    const auto ini = TUnicodeIniFile::CreateForRead(AFileName);
    t.Directory = ini->ReadString(Sect, QStringLiteral("Directory"), QString());
    // Files of older versions have no count and encode a fixed period in the mode.
    const int count = ini->ReadInteger(Sect, QStringLiteral("TimeCount"), 0);
    const int mode = ini->ReadInteger(Sect, QStringLiteral("Mode"), 2);
    // A file with neither key reaches this branch with mode 2 and gets four weeks, the same as the
    // defaults of TCleanupTask. Modes 0, 5 and 6 do not use the count, so the 1 they receive has
    // no effect.
    if (count == 0) {
        switch (mode) {
        case 1: t.Mode = 2, t.TimeCount = 1; break;
        case 2: t.Mode = 2, t.TimeCount = 4; break;
        case 3: t.Mode = 3, t.TimeCount = 6; break;
        case 4: t.Mode = 4, t.TimeCount = 1; break;
        default: t.Mode = mode, t.TimeCount = 1; break;
        }
    } else {
        t.Mode = mode;
        // A negative count would move the age limit into the future and make recent files count as
        // old; it becomes 1.
        t.TimeCount = std::clamp(count, 1, 999);
    }
    const QString dateText = ini->ReadString(Sect, QStringLiteral("Date"), QString());
    t.Date = dateText.isEmpty() ? AToday : ParseTaskDate(dateText);
    // Other modes do not use the date, so an unreadable one does not stop them.
    if ((t.Mode == 5 || t.Mode == 6) && !t.Date.isValid())
        t.Invalid = QStringLiteral("Invalid date: \"%1\"").arg(dateText);
    t.Types = ini->ReadInteger(Sect, QStringLiteral("Types"), 0);
    t.Subject = ini->ReadInteger(Sect, QStringLiteral("Subject"), csFiles);
    if (t.Subject != csRootDirs && t.Subject != csSecCopies)
        t.Subject = csFiles;
    t.Compressed = ini->ReadBool(Sect, QStringLiteral("Compressed"), true);
    t.IgnoreEnc = ini->ReadBool(Sect, QStringLiteral("IgnoreEnc"), true);
    t.FreeSpace = ini->ReadBool(Sect, QStringLiteral("FreeSpace"), false);
    t.SpaceSize = ini->ReadInt64(Sect, QStringLiteral("SpaceSize"), DefaultCleanupSpaceSize);
    t.TypeList = ini->ReadString(Sect, QStringLiteral("TypeList"), QString());
    t.DriveId = ini->ReadString(Sect, QStringLiteral("DriveId"), program.OtherSettings.DefDriveId);
    t.Sync = ini->ReadInteger(Sect, QStringLiteral("Sync"), 0);
    if (t.Sync != 1 && t.Sync != 2)
        t.Sync = 0;
    t.SyncDir = ini->ReadString(Sect, QStringLiteral("SyncDir"), QString());
    // A name of blanks counts as no folder. An earlier reason is kept, so the user sees the first
    // problem found.
    if (t.Sync == 2 && t.SyncDir.trimmed().isEmpty() && t.Invalid.isEmpty())
        t.Invalid = QStringLiteral("No directory for synchronization");
    t.UseRecycler = ini->ReadBool(Sect, QStringLiteral("UseRecycler"), false);
    t.EmptyDirs = ini->ReadBool(Sect, QStringLiteral("EmptyDirs"), true);
    t.EmptyRoot = ini->ReadBool(Sect, QStringLiteral("EmptyRoot"), true);
    ReadCleanupSecSettings(*ini, t.BakSec, t.SyncSec);
    t.SecAge = TSecAgeOption::Unpack(ini->ReadInteger(Sect, QStringLiteral("SecOptions"), DefaultSecOptions));
    t.Regular = ini->ReadBool(Sect, QStringLiteral("Regular"), false);
    const int filterMode = ini->ReadInteger(Sect, QStringLiteral("FilterMode"), 0);
    // SaveCleanupTask stores the enum's own number, so fmInclude has to stay 1 and fmExclude 2.
    t.FilterMode = filterMode == 1 ? fmInclude : filterMode == 2 ? fmExclude : fmOff;
    t.Filter = ini->ReadString(Sect, QStringLiteral("Filter"), t.Regular ? QStringLiteral(".") : QStringLiteral("*"));
    try {
        // The trial goes through ApplyFilter itself, so it compiles exactly the text, including
        // the replacement for an empty one, that a run will use.
        TTextFilter check(true, true);
        t.ApplyFilter(check);
    } catch (const EFilterError &e) {
        if (t.Invalid.isEmpty())
            t.Invalid = QStringLiteral("Invalid filter \"%1\": %2").arg(t.Filter, e.message());
    }
    // The mask applies to the default only; a stored value is taken as it is.
    t.LogFile = ini->ReadInteger(Sect, QStringLiteral("LogFile"), ALogMode & 7);
    t.LogName = ini->ReadString(Sect, QStringLiteral("LogName"), QString());
    t.FtpBackup = ini->ReadBool(Sect, QStringLiteral("FtpBackup"), false);
    t.SendMail = ini->ReadInteger(Sect, QStringLiteral("SendMail"), 0);
    // Sets the defaults first, so that keys missing from the section leave usable values.
    InitMailData(t.MailData);
    ReadMailData(*ini, QStringLiteral("Mail"), t.MailData);
    t.Username = ini->ReadString(QStringLiteral("User"), QStringLiteral("Username"), QString());
    // A password without a user name is not an account.
    if (!t.Username.isEmpty())
        t.UserPwd = QString::fromLatin1(
            DecodeSettingsPassword(ini->ReadString(QStringLiteral("User"), QStringLiteral("Password"), QString()).toLatin1()));
    return t;
}

// Invalid is not written; it is worked out afresh at each load.
bool SaveCleanupTask(const QString &AFileName, const TCleanupTask &t)
{
    const auto ini = TUnicodeIniFile::CreateForWrite(AFileName);
    ini->EraseSection(QStringLiteral("Global"));
    ini->WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("Kelvane"));
    // Clears keys that are no longer written, so that no stale value outlives the save.
    ini->EraseSection(Sect);
    ini->WriteString(Sect, QStringLiteral("Directory"), t.Directory);
    ini->WriteInteger(Sect, QStringLiteral("Mode"), t.Mode);
    // The lower bound also matters for reading: a stored 0 would be taken for an older file, and
    // its mode would be translated again.
    ini->WriteInteger(Sect, QStringLiteral("TimeCount"), std::clamp(t.TimeCount, 1, 999));
    ini->WriteString(Sect, QStringLiteral("Date"), t.Date.toString(Qt::ISODate));
    ini->WriteInteger(Sect, QStringLiteral("Types"), t.Types);
    ini->WriteInteger(Sect, QStringLiteral("Subject"), t.Subject);
    ini->WriteBool(Sect, QStringLiteral("Compressed"), t.Compressed);
    ini->WriteBool(Sect, QStringLiteral("IgnoreEnc"), t.IgnoreEnc);
    ini->WriteBool(Sect, QStringLiteral("FreeSpace"), t.FreeSpace);
    ini->WriteInt64(Sect, QStringLiteral("SpaceSize"), t.SpaceSize);
    ini->WriteString(Sect, QStringLiteral("TypeList"), t.TypeList);
    ini->WriteString(Sect, QStringLiteral("DriveId"), t.DriveId);
    ini->WriteInteger(Sect, QStringLiteral("Sync"), t.Sync);
    ini->WriteString(Sect, QStringLiteral("SyncDir"), t.SyncDir);
    ini->WriteBool(Sect, QStringLiteral("UseRecycler"), t.UseRecycler);
    ini->WriteBool(Sect, QStringLiteral("EmptyDirs"), t.EmptyDirs);
    ini->WriteBool(Sect, QStringLiteral("EmptyRoot"), t.EmptyRoot);
    WriteCleanupSecSettings(*ini, t.BakSec, t.SyncSec);
    ini->WriteInteger(Sect, QStringLiteral("SecOptions"), t.SecAge.Pack());
    ini->WriteBool(Sect, QStringLiteral("Regular"), t.Regular);
    ini->WriteInteger(Sect, QStringLiteral("FilterMode"), int(t.FilterMode));
    ini->WriteString(Sect, QStringLiteral("Filter"), t.Filter);
    ini->WriteInteger(Sect, QStringLiteral("LogFile"), t.LogFile);
    ini->WriteString(Sect, QStringLiteral("LogName"), t.LogName);
    ini->WriteBool(Sect, QStringLiteral("FtpBackup"), t.FtpBackup);
    ini->WriteInteger(Sect, QStringLiteral("SendMail"), t.SendMail);
    WriteMailData(*ini, QStringLiteral("Mail"), t.MailData);
    ini->WriteString(QStringLiteral("User"), QStringLiteral("Username"), t.Username);
    // An empty password is stored as empty text and not as the encoding of nothing.
    ini->WriteString(QStringLiteral("User"), QStringLiteral("Password"),
                     t.UserPwd.isEmpty() ? QString() : QString::fromLatin1(EncodeSettingsPassword(t.UserPwd.toLatin1())));
    // Close reports a failure, hence the negation; its result decides the return value for all the
    // writes above.
    return !ini->Close();
}

} // namespace kv
