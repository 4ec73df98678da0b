/*
 * Supplies the folders, task names, lock marker, help pages, command line options and log names
 * that a run or a window needs. Most of it derives paths and texts from the program environment.
 * Log names run through one chain: a template gets its task name, then its placeholders, and
 * relative results may be put below the log folder. Three pieces of state outlive a call: the lock
 * marker with its last name, guarded by a mutex, the help file name, and the volume resolver,
 * which should be installed before names with volume paths are expanded.
 */
#include "foundation/program/KvUtils.h"

#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/ini/Registry.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/BuConsts.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/system/WinApiUtils.h"
#include "foundation/system/WinExecute.h"
#include "foundation/system/WinShell.h"
#include "platform/LockMarker.h"
#include "platform/PrivateDir.h"
#include "platform/SystemAccount.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace kv {
namespace {

// Unit state of the lock marker: the name last used and the marker this process holds. A run
// creates and deletes it on its thread while the main window may read markers: both under
// lockMarkerMutex.
std::mutex lockMarkerMutex;
QString lockMarkerName;

// One marker per process, created at the first call. Callers hold lockMarkerMutex while they use
// it.
sys::LockMarker &heldMarker()
{
    static sys::LockMarker marker;
    return marker;
}

QString helpFileText = QStringLiteral("kve-help.chm");

// Serves until a resolver is installed. It shows the result codes used below: 0 is an ordinary
// path, 1 a volume path that was resolved, 2 a volume path that was not found. Without a resolver,
// names starting with ":" therefore count as not found.
class NoVolumes final : public LogVolumeResolver
{
public:
    int ResolveVolumePath(QString &Path, QString &VolumeName) const override
    {
        VolumeName.clear();
        return Path.startsWith(u':') ? 2 : 0;
    }
    QString VolumeLabel(const QString &) const override { return {}; }
};

// Holds a borrowed pointer: nothing here deletes the resolver, so it must outlive its use.
std::atomic<const LogVolumeResolver *> installedResolver{nullptr};

const LogVolumeResolver &volumes()
{
    static const NoVolumes none;
    // Loaded once, so that the null test and the use see the same pointer even if another thread
    // installs one in between.
    const LogVolumeResolver *installed = installedResolver.load();
    return installed ? *installed : none;
}

// Writes the low byte first whatever the machine's byte order: U+20AC becomes AC 20. fromUtf16Le
// is the inverse.
QByteArray toUtf16Le(const QString &text)
{
    QByteArray data;
    data.reserve(text.size() * 2);
    for (const QChar c : text) {
        data.append(char(c.unicode() & 0xFF));
        data.append(char(c.unicode() >> 8));
    }
    return data;
}

QString fromUtf16Le(const QByteArray &data)
{
    // An odd last byte is dropped by the division. The casts to quint8 below matter where char is
    // signed: a byte such as AC would otherwise spread its sign into the high byte.
    QString text(data.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(quint8(data[2 * i]) | (quint8(data[2 * i + 1]) << 8)));
    return text;
}

QString taskName(const QString &taskFile)
{
    return RemoveExt(QFileInfo(taskFile).fileName());
}

// Tells names placed under the backup destination, which need no log folder, from the others.
bool startsWithDest(const QString &name)
{
    return name.startsWith(QStringLiteral("%dest%"), Qt::CaseInsensitive);
}

// A log name that needs no log folder in front: an absolute path, a network or volume path.
bool isAbsoluteLogName(const QString &name)
{
    return IsAbsolutePath(name) || name.startsWith(u':');
}

QString withLogDir(const QString &name)
{
    return isAbsoluteLogName(name) ? name : GetLogDir() + name;
}

// A date and time as the user writes them (the short regional format), or an ISO text.
QDateTime readDateTime(const QString &text)
{
    if (text.isEmpty())
        return {};
    // The program's own formats win over the system's, so an ambiguous day and month follow the
    // program. Each locale is tried with its short format first, then with the short date and long
    // time.
    for (const QLocale &locale : {ProgramEnvironment()->ProgramFormatSettings, QLocale::system()}) {
        QDateTime t = locale.toDateTime(text, QLocale::ShortFormat);
        if (t.isValid())
            return t;
        t = locale.toDateTime(text, locale.dateFormat(QLocale::ShortFormat) + u' '
                                        + locale.timeFormat(QLocale::LongFormat));
        if (t.isValid())
            return t;
    }
    // The result is invalid when this fails too, and the caller has to test for that.
    return QDateTime::fromString(text, Qt::ISODate);
}

QString expandLogPlaceholder(int index, const QString &dest, const QDateTime &time)
{
    // The index is a position in LogPlaceholders, so both must change together.
    switch (index) {
    case 0: return time.toString(QStringLiteral("yyyy-MM-dd"));
    case 1: return time.toString(QStringLiteral("HHmmss"));
    case 2: {
        // The ISO week-year: 29-31 December may lie in week 1 of the next year, 1-3 January in
        // week 52 or 53 of the previous one.
        int weekYear = 0;
        // For 2024-12-30 this gives week 1 and week-year 2025, hence "2025-01"; the calendar year
        // would wrongly name the first week of 2024.
        const int week = time.date().weekNumber(&weekYear);
        return QStringLiteral("%1-%2").arg(weekYear, 4, 10, QChar(u'0')).arg(week, 2, 10, QChar(u'0'));
    }
    case 3: return time.toString(QStringLiteral("yyyy-MM"));
    case 4: return time.toString(QStringLiteral("yyyy"));
    case 5: return GetCurrentUserName();
    case 6: return GetLocalComputerName();
    case 7: return dest;
    case 8: return ExtractDrivePart(dest);
    case 9: {
        // The resolver may change the path it is given, so it works on a copy and dest stays
        // intact for the label.
        QString path = dest;
        QString volume;
        switch (volumes().ResolveVolumePath(path, volume)) {
        case 0: return volumes().VolumeLabel(dest);
        case 1: return volume;
        default: return {};
        }
    }
    default: return {};
    }
}

} // namespace

// ---- Places and folders ------------------------------------------------------------------------

QString ProgramFolder()
{
    return AddPathDelimiter(QCoreApplication::applicationDirPath());
}

void GetUserDirs(QString &AppDataDir, QString &DocumentsDir, QString &ProgramFilesDir)
{
    const QString appData = GetAppDataFolder();
    // Without an application data folder the settings go beside the program, and then without the
    // settings subfolder.
    AppDataDir = appData.isEmpty() ? ProgramFolder() : AddPathDelimiter(appData) + SettingsSubDir;
    DocumentsDir = AddPathDelimiter(GetUserDocumentsFolder());
    ProgramFilesDir = ProgramFolder();
}

QString ReadRegIniPath(const QString &Default)
{
    const QString path = ReadRegistryString(ProgramRegistryKey, IniPathValue);
    return path.isEmpty() ? Default : path;
}

void CopyFromPreviousVersion(const QString &BaseDir, const QString &FileName)
{
    // An existing file is left alone, so calling this at each start does not overwrite newer
    // settings.
    if (QFileInfo::exists(FileName))
        return;
    // Only the bare name of FileName is used: the older file must have the same name in the
    // previous version's subfolder of BaseDir.
    const QString previous = AddPathDelimiter(BaseDir) + PreviousSettingsSubDir + QFileInfo(FileName).fileName();
    if (!QFileInfo(previous).isFile())
        return;
    try {
        CopyFileWithAttributes(previous, FileName, -1, 262144);
    } catch (const EInOutError &) {
        // A missing copy only means the user starts with default settings.
    }
}

QString ForceDirOrDefault(const QString &Dir, const QString &Default)
{
    const QString dir = Dir.isEmpty() ? Default : Dir;
    // When Dir cannot be created, Default is returned without an attempt to create it. When Dir is
    // empty, Default is tried, and returned even if that fails.
    return ForceDirectories(dir) ? dir : Default;
}

QString GetProgramTempDir()
{
    const QString temp = GetTempDir();
    // The user's number keeps users of a shared temporary folder apart: user 1000 gets "Kv-1000".
    const QString dir = temp + QStringLiteral("Kv-") + QString::number(sys::userId());
    // If the private folder cannot be ensured, the general temporary folder is returned, so
    // callers get a usable prefix but not necessarily a private one.
    return sys::ensurePrivateDirectory(dir) ? dir + u'/' : temp;
}

QString GetLogDir()
{
    const TProgramEnvironmentPtr e = ProgramEnvironment();
    // The configured log folder comes first, then the folder of the ini file, then the application
    // data folder. The result gets a delimiter at its end, as callers append names directly.
    if (!e->ProgramSettings.Directories.LogDir.isEmpty())
        return AddPathDelimiter(e->ProgramSettings.Directories.LogDir);
    if (!e->IniDir.isEmpty())
        return AddPathDelimiter(e->IniDir);
    return AddPathDelimiter(GetAppDataFolder());
}

QString ExpandTaskFileName(const QString &Name, const QString &DefaultExt)
{
    if (Name.isEmpty())
        return {};
    // Placeholders go first because one may supply an absolute path; only then can the name be
    // judged relative to the task folder. The default extension is added last, to the finished
    // name.
    QString name = ExpandPathPlaceholders(Name);
    const QString taskDir = ProgramEnvironment()->TaskDir;
    if (!taskDir.isEmpty())
        name = ExpandRelativePath(taskDir, name);
    return AddExt(name, DefaultExt, 0);
}

QString DefaultZipName()
{
    return QStringLiteral("KV-Zip-%date%");
}

// ---- Task lists --------------------------------------------------------------------------------

void TStringObjectList::Insert(int Index, const QString &S, const QVariant &Obj)
{
    // Out-of-range positions are pulled to the start or the end, so Count() appends.
    Index = qBound(0, Index, Count());
    Strings.insert(Index, S);
    // Objects may be shorter than Strings. It is filled to the old length of Strings so the new
    // object lands at the same index: with 3 strings and 1 object, two empty ones are added first.
    while (Objects.size() < Strings.size() - 1)
        Objects.append(QVariant());
    Objects.insert(Index, Obj);
}

void TStringObjectList::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        return;
    Strings.removeAt(Index);
    // The string may have no object of its own, because Objects can be the shorter list.
    if (Index < Objects.size())
        Objects.removeAt(Index);
}

QString AddToTaskHistory(THistoryList &History, const QString &FileName)
{
    const QString name = GetRelativePath(ProgramEnvironment()->TaskDir, FileName);
    // Removes an entry kept under the name as passed, so the task does not stay beside its
    // relative form.
    History.RemString(FileName);
    History.AddString(name);
    return name;
}

void ListToHistory(const TStringObjectList &List, THistoryList &History)
{
    History.ClearAll();
    // Goes from last to first, so the first plain entry of the list is added last. Entries with an
    // object are left out; value() returns an empty object past the end of a shorter Objects.
    for (int i = List.Count() - 1; i >= 0; --i) {
        if (List.Objects.value(i).isNull())
            History.AddString(List.Strings[i]);
    }
}

void AddTaskToList(TStringObjectList &List, const QString &FileName, int Index, const QVariant &Obj)
{
    const QString name = GetRelativePath(ProgramEnvironment()->TaskDir, FileName);
    const int position = List.IndexOf(name);
    // A new name goes to Index, or to the front when Index is negative. A known name moves to the
    // front only for a negative Index, and takes Obj with it; otherwise the list stays unchanged
    // and Obj is unused.
    if (position < 0) {
        List.Insert(Index < 0 ? 0 : Index, name, Obj);
    } else if (position > 0 && Index < 0) {
        List.Delete(position);
        List.Insert(0, name, Obj);
    }
}

QString GetItemAtPos(const QString &List, int CharPos)
{
    int p = qBound(0, CharPos, int(List.size()));
    // Walks back to the start of the item. In "a.vfj,b.vfj" position 7 gives "b.vfj", while
    // position 5, on the comma itself, still gives "a.vfj". Blanks around an item are kept.
    while (p > 0 && List[p - 1] != u',')
        --p;
    const qsizetype end = List.indexOf(u',', p);
    return end < 0 ? List.mid(p) : List.mid(p, end - p);
}

// ---- Lock marker -------------------------------------------------------------------------------

bool CreateLockFile(const QString &Dir, const QString &Text)
{
    const std::lock_guard lock(lockMarkerMutex);
    // Remembered because DeleteLockFile takes no folder.
    lockMarkerName = JoinPath(Dir, LockFileName);
    return heldMarker().create(lockMarkerName, toUtf16Le(Text), LockFileLockLength)
           == sys::LockMarker::CreateResult::Created;
}

void DeleteLockFile()
{
    const std::lock_guard lock(lockMarkerMutex);
    // Released before the removal, which leaves a marker alone while it is still held.
    heldMarker().close();
    if (!lockMarkerName.isEmpty())
        (void)sys::LockMarker::removeUnlocked(lockMarkerName, LockFileLockLength);
}

bool ReadLockFile(const QString &Dir, QString &Text, QDateTime &Time)
{
    Text.clear();
    // A caller that gets false still has a valid time, the present one, and an empty text.
    Time = QDateTime::currentDateTime();
    const std::lock_guard lock(lockMarkerMutex);
    lockMarkerName = JoinPath(Dir, LockFileName);
    const QFileInfo info(lockMarkerName);
    bool result = false;
    // exists() follows links and is false for a dangling one, so links are asked for separately.
    if (info.exists() || info.isSymLink()) {
        QByteArray data;
        if (sys::LockMarker::readUnlocked(lockMarkerName, LockFileLockLength, &data)) {
            // Time and text must be taken here, before the removal below deletes their source.
            Time = info.lastModified().toLocalTime();
            Text = fromUtf16Le(data);
            result = true;
        }
    }
    // A marker that a running backup still holds stays.
    (void)sys::LockMarker::removeUnlocked(lockMarkerName, LockFileLockLength);
    return result;
}

bool LockFileExists(const QString &Dir)
{
    // Tells only that a marker is there, not whether a process holds it. It needs no mutex, since
    // the shared name is not touched.
    return QFileInfo::exists(JoinPath(Dir, LockFileName));
}

// ---- Help --------------------------------------------------------------------------------------

void SetTranslatedHelpFileName(const QString &Name)
{
    helpFileText = Name.isEmpty() ? QStringLiteral("kve-help.chm") : Name;
}

QString GetHelpFileName()
{
    // The help is a folder of pages named like the help file without ".chm": "kve-help.chm" means
    // the folder "kve-help" beside the program. The comparison ignores case.
    const auto folderOf = [](const QString &name) {
        return ProgramFolder() + (name.endsWith(QStringLiteral(".chm"), Qt::CaseInsensitive) ? name.chopped(4) : name);
    };
    const QString translated = folderOf(helpFileText);
    if (QFileInfo(translated).isDir())
        return translated;
    const QString english = folderOf(QStringLiteral("kve-help.chm"));
    if (QFileInfo(english).isDir())
        return english;
    // Installed: <prefix>/bin next to <prefix>/share/kelvane/help; built: the source tree's pages.
    const QString installed = QDir::cleanPath(ProgramFolder() + QStringLiteral("../share/kelvane/help"));
    if (QFileInfo(installed).isDir())
        return installed;
#if defined(KV_HELP_SOURCE_DIR) && defined(KV_HELP_BUILD_DIR)
    // Only a program of the build tree: a copy elsewhere finds what lies beside it, as installed.
    if (ProgramFolder().startsWith(QStringLiteral(KV_HELP_BUILD_DIR "/"))
        && QFileInfo(QStringLiteral(KV_HELP_SOURCE_DIR)).isDir())
        return QStringLiteral(KV_HELP_SOURCE_DIR);
#endif
    // Returned although no folder was found, so that the message of helpNotAvailable can still
    // name a place.
    return english;
}

namespace {

// The desktop could not open a page: the box says where the pages are, to be opened by hand.
void helpNotAvailable()
{
    processMessageSink().showError(QString(), QStringLiteral("Help is not available on this system!")
                                                  + QStringLiteral("\r\n") + QStringLiteral("The help pages are in:")
                                                  + QStringLiteral("\r\n") + QDir::toNativeSeparators(GetHelpFileName()));
}

} // namespace

void ShowHelp(const QString &Topic)
{
    const QString topic = Topic.isEmpty() ? QStringLiteral("index.html") : Topic;
    // The part behind "#" is an anchor inside the page and must be cut off before the file test,
    // which would look for a file of that full name.
    const qsizetype hash = topic.indexOf(u'#');
    const QString page = GetHelpFileName() + u'/' + (hash < 0 ? topic : topic.left(hash));
    bool shown = false;
    if (QFileInfo(page).isFile()) {
        QUrl url = QUrl::fromLocalFile(page);
        // Set separately, because a "#" inside a local file name would be encoded as part of the
        // path.
        if (hash >= 0)
            url.setFragment(topic.mid(hash + 1));
        // The callback is handed over for a failure while opening; a missing page or a false
        // result is reported below.
        shown = ShellOpenDocument(url.toString(), [](int) { helpNotAvailable(); });
    }
    if (!shown)
        helpNotAvailable();
}

// ---- Option strings ----------------------------------------------------------------------------

QString MakeOption(const QString &Name)
{
    // The leading blank lets options be appended to a command line one after another.
    return QStringLiteral(" -") + Name;
}

QString MakeOptionValue(const QString &Name, const QString &Value)
{
    QString s = u'-' + Name + u':' + Value;
    // A blank puts the whole option in quotes, not just the value, and doubles the quotes inside.
    // Name t with value a "b" gives "-t:a ""b""" after the leading blank.
    if (s.contains(u' '))
        s = u'"' + s.replace(u'"', QStringLiteral("\"\"")) + u'"';
    return u' ' + s;
}

QString MakeOptionInt(const QString &Name, int N)
{
    return MakeOptionValue(Name, QString::number(N));
}

// ---- Placeholders and environment --------------------------------------------------------------

QString ExpandEnvVars(const QString &Text)
{
    QString result;
    qsizetype i = 0;
    while (true) {
        // Percent signs pair up from left to right, and a last one without a partner is copied
        // with the rest. Values are not scanned again, so a variable that contains "%" cannot
        // start another expansion.
        const qsizetype open = Text.indexOf(u'%', i);
        if (open < 0) {
            result += Text.mid(i);
            break;
        }
        result += Text.mid(i, open - i);
        const qsizetype close = Text.indexOf(u'%', open + 1);
        if (close < 0) {
            result += Text.mid(open);
            break;
        }
        const QString name = Text.mid(open + 1, close - open - 1);
        const QString value = name.isEmpty() ? QString() : qEnvironmentVariable(name.toLocal8Bit().constData());
        // Unset and empty variables look alike here: the token stays in the text with its percent
        // signs, as does "%%".
        result += value.isEmpty() ? Text.mid(open, close - open + 1) : value;
        i = close + 1;
    }
    return result;
}

QString ExpandDestPlaceholders(const QString &Text, const QString &VolumeName, int Count)
{
    QString result = Text;
    result.replace(QStringLiteral("%volume%"), VolumeName, Qt::CaseInsensitive);
    // The scan runs over this copy while the replacements go to result, so the positions stay
    // valid and inserted values are not read as tokens.
    const QString tokens = result;
    qsizetype i = 0;
    while (true) {
        const qsizetype open = tokens.indexOf(u'%', i);
        if (open < 0)
            break;
        const qsizetype close = tokens.indexOf(u'%', open + 1);
        if (close < 0)
            break;
        const QString token = tokens.mid(open, close - open + 1);
        i = close + 1;
        if (!token.startsWith(QStringLiteral("%evar"), Qt::CaseInsensitive))
            continue;
        // The variable's name stands in the brackets: "%evar(HOME)%" asks for HOME. Tokens without
        // a closed pair, or with an unset or empty variable, stay as they are.
        const qsizetype left = token.indexOf(u'(');
        const qsizetype right = left < 0 ? -1 : token.indexOf(u')', left + 1);
        if (right < 0)
            continue;
        const QString name = token.mid(left + 1, right - left - 1);
        const QString value = name.isEmpty() ? QString() : qEnvironmentVariable(name.toLocal8Bit().constData());
        if (!value.isEmpty())
            result.replace(token, value, Qt::CaseInsensitive);
    }
    return ExpandDatePlaceholders(result, ProgramEnvironment()->ProgramFormatSettings, Count);
}

QString ExpandLogPlaceholders(const QString &Text, const QString &Dest, const QDateTime &Time)
{
    QString result = Text;
    for (int i = 0; i < int(LogPlaceholders.size()); ++i) {
        // The value is computed before the replacement starts, so this test avoids asking for
        // user, computer or volume names that the text does not use. Inserted values are seen by
        // the later placeholders.
        if (result.contains(LogPlaceholders[i], Qt::CaseInsensitive))
            result.replace(LogPlaceholders[i], expandLogPlaceholder(i, Dest, Time), Qt::CaseInsensitive);
    }
    return result;
}

void setLogVolumeResolver(const LogVolumeResolver *Resolver)
{
    // Passing null returns to the built-in resolver without volumes.
    installedResolver.store(Resolver);
}

// ---- Log names ---------------------------------------------------------------------------------

QString GetBackupLogName(const QString &TaskFile)
{
    if (TaskFile.isEmpty() || !QFileInfo(TaskFile).isFile())
        return ProgramEnvironment()->DefaultLogName;
    const TMemIniFile ini(TaskFile);
    QString name = ini.ReadString(QStringLiteral("Global"), QStringLiteral("LogName"), QString());
    if (name.isEmpty())
        return ProgramEnvironment()->DefaultLogName;
    name.replace(QStringLiteral("%taskname%"), taskName(TaskFile), Qt::CaseInsensitive);
    // The name is built with the time of the task's last backup, not the present, so date
    // placeholders lead to that run's log. The present time serves when the entry is missing or
    // unreadable.
    QDateTime time = readDateTime(ini.ReadString(QStringLiteral("Global"), QStringLiteral("LastBackup"), QString()));
    if (!time.isValid())
        time = QDateTime::currentDateTime();
    QString dest = ini.ReadString(QStringLiteral("Global"), QStringLiteral("Destination"), QString());
    QString resolved = dest;
    QString volume;
    // The destination is resolved only for a name that starts with it, and only when it is a
    // volume path that was found. Otherwise dest keeps the text of the task file.
    if (startsWithDest(name) && volumes().ResolveVolumePath(resolved, volume) == 1)
        dest = ExpandDestPlaceholders(resolved, ini.ReadString(QStringLiteral("Dir000"), QStringLiteral("Volume"), QString()),
                                      ini.ReadInteger(QStringLiteral("Global"), QStringLiteral("BackupCount"), 1));
    name = ExpandLogPlaceholders(name, dest, time);
    if (isAbsoluteLogName(name) || startsWithDest(name))
        return name;
    return GetLogDir() + name;
}

QString GetTaskLogName(const QString &Section, const QString &TaskFile)
{
    if (TaskFile.isEmpty() || !QFileInfo(TaskFile).isFile())
        return ProgramEnvironment()->DefaultLogName;
    const TMemIniFile ini(TaskFile);
    QString name = ini.ReadString(Section, QStringLiteral("LogName"), QString());
    if (name.isEmpty())
        return ProgramEnvironment()->DefaultLogName;
    // Expanded before the task name goes in, so placeholder text inside a task's file name stays
    // literal. There is no destination here, hence the empty one.
    name = ExpandLogPlaceholders(name, QString(), QDateTime::currentDateTime());
    name.replace(QStringLiteral("%taskname%"), taskName(TaskFile), Qt::CaseInsensitive);
    return withLogDir(name);
}

QString MakeLogName(const QString &Template, const QString &TaskFile, const QString &Dest, bool AddLogDir)
{
    if (Template.isEmpty())
        return {};
    QString name = Template;
    if (name.contains(QStringLiteral("%taskname%"), Qt::CaseInsensitive)) {
        // A template that needs a task name gives no name at all without one, rather than a name
        // with a gap.
        if (TaskFile.isEmpty())
            return {};
        name.replace(QStringLiteral("%taskname%"), taskName(TaskFile), Qt::CaseInsensitive);
    }
    if (!startsWithDest(name)) {
        name = ExpandLogPlaceholders(name, Dest, QDateTime::currentDateTime());
    } else {
        QString resolved = Dest;
        QString volume;
        // An ordinary destination counts as resolved; only a volume path that is not found
        // falls back to the default log.
        if (volumes().ResolveVolumePath(resolved, volume) != 2)
            name = ExpandLogPlaceholders(name, resolved, QDateTime::currentDateTime());
        else
            name = ProgramEnvironment()->DefaultLogName;
    }
    // An empty name stays empty; with the folder in front it would look like a usable path.
    if (AddLogDir && !name.isEmpty())
        name = withLogDir(name);
    return name;
}

QString MakeTaskLogName(const QString &Template, const QString &TaskFile)
{
    // Without a destination and without the log folder, so the result may be relative;
    // MakeLogPathName leaves the choice of the folder to its caller.
    return MakeLogName(Template, TaskFile, QString(), false);
}

QString MakeBackupLogName(const QString &Template, const QString &TaskFile, const QString &Dest)
{
    return MakeLogName(Template, TaskFile, Dest, false);
}

QString MakeLogPathName(const QString &Template, const QString &TaskFile, bool AddLogDir)
{
    return MakeLogName(Template, TaskFile, QString(), AddLogDir);
}

} // namespace kv
