#pragma once
// The walk of one source folder of a backup run: folder selection (tagged or excluded
// subfolders), links (skip, follow, or record them in a ".kvlink" file), the destination of each
// folder (a local folder, an entry of the run's zip archive, or a zip archive of the folder),
// subfolders before files, the selection and copy of every file, and the end of each folder
// (its archive, empty folders, folder attributes and times, emptied source folders).
//
// The run driver creates one TSourceWalker per run and calls BackupSourceDir once per source
// folder; the walker calls itself for every subfolder. The run ends when Stopped() is true.
//
// Linux mapping: junctions and symbolic links are symbolic links (kind 2); the link info file
// keeps its format. Links to folders are followed only with UseJunctions, never into a folder
// that holds the link (a loop). FTP destinations go through a TFtpWalkSeam; without one, a task
// with an FTP destination ends with an error line.
//
// A simulated run (TRunProgramSettings::DoBackup false) walks and selects as a real one and logs
// what it would copy ("To be copied"), but creates, writes, deletes and resets nothing: no
// destination folder, archive or link info file, and no source change.
//
// Layouts 6 and 7: archive-bit resets and "delete source files" of a folder's files wait until
// the folder's archive is complete, verified and in place (or uploaded); a failed archive leaves
// its sources as they were. A folder's archive takes the run's archive name and replaces the
// previous one whole (ReplaceZipArchive); it takes over the entries of unchanged files and
// keeps the previous entries of files it could not read (all of them in an archive-bit run, see
// KeepPreviousEntries), and a root archive without files never replaces one that holds files.
#include "backup/task/ExtensionList.h"
#include "backup/task/FileSelection.h"
#include "backup/walk/CopyWaits.h"
#include "backup/walk/FileCopy.h"
#include "foundation/files/FileTreeUtils.h"

#include <QHash>
#include <QString>

#include <memory>

namespace kv {

class FileIo;

// The FTP side of the walk (the FTP client and its workers). Each call reports failures itself
// (log, counters) and returns whether the walk may go on.
class TFtpWalkSeam
{
public:
    virtual ~TFtpWalkSeam() = default;
    // Makes FtpBase/SubDir the current FTP folder (creating it). False: the folder is skipped.
    virtual bool EnterFolder(const QString &FtpBase, const QString &SubDir, TRunCounters &Counters) = 0;
    // Back to the folder that was current before EnterFolder. False: the connection is lost.
    virtual bool LeaveFolder(TRunCounters &Counters) = 0;
    // Decision and transfer of one selected file into the current FTP folder; a ReportCopyResult
    // result (rrEndWalk ends the walk).
    virtual int CopyFile(const QString &SourceName, const QString &DestFileName, const TFileInfo &Info,
                         bool Compress, TRunCounters &Counters) = 0;
    // Uploads the link info file Name with Bytes into the current FTP folder.
    virtual void WriteFtpLinkInfo(const QString &Name, const QByteArray &Bytes) = 0;
    // Uploads a finished local zip archive (with its segments) as ZipName; 0 or an engine code.
    virtual int UploadZipToFtp(const QString &ZipFile, const QString &ZipName, int &Segments, qint64 &Bytes) = 0;
    // Completes, in the order of their files, the copies that CopyFile left running beside each
    // other (before the folder ends); rrEndWalk when one of them ended the walk.
    virtual int CompleteCopies(TRunCounters &Counters) { Q_UNUSED(Counters); return 0; }
    // The name the server gets for the source name Name (case change, encoded characters).
    [[nodiscard]] virtual QString ServerName(const QString &Name) const { return Name; }
};

// The bytes of a link info file: BOM, "# Junction", target and kind, each line ended by CR LF.
[[nodiscard]] QByteArray LinkInfoBytes(const QString &Target, int Kind);
// The name of the link info file of the link folder DestDir ("a/b/Mail" gives "a/b/Mail.kvlink").
[[nodiscard]] QString LinkInfoName(const QString &DestDir);

class TSourceWalker
{
public:
    explicit TSourceWalker(TBackupRunContext &Context);
    ~TSourceWalker();

    // The FTP side (not owned); null: a task with an FTP destination fails with an error line.
    void SetFtpSeam(TFtpWalkSeam *Seam) { m_ftp = Seam; }
    // The run has several source folders: in layout 2 each destination name belongs to the
    // first source folder that wrote it.
    void SetSharedDestTree(bool Shared)
    {
        m_sharedDestTree = Shared;
        m_copy->SetSharedDestTree(Shared);
    }
    // The times the selection compares with (today, the last run, a command-line time span).
    void SetSelectionTimes(const TSelectionTimes &Times) { m_times = Times; }
    // The file layer of the folders' zip archives (layouts 6 and 7; tests inject faults); null:
    // the real one.
    void SetZipIo(FileIo *Io) { m_zipIo = Io; }

    // Walks SubDir of the source folder SrcBase into DestBase (see the header). DirTimestamps
    // and DirAttr describe the folder; Counters are the run's, shared by all calls.
    void BackupSourceDir(const QString &SrcBase, const QString &DestBase, const QString &FtpBase,
                         const QString &SubDir, const QString &RealParent, const TFileTimestamps &DirTimestamps,
                         quint32 DirAttr, bool ParentSelected, bool Interactive, TRunCounters &Counters,
                         const TExtensionList &DirData);
    // BackupSourceDir for a source folder itself (SubDir empty), with its times and attributes.
    void BackupSourceFolder(const QString &SrcBase, const QString &DestBase, const QString &FtpBase,
                            bool Interactive, TRunCounters &Counters, const TExtensionList &DirData);

    // Writes the link info file of the link folder DestDir (creating its parent folder first).
    void WriteLinkInfo(const QString &DestDir, const QString &Target, int Kind);
    // The total progress from the counters (bytes with SizeProgress, else files).
    void ShowRunProgress(qint32 Count, qint64 Bytes);

    // The run is to end (cancel, full destination, lost connection, time-outs used up).
    [[nodiscard]] bool Stopped();

    [[nodiscard]] TCopyWaits &Waits() { return *m_waits; }
    [[nodiscard]] TFileCopy &FileCopy() { return *m_copy; }

private:
    struct TWalkFolder;
    // The steps of BackupSourceDir, in their order.
    void ftpUnavailable(TRunCounters &Counters);
    void selectFolder(TWalkFolder &W, bool ParentSelected, const TExtensionList &DirData);
    // Links: skipped, followed, or recorded; false when the folder is not walked.
    bool followLink(TWalkFolder &W);
    void linkToOtherDrive(TWalkFolder &W, const QString &Target, int Kind);
    void recordLink(const TWalkFolder &W, const QString &Msg, bool Found, const QString &Target, int Kind);
    bool isRunDestination(const TWalkFolder &W);
    // False when the walk of the folder ends here (stopped, full disk).
    bool enterDestination(TWalkFolder &W, TRunCounters &Counters);
    bool addArchiveFolder(TWalkFolder &W, TRunCounters &Counters);
    void walkSubfolders(TWalkFolder &W, TRunCounters &Counters, const TExtensionList &DirData);
    // Path (a folder with a trailing delimiter, or a file) could not be read: its previous
    // archive entries stay (zip layouts).
    void noteUnread(const QString &Path);
    void excludeTaggedRootFiles(TWalkFolder &W);
    void growTotal(const TRunCounters &Counters);
    void walkFiles(TWalkFolder &W, TRunCounters &Counters, const TExtensionList &DirData);
    // The parts of walkFiles: the read-ahead's names of the copies, one entry, whether a file
    // takes part (the log line of one that does not), its copy.
    enum class EntryStep : std::uint8_t { Next, Break, EndWalk };
    [[nodiscard]] TCompanionPath companionPaths(const QString &DestDir) const;
    // The listing of the files of the subfolder Sub of W, started ahead of its walk.
    [[nodiscard]] TPreparedSearch prepareFiles(const TWalkFolder &W, const TSearchRec &Sub) const;
    EntryStep walkEntry(TWalkFolder &W, TSearchRec &sr, QString &SourceRoot, TRunCounters &Counters,
                        const TExtensionList &DirData);
    bool fileTakesPart(const TWalkFolder &W, const TSearchRec &sr, const QString &SourceName, QString &Ext,
                       TRunCounters &Counters, const TExtensionList &DirData);
    int copyEntry(TWalkFolder &W, const TSearchRec &sr, const QString &SourceName, const QString &Ext,
                  TRunCounters &Counters);
    void finishFolder(TWalkFolder &W, TRunCounters &Counters, const TExtensionList &DirData);
    // The end of a folder once its copies are completed: its archive attribute, its
    // destination folder's attributes and times (or its removal when empty), the emptied
    // source folder.
    struct TEndedFolder;
    void endFolder(const TEndedFolder &F, bool ArcKept, TRunCounters &Counters);
    void openFolderZip(TWalkFolder &W, TRunCounters &Counters);
    void finishFolderZip(TWalkFolder &W, TRunCounters &Counters);
    // The parts of finishFolderZip: the directory written and the archive verified (false after
    // an error line), the upload of a finished archive to the server.
    bool completeFolderZip(TWalkFolder &W, const QString &ShownName, TRunCounters &Counters);
    void uploadFolderZip(const TWalkFolder &W, const QString &ZipName, TRunCounters &Counters);
    // Layout 2: DestName in the folder's destination is this source folder's, or still free
    // (then it becomes this source folder's). False, after an error line, when another source
    // folder of the run wrote it: the file is not copied.
    bool claimDestName(const TWalkFolder &W, const QString &DestName, const TFileInfo &Info, TRunCounters &Counters);
    // Takes the name of a copy, Name (on the server: its server name), for the source entry of W
    // at SubPath; false with an error line when another source entry of the folder took it.
    bool claimStoredName(TWalkFolder &W, const QString &Name, const QString &SubPath, TRunCounters &Counters);
    // The archive name of layouts 6 and 7: the run's, else the task's expanded.
    [[nodiscard]] QString folderZipName() const;
    [[nodiscard]] QString destFileName(const QString &Name) const;
    [[nodiscard]] QString mapSource(const QString &Name) const;
    [[nodiscard]] int logLevel() const;

    TBackupRunContext &m_ctx;
    std::unique_ptr<TCopyWaits> m_waits;
    std::unique_ptr<TFileCopy> m_copy;
    TFtpWalkSeam *m_ftp = nullptr;
    TSelectionTimes m_times;
    int m_shownPercent = -1;   // the total progress last shown
    QString m_taskName;        // the task's name in the host's progress info
    bool m_ftpMissingLogged = false;
    FileIo *m_zipIo = nullptr;
    bool m_sharedDestTree = false;
    QHash<QString, QString> m_destOwners; // layout 2: destination file -> its source folder
    // The folder whose subfolder the walk is entering (null for a source folder itself).
    TWalkFolder *m_walkParent = nullptr;
    // The identity the parent's listing gave the folder the walk enters next (not valid: none).
    TFolderId m_listedId;
};

} // namespace kv
