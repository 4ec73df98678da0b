/*
 * Reads and writes the watchdog's ini file and turns stored values into what the program works
 * with. LoadWatchdogSettings fills the configuration and appends folders through readFolder;
 * saveSettings writes the same keys back, so the two must agree on section and key names. Pending
 * names pass through StoredPendingName on the way out and PendingNameFromStored on the way in.
 * TPendingAutoSave keeps a reference to the folder list and compares fingerprints on a timer to
 * decide when its save function runs. The remaining functions read the main program's two files,
 * parse options and convert the interval between seconds and controls.
 */
#include "watchdog/WatchdogSettings.h"

#include "foundation/files/XlFileUtils.h"
#include "foundation/ini/IniFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/system/InitProg.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"

#include <QFileInfo>
#include <QUrl>

#include <exception>

namespace kv {

namespace {

constexpr ResString rsNameDropped{"Pending file \"%s\" of \"%s\" leads outside of the directory and is dropped"};
constexpr ResString rsSettingsKeptAside{"Settings file \"%s\" could not be read and was kept as \"%s\""};
constexpr ResString rsSeconds{"seconds"};
constexpr ResString rsMinutes{"minute(s)"};
constexpr ResString rsHours{"hour(s)"};

const QString secConfig = QStringLiteral("Config");
// In front of an escaped pending name; no relative name begins with "/".
const QString EscapedNameMark = QStringLiteral("/%");

// At least two digits: 0 gives "Monitor00", 24 gives "Monitor24".
QString monitorSection(int i)
{
    return QStringLiteral("Monitor%1").arg(i, 2, 10, QLatin1Char('0'));
}

// Padded to three digits, while longer numbers stay whole: 7 gives "File007", 1000 gives
// "File1000".
QString fileKey(int j)
{
    return QStringLiteral("File%1").arg(j, 3, 10, QLatin1Char('0'));
}

// A file that exists but holds no settings of ours: an I/O error, or content without the
// section every save writes.
bool unreadable(const TMemIniFile &ini)
{
    if (ini.LoadError() != 0)
        return true;
    // An empty file passes as readable and yields the defaults; only content without the section
    // counts against it.
    return QFileInfo(ini.FileName()).size() > 0 && !ini.SectionExists(secConfig);
}

// Appends the folder of section i. A section without a task file name is skipped, so fewer folders
// than the stored count can result.
void readFolder(const TMemIniFile &ini, int i, TMonTaskList &Folders, const TAddLog &Log)
{
    const QString sec = monitorSection(i);
    const QString task = ini.ReadString(sec, QStringLiteral("BackupTask"), QString());
    if (task.isEmpty())
        return;
    auto folder = std::make_unique<TMonTask>(task, ini.ReadString(sec, QStringLiteral("Directory"), QString()));
    // Held to 0..9: a stored 12 becomes 9, a negative value 0.
    folder->RetainBak = qBound(0, ini.ReadInteger(sec, QStringLiteral("RetainBak"), 0), 9);
    // A task on a drive that is not there yet keeps its folder, its check mark and its pending
    // files: monitoring waits for the task as for a missing folder.
    folder->MonStatus = ini.ReadBool(sec, QStringLiteral("Enabled"), true) ? mtEnabled : mtDisabled;
    const int count = ini.ReadInteger(sec, QStringLiteral("Count"), 0);
    Folders.Tasks.push_back(std::move(folder));
    // The list owns the folder from here on; the reference holds because only the unique_ptr
    // moved, not the object.
    TMonTask &added = *Folders.Tasks.back();
    // The keys that are there, not Count of them: a garbled count of two billion costs nothing.
    QStringList names;
    for (const QString &key : ini.ReadSection(sec)) {
        bool number = false;
        // The digits after "File" give the index, so "File012" is 12. Keys such as "Directory"
        // leave number false and are passed over; with a Count of 2, "File002" is too.
        const int j = key.startsWith(QStringLiteral("File"), Qt::CaseInsensitive) ? key.mid(4).toInt(&number) : -1;
        if (number && j >= 0 && j < count)
            names << PendingNameFromStored(ini.ReadString(sec, key, QString()));
    }
    QStringList kept;
    for (const QString &name : std::as_const(names)) {
        if (name.isEmpty())
            continue;
        // Tested on the decoded name, so an escape cannot hide a leading slash: "/%%2Fetc" has
        // become "/etc" by now.
        if (!IsInsideName(name)) {
            if (Log)
                Log(SafeFormat(rsNameDropped, name, added.Dir));
            continue;
        }
        // A name that the folder's filter does not count is left out without a log line.
        if (FileCounts(added.MonFilter, name))
            kept << name;
    }
    Folders.FileCount += added.FileList.AddMany(kept);
}

} // namespace

TSettingsLoad LoadWatchdogSettings(const QString &IniName, const QString &DefaultJobDir, TWatchdogConfig &Config,
                                   TMonTaskList &Folders, const TAddLog &Log)
{
    // Reset before the first return, so Missing and KeptAside also hand back the defaults. Folders
    // is only appended to, never cleared.
    Config = TWatchdogConfig();
    Config.JobDir = DefaultJobDir;
    if (!XlFileExists(IniName))
        return TSettingsLoad::Missing;
    const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForRead(IniName);
    if (unreadable(*ini)) {
        // Moving the file away keeps a later save to IniName from replacing what it held. The copy
        // of an earlier failure is deleted first to free the name.
        const QString aside = IniName + UnreadableSuffix;
        (void)XlDeleteExistingFile(aside, true);
        (void)XlRenameFile(IniName, aside);
        if (Log)
            Log(SafeFormat(rsSettingsKeptAside, IniName, aside));
        return TSettingsLoad::KeptAside;
    }
    Config.Top = ini->ReadInteger(secConfig, QStringLiteral("Top"), -1);
    Config.Left = ini->ReadInteger(secConfig, QStringLiteral("Left"), -1);
    Config.Height = ini->ReadInteger(secConfig, QStringLiteral("Height"), -1);
    Config.Width = ini->ReadInteger(secConfig, QStringLiteral("Width"), -1);
    Config.JobDir = ini->ReadString(secConfig, QStringLiteral("JobDir"), DefaultJobDir);
    Config.Interval = ini->ReadInteger(secConfig, QStringLiteral("Interval"), 1800);
    Config.SysTray = ini->ReadBool(secConfig, QStringLiteral("SysTray"), false);
    Config.WriteLog = ini->ReadBool(secConfig, QStringLiteral("WriteLog"), false);
    // Limits the sections looked at: a stored 40 gives 25, a negative count gives none.
    const int count = qMin(ini->ReadInteger(secConfig, QStringLiteral("Count"), 0), MaxMonitoredFolders);
    for (int i = 0; i < count; ++i)
        readFolder(*ini, i, Folders, Log);
    return TSettingsLoad::Read;
}

namespace {

// Tells whether a name would not survive as a plain ini value. Blanks inside are fine, so "a b"
// stays plain while " a" and "a " are escaped. A leading "/" is escaped as well, since it could be
// mistaken for the mark.
bool needsEscape(const QString &name)
{
    // front() and back() below need at least one character.
    if (name.isEmpty())
        return false;
    const auto edge = [](QChar c) { return c.isSpace() || c == u'"'; };
    if (edge(name.front()) || edge(name.back()) || name.front() == u'/')
        return true;
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

QString saveSettings(const QString &IniName, const TWatchdogConfig &Config, const TMonTaskList &Folders,
                     TInvalidSaved Invalid)
{
    const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForWrite(IniName);
    ini->EraseSection(QStringLiteral("Global"));
    ini->WriteProgramInfo(QStringLiteral("Program"), ProgramVersionInfo.InternalName);
    ini->WriteProgramInfo(QStringLiteral("Version"), ProgramVersionInfo.Version);
    // "Config" is not erased beforehand: its keys are overwritten one by one, and others in it
    // stay.
    ini->WriteInteger(secConfig, QStringLiteral("Top"), Config.Top);
    ini->WriteInteger(secConfig, QStringLiteral("Left"), Config.Left);
    ini->WriteInteger(secConfig, QStringLiteral("Height"), Config.Height);
    ini->WriteInteger(secConfig, QStringLiteral("Width"), Config.Width);
    ini->WriteString(secConfig, QStringLiteral("JobDir"), Config.JobDir);
    ini->WriteInteger(secConfig, QStringLiteral("Interval"), Config.Interval);
    ini->WriteBool(secConfig, QStringLiteral("SysTray"), Config.SysTray);
    ini->WriteBool(secConfig, QStringLiteral("WriteLog"), Config.WriteLog);
    const int count = int(Folders.Tasks.size());
    ini->WriteInteger(secConfig, QStringLiteral("Count"), count);
    // Runs over all 25 possible sections, not just the used ones, so removed folders vanish from
    // the file: with 3 folders, "Monitor03" to "Monitor24" are erased. Erasing a used section
    // first drops the "File" keys of a formerly longer list.
    for (int i = 0; i < MaxMonitoredFolders; ++i) {
        const QString sec = monitorSection(i);
        ini->EraseSection(sec);
        if (i >= count)
            continue;
        const TMonTask &f = *Folders.Tasks[size_t(i)];
        ini->WriteString(sec, QStringLiteral("BackupTask"), f.BuTask);
        ini->WriteString(sec, QStringLiteral("Directory"), f.Dir);
        ini->WriteInteger(sec, QStringLiteral("RetainBak"), f.RetainBak);
        ini->WriteBool(sec, QStringLiteral("Enabled"),
                       f.MonStatus == mtEnabled || (f.MonStatus == mtInvalid && Invalid == TInvalidSaved::AsEnabled));
        // Taken once, so that "Count" and the "File" keys describe the same list.
        const QStringList files = f.SavedFileList();
        ini->WriteInteger(sec, QStringLiteral("Count"), int(files.size()));
        for (int j = 0; j < files.size(); ++j)
            ini->WriteString(sec, fileKey(j), StoredPendingName(files[j]));
    }
    const IniWriteError error = ini->Close();
    return error ? error.message : QString();
}

} // namespace

// The escape encodes "%" itself as "%25", which makes decoding exact: " 50%/a" is stored as
// "/%%2050%25/a".
QString StoredPendingName(const QString &Name)
{
    if (!needsEscape(Name))
        return Name;
    return EscapedNameMark + QString::fromLatin1(QUrl::toPercentEncoding(Name, "/"));
}

// Only a value with the mark is decoded, so a plain "100%25.txt" comes back unchanged. The mark
// alone gives an empty name, which readFolder skips.
QString PendingNameFromStored(const QString &Value)
{
    if (!Value.startsWith(EscapedNameMark))
        return Value;
    return QUrl::fromPercentEncoding(Value.mid(EscapedNameMark.size()).toLatin1());
}

// Shortest wait between a failed save and the next one started by the timer.
constexpr qint64 FailedSavePauseMs = 5000;

QString SaveWatchdogSettings(const QString &IniName, const TWatchdogConfig &Config, const TMonTaskList &Folders,
                             TInvalidSaved Invalid)
{
    // A value the file refuses (or any other failure of the writer) leaves the file on disk as it
    // was and comes back as text: the program goes on either way.
    try {
        return saveSettings(IniName, Config, Folders, Invalid);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Error writing to \"%1\"").arg(IniName);
    }
}

// The list as it is now counts as saved, so folders loaded beforehand cause no save. Folders is
// held by reference and must outlive this object.
TPendingAutoSave::TPendingAutoSave(const TMonTaskList &Folders, std::function<QString()> Save, int PollMs,
                                   QObject *Parent)
    : QObject(Parent), m_folders(Folders), m_save(std::move(Save)), m_saved(Fingerprint(Folders))
{
    m_sinceSave.start();
    m_sinceChange.start();
    m_timer.setInterval(PollMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Only the timer respects the pause; a direct call of SaveIfChanged saves at once.
        if (m_sinceSave.elapsed() >= m_pauseMs)
            (void)SaveIfChanged();
        // Compared after the save attempt: while something is still unsaved, because of the pause
        // or a failure, the idle time starts over and the timer cannot stop. Once all is saved, it
        // stops after IdleMs without a difference.
        if (Fingerprint(m_folders) != m_saved)
            m_sinceChange.restart();
        else if (m_sinceChange.elapsed() >= IdleMs)
            m_timer.stop();
    });
    m_timer.start();
}

void TPendingAutoSave::Poke()
{
    // Restarted even when the timer already runs. Otherwise the time elapsed during a rest would
    // stop the timer again at its first look.
    m_sinceChange.restart();
    if (!m_timer.isActive())
        m_timer.start();
}

// Mixes revisions instead of names, so the cost grows with the number of folders and not with the
// pending files. Object addresses make a replaced or reordered folder count as a change, and tie
// the value to this run. The window configuration is not part of it, so a change there triggers no
// save.
quint64 TPendingAutoSave::Fingerprint(const TMonTaskList &Folders)
{
    size_t h = qHash(Folders.Tasks.size());
    for (const std::unique_ptr<TMonTask> &f : Folders.Tasks)
        h = qHashMulti(h, quintptr(f.get()), f->FileList.Revision(), f->Copying.Revision(), int(f->MonStatus),
                       f->RetainBak);
    return h;
}

// Call it right after the other save: a change made in between would be taken as saved.
void TPendingAutoSave::MarkSaved()
{
    m_saved = Fingerprint(m_folders);
}

QString TPendingAutoSave::SaveIfChanged()
{
    // Taken before the save, so a change made while m_save runs still differs from m_saved and
    // leads to another save.
    const quint64 now = Fingerprint(m_folders);
    if (now == m_saved)
        return QString();
    QElapsedTimer took;
    took.start();
    const QString error = m_save();
    ++m_saves;
    // A save of 500 ms gives a pause of 2000 ms, counted from its end: 500 of 2500 ms is the
    // fifth.
    m_pauseMs = 4 * took.elapsed();
    m_sinceSave.restart();
    // After a failure m_saved keeps its old value, so the change stays due. A failure within 10 ms
    // would give a pause of 40 ms, which is raised to 5000.
    if (error.isEmpty())
        m_saved = now;
    else
        m_pauseMs = qMax<qint64>(m_pauseMs, FailedSavePauseMs); // a full disk is not asked four times a second
    return error;
}

// Written in sorted order, as it is also used alone without passing through SortCommaText.
QString BuiltInNoCompress()
{
    return QStringLiteral("7z,ace,arc,arj,bz2,cab,docx,epub,gif,gz,gze,jpeg,jpg,lha,lzh,mp3,mp4,mpg,odg,odp,ods,odt,"
                          "otp,ots,ott,pdf,png,pptx,rar,webm,webp,xlsm,xlsx,xpi,zip,zipx");
}

TMainProgramSettings ReadMainProgramSettings(const QString &SettingsDir, const QString &DefaultDriveId)
{
    TMainProgramSettings s;
    s.DriveId = DefaultDriveId;
    s.NoCompress = BuiltInNoCompress();
    // Read-only: the main program's files are never written from here.
    const QString iniName = JoinPath(SettingsDir, QStringLiteral("Kelvex.ini"));
    if (XlFileExists(iniName)) {
        const std::unique_ptr<TUnicodeIniFile> ini = TUnicodeIniFile::CreateForRead(iniName);
        if (ini->LoadError() == 0) {
            s.DriveId = ini->ReadString(secConfig, QStringLiteral("DriveId"), DefaultDriveId);
            const QString own = ini->ReadString(secConfig, QStringLiteral("NoCompress"), QString());
            // The user's own types extend the built-in ones and cannot remove any.
            if (!own.isEmpty())
                s.NoCompress = SortCommaText(own + QLatin1Char(',') + BuiltInNoCompress());
            s.LogDir = ini->ReadString(secConfig, QStringLiteral("ProtDir"), QString());
            s.ShowNotifications = ini->ReadBool(secConfig, QStringLiteral("ShowNotifications"), true);
        }
    }
    const QString cfgName = JoinPath(SettingsDir, QStringLiteral("Kelvex.cfg"));
    // Read independently of "Kelvex.ini": an error in one file leaves the keys of the other in
    // use.
    if (XlFileExists(cfgName)) {
        const std::unique_ptr<TUnicodeIniFile> cfg = TUnicodeIniFile::CreateForRead(cfgName);
        if (cfg->LoadError() == 0) {
            s.DarkMode = cfg->ReadInteger(secConfig, QStringLiteral("DarkMode"), 0);
            s.DarkStyle = cfg->ReadBool(secConfig, QStringLiteral("DarkStyle"), false);
        }
    }
    return s;
}

TWatchdogOptions ParseWatchdogOptions(const QStringList &Arguments)
{
    TWatchdogOptions o;
    for (const QString &arg : Arguments) {
        // Drops empty arguments before arg[0] is read, a lone "-" or "/", and whatever is not an
        // option. Unknown options are ignored as well.
        if (arg.size() < 2 || (arg[0] != QLatin1Char('/') && arg[0] != QLatin1Char('-')))
            continue;
        // "--force" as Linux programs spell it, beside "-force" and "/force".
        const QString name = arg.startsWith(QStringLiteral("--")) ? arg.mid(2) : arg.mid(1);
        if (MatchOption(name, QStringLiteral("hide")))
            o.Hide = true;
        else if (MatchOption(name, QStringLiteral("dark")))
            o.Dark = true;
        else if (MatchOption(name, QStringLiteral("force")))
            o.Force = true;
    }
    return o;
}

// The values are Periodic, Unit, Value, Min, Max and Step, in the order of the struct's fields. A
// unit outside 0..2 gives minutes, with Unit set to 1.
TIntervalControls IntervalUnitDefaults(int Unit)
{
    switch (Unit) {
    case 0:
        return {true, 0, 30, 5, 295, 5};
    case 2:
        return {true, 2, 1, 1, 12, 1};
    default:
        return {true, 1, 10, 1, 360, 1};
    }
}

TIntervalControls IntervalControlsFor(int Seconds)
{
    if (Seconds < 1) {
        TIntervalControls c = IntervalUnitDefaults(1);
        c.Periodic = false;
        return c;
    }
    // The cut loses the remainder: 9000 becomes 7200 and shows as 2 hours, 400 becomes 360 and
    // shows as 6 minutes. 5400 stays whole as 90 minutes, and 90 as 90 seconds.
    if (Seconds > 7199)
        Seconds -= Seconds % 3600;
    else if (Seconds > 299)
        Seconds -= Seconds % 60;
    int unit = 1;
    if (Seconds % 3600 == 0)
        unit = 2;
    else if (Seconds % 60 != 0)
        unit = 0;
    TIntervalControls c = IntervalUnitDefaults(unit);
    c.Value = unit == 2 ? Seconds / 3600 : unit == 1 ? Seconds / 60 : Seconds;
    return c;
}

// Turns the controls back into the stored form: 3 hours give 10800. The -1 for switched off is
// read by IntervalControlsFor as not periodic.
int IntervalSeconds(const TIntervalControls &Controls)
{
    if (!Controls.Periodic)
        return -1;
    static constexpr int factor[] = {1, 60, 3600};
    // The bound keeps an odd unit inside the table.
    return Controls.Value * factor[qBound(0, Controls.Unit, 2)];
}

// Other units read as minutes, matching IntervalUnitDefaults.
QString IntervalUnitText(int Unit)
{
    switch (Unit) {
    case 0:
        return rsSeconds.text();
    case 2:
        return rsHours.text();
    default:
        return rsMinutes.text();
    }
}

} // namespace kv
