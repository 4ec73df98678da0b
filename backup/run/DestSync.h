#pragma once
// The synchronisation of a destination folder with its source folder: what lies at the
// destination and no longer corresponds to anything at the source is deleted, moved to the
// trash or kept as a synchronisation copy. One step of the run: it takes the task's settings,
// the run log, the logged file operations, the display and the cancel flags, never the run.
//
// Safety rules (a mirror must never be emptied by a source that merely could not be seen):
// - A source folder that is missing, cannot be listed or is empty while its destination is not
//   (an unmounted disk leaves an empty mount point) deletes nothing at or below its destination
//   folder: an error line, and the result is false. A source entry that is neither a folder nor
//   a file (a pipe, a device) where the destination holds a folder counts as unreadable.
// - "Missing" means absent from the source folder's listing and "not found" when looked up;
//   before each deletion the source folder is looked at again, so a source folder that
//   disappears during the pass deletes nothing more.
// - Folders are listed without following a link in their last component (below the top
//   folders, which may be named by a link): a destination folder replaced by a link is refused.
// - Symbolic links at the destination are never entered and never deleted through: a link is an
//   entry of its own (kept, or removed as the link).
// - A move to the trash that fails is an error; the file stays (never a hard delete instead).
// - What another source folder of the task keeps at the destination is its own: a folder that is
//   another source folder's destination is neither entered nor removed, one that holds such a
//   destination is not removed, and a destination folder that two source folders share is not
//   synchronised (an error line): neither source alone tells what there is surplus. The same
//   source folder twice is no other source, unless mode 3 deletes what its selection leaves out.
//
// Linux mapping: the Recycle Bin is the freedesktop Trash (platform/Trash), used for files and
// folders on every file system (the Windows program moves folders there only on NTFS and ReFS,
// the file systems whose recycle bin takes folders). Attribute letters, sizes and times in the
// log come from the file layer.
#include "backup/context/LoggedFileOps.h"
#include "backup/context/RunLog.h"
#include "backup/task/BackupTaskSettings.h"
#include "backup/task/ExtensionList.h"
#include "backup/task/FileSelection.h"
#include "foundation/program/Placeholders.h"
#include "foundation/program/ProgramEnvironment.h"
#include "foundation/run/RunInterfaces.h"
#include "transfer/ftp/FtpPaths.h"

#include <QList>
#include <QString>

#include <functional>

namespace kv {

class TExtFtp;
class TFileList;
class TDirectoryList;
struct TDirEntries;

// The source name that a destination file stands for.
struct TSyncName {
    enum TContainer { None, Zip, Gzip, Encrypted };
    QString Mapped;         // source name of the file
    TContainer Container = None;
    bool IsEncrypted = false; // ".enc" or ".gze"
    QString ContainerExt;   // ".zip", ".gz", ".gze", ".enc" when Mapped differs from the name
};

// What the name mapping reads from the task.
struct TSyncNameRules {
    bool Compress = false;
    bool CompressAsZip = false;
    bool Encrypt = false;
    bool BakFiles = false;
    QString BakSuffix;      // BakSec.FileSuffix
    bool ReadHeaders = true; // read the stored name from zip and gzip copies (local only)
    // A server's files are never read: the container extension is cut whatever BakFiles says,
    // and the backup suffix is removed from every mapped name, container or not.
    bool NamesOnly = false;
};

// Maps the destination file Name (in folder Dir) back to its source name. With BakFiles the
// stored name of a copy engine's zip or gzip file is read (ReadHeaders), and a plain name that
// carries the backup suffix stands for the file the security copy was made from.
[[nodiscard]] TSyncName MapSyncName(const QString &Dir, const QString &Name, const TSyncNameRules &Rules);

// What becomes of a destination subfolder: kept, synchronised (with the selection its files
// get), or removed. RemoveWhenNoSubDirs: after its synchronisation the folder goes when it holds
// no subfolder any more (mode 3 with the include list, a folder outside the selection).
struct TSyncFolderDecision {
    enum TAction { Keep, Recurse, Remove };
    TAction Action = Keep;
    bool Selected = false;
    bool RemoveWhenNoSubDirs = false;
};
// Mode is SyncMode; Tagged: the source folder is in the source entry's SubDirList; Exists: it
// is a folder at the source. The same rule for local and FTP destinations.
[[nodiscard]] TSyncFolderDecision DecideSyncFolder(int Mode, bool IncludeDirs, bool Selected, bool Tagged,
                                                   bool Exists);

// The destination folder of another source folder of the run (both paths without a trailing
// delimiter; Dest in the form of the synchronised destination, local or as shown for a server).
struct TOtherDest {
    QString Dest;
    QString Source;
};

// What a synchronisation needs of its run. References must outlive the step.
struct TDestSyncContext {
    const TBackupTaskSettings &Settings;
    const TProgramEnvironment &Program;
    RunLog &Log;
    LoggedFileOps &FileOps;
    TRunUi &Ui;
    TRunControl &Control;
    TSelectionTimes Times;
    QString BaseDir;        // base folder of the whole destination
    TDateTime StartTime = 0;
    bool Encrypt = false;   // the run encrypts its copies
    const PlaceholderEnvironment *Clock = nullptr; // null: the system clock
    // Tests: called with each source folder just before it is listed (to change the source
    // under the pass).
    std::function<void(const QString &SrcFolder)> BeforeListing;
    // The run's other source folders with their destinations (see the safety rules).
    QList<TOtherDest> OtherDests;
};

class TDestSync
{
public:
    explicit TDestSync(TDestSyncContext Context);

    // Adds to Entry.SyncCount the number of destination files below DestDir/SubDir that the
    // synchronisation will examine.
    void ScanForSync(const QString &SrcDir, const QString &DestDir, const QString &SubDir, TExtensionList &Entry);

    // Synchronises DestDir/SubDir with SrcDir/SubDir and everything below. Deleted grows by the
    // files deleted, trashed or kept as copies, Examined by the destination files looked at.
    // True when no error occurred. The run calls it with SubDir empty and Selected false.
    bool SyncLocalDest(const QString &SrcDir, const QString &DestDir, const QString &SubDir, bool Selected,
                       int &Deleted, int &Examined, TExtensionList &Entry);

    // The same for a destination folder on an FTP server, through Ftp. FtpDir is the server
    // folder of the source folder; DestDir its path as shown. The safety rules of the local
    // variant hold: nothing goes below a source folder that could not be listed, and a server
    // entry that is a link is never entered (servers whose MLSD shows links as folders are asked
    // with LIST as well). A lost connection that cannot be made again ends the step and the run
    // (ConnectionLost). Failed deletions and renames on the server make the result false. Mode 2
    // removes vanished files by the rule of the local variant.
    bool SyncFtpDest(TExtFtp &Ftp, const QString &SrcDir, const QString &DestDir, const QString &SubDir,
                     const QString &FtpDir, bool Selected, int &Deleted, int &Examined, TExtensionList &Entry);

    // Errors written to the log by this step (the run adds them to its error count).
    [[nodiscard]] int Errors() const { return m_errors; }
    // The FTP connection was lost and could not be made again.
    [[nodiscard]] bool ConnectionLost() const { return m_connectionLost; }

private:
    struct TFolderPass;
    struct TSourceView;
    // Lists the source folder; false after an error line when it cannot be listed.
    bool listSource(const QString &SrcFolder, bool Top, TSourceView &View);
    // What becomes of the destination folder Name, by what the source holds under that name; Keep
    // (Result false after an error line) for a source entry that cannot be read as a folder, and
    // for a folder of another source folder (DestFolder is the one that holds Name).
    [[nodiscard]] TSyncFolderDecision decideFolder(const TSourceView &Source, const QString &DestFolder,
                                                   const QString &Name, bool Selected, const TExtensionList &Entry,
                                                   bool &Result);
    // The other source folder whose destination Dest is, when its synchronisation is not this
    // one's (SrcFolder: the source folder of Dest in this pass); null when there is none.
    [[nodiscard]] const TOtherDest *otherOwner(const QString &Dest, const QString &SrcFolder) const;
    // The other source folder whose destination lies at or below Dest; null when there is none.
    [[nodiscard]] const TOtherDest *otherBelow(const QString &Dest) const;
    // False, after an error line, when Target, the name of a synchronisation copy of Rel made below
    // DestDir, is also that of a source entry's copy (Word names the kind of Rel).
    bool copyNameFree(const QString &Target, const QString &DestDir, const QString &Rel, const QString &Word);
    // The same for a copy at CopyRel, relative to the destination folder (on a server as well).
    bool sourceNameFree(const QString &CopyRel, const QString &Rel, const QString &Word);
    // False, after an error line, when the top folder Dest is also another source folder's.
    bool topNotShared(const QString &Dest, const QString &SrcDir);
    // Whether the destination file Name, standing for Map, goes (the Delete rule of both variants).
    [[nodiscard]] bool decideDelete(const TSourceView &View, const QString &Name, const TSyncName &Map, bool Top,
                                    const TExtensionList &Entry);
    // Name is surely gone from the listed source folder of View: not listed, and "not found" on a
    // second look. A look that fails otherwise keeps the file, after an error line.
    [[nodiscard]] bool missing(const TSourceView &View, const QString &Name);
    bool syncFtpFolder(TExtFtp &Ftp, const QString &SrcDir, const QString &DestDir, const QString &SubDir,
                       const QString &FtpDir, bool Selected, int &Deleted, int &Examined, TExtensionList &Entry);
    // The subfolders Dirs of the server folder of SubDir, each synchronised or removed
    // completely (Result false after an error); false when the pass must end at once.
    bool syncFtpSubFolders(TExtFtp &Ftp, const TSourceView &Source, const QString &SrcDir, const QString &DestDir,
                           const QString &SubDir, const QString &FtpDir, const TDirectoryList &Dirs, bool Selected,
                           int &Deleted, int &Examined, TExtensionList &Entry, bool &Result);
    // The files of the server folder Server, each kept or acted on (Result false after a
    // failure). False, after an error line, when the source folder vanished meanwhile.
    bool syncFtpFiles(TExtFtp &Ftp, TFolderPass &Pass, const TSourceView &Source, const QString &DestDir,
                      const QString &SubDir, const QString &Server, const TDirectoryList &Dirs, const TFileList &Files,
                      int &Deleted, int &Examined, TExtensionList &Entry, bool &Result);
    bool removeFtpDir(TExtFtp &Ftp, const QString &SubDir, const QString &Name, const TDirectoryList &Dirs,
                      int &Deleted, int &Examined);
    bool actOnFtpFile(TExtFtp &Ftp, TFolderPass &Pass, const QString &Server, const QString &SubDir,
                      const QString &Name, const TSyncName &Map, TDateTime RemoteTime, const TDirectoryList &Dirs,
                      const TFileList &Files, int &Deleted);
    void ftpError(TExtFtp &Ftp, const QString &Text);
    bool ftpLost(TExtFtp &Ftp);
    bool syncFolder(const QString &SrcDir, const QString &DestDir, const QString &SubDir, bool Selected,
                    int &Deleted, int &Examined, TExtensionList &Entry);
    // The subfolders Folders of DestDir/SubDir, each synchronised or removed completely; false
    // after an error.
    bool syncSubFolders(const TSourceView &Source, const QString &SrcDir, const QString &DestDir,
                        const QString &SubDir, const QStringList &Folders, bool Selected, int &Deleted,
                        int &Examined, TExtensionList &Entry);
    // The files, links and other entries of DestDir/SubDir: each kept or acted on (Result false
    // after a failure). False, after an error line, when the source folder vanished meanwhile.
    bool syncFiles(TFolderPass &Pass, const TSourceView &Source, const QString &DestDir, const QString &SubDir,
                   const TDirEntries &Dest, int &Deleted, int &Examined, TExtensionList &Entry, bool &Result);
    // After the files of a folder below the top: empty security-copy folders go, and the folder
    // itself with EmptyDirs when the pass removed all it held; false when it cannot be removed.
    bool finishFolderPass(const TFolderPass &Pass, const QString &DestDir, const QString &SubDir, int SubCount);
    // The verbose lines of a destination entry that is examined.
    void logExamined(const QString &Path) const;
    // Keeps the destination folder Name as a synchronisation copy (SyncFiles); false on failure.
    bool keepDirAsSyncCopy(const QString &DestDir, const QString &SubDir, const QString &Name, int &Deleted,
                           int &Examined);
    bool removeDir(const QString &DestDir, const QString &SubDir, const QString &Name, int &Deleted,
                   int &Examined);
    bool actOnFile(TFolderPass &Pass, const QString &DestDir, const QString &SubDir, const QString &Name,
                   const TSyncName &Map, int &Deleted);
    void deleteBakCopies(const QString &DestDir, const QString &SubDir, const TSyncName &Map);
    void removeEmptyBakDirs(const QString &DestDir, const QString &SubDir);
    // The folder that takes the copies of DestDir/SubDir for mode Mode and copy folder Folder.
    [[nodiscard]] QString copyFolder(int Mode, const QString &Folder, const QString &DestDir,
                                     const QString &SubDir) const;
    [[nodiscard]] bool selects(const QString &Mapped, const QString &SourceFile, const TExtensionList &Entry) const;
    [[nodiscard]] QString listedPath(const QString &Dir) const;
    [[nodiscard]] TSyncNameRules nameRules(bool ReadHeaders) const;
    [[nodiscard]] const PlaceholderEnvironment &clock() const;
    void error(const QString &Text, int Code = 0, int Mode = 1);
    void showDeleted();
    bool cancelled() const { return m_connectionLost || m_ctx.Control.Stopped(); }

    TDestSyncContext m_ctx;
    QString m_srcRoot;        // the source folder of the destination synchronised
    int m_errors = 0;
    int m_runDeleted = 0;
    bool m_connectionLost = false;
    TFtpWalkGuard m_ftpWalk;  // the server folders the synchronisation of one FTP folder entered
};

} // namespace kv
