#pragma once
// The rules of the settings dialog (TPrefsDialog) as plain functions: what each page shows for
// the program settings and what OK writes back, the log page's dependent controls, the comment
// colours among the colour dialog's custom colours, the folder rows of the directories page, the
// user-chosen settings folder and the folder context-menu entry.
//
// Linux meaning:
// - The settings folder chosen by the user is the value IniPath of "Software\Kelvane6" in the
//   registry stand-in. Going back to the default deletes only that value, never the key, whose
//   other values the companion programs read.
// - The folder context-menu entry is a desktop entry "kelvane-folder.desktop" in
//   $XDG_DATA_HOME/applications for folders (MimeType inode/directory, hidden from menus) with
//   the action "Backup this folder using Kelvane ..": file managers offer it for a folder. The
//   same file in a system data folder ($XDG_DATA_DIRS) is the entry made for all users, which
//   this program leaves alone.
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/BuConsts.h"

#include <QString>
#include <QStringList>

namespace kv {

// ---- Page View: comment colours -----------------------------------------------------------------

// Puts Color (as "%.6x") into the colour dialog's custom colours (lines "name=value"): nothing
// when a line holds it already; else into the first empty line ("FFFFFFFF"); else a new line
// "Color" + letter ("A" + line count) while there are fewer than 16; else into line Slot.
void MergeCustomColor(QStringList &CustomColors, quint32 Color, int Slot);

// ---- Page Shutdown ---------------------------------------------------------------------------------

enum class TDownButton { PowerOff, Restart, Hybrid };
// The radio button shown for a mode (hybrid only when that button is offered).
[[nodiscard]] TDownButton DownButtonOf(TDownMode Mode, bool HybridOffered);
[[nodiscard]] TDownMode DownModeOf(TDownButton Button);

// ---- Page Copy ----------------------------------------------------------------------------------

enum class TCompButton { None, Zip, Gzip };
[[nodiscard]] TCompButton CompButtonOf(int CompMode);
[[nodiscard]] int CompModeOf(TCompButton Button);

// Removing file types: the entries left and the one selected afterwards (-1: none). One selected
// entry: the entry now at its position, or the new last one; several: the first entry.
struct TListRemoval {
    QStringList Items;
    int Selected = -1;
};
[[nodiscard]] TListRemoval RemoveListItems(const QStringList &Items, const QList<int> &SelectedRows);

// ---- Page Security copies -----------------------------------------------------------------------

// Empty texts become "~", "bak", "_" and "sync".
void ApplySecCopyDefaults(TKvSecCopySettings &Settings);

// ---- Page Log -----------------------------------------------------------------------------------

// What the log page's dependent controls show.
struct TLogPageState {
    int ModeIndex = 0;        // "Off", "Short", "Long", "Verbose"
    bool WarningVisible = false;
    QString WarningCaption;
    bool WarningChecked = false;
    bool PrintEnabled = false; // cbPrint (fixed for the call when the dialog opens)
    bool PrintVisible = true;
    bool LogFileVisible = true; // panel of default or task-specific log file
};
inline const QString ShortWarningCaption = QStringLiteral("Show warnings and detailed error messages");
inline const QString LongWarningCaption = QStringLiteral("Show skipped files in log");

// When the dialog opens with LogMode.
[[nodiscard]] TLogPageState LogPageOnOpen(int LogMode);
// When the user picks another mode: the warning box unticked, shown for Short and Long; print
// box, delete box and log-file panel shown unless Off. PrintEnabled stays as it was.
[[nodiscard]] TLogPageState LogPageOnModeChange(const TLogPageState &Current, int ModeIndex);

// The controls of the log page that OK reads.
struct TLogPageControls {
    TLogPageState State;
    bool Verify = false, Restore = false, Cleanup = false, Print = false;
    bool TaskLog = false, DeleteLog = false;
};
[[nodiscard]] TLogPageControls LogControlsOf(int LogMode);
[[nodiscard]] int LogModeOf(const TLogPageControls &Controls);

// ---- Page Other ---------------------------------------------------------------------------------

// "?" appended when the text has none.
[[nodiscard]] QString DriveIdOnOk(const QString &Text);

// ---- Page Program start --------------------------------------------------------------------------

// Whether the update or proxy settings changed (then they are written to the configuration file).
[[nodiscard]] bool UpdateSettingsChanged(const TKvStartSettings &Stored, const TKvStartSettings &Edited);

// ---- Page Directories -----------------------------------------------------------------------------

// What a folder row shows when the dialog opens.
struct TFolderRow {
    bool Fixed = false;        // given on the command line: read-only, no choice, hint shown
    bool Selected = false;     // "Selected" (else "Default")
    bool ReadOnly = true;
    QString Text;              // the edit's text
    QString Remembered;        // the folder last chosen with "Selected"
};
inline const QString CommandLinePathHint = QStringLiteral("The path was specified in the command line and cannot be changed");
// Field is the stored folder (empty: default); UseField false when the command line named it.
[[nodiscard]] TFolderRow FolderRowOnOpen(const QString &Field, bool UseField, const QString &DefaultDir);
// The field OK stores: the edit's text with "Selected", empty with "Default".
[[nodiscard]] QString FolderRowOnOk(bool Selected, const QString &Text);

// ---- The settings folder and the context-menu entry ---------------------------------------------

// The user-chosen settings folder (value IniPath); empty when none is set.
[[nodiscard]] QString GetRegIniPath();
// Dir not empty: IniPath := Dir. Empty: only the value IniPath is deleted. Returns the program
// ini file of the new settings folder (DefaultDir when Dir is empty), named ProgramName.ini.
QString SetIniPath(const QString &Dir, const QString &DefaultDir, const QString &ProgramName = QStringLiteral("Kelvex"));

inline const QString ContextMenuFileName = QStringLiteral("kelvane-folder.desktop");
inline const QString ContextMenuCaption = QStringLiteral("Backup this folder using Kelvane ..");
// The user's entry: $XDG_DATA_HOME/applications/kelvane-folder.desktop.
[[nodiscard]] QString UserContextMenuFile();
[[nodiscard]] bool HasUserContextMenu();
// An entry in a system data folder ($XDG_DATA_DIRS, default /usr/local/share:/usr/share).
[[nodiscard]] bool HasMachineContextMenu();
// The desktop entry that starts Program with "-hide" and "-dir:" + the folder.
[[nodiscard]] QByteArray ContextMenuEntryText(const QString &Program);
// Remove: deletes the user's entry; else writes it (replacing). False when that failed.
bool SetContextMenuEntry(bool Remove, const QString &Program);

} // namespace kv
