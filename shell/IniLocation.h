#pragma once
// Where Kelvex keeps its settings: the per-user settings folder and the program ini file in it,
// or the file or folder named with "ini:" or "portable" on the command line.
//
// Linux: the settings folder is $XDG_CONFIG_HOME/Kelvex6/ unless the registry stand-in's value
// IniPath names another; an absolute name begins with "/" (or "smb://"); a name that ends with "/"
// names a folder.
#include "foundation/program/BuConsts.h"

#include <QString>

#include <functional>

namespace kv {

// What locating the program ini file starts from.
struct TIniLocationInput {
    QString CmdIniName;          // "ini:" or "portable" (placeholders not yet expanded); empty: none
    QString SettingsDir;         // the settings folder (SettingsFolder)
    TIniLoc SettingsLoc = ilNormal; // ilRegistry when the registry named the settings folder
    QString AppDataDir;          // the default settings folder below the application-data folder
    QString ProgramName = QStringLiteral("Kelvex");
    QString CurrentDir;          // relative names with a "/" are taken against it
    // Called with the ini file of the default place once its folder exists: brings the file of
    // the previous major version over when there is none yet.
    std::function<void(const QString &IniName)> CopyFromPreviousVersion;
};

struct TIniLocation {
    QString IniName;
    TIniLoc IniLoc = ilNormal;
};

// The settings folder: ProgramDir when AppDataDir is empty or the program runs from a USB drive;
// otherwise RegistryIniPath when it is set (Loc := ilRegistry), else AppDataDir (Loc := ilNormal).
// With a trailing "/".
[[nodiscard]] QString SettingsFolder(const QString &AppDataDir, const QString &ProgramDir, bool ProgramOnUsbDrive,
                                     const QString &RegistryIniPath, TIniLoc *Loc = nullptr);

// The program ini file. A name from the command line: a folder (ending with "/") gives the
// program-named ini file in it; another absolute name gets the extension "ini" unless it has it;
// a bare name lies in the settings folder ("ini" added when it has no extension); a relative name
// with a "/" is taken against CurrentDir. Otherwise the program-named ini file in the settings
// folder, which is created first (AppDataDir when that fails). When the file does not exist and
// its folder cannot be created, the default name in the settings folder is used.
[[nodiscard]] TIniLocation LocateProgramIni(const TIniLocationInput &Input);

// The folders of the start-up and the program ini file.
struct TStartFolders {
    QString AppPfad;      // the default settings folder: "Kelvex6/" below the application data
    QString DocumentsDir;
    QString ProgPfad;     // the folder the program is installed in
    QString SettingsDir;  // where the program ini file and the other per-user files live
    QString DefTaskDir;   // the documents folder + "Kelvex/"
    TIniLocation Ini;
};

// GetUserDirs, the settings folder (the program folder on a USB drive, else the registry value
// IniPath, else AppPfad) and LocateProgramIni with the copy from the previous version's folder
// "Kelvex5/" beside AppPfad.
[[nodiscard]] TStartFolders LocateStartFolders(const QString &CmdIniName, bool ProgramOnUsbDrive);

} // namespace kv
