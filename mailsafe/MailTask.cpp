/*
 * Translates the settings of a mail profile into the ini-style task files that the main program
 * runs, and reads them back for the window. A backup task has two sources: Dir000 is the profile
 * folder and Dir001 its calendar data. LoadTaskSettings and WriteBackupTask are mirror images that
 * share several encodings, such as the shifted log mode and the replaced quotes in the note, so a
 * change to one needs the matching change in the other. The writers open an existing file with its
 * keys kept, set their own and return the result of Close, which the caller has to check.
 */
#include "mailsafe/MailTask.h"

#include "foundation/crypto/Crypt.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/GnuGetText.h"
#include "foundation/text/NumberUtils.h"

#include <QFileInfo>

namespace kv {

namespace {

const QString Global = QStringLiteral("Global");
// The client's own folders beside the mail: caches, logs, crash reports, the calendar data (a
// source of its own), backups and data reporting. They name folders of the profile's first
// level only: the same names below Mail/ and ImapMail/ are accounts and mail folders
// ("login.example.org", "Logistics.sbd").
const char *const FixedMasks[] = {"*cache*", "log*", "crash*", "calendar-data", "backup", "datareporting"};
// Left out inside calendar-data. It needs its own mask because FixedMasks is matched only against
// the profile's first level, where this folder does not lie.
const char *const CalendarMask = "backup";
// Formats that hold already compressed data, as one comma-separated list without dots or blanks.
// The pieces of the literal are joined as they stand, so the comma after "png" is what keeps it
// apart from "pptx".
const QString NoCompTypes = QStringLiteral(
    "7z,ace,arc,arj,bz2,cab,docx,epub,gif,gz,gze,jpeg,jpg,lha,lzh,mp3,mp4,mpg,odg,odp,ods,odt,otp,ots,ott,pdf,png,"
    "pptx,rar,webm,webp,xlsm,xlsx,xpi,zip,zipx");

// The running client's lock files: "lock" is a symbolic link to "<host>:+<process id>" that never
// resolves, ".parentlock" the file it locks. Neither is data, and reading the link fails.
const char *const ClientLockFiles[] = {"lock", ".parentlock"};

// The folder is joined by plain concatenation, so it must end in "/" or be empty: "/home/u/logs/"
// gives "/home/u/logs/%taskname%.log". The placeholder goes into the task file unexpanded.
QString logName(const QString &logDir)
{
    return logDir + QStringLiteral("%taskname%") + QLatin1Char('.') + QStringLiteral("log");
}

void writeProgramInfo(TUnicodeIniFile &ini)
{
    ini.WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("Kelvane"));
    ini.WriteProgramInfo(QStringLiteral("Version"), ProgramVersionInfo.Version);
}

// The keys of one source folder that both folders of the task share, after Source.
void writeDirKeys(TMemIniFile &ini, const QString &s, int filterMode)
{
    ini.WriteString(s, QStringLiteral("Volume"), QString());
    ini.WriteInteger(s, QStringLiteral("Regular"), 0);
    // 2 goes with the profile folder, whose Filter key lists files to leave out; 0 goes with the
    // calendar folder, for which no Filter key is written.
    ini.WriteInteger(s, QStringLiteral("FilterMode"), filterMode);
}

QStringList fixedMasks()
{
    QStringList masks;
    for (const char *mask : FixedMasks)
        masks.append(QLatin1String(mask));
    return masks;
}

// The masks of "exclude": the user's own, which apply at every depth as folder masks do.
QStringList extraMasks(const QString &excludedDirs)
{
    // Empty entries are dropped and blanks around a name removed: "Archive,, Old" gives "Archive"
    // and "Old".
    QStringList masks;
    for (const QString &entry : excludedDirs.split(QLatin1Char(','), Qt::SkipEmptyParts))
        masks.append(entry.trimmed());
    return masks;
}

// Writes the part of a source section that follows the file filter. The parameters leave out
// different things: exclude holds file types, dirFilter holds masks for folders at every depth,
// and excludedFolders names particular subfolders found on disk.
void writeDirTail(TMemIniFile &ini, const QString &s, const QString &exclude, const QString &dirFilter,
                  const QStringList &excludedFolders)
{
    ini.WriteInteger(s, QStringLiteral("ExtRegular"), 0);
    ini.WriteInteger(s, QStringLiteral("ExtFilterMode"), 0);
    ini.WriteString(s, QStringLiteral("ExtFilter"), QStringLiteral("*"));
    ini.WriteInteger(s, QStringLiteral("Attributes"), 0);
    ini.WriteInteger(s, QStringLiteral("SyncCount"), 0);
    ini.WriteInteger(s, QStringLiteral("BackupMode"), 1);
    ini.WriteString(s, QStringLiteral("Exclude"), exclude);
    ini.WriteString(s, QStringLiteral("DirFilter"), dirFilter);
    // With IncludeDirs 0 the listed subfolders are the ones left out.
    ini.WriteInteger(s, QStringLiteral("IncludeDirs"), 0);
    // Numbered from zero with three digits: "cache2" and "crash reports" become SubDir000 and
    // SubDir001, the second one quoted because of its blank.
    for (int i = 0; i < excludedFolders.size(); ++i)
        ini.WriteString(s, QStringLiteral("SubDir") + IntToStrZero(i, 3),
                        QuoteIfContains(excludedFolders[i], QStringLiteral(" ")));
    // Tells how many entries are current. The file is not emptied before writing, so after a
    // longer list in an earlier run, higher SubDir numbers can still be in it.
    ini.WriteInteger(s, QStringLiteral("SubCount"), int(excludedFolders.size()));
}

void writeGlobalOptions(TMemIniFile &ini, const TMailTask &t, int logMode)
{
    const auto zero = [&ini](const char *key) { ini.WriteInteger(Global, QLatin1String(key), 0); };
    zero("DeleteFile");
    zero("DeleteDirs");
    zero("Verify");
    zero("UseVss");
    // Stored the other way round from the field; LoadTaskSettings negates it again.
    ini.WriteBool(Global, QStringLiteral("Compress"), !t.NoCompress);
    ini.WriteInteger(Global, QStringLiteral("CompressAsZip"), 1);
    ini.WriteString(Global, QStringLiteral("NoCompTypes"), NoCompTypes);
    // One key holds both the switch and the mode. With Encrypt off a CryptMode of 2 is written as
    // 0, so the chosen mode is not kept and loads back as 0.
    ini.WriteInteger(Global, QStringLiteral("Encrypt"), t.Encrypt ? t.CryptMode : 0);
    ini.WriteBool(Global, QStringLiteral("FixPassword"), t.FixPassword);
    // The encoded form is what the file holds, and LoadTaskSettings reverses it with
    // DecodeSettingsPassword. Latin-1 maps each byte to one character and back, so the encoded
    // bytes survive the trip through QString.
    ini.WriteString(Global, QStringLiteral("Password"), QString::fromLatin1(EncodeSettingsPassword(t.CryptPwd)));
    // A log mode from the command line is written as it is, 0 included; -1 means none was given.
    // Otherwise the index is shifted by one, so short (0) becomes 1 and long (1) becomes 2.
    ini.WriteInteger(Global, QStringLiteral("LogFile"), logMode >= 0 ? logMode : t.LogIndex + 1);
    ini.WriteString(Global, QStringLiteral("LogName"), logName(t.LogDir));
    ini.WriteInteger(Global, QStringLiteral("Timespan"), 2);
    ini.WriteInteger(Global, QStringLiteral("IgnoreDst"), 1);
    // Mail moved to another disk and linked back is common on Linux: what a link in the profile
    // leads to is backed up in its place (a link back up the profile is skipped by the walk).
    ini.WriteInteger(Global, QStringLiteral("IgnoreJunctions"), 0);
    ini.WriteInteger(Global, QStringLiteral("AllowJunctions"), 1);
    for (const char *key : {"FollowJunctions", "ScanDirectories", "NoWriteCache", "TimestampFile", "SkipUnavailDir",
                            "DestMode"})
        zero(key);
    ini.WriteInteger(Global, QStringLiteral("SyncMode"), t.SyncMode);
    ini.WriteBool(Global, QStringLiteral("UseRecycler"), t.UseRecycler);
    zero("CopySummary");
    zero("CopyPermissions");
    ini.WriteInteger(Global, QStringLiteral("CreationTime"), 1);
    ini.WriteInteger(Global, QStringLiteral("EmptyDirs"), 1);
    for (const char *key : {"ClearDest", "ArchBit", "UseArch", "OnlyArch"})
        zero(key);
}

} // namespace

// The extension is replaced, not appended: "default-release" gives "tb-default-release.buj", while
// "work.old" gives "tb-work.buj". Invalid characters are replaced before the folder is joined on,
// so its separators stay intact.
QString GetTaskFileName(const QString &JobDir, const QString &AProfile)
{
    return ChangeExt(JoinPath(JobDir, QStringLiteral("tb-") + ReplaceInvalidChars(AProfile, QLatin1Char('_'))),
                     QStringLiteral("buj"));
}

QString FileFilter(const QString &ExcludedFiles)
{
    // A lock file the user already listed, in any case, is not added twice: "a.tmp,LOCK" becomes
    // "a.tmp|LOCK|.parentlock". Empty input still yields "lock|.parentlock".
    QStringList names = ExcludedFiles.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const char *lock : ClientLockFiles) {
        if (!names.contains(QLatin1String(lock), Qt::CaseInsensitive))
            names.append(QLatin1String(lock));
    }
    return names.join(QLatin1Char('|'));
}

QStringList DirMasks(const QString &ExcludedDirs)
{
    // The fixed masks come first, so they take Mask000 to Mask005 in the task and the user's start
    // at Mask006.
    return fixedMasks() + extraMasks(ExcludedDirs);
}

QString GetRunOptions(int StatusMode, int WaitTime, bool OnTop)
{
    const char *words[] = {"wait", "delay", "quiet", "error", "silent"};
    // The position in the array is the status mode, so the order of the words must not change. A
    // mode outside 0 to 4 would read past the array and gets "delay" instead.
    const char *word = StatusMode >= 0 && StatusMode <= 4 ? words[StatusMode] : "delay";
    QString s = MakeOptionValue(QStringLiteral("prompt"), QLatin1String(word));
    // Only "delay" and "error" take a time: mode 3 with 10 seconds gives prompt "error" and wait
    // "10", mode 2 gives "quiet" and no wait option.
    if (StatusMode == 1 || StatusMode == 3)
        s += MakeOptionValue(QStringLiteral("wait"), QString::number(WaitTime));
    s += MakeOptionValue(QStringLiteral("status"), OnTop ? QStringLiteral("ontop") : QStringLiteral("normal"));
    return s + MakeOption(QStringLiteral("hide")) + MakeOption(QStringLiteral("force"));
}

// Fills only what the task file stores. The backup directory, the profile and log folders, the
// calendar switch and the exclusion lists are not touched, so the caller has to set them itself.
bool LoadTaskSettings(const QString &AFileName, TMailTask &Task)
{
    if (!QFileInfo(AFileName).isFile())
        return false;
    const TMemIniFile ini(AFileName);
    Task.TaskNote = ini.ReadString(Global, QStringLiteral("Note"), QString()).replace(QLatin1Char('#'), QLatin1Char('"'));
    // The present value serves as the default, so a file without this key leaves the caller's
    // DriveId in place.
    Task.DriveId = ini.ReadString(Global, QStringLiteral("DriveId"), Task.DriveId);
    // WriteBackupTask does not write this key, so saving a task leaves the number in the file as
    // it was.
    Task.BackupCount = ini.ReadInteger(Global, QStringLiteral("BackupCount"), 1);
    Task.NoCompress = !ini.ReadBool(Global, QStringLiteral("Compress"), true);
    ReadMailData(ini, QStringLiteral("Mail"), Task.MailData);
    // Clamped before the cast so that a damaged or foreign value still gives a valid enumerator: 7
    // becomes 2, -1 becomes 0.
    Task.MailMode = TMailMode(qBound(0, ini.ReadInteger(Global, QStringLiteral("SendMail"), 0), 2));
    // Mail cannot be sent without a server and a recipient, so the stored mode is dropped when
    // either is empty. This has to follow ReadMailData, which fills both.
    if (Task.MailData.SMTP.isEmpty() || Task.MailData.Recipients.isEmpty())
        Task.MailMode = mmNone;
    // The order matters: Encrypt is derived from the mode, and FixPassword counts only when
    // Encrypt came out true.
    Task.CryptMode = ini.ReadInteger(Global, QStringLiteral("Encrypt"), 0);
    Task.Encrypt = Task.CryptMode > 0;
    Task.FixPassword = Task.Encrypt && ini.ReadBool(Global, QStringLiteral("FixPassword"), false);
    Task.CryptPwd = DecodeSettingsPassword(ini.ReadString(Global, QStringLiteral("Password"), QString()).toLatin1());
    // Undoes the shift made on writing: 1 gives index 0 and 2 gives index 1. The values 0 and 3
    // would give -1 and 2, which are not valid indexes, and fall back to 0.
    const int logFile = ini.ReadInteger(Global, QStringLiteral("LogFile"), 1) - 1;
    Task.LogIndex = logFile < 0 || logFile >= 2 ? 0 : logFile;
    Task.SyncMode = ini.ReadInteger(Global, QStringLiteral("SyncMode"), 0) != 0 ? 1 : 0;
    // The recycler option counts only together with synchronisation; without it a stored 1 is read
    // as false.
    Task.UseRecycler = Task.SyncMode != 0 && ini.ReadBool(Global, QStringLiteral("UseRecycler"), false);
    return true;
}

IniWriteError WriteBackupTask(const QString &AFileName, const TMailTask &Task, const QString &Destination,
                              int LogMode)
{
    TUnicodeIniFile ini(AFileName, TUnicodeIniFile::Access::Write);
    // Leaves before any key is set: the existing keys are meant to survive, and they are not known
    // when loading failed.
    if (ini.LoadError() != 0)
        return ini.Close();
    writeProgramInfo(ini);
    ini.WriteInteger(Global, QStringLiteral("FtpBackup"), 0);
    ini.WriteString(Global, QStringLiteral("Destination"), Destination);
    // Double quotes are stored as "#" and turned back on loading, so the default text ends up
    // between two "#" in the file. The replacement works in place on this copy and leaves Task as
    // it was.
    QString note = Task.TaskNote.isEmpty() ? QLatin1Char('"') + _("Thunderbird mail backup") + QLatin1Char('"')
                                           : Task.TaskNote;
    ini.WriteString(Global, QStringLiteral("Note"), note.replace(QLatin1Char('"'), QLatin1Char('#')));
    ini.WriteString(Global, QStringLiteral("DriveId"), Task.DriveId);
    ini.WriteInteger(Global, QStringLiteral("SendMail"), Task.MailMode);
    WriteMailData(ini, QStringLiteral("Mail"), Task.MailData);
    writeGlobalOptions(ini, Task, LogMode);

    const QStringList masks = DirMasks(Task.ExcludedDirs);
    const QString filter = QStringLiteral("DirFilter");
    for (int i = 0; i < masks.size(); ++i)
        ini.WriteString(filter, QStringLiteral("Mask") + IntToStrZero(i, 3), masks[i]);
    ini.WriteInteger(filter, QStringLiteral("Count"), int(masks.size()));
    // Both sections are written every time; leaving out the calendar only sets Enabled to 0 in
    // Dir001, so the count stays 2.
    ini.WriteInteger(Global, QStringLiteral("DirCount"), 2);

    // This form without a final "/" is the base for the source path, the search for excluded
    // folders and the calendar path.
    const QString mailDir = withoutTrailingDelimiters(Task.MailDir);
    QString s = QStringLiteral("Dir000");
    ini.WriteInteger(s, QStringLiteral("Enabled"), 1);
    ini.WriteString(s, QStringLiteral("Source"), mailDir);
    writeDirKeys(ini, s, 2);
    ini.WriteString(s, QStringLiteral("Filter"), FileFilter(Task.ExcludedFiles));
    // Listed when the task is written, which is before every run.
    writeDirTail(ini, s, Task.ExcludedTypes, extraMasks(Task.ExcludedDirs).join(QLatin1Char(',')),
                 FoldersMatching(mailDir, fixedMasks()));

    s = QStringLiteral("Dir001");
    const QString calendarDir = JoinPath(mailDir, QStringLiteral("calendar-data"));
    // The profile source already leaves out calendar-data through the fixed masks, so this switch
    // alone decides whether calendar data is backed up at all.
    ini.WriteBool(s, QStringLiteral("Enabled"), Task.Calendar);
    ini.WriteString(s, QStringLiteral("Source"), calendarDir);
    writeDirKeys(ini, s, 0);
    writeDirTail(ini, s, QString(), QString(), FoldersMatching(calendarDir, {QLatin1String(CalendarMask)}));
    // A profile that never used the calendar has no such folder: the run passes it by.
    ini.WriteInteger(s, QStringLiteral("Optional"), 1);
    return ini.Close();
}

// The profile name is the section, so several profiles backed up to one folder keep their entries
// side by side, and a repeated backup only replaces its own Path.
IniWriteError WriteProfileInfo(const QString &ADir, const QString &AProfile, const QString &MailDir)
{
    TUnicodeIniFile ini(JoinPath(ADir, ProfileInfoName), TUnicodeIniFile::Access::Write);
    ini.WriteString(AProfile, QStringLiteral("Path"), MailDir);
    return ini.Close();
}

bool IsProfileInfo(const QString &AFileName)
{
    if (!QFileInfo(AFileName).isFile())
        return false;
    const TMemIniFile ini(AFileName);
    // An empty file loads without error but has no section, and a file of another kind may lose
    // lines in parsing; both are refused here.
    return ini.LoadError() == 0 && ini.DroppedLines() == 0 && !ini.ReadSections().isEmpty();
}

QString ReadProfileInfo(const QString &AFileName, const QString &AProfile)
{
    if (!IsProfileInfo(AFileName))
        return {};
    // Parsed anew, as the check above keeps its copy to itself. A missing section and a missing
    // Path both give an empty string.
    const TMemIniFile ini(AFileName);
    return ini.ReadString(AProfile, QStringLiteral("Path"), QString());
}

int GetBackupCompression(const QString &ADir)
{
    const QString prefs = JoinPath(ADir, QStringLiteral("prefs.js"));
    // The order decides when several forms lie side by side: a folder with both "prefs.js.zip" and
    // "prefs.js" counts as zip (3), and the plain file is looked at last.
    if (QFileInfo::exists(prefs + QStringLiteral(".zip")))
        return 3;
    if (QFileInfo::exists(prefs + QStringLiteral(".gz")) || QFileInfo::exists(prefs + QStringLiteral(".gze")))
        return 1;
    if (QFileInfo::exists(prefs))
        return 0;
    return -1;
}

IniWriteError WriteRestoreTask(const QString &AFileName, const TMailRestoreTask &Task)
{
    TUnicodeIniFile ini(AFileName, TUnicodeIniFile::Access::Write);
    if (ini.LoadError() != 0)
        return ini.Close();
    ini.EraseSection(Global);
    writeProgramInfo(ini);
    const QString r = QStringLiteral("Restore");
    const auto integer = [&ini, &r](const char *key, int value) { ini.WriteInteger(r, QLatin1String(key), value); };
    const auto text = [&ini, &r](const char *key, const QString &value) { ini.WriteString(r, QLatin1String(key), value); };
    text("Source", Task.Source);
    text("DestDir", Task.DestDir);
    integer("Origin", 0);
    integer("Overwrite", 0);
    integer("RestoreMode", 0);
    integer("ClearDest", Task.Clear ? 1 : 0);
    // The same shift by one as in the backup task: 0 is written as 1, 1 as 2.
    integer("LogFile", Task.LogIndex + 1);
    text("LogName", logName(Task.LogDir));
    integer("CreationTime", 1);
    for (const char *key : {"CopyPermissions", "AllowJunctions", "CopySummary", "EmptyDirs"})
        integer(key, 0);
    integer("UnCompress", Task.UnCompress);
    integer("NoDecrypt", 0);
    // Written although it is empty, because the file keeps its earlier keys and an old password
    // would otherwise remain in it.
    text("Password", QString());
    integer("SecurityCopies", 0);
    integer("BakSecMode", 0);
    integer("BakDirs", 1);
    integer("BakFiles", 1);
    text("BakPrefix", QStringLiteral("~"));
    text("BakSuffix", QStringLiteral("bak"));
    integer("SyncSecMode", 0);
    integer("SyncDirs", 1);
    integer("SyncFiles", 1);
    text("SyncPrefix", QStringLiteral("_"));
    text("SyncSuffix", QStringLiteral("sync"));
    // Not setting the key would not be enough: one left in this section by an earlier version of
    // the file's contents would stay.
    ini.DeleteKey(r, QStringLiteral("DirPrefix"));
    text("DriveId", Task.DriveId);
    integer("Timespan", 2);
    integer("IgnoreDst", 1);
    integer("FtpBackup", 0);
    return ini.Close();
}

} // namespace kv
