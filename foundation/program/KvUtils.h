#pragma once
// Places and names of the programs: the settings folder and its registry override, the copy of
// settings from the previous major version, the temporary and log folders, task file names and
// the lists of recently used tasks, the lock marker of a running backup, the help pages, option
// strings of command lines, environment, destination and log placeholders, and log file names.
// The window helpers of the same family are in ui/widgets/FormUtils.h.
//
// Linux homes: settings folder $XDG_CONFIG_HOME/Kelvex6/ (the previous version's Kelvex5/ beside
// it) unless the registry stand-in (foundation/ini/Registry.h) names another; temporary folder
// $TMPDIR/Kv-<uid>/ with mode 0700; help pages are a folder of HTML files beside the program,
// opened in the desktop's browser; options are written "-name:value".
//
// All routines run in the GUI thread (the lock marker is unit state).
#include "foundation/ini/HListBox.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kv {

// Folder names below the application-data folder (with their trailing delimiter).
inline const QString SettingsSubDir = QStringLiteral("Kelvex6/");
inline const QString PreviousSettingsSubDir = QStringLiteral("Kelvex5/");
// The registry value that names the folder of the program ini file.
inline const QString IniPathValue = QStringLiteral("IniPath");
inline const QString LockFileName = QStringLiteral("Kelvex.lock");
// Bytes of the marker held locked while a backup runs.
constexpr int LockFileLockLength = 10;

// ---- Places and folders ------------------------------------------------------------------------

// The folder of the running program, with a trailing "/".
[[nodiscard]] QString ProgramFolder();
// AppDataDir: the settings folder below the application-data folder (not created; the program
// folder when there is no application-data folder); DocumentsDir: the documents folder;
// ProgramFilesDir: the folder the program is installed in. All with a trailing "/".
void GetUserDirs(QString &AppDataDir, QString &DocumentsDir, QString &ProgramFilesDir);
// The value IniPath of the key "Software\Kelvane6"; Default when it is missing or empty.
[[nodiscard]] QString ReadRegIniPath(const QString &Default);
// When FileName does not exist but BaseDir + "Kelvex5/" + its name does, copies that file with
// its time stamp and attributes. Every error is ignored.
void CopyFromPreviousVersion(const QString &BaseDir, const QString &FileName);
// Dir, or Default when Dir is empty, created with its missing parents; Default when that fails.
[[nodiscard]] QString ForceDirOrDefault(const QString &Dir, const QString &Default);
// $TMPDIR/Kv-<uid>/, created with mode 0700; the plain temporary folder when it cannot be made
// or belongs to someone else.
[[nodiscard]] QString GetProgramTempDir();
// The log folder of the program settings, else IniDir, else the application-data folder; with a
// trailing "/".
[[nodiscard]] QString GetLogDir();
// Empty for an empty Name; else Name with its path placeholders expanded, made absolute against
// TaskDir, and DefaultExt added unless the name has it (without case).
[[nodiscard]] QString ExpandTaskFileName(const QString &Name, const QString &DefaultExt);
[[nodiscard]] QString DefaultZipName();

// ---- Task lists --------------------------------------------------------------------------------

// A string list whose entries may carry an object (a null QVariant: none).
struct TStringObjectList {
    QStringList Strings;
    QList<QVariant> Objects;

    [[nodiscard]] int Count() const { return int(Strings.size()); }
    // Position of S (exact), -1 when absent.
    [[nodiscard]] int IndexOf(const QString &S) const { return int(Strings.indexOf(S)); }
    void Insert(int Index, const QString &S, const QVariant &Obj);
    void Delete(int Index);
};

// Removes FileName from History, adds its name relative to TaskDir and returns that name.
QString AddToTaskHistory(THistoryList &History, const QString &FileName);
// Clears History, then adds from the last entry to the first every entry without an object.
void ListToHistory(const TStringObjectList &List, THistoryList &History);
// Puts FileName (relative to TaskDir) with Obj into List: at Index (0 when negative) when it is
// not there; moved to the top when it is further down and Index is negative; otherwise nothing.
void AddTaskToList(TStringObjectList &List, const QString &FileName, int Index, const QVariant &Obj);
// The item of the comma-separated List that holds the character after position CharPos
// (0 = before the first character).
[[nodiscard]] QString GetItemAtPos(const QString &List, int CharPos);

// ---- Lock marker -------------------------------------------------------------------------------

// Creates Dir + "Kelvex.lock" exclusively with Text (UTF-16LE, no byte-order mark) and holds a
// lock on its first 10 bytes until DeleteLockFile. False when the marker exists or cannot be
// created, written or locked.
bool CreateLockFile(const QString &Dir, const QString &Text);
// Releases and closes the held marker, then deletes the marker last named unless another
// process holds it. Errors are ignored.
void DeleteLockFile();
// Text := the marker's text and Time := its last write (local time) when it exists and nobody
// holds it; then the marker is deleted, unless another process holds it. False (Text empty,
// Time now) when it is missing or held.
bool ReadLockFile(const QString &Dir, QString &Text, QDateTime &Time);
[[nodiscard]] bool LockFileExists(const QString &Dir);

// ---- Help --------------------------------------------------------------------------------------

// The help name a translation may replace ("kve-help.chm" in English); its pages live in the
// folder of that name without ".chm" beside the program.
void SetTranslatedHelpFileName(const QString &Name);
// The folder of the help pages: the translated one when it exists, else the English one.
[[nodiscard]] QString GetHelpFileName();
// Opens the help page Topic ("kv-task.html#ftp"; the start page "index.html" when empty) in the
// desktop's browser. When the pages or a browser are missing, the error box "Help is not
// available on this system!" is shown through the process message sink.
void ShowHelp(const QString &Topic);

// ---- Option strings ----------------------------------------------------------------------------

// " -" + Name
[[nodiscard]] QString MakeOption(const QString &Name);
// " " + S with S = "-" + Name + ":" + Value; S is put in double quotes (inner quotes doubled)
// when it holds a blank.
[[nodiscard]] QString MakeOptionValue(const QString &Name, const QString &Value);
[[nodiscard]] QString MakeOptionInt(const QString &Name, int N);

// ---- Placeholders and environment --------------------------------------------------------------

// Each %NAME% replaced by the environment variable NAME when it is set and not empty.
[[nodiscard]] QString ExpandEnvVars(const QString &Text);
// "%volume%" (any case) by VolumeName, the tokens "%evar(NAME)...%" by the environment variable
// NAME, then the date placeholders with the backup counter Count.
[[nodiscard]] QString ExpandDestPlaceholders(const QString &Text, const QString &VolumeName, int Count);
// The ten log placeholders (LogPlaceholders) expanded for Dest and Time. "%yaw%" is the ISO
// week-year and week.
[[nodiscard]] QString ExpandLogPlaceholders(const QString &Text, const QString &Dest, const QDateTime &Time);

// What the log names need of the volume layer. The default knows no volumes: volume paths
// (":label:/rest") do not resolve and no label is read; the program installs the volume layer.
class LogVolumeResolver
{
public:
    virtual ~LogVolumeResolver() = default;
    // 0 Path is no volume path; 1 resolved (Path now names the mounted folder, VolumeName the
    // label); 2 not resolvable.
    virtual int ResolveVolumePath(QString &Path, QString &VolumeName) const = 0;
    // The label of the local volume that holds Path; empty when it has none or cannot be read.
    virtual QString VolumeLabel(const QString &Path) const = 0;
};
// Installs a resolver (not owned); nullptr restores the default.
void setLogVolumeResolver(const LogVolumeResolver *Resolver);

// ---- Log names ---------------------------------------------------------------------------------

[[nodiscard]] QString GetBackupLogName(const QString &TaskFile);
[[nodiscard]] QString GetTaskLogName(const QString &Section, const QString &TaskFile);
[[nodiscard]] QString MakeLogName(const QString &Template, const QString &TaskFile, const QString &Dest,
                                  bool AddLogDir);
[[nodiscard]] QString MakeTaskLogName(const QString &Template, const QString &TaskFile);
[[nodiscard]] QString MakeBackupLogName(const QString &Template, const QString &TaskFile, const QString &Dest);
[[nodiscard]] QString MakeLogPathName(const QString &Template, const QString &TaskFile, bool AddLogDir);

} // namespace kv
