#pragma once
// Export and import of the program settings and the task files as one zip archive, by default
// "KvSave.zip": the program ini file as entry 0, then the task files of the task folder as
// "Tasks/<name>", mask by mask. The configuration file "Kelvex.cfg" stays out.
//
// The import trusts nothing in the archive:
// - only entries named "Tasks/" + a plain file name with a task extension (buj, rsj, vfj, cuj,
//   dbj) become task files; other entries are passed over;
// - an archive with an entry that is absolute, holds "..", a backslash or an empty part is
//   refused whole;
// - the settings entry must read as a program ini file (section "Config" with keys) before
//   anything is replaced;
// - everything is extracted into a hidden staging folder first and renamed into place only when
//   every entry checked out, so a broken archive changes nothing.
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

inline const QString ExportZipName = QStringLiteral("KvSave.zip");
// The task files carried along, in the order they are written.
inline const QString ExportTaskMasks = QStringLiteral("*.buj;*.rsj;*.vfj;*.cuj;*.dbj");
inline const QString ExportTaskFolder = QStringLiteral("Tasks");

struct TExportResult {
    bool Created = false;  // the archive was written
    int Count = 0;         // task files added
    QStringList Errors;    // "name: reason" of each task file that could not be added
    QString ZipError;      // the archive error that ended the work, empty without one
};

// Writes ZipName (replaced only when complete) with IniName as entry 0 and the task files of
// TaskDir under "Tasks/". The archive carries the stored passwords: it is readable by its owner
// only, and so are the files an import puts in place.
[[nodiscard]] TExportResult WriteExportZip(const QString &ZipName, const QString &IniName, const QString &TaskDir);

// True for "Tasks/" + a plain name with one of the task extensions (any case).
[[nodiscard]] bool IsImportableTaskEntry(const QString &EntryName);
// True for a name no archive of ours holds: absolute ("/", a drive or a network share), or with a
// "." or ".." part or an empty part ("\" counts as "/").
[[nodiscard]] bool IsHostileEntryName(const QString &EntryName);
// True when File reads as a program ini file: readable, with the section "Config" holding keys.
[[nodiscard]] bool IsProgramIniFile(const QString &File);

enum class ImportPrefs : bool { No, Yes };

// Where imported files go. LoadSettings runs after an imported program ini file is in place: it
// loads it into the running program and returns the task folder the settings name (created).
struct TImportTarget {
    QString IniName;
    QString TaskDir;  // the current task folder, used when no settings are imported
    std::function<QString()> LoadSettings;
};

struct TImportResult {
    int Count = 0;              // task files imported
    bool PrefsImported = false;
    bool PrefsNotFound = false; // settings asked for, entry 0 is no ini file: nothing imported
    QString TaskDir;            // the folder the tasks went to
    QString Error;              // why the archive was refused or could not be read; empty: fine
};

// Reads ZipName and imports its settings (with Prefs) and task files as described above.
[[nodiscard]] TImportResult ReadImportZip(const QString &ZipName, ImportPrefs Prefs, const TImportTarget &Target);

// What the two menu actions need from the main window.
class TSettingsTransferHost
{
public:
    virtual ~TSettingsTransferHost() = default;
    // The folder browser (hidden folders and files shown); empty when cancelled.
    virtual QString BrowseForFolder(const QString &Title, const QString &StartDir) = 0;
    // The file dialog for the archive to import; empty when cancelled.
    virtual QString ChooseImportArchive(const QString &StartDir, const QString &FileName) = 0;
    // Saves the settings in memory to the program ini file; false when that failed.
    virtual bool SaveSettings() = 0;
    // The corner at which the actions' messages appear (bottom left of the task info panel).
    [[nodiscard]] virtual QPoint MessagePos() const = 0;
    virtual void SetBusy(bool) {}
};

// The menu item "Export": asks, lets the user choose the folder (from and into LastExpDir),
// confirms replacing an existing "KvSave.zip", saves the settings and writes the archive.
void ExportSettings(TSettingsTransferHost &Host, const QString &IniName, const QString &TaskDir, QString &LastExpDir);

// The menu item "Import": asks (with the option "Import program preferences") and imports.
void ImportSettingsWithQuestion(TSettingsTransferHost &Host, const TImportTarget &Target, QString &LastExpDir);
// Lets the user choose the archive and imports it; false when no archive was chosen.
bool ImportSettings(TSettingsTransferHost &Host, ImportPrefs Prefs, const TImportTarget &Target, QString &LastExpDir);

} // namespace kv
