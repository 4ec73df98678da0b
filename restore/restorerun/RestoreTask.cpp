/*
 * Turns the ini file of a restore task into a TRestoreTask and back. The reader builds a fresh
 * object key by key, falls back to defaults or program settings where a key is absent, and
 * corrects several values that are out of range; a date that cannot be parsed is the one thing it
 * reports as a failure. The writer erases the sections "Global", "Restore" and "User" before
 * filling them, so both functions must agree on key names, on the inverted security copy flags and
 * on how passwords are encoded. Whether a run sends mail is decided later by RunMailMode, not
 * while loading.
 */
#include "restore/restorerun/RestoreTask.h"

#include "foundation/crypto/Crypt.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/ProgramEnvironment.h"

#include <QLocale>

#include <algorithm>

namespace kv {

namespace {

// The sections "Restore" and "User" both hold a key named "Password": the first belongs to
// encrypted copies, the second to the user name, so the section constant decides which one is
// meant.
const QString secRestore = QStringLiteral("Restore");
const QString secUser = QStringLiteral("User");

// ISO first (what the writer writes), then the locale's short format of older files.
QDate parseTaskDate(const QString &Text)
{
    // ISO must be tried first, because its result does not depend on the locale. The fallback
    // follows the default locale of the running program, so the same old text can parse on one
    // machine and fail on another. When both fail, the invalid date goes back to the caller, which
    // has to test it.
    QDate date = QDate::fromString(Text.trimmed(), Qt::ISODate);
    if (!date.isValid())
        date = QLocale().toDate(Text.trimmed(), QLocale::ShortFormat);
    return date;
}

// Kind is the key prefix: "Bak" reads "BakDirs", "BakFiles", "BakPrefix" and "BakSuffix". The
// flags are inverted here and again in writeSec, so a change to one needs the same change to the
// other. A missing "BakDirs" reads as true and gives IncludeDirs false: such folders are left out
// by default.
void readSec(const TUnicodeIniFile &Ini, const QString &Kind, const QString &DefPrefix, const QString &DefSuffix,
             TRestoreSecCopies &Sec)
{
    Sec.IncludeDirs = !Ini.ReadBool(secRestore, Kind + QStringLiteral("Dirs"), true);
    Sec.IncludeFiles = !Ini.ReadBool(secRestore, Kind + QStringLiteral("Files"), true);
    Sec.DirPrefix = Ini.ReadString(secRestore, Kind + QStringLiteral("Prefix"), DefPrefix);
    Sec.FileSuffix = Ini.ReadString(secRestore, Kind + QStringLiteral("Suffix"), DefSuffix);
}

void writeSec(TUnicodeIniFile &Ini, const QString &Kind, const TRestoreSecCopies &Sec)
{
    Ini.WriteBool(secRestore, Kind + QStringLiteral("Dirs"), !Sec.IncludeDirs);
    Ini.WriteBool(secRestore, Kind + QStringLiteral("Files"), !Sec.IncludeFiles);
    Ini.WriteString(secRestore, Kind + QStringLiteral("Prefix"), Sec.DirPrefix);
    Ini.WriteString(secRestore, Kind + QStringLiteral("Suffix"), Sec.FileSuffix);
}

// Looks at the name alone and ignores case, so "Data.ZIP" counts although nothing checks that the
// archive exists.
bool isZipName(const QString &Name)
{
    return Name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
}

} // namespace

TMailMode TRestoreTask::RunMailMode() const
{
    // The range test comes before the cast, so a SendMail set outside the reader can't become a
    // TMailMode without a meaning. The stored value itself is left alone, so the choice survives
    // until server and recipients are filled in.
    if (MailData.SMTP.isEmpty() || MailData.Recipients.isEmpty() || SendMail < mmNone || SendMail > mmError)
        return mmNone;
    return TMailMode(SendMail);
}

TRestoreTaskLoad ReadRestoreTask(const QString &FileName, TRestoreTask &Task)
{
    const auto program = ProgramEnvironment();
    // A reference into the object that program gives access to, so program has to stay in scope as
    // long as secDefaults is used.
    const TKvSecCopySettings &secDefaults = program->ProgramSettings.SecCopySettings;
    const auto ini = TUnicodeIniFile::CreateForRead(FileName);
    // Everything is read into a new object that replaces Task at the end, so no earlier value of
    // Task survives for a key that is absent from the file.
    TRestoreTask t;
    t.Source = ini->ReadString(secRestore, QStringLiteral("Source"), QString());
    if (t.Source.isEmpty())
        t.Source = ini->ReadString(secRestore, QStringLiteral("SourceDir"), QString());
    // Read ahead of the other keys because both the target folder and the check of RestoreMode
    // below depend on it.
    const bool ftpBackup = ini->ReadBool(secRestore, QStringLiteral("FtpBackup"), false);
    // An FTP backup names no local source, but its target all the same.
    if (!t.Source.isEmpty() || ftpBackup)
        t.DestDir = ini->ReadString(secRestore, QStringLiteral("DestDir"), QString());
    t.Origin = ini->ReadBool(secRestore, QStringLiteral("Origin"), false);
    t.Overwrite = ini->ReadInteger(secRestore, QStringLiteral("Overwrite"), 2);
    t.Mode = ini->ReadInteger(secRestore, QStringLiteral("Mode"), 0);
    // The default 0 lies below the range on purpose of the clamp: a missing key gives 1, and a
    // stored 5000 gives 999.
    t.TimeCount = std::clamp(ini->ReadInteger(secRestore, QStringLiteral("TimeCount"), 0), 1, 999);
    TRestoreTaskLoad load;
    const QString dateText = ini->ReadString(secRestore, QStringLiteral("Date"), QString());
    // An empty or missing date means the current day. Text that is there but can't be parsed,
    // blanks included, stays invalid and is reported below; reading goes on all the same and Task
    // is still replaced, so the caller must look at Ok before running it.
    t.Date = dateText.isEmpty() ? QDate::currentDate() : parseTaskDate(dateText);
    if (!t.Date.isValid()) {
        load.Ok = false;
        load.Error = QStringLiteral("Invalid date \"%1\" in task \"%2\"").arg(dateText, FileName);
    }
    t.RestoreMode = ini->ReadInteger(secRestore, QStringLiteral("RestoreMode"), 0);
    // A local zip layout needs an archive as its source; an FTP backup names none (section
    // "Ftp" says where it lies), so its layout is taken as stored.
    if ((!ftpBackup && !isZipName(t.Source)) || t.RestoreMode < 0 || t.RestoreMode > 2)
        t.RestoreMode = 0;
    t.ClearDest = ini->ReadBool(secRestore, QStringLiteral("ClearDest"), false);
    t.LogName = ini->ReadString(secRestore, QStringLiteral("LogName"), QString());
    t.LogFile = ini->ReadInteger(secRestore, QStringLiteral("LogFile"), 1);
    t.UnCompress = ini->ReadInteger(secRestore, QStringLiteral("UnCompress"), 1);
    t.NoDecrypt = ini->ReadBool(secRestore, QStringLiteral("NoDecrypt"), false);
    // The encoded form is plain Latin-1 text, hence toLatin1 here and fromLatin1 in the writer.
    t.Password = DecodeSettingsPassword(ini->ReadString(secRestore, QStringLiteral("Password"), QString()).toLatin1());
    t.CreationTime = ini->ReadBool(secRestore, QStringLiteral("CreationTime"), true);
    t.CopyPermissions = ini->ReadBool(secRestore, QStringLiteral("CopyPermissions"), false);
    t.AllowJunctions = ini->ReadBool(secRestore, QStringLiteral("AllowJunctions"), false);
    t.CopySummary = ini->ReadBool(secRestore, QStringLiteral("CopySummary"), false);
    t.CopyAltStreams = ini->ReadBool(secRestore, QStringLiteral("CopyAltStreams"), false);
    t.EmptyDirs = ini->ReadBool(secRestore, QStringLiteral("EmptyDirs"), false);
    t.ArchBit = ini->ReadBool(secRestore, QStringLiteral("ArchBit"), false);
    t.SyncMode = ini->ReadBool(secRestore, QStringLiteral("SyncMode"), false);
    t.SecurityCopies = ini->ReadBool(secRestore, QStringLiteral("SecurityCopies"), false);
    readSec(*ini, QStringLiteral("Bak"), secDefaults.BakPrefix, secDefaults.BakSuffix, t.BakSec);
    readSec(*ini, QStringLiteral("Sync"), secDefaults.SyncPrefix, secDefaults.SyncSuffix, t.SyncSec);
    t.Regular = ini->ReadBool(secRestore, QStringLiteral("Regular"), false);
    // Clamped before the cast, so a stored 7 becomes 2 and a negative number 0, and the enum holds
    // a value from 0 to 2.
    t.FilterMode = TFilterMode(std::clamp(ini->ReadInteger(secRestore, QStringLiteral("FilterMode"), 0), 0, 2));
    // The default depends on Regular, which therefore has to be read first: "." as a regular
    // expression, "*" as a wildcard.
    t.Filter = ini->ReadString(secRestore, QStringLiteral("Filter"), t.Regular ? QStringLiteral(".") : QStringLiteral("*"));
    t.DriveId = ini->ReadString(secRestore, QStringLiteral("DriveId"), program->ProgramSettings.OtherSettings.DefDriveId);
    t.Timespan = ini->ReadInteger(secRestore, QStringLiteral("Timespan"), 2);
    // Zero and negative values are replaced by the default 2, not raised to 1; a stored 1 is kept.
    if (t.Timespan < 1)
        t.Timespan = 2;
    t.IgnoreDst = ini->ReadBool(secRestore, QStringLiteral("IgnoreDst"), false);
    t.FtpBackup = ftpBackup;
    t.SendMail = ini->ReadInteger(secRestore, QStringLiteral("SendMail"), 0);
    InitMailData(t.MailData);
    ReadMailData(*ini, QStringLiteral("Mail"), t.MailData);
    // The tick stays while the mail settings are incomplete: the run sends nothing then.
    if (t.SendMail < mmNone || t.SendMail > mmError)
        t.SendMail = mmNone;
    InitFtpParams(t.Ftp);
    ReadFtpParams(*ini, QStringLiteral("Ftp"), t.Ftp);
    // The password is decoded only beside a user name; without one UserPwd stays empty, whatever
    // the file holds.
    t.UserName = ini->ReadString(secUser, QStringLiteral("Username"), QString());
    if (!t.UserName.isEmpty())
        t.UserPwd = DecodeSettingsPassword(ini->ReadString(secUser, QStringLiteral("Password"), QString()).toLatin1());
    Task = std::move(t);
    return load;
}

bool WriteRestoreTask(const QString &FileName, const TRestoreTask &Task)
{
    const auto ini = TUnicodeIniFile::CreateForWrite(FileName);
    ini->EraseSection(QStringLiteral("Global"));
    ini->WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("Kelvane"));
    // Erasing first removes keys that are not written again below: the older "SourceDir", a
    // "Password" that has since been cleared, and "ClearDest", which reads as false after a save.
    ini->EraseSection(secRestore);
    ini->WriteString(secRestore, QStringLiteral("Source"), Task.Source);
    ini->WriteString(secRestore, QStringLiteral("DestDir"), Task.DestDir);
    ini->WriteBool(secRestore, QStringLiteral("Origin"), Task.Origin);
    ini->WriteInteger(secRestore, QStringLiteral("Overwrite"), Task.Overwrite);
    ini->WriteInteger(secRestore, QStringLiteral("Mode"), Task.Mode);
    ini->WriteInteger(secRestore, QStringLiteral("TimeCount"), Task.TimeCount);
    // A Date that was never set gives empty text here, which the reader takes as the current day.
    ini->WriteString(secRestore, QStringLiteral("Date"), Task.Date.toString(Qt::ISODate));
    ini->WriteInteger(secRestore, QStringLiteral("RestoreMode"), Task.RestoreMode);
    ini->WriteInteger(secRestore, QStringLiteral("LogFile"), Task.LogFile);
    ini->WriteString(secRestore, QStringLiteral("LogName"), Task.LogName);
    ini->WriteBool(secRestore, QStringLiteral("CreationTime"), Task.CreationTime);
    ini->WriteBool(secRestore, QStringLiteral("CopyPermissions"), Task.CopyPermissions);
    ini->WriteBool(secRestore, QStringLiteral("AllowJunctions"), Task.AllowJunctions);
    ini->WriteBool(secRestore, QStringLiteral("CopySummary"), Task.CopySummary);
    ini->WriteBool(secRestore, QStringLiteral("CopyAltStreams"), Task.CopyAltStreams);
    ini->WriteBool(secRestore, QStringLiteral("EmptyDirs"), Task.EmptyDirs);
    ini->WriteBool(secRestore, QStringLiteral("ArchBit"), Task.ArchBit);
    ini->WriteBool(secRestore, QStringLiteral("SyncMode"), Task.SyncMode);
    ini->WriteInteger(secRestore, QStringLiteral("UnCompress"), Task.UnCompress);
    ini->WriteBool(secRestore, QStringLiteral("NoDecrypt"), Task.NoDecrypt);
    if (!Task.Password.isEmpty())
        ini->WriteString(secRestore, QStringLiteral("Password"), QString::fromLatin1(EncodeSettingsPassword(Task.Password)));
    ini->WriteBool(secRestore, QStringLiteral("SecurityCopies"), Task.SecurityCopies);
    writeSec(*ini, QStringLiteral("Bak"), Task.BakSec);
    writeSec(*ini, QStringLiteral("Sync"), Task.SyncSec);
    ini->WriteBool(secRestore, QStringLiteral("Regular"), Task.Regular);
    ini->WriteInteger(secRestore, QStringLiteral("FilterMode"), int(Task.FilterMode));
    ini->WriteString(secRestore, QStringLiteral("Filter"), Task.Filter);
    ini->WriteString(secRestore, QStringLiteral("DriveId"), Task.DriveId);
    ini->WriteInteger(secRestore, QStringLiteral("Timespan"), Task.Timespan);
    ini->WriteBool(secRestore, QStringLiteral("IgnoreDst"), Task.IgnoreDst);
    ini->WriteBool(secRestore, QStringLiteral("FtpBackup"), Task.FtpBackup);
    ini->WriteInteger(secRestore, QStringLiteral("SendMail"), Task.SendMail);
    WriteFtpParams(*ini, QStringLiteral("Ftp"), Task.Ftp);
    WriteMailData(*ini, QStringLiteral("Mail"), Task.MailData);
    ini->EraseSection(secUser);
    ini->WriteString(secUser, QStringLiteral("Username"), Task.UserName);
    ini->WriteString(secUser, QStringLiteral("Password"),
                     Task.UserPwd.isEmpty() ? QString() : QString::fromLatin1(EncodeSettingsPassword(Task.UserPwd)));
    // Close supplies the one result that is checked, so a failure of the writes has to show up
    // there.
    return !ini->Close().failed();
}

} // namespace kv
