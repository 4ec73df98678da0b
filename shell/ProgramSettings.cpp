/*
 * Moves the program's settings between the ini file and the structures in memory. LoadFromIni
 * settles the task folder first, because the log and temporary folders, the automatic tasks and
 * the task lists are resolved against it. SaveToIni works under the settings lock: it sets aside
 * the stored values it must preserve, empties the "Config" section and writes it anew, followed by
 * the automatic tasks and the lists. The savers at the end change a single value or schedule. The
 * two dark-mode switches live in a separate "cfg" file beside the ini file.
 */
#include "shell/ProgramSettings.h"

#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/FailureCounter.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"
#include "foundation/text/StringUtils.h"

#include <algorithm>

#include <QFileInfo>

namespace kv {

namespace {

const QString secConfig = QStringLiteral("Config");
const QString secBackup = QStringLiteral("Backup");
const QString keyLastFile = QStringLiteral("LastFile");
const QString autoTaskPrefix = QStringLiteral("AutoTask");

// Sections of the four task lists and the default extension of their task files.
struct TaskListSection {
    const char *section;
    const char *oldSection; // list of an older version, read once for migration
    const char *extension;
};
// A list kind is the index into this table, so the rows must stay in the order tlBackup,
// tlRestore, tlVerify, tlCleanup.
constexpr TaskListSection taskListSections[] = {
    {"MyBackup", "BackupList", "buj"},
    {"MyRestore", "RestoreList", "rsj"},
    {"MyVerify", "VerifyList", "vfj"},
    {"MyCleanup", "CleanupList", "cuj"},
};

// The current backup task is kept in "Backup", apart from its list in "MyBackup". The other kinds
// keep theirs in the section of the list itself, which matters for the order of writing in
// saveTaskLists.
QString lastFileSection(int kind)
{
    return kind == tlBackup ? secBackup : QString::fromLatin1(taskListSections[kind].section);
}

QString autoTaskSection(int index)
{
    return autoTaskPrefix + QString::number(index);
}

// "$" and at least four upper-case hexadecimal digits.
QString hexValue(int value)
{
    // The conversion to uint keeps a minus sign out of the text. 0x39 gives "$0039", and 0x13006
    // gives "$13006", since four digits are only the minimum.
    return u'$' + QString::number(uint(value), 16).toUpper().rightJustified(4, u'0');
}

// Packs the log deletion rule into one number: bits 0 to 11 hold the count, bits 12 to 15 the mode
// and bit 16 is set for Auto 2. Count 6, mode 3 and Auto 2 give 6 + 0x3000 + 0x10000 = 0x13006. A
// count above 4095 loses its upper bits.
int packLogDelSettings(const TDateSelection &s)
{
    return (s.Count & 0xFFF) + (s.Mode & 0xF) * 0x1000 + (s.Auto == 2 ? 0x10000 : 0);
}

// The reverse of packLogDelSettings: 0x3006 gives count 6, mode 3 and Auto 1. The date is not part
// of the packed number and is set from today.
TDateSelection unpackLogDelSettings(int packed, const QDate &today)
{
    TDateSelection s;
    s.Count = packed & 0xFFF;
    s.Mode = (packed >> 12) & 0xF;
    // The four bits can hold values up to 15, but only 1 to 4 are accepted as modes; the rest
    // become 0.
    if (s.Mode < 1 || s.Mode > 4)
        s.Mode = 0;
    s.Auto = (packed & 0x10000) ? 2 : 1;
    // Days since 30 December 1899, the zero day of Delphi and OLE dates: 1 January 1900 is 2.
    s.Date = double(QDate(1899, 12, 30).daysTo(today));
    return s;
}

// An empty name means that no folder is set. It gives false without an attempt to create anything.
bool forceDir(const QString &dir)
{
    return !dir.isEmpty() && XlForceDirectories(dir);
}

// A task-list entry's file: placeholders expanded, made absolute against the task folder, the
// list's extension added when the name has none.
QString taskFileOf(const QString &name, const QString &taskDir, const char *extension)
{
    // Placeholders come first, because one may expand to an absolute path, which must not be put
    // below the task folder.
    QString file = MakeAbsolutePath(taskDir, ExpandPathPlaceholders(name));
    if (GetExt(file).isEmpty())
        file += u'.' + QLatin1String(extension);
    return file;
}

// Dir := the stored folder of key; a folder from the command line (made absolute against
// TaskDir and expanded) replaces it when it can be created. True when none came from the command
// line.
bool loadFolder(const TMemIniFile &ini, const char *key, const QString &cmdDir, const QString &taskDir, QString &dir)
{
    dir = ini.ReadString(secConfig, QLatin1String(key), QString());
    if (cmdDir.isEmpty())
        return true;
    const QString folder = AddPathDelimiter(ExpandPathPlaceholders(MakeAbsolutePath(taskDir, cmdDir)));
    if (forceDir(folder))
        dir = folder;
    // The result is false even when the folder could not be created and dir still has the stored
    // one. SaveToIni then writes back what the file had.
    return false;
}

void loadWindow(const TMemIniFile &ini, const TProgramIniEnvironment &env, TFormPos &pos)
{
    pos.xprim = ini.ReadInteger(secConfig, "Left", env.CurrentLeft);
    pos.yprim = ini.ReadInteger(secConfig, "Top", env.CurrentTop);
    // A missing "MultLeft" falls back to "DualMonPos" and then to the current position. The top
    // position below falls back to the "Top" just read, so that must be read first.
    pos.xmult = ini.ReadInteger(secConfig, "MultLeft", ini.ReadInteger(secConfig, "DualMonPos", env.CurrentLeft));
    pos.ymult = ini.ReadInteger(secConfig, "MultTop", pos.yprim);
    pos.w = ini.ReadInteger(secConfig, "Width", env.DefaultWidth);
    // A width below the minimum is replaced by the default width, not raised to the minimum; the
    // height is treated alike.
    if (pos.w < env.MinWidth)
        pos.w = env.DefaultWidth;
    pos.h = ini.ReadInteger(secConfig, "Height", env.DefaultHeight);
    if (pos.h < env.MinHeight)
        pos.h = env.DefaultHeight;
    // SaveToIni stores the width less wdiff, so a width fresh from the file has no difference to
    // take off.
    pos.wdiff = 0;
    pos.dpi = ini.ReadInteger(secConfig, "PixelsPerInch", env.CurrentDpi);
    // Comes after the reading so that it overrides the stored position and size. The stored
    // density stays.
    if (env.ResetWindows) {
        pos.xprim = pos.yprim = pos.xmult = pos.ymult = 50;
        pos.w = env.DefaultWidth;
        pos.h = env.DefaultHeight;
    }
}

void loadTaskFolder(const TMemIniFile &ini, const TProgramIniEnvironment &env, TKvDirectories &dirs,
                    TProgramPaths &paths)
{
    // UseTaskDir records that the folder comes from the settings and not from the command line;
    // SaveToIni decides by it what to write.
    dirs.UseTaskDir = env.CmdTaskDir.isEmpty();
    dirs.TaskDir = AddPathDelimiter(dirs.UseTaskDir ? ini.ReadString(secConfig, "JobDir", QString()) : env.CmdTaskDir);
    // An empty setting stands for the default folder, so the default itself is not kept as a
    // folder of the user's own.
    if (!dirs.TaskDir.isEmpty() && IsSamePath(dirs.TaskDir, env.DefaultTaskDir))
        dirs.TaskDir.clear();
    if (!dirs.TaskDir.isEmpty() && forceDir(dirs.TaskDir)) {
        paths.TaskDir = dirs.TaskDir;
        return;
    }
    dirs.TaskDir.clear();
    // From here on the two differ: dirs.TaskDir, the setting, is empty, while paths.TaskDir names
    // the folder really in use.
    paths.TaskDir = AddPathDelimiter(env.DefaultTaskDir);
    forceDir(paths.TaskDir);
}

void loadAutoTasks(const TMemIniFile &ini, const TProgramIniEnvironment &env, const TProgramPaths &paths,
                   TProgramIniState &state)
{
    state.AutoTasks.clear();
    state.AutoActive = state.WaitActive = state.LogOffActive = false;
    // Slots beyond AutoTaskCount are not read, and a negative count reads none.
    const int count = std::min(ini.ReadInteger(secConfig, "TaskCount", 0), AutoTaskCount);
    for (int i = 0; i < count; ++i) {
        const QString section = autoTaskSection(i);
        QString name = ini.ReadString(section, "Name", QString());
        // A task file moved along with the task folder is found by its name; a path on a network
        // share stays as it is, since the share may only be offline.
        if (!name.isEmpty() && ExtractDrivePart(name).isEmpty() && !QFileInfo::exists(name)) {
            const QString fileName = QFileInfo(name).fileName();
            // The current task folder is searched before the default one. When neither has the
            // file, the stored name stays, so the slot keeps its reference.
            for (const QString &dir : {paths.TaskDir, env.DefaultTaskDir}) {
                const QString candidate = JoinPath(dir, fileName);
                if (!dir.isEmpty() && QFileInfo::exists(candidate)) {
                    name = candidate;
                    break;
                }
            }
        }
        std::unique_ptr<AutoTaskSlot> slot = env.MakeAutoTask(name);
        slot->LoadFromIni(ini, section);
        const TAutoStart kind = slot->BuProcess();
        // The flags are collected over all slots. A task of kind asDailyAt sets AutoActive and
        // WaitActive; asWeekDay and asLogoff set LogOffActive as well.
        state.AutoActive = state.AutoActive || kind != asNone;
        state.WaitActive = state.WaitActive || kind == asDailyAt || kind == asLogoff || kind == asWeekDay
                           || kind == asByRequest;
        state.LogOffActive = state.LogOffActive || kind == asLogoff || kind == asWeekDay;
        state.AutoTasks.push_back(std::move(slot));
    }
    // Empty slots fill the rest, so that after loading there are exactly AutoTaskCount of them and
    // code may index any slot.
    while (int(state.AutoTasks.size()) < AutoTaskCount)
        state.AutoTasks.push_back(env.MakeAutoTask(QString()));
    // A waiting task needs the program to stay, so it turns the tray icon on whatever the setting
    // says. SysTray must have been read from the file before this call.
    state.SysTray = state.SysTray || state.WaitActive;
}

void loadTaskLists(const TMemIniFile &ini, const TProgramPaths &paths, TProgramIniState &state)
{
    for (int kind = tlBackup; kind <= tlCleanup; ++kind) {
        const TaskListSection &s = taskListSections[kind];
        const QString section = QString::fromLatin1(s.section);
        TTaskList &list = state.TaskLists[kind];
        list.clear();
        const int count = ini.ReadCount(section, QStringLiteral("Count"));
        for (int i = 0; i < count; ++i) {
            const QString entry = ini.ReadString(section, "Task" + QString::number(i), QString());
            // Gaps in the numbering are skipped; saveTaskLists numbers the remaining entries anew
            // from 0.
            if (entry.isEmpty())
                continue;
            // "&" marks a comment line in the list. It is stored without the mark and without
            // looking for a file; saveTaskLists puts the mark back.
            if (entry.startsWith(u'&')) {
                list += TTaskListEntry{entry.mid(1), true, false};
                continue;
            }
            // An entry on a disk that is not plugged in stays in the list.
            list += TTaskListEntry{entry, false, !QFileInfo::exists(taskFileOf(entry, paths.TaskDir, s.extension))};
        }
        state.CurrentTasks[kind] = ini.ReadString(lastFileSection(kind), keyLastFile, QString());
        // The history lists of an older version fill an empty list once.
        const QString oldSection = QString::fromLatin1(s.oldSection);
        // Only the restore, verify and cleanup lists are filled this way; the backup list is left
        // empty even if its old section exists.
        if (kind != tlBackup && list.isEmpty() && ini.SectionExists(oldSection)) {
            for (const QString &line : ini.ReadSectionValues(oldSection)) {
                // Everything after the first equals sign is the file name, so "1=/a/b=c.rsj" gives
                // "/a/b=c.rsj". Lines without a value are skipped.
                const qsizetype equals = line.indexOf(u'=');
                const QString value = equals < 0 ? QString() : line.mid(equals + 1);
                if (!value.isEmpty())
                    list += TTaskListEntry{value, false, !QFileInfo::exists(taskFileOf(value, paths.TaskDir, s.extension))};
            }
        }
    }
}

void saveTaskLists(TMemIniFile &ini, const TProgramIniState &state)
{
    ini.WriteString(secBackup, keyLastFile, state.CurrentTasks[tlBackup]);
    for (int kind = tlBackup; kind <= tlCleanup; ++kind) {
        const QString section = QString::fromLatin1(taskListSections[kind].section);
        const TTaskList &list = state.TaskLists[kind];
        // Erased first, since a list that has become shorter would leave its old "Task" keys with
        // higher numbers behind.
        ini.EraseSection(section);
        ini.WriteInteger(section, "Count", int(list.size()));
        for (int i = 0; i < list.size(); ++i)
            ini.WriteString(section, "Task" + QString::number(i), (list[i].IsComment ? "&" : "") + list[i].Name);
    }
    // These keys lie in the list sections erased above, so they can only be written after the
    // loop.
    for (int kind = tlRestore; kind <= tlCleanup; ++kind)
        ini.WriteString(lastFileSection(kind), keyLastFile, state.CurrentTasks[kind]);
}

// Opens the file, lets write make its change and returns the result of Close. The callback has
// finished when this returns, so callers may capture their locals by reference.
IniWriteError writeOneKey(const QString &iniName, const std::function<void(TUnicodeIniFile &)> &write)
{
    auto ini = TUnicodeIniFile::CreateForWrite(iniName);
    write(*ini);
    return ini->Close();
}

} // namespace

void SetDefaultSettings(TKvSettings &Settings, const QString &DefaultTaskDir, const QString &DefaultDriveId)
{
    // Starts from fresh structures, so nothing of the earlier settings survives. Where LoadFromIni
    // uses the present value as its fallback, as for DefDriveId, the defaults set here last
    // through a load without that key. CompMode and MinPwdLength get LoadFromIni's own fallbacks
    // instead, 0 and 6.
    Settings = TKvSettings();
    Settings.CopySettings.CompMode = 1;
    Settings.ViewSettings.DarkMode = false;
    Settings.OtherSettings.MinPwdLength = 8;
    Settings.OtherSettings.DefDriveId = DefaultDriveId;
    Settings.LogSettings.LogDelSettings = TDateSelection();
    Settings.Directories.TaskDir = DefaultTaskDir;
}

QString ConfigFileFor(const QString &IniName)
{
    // An empty name stays empty instead of turning into a bare extension; otherwise "Kelvex.ini"
    // gives "Kelvex.cfg".
    return IniName.isEmpty() ? QString() : ChangeExt(IniName, "cfg");
}

bool LoadFromIni(const QString &IniName, const TProgramIniEnvironment &Env, TKvSettings &Settings,
                 TProgramIniState &State, TProgramPaths &Paths)
{
    // A program ini file beside the program serves as a prepared template until the first save.
    const QString templateName = JoinPath(Env.ProgramDir, Env.ProgramName + ".ini");
    // The template is only read when the user's own file does not exist. Saving goes to IniName,
    // so the template itself is not changed.
    const QString readName =
        !QFileInfo::exists(IniName) && !Env.ProgramDir.isEmpty() && QFileInfo::exists(templateName) ? templateName
                                                                                                      : IniName;
    // A template counts as existing too, so the result is false only when neither file was there
    // and the fallbacks apply.
    const bool exists = QFileInfo::exists(readName);
    const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForRead(readName);

    loadWindow(*ini, Env, State.Pos);
    State.ErrorCount = ini->ReadInteger(secConfig, "ErrorCount", 0);
    State.LastError = ini->ReadInteger(secConfig, "LastError", 0);
    State.LastExport = ini->ReadString(secConfig, "LastExport", State.LastExport);

    TKvDirectories &dirs = Settings.Directories;
    // Must come before loadFolder, loadAutoTasks and loadTaskLists, which use Paths.TaskDir.
    loadTaskFolder(*ini, Env, dirs, Paths);

    TKvCopySettings &copy = Settings.CopySettings;
    const QString stored = ini->ReadString(secConfig, "NoCompress", QString());
    // The built-in types are joined to the stored ones at each load. The comma is left out for an
    // empty stored list, which would otherwise begin with an empty item.
    copy.NoCompress = SortCommaText(stored + (stored.isEmpty() ? "" : ",") + QLatin1String(DefaultNoCompress));
    copy.CompMode = ini->ReadInteger(secConfig, "CompPref", 0);
    copy.BufferSize = ini->ReadInteger(secConfig, "BufferSize", 4194304);
    copy.FTPBufferSize = ini->ReadInteger(secConfig, "FtpBufferSize", 262144);

    TKvSecCopySettings &sec = Settings.SecCopySettings;
    sec.BakPrefix = ini->ReadString(secConfig, "BakPrefix", sec.BakPrefix);
    sec.SyncPrefix = ini->ReadString(secConfig, "SyncPrefix", sec.SyncPrefix);
    sec.BakSuffix = ini->ReadString(secConfig, "BakSuffix", sec.BakSuffix);
    sec.SyncSuffix = ini->ReadString(secConfig, "SyncSuffix", sec.SyncSuffix);
    sec.SetFileDateFormat(ini->ReadInteger(secConfig, "FileDateFormat", 0));

    TKvViewSettings &view = Settings.ViewSettings;
    view.WindowActions.clear();
    view.SizeProgress = ini->ReadBool(secConfig, "SizeProgress", false);
    view.InstantShowTask = ini->ReadBool(secConfig, "InstantShow", false);
    view.StatusOnTop = ini->ReadBool(secConfig, "StatusOnTop", false);
    view.PlaySound = ini->ReadBool(secConfig, "PlaySound", true);
    view.ShowToolTips = ini->ReadBool(secConfig, "ShowHints", true);
    // Without a key of its own the setting follows "ShowHints", so ShowToolTips has to be read
    // before it.
    view.ShowNotifications = ini->ValueExists(secConfig, "ShowNotifications")
                                 ? ini->ReadBool(secConfig, "ShowNotifications", true)
                                 : view.ShowToolTips;
    view.AutoWaitTime = ini->ReadInteger(secConfig, "WaitTime", 5);
    view.ComBgCol = quint32(ini->ReadInteger(secConfig, "CommentBgColor", 0xA0FFFF));
    view.ComFgCol = quint32(ini->ReadInteger(secConfig, "CommentFgColor", 0x0000FF));
    view.CustomCols = ini->ReadString(secConfig, "CustomColors", QString());
    view.SvgFactory = ini->ReadInteger(secConfig, "SvgFactory", svgImage32) == svgDirect2D ? svgDirect2D : svgImage32;

    TKvStartSettings &start = Settings.StartSettings;
    start.NoSplashScreen = ini->ReadBool(secConfig, "NoSplash", false);
    start.FailNotification = ini->ReadBool(secConfig, "NotifyFailure", true);
    start.ScanOnStart = ini->ReadBool(secConfig, "ScanDir", true);
    start.StartupDelay = ini->ReadInteger(secConfig, "Startup", start.StartupDelay);

    TKvShutdownSettings &down = Settings.ShutdownSettings;
    const int downMode = ini->ReadInteger(secConfig, "Shutdown", down.DownMode);
    // A number outside the known modes is not converted; the mode set before the load stays.
    if (downMode >= dmNone && downMode <= dmHybrid)
        down.DownMode = TDownMode(downMode);
    // Current systems power off on shutdown.
    if (down.DownMode == dmPowerOff)
        down.DownMode = dmShutdown;
    down.LockComputer = ini->ReadBool(secConfig, "LockComputer", false);
    down.ShutdownDelay = ini->ReadInteger(secConfig, "ShutdownDelay", 0);

    TKvLogSettings &log = Settings.LogSettings;
    log.LogMode = ini->ReadInteger(secConfig, "Protocol", 0x39);
    log.LogSize = ini->ReadInteger(secConfig, "ProtocolSize", 1000);
    log.DecimalSizes = ini->ReadBool(secConfig, "DecimalSizes", false);
    log.MailLogPrefix = ini->ReadString(secConfig, "MailLogPrefix", QStringLiteral("KV"));
    // The fallback 0x3006 unpacks to count 6, mode 3 and Auto 1.
    log.LogDelSettings = unpackLogDelSettings(ini->ReadInteger(secConfig, "ProtocolDelete", 0x3006), Env.Today);

    // Derived from IniName and not from readName, so that a start from the template does not place
    // its log beside the program. "Kelvex.ini" gives "Kelvex.log" in the same folder.
    Paths.DefaultLogName = ChangeExt(IniName, "log");
    dirs.UseLogDir = loadFolder(*ini, "ProtDir", Env.CmdLogDir, Paths.TaskDir, dirs.LogDir);
    // A log folder changes only the place; the file name stays the one derived above. If the
    // folder cannot be created, the log stays beside the ini file.
    if (forceDir(dirs.LogDir))
        Paths.DefaultLogName = JoinPath(dirs.LogDir, QFileInfo(Paths.DefaultLogName).fileName());

    dirs.UseTempDir = loadFolder(*ini, "TempDir", Env.CmdTempDir, Paths.TaskDir, dirs.TempDir);
    // dirs.TempDir keeps the setting as it is, while Paths.TempDir receives the folder to work
    // with.
    Paths.TempDir = dirs.TempDir.isEmpty() ? Env.DefaultTempDir
                                           : ForceDirOrDefault(AddPathDelimiter(dirs.TempDir), Env.DefaultTempDir);

    dirs.IniLoc = Env.IniLoc;
    TKvOtherSettings &other = Settings.OtherSettings;
    other.DefaultTask = ini->ReadString(secConfig, "DefaultTask", QString());
    other.DefDriveId = ini->ReadString(secConfig, "DriveId", other.DefDriveId);
    other.MinPwdLength = ini->ReadInteger(secConfig, "MinPwdLength", 6);
    other.MaxWaitTime = ini->ReadInteger(secConfig, "MaxWaitTime", 2);
    // A negative number of workers is read as 0.
    other.CopyWorkers = std::max(0, ini->ReadInteger(secConfig, "CopyWorkers", 0));
    other.UseWizard = ini->ReadBool(secConfig, "UseWizard", true);
    // One number holds two switches: 1 for VssLog and 2 for SMTPLog, so 3 turns on both.
    const int logFiles = ini->ReadInteger(secConfig, "LogFiles", 0);
    other.VssLog = (logFiles & 1) != 0;
    other.SMTPLog = (logFiles & 2) != 0;
    other.SnapshotProvider = ini->ReadString(secConfig, "SnapshotProvider", other.SnapshotProvider);
    other.SnapshotSize = ini->ReadString(secConfig, "SnapshotSize", QString());
    other.SnapshotCommand = ini->ReadString(secConfig, "SnapshotCommand", QString());
    other.SnapshotReleaseCommand = ini->ReadString(secConfig, "SnapshotReleaseCommand", QString());
    other.SnapshotTimeout = ini->ReadInteger(secConfig, "SnapshotTimeout", other.SnapshotTimeout);
    other.SMTPUnverified = ini->ReadBool(secConfig, "SmtpUnverified", false);

    // Read before loadAutoTasks, which may turn it on for a waiting task; the other way round the
    // stored value would undo that.
    State.SysTray = ini->ReadBool(secConfig, "SysTray", false);
    const int oldIcon = ini->ReadInteger(secConfig, "OldIcon", 0);
    State.OldIcon = oldIcon == 1 || oldIcon == 2 ? oldIcon : 0;

    loadAutoTasks(*ini, Env, Paths, State);
    loadTaskLists(*ini, Paths, State);

    // These two come from the file beside IniName even when the rest was read from the template.
    // The fallbacks are on for DarkMode and off for DarkStyle.
    view.DarkMode = ReadIniBool(ConfigFileFor(IniName), secConfig, "DarkMode", true);
    view.DarkStyle = ReadIniBool(ConfigFileFor(IniName), secConfig, "DarkStyle", false);
    view.ViewStyle = Env.ViewStyle;
    return exists;
}

IniWriteError SaveToIni(const QString &IniName, const TProgramIniEnvironment &Env, const TKvSettings &Settings,
                        const TProgramIniState &State)
{
    // The failure counter is changed in the file by every program (FailureCounter): the lock keeps
    // a run's change from falling between this read and the write, and the file's count stands.
    const TSettingsLock lock(IniName);
    // The lock is held until the function returns, so it also covers Close and the writes to the
    // "cfg" file.
    auto ini = TUnicodeIniFile::CreateForWrite(IniName);
    ini->WriteProgramInfo("Program", "Kelvane");
    ini->WriteProgramInfo("Version", Env.Version);

    // Folders given on the command line are not stored, and the folders stored before stay.
    const TKvDirectories &dirs = Settings.Directories;
    // These four values must be read before the section is emptied below. State.ErrorCount serves
    // only when the file has no count yet.
    const QString storedJobDir = ini->ReadString(secConfig, "JobDir", QString());
    const QString storedProtDir = ini->ReadString(secConfig, "ProtDir", QString());
    const QString storedTempDir = ini->ReadString(secConfig, "TempDir", QString());
    const int failures = ini->ReadInteger(secConfig, "ErrorCount", State.ErrorCount);
    // Empties "Config" so that outdated keys do not stay. A key that is to survive a save
    // therefore has to be written again below.
    ini->EraseSectionValues(secConfig);

    const TFormPos &pos = State.Pos;
    // The density the window's size was saved at; the current one when it was never shown.
    ini->WriteInteger(secConfig, "PixelsPerInch", pos.dpi > 0 ? pos.dpi : Env.CurrentDpi);
    ini->WriteInteger(secConfig, "Left", pos.xprim);
    ini->WriteInteger(secConfig, "MultLeft", pos.xmult);
    ini->WriteInteger(secConfig, "Top", pos.yprim);
    ini->WriteInteger(secConfig, "MultTop", pos.ymult);
    // wdiff is a part of the current width that is not to be stored; loadWindow sets it to 0 to
    // match.
    ini->WriteInteger(secConfig, "Width", pos.w - pos.wdiff);
    ini->WriteInteger(secConfig, "Height", pos.h);
    ini->WriteInteger(secConfig, "ErrorCount", failures);
    ini->WriteInteger(secConfig, "LastError", State.LastError);
    ini->WriteString(secConfig, "LastExport", State.LastExport);

    const TKvCopySettings &copy = Settings.CopySettings;
    ini->WriteString(secConfig, "NoCompress", copy.NoCompress);
    ini->WriteInteger(secConfig, "CompPref", copy.CompMode);
    ini->WriteInteger(secConfig, "BufferSize", copy.BufferSize);
    ini->WriteInteger(secConfig, "FtpBufferSize", copy.FTPBufferSize);
    const TKvSecCopySettings &sec = Settings.SecCopySettings;
    ini->WriteString(secConfig, "BakPrefix", sec.BakPrefix);
    ini->WriteString(secConfig, "SyncPrefix", sec.SyncPrefix);
    ini->WriteString(secConfig, "BakSuffix", sec.BakSuffix);
    ini->WriteString(secConfig, "SyncSuffix", sec.SyncSuffix);
    ini->WriteInteger(secConfig, "FileDateFormat", sec.FileDateFormat);
    const TKvViewSettings &view = Settings.ViewSettings;
    ini->WriteBool(secConfig, "SizeProgress", view.SizeProgress);
    ini->WriteBool(secConfig, "InstantShow", view.InstantShowTask);
    ini->WriteBool(secConfig, "StatusOnTop", view.StatusOnTop);
    ini->WriteBool(secConfig, "PlaySound", view.PlaySound);
    ini->WriteBool(secConfig, "ShowNotifications", view.ShowNotifications);
    ini->WriteBool(secConfig, "ShowHints", view.ShowToolTips);
    ini->WriteInteger(secConfig, "WaitTime", view.AutoWaitTime);
    // The colours are unsigned in memory but written as signed integers; LoadFromIni converts them
    // back to quint32.
    ini->WriteInteger(secConfig, "CommentBgColor", int(view.ComBgCol));
    ini->WriteInteger(secConfig, "CommentFgColor", int(view.ComFgCol));
    ini->WriteString(secConfig, "CustomColors", view.CustomCols);
    const TKvStartSettings &start = Settings.StartSettings;
    ini->WriteBool(secConfig, "NoSplash", start.NoSplashScreen);
    ini->WriteBool(secConfig, "NotifyFailure", start.FailNotification);
    ini->WriteBool(secConfig, "ScanDir", start.ScanOnStart);
    ini->WriteInteger(secConfig, "Startup", start.StartupDelay);
    const TKvShutdownSettings &down = Settings.ShutdownSettings;
    ini->WriteInteger(secConfig, "Shutdown", down.DownMode);
    ini->WriteInteger(secConfig, "ShutdownDelay", down.ShutdownDelay);
    ini->WriteBool(secConfig, "LockComputer", down.LockComputer);

    const TKvLogSettings &log = Settings.LogSettings;
    ini->WriteString(secConfig, "Protocol", hexValue(log.LogMode));
    ini->WriteInteger(secConfig, "ProtocolSize", log.LogSize);
    ini->WriteBool(secConfig, "DecimalSizes", log.DecimalSizes);
    ini->WriteString(secConfig, "MailLogPrefix", log.MailLogPrefix);
    ini->WriteString(secConfig, "ProtocolDelete", hexValue(packLogDelSettings(log.LogDelSettings)));

    // A folder of the settings is written even when it is empty, which clears an older one. With a
    // folder from the command line the stored text is put back, so "ProtDir" with "/logs" stays
    // "/logs"; if none was stored, the key is left out.
    const auto writeFolder = [&](const char *key, bool useOwn, const QString &own, const QString &stored) {
        if (useOwn || !stored.isEmpty())
            ini->WriteString(secConfig, QLatin1String(key), useOwn ? own : stored);
    };
    writeFolder("JobDir", dirs.UseTaskDir, dirs.TaskDir, storedJobDir);
    writeFolder("ProtDir", dirs.UseLogDir, dirs.LogDir, storedProtDir);
    writeFolder("TempDir", dirs.UseTempDir, dirs.TempDir, storedTempDir);
    const TKvOtherSettings &other = Settings.OtherSettings;
    ini->WriteString(secConfig, "DefaultTask", other.DefaultTask);
    ini->WriteString(secConfig, "DriveId", other.DefDriveId);
    ini->WriteInteger(secConfig, "MinPwdLength", other.MinPwdLength);
    ini->WriteInteger(secConfig, "MaxWaitTime", other.MaxWaitTime);
    ini->WriteInteger(secConfig, "CopyWorkers", other.CopyWorkers);
    ini->WriteBool(secConfig, "UseWizard", other.UseWizard);
    // The same bits as LoadFromIni reads: both logs together give 3.
    ini->WriteInteger(secConfig, "LogFiles", (other.VssLog ? 1 : 0) + (other.SMTPLog ? 2 : 0));
    ini->WriteString(secConfig, "SnapshotProvider", other.SnapshotProvider);
    ini->WriteString(secConfig, "SnapshotSize", other.SnapshotSize);
    ini->WriteString(secConfig, "SnapshotCommand", other.SnapshotCommand);
    ini->WriteString(secConfig, "SnapshotReleaseCommand", other.SnapshotReleaseCommand);
    ini->WriteInteger(secConfig, "SnapshotTimeout", other.SnapshotTimeout);
    ini->WriteBool(secConfig, "SmtpUnverified", other.SMTPUnverified);

    ini->WriteBool(secConfig, "SysTray", State.SysTray);
    ini->WriteInteger(secConfig, "OldIcon", State.OldIcon == 1 || State.OldIcon == 2 ? State.OldIcon : 0);

    // After a load this is AutoTaskCount, with the empty slots included. State has to be loaded
    // before it is saved, because with no slots the loop further down would erase every numbered
    // task section.
    ini->WriteInteger(secConfig, "TaskCount", int(State.AutoTasks.size()));
    for (int i = 0; i < int(State.AutoTasks.size()); ++i)
        State.AutoTasks[std::size_t(i)]->SaveToIni(*ini, autoTaskSection(i));
    // Slots beyond the sixteen of an older file would otherwise linger unread.
    for (const QString &section : ini->ReadSections()) {
        // isNumber stays false for a section whose name only begins like a slot, such as
        // "AutoTaskX", and it is left alone. With sixteen slots "AutoTask15" stays and
        // "AutoTask16" is erased.
        bool isNumber = false;
        const int index = section.startsWith(autoTaskPrefix, Qt::CaseInsensitive)
                              ? section.mid(autoTaskPrefix.size()).toInt(&isNumber)
                              : -1;
        if (isNumber && index >= int(State.AutoTasks.size()))
            ini->EraseSection(section);
    }

    saveTaskLists(*ini, State);
    // The result is only kept here, so that the dark-mode switches are still written when the ini
    // file could not be.
    IniWriteError error = ini->Close();

    IniWriteError cfgError = WriteIniBool(ConfigFileFor(IniName), secConfig, "DarkMode", view.DarkMode);
    const IniWriteError styleError = WriteIniBool(ConfigFileFor(IniName), secConfig, "DarkStyle", view.DarkStyle);
    // The first failure is the one reported: the ini file before DarkMode, and DarkMode before
    // DarkStyle.
    return error ? error : cfgError ? cfgError : styleError;
}

IniWriteError SaveLastError(const QString &IniName, int LastError)
{
    return writeOneKey(IniName, [&](TUnicodeIniFile &ini) { ini.WriteInteger(secConfig, "LastError", LastError); });
}

IniWriteError SaveDefaultTask(const QString &IniName, const QString &DefaultTask)
{
    return writeOneKey(IniName, [&](TUnicodeIniFile &ini) { ini.WriteString(secConfig, "DefaultTask", DefaultTask); });
}

// Stores the outcome of a run for one slot without a full SaveToIni. AIndex counts from 0, as in
// loadAutoTasks, and the slot itself decides what it writes into its section from ExitCode and
// Succeeded.
IniWriteError SaveAutoTask(const QString &IniName, int AIndex, AutoTaskSlot &Slot, int ExitCode, bool Succeeded)
{
    return writeOneKey(IniName, [&](TUnicodeIniFile &ini) {
        Slot.SaveScheduleToIni(ini, autoTaskSection(AIndex), ExitCode, Succeeded);
    });
}

} // namespace kv
