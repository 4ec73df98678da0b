/*
 * Takes a zip destination from opening to its final place on disk. OpenLocalArchive starts a
 * writer on a temporary name and keeps it in run.State.ZipArchive, where the finishing functions
 * pick it up, complete it, free it and rename the result to run.ZipFile. They depend on
 * run.TempZip and run.ZipFile as the opening left them. Actions on the source files wait in
 * PendingSourceActions and are applied only after that rename succeeded. Before an archive is
 * replaced, the old one can be kept as a numbered security copy.
 */
#include "backup/ArchiveDest.h"

#include "backup/BackupRun.h"
#include "backup/SourceWalker.h"
#include "backup/SecCopyNaming.h"
#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipWrite.h"
#include "foundation/BuStrings.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/FileErrors.h"
#include "foundation/FileIo.h"
#include "foundation/FileUtils.h"
#include "foundation/KvTexts.h"
#include "foundation/KvUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/VolumePaths.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"
#include "foundation/XlFileUtils.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace kv {

namespace {

constexpr ResString rsZipNotCreated{"Zip archive \"%s\" was not created!"};
constexpr ResString rsZipVerified{"Zip archive \"%s\" was verified"};
constexpr ResString rsErrorDeleting{"Error deleting file: \"%s\""};
constexpr ResString rsErrorRenaming{"Error renaming %s: \"%s\" to \"%s\""};
constexpr ResString rsFile{"File"};
constexpr ResString rsErrorWritingZip{"Error writing to zip archive"};

// Marks a failure for which the writer offers no code of its own. FinishZipRootDir masks this bit
// off before logging, so a bare 0x4000 is logged as code 0.
constexpr int ZipErrorFlagCode = 0x4000;

void writeError(TBackupRun &run, const QString &Text, int Code)
{
    run.Log.WriteErrorToLog(QStringLiteral("B"), Text, Code);
}

void writeZipError(TBackupRun &run, const QString &Text, const EZipError &e)
{
    run.Log.WriteErrorToLog(QStringLiteral("B"), Text, e.message(), e.SysErrorMsg());
}


// Frees the writer; a writer that did not complete removes its own temporary files.
void freeArchive(TBackupRun &run)
{
    // The waits must let go of the pointer before the delete, otherwise a pause or cancel could
    // still reach the freed writer.
    run.Walker().Waits().SetZipArchive(nullptr);
    delete run.State.ZipArchive;
    run.State.ZipArchive = nullptr;
}

// Writes the directory and verifies the archive (always when sources are changed afterwards).
// 0, the archive's error flag code, or the code of an EZipError (logged).
int completeArchive(TBackupRun &run, const QString &ShownName, bool &Empty)
{
    TZipWrite *zip = run.State.ZipArchive;
    Empty = false;
    // A writer already in error gets neither directory nor verification. Nothing is logged on this
    // path, so the message is left to the caller.
    if (zip->ErrorFlag())
        return ZipErrorFlagCode;
    try {
        zip->WriteDirectory();
        if (run.Settings.Verify || !run.State.PendingSourceActions.empty()) {
            run.Ui.UpdatePrompt(ssZip, QString(), ShownName, 0);
            run.Ui.SetAction(acZipVerify);
            zip->Verify();
            run.Log.WriteToLog(2, QStringLiteral("      ") + SafeFormat(rsZipVerified, ShownName));
        }
        // Asked only after directory and verification went through; on each failure path Empty
        // stays false.
        Empty = zip->IsEmpty();
    } catch (const EZipError &e) {
        writeZipError(run, SafeFormat(rsZipNotCreated, ShownName), e);
        // An exception may carry code 0, which callers would read as success, so the flag code
        // stands in for it.
        return e.ZipError() != 0 ? e.ZipError() : ZipErrorFlagCode;
    }
    return 0;
}

void applyPendingSourceActions(TBackupRun &run)
{
    ApplyPendingSourceActions(run.State, run.Log, run.State.Counters);
}

// The writer and the final rename both take their FileIo from here, so a run with its own ZipIo
// uses it for both.
FileIo &zipIo(TBackupRun &run)
{
    return run.ZipIo ? *run.ZipIo : defaultFileIo();
}

QString withoutExt(const QString &Name)
{
    return RemoveExt(Name);
}

} // namespace

// Joins the source folder's last name with the part of EditorZipName that starts at its first
// dash. Source folder "Photos" and editor name "backup-full" give "Photos-full.zip". Placeholders
// are expanded in the suffix only, so a folder name that looks like one stays as it is.
QString ZipRootDirName(const QString &SrcDir, const QString &DriveId, const QString &Drive,
                       const QString &EditorZipName, const QString &VolumeName, int BackupCount)
{
    QString name = GetLastDirName(SrcDir);
    // A source without a last folder name, such as a root, is named after its drive. Trailing
    // slashes must go, or the suffix would land in a path level of its own.
    if (name.isEmpty()) {
        name = GetDriveDirName(DriveId, Drive);
        while (name.endsWith(u'/'))
            name.chop(1);
    }
    // The first dash counts: "a-b-c" gives the suffix "-b-c". Without a dash indexOf returns -1
    // and the suffix stays empty.
    const qsizetype dash = EditorZipName.indexOf(u'-');
    const QString suffix = dash < 0 ? QString() : EditorZipName.mid(dash);
    return AddExt(name + ExpandDestPlaceholders(suffix, VolumeName, BackupCount), QStringLiteral(".zip"), 0);
}

// Moves a finished archive over Target and returns 0 or the first error code. The numbered
// segments go first and the main file last, so Target's main name changes only once the new
// segments are in place.
int ReplaceZipArchive(const QString &Source, const QString &Target, FileIo &io)
{
    int newCount = 0;
    int oldCount = 0;
    try {
        // Both counts are needed before the first rename, because the renames overwrite the parts
        // of the old archive. If either cannot be read, nothing has been moved yet.
        newCount = GetZipSegmentCount(Source);
        oldCount = GetZipSegmentCount(Target);
    } catch (const EZipError &) {
        return ERROR_ACCESS_DENIED;
    }
    for (int i = 0; i < newCount; ++i) {
        if (const int rc = io.rename(ZipSegmentName(Source, i), ZipSegmentName(Target, i)))
            return rc;
    }
    if (const int rc = io.rename(Source, Target))
        return rc;
    // The old archive had more segments: they belong to nothing now (also those of an old last
    // part that could not be read).
    for (int i = newCount; i < oldCount || QFileInfo::exists(ZipSegmentName(Target, i)); ++i)
        (void)XlDeleteExistingFile(ZipSegmentName(Target, i), true);
    // Only the renames decide the result; a leftover segment that cannot be deleted does not. With
    // 2 new and 5 old segments, the indexes 2, 3 and 4 are removed.
    return 0;
}

// Returns false when the writer cannot be set up; the error is then logged and ZipFailed is set.
// On success run.State owns the writer until a finishing function or AbandonArchive frees it.
bool OpenLocalArchive(TBackupRun &run, const QString &BaseFolder, const QString &ArchiveName)
{
    TBackupRunState &st = run.State;
    run.ZipFile = AddPathDelimiter(st.BaseDir) + ArchiveName;
    run.TempZip = uniqueTempNameKeepingExt(run.ZipFile);
    (void)run.FileOps.CreateBackupDirWithLog(st.BaseDir, false);
    run.FileOps.RemoveStaleTempFiles(st.BaseDir, st.StaleTempBefore);
    try {
        // The smart pointer owns the writer until release(), so an EZipError from one of the
        // setters below frees it as well.
        auto zip = std::make_unique<TZipWrite>(run.TempZip, BaseFolder, run.Settings.MaxZipSize, st.ActPwd,
                                               run.AesKeyMode(), run.Settings.TaskBufferSize,
                                               zipIo(run));
        zip->SetTempDir(run.Environment->TempDir);
        zip->SetEncryptNames(run.Settings.EncryptFilenames);
        // The copy queues the resets until the archive is in place (PendingSourceActions).
        zip->setResetArchiveBit(run.Settings.NoArchive);
        st.ZipArchive = zip.release();
    } catch (const EZipError &e) {
        // Tells FinishOneZip that an archive was attempted; with a null writer alone it would
        // return without a message.
        st.ZipFailed = true;
        run.Log.WriteErrorToLog(QStringLiteral("B"), GetFileErrorMessage(e.ZipError(), run.TempZip), e.SysErrorMsg(),
                                QString());
        return false;
    }
    // Pause and cancel of the run reach the archive's workers; their progress feeds the
    // time-out watchdog.
    run.Walker().Waits().SetZipArchive(st.ZipArchive);
    run.Ui.SetDestination(run.ZipFile + run.ModeLabel);
    return true;
}

// Does nothing without an open writer, so it may be called repeatedly. The queue is emptied along
// with the writer because its actions must not touch sources that no archive holds.
void AbandonArchive(TBackupRun &run)
{
    if (run.State.ZipArchive == nullptr)
        return;
    freeArchive(run);
    run.State.PendingSourceActions.clear();
}

// Errors from completion and from the rename meet in one branch, which removes the temporary
// archive, logs, counts the error and drops the queued source actions.
void FinishZipRootDir(TBackupRun &run)
{
    if (run.State.ZipArchive == nullptr)
        return;
    if (run.Stopped()) {
        AbandonArchive(run);
        return;
    }
    // The answer is not used here: an archive without entries is put in place like any other,
    // unlike in FinishOneZip.
    bool empty = false;
    int code = completeArchive(run, run.ZipFile, empty);
    // The writer has to be gone before its file is renamed or deleted.
    freeArchive(run);
    if (code == 0)
        code = ReplaceZipArchive(run.TempZip, run.ZipFile, zipIo(run));
    if (code != 0) {
        (void)DeleteZipArchive(run.TempZip);
        writeError(run, SafeFormat(rsZipNotCreated, run.ZipFile), code & ~ZipErrorFlagCode);
        ++run.State.Counters.ErrCount;
        run.State.PendingSourceActions.clear();
        return;
    }
    applyPendingSourceActions(run);
}

// Ends the run's archive in one of four ways: abandoned after a stop, discarded after an error,
// dropped because it is empty, or moved to run.ZipFile. ZipFailed without a writer still takes the
// error path; neither of the two means there is nothing to do.
void FinishOneZip(TBackupRun &run)
{
    TBackupRunState &st = run.State;
    const QString shown = withoutExt(run.TempZip);
    if (run.Stopped()) {
        if (st.ZipArchive != nullptr) {
            AbandonArchive(run);
            run.Log.WriteErrorToLog(QStringLiteral("B"), SafeFormat(rsZipNotCreated, shown));
        }
        return;
    }
    if (st.ZipFailed)
        st.ErrorText = rsErrorWritingZip;
    bool empty = false;
    if (st.ZipArchive != nullptr) {
        if (completeArchive(run, run.TempZip, empty) != 0)
            st.ErrorText = rsErrorWritingZip;
        freeArchive(run);
    } else if (!st.ZipFailed) {
        return;
    }
    // ErrorText may have been set before this call. In that case even an archive that completed
    // without error is discarded.
    if (!st.ErrorText.isEmpty()) {
        const int rc = DeleteZipArchive(run.TempZip);
        run.Log.WriteErrorToLog(QStringLiteral("B"), SafeFormat(rsZipNotCreated, shown), rc);
        run.State.PendingSourceActions.clear();
        return;
    }
    // With this setting an archive without entries is thrown away, and an existing run.ZipFile
    // stays as it was.
    if (empty && run.Settings.EmptyDirs) {
        (void)DeleteZipArchive(run.TempZip);
        return;
    }
    // Has to come before the replacement, which takes over the name run.ZipFile.
    if (run.Settings.BakFiles && QFileInfo::exists(run.ZipFile))
        KeepZipSecurityCopy(run, run.ZipFile);
    if (const int rc = ReplaceZipArchive(run.TempZip, run.ZipFile, zipIo(run))) {
        writeError(run, SafeFormat(rsErrorRenaming, rsFile.text(), run.TempZip, run.ZipFile), rc);
        ++st.Counters.ErrCount;
        run.State.PendingSourceActions.clear();
        return;
    }
    applyPendingSourceActions(run);
}

// Moves ZipFile into a numbered series in which copy 1 is the newest. With MaxHist 3, copy 2
// becomes 3, copy 1 becomes 2, and ZipFile becomes 1.
void KeepZipSecurityCopy(TBackupRun &run, const QString &ZipFile)
{
    const TSecSettings &sec = run.Settings.BakSec;
    QString folder = GetParentDir(ZipFile);
    if (sec.DirMode != sdNone) {
        folder = AddPathDelimiter(folder) + sec.DirPrefix + sec.DirSuffix;
        // Without the folder for the copies the archive stays where it is.
        if (!run.FileOps.CreateDirWithLog(folder, QStringLiteral("B"), true))
            return;
    }
    // Dates count in days, and floor cuts off the time of day. With AgeInWeeks 2 the limit is
    // midnight 14 days before today.
    const TDateTime limit = std::floor(run.Services.Now()) - 7.0 * sec.AgeInWeeks;
    const QString fileName = QFileInfo(ZipFile).fileName();
    const auto name = [&](int n) {
        QString suffix = u'.' + ExpandBakSuffix(sec.FileSuffix, *run.Environment);
        // The number takes the place of "#" with two digits, so copy 3 gets "03".
        suffix.replace(u'#', IntToStrZero(n, 2));
        return AddPathDelimiter(folder) + InsertNameSuffix(fileName, suffix);
    };
    const int maxWaitTime = run.Environment->ProgramSettings.OtherSettings.MaxWaitTime;
    // A failed rename is logged and counted, but the rotation goes on with the next copy.
    const auto rename = [&](const QString &from, const QString &to) {
        if (const int rc = RenameZipArchive(from, to, maxWaitTime)) {
            writeError(run, SafeFormat(rsErrorRenaming, rsFile.text(), from, to), rc);
            ++run.State.Counters.ErrCount;
            return false;
        }
        return true;
    };
    const int maxHist = sec.MaxHist;
    // With MaxHist below 2 there is no series: only copy 1 is replaced, further down.
    if (maxHist >= 2) {
        // Runs from the highest number down, so each copy has moved on before the next one takes
        // its name.
        for (int n = maxHist; n >= 2; --n) {
            const QString older = name(n - 1);
            if (!QFileInfo::exists(older))
                continue;
            // An aged copy is deleted instead of moved only if its new number would exceed
            // MinHist. With MinHist 3, copy 3 (n = 4) may go, while copy 2 (n = 3) is moved to 3
            // however old it is.
            if (sec.AgeInWeeks > 0 && GetFileDateTime(older) <= limit && n > sec.MinHist) {
                (void)DeleteZipArchive(older);
                continue;
            }
            (void)DeleteZipArchive(name(n));
            (void)rename(older, name(n));
        }
        // Clears numbers above MaxHist, such as those left after the setting was lowered. With
        // MaxHist 5 these are 6 to 99, the last two-digit number.
        for (int n = maxHist + 1; n <= 99; ++n)
            (void)DeleteZipArchive(name(n));
    }
    (void)DeleteZipArchive(name(1));
    (void)rename(ZipFile, name(1));
}

} // namespace kv
