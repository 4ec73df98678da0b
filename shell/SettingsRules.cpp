/*
 * Converts between stored settings and what the settings dialog shows, and keeps the two outside
 * traces of those settings: the registry value for the settings folder and the desktop entry for
 * folders. The page rules work on values passed in and mostly come in pairs, one for opening and
 * one for OK, so a change to one side usually needs the same change in the other. The log page has
 * a third step between them, run when the user picks another mode, whose state OK then reads. The
 * functions at the end touch the registry, environment and file system.
 */
#include "shell/SettingsRules.h"

#include "foundation/ini/Registry.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace kv {

namespace {

// The two lowest bits of a log mode hold the index 0 to 3 and the flags start at 4, so they can be
// added without overlapping: 22 is 2 + 4 + 16, Long with warnings and restore.
constexpr int lmOff = 0, lmShort = 1, lmLong = 2;
constexpr int lmWarning = 4, lmVerify = 8, lmRestore = 16, lmCleanup = 32, lmPrint = 64, lmDeleteLog = 256,
              lmTaskLog = 512;

} // namespace

// Color is cut to its low 24 bits and written as six lower-case hex digits, so 0x1FF becomes
// "0001ff"; the comparison ignores case because stored lines may use capitals. The eight-digit
// mark of an empty line can't equal such a text, so white ("ffffff") remains a real colour.
void MergeCustomColor(QStringList &CustomColors, quint32 Color, int Slot)
{
    const QString text = QStringLiteral("%1").arg(Color & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    for (QString &line : CustomColors) {
        const qsizetype equals = line.indexOf(u'=');
        const QString value = equals < 0 ? QString() : line.mid(equals + 1);
        if (value.compare(text, Qt::CaseInsensitive) == 0)
            return;
        if (value == QLatin1String("FFFFFFFF")) {
            line = line.left(equals + 1) + text;
            return;
        }
    }
    if (CustomColors.size() < 16) {
        // The letter follows from the line count before the addition: with three lines present the
        // new one is "ColorD", and the sixteenth is "ColorP".
        CustomColors += QStringLiteral("Color") + QChar(char16_t(u'A' + CustomColors.size())) + u'=' + text;
        return;
    }
    // With a full list, a Slot outside it leaves the colours as they are.
    if (Slot >= 0 && Slot < CustomColors.size()) {
        QString &line = CustomColors[Slot];
        line = line.left(line.indexOf(u'=') + 1) + text;
    }
}

// Modes without a button of their own show as PowerOff, and so does dmHybrid when that button is
// not offered. DownModeOf turns PowerOff into dmShutdown, so such a mode does not survive the way
// through the dialog.
TDownButton DownButtonOf(TDownMode Mode, bool HybridOffered)
{
    if (Mode == dmRestart)
        return TDownButton::Restart;
    if (Mode == dmHybrid && HybridOffered)
        return TDownButton::Hybrid;
    return TDownButton::PowerOff;
}

TDownMode DownModeOf(TDownButton Button)
{
    switch (Button) {
    case TDownButton::Restart:
        return dmRestart;
    case TDownButton::Hybrid:
        return dmHybrid;
    case TDownButton::PowerOff:
        break;
    }
    return dmShutdown;
}

// Any number other than 0 and 2 shows as Zip, which CompModeOf writes back as 1: a stored 7
// becomes 1.
TCompButton CompButtonOf(int CompMode)
{
    return CompMode == 0 ? TCompButton::None : CompMode == 2 ? TCompButton::Gzip : TCompButton::Zip;
}

int CompModeOf(TCompButton Button)
{
    return Button == TCompButton::None ? 0 : Button == TCompButton::Gzip ? 2 : 1;
}

TListRemoval RemoveListItems(const QStringList &Items, const QList<int> &SelectedRows)
{
    TListRemoval result{Items, -1};
    QList<int> rows = SelectedRows;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Rows outside the list are dropped before the first removal, and duplicates before them,
    // since removeAt needs valid positions and the number of rows later decides the selection.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= Items.size(); }), rows.end());
    if (rows.isEmpty()) {
        result.Selected = -1;
        return result;
    }
    // Goes from the highest row down, so that each removal leaves the positions of the rows still
    // to come unchanged.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        result.Items.removeAt(*it);
    if (result.Items.isEmpty())
        return result;
    // Of four entries, removing row 3 leaves three and selects min(3, 2) = 2, the new last one;
    // removing row 1 selects row 1, where the next entry has moved up.
    result.Selected = rows.size() == 1 ? std::min(rows.first(), int(result.Items.size()) - 1) : 0;
    return result;
}

void ApplySecCopyDefaults(TKvSecCopySettings &Settings)
{
    if (Settings.BakPrefix.isEmpty())
        Settings.BakPrefix = QStringLiteral("~");
    if (Settings.BakSuffix.isEmpty())
        Settings.BakSuffix = QStringLiteral("bak");
    if (Settings.SyncPrefix.isEmpty())
        Settings.SyncPrefix = QStringLiteral("_");
    if (Settings.SyncSuffix.isEmpty())
        Settings.SyncSuffix = QStringLiteral("sync");
}

// Example: 6 is 4 + 2, so Long with its warning box ticked. In 7 the index is 3, which has no
// warning box, so the warning bit is ignored. PrintEnabled is settled here and later mode changes
// carry it along.
TLogPageState LogPageOnOpen(int LogMode)
{
    TLogPageState state;
    state.ModeIndex = LogMode & 3;
    state.WarningVisible = state.ModeIndex == lmShort || state.ModeIndex == lmLong;
    state.WarningCaption = state.ModeIndex == lmLong ? LongWarningCaption : ShortWarningCaption;
    state.WarningChecked = state.WarningVisible && (LogMode & lmWarning);
    state.PrintEnabled = state.ModeIndex != lmOff;
    state.PrintVisible = true;
    state.LogFileVisible = state.PrintEnabled;
    return state;
}

TLogPageState LogPageOnModeChange(const TLogPageState &Current, int ModeIndex)
{
    TLogPageState state = Current;
    state.ModeIndex = ModeIndex;
    state.WarningVisible = ModeIndex == lmShort || ModeIndex == lmLong;
    state.WarningCaption = ModeIndex == lmLong ? LongWarningCaption : ShortWarningCaption;
    // The same bit stands for a different question under Short and Long, so a tick must not carry
    // over to the other caption.
    state.WarningChecked = false;
    state.PrintVisible = ModeIndex != lmOff;
    state.LogFileVisible = ModeIndex != lmOff;
    return state;
}

TLogPageControls LogControlsOf(int LogMode)
{
    TLogPageControls c;
    c.State = LogPageOnOpen(LogMode);
    c.Verify = LogMode & lmVerify;
    c.Restore = LogMode & lmRestore;
    c.Cleanup = LogMode & lmCleanup;
    c.Print = LogMode & lmPrint;
    c.TaskLog = LogMode & lmTaskLog;
    // The delete flag counts only together with the task log flag; LogModeOf keeps the same rule
    // when writing.
    c.DeleteLog = c.TaskLog && (LogMode & lmDeleteLog);
    return c;
}

// Inverse of LogControlsOf for what the controls can show. Short with a ticked warning and Verify
// gives 1 + 8 + 4 = 13. Under Off, the task log and delete flags are dropped, while Restore,
// Cleanup and Verify are kept: Off with Verify gives 8.
int LogModeOf(const TLogPageControls &Controls)
{
    const TLogPageState &s = Controls.State;
    int mode = s.ModeIndex & 3;
    if (Controls.Restore)
        mode += lmRestore;
    if (Controls.Cleanup)
        mode += lmCleanup;
    if (Controls.Verify)
        mode += lmVerify;
    if (Controls.TaskLog && s.ModeIndex != lmOff) {
        mode += lmTaskLog;
        if (Controls.DeleteLog)
            mode += lmDeleteLog;
    }
    // A ticked box counts only if it was both enabled and visible. A dialog opened with Off has
    // PrintEnabled false, so the print flag stays out even after switching to Short.
    if (s.PrintEnabled && s.PrintVisible && Controls.Print)
        mode += lmPrint;
    if (s.WarningVisible && s.WarningChecked)
        mode += lmWarning;
    return mode;
}

// An empty text becomes "?" alone.
QString DriveIdOnOk(const QString &Text)
{
    return Text.contains(u'?') ? Text : Text + u'?';
}

bool UpdateSettingsChanged(const TKvStartSettings &Stored, const TKvStartSettings &Edited)
{
    const TProxyParams &a = Stored.ProxySettings;
    const TProxyParams &b = Edited.ProxySettings;
    return Stored.CheckUpdates != Edited.CheckUpdates || a.UseProxy != b.UseProxy || a.Server != b.Server
           || a.Username != b.Username || a.Port != b.Port || a.Password != b.Password;
}

// A folder from the command line is shown as it is and locked. Otherwise an empty Field means
// "Default": the row shows DefaultDir read-only and Remembered stays empty.
TFolderRow FolderRowOnOpen(const QString &Field, bool UseField, const QString &DefaultDir)
{
    TFolderRow row;
    if (!UseField) {
        row.Fixed = true;
        row.Selected = true;
        row.ReadOnly = true;
        row.Text = Field;
        return row;
    }
    row.Remembered = Field;
    row.Selected = !Field.isEmpty();
    row.ReadOnly = !row.Selected;
    row.Text = row.Selected ? Field : DefaultDir;
    return row;
}

// Storing an empty field for "Default", not the folder displayed, lets the row open as "Default"
// again and follow a DefaultDir that changes later.
QString FolderRowOnOk(bool Selected, const QString &Text)
{
    return Selected ? AddPathDelimiter(Text.trimmed()) : QString();
}

QString GetRegIniPath()
{
    return ReadRegistryString(ProgramRegistryKey, IniPathValue);
}

// The results of the registry calls are discarded, so the returned path tells where the ini file
// belongs under the new choice, not that the choice was stored.
QString SetIniPath(const QString &Dir, const QString &DefaultDir, const QString &ProgramName)
{
    QString folder = DefaultDir;
    if (!Dir.isEmpty()) {
        folder = AddPathDelimiter(Dir);
        (void)WriteRegistryString(ProgramRegistryKey, IniPathValue, folder);
    } else {
        // Only our value: the key holds others that the companion programs read.
        (void)DeleteRegistryValue(ProgramRegistryKey, IniPathValue);
    }
    return JoinPath(folder, ProgramName + QStringLiteral(".ini"));
}

QString UserContextMenuFile()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/applications/") + ContextMenuFileName;
}

bool HasUserContextMenu()
{
    return QFileInfo::exists(UserContextMenuFile());
}

bool HasMachineContextMenu()
{
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    // Empty parts are skipped; one would otherwise turn into a lookup in "/applications/" at the
    // root.
    const QStringList list = dirs.split(u':', Qt::SkipEmptyParts);
    return std::any_of(list.begin(), list.end(), [](const QString &dir) {
        return QFileInfo::exists(dir + QStringLiteral("/applications/") + ContextMenuFileName);
    });
}

// The same command stands in the main group and in the action. Caption and command are filled in
// by one two-argument arg call, so a "%1" inside the program's path is not taken for a marker, and
// "%f" passes through for the file manager to replace.
QByteArray ContextMenuEntryText(const QString &Program)
{
    // The folder's field code stands unquoted in the option; a backslash of the command is
    // escaped once more for the string value.
    QString exec = sys::execLine(Program, {QStringLiteral("-hide")}) + QStringLiteral(" -dir:%f");
    exec.replace(u'\\', QStringLiteral("\\\\"));
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Kelvane\n"
                                  "Comment=%1\n"
                                  "Icon=kelvane\n"
                                  "Exec=%2\n"
                                  "MimeType=inode/directory;\n"
                                  "NoDisplay=true\n"
                                  "Terminal=false\n"
                                  "Actions=backup-folder;\n"
                                  "\n"
                                  "[Desktop Action backup-folder]\n"
                                  "Name=%1\n"
                                  "Exec=%2\n")
                       .arg(ContextMenuCaption, exec);
    return text.toUtf8();
}

// Removing an entry that does not exist counts as success. A folder that could not be created
// shows up as a failed open.
bool SetContextMenuEntry(bool Remove, const QString &Program)
{
    const QString file = UserContextMenuFile();
    if (Remove)
        return !QFileInfo::exists(file) || QFile::remove(file);
    QDir().mkpath(QFileInfo(file).path());
    QSaveFile out(file);
    const QByteArray text = ContextMenuEntryText(Program);
    // QSaveFile replaces the target only in commit, so a failed or short write leaves an earlier
    // entry intact.
    return out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.commit();
}

} // namespace kv
