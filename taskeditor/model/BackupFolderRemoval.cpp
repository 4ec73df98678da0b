/*
 * Works out which folder at the destination holds the backup of one source, decides whether
 * deleting it may be offered, and deletes it on disk or over FTP. DestinationRootText gives the
 * root as text, ResolveDestinationRoot turns a volume path into a real folder, BackupFolderOf
 * builds its result on that root, and DeleteBackupFolder acts on the result. The volume state from
 * the second step has to be handed on to the last one, where it decides whether a missing root is
 * asked for. DeleteBackupFolder does not look at Offered, so heeding it is up to the caller.
 */
#include "taskeditor/model/BackupFolderRemoval.h"

#include "backup/context/RunPlan.h"
#include "backup/run/SourceVolume.h"
#include "backup/task/ExtensionList.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvUtils.h"
#include "foundation/run/DialogService.h"
#include "foundation/run/DrivePrompt.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "backup/context/LoggedFileOps.h"
#include "transfer/ftp/FtpConnect.h"

#include <QFileInfo>

namespace kv {

namespace {

constexpr ResString rsDirDeleted{"Directory was deleted: \"%s\""};
constexpr ResString rsNoFilesDeleted{"No files deleted"};
constexpr ResString rsOneFileDeleted{"1 file deleted"};
constexpr ResString rsFilesDeleted{"%u files deleted"};
constexpr ResString rsErrorDeleting{"Error deleting directory: \"%s\""};
constexpr ResString rsNoChangeDir{"Could not change to directory: \"%s\""};
constexpr ResString rsFtpFailed{"Connection to FTP server failed"};
constexpr ResString rsRemovalDirNotFound{"Directory \"%s\" not found!"};
constexpr ResString rsNotReady{"Drive \"%s\" not ready!\r\nPlease insert medium!"};

// The medium and password questions of the volume layer as boxes at the remove button.
class TPlacedDrivePrompt : public DrivePrompt
{
public:
    explicit TPlacedDrivePrompt(QPoint APos) : m_pos(APos) {}
    bool retry(const QString &message) override { return ConfirmRetryDialogAt(m_pos, message); }
    void error(const QString &message) override { ErrorDialogAt(m_pos, message); }
    bool password(const QString &title, const QString &text, QString &password) override
    {
        return QueryPasswordStr(m_pos, title, text, password);
    }
    // Declined without a box; the two strings are left as they came.
    bool credentials(const QString &, QString &, QString &) override { return false; }

private:
    QPoint m_pos;
};

void reportDeleted(const QString &AFolder, int ACount, QPoint APos)
{
    InfoDialogAt(APos, SafeFormat(rsDirDeleted, AFolder) + QStringLiteral("\r\n")
                           + FormatPlural(rsNoFilesDeleted, rsOneFileDeleted, rsFilesDeleted, ACount, true));
}

void deleteFtpFolder(const TBackupTaskSettings &ASettings, const TBackupFolder &AFolder, QPoint APos)
{
    // A copy, so the task's own FTP folder stays as it is. The connection is opened with the
    // destination root as its directory, and AFolder.Folder is relative to that.
    TFtpParams params = ASettings.FtpPar;
    params.Directory = AFolder.Root;
    std::unique_ptr<TExtFtp> ftp;
    if (!ConnectFtp(params, ftp) || !ftp) {
        ErrorDialogAt(APos, rsFtpFailed);
        return;
    }
    const QString base = ftp->GetCurrentDir();
    const QString shown = AddPathDelimiter(base) + AFolder.Folder;
    // Entering the folder first shows that it exists and can be reached. The way back to base is
    // just as necessary: the path is relative, so from inside the folder DeleteTree would look for
    // it below itself.
    if (!ftp->ChangeToDir(AFolder.Folder)) {
        ErrorDialogAt(APos, SafeFormat(rsNoChangeDir, shown));
    } else if (!ftp->ChangeToDir(base)) {
        ErrorDialogAt(APos, SafeFormat(rsNoChangeDir, base));
    } else {
        int count = 0;
        if (ftp->DeleteTree(AFolder.Folder, true, count))
            reportDeleted(shown, count, APos);
        else
            ErrorDialogAt(APos, SafeFormat(rsErrorDeleting, shown));
    }
    // Reached after success and after each of the errors above; only a failed connection returns
    // earlier.
    ftp->Disconnect();
}

// A root that is not mounted (a medium not inserted) is asked for until it is there or the user
// cancels.
bool rootReachable(const QString &ARoot, quint8 AVolumeState, QPoint APos)
{
    // A volume path has already been asked for in ResolveDestinationRoot, so its outcome is final
    // here and no second question follows. Only a plain path goes on to the loop.
    if (AVolumeState != vpNoVolumePath)
        return AVolumeState == vpResolved;
    while (!QFileInfo(ARoot).isDir()) {
        if (!ConfirmRetryDialogAt(APos, SafeFormat(rsNotReady, ARoot)))
            return false;
    }
    return true;
}

// FTP folders are compared as if they hung below a local "/": the layouts then give the same
// folders as on a disk, and the relative part is what the server gets.
QString ftpRoot(const QString &ARoot)
{
    // Backslashes are turned first, so that leading ones are removed as well; then exactly one "/"
    // is put in front. "\bu\job" and "//bu/job/" both become "/bu/job", and an empty folder
    // becomes the root.
    QString root = ARoot;
    root.replace(u'\\', u'/');
    while (root.startsWith(u'/'))
        root.remove(0, 1);
    return withoutTrailingDelimiters(u'/' + root);
}

QString folderBelow(const TBackupTaskSettings &ASettings, const QString &ARoot, const QString &ASource)
{
    return withoutTrailingDelimiters(GetDestDir(ASettings.DestMode, ASettings.DriveId, ARoot, ASource));
}

// Strictly below: inside and not the same folder.
bool strictlyBelow(const QString &ARoot, const QString &APath)
{
    return IsInDir(ARoot, APath) && !IsSameDir(ARoot, APath);
}

} // namespace

QString DestinationRootText(const TBackupTaskSettings &ASettings, const TSourceDirs &ADirs)
{
    const QString text = ASettings.BuFtp ? ASettings.FtpPar.Directory
                                         : ExpandModePlaceholder(ASettings.Destination, GetBackupMode(ASettings));
    QString root = ExpandDestPlaceholders(text, GetSourceVolumeName(ADirs), ASettings.BackupCount);
    if (ASettings.BuFtp) {
        root.replace(u'\\', u'/');
        // The size check keeps a lone "/", which would otherwise become empty: "/bu//" gives
        // "/bu", "/" stays.
        while (root.size() > 1 && root.endsWith(u'/'))
            root.chop(1);
        return root;
    }
    return withoutTrailingDelimiters(root);
}

TBackupFolder BackupFolderOf(const TBackupTaskSettings &ASettings, const TSourceDirs &ADirs, int AIndex,
                             const QString &ARoot)
{
    // Offered starts as false and is set only at the very end, so each early return below means
    // "do not offer". An index out of range also leaves Folder empty.
    TBackupFolder result;
    result.Ftp = ASettings.BuFtp;
    result.Root = ARoot;
    if (AIndex < 0 || AIndex >= int(ADirs.size()))
        return result;
    const QString root = ASettings.BuFtp ? ftpRoot(ARoot) : withoutTrailingDelimiters(ARoot);
    const QString source = ADirs[size_t(AIndex)]->SPath;
    const QString folder = folderBelow(ASettings, root, source);
    // With root "/bu" and folder "/bu/home/docs" the first 4 characters, "/bu/", are cut and
    // "home/docs" is left for the server. On disk the full path is kept.
    result.Folder = ASettings.BuFtp ? folder.mid(AddPathDelimiter(root).size()) : folder;
    if (IsZipDestMode(ASettings.DestMode) || ASettings.ClearDest || root.isEmpty())
        return result;
    // A source is a local folder and cannot lie on the server, so the test for a source inside the
    // destination makes sense on disk only; for FTP the root itself is ruled out instead.
    if (ASettings.BuFtp ? IsRootDir(root) : IsInDir(root, source))
        return result;
    if (!strictlyBelow(root, folder))
        return result;
    // Checked in both directions: with backups in "/bu/a" and "/bu/a/b", deleting the first would
    // take the second along, and deleting the second would tear a piece out of the first. Neither
    // is offered, nor is a folder that two sources share.
    for (size_t i = 0; i < ADirs.size(); ++i) {
        if (int(i) == AIndex)
            continue;
        const QString other = folderBelow(ASettings, root, ADirs[i]->SPath);
        if (IsInDir(folder, other) || IsInDir(other, folder))
            return result;
    }
    result.Offered = true;
    return result;
}

quint8 ResolveDestinationRoot(QString &ARoot, QPoint APos)
{
    // The prompt is declared before the scope that points to it and so outlives it. The questions
    // appear at APos for this one call only.
    TPlacedDrivePrompt prompt(APos);
    const DrivePromptScope scope(&prompt);
    QString volume;
    return ResolveVolumePath(ARoot, volume, true);
}

void DeleteBackupFolder(const TBackupTaskSettings &ASettings, const TBackupFolder &AFolder, quint8 AVolumeState,
                        QPoint APos)
{
    if (AFolder.Ftp) {
        deleteFtpFolder(ASettings, AFolder, APos);
        return;
    }
    if (!rootReachable(AFolder.Root, AVolumeState, APos)) {
        ErrorDialogAt(APos, SafeFormat(rsRemovalDirNotFound, AFolder.Root));
        return;
    }
    RunLog log;
    LoggedFileOps ops(log);
    // Filled by ClearDirectory and shown only when it succeeds; on failure the box names the
    // folder without a count.
    int count = 0;
    if (ops.ClearDirectory(AFolder.Folder, QString(), QStringLiteral("B"), true, true, false, count))
        reportDeleted(AFolder.Folder, count, APos);
    else
        ErrorDialogAt(APos, SafeFormat(rsErrorDeleting, AFolder.Folder));
}

} // namespace kv
