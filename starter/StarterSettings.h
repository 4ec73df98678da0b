#pragma once
// The starter's files and its settings file "KvStarter.ini": where they lie (the settings folder,
// an alternative file or folder given with "ini:"), and the groups, the mail settings and the
// window's place read from and written to it. The file and the starter log are the user's alone
// (0600; a folder the starter makes is 0700): they hold the accounts' passwords and the names of
// the backups.
//
// Linux mapping: a settings folder others may write into (platform/PrivateDir) is refused with a
// message, since whoever can replace the file decides which accounts the starter runs programs
// under; the mode of an existing folder is never changed. A sticky folder such as /tmp is
// accepted for files the user owns.
#include "foundation/ini/IniFileUtils.h"
#include "starter/StarterMail.h"
#include "starter/TaskGroup.h"

#include <QString>

namespace kv::starter {

inline const QString StarterProgramName = QStringLiteral("KvStarter");

struct TStarterFiles {
    QString SettingsDir;  // with "/": the folder of the main program's ini file
    QString IniName;      // the starter's settings file
    QString AIniPath;     // folder of an alternative settings file given with "ini:", else empty
    QString LogName;      // the starter log beside IniName
    QString MainIni;      // the main program's ini file ("Kelvex.ini") in SettingsDir
    QString Refusal;      // not empty: why these files are not used (others may change them)
};

// The files for the "ini:" value AIniPath (may be empty) and the per-user data folder AppPath
// (with "/"). The settings folder (and the folder of an alternative file) is created with mode
// 0700 when missing; AppPath when it cannot be. Without "ini:" a missing settings file is taken
// over from the main program's folder or the previous version. Refusal tells when the folders or
// files are open to other users; nothing is taken over then.
[[nodiscard]] TStarterFiles LocateStarterFiles(const QString &AIniPath, const QString &AppPath);

struct TStarterSettings {
    int Top = -1;      // -1: not stored
    int Left = -1;
    int Height = 0;    // client size; 0: not stored
    int Width = 0;
    QString LastTask;
    QString LastDir;
    TMailData MailData;
    TGroupList Groups;
};

// Reads IniName into ASettings (defaults for what is missing). Every non-empty task file entry
// is kept, also one whose file is missing now (the run reports it). AReadLastTask false keeps
// LastTask as it is (a group named on the command line). A settings file that exists but cannot
// be read is renamed aside ("<name>.unreadable-<date>-<time>") so that no later save replaces
// the groups it holds; the result then tells the user so, else it is empty.
[[nodiscard]] QString LoadStarterSettings(const QString &IniName, TStarterSettings &ASettings, bool AReadLastTask);

// Writes ASettings into IniName ("Global" erased, "Mail" and every group section replaced;
// sections of groups beyond the count stay). AVersion goes to "Unicode" "Version".
[[nodiscard]] IniWriteError SaveStarterSettings(const QString &IniName, TStarterSettings &ASettings,
                                                const QString &AVersion);

// "Task" + the index as at least two digits.
[[nodiscard]] QString GroupSectionName(int AIndex);

} // namespace kv::starter
