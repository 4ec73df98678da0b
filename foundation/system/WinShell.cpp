/*
 * Provides Windows-style shell services on a Linux desktop: known folders resolve to XDG folders,
 * shortcuts are stored as ".desktop" files, and file operations run on the suite's own routines or
 * the desktop trash. Lookups by folder number and by library name both end in GetKnownFolder. The
 * copy, move and delete wrappers only assemble flags; the list form is cut into single items by
 * RunShFileOperation, and RunFileOperation then chooses between trash, permanent deletion, copy
 * and move. File operations report Windows error codes, ERROR_SUCCESS when done, and a list stops
 * at its first failure. Opening a document does not wait, so a late failure is reported through
 * the application's event loop.
 */
#include "foundation/system/WinShell.h"

#include "foundation/files/FileTreeUtils.h"
#include "foundation/files/FileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "platform/ChildProcess.h"
#include "platform/DesktopEntry.h"
#include "platform/ExecutableKind.h"
#include "platform/SystemAccount.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"
#include "platform/XdgDirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace kv {

const bool KnownFoldersAvailable = true;

// An empty result means that the folder has no counterpart here, as with FOLDERID_Favorites, so a
// caller must test for it before appending a file name; otherwise the path would start at the
// root.
QString GetKnownFolder(TKnownFolderId FolderId)
{
    switch (FolderId) {
    case FOLDERID_Documents: return sys::xdgUserDir(QStringLiteral("DOCUMENTS"));
    case FOLDERID_RoamingAppData: return sys::xdgConfigHome();
    case FOLDERID_Pictures: return sys::xdgUserDir(QStringLiteral("PICTURES"));
    case FOLDERID_Videos: return sys::xdgUserDir(QStringLiteral("VIDEOS"));
    case FOLDERID_Music: return sys::xdgUserDir(QStringLiteral("MUSIC"));
    case FOLDERID_Desktop: return sys::xdgUserDir(QStringLiteral("DESKTOP"));
    case FOLDERID_Downloads: return sys::xdgUserDir(QStringLiteral("DOWNLOAD"));
    // Autostart entries live in a subfolder of the user's configuration folder. It may not exist
    // yet on a fresh account; CreateShellLinkEx creates it when a shortcut is written there.
    case FOLDERID_Startup: return sys::xdgConfigHome() + QStringLiteral("/autostart");
    case FOLDERID_ProgramData: return sys::xdgConfigDirsFirst();
    case FOLDERID_ProgramFiles:
    case FOLDERID_ProgramFilesCommon:
    case FOLDERID_ProgramFilesX86:
    case FOLDERID_ProgramFilesCommonX86: return QStringLiteral("/opt");
    case FOLDERID_Favorites: break;
    }
    return {};
}

// Translates a numeric CSIDL into a folder id and lets GetKnownFolder resolve it: 26 finds
// FOLDERID_RoamingAppData and so gives the XDG configuration folder. 0 is a valid number (the
// desktop), so it cannot serve as "no folder"; a number without a row gives an empty string.
QString GetSpecialFolder(int Csidl)
{
    static const struct {
        int csidl;
        TKnownFolderId id;
    } table[] = {
        {5, FOLDERID_Documents},      {26, FOLDERID_RoamingAppData}, {39, FOLDERID_Pictures},
        {14, FOLDERID_Videos},        {13, FOLDERID_Music},          {0, FOLDERID_Desktop},
        {7, FOLDERID_Startup},        {6, FOLDERID_Favorites},       {35, FOLDERID_ProgramData},
        {38, FOLDERID_ProgramFiles},  {43, FOLDERID_ProgramFilesCommon}, {42, FOLDERID_ProgramFilesX86},
        {44, FOLDERID_ProgramFilesCommonX86},
    };
    for (const auto &row : table) {
        if (row.csidl == Csidl)
            return GetKnownFolder(row.id);
    }
    return {};
}

QString GetUserDocumentsFolder() { return GetKnownFolder(FOLDERID_Documents); }
QString GetAppDataFolder() { return GetKnownFolder(FOLDERID_RoamingAppData); }
QString GetPicturesFolder() { return GetKnownFolder(FOLDERID_Pictures); }
QString GetVideosFolder() { return GetKnownFolder(FOLDERID_Videos); }
QString GetMusicFolder() { return GetKnownFolder(FOLDERID_Music); }
QString GetDesktopFolder() { return GetKnownFolder(FOLDERID_Desktop); }
QString GetStartupFolder() { return GetKnownFolder(FOLDERID_Startup); }
QString GetUserProfileFolder() { return sys::homeDir(); }
QString GetFavoritesFolder() { return GetKnownFolder(FOLDERID_Favorites); }
QString GetCommonAppDataFolder() { return GetKnownFolder(FOLDERID_ProgramData); }

// The argument is ignored: GetKnownFolder answers "/opt" for every program folder id, so there is
// nothing to choose between.
QString GetProgramFilesFolder(int)
{
    return GetKnownFolder(FOLDERID_ProgramFiles);
}

// Appends to List without clearing it, so a caller can collect several libraries in one list. A
// library stands for exactly one folder here. On false, for an unknown name or a folder that
// resolves to nothing, List is unchanged.
bool GetLibraryFolders(const QString &LibraryName, QStringList &List)
{
    static const struct {
        const char *name;
        TKnownFolderId id;
    } libraries[] = {
        {"Documents", FOLDERID_Documents},
        {"Music", FOLDERID_Music},
        {"Pictures", FOLDERID_Pictures},
        {"Videos", FOLDERID_Videos},
    };
    for (const auto &lib : libraries) {
        if (LibraryName.compare(QLatin1String(lib.name), Qt::CaseInsensitive) != 0)
            continue;
        const QString folder = GetKnownFolder(lib.id);
        if (folder.isEmpty())
            return false;
        List.append(folder);
        return true;
    }
    return false;
}

void NotifyShellChange()
{
}

// --- Shortcuts

QString ShellLinkFileName(const QString &LinkName)
{
    const QFileInfo info(LinkName);
    // Cutting three characters keeps the dot: "App.lnk" becomes "App." and then "App.desktop". A
    // name without suffix gets ".desktop" appended, and one with another suffix is kept. Creating
    // and reading both go through this mapping, so a caller can use the same Windows-style name
    // for either.
    if (info.suffix().compare(QLatin1String("lnk"), Qt::CaseInsensitive) == 0)
        return LinkName.left(LinkName.size() - 3) + QStringLiteral("desktop");
    if (info.suffix().isEmpty())
        return LinkName + QStringLiteral(".desktop");
    return LinkName;
}

// The unnamed int is ignored. An existing entry is not checked for here; the mapped file name goes
// straight to writeDesktopEntry, whose error code is the result.
int CreateShellLinkEx(const QString &LinkName, const QString &Target, const QString &IconFile,
                      const QString &Arguments, const QString &WorkDir, const QString &Description, int,
                      bool RunAsAdmin)
{
    if (Target.isEmpty() || LinkName.isEmpty())
        return ERROR_INVALID_PARAMETER;
    const QString file = ShellLinkFileName(LinkName);
    // The autostart and desktop folders of a fresh account may not exist yet.
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return ERROR_PATH_NOT_FOUND;
    sys::DesktopEntry entry;
    // The displayed name comes from the file name, without folder and last suffix: "/x/My
    // App.desktop" shows as "My App".
    entry.name = QFileInfo(file).completeBaseName();
    entry.program = Target;
    // A desktop entry holds separate arguments, so the string is split by Qt's quoting rules, in
    // which three double quotes in a row stand for a literal one. joinCommandLine writes that same
    // form when the entry is read back.
    entry.arguments = QProcess::splitCommand(Arguments);
    entry.workDir = WorkDir;
    entry.comment = Description;
    entry.icon = IconFile;
    entry.runAsAdmin = RunAsAdmin;
    return sys::writeDesktopEntry(file, entry);
}

int CreateShellLink(const QString &LinkName, const QString &Target, const QString &Arguments,
                    const QString &WorkDir, const QString &Description, bool RunAsAdmin)
{
    // The target doubles as the icon file; a caller that wants another icon uses
    // CreateShellLinkEx.
    return CreateShellLinkEx(LinkName, Target, Target, Arguments, WorkDir, Description, 0, RunAsAdmin);
}

// Joins arguments back into one command line that QProcess::splitCommand splits the same way.
static QString joinCommandLine(const QStringList &args)
{
    QStringList out;
    for (QString a : args) {
        // Only arguments that splitting would alter are quoted. The argument a "b" is first turned
        // into a """b""" and then wrapped in one more pair of quotes. The inner quotes must be
        // tripled before the wrapping, or the outer pair would be tripled as well.
        if (a.isEmpty() || a.contains(QLatin1Char(' ')) || a.contains(QLatin1Char('\t')) || a.contains(QLatin1Char('"'))) {
            a.replace(QLatin1Char('"'), QStringLiteral("\"\"\""));
            a = QLatin1Char('"') + a + QLatin1Char('"');
        }
        out << a;
    }
    return out.join(QLatin1Char(' '));
}

int ReadShellLinkEx(const QString &LinkName, QString &Target, QString &Arguments, QString &WorkDir,
                    QString &Description, bool &RunAsAdmin)
{
    // The outputs are reset before anything can fail, and filled only after the entry has been
    // read completely. On any error code the caller therefore sees empty strings and false, never
    // values of an earlier call.
    Target.clear();
    Arguments.clear();
    WorkDir.clear();
    Description.clear();
    RunAsAdmin = false;
    const QString file = ShellLinkFileName(LinkName);
    if (!QFileInfo::exists(file))
        return ERROR_FILE_NOT_FOUND;
    sys::DesktopEntry entry;
    if (const int err = sys::readDesktopEntry(file, entry))
        return err;
    Target = entry.program;
    Arguments = joinCommandLine(entry.arguments);
    WorkDir = entry.workDir;
    Description = entry.comment;
    RunAsAdmin = entry.runAsAdmin;
    return ERROR_SUCCESS;
}

bool ReadShellLink(const QString &LinkName, QString &Target, QString &Arguments, QString &WorkDir,
                   QString &Description)
{
    bool runAsAdmin = false;
    const int res = ReadShellLinkEx(LinkName, Target, Arguments, WorkDir, Description, runAsAdmin);
    // A missing shortcut counts as success with empty outputs, so true does not prove that the
    // shortcut exists; test Target, or use ReadShellLinkEx to tell the cases apart.
    return res == ERROR_SUCCESS || res == ERROR_FILE_NOT_FOUND;
}

// Cuts each text to its limit, counted in UTF-16 units. The title alone decides about the balloon:
// a text without a title shows none.
TTrayTexts PrepareTrayTexts(const QString &Tip, const QString &Title, const QString &Text)
{
    TTrayTexts t;
    t.Tip = Tip.left(TrayTipMax);
    t.Title = Title.left(TrayTitleMax);
    t.Text = Text.left(TrayTextMax);
    t.ShowBalloon = !t.Title.isEmpty();
    return t;
}

// --- File operations

// Deletes for good: a file or a link (never what it points to), or a folder with everything in
// it (links inside removed as links, nothing outside the tree touched).
static int removePermanently(const QString &item, FileIo &io = defaultFileIo())
{
    TFileAttributeData d;
    if (const int err = GetFileAttributeData(item, d, false))
        return err;
    // Links are sorted out before the folder case, so a link to a folder is removed as a single
    // entry and DeleteDirTree never starts from its target.
    if (!(d.Attr & FILE_ATTRIBUTE_DIRECTORY) || (d.Attr & FILE_ATTRIBUTE_REPARSE_POINT))
        return io.remove(item);
    if (DeleteDirTree(item, true, io))
        return ERROR_SUCCESS;
    // DeleteDirTree gives no error code, so the folder is looked up again: if it is still there,
    // the result is ERROR_ACCESS_DENIED; if it can no longer be found, the goal is reached and the
    // result is success.
    return GetFileAttributeData(item, d, false) == 0 ? int(ERROR_ACCESS_DENIED) : int(ERROR_SUCCESS);
}

static int deleteItem(const QString &path, bool recycle)
{
    // The trailing "/" must go before anything looks at the path: "link/" names the folder behind
    // the link, "link" the link itself. The test that follows refuses an empty path and the root
    // for both kinds of deletion.
    const QString item = withoutTrailingDelimiters(path);
    if (item.isEmpty() || item == QLatin1String("/"))
        return ERROR_INVALID_PARAMETER;
    return recycle ? sys::moveToTrash(item) : removePermanently(item);
}

// The suite's own copy of a regular file onto the file dest (replaced; its folder created):
// contents, last-write time, attributes and permissions, written beside dest and renamed into
// place. On failure dest is as it was.
static int copyItem(const QString &source, const QString &dest, FileIo &io)
{
    // The lookup follows links, unlike the one in removePermanently: a link to a file is copied as
    // the file's contents, and a link to a folder is refused like a folder.
    TFileAttributeData d;
    if (const int err = GetFileAttributeData(source, d, true))
        return err;
    if (d.Attr & FILE_ATTRIBUTE_DIRECTORY)
        return ERROR_DIRECTORY;
    if (const int err = ForceDirectoriesCode(QFileInfo(dest).absolutePath()))
        return err;
    try {
        // A failed copy arrives as an exception; it is turned into its error code here because the
        // callers work with return codes only.
        CopyFileWithAttributes(source, dest, -1, DefaultCopyBufferSize, io);
    } catch (const ECopyError &e) {
        return e.ErrorCode;
    }
    // The mode bits too: a copied program must stay executable.
    return CopyFilePermissions(source, dest);
}

// Copies the contents of source into dest, calling itself for subfolders. It stops at the first
// error and does not remove what it has copied by then; moveTreeAcross deletes the partial copy
// itself.
int CopyFolderTree(const QString &source, const QString &dest, FileIo &io)
{
    if (const int err = ForceDirectoriesCode(dest))
        return err;
    TSearchRec f;
    int rc = FindFirst(JoinPath(source, QStringLiteral("*")), faAnyFile, f);
    int err = ERROR_SUCCESS;
    // A failed entry still passes through FindNext once before the condition ends the loop, so
    // after an error rc says nothing about the cause. That is why err is tested first below.
    for (; rc == 0 && err == 0; rc = FindNext(f)) {
        if (!IsNormalDirName(f.Name))
            continue;
        const QString to = JoinPath(dest, f.Name);
        // The link test must come before the folder test: a link to a folder is recreated as a
        // link and not entered, which keeps the walk inside the tree and out of link cycles.
        if (f.Attr.Has(FILE_ATTRIBUTE_REPARSE_POINT))
            err = CopySymLink(f.Path, to);
        else if (f.Attr.Has(FILE_ATTRIBUTE_DIRECTORY))
            err = CopyFolderTree(f.Path, to, io);
        else
            err = copyItem(f.Path, to, io);
    }
    FindClose(f);
    if (err)
        return err;
    // Running out of entries is the normal end of the loop. Any other code means that the listing
    // broke off, and the copy must not pass as complete, since moveTreeAcross deletes the source
    // after a success.
    if (rc != ERROR_NO_MORE_FILES && rc != ERROR_FILE_NOT_FOUND)
        return rc;
    // The folder's permissions come last: a source folder without write permission would otherwise
    // make dest unwritable before its entries are in it.
    return CopyFilePermissions(source, dest);
}

// A name beside path that no other move of this process uses.
static QString sideName(const QString &path, const char *tag)
{
    static std::atomic<int> counter{0};
    // With process id 4321, the first call for "/d/a" and the tag "kvmove" gives
    // "/d/a.kvmove-4321-1". The name stays in the same folder, so the later rename does not cross
    // file systems. The path is joined outside the pattern, so a "%1" in it is not replaced.
    return path + QStringLiteral(".%1-%2-%3").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid()).arg(++counter);
}

// A folder moved to another file system is copied under a side name and named dest only when
// complete; the source is put aside on its own file system before dest takes its name and is
// deleted last. A failure at any step leaves the source whole and no part of the copy.
static int moveTreeAcross(const QString &source, const QString &dest, FileIo &io)
{
    const QString copy = sideName(dest, "kvmove");
    if (const int err = CopyFolderTree(source, copy, io)) {
        (void)removePermanently(copy, io);
        return err;
    }
    const QString aside = sideName(source, "kvmoved");
    // Up to here the source is untouched, so dropping the copy undoes everything. Putting the
    // source aside first also shows whether it can be taken out of its folder before dest appears.
    if (const int err = io.renameNoReplace(source, aside)) {
        (void)removePermanently(copy, io);
        return err;
    }
    // renameNoReplace makes an existing dest an error instead of overwriting it. The source then
    // gets its old name back before the copy is deleted.
    if (const int err = io.renameNoReplace(copy, dest)) {
        (void)io.rename(aside, source);
        (void)removePermanently(copy, io);
        return err;
    }
    // The move is complete; what cannot be deleted of the old tree stays under its side name.
    (void)removePermanently(aside, io);
    return ERROR_SUCCESS;
}

// Renames source to dest (replacing a file there); across file systems a regular file is copied
// and the source then removed, a folder is moved by moveTreeAcross.
static int moveItem(const QString &source, const QString &dest, FileIo &io)
{
    if (const int err = ForceDirectoriesCode(QFileInfo(dest).absolutePath()))
        return err;
    // A rename handles the usual case in one step. Only ERROR_NOT_SAME_DEVICE leads on to copying;
    // success and every other error are returned at once.
    const int err = io.rename(source, dest);
    if (err != ERROR_NOT_SAME_DEVICE)
        return err;
    TFileAttributeData d;
    if (const int lookErr = GetFileAttributeData(source, d, false))
        return lookErr;
    // A link is not carried across file systems: copyItem would follow it and store the target's
    // contents in its place.
    if (d.Attr & FILE_ATTRIBUTE_REPARSE_POINT)
        return ERROR_NOT_SAME_DEVICE;
    if (d.Attr & FILE_ATTRIBUTE_DIRECTORY)
        return moveTreeAcross(source, dest, io);
    if (const int copyErr = copyItem(source, dest, io))
        return copyErr;
    // The source is removed only after the copy has fully succeeded. If the removal fails, its
    // error is returned and both files exist.
    return io.remove(source);
}

// Handles one item. Deletion is decided first because it needs no Dest; any Op other than
// FO_DELETE and FO_COPY is carried out as a move. FOF_ALLOWUNDO selects the trash for a deletion.
// A copy accepts files only, while a move also takes folders.
int RunFileOperation(const QString &Source, const QString &Dest, int Op, quint32 Flags, FileIo &io)
{
    if (Op == FO_DELETE)
        return deleteItem(Source, Flags & FOF_ALLOWUNDO);
    const QString from = withoutTrailingDelimiters(Source);
    if (from.isEmpty() || Dest.isEmpty())
        return ERROR_INVALID_PARAMETER;
    if (Op == FO_COPY)
        return copyItem(from, Dest, io);
    return moveItem(from, Dest, io);
}

// The early variant adds FOFX_EARLYFAILURE; the single-item wrappers ask for it, the list wrappers
// do not.
static quint32 silentFlags(bool silent, bool early)
{
    if (!silent)
        return 0;
    return FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI | (early ? FOFX_EARLYFAILURE : 0);
}

int CopyByFileOperation(const QString &Source, const QString &Dest, bool Silent)
{
    return RunFileOperation(Source, Dest, FO_COPY,
                            FOF_FILESONLY | FOF_NO_CONNECTED_ELEMENTS | silentFlags(Silent, true));
}

int MoveByFileOperation(const QString &Source, const QString &Dest, bool Silent, FileIo &io)
{
    return RunFileOperation(Source, Dest, FO_MOVE,
                            FOF_FILESONLY | FOF_NO_CONNECTED_ELEMENTS | silentFlags(Silent, true), io);
}

int DeleteFileByFileOperation(const QString &FileName, bool Recycle, bool Silent)
{
    return RunFileOperation(FileName, {}, FO_DELETE,
                            FOF_FILESONLY | FOF_NO_CONNECTED_ELEMENTS | (Recycle ? FOF_ALLOWUNDO : 0)
                                | silentFlags(Silent, true));
}

int DeleteDirByFileOperation(const QString &Dir, bool Recycle, bool Silent)
{
    return RunFileOperation(Dir, {}, FO_DELETE,
                            FOF_NO_CONNECTED_ELEMENTS | (Recycle ? FOF_ALLOWUNDO : 0) | silentFlags(Silent, true));
}

// Splits a list whose names are separated by zero characters: "a", zero, "b", zero, zero gives "a"
// and "b". Empty pieces are dropped, so the double zero at the end adds no name, and an empty
// entry holds no place when sources and targets are paired.
static QStringList splitNames(const QString &names)
{
    QStringList list = names.split(QChar(0));
    list.removeAll(QString());
    return list;
}

// Works through the sources in order and returns the first error; items handled before it stay
// copied, moved or deleted. The unnamed title is not used.
int RunShFileOperation(const QString &Source, const QString &Dest, const QString &, int Func, quint32 Flags)
{
    const QStringList sources = splitNames(Source);
    const QStringList dests = splitNames(Dest);
    if (sources.isEmpty())
        return ERROR_INVALID_PARAMETER;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        QString target;
        if (Func != FO_DELETE) {
            // With FOF_MULTIDESTFILES, the target at the same position is the complete new path.
            // Otherwise the first target is a folder that receives the source under its own name:
            // "/s/b/" into "/d/" becomes "/d/b". The source's trailing "/" is stripped because
            // QFileInfo would give an empty file name for "/s/b/".
            if (Flags & FOF_MULTIDESTFILES && i < dests.size())
                target = dests[i];
            else if (!dests.isEmpty())
                target = withoutTrailingDelimiters(dests.first()) + QLatin1Char('/')
                    + QFileInfo(withoutTrailingDelimiters(sources[i])).fileName();
            else
                return ERROR_INVALID_PARAMETER;
        }
        if (const int err = RunFileOperation(sources[i], target, Func, Flags))
            return err;
    }
    return ERROR_SUCCESS;
}

int CopyByShFileOperation(const QString &Source, const QString &Dest, const QString &Title, bool Silent)
{
    return RunShFileOperation(Source, Dest, Title, FO_COPY,
                              FOF_MULTIDESTFILES | FOF_FILESONLY | FOF_NO_CONNECTED_ELEMENTS | silentFlags(Silent, false));
}

int MoveByShFileOperation(const QString &Source, const QString &Dest, const QString &Title, bool Silent)
{
    return RunShFileOperation(Source, Dest, Title, FO_MOVE,
                              FOF_MULTIDESTFILES | FOF_FILESONLY | FOF_NO_CONNECTED_ELEMENTS | silentFlags(Silent, false));
}

int DeleteFilesByShFileOperation(const QString &Source, const QString &Title, bool Recycle, bool Silent)
{
    return RunShFileOperation(Source, {}, Title, FO_DELETE,
                              FOF_MULTIDESTFILES | FOF_FILESONLY | FOF_NO_CONNECTED_ELEMENTS
                                  | (Recycle ? FOF_ALLOWUNDO : 0) | silentFlags(Silent, false));
}

int DeleteDirsByShFileOperation(const QString &Source, const QString &Title, bool Recycle, bool Silent)
{
    return RunShFileOperation(Source, {}, Title, FO_DELETE,
                              FOF_MULTIDESTFILES | FOF_NOCONFIRMATION | FOF_NO_CONNECTED_ELEMENTS
                                  | (Recycle ? FOF_ALLOWUNDO : 0) | silentFlags(Silent, false));
}

quint8 GetExeType(const QString &FileName)
{
    return quint8(sys::executableKind(FileName));
}

bool IsConsoleApp(const QString &FileName)
{
    return GetExeType(FileName) == sys::ExeConsole;
}

// True means only that the opener was started, not that the document was opened. A failed start
// returns false without calling Failed; a later failure reaches Failed with the opener's exit
// code, from the event loop of the thread that called.
bool ShellOpenDocument(const QString &FileName, const std::function<void(int)> &Failed)
{
    if (FileName.isEmpty())
        return false;
    sys::ChildStartInfo info;
    info.arguments = FileName.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)
                         ? QStringList{QStringLiteral("gio"), QStringLiteral("launch"), FileName}
                         : QStringList{QStringLiteral("xdg-open"), FileName};
    auto opener = std::make_unique<sys::ChildProcess>();
    if (opener->start(info) != ERROR_SUCCESS)
        return false;
    // The opener may run as long as the program it opened (xdg-open without a desktop waits for
    // the browser), so it is not waited for: a timer looks at it until it ends and reports an
    // exit other than 0 ("no method available", "action failed"). A watcher left when the
    // program ends hands the opener to the reaper.
    if (!Failed || !QCoreApplication::instance())
        return true;
    auto *watcher = new QTimer(QCoreApplication::instance());
    watcher->setInterval(100);
    // The timer is its own context object, so the connection, and with it the last reference to
    // the child, goes when the timer is deleted. The shared pointer keeps the lambda copyable.
    QObject::connect(watcher, &QTimer::timeout, watcher,
                     [watcher, child = std::shared_ptr<sys::ChildProcess>(std::move(opener)), Failed] {
                         if (!child->poll())
                             return;
                         // The timer stops before Failed is called: if Failed shows a dialog with
                         // its own event loop, another tick would otherwise report the same exit
                         // again. deleteLater is needed because deleting the timer here would
                         // destroy the lambda while it runs.
                         watcher->stop();
                         watcher->deleteLater();
                         if (child->exitCode() != 0)
                             Failed(child->exitCode());
                     });
    watcher->start();
    return true;
}

} // namespace kv
