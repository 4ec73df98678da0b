#pragma once
// Identity of the running program: its folder, its name and its version, and the user's
// application-data and documents folders. ProgramDir and ProgramName are set when the program
// loads (from /proc/self/exe); ProgramVersionInfo by InitProgVersion.
#include "foundation/system/WinApiUtils.h"

#include <QString>

namespace kv {

// Folder of the program file, with a trailing "/".
extern QString ProgramDir;
// Name of the program file without folder and extension.
extern QString ProgramName;
// Version data of the program; InternalName is the title that captions and version texts use,
// Comments the formatted version text, Copyright the legal notice.
extern TFileVersionInfo ProgramVersionInfo;

// The user's roaming application-data folder ($XDG_CONFIG_HOME).
[[nodiscard]] QString GetAppDataDir();
// Application-data folder + "/" + SubDir (with a trailing "/"), created with all parents when
// Create; ProgramDir when the folder is not known or cannot be created.
[[nodiscard]] QString GetAppDataSubDir(const QString &SubDir, bool Create);
[[nodiscard]] QString GetDocumentsDir();
[[nodiscard]] QString GetProgramFilesDir();

// "Version" (translated) + " " + Version cut to its first Parts dot-separated components
// (Parts >= 1); a version with fewer components stays whole.
[[nodiscard]] QString FormatVersionText(const QString &Version, int Parts);
// FormatVersionText of ProgramVersionInfo.Version; when that is empty, of the program file's
// version without its last component; Default when there is none.
[[nodiscard]] QString GetVersionText(int Parts, const QString &Default);
// Fills ProgramVersionInfo from the program's version data, else from Name, Version and Notice;
// Comments := GetVersionText(Parts, "0.0.0.0"). Title := InternalName + " (" + Comments + ")";
// FileDate := the program file's last change in the short date format.
void InitProgVersion(const QString &Name, const QString &Version, const QString &Notice, int Parts, QString &Title,
                     QString &FileDate);

} // namespace kv
