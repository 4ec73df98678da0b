#pragma once
// KvMailSafe's command line and its own settings file "KvMailSafe.ini" (section Config), and
// what it reads of the main program's files (never written). Not the task files (MailTask).
#include "foundation/program/BuConsts.h"

#include <QPoint>
#include <QString>
#include <QStringList>

namespace kv {

// The status-window modes: items of cbxStatus and values of "prompt".
enum TStatusMode : int { stWaitPrompt, stCloseAuto, stNotVisible, stWaitOnError, stSilent };

// What the command line sets.
struct TMailSafeCommandLine {
    bool Force = false;
    bool IniGiven = false;
    QString IniValue;            // "ini" as given
    QString TaskDir;             // "taskdir" as given
    QString BuDir;               // "backupdir"
    int LogMode = -1;            // "logmode"; -1 not given
    QString LogDir;              // "logdir" with its placeholders expanded and a trailing "/"
    bool UseDarkMode = false;
    QString ExcludedDirs;        // "exclude"
    TDownMode LogOffMode = dmNone;
    TSuspendMode SuspendMode = smNone;
    int WaitDelay = 5;
    int StatusPrompt = stCloseAuto;
    QString MailProfile;         // the first argument that is no option
};

// Reads the arguments (without the program name). Options begin with "-" or "/" (a "/" argument
// whose text before its first ":" holds a second "/" is a path); keywords may be abbreviated and
// are tried in the order force, ini, taskdir, backupdir, logmode, logdir, dark, exclude, end,
// suspend, wait, prompt; unknown options are ignored.
[[nodiscard]] TMailSafeCommandLine ParseMailSafeCommandLine(const QStringList &Args);

// The own settings file: without "ini" SettingsDir + "KvMailSafe.ini"; with it, an absolute
// folder (ending in "/" or without extension) gets "KvMailSafe.ini", another absolute value is
// used as it is, a bare name lies in SettingsDir (".ini" added without "."), any other relative
// value gets ".ini" unless it has it and is made absolute against CurrentDir.
[[nodiscard]] QString ResolveIniName(const TMailSafeCommandLine &CmdLine, const QString &SettingsDir,
                                     const QString &CurrentDir);

inline const QString MailSafeIniName = QStringLiteral("KvMailSafe.ini");

// Section Config of "KvMailSafe.ini".
struct TMailSafeSettings {
    QPoint Pos{-1, -1};          // Left, Top; negative: the designed position
    QString BackupDirectory;
    QString MailProfile;
    bool BackupCalendar = true;
    int WaitTime = 5;
    int StatusWindow = stCloseAuto;
    QString ExcludedFiles;
    QString ExcludedTypes;
};

// Reads IniName; a missing file gives the defaults. A file that cannot be read or parsed gives
// the defaults too and is renamed to IniName + ".unreadable" (set in *KeptAside), so the next
// write never replaces content that was never read.
[[nodiscard]] TMailSafeSettings ReadMailSafeSettings(const QString &IniName, QString *KeptAside = nullptr);
// Writes section Config (not emptied first) and the program info; the file is 0600. Empty on
// success, else the write error's text.
[[nodiscard]] QString WriteMailSafeSettings(const QString &IniName, const TMailSafeSettings &Settings);

// What KvMailSafe reads of the main program's "Kelvex.ini" in SettingsDir: JobDir and ProtDir of
// section Config; empty when the file or key is missing. The file is never written.
struct TMainProgramDirs {
    QString JobDir;
    QString ProtDir;
};
[[nodiscard]] TMainProgramDirs ReadMainProgramDirs(const QString &SettingsDir);

// The task folder: TaskDir (placeholders expanded, made absolute, trailing "/") when it exists;
// else the main program's JobDir when it exists, else DocumentsDir + "Kelvex/".
[[nodiscard]] QString ResolveJobDir(const QString &TaskDir, const TMainProgramDirs &MainDirs,
                                    const QString &DocumentsDir);

} // namespace kv
