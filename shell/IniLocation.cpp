/*
 * Finds the settings folder and the program ini file, and creates missing folders on the way.
 * LocateStartFolders collects the system's folders, lets SettingsFolder choose among them and
 * passes the result to LocateProgramIni, which settles the file name.
 */
#include "shell/IniLocation.h"

#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/program/Placeholders.h"

#include <QDir>
#include <QFileInfo>

namespace kv {

QString SettingsFolder(const QString &AppDataDir, const QString &ProgramDir, bool ProgramOnUsbDrive,
                       const QString &RegistryIniPath, TIniLoc *Loc)
{
    TIniLoc loc = ilNormal;
    QString dir;
    // The program folder wins over a registry path too, and the location is then reported as
    // ilNormal.
    if (AppDataDir.isEmpty() || ProgramOnUsbDrive) {
        dir = ProgramDir;
    } else if (!RegistryIniPath.isEmpty()) {
        dir = RegistryIniPath;
        loc = ilRegistry;
    } else {
        dir = AppDataDir;
    }
    if (Loc)
        *Loc = loc;
    return AddPathDelimiter(dir);
}

TIniLocation LocateProgramIni(const TIniLocationInput &Input)
{
    const QString defaultName = JoinPath(Input.SettingsDir, Input.ProgramName + ".ini");
    TIniLocation result;
    if (!Input.CmdIniName.isEmpty()) {
        QString name = ExpandPathPlaceholders(Input.CmdIniName);
        result.IniLoc = ilCommand;
        // A bare name such as "test" becomes "test.ini" in the settings folder, while "test.cfg"
        // keeps its extension.
        if (!IsAbsolutePath(name) && !name.contains(u'/')) {
            result.IniName = JoinPath(Input.SettingsDir, GetExt(name).isEmpty() ? name + ".ini" : name);
        } else {
            if (!IsAbsolutePath(name))
                name = ExpandRelativePath(Input.CurrentDir, name);
            // "/data/" gives "/data/Kelvex.ini" with the default program name.
            result.IniName = name.endsWith(u'/') ? name + Input.ProgramName + ".ini" : AddExt(name, "ini", 0);
        }
    } else {
        result.IniLoc = Input.SettingsLoc;
        if (XlForceDirectories(Input.SettingsDir)) {
            result.IniName = defaultName;
            // Runs only for the default place and after its folder exists, since the copy needs
            // somewhere to go. The function is empty when there is no application-data folder.
            if (Input.CopyFromPreviousVersion)
                Input.CopyFromPreviousVersion(result.IniName);
        } else {
            result.IniName = JoinPath(Input.AppDataDir, Input.ProgramName + ".ini");
        }
    }
    // An existing file is taken as it is. For a new one, creating its folder is also the test
    // whether the place can be used.
    if (!QFileInfo::exists(result.IniName) && !XlForceDirectories(GetParentDir(result.IniName)))
        result.IniName = defaultName;
    return result;
}

TStartFolders LocateStartFolders(const QString &CmdIniName, bool ProgramOnUsbDrive)
{
    TStartFolders folders;
    GetUserDirs(folders.AppPfad, folders.DocumentsDir, folders.ProgPfad);
    const QString programDir = ProgramFolder();
    TIniLocationInput input;
    input.CmdIniName = CmdIniName;
    // Without an application-data folder GetUserDirs gives the program folder itself.
    const QString appDataDir = folders.AppPfad == programDir ? QString() : folders.AppPfad;
    input.SettingsDir = SettingsFolder(appDataDir, programDir, ProgramOnUsbDrive, ReadRegIniPath(QString()),
                                       &input.SettingsLoc);
    // The folder from GetUserDirs is passed on, not the emptied appDataDir, so that the fallback
    // in LocateProgramIni has a folder in every case.
    input.AppDataDir = folders.AppPfad;
    input.CurrentDir = QDir::currentPath();
    if (!appDataDir.isEmpty()) {
        // The base folder is captured by value, so the function does not depend on the locals of
        // this block.
        input.CopyFromPreviousVersion = [base = AddPathDelimiter(GetParentDir(appDataDir))](const QString &name) {
            CopyFromPreviousVersion(base, name);
        };
    }
    folders.SettingsDir = input.SettingsDir;
    folders.DefTaskDir = JoinPath(folders.DocumentsDir, QStringLiteral("Kelvex/"));
    folders.Ini = LocateProgramIni(input);
    return folders;
}

} // namespace kv
