#pragma once
// The program settings (TKvSettings) and the program ini file "Kelvex.ini" with its companion
// configuration file "Kelvex.cfg": defaults, load and save, and the three single-key writers.
//
// The program ini file is UTF-16LE and is written without clearing, so sections of other owners
// (the task editor's "Backup" keys, "Utilities", "Printer", the restore, verify and cleanup
// dialogs) survive every save. Section "Config" is erased before each save: only the keys written
// here remain. The automatic-backup slots own the keys of their "AutoTask" sections; this unit
// only runs the loop over them.
#include "foundation/ini/IniFileUtils.h"
#include "foundation/program/BuConsts.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace kv {

// Sets every field to the default of the settings tables, except CompMode 1, DarkMode false,
// MinPwdLength 8 and LogDelSettings all zero (the load that always follows reads those keys with
// the tables' defaults). TaskDir starts as DefaultTaskDir, IniLoc as ilNormal, the Use...Dir flags
// as true.
void SetDefaultSettings(TKvSettings &Settings, const QString &DefaultTaskDir, const QString &DefaultDriveId);

// One automatic-backup slot as the program ini file sees it. The main window's slot class reads
// and writes its own keys of the section "AutoTask" + index.
class AutoTaskSlot
{
public:
    virtual ~AutoTaskSlot() = default;
    // The task file; empty for a free slot.
    [[nodiscard]] virtual QString TaskPath() const = 0;
    [[nodiscard]] virtual TAutoStart BuProcess() const = 0;
    virtual void LoadFromIni(const TMemIniFile &Ini, const QString &Section) = 0;
    virtual void SaveToIni(TMemIniFile &Ini, const QString &Section) const = 0;
    // After a run: the exit code, and the cycle and time keys when it succeeded.
    virtual void SaveScheduleToIni(TMemIniFile &Ini, const QString &Section, int ExitCode, bool Succeeded) = 0;
};

// Creates a slot for a task file (an empty name: a free slot).
using AutoTaskFactory = std::function<std::unique_ptr<AutoTaskSlot>(const QString &TaskPath)>;

inline constexpr int AutoTaskCount = 16;

// The main window's four task lists.
enum TTaskListKind { tlBackup, tlRestore, tlVerify, tlCleanup };

// An entry of a task list: a task file (absolute or relative to the task folder) or a comment.
struct TTaskListEntry {
    QString Name;
    bool IsComment = false;
    bool Missing = false; // the task file was not found at load (shown as missing, kept on save)
    bool operator==(const TTaskListEntry &) const = default;
};
using TTaskList = QList<TTaskListEntry>;

// The main window's state that lives in the program ini file beside the settings record.
struct TProgramIniState {
    TFormPos Pos;              // Left, Top, MultLeft, MultTop, Width, Height, PixelsPerInch
    int ErrorCount = 0;        // failed runs not yet acknowledged
    int LastError = 0;         // last failed automatic backup: number * 100 + exit code
    QString LastExport;        // folder of the last export or import
    bool SysTray = false;      // keep the tray icon
    int OldIcon = 0;           // tray icon: 0 white, 1 yellow, 2 old style
    std::vector<std::unique_ptr<AutoTaskSlot>> AutoTasks; // 16 after a load
    bool AutoActive = false;   // a slot is in use
    bool WaitActive = false;   // a slot runs while the program stays resident
    bool LogOffActive = false; // a slot runs at logoff
    std::array<TTaskList, 4> TaskLists;     // by TTaskListKind
    std::array<QString, 4> CurrentTasks;    // "LastFile" of the lists, by TTaskListKind
};

// What loading and saving need to know about the program and its start.
struct TProgramIniEnvironment {
    QString ProgramDir;                        // holds a prepared "Kelvex.ini" template
    QString ProgramName = QStringLiteral("Kelvex");
    QString Version;                           // written to "Unicode" "Version"
    TIniLoc IniLoc = ilNormal;                 // where the ini path came from
    QString CmdTaskDir;                        // folders given on the command line, else empty
    QString CmdLogDir;
    QString CmdTempDir;
    QString DefaultTaskDir;                    // the documents folder + "Kelvex/"
    QString DefaultTempDir;                    // the program's default temporary folder
    int CurrentLeft = 50;                      // the main window now and its designed size
    int CurrentTop = 50;
    int DefaultWidth = 0;
    int DefaultHeight = 0;
    int MinWidth = 0;
    int MinHeight = 0;
    int CurrentDpi = 96;
    bool ResetWindows = false;                 // "reset" on the command line
    int ViewStyle = 0;                         // the icon style in use (+16: fixed by the command line)
    QDate Today = QDate::currentDate();
    AutoTaskFactory MakeAutoTask;
};

// The program-wide values that loading derives besides the record.
struct TProgramPaths {
    QString TaskDir;        // the current task folder
    QString DefaultLogName; // the program ini name with extension "log", in LogDir when set
    QString TempDir;        // the program's temporary folder
};

// "Kelvex.cfg" beside the program ini file: same folder and base name, extension "cfg".
[[nodiscard]] QString ConfigFileFor(const QString &IniName);

// Reads the program ini file (or, when it does not exist, the template of the same name in the
// program folder) and the configuration file. Returns whether the file read exists (false on a
// first start). Folders are created as they are set up; a folder that cannot be created falls
// back to its default.
bool LoadFromIni(const QString &IniName, const TProgramIniEnvironment &Env, TKvSettings &Settings,
                 TProgramIniState &State, TProgramPaths &Paths);

// Writes the program ini file, then DarkMode into the configuration file. Returns the first write
// error (the settings in memory stay as they are).
[[nodiscard]] IniWriteError SaveToIni(const QString &IniName, const TProgramIniEnvironment &Env,
                                      const TKvSettings &Settings, const TProgramIniState &State);

// Single-key writers: Config LastError, Config DefaultTask, and the schedule keys of one slot.
[[nodiscard]] IniWriteError SaveLastError(const QString &IniName, int LastError);
[[nodiscard]] IniWriteError SaveDefaultTask(const QString &IniName, const QString &DefaultTask);
[[nodiscard]] IniWriteError SaveAutoTask(const QString &IniName, int AIndex, AutoTaskSlot &Slot, int ExitCode,
                                         bool Succeeded);

} // namespace kv
