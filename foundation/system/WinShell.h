#pragma once
// Shell services of the suite on Linux: known folders are the XDG folders, shell links and
// autostart entries are freedesktop .desktop files, the recycle bin is the freedesktop Trash, and
// the shell's copy is the suite's own copy. The owner window of the Windows calls has no meaning
// without the shell's dialogs and is left out; Silent changes nothing because no dialog is shown.
// Results: 0 or a Windows error code (the HRESULT and SHFileOperation results of the Windows
// routines); folder routines give an empty path on failure.
#include "foundation/files/FileIo.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

// Always true: the folder lookups need no fallback.
extern const bool KnownFoldersAvailable;

enum TKnownFolderId : int {
    FOLDERID_Documents,
    FOLDERID_RoamingAppData,
    FOLDERID_Pictures,
    FOLDERID_Videos,
    FOLDERID_Music,
    FOLDERID_Desktop,
    FOLDERID_Startup,
    FOLDERID_Favorites,
    FOLDERID_ProgramData,
    FOLDERID_ProgramFiles,
    FOLDERID_ProgramFilesCommon,
    FOLDERID_ProgramFilesX86,
    FOLDERID_ProgramFilesCommonX86,
    FOLDERID_Downloads,
};

// --- Folders (no trailing "/")
// Documents, music, pictures, videos, desktop and downloads: the XDG user folders;
// roaming application data: $XDG_CONFIG_HOME; autostart: $XDG_CONFIG_HOME/autostart;
// all users' application data: the first of $XDG_CONFIG_DIRS; program files: /opt;
// favorites: none (empty).
QString GetKnownFolder(TKnownFolderId FolderId);
// The Windows special-folder numbers (5 documents, 26 application data, 39, 14, 13, 0, 7, 6, 35,
// 38, 43, 42, 44) resolve as the known folder they stand for; any other number gives "".
QString GetSpecialFolder(int Csidl);
QString GetUserDocumentsFolder();
QString GetAppDataFolder();
QString GetPicturesFolder();
QString GetVideosFolder();
QString GetMusicFolder();
QString GetDesktopFolder();
QString GetStartupFolder();
QString GetFavoritesFolder();
// The user's profile folder: the home folder, where the XDG folders fall back to.
QString GetUserProfileFolder();
QString GetCommonAppDataFolder();
QString GetProgramFilesFolder(int Kind);
// The libraries "Documents", "Music", "Pictures" and "Videos" (any case) hold their XDG user
// folder; false for any other name.
bool GetLibraryFolders(const QString &LibraryName, QStringList &List);
// File managers watch the file system themselves: nothing to notify.
void NotifyShellChange();

// --- Shortcuts (.desktop files)
// The file a link name stands for: a ".lnk" extension becomes ".desktop", a name without
// extension gets ".desktop".
QString ShellLinkFileName(const QString &LinkName);
// Writes a .desktop entry: Name from the link's file name, Exec from Target and Arguments (split
// as a command line), Path, Comment and Icon (IconIndex has no counterpart); RunAsAdmin starts
// Target through pkexec. A missing folder of the link is created. 0 or a Windows error code (87
// without Target).
[[nodiscard]] int CreateShellLinkEx(const QString &LinkName, const QString &Target, const QString &IconFile,
                                    const QString &Arguments, const QString &WorkDir, const QString &Description,
                                    int IconIndex, bool RunAsAdmin);
[[nodiscard]] int CreateShellLink(const QString &LinkName, const QString &Target, const QString &Arguments,
                                  const QString &WorkDir, const QString &Description, bool RunAsAdmin);
// All outputs start empty. 2 when the link does not exist (callers treat it as success, as the
// Windows routine's not-negative result); another error code when it cannot be read.
[[nodiscard]] int ReadShellLinkEx(const QString &LinkName, QString &Target, QString &Arguments, QString &WorkDir,
                                  QString &Description, bool &RunAsAdmin);
bool ReadShellLink(const QString &LinkName, QString &Target, QString &Arguments, QString &WorkDir,
                   QString &Description);

// --- Notification area texts (the tray routines themselves are in ui/widgets)
enum : int {
    TrayTipMax = 127,
    TrayTitleMax = 63,
    TrayTextMax = 255,
};
struct TTrayTexts {
    QString Tip, Title, Text;
    bool ShowBalloon = false; // a balloon needs a title
};
TTrayTexts PrepareTrayTexts(const QString &Tip, const QString &Title, const QString &Text);

// --- Shell file operations
enum : int {
    FO_MOVE = 1,
    FO_COPY = 2,
    FO_DELETE = 3,
};
constexpr quint32 FOF_MULTIDESTFILES = 0x1;
constexpr quint32 FOF_SILENT = 0x4;
constexpr quint32 FOF_NOCONFIRMATION = 0x10;
constexpr quint32 FOF_ALLOWUNDO = 0x40;
constexpr quint32 FOF_FILESONLY = 0x80;
constexpr quint32 FOF_SIMPLEPROGRESS = 0x100;
constexpr quint32 FOF_NOCONFIRMMKDIR = 0x200;
constexpr quint32 FOF_NOERRORUI = 0x400;
constexpr quint32 FOF_NO_CONNECTED_ELEMENTS = 0x2000;
constexpr quint32 FOFX_EARLYFAILURE = 0x100000;

// Copies the folder tree Source to the new folder Dest: each file with its contents, times,
// attributes and permissions (written beside its name and renamed into place), folders with their
// permissions, symbolic links as links (never followed). Returns the first error code, 0 on success.
[[nodiscard]] int CopyFolderTree(const QString &Source, const QString &Dest, FileIo &io = defaultFileIo());

// One operation on one item: FO_DELETE deletes Source (into the trash with FOF_ALLOWUNDO), FO_COPY
// copies it to the file Dest, anything else moves it there. Copies and moves go through io, so
// tests can make a step fail.
[[nodiscard]] int RunFileOperation(const QString &Source, const QString &Dest, int Op, quint32 Flags,
                                   FileIo &io = defaultFileIo());
[[nodiscard]] int CopyByFileOperation(const QString &Source, const QString &Dest, bool Silent);
// A folder moved to another file system is copied and then removed; on failure the source
// stays whole and nothing of the copy remains.
[[nodiscard]] int MoveByFileOperation(const QString &Source, const QString &Dest, bool Silent,
                                      FileIo &io = defaultFileIo());
[[nodiscard]] int DeleteFileByFileOperation(const QString &FileName, bool Recycle, bool Silent);
[[nodiscard]] int DeleteDirByFileOperation(const QString &Dir, bool Recycle, bool Silent);
// Source and Dest may hold several names separated by '\0'; with FOF_MULTIDESTFILES each source
// goes to its own destination, otherwise Dest is the folder that receives them. Stops at the
// first failure. Title has no use without a progress dialog.
[[nodiscard]] int RunShFileOperation(const QString &Source, const QString &Dest, const QString &Title, int Func,
                                     quint32 Flags);
[[nodiscard]] int CopyByShFileOperation(const QString &Source, const QString &Dest, const QString &Title, bool Silent);
[[nodiscard]] int MoveByShFileOperation(const QString &Source, const QString &Dest, const QString &Title, bool Silent);
[[nodiscard]] int DeleteFilesByShFileOperation(const QString &Source, const QString &Title, bool Recycle, bool Silent);
[[nodiscard]] int DeleteDirsByShFileOperation(const QString &Source, const QString &Title, bool Recycle, bool Silent);

// --- Opening documents
// Opens a file, folder or URL as the desktop does ("xdg-open"; a ".desktop" file through
// "gio launch") without waiting. True when the opener started. When it later ends with an exit
// code other than 0 (xdg-open: 3 no method available, 4 the action failed), Failed is called with
// that code in the thread of the application's event loop.
bool ShellOpenDocument(const QString &FileName, const std::function<void(int)> &Failed = {});

// --- Executables
// 0 not a program, 1 a .desktop shortcut, 2 MS-DOS, 3 16-bit Windows, 4 windowed program,
// 5 console program or script.
quint8 GetExeType(const QString &FileName);
bool IsConsoleApp(const QString &FileName);

} // namespace kv
