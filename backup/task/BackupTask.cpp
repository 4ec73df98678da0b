/*
 * Holds a backup task in memory and moves it between Settings, the list of source folders and an
 * ini file. Reading sets defaults, takes section Global, then the numbered folder sections, and
 * finally applies folder patterns; writing clears the file and builds it again from the model.
 * Entries the program does not know are carried from the read to the next save. After a run only
 * the status keys are updated, and only in a file this object read, wrote or was told to stand
 * for, which m_statusFile remembers. Editor and drive access go through replaceable interfaces.
 */
#include "backup/task/BackupTask.h"

#include "backup/task/DirPatterns.h"
#include "backup/task/SecCopyNaming.h"
#include "foundation/crypto/Crypt.h"
#include "foundation/files/FileTreeUtils.h"
#include "foundation/ini/ListUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "platform/PathProbe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace kv {

Q_LOGGING_CATEGORY(lcTaskFile, "kv.backup.taskfile")

namespace {

// With the layout dmZipRootDirs this text stands in front of the archive name in memory only:
// readGlobal adds it and WriteTaskFile takes it off again.
constexpr ResString rsRootDirectory{"<root directory>"};
constexpr ResString rsErrorSavingTask{"Error saving task \"%s\"!"};
constexpr ResString rsCouldNotUpdateTask{"Could not update task file: \"%s\""};
constexpr ResString rsNoTaskFile{"The file is no task file (it has no section \"Global\")"};
constexpr ResString rsTaskNotUpdated{"The status of the run was not recorded in the task file \"%s\": %s"};
constexpr ResString rsNotReadAsTask{"it was not read as a task"};
constexpr ResString rsForeignTaskFile{"it is not in the form the program writes (UTF-16LE with the section"
                                      " \"Unicode\", no comments), and rewriting it would change it"};
constexpr ResString rsTaskBackupTask{"Backup task"};
constexpr ResString rsApplyingDirFilters{"Applying directory filters"};
constexpr ResString rsThunderbirdBackup{"Thunderbird mail backup"};

const QString sUnicode = QStringLiteral("Unicode");
const QString sGlobal = QStringLiteral("Global");
const QString sFtp = QStringLiteral("Ftp");
const QString sMail = QStringLiteral("Mail");
const QString sUser = QStringLiteral("User");
const QString sDirFilter = QStringLiteral("DirFilter");

// Shares the LogFile number with the log mode. The reader splits them and the writer joins them:
// 0x447 in the file gives ShowErrors true and TaskProtMode 0x47.
constexpr int showErrorsBit = 0x400;
// The part of the program's log mode that a task takes over when it has no LogFile of its own. It
// does not include showErrorsBit, so that fallback leaves ShowErrors false.
constexpr int defaultLogBits = 0x47;
const QString defaultZipName = QStringLiteral("KV-Zip-%date%");

// The mail client's own cache, log and crash folders, on the profile's first level. As folder
// patterns they would apply at every depth and leave out accounts and mail folders of such
// names ("login.example.org", "Logistics.sbd"): they are written as the folders they find.
const QString tbMasks = QStringLiteral("*cache*,log*,crash*,calendar-data,backup,datareporting");

QString programVersion()
{
    return QCoreApplication::applicationVersion();
}

// Decides whether readFolders lets the volume check turn to the user; a mode not listed here reads
// the task without that.
bool showErrorMessages(TInteraction mode)
{
    return mode == iaPrompt || mode == iaErrorPrompt || mode == iaQuietError;
}

// Free texts (the note, plain commands) keep their double quotes as "#".
QString hashToQuotes(const QString &s)
{
    return QString(s).replace(u'#', u'"');
}

QString quotesToHash(const QString &s)
{
    return QString(s).replace(u'"', u'#');
}

QString encodedText(const QByteArray &password)
{
    return QString::fromLatin1(EncodeSettingsPassword(password));
}

// The encoded text is treated as Latin-1 in both directions, which maps each byte to one character
// and back, so the conversion to and from QString changes nothing. A missing key goes to the
// decoder as an empty text.
QByteArray decodedText(const TMemIniFile &ini, const QString &section, const QString &key)
{
    return DecodeSettingsPassword(ini.ReadString(section, key, QString()).toLatin1());
}

// An encrypted command holds its text as UTF-8, so that any character survives. Older files hold
// Windows-1252 bytes: a text that is not valid UTF-8 is read in that form (a command of plain
// ASCII reads the same either way).
QString encodeCommand(const QString &command)
{
    // An empty command stays an empty value in the file instead of becoming an encrypted text of
    // no length.
    if (command.isEmpty())
        return {};
    QByteArray key = DecodeHexKey(SettingsKeyMaterial());
    const QByteArray text = EncryptPasswordPad32(key, command.toUtf8(), true).value_or(QByteArray());
    // The key is overwritten as soon as it has been used, so that this buffer does not keep it in
    // memory after it is released.
    key.fill('\0');
    return QString::fromLatin1(text);
}

QString decodeCommand(const QString &text)
{
    if (text.isEmpty())
        return {};
    QByteArray key = DecodeHexKey(SettingsKeyMaterial());
    const QByteArray bytes = DecryptPasswordStr(key, text.toLatin1(), true);
    key.fill('\0');
    // Stateless makes a sequence that is cut off at the end of the bytes count as an error,
    // instead of being held back for a further call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works only when its result is turned into a QString, so hasError has a meaning
    // only after this line. A lone byte E4 followed by a plain letter, for example, is an "ä" in
    // Windows-1252 but invalid UTF-8, and the text is then read in the older form.
    const QString command = utf8.decode(bytes);
    return utf8.hasError() ? AnsiToString(bytes) : command;
}

// A plain command keeps its old key with double quotes as "#", so that every task file and every
// older reader sees what it always saw; a command with a "#" of its own is also written exactly
// beside it (WriteHashQuoted).
QString readCommand(const TMemIniFile &ini, const QString &key, bool encoded)
{
    if (encoded)
        return decodeCommand(ini.ReadString(sGlobal, key, QString()));
    return ReadHashQuoted(ini, sGlobal, key);
}

void writeCommand(TMemIniFile &ini, const QString &key, const QString &command, bool encoded)
{
    if (!encoded) {
        WriteHashQuoted(ini, sGlobal, key, command);
        return;
    }
    ini.WriteString(sGlobal, key, encodeCommand(command));
    // The plain form may have left an exact copy under the key with "Text" added, such as
    // PreCommandText. Without this line the command could stay readable beside its encrypted form.
    ini.DeleteKey(sGlobal, key + QStringLiteral("Text"));
}

QString maskKey(int i)
{
    // Three is the least width, not a limit: 7 gives Mask007 and 1000 gives Mask1000. The reader
    // and both writers build their keys here, so a change of the form would make existing files
    // unreadable.
    return QStringLiteral("Mask%1").arg(i, 3, 10, QLatin1Char('0'));
}

QString subDirKey(int i)
{
    return QStringLiteral("SubDir%1").arg(i, 3, 10, QLatin1Char('0'));
}

// The time of day of a TDateTime (its fraction) and the date alone.
TDateTime timeOfDay(TDateTime dt)
{
    // A TDateTime counts days, so the whole part is the date: 45000.25 leaves 0.25, which is
    // 06:00.
    return dt - std::floor(dt);
}

QString taskNameOf(const QString &fileName)
{
    // Only the last extension is dropped, so a task file "photos.2024.ini" is called
    // "photos.2024".
    return QFileInfo(fileName).completeBaseName();
}

// Restores a file's owner permissions when it leaves scope, whatever happened in between. What
// group and others had is not given back: the task file may hold passwords, and the ini writer
// has just narrowed it to its owner.
class PermissionGuard
{
public:
    // The *User flags describe the caller's access, not the mode: they are left out, or restoring
    // would give the owner write access back.
    explicit PermissionGuard(const QString &fileName)
        : m_file(fileName),
          m_saved(m_file.permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
    {
        // setPermissions replaces the whole set, so the access of group and others ends here. The
        // added write flag lets a file that its owner may only read be rewritten: mode 0400
        // becomes 0600 and returns to 0400 at the end.
        m_file.setPermissions(m_saved | QFileDevice::WriteOwner);
    }
    ~PermissionGuard() { m_file.setPermissions(m_saved); }
    PermissionGuard(const PermissionGuard &) = delete;
    PermissionGuard &operator=(const PermissionGuard &) = delete;

private:
    // Must stay declared before m_saved: members are initialised in this order, and m_saved is
    // read from this file object.
    QFile m_file;
    QFileDevice::Permissions m_saved;
};

} // namespace

// ---- Dates and times ----------------------------------------------------------------------------

QString DirSectionName(int i)
{
    // folderSection recognises these names as "Dir" followed by digits, and the two must agree.
    // Otherwise the keys of folder sections would be kept as foreign entries and come back after
    // the folders were renumbered.
    return QStringLiteral("Dir%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Gives yyyy-MM-dd whatever the locale, so that a task file can be read on another machine. A
// value that cannot be converted gives an empty text, which readFolders later treats as a missing
// date.
QString TaskDateText(TDateTime dt)
{
    QDate date;
    QTime time;
    if (!DateTimeToDateAndTime(dt, date, time))
        return {};
    return date.toString(Qt::ISODate);
}

QString TaskTimeText(TDateTime dt)
{
    QDate date;
    QTime time;
    if (!DateTimeToDateAndTime(dt, date, time))
        return {};
    return time.toString(QStringLiteral("HH:mm:ss"));
}

QString TaskDateTimeText(TDateTime dt)
{
    const QString date = TaskDateText(dt);
    // Both parts come from the same value, so if the date could be made the time can be made too,
    // and one test is enough.
    return date.isEmpty() ? QString() : date + u' ' + TaskTimeText(dt);
}

// Tries the form the program writes first and the short form of the user's locale after it. The
// order matters, because the locale form depends on the machine. On failure dt keeps its old
// value, which readFolders relies on to keep its defaults.
bool ReadTaskDate(const QString &text, TDateTime &dt)
{
    QDate date = QDate::fromString(text.trimmed(), Qt::ISODate);
    if (!date.isValid())
        date = QLocale().toDate(text.trimmed(), QLocale::ShortFormat);
    if (!date.isValid())
        return false;
    dt = DateAndTimeToDateTime(date, QTime(0, 0));
    return true;
}

// Goes from the written form with seconds over hours and minutes to the two locale forms. The
// result is a bare fraction of a day without a date, and dt is left alone when no form fits.
bool ReadTaskTime(const QString &text, TDateTime &dt)
{
    const QString t = text.trimmed();
    QTime time = QTime::fromString(t, QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        time = QTime::fromString(t, QStringLiteral("HH:mm"));
    if (!time.isValid())
        time = QLocale().toTime(t, QLocale::LongFormat);
    if (!time.isValid())
        time = QLocale().toTime(t, QLocale::ShortFormat);
    if (!time.isValid())
        return false;
    // Milliseconds since midnight over the milliseconds of a day: 06:00 is 21600000 / 86400000 =
    // 0.25, the same value DefaultTimePeriod uses.
    dt = (time.msecsSinceStartOfDay()) / 86400000.0;
    return true;
}

bool ReadTaskDateTime(const QString &text, TDateTime &dt)
{
    const QString t = text.trimmed();
    // The form the program writes, read by hand: Qt's format parser costs every run more than
    // the rest of the task file.
    const auto number = [&t](qsizetype from, qsizetype digits) {
        int n = 0;
        for (qsizetype i = from; i < from + digits; ++i) {
            if (t[i] < u'0' || t[i] > u'9')
                return -1;
            n = n * 10 + (t[i].unicode() - u'0');
        }
        return n;
    };
    // The length is tested first, so the positions below exist. For "2024-05-01 06:30:00" the
    // calls pick 2024, 5 and 1, then 6, 30 and 0. A text of another shape, or one with an
    // impossible month or hour, goes on to the slower parsers.
    if (t.size() == 19 && t[4] == u'-' && t[7] == u'-' && t[10] == u' ' && t[13] == u':' && t[16] == u':') {
        const QDate date(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2));
        if (date.isValid() && time.isValid()) {
            dt = DateAndTimeToDateTime(date, time);
            return true;
        }
    }
    // The locale forms are for texts the program did not write itself. If none fits, dt stays as
    // the caller set it and the result is false.
    QDateTime value = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!value.isValid())
        value = QLocale().toDateTime(t, QLocale::ShortFormat);
    if (!value.isValid())
        value = QLocale().toDateTime(t, QLocale::LongFormat);
    if (!value.isValid())
        return false;
    dt = DateAndTimeToDateTime(value.date(), value.time());
    return true;
}

// ---- BackupTask -----------------------------------------------------------------------------------

BackupTask::BackupTask()
{
    SetTaskDefaults();
}

// The listener is called everywhere without a null test, even from the constructor through
// SetTaskDefaults, so null is replaced by the built-in one. Only the pointer is kept: a listener
// passed in must live until it is replaced or this object is gone.
void BackupTask::setListener(TaskEditorListener *listener)
{
    m_listener = listener ? listener : &m_noEditor;
}

void BackupTask::setDriveServices(TaskDriveServices *services)
{
    m_drives = services ? services : &m_noDrives;
}

// The starting values for every folder that is read. Where a stored date or time is missing or
// unreadable, the value set here remains: 06:00 for the time of day and midnight of today for both
// dates.
TTimePeriod BackupTask::DefaultTimePeriod() const
{
    TTimePeriod p;
    p.Mode = tmAll;
    p.TmRef = trModify;
    p.Days = 1;
    p.DayTime = 6.0 / 24.0;
    p.Dat1 = DateAndTimeToDateTime(QDate::currentDate(), QTime(0, 0));
    p.Dat2 = p.Dat1;
    return p;
}

void BackupTask::SetTaskDefaults()
{
    // Entries kept from an earlier task must go, or the next save would write them into the file
    // of a different task.
    m_foreign.clear();
    TBackupTaskSettings &s = Settings;
    // Held in a local variable for as long as prog refers into it.
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    const TKvSettings &prog = program->ProgramSettings;
    s.DeleteFile = false;
    s.Verify = false;
    s.UseVss = false;
    s.FixPassword = false;
    s.MailMode = mmNone;
    s.DelSourceDelDir = 0;
    s.CryptPwd.clear();
    s.TaskPwd.clear();
    s.EncryptMode = emOff;
    InitFtpParams(s.FtpPar);
    InitMailData(s.MailData);
    // CompMode 0 means no compression and 1 means zip; any other value compresses without zip. The
    // two flags are therefore set apart: 2 gives Compress true and CompressAsZip false.
    s.Compress = prog.CopySettings.CompMode != 0;
    s.CompressAsZip = prog.CopySettings.CompMode == 1;
    s.TaskBufferSize = prog.CopySettings.BufferSize;
    s.AktNoComp = prog.CopySettings.NoCompress.split(u',', Qt::SkipEmptyParts);
    s.BackupCount = 1;
    s.CopyTimeout = 60;
    s.TimeOutMax = 5;
    s.MaxRate = 0;
    s.FullSpeed = true;
    s.TaskPriority = tpNormal;
    s.TaskProtMode = prog.LogSettings.LogMode & defaultLogBits;
    // Bit 0x200 is not part of defaultLogBits. It is not copied into the log mode but only decides
    // whether the task gets a log file named after itself.
    s.TaskLogName = (prog.LogSettings.LogMode & 0x200) ? QStringLiteral("%taskname%.log") : QString();
    s.MaskExprs.clear();
    s.FnMode = tcNone;
    s.DeltaTime = 2;
    s.DstIgnore = 2;
    s.CompareMode = 0;
    s.DisplayOff = s.SkipDir = s.WriteTsFile = s.NoVolCheck = s.NoWriteCache = s.ScanDirs = s.ShowErrors = false;
    s.IgnoreJunctions = true;
    s.UseJunctions = false;
    s.FollowJunctions = false;
    s.ReplMode = cpNot;
    s.ReplChar = u'~';
    // An account from the command line wins over the task: it is set here, again in readGlobal,
    // and WriteTaskFile does not store it.
    s.UserAccount = CmdAccountGiven ? CmdUserAccount : QString();
    s.UserPwd = CmdAccountGiven ? CmdUserPwd : QString();
    s.BuFtp = false;
    s.LastBackupTime = 0;
    s.LastResult = brOK;
    s.DriveId = prog.OtherSettings.DefDriveId;
    s.DestMode = dmSepDrives;
    // Only an empty default name is filled in, so the name the user chose survives when the
    // defaults are set again for the next task.
    if (s.UserZipName.isEmpty())
        s.UserZipName = defaultZipName;
    s.ZipName = s.UserZipName;
    s.MaxZipSize = 0;
    s.SyncMode = 0;
    s.SyncBefore = s.UseRecycler = s.SyncFiles = s.BakFiles = false;
    InitBakSecSettings(s.BakSec);
    InitSyncSecSettings(s.SyncSec);
    s.CopySummary = s.CopyAltStreams = s.CopyPermissions = s.CopyNoAttributes = s.EmptyDirs = false;
    s.CreationTime = true;
    s.BuPreCmd = TExternalProg();
    s.BuPostCmd = TExternalProg();
    s.CmdEnc = 0;
    s.ClearDest = s.ArchBit = s.UseArch = false;
    // Comes last, so that the listener finds the complete set of defaults.
    m_listener->taskDefaultsSet();
}

// Puts the counters of each folder aside in that folder's S fields, from which RestoreCounters
// takes them back. There is one copy per folder, so a second save replaces the first.
void BackupTask::SaveCounters()
{
    for (const auto &dir : SourceDirs) {
        dir->SCount = dir->ICount;
        dir->SBytes = dir->IBytes;
        dir->SSyncCount = dir->SyncCount;
    }
}

// The counterpart of SaveCounters. It goes by the folder objects, so a folder added after the save
// gets whatever its own S fields hold.
void BackupTask::RestoreCounters()
{
    for (const auto &dir : SourceDirs) {
        dir->ICount = dir->SCount;
        dir->IBytes = dir->SBytes;
        dir->SyncCount = dir->SSyncCount;
    }
}

void BackupTask::computeLastLogFile()
{
    if (Settings.TaskLogName.isEmpty()) {
        LastLogFile = ProgramEnvironment()->DefaultLogName;
        return;
    }
    // The destination may contain the volume name, which is taken from the first folder. That is
    // why ReadTaskFile calls this only after the folders have been read.
    const QString volume = SourceDirs.empty() ? QString() : SourceDirs.front()->VName;
    const QString dest = ExpandDestPlaceholders(Settings.Destination, volume, Settings.BackupCount);
    QString name = ExpandLogPlaceholders(Settings.TaskLogName, dest, QDateTime::currentDateTime());
    // The task name goes in after the other placeholders have been expanded, so percent signs in a
    // file name are not taken for placeholders.
    name.replace(QStringLiteral("%taskname%"), taskNameOf(LoadedTaskName), Qt::CaseInsensitive);
    // A name without an absolute path is placed in the program's log folder.
    LastLogFile = IsAbsolutePath(name) ? name : GetLogDir() + name;
}

// For a task whose contents were read from a copy: from now on the given file counts as the
// source. UpdateTaskFile accepts it, and the log name follows its name. The file itself is neither
// opened nor checked here.
void BackupTask::ReadAsCopyOf(const QString &FileName)
{
    LoadedTaskName = FileName;
    m_statusFile = FileName;
    computeLastLogFile();
}

// ---- Reading --------------------------------------------------------------------------------------

namespace {

// What the status update may rewrite without changing anything else: the form WriteTaskFile
// gives a file. A file written by hand in another encoding or with comments would lose them.
bool inOwnForm(const TMemIniFile &ini)
{
    // The load error is asked first. A count of dropped lines above zero means that reading lost
    // something, such as a comment, which a rewrite would then remove from the file for good.
    return ini.LoadError() == 0 && ini.Encoding() == IniEncoding::Utf16LE && ini.DroppedLines() == 0
           && ini.SectionExists(QStringLiteral("Unicode")) && ini.SectionExists(sGlobal);
}

// Every key of section Global that the reader takes or the writer gives (older spellings and the
// keys a status update or an older version left there included): what is not listed is a key of
// another program or a later version and is written back as it was read.
const QStringList &knownGlobalKeys()
{
    // A new key in readGlobal or WriteTaskFile belongs in this list too. If it is missing and the
    // writer leaves the key out on purpose, the old value returns as a foreign entry: a
    // PreCommandText from an earlier command would stay beside a new command that needs none.
    static const QStringList keys = QStringLiteral(
        "AllowDisplayOff AllowJunctions ArchBit BackupCount BakFiles BakPrefix BakSecMode BakSuffix BufferSize "
        "ChangeNames ChangedEnc ClearDest CompareExact CompareMode CompareSize Compress CompressAsZip CopyAltStreams "
        "CopyNoAttributes CopyPermissions CopySummary Count CreationTime DeleteDirs DeleteFile DestMode Destination "
        "DirCount DirSuffix DriveId EmptyDirs EncrypFilenames Encrypt EncryptCommands EncryptFilenames FixPassword "
        "FollowJunctions FtpBackup IgnoreDst IgnoreJunctions LastBackup LastResult LogFile LogName MaxLoad NoArchive "
        "NoCompTypes NoVolumeCheck NoWriteCache Note OnlyArch Password PostCommand PostCommandText PostConditions "
        "PostWait PreCommand PreCommandText PreErrorLevel PreWait Priority Program ReplChar ReplMode ScanDirectories "
        "SendMail SkipUnavailDir Speed "
        "SyncBefore SyncFiles SyncMode SyncPrefix SyncSecMode SyncSuffix TaskPwd Timeout TimeoutMax Timespan "
        "TimestampFile UseArch UseRecycler UseVss Username Verify Version ZipDefault ZipName ZipSize")
                                          .split(u' ');
    return keys;
}

// The folder sections and the folder patterns belong to the list of folders: they are renumbered
// on every save, so what they held beyond it has no folder to stay with.
bool folderSection(const QString &section)
{
    // "Dir" and digits, compared by hand: a regular expression costs every run its compilation.
    const QStringView digits = QStringView(section).sliced(std::min<qsizetype>(section.size(), 3));
    // The length test is needed because all_of is true for an empty range, so a section called
    // just "Dir" would pass. "dir012" matches, "DirX" does not, and "DirFilter" is caught by the
    // comparison below.
    const bool dirSection = section.size() > 3 && section.startsWith(QLatin1String("Dir"), Qt::CaseInsensitive)
                            && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return dirSection || section.compare(sDirFilter, Qt::CaseInsensitive) == 0;
}

} // namespace

// Collects what a full save would otherwise lose. Known keys are left out only in Global; from
// other sections such as Ftp, Mail and User every key is taken, and writeForeignEntries later
// skips those the writer has set. This also brings back a stored account when one was given on the
// command line and the writer therefore left section User alone.
std::vector<BackupTask::TForeignEntry> BackupTask::foreignEntries(const TMemIniFile &ini)
{
    std::vector<TForeignEntry> entries;
    for (const QString &section : ini.ReadSections()) {
        if (folderSection(section))
            continue;
        const bool global = section.compare(sGlobal, Qt::CaseInsensitive) == 0;
        for (const QString &key : ini.ReadSection(section)) {
            if (global && knownGlobalKeys().contains(key, Qt::CaseInsensitive))
                continue;
            entries.push_back({section, key, ini.ReadString(section, key, QString())});
        }
    }
    return entries;
}

void BackupTask::writeForeignEntries(TMemIniFile &ini) const
{
    // A key the writer gave a value of its own is the model's; the rest comes back as it was read.
    for (const TForeignEntry &entry : m_foreign) {
        // Has to run after all the writer's own keys are in place. Run earlier, it would find no
        // key present and put old values in for all of them.
        if (!ini.ValueExists(entry.Section, entry.Key))
            ini.WriteString(entry.Section, entry.Key, entry.Value);
    }
}

// With Init the file replaces the whole task. Without it only its folders are added behind the
// present ones, and Settings, the foreign entries and the status file are not taken from it. A
// missing file gives false without a message; other failures to open or recognise the file are
// shown. Once setBusy(true) has been called, each way out has to call setBusy(false).
bool BackupTask::ReadTaskFile(const QString &FileName, bool Init, TInteraction InterAct)
{
    TaskFileError.clear();
    // Cleared before anything can fail, so that after an unsuccessful read UpdateTaskFile refuses
    // to write into the file.
    if (Init) {
        m_statusFile.clear();
        m_countReset = false;
    }
    if (!QFileInfo(FileName).isFile())
        return false;
    m_listener->setBusy(true);
    LoadedTaskName = FileName;
    if (Init) {
        SetTaskDefaults();
        SourceDirs.clear();
    }

    std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForRead(FileName);
    // Without an ini object there is no error code to ask for, so 0 stands in for it in the
    // message.
    if (!ini || ini->LoadError() != 0) {
        m_listener->setBusy(false);
        m_listener->showError(SystemErrorMessage(ini ? ini->LoadError() : 0));
        return false;
    }
    if (!ini->SectionExists(sGlobal)) {
        // An empty file, random bytes or another kind of file: nothing of it is a task.
        TaskFileError = rsNoTaskFile.text();
        m_listener->setBusy(false);
        m_listener->showError(TaskFileError + QStringLiteral(":\r\n") + FileName);
        return false;
    }
    if (Init) {
        readGlobal(*ini);
        m_foreign = foreignEntries(*ini);
    }

    int dirCount = ini->ReadSectionCount(sGlobal, QStringLiteral("DirCount"));
    // Runs after readGlobal, because it needs the layout of this task, and uses the number of
    // folders, which readGlobal does not know. Clearing is therefore turned off for one common
    // folder as soon as the file lists more than one source.
    if (Settings.DestMode > dmSepRootDirs || (Settings.DestMode == dmOneFolder && dirCount > 1))
        Settings.ClearDest = false;
    // A source from the command line takes the place of the first stored folder, so the others are
    // not read at all.
    if (!CmdSourceDir.isEmpty())
        dirCount = std::min(dirCount, 1);
    // Folders already in the list when another file is added keep their state; the pattern pass
    // below starts at this index.
    const int firstNew = int(SourceDirs.size());
    // False means the user broke off at a missing volume. Folders read up to then stay in the
    // list, but on an Init read m_statusFile is still empty, so no status can be written.
    if (!readFolders(*ini, InterAct, dirCount)) {
        m_listener->setBusy(false);
        return false;
    }
    // The file is finished with before the patterns are applied, which can take long on large
    // folders. Only now is it recorded as the one whose status may be updated.
    ini.reset();
    if (Init) {
        m_statusFile = FileName;
        computeLastLogFile(); // needs the volume name of the first folder
    }

    // The status window opens with the first folder that really has patterns, and the same flag
    // sees to it that only an opened one is closed.
    bool statusShown = false;
    for (size_t i = size_t(firstNew); i < SourceDirs.size(); ++i) {
        TExtensionList &dir = *SourceDirs[i];
        if (!dir.Selected || dir.DirMask.isEmpty())
            continue;
        if (!statusShown) {
            m_listener->showStatus(QStringLiteral("Kelvane - ") + rsTaskBackupTask.text() + QStringLiteral(": ")
                                       + taskNameOf(FileName),
                                   rsApplyingDirFilters);
            statusShown = true;
        }
        m_listener->setStatusText(dir.SPath);
        // A cancel leaves the rest untagged by their patterns; the editor applies a folder's
        // patterns again when it shows the folder.
        if (!ApplyDirFilters(dir, true, [this](const QString &folder) { return m_listener->dirFilterStep(folder); }))
            break;
    }
    if (statusShown)
        m_listener->closeStatus();
    m_listener->taskLoaded();
    m_listener->setBusy(false);
    // The stored counters belong to the folder in the file, not to the one from the command line,
    // so that one is scanned anew.
    if (!CmdSourceDir.isEmpty() && !SourceDirs.empty())
        m_listener->scanDir(0);
    return true;
}

// Each key has a default for files that lack it, partly fixed and partly from the program
// settings. The order carries meaning: FtpBackup decides the default buffer size, Encrypt decides
// about file names and password, and DestMode must be known before the archive name and ClearDest.
void BackupTask::readGlobal(const TUnicodeIniFile &ini)
{
    TBackupTaskSettings &s = Settings;
    const TProgramEnvironmentPtr program = ProgramEnvironment();
    const TKvSettings &prog = program->ProgramSettings;
    const auto str = [&ini](const QString &key, const QString &def) { return ini.ReadString(sGlobal, key, def); };
    const auto num = [&ini](const QString &key, int def) { return ini.ReadInteger(sGlobal, key, def); };
    const auto flag = [&ini](const QString &key, bool def) { return ini.ReadBool(sGlobal, key, def); };

    s.BuFtp = flag(QStringLiteral("FtpBackup"), false);
    s.Destination = str(QStringLiteral("Destination"), QString());
    m_listener->addDestinationHistory(s.Destination);
    s.TargetType = m_drives->fileSystemOf(s.Destination);
    s.TaskNote = hashToQuotes(str(QStringLiteral("Note"), QString()));
    s.TaskPwd = decodedText(ini, sGlobal, QStringLiteral("TaskPwd"));
    s.DriveId = str(QStringLiteral("DriveId"), prog.OtherSettings.DefDriveId);
    m_listener->showDriveId(s.DriveId);

    ReadFtpParams(ini, sFtp, s.FtpPar);
    const int ftpSpeed = ini.ReadInteger(sFtp, QStringLiteral("Speed"), 0);
    // The speed limit may also stand in section Ftp. It serves as the default and also replaces a
    // stored 0: with Speed=0 in Global and Speed=200 in Ftp the limit is 200.
    s.MaxRate = num(QStringLiteral("Speed"), ftpSpeed);
    if (s.MaxRate == 0 && ftpSpeed > 0)
        s.MaxRate = ftpSpeed;

    s.TaskPriority = TThreadPriority(num(QStringLiteral("Priority"), tpNormal));
    s.FullSpeed = flag(QStringLiteral("MaxLoad"), true);
    ReadMailData(ini, sMail, s.MailData);
    // The stored mode counts only if a server and a recipient are given; without either of them no
    // mail could be sent, so the mode becomes mmNone.
    const int sendMail = num(QStringLiteral("SendMail"), mmNone);
    s.MailMode = !s.MailData.SMTP.isEmpty() && !s.MailData.Recipients.isEmpty() ? TMailMode(sendMail) : mmNone;

    s.DeleteFile = flag(QStringLiteral("DeleteFile"), false);
    s.DelSourceDelDir = num(QStringLiteral("DeleteDirs"), 0);
    s.Verify = flag(QStringLiteral("Verify"), false);
    s.NoArchive = flag(QStringLiteral("NoArchive"), false);
    s.UseVss = flag(QStringLiteral("UseVss"), false);

    s.Compress = flag(QStringLiteral("Compress"), prog.CopySettings.CompMode != 0);
    // Zip applies only when the key is present and compression as a whole is on, so a leftover
    // CompressAsZip=1 beside Compress=0 has no effect.
    s.CompressAsZip = ini.ValueExists(sGlobal, QStringLiteral("CompressAsZip"))
        && flag(QStringLiteral("CompressAsZip"), false) && s.Compress;

    // Three cases: "#" is a list the user emptied on purpose, a missing or empty value takes the
    // program's list, and anything else is split at the commas. Without the "#" an empty list
    // could not be told from a file that never had the key.
    const QString noComp = str(QStringLiteral("NoCompTypes"), QString());
    if (noComp == QStringLiteral("#"))
        s.AktNoComp.clear();
    else if (noComp.isEmpty())
        s.AktNoComp = prog.CopySettings.NoCompress.split(u',', Qt::SkipEmptyParts);
    else
        s.AktNoComp = noComp.split(u',', Qt::SkipEmptyParts);

    s.EncryptMode = num(QStringLiteral("Encrypt"), emOff);
    // Remembers the mode as read, so that the writer can tell whether encryption was switched on
    // or off since.
    s.LastCrypt = s.EncryptMode;
    const QString oldFnKey = QStringLiteral("EncrypFilenames");
    // The misspelled key of older files wins where it exists. WriteTaskFile deletes it, so after a
    // save only the correct spelling is left.
    const bool encFn = ini.ValueExists(sGlobal, oldFnKey) ? flag(oldFnKey, false)
                                                          : flag(QStringLiteral("EncryptFilenames"), false);
    s.EncryptFilenames = encFn && s.EncryptMode > 0;
    s.EncChg = flag(QStringLiteral("ChangedEnc"), false);
    s.FixPassword = flag(QStringLiteral("FixPassword"), false) && s.EncryptMode != 0;
    s.CryptPwd = decodedText(ini, sGlobal, QStringLiteral("Password"));
    // A fixed password that is empty cannot be used, so the flag is taken back. The second branch
    // drops a password left in the file of a task that no longer encrypts.
    if (s.CryptPwd.isEmpty() && s.FixPassword)
        s.FixPassword = false; // the password is asked at run time
    else if (s.EncryptMode == 0)
        s.CryptPwd.clear();

    s.FnMode = TTextChange(num(QStringLiteral("ChangeNames"), tcNone));
    s.TaskBufferSize = num(QStringLiteral("BufferSize"),
                           s.BuFtp ? prog.CopySettings.FTPBufferSize : prog.CopySettings.BufferSize);
    s.CopyTimeout = num(QStringLiteral("Timeout"), 60);
    s.TimeOutMax = num(QStringLiteral("TimeoutMax"), 5);

    const int logFile = num(QStringLiteral("LogFile"), prog.LogSettings.LogMode & defaultLogBits);
    s.ShowErrors = (logFile & showErrorsBit) != 0;
    s.TaskProtMode = logFile & ~showErrorsBit;
    s.TaskLogName = str(QStringLiteral("LogName"), QString());

    s.DeltaTime = num(QStringLiteral("Timespan"), 2);
    s.DstIgnore = num(QStringLiteral("IgnoreDst"), 2);
    // Older files have two flags instead of one number. Exact with size gives 2, exact alone gives
    // 1, and without exact the result is 0 whatever the size flag says.
    if (ini.ValueExists(sGlobal, QStringLiteral("CompareMode"))) {
        s.CompareMode = num(QStringLiteral("CompareMode"), 0);
    } else {
        const bool size = flag(QStringLiteral("CompareSize"), false);
        const bool exact = flag(QStringLiteral("CompareExact"), false);
        s.CompareMode = exact ? (size ? 2 : 1) : 0;
    }

    s.IgnoreJunctions = flag(QStringLiteral("IgnoreJunctions"), true);
    // Ignoring junctions excludes both ways of handling them, so their keys are not even read in
    // that case and cannot contradict it.
    if (s.IgnoreJunctions) {
        s.UseJunctions = false;
        s.FollowJunctions = false;
    } else {
        s.UseJunctions = flag(QStringLiteral("AllowJunctions"), false);
        s.FollowJunctions = flag(QStringLiteral("FollowJunctions"), false);
    }

    s.ScanDirs = flag(QStringLiteral("ScanDirectories"), false);
    s.NoWriteCache = flag(QStringLiteral("NoWriteCache"), false);
    s.WriteTsFile = flag(QStringLiteral("TimestampFile"), false);
    s.SkipDir = flag(QStringLiteral("SkipUnavailDir"), false);
    s.DisplayOff = flag(QStringLiteral("AllowDisplayOff"), false);
    s.NoVolCheck = flag(QStringLiteral("NoVolumeCheck"), false);
    s.ReplMode = TCharRepl(num(QStringLiteral("ReplMode"), cpNot));
    // Stored as a character code; the default 126 is "~", the same as in SetTaskDefaults.
    s.ReplChar = QChar(char16_t(num(QStringLiteral("ReplChar"), 126)));

    if (CmdAccountGiven) {
        s.UserAccount = CmdUserAccount;
        s.UserPwd = CmdUserPwd;
    } else {
        // An empty user name leaves the account as SetTaskDefaults set it, and a password without
        // a name is not taken over.
        const QString user = ini.ReadString(sUser, QStringLiteral("Username"), QString());
        if (!user.isEmpty()) {
            s.UserAccount = user;
            // The password of the account is text and is converted from ANSI bytes; WriteTaskFile
            // converts it the other way. The encryption password above stays a byte array.
            s.UserPwd = AnsiToString(decodedText(ini, sUser, QStringLiteral("Password")));
        }
    }

    s.DestMode = num(QStringLiteral("DestMode"), dmSepDrives);
    // Relies on the numeric order of the layouts. File names are encrypted only from dmOneZip
    // upwards.
    if (s.DestMode < dmOneZip)
        s.EncryptFilenames = false;
    s.UserZipName = str(QStringLiteral("ZipDefault"), defaultZipName);
    // The stored name lacks the root-folder text, so it is put in front for display. In the other
    // layouts an empty name falls back to the default name, which is why UserZipName is read
    // first.
    if (s.DestMode == dmZipRootDirs) {
        s.ZipName = rsRootDirectory.text() + str(QStringLiteral("ZipName"), QString());
    } else {
        s.ZipName = str(QStringLiteral("ZipName"), s.UserZipName);
        if (s.ZipName.isEmpty())
            s.ZipName = s.UserZipName;
    }
    s.MaxZipSize = ini.ReadInt64(sGlobal, QStringLiteral("ZipSize"), 0);

    s.SyncMode = num(QStringLiteral("SyncMode"), 0);
    m_listener->setSyncMode(s.SyncMode);
    s.SyncBefore = flag(QStringLiteral("SyncBefore"), false);
    s.UseRecycler = flag(QStringLiteral("UseRecycler"), false);
    s.SyncFiles = flag(QStringLiteral("SyncFiles"), false);
    s.BakFiles = flag(QStringLiteral("BakFiles"), false);

    const TKvSecCopySettings &sec = prog.SecCopySettings;
    s.BakSec.DirMode = TSecDirMode(num(QStringLiteral("BakSecMode"), sdNone));
    s.BakSec.DirPrefix = str(QStringLiteral("BakPrefix"), sec.BakPrefix);
    s.BakSec.FileSuffix = str(QStringLiteral("BakSuffix"), sec.BakSuffix);
    // One stored text holds the suffix together with the history limits and the unit of age. It is
    // split here and put together again by EncodeSecSuffix when the task is written.
    DecodeSecSuffix(s.BakSec.FileSuffix, s.BakSec.MaxHist, s.BakSec.MinHist, s.BakSec.AgeInWeeks);
    s.SyncSec.DirMode = TSecDirMode(num(QStringLiteral("SyncSecMode"), sdNone));
    s.SyncSec.DirPrefix = str(QStringLiteral("SyncPrefix"), sec.SyncPrefix);
    s.SyncSec.DirSuffix = str(QStringLiteral("DirSuffix"), sec.SyncPrefix);
    s.SyncSec.FileSuffix = str(QStringLiteral("SyncSuffix"), sec.SyncSuffix);
    if (s.SyncSec.DirMode == sdNone && s.SyncSec.FileSuffix.isEmpty())
        s.SyncSec.FileSuffix = sec.SyncSuffix;

    s.CopySummary = flag(QStringLiteral("CopySummary"), false);
    s.CopyAltStreams = flag(QStringLiteral("CopyAltStreams"), false);
    s.CopyPermissions = flag(QStringLiteral("CopyPermissions"), false);
    s.CreationTime = flag(QStringLiteral("CreationTime"), true);
    s.CopyNoAttributes = flag(QStringLiteral("CopyNoAttributes"), false);
    s.EmptyDirs = flag(QStringLiteral("EmptyDirs"), false);

    s.CmdEnc = num(QStringLiteral("EncryptCommands"), 0);
    // Has to be known before the commands are read, because it decides whether their text is
    // decrypted or only has its quotes restored.
    const bool encoded = s.CmdEnc == 1;
    s.BuPreCmd.Command = readCommand(ini, QStringLiteral("PreCommand"), encoded);
    s.BuPreCmd.Wait = num(QStringLiteral("PreWait"), 0);
    s.BuPreCmd.ErrorLevel = num(QStringLiteral("PreErrorLevel"), 1);
    s.BuPostCmd.Command = readCommand(ini, QStringLiteral("PostCommand"), encoded);
    s.BuPostCmd.Wait = num(QStringLiteral("PostWait"), 0);
    s.BuPostCmd.ErrorLevel = num(QStringLiteral("PostConditions"), 1);

    // The comparison depends on the order of the layouts: clearing is possible only up to
    // dmSepRootDirs. ReadTaskFile may turn it off once more when it knows the number of folders.
    s.ClearDest = flag(QStringLiteral("ClearDest"), false) && s.DestMode <= dmSepRootDirs;
    s.ArchBit = flag(QStringLiteral("ArchBit"), false);
    s.UseArch = flag(QStringLiteral("UseArch"), false);
    s.OnlyArch = flag(QStringLiteral("OnlyArch"), false);
    // Without ClearDest and UseArch there is nothing for OnlyArch to act on. ArchBit is dropped
    // only in the folder layouts, so an archive layout keeps the stored value.
    if (!s.ClearDest && !s.UseArch) {
        if (s.DestMode <= dmSepRootDirs)
            s.ArchBit = false;
        s.OnlyArch = false;
    }

    s.BackupCount = num(QStringLiteral("BackupCount"), 1);
    const QString lastBackup = str(QStringLiteral("LastBackup"), QString());
    s.LastResult = TBuResult(num(QStringLiteral("LastResult"), brOK));
    // Zero stands for a task that has never run. An unreadable date is logged and leaves this
    // zero, while the listener still gets the text as it stands in the file.
    s.LastBackupTime = 0;
    if (!lastBackup.isEmpty() && !ReadTaskDateTime(lastBackup, s.LastBackupTime))
        qCWarning(lcTaskFile) << "unreadable LastBackup" << lastBackup << "in" << LoadedTaskName;
    m_listener->showLastBackup(lastBackup, s.LastResult);

    s.MaskExprs.clear();
    const int maskCount = ini.ReadCount(sDirFilter, QStringLiteral("Count"));
    for (int i = 0; i < maskCount; ++i) {
        const QString value = UnquoteText(ini.ReadString(sDirFilter, maskKey(i), QString()));
        // An entry may have a text in front of the pattern, divided by a bar: from
        // "Caches|*cache*" only "*cache*" is kept. When the bar is the last character nothing
        // follows it, and the whole value is used.
        const qsizetype bar = value.indexOf(u'|');
        const QString mask = bar >= 0 && bar + 1 < value.size() ? value.mid(bar + 1) : value;
        if (!mask.isEmpty())
            s.MaskExprs << mask;
    }

}

// Appends one object per usable folder section. A damaged filter or date does not end the reading;
// false is returned only when the volume check reports that the user broke off.
bool BackupTask::readFolders(const TUnicodeIniFile &ini, TInteraction InterAct, int dirCount)
{
    // Once set it stays set: from the first folder without usable counters, every later folder is
    // marked with DoUpdate as well.
    bool markRest = false;
    for (int i = 0; i < dirCount; ++i) {
        const QString sec = DirSectionName(i);
        const QString source = ini.ReadString(sec, QStringLiteral("Source"), QString());
        if (!ini.SectionExists(sec) || source.isEmpty())
            continue;
        const auto num = [&](const QString &key, int def) { return ini.ReadInteger(sec, key, def); };
        const auto flag = [&](const QString &key, bool def) { return ini.ReadBool(sec, key, def); };
        const auto str = [&](const QString &key, const QString &def) { return ini.ReadString(sec, key, def); };

        auto dir = std::make_unique<TExtensionList>(DefaultTimePeriod(), TSubDirMode(num(QStringLiteral("FileMode"), 0)));
        // VPath keeps the placeholders and is what writeFolder stores. SPath is the expanded path
        // used for access, and it may be changed below without altering the task.
        dir->VPath = source;
        dir->VName = str(QStringLiteral("Volume"), QString());
        const bool replaced = !CmdSourceDir.isEmpty();
        // The stored volume name belongs to the folder being replaced and would send the search to
        // the wrong volume.
        if (replaced) {
            dir->VPath = CmdSourceDir;
            dir->VName.clear();
        }
        dir->SPath = ExpandPathPlaceholders(dir->VPath);
        // A volume name is of use only for a drive that can be changed, so it is dropped for a
        // fixed one.
        if (!dir->VName.isEmpty() && !m_drives->isRemovable(dir->SPath))
            dir->VName.clear();

        // A share whose server stopped answering would hold the reading, and the program, for
        // good: such a folder counts as not available.
        if (!sys::pathAnswers(dir->SPath)) {
            qCWarning(lcTaskFile) << "source folder does not answer:" << dir->SPath;
            dir->IsAvailable = false;
        } else {
            QString found;
            const int code = m_drives->checkSourceVolume(dir->SPath, dir->VName, showErrorMessages(InterAct), found);
            // These two codes end the whole reading. Any other code except 0 only marks this
            // folder as not available, and the loop goes on with the next.
            if (code == 1223 || code == 1246)
                return false;
            // The volume may be mounted at another place than before; the folder then continues
            // under the path where it was found.
            if (code == 0 && !found.isEmpty())
                dir->SPath = found;
            int accessCode = 0;
            // The access test is skipped when the volume check has failed, because its path would
            // not be the right one.
            dir->IsAvailable = code == 0 && CheckDirAccess(dir->SPath, accessCode);
        }

        dir->Selected = flag(QStringLiteral("Enabled"), true);
        dir->Optional = flag(QStringLiteral("Optional"), false);

        dir->FFilter.SetRegular(flag(QStringLiteral("Regular"), false));
        dir->FFilter.SetMode(TFilterMode(num(QStringLiteral("FilterMode"), fmInclude)));
        QString filter = str(QStringLiteral("Filter"), dir->FFilter.MatchAll());
        if (filter == QStringLiteral("*.*"))
            filter = dir->FFilter.MatchAll();
        // SetFilter throws for a pattern it cannot use. It is caught here so that one bad filter
        // costs only itself and the remaining folders are still read.
        try {
            dir->FFilter.SetFilter(filter);
        } catch (const EFilterError &) {
            qCWarning(lcTaskFile) << "invalid file filter" << filter << "in" << sec;
        }
        // A file filter keeps "*" as "*.*": both mean every file.
        const QString mask = dir->FFilter.Filter();
        // A wildcard that fits every file turns filtering off, even if the stored mode was to
        // exclude. A regular expression is left alone, since "*" has a different meaning there.
        if (!dir->FFilter.Regular() && (mask == QStringLiteral("*") || mask == QStringLiteral("*.*")))
            dir->FFilter.SetMode(fmOff);
        dir->EFilter.SetRegular(flag(QStringLiteral("ExtRegular"), false));
        dir->EFilter.SetMode(TFilterMode(num(QStringLiteral("ExtFilterMode"), fmOff)));
        try {
            dir->EFilter.SetFilter(str(QStringLiteral("ExtFilter"), dir->EFilter.MatchAll()));
        } catch (const EFilterError &) {
            qCWarning(lcTaskFile) << "invalid type filter in" << sec;
        }

        TTimePeriod &p = dir->TmPeriod;
        p.Days = num(QStringLiteral("Days"), 1);
        const int timeMode = num(QStringLiteral("TimeMode"), tmAll);
        // A number outside the known modes becomes tmAll, so that a damaged value does not leave
        // files out.
        p.Mode = timeMode >= tmAll && timeMode <= tmUpdate ? TTimeMode(timeMode) : tmAll;
        p.TmRef = TTimeRef(num(QStringLiteral("UseCreationTime"), trModify));
        bool datesOk = true;
        // Writes the target only after the text was read successfully; otherwise the default stays
        // and datesOk turns false. Missing keys are expected, so only text that is present but
        // unreadable is logged.
        const auto readDate = [&](const QString &key, TDateTime &target, bool timeOnly) {
            const QString text = str(key, QString());
            if (text.isEmpty()) {
                datesOk = false;
                return;
            }
            TDateTime value = 0;
            if (timeOnly ? ReadTaskTime(text, value) : ReadTaskDate(text, value)) {
                target = value;
                return;
            }
            datesOk = false;
            qCWarning(lcTaskFile) << "unreadable" << key << text << "in" << sec << "of" << LoadedTaskName;
        };
        readDate(QStringLiteral("DayTime"), p.DayTime, true);
        readDate(QStringLiteral("DateFrom"), p.Dat1, false);
        readDate(QStringLiteral("DateTo"), p.Dat2, false);
        // One missing or unreadable date is enough to select all files, even if the stored mode
        // did not use that date. The folders from WriteTbTaskFile have none of these keys and come
        // out as tmAll too.
        if (!datesOk)
            p.Mode = tmAll;

        dir->SizeLimits.Mode = TSizeMode(num(QStringLiteral("SizeMode"), szAll));
        dir->SizeLimits.MinSize = ini.ReadInt64(sec, QStringLiteral("MinSize"), dir->SizeLimits.MinSize);
        dir->SizeLimits.MaxSize = ini.ReadInt64(sec, QStringLiteral("MaxSize"), dir->SizeLimits.MaxSize);
        dir->Attributes = UnpackAttributes(num(QStringLiteral("Attributes"), 0));
        // The lowest bit keeps the number within the two modes, include and exclude.
        dir->InclMode = TIncludeMode(num(QStringLiteral("BackupMode"), buInclude) & 1);
        dir->Include.SetCommaText(str(QStringLiteral("Include"), QString()));
        dir->Exclude.SetCommaText(str(QStringLiteral("Exclude"), QString()));
        dir->ICount = num(QStringLiteral("FileCount"), -1);
        // The ini file stores 32-bit numbers, so the byte count is in two halves. 5 GiB is 1 and
        // 1073741824. The low half of 3 GiB is stored as -1073741824, and quint32 restores it. If
        // both keys are missing, two times -1 gives -1, the mark for an unknown count.
        const qint64 high = num(QStringLiteral("ByteCountH"), -1);
        const quint32 low = quint32(num(QStringLiteral("ByteCountL"), -1));
        dir->IBytes = qint64(quint64(high) << 32 | low);
        dir->SyncCount = quint32(num(QStringLiteral("SyncCount"), 0));

        // A replaced folder has the counters of the stored one, so they count as unknown as well.
        if (dir->ICount < 0 || dir->IBytes < 0 || replaced)
            markRest = true;
        dir->DoUpdate = markRest;

        dir->DirMask = CommaTextToList(str(QStringLiteral("DirFilter"), QString()));
        // Asked of the file system after the volume check, when SPath has its final value.
        dir->IncludeDirs = flag(QStringLiteral("IncludeDirs"), false) && !HasNoSubDirs(dir->SPath);

        dir->SubDirList.Clear();
        // The entries are mostly relative and are joined to SPath, so the list moves along when
        // the volume turns up under another path. Empty entries are passed over.
        const int subCount = ini.ReadCount(sec, QStringLiteral("SubCount"));
        for (int k = 0; k < subCount; ++k) {
            const QString entry = UnquoteText(str(subDirKey(k), QString()));
            if (entry.isEmpty())
                continue;
            // Entries outside the folder were written as absolute paths; they are kept.
            dir->SubDirList.Add(IsAbsolutePath(entry) ? entry : JoinPath(dir->SPath, entry));
        }

        // The position in the list is stored with each extension, and the two other numbers start
        // at zero.
        for (TExtTypeList *list : {&dir->Include, &dir->Exclude}) {
            for (int k = 0; k < list->Count(); ++k)
                list->SetData(k, TExtListData{k, 0, 0});
        }
        SourceDirs.push_back(std::move(dir));
    }
    return true;
}

// ---- Writing --------------------------------------------------------------------------------------

void BackupTask::writeFolder(TMemIniFile &ini, const QString &sec, TExtensionList &d) const
{
    // Starts from an empty section, so that keys written only in some cases, such as Optional,
    // cannot remain from earlier contents.
    ini.EraseSection(sec);
    ini.WriteBool(sec, QStringLiteral("Enabled"), d.Selected);
    ini.WriteString(sec, QStringLiteral("Source"), d.VPath);
    ini.WriteString(sec, QStringLiteral("Volume"), d.VName);
    ini.WriteInteger(sec, QStringLiteral("FileMode"), d.SubDirMode);
    ini.WriteBool(sec, QStringLiteral("Regular"), d.FFilter.Regular());
    ini.WriteInteger(sec, QStringLiteral("FilterMode"), d.FFilter.Mode());
    ini.WriteString(sec, QStringLiteral("Filter"), d.FFilter.Filter());
    ini.WriteBool(sec, QStringLiteral("ExtRegular"), d.EFilter.Regular());
    ini.WriteInteger(sec, QStringLiteral("ExtFilterMode"), d.EFilter.Mode());
    ini.WriteString(sec, QStringLiteral("ExtFilter"), d.EFilter.Filter());
    ini.WriteInteger(sec, QStringLiteral("TimeMode"), d.TmPeriod.Mode);
    ini.WriteInteger(sec, QStringLiteral("UseCreationTime"), d.TmPeriod.TmRef);
    ini.WriteInteger(sec, QStringLiteral("Days"), d.TmPeriod.Days);
    // Only the fraction counts, so a date that got into DayTime is cut off before the text is
    // made.
    ini.WriteString(sec, QStringLiteral("DayTime"), TaskTimeText(timeOfDay(d.TmPeriod.DayTime)));
    ini.WriteString(sec, QStringLiteral("DateFrom"), TaskDateText(d.TmPeriod.Dat1));
    ini.WriteString(sec, QStringLiteral("DateTo"), TaskDateText(d.TmPeriod.Dat2));
    ini.WriteInteger(sec, QStringLiteral("SizeMode"), d.SizeLimits.Mode);
    // Written as decimal text because the sizes have 64 bits; ReadInt64 takes them back.
    ini.WriteString(sec, QStringLiteral("MinSize"), QString::number(d.SizeLimits.MinSize));
    ini.WriteString(sec, QStringLiteral("MaxSize"), QString::number(d.SizeLimits.MaxSize));
    ini.WriteInteger(sec, QStringLiteral("Attributes"), PackAttributes(d.Attributes));
    ini.WriteInteger(sec, QStringLiteral("FileCount"), d.ICount);
    ini.WriteInteger(sec, QStringLiteral("ByteCountH"), int(d.IBytes >> 32));
    // The inner casts keep the low 32 bits unchanged, and int only changes how they are shown.
    // readFolders turns the possibly negative number back through quint32.
    ini.WriteInteger(sec, QStringLiteral("ByteCountL"), int(quint32(quint64(d.IBytes) & 0xFFFFFFFFu)));
    ini.WriteInteger(sec, QStringLiteral("SyncCount"), int(d.SyncCount));
    ini.WriteInteger(sec, QStringLiteral("BackupMode"), d.InclMode);
    // Only the list of the active mode is stored. After the next read the other list is empty.
    if (d.InclMode == buExclude) {
        ini.DeleteKey(sec, QStringLiteral("Include"));
        ini.WriteString(sec, QStringLiteral("Exclude"), d.Exclude.CommaText());
    } else {
        ini.WriteString(sec, QStringLiteral("Include"), d.Include.CommaText());
        ini.DeleteKey(sec, QStringLiteral("Exclude"));
    }
    ini.WriteString(sec, QStringLiteral("DirFilter"), ListToCommaText(d.DirMask));
    ini.WriteBool(sec, QStringLiteral("IncludeDirs"), d.IncludeDirs);
    // Counts only what is written, so the numbers have no gaps. Of three folders with the second
    // found by a pattern, SubDir000 and SubDir001 are written and SubCount is 2.
    int written = 0;
    for (const auto &[path, byMask] : d.SubDirList.Entries()) {
        // Folders tagged by a pattern are found again from DirMask when the task is read, so
        // storing them would turn them into fixed entries. Folders that no longer exist are
        // dropped.
        if (byMask || !DirectoryExists(path))
            continue;
        // A folder outside SPath keeps its absolute path, which the reader takes back as it is.
        const QString rel = GetRelativePath(d.SPath, path);
        ini.WriteString(sec, subDirKey(written++), QuoteIfContains(rel, QStringLiteral(" ")));
    }
    ini.WriteInteger(sec, QStringLiteral("SubCount"), written);
    if (d.Optional)
        ini.WriteBool(sec, QStringLiteral("Optional"), true);
}

// Order lists the positions in SourceDirs to write, in the order wanted; an empty one writes all
// folders as they stand. The whole file is built again, so whatever is neither in the model nor
// among the foreign entries is gone afterwards.
bool BackupTask::WriteTaskFile(const QString &FileName, const std::vector<int> &Order)
{
    TBackupTaskSettings &s = Settings;
    m_listener->addDestinationHistory(s.Destination);
    LoadedTaskName = FileName;

    // Must come before the file is opened for writing with its entries cleared, because it reads
    // the run status from the same file.
    const TRecordedRuns recorded = recordedRuns(FileName);
    std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForWrite(FileName, ClearEntries::Yes);
    ini->WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("Kelvane"));
    ini->WriteProgramInfo(QStringLiteral("Version"), programVersion());
    const auto str = [&ini](const QString &key, const QString &value) { ini->WriteString(sGlobal, key, value); };
    const auto num = [&ini](const QString &key, int value) { ini->WriteInteger(sGlobal, key, value); };
    const auto flag = [&ini](const QString &key, bool value) { ini->WriteBool(sGlobal, key, value); };

    // With the root-folder layout the shown name carries the root-folder text in front.
    QString storedZipName = s.ZipName;
    // "<root directory>-%date%" is stored as "-%date%". If the name begins with some other text,
    // everything before the first "-" is cut off, and a name without "-" is stored as it is.
    if (s.DestMode == dmZipRootDirs) {
        const QString root = rsRootDirectory;
        if (storedZipName.startsWith(root))
            storedZipName = storedZipName.mid(root.size());
        else if (storedZipName.contains(u'-'))
            storedZipName = storedZipName.mid(storedZipName.indexOf(u'-'));
    }

    // A task without folders gets a short form with destination, compression and archive names. It
    // has no run status: the result is brOK and the date is empty.
    if (SourceDirs.empty()) {
        str(QStringLiteral("Destination"), s.Destination);
        flag(QStringLiteral("Compress"), s.Compress);
        flag(QStringLiteral("CompressAsZip"), s.CompressAsZip && s.Compress);
        str(QStringLiteral("NoCompTypes"), s.AktNoComp.join(u','));
        num(QStringLiteral("DestMode"), s.DestMode);
        str(QStringLiteral("ZipDefault"), s.UserZipName);
        str(QStringLiteral("ZipName"), storedZipName);
        num(QStringLiteral("LastResult"), brOK);
        str(QStringLiteral("LastBackup"), QString());
        num(QStringLiteral("DirCount"), 0);
    } else {
        flag(QStringLiteral("FtpBackup"), s.BuFtp);
        str(QStringLiteral("Destination"), s.Destination);
        str(QStringLiteral("Note"), quotesToHash(s.TaskNote));
        str(QStringLiteral("TaskPwd"), encodedText(s.TaskPwd));
        str(QStringLiteral("DriveId"), s.DriveId);
        WriteFtpParams(*ini, sFtp, s.FtpPar);
        num(QStringLiteral("Speed"), s.MaxRate);
        flag(QStringLiteral("MaxLoad"), s.FullSpeed);
        num(QStringLiteral("Priority"), s.TaskPriority);
        num(QStringLiteral("SendMail"), s.MailMode);
        WriteMailData(*ini, sMail, s.MailData);
        flag(QStringLiteral("DeleteFile"), s.DeleteFile);
        num(QStringLiteral("DeleteDirs"), s.DelSourceDelDir);
        flag(QStringLiteral("Verify"), s.Verify);
        flag(QStringLiteral("NoArchive"), s.NoArchive);
        flag(QStringLiteral("UseVss"), s.UseVss);
        flag(QStringLiteral("Compress"), s.Compress);
        flag(QStringLiteral("CompressAsZip"), s.CompressAsZip);
        // The "#" tells readGlobal that the list is empty on purpose; an empty value would bring
        // back the program's list.
        str(QStringLiteral("NoCompTypes"), s.AktNoComp.isEmpty() ? QStringLiteral("#") : s.AktNoComp.join(u','));
        num(QStringLiteral("Encrypt"), s.EncryptMode);
        ini->DeleteKey(sGlobal, QStringLiteral("EncrypFilenames"));
        flag(QStringLiteral("EncryptFilenames"), s.EncryptFilenames && s.EncryptMode > 0);
        // Compares only on and off. From 0 to 2 is a change, from 1 to 2 is not.
        flag(QStringLiteral("ChangedEnc"), (s.EncryptMode > 0) != (s.LastCrypt != 0));
        flag(QStringLiteral("FixPassword"), s.FixPassword);
        // A password that is not fixed is asked for at run time and therefore does not go into the
        // file.
        str(QStringLiteral("Password"), s.FixPassword ? encodedText(s.CryptPwd) : QString());
        num(QStringLiteral("ChangeNames"), s.FnMode);
        num(QStringLiteral("BufferSize"), s.TaskBufferSize);
        num(QStringLiteral("Timeout"), s.CopyTimeout);
        num(QStringLiteral("TimeoutMax"), s.TimeOutMax);
        num(QStringLiteral("LogFile"), s.ShowErrors ? (s.TaskProtMode | showErrorsBit) : (s.TaskProtMode & ~showErrorsBit));
        str(QStringLiteral("LogName"), s.TaskLogName);
        num(QStringLiteral("Timespan"), s.DeltaTime);
        num(QStringLiteral("IgnoreDst"), s.DstIgnore);
        num(QStringLiteral("CompareMode"), s.CompareMode);
        flag(QStringLiteral("IgnoreJunctions"), s.IgnoreJunctions);
        flag(QStringLiteral("AllowJunctions"), s.UseJunctions);
        flag(QStringLiteral("FollowJunctions"), s.FollowJunctions);
        flag(QStringLiteral("ScanDirectories"), s.ScanDirs);
        flag(QStringLiteral("NoWriteCache"), s.NoWriteCache);
        flag(QStringLiteral("TimestampFile"), s.WriteTsFile);
        flag(QStringLiteral("SkipUnavailDir"), s.SkipDir);
        flag(QStringLiteral("AllowDisplayOff"), s.DisplayOff);
        flag(QStringLiteral("NoVolumeCheck"), s.NoVolCheck);
        num(QStringLiteral("ReplMode"), s.ReplMode);
        num(QStringLiteral("ReplChar"), s.ReplChar.unicode());
        // The account from the command line holds for this program run only and must not replace
        // the stored one. writeForeignEntries puts the stored one back if the file had it.
        if (!CmdAccountGiven) {
            ini->WriteString(sUser, QStringLiteral("Username"), s.UserAccount);
            ini->WriteString(sUser, QStringLiteral("Password"), encodedText(StringToAnsi(s.UserPwd)));
        }
        num(QStringLiteral("DestMode"), s.DestMode);
        str(QStringLiteral("ZipDefault"), s.UserZipName);
        str(QStringLiteral("ZipName"), storedZipName);
        ini->WriteInt64(sGlobal, QStringLiteral("ZipSize"), s.MaxZipSize);
        // Clearing and synchronising exclude each other. This changes Settings too, so the model
        // agrees with the file after the save.
        if (s.ClearDest)
            s.SyncMode = 0;
        num(QStringLiteral("SyncMode"), s.SyncMode);
        flag(QStringLiteral("SyncBefore"), s.SyncBefore);
        flag(QStringLiteral("UseRecycler"), s.UseRecycler);
        flag(QStringLiteral("BakFiles"), s.BakFiles);
        num(QStringLiteral("BakSecMode"), s.BakSec.DirMode);
        str(QStringLiteral("BakPrefix"), s.BakSec.DirPrefix);
        str(QStringLiteral("BakSuffix"),
            EncodeSecSuffix(s.BakSec.FileSuffix, s.BakSec.MaxHist, s.BakSec.MinHist, s.BakSec.AgeInWeeks));
        flag(QStringLiteral("SyncFiles"), s.SyncFiles);
        num(QStringLiteral("SyncSecMode"), s.SyncSec.DirMode);
        str(QStringLiteral("SyncPrefix"), s.SyncSec.DirPrefix);
        str(QStringLiteral("DirSuffix"), s.SyncSec.DirSuffix);
        str(QStringLiteral("SyncSuffix"), s.SyncSec.FileSuffix);
        flag(QStringLiteral("CopySummary"), s.CopySummary);
        flag(QStringLiteral("CopyAltStreams"), s.CopyAltStreams);
        flag(QStringLiteral("CopyPermissions"), s.CopyPermissions);
        flag(QStringLiteral("CreationTime"), s.CreationTime);
        flag(QStringLiteral("CopyNoAttributes"), s.CopyNoAttributes);
        flag(QStringLiteral("EmptyDirs"), s.EmptyDirs);
        num(QStringLiteral("EncryptCommands"), s.CmdEnc);
        const bool encoded = s.CmdEnc == 1;
        writeCommand(*ini, QStringLiteral("PreCommand"), s.BuPreCmd.Command, encoded);
        num(QStringLiteral("PreWait"), s.BuPreCmd.Wait);
        num(QStringLiteral("PreErrorLevel"), s.BuPreCmd.ErrorLevel);
        writeCommand(*ini, QStringLiteral("PostCommand"), s.BuPostCmd.Command, encoded);
        num(QStringLiteral("PostWait"), s.BuPostCmd.Wait);
        num(QStringLiteral("PostConditions"), s.BuPostCmd.ErrorLevel);
        flag(QStringLiteral("ClearDest"), s.ClearDest);
        flag(QStringLiteral("ArchBit"), s.ArchBit);
        flag(QStringLiteral("UseArch"), s.UseArch);
        flag(QStringLiteral("OnlyArch"), s.OnlyArch);
        // These come from recordedRuns and not from Settings, because a run may have updated the
        // file since it was loaded. The two optional values are left out if nothing was recorded.
        num(QStringLiteral("BackupCount"), recorded.BackupCount);
        if (recorded.LastBackup)
            str(QStringLiteral("LastBackup"), *recorded.LastBackup);
        if (recorded.LastResult)
            num(QStringLiteral("LastResult"), *recorded.LastResult);

        // Numbered while writing, so that empty patterns leave no gap and Count agrees with the
        // keys.
        int written = 0;
        for (const QString &mask : s.MaskExprs) {
            if (!mask.isEmpty())
                ini->WriteString(sDirFilter, maskKey(written++), QuoteIfContains(mask, QStringLiteral(" ")));
        }
        ini->WriteInteger(sDirFilter, QStringLiteral("Count"), written);

        std::vector<int> order = Order;
        if (order.empty()) {
            for (int i = 0; i < int(SourceDirs.size()); ++i)
                order.push_back(i);
        }
        num(QStringLiteral("DirCount"), int(order.size()));
        // Sections are numbered by position in the order, not by position in SourceDirs. An index
        // outside the list makes at throw.
        for (size_t n = 0; n < order.size(); ++n)
            writeFolder(*ini, DirSectionName(int(n)), *SourceDirs.at(size_t(order[n])));
    }

    // After the last key of the writer and before Close, so that it fills only the gaps and still
    // gets into the file.
    writeForeignEntries(*ini);
    ActTaskName = FileName;
    if (ini->Close().failed()) {
        m_listener->showError(SafeFormat(rsErrorSavingTask, FileName));
        return false;
    }
    // Set only after a successful Close. A reset counter is now in the file, so later saves may
    // follow the file's count again.
    m_statusFile = FileName;
    m_countReset = false;
    // Brings Settings into line with the status just written; the short form without folders wrote
    // none of it.
    if (!SourceDirs.empty())
        takeRecordedRuns(recorded);
    return true;
}

// Finds the run status a save should write. It starts from the values in Settings and replaces
// them with those in the file if that is the file this object stands for. If the task was loaded
// with count 5 and a run has since written 6, the save keeps 6. A save under another name uses
// Settings.
BackupTask::TRecordedRuns BackupTask::recordedRuns(const QString &FileName) const
{
    TRecordedRuns r;
    r.BackupCount = Settings.BackupCount;
    // A task that never ran records nothing.
    if (Settings.LastBackupTime != 0)
        r.LastBackup = TaskDateTimeText(Settings.LastBackupTime);
    if (r.LastBackup || Settings.LastResult != brOK)
        r.LastResult = Settings.LastResult;
    // Runs write the file while an editor holds the task: the file has the last word.
    if (!IsSamePath(FileName, m_statusFile) || !QFileInfo(FileName).isFile())
        return r;
    const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForRead(FileName);
    if (!ini || ini->LoadError() != 0 || !ini->SectionExists(sGlobal))
        return r;
    // A count reset by the user must not be undone by the old number in the file.
    if (!m_countReset && ini->ValueExists(sGlobal, QStringLiteral("BackupCount")))
        r.BackupCount = ini->ReadInteger(sGlobal, QStringLiteral("BackupCount"), r.BackupCount);
    // From here only the file counts: a key that is missing there must also be missing after the
    // save, so the values from Settings are dropped first.
    r.LastResult.reset();
    r.LastBackup.reset();
    if (ini->ValueExists(sGlobal, QStringLiteral("LastResult")))
        r.LastResult = ini->ReadInteger(sGlobal, QStringLiteral("LastResult"), brOK);
    if (ini->ValueExists(sGlobal, QStringLiteral("LastBackup")))
        r.LastBackup = ini->ReadString(sGlobal, QStringLiteral("LastBackup"), QString());
    return r;
}

// Takes the written status over into Settings, so that a later save under another name starts from
// the same values. A missing result becomes brOK, and a missing or unreadable date becomes 0, a
// task that never ran.
void BackupTask::takeRecordedRuns(const TRecordedRuns &Recorded)
{
    Settings.BackupCount = Recorded.BackupCount;
    Settings.LastResult = TBuResult(Recorded.LastResult.value_or(brOK));
    Settings.LastBackupTime = 0;
    if (Recorded.LastBackup && !ReadTaskDateTime(*Recorded.LastBackup, Settings.LastBackupTime))
        Settings.LastBackupTime = 0;
}

void BackupTask::ResetBackupCount()
{
    Settings.BackupCount = 1;
    // Setting the number alone would not be enough, since recordedRuns prefers the count in the
    // file. The flag holds until the next successful save or until a new task is read.
    m_countReset = true;
}

// ---- Status update --------------------------------------------------------------------------------

void BackupTask::UpdateTaskFile(const QString &FileName, TBuResult AResult, TDateTime StartTime,
                                TLastBackup LastBackup)
{
    // The log function is optional; without one the messages are dropped and the update goes on as
    // usual.
    const auto log = [this](const QString &line) {
        if (m_writeToLog)
            m_writeToLog(QStringLiteral("  *** ") + line);
    };
    // A task that has no file yet has an empty name, and that is no reason for a message.
    if (!QFileInfo(FileName).isFile()) {
        if (!FileName.isEmpty())
            log(SafeFormat(rsCouldNotUpdateTask, FileName));
        return;
    }
    // Only a task this object read or wrote, and only while the file is still in the program's
    // own form: rewriting anything else would replace or convert a file the program never read
    // as a task.
    QString refusal;
    if (!IsSamePath(FileName, m_statusFile))
        refusal = rsNotReadAsTask;
    else if (!inOwnForm(*TUnicodeIniFile::CreateForRead(FileName)))
        refusal = rsForeignTaskFile;
    if (!refusal.isEmpty()) {
        log(SafeFormat(rsTaskNotUpdated, FileName, refusal));
        return;
    }
    // Created before the file is opened for writing and before ini, so that it is destroyed after
    // ini. The owner's permissions thus return only when nothing more is written, on every way
    // out.
    const PermissionGuard permissions(FileName);
    // Opened without clearing, unlike a full save: all keys not touched below stay as they are.
    std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForWrite(FileName);
    if (ini->LoadError() != 0) {
        log(SafeFormat(rsCouldNotUpdateTask, FileName));
        return;
    }
    ini->WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("Kelvane"));
    ini->WriteProgramInfo(QStringLiteral("Version"), programVersion());
    ini->DeleteKey(sGlobal, QStringLiteral("Program"));
    ini->DeleteKey(sGlobal, QStringLiteral("Version"));

    // A run has now been made with the present encryption, so the mark for a change is taken back.
    // LastCrypt keeps only on or off, which is all that WriteTaskFile asks of it.
    Settings.EncChg = false;
    Settings.LastCrypt = Settings.EncryptMode > 0 ? 1 : 0;
    ini->WriteBool(sGlobal, QStringLiteral("ChangedEnc"), false);
    // Counts each recorded run, including one that ended in brError.
    ++Settings.BackupCount;
    ini->WriteInteger(sGlobal, QStringLiteral("BackupCount"), Settings.BackupCount);
    Settings.LastResult = AResult;
    ini->WriteInteger(sGlobal, QStringLiteral("LastResult"), AResult);
    // After an error the old date stays, and the caller can also ask to keep it. The start of the
    // run is recorded and not its end, so files changed while it was running are later than the
    // date.
    if (AResult != brError && LastBackup == TLastBackup::Advance) {
        Settings.LastBackupTime = StartTime;
        ini->WriteString(sGlobal, QStringLiteral("LastBackup"), TaskDateTimeText(StartTime));
    }
    // The counters of a failed run are not written; the numbers from before stay in the file.
    if (AResult != brError) {
        for (size_t i = 0; i < SourceDirs.size(); ++i) {
            const TExtensionList &d = *SourceDirs[i];
            const QString sec = DirSectionName(int(i));
            ini->WriteInteger(sec, QStringLiteral("FileCount"), d.ICount);
            ini->WriteInteger(sec, QStringLiteral("ByteCountH"), int(d.IBytes >> 32));
            ini->WriteInteger(sec, QStringLiteral("ByteCountL"), int(quint32(quint64(d.IBytes) & 0xFFFFFFFFu)));
            ini->WriteInteger(sec, QStringLiteral("SyncCount"), int(d.SyncCount));
        }
    }
    if (ini->Close().failed())
        log(SafeFormat(rsCouldNotUpdateTask, FileName));
}

// ---- Mail-profile task ----------------------------------------------------------------------------

bool BackupTask::WriteTbTaskFile(const QString &FileName, const QString &ProfileDir, const QString &Destination,
                                 const QString &DataDir)
{
    const TRecordedRuns recorded = recordedRuns(FileName);
    std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForWrite(FileName, ClearEntries::Yes);
    ini->WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("Kelvane"));
    ini->WriteProgramInfo(QStringLiteral("Version"), programVersion());
    const auto str = [&ini](const QString &key, const QString &value) { ini->WriteString(sGlobal, key, value); };
    const auto num = [&ini](const QString &key, int value) { ini->WriteInteger(sGlobal, key, value); };
    str(QStringLiteral("FtpBackup"), QStringLiteral("0"));
    str(QStringLiteral("Destination"), Destination);
    // The reader turns "#" into double quotes, so the note appears in quotation marks.
    str(QStringLiteral("Note"), u'#' + rsThunderbirdBackup.text() + u'#');
    str(QStringLiteral("DriveId"), Settings.DriveId);
    const std::pair<const char *, int> flags1[] = {
        {"SendMail", 0}, {"DeleteFile", 0}, {"DeleteDirs", 0}, {"Verify", 0}, {"NoArchive", 0},
        {"UseVss", 0},   {"Compress", 1},   {"CompressAsZip", 1},
    };
    for (const auto &[key, value] : flags1)
        num(QString::fromLatin1(key), value);
    str(QStringLiteral("NoCompTypes"), QString::fromLatin1(DefaultNoCompress));
    const std::pair<const char *, int> flags2[] = {
        {"Encrypt", 0}, {"FixPassword", 0}, {"LogFile", 1},
    };
    for (const auto &[key, value] : flags2)
        num(QString::fromLatin1(key), value);
    str(QStringLiteral("LogName"), QStringLiteral("%taskname%.log"));
    const std::pair<const char *, int> flags3[] = {
        {"Timespan", 2},        {"IgnoreDst", 1},       {"AllowJunctions", 0}, {"FollowJunctions", 0},
        {"ScanDirectories", 0}, {"NoWriteCache", 0},    {"TimestampFile", 0},  {"SkipUnavailDir", 0},
        {"DestMode", 0},        {"SyncMode", 0},        {"UseRecycler", 0},    {"CopySummary", 0},
        {"CopyPermissions", 0}, {"CreationTime", 1},    {"EmptyDirs", 1},      {"ClearDest", 0},
        {"ArchBit", 0},         {"UseArch", 0},         {"OnlyArch", 0},
    };
    for (const auto &[key, value] : flags3)
        num(QString::fromLatin1(key), value);

    // The patterns are stored in the task's own list, but they do not leave anything out by
    // themselves. That is done by the folders FoldersMatching finds below.
    const QStringList masks = tbMasks.split(u',');
    for (int i = 0; i < masks.size(); ++i)
        ini->WriteString(sDirFilter, maskKey(i), masks[i]);
    ini->WriteInteger(sDirFilter, QStringLiteral("Count"), int(masks.size()));
    // Must equal the number of entries in folders and the limit of the loop that writes them.
    num(QStringLiteral("DirCount"), 3);

    struct TbFolder {
        QString source;
        bool optional; // a profile that never used the calendar has no such folder
        int fileMode; // -1: key left out
        int filterMode;
        QString filter; // null: key left out
        QString exclude;
        QString dirFilter;
        QStringList excludedDirs; // folders of the first level left out
    };
    const QString profile = withoutTrailingDelimiters(ProfileDir);
    // calendar-data is among the patterns and so is left out of the profile entry. It gets an
    // entry of its own, where only its backup folder is left out.
    const QString calendar = JoinPath(ProfileDir, QStringLiteral("calendar-data"));
    // The third entry takes a single file, profiles.ini, from the folder above the profiles, with
    // file mode sdmFiles and "*" as its folder pattern.
    const TbFolder folders[] = {
        {profile, false, -1, fmExclude, QStringLiteral("parent.lock|global-messages-db.sqlite"),
         QStringLiteral("SQLITE-SHM,SQLITE-WAL,LZ4,BAK,LOCK"), QString(), FoldersMatching(profile, masks)},
        {calendar, true, -1, fmOff, QString(), QString(), QString(),
         FoldersMatching(calendar, {QStringLiteral("backup")})},
        {withoutTrailingDelimiters(DataDir), false, sdmFiles, fmInclude, QStringLiteral("profiles.ini"), QString(),
         QStringLiteral("*"), {}},
    };
    for (int i = 0; i < 3; ++i) {
        const TbFolder &f = folders[i];
        const QString sec = DirSectionName(i);
        ini->WriteInteger(sec, QStringLiteral("Enabled"), 1);
        ini->WriteString(sec, QStringLiteral("Source"), f.source);
        ini->WriteString(sec, QStringLiteral("Volume"), QString());
        // Without the key the reader uses file mode 0.
        if (f.fileMode >= 0)
            ini->WriteInteger(sec, QStringLiteral("FileMode"), f.fileMode);
        ini->WriteInteger(sec, QStringLiteral("Regular"), 0);
        ini->WriteInteger(sec, QStringLiteral("FilterMode"), f.filterMode);
        // Null and empty differ here: a null filter leaves the key out, and the reader then takes
        // the pattern that matches every file.
        if (!f.filter.isNull())
            ini->WriteString(sec, QStringLiteral("Filter"), f.filter);
        ini->WriteInteger(sec, QStringLiteral("ExtRegular"), 0);
        ini->WriteInteger(sec, QStringLiteral("ExtFilterMode"), 0);
        ini->WriteString(sec, QStringLiteral("ExtFilter"), QStringLiteral("*"));
        ini->WriteInteger(sec, QStringLiteral("Attributes"), 0);
        // FileCount and the byte counts are not written, so reading this task gives -1 for them
        // and sets DoUpdate on its folders.
        ini->WriteInteger(sec, QStringLiteral("SyncCount"), 0);
        ini->WriteInteger(sec, QStringLiteral("BackupMode"), buExclude);
        ini->WriteString(sec, QStringLiteral("Exclude"), f.exclude);
        ini->WriteString(sec, QStringLiteral("DirFilter"), f.dirFilter);
        // With IncludeDirs 0 the listed subfolders are the ones left out.
        ini->WriteInteger(sec, QStringLiteral("IncludeDirs"), 0);
        for (int k = 0; k < f.excludedDirs.size(); ++k)
            ini->WriteString(sec, subDirKey(k), QuoteIfContains(f.excludedDirs[k], QStringLiteral(" ")));
        ini->WriteInteger(sec, QStringLiteral("SubCount"), int(f.excludedDirs.size()));
        if (f.optional)
            ini->WriteInteger(sec, QStringLiteral("Optional"), 1);
    }
    // LoadedTaskName, m_statusFile and the folder list are not changed by this method, so the task
    // held in memory stays the current one. The new file must be read before its status can be
    // updated.
    if (ini->Close().failed()) {
        m_listener->showError(SafeFormat(rsErrorSavingTask, FileName));
        return false;
    }
    return true;
}

void BackupTask::PreviewScan(const QString &BaseDir, const QString &SubDir, const QString &RealParent,
                             bool ParentSelected, bool ListExcluded, bool FullPath, bool ArchiveCheck, int &Count,
                             qint64 &Bytes, std::vector<TPreviewLine> &Lines, const TExtensionList &ExtList,
                             const TSelectionTimes &Times) const
{
    const TPreviewContext context{Settings, Times, {}};
    // The qualified name is needed: inside the class, PreviewScan means this method, which hides
    // the free function that does the work.
    kv::PreviewScan(context, BaseDir, SubDir, RealParent, ParentSelected, ListExcluded, FullPath, ArchiveCheck, Count,
                    Bytes, Lines, ExtList);
}

// An empty pattern gives the default name with the given day, such as "KV-Zip-2024-05-01.zip".
// Today is used only in that case; other patterns are expanded by ExpandDestPlaceholders.
QString MakeZipName(const QString &zs, const QString &VolumeName, int Count, const QDate &Today)
{
    const QString name = zs.isEmpty() ? QStringLiteral("KV-Zip-") + Today.toString(QStringLiteral("yyyy-MM-dd"))
                                      : ExpandDestPlaceholders(zs, VolumeName, Count);
    // Tested after expansion and without regard to case, so "v1.2.zip" and "A.ZIP" stay as they
    // are, while "v1.2" becomes "v1.2.zip".
    if (name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return name;
    return name + QStringLiteral(".zip");
}

} // namespace kv
