/*
 * Gives a run a snapshot of its first source volume, so that files are read from there instead of
 * the live volume. CreateRunShadowCopy starts a worker thread, polls it while keeping the window
 * alive, and on success hands the thread to TRunShadowCopy and fills ReplSourceDrv with the volume
 * and its replacement root. CopyShadowCopyDocument and ReleaseRunShadowCopy take a set VssThread
 * as the sign that a snapshot exists. The copy has to come before the release, which deletes the
 * saved document.
 */
#include "backup/run/RunShadowCopy.h"

#include "backup/context/RunContext.h"
#include "backup/walk/FtpFileCopy.h"
#include "foundation/files/FileErrors.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/XlFileUtils.h"
#include "foundation/paths/PathUtils.h"
#include "foundation/program/KvTexts.h"
#include "foundation/program/KvUtils.h"
#include "foundation/text/BuStrings.h"
#include "foundation/text/ExtSysUtils.h"
#include "foundation/volumes/WinDevUtils.h"
#include "scheduler/snapshots/VssUtils.h"
#include "transfer/ftp/ExtFtp.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#include <memory>

namespace kv {

namespace {

constexpr char VssDocumentName[] = "VssBackupDoc.xml";
constexpr ResString rsCreatingShadowCopy{"Creating a Volume Shadow Copy for drive %s"};
constexpr ResString rsShadowCopyCreated{"Volume Shadow Copy was created: %s"};
constexpr ResString rsShadowCopyFailed{"Creating of Volume Shadow Copy for drive %s failed!"};
constexpr ResString rsShadowCopyTimeout{"The Volume Shadow Copy was not ready after %u seconds: the live files are read"};
constexpr ResString rsDeletingShadowCopy{"Deleting Volume Shadow Copy for drive %s"};

// The status texts of the thread, shown by the run's own thread.
struct TVssPrompt {
    // Guards Text and Changed, which the worker's callback writes and the polling loop reads.
    // Changed lets the loop update the prompt only for a new text.
    QMutex Mutex;
    QString Text;
    bool Changed = false;
};

} // namespace

// Defined here because the header only declares TVssThread, and the unique_ptr needs the full type
// to destroy it.
TRunShadowCopy::TRunShadowCopy() = default;
TRunShadowCopy::~TRunShadowCopy() = default;

void CreateRunShadowCopy(TRunContext &Ctx, const std::function<TDateTime()> &Now, TRunShadowCopy &Shadow,
                         QString &ReplSourceDrv)
{
    if (!Ctx.Settings.UseVss || Ctx.Task.SourceDirs.empty())
        return;
    // Only the volume of the first source folder gets a snapshot. If no drive root can be found,
    // the folder itself stands in for the drive in the messages and in ShadowDrive.
    const QString source = AddPathDelimiter(Ctx.Task.SourceDirs.front()->SPath);
    QString drive = GetDriveRoot(source);
    if (drive.isEmpty())
        drive = source;
    Ctx.LogMail(QStringLiteral("  ### ") + SafeFormat(rsCreatingShadowCopy, drive));
    Ctx.Ui.SetDestination(Ctx.State.BaseDest);
    Ctx.Ui.UpdatePrompt(ssNoSrc, QString(), SafeFormat(rsCreatingShadowCopy, drive), 0);
    Ctx.Ui.SetStepStyle(npsContinuous);

    const TKvOtherSettings &other = Ctx.Environment->ProgramSettings.OtherSettings;
    const sys::SnapshotSettings settings{other.SnapshotProvider, other.SnapshotSize, other.SnapshotCommand,
                                         other.SnapshotReleaseCommand, QString()};
    std::unique_ptr<TVssThread> thread = CreateVssThread(source, true, settings);
    thread->SetLogFileName(GetLogDir() + QStringLiteral("KvVss.log"));
    thread->SetWriteLog(other.VssLog);
    // Shared with the callback, because on success the thread outlives this function and takes the
    // callback with it; a local object would leave a dangling reference.
    auto prompt = std::make_shared<TVssPrompt>();
    thread->SetOnStatusMessage([prompt](const QString &Text) {
        QMutexLocker lock(&prompt->Mutex);
        prompt->Text = Text;
        prompt->Changed = true;
    });
    thread->start();
    thread->WriteLineToLog(QStringLiteral("Kelvane is creating a Volume Shadow Copy: ") + TimeStampToStr(Now()));

    // A setting of 0 or less still waits one second. The product is formed in 64 bits, so a large
    // number of seconds cannot overflow when turned into milliseconds.
    const int limit = std::max(1, other.SnapshotTimeout);
    const QDeadlineTimer deadline(qint64(limit) * 1000);
    bool timedOut = false;
    while (!thread->Done()) {
        // Waits at most 20 ms per round, so the window stays responsive and a cancel is noticed
        // soon.
        thread->wait(QDeadlineTimer(20));
        {
            QMutexLocker lock(&prompt->Mutex);
            if (prompt->Changed) {
                Ctx.Ui.UpdatePrompt(ssNoSrc, QString(), prompt->Text, 0);
                prompt->Changed = false;
            }
        }
        Ctx.Ui.UpdateView();
        // Asked again before the deadline is tested, so that a snapshot finished during this round
        // is not thrown away as timed out.
        if (thread->Done())
            break;
        timedOut = deadline.hasExpired();
        if (timedOut || Ctx.BuStatus() != bsOK) {
            // The tool is ended; the thread removes what it made and ends.
            thread->Cancel();
            // The thread must have ended before its success is read and before it can be freed.
            thread->wait();
            break;
        }
    }
    // Success alone is not enough: a snapshot completed while the run was timing out or being
    // cancelled is discarded in the other branch.
    if (thread->Success() && !timedOut && Ctx.BuStatus() == bsOK) {
        try {
            // A name of its own, so that parallel runs never copy each other's document.
            thread->SaveBackupComponentsDocument(AddPathDelimiter(Ctx.Environment->TempDir) + QStringLiteral("VssBackupDoc-")
                                                 + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                 + QStringLiteral(".xml"));
        } catch (const std::exception &) {
            // The document is no condition of the backup.
        }
        const QString device = thread->ShadowDeviceName();
        ReplSourceDrv = AddPathDelimiter(thread->ShadowVolume()) + u'=' + AddPathDelimiter(device);
        Shadow.ShadowDrive = drive;
        // Moving the thread keeps the snapshot alive until the release. The local pointer is empty
        // afterwards, so the device name and the volume are read before this.
        Shadow.VssThread = std::move(thread);
        Ctx.Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ### ") + SafeFormat(rsShadowCopyCreated, device));
    } else {
        thread->WriteLineToLog(QStringLiteral("\r\nSnapshot creation failed"));
        if (timedOut)
            Ctx.LogMail(QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsShadowCopyTimeout, limit));
        // Also written after a time-out or a cancel; only the time-out gets its own line before
        // it.
        Ctx.LogMail(QString::fromLatin1(LogErrorPrefix) + SafeFormat(rsShadowCopyFailed, drive));
        // Freeing the thread releases a snapshot made too late.
        thread.reset();
        ReplSourceDrv.clear();
    }
    // Reached by both branches, so the continuous progress style does not stay on after a failure.
    Ctx.Ui.SetStepStyle(npsNormal);
}

void CopyShadowCopyDocument(TRunContext &Ctx, const TRunShadowCopy &Shadow, const QString &DriveFolder,
                            TExtFtp *Ftp, const QString &FtpBaseDir)
{
    // Without a thread the snapshot was not made or is already released, so there is no document
    // to copy.
    if (!Ctx.Settings.UseVss || Ctx.Settings.DestMode == dmOneZip || !Shadow.VssThread)
        return;
    const QString document = Shadow.VssThread->SavedDocument();
    if (document.isEmpty() || !QFileInfo::exists(document))
        return;
    const QString name = QString::fromLatin1(VssDocumentName);
    if (!Ctx.Settings.BuFtp) {
        const QString folder = DriveFolder.isEmpty() ? Ctx.State.BaseDir : DriveFolder;
        try {
            XlCopyFileWithAttributes(document, AddPathDelimiter(folder) + name);
        } catch (const ECopyError &e) {
            Ctx.Log.WriteErrorToLog(QStringLiteral("B"), e.message());
            // Counted as an error of the run, which goes on.
            ++Ctx.State.Counters.ErrCount;
        }
        return;
    }
    if (Ftp == nullptr || !Ftp->ReConnect(FtpBaseDir, true, false))
        return;
    // The drive folder below the base folder, created when missing.
    QString rel = DriveFolder.startsWith(AddPathDelimiter(Ctx.State.BaseDir))
                      ? DriveFolder.mid(AddPathDelimiter(Ctx.State.BaseDir).size())
                      : QString();
    // Example: with the base folder "a/b" and the drive folder "a/b/C/", the remainder "C/"
    // becomes "C" here. A drive folder outside the base folder leaves rel empty, and the document
    // goes into the base folder itself.
    while (rel.endsWith(u'/'))
        rel.chop(1);
    int code = 0;
    if (!Ftp->ChangeToDir(FtpBaseDir) || (!rel.isEmpty() && !Ftp->ForceDir(rel)))
        code = 281; // the folder cannot be made: the upload cannot happen
    else if ((code = Ftp->CopyFile(document, FtpTempName(name))) == 0) {
        // Up under a temporary name and renamed: a broken upload keeps the previous document.
        (void)Ftp->DeleteExistingFile(name);
        if (!Ftp->RenameFile(FtpTempName(name), name, true))
            code = 281;
    }
    // All the failures above arrive here as a nonzero code, so there is one error line and one
    // counted error for each document.
    if (code != 0) {
        Ctx.Log.WriteErrorToLog(QStringLiteral("B"), GetFileErrorMessage(code, name), Ftp->IndyError(), QString());
        ++Ctx.State.Counters.ErrCount;
    }
    (void)Ftp->ChangeToDir(FtpBaseDir);
}

void ReleaseRunShadowCopy(TRunContext &Ctx, TRunShadowCopy &Shadow, QString &ReplSourceDrv)
{
    // The thread is reset at the end, so a second call does nothing and the snapshot is released
    // once.
    if (!Shadow.VssThread)
        return;
    if (const QString document = Shadow.VssThread->SavedDocument(); !document.isEmpty())
        QFile::remove(document);
    ReplSourceDrv.clear();
    Ctx.Log.WriteToLog(TLogLevel::Short, QStringLiteral("  ### ") + SafeFormat(rsDeletingShadowCopy, Shadow.ShadowDrive));
    // A failed deletion is logged and does not leave this function, so the thread is still freed
    // and the drive name cleared below.
    try {
        Shadow.VssThread->DeleteShadowCopy();
    } catch (const std::exception &e) {
        Ctx.Log.WriteToLog(TLogLevel::Short, QString::fromLatin1(LogErrorPrefix) + QString::fromUtf8(e.what()));
    }
    Shadow.VssThread.reset();
    Shadow.ShadowDrive.clear();
}

} // namespace kv
