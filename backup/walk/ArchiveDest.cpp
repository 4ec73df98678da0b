#include "backup/walk/ArchiveDest.h"

#include "backup/context/RunTexts.h"
#include "backup/task/SecCopyNaming.h"
#include "backup/walk/SourceWalker.h"
#include "copyengine/ArchiveFiles.h"
#include "copyengine/ZipFormat.h"
#include "copyengine/ZipRead.h"
#include "copyengine/ZipWrite.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/text/NumberUtils.h"
#include "foundation/volumes/VolumePaths.h"
#include "platform/Trash.h"
#include "platform/WinErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <functional>

namespace kv {

namespace {


constexpr ResString rsEntriesNotKept{
    "The previous entries of \"%s\" cannot be kept in the new archive (%s): the previous archive is kept as a security copy"};

constexpr int ZipErrorFlagCode = 0x4000;

QString entryKey(const QString &Name)
{
    QString key = Name;
    while (key.startsWith(u'/'))
        key.remove(0, 1);
    return key;
}

// The entries of OldZip that Keep accepts and Zip lacks, copied into Zip as they are stored.
// False with Error when that cannot be done.
bool carryOverEntries(TZipWrite &Zip, const QString &OldZip, const QByteArray &Password,
                      const std::function<bool(const QString &)> &Keep, QString &Error)
{
    try {
        if (GetZipSegmentCount(OldZip) > 0) {
            Error = QStringLiteral("a split archive");
            return false;
        }
        TZipRead old(OldZip, Password);
        old.ReadDirectory();
        QSet<QString> present;
        for (const TZipEntry &e : Zip.Directory())
            present.insert(entryKey(e.Name));
        QFile file(OldZip);
        if (!file.open(QIODevice::ReadOnly)) {
            Error = file.errorString();
            return false;
        }
        for (const TZipEntry &e : old.Directory()) {
            const QString key = entryKey(e.Name);
            if (key.isEmpty() || key.endsWith(u'/') || present.contains(key) || !Keep(key))
                continue;
            Zip.AddRawEntry(&file, e);
            present.insert(key);
        }
        return true;
    } catch (const EZipError &e) {
        Error = e.SysErrorMsg().isEmpty() ? e.Message() : e.Message() + QStringLiteral(": ") + e.SysErrorMsg();
        return false;
    }
}

void writeError(TArchiveStep &run, const QString &Text, int Code)
{
    run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), Text, Code);
}

void writeZipError(TArchiveStep &run, const QString &Text, const EZipError &e)
{
    run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), Text, e.Message(), e.SysErrorMsg());
}


// Frees the writer; a writer that did not complete removes its own temporary files.
void freeArchive(TArchiveStep &run)
{
    run.Waits().SetZipArchive(nullptr);
    delete run.Ctx.State.ZipArchive;
    run.Ctx.State.ZipArchive = nullptr;
}

// Writes the directory and verifies the archive (always when sources are changed afterwards).
// 0, the archive's error flag code, or the code of an EZipError (logged).
int completeArchive(TArchiveStep &run, const QString &ShownName, bool &Empty)
{
    TZipWrite *zip = run.Ctx.State.ZipArchive;
    Empty = false;
    if (zip->ErrorFlag())
        return ZipErrorFlagCode;
    try {
        zip->WriteDirectory();
        if (run.Ctx.Settings.Verify || !run.Ctx.State.PendingSourceActions.empty()) {
            run.Ctx.Ui.UpdatePrompt(ssZip, QString(), ShownName, 0);
            run.Ctx.Ui.SetAction(acZipVerify);
            zip->Verify();
            run.Ctx.Log.WriteToLog(TLogLevel::Long, QStringLiteral("      ") + SafeFormat(rsZipVerified, ShownName));
        }
        Empty = zip->IsEmpty();
    } catch (const EZipError &e) {
        writeZipError(run, SafeFormat(rsZipNotCreated, ShownName), e);
        return e.ZipError() != 0 ? e.ZipError() : ZipErrorFlagCode;
    }
    return 0;
}

void applyPendingSourceActions(TArchiveStep &run)
{
    ApplyPendingSourceActions(run.Ctx.State, run.Ctx.Log, run.Ctx.State.Counters);
}

FileIo &zipIo(TArchiveStep &run)
{
    return run.Archive.ZipIo ? *run.Archive.ZipIo : defaultFileIo();
}

QString withoutExt(const QString &Name)
{
    return RemoveExt(Name);
}

} // namespace

QString ZipRootDirName(const QString &SrcDir, const QString &DriveId, const QString &Drive,
                       const QString &EditorZipName, const QString &VolumeName, int BackupCount)
{
    QString name = GetLastDirName(SrcDir);
    if (name.isEmpty()) {
        name = GetDriveDirName(DriveId, Drive);
        while (name.endsWith(u'/'))
            name.chop(1);
    }
    const qsizetype dash = EditorZipName.indexOf(u'-');
    const QString suffix = dash < 0 ? QString() : EditorZipName.mid(dash);
    return AddExt(name + ExpandDestPlaceholders(suffix, VolumeName, BackupCount), QStringLiteral(".zip"), 0);
}

QString TempArchiveName(const QString &Folder)
{
    return uniqueTempName(JoinPath(Folder, QStringLiteral("KvTemp"))) + QStringLiteral(".zip");
}

int ReplaceZipArchive(const QString &Source, const QString &Target, FileIo &io, const QString &KeepAs)
{
    int newCount = 0;
    int oldCount = 0;
    try {
        newCount = GetZipSegmentCount(Source);
        oldCount = GetZipSegmentCount(Target);
    } catch (const EZipError &) {
        return ERROR_ACCESS_DENIED;
    }
    const auto keptPart = [&](int i) { return KeepAs.isEmpty() ? QString() : ZipSegmentName(KeepAs, i); };
    for (int i = 0; i < newCount; ++i) {
        if (const int rc = replaceFileAtomically(io, ZipSegmentName(Source, i), ZipSegmentName(Target, i), keptPart(i)))
            return rc;
    }
    if (const int rc = replaceFileAtomically(io, Source, Target, KeepAs))
        return rc;
    // The old archive had more segments: they belong to its security copy, or to nothing now
    // (also those of an old last part that could not be read).
    for (int i = newCount; i < oldCount || QFileInfo::exists(ZipSegmentName(Target, i)); ++i) {
        if (KeepAs.isEmpty() || io.rename(ZipSegmentName(Target, i), keptPart(i)) != 0)
            (void)XlDeleteExistingFile(ZipSegmentName(Target, i), true);
    }
    return 0;
}

bool OpenLocalArchive(TArchiveStep &run, const QString &BaseFolder, const QString &ArchiveName)
{
    TBackupRunState &st = run.Ctx.State;
    run.Archive.ZipFile = AddPathDelimiter(st.BaseDir) + ArchiveName;
    run.Archive.TempZip = uniqueTempNameKeepingExt(run.Archive.ZipFile);
    (void)run.Ctx.FileOps.CreateBackupDirWithLog(st.BaseDir, false);
    run.Ctx.FileOps.RemoveStaleTempFiles(st.BaseDir, st.StaleTempBefore);
    try {
        auto zip = std::make_unique<TZipWrite>(run.Archive.TempZip, BaseFolder, run.Ctx.Settings.MaxZipSize, st.ActPwd,
                                               RunAesKeyMode(run.Ctx.Settings, run.Ctx.State.ActPwd), run.Ctx.Settings.TaskBufferSize,
                                               zipIo(run));
        zip->SetTempDir(run.Ctx.Program.Environment->TempDir);
        zip->SetEncryptNames(run.Ctx.Settings.EncryptFilenames);
        // The copy queues the resets until the archive is in place (PendingSourceActions).
        zip->setResetArchiveBit(run.Ctx.Settings.NoArchive);
        st.ZipArchive = zip.release();
    } catch (const EZipError &e) {
        st.ZipFailed = true;
        run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), GetFileErrorMessage(e.ZipError(), run.Archive.TempZip), e.SysErrorMsg(),
                                QString());
        return false;
    }
    // Pause and cancel of the run reach the archive's workers; their progress feeds the
    // time-out watchdog.
    run.Waits().SetZipArchive(st.ZipArchive);
    run.Ctx.Ui.SetDestination(run.Archive.ZipFile + run.Plan.ModeLabel);
    return true;
}

void AbandonArchive(TArchiveStep &run)
{
    if (run.Ctx.State.ZipArchive == nullptr)
        return;
    freeArchive(run);
    run.Ctx.State.PendingSourceActions.clear();
}

void FinishZipRootDir(TArchiveStep &run)
{
    if (run.Ctx.State.ZipArchive == nullptr)
        return;
    if (RunStopped(run.Ctx.State, run.Ctx.Control)) {
        AbandonArchive(run);
        return;
    }
    const bool entriesKept = run.Ctx.State.ZipArchive->ErrorFlag()
                             || KeepPreviousEntries(run.Ctx, *run.Ctx.State.ZipArchive, run.Archive.ZipFile, run.Ctx.Settings.UseArch);
    bool empty = false;
    int code = completeArchive(run, run.Archive.ZipFile, empty);
    freeArchive(run);
    QString keepAs;
    if (code == 0 && !entriesKept)
        keepAs = KeepZipSecurityCopy(run, run.Archive.ZipFile);
    if (code == 0)
        code = ReplaceZipArchive(run.Archive.TempZip, run.Archive.ZipFile, zipIo(run), keepAs);
    if (code != 0) {
        (void)DeleteZipArchive(run.Archive.TempZip);
        writeError(run, SafeFormat(rsZipNotCreated, run.Archive.ZipFile), code & ~ZipErrorFlagCode);
        ++run.Ctx.State.Counters.ErrCount;
        run.Ctx.State.PendingSourceActions.clear();
        return;
    }
    applyPendingSourceActions(run);
}

void FinishOneZip(TArchiveStep &run)
{
    TBackupRunState &st = run.Ctx.State;
    const QString shown = withoutExt(run.Archive.TempZip);
    if (RunStopped(run.Ctx.State, run.Ctx.Control)) {
        if (st.ZipArchive != nullptr) {
            AbandonArchive(run);
            run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), SafeFormat(rsZipNotCreated, shown));
        }
        return;
    }
    if (st.ZipFailed)
        st.ErrorText = rsErrorWritingZip;
    bool empty = false;
    bool entriesKept = true;
    if (st.ZipArchive != nullptr) {
        if (!st.ZipFailed && !st.ZipArchive->ErrorFlag())
            entriesKept = KeepPreviousEntries(run.Ctx, *st.ZipArchive, run.Archive.ZipFile, run.Ctx.Settings.UseArch,
                                              st.KeptZipRoots);
        if (completeArchive(run, run.Archive.TempZip, empty) != 0)
            st.ErrorText = rsErrorWritingZip;
        freeArchive(run);
    } else if (!st.ZipFailed) {
        return;
    }
    if (!st.ErrorText.isEmpty()) {
        const int rc = DeleteZipArchive(run.Archive.TempZip);
        run.Ctx.Log.WriteErrorToLog(QStringLiteral("B"), SafeFormat(rsZipNotCreated, shown), rc);
        run.Ctx.State.PendingSourceActions.clear();
        return;
    }
    if (empty && run.Ctx.Settings.EmptyDirs) {
        (void)DeleteZipArchive(run.Archive.TempZip);
        return;
    }
    QString keepAs;
    if ((run.Ctx.Settings.BakFiles || !entriesKept) && QFileInfo::exists(run.Archive.ZipFile))
        keepAs = KeepZipSecurityCopy(run, run.Archive.ZipFile);
    if (const int rc = ReplaceZipArchive(run.Archive.TempZip, run.Archive.ZipFile, zipIo(run), keepAs)) {
        writeError(run, SafeFormat(rsErrorRenaming, rsFile.text(), run.Archive.TempZip, run.Archive.ZipFile), rc);
        ++st.Counters.ErrCount;
        run.Ctx.State.PendingSourceActions.clear();
        return;
    }
    applyPendingSourceActions(run);
}

bool KeepPreviousEntries(TBackupRunContext &Ctx, TZipWrite &Zip, const QString &OldZip, bool All,
                         const QStringList &Roots)
{
    const QStringList &failed = Zip.FailedFiles();
    const QStringList &unread = Ctx.State.UnreadSources;
    if ((!All && failed.isEmpty() && Roots.isEmpty() && unread.isEmpty()) || !QFileInfo::exists(OldZip))
        return true;
    QSet<QString> failedKeys;
    for (const QString &name : failed)
        failedKeys.insert(entryKey(name));
    // Entry names of the folders Roots and of what the walk could not read, relative to the
    // archive's base folder: a folder's entries all stay, a file's its own.
    QStringList prefixes;
    const QString &base = Zip.BaseDir();
    for (const QString &root : Roots) {
        const QString dir = AddPathDelimiter(root);
        if (dir.startsWith(base))
            prefixes << dir.mid(base.size());
    }
    for (const QString &path : unread) {
        if (!path.startsWith(base))
            continue;
        if (path.endsWith(PathDelimiter))
            prefixes << path.mid(base.size());
        else
            failedKeys.insert(entryKey(path.mid(base.size())));
    }
    const auto keep = [&](const QString &Key) {
        if (All || failedKeys.contains(Key))
            return true;
        for (const QString &prefix : prefixes)
            if (Key.startsWith(prefix))
                return true;
        return false;
    };
    QString error;
    if (carryOverEntries(Zip, OldZip, Ctx.State.ActPwd, keep, error))
        return true;
    Ctx.Log.WriteErrorToLog(TLogLevel::Warning, QStringLiteral("B"), SafeFormat(rsEntriesNotKept, OldZip, error));
    ++Ctx.State.Counters.WarnCount;
    return false;
}

QString KeepZipSecurityCopy(TArchiveStep &run, const QString &ZipFile)
{
    return KeepZipSecurityCopy(run.Ctx, run.Now(), ZipFile);
}

QString KeepZipSecurityCopy(TBackupRunContext &Ctx, TDateTime Now, const QString &ZipFile)
{
    const TSecSettings &sec = Ctx.Settings.BakSec;
    QString folder = GetParentDir(ZipFile);
    if (sec.DirMode != sdNone) {
        folder = AddPathDelimiter(folder) + sec.DirPrefix + sec.DirSuffix;
        if (!Ctx.FileOps.CreateDirWithLog(folder, QStringLiteral("B"), true))
            return {};
    }
    const TDateTime limit = std::floor(Now) - 7.0 * sec.AgeInWeeks;
    const QString fileName = QFileInfo(ZipFile).fileName();
    const auto name = [&](int n) {
        QString suffix = u'.' + ExpandBakSuffix(sec.FileSuffix, *Ctx.Program.Environment);
        suffix.replace(u'#', IntToStrZero(n, 2));
        return AddPathDelimiter(folder) + InsertNameSuffix(fileName, suffix);
    };
    const int maxWaitTime = Ctx.Program.MaxWaitTime;
    const auto rename = [&](const QString &from, const QString &to) {
        if (const int rc = RenameZipArchive(from, to, maxWaitTime)) {
            Ctx.Log.WriteErrorToLog(QStringLiteral("B"), SafeFormat(rsErrorRenaming, rsFile.text(), from, to), rc);
            ++Ctx.State.Counters.ErrCount;
            return false;
        }
        return true;
    };
    const int maxHist = sec.MaxHist;
    if (maxHist >= 2) {
        for (int n = maxHist; n >= 2; --n) {
            const QString older = name(n - 1);
            if (!QFileInfo::exists(older))
                continue;
            if (sec.AgeInWeeks > 0 && GetFileDateTime(older) <= limit && n > sec.MinHist) {
                (void)DeleteZipArchive(older);
                continue;
            }
            (void)DeleteZipArchive(name(n));
            (void)rename(older, name(n));
        }
        for (int n = maxHist + 1; n <= 99; ++n)
            (void)DeleteZipArchive(name(n));
    }
    // The archive itself keeps its name until the new one replaces it (ReplaceZipArchive).
    (void)DeleteZipArchive(name(1));
    return name(1);
}

} // namespace kv
